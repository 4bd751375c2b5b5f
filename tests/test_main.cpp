#include "support.h"

int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  g_log_set_writer_func(record_warnings, nullptr, nullptr);
  // No accessibility bus here; the programs these tests start inherit this too.
  g_setenv("NO_AT_BRIDGE", "1", TRUE);
  // Listing the tests needs no display. One that resets after its last client, as Xvfb does
  // without harness/x_server's -noreset, refuses connections meanwhile.
  if (!GTEST_FLAG_GET(list_tests) && g_getenv("DISPLAY") != nullptr)
    kit::poll_until([&] { return gtk_init_check(&argc, &argv) == TRUE; });
  return RUN_ALL_TESTS();
}
