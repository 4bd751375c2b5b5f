// The reply-line reader on arbitrary bytes: NUL bytes, no line break, any length. The bytes
// are handed over as they are, so reading past them is an out-of-bounds read.
#include "portfolio_ticker.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <locale.h>

namespace {

// A locale whose decimal separator is a comma, or the C locale when it is not installed.
locale_t comma_locale = LC_GLOBAL_LOCALE;

bool same(double a, double b) {
  return (std::isnan(a) && std::isnan(b)) || a == b;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  if (locale_t made = newlocale(LC_ALL_MASK, "de_DE.UTF-8", nullptr))
    comma_locale = made;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  std::string_view line(reinterpret_cast<const char *>(data), size);
  double price = parse_best_ask(line);

  // Without the key there is nothing to read a price from.
  if (line.find("bestAsk") == std::string_view::npos && price != FETCH_FAILURE)
    std::abort();
  // JSON writes a point whatever the user's locale: the result must not depend on it.
  locale_t previous = uselocale(comma_locale);
  double under_comma = parse_best_ask(line);
  uselocale(previous);
  if (!same(price, under_comma))
    std::abort();
  return 0;
}
