#include "portfolio_ticker.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
// Debian 13's header declares pidfd_open without C linkage, so that a call would name no symbol
// of libc's.
extern "C" {
#include <sys/pidfd.h>
}

namespace {

// A point on the monotonic clock, in microseconds, as GLib's main loop keeps time.
using Instant = gint64;

constexpr char BASE_URL[] = "https://api.btcmarkets.net";
// Room for the first line of a ticker reply: at most REPLY_SIZE - 1 bytes of it are read.
constexpr std::size_t REPLY_SIZE = 512;
// What ends a bare value: JSON's delimiters, or white space.
constexpr char VALUE_ENDS[] = ",}] \t\n\v\f\r";
static_assert(std::string_view(VALUE_ENDS).substr(3) == CONVERSION_SPACE);

// Closes every descriptor above the standard streams. Where the kernel has no close_range
// (before 5.9) or a sandbox refuses it, one by one up to the limit on descriptors. Makes only
// system calls, for the vfork child.
void close_all_but_standard_streams() {
  if (close_range(STDERR_FILENO + 1, ~0U, 0) == 0)
    return;
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == -1)
    return;
  rlim_t end = std::min<rlim_t>(limit.rlim_cur, 1 << 20);
  for (rlim_t fd = STDERR_FILENO + 1; fd < end; ++fd)
    close(static_cast<int>(fd));
}

// Sets this thread's signal mask through the system call, as posix_spawn does: libc's own
// functions leave out the signals that libc keeps for itself.
void set_signal_mask(const sigset_t &mask, sigset_t *previous) {
  syscall(SYS_rt_sigprocmask, SIG_SETMASK, &mask, previous, (NSIG - 1) / 8);
}

// Every disposition back to its default, then the empty mask, as a freshly started program has
// them: ignored signals and the mask would otherwise pass through the exec. Run in the vfork child
// with every signal blocked, so that no handler of ours runs on the parent's stack. Through the
// system call too, for libc's own signals, which a posix_spawn that started the program leaves
// ignored; its zeros are the default disposition with no flags and an empty mask however the
// kernel lays the structure out. SIGKILL and SIGSTOP refuse and need nothing.
void reset_signals() {
  alignas(std::max_align_t) static const unsigned char default_action[64] = {};
  for (int signal = 1; signal < NSIG; ++signal)
    syscall(SYS_rt_sigaction, signal, default_action, nullptr, (NSIG - 1) / 8);
  sigset_t none;
  sigemptyset(&none);
  set_signal_mask(none, nullptr);
}

// Starts "curl -s URL" from the search path as a fresh program starts: its standard output on
// stdout_fd, its other standard streams the program's own, no other descriptor, default signal
// dispositions and an empty mask. Returns the child's pid, or -1.
// The child is killed when the program ends, however it ends, so that a curl left behind cannot
// hold its connection for as long as the server keeps it open.
// vfork, whose child shares this process's memory as posix_spawn's does, and not fork, which
// would cost every fetch a copy of the program's page tables and then a fault on every page
// the program writes. Until the exec the child runs on this thread's stack, so it only makes
// system calls and execvp's search of PATH, which allocates nothing; every signal is blocked
// meanwhile, as posix_spawn blocks them, so that no handler runs there.
pid_t spawn_curl(char *url, int stdout_fd) {
  char program[] = "curl";
  char silent[] = "-s";
  char *argv[] = {program, silent, url, nullptr};
  pid_t parent = getpid();
  sigset_t all, previous{};
  std::memset(&all, 0xff, sizeof all);
  set_signal_mask(all, &previous);

  pid_t pid = vfork();
  if (pid != 0) {
    set_signal_mask(previous, nullptr);
    return pid;
  }
  // The death signal follows the thread that starts the child, which is the main loop's, the
  // only one that fetches. A parent that died before it was set shows as another parent.
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) == -1 || getppid() != parent)
    _exit(127);
  if (dup2(stdout_fd, STDOUT_FILENO) == -1)
    _exit(127);
  close_all_but_standard_streams();
  reset_signals();
  execvp(program, argv);
  _exit(127);
}

// Rounded up, so that a wait for it does not end just short of the deadline; 0 once it passed.
int milliseconds_left(Instant deadline) {
  Instant left = deadline - g_get_monotonic_time();
  return left > 0 ? static_cast<int>((left + 999) / 1000) : 0;
}

// Waits until fd can be read without blocking (data, or its end), or the deadline passes;
// false then.
bool ready_by(int fd, Instant deadline) {
  pollfd watch{fd, POLLIN, 0};
  int ready;
  do
    ready = poll(&watch, 1, milliseconds_left(deadline));
  while (ready == -1 && errno == EINTR);
  return ready == 1;
}

// The reply's first line with its line break, at most REPLY_SIZE - 1 bytes of it; nothing past
// those bytes is read. Empty when nothing could be read; nullopt when the deadline passed first.
std::optional<std::string_view> read_first_line(int fd, char (&line)[REPLY_SIZE],
                                                Instant deadline) {
  std::size_t length = 0;
  while (length < REPLY_SIZE - 1) {
    if (!ready_by(fd, deadline))
      return std::nullopt;
    ssize_t got = read(fd, line + length, REPLY_SIZE - 1 - length);
    if (got == -1 && errno == EINTR)
      continue;
    if (got <= 0)
      break;
    auto *newline = static_cast<const char *>(std::memchr(line + length, '\n', got));
    if (newline != nullptr)
      return std::string_view(line, static_cast<std::size_t>(newline + 1 - line));
    length += got;
  }
  return std::string_view(line, length);
}

