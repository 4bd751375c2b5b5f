// The real binary under the X display: its command line, its exit statuses, a real key press,
// a window-manager close and the file removed while it runs.
#include "support.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#ifndef PROGRAM
#error "PROGRAM names the binary under test"
#endif

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

using kit::Child;
using kit::poll_until;

// portfolio_ticker with these arguments, its output on pipes.
kit::ChildSpec ticker(const std::vector<std::string> &args,
                      const std::vector<std::string> &set_env = {},
                      const std::vector<std::string> &unset_env = {}) {
  std::vector<std::string> argv = {PROGRAM};
  argv.insert(argv.end(), args.begin(), args.end());
  return {.argv = argv, .set_env = set_env, .unset_env = unset_env};
}

struct DisplayCloser {
  void operator()(Display *display) const { XCloseDisplay(display); }
};

class ProgramTest : public ::testing::Test {
protected:
  void SetUp() override {
    display.reset(XOpenDisplay(nullptr));
    ASSERT_NE(display, nullptr) << "these tests need an X display";
    use_fake_curl(dir);
    holdings = dir.write("holdings", "AUD-AUD,100\n").string();
  }

  // The program's mapped top-level window, or 0 if none appears in time.
  Window window_of(const Child &program) {
    Atom pid_atom = XInternAtom(display.get(), "_NET_WM_PID", False);
    auto deadline = Clock::now() + 10s;
    while (Clock::now() < deadline) {
      Window root, parent, *children = nullptr;
      unsigned count = 0;
      XQueryTree(display.get(), DefaultRootWindow(display.get()), &root, &parent, &children,
                 &count);
      std::unique_ptr<Window, int (*)(void *)> take_children(children, XFree);
      for (unsigned i = 0; i < count; ++i)
        if (pid_of(children[i], pid_atom) == program.pid() && viewable(children[i]))
          return children[i];
      std::this_thread::sleep_for(50ms);
    }
    return 0;
  }

  void press(Window target, KeySym key) {
    XSetInputFocus(display.get(), target, RevertToParent, CurrentTime);
    KeyCode code = XKeysymToKeycode(display.get(), key);
    XTestFakeKeyEvent(display.get(), code, True, CurrentTime);
    XTestFakeKeyEvent(display.get(), code, False, CurrentTime);
    XFlush(display.get());
  }

