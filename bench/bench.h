// What the benchmark's driver and its probes (the processes of their own) share.
#pragma once

#include "kit.h"
#include "portfolio_ticker.h"

#include <gtk/gtk.h>

#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#ifndef FAST_ASK_TEXT
#error "FAST_ASK_TEXT is the best ask of the fast fake curl's reply"
#endif

namespace bench {

// The best ask the fast fake curl answers for every market.
inline const double FAST_ASK = g_ascii_strtod(FAST_ASK_TEXT, nullptr);

struct Holding {
  std::string market;
  double amount;
};

// The holdings of the memory figure, priced by the fast fake curl.
inline const std::vector<Holding> EXAMPLE = {
    {"BTC-AUD", 0.05}, {"ETH-AUD", 1.5}, {"SOL-AUD", 12}, {"USDT-AUD", 100}, {CASH_MARKET, 250}};

[[noreturn]] inline void fail(const std::string &what) {
  throw std::runtime_error(what);
}

// Runs the main loop until widget has been drawn once more.
inline void draw(GtkWidget *widget) {
  if (!kit::draw_once(widget))
    fail("the label was not drawn");
}

// The report the program shows for these holdings at time, every market but cash priced at
// ask: composed by the program's own functions.
std::string report_of(std::span<const Holding> holdings, double ask, const char *time);

// The probes: each builds a window and prints its figures on one line.
inline constexpr char PEAK_PROGRAM[] = "--peak-program"; // HOLDINGS PASSES: VmHWM
inline constexpr char PEAK_MINIMAL[] = "--peak-minimal"; // VmHWM
inline constexpr char RESIDENT[] = "--resident";         // HOLDINGS: VmRSS at 100 and 10 000
inline constexpr char IDLE_MINIMAL[] = "--idle-minimal"; // runs the loop until killed
// Runs the probe that args name, or nothing when they name none.
std::optional<int> run_probe(std::span<char *const> args);

} // namespace bench
