/*
 * Turns a value range into evenly spaced axis ticks and a printf format for their labels.
 * RoundTicks divides the range by the allowed tick count and has RoundStepUp round the result up;
 * TickLabelFormat then chooses decimals or exponent notation from the interval.
 */
#include "SharedSource/AxisTicks.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace lumetra8 {

double RoundStepUp(double value) {
  const double decade = std::pow(10.0, std::floor(std::log10(value)));
  // For 0.3 the decade is 0.1 and 0.5 is returned; 7 passes every step and gives 10. The tolerance
  // keeps a value a rounding error above a step on that step.
  for (double step : {1.0, 2.0, 5.0})
    if (step * decade >= value * (1 - 1e-9)) return step * decade;
  return 10 * decade;
}

std::optional<TTicks> RoundTicks(double min, double max, int maxTicks, double smallest) {
  if (min > max) std::swap(min, max);
  const double span = max - min;
  if (!std::isfinite(span) || span <= 0 || maxTicks < 1) return std::nullopt;
  // A tick is found by adding the interval again and again; it has to move the sum by many steps of
  // the number format, or the ticks would not advance.
  const double largest = std::max(std::fabs(min), std::fabs(max));
  const double raw = span / maxTicks;
  if (raw < 64 * std::numeric_limits<double>::epsilon() * largest) return std::nullopt;
  double interval = RoundStepUp(raw);
  if (smallest > 0 && std::isfinite(smallest)) interval = std::max(interval, RoundStepUp(smallest));
  // With interval 20, min 3 gives 20; the tolerance keeps min 40 at 40 despite rounding.
  double anchor = std::ceil(min / interval - 1e-9) * interval;
  // -0 would be drawn as "-0".
  if (anchor == 0) anchor = 0;
  return TTicks{anchor, interval};
}

std::string TickLabelFormat(const TTicks& ticks, double min, double max) {
  const double largest = std::max(std::fabs(min), std::fabs(max));
  const int intervalPower = int(std::floor(std::log10(ticks.Interval) + 1e-9));
  const int decimals = std::max(0, -intervalPower);
  const int valuePower = largest > 0 ? std::max(int(std::floor(std::log10(largest) + 1e-9)), intervalPower) : 0;
  const int plainLength = std::max(valuePower, 0) + 1 + (decimals > 0 ? decimals + 1 : 0);
  const int exponentDigits = std::max(0, valuePower - intervalPower);
  const int exponentLength = 1 + (exponentDigits > 0 ? exponentDigits + 1 : 0) + 4;
  // Values up to 2e8 at interval 5e7: 9 plain digits against 7 characters, so "%.1e".
  if (plainLength > 8 && exponentLength < plainLength) return "%." + std::to_string(exponentDigits) + "e";
  return "%." + std::to_string(decimals) + "f";
}

}  // namespace lumetra8
