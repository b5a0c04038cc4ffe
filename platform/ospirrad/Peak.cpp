// The peak of a range: its top, its width at half maximum and its centroid, on the spline through the
// valid pixels.

#include <algorithm>
#include <cmath>
#include <vector>

#include "evalcore/Evalcore.h"
#include "ospirrad/Ospirrad.h"
#include "ospirrad/SpectrumGrid.h"

namespace ospirrad {

namespace {

// The curve (linear between spline points) at x.
double CurveAt(const std::vector<double>& x, const std::vector<double>& y, size_t count, double at) {
  // Only the first count entries are searched, since the vectors are allocated at full spline
  // capacity and the rest of them is not part of the curve.
  const auto end = x.begin() + std::ptrdiff_t(count);
  const auto upper = std::upper_bound(x.begin(), end, at);
  if (upper == x.begin()) return y[0];
  if (upper == end) return y[count - 1];
  // Neither end case applied, so j is at least 1 and x[j - 1] <= at < x[j], which keeps the
  // divisor positive.
  const size_t j = size_t(upper - x.begin());
  const double f = (at - x[j - 1]) / (x[j] - x[j - 1]);
  return y[j - 1] + (y[j] - y[j - 1]) * f;
}

}  // namespace

int16_t Radio_GetPeak(const IrradSpectrumRecord& block, double low, double high, int32_t steps, double* o1, double* o2,
                      double* o3, double* o4, double* o5, double* o6, double* o7) {
  double* outputs[] = {o1, o2, o3, o4, o5, o6, o7};
  // Zeroing comes before the null check, so a failed call still leaves 0 in the outputs that were
  // passed.
  for (double* o : outputs)
    if (o) *o = 0;
  for (double* o : outputs)
    if (!o) return -1;
  detail::TRun run;
  if (!std::isfinite(low) || !std::isfinite(high) || !detail::FindRun(block, run)) return -1;
  int first = -1, last = -1;
  for (int i = run.first; i <= run.last; ++i) {
    // X ascends within the run, so the accepted pixels are neighbours and first..last has no gaps.
    if (block.X[i] < low || block.X[i] > high) continue;
    if (first < 0) first = i;
    last = i;
  }
  if (first < 0 || last - first < 1) return -1;
  // Clamping before the cast keeps the value within int16_t.
  const int16_t subdivisions = int16_t(std::clamp(steps, 1, 100));
  std::vector<double> x(evalcore::kSplineMaxPoints), y(evalcore::kSplineMaxPoints);
  int16_t count = 0;
  if (evalcore::CalcSpline(subdivisions, first, last, std::span<const double>(block.X, kIrradPixels),
                           std::span<const double>(block.Y, kIrradPixels), x, y, count) != 0 ||
      count < 2)
    return -1;
  const size_t n = size_t(count);
  // Of several equal maxima this takes the first, at the lowest x.
  const size_t top = size_t(std::max_element(y.begin(), y.begin() + std::ptrdiff_t(n)) - y.begin());
  const double peak = y[top];
  if (!(peak > 0)) return -1;
  const double half = peak / 2;
  // Outward from the top to the first point at or below half the maximum on each side.
  size_t left = top;
  while (left > 0 && y[left - 1] > half) --left;
  size_t right = top;
  while (right + 1 < n && y[right + 1] > half) ++right;
  if (left == 0 || right + 1 == n) return -1;
  // Here y[left - 1] <= half < y[left], so the divisor is positive. With half = 50 and points
  // (500, 40) and (501, 60), xl = 500 + 10 * 1 / 20 = 500.5.
  const double xl = x[left - 1] + (half - y[left - 1]) * (x[left] - x[left - 1]) / (y[left] - y[left - 1]);
  const double xr = x[right] + (half - y[right]) * (x[right + 1] - x[right]) / (y[right + 1] - y[right]);
  double sumXy = 0, sumY = 0;
  for (size_t i = 0; i < n; ++i) {
    // The top is above 0 and is counted, so sumY cannot end at 0.
    if (y[i] <= 0) continue;
    sumXy += x[i] * y[i];
    sumY += y[i];
  }
  const double centre = (xl + xr) / 2;
  const double centroid = sumXy / sumY;
  *o1 = x[top];
  *o2 = peak;
  *o3 = xr - xl;
  *o4 = centre;
  *o5 = CurveAt(x, y, n, centre);
  *o6 = centroid;
  *o7 = CurveAt(x, y, n, centroid);
  return 0;
}

}  // namespace ospirrad
