// Speed, memory and idle figures of the program, each measured beside its floor in this one
// run: the two sides interleaved, A B A B ..., and their medians compared. Prints one table and
// judges nothing. Run under an X display; the memory and idle figures come from processes of
// their own, started from this same binary with one of the modes below.
#include "portfolio_ticker.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#ifndef PROGRAM
#error "PROGRAM names the program's binary"
#endif
#ifndef FAST_CURL
#error "FAST_CURL names the fast fake curl"
#endif
#ifndef EXCHANGE_STANDIN
#error "EXCHANGE_STANDIN names the exchange's stand-in"
#endif

extern char **environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Args = std::vector<std::string>;

// The markets the stand-in prices, taken in turn for N priced holdings.
const char *const PRICED[] = {"BTC-AUD", "ETH-AUD", "SOL-AUD", "USDT-AUD"};

// What the window shows for the example holdings file of the memory figure: the minimal
// window's text.
const char REPORT[] = "                 Last update: 14:03:27 \n"
                      "Market\n"
                      " BTC-AUD : $  45010.5000\n"
                      " ETH-AUD : $   3000.2500\n"
                      " SOL-AUD : $    190.4200\n"
                      " USDT-AUD : $      1.5123\n"
                      " \n"
                      "Portfolio\n"
                      " BTC-AUD |        0.05 | $     2250.53\n"
                      " ETH-AUD |        1.50 | $     4500.38\n"
                      " SOL-AUD |       12.00 | $     2285.04\n"
                      " USDT-AUD |      100.00 | $      151.23\n"
                      " AUD-AUD |      250.00 | $      250.00\n"
                      " \n"
                      "Total:                   $     9437.18";

[[noreturn]] void fail(const std::string &what) {
  throw std::runtime_error(what);
}

[[noreturn]] void fail_system(const std::string &what) {
  fail(what + ": " + std::strerror(errno));
}

class Fd {
public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0)
      close(fd_);
    fd_ = -1;
  }

private:
  int fd_;
};

struct Pipe {
  Pipe() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) == -1)
      fail_system("pipe2");
    read_end.emplace(ends[0]);
    write_end.emplace(ends[1]);
  }
  std::optional<Fd> read_end, write_end;
};

class FileActions {
public:
  FileActions() {
    if ((errno = posix_spawn_file_actions_init(&actions_)) != 0)
      fail_system("posix_spawn_file_actions_init");
  }
  FileActions(const FileActions &) = delete;
  FileActions &operator=(const FileActions &) = delete;
  ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
  posix_spawn_file_actions_t *get() { return &actions_; }

private:
  posix_spawn_file_actions_t actions_;
};

// A process started from the search path, with its standard output on stdout_fd unless that is
// -1; waited for when the object goes, and sent SIGTERM first when it was started to be stopped.
class Child {
public:
  Child(const Args &args, int stdout_fd, bool stop_at_end = false) : stop_(stop_at_end) {
    FileActions actions;
    if (stdout_fd != -1 &&
        (errno = posix_spawn_file_actions_adddup2(actions.get(), stdout_fd, STDOUT_FILENO)) != 0)
      fail_system("posix_spawn_file_actions_adddup2");
    std::vector<char *> argv;
    for (const std::string &arg : args)
      argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    errno = posix_spawnp(&pid_, argv[0], actions.get(), nullptr, argv.data(), environ);
    if (errno != 0)
      fail_system("cannot start " + args[0]);
  }
  Child(const Child &) = delete;
  Child &operator=(const Child &) = delete;
  ~Child() {
    if (stop_)
      kill(pid_, SIGTERM);
    wait();
  }
  pid_t pid() const { return pid_; }
  // The exit status, or -1 when it did not exit by itself.
  int wait() {
    while (!waited_ && waitpid(pid_, &status_, 0) == -1 && errno == EINTR) {
    }
    waited_ = true;
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
  }

private:
  pid_t pid_ = -1;
  bool stop_;
  bool waited_ = false;
  int status_ = 0;
};

std::string read_to_end(int fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got == -1 && errno == EINTR)
      continue;
    if (got <= 0)
      return text;
    text.append(buffer, static_cast<std::size_t>(got));
  }
}

// Runs args to their end, their standard output read to its end: what a bare run costs.
std::string run_to_end(const Args &args) {
  Pipe out;
  Child child(args, out.write_end->get());
  out.write_end->reset();
  std::string text = read_to_end(out.read_end->get());
  if (child.wait() != 0)
    fail(args[0] + " failed");
  return text;
}

