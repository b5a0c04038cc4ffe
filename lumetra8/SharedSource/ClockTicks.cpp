#include "SharedSource/ClockTicks.h"

#include <cmath>

namespace lumetra8 {

int64_t MicrosecondsToClockTicks(float microseconds) {
  return static_cast<int64_t>(std::nearbyint(static_cast<double>(microseconds) * 6000.0 / 125.0));
}

int64_t DelayToClockTicks(float microseconds) {
  return static_cast<int64_t>(std::nearbyint((static_cast<double>(microseconds) + 0.020833333) * 6000.0 / 125.0));
}

float SyncCycleRemainder(float t) {
  if (t >= 3.71f) return 3.71f;
  const float base = t - 0.002f;
  // At 0.002 ms and below the cycle length vanishes; the formula tends to this value as base -> 0.
  if (base <= 0.0f) return 3.694f + 0.00183f;
  const float cycles = std::floor((t + 3.694f) / base);
  const float covered = base * cycles;
  return covered + 0.00183f - t;
}

}  // namespace lumetra8
