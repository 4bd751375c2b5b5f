// Speed, memory and idle figures of the program, each measured beside its floor in this one
// run: the two sides interleaved, A B A B ..., and every ratio taken pair by pair, printed as
// the median with its interquartile range. Prints one table and judges nothing. Run under an X
// display of its own: the window figures watch every window on it.
#include "bench.h"
#include "kit.h"
#include "portfolio_ticker.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using namespace bench;
namespace fs = std::filesystem;
using Args = std::vector<std::string>;
using Samples = std::vector<double>;

// The markets the stand-in prices, taken in turn for N priced holdings.
const char *const PRICED[] = {"BTC-AUD", "ETH-AUD", "SOL-AUD", "USDT-AUD"};
// The best ask of BTC-AUD, from the stand-in and from the fast fake curl alike.
const double BTC_AUD_ASK = g_ascii_strtod(FAST_ASK_TEXT, nullptr);

// Statistics over samples.

double quantile(Samples values, double q) {
  std::sort(values.begin(), values.end());
  double at = q * static_cast<double>(values.size() - 1);
  auto below = static_cast<std::size_t>(at);
  std::size_t above = std::min(below + 1, values.size() - 1);
  return values[below] + (at - static_cast<double>(below)) * (values[above] - values[below]);
}

double median(const Samples &values) {
  return quantile(values, 0.5);
}

Samples per_pair(const Samples &a, const Samples &b,
                 const std::function<double(double, double)> &f) {
  Samples result;
  for (std::size_t i = 0; i < a.size(); ++i)
    result.push_back(f(a[i], b[i]));
  return result;
}

Samples ratios(const Samples &a, const Samples &b) {
  return per_pair(a, b, std::divides<>());
}

Samples differences(const Samples &a, const Samples &b) {
  return per_pair(a, b, std::minus<>());
}

std::string format(const char *pattern, double value) {
  char text[64];
  std::snprintf(text, sizeof text, pattern, value);
  return text;
}

std::string iqr(const Samples &values, const char *pattern = "%.3f") {
  return format(pattern, quantile(values, 0.25)) + " to " + format(pattern, quantile(values, 0.75));
}

// The table.

struct Row {
  std::string measure, ours, floor, ratio, spread, target;
};
std::vector<Row> table;

void add_row(Row row) {
  std::fprintf(stderr, "  %s: %s / %s = %s (%s)\n", row.measure.c_str(), row.ours.c_str(),
               row.floor.c_str(), row.ratio.c_str(), row.spread.c_str());
  table.push_back(std::move(row));
}

// A row of two sides' samples, taken in pairs: their medians, and the per-pair ratio's.
void add_ratio_row(const std::string &measure, const Samples &ours, const Samples &floor,
                   const char *unit_pattern, double scale, const std::string &target) {
  Samples r = ratios(ours, floor);
  add_row({measure, format(unit_pattern, median(ours) * scale),
           format(unit_pattern, median(floor) * scale), format("%.3f", median(r)), iqr(r), target});
}

void print_table() {
  table.insert(table.begin(), {"measure", "ours", "floor", "ratio", "ratio IQR", "target"});
  constexpr std::size_t columns = 6;
  auto cells = [](const Row &row) {
    return std::vector<const std::string *>{&row.measure, &row.ours,   &row.floor,
                                            &row.ratio,   &row.spread, &row.target};
  };
  std::size_t widths[columns] = {};
  for (const Row &row : table)
    for (std::size_t i = 0; i < columns; ++i)
      widths[i] = std::max(widths[i], cells(row)[i]->size());
  for (const Row &row : table) {
    std::string line = "|";
    for (std::size_t i = 0; i < columns; ++i) {
      const std::string &cell = *cells(row)[i];
      std::string pad(widths[i] - cell.size(), ' ');
      line += " " + (i == 0 ? cell + pad : pad + cell) + " |";
    }
    std::printf("%s\n", line.c_str());
    if (&row == &table.front()) {
      std::string rule = "|";
      for (std::size_t i = 0; i < columns; ++i)
        rule += std::string(widths[i] + 1, '-') + (i == 0 ? "-|" : ":|");
      std::printf("%s\n", rule.c_str());
    }
  }
}

// Runs and timing.

// Runs args to their end, their standard output read to its end: what a bare run costs.
std::string run_to_end(const Args &args) {
  kit::Child child({.argv = args, .capture_stderr = false});
  if (child.collect_to_end() != 0)
    fail(args[0] + " failed");
  return child.out();
}

Args curl_of(const std::string &market) {
  return {"curl", "-s", ticker_url(market)};
}