// A fresh directory, removed with its contents at the end of its scope.
class TempDir {
public:
  TempDir() {
    g_autoptr(GError) error = nullptr;
    g_autofree char *made = g_dir_make_tmp("ticker_bench-XXXXXX", &error);
    if (made == nullptr)
      throw std::runtime_error(error->message);
    path_ = made;
  }
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  fs::path write(const std::string &name, const std::string &content) const {
    fs::path file = path_ / name;
    std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
    return file;
  }
  const fs::path &path() const { return path_; }

private:
  fs::path path_;
};

// The exchange's stand-in, serving while the object lives; curl reaches it with CURL_HOME=dir().
class Standin {
public:
  Standin() {
    Pipe out;
    child_.emplace(Args{"python3", EXCHANGE_STANDIN, dir_.path().string()}, out.write_end->get(),
                   true);
    out.write_end->reset();
    if (read_to_line_end(out.read_end->get()).empty())
      fail("the exchange stand-in did not start");
  }
  const fs::path &dir() const { return dir_.path(); }

private:
  static std::string read_to_line_end(int fd) {
    std::string line;
    char c;
    while (read(fd, &c, 1) == 1 && c != '\n')
      line += c;
    return line;
  }
  TempDir dir_;
  std::optional<Child> child_;
};

std::string rows(const std::vector<std::string> &markets, const char *amount) {
  std::string text;
  for (const std::string &market : markets)
    text += market + "," + amount + "\n";
  return text;
}

std::vector<std::string> priced_markets(int n) {
  std::vector<std::string> markets;
  for (int i = 0; i < n; ++i)
    markets.emplace_back(PRICED[i % std::size(PRICED)]);
  return markets;
}

std::string cash_rows(int n) {
  return rows(std::vector<std::string>(static_cast<std::size_t>(n), "AUD-AUD"), "1.5");
}