// Whether the child, not yet reaped, has ended.
bool has_ended(pid_t pid) {
  siginfo_t info{};
  // WNOWAIT leaves it to be reaped. An error means there is nothing left to wait for, as when
  // SIGCHLD is ignored and the kernel reaps on its own.
  while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == -1)
    if (errno != EINTR)
      return true;
  return info.si_pid == pid;
}

// Whether the child ends by the deadline; it is left to be reaped. Watched through a pidfd;
// where the kernel has none (before 5.3) or a sandbox refuses it, asked every few milliseconds.
bool ends_by(pid_t pid, Instant deadline) {
  // Most often it has, its output having ended: no pidfd is needed then.
  if (has_ended(pid))
    return true;
  Fd watch(pidfd_open(pid, 0));
  if (watch.get() != -1)
    return ready_by(watch.get(), deadline);
  constexpr gulong longest_pause = 50 * 1000;
  for (gulong pause = 1000;; pause = std::min(pause * 2, longest_pause)) {
    if (has_ended(pid))
      return true;
    Instant left = deadline - g_get_monotonic_time();
    if (left <= 0)
      return false;
    g_usleep(std::min(pause, static_cast<gulong>(left)));
  }
}

void wait_for_child(pid_t pid) {
  while (waitpid(pid, nullptr, 0) == -1 && errno == EINTR) {
  }
}

// Reaps the child, killing it first if it has not ended by the deadline. True if it ended on its
// own in time.
bool reap_by(pid_t pid, Instant deadline) {
  bool ended = ends_by(pid, deadline);
  if (!ended)
    kill(pid, SIGKILL);
  wait_for_child(pid);
  return ended;
}

bool skip(std::string_view &text, char wanted) {
  if (text.empty() || text.front() != wanted)
    return false;
  text.remove_prefix(1);
  return true;
}

void skip_space(std::string_view &text) {
  while (!text.empty() && SPACE_AROUND_COLON.find(text.front()) != std::string_view::npos)
    text.remove_prefix(1);
}

// The value's text: what stands between its quotes, or a bare value up to the delimiter that
// ends it. nullopt when that quote or delimiter is not in the text, so the value may go on past
// what was read.
std::optional<std::string_view> value_text(std::string_view rest) {
  if (skip(rest, '"')) {
    std::size_t closing = rest.find('"');
    if (closing == std::string_view::npos)
      return std::nullopt;
    return std::string_view(rest.data(), closing);
  }
  std::size_t end = rest.find_first_of(VALUE_ENDS);
  if (end == std::string_view::npos)
    return std::nullopt;
  return std::string_view(rest.data(), end);
}

// The number that the text is from its first character to its last, or -1.0. The conversion
// alone would skip white space before the number and stop where the number does.
double whole_number(std::string_view text) {
  if (text.empty() || CONVERSION_SPACE.find(text.front()) != std::string_view::npos)
    return FETCH_FAILURE;
  g_autofree char *number = g_strndup(text.data(), text.size());
  char *end = nullptr;
  double value = g_ascii_strtod(number, &end);
  if (end != number + text.size())
    return FETCH_FAILURE;
  return value;
}

} // namespace

GString *ticker_url(std::string_view market) {
  GString *url = g_string_new(nullptr);
  // curl removes dot segments however they are spelt, percent-encoded too (8.13 and later), so
  // no URL asks for a market of these names.
  if (market == "." || market == "..")
    return url;
  g_autofree char *segment =
      g_uri_escape_bytes(reinterpret_cast<const guint8 *>(market.data()), market.size(), nullptr);
  g_string_printf(url, "%s/v3/markets/%s/ticker", BASE_URL, segment);
  return url;
}

// Reads the member that follows the first "bestAsk" of the line: its closing quote, a colon
// with optional white space around it, then the number, quoted or bare. Only a number that is
// the whole value counts: a reply cut inside it, or a value such as "45,000.12", would otherwise
// show a wrong price as if it were live. JSON writes numbers with a point whatever the user's
// locale, so the conversion ignores the locale.
double parse_best_ask(std::string_view line) {
  constexpr std::string_view key = "bestAsk";
  std::size_t at = line.find(key);
  if (at == std::string_view::npos)
    return FETCH_FAILURE;
  std::string_view rest = line;
  rest.remove_prefix(at + key.size());
  if (!skip(rest, '"'))
    return FETCH_FAILURE;
  skip_space(rest);
  if (!skip(rest, ':'))
    return FETCH_FAILURE;
  skip_space(rest);

  std::optional<std::string_view> value = value_text(rest);
  if (!value)
    return FETCH_FAILURE;
  return whole_number(*value);
}

double get_crypto_price(const char *market) {
  g_autoptr(GString) url = ticker_url(market);
  if (url->len == 0)
    return FETCH_FAILURE;
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) == -1)
    return FETCH_FAILURE;
  Fd read_end(ends[0]);
  Fd write_end(ends[1]);

  pid_t pid = spawn_curl(url->str, write_end.get());
  Instant deadline = g_get_monotonic_time() + std::chrono::microseconds(FETCH_TIME_LIMIT).count();
  // Our copy of the write end must go, or the reader never sees the end of the reply.
  write_end.reset();
  if (pid == -1)
    return FETCH_FAILURE;

  char buffer[REPLY_SIZE];
  std::optional<std::string_view> line = read_first_line(read_end.get(), buffer, deadline);
  // Closed before the wait, so that a curl with more to say ends on the broken pipe.
  read_end.reset();
  bool ended = reap_by(pid, deadline);

  if (!line || !ended || line->empty())
    return FETCH_FAILURE;
  return parse_best_ask(*line);
}
