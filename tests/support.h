// Shared fixtures of the test programs: scratch directories, the fake curl, leak counters,
// locales, toolkit warnings and a main loop that cannot hang.
#pragma once

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// A fresh directory, removed with its contents at the end of its scope.
class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;

  const std::filesystem::path &path() const { return path_; }
  std::filesystem::path write(const std::string &name, std::string_view content) const;
  // The file's content, or "" when there is no such file.
  std::string read(const std::string &name) const;

private:
  std::filesystem::path path_;
};

// Puts the fake curl first on PATH, answering from dir (see fake_curl/curl).
void use_fake_curl(const TempDir &dir);
// The calls the fake curl has recorded, one a line: "ARGC <ARG>...".
std::vector<std::string> fake_curl_calls(const TempDir &dir);
// The recorded call for one market: curl's arguments as the program must pass them.
std::string expected_call(std::string_view encoded_market);
// A ticker reply in the exchange's shape, with its line break.
std::string ticker_reply(std::string_view market, std::string_view best_ask);

// The local HTTPS stand-in of the exchange (exchange_standin.py), running for the object's life.
// curl reaches it for the exchange's host once CURL_HOME names its directory.
class ExchangeStandin {
public:
  ExchangeStandin();
  ~ExchangeStandin();
  ExchangeStandin(const ExchangeStandin &) = delete;
  ExchangeStandin &operator=(const ExchangeStandin &) = delete;

  const std::filesystem::path &curl_home() const { return dir_.path(); }
  // The raw request paths it has served, one a line.
  std::vector<std::string> requests() const;

private:
  TempDir dir_;
  pid_t pid_ = -1;
};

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
