// What the tests, the valgrind driver and the benchmark share: scratch directories, child
// processes with their output on pipes and the counts of children and descriptors, the ordinary
// user, the fake curl, the exchange's stand-in, waits that only stop hangs, and the real window's
// drawing, main loop and teardown. A window's pixels are pixels.h's and window_pixels.h's. No
// test framework in here.
#pragma once

#include "portfolio_ticker.h"

#include <gtk/gtk.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace kit {

using Clock = std::chrono::steady_clock;

// A fresh directory, removed with its contents at the end of its scope.
class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;

  const std::filesystem::path &path() const { return path_; }
  std::filesystem::path write(const std::string &name, std::string_view content) const;
  // Writes beside the file, then renames over it, as an editor saves: a reader sees the old
  // content or the new, never a part.
  std::filesystem::path replace(const std::string &name, std::string_view content) const;
  // The file's content, or "" when there is no such file.
  std::string read(const std::string &name) const;
  // The file's lines, without their line breaks.
  std::vector<std::string> lines(const std::string &name) const;

private:
  std::filesystem::path path_;
};

// A ceiling for a wait that exists only to stop a hang: base, or the hang ceiling of
// harness/hang_ceiling, scaled by the factor in PORTFOLIO_TICKER_WAIT_FACTOR (1 when unset), which
// slow builds raise.
Clock::duration hang_ceiling(Clock::duration base);
Clock::duration hang_ceiling();
// Polls condition until it holds or the ceiling passes; its last answer.
bool poll_until(const std::function<bool()> &condition, Clock::duration ceiling = hang_ceiling());

// The one reader of /proc/PID/...: the whole text of one of its files, such as "stat",
// "status", "smaps_rollup" or "task/TID/status"; nullopt once the process is gone.
std::optional<std::string> proc_text(pid_t pid, const std::string &file);
// The number after "name:" at the start of a line of such a text (the units of status and
// smaps_rollup are KiB); nullopt when no line has it.
std::optional<long> proc_field(std::string_view text, std::string_view name);
// The fields of /proc/PID/stat that the kit's users read; nullopt once the process is gone.
struct ProcStat {
  char state;
  pid_t parent;
};
std::optional<ProcStat> proc_stat(pid_t pid);
// The CPU time of all of pid's threads so far, those that have ended included, in ms from the
// kernel's own count in nanoseconds; nullopt once the process is gone.
std::optional<double> cpu_ms(pid_t pid);

// The ordinary user that a run as root hands a step to, so that the step meets the permissions
// any user meets: nobody.
constexpr uid_t ORDINARY_USER = 65534;
// The start of an argv that runs the rest as ORDINARY_USER when this process is root; empty
// otherwise. That user reads only what anyone may.
std::vector<std::string> as_ordinary_user();

// Ends every process descended from this one: what a guard does when a child stops answering.
void kill_descendants();
// Whether this process has a child, running or not yet reaped.
bool has_child_processes();
// How many descriptors this process has open.
int open_fd_count();

// Watches one step that waits on a child, such as a fetch: when the step outlasts the ceiling,
// kills this process's descendants, and keeps doing so until the guard goes, so that the step
// returns instead of hanging. fired() tells whether it had to.
class HangGuard {
public:
  explicit HangGuard(Clock::duration ceiling = hang_ceiling());
  ~HangGuard();
  HangGuard(const HangGuard &) = delete;
  HangGuard &operator=(const HangGuard &) = delete;
  bool fired() const;
  Clock::duration ceiling() const { return ceiling_; }

private:
  struct State;
  Clock::duration ceiling_;
  std::unique_ptr<State> state_;
};

struct ChildSpec {
  // argv[0] is looked up on PATH.
  std::vector<std::string> argv;
  // NAME=VALUE entries in place of the process's own.
  std::vector<std::string> set_env = {};
  // Names left out of the environment.
  std::vector<std::string> unset_env = {};
  // Standard error on a pipe of its own; the parent's otherwise.
  bool capture_stderr = true;
  // Started with that stream closed, as a shell's >&- leaves it; nothing is collected from it.
  bool close_stdout = false;
  bool close_stderr = false;
};

