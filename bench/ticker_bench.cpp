// Speed, memory and idle figures of the program, each measured beside its floor in this one
// run: the two sides interleaved, A B A B ..., and their medians compared. Prints one table and
// judges nothing. Run under an X display; the memory and idle figures come from probes, this
// same binary started in a mode of its own (probes.cpp).
#include "bench.h"
#include "kit.h"
#include "portfolio_ticker.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#ifndef PROGRAM
#error "PROGRAM names the program's binary"
#endif
#ifndef FAST_CURL_DIR
#error "FAST_CURL_DIR names the directory of the fast fake curl"
#endif

namespace {

using namespace bench;
namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// The markets the stand-in prices, taken in turn for N priced holdings.
const char *const PRICED[] = {"BTC-AUD", "ETH-AUD", "SOL-AUD", "USDT-AUD"};
// The stand-in's price of the first of them.
constexpr double STANDIN_BTC_AUD = 45010.5;

// The harness: runs, timing, the table.

// Runs args to their end, their standard output read to its end: what a bare run costs.
std::string run_to_end(const Args &args) {
  kit::Child child({.argv = args, .capture_stderr = false});
  if (child.finish() != 0)
    fail(args[0] + " failed");
  return child.out();
}

Args curl_of(const std::string &market) {
  return {"curl", "-s", ticker_url(market)};
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  std::size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

double seconds_of(const std::function<void()> &step, int reps) {
  auto start = kit::Clock::now();
  for (int i = 0; i < reps; ++i)
    step();
  return std::chrono::duration<double>(kit::Clock::now() - start).count() / reps;
}

// The median seconds of one run of each side, the sides timed in turn after a warm-up run of
// each; a sample repeats its side reps times so that it outlasts the clock's noise.
std::vector<double> side_by_side(const std::vector<std::function<void()>> &sides, int samples,
                                 const std::vector<int> &reps) {
  for (const auto &side : sides)
    side();
  std::vector<std::vector<double>> times(sides.size());
  for (int s = 0; s < samples; ++s)
    for (std::size_t i = 0; i < sides.size(); ++i)
      times[i].push_back(seconds_of(sides[i], reps[i]));
  std::vector<double> medians;
  for (const auto &t : times)
    medians.push_back(median(t));
  return medians;
}

std::vector<Holding> priced(int n) {
  std::vector<Holding> holdings;
  for (int i = 0; i < n; ++i)
    holdings.push_back({PRICED[i % std::size(PRICED)], 1});
  return holdings;
}

std::vector<Holding> cash(int n) {
  return std::vector<Holding>(static_cast<std::size_t>(n), {CASH_MARKET, 1.5});
}

fs::path write_holdings(const kit::TempDir &work, const std::string &name,
                        const std::vector<Holding> &holdings) {
  std::string text;
  char amount[G_ASCII_DTOSTR_BUF_SIZE];
  for (const Holding &holding : holdings)
    text += holding.market + "," + g_ascii_dtostr(amount, sizeof amount, holding.amount) + "\n";
  return work.write(name, text);
}

// The report but its first line, which holds the time of the pass.
std::string beyond_time(const std::string &report) {
  return report.substr(report.find('\n'));
}

// One refresh pass, checked to have shown expected: a pass that gave up would time a failure.
void checked_pass(const std::string &expected) {
  gtk_label_set_text(GTK_LABEL(output), "");
  update(nullptr);
  if (std::strstr(gtk_label_get_text(GTK_LABEL(output)), expected.c_str()) == nullptr)
    fail("a pass did not show " + expected);
}

struct Row {
  std::string measure, ours, floor, ratio, target;
};
std::vector<Row> table;

std::string format(const char *pattern, double value) {
  char text[64];
  std::snprintf(text, sizeof text, pattern, value);
  return text;
}

void add_row(Row row) {
  std::fprintf(stderr, "  %s: %s / %s\n", row.measure.c_str(), row.ours.c_str(), row.floor.c_str());
  table.push_back(std::move(row));
}

void print_table() {
  table.insert(table.begin(), {"measure", "ours", "floor", "ratio", "target"});
  auto cells = [](const Row &row) {
    return std::vector<const std::string *>{&row.measure, &row.ours, &row.floor, &row.ratio,
                                            &row.target};
  };
  std::size_t widths[5] = {};
  for (const Row &row : table)
    for (std::size_t i = 0; i < 5; ++i)
      widths[i] = std::max(widths[i], cells(row)[i]->size());
  for (const Row &row : table) {
    std::string line = "|";
    for (std::size_t i = 0; i < 5; ++i) {
      const std::string &cell = *cells(row)[i];
      std::string pad(widths[i] - cell.size(), ' ');
      line += " " + (i == 0 ? cell + pad : pad + cell) + " |";
    }
    std::printf("%s\n", line.c_str());
    if (&row == &table.front()) {
      std::string rule = "|";
      for (std::size_t i = 0; i < 5; ++i)
        rule += std::string(widths[i] + 1, '-') + (i == 0 ? "-|" : ":|");
      std::printf("%s\n", rule.c_str());
    }
  }
}

// The figures, one section each.

void refresh_against_real_curl(const kit::TempDir &work) {
  std::fprintf(stderr, "refresh, real curl against the stand-in\n");
  kit::ExchangeStandin standin;
  g_setenv("CURL_HOME", standin.curl_home().c_str(), TRUE);
  // The first market row is the check: the stand-in prices each market its own way.
  g_autoptr(GString) first_row = g_string_new(nullptr);
  g_autoptr(GString) its_portfolio_row = g_string_new(nullptr);
  append_holding(first_row, its_portfolio_row, PRICED[0], 1, STANDIN_BTC_AUD);
  for (int n : {1, 10, 50}) {
    std::vector<Holding> holdings = priced(n);
    write_holdings(work, "holdings", holdings);
    checked_pass(first_row->str);
    int reps = std::max(1, 10 / n);
    auto times = side_by_side({[] { update(nullptr); },
                               [&] {
                                 for (const Holding &holding : holdings)
                                   run_to_end(curl_of(holding.market));
                               }},
                              9, {reps, reps});
    add_row({"refresh, real curl, N=" + std::to_string(n), format("%.2f ms", times[0] * 1e3),
             format("%.2f ms", times[1] * 1e3), format("%.3f", times[0] / times[1]), "<= 1.05"});
  }
  g_unsetenv("CURL_HOME");
}

// Our cost is the pass's time beyond its fetches; its growth from N=10 to N=50 is the cost of
// one more priced holding, the rest a cost of the pass itself.
void own_cost_against_fast_curl(const kit::TempDir &work) {
  std::fprintf(stderr, "refresh, fast fake curl\n");
  const int holdings[] = {1, 10, 50};
  double beyond_us[std::size(holdings)];
  Args call = curl_of(PRICED[0]);
  for (std::size_t k = 0; k < std::size(holdings); ++k) {
    int n = holdings[k];
    write_holdings(work, "holdings", priced(n));
    checked_pass(beyond_time(report_of(priced(n), FAST_ASK, "")));
    int reps = std::max(1, 500 / n);
    auto times = side_by_side({[] { update(nullptr); },
                               [&] {
                                 for (int i = 0; i < n; ++i)
                                   run_to_end(call);
                               }},
                              21, {reps, reps});
    beyond_us[k] = (times[0] - times[1]) * 1e6;
    add_row({"refresh, fast fake curl, N=" + std::to_string(n), format("%.1f us", times[0] * 1e6),
             format("%.1f us", times[1] * 1e6), format("%.3f", times[0] / times[1]), "<= 1.10"});
  }
  double per_holding = (beyond_us[2] - beyond_us[1]) / (holdings[2] - holdings[1]);
  add_row(
      {"  own cost per priced holding (N=10 to 50)", format("%.1f us", per_holding), "", "", "-"});
  add_row({"  own cost per pass, beyond its holdings",
           format("%.1f us", beyond_us[0] - per_holding), "", "", "-"});
}

// The toolkit's own figure: laying out and drawing the label, which is not the program's.
void toolkit_layout(const kit::TempDir &work) {
  std::fprintf(stderr, "the toolkit laying out the label\n");
  const int lines[] = {250, 500, 1000};
  std::vector<std::string> paths;
  for (int n : lines)
    paths.push_back(write_holdings(work, "layout" + std::to_string(n), cash(n)));
  std::vector<std::function<void()>> sides;
  for (const std::string &path : paths)
    sides.emplace_back([&path] {
      file_address = path.c_str();
      update(nullptr);
      draw(output);
    });
  auto times = side_by_side(sides, 3, {1, 1, 1});
  for (std::size_t i = 0; i < std::size(lines); ++i)
    add_row({"toolkit: lay out and draw " + std::to_string(lines[i]) + " lines (not ours)",
             format("%.1f ms", times[i] * 1e3), i == 0 ? "" : format("%.1f ms", times[i - 1] * 1e3),
             i == 0 ? "" : format("%.2f", times[i] / times[i - 1]), "-"});
}

void reading_and_composing(const kit::TempDir &work) {
  std::fprintf(stderr, "reading and composing, cash rows only\n");
  const int lines[] = {10, 1000, 10000, 100000};
  std::vector<std::string> paths;
  std::vector<std::function<void()>> sides;
  for (int n : lines)
    paths.push_back(write_holdings(work, "cash" + std::to_string(n), cash(n)));
  for (std::size_t i = 0; i < std::size(lines); ++i) {
    file_address = paths[i].c_str();
    checked_pass(beyond_time(report_of(cash(lines[i]), 0, "")));
    sides.emplace_back([&path = paths[i]] {
      file_address = path.c_str();
      update(nullptr);
    });
  }
  auto times = side_by_side(sides, 11, {2000, 50, 5, 1});
  double per_line_1000 = times[1] / lines[1] * 1e6;
  for (std::size_t i = 0; i < std::size(lines); ++i) {
    double per_line = times[i] / lines[i] * 1e6;
    add_row({"read and compose, " + std::to_string(lines[i]) + " cash lines (per line)",
             format("%.3f us", per_line), i == 1 ? "" : format("%.3f us", per_line_1000),
             i == 1 ? "" : format("%.3f", per_line / per_line_1000), i == 1 ? "" : "linear"});
  }
}

void memory(const kit::TempDir &work, const std::string &self) {
  std::fprintf(stderr, "memory\n");
  std::string example = write_holdings(work, "example", EXAMPLE);
  std::vector<double> ours, floor;
  for (int s = 0; s < 5; ++s) {
    ours.push_back(std::stod(run_to_end({self, PEAK_PROGRAM, example, "100"})));
    floor.push_back(std::stod(run_to_end({self, PEAK_MINIMAL})));
  }
  double a = median(ours), b = median(floor);
  add_row({"peak RSS (VmHWM) after 100 drawn passes", format("%.0f KiB", a), format("%.0f KiB", b),
           format("%.3f", a / b), "<= 1.05"});

  std::vector<Holding> mixed = cash(20);
  mixed.push_back({PRICED[0], 0.05});
  std::istringstream figures(run_to_end({self, RESIDENT, write_holdings(work, "mixed", mixed)}));
  double at_100 = 0, at_10000 = 0;
  figures >> at_100 >> at_10000;
  add_row({"RSS (VmRSS) at pass 10 000, against pass 100", format("%.0f KiB", at_10000),
           format("%.0f KiB", at_100), format("%.3f", at_10000 / at_100), "flat (1.00)"});
}

struct Usage {
  double cpu_ms;
  long switches;
};

// CPU time and context switches of every thread of pid so far.
Usage usage_of(pid_t pid) {
  fs::path proc = "/proc/" + std::to_string(pid);
  std::ifstream stat(proc / "stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::size_t end_of_name = text.rfind(')');
  if (end_of_name == std::string::npos)
    fail("process " + std::to_string(pid) + " is gone");
  std::istringstream fields(text.substr(end_of_name + 2));
  std::string field;
  // utime and stime are the 14th and 15th fields; the state, the 3rd, comes first here.
  for (int i = 3; i < 14; ++i)
    fields >> field;
  long utime = 0, stime = 0;
  fields >> utime >> stime;
  long switches = 0;
  for (const auto &task : fs::directory_iterator(proc / "task")) {
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);)
      if (line.find("ctxt_switches:") != std::string::npos)
        switches += std::stol(line.substr(line.find(':') + 1));
  }
  return {static_cast<double>(utime + stime) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK)),
          switches};
}

