#include "portfolio_ticker.h"

#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

const char *file_address;
int has_initialized = 0;

namespace {

constexpr guint REFRESH_PERIOD_MS = 10000;
constexpr guint FIRST_REFRESH_MS = 10;

// The path as its own bytes, whatever the locale's character set: g_print would convert it.
void print_failed_open() {
  std::printf("Failed to open: %s\n", file_address);
  std::fflush(stdout);
}

// Only a regular file (or a link to one) can be read to its end: a directory reads as nothing,
// a device may never end and a FIFO would block the open itself.
Fd open_regular_file(const char *path) {
  Fd fd(open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  struct stat info;
  if (fd.get() < 0 || fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
    return Fd(-1);
  int flags = fcntl(fd.get(), F_GETFL);
  if (flags == -1 || fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) == -1)
    return Fd(-1);
  return fd;
}

// The holdings file opened afresh, or null once the message is printed.
File open_holdings_or_say() {
  File file = open_holdings(file_address);
  if (!file)
    print_failed_open();
  return file;
}

// Splits a piece of the holdings file; how many of identifier and amount it held.
int parse_holding(const char *line, char (&market)[LINE_SIZE], double *amount) {
  static_assert(LINE_SIZE == 1024, "the field width in the pattern is LINE_SIZE - 1");
  int read = std::sscanf(line, "%1023[^,],%lf", market, amount);
  return read < 0 ? 0 : read;
}

bool is_cash(const char *market) {
  return std::strcmp(market, CASH_MARKET) == 0;
}

void show_report(const GString *report) {
  if (output == nullptr)
    return;
  // The label takes UTF-8 only; bytes of a garbled holdings file show as replacement characters.
  g_autofree char *text = g_utf8_make_valid(report->str, report->len);
  gtk_label_set_text(GTK_LABEL(output), text);
}

// Spreadsheets write a UTF-8 byte-order mark at the start.
void skip_byte_order_mark(FILE *file) {
  static const unsigned char mark[] = {0xEF, 0xBB, 0xBF};
  unsigned char start[sizeof mark];
  std::size_t got = std::fread(start, 1, sizeof start, file);
  if (got != sizeof mark || std::memcmp(start, mark, sizeof mark) != 0)
    std::rewind(file);
}

} // namespace

File open_holdings(const char *path) {
  Fd fd = open_regular_file(path);
  File file(fd.get() < 0 ? nullptr : fdopen(fd.get(), "r"));
  if (!file)
    return nullptr;
  fd.release();
  skip_byte_order_mark(file.get());
  return file;
}

int next_holding(FILE *file, char (&market)[LINE_SIZE], double *amount) {
  char line[LINE_SIZE];
  // A read error ends the file as its end does.
  if (std::fgets(line, sizeof line, file) == nullptr)
    return -1;
  return parse_holding(line, market, amount);
}

GString *new_market_section(const char *time) {
  GString *section = g_string_new(nullptr);
  g_string_printf(section, "                 Last update: %s \nMarket\n", time);
  return section;
}

GString *new_portfolio_section() {
  return g_string_new("\nPortfolio\n");
}

void append_holding(GString *market_section, GString *portfolio_section, const char *market,
                    double amount, double price) {
  if (!is_cash(market))
    g_string_append_printf(market_section, " %s : $ %11.4lf\n", market, price);
  g_string_append_printf(portfolio_section, " %s | %11.2lf | $ %11.2lf\n", market, amount,
                         amount * price);
}

GString *new_report(const GString *market_section, const GString *portfolio_section, double total) {
  GString *report = g_string_new(nullptr);
  g_string_printf(report, "%s %s \nTotal:                   $ %11.2lf", market_section->str,
                  portfolio_section->str, total);
  return report;
}

gboolean update(gpointer) {
  // The window is gone and the loop is ending; no fetch is worth making for it.
  if (output == nullptr)
    return FALSE;
  File file = open_holdings_or_say();
  if (!file) {
    gtk_main_quit();
    return FALSE;
  }

  double total = 0;
  g_autoptr(GDateTime) now = g_date_time_new_now_local();
  g_autofree char *time = g_date_time_format(now, "%H:%M:%S");
  g_autoptr(GString) market_section = new_market_section(time);
  g_autoptr(GString) portfolio_section = new_portfolio_section();

  char market[LINE_SIZE];
  double amount;
  int fields;
  bool abandoned = false;
  while ((fields = next_holding(file.get(), market, &amount)) != -1) {
    if (fields != 2)
      continue;
    double price = is_cash(market) ? CASH_PRICE : get_crypto_price(market);
    if (price == FETCH_FAILURE) {
      abandoned = true;
      break;
    }
    append_holding(market_section, portfolio_section, market, amount, price);
    total += amount * price;
  }
  if (!abandoned) {
    g_autoptr(GString) report = new_report(market_section, portfolio_section, total);
    show_report(report);
  }

  if (has_initialized == 1)
    return TRUE;
  has_initialized = 1;
  return FALSE;
}

GString *new_placeholder_report(FILE *file) {
  g_autoptr(GString) market_section = new_market_section("00:00:00");
  g_autoptr(GString) portfolio_section = new_portfolio_section();
  char market[LINE_SIZE];
  double amount;
  int fields;
  while ((fields = next_holding(file, market, &amount)) != -1)
    if (fields >= 1)
      append_holding(market_section, portfolio_section, market, 0, 0);
  return new_report(market_section, portfolio_section, 0);
}

int initial_update() {
  File file = open_holdings_or_say();
  if (!file)
    return -1;

  g_autoptr(GString) report = new_placeholder_report(file.get());
  show_report(report);

  return static_cast<int>(
      g_timeout_add_full(REFRESH_PRIORITY, REFRESH_PERIOD_MS, update, nullptr, nullptr));
}

namespace {

// A timeout source kept from falling due, and the time it was then due at.
struct HeldSource {
  guint id = 0;
  gint64 due = 0;
};
HeldSource held_period;
HeldSource held_first_refresh;

// A timeout's expiry is its ready time; -1 holds it until release gives it back.
void hold(HeldSource &held, guint id) {
  GSource *source = g_main_context_find_source_by_id(nullptr, id);
  held = {id, g_source_get_ready_time(source)};
  g_source_set_ready_time(source, -1);
}

// A time already past makes the source ready at once.
void release(const HeldSource &held) {
  if (GSource *source = g_main_context_find_source_by_id(nullptr, held.id))
    g_source_set_ready_time(source, held.due);
}

// The first refresh's source is gone: its one call is over.
void resume_period(gpointer) {
  release(held_period);
}

void on_first_frame_painted(GdkFrameClock *clock, gpointer display) {
  g_signal_handlers_disconnect_by_func(clock, reinterpret_cast<gpointer>(on_first_frame_painted),
                                       display);
  // The frame may still wait in the display connection; the server must have drawn it before a
  // refresh blocks the loop.
  gdk_display_sync(GDK_DISPLAY(display));
  release(held_first_refresh);
}

// The window is drawn into a buffer, which reaches the window itself before the frame clock's
// after-paint.
gboolean on_first_draw(GtkWidget *widget, cairo_t *, gpointer) {
  g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(on_first_draw), nullptr);
  g_signal_connect(gtk_widget_get_frame_clock(widget), "after-paint",
                   G_CALLBACK(on_first_frame_painted), gtk_widget_get_display(widget));
  return FALSE;
}

} // namespace

void schedule_first_refresh(guint period) {
  hold(held_period, period);
  hold(held_first_refresh,
       g_timeout_add_full(REFRESH_PRIORITY, FIRST_REFRESH_MS, update, nullptr, resume_period));
  g_signal_connect(window, "draw", G_CALLBACK(on_first_draw), nullptr);
}
