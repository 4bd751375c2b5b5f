#include "support.h"

#include "portfolio_ticker.h"

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/wait.h>

#include <spawn.h>
#include <unistd.h>

extern char **environ;

#ifndef EXCHANGE_STANDIN
#error "EXCHANGE_STANDIN names the stand-in's script"
#endif
#ifndef FAKE_CURL_DIR
#error "FAKE_CURL_DIR names the directory of the fake curl"
#endif

TempDir::TempDir() {
  g_autoptr(GError) error = nullptr;
  g_autofree char *made = g_dir_make_tmp("portfolio_ticker-XXXXXX", &error);
  if (made == nullptr)
    throw std::runtime_error(error->message);
  path_ = made;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path TempDir::write(const std::string &name, std::string_view content) const {
  std::filesystem::path file = path_ / name;
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  return file;
}

std::string TempDir::read(const std::string &name) const {
  std::ifstream in(path_ / name, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void use_fake_curl(const TempDir &dir) {
  static const std::string original_path = g_getenv("PATH") ? g_getenv("PATH") : "/usr/bin:/bin";
  std::string path = std::string(FAKE_CURL_DIR) + ":" + original_path;
  g_setenv("PATH", path.c_str(), TRUE);
  g_setenv("FAKE_CURL_DIR", dir.path().c_str(), TRUE);
}

std::vector<std::string> fake_curl_calls(const TempDir &dir) {
  std::vector<std::string> calls;
  std::istringstream lines(dir.read("calls"));
  for (std::string line; std::getline(lines, line);)
    calls.push_back(line);
  return calls;
}

std::string expected_call(std::string_view encoded_market) {
  return "2 <-s> <https://api.btcmarkets.net/v3/markets/" + std::string(encoded_market) +
         "/ticker>";
}

std::string ticker_reply(std::string_view market, std::string_view best_ask) {
  std::string m(market), a(best_ask);
  return "{\"marketId\":\"" + m + "\",\"bestBid\":\"" + a + "\",\"bestAsk\":\"" + a +
         "\",\"lastPrice\":\"" + a +
         "\",\"volume24h\":\"12.3\",\"volumeQte24h\":\"553000.1\",\"price24h\":\"-100.5\","
         "\"pricePct24h\":\"-0.22\",\"low24h\":\"44000\",\"high24h\":\"46000\","
         "\"timestamp\":\"2026-12-01T10:00:00.000000Z\"}\n";
}

ExchangeStandin::ExchangeStandin() {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
  std::string script = EXCHANGE_STANDIN, directory = dir_.path().string();
  char python[] = "python3";
  char *argv[] = {python, script.data(), directory.data(), nullptr};
  int failed = posix_spawnp(&pid_, python, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(ends[1]);
  std::string port;
  char c;
  while (!failed && read(ends[0], &c, 1) == 1 && c != '\n')
    port += c;
  close(ends[0]);
  if (failed || port.empty())
    throw std::runtime_error("the exchange stand-in did not start");
}

ExchangeStandin::~ExchangeStandin() {
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
}

std::vector<std::string> ExchangeStandin::requests() const {
  std::vector<std::string> paths;
  std::istringstream lines(dir_.read("requests"));
  for (std::string line; std::getline(lines, line);)
    paths.push_back(line);
  return paths;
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

bool main_loop_ends_after(const std::function<void()> &step, guint timeout_ms) {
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
      timeout_ms,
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
  if (output != nullptr) {
    // Outside a main loop the window's own destroy handler has no loop to quit.
    g_signal_handlers_disconnect_by_func(window, reinterpret_cast<gpointer>(gtk_main_quit),
                                         nullptr);
    gtk_widget_destroy(window);
  }
  while (gtk_events_pending())
    gtk_main_iteration();
  for (const std::string &warning : take_logged_warnings())
    ADD_FAILURE() << "logged: " << warning;
}