// The floor of a fetch: args run as cheaply as a process can be started (vfork, the pipe on
// standard output, exec), their output read to its end and the child waited for. posix_spawn,
// as the kit's children use it, costs more: it resets every signal's handler in the child.
void bare_run(const Args &args) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0)
    fail("pipe2 failed");
  Fd read_end(ends[0]), write_end(ends[1]);
  std::vector<char *> argv;
  for (const std::string &arg : args)
    argv.push_back(const_cast<char *>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = vfork();
  if (pid == 0) {
    if (dup2(write_end.get(), STDOUT_FILENO) == -1)
      _exit(127);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  if (pid == -1)
    fail("vfork failed");
  write_end.reset();
  char buffer[4096];
  ssize_t got;
  while ((got = read(read_end.get(), buffer, sizeof buffer)) != 0)
    if (got == -1 && errno != EINTR)
      break;
  read_end.reset();
  int status = 0;
  while (waitpid(pid, &status, 0) == -1 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    fail(args[0] + " failed");
}

double seconds_of(const std::function<void()> &step, int reps) {
  auto start = kit::Clock::now();
  for (int i = 0; i < reps; ++i)
    step();
  return std::chrono::duration<double>(kit::Clock::now() - start).count() / reps;
}

// The seconds of one run of each side, sample by sample, the sides timed in turn after a
// warm-up run of each; a sample repeats its side reps times so that it outlasts the clock's
// noise.
std::vector<Samples> side_by_side(const std::vector<std::function<void()>> &sides, int samples,
                                  const std::vector<int> &reps) {
  for (const auto &side : sides)
    side();
  std::vector<Samples> times(sides.size());
  for (int s = 0; s < samples; ++s)
    for (std::size_t i = 0; i < sides.size(); ++i)
      times[i].push_back(seconds_of(sides[i], reps[i]));
  return times;
}

struct Holding {
  std::string market;
  double amount;
};

std::vector<Holding> priced(int n) {
  std::vector<Holding> holdings;
  for (int i = 0; i < n; ++i)
    holdings.push_back({PRICED[i % std::size(PRICED)], 1});
  return holdings;
}

std::vector<Holding> cash(int n) {
  return std::vector<Holding>(static_cast<std::size_t>(n), {CASH_MARKET, 1.5});
}

std::string write_holdings(const kit::TempDir &work, const std::string &name,
                           const std::vector<Holding> &holdings) {
  std::string text;
  char amount[G_ASCII_DTOSTR_BUF_SIZE];
  for (const Holding &holding : holdings)
    text += holding.market + "," + g_ascii_dtostr(amount, sizeof amount, holding.amount) + "\n";
  return work.write(name, text).string();
}

// The row the program shows for one holding: its market row, or for cash its portfolio row.
std::string row_of(const char *market, double amount, double price) {
  g_autoptr(GString) market_row = g_string_new(nullptr);
  g_autoptr(GString) portfolio_row = g_string_new(nullptr);
  append_holding(market_row, portfolio_row, market, amount, price);
  return market_row->len > 0 ? market_row->str : portfolio_row->str;
}

// One refresh pass, checked to have shown row: a pass that gave up would time a failure.
void checked_pass(const std::string &row) {
  gtk_label_set_text(GTK_LABEL(output), "");
  update(nullptr);
  if (std::strstr(gtk_label_get_text(GTK_LABEL(output)), row.c_str()) == nullptr)
    fail("a pass did not show " + row);
}

// The placeholder the program shows first for a holdings file: composed by its own function.
std::string placeholder_of(const std::string &path) {
  struct FileCloser {
    void operator()(FILE *file) const { std::fclose(file); }
  };
  std::unique_ptr<FILE, FileCloser> file(std::fopen(path.c_str(), "r"));
  if (!file)
    fail("cannot read " + path);
  skip_byte_order_mark(file.get());
  g_autoptr(GString) report = new_placeholder_report(file.get());
  return report->str;
}

// The figures, one section each.

void refresh_against_real_curl(const kit::TempDir &work) {
  std::fprintf(stderr, "refresh, real curl against the stand-in\n");
  kit::ExchangeStandin standin;
  g_setenv("CURL_HOME", standin.curl_home().c_str(), TRUE);
  for (int n : {1, 10, 50}) {
    std::vector<Holding> holdings = priced(n);
    write_holdings(work, "holdings", holdings);
    checked_pass(row_of(PRICED[0], 1, BTC_AUD_ASK));
    int reps = std::max(1, 10 / n);
    auto times = side_by_side({[] { update(nullptr); },
                               [&] {
                                 for (const Holding &holding : holdings)
                                   bare_run(curl_of(holding.market));
                               }},
                              n == 50 ? 15 : 31, {reps, reps});
    add_ratio_row("refresh, real curl, N=" + std::to_string(n), times[0], times[1], "%.2f ms", 1e3,
                  "<= 1.05");
  }
  g_unsetenv("CURL_HOME");
}

// A figure from per-pair differences, with a 95 % interval from resampling the pairs: a
// number only when the interval leaves out zero.
std::string with_interval(double estimate, const Samples &resampled) {
  double low = quantile(resampled, 0.025), high = quantile(resampled, 0.975);
  std::string interval = format("%.1f", low) + " to " + format("%.1f us", high);
  if (low <= 0 && high >= 0)
    return "below resolution (" + interval + ")";
  return format("%.1f us", estimate) + " (" + interval + ")";
}

Samples resample(const Samples &values, std::mt19937 &random) {
  std::uniform_int_distribution<std::size_t> pick(0, values.size() - 1);
  Samples drawn;
  for (std::size_t i = 0; i < values.size(); ++i)
    drawn.push_back(values[pick(random)]);
  return drawn;
}

// Our cost is the pass's time beyond its fetches, pair by pair; its growth from N=10 to N=50 is
// the cost of one more priced holding, the rest a cost of the pass itself.
void own_cost_against_fast_curl(const kit::TempDir &work) {
  std::fprintf(stderr, "refresh, fast fake curl\n");
  const int holdings[] = {1, 10, 50};
  Samples beyond_us[std::size(holdings)];
  Args call = curl_of(PRICED[0]);
  for (std::size_t k = 0; k < std::size(holdings); ++k) {
    int n = holdings[k];
    write_holdings(work, "holdings", priced(n));
    checked_pass(row_of(PRICED[0], 1, BTC_AUD_ASK));
    int reps = std::max(1, 500 / n);
    auto times = side_by_side({[] { update(nullptr); },
                               [&] {
                                 for (int i = 0; i < n; ++i)
                                   bare_run(call);
                               }},
                              21, {reps, reps});
    for (double difference : differences(times[0], times[1]))
      beyond_us[k].push_back(difference * 1e6);
    add_ratio_row("refresh, fast fake curl, N=" + std::to_string(n), times[0], times[1], "%.1f us",
                  1e6, "<= 1.10");
  }
  auto per_holding = [&](const Samples &at_10, const Samples &at_50) {
    return (median(at_50) - median(at_10)) / (holdings[2] - holdings[1]);
  };
  std::mt19937 random(1);
  Samples holding_draws, pass_draws;
  for (int b = 0; b < 2000; ++b) {
    double slope = per_holding(resample(beyond_us[1], random), resample(beyond_us[2], random));
    holding_draws.push_back(slope);
    pass_draws.push_back(median(resample(beyond_us[0], random)) - slope);
  }
  double slope = per_holding(beyond_us[1], beyond_us[2]);
  add_row({"  own cost per priced holding (N=10 to 50)", with_interval(slope, holding_draws), "",
           "", "95 % interval", "-"});
  add_row({"  own cost per pass, beyond its holdings",
           with_interval(median(beyond_us[0]) - slope, pass_draws), "", "", "95 % interval", "-"});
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
  auto times = side_by_side(sides, 5, {1, 1, 1});
  for (std::size_t i = 0; i < std::size(lines); ++i) {
    std::string measure = "toolkit: lay out and draw " + std::to_string(lines[i]) + " lines";
    if (i == 0)
      add_row({measure, format("%.1f ms", median(times[0]) * 1e3), "", "", "", "-"});
    else
      add_ratio_row(measure, times[i], times[i - 1], "%.1f ms", 1e3, "-");
  }
}

void reading_and_composing(const kit::TempDir &work) {
  std::fprintf(stderr, "reading and composing, cash rows only\n");
  const int lines[] = {10, 1000, 10000, 100000};
  std::vector<std::string> paths;
  std::vector<std::function<void()>> sides;
  for (int n : lines)
    paths.push_back(write_holdings(work, "cash" + std::to_string(n), cash(n)));
  for (const std::string &path : paths) {
    file_address = path.c_str();
    checked_pass(row_of(CASH_MARKET, 1.5, CASH_PRICE));
    sides.emplace_back([&path] {
      file_address = path.c_str();
      update(nullptr);
    });
  }
  auto times = side_by_side(sides, 11, {2000, 50, 5, 1});
  for (std::size_t i = 0; i < std::size(lines); ++i)
    for (double &t : times[i])
      t /= lines[i];
  for (std::size_t i = 0; i < std::size(lines); ++i) {
    std::string measure =
        "read and compose, " + std::to_string(lines[i]) + " cash lines (per line)";
    if (i == 1)
      add_row({measure, format("%.3f us", median(times[1]) * 1e6), "", "", "", ""});
    else
      add_ratio_row(measure, times[i], times[1], "%.3f us", 1e6, "linear");
  }
}

// From exec to the first frame on the screen that shows the report, the program against the
// bare window with the same text, in pairs; at 5 holdings the two frames must be the same.
void first_paint(FrameWatcher &watcher, const std::string &holdings, const std::string &label,
                 int pairs, const std::string &wall_target, const std::string &cpu_target) {
  std::fprintf(stderr, "first paint, %s\n", label.c_str());
  std::string placeholder = placeholder_of(holdings);
  kit::ChildSpec program{.argv = {PROGRAM, holdings}, .capture_stderr = false};
  kit::ChildSpec bare{.argv = {BARE_WINDOW, placeholder}, .capture_stderr = false};
  Samples wall[2], cpu[2], peak[2];
  std::optional<FirstFrame> first[2];
  for (int pair = -1; pair < pairs; ++pair) {
    for (int side = 0; side < 2; ++side) {
      FirstFrame frame = watcher.first_frame(side == 0 ? program : bare, has_text);
      // The first pair warms the caches up; its frames are the ones compared.
      if (pair < 0) {
        first[side] = std::move(frame);
        continue;
      }
      wall[side].push_back(frame.wall_ms);
      cpu[side].push_back(frame.cpu_ms);
      peak[side].push_back(static_cast<double>(frame.peak_kib));
    }
  }
  add_ratio_row("first paint, wall, " + label, wall[0], wall[1], "%.2f ms", 1, wall_target);
  add_ratio_row("first paint, CPU, " + label, cpu[0], cpu[1], "%.2f ms", 1, cpu_target);
  add_ratio_row("  peak RSS (VmHWM) at first paint, " + label, peak[0], peak[1], "%.0f KiB", 1,
                "<= 1.05");
  const Pixels &ours = first[0]->window, &theirs = first[1]->window;
  std::string size = std::to_string(ours.width) + " x " + std::to_string(ours.height);
  add_row({"  first frames, program and bare window, " + label,
           (ours == theirs ? "same pixels, " : "DIFFERENT pixels, ") + size, "", "", "", "same"});
}

// From exec to the first frame that shows prices, against the bare window's first paint plus
// one bare curl run for each priced holding.
void first_live_report(FrameWatcher &watcher, int pairs) {
  std::fprintf(stderr, "first live report, real curl against the stand-in\n");
  kit::ExchangeStandin standin;
  g_setenv("CURL_HOME", standin.curl_home().c_str(), TRUE);
  std::string placeholder = placeholder_of(EXAMPLE_HOLDINGS);
  kit::ChildSpec program{.argv = {PROGRAM, EXAMPLE_HOLDINGS}, .capture_stderr = false};
  kit::ChildSpec bare{.argv = {BARE_WINDOW, placeholder}, .capture_stderr = false};
  // The placeholder's top rows, as the bare window draws them: a live report's time differs.
  Pixels placeholder_strip = watcher.first_frame(bare, has_text).strip;
  auto live = [&](const Pixels &strip) { return has_text(strip) && strip != placeholder_strip; };
  auto fetch_each = [] {
    for (const char *market : PRICED)
      bare_run(curl_of(market));
  };
  Samples ours, floor;
  for (int pair = 0; pair < pairs; ++pair) {
    ours.push_back(watcher.first_frame(program, live).wall_ms);
    double bare_ms = watcher.first_frame(bare, has_text).wall_ms;
    floor.push_back(bare_ms + seconds_of(fetch_each, 1) * 1e3);
  }
  add_ratio_row("first live report, real curl, 4 priced", ours, floor, "%.2f ms", 1, "<= 1.05");
  g_unsetenv("CURL_HOME");
}

void memory(const kit::TempDir &work, const std::string &live_text) {
  std::fprintf(stderr, "memory\n");
  Samples ours, floor;
  for (int s = 0; s < 5; ++s) {
    ours.push_back(std::stod(run_to_end({MEMORY_PROBE, "--peak", EXAMPLE_HOLDINGS, "100"})));
    // Read at the bare window's first frame, while it stands.
    FrameWatcher watcher;
    kit::ChildSpec bare{.argv = {BARE_WINDOW, live_text}, .capture_stderr = false};
    floor.push_back(static_cast<double>(watcher.first_frame(bare, has_text).peak_kib));
  }
  add_ratio_row("peak RSS (VmHWM) after 100 drawn passes", ours, floor, "%.0f KiB", 1, "<= 1.05");

  std::vector<Holding> mixed = cash(20);
  mixed.push_back({PRICED[0], 0.05});
  std::istringstream figures(
      run_to_end({MEMORY_PROBE, "--resident", write_holdings(work, "mixed", mixed)}));
  double at_100 = 0, at_10000 = 0;
  figures >> at_100 >> at_10000;
  add_row({"RSS (VmRSS) at pass 10 000, against pass 100", format("%.0f KiB", at_10000),
           format("%.0f KiB", at_100), format("%.3f", at_10000 / at_100), "", "flat (1.00)"});
}

struct Usage {
  double cpu_ms;
  long switches;
};

// CPU time and context switches of every thread of pid so far.
Usage usage_of(pid_t pid) {
  std::optional<kit::ProcStat> stat = kit::proc_stat(pid);
  if (!stat)
    fail("process " + std::to_string(pid) + " is gone");
  long switches = 0;
  for (const auto &task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);)
      if (line.find("ctxt_switches:") != std::string::npos)
        switches += std::stol(line.substr(line.find(':') + 1));
  }
  double ticks = static_cast<double>(stat->user_ticks + stat->system_ticks);
  return {ticks * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK)), switches};
}

