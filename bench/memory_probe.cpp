// The program's side of the memory figures: its own code in a process of its own, linked with
// nothing the program is not, which builds the real window and runs real passes. Their floor is
// the bare window (bare_window.c).
// Usage: memory_probe --peak HOLDINGS PASSES   prints VmHWM after the passes, each drawn
//        memory_probe --resident HOLDINGS      prints VmRSS at pass 100 and at pass 10 000
#include "portfolio_ticker.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

struct FileCloser {
  void operator()(std::FILE *file) const { std::fclose(file); }
};

// A field of /proc/self/status in KiB, or -1.
long own_kib(const char *field) {
  std::unique_ptr<std::FILE, FileCloser> status(std::fopen("/proc/self/status", "re"));
  if (!status)
    return -1;
  char line[256];
  std::size_t length = std::strlen(field);
  while (std::fgets(line, sizeof line, status.get()) != nullptr)
    if (std::strncmp(line, field, length) == 0 && line[length] == ':')
      return std::strtol(line + length + 1, nullptr, 10);
  return -1;
}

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
    std::printf("%ld\n", own_kib("VmHWM"));
    return 0;
  }
  // Drawing at every pass would wait for the frame clock each time; the label is drawn whenever
  // the clock comes round instead.
  long at_100 = 0;
  for (int pass = 1; pass <= 10000; ++pass) {
    update(nullptr);
    while (gtk_events_pending())
      gtk_main_iteration();
    if (pass == 100)
      at_100 = own_kib("VmRSS");
  }
  std::printf("%ld %ld\n", at_100, own_kib("VmRSS"));
  return 0;
}
