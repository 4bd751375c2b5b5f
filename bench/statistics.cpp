/*
 * Turns samples into table rows, in text from the start, and prints them at the end. The row
 * functions for measured figures format each side's median, reduce the pairs to one value each and
 * hand both to add_pairs, which adds the median, quartiles and resampled interval; text_row goes
 * straight to add. Rows gather in one unlocked table shared by the whole process, in call order,
 * so print_table comes after the last of them.
 */
#include "statistics.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <random>

namespace bench {

namespace {

constexpr int DRAWS = 2000;

// Rows are built from positional braces, so a change in the order of these fields must be made in
// every initialiser too.
struct Row {
  std::string measure, ours, floor, per_pair, spread, interval, target;
};
std::vector<Row> table;

std::string format(const char *pattern, double value) {
  char text[64];
  std::snprintf(text, sizeof text, pattern, value);
  return text;
}

std::string range(const char *pattern, double low, double high) {
  return format(pattern, low) + " to " + format(pattern, high);
}

// Pairs go by index, so both sides need the same round order; the longer side's surplus is
// dropped.
Samples per_pair(const Samples &ours, const Samples &floor,
                 const std::function<double(double, double)> &f) {
  Samples values;
  for (std::size_t i = 0; i < std::min(ours.size(), floor.size()); ++i)
    values.push_back(f(ours[i], floor[i]));
  return values;
}

// The median of the values drawn again with replacement, DRAWS times; the middle 95 % of it.
std::pair<double, double> interval_of_median(const Samples &values) {
  // The fixed seed makes equal samples give the same interval on every run.
  std::mt19937 random(1);
  // An empty vector would wrap size() - 1 round to a huge bound; add_pairs returns before that can
  // happen.
  std::uniform_int_distribution<std::size_t> pick(0, values.size() - 1);
  Samples medians, drawn(values.size());
  for (int draw = 0; draw < DRAWS; ++draw) {
    for (double &value : drawn)
      value = values[pick(random)];
    medians.push_back(median(drawn));
  }
  return {quantile(medians, 0.025), quantile(medians, 0.975)};
}

void add(Row row) {
  std::fprintf(stderr, "  %s: %s against %s: %s (IQR %s, 95 %% %s)\n", row.measure.c_str(),
               row.ours.c_str(), row.floor.c_str(), row.per_pair.c_str(), row.spread.c_str(),
               row.interval.c_str());
  table.push_back(std::move(row));
}

// The per-pair values' part of a row, printed with pattern.
void add_pairs(Row row, const Samples &values, const char *pattern) {
  if (values.empty()) {
    row.per_pair = "no pairs";
    add(std::move(row));
    return;
  }
  auto [low, high] = interval_of_median(values);
  row.per_pair = format(pattern, median(values));
  row.spread = range(pattern, quantile(values, 0.25), quantile(values, 0.75));
  row.interval = range(pattern, low, high);
  add(std::move(row));
}

std::string side(const Samples &values, Unit unit) {
  return values.empty() ? "" : format(unit.pattern, median(values) * unit.scale);
}

Samples scaled(Samples values, double scale) {
  for (double &value : values)
    value *= scale;
  return values;
}

} // namespace

// Interpolates between neighbours in sorted order: for 10, 20, 30, 40 and q = 0.25, at is 0.75,
// which gives 10 + 0.75 * 10 = 17.5. Values must not be empty.
double quantile(Samples values, double q) {
  std::sort(values.begin(), values.end());
  double at = q * static_cast<double>(values.size() - 1);
  auto below = static_cast<std::size_t>(at);
  // At q = 1 below is already the last index, so above must be held there.
  std::size_t above = std::min(below + 1, values.size() - 1);
  return values[below] + (at - static_cast<double>(below)) * (values[above] - values[below]);
}

double median(const Samples &values) {
  return quantile(values, 0.5);
}

// The pairs stay unscaled, since a unit's factor would cancel in the ratio.
void ratio_row(const std::string &measure, const Samples &ours, const Samples &floor, Unit unit,
               const std::string &target) {
  add_pairs({measure, side(ours, unit), side(floor, unit), "", "", "", target},
            per_pair(ours, floor, std::divides<>()), "%.3f");
}

void difference_row(const std::string &measure, const Samples &ours, const Samples &floor,
                    Unit unit, const std::string &target) {
  add_pairs({measure, side(ours, unit), side(floor, unit), "", "", "", target},
            scaled(per_pair(ours, floor, std::minus<>()), unit.scale), unit.pattern);
}

void value_row(const std::string &measure, const Samples &values, Unit unit,
               const std::string &target) {
  add_pairs({measure, "", "", "", "", "", target}, scaled(values, unit.scale), unit.pattern);
}

void text_row(const std::string &measure, const std::string &ours, const std::string &floor,
              const std::string &target) {
  add({measure, ours, floor, "", "", "", target});
}

void print_table() {
  // The heading goes into a copy, which leaves the table with data rows alone.
  std::vector<Row> rows = table;
  rows.insert(rows.begin(),
              {"measure", "ours", "floor", "per pair", "IQR", "95 % interval", "target"});
  auto cells = [](const Row &row) {
    return std::vector<const std::string *>{&row.measure, &row.ours,     &row.floor, &row.per_pair,
                                            &row.spread,  &row.interval, &row.target};
  };
  const std::size_t columns = cells(rows.front()).size();
  std::vector<std::size_t> widths(columns);
  for (const Row &row : rows)
    for (std::size_t i = 0; i < columns; ++i)
      widths[i] = std::max(widths[i], cells(row)[i]->size());
  for (const Row &row : rows) {
    std::string line = "|";
    for (std::size_t i = 0; i < columns; ++i) {
      const std::string &cell = *cells(row)[i];
      std::string pad(widths[i] - cell.size(), ' ');
      line += " " + (i == 0 ? cell + pad : pad + cell) + " |";
    }
    std::printf("%s\n", line.c_str());
    if (&row == &rows.front()) {
      std::string rule = "|";
      // A column 5 wide gets 6 dashes and a colon, 7 characters, matching a padded cell with its
      // two spaces; the colon right-aligns it in Markdown.
      for (std::size_t i = 0; i < columns; ++i)
        rule += std::string(widths[i] + 1, '-') + (i == 0 ? "-|" : ":|");
      std::printf("%s\n", rule.c_str());
    }
  }
}

} // namespace bench