Args curl_of(const std::string &market) {
  return {"curl", "-s", "https://api.btcmarkets.net/v3/markets/" + market + "/ticker"};
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  std::size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

double seconds_of(const std::function<void()> &step, int reps) {
  auto start = Clock::now();
  for (int i = 0; i < reps; ++i)
    step();
  return std::chrono::duration<double>(Clock::now() - start).count() / reps;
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

// One refresh pass, checked to have shown a report: a pass that gave up would time a failure.
void checked_pass(const char *expected) {
  gtk_label_set_text(GTK_LABEL(output), "");
  update(nullptr);
  if (std::strstr(gtk_label_get_text(GTK_LABEL(output)), expected) == nullptr)
    fail(std::string("a pass did not show ") + expected);
}

// Counts the widget's draws while it lives.
class DrawCounter {
public:
  explicit DrawCounter(GtkWidget *widget)
      : widget_(widget),
        handler_(g_signal_connect_after(widget, "draw", G_CALLBACK(on_draw), this)) {}
  DrawCounter(const DrawCounter &) = delete;
  DrawCounter &operator=(const DrawCounter &) = delete;
  ~DrawCounter() { g_signal_handler_disconnect(widget_, handler_); }
  int count() const { return count_; }

private:
  static gboolean on_draw(GtkWidget *, cairo_t *, gpointer self) {
    ++static_cast<DrawCounter *>(self)->count_;
    return FALSE;
  }
  GtkWidget *widget_;
  gulong handler_;
  int count_ = 0;
};

// A flag raised after ms milliseconds of the main loop.
class Deadline {
public:
  explicit Deadline(guint ms) : source_(g_timeout_add(ms, on_time, this)) {}
  Deadline(const Deadline &) = delete;
  Deadline &operator=(const Deadline &) = delete;
  ~Deadline() {
    if (!passed_)
      g_source_remove(source_);
  }
  bool passed() const { return passed_; }

private:
  static gboolean on_time(gpointer self) {
    static_cast<Deadline *>(self)->passed_ = true;
    return G_SOURCE_REMOVE;
  }
  guint source_;
  bool passed_ = false;
};

// Runs the main loop until the widget has been laid out and drawn once more.
void iterate_until_drawn(GtkWidget *widget) {
  DrawCounter draws(widget);
  Deadline deadline(30000);
  while (draws.count() == 0 && !deadline.passed())
    gtk_main_iteration();
  if (draws.count() == 0)
    fail("the label was not drawn within 30 s");
}

void iterate_until_idle() {
  while (gtk_events_pending())
    gtk_main_iteration();
}

// A field of /proc/self/status in KiB, such as VmHWM (the peak resident set) or VmRSS.
long status_kib(const std::string &field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with(field + ":"))
      return std::stol(line.substr(field.size() + 1));
  fail("no " + field + " in /proc/self/status");
}

void build_program_window(const char *holdings) {
  builder();
  connect_signals();
  file_address = holdings;
  if (initial_update() == -1)
    fail("cannot open the holdings file");
  iterate_until_drawn(output);
}

GtkWidget *build_minimal_window() {
  GtkWidget *minimal = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget *label = gtk_label_new(REPORT);
  // Columns need a monospace font; loading it is part of showing any such report.
  g_autoptr(PangoFontDescription) font = pango_font_description_from_string("monospace");
  g_autoptr(PangoAttrList) attributes = pango_attr_list_new();
  pango_attr_list_insert(attributes, pango_attr_font_desc_new(font));
  gtk_label_set_attributes(GTK_LABEL(label), attributes);
  gtk_container_add(GTK_CONTAINER(minimal), label);
  gtk_widget_show_all(minimal);
  iterate_until_drawn(label);
  return minimal;
}

// The modes of the processes of their own. Each prints its figures on one line.

int peak_program(const char *holdings, int passes) {
  build_program_window(holdings);
  for (int i = 0; i < passes; ++i) {
    update(nullptr);
    iterate_until_drawn(output);
  }
  std::printf("%ld\n", status_kib("VmHWM"));
  return 0;
}

int peak_minimal() {
  build_minimal_window();
  std::printf("%ld\n", status_kib("VmHWM"));
  return 0;
}

// Drawing at every pass would wait for the frame clock each time; the label is drawn whenever
// the clock comes round instead.
int resident_over_passes(const char *holdings) {
  build_program_window(holdings);
  long at_100 = 0;
  for (int pass = 1; pass <= 10000; ++pass) {
    update(nullptr);
    iterate_until_idle();
    if (pass == 100)
      at_100 = status_kib("VmRSS");
  }
  std::printf("%ld %ld\n", at_100, status_kib("VmRSS"));
  return 0;
}

int idle_minimal() {
  build_minimal_window();
  gtk_main();
  return 0;
}

// The table, printed at the end.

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
  Row heading{"measure", "ours", "floor", "ratio", "target"};
  std::size_t widths[5] = {};
  auto cells = [](const Row &row) {
    return std::vector<const std::string *>{&row.measure, &row.ours, &row.floor, &row.ratio,
                                            &row.target};
  };
  table.insert(table.begin(), heading);
  for (const Row &row : table)
    for (std::size_t i = 0; i < 5; ++i)
      widths[i] = std::max(widths[i], cells(row)[i]->size());
  for (const Row &row : table) {
    std::string line = "| ";
    for (std::size_t i = 0; i < 5; ++i) {
      const std::string &cell = *cells(row)[i];
      std::string pad(widths[i] - cell.size(), ' ');
      line += (i == 0 ? cell + pad : pad + cell) + " | ";
    }
    std::printf("%s\n", line.substr(0, line.size() - 1).c_str());
    if (&row == &table.front()) {
      std::string rule = "|";
      for (std::size_t i = 0; i < 5; ++i)
        rule += std::string(widths[i] + 1, '-') + (i == 0 ? "-|" : ":|");
      std::printf("%s\n", rule.c_str());
    }
  }
}

// The sections of the main run.

void refresh_against_real_curl(const TempDir &work) {
  std::fprintf(stderr, "refresh, real curl against the stand-in\n");
  Standin standin;
  g_setenv("CURL_HOME", standin.dir().c_str(), TRUE);
  for (int n : {1, 10, 50}) {
    std::vector<std::string> markets = priced_markets(n);
    work.write("holdings", rows(markets, "1"));
    if (run_to_end(curl_of(markets[0])).find("bestAsk") == std::string::npos)
      fail("curl does not reach the stand-in");
    checked_pass("45010.5000");
    int reps = std::max(1, 10 / n);
    auto times = side_by_side({[] { update(nullptr); },
                               [&] {
                                 for (const std::string &market : markets)
                                   run_to_end(curl_of(market));
                               }},
                              9, {reps, reps});
    add_row({"refresh, real curl, N=" + std::to_string(n), format("%.2f ms", times[0] * 1e3),
             format("%.2f ms", times[1] * 1e3), format("%.3f", times[0] / times[1]), "<= 1.05"});
  }
  g_unsetenv("CURL_HOME");
}

