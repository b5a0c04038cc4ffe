/*
 * Dry-runs the single-precision walk of ForEach, so a grid that passes is known to end within the
 * row limit.
 */
#include "files/exports/EquidistantGrid.h"

#include <cmath>

namespace lumetra8 {

std::optional<std::string> TEquidistantGrid::Check() const {
  if (!std::isfinite(Start) || !std::isfinite(Stop) || !std::isfinite(Step)) {
    return "The equidistant grid needs finite start, stop and interval values";
  }
  if (Step <= 0) return "The equidistant interval must be above 0";
  float x = Start;
  for (long rows = 1; !IsLast(x); ++rows) {
    const float next = x + Step;
    // At x = 16777216 a step of 0.5 rounds back to x, and the walk would stand still.
    if (next <= x) return "The equidistant interval is too small for the range";
    if (rows >= kMaxEquidistantRows) return "The equidistant grid has more than 1000000 rows";
    x = next;
  }
  return std::nullopt;
}

}  // namespace lumetra8
