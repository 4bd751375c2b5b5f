// Real key presses on the real binary, through the display's keyboard: Escape, other keys, and
// Escape while a refresh holds the loop.
#include "program.h"

namespace {

using namespace std::chrono_literals;

using KeysTest = ProgramTest;

TEST_F(KeysTest, EscapePressEndsWithZero) {
  Child program(ticker({holdings}));
  Window target = window_of(program);
  ASSERT_NE(target, 0u) << no_window(program);
  // The press alone, its release only once the program has gone.
  HeldKey escape(display.get(), target, XK_Escape);
  expect_end(program, "", 0);
}

TEST_F(KeysTest, OtherKeysLeaveItRunning) {
  Child program(ticker({holdings}));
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
  Child program(ticker({holdings}));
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
  kit::ChildSpec spec = ticker({holdings});
  spec.close_stderr = true;
  Child program(spec);
  Window target = window_of(program);
  ASSERT_NE(target, 0u) << no_window(program);
  press(target, XK_Escape);
  ASSERT_TRUE(ends(program));
  EXPECT_EQ(program.exit_status(), 0);
  EXPECT_EQ(program.out(), "");
}

} // namespace
