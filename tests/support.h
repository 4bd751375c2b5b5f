// What the GoogleTest programs add to the kit: leak counters, locales, toolkit warnings, a main
// loop that cannot hang and the real window for each test.
#pragma once

#include "kit.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

using kit::ExchangeStandin;
using kit::expected_call;
using kit::fake_curl_calls;
using kit::TempDir;
using kit::ticker_reply;
using kit::use_fake_curl;

int open_fd_count();
bool has_child_processes();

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

// A log writer that records warnings and worse for take_logged_warnings(), then prints as usual.
GLogWriterOutput record_warnings(GLogLevelFlags level, const GLogField *fields, gsize n_fields,
                                 gpointer user_data);
// Messages of level warning or worse that the toolkit or the code logged since the last call.
std::vector<std::string> take_logged_warnings();

// Runs step from inside gtk_main and lets the loop go on; true when something ended the loop
// within timeout_ms, false when the loop had to be stopped from outside.
bool main_loop_ends_after(const std::function<void()> &step, guint timeout_ms = 3000);

// A real window built by builder() for each test, taken down after it; fails the test on any
// toolkit warning or critical.
class WindowTest : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;
};
