// Process-wide handles and the functions the sources call across files, in parts by who uses
// them: the owning types, the program's wiring, the fetch, and the report's parts.
#pragma once

#include <gtk/gtk.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <string_view>
#include <unistd.h>
#include <utility>

// Owning types: the program's, and the menu's launcher's (launcher/open.cpp) too.

// Owns one file descriptor; closing keeps errno as it was.
class Fd {
public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd &operator=(Fd &&other) noexcept {
    if (this != &other) {
      reset();
      fd_ = other.release();
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  // Hands the descriptor over to a new owner.
  int release() { return std::exchange(fd_, -1); }
  void reset() {
    if (fd_ < 0)
      return;
    int saved = errno;
    close(fd_);
    errno = saved;
    fd_ = -1;
  }

private:
  int fd_;
};

// Owns one stdio stream; closing keeps errno as it was.
struct FileCloser {
  void operator()(FILE *file) const {
    int saved = errno;
    std::fclose(file);
    errno = saved;
  }
};
using File = std::unique_ptr<FILE, FileCloser>;

// The program's wiring, for main.cpp and the in-process tests: the window (builder.cpp), its
// keys (logic.cpp) and the refresh (update.cpp, below with the report's parts).

extern GtkWidget *window;
// Cleared by the toolkit when the label is destroyed with its window.
extern GtkWidget *output;

void builder();

void connect_signals();
gboolean on_key_input(GtkWidget *widget, GdkEventKey *event, gpointer user_data);

// The fetch (get_crypto_price.cpp): one market's best ask through curl, and the reader of its
// reply, which the fetch tests and the reply fuzzer call directly.

// What get_crypto_price returns when it has no price; a real price of exactly -1 is lost in it.
constexpr double FETCH_FAILURE = -1.0;
// How long a fetch may take, from curl's start to its end: half the refresh period, so that a
// stalled exchange leaves the window answering for at least half of every period.
constexpr std::chrono::seconds FETCH_TIME_LIMIT(5);
// A new string with the ticker URL for one market, the identifier encoded as one literal path
// segment; empty for "." and "..", which no URL names as a segment.
GString *ticker_url(std::string_view market);
// White space in a ticker reply, one set a role. Around the member's colon the reader skips
// ASCII white space as GLib has it, without the vertical tab. A bare value ends, and the number
// may not start, at white space as the C library's conversions skip it, the vertical tab
// included, so that no number is read across white space the conversion would pass over.
constexpr std::string_view SPACE_AROUND_COLON = " \t\n\f\r";
constexpr std::string_view CONVERSION_SPACE = " \t\n\v\f\r";
// The best ask read from the first line of a ticker reply, its line break included if it had
// one, or -1.0 unless that number is the member's whole value and ends inside the line.
double parse_best_ask(std::string_view line);
// The market's best ask from the exchange, or -1.0 on any failure, a fetch that outlasts
// FETCH_TIME_LIMIT included (curl is then killed). Prints nothing.
double get_crypto_price(const char *market);

// The report's parts (update.cpp), which the tests, the holdings fuzzer and the benchmark use
// to compose what the program shows with its own code, then the refresh that uses them.

// The holdings file's path: the command-line argument itself.
extern const char *file_address;
// 0 until the first refresh that opened the holdings file.
extern int has_initialized;

// The cash row's identifier: priced at 1, never fetched, no market row.
constexpr char CASH_MARKET[] = "AUD-AUD";
constexpr double CASH_PRICE = 1.0;
// Size of the buffer that a holdings file is read through, piece by piece.
constexpr std::size_t LINE_SIZE = 1024;

// The holdings file at path opened for reading past any byte-order mark, or null unless it is a
// regular file (or a link to one) that opens. Prints nothing.
File open_holdings(const char *path);
// Reads the next piece of a holdings file, a line or at most LINE_SIZE - 1 bytes of one, and
// splits it: the identifier before its first comma, then the amount after it under the process
// locale. Returns how many of the two were read (0, 1 or 2), or -1 when no piece is left.
int next_holding(FILE *file, char (&market)[LINE_SIZE], double *amount);
// A new market section: its header with the time of the pass, rows to follow.
GString *new_market_section(const char *time);
GString *new_portfolio_section();
// Appends one holding's rows: its market row, unless it is cash, and its portfolio row.
void append_holding(GString *market_section, GString *portfolio_section, const char *market,
                    double amount, double price);
// A new string with the report text, as the window shows it.
GString *new_report(const GString *market_section, const GString *portfolio_section, double total);

// The placeholder's text for a holdings file opened past its byte-order mark: a row with zeros
// for every piece that has an identifier, and the time 00:00:00.
GString *new_placeholder_report(FILE *file);

// Both refresh sources run below input and drawing, so that a key or a close that comes during
// a long pass acts as soon as the pass returns.
constexpr gint REFRESH_PRIORITY = G_PRIORITY_LOW;
// One refresh, the callback of both timeout sources: FALSE on the first call that opens the
// holdings file, on any call that cannot open it, and once the window is gone; TRUE otherwise.
gboolean update(gpointer user_data);
// Shows the placeholder report and registers the periodic refresh. Returns that source's
// identifier, or -1 if the holdings file cannot be opened.
int initial_update();
// Registers the first refresh, due 10 ms from now but held until the window's first frame has
// reached the display, and holds the periodic source until that refresh is over. However late the
// loop starts, the first call of update is the first refresh's, so that its FALSE removes that
// source and the period stays; the period keeps its own time, so one pass follows at once if it
// fell due.
void schedule_first_refresh(guint period);
