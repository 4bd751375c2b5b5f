// Speed, memory and idle figures of the program, each measured beside its floor in this one
// run: the two sides interleaved, A B A B ..., every figure taken pair by pair (statistics.h).
// Prints one table and judges nothing. Run under an X display of its own: the window figures
// watch every window on it.
#include "bench.h"
#include "kit.h"
#include "portfolio_ticker.h"
#include "statistics.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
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

// The market whose row checks a pass, and its best ask, from the stand-in and from the fast fake
// curl alike.
const char BTC_AUD[] = "BTC-AUD";
const double BTC_AUD_ASK = g_ascii_strtod(FAST_ASK_TEXT, nullptr);

const std::string EXAMPLE = EXAMPLE_HOLDINGS;

const Unit MS{"%.2f ms"}, KIB{"%.0f KiB"};

// Runs and timing.

std::string url_of(const std::string &market) {
  g_autoptr(GString) url = ticker_url(market);
  return url->str;
}

Args curl_of(const std::string &market) {
  return {"curl", "-s", url_of(market)};
}

// The floor of a fetch: args run as cheaply as a process can be started as a fresh program (vfork
// with signals blocked around it; in the child the pipe on standard output, every other
// descriptor closed, every signal back to its default and the mask emptied; exec), their output
// read to its end and the child waited for.
void bare_run(const Args &args) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0)
    fail("pipe2 failed");
  Fd read_end(ends[0]), write_end(ends[1]);
  std::vector<char *> argv;
  for (const std::string &arg : args)
    argv.push_back(const_cast<char *>(arg.c_str()));
  argv.push_back(nullptr);
  sigset_t all, previous;
  sigfillset(&all);
  sigprocmask(SIG_SETMASK, &all, &previous);
  pid_t pid = vfork();
  if (pid == 0) {
    if (dup2(write_end.get(), STDOUT_FILENO) == -1)
      _exit(127);
    close_range(STDERR_FILENO + 1, ~0U, 0);
    for (int signal = 1; signal < NSIG; ++signal)
      std::signal(signal, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  sigprocmask(SIG_SETMASK, &previous, nullptr);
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

double cpu_ms_of(const std::function<void()> &step, int reps) {
  double start = kit::cpu_ms(getpid()).value_or(0);
  for (int i = 0; i < reps; ++i)
    step();
  return (kit::cpu_ms(getpid()).value_or(0) - start) / reps;
}

// One sample of each side per round, the sides in turn, after a warm-up run of each; a sample
// is measure(side, reps) for the side's own reps, so that it outlasts the clock's noise.
std::vector<Samples> side_by_side(
    const std::vector<std::function<void()>> &sides, int rounds, const std::vector<int> &reps,
    const std::function<double(const std::function<void()> &, int)> &measure = seconds_of) {
  for (const auto &side : sides)
    side();
  std::vector<Samples> samples(sides.size());
  for (int round = 0; round < rounds; ++round)
    for (std::size_t i = 0; i < sides.size(); ++i)
      samples[i].push_back(measure(sides[i], reps[i]));
  return samples;
}

// Holdings files.

struct Holding {
  std::string market;
  double amount;
};

// The example file's holdings, as the program's own reader reads them.
const std::vector<Holding> &example() {
  static const std::vector<Holding> holdings = [] {
    File file = open_holdings(EXAMPLE.c_str());
    if (!file)
      fail("cannot read " + EXAMPLE);
    std::vector<Holding> read;
    char market[LINE_SIZE];
    double amount;
    for (int fields; (fields = next_holding(file.get(), market, &amount)) != -1;)
      if (fields == 2)
        read.push_back({market, amount});
    return read;
  }();
  return holdings;
}

// The example's priced markets, in its order, which the stand-in prices: those its first refresh
// fetches, and those taken in turn for N priced holdings, BTC_AUD first.
const std::vector<std::string> &priced_markets() {
  static const std::vector<std::string> markets = [] {
    std::vector<std::string> found;
    for (const Holding &holding : example())
      if (holding.market != CASH_MARKET)
        found.push_back(holding.market);
    if (found.empty() || found[0] != BTC_AUD)
      fail(EXAMPLE + " does not start with " + BTC_AUD + ", by whose row a pass is checked");
    return found;
  }();
  return markets;
}

std::vector<Holding> priced(int n) {
  const std::vector<std::string> &markets = priced_markets();
  std::vector<Holding> holdings;
  for (int i = 0; i < n; ++i)
    holdings.push_back({markets[static_cast<std::size_t>(i) % markets.size()], 1});
  return holdings;
}

std::vector<Holding> cash(int n) {
  return std::vector<Holding>(static_cast<std::size_t>(n), {CASH_MARKET, 1.5});
}

// The example file's holdings, repeated to n lines.
std::vector<Holding> example_mix(int n) {
  std::vector<Holding> holdings;
  for (int i = 0; i < n; ++i)
    holdings.push_back(example()[static_cast<std::size_t>(i) % example().size()]);
  return holdings;
}

std::string write_holdings(const kit::TempDir &work, const std::string &name,
                           const std::vector<Holding> &holdings) {
  std::string text;
  char amount[G_ASCII_DTOSTR_BUF_SIZE];
  for (const Holding &holding : holdings)
    text += holding.market + "," + g_ascii_dtostr(amount, sizeof amount, holding.amount) + "\n";
  return work.write(name, text).string();
}

// Texts the program composes, by its own functions.

// The row the program shows for one holding: its market row, or for cash its portfolio row.
std::string row_of(const char *market, double amount, double price) {
  g_autoptr(GString) market_row = g_string_new(nullptr);
  g_autoptr(GString) portfolio_row = g_string_new(nullptr);
  append_holding(market_row, portfolio_row, market, amount, price);
  return market_row->len > 0 ? market_row->str : portfolio_row->str;
}

// One refresh pass of path, checked to have shown row (a pass that gave up would time a
// failure); the label's text after it. Later passes read path too, so it must outlive them.
std::string checked_pass(const std::string &path, const std::string &row) {
  file_address = path.c_str();
  gtk_label_set_text(GTK_LABEL(output), "");
  update(nullptr);
  std::string shown = gtk_label_get_text(GTK_LABEL(output));
  if (shown.find(row) == std::string::npos)
    fail("a pass of " + path + " did not show " + row);
  return shown;
}

// One refresh pass of the file at path, unchecked, as a side to be timed.
std::function<void()> pass_of(std::string path) {
  return [path] {
    file_address = path.c_str();
    update(nullptr);
  };
}

// The placeholder the program shows first for a holdings file: composed by its own function.
std::string placeholder_of(const std::string &path) {
  File file = open_holdings(path.c_str());
  if (!file)
    fail("cannot read " + path);
  g_autoptr(GString) report = new_placeholder_report(file.get());
  return report->str;
}

// A report's time of day, "%H:%M:%S", starts after the header's "Last update: ".
constexpr std::size_t TIME_LENGTH = 8;
std::size_t time_at(const std::string &report) {
  static const std::string before = "Last update: ";
  std::size_t at = report.find(before);
  if (at == std::string::npos)
    fail("no time in a report");
  return at + before.size();
}

// The bare window's arguments for a live report: the placeholder, the report split around its
// time, the passes to make and one URL for each priced market it shows.
Args bare_live(const std::string &placeholder, const std::string &live, int passes,
               const std::vector<std::string> &markets) {
  std::size_t at = time_at(live);
  Args args = {BARE_WINDOW, placeholder, live.substr(0, at), live.substr(at + TIME_LENGTH),
               std::to_string(passes)};
  for (const std::string &market : markets)
    args.push_back(url_of(market));
  return args;
}

// What each side draws, read from its window while nothing else is on the screen.

struct Drawn {
  kit::Pixels program, bare;
};

// The program's window as its own code draws text.
kit::Pixels program_drawing(FrameWatcher &watcher, const std::string &text) {
  gtk_label_set_text(GTK_LABEL(output), text.c_str());
  draw(output);
  return watcher.own(window);
}

// Every pixel of the program's window that changes when only the digits of the time do.
kit::Box time_box(FrameWatcher &watcher, const std::string &live) {
  std::size_t at = time_at(live);
  std::string text = live;
  kit::Pixels first;
  int left = INT_MAX, top = INT_MAX, right = -1, bottom = -1;
  for (char digit = '0'; digit <= '9'; ++digit) {
    std::string pair(2, digit);
    text.replace(at, TIME_LENGTH, pair + ":" + pair + ":" + pair);
    kit::Pixels seen = program_drawing(watcher, text);
    if (digit == '0') {
      first = std::move(seen);
      continue;
    }
    if (seen.width != first.width || seen.height != first.height)
      fail("the window changed its size with the time's digits");
    for (int y = 0; y < seen.height; ++y)
      for (int x = 0; x < seen.width; ++x)
        if (seen.rgb[static_cast<std::size_t>(y * seen.width + x)] !=
            first.rgb[static_cast<std::size_t>(y * first.width + x)]) {
          left = std::min(left, x);
          right = std::max(right, x);
          top = std::min(top, y);
          bottom = std::max(bottom, y);
        }
  }
  if (right < 0)
    fail("the time's digits draw nothing");
  return {left, top, right - left + 1, bottom - top + 1};
}

// The figures, one section each.

// The pass against the same fetches as bare runs of the real curl; also what the program's
// window shows for the example file's live report against the stand-in.
struct LiveExample {
  std::string text;
  kit::Pixels program;
  kit::Box time;
};

LiveExample refresh_against_real_curl(const kit::TempDir &work, FrameWatcher &watcher) {
  std::fprintf(stderr, "refresh, real curl against the stand-in\n");
  kit::ExchangeStandin standin;
  g_setenv("CURL_HOME", standin.curl_home().c_str(), TRUE);
  for (int n : {1, 10, 50}) {
    std::vector<Holding> holdings = priced(n);
    std::string path = write_holdings(work, "holdings" + std::to_string(n), holdings);
    checked_pass(path, row_of(BTC_AUD, 1, BTC_AUD_ASK));
    int reps = std::max(1, 10 / n);
    auto times = side_by_side({[] { update(nullptr); },
                               [&] {
                                 for (const Holding &holding : holdings)
                                   bare_run(curl_of(holding.market));
                               }},
                              n == 50 ? 15 : 31, {reps, reps});
    ratio_row("refresh, real curl, N=" + std::to_string(n), times[0], times[1], {"%.2f ms", 1e3},
              "<= 1.05");
  }
  LiveExample live;
  live.text = checked_pass(EXAMPLE, row_of(BTC_AUD, 1, BTC_AUD_ASK));
  live.time = time_box(watcher, live.text);
  live.program = program_drawing(watcher, live.text);
  g_unsetenv("CURL_HOME");
  return live;
}

// A window as bare as the floor's (bare_window.c), in this process; its label.
GtkWidget *bare_label_window() {
  GtkWidget *bare = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_resizable(GTK_WINDOW(bare), FALSE);
  gtk_container_set_border_width(GTK_CONTAINER(bare), 3);
  GtkWidget *label = gtk_label_new("");
  g_autoptr(PangoFontDescription) font = pango_font_description_from_string("monospace");
  g_autoptr(PangoAttrList) attributes = pango_attr_list_new();
  pango_attr_list_insert(attributes, pango_attr_font_desc_new(font));
  gtk_label_set_attributes(GTK_LABEL(label), attributes);
  gtk_container_add(GTK_CONTAINER(bare), label);
  gtk_widget_show_all(bare);
  return label;
}

// What a pass must do besides its fetches, done as cheaply as can be, as the live report's floor
// does it: the holdings file read to its end, the time of day, the report the program composed
// for the file with that time put in, as a bare label's text. The fetches are bare runs.
struct BarePass {
  std::string path, head, tail;
  std::vector<Args> calls;
};

BarePass bare_pass_of(const std::string &path, const std::vector<Holding> &holdings,
                      const std::string &report) {
  std::size_t at = time_at(report);
  BarePass pass{path, report.substr(0, at), report.substr(at + TIME_LENGTH), {}};
  for (const Holding &holding : holdings)
    pass.calls.push_back(curl_of(holding.market));
  return pass;
}

void run_bare_pass(const BarePass &pass, GtkWidget *label) {
  Fd file(open(pass.path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0)
    fail("cannot read " + pass.path);
  char buffer[4096];
  while (read(file.get(), buffer, sizeof buffer) > 0) {
  }
  file.reset();
  g_autoptr(GDateTime) now = g_date_time_new_now_local();
  g_autofree char *time = g_date_time_format(now, "%H:%M:%S");
  for (const Args &call : pass.calls)
    bare_run(call);
  g_autofree char *text = g_strconcat(pass.head.c_str(), time, pass.tail.c_str(), nullptr);
  gtk_label_set_text(GTK_LABEL(label), text);
}

// Our cost is the pass's time beyond the bare pass's, pair by pair; within a round, its growth
// from N=10 to N=50 is the cost of one more priced holding, and the rest a cost of the pass
// itself. The same rounds take the pass apart: one fetch against one bare run, and a pass of a
// cash holding, which fetches nothing, against its bare pass.
void own_cost_against_fast_curl(const kit::TempDir &work) {
  std::fprintf(stderr, "refresh, fast fake curl\n");
  const int holdings[] = {1, 10, 50};
  GtkWidget *bare = bare_label_window();
  std::vector<BarePass> bare_passes;
  std::vector<std::function<void()>> sides;
  std::vector<int> reps;
  for (int n : holdings) {
    std::string path = write_holdings(work, "fast" + std::to_string(n), priced(n));
    std::string report = checked_pass(path, row_of(BTC_AUD, 1, BTC_AUD_ASK));
    bare_passes.push_back(bare_pass_of(path, priced(n), report));
  }
  std::string cash_path = write_holdings(work, "fast_cash", cash(1));
  bare_passes.push_back(
      bare_pass_of(cash_path, {}, checked_pass(cash_path, row_of(CASH_MARKET, 1.5, CASH_PRICE))));
  for (std::size_t k = 0; k < bare_passes.size(); ++k) {
    sides.push_back(pass_of(bare_passes[k].path));
    sides.emplace_back([&pass = bare_passes[k], bare] { run_bare_pass(pass, bare); });
    reps.insert(reps.end(), 2, k < std::size(holdings) ? std::max(1, 500 / holdings[k]) : 10000);
  }
  Args bare_fetch = curl_of(BTC_AUD);
  sides.emplace_back([] {
    if (get_crypto_price(BTC_AUD) == FETCH_FAILURE)
      fail("a fetch of " + std::string(BTC_AUD) + " failed");
  });
  sides.emplace_back([&bare_fetch] { bare_run(bare_fetch); });
  reps.insert(reps.end(), 2, 500);
  auto times = side_by_side(sides, 41, reps);
  gtk_widget_destroy(gtk_widget_get_toplevel(bare));
  Samples beyond[std::size(holdings)];
  for (std::size_t k = 0; k < std::size(holdings); ++k) {
    ratio_row("refresh, fast fake curl, N=" + std::to_string(holdings[k]), times[2 * k],
              times[2 * k + 1], {"%.1f us", 1e6}, "<= 1.03");
    for (std::size_t round = 0; round < times[2 * k].size(); ++round)
      beyond[k].push_back(times[2 * k][round] - times[2 * k + 1][round]);
  }
  std::size_t split = 2 * std::size(holdings);
  difference_row("  own cost of a pass besides its fetches (1 cash holding)", times[split],
                 times[split + 1], {"%.2f us", 1e6}, "-");
  difference_row("  own cost of one fetch, beyond a bare run", times[split + 2], times[split + 3],
                 {"%.1f us", 1e6}, "-");
  Samples per_holding, per_pass;
  for (std::size_t round = 0; round < beyond[0].size(); ++round) {
    double slope = (beyond[2][round] - beyond[1][round]) / (holdings[2] - holdings[1]);
    per_holding.push_back(slope);
    per_pass.push_back(beyond[0][round] - slope);
  }
  value_row("  own cost per priced holding (N=10 to 50)", per_holding, {"%.1f us", 1e6}, "-");
  value_row("  own cost per pass, beyond its holdings", per_pass, {"%.1f us", 1e6}, "-");
}

// What a pass's new text costs the toolkit, relayout and redraw: the CPU time from setting the
// text to the end of the frame that draws it, in the program's window against a bare label's.
// Each sample sets the other of two reports, which differ in one amount, as passes do.
void toolkit_cost(const kit::TempDir &work) {
  std::fprintf(stderr, "the toolkit's cost of a pass\n");
  GtkWidget *bare = bare_label_window();
  for (int lines : {5, 100, 600}) {
    std::vector<Holding> holdings = example_mix(lines);
    std::string texts[2];
    for (std::string &text : texts) {
      std::string path = write_holdings(work, "toolkit", holdings);
      text = checked_pass(path, row_of(BTC_AUD, holdings[0].amount, BTC_AUD_ASK));
      holdings[0].amount += 1;
    }
    auto next_text = [&texts](GtkWidget *label, int &turn) {
      gtk_label_set_text(GTK_LABEL(label), texts[turn++ % 2].c_str());
      draw(label);
    };
    int ours_turn = 0, bare_turn = 0;
    int reps = lines < 100 ? 5 : lines < 600 ? 2 : 1;
    auto cpu =
        side_by_side({[&] { next_text(output, ours_turn); }, [&] { next_text(bare, bare_turn); }},
                     21, {reps, reps}, cpu_ms_of);
    ratio_row("toolkit: a pass's relayout and redraw, CPU, " + std::to_string(lines) + " lines",
              cpu[0], cpu[1], MS, "-");
  }
  gtk_widget_destroy(gtk_widget_get_toplevel(bare));
}

void reading_and_composing(const kit::TempDir &work) {
  std::fprintf(stderr, "reading and composing, cash rows only\n");
  const int lines[] = {10, 1000, 10000, 100000};
  std::vector<std::function<void()>> sides;
  for (int n : lines) {
    std::string path = write_holdings(work, "cash" + std::to_string(n), cash(n));
    checked_pass(path, row_of(CASH_MARKET, 1.5, CASH_PRICE));
    sides.push_back(pass_of(path));
  }
  auto times = side_by_side(sides, 11, {2000, 50, 5, 1});
  for (std::size_t i = 0; i < std::size(lines); ++i)
    for (double &t : times[i])
      t /= lines[i];
  for (std::size_t i = 0; i < std::size(lines); ++i) {
    if (i == 1)
      continue;
    ratio_row("read and compose, " + std::to_string(lines[i]) + " cash lines, per line", times[i],
              times[1], {"%.3f us", 1e6}, "linear (against 1000)");
  }
}

std::string rejections(const Rejected &r) {
  return std::to_string(r.earlier) + " / " + std::to_string(r.other) + " / " +
         std::to_string(r.mid_draw) + " of " + std::to_string(r.read);
}

std::string same_or_not(bool same, const kit::Pixels &pixels, const char *apart = "") {
  return std::string(same ? "same pixels" : "DIFFERENT pixels") + apart + ", " +
         std::to_string(pixels.width) + " x " + std::to_string(pixels.height);
}

void memory_rows(const std::string &when, const std::vector<Memory> &ours,
                 const std::vector<Memory> &floor) {
  auto field = [](const std::vector<Memory> &all, double Memory::*of) {
    Samples values;
    for (const Memory &memory : all)
      values.push_back(memory.*of);
    return values;
  };
  ratio_row("  peak RSS (VmHWM) " + when, field(ours, &Memory::peak), field(floor, &Memory::peak),
            KIB, "<= 1.05");
  ratio_row("  PSS " + when, field(ours, &Memory::proportional),
            field(floor, &Memory::proportional), KIB, "<= 1.01");
  ratio_row("  anonymous RSS " + when, field(ours, &Memory::anonymous),
            field(floor, &Memory::anonymous), KIB, "<= 1.01");
}

// From exec to the first frame on the screen that shows the report's placeholder, the program
// against the bare window with the same text, in pairs; the warm-up pair's frames compared.
void first_paint(FrameWatcher &watcher, const std::string &holdings, const Drawn &placeholder,
                 const std::string &label, int pairs, const std::string &wall_target,
                 const std::string &cpu_target) {
  std::fprintf(stderr, "first paint, %s\n", label.c_str());
  kit::ChildSpec sides[] = {
      {.argv = {PROGRAM, holdings}, .capture_stderr = false},
      {.argv = {BARE_WINDOW, placeholder_of(holdings)}, .capture_stderr = false}};
  Wanted wanted[] = {{placeholder.program}, {placeholder.bare}};
  Samples wall[2], cpu[2];
  std::vector<Memory> memory[2];
  Rejected rejected[2];
  kit::Pixels first[2];
  for (int pair = -1; pair < pairs; ++pair)
    for (int side = 0; side < 2; ++side) {
      Frame frame = watcher.frame_showing(sides[side], wanted[side], rejected[side]);
      if (pair < 0) {
        first[side] = std::move(frame.window);
        continue;
      }
      wall[side].push_back(frame.wall_ms);
      cpu[side].push_back(frame.cpu_ms);
      memory[side].push_back(frame.memory);
    }
  ratio_row("first paint, wall, " + label, wall[0], wall[1], MS, wall_target);
  ratio_row("first paint, CPU, " + label, cpu[0], cpu[1], MS, cpu_target);
  memory_rows("at first paint, " + label, memory[0], memory[1]);
  text_row("  first frames, program and bare window, " + label,
           same_or_not(first[0] == first[1], first[0]), "", "same");
  text_row("  frames turned away: placeholder / other / mid-draw, " + label,
           rejections(rejected[0]), rejections(rejected[1]), "-");
}

// From exec to the first frame that shows the live report, the program with the real curl
// against the bare window, which after its first frame and the first delay runs the same
// fetches and shows the same report; the warm-up pair's live frames compared.
void first_live_report(FrameWatcher &watcher, const LiveExample &live, const Drawn &placeholder,
                       const kit::Pixels &bare_live_drawing, int pairs) {
  std::fprintf(stderr, "first live report, real curl against the stand-in\n");
  kit::ExchangeStandin standin;
  g_setenv("CURL_HOME", standin.curl_home().c_str(), TRUE);
  std::string placeholder_text = placeholder_of(EXAMPLE);
  kit::ChildSpec sides[] = {{.argv = {PROGRAM, EXAMPLE}, .capture_stderr = false},
                            {.argv = bare_live(placeholder_text, live.text, 1, priced_markets()),
                             .capture_stderr = false}};
  Wanted wanted[] = {{live.program, live.time, &placeholder.program},
                     {bare_live_drawing, live.time, &placeholder.bare}};
  Samples wall[2];
  Rejected rejected[2];
  kit::Pixels first[2];
  for (int pair = -1; pair < pairs; ++pair)
    for (int side = 0; side < 2; ++side) {
      Frame frame = watcher.frame_showing(sides[side], wanted[side], rejected[side]);
      if (pair < 0)
        first[side] = std::move(frame.window);
      else
        wall[side].push_back(frame.wall_ms);
    }
  ratio_row("first live report, real curl, 4 priced", wall[0], wall[1], MS, "<= 1.03");
  text_row("  live frames, program and bare window",
           same_or_not(kit::shows(first[0], first[1], live.time), first[0], " but the time"), "",
           "same");
  text_row("  frames turned away: placeholder / other / mid-draw", rejections(rejected[0]),
           rejections(rejected[1]), "-");
  g_unsetenv("CURL_HOME");
}

// Starts every launch at once and, each time all of them have stopped themselves (as the probe
// and the bare window do at the points to be measured), reads their memory and lets them go
// on; for each launch, its memory at each stop. Read at the same moment, the sides share pages
// with the same other processes.
std::vector<std::vector<Memory>> memory_at_stops(const std::vector<kit::ChildSpec> &launches,
                                                 int stops) {
  std::vector<std::unique_ptr<kit::Child>> children;
  for (const kit::ChildSpec &launch : launches)
    children.push_back(std::make_unique<kit::Child>(launch));
  std::vector<std::vector<Memory>> seen(launches.size());
  for (int stop = 1; stop <= stops; ++stop) {
    for (const auto &child : children) {
      auto said = [&] { return std::ranges::count(child->out(), '\n') >= stop; };
      auto stopped = [&] {
        std::optional<kit::ProcStat> stat = kit::proc_stat(child->pid());
        return stat && stat->state == 'T';
      };
      if (!child->collect_until(said) || !kit::poll_until(stopped))
        fail("a process to be measured did not stop: " + child->out());
    }
    for (std::size_t i = 0; i < children.size(); ++i)
      seen[i].push_back(memory_of(children[i]->pid()));
    for (const auto &child : children)
      kill(child->pid(), SIGCONT);
  }
  return seen;
}

void memory_after_100_passes(const std::string &live_example) {
  std::fprintf(stderr, "memory\n");
  kit::ChildSpec probe{.argv = {MEMORY_PROBE, "--peak", EXAMPLE, "100"}, .capture_stderr = false};
  kit::ChildSpec bare{.argv =
                          bare_live(placeholder_of(EXAMPLE), live_example, 100, priced_markets()),
                      .capture_stderr = false};
  std::vector<Memory> ours, floor;
  for (int pair = 0; pair < 7; ++pair) {
    auto seen = memory_at_stops({probe, bare}, 1);
    ours.push_back(seen[0][0]);
    floor.push_back(seen[1][0]);
  }
  memory_rows("after 100 drawn passes", ours, floor);
}

void resident_growth_over_passes(const kit::TempDir &work) {
  std::fprintf(stderr, "resident memory over 10 000 passes\n");
  std::vector<Holding> mixed = cash(20);
  mixed.push_back({BTC_AUD, 0.05});
  kit::ChildSpec probe{.argv = {MEMORY_PROBE, "--resident", write_holdings(work, "mixed", mixed)},
                       .capture_stderr = false};
  Samples at_100, at_10000;
  for (int run = 0; run < 3; ++run) {
    std::vector<Memory> seen = memory_at_stops({probe}, 2)[0];
    at_100.push_back(seen[0].resident);
    at_10000.push_back(seen[1].resident);
  }
  ratio_row("RSS (VmRSS) at pass 10 000, against pass 100", at_10000, at_100, KIB, "flat (1.00)");
}

// Context switches of every thread of pid so far.
double switches_of(pid_t pid) {
  double switches = 0;
  for (const auto &task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    std::optional<std::string> status =
        kit::proc_text(pid, "task/" + task.path().filename().string() + "/status");
    if (!status)
      continue;
    for (const char *kind : {"voluntary_ctxt_switches", "nonvoluntary_ctxt_switches"})
      switches += static_cast<double>(kit::proc_field(*status, kind).value_or(0));
  }
  return switches;
}

// Both windows stand side by side from 1 s to 9 s after their start, between the first refresh
// and the next; each second is a pair.
void idle_cpu_and_switches(const kit::TempDir &work) {
  std::fprintf(stderr, "idle, 1 s to 9 s after start\n");
  std::string only_cash = write_holdings(work, "idle", {{CASH_MARKET, 250}});
  kit::Child program({.argv = {PROGRAM, only_cash}, .capture_stderr = false});
  kit::Child bare({.argv = {BARE_WINDOW, placeholder_of(only_cash)}, .capture_stderr = false});
  pid_t pids[] = {program.pid(), bare.pid()};
  auto start = kit::Clock::now();
  Samples cpu[2], switches[2];
  double cpu_from[2], switches_from[2];
  for (int second = 1; second <= 9; ++second) {
    std::this_thread::sleep_until(start + std::chrono::seconds(second));
    for (int side = 0; side < 2; ++side) {
      std::optional<double> cpu_now = kit::cpu_ms(pids[side]);
      if (!cpu_now)
        fail("a window ended while idle");
      double switches_now = switches_of(pids[side]);
      if (second > 1) {
        cpu[side].push_back(*cpu_now - cpu_from[side]);
        switches[side].push_back(switches_now - switches_from[side]);
      }
      cpu_from[side] = *cpu_now;
      switches_from[side] = switches_now;
    }
  }
  difference_row("idle CPU time a second, between refreshes", cpu[0], cpu[1], {"%.3f ms"},
                 "none (0 ms)");
  difference_row("idle context switches a second, all threads", switches[0], switches[1], {"%.0f"},
                 "none (0)");
}

int run_all() {
  kit::TempDir work;
  FrameWatcher watcher;
  // The real window without its timer, so that only the passes made here run.
  builder();
  connect_signals();
  draw(output);

  LiveExample live = refresh_against_real_curl(work, watcher);

  kit::put_first_on_path(FAST_CURL_DIR);
  own_cost_against_fast_curl(work);
  std::string live_fast = checked_pass(EXAMPLE, row_of(BTC_AUD, 1, BTC_AUD_ASK));
  toolkit_cost(work);
  std::string priced_300 = write_holdings(work, "priced300", priced(300));
  Drawn example_placeholder{program_drawing(watcher, placeholder_of(EXAMPLE)), {}};
  Drawn priced_300_placeholder{program_drawing(watcher, placeholder_of(priced_300)), {}};
  // Last in this process: the loop must not lay these reports out.
  reading_and_composing(work);
  kit::take_down_window();

  // The bare window's own drawings, with nothing else on the screen.
  auto bare_drawing = [&](const std::string &text) {
    return watcher.settled({.argv = {BARE_WINDOW, text}, .capture_stderr = false});
  };
  example_placeholder.bare = bare_drawing(placeholder_of(EXAMPLE));
  priced_300_placeholder.bare = bare_drawing(placeholder_of(priced_300));
  kit::Pixels bare_live_drawing = bare_drawing(live.text);
  text_row("drawings expected, program and bare window: placeholder, 5 holdings",
           same_or_not(example_placeholder.program == example_placeholder.bare,
                       example_placeholder.program),
           "", "same");
  text_row("drawings expected, program and bare window: placeholder, 300 priced",
           same_or_not(priced_300_placeholder.program == priced_300_placeholder.bare,
                       priced_300_placeholder.program),
           "", "same");
  text_row("drawings expected, program and bare window: live report",
           same_or_not(live.program == bare_live_drawing, live.program), "", "same");

  // The program's first refresh takes the fast fake curl here.
  first_paint(watcher, EXAMPLE, example_placeholder, "5 holdings", 60, "<= 1.05", "<= 1.04");
  first_paint(watcher, priced_300, priced_300_placeholder, "300 priced", 60, "<= 1.10", "<= 1.10");
  kit::put_first_on_path("/usr/bin");
  first_live_report(watcher, live, example_placeholder, bare_live_drawing, 40);
  kit::put_first_on_path(FAST_CURL_DIR);
  memory_after_100_passes(live_fast);
  resident_growth_over_passes(work);
  idle_cpu_and_switches(work);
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
