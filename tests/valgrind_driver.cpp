// The real refresh passes for valgrind's memcheck: the window, the placeholder, then PASSES
// refreshes against the fake curl, each with new prices and each laid out and drawn by the
// main loop, then the window taken down. Exits 1 when a pass did not give the report it
// should, so that a run that checked nothing cannot pass for a clean one.
#include "portfolio_ticker.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#ifndef FAKE_CURL_DIR
#error "FAKE_CURL_DIR names the directory of the fake curl"
#endif

namespace {

constexpr int PASSES = 100;

// A fresh directory for the holdings file and the fake curl's replies, removed at the end.
class Scratch {
public:
  Scratch() {
    g_autofree char *made = g_dir_make_tmp("portfolio_ticker-valgrind-XXXXXX", nullptr);
    if (made != nullptr)
      path_ = made;
  }
  ~Scratch() {
    std::error_code ignored;
    if (!path_.empty())
      std::filesystem::remove_all(path_, ignored);
  }
  Scratch(const Scratch &) = delete;
  Scratch &operator=(const Scratch &) = delete;

  const std::filesystem::path &path() const { return path_; }
  void write(const std::string &name, const std::string &content) const {
    std::ofstream(path_ / name, std::ios::binary | std::ios::trunc) << content;
  }

private:
  std::filesystem::path path_;
};

std::string reply(const char *market, double best_ask) {
  g_autofree char *text = g_strdup_printf(
      "{\"marketId\":\"%s\",\"bestBid\":\"1\",\"bestAsk\":\"%.2f\",\"lastPrice\":\"1\"}\n", market,
      best_ask);
  return text;
}

// Runs the main loop until the window has been painted once more, so that the label's new
// text has been laid out and drawn; false if that took longer than the guard.
bool paint_once() {
  struct Wait {
    bool painted = false;
    bool timed_out = false;
  } wait;
  GdkFrameClock *clock = gtk_widget_get_frame_clock(window);
  gulong handler = g_signal_connect_swapped(clock, "after-paint",
                                            G_CALLBACK(+[](Wait *w) { w->painted = true; }), &wait);
  guint guard = g_timeout_add_seconds(
      30,
      [](gpointer data) -> gboolean {
        static_cast<Wait *>(data)->timed_out = true;
        return G_SOURCE_REMOVE;
      },
      &wait);
  gtk_widget_queue_draw(window);
  while (!wait.painted && !wait.timed_out)
    gtk_main_iteration_do(TRUE);
  if (!wait.timed_out)
    g_source_remove(guard);
  g_signal_handler_disconnect(clock, handler);
  return wait.painted;
}

bool passes(const Scratch &scratch) {
  scratch.write("holdings", "BTC-AUD,0.05\nETH-AUD,1.5\nSOL-AUD,12\nAUD-AUD,250\n");
  std::string holdings = (scratch.path() / "holdings").string();
  file_address = holdings.c_str();

  builder();
  connect_signals();
  int source = initial_update();
  if (source <= 0 || !paint_once()) {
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
    if (!paint_once()) {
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
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "valgrind_driver: no display\n");
    return 1;
  }
  Scratch scratch;
  if (scratch.path().empty())
    return 1;
  std::string path = std::string(FAKE_CURL_DIR) + ":" + g_getenv("PATH");
  g_setenv("PATH", path.c_str(), TRUE);
  g_setenv("FAKE_CURL_DIR", scratch.path().c_str(), TRUE);

  bool ok = passes(scratch);
  // Outside gtk_main the window's destroy handler has no loop to quit.
  g_signal_handlers_disconnect_by_func(window, reinterpret_cast<gpointer>(gtk_main_quit), nullptr);
  gtk_widget_destroy(window);
  while (gtk_events_pending())
    gtk_main_iteration();
  return ok && output == nullptr ? 0 : 1;
}
