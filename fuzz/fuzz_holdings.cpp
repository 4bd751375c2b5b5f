// A holdings file as both passes read it: the program's own reader for its contract, the
// program's own placeholder, and the program's own refresh, update(), with a price stand-in in
// place of the fetch. Run under the C locale and under one with a decimal comma, since parsing
// and formatting both follow the process locale. Needs a display, for the label.
#include "portfolio_ticker.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <string>

namespace {

locale_t comma_locale = nullptr;
std::string holdings_path;

// The reader's contract: the identifier is a non-empty string without a comma that fits.
void check_reader(FILE *file) {
  char market[LINE_SIZE];
  double amount;
  int fields;
  while ((fields = next_holding(file, market, &amount)) != -1) {
    if (fields < 1)
      continue;
    std::size_t length = strnlen(market, LINE_SIZE);
    if (length == 0 || length >= LINE_SIZE || std::memchr(market, ',', length) != nullptr)
      std::abort();
  }
}

void check_valid(const char *text) {
  if (!g_utf8_validate(text, -1, nullptr))
    std::abort();
}

void passes() {
  File file = open_holdings(holdings_path.c_str());
  if (!file)
    return;
  check_reader(file.get());

  file = open_holdings(holdings_path.c_str());
  g_autoptr(GString) placeholder = new_placeholder_report(file.get());
  g_autofree char *shown = g_utf8_make_valid(placeholder->str, placeholder->len);
  check_valid(shown);

  // A pass that gives up leaves the label as it was.
  gtk_label_set_text(GTK_LABEL(output), "");
  update(nullptr);
  check_valid(gtk_label_get_text(GTK_LABEL(output)));
}

} // namespace

// The identifier read as a number stands in for the fetched price, so that every double strtod
// can give reaches the formats, and "-1" gives the pass up as a failed fetch does.
double get_crypto_price(const char *market) {
  return std::strtod(market, nullptr);
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  comma_locale = newlocale(LC_ALL_MASK, "de_DE.UTF-8", nullptr);
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "fuzz_holdings: no display\n");
    std::exit(1);
  }
  // The label alone, never shown: the passes only set its text.
  output = GTK_WIDGET(g_object_ref_sink(gtk_label_new("")));
  g_autofree char *dir = g_dir_make_tmp("fuzz_holdings-XXXXXX", nullptr);
  holdings_path = std::string(dir) + "/holdings";
  file_address = holdings_path.c_str();
  std::atexit([] {
    std::remove(holdings_path.c_str());
    std::remove(holdings_path.substr(0, holdings_path.rfind('/')).c_str());
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  // Rewritten in place, without the sync that a safe save costs.
  g_file_set_contents_full(holdings_path.c_str(), reinterpret_cast<const char *>(data),
                           static_cast<gssize>(size), G_FILE_SET_CONTENTS_NONE, 0600, nullptr);
  passes();
  if (comma_locale != nullptr) {
    locale_t previous = uselocale(comma_locale);
    passes();
    uselocale(previous);
  }
  return 0;
}
