/*
 * Runs programs under test and the widgets of this process, and puts a time limit on the waits for
 * either. Child starts a process with its output on pipes; collect_until is the loop behind its
 * timed waits, alternating drain for output and reap for the end. TempDir holds the files a test
 * hands over, while the fake curl and ExchangeStandin take the place of the real exchange through
 * PATH, the environment and a curl configuration. HangGuard kills everything descended from this
 * process once its ceiling passes. The GTK helpers pair a condition or step with a timeout source,
 * so a loop that would block is still woken.
 */
#include "kit.h"

#include "portfolio_ticker.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

#ifndef EXCHANGE_STANDIN
#error "EXCHANGE_STANDIN names the stand-in's script"
#endif
#ifndef TICKER_REPLY
#error "TICKER_REPLY names the file that holds the shape of the exchange's reply"
#endif
#ifndef FAKE_CURL_DIR
#error "FAKE_CURL_DIR names the directory of the fake curl"
#endif

extern char **environ;

namespace kit {

namespace {

// The pointer it is given refers to a local variable, so it destroys what the actions hold and
// frees no memory for the object itself.
struct FileActionsDeleter {
  void operator()(posix_spawn_file_actions_t *actions) const {
    posix_spawn_file_actions_destroy(actions);
  }
};

// The read end comes first. Close-on-exec is set as the pipe is made, so a process started
// meanwhile by another thread cannot inherit a write end and hold off end of file.
std::pair<Fd, Fd> make_pipe() {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe2 failed");
  return {Fd(ends[0]), Fd(ends[1])};
}

// Takes "NAME=value" and a bare "NAME" alike: without a '=', find gives npos and substr keeps the
// whole entry. That lets set_env and unset_env be compared by the same rule.
std::string_view name_of(std::string_view entry) {
  return entry.substr(0, entry.find('='));
}

// Inherited entries whose name is set or unset by the launch are dropped before the new ones are
// appended, so an override does not leave two entries of one name.
std::vector<std::string> environment_for(const ChildSpec &launch) {
  std::vector<std::string> env;
  for (char **entry = environ; *entry != nullptr; ++entry) {
    std::string_view name = name_of(*entry);
    auto named = [&](std::string_view other) { return name_of(other) == name; };
    if (std::ranges::none_of(launch.set_env, named) &&
        std::ranges::none_of(launch.unset_env, named))
      env.emplace_back(*entry);
  }
  env.insert(env.end(), launch.set_env.begin(), launch.set_env.end());
  return env;
}

// The result points into the strings, which must stay alive and unchanged while it is in use. The
// closing null is the end mark that argv and envp require.
std::vector<char *> pointers(std::vector<std::string> &strings) {
  std::vector<char *> result;
  for (std::string &s : strings)
    result.push_back(s.data());
  result.push_back(nullptr);
  return result;
}

} // namespace

TempDir::TempDir() {
  g_autoptr(GError) error = nullptr;
  g_autofree char *made = g_dir_make_tmp("portfolio_ticker-XXXXXX", &error);
  if (made == nullptr)
    throw std::runtime_error(error->message);
  path_ = made;
}

TempDir::~TempDir() {
  // The overload with an error code is used because an exception leaving a destructor would end
  // the program.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path TempDir::write(const std::string &name, std::string_view content) const {
  std::filesystem::path file = path_ / name;
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  return file;
}

// The content goes to a second file in the same directory and is then renamed over the first. A
// concurrent reader opens either the old file or the complete new one, not a half-written one.
std::filesystem::path TempDir::replace(const std::string &name, std::string_view content) const {
  std::filesystem::path next = write(name + ".new", content);
  std::filesystem::rename(next, path_ / name);
  return path_ / name;
}

std::string TempDir::read(const std::string &name) const {
  return file_text(path_ / name);
}

std::vector<std::string> TempDir::lines(const std::string &name) const {
  return file_lines(path_ / name);
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string file_text(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// A final line break adds no empty line: "a\nb" and "a\nb\n" both give two lines. A file that does
// not exist gives none.
std::vector<std::string> file_lines(const std::filesystem::path &path) {
  std::vector<std::string> result;
  std::istringstream text(file_text(path));
  for (std::string line; std::getline(text, line);)
    result.push_back(line);
  return result;
}

// The factor stretches ceilings for slow runs: a base of 10 s with factor 3 gives 30 s. Unset,
// zero, negative or non-numeric values count as 1, so a ceiling is never shortened.
Clock::duration hang_ceiling(Clock::duration base) {
  const char *factor = std::getenv("PORTFOLIO_TICKER_WAIT_FACTOR");
  int scale = factor != nullptr ? std::atoi(factor) : 1;
  return base * std::max(scale, 1);
}

Clock::duration hang_ceiling() {
  return hang_ceiling(std::chrono::seconds(HANG_CEILING_SECONDS));
}

bool poll_until(const std::function<bool()> &condition, Clock::duration ceiling) {
  auto deadline = Clock::now() + ceiling;
  while (!condition()) {
    // The condition gets one last look after the deadline, since it may have come true during the
    // final sleep.
    if (Clock::now() >= deadline)
      return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

std::optional<std::string> proc_text(pid_t pid, const std::string &file) {
  std::string path = "/proc/" + std::to_string(pid) + "/" + file;
  Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0)
    return std::nullopt;
  std::string text;
  char buffer[4096];
  ssize_t got;
  // Files under /proc do not report a usable size beforehand, so reading goes on until read
  // returns 0. A process that goes away midway can make read fail, which yields nullopt and not a
  // partial text.
  while ((got = read(fd.get(), buffer, sizeof buffer)) != 0) {
    if (got == -1 && errno == EINTR)
      continue;
    if (got == -1)
      return std::nullopt;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text;
}

// For "VmRSS:   1234 kB" and the name "VmRSS" the result is 1234: strtol skips the blanks and
// stops before the unit. Requiring the colon right after the name keeps "Vm" from matching that
// line.
std::optional<long> proc_field(std::string_view text, std::string_view name) {
  while (!text.empty()) {
    std::string_view line = text.substr(0, text.find('\n'));
    // A last line without a line break has no extra character to drop, hence the min.
    text.remove_prefix(std::min(text.size(), line.size() + 1));
    if (line.size() > name.size() && line.starts_with(name) && line[name.size()] == ':')
      return std::strtol(std::string(line.substr(name.size() + 1)).c_str(), nullptr, 10);
  }
  return std::nullopt;
}

std::optional<ProcStat> proc_stat(pid_t pid) {
  std::optional<std::string> text = proc_text(pid, "stat");
  // "PID (NAME) STATE PPID ...", where NAME may hold spaces and parentheses.
  std::size_t after_name = text ? text->rfind(')') : std::string::npos;
  if (after_name == std::string::npos)
    return std::nullopt;
  // Reading starts after the last parenthesis: "42 (a) b) S 7" leaves " S 7", so the state is S
  // and the parent 7.
  std::istringstream rest(text->substr(after_name + 1));
  ProcStat fields{};
  rest >> fields.state >> fields.parent;
  return fields;
}

// Processor time used by the whole process, not time elapsed: 2 s and 500000000 ns give 2500. A
// pid that no longer exists gives nullopt.
std::optional<double> cpu_ms(pid_t pid) {
  clockid_t clock;
  timespec now;
  if (clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &now) != 0)
    return std::nullopt;
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Words to put in front of a command line. They are empty unless this process is root, as changing
// user and group needs that privilege.
std::vector<std::string> as_ordinary_user() {
  if (geteuid() != 0)
    return {};
  std::string id = std::to_string(ORDINARY_USER);
  return {"setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups"};
}

// Builds a parent-to-children map from /proc, then walks it from this process, so grandchildren
// are found as well. This process itself is not put in the list.
void kill_descendants() {
  std::map<pid_t, std::vector<pid_t>> children;
  for (const auto &entry : std::filesystem::directory_iterator("/proc")) {
    // Entries that are not processes, such as "self", convert to 0 and are skipped.
    pid_t pid = static_cast<pid_t>(std::atoi(entry.path().filename().c_str()));
    if (pid <= 0)
      continue;
    if (std::optional<ProcStat> stat = proc_stat(pid))
      children[stat->parent].push_back(pid);
  }
  // All of them first, then the signals, so that none is missed for having been reparented.
  std::vector<pid_t> found, pending = {getpid()};
  while (!pending.empty()) {
    pid_t pid = pending.back();
    pending.pop_back();
    for (pid_t child : children[pid]) {
      found.push_back(child);
      pending.push_back(child);
    }
  }
  for (pid_t pid : found)
    kill(pid, SIGKILL);
}

// WNOWAIT leaves an ended child to be reaped by its owner, and WNOHANG returns at once for a
// running one. Running and unreaped children both count; ECHILD is the answer when there are none.
bool has_child_processes() {
  siginfo_t info{};
  return waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0 || errno != ECHILD;
}

// The count includes the descriptor the iterator itself holds on the directory, so it is meant for
// comparing two counts taken this way.
int open_fd_count() {
  int count = 0;
  for ([[maybe_unused]] const auto &entry : std::filesystem::directory_iterator("/proc/self/fd"))
    ++count;
  return count;
}

// The mutex protects disarmed; fired is atomic because HangGuard::fired reads it without the lock.
// The watcher keeps a plain pointer to this state, so the thread must be joined before the state
// is freed.
struct HangGuard::State {
  std::mutex mutex;
  std::condition_variable done;
  bool disarmed = false;
  std::atomic<bool> fired = false;
  std::thread watcher;
};

HangGuard::HangGuard(Clock::duration ceiling) : ceiling_(ceiling), state_(new State) {
  state_->watcher = std::thread([state = state_.get(), ceiling] {
    std::unique_lock lock(state->mutex);
    if (state->done.wait_for(lock, ceiling, [&] { return state->disarmed; }))
      return;
    // The kill is repeated every second until the guard is disarmed, which also catches processes
    // started after an earlier pass. The lock is held during a pass, so the destructor waits for
    // it to finish.
    state->fired = true;
    do
      kill_descendants();
    while (!state->done.wait_for(lock, std::chrono::seconds(1), [&] { return state->disarmed; }));
  });
}

HangGuard::~HangGuard() {
  {
    std::lock_guard lock(state_->mutex);
    state_->disarmed = true;
  }
  // Wakes the watcher at once; without it the join could last until the ceiling.
  state_->done.notify_all();
  state_->watcher.join();
}

bool HangGuard::fired() const {
  return state_->fired;
}

// The write ends are locals and close here when the constructor returns. Only then can the read
// ends reach end of file once the child, and whoever inherited its output, has closed them.
Child::Child(ChildSpec launch) {
  Fd out_read, out_write, err_read, err_write;
  if (!launch.close_stdout)
    std::tie(out_read, out_write) = make_pipe();
  if (launch.capture_stderr && !launch.close_stderr)
    std::tie(err_read, err_write) = make_pipe();

  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0)
    throw std::runtime_error("posix_spawn_file_actions_init failed");
  std::unique_ptr<posix_spawn_file_actions_t, FileActionsDeleter> take_actions(&actions);
  if (launch.close_stdout)
    posix_spawn_file_actions_addclose(&actions, STDOUT_FILENO);
  else
    posix_spawn_file_actions_adddup2(&actions, out_write.get(), STDOUT_FILENO);
  if (launch.close_stderr)
    posix_spawn_file_actions_addclose(&actions, STDERR_FILENO);
  else if (launch.capture_stderr)
    posix_spawn_file_actions_adddup2(&actions, err_write.get(), STDERR_FILENO);
  // Nothing of this process's own reaches the child, even what is not close-on-exec.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  std::vector<std::string> env = environment_for(launch);
  std::vector<char *> c_argv = pointers(launch.argv), c_env = pointers(env);
  // posix_spawnp returns the error number itself, which is why strerror is given the result and
  // not errno.
  int failed = posix_spawnp(&pid_, c_argv[0], &actions, nullptr, c_argv.data(), c_env.data());
  if (failed != 0)
    throw std::runtime_error("cannot start " + launch.argv[0] + ": " + std::strerror(failed));
  out_fd_ = std::move(out_read);
  err_fd_ = std::move(err_read);
}

// The source is marked as ended so that its destructor neither signals nor waits. With pid -1 and
// ended_ false, kill would address every process this one may signal.
Child::Child(Child &&other) noexcept
    : pid_(std::exchange(other.pid_, -1)), out_fd_(std::move(other.out_fd_)),
      err_fd_(std::move(other.err_fd_)), ended_(std::exchange(other.ended_, true)),
      status_(other.status_), out_(std::move(other.out_)), err_(std::move(other.err_)) {}

Child::~Child() {
  if (!ended_) {
    kill(pid_, SIGKILL);
    reap(true);
  }
}

// Returns true just when this call collected the child. From then on the pid may be given to
// another process, and ended_ keeps the destructor and terminate from signalling it.
bool Child::reap(bool block) {
  int status;
  pid_t got;
  while ((got = waitpid(pid_, &status, block ? 0 : WNOHANG)) == -1 && errno == EINTR) {
  }
  if (got != pid_)
    return false;
  ended_ = true;
  status_ = status;
  return true;
}

// Does at most one read per ready stream and returns whether bytes arrived. Callers that want
// everything available must repeat it until it returns false.
bool Child::drain(int timeout_ms) {
  pollfd fds[2];
  std::pair<Fd *, std::string *> streams[2];
  nfds_t count = 0;
  for (auto stream : {std::pair{&out_fd_, &out_}, std::pair{&err_fd_, &err_}}) {
    if (stream.first->get() < 0)
      continue;
    fds[count] = {stream.first->get(), POLLIN, 0};
    streams[count++] = stream;
  }
  if (count == 0) {
    // Nothing to read from: the wait is all there is to do.
    std::this_thread::sleep_for(std::chrono::milliseconds(timeout_ms));
    return false;
  }
  if (poll(fds, count, timeout_ms) <= 0)
    return false;
  bool any = false;
  char buffer[65536];
  for (nfds_t i = 0; i < count; ++i) {
    // A hang-up without data also sets revents, and the read that follows then returns 0 and
    // closes the stream.
    if (fds[i].revents == 0)
      continue;
    ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
    if (got > 0) {
      streams[i].second->append(buffer, static_cast<std::size_t>(got));
      any = true;
    } else if (got == 0) {
      // At its end a pipe polls ready for good; closed, it no longer turns the wait into a spin.
      streams[i].first->reset();
    }
  }
  return any;
}

// The result is that of done itself, asked once more at the end, so output collected on the last
// round still counts. If the child had already ended, nothing more is read.
bool Child::collect_until(const std::function<bool()> &done, Clock::duration ceiling) {
  auto deadline = Clock::now() + ceiling;
  while (!done() && !ended_) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Waits at most 20 ms, so that the end of the child is noticed even when no output comes. With
    // 7 ms left it waits 7, and past the deadline 0.
    drain(static_cast<int>(std::clamp<long long>(left, 0, 20)));
    // What it wrote before it ended; not to the pipes' end, which a grandchild may hold.
    if (reap(false))
      while (drain(0)) {
      }
    if (Clock::now() >= deadline)
      break;
  }
  return done();
}

bool Child::ends_within(Clock::duration ceiling) {
  collect_until([&] { return ended_; }, ceiling);
  return ended_;
}

bool Child::terminate(Clock::duration ceiling) {
  if (!ended_)
    kill(pid_, SIGTERM);
  return ends_within(ceiling);
}

// Gives -1 both while the child is not known to have ended and when a signal ended it.
int Child::exit_status() const {
  return ended_ && WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}

void put_first_on_path(const std::filesystem::path &dir) {
  // Kept from the first call, so later calls replace the directory and do not pile up: after A and
  // then B, PATH is B followed by the original.
  static const std::string original_path = g_getenv("PATH") ? g_getenv("PATH") : "/usr/bin:/bin";
  std::string path = dir.string() + ":" + original_path;
  g_setenv("PATH", path.c_str(), TRUE);
}

void use_fake_curl(const TempDir &dir) {
  put_first_on_path(FAKE_CURL_DIR);
  g_setenv("FAKE_CURL_DIR", dir.path().c_str(), TRUE);
}

std::vector<std::string> fake_curl_calls(const TempDir &dir) {
  return dir.lines("calls");
}

namespace {

// The program's own address for the market's ticker, split after the host.
std::pair<std::string, std::string> host_and_path(std::string_view market) {
  g_autoptr(GString) url = ticker_url(market);
  std::string_view text(url->str, url->len);
  std::size_t host = text.find("://");
  std::size_t path = host == std::string_view::npos ? host : text.find('/', host + 3);
  if (path == std::string_view::npos)
    throw std::runtime_error("no host and path in the ticker's address: " + std::string(text));
  return {std::string(text.substr(host + 3, path - host - 3)), std::string(text.substr(path))};
}

} // namespace

std::string expected_call(std::string_view market) {
  g_autoptr(GString) url = ticker_url(market);
  return "2 <-s> <" + std::string(url->str) + ">";
}

std::string ticker_path(std::string_view market) {
  return host_and_path(market).second;
}

// connect-to redirects the connection alone: the URL, and with it the name checked in the
// certificate, stays the exchange's. noproxy keeps a proxy from the environment out of the way.
std::string exchange_curl_config(int port) {
  return "connect-to = " + host_and_path("").first + ":443:127.0.0.1:" + std::to_string(port) +
         "\nnoproxy = *\n";
}

std::string ticker_reply(std::string_view market, std::string_view best_ask) {
  // Read on the first call and reused. If the lambda throws, the variable stays uninitialised and
  // the next call tries again.
  static const std::string shape = [] {
    std::ifstream in(TICKER_REPLY, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in)
      throw std::runtime_error("cannot read " TICKER_REPLY);
    return text.str();
  }();
  std::string reply = shape;
  for (auto [token, value] : {std::pair{std::string_view("@MARKET@"), market},
                              std::pair{std::string_view("@ASK@"), best_ask}})
    for (std::size_t at; (at = reply.find(token)) != std::string::npos;)
      reply.replace(at, token.size(), value);
  return reply;
}

ExchangeStandin::ExchangeStandin()
    : server_({.argv = {"python3", EXCHANGE_STANDIN, dir_.path().string()},
               .set_env = {"STANDIN_PARENT=" + std::to_string(getpid()),
                           "EXCHANGE_HOST=" + host_and_path("").first}}) {
  // It prints its port once it serves.
  if (!server_.collect_until([&] { return server_.out().find('\n') != std::string::npos; }))
    throw std::runtime_error("the exchange stand-in did not start: " + server_.err());
  // This can be written only now, as it needs the port. stoi takes the number at the start of the
  // output and stops at the line break.
  dir_.write(".curlrc", exchange_curl_config(std::stoi(server_.out())) +
                            "cacert = " + (dir_.path() / "cert.pem").string() + "\n");
}

// The condition is checked between iterations, and each iteration blocks until some source is
// dispatched. The timeout therefore also serves to wake the loop when nothing else happens.
bool loop_until(const std::function<bool()> &condition, Clock::duration ceiling) {
  bool timed_out = false;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(ceiling).count();
  guint guard = g_timeout_add(
      static_cast<guint>(ms),
      [](gpointer data) -> gboolean {
        *static_cast<bool *>(data) = true;
        return G_SOURCE_REMOVE;
      },
      &timed_out);
  bool held;
  while (!(held = condition()) && !timed_out)
    gtk_main_iteration_do(TRUE);
  // A timeout that fired has removed itself. One still pending must go, since it would write to
  // timed_out after this function returned.
  if (!timed_out)
    g_source_remove(guard);
  return held;
}

bool draw_once(GtkWidget *widget, Clock::duration ceiling) {
  bool drawn = false;
  gulong handler = g_signal_connect_swapped(widget, "draw", G_CALLBACK(+[](bool *done) -> gboolean {
                                              *done = true;
                                              // FALSE lets the widget's own drawing go on after
                                              // this handler.
                                              return FALSE;
                                            }),
                                            &drawn);
  gtk_widget_queue_draw(widget);
  bool held = loop_until([&] { return drawn; }, ceiling);
  g_signal_handler_disconnect(widget, handler);
  return held;
}

// The step runs inside gtk_main, since quitting needs a running loop. True means the loop was
// ended by something other than the timeout.
bool main_loop_ends_after(const std::function<void()> &step, Clock::duration ceiling) {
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

void take_down_window() {
  if (output != nullptr) {
    // Outside a main loop the window's own destroy handler has no loop to quit.
    g_signal_handlers_disconnect_by_func(window, reinterpret_cast<gpointer>(gtk_main_quit),
                                         nullptr);
    gtk_widget_destroy(window);
  }
  // Handles what the destruction queued, so it does not spill into whatever uses the main loop
  // next.
  while (gtk_events_pending())
    gtk_main_iteration();
}

} // namespace kit
