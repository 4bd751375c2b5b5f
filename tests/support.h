// What the GoogleTest programs add to the kit: waits and guards that fail the test, locales,
// toolkit warnings and the real window for each test.
#pragma once

#include "kit.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Waits for what the program does, with a ceiling that only stops a hang; on timeout the
// result names what did not happen.
testing::AssertionResult eventually(std::string_view what, const std::function<bool()> &condition,
                                    kit::Clock::duration ceiling = kit::hang_ceiling());
// Collects the child's output until it ends; on timeout the result says so, with its output.
testing::AssertionResult ends(kit::Child &child,
                              kit::Clock::duration ceiling = kit::hang_ceiling());

// A watchdog for the scope of one case that waits on curl: once the hang ceiling passes, it kills
// curl (fake or real, or the stand-in behind it) and every other descendant, so that the case
// goes on, and fails the test naming what was missing; the case's own SCOPED_TRACE names the
// case.
class CurlWatchdog {
public:
  explicit CurlWatchdog(std::string what = "answer from curl") : what_(std::move(what)) {}
  ~CurlWatchdog();
  CurlWatchdog(const CurlWatchdog &) = delete;
  CurlWatchdog &operator=(const CurlWatchdog &) = delete;

private:
  std::string what_;
  kit::HangGuard guard_;
};

// Sets every locale category for the scope and restores the previous one after it.
class ScopedLocale {
public:
  explicit ScopedLocale(const char *name);
  ~ScopedLocale();
  ScopedLocale(const ScopedLocale &) = delete;
  ScopedLocale &operator=(const ScopedLocale &) = delete;

private:
  std::string previous_;
};

// Sets an environment variable for the scope, and the time zone with it when it is TZ, and
// restores the previous value, or its absence, after it.
class ScopedEnv {
public:
  ScopedEnv(const char *name, const char *value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv &) = delete;
  ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
  const char *name_;
  std::optional<std::string> previous_;
};

// A log writer that records warnings and worse for take_logged_warnings(), then prints as usual.
GLogWriterOutput record_warnings(GLogLevelFlags level, const GLogField *fields, gsize n_fields,
                                 gpointer user_data);
// Messages of level warning or worse that the toolkit or the code logged since the last call.
std::vector<std::string> take_logged_warnings();

// A holdings file of count cash lines, each of 1.
std::string cash_lines(int count);

// A live report as harness/exchange/example_report and the report cases store it: its time
// masked as HH:MM:SS, a line break at its end.
std::string live_as_stored(std::string_view report);

// A real window built by builder() for each test, taken down after it; fails the test on any
// toolkit warning or critical.
class WindowTest : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;
};
