// Leaks on purpose under the toolkit's main loop, as a refresh pass would if it lost a string:
// the sanitizer build's leak check must report it, or that check is blind to the passes, as a
// suppression that names a library beneath them would make it.
#include "portfolio_ticker.h"

// Full stacks, as when a failing test is re-run to see where its leak was made: they hold every
// library below the pass, so a suppression that hides a pass's leak under either way of
// unwinding hides this one.
extern "C" const char *__asan_default_options() {
  return "fast_unwind_on_malloc=0";
}

namespace {

// A size that no other allocation of this run has, for the test to find in the report.
constexpr gsize LEAKED_SIZE = 4242;

gboolean leak_once(gpointer) {
  char *leaked = g_strnfill(LEAKED_SIZE - 1, 'x');
  (void)leaked;
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

} // namespace

int main(int argc, char *argv[]) {
  gtk_init(&argc, &argv);
  builder();
  g_timeout_add_full(REFRESH_PRIORITY, 10, leak_once, nullptr, nullptr);
  gtk_main();
  return 0;
}