// Our cost is the pass's time beyond its fetches; its growth from N=10 to N=50 is the cost of
// one more priced holding, the rest a cost of the pass itself.
void own_cost_against_fast_curl(const TempDir &work) {
  std::fprintf(stderr, "refresh, fast fake curl\n");
  const int holdings[] = {1, 10, 50};
  double beyond_us[std::size(holdings)];
  Args call = curl_of("BTC-AUD");
  for (std::size_t k = 0; k < std::size(holdings); ++k) {
    int n = holdings[k];
    work.write("holdings", rows(priced_markets(n), "1"));
    checked_pass("45010.5000");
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

void reading_and_composing(const TempDir &work) {
  std::fprintf(stderr, "reading and composing, cash rows only\n");
  const int lines[] = {10, 1000, 10000, 100000};
  std::vector<std::string> paths;
  for (int n : lines)
    paths.push_back(work.write("cash" + std::to_string(n), cash_rows(n)).string());
  std::vector<std::function<void()>> sides;
  for (const std::string &path : paths) {
    file_address = path.c_str();
    checked_pass("Total:");
    sides.emplace_back([&path] {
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

// The toolkit's own figure: laying out and drawing the label, which is not the program's.
void toolkit_layout(const TempDir &work) {
  std::fprintf(stderr, "the toolkit laying out the label\n");
  const int lines[] = {250, 500, 1000};
  std::vector<std::function<void()>> sides;
  std::vector<std::string> paths;
  for (int n : lines)
    paths.push_back(work.write("layout" + std::to_string(n), cash_rows(n)).string());
  for (const std::string &path : paths)
    sides.emplace_back([&path] {
      file_address = path.c_str();
      update(nullptr);
      iterate_until_drawn(output);
    });
  auto times = side_by_side(sides, 3, {1, 1, 1});
  for (std::size_t i = 0; i < std::size(lines); ++i)
    add_row({"toolkit: lay out and draw " + std::to_string(lines[i]) + " lines (not ours)",
             format("%.1f ms", times[i] * 1e3), i == 0 ? "" : format("%.1f ms", times[i - 1] * 1e3),
             i == 0 ? "" : format("%.2f", times[i] / times[i - 1]), "-"});
}

long number_from(const Args &args) {
  std::string text = run_to_end(args);
  return std::stol(text);
}

void memory(const TempDir &work, const std::string &self) {
  std::fprintf(stderr, "memory\n");
  std::string example =
      work.write("example", "BTC-AUD,0.05\nETH-AUD,1.5\nSOL-AUD,12\nUSDT-AUD,100\nAUD-AUD,250\n")
          .string();
  std::vector<double> ours, floor;
  for (int s = 0; s < 5; ++s) {
    ours.push_back(static_cast<double>(number_from({self, "--peak-program", example, "100"})));
    floor.push_back(static_cast<double>(number_from({self, "--peak-minimal"})));
  }
  double a = median(ours), b = median(floor);
  add_row({"peak RSS (VmHWM) after 100 drawn passes", format("%.0f KiB", a), format("%.0f KiB", b),
           format("%.3f", a / b), "<= 1.05"});

  std::string mixed = work.write("mixed", cash_rows(20) + "BTC-AUD,0.05\n").string();
  std::istringstream figures(run_to_end({self, "--resident", mixed}));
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

void idle(const TempDir &work, const std::string &self) {
  std::fprintf(stderr, "idle, 1 s to 9 s after start\n");
  std::string cash = work.write("idle", "AUD-AUD,250\n").string();
  Child program({PROGRAM, cash}, -1, true);
  Child minimal({self, "--idle-minimal"}, -1, true);
  auto start = Clock::now();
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

int bench(const std::string &self) {
  TempDir work;
  builder();
  connect_signals();
  std::string holdings = work.write("holdings", "BTC-AUD,1\n").string();
  file_address = holdings.c_str();
  iterate_until_drawn(output);

  refresh_against_real_curl(work);

  TempDir fast;
  fs::copy_file(FAST_CURL, fast.path() / "curl");
  const char *path = g_getenv("PATH");
  std::string with_fast = fast.path().string() + ":" + (path != nullptr ? path : "/usr/bin:/bin");
  g_setenv("PATH", with_fast.c_str(), TRUE);
  own_cost_against_fast_curl(work);
  toolkit_layout(work);
  // Last in this process: the loop must not lay these reports out.
  reading_and_composing(work);

  memory(work, self);
  idle(work, self);
  print_table();
  return 0;
}

} // namespace

int main(int argc, char *argv[]) {
  try {
    gtk_init(nullptr, nullptr);
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "--peak-program" && argc == 4)
      return peak_program(argv[2], std::stoi(argv[3]));
    if (mode == "--peak-minimal")
      return peak_minimal();
    if (mode == "--resident" && argc == 3)
      return resident_over_passes(argv[2]);
    if (mode == "--idle-minimal")
      return idle_minimal();
    if (argc == 1)
      return bench(self);
    std::fprintf(stderr, "usage: %s\n", argv[0]);
    return 2;
  } catch (const std::exception &error) {
    std::fprintf(stderr, "ticker_bench: %s\n", error.what());
    return 1;
  }
}
