#include "portfolio_ticker.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <sys/stat.h>

const char *file_address;
int has_initialized = 0;

namespace {

constexpr char CASH[] = "AUD-AUD";
constexpr double CASH_PRICE = 1.0;
constexpr double FAILURE = -1.0;
constexpr char PORTFOLIO_HEADING[] = "\nPortfolio\n";

struct FileCloser {
  void operator()(FILE *file) const { std::fclose(file); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// The holdings file opened afresh, or null once the message is printed. A directory opens but
// reads as nothing, so it counts as a file that cannot be opened.
File open_holdings() {
  File file(std::fopen(file_address, "re"));
  struct stat info;
  if (file && fstat(fileno(file.get()), &info) == 0 && !S_ISDIR(info.st_mode))
    return file;
  g_print("Failed to open: %s\n", file_address);
  return nullptr;
}

void show_report(const GString *report) {
  if (output == nullptr)
    return;
  // The label takes UTF-8 only; bytes of a garbled holdings file show as replacement characters.
  g_autofree char *text = g_utf8_make_valid(report->str, report->len);
  gtk_label_set_text(GTK_LABEL(output), text);
}

} // namespace

int parse_holding(const char *line, char (&market)[LINE_SIZE], double *amount) {
  static_assert(LINE_SIZE == 1024, "the field width in the pattern is LINE_SIZE - 1");
  int read = std::sscanf(line, "%1023[^,],%lf", market, amount);
  return read < 0 ? 0 : read;
}

GString *new_market_section(const char *time) {
  GString *section = g_string_new(nullptr);
  g_string_printf(section, "                 Last update: %s \nMarket\n", time);
  return section;
}

void append_market_row(GString *market_section, const char *market, double price) {
  g_string_append_printf(market_section, " %s : $ %11.4lf\n", market, price);
}

void append_portfolio_row(GString *portfolio_section, const char *market, double amount,
                          double value) {
  g_string_append_printf(portfolio_section, " %s | %11.2lf | $ %11.2lf\n", market, amount, value);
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
  File file = open_holdings();
  if (!file) {
    gtk_main_quit();
    return FALSE;
  }

  double total = 0;
  g_autoptr(GDateTime) now = g_date_time_new_now_local();
  g_autofree char *time = g_date_time_format(now, "%H:%M:%S");
  g_autoptr(GString) market_section = new_market_section(time);
  g_autoptr(GString) portfolio_section = g_string_new(PORTFOLIO_HEADING);

  char line[LINE_SIZE];
  char market[LINE_SIZE];
  double amount;
  bool abandoned = false;
  while (std::fgets(line, sizeof line, file.get()) != nullptr) {
    if (parse_holding(line, market, &amount) != 2)
      continue;
    bool cash = std::strcmp(market, CASH) == 0;
    double price = cash ? CASH_PRICE : get_crypto_price(market);
    if (price == FAILURE) {
      abandoned = true;
      break;
    }
    if (!cash)
      append_market_row(market_section, market, price);
    append_portfolio_row(portfolio_section, market, amount, amount * price);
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

int initial_update() {
  File file = open_holdings();
  if (!file)
    return -1;

  g_autoptr(GString) market_section = new_market_section("00:00:00");
  g_autoptr(GString) portfolio_section = g_string_new(PORTFOLIO_HEADING);

  char line[LINE_SIZE];
  char market[LINE_SIZE];
  double amount;
  while (std::fgets(line, sizeof line, file.get()) != nullptr) {
    if (parse_holding(line, market, &amount) < 1)
      continue;
    if (std::strcmp(market, CASH) != 0)
      append_market_row(market_section, market, 0);
    append_portfolio_row(portfolio_section, market, 0, 0);
  }
  g_autoptr(GString) report = new_report(market_section, portfolio_section, 0);
  show_report(report);

  return static_cast<int>(g_timeout_add(10000, update, nullptr));
}
