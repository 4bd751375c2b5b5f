#include "support.h"

#include "portfolio_ticker.h"

#include <cerrno>
#include <chrono>
#include <clocale>
#include <filesystem>
#include <sys/wait.h>

namespace {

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

CurlAnswers::~CurlAnswers() {
  if (guard_.fired())
    ADD_FAILURE() << "no " << what_ << " within " << seconds(guard_.ceiling())
                  << "; curl was killed";
}

int open_fd_count() {
  int count = 0;
  for ([[maybe_unused]] const auto &entry : std::filesystem::directory_iterator("/proc/self/fd"))
    ++count;
  return count;
}

bool has_child_processes() {
  siginfo_t info{};
  return waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0 || errno != ECHILD;
}

ScopedLocale::ScopedLocale(const char *name) : previous_(std::setlocale(LC_ALL, nullptr)) {
  if (std::setlocale(LC_ALL, name) == nullptr)
    ADD_FAILURE() << "locale " << name << " is not installed; the set-up script makes it";
}

ScopedLocale::~ScopedLocale() {
  std::setlocale(LC_ALL, previous_.c_str());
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

bool main_loop_ends_after(const std::function<void()> &step, kit::Clock::duration ceiling) {
  struct Run {
    const std::function<void()> *step;
    bool timed_out = false;
  } run{&step};
  guint idle = g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer data) -> gboolean {
        (*static_cast<Run *>(data)->step)();
        return G_SOURCE_REMOVE;
      },
      &run, nullptr);
  guint guard = g_timeout_add(
      static_cast<guint>(std::chrono::duration_cast<std::chrono::milliseconds>(ceiling).count()),
      [](gpointer data) -> gboolean {
        static_cast<Run *>(data)->timed_out = true;
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      &run);
  gtk_main();
  if (!run.timed_out)
    g_source_remove(guard);
  // Still pending only if the loop ended before the step ran.
  if (GSource *pending = g_main_context_find_source_by_id(nullptr, idle))
    g_source_destroy(pending);
  return !run.timed_out;
}

void WindowTest::SetUp() {
  ASSERT_NE(gdk_display_get_default(), nullptr) << "these tests need an X display";
  take_logged_warnings();
  has_initialized = 0;
  builder();
}

void WindowTest::TearDown() {
  kit::take_down_window();
  for (const std::string &warning : take_logged_warnings())
    ADD_FAILURE() << "logged: " << warning;
}