void idle(const kit::TempDir &work, const std::string &self) {
  std::fprintf(stderr, "idle, 1 s to 9 s after start\n");
  std::string only_cash = write_holdings(work, "idle", {{CASH_MARKET, 250}});
  kit::Child program({.argv = {PROGRAM, only_cash}, .capture_stderr = false});
  kit::Child minimal({.argv = {self, IDLE_MINIMAL}, .capture_stderr = false});
  auto start = kit::Clock::now();
  std::this_thread::sleep_until(start + std::chrono::seconds(1));
  Usage program_from = usage_of(program.pid()), minimal_from = usage_of(minimal.pid());
  std::this_thread::sleep_until(start + std::chrono::seconds(9));
  Usage program_to = usage_of(program.pid()), minimal_to = usage_of(minimal.pid());
  add_row({"idle CPU time over 8 s between refreshes",
           format("%.0f ms", program_to.cpu_ms - program_from.cpu_ms),
           format("%.0f ms", minimal_to.cpu_ms - minimal_from.cpu_ms), "", "none (0 ms)"});
  add_row({"idle context switches over 8 s, all threads",
           std::to_string(program_to.switches - program_from.switches),
           std::to_string(minimal_to.switches - minimal_from.switches), "", "none"});
}

int run_all(const std::string &self) {
  kit::TempDir work;
  // The real window without its timer, so that only the passes made here run.
  builder();
  connect_signals();
  std::string holdings = write_holdings(work, "holdings", priced(1));
  file_address = holdings.c_str();
  draw(output);

  refresh_against_real_curl(work);

  const char *path = g_getenv("PATH");
  std::string with_fast = std::string(FAST_CURL_DIR) + ":" + (path ? path : "/usr/bin:/bin");
  g_setenv("PATH", with_fast.c_str(), TRUE);
  own_cost_against_fast_curl(work);
  toolkit_layout(work);
  // Last in this process: the loop must not lay these reports out.
  reading_and_composing(work);
  kit::take_down_window();

  memory(work, self);
  idle(work, self);
  print_table();
  return 0;
}

} // namespace

int main(int argc, char *argv[]) {
  try {
    gtk_init(nullptr, nullptr);
    if (std::optional<int> status = run_probe({argv, static_cast<std::size_t>(argc)}))
      return *status;
    if (argc == 1)
      return run_all(fs::read_symlink("/proc/self/exe").string());
    std::fprintf(stderr, "usage: %s\n", argv[0]);
    return 2;
  } catch (const std::exception &error) {
    std::fprintf(stderr, "ticker_bench: %s\n", error.what());
    return 1;
  }
}