  // What a window manager sends when the user closes the window.
  void close_as_window_manager(Window target) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = target;
    event.xclient.message_type = XInternAtom(display.get(), "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] =
        static_cast<long>(XInternAtom(display.get(), "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display.get(), target, False, NoEventMask, &event);
    XFlush(display.get());
  }

  static void expect_no_toolkit_warning(const Child &program) {
    EXPECT_EQ(program.err().find("WARNING"), std::string::npos) << program.err();
    EXPECT_EQ(program.err().find("CRITICAL"), std::string::npos) << program.err();
  }

  std::unique_ptr<Display, DisplayCloser> display;
  TempDir dir;
  std::string holdings;

private:
  long pid_of(Window candidate, Atom pid_atom) {
    Atom type;
    int format;
    unsigned long items, after;
    unsigned char *data = nullptr;
    if (XGetWindowProperty(display.get(), candidate, pid_atom, 0, 1, False, XA_CARDINAL, &type,
                           &format, &items, &after, &data) != Success ||
        data == nullptr)
      return -1;
    long pid = items == 1 ? *reinterpret_cast<long *>(data) : -1;
    XFree(data);
    return pid;
  }

  bool viewable(Window candidate) {
    XWindowAttributes attributes;
    return XGetWindowAttributes(display.get(), candidate, &attributes) &&
           attributes.map_state == IsViewable;
  }
};

TEST_F(ProgramTest, AnyArgumentCountButOneIsRefusedBeforeTheToolkit) {
  const std::vector<std::vector<std::string>> cases = {
      {}, {holdings, holdings}, {"--sync", holdings}, {holdings, "--display=:0"}, {"a", "b", "c"}};
  for (const auto &args : cases) {
    // Without a display the toolkit would end the program with its own message.
    Child program(ticker(args, {}, {"DISPLAY"}));
    ASSERT_TRUE(program.ends_within(10s));
    EXPECT_EQ(program.out(), "fuck you\n");
    EXPECT_EQ(program.err(), "");
    EXPECT_EQ(program.exit_status(), 255) << args.size() << " arguments";
  }
}

TEST_F(ProgramTest, UnopenableFileAtStartEndsWith255) {
  std::vector<std::string> paths = {dir.path().string() + "/missing", dir.path().string()};
  std::string unreadable = dir.write("unreadable", "AUD-AUD,1\n").string();
  chmod(unreadable.c_str(), 0);
  if (geteuid() != 0)
    paths.push_back(unreadable);
  for (const std::string &path : paths) {
    Child program(ticker({path}));
    ASSERT_TRUE(program.ends_within(10s));
    EXPECT_EQ(program.out(), "Failed to open: " + path + "\n");
    EXPECT_EQ(program.exit_status(), 255);
    expect_no_toolkit_warning(program);
  }
}

TEST_F(ProgramTest, EscapeEndsWithZeroAndOtherKeysDoNot) {
  Child program(ticker({holdings}));
  Window target = window_of(program);
  ASSERT_NE(target, 0u);
  press(target, XK_a);
  press(target, XK_Return);
  EXPECT_FALSE(program.ends_within(500ms));
  press(target, XK_Escape);
  ASSERT_TRUE(program.ends_within(10s));
  EXPECT_EQ(program.exit_status(), 0);
  EXPECT_EQ(program.out(), "");
  expect_no_toolkit_warning(program);
}

TEST_F(ProgramTest, WindowManagerCloseEndsWithZero) {
  Child program(ticker({holdings}));
  Window target = window_of(program);
  ASSERT_NE(target, 0u);
  close_as_window_manager(target);
  ASSERT_TRUE(program.ends_within(10s));
  EXPECT_EQ(program.exit_status(), 0);
  EXPECT_EQ(program.out(), "");
  expect_no_toolkit_warning(program);
}

TEST_F(ProgramTest, CloseDuringASlowRefreshEndsWithZero) {
  dir.write("holdings", "BTC-AUD,1\n");
  dir.write("BTC-AUD.sh", "sleep 1; printf '{\"bestAsk\":\"2\"}\\n'\n");
  Child program(ticker({holdings}));
  Window target = window_of(program);
  ASSERT_NE(target, 0u);
  poll_until([&] { return !fake_curl_calls(dir).empty(); }, 10s);
  close_as_window_manager(target);
  ASSERT_TRUE(program.ends_within(10s));
  EXPECT_EQ(program.exit_status(), 0);
  expect_no_toolkit_warning(program);
}

TEST_F(ProgramTest, CurlInheritsOnlyTheStandardStreams) {
  dir.write("holdings", "BTC-AUD,1\n");
  // ls itself adds 3, the directory it lists.
  dir.write("BTC-AUD.sh", "exec ls /proc/self/fd > \"$FAKE_CURL_DIR/fds\"\n");
  Child program(ticker({holdings}));
  poll_until([&] { return !dir.read("fds").empty(); }, 10s);
  EXPECT_EQ(dir.read("fds"), "0\n1\n2\n3\n");
}

struct BadInput {
  const char *name;
  std::string holdings;
  // Fake curl replies and scripts by file name.
  std::vector<std::pair<std::string, std::string>> files;
  // False where the toolkit's layout of a huge report outlasts the test; those only have to
  // keep running.
  bool recovers = true;
};

// Bytes of every value, commas and line breaks among them, the same at every run.
std::string garbage(std::size_t size) {
  std::string bytes;
  std::uint32_t state = 12345;
  for (std::size_t i = 0; i < size; ++i) {
    state = state * 1103515245u + 12345u;
    bytes += static_cast<char>(state >> 24);
  }
  return bytes;
}

TEST_F(ProgramTest, BadInputNeitherCrashesNorSticks) {
  std::string lines;
  for (int i = 0; i < 100'000; ++i)
    lines += "AUD-AUD,1\n";
  const BadInput cases[] = {
      {"binary garbage", garbage(64 * 1024), {}},
      {"NUL bytes", std::string("AUD-AUD,1\0\0,\n\0BTC-AUD,2\n,\0\n", 27), {}},
      {"CRLF lines", "BTC-AUD,1\r\nAUD-AUD,2\r\n", {{"BTC-AUD", ticker_reply("BTC-AUD", "2")}}},
      {"slow curl", "BTC-AUD,1\n", {{"BTC-AUD.sh", "sleep 3; printf '{\"bestAsk\":\"2\"}\\n'\n"}}},
      {"curl killed by a signal", "BTC-AUD,1\n", {{"BTC-AUD.sh", "kill -9 $$\n"}}},
      {"curl printing 10 MB",
       "BTC-AUD,1\n",
       {{"BTC-AUD.sh",
         "printf '{\"bestAsk\":\"2\"}\\n'; head -c 10000000 /dev/zero | tr '\\0' x\n"}}},
      {"a 5 MB line", std::string(5'000'000, 'x') + "\n", {}, false},
      {"100 000 lines", lines, {}, false},
  };

  struct Run {
    const BadInput *input;
    std::unique_ptr<TempDir> dir;
    std::filesystem::path holdings;
    std::unique_ptr<Child> program;
  };
  std::vector<Run> runs;
  for (const BadInput &input : cases) {
    auto scratch = std::make_unique<TempDir>();
    std::filesystem::path path = scratch->write("holdings", input.holdings);
    for (const auto &[name, content] : input.files)
      scratch->write(name, content);
    scratch->write("GOOD-AUD", ticker_reply("GOOD-AUD", "2"));
    auto program = std::make_unique<Child>(
        ticker({path.string()}, {"FAKE_CURL_DIR=" + scratch->path().string()}));
    runs.push_back({&input, std::move(scratch), path, std::move(program)});
  }

  // Let every first pass meet its input, then swap each file for a good one, as an editor that
  // saves under a new name does.
  std::this_thread::sleep_for(2s);
  for (Run &run : runs) {
    EXPECT_FALSE(run.program->ends_within(0s)) << run.input->name << ": " << run.program->err();
    run.dir->write("holdings.new", "GOOD-AUD,1\n");
    std::filesystem::rename(run.dir->path() / "holdings.new", run.holdings);
  }

  auto deadline = Clock::now() + 20s;
  for (Run &run : runs) {
    SCOPED_TRACE(run.input->name);
    if (!run.input->recovers) {
      EXPECT_FALSE(run.program->ends_within(0s)) << run.program->err();
      continue;
    }
    auto fetched_good = [&] {
      std::vector<std::string> calls = fake_curl_calls(*run.dir);
      return std::ranges::find(calls, expected_call("GOOD-AUD")) != calls.end();
    };
    EXPECT_TRUE(poll_until(fetched_good, deadline - Clock::now())) << "no pass read the good file";
    Window target = window_of(*run.program);
    ASSERT_NE(target, 0u);
    close_as_window_manager(target);
    ASSERT_TRUE(run.program->ends_within(10s));
    EXPECT_EQ(run.program->exit_status(), 0);
    EXPECT_EQ(run.program->out(), "");
    expect_no_toolkit_warning(*run.program);
  }
}

// The one test that waits for real refresh periods.
TEST_F(ProgramTest, EditsShowAtTheNextPassAndRemovalEndsWithZero) {
  dir.write("holdings", "BTC-AUD,1\n");
  dir.write("BTC-AUD", ticker_reply("BTC-AUD", "2"));
  dir.write("ETH-AUD", ticker_reply("ETH-AUD", "3"));
  Child program(ticker({holdings}));
  auto wait_for_calls = [&](std::size_t count) {
    poll_until([&] { return fake_curl_calls(dir).size() >= count; }, 15s);
    return fake_curl_calls(dir);
  };

  auto started = Clock::now();
  ASSERT_EQ(wait_for_calls(1).size(), 1u);
  // The first refresh comes at once, not after a period.
  EXPECT_LT(Clock::now() - started, 5s);
  dir.write("holdings", "ETH-AUD,1\n");
  auto first = Clock::now();
  std::vector<std::string> calls = wait_for_calls(2);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1], expected_call("ETH-AUD"));
  EXPECT_GT(Clock::now() - first, 8s) << "the first refresh's source kept firing";

  std::filesystem::remove(holdings);
  ASSERT_TRUE(program.ends_within(15s));
  EXPECT_EQ(program.out(), "Failed to open: " + holdings + "\n");
  EXPECT_EQ(program.exit_status(), 0);
  expect_no_toolkit_warning(program);
}

} // namespace
