// The real binary as a process: its command line, its exit statuses, a holdings file it cannot
// open at start or at a later pass, a window-manager close, the file edited while it runs, the
// timeouts it registers and its first drawing.
#include "program.h"
#include "window_pixels.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// The first fetch held until the test lets it answer, so that the test acts while a pass runs.
// It notes in "order" whether the window had been drawn when it began ("drawn" exists).
class HeldFetchTest : public ProgramTest {
protected:
  void SetUp() override {
    ProgramTest::SetUp();
    dir.write("holdings", "BTC-AUD,1\n");
    // For five minutes at the most, so that it cannot outlive a test that died.
    dir.write("BTC-AUD.sh",
              "if [ -e \"$FAKE_CURL_DIR/drawn\" ]; then echo after; else echo before; fi"
              " >>\"$FAKE_CURL_DIR/order\"\n"
              "i=0\n"
              "while [ ! -e \"$FAKE_CURL_DIR/go\" ] && [ $i -lt 6000 ]; do\n"
              "  sleep 0.05; i=$((i + 1))\n"
              "done\n"
              "printf '{\"bestAsk\":\"2\"}\\n'\n");
  }
  void TearDown() override { release(); }
  void release() { dir.write("go", ""); }
};

TEST_F(ProgramTest, AnyArgumentCountButOneIsRefusedBeforeTheToolkit) {
  const std::vector<std::vector<std::string>> cases = {
      {}, {holdings, holdings}, {"--sync", holdings}, {holdings, "--display=:0"}, {"a", "b", "c"}};
  for (const auto &args : cases) {
    SCOPED_TRACE(std::to_string(args.size()) + " arguments");
    // Without a display the toolkit would end the program with its own message.
    kit::Child program(program_launch(args, {}, {"DISPLAY"}));
    ASSERT_TRUE(ends(program));
    EXPECT_EQ(program.out(), "fuck you\n");
    EXPECT_EQ(program.err(), "");
    EXPECT_EQ(program.exit_status(), 255);
  }
}

// A copy in dir that any user can read, of a file that root may have in a directory others
// cannot enter.
std::string readable_copy(const std::string &file, const kit::TempDir &dir, const std::string &name,
                          mode_t mode = 0644) {
  std::filesystem::path copy = dir.path() / name;
  std::filesystem::copy_file(file, copy, std::filesystem::copy_options::overwrite_existing);
  chmod(copy.c_str(), mode);
  return copy.string();
}

// NAME=OPTIONS of a sanitizer's options in the environment, with the suppressions file they name
// replaced by a copy that any user can read; nothing when they name none.
std::optional<std::string> sanitizer_options_for_anyone(const std::string &name,
                                                        const kit::TempDir &dir) {
  const char *options = std::getenv(name.c_str());
  if (options == nullptr || std::strstr(options, "suppressions=") == nullptr)
    return std::nullopt;
  std::string result;
  std::istringstream fields(options);
  for (std::string field; std::getline(fields, field, ':');) {
    constexpr std::string_view key = "suppressions=";
    if (field.starts_with(key))
      field = std::string(key) + readable_copy(field.substr(key.size()), dir, name + ".supp");
    result += (result.empty() ? "" : ":") + field;
  }
  return name + "=" + result;
}

