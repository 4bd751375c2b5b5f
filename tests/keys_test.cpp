// Real key presses on the real binary, through a display's keyboard: Escape, other keys, and
// Escape while a refresh holds the loop.
#include "program.h"

namespace {

using namespace std::chrono_literals;

// A key press goes to whichever window has the focus, so these tests have a display of their
// own: their keys cannot reach the windows of the tests that run beside them, nor can those
// windows take the focus from theirs.
class KeysTest : public ProgramTest {
protected:
  void SetUp() override {
    server = std::make_unique<kit::Child>(
        kit::ChildSpec{.argv = {"Xvfb", "-displayfd", "1", "-screen", "0", "1280x1024x24",
                                "-nolisten", "tcp", "-noreset"}});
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

  std::unique_ptr<kit::Child> server;
};

TEST_F(KeysTest, EscapePressEndsWithZero) {
  kit::Child program(program_launch({holdings}));
  Window target = window_of(program);
  ASSERT_NE(target, 0u) << no_window(program);
  // The press alone, its release only once the program has gone.
  HeldKey escape(display.get(), target, XK_Escape);
  expect_end(program, "", 0);
}

TEST_F(KeysTest, OtherKeysLeaveItRunning) {
  kit::Child program(program_launch({holdings}));
  Window target = window_of(program);
  ASSERT_NE(target, 0u) << no_window(program);
  for (KeySym key : {XK_a, XK_Return, XK_q, XK_F4})
    press(target, key);
  // A wrong ending would come as soon as the keys arrive; a slow machine can only miss it.
  EXPECT_FALSE(program.ends_within(500ms)) << "ended with " << program.exit_status();
  // Keys arrive in order: this one is handled after all the others were.
  press(target, XK_Escape);
  ASSERT_TRUE(ends(program));
  EXPECT_EQ(program.exit_status(), 0);
  expect_no_toolkit_warning(program);
}

TEST_F(KeysTest, EscapeDuringAPassEndsRightAfterIt) {
  dir.write("holdings", "BTC-AUD,1\n");
  // Longer than the period, so that the next pass is due when this one returns.
  dir.write("BTC-AUD.sh",
            "sleep 12; : > \"$FAKE_CURL_DIR/replied\"; printf '{\"bestAsk\":\"2\"}\\n'\n");
  kit::Child program(program_launch({holdings}));
  Window target = window_of(program);
  ASSERT_NE(target, 0u) << no_window(program);
  ASSERT_TRUE(calls_recorded(1));
  HeldKey escape(display.get(), target, XK_Escape);
  XSync(display.get(), False);
  ASSERT_FALSE(std::filesystem::exists(dir.path() / "replied")) << "pressed after the pass";
  ASSERT_TRUE(ends(program));
  EXPECT_EQ(program.exit_status(), 0);
  EXPECT_EQ(calls().size(), 1u) << "a pass ran between the key and the ending";
  expect_no_toolkit_warning(program);
}

TEST_F(KeysTest, EscapeEndsWithZeroWithStandardErrorClosed) {
  kit::ChildSpec launch = program_launch({holdings});
  launch.close_stderr = true;
  kit::Child program(launch);
  Window target = window_of(program);
  ASSERT_NE(target, 0u) << no_window(program);
  press(target, XK_Escape);
  ASSERT_TRUE(ends(program));
  EXPECT_EQ(program.exit_status(), 0);
  EXPECT_EQ(program.out(), "");
}

} // namespace