// A child process with its standard output on a pipe, and its standard error too unless
// asked; it inherits no other descriptor. Killed and reaped if it is still running when the
// object that owns it goes.
class Child {
public:
  explicit Child(ChildSpec launch);
  ~Child();
  Child(const Child &) = delete;
  Child &operator=(const Child &) = delete;
  // Hands the child over, with what it has written so far.
  Child(Child &&other) noexcept;

  pid_t pid() const { return pid_; }
  bool running() const { return !ended_; }
  // Collects output until done() holds, the child ends or the ceiling passes; true if done()
  // held. done is asked after every read.
  bool collect_until(const std::function<bool()> &done, Clock::duration ceiling = hang_ceiling());
  // Collects output until the child ends; true if it ended within the ceiling.
  bool ends_within(Clock::duration ceiling = hang_ceiling());
  // Asks the child to end, as a service is stopped, and collects its output until it has;
  // true if it ended within the ceiling.
  bool terminate(Clock::duration ceiling = hang_ceiling());

  // 0 to 255 once the child has exited, -1 while it runs or when a signal ended it.
  int exit_status() const;
  const std::string &out() const { return out_; }
  const std::string &err() const { return err_; }

private:
  // Reads what is there within timeout_ms; true if anything was.
  bool drain(int timeout_ms);
  bool reap(bool block);

  pid_t pid_ = -1;
  Fd out_fd_, err_fd_;
  bool ended_ = false;
  int status_ = 0;
  std::string out_, err_;
};

// Puts dir first on PATH, before the PATH this process started with.
void put_first_on_path(const std::filesystem::path &dir);
// Puts the fake curl first on PATH, answering from dir (see exchange/fake_curl/curl).
void use_fake_curl(const TempDir &dir);
// The calls the fake curl has recorded, one a line: "ARGC <ARG>...".
std::vector<std::string> fake_curl_calls(const TempDir &dir);
// The recorded call for one market: curl's arguments as the program must pass them.
std::string expected_call(std::string_view market);
// The path of the market's ticker on the exchange, as the program asks for it.
std::string ticker_path(std::string_view market);
// A curl configuration (.curlrc) that sends the exchange's host to port on the loopback; port 9
// answers nothing.
std::string exchange_curl_config(int port);
// A ticker reply in the exchange's shape (exchange/ticker_reply.json), with its line break.
std::string ticker_reply(std::string_view market, std::string_view best_ask);

// A file's content, or "" when there is no such file.
std::string file_text(const std::filesystem::path &path);
// A file's lines, without their line breaks.
std::vector<std::string> file_lines(const std::filesystem::path &path);

// The local HTTPS stand-in of the exchange (exchange/standin.py), serving for the object's
// life. curl reaches it for the exchange's host once CURL_HOME names curl_home().
class ExchangeStandin {
public:
  ExchangeStandin();
  const std::filesystem::path &curl_home() const { return dir_.path(); }
  // The raw request paths it has served, one a line.
  std::vector<std::string> requests() const { return dir_.lines("requests"); }

private:
  TempDir dir_;
  Child server_;
};

// Runs the main loop until condition holds, asked after every iteration; false if the ceiling
// passed first.
bool loop_until(const std::function<bool()> &condition, Clock::duration ceiling = hang_ceiling());
// Runs the main loop until widget has been drawn once more; false if the ceiling passed first.
bool draw_once(GtkWidget *widget, Clock::duration ceiling = hang_ceiling());
// Runs step from inside gtk_main and lets the loop go on; true when something ended the loop
// before the ceiling, false when the loop had to be stopped from outside.
bool main_loop_ends_after(const std::function<void()> &step,
                          Clock::duration ceiling = hang_ceiling());
// Destroys the program's window, if it still stands, outside any main loop, and lets the
// toolkit finish with it.
void take_down_window();

} // namespace kit
