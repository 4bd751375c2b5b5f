// A holdings file as the refresh passes read it: the pieces fgets gives through a LINE_SIZE
// buffer, each parsed, turned into the placeholder's rows and the live rows, then composed
// into both reports and made valid UTF-8 for the label. Run under the C locale and under one
// with a decimal comma, since parsing and formatting both follow the process locale.
#include "portfolio_ticker.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <memory>
#include <vector>

namespace {

constexpr char CASH[] = "AUD-AUD";
constexpr char PORTFOLIO_HEADING[] = "\nPortfolio\n";

locale_t comma_locale = nullptr;

struct FileCloser {
  void operator()(FILE *file) const { std::fclose(file); }
};

// The contract of parse_holding: the identifier is a non-empty string without a comma that
// fits the buffer.
void check_market(int read, const char (&market)[LINE_SIZE]) {
  if (read < 1)
    return;
  std::size_t length = strnlen(market, LINE_SIZE);
  if (length == 0 || length >= LINE_SIZE || std::memchr(market, ',', length) != nullptr)
    std::abort();
}

void compose(const GString *market_section, const GString *portfolio_section, double total) {
  g_autoptr(GString) report = new_report(market_section, portfolio_section, total);
  g_autofree char *text = g_utf8_make_valid(report->str, report->len);
  if (!g_utf8_validate(text, -1, nullptr))
    std::abort();
}

void passes(std::vector<char> &content, std::size_t size) {
  std::unique_ptr<FILE, FileCloser> file(fmemopen(content.data(), size, "r"));
  if (!file)
    return;

  g_autoptr(GString) placeholder_markets = new_market_section("00:00:00");
  g_autoptr(GString) placeholder_portfolio = g_string_new(PORTFOLIO_HEADING);
  g_autoptr(GString) live_markets = new_market_section("12:34:56");
  g_autoptr(GString) live_portfolio = g_string_new(PORTFOLIO_HEADING);
  double total = 0;
  bool abandoned = false;

  char line[LINE_SIZE];
  char market[LINE_SIZE];
  double amount;
  while (std::fgets(line, sizeof line, file.get()) != nullptr) {
    int read = parse_holding(line, market, &amount);
    check_market(read, market);
    if (read >= 1) {
      if (std::strcmp(market, CASH) != 0)
        append_market_row(placeholder_markets, market, 0);
      append_portfolio_row(placeholder_portfolio, market, 0, 0);
    }
    if (read != 2 || abandoned)
      continue;
    // The amount stands in for the fetched price, so every double strtod can give reaches
    // the formats; -1 is the fetch's failure and gives the live pass up, as a refresh does.
    bool cash = std::strcmp(market, CASH) == 0;
    double price = cash ? 1.0 : amount;
    if (price == -1.0) {
      abandoned = true;
      continue;
    }
    if (!cash)
      append_market_row(live_markets, market, price);
    append_portfolio_row(live_portfolio, market, amount, amount * price);
    total += amount * price;
  }
  compose(placeholder_markets, placeholder_portfolio, 0);
  if (!abandoned)
    compose(live_markets, live_portfolio, total);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  comma_locale = newlocale(LC_ALL_MASK, "de_DE.UTF-8", nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  // fmemopen wants a writable buffer, though it only reads this one, and a real one even for
  // an empty file.
  std::vector<char> content(data, data + size);
  content.push_back('\0');
  passes(content, size);
  if (comma_locale != nullptr) {
    locale_t previous = uselocale(comma_locale);
    passes(content, size);
    uselocale(previous);
  }
  return 0;
}
