// The real refresh passes for valgrind's memcheck: the window, the placeholder, then PASSES
// refreshes against the fake curl, each with new prices and each laid out and drawn by the
// main loop, then the window taken down. Exits 1 when a pass did not give the report it
// should, so that a run that checked nothing cannot pass for a clean one.
#include "kit.h"
#include "portfolio_ticker.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr int PASSES = 100;

std::string reply(const char *market, double best_ask) {
  g_autofree char *ask = g_strdup_printf("%.2f", best_ask);
  return kit::ticker_reply(market, ask);
}

bool passes(const kit::TempDir &scratch) {
  scratch.write("holdings", "BTC-AUD,0.05\nETH-AUD,1.5\nSOL-AUD,12\nAUD-AUD,250\n");
  std::string holdings = (scratch.path() / "holdings").string();
  file_address = holdings.c_str();

  builder();
  connect_signals();
  int source = initial_update();
  if (source <= 0 || !kit::draw_once(window)) {
    std::fprintf(stderr, "valgrind_driver: no placeholder report\n");
    return false;
  }
  bool ok = true;
  for (int i = 0; i < PASSES && ok; ++i) {
    double btc = 45010.5 + i;
    scratch.write("BTC-AUD", reply("BTC-AUD", btc));
    scratch.write("ETH-AUD", reply("ETH-AUD", 3000.25 + i));
    scratch.write("SOL-AUD", reply("SOL-AUD", 190.42 + i));
    gboolean again = update(nullptr);
    g_autofree char *row = g_strdup_printf(" BTC-AUD : $ %11.4f\n", btc);
    const char *text = gtk_label_get_text(GTK_LABEL(output));
    if (again != (i > 0) || std::strstr(text, row) == nullptr) {
      std::fprintf(stderr, "valgrind_driver: pass %d did not show its prices\n", i);
      ok = false;
    }
    if (!kit::draw_once(window)) {
      std::fprintf(stderr, "valgrind_driver: pass %d was never drawn\n", i);
      ok = false;
    }
  }
  g_source_remove(static_cast<guint>(source));
  return ok;
}

} // namespace

int main(int argc, char **argv) {
  // No accessibility bus here.
  g_setenv("NO_AT_BRIDGE", "1", TRUE);
  // A display that resets after its last client (Xvfb without -noreset) refuses connections
  // meanwhile.
  if (!kit::poll_until([&] { return gtk_init_check(&argc, &argv) == TRUE; })) {
    std::fprintf(stderr, "valgrind_driver: no display\n");
    return 1;
  }
  kit::TempDir scratch;
  kit::use_fake_curl(scratch);
  bool ok = passes(scratch);
  kit::take_down_window();
  return ok && output == nullptr ? 0 : 1;
}
