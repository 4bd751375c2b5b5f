// The reply-line reader on arbitrary bytes: NUL bytes, no line break, any length. The bytes
// are handed over as they are, so reading past them is an out-of-bounds read. Any price it
// returns must be the whole value of the member, as found here on its own.
#include "portfolio_ticker.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <locale.h>
#include <optional>
#include <string>

namespace {

// A locale whose decimal separator is a comma, or the C locale when it is not installed.
locale_t comma_locale = LC_GLOBAL_LOCALE;
locale_t c_locale = nullptr;

bool same(double a, double b) {
  return (std::isnan(a) && std::isnan(b)) || a == b;
}

// The text of the member's value: after the first "bestAsk", its closing quote and a colon with
// white space around it, either what stands between the value's quotes or a bare value up to
// the first comma, brace, bracket or white space. nullopt when the line has no such member or
// the value does not end inside it.
std::optional<std::string_view> member_value(std::string_view line) {
  std::size_t at = line.find("bestAsk");
  if (at == std::string_view::npos || line.substr(at + 7, 1) != "\"")
    return std::nullopt;
  std::size_t i = at + 8;
  auto skip_space = [&] {
    while (i < line.size() && SPACE_AROUND_COLON.find(line[i]) != std::string_view::npos)
      ++i;
  };
  skip_space();
  if (i == line.size() || line[i] != ':')
    return std::nullopt;
  ++i;
  skip_space();
  std::size_t end;
  if (i < line.size() && line[i] == '"') {
    ++i;
    end = line.find('"', i);
  } else {
    end = line.find_first_of(std::string(",}]") + std::string(CONVERSION_SPACE), i);
  }
  if (end == std::string_view::npos)
    return std::nullopt;
  return line.substr(i, end - i);
}

// The number that the text is, all of it, converted in the C locale; nullopt otherwise.
std::optional<double> whole_number(std::string_view text) {
  if (text.empty() || CONVERSION_SPACE.find(text.front()) != std::string_view::npos)
    return std::nullopt;
  std::string copy(text);
  char *end = nullptr;
  double value = strtod_l(copy.c_str(), &end, c_locale);
  if (end != copy.c_str() + copy.size())
    return std::nullopt;
  return value;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  if (locale_t made = newlocale(LC_ALL_MASK, "de_DE.UTF-8", nullptr))
    comma_locale = made;
  c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
  return c_locale == nullptr;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  std::string_view line(reinterpret_cast<const char *>(data), size);
  double price = parse_best_ask(line);

  // A price is the member's whole value, and a whole number there is the price.
  std::optional<std::string_view> value = member_value(line);
  std::optional<double> number = value ? whole_number(*value) : std::nullopt;
  if (number ? !same(price, *number) : price != FETCH_FAILURE)
    std::abort();
  // JSON writes a point whatever the user's locale: the result must not depend on it.
  locale_t previous = uselocale(comma_locale);
  double under_comma = parse_best_ask(line);
  uselocale(previous);
  if (!same(price, under_comma))
    std::abort();
  return 0;
}
