#pragma once
// The evenly spaced positions of the text exports: x starts at Start and grows by Step in single
// precision; the first position above Stop - 0.001 is the last one written, so the grid may end up to
// one step past Stop (other programs rely on that row).

#include <optional>
#include <string>

namespace lumetra8 {

// More rows than any spectrometer's range needs; a grid beyond it is a wrong setting, not a request.
inline constexpr long kMaxEquidistantRows = 1000000;

struct TEquidistantGrid {
  float Start = 0;
  float Stop = 0;
  float Step = 0;

  // Why the grid cannot be walked, or nothing: a step of 0 or below would never reach Stop, a step
  // too small to change x in single precision neither, and a grid of more than kMaxEquidistantRows
  // rows is refused before a single row is formed.
  std::optional<std::string> Check() const;

  // Calls row(x) for every position, in order.
  template <class Row>
  void ForEach(Row&& row) const {
    float x = Start;
    for (;;) {
      const bool last = IsLast(x);
      row(x);
      if (last) break;
      x = x + Step;
    }
  }

 private:
  bool IsLast(float x) const { return double(x) > double(Stop) - 0.001; }
};

}  // namespace lumetra8
