// Leaks through GLib on purpose under the toolkit's main loop, as a refresh pass would if it
// lost a string: memcheck, as valgrind_refresh_passes runs it, must report the leak, or it is
// blind to the passes, as a suppression that names a library beneath them would make it.
#include "kit.h"
#include "portfolio_ticker.h"

#include <cstdio>

namespace {

// A size that no other allocation of this run has, for the test to find in the report.
constexpr gsize LEAKED_SIZE = 4242;

// Written through, so that the allocation is made and its only pointer then lost.
void *volatile last_block;

gboolean leak_once(gpointer) {
  last_block = g_malloc(LEAKED_SIZE);
  last_block = nullptr;
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

} // namespace

int main(int argc, char **argv) {
  g_setenv("NO_AT_BRIDGE", "1", TRUE);
  if (!kit::poll_until([&] { return gtk_init_check(&argc, &argv) == TRUE; })) {
    std::fprintf(stderr, "valgrind_canary: no display\n");
    return 1;
  }
  builder();
  g_timeout_add_full(REFRESH_PRIORITY, 10, leak_once, nullptr, nullptr);
  gtk_main();
  kit::take_down_window();
  return 0;
}