void idle(const kit::TempDir &work) {
  std::fprintf(stderr, "idle, 1 s to 9 s after start\n");
  std::string only_cash = write_holdings(work, "idle", {{CASH_MARKET, 250}});
  kit::Child program({.argv = {PROGRAM, only_cash}, .capture_stderr = false});
  kit::Child bare({.argv = {BARE_WINDOW, placeholder_of(only_cash)}, .capture_stderr = false});
  auto start = kit::Clock::now();
  std::this_thread::sleep_until(start + std::chrono::seconds(1));
  Usage program_from = usage_of(program.pid()), bare_from = usage_of(bare.pid());
  std::this_thread::sleep_until(start + std::chrono::seconds(9));
  Usage program_to = usage_of(program.pid()), bare_to = usage_of(bare.pid());
  add_row({"idle CPU time over 8 s between refreshes",
           format("%.0f ms", program_to.cpu_ms - program_from.cpu_ms),
           format("%.0f ms", bare_to.cpu_ms - bare_from.cpu_ms), "", "", "none (0 ms)"});
  add_row({"idle context switches over 8 s, all threads",
           std::to_string(program_to.switches - program_from.switches),
           std::to_string(bare_to.switches - bare_from.switches), "", "", "none"});
}

int run_all() {
  kit::TempDir work;
  // The real window without its timer, so that only the passes made here run.
  builder();
  connect_signals();
  std::string holdings = write_holdings(work, "holdings", priced(1));
  file_address = holdings.c_str();
  draw(output);

  refresh_against_real_curl(work);

  kit::put_first_on_path(FAST_CURL_DIR);
  own_cost_against_fast_curl(work);
  file_address = EXAMPLE_HOLDINGS;
  checked_pass(row_of(PRICED[0], 1, BTC_AUD_ASK));
  std::string live_example = gtk_label_get_text(GTK_LABEL(output));
  toolkit_layout(work);
  // Last in this process: the loop must not lay these reports out.
  reading_and_composing(work);
  kit::take_down_window();

  {
    // The program's first refresh takes the fast fake curl here.
    FrameWatcher watcher;
    first_paint(watcher, EXAMPLE_HOLDINGS, "5 holdings", 60, "<= 1.05", "<= 1.04");
    first_paint(watcher, write_holdings(work, "priced300", priced(300)), "300 priced", 60,
                "<= 1.10", "<= 1.10");
  }
  kit::put_first_on_path("/usr/bin");
  {
    FrameWatcher watcher;
    first_live_report(watcher, 40);
  }
  kit::put_first_on_path(FAST_CURL_DIR);
  memory(work, live_example);
  idle(work);
  print_table();
  return 0;
}

} // namespace

int main(int argc, char *argv[]) {
  try {
    gtk_init(nullptr, nullptr);
    if (argc == 1)
      return run_all();
    std::fprintf(stderr, "usage: %s\n", argv[0]);
    return 2;
  } catch (const std::exception &error) {
    std::fprintf(stderr, "ticker_bench: %s\n", error.what());
    return 1;
  }
}
