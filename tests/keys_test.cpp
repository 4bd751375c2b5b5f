// Real key presses on the real binary, through a display's keyboard: Escape, other keys, and
// Escape while a refresh holds the loop or a stalled fetch holds the pass.
#include "program.h"

#include <sys/wait.h>

namespace {

using namespace std::chrono_literals;

// A key press goes to whichever window has the focus, so these tests have a display of their
// own: their keys cannot reach the windows of the tests that run beside them, nor can those
// windows take the focus from theirs.
class KeysTest : public ProgramTest {
protected:
  void SetUp() override {
    server = std::make_unique<kit::Child>(kit::ChildSpec{.argv = {X_SERVER}});
    // It writes its display's number once it takes connections.
    ASSERT_TRUE(server->collect_until([&] {
      return server->out().find('\n') != std::string::npos;
    })) << "no display of their own: "
        << server->err();
    std::string number = server->out().substr(0, server->out().find('\n'));
    // This process is this test's alone, and the programs it starts inherit the display.
    g_setenv("DISPLAY", (":" + number).c_str(), TRUE);
    ProgramTest::SetUp();
  }

  void TearDown() override {
    // The connection goes before its server does.
    display.reset();
    // Stopped rather than killed, it removes its lock and its socket.
    EXPECT_TRUE(server->terminate()) << server->err();
  }

