/*
 * Turns timeouts, missing locales and toolkit warnings into GoogleTest failures, and undoes global
 * settings when a scope ends. Warnings travel through one shared list: the log writer appends to
 * it, and the window fixture empties it before building a window and again after taking it down.
 * Failures raised in destructors and in teardown are non-fatal, so the cleanup around them still
 * completes.
 */
#include "support.h"

#include "portfolio_ticker.h"

#include <chrono>
#include <clocale>
#include <ctime>
#include <regex>

namespace {

// Whole seconds, rounded towards zero: 1500 ms gives "1 s".
std::string seconds(kit::Clock::duration span) {
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(span).count()) + " s";
}

} // namespace

testing::AssertionResult eventually(std::string_view what, const std::function<bool()> &condition,
                                    kit::Clock::duration ceiling) {
  if (kit::poll_until(condition, ceiling))
    return testing::AssertionSuccess();
  return testing::AssertionFailure() << "waited " << seconds(ceiling) << " for " << what;
}

testing::AssertionResult ends(kit::Child &child, kit::Clock::duration ceiling) {
  if (child.ends_within(ceiling))
    return testing::AssertionSuccess();
  return testing::AssertionFailure() << "pid " << child.pid() << " still running after "
                                     << seconds(ceiling) << "; its output so far:\n"
                                     << child.out() << "\nand its errors:\n"
                                     << child.err();
}

CurlWatchdog::~CurlWatchdog() {
  if (guard_.fired())
    ADD_FAILURE() << "no " << what_ << " within " << seconds(guard_.ceiling())
                  << "; curl was killed";
}

// The name is copied because the next setlocale call may overwrite the string it returned.
ScopedLocale::ScopedLocale(const char *name) : previous_(std::setlocale(LC_ALL, nullptr)) {
  if (std::setlocale(LC_ALL, name) == nullptr)
    ADD_FAILURE() << "locale " << name << " is not installed (./setup check installs it)";
}

ScopedLocale::~ScopedLocale() {
  std::setlocale(LC_ALL, previous_.c_str());
}

ScopedEnv::ScopedEnv(const char *name, const char *value) : name_(name) {
  // Copied before g_setenv, which may invalidate the pointer; an unset variable leaves previous_
  // empty, which differs from one set to "".
  if (const char *old = g_getenv(name))
    previous_ = old;
  g_setenv(name, value, TRUE);
  // The C library keeps its own time zone state, so a changed TZ needs this to take effect.
  tzset();
}

ScopedEnv::~ScopedEnv() {
  if (previous_)
    g_setenv(name_, previous_->c_str(), TRUE);
  else
    g_unsetenv(name_);
  tzset();
}

namespace {

std::vector<std::string> logged_warnings;

} // namespace

GLogWriterOutput record_warnings(GLogLevelFlags level, const GLogField *fields, gsize n_fields,
                                 gpointer user_data) {
  if (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING)) {
    g_autofree char *text = g_log_writer_format_fields(level, fields, n_fields, FALSE);
    logged_warnings.emplace_back(text);
  }
  return g_log_writer_default(level, fields, n_fields, user_data);
}

std::vector<std::string> take_logged_warnings() {
  return std::exchange(logged_warnings, {});
}

void WindowTest::SetUp() {
  ASSERT_NE(gdk_display_get_default(), nullptr) << "these tests need an X display";
  // Drops what was logged earlier, so that this test is not blamed for it.
  take_logged_warnings();
  has_initialized = 0;
  builder();
}

void WindowTest::TearDown() {
  kit::take_down_window();
  // Read after the window is gone, so that warnings from its destruction count too.
  for (const std::string &warning : take_logged_warnings())
    ADD_FAILURE() << "logged: " << warning;
}

std::string live_as_stored(std::string_view report) {
  static const std::regex time("\\d\\d:\\d\\d:\\d\\d");
  // Each match is masked: "at 09:05:07" becomes "at HH:MM:SS" plus the line break.
  return std::regex_replace(std::string(report), time, "HH:MM:SS") + "\n";
}

std::string cash_lines(int count) {
  std::string lines;
  for (int i = 0; i < count; ++i)
    lines += std::string(CASH_MARKET) + ",1\n";
  return lines;
}
