// The probes: processes of their own for the memory and idle figures, so that each side of a
// figure has a process to itself. The program's side builds the real window and runs the
// real passes; the floor's is one window with one monospace label and the same report.
#include "bench.h"
#include "portfolio_ticker.h"

#include <cstdio>
#include <fstream>
#include <string_view>

namespace bench {

std::string report_of(std::span<const Holding> holdings, double ask, const char *time) {
  g_autoptr(GString) markets = new_market_section(time);
  g_autoptr(GString) portfolio = new_portfolio_section();
  double total = 0;
  for (const Holding &holding : holdings) {
    double price = holding.market == CASH_MARKET ? CASH_PRICE : ask;
    append_holding(markets, portfolio, holding.market.c_str(), holding.amount, price);
    total += holding.amount * price;
  }
  g_autoptr(GString) report = new_report(markets, portfolio, total);
  return report->str;
}

namespace {

// A field of /proc/self/status in KiB, such as VmHWM (the peak resident set) or VmRSS.
long status_kib(const std::string &field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with(field + ":"))
      return std::stol(line.substr(field.size() + 1));
  fail("no " + field + " in /proc/self/status");
}

void show_program_window(const char *holdings) {
  builder();
  connect_signals();
  file_address = holdings;
  if (initial_update() == -1)
    fail("cannot open the holdings file");
  draw(output);
}

void show_minimal_window() {
  GtkWidget *minimal = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  std::string text = report_of(EXAMPLE, FAST_ASK, "14:03:27");
  GtkWidget *label = gtk_label_new(text.c_str());
  // Columns need a monospace font; loading it is part of showing any such report.
  g_autoptr(PangoFontDescription) font = pango_font_description_from_string("monospace");
  g_autoptr(PangoAttrList) attributes = pango_attr_list_new();
  pango_attr_list_insert(attributes, pango_attr_font_desc_new(font));
  gtk_label_set_attributes(GTK_LABEL(label), attributes);
  gtk_container_add(GTK_CONTAINER(minimal), label);
  gtk_widget_show_all(minimal);
  draw(label);
}

int peak_program(const char *holdings, int passes) {
  show_program_window(holdings);
  for (int i = 0; i < passes; ++i) {
    update(nullptr);
    draw(output);
  }
  std::printf("%ld\n", status_kib("VmHWM"));
  return 0;
}

int peak_minimal() {
  show_minimal_window();
  std::printf("%ld\n", status_kib("VmHWM"));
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
      at_100 = status_kib("VmRSS");
  }
  std::printf("%ld %ld\n", at_100, status_kib("VmRSS"));
  return 0;
}

int idle_minimal() {
  show_minimal_window();
  gtk_main();
  return 0;
}

} // namespace

std::optional<int> run_probe(std::span<char *const> args) {
  std::string_view mode = args.size() > 1 ? args[1] : "";
  if (mode == PEAK_PROGRAM && args.size() == 4)
    return peak_program(args[2], std::stoi(args[3]));
  if (mode == PEAK_MINIMAL)
    return peak_minimal();
  if (mode == RESIDENT && args.size() == 3)
    return resident_over_passes(args[2]);
  if (mode == IDLE_MINIMAL)
    return idle_minimal();
  return std::nullopt;
}

} // namespace bench
