// A holdings file as both passes read it, through the program's own reader: each piece turned
// into the placeholder's rows and the live rows, then composed into both reports and made valid
// UTF-8 for the label. Run under the C locale and under one with a decimal comma, since parsing
// and formatting both follow the process locale.
#include "portfolio_ticker.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <memory>
#include <vector>

namespace {

locale_t comma_locale = nullptr;

struct FileCloser {
  void operator()(FILE *file) const { std::fclose(file); }
};

// The reader's contract: the identifier is a non-empty string without a comma that fits.
void check_market(int fields, const char (&market)[LINE_SIZE]) {
  if (fields < 1)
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
  skip_byte_order_mark(file.get());

  g_autoptr(GString) placeholder_markets = new_market_section("00:00:00");
  g_autoptr(GString) placeholder_portfolio = new_portfolio_section();
  g_autoptr(GString) live_markets = new_market_section("12:34:56");
  g_autoptr(GString) live_portfolio = new_portfolio_section();
  double total = 0;
  bool abandoned = false;

  char market[LINE_SIZE];
  double amount;
  int fields;
  while ((fields = next_holding(file.get(), market, &amount)) != -1) {
    check_market(fields, market);
    if (fields >= 1)
      append_holding(placeholder_markets, placeholder_portfolio, market, 0, 0);
    if (fields != 2 || abandoned)
      continue;
    // The amount stands in for the fetched price, so that every double strtod can give reaches
    // the formats, and the failure value gives the live pass up as a refresh does.
    double price = std::strcmp(market, CASH_MARKET) == 0 ? CASH_PRICE : amount;
    if (price == FETCH_FAILURE) {
      abandoned = true;
      continue;
    }
    append_holding(live_markets, live_portfolio, market, amount, price);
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
