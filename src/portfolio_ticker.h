// Process-wide handles and the functions the sources call across files.
#pragma once

#include <gtk/gtk.h>

#include <cstddef>
#include <string>
#include <string_view>

// builder.cpp

extern GtkWidget *window;
// Cleared by the toolkit when the label is destroyed with its window.
extern GtkWidget *output;

void builder();

// logic.cpp

void connect_signals();
gboolean on_key_input(GtkWidget *widget, GdkEventKey *event, gpointer user_data);

// get_crypto_price.cpp

// The ticker URL for one market, the identifier encoded as one literal path segment.
std::string ticker_url(std::string_view market);
// The best ask read from the first line of a ticker reply, or -1.0.
double parse_best_ask(std::string_view line);
// The market's best ask from the exchange, or -1.0 on any failure. Prints nothing.
double get_crypto_price(const char *market);

// update.cpp

// The holdings file's path: the command-line argument itself.
extern const char *file_address;
// 0 until the first refresh that opened the holdings file.
extern int has_initialized;

// Size of the buffer that a holdings file is read through, piece by piece.
constexpr std::size_t LINE_SIZE = 1024;

// Reads the identifier before the first comma of a holdings line, then the amount after it
// under the process locale. Returns how many of the two were read: 0, 1 or 2.
int parse_holding(const char *line, char (&market)[LINE_SIZE], double *amount);
// A new market section: its header with the time of the pass, rows to follow.
GString *new_market_section(const char *time);
void append_market_row(GString *market_section, const char *market, double price);
void append_portfolio_row(GString *portfolio_section, const char *market, double amount,
                          double value);
// A new string with the report text, as the window shows it.
GString *new_report(const GString *market_section, const GString *portfolio_section, double total);

// One refresh, the callback of both timeout sources: FALSE on the first call that opens the
// holdings file, on any call that cannot open it, and once the window is gone; TRUE otherwise.
gboolean update(gpointer user_data);
// Shows the placeholder report and registers the periodic refresh. Returns that source's
// identifier, or -1 if the holdings file cannot be opened.
int initial_update();
