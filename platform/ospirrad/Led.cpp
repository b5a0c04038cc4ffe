// Dominant and complementary wavelength and excitation purity against the equal-energy white.

#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

#include "cie/CieTables.h"
#include "ospirrad/Ospirrad.h"

namespace ospirrad {

namespace {

constexpr double kWhite = 1.0 / 3.0;
constexpr int kLocusFirst = 360;
constexpr int kLocusLast = 700;  // above it the locus folds onto one point

struct TLocus {
  std::vector<double> x, y;  // kLocusFirst.. by 1 nm
  bool ok = false;
};

const TLocus& Locus() {
  static std::once_flag once;
  static TLocus locus;
  std::call_once(once, [] {
    const cie::TColourMatching* cmf = cie::Data().ColourMatching1nm(cie::TObserver::Deg2);
    if (!cmf) return;
    for (int nm = kLocusFirst; nm <= kLocusLast; ++nm) {
      const double X = cie::SampleLinear(cmf->X, nm), Y = cie::SampleLinear(cmf->Y, nm),
                   Z = cie::SampleLinear(cmf->Z, nm);
      locus.x.push_back(X / (X + Y + Z));
      locus.y.push_back(Y / (X + Y + Z));
    }
    locus.ok = true;
  });
  return locus;
}

struct THit {
  bool found = false;
  bool purple = false;
  double t = INFINITY;    // along the ray, in units of its direction
  double wavelength = 0;  // on the spectral locus
};

// Where the ray from the white point along (dx, dy) first leaves the closed locus.
THit Cast(const TLocus& locus, double dx, double dy) {
  THit hit;
  const size_t n = locus.x.size();
  for (size_t i = 0; i < n; ++i) {
    // Edge i runs from point i to point i + 1; the last edge is the purple line back to the first point.
    const size_t j = i + 1 < n ? i + 1 : 0;
    const double ax = locus.x[i], ay = locus.y[i];
    const double ex = locus.x[j] - ax, ey = locus.y[j] - ay;
    const double denominator = dx * ey - dy * ex;
    if (std::fabs(denominator) < 1e-15) continue;
    const double wx = ax - kWhite, wy = ay - kWhite;
    const double t = (wx * ey - wy * ex) / denominator;
    const double s = (wx * dy - wy * dx) / denominator;
    if (t <= 0 || s < -1e-12 || s > 1 + 1e-12 || t >= hit.t) continue;
    hit.found = true;
    hit.t = t;
    hit.purple = j == 0;
    hit.wavelength = hit.purple ? 0 : double(kLocusFirst) + double(i) + std::clamp(s, 0.0, 1.0);
  }
  return hit;
}

}  // namespace

int16_t Color_GetLedParamFromxy(double x, double y, int32_t, double* dominant, double* complementary, double* purity) {
  for (double* o : {dominant, complementary, purity})
    if (o) *o = 0;
  if (!dominant || !complementary || !purity) return -1;
  if (!std::isfinite(x) || !std::isfinite(y)) return -1;
  const TLocus& locus = Locus();
  if (!locus.ok) return -1;
  const double dx = x - kWhite, dy = y - kWhite;
  if (std::hypot(dx, dy) < 1e-9) return -1;
  const THit forward = Cast(locus, dx, dy);
  const THit backward = Cast(locus, -dx, -dy);
  // t is the distance to the locus in units of the distance to (x, y): beyond 1 lies outside.
  if (!forward.found || !backward.found || forward.t < 1 - 1e-9) return -1;
  *purity = 1 / forward.t;
  *complementary = backward.purple ? 0 : backward.wavelength;
  *dominant = forward.purple ? -backward.wavelength : forward.wavelength;
  return 0;
}

}  // namespace ospirrad