// Hands the launch to the ordinary user, who may search dir and read copies of what the program
// needs from places root alone may enter, as the checkout may be: the program, the display's key
// and the sanitizers' suppressions. False when no such user can be had here.
bool launch_as_ordinary_user(kit::ChildSpec &launch, const kit::TempDir &dir,
                             const std::string &unreadable) {
  chmod(dir.path().c_str(), 0711);
  launch.argv[0] = readable_copy(launch.argv[0], dir, "portfolio_ticker", 0755);
  if (const char *key = std::getenv("XAUTHORITY"))
    launch.set_env.push_back("XAUTHORITY=" + readable_copy(key, dir, "Xauthority"));
  for (const char *name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"})
    if (std::optional<std::string> options = sanitizer_options_for_anyone(name, dir))
      launch.set_env.push_back(*options);
  const std::vector<std::string> as_user = kit::as_ordinary_user();
  std::vector<std::string> cat = as_user;
  cat.insert(cat.end(), {"cat", unreadable});
  kit::Child probe({.argv = cat});
  if (!ends(probe) || probe.err().find("Permission denied") == std::string::npos)
    return false;
  launch.argv.insert(launch.argv.begin(), as_user.begin(), as_user.end());
  return true;
}

std::string fifo(const kit::TempDir &dir) {
  std::string path = (dir.path() / "fifo").string();
  mkfifo(path.c_str(), 0644);
  return path;
}

std::string link_to(const kit::TempDir &dir, const char *target) {
  std::filesystem::path path = dir.path() / "link";
  std::filesystem::create_symlink(target, path);
  return path.string();
}

// A path that names something the program cannot open as its holdings file, made in a directory
// of the case's own.
struct Unopenable {
  std::string name;
  std::function<std::string(const kit::TempDir &)> make;
  // LC_ALL for the program, for the cases of the path's own bytes.
  const char *locale = nullptr;
  // A file that root reads: run as root, the program runs as the ordinary user.
  bool unreadable = false;
};

std::string missing(const kit::TempDir &dir, const char *name) {
  return (dir.path() / name).string();
}

// Paths that name something other than a regular file.
const Unopenable NOT_FILES[] = {
    // Opened without O_NONBLOCK, a FIFO without a writer would hold the program before any window.
    {"a FIFO", fifo},
    {"/dev/zero", [](const kit::TempDir &) { return std::string("/dev/zero"); }},
    {"a link to /dev/zero", [](const kit::TempDir &dir) { return link_to(dir, "/dev/zero"); }},
    {"/dev/urandom", [](const kit::TempDir &) { return std::string("/dev/urandom"); }},
};

// The message carries the path's own bytes, whether or not they are the locale's characters.
TEST_F(ProgramTest, CannotOpenAtStartEndsWith255) {
  std::vector<Unopenable> cases = {
      {"missing", [](const kit::TempDir &dir) { return missing(dir, "missing"); }},
      {"a directory", [](const kit::TempDir &dir) { return dir.path().string(); }},
  };
  cases.insert(cases.end(), std::begin(NOT_FILES), std::end(NOT_FILES));
  for (const char *locale : {"C", "C.UTF-8"})
    for (const char *name : {"caf\xC3\xA9.csv", "bad\xFF.csv"})
      cases.push_back({std::string(name) + " under " + locale,
                       [name](const kit::TempDir &dir) { return missing(dir, name); }, locale});
  cases.push_back({"unreadable",
                   [](const kit::TempDir &dir) {
                     std::filesystem::path file = dir.write("unreadable", "AUD-AUD,1\n");
                     chmod(file.c_str(), 0);
                     return file.string();
                   },
                   nullptr, true});

  bool unreadable_skipped = false;
  for (const Unopenable &c : cases) {
    SCOPED_TRACE(c.name);
    kit::TempDir scratch;
    std::string path = c.make(scratch);
    kit::ChildSpec launch = program_launch({path});
    if (c.locale != nullptr)
      launch.set_env.push_back(std::string("LC_ALL=") + c.locale);
    if (c.unreadable && geteuid() == 0 && !launch_as_ordinary_user(launch, scratch, path)) {
      unreadable_skipped = true;
      continue;
    }
    kit::Child program(launch);
    expect_end(program, "Failed to open: " + path + "\n", 255);
  }
  if (unreadable_skipped)
    GTEST_SKIP() << "no ordinary user here who cannot read the unreadable file";
}

TEST_F(ProgramTest, WindowManagerCloseEndsWithZero) {
  kit::Child program(program_launch({holdings}));
  close_and_expect_quiet_end(program);
}

TEST_F(HeldFetchTest, CloseDuringARefreshEndsWithZeroOnceItReturns) {
  auto [program, target] = start_with_window(program_launch({holdings}));
  ASSERT_NE(target, 0u) << no_window(program);
  ASSERT_TRUE(calls_recorded(1));
  // The fetch is held, so the close arrives while the pass runs.
  close_as_window_manager(target);
  release();
  ASSERT_TRUE(ends(program));
  EXPECT_EQ(program.exit_status(), 0);
  EXPECT_EQ(calls().size(), 1u);
  expect_no_toolkit_warning(program);
}

// curl starts as a fresh program does, whatever the program was started with: its three standard
// streams and no other descriptor, every signal's default disposition and an empty mask.
TEST_F(ProgramTest, CurlStartsAsAFreshProgram) {
  dir.write("holdings", "BTC-AUD,1\n");
  // A curl that records how it was started. bash, unlike dash, hands the signal mask it was
  // started with on to what it runs; ls itself adds 3, the directory it lists.
  std::filesystem::create_directory(dir.path() / "bin");
  std::filesystem::path recorder =
      dir.write("bin/curl", "#!/bin/bash\n"
                            "grep -E '^Sig(Blk|Ign):' /proc/self/status > \"$FAKE_CURL_DIR/sig\"\n"
                            "ls /proc/self/fd > \"$FAKE_CURL_DIR/fds.new\"\n"
                            "mv \"$FAKE_CURL_DIR/fds.new\" \"$FAKE_CURL_DIR/fds\"\n");
  chmod(recorder.c_str(), 0755);
  kit::put_first_on_path(recorder.parent_path());
  // Becomes the program with a file open for writing and a descriptor at a high number, neither
  // close-on-exec, SIGHUP ignored beside the SIGPIPE and SIGXFSZ that Python ignores, and two
  // signals blocked.
  const std::vector<std::string> inheriting = {
      "python3", "-c",
      "import os, signal, sys\n"
      "written = os.open(sys.argv[1], os.O_WRONLY | os.O_CREAT, 0o600)\n"
      "os.set_inheritable(written, True)\n"
      "os.dup2(written, 200)\n"
      "signal.signal(signal.SIGHUP, signal.SIG_IGN)\n"
      "signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGUSR1, signal.SIGALRM})\n"
      "os.execv(sys.argv[2], sys.argv[2:])\n",
      (dir.path() / "written").string()};
  // Started by posix_spawn, as the test starts it, the program has libc's own SIGCANCEL ignored.
  const std::pair<const char *, std::vector<std::string>> cases[] = {
      {"started as the test starts it", {}},
      {"started with descriptors, ignored signals and a mask", inheriting},
  };
  for (const auto &[name, wrapper] : cases) {
    SCOPED_TRACE(name);
    std::filesystem::remove(dir.path() / "fds");
    kit::ChildSpec launch = program_launch({holdings});
    launch.argv.insert(launch.argv.begin(), wrapper.begin(), wrapper.end());
    kit::Child program(launch);
    ASSERT_TRUE(eventually("curl's record of its start", [&] { return !dir.read("fds").empty(); }));
    EXPECT_EQ(dir.read("fds"), "0\n1\n2\n3\n");
    EXPECT_EQ(dir.read("sig"), "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
    close_and_expect_quiet_end(program);
  }
}

// However the program ends, the curl it runs must end with it: a curl left behind would hold its
// connection for as long as the server keeps it open. Orphans come to this process, so that it
// sees them end.
TEST_F(ProgramTest, CurlEndsWithTheProgramHoweverItEnds) {
  Subreaper orphans;
  ASSERT_TRUE(orphans.taken());
  dir.write("holdings", "BTC-AUD,1\n");
  struct Ending {
    int signal;
    // A curl that ignores the signals a program can catch ends only by one it cannot.
    bool curl_ignores_catchable;
  };
  const Ending endings[] = {
      {SIGTERM, false}, {SIGHUP, false}, {SIGINT, false},
      {SIGKILL, false}, {SIGKILL, true}, {SIGTERM, true},
  };
  for (const Ending &ending : endings) {
    SCOPED_TRACE(
        std::string(strsignal(ending.signal)) +
        (ending.curl_ignores_catchable ? ", curl ignoring SIGTERM, SIGHUP and SIGINT" : ""));
    // Records the pid that the program started, and keeps it while it waits.
    dir.write("BTC-AUD.sh",
              std::string(ending.curl_ignores_catchable ? "trap '' TERM HUP INT\n" : "") +
                  "echo $$ > \"$FAKE_CURL_DIR/pid.new\"\n"
                  "mv \"$FAKE_CURL_DIR/pid.new\" \"$FAKE_CURL_DIR/pid\"\n"
                  "exec sleep 1000\n");
    std::filesystem::remove(dir.path() / "pid");
    // Ignored here, as under nohup or in a background job, it would be ignored by the program.
    if (ending.signal != SIGKILL)
      std::signal(ending.signal, SIG_DFL);
    kit::Child program(program_launch({holdings}));
    ASSERT_TRUE(eventually("curl started", [&] { return !dir.read("pid").empty(); }));
    pid_t curl = std::stoi(dir.read("pid"));
    orphans.watch(curl);
    kill(program.pid(), ending.signal);
    ASSERT_TRUE(ends(program));
    EXPECT_TRUE(eventually("curl " + std::to_string(curl) + " gone", [&] { return gone(curl); }));
  }
}

// A program that dies after it has started curl's child and before the child has asked for its
// death signal would leave a curl that nothing ends. The preloaded shim kills the program at that
// moment, from the child.
TEST_F(ProgramTest, NoCurlStartsOnceTheProgramHasDied) {
  Subreaper orphans;
  ASSERT_TRUE(orphans.taken());
  dir.write("holdings", "BTC-AUD,1\n");
  dir.write("BTC-AUD.sh", "exec sleep 1000\n");
  std::vector<std::string> env = preloading(ORPHAN_SHIM);
  env.push_back("ORPHAN_LOG=" + (dir.path() / "child").string());
  kit::Child program(program_launch({holdings}, env));
  ASSERT_TRUE(eventually("the child for curl started", [&] {
    return !dir.read("child").empty() || program.ends_within(0s);
  })) << program.err();
  ASSERT_FALSE(dir.read("child").empty()) << "the program ended with " << program.exit_status()
                                          << " before it started curl's child: " << program.err();
  ASSERT_TRUE(ends(program)) << "the program outlived the shim's SIGKILL";

  pid_t child = std::stoi(dir.read("child"));
  orphans.watch(child);
  // The child ends on its own, or starts curl, which records its call.
  EXPECT_TRUE(eventually("the orphaned child " + std::to_string(child) + " gone or curl started",
                         [&] { return gone(child) || !calls().empty(); }));
  EXPECT_TRUE(calls().empty()) << "curl started after its program had died";
}

TEST_F(ProgramTest, EditsShowAtTheNextPass) {
  dir.write("holdings", "BTC-AUD,1\n");
  dir.write("BTC-AUD", kit::ticker_reply("BTC-AUD", "2"));
  dir.write("ETH-AUD", kit::ticker_reply("ETH-AUD", "3"));
  kit::Child program(program_launch({holdings}));
  ASSERT_TRUE(calls_recorded(1));
  EXPECT_EQ(calls()[0], kit::expected_call("BTC-AUD"));
  dir.replace("holdings", "ETH-AUD,1\n");
  ASSERT_TRUE(calls_recorded(2));
  EXPECT_EQ(calls()[1], kit::expected_call("ETH-AUD"));
  close_and_expect_quiet_end(program);
}

// What takes the holdings file's place once the first pass has read it, in the directory of the
// program's run: nothing, or something other than a regular file.
struct LaterUnopenable {
  std::string name;
  std::function<void(const kit::TempDir &)> replace_holdings;
  // The program's standard output closed, where its message cannot go.
  bool close_stdout = false;
};

void remove_holdings(const kit::TempDir &dir) {
  std::filesystem::remove(dir.path() / "holdings");
}

// All at once, each program with a directory of its own, so that their periods pass together.
TEST_F(ProgramTest, CannotOpenAtALaterPassEndsWithZero) {
  std::vector<LaterUnopenable> cases = {
      {"removed", remove_holdings},
      {"removed, with standard output closed", remove_holdings, true},
  };
  for (const Unopenable &not_file : NOT_FILES)
    cases.push_back({not_file.name, [&not_file](const kit::TempDir &dir) {
                       std::filesystem::path path = not_file.make(dir);
                       // Devices stay where they are; a link to them takes the file's place.
                       if (path.parent_path() != dir.path())
                         path = link_to(dir, path.c_str());
                       std::filesystem::rename(path, dir.path() / "holdings");
                     }});

  auto runs = start_separately<LaterUnopenable>(
      cases,
      [](const LaterUnopenable &, const kit::TempDir &dir) {
        dir.write("BTC-AUD", kit::ticker_reply("BTC-AUD", "2"));
        return std::string("BTC-AUD,1\n");
      },
      [](const LaterUnopenable &c, kit::ChildSpec &launch) {
        launch.close_stdout = c.close_stdout;
      });
  for (auto &run : runs) {
    SCOPED_TRACE(run.of->name);
    ASSERT_TRUE(
        eventually("the first pass", [&] { return !kit::fake_curl_calls(*run.dir).empty(); }));
    run.of->replace_holdings(*run.dir);
  }
  for (auto &run : runs) {
    SCOPED_TRACE(run.of->name);
    expect_end(*run.program, run.of->close_stdout ? "" : "Failed to open: " + run.holdings + "\n",
               0);
  }
}

struct Timeout {
  unsigned interval_ms;
  int priority;
};

// The timeouts with the program's own callbacks that start-up registered, in order, as the
// preloaded shim saw them: the program started, its window closed once its main loop runs.
class TimeoutTest : public ProgramTest {
protected:
  std::vector<Timeout> registered_at_start_up() {
    std::vector<std::string> env = preloading(TIMEOUT_SHIM);
    env.push_back("TIMEOUT_LOG=" + (dir.path() / "timeouts").string());
    auto [program, target] = start_with_window(program_launch({holdings}, env));
    EXPECT_NE(target, 0u) << no_window(program);
    auto log = [&] { return dir.lines("timeouts"); };
    auto loop_started = [&] { return std::ranges::count(log(), "gtk_main") > 0; };
    EXPECT_TRUE(eventually("the main loop started", loop_started));
    if (target != 0)
      close_as_window_manager(target);
    EXPECT_TRUE(ends(program));
    EXPECT_EQ(program.exit_status(), 0);
    expect_no_toolkit_warning(program);

    std::vector<Timeout> timeouts;
    for (const std::string &line : log()) {
      if (line == "gtk_main")
        break;
      std::istringstream fields(line);
      Timeout timeout{};
      fields >> timeout.interval_ms >> timeout.priority;
      timeouts.push_back(timeout);
    }
    return timeouts;
  }
};

TEST_F(TimeoutTest, StartUpRegistersThePeriodThenTheFirstRefresh) {
  std::vector<unsigned> intervals;
  for (const Timeout &timeout : registered_at_start_up()) {
    intervals.push_back(timeout.interval_ms);
    EXPECT_GT(timeout.priority, GDK_PRIORITY_REDRAW)
        << "the timeout of " << timeout.interval_ms << " ms would hold up input and drawing";
  }
  EXPECT_EQ(intervals, (std::vector<unsigned>{10000, 10}))
      << "the intervals of the timeouts registered before the main loop started";
}

TEST_F(HeldFetchTest, PlaceholderIsDrawnBeforeTheFirstFetch) {
  // Six hundred priced lines take longer to lay out than the first delay, and their 1 200 rows
  // fit in the tallest window X can show. After the held fetch the next one fails, which ends
  // the pass. The window is mapped late, well after the first delay, as on a slow machine.
  std::vector<std::string> env = preloading(TIMEOUT_SHIM);
  env.push_back("LATE_MAP_MS=200");
  env.push_back("FIRST_DRAW_MARK=" + (dir.path() / "drawn").string());
  std::string many = "BTC-AUD,1\n";
  for (int i = 1; i < 600; ++i)
    many += "ETH-AUD,1\n";
  const std::pair<const char *, std::string> cases[] = {{"one line", "BTC-AUD,1\n"},
                                                        {"600 lines", many}};
  for (const auto &[name, content] : cases) {
    SCOPED_TRACE(name);
    dir.write("holdings", content);
    dir.write("calls", "");
    for (const char *file : {"go", "drawn", "order"})
      std::filesystem::remove(dir.path() / file);
    auto [program, target] = start_with_window(program_launch({holdings}, env));
    ASSERT_NE(target, 0u) << no_window(program);
    ASSERT_TRUE(calls_recorded(1));
    ASSERT_TRUE(eventually("the first fetch begun", [&] { return !dir.read("order").empty(); }));
    EXPECT_EQ(dir.lines("order"), std::vector<std::string>{"after"})
        << "the first fetch began before the window was first drawn";
    // Nothing drawn would be black or the root window's pattern; drawn, it is a light
    // background with the placeholder's lines on it, at least the six of one holding's, as many
    // as the screen shows of a longer one's.
    int lines = 0;
    // Other tests' windows may stand where this one is.
    XRaiseWindow(display.get(), target);
    // Clang before 16 captures no structured binding, so the window is captured by its value.
    EXPECT_TRUE(eventually("the placeholder drawn",
                           [&, target = target] {
                             std::optional<kit::Pixels> pixels =
                                 kit::window_pixels(display.get(), target);
                             lines = pixels ? kit::text_lines(*pixels) : 0;
                             return lines >= 6;
                           }))
        << lines << " lines of text drawn";
    release();
    close_and_expect_quiet_end(program);
  }
}

} // namespace
