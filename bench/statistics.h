// The benchmark's statistics and its table. Every figure is one value per pair, a pair being
// the two sides measured in the same round: their ratio, their difference, or a figure
// computed from one round's samples. A row gives those values' median, their interquartile
// range and a 95 % interval of the median from resampling the pairs.
#pragma once

#include <string>
#include <vector>

namespace bench {

using Samples = std::vector<double>;

double quantile(Samples values, double q);
double median(const Samples &values);

// How a row prints a side's value: a printf pattern for a double, and the factor from the
// samples' unit to the printed one.
struct Unit {
  const char *pattern;
  double scale = 1;
};

// The sides' medians, and ours / floor pair by pair.
void ratio_row(const std::string &measure, const Samples &ours, const Samples &floor, Unit unit,
               const std::string &target);
// The sides' medians, and ours - floor pair by pair.
void difference_row(const std::string &measure, const Samples &ours, const Samples &floor,
                    Unit unit, const std::string &target);
// A figure already taken pair by pair, such as a cost per holding, which has no sides.
void value_row(const std::string &measure, const Samples &values, Unit unit,
               const std::string &target);
// What was seen rather than measured, such as whether two frames are the same.
void text_row(const std::string &measure, const std::string &ours, const std::string &floor,
              const std::string &target);

// The rows so far, as a Markdown table on standard output.
void print_table();

} // namespace bench
