/*
 * Draws a smooth curve through a range of knots with a natural cubic spline. CalcSpline checks
 * range, room and knots before it writes any output, has SecondDerivatives solve for the curvature
 * at the knots, and then evaluates each interval at evenly spaced points.
 */
#include <cmath>
#include <vector>

#include "evalcore/Evalcore.h"

namespace evalcore {

namespace {

bool KnotsUsable(std::span<const double> x, std::span<const double> y, int32_t first, int32_t last) {
  for (int32_t i = first; i <= last; ++i) {
    if (!std::isfinite(x[i]) || !std::isfinite(y[i])) return false;
    // x must rise strictly: a repeated value would make an interval of width 0, by which
    // SecondDerivatives divides.
    if (i > first && !(x[i] > x[i - 1])) return false;
  }
  return true;
}

// Second derivatives of the natural spline at the n + 1 knots (Thomas algorithm on the symmetric,
// diagonally dominant system; the end values stay 0).
std::vector<double> SecondDerivatives(const double* x, const double* y, int n) {
  std::vector<double> m(size_t(n) + 1, 0.0);
  // A single interval has no inner knot, so the curve is a straight line.
  if (n < 2) return m;
  std::vector<double> diag(size_t(n) + 1), rhs(size_t(n) + 1);
  for (int i = 1; i < n; ++i) {
    const double h0 = x[i] - x[i - 1];
    const double h1 = x[i + 1] - x[i];
    diag[i] = 2 * (h0 + h1);
    rhs[i] = 6 * ((y[i + 1] - y[i]) / h1 - (y[i] - y[i - 1]) / h0);
  }
  // Forward pass: removes the entry left of the diagonal. That entry is also the one right of the
  // diagonal in the row above, hence w * sub.
  for (int i = 2; i < n; ++i) {
    const double sub = x[i] - x[i - 1];
    const double w = sub / diag[i - 1];
    diag[i] -= w * sub;
    rhs[i] -= w * rhs[i - 1];
  }
  // Back substitution from the last inner knot, whose right neighbour is an end with curvature 0.
  for (int i = n - 1; i >= 1; --i) {
    const double sup = x[i + 1] - x[i];
    m[i] = (rhs[i] - (i + 1 < n ? sup * m[i + 1] : 0.0)) / diag[i];
  }
  return m;
}

}  // namespace

// first and last are both included. Returns 0 on success; on an error the outputs and count are
// left untouched.
int16_t CalcSpline(const int16_t& subdivisions, const int32_t& first, const int32_t& last, std::span<const double> x,
                   std::span<const double> y, std::span<double> xOut, std::span<double> yOut, int16_t& count) {
  if (first < 0 || last <= first || last - first >= kSplineMaxPoints) return kSplineBadRange;
  if (size_t(last) >= x.size() || size_t(last) >= y.size()) return kSplineBadRange;
  if (subdivisions < 1) return kSplineBadInput;
  const int intervals = last - first;
  // Lowers the subdivision until the points fit: 100 intervals at 10 steps with room for 500
  // points would come down to 4 steps, 401 points. One step fits in any case, by the range check
  // above.
  int steps = subdivisions;
  while (steps > 1 && intervals * steps + 1 > kSplineMaxPoints) --steps;
  const size_t points = size_t(intervals) * size_t(steps) + 1;
  if (xOut.size() < points || yOut.size() < points) return kSplineBadRange;
  if (!KnotsUsable(x, y, first, last)) return kSplineBadInput;

  const double* kx = x.data() + first;
  const double* ky = y.data() + first;
  const std::vector<double> m = SecondDerivatives(kx, ky, intervals);
  size_t k = 0;
  for (int i = 0; i < intervals; ++i) {
    const double h = kx[i + 1] - kx[i];
    for (int j = 0; j < steps; ++j) {
      // Evaluated in the interval's own coordinates, so the knot itself comes out exact.
      const double b = double(j) / steps;
      const double a = 1 - b;
      const double t = b * h;
      xOut[k] = j == 0 ? kx[i] : kx[i] + t;
      yOut[k] = a * ky[i] + b * ky[i + 1] + ((a * a * a - a) * m[i] + (b * b * b - b) * m[i + 1]) * h * h / 6;
      ++k;
    }
  }
  // Each interval wrote its start but not its end, so the last knot is still to be added.
  xOut[k] = kx[intervals];
  yOut[k] = ky[intervals];
  count = int16_t(points);
  return 0;
}

}  // namespace evalcore