  // Sends the window a window manager's ping and waits for the answer. The toolkit reads the
  // display's events in order and takes the next only once it has handled the last, so the
  // answer comes after every event sent before the ping has been handled.
  testing::AssertionResult answers_ping(kit::Child &program, Window target) {
    Window root = DefaultRootWindow(display.get());
    // The answer goes to the root window, for its structure's listeners.
    XSelectInput(display.get(), root, SubstructureNotifyMask);
    Atom ping = XInternAtom(display.get(), "_NET_WM_PING", False);
    // Any number, for telling this answer from another.
    const long stamp = 4242;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = target;
    event.xclient.message_type = XInternAtom(display.get(), "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(ping);
    event.xclient.data.l[1] = stamp;
    event.xclient.data.l[2] = static_cast<long>(target);
    XSendEvent(display.get(), target, False, NoEventMask, &event);
    XFlush(display.get());
    bool answered = false;
    kit::poll_until([&] {
      while (!answered && XPending(display.get()) > 0) {
        XEvent got;
        XNextEvent(display.get(), &got);
        answered = got.type == ClientMessage && got.xclient.window == root &&
                   got.xclient.data.l[0] == static_cast<long>(ping) &&
                   got.xclient.data.l[1] == stamp;
      }
      return answered || program.ends_within(0s);
    });
    if (answered)
      return testing::AssertionSuccess();
    return testing::AssertionFailure()
           << "no answer to a ping; the program "
           << (program.running() ? "runs" : "ended with " + std::to_string(program.exit_status()));
  }

  std::unique_ptr<kit::Child> server;
};

TEST_F(KeysTest, EscapePressEndsWithZero) {
  auto [program, target] = start_with_window(program_launch({holdings}));
  ASSERT_NE(target, 0u) << no_window(program);
  // The press alone, its release only once the program has gone.
  HeldKey escape(display.get(), target, XK_Escape);
  expect_end(program, "", 0);
}

TEST_F(KeysTest, OtherKeysLeaveItRunning) {
  auto [program, target] = start_with_window(program_launch({holdings}));
  ASSERT_NE(target, 0u) << no_window(program);
  for (KeySym key : {XK_a, XK_Return, XK_q, XK_F4})
    press(target, key);
  ASSERT_TRUE(answers_ping(program, target));
  EXPECT_FALSE(program.ends_within(0s)) << "ended with " << program.exit_status();
  // Keys arrive in order: this one is handled after all the others were.
  press(target, XK_Escape);
  ASSERT_TRUE(ends(program));
  EXPECT_EQ(program.exit_status(), 0);
  expect_no_toolkit_warning(program);
}

TEST_F(KeysTest, EscapeDuringAPassEndsRightAfterIt) {
  // Together longer than the period, so that the next pass is due when this one returns; each
  // within a fetch's time limit.
  const std::vector<std::string> markets = {"BTC-AUD", "ETH-AUD", "SOL-AUD", "XRP-AUD"};
  std::string lines;
  for (const std::string &market : markets) {
    lines += market + ",1\n";
    dir.write(market + ".sh",
              "sleep 3; : > \"$FAKE_CURL_DIR/replied\"; printf '{\"bestAsk\":\"2\"}\\n'\n");
  }
  dir.write("holdings", lines);
  static_assert(4 * 3s > 10s && 3s < FETCH_TIME_LIMIT);
  auto [program, target] = start_with_window(program_launch({holdings}));
  ASSERT_NE(target, 0u) << no_window(program);
  ASSERT_TRUE(calls_recorded(1));
  HeldKey escape(display.get(), target, XK_Escape);
  XSync(display.get(), False);
  ASSERT_FALSE(std::filesystem::exists(dir.path() / "replied")) << "pressed after the pass";
  ASSERT_TRUE(ends(program));
  EXPECT_EQ(program.exit_status(), 0);
  EXPECT_EQ(calls().size(), markets.size()) << "a pass ran between the key and the ending";
  expect_no_toolkit_warning(program);
}

// A fetch that has not ended by the time limit is ended and its pass given up, even after a
// whole line: the report stays, the next pass comes with the next period, and a key pressed
// meanwhile acts once the fetch is ended. Orphans come to this process, so that a curl left
// behind would show.
TEST_F(KeysTest, StalledFetchIsEndedAtTheTimeLimit) {
  Subreaper orphans;
  ASSERT_TRUE(orphans.taken());
  dir.write("holdings", "BTC-AUD,1\nETH-AUD,1\n");
  dir.write("ETH-AUD", kit::ticker_reply("ETH-AUD", "3"));
  // Answers at the first pass. At the second, writes a price too wide for the report's columns,
  // so that the window would grow were it shown, then lingers with its output closed; at the
  // third, says nothing.
  dir.write("BTC-AUD.sh",
            "echo $$ >> \"$FAKE_CURL_DIR/pids\"\n"
            "case $(wc -l < \"$FAKE_CURL_DIR/pids\") in\n"
            "1) printf '{\"bestAsk\":\"2\"}\\n' ;;\n"
            "2) printf '{\"bestAsk\":\"123456789012.5\"}\\n'; exec sleep 1000 >&- ;;\n"
            "*) exec sleep 1000 ;;\n"
            "esac\n");
  const auto within = FETCH_TIME_LIMIT + kit::hang_ceiling(std::chrono::seconds(2));
  auto pids = [&] {
    std::vector<pid_t> found;
    for (const std::string &line : dir.lines("pids"))
      found.push_back(std::stoi(line));
    return found;
  };
  auto size_of = [&](Window target) {
    XWindowAttributes attributes{};
    XGetWindowAttributes(display.get(), target, &attributes);
    return std::pair(attributes.width, attributes.height);
  };

  auto [program, target] = start_with_window(program_launch({holdings}));
  ASSERT_NE(target, 0u) << no_window(program);
  ASSERT_TRUE(calls_recorded(3));
  auto lingering_since = kit::Clock::now();
  // The program is held in the fetch: its window has the first report's size.
  auto first_size = size_of(target);
  ASSERT_TRUE(eventually("the lingering curl's pid", [&] { return pids().size() >= 2; }));
  ASSERT_TRUE(eventually("the lingering curl ended", [&] { return reaped(pids()[1]); }));
  EXPECT_LE(kit::Clock::now() - lingering_since, within);

  ASSERT_TRUE(calls_recorded(4));
  auto silent_since = kit::Clock::now();
  EXPECT_EQ(size_of(target), first_size) << "the lingering curl's price was shown";
  press(target, XK_Escape);
  ASSERT_TRUE(ends(program));
  EXPECT_LE(kit::Clock::now() - silent_since, within);
  EXPECT_EQ(program.exit_status(), 0);
  EXPECT_EQ(calls().size(), 4u) << "a pass went on past its stalled fetch";
  for (pid_t curl : pids()) {
    EXPECT_TRUE(reaped(curl) && waitpid(curl, nullptr, WNOHANG) == -1)
        << "curl " << curl << " left";
    orphans.watch(curl);
  }
  expect_no_toolkit_warning(program);
}

// Were the program to leave standard error's number free, the display's connection would take
// it, and whatever is written there would reach the display as requests.
TEST_F(KeysTest, EscapeEndsWithZeroWithStandardErrorClosed) {
  // A theme with an error in it: the toolkit warns about it once the display is open.
  std::filesystem::create_directories(dir.path() / "themes/Faulty/gtk-3.0");
  dir.write("themes/Faulty/gtk-3.0/gtk.css", "label { colour: red; }\n");
  // curl inherits the program's standard error.
  dir.write("BTC-AUD.sh", "yes 'curl: (6) Could not resolve host' | head -c 65536 >&2 &&\n"
                          "  : > \"$FAKE_CURL_DIR/written\"\n"
                          "printf '{\"bestAsk\":\"2\"}\\n'\n");
  dir.write("ETH-AUD", kit::ticker_reply("ETH-AUD", "3"));
  struct Case {
    const char *name;
    std::vector<std::string> env;
    bool curl_writes;
  };
  const Case cases[] = {
      {"a toolkit warning", {"XDG_DATA_HOME=" + dir.path().string(), "GTK_THEME=Faulty"}, false},
      {"curl writing to it", {}, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    dir.write("holdings", c.curl_writes ? "BTC-AUD,1\nETH-AUD,1\n" : "AUD-AUD,1\n");
    kit::ChildSpec launch = program_launch({holdings}, c.env);
    launch.close_stderr = true;
    auto [program, target] = start_with_window(launch);
    // Clang before 16 captures no structured binding: these are captured by name.
    [&, &program = program, target = target] {
      ASSERT_NE(target, 0u) << no_window(program);
      if (c.curl_writes) {
        // The pass went on past the fetch that wrote.
        ASSERT_TRUE(calls_recorded(2));
        EXPECT_TRUE(std::filesystem::exists(dir.path() / "written")) << "curl could not write";
      }
      press(target, XK_Escape);
      ASSERT_TRUE(ends(program));
      EXPECT_EQ(program.exit_status(), 0);
      EXPECT_EQ(program.out(), "");
    }();
  }
}

} // namespace
