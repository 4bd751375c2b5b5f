// The program's side of the memory figures: its own code in a process of its own, linked with
// nothing the program is not, which builds the real window and runs real passes. It reads no
// figure itself: at each point to be measured it prints where it is and stops itself, and the
// benchmark reads its memory from outside, as it reads the floor's (bare_window.c).
// Usage: memory_probe --peak HOLDINGS PASSES   stops after the passes, each drawn
//        memory_probe --resident HOLDINGS      stops at pass 100 and at pass 10 000
#include "portfolio_ticker.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Runs the main loop until the label has been drawn once more.
void draw_label() {
  bool drawn = false;
  gulong handler = g_signal_connect_swapped(output, "draw", G_CALLBACK(+[](bool *done) -> gboolean {
                                              *done = true;
                                              return FALSE;
                                            }),
                                            &drawn);
  gtk_widget_queue_draw(output);
  while (!drawn)
    gtk_main_iteration_do(TRUE);
  g_signal_handler_disconnect(output, handler);
}

bool show_program_window(const char *holdings) {
  builder();
  connect_signals();
  file_address = holdings;
  if (initial_update() == -1)
    return false;
  draw_label();
  return true;
}

void stop_at(const char *point) {
  std::printf("%s\n", point);
  std::fflush(stdout);
  std::raise(SIGSTOP);
}

} // namespace

int main(int argc, char *argv[]) {
  gtk_init(&argc, &argv);
  bool peak = argc == 4 && std::strcmp(argv[1], "--peak") == 0;
  bool resident = argc == 3 && std::strcmp(argv[1], "--resident") == 0;
  if (!peak && !resident) {
    std::fprintf(stderr, "usage: memory_probe --peak HOLDINGS PASSES | --resident HOLDINGS\n");
    return 2;
  }
  if (!show_program_window(argv[2])) {
    std::fprintf(stderr, "memory_probe: cannot open %s\n", argv[2]);
    return 1;
  }
  if (peak) {
    for (int pass = 0, passes = std::atoi(argv[3]); pass < passes; ++pass) {
      update(nullptr);
      draw_label();
    }
    stop_at("done");
    return 0;
  }
  // Drawing at every pass would wait for the frame clock each time; the label is drawn whenever
  // the clock comes round instead.
  for (int pass = 1; pass <= 10000; ++pass) {
    update(nullptr);
    while (gtk_events_pending())
      gtk_main_iteration();
    if (pass == 100 || pass == 10000) {
      char point[8];
      std::snprintf(point, sizeof point, "%d", pass);
      stop_at(point);
    }
  }
  return 0;
}
