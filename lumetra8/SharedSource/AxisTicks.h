#pragma once
// Axis ticks at round numbers, free of any chart: where they go and how their labels are written.

#include <optional>
#include <string>

namespace lumetra8 {

// Ticks every `Interval` (1, 2 or 5 times a power of ten), the first at `Anchor`.
struct TTicks {
  double Anchor = 0;
  double Interval = 0;
};

// The smallest 1-2-5 interval that gives at most `maxTicks` intervals over the range (ends in either
// order), and the first tick at or above the range's low end. Nothing for an empty or infinite range,
// nor for one too narrow for its values to tell ticks apart (1e-9 wide at 1e9: adding the interval
// would not move past a tick). A `smallest` step above 0 keeps the interval at or above the first
// 1-2-5 step not below it (then fewer ticks may be shown).
std::optional<TTicks> RoundTicks(double min, double max, int maxTicks, double smallest = 0);

// The first 1-2-5 step at or above `value` (> 0).
double RoundStepUp(double value);

// A printf format for the labels at those ticks: as many decimals as the interval needs and no more;
// exponent notation where plain digits would run long (values of 1e8 and more, intervals below 1e-4).
std::string TickLabelFormat(const TTicks& ticks, double min, double max);

}  // namespace lumetra8
