// The probes: the program's side of the memory figures in a process of its own, which builds
// the real window and runs the real passes. Their floor is the bare window (bare_window.c).
#include "bench.h"
#include "portfolio_ticker.h"

#include <cstdio>
#include <string_view>

namespace bench {

namespace {

long own_kib(const std::string &field) {
  return status_kib("self", field);
}

void show_program_window(const char *holdings) {
  builder();
  connect_signals();
  file_address = holdings;
  if (initial_update() == -1)
    fail("cannot open the holdings file");
  draw(output);
}

int peak_program(const char *holdings, int passes) {
  show_program_window(holdings);
  for (int i = 0; i < passes; ++i) {
    update(nullptr);
    draw(output);
  }
  std::printf("%ld\n", own_kib("VmHWM"));
  return 0;
}

// Drawing at every pass would wait for the frame clock each time; the label is drawn whenever
// the clock comes round instead.
int resident_over_passes(const char *holdings) {
  show_program_window(holdings);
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

} // namespace

std::optional<int> run_probe(std::span<char *const> args) {
  std::string_view mode = args.size() > 1 ? args[1] : "";
  if (mode == PEAK_PROGRAM && args.size() == 4)
    return peak_program(args[2], std::stoi(args[3]));
  if (mode == RESIDENT && args.size() == 3)
    return resident_over_passes(args[2]);
  return std::nullopt;
}

} // namespace bench
