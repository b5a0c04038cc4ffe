/*
 * Finds peaks in a fixed-length row of counts, refines and identifies them, and separately fits
 * polynomials by least squares. findpeaks fills the records; splinepeaks and findwavelengths then
 * work on them in place and pass over records whose Quality is not above 0. findwavelengths reads
 * Position, so any refinement has to come before it. calculateregression returns five coefficients
 * in ascending powers, the form in which findwavelengths evaluates them. Nothing is kept between
 * calls.
 */
#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

#include "evalcore/Evalcore.h"

namespace evalcore {

// Pins the record's size and field offsets, so that a moved or resized field stops the build
// instead of shifting the data for code that relies on the byte layout.
static_assert(sizeof(TPeakRecord) == 40);
static_assert(offsetof(TPeakRecord, Quality) == 0);
static_assert(offsetof(TPeakRecord, Position) == 4);
static_assert(offsetof(TPeakRecord, LeftBound) == 8);
static_assert(offsetof(TPeakRecord, RightBound) == 12);
static_assert(offsetof(TPeakRecord, Wavelength) == 16);
static_assert(offsetof(TPeakRecord, Matched) == 20);
static_assert(offsetof(TPeakRecord, Intensity) == 28);
static_assert(offsetof(TPeakRecord, LeftHalfMax) == 32);
static_assert(offsetof(TPeakRecord, RightHalfMax) == 36);

namespace {

constexpr int kPixels = kPeakCountsLength;

// Reorders the caller's vector. An empty one gives 0.
double Median(std::vector<double>& values) {
  if (values.empty()) return 0;
  const size_t mid = values.size() / 2;
  std::nth_element(values.begin(), values.begin() + std::ptrdiff_t(mid), values.end());
  double m = values[mid];
  // After nth_element nothing before mid is greater than values[mid], so the largest of that part
  // is the other middle value: {4, 1, 3, 2} gives (3 + 2) / 2 = 2.5.
  if (values.size() % 2 == 0) m = (m + *std::max_element(values.begin(), values.begin() + std::ptrdiff_t(mid))) / 2;
  return m;
}

// Works on differences of neighbouring pixels, in which a slowly changing background nearly
// cancels; the median keeps a few steep peak flanks from raising the result.
double NoiseOf(const float* counts) {
  // Zeros at the end are left out, because their zero differences would pull the median down. With
  // all counts zero no difference remains and the floor below applies.
  int last = kPixels - 1;
  while (last > 0 && counts[last] == 0) --last;
  std::vector<double> diffs;
  diffs.reserve(size_t(last));
  for (int p = 0; p < last; ++p) diffs.push_back(std::fabs(double(counts[p + 1]) - counts[p]));
  // For independent pixels of deviation s a difference has deviation s sqrt(2); 1.4826 turns a median
  // absolute value into a deviation for normal noise.
  const double noise = 1.4826 * Median(diffs) / std::sqrt(2.0);
  // The floor of 1 lets findpeaks divide by the noise even when the counts are flat.
  return std::max(noise, 1.0);
}

// A local maximum before filtering: position and bases are pixel indexes, height and prominence
// are in counts.
struct TCandidate {
  int position = 0;
  double height = 0;
  double prominence = 0;
  int leftBase = 0;
  int rightBase = 0;
};

// The lowest point between the peak and the next higher pixel (or the end) in one direction.
int BaseOf(const float* counts, int peak, int step) {
  const double height = counts[peak];
  int lowest = peak;
  for (int p = peak + step; p >= 0 && p < kPixels; p += step) {
    // A pixel of equal height does not end the walk, so two equally high peaks both see the valley
    // between them and what lies beyond.
    if (counts[p] > height) break;
    if (counts[p] < counts[lowest]) lowest = p;
  }
  return lowest;
}

// Where the counts cross `level` walking from the peak towards `base`, linear between the pixels.
float HalfMaxOf(const float* counts, int peak, int base, double level) {
  const int step = base < peak ? -1 : 1;
  for (int p = peak; p != base; p += step) {
    const double a = counts[p], b = counts[p + step];
    if (b <= level) {
      // With a = 100, b = 60 and level 80, t is 0.5: walking left from pixel 10 gives 9.5, walking
      // right 10.5.
      const double t = a == b ? 0 : (a - level) / (a - b);
      return float(p + step * t);
    }
  }
  return float(base);
}

// A maximum is a rise, a run of one or more equal pixels and a fall. The first and last pixel
// cannot be one, as each lacks a neighbour.
std::vector<TCandidate> LocalMaxima(const float* counts) {
  std::vector<TCandidate> found;
  for (int i = 1; i < kPixels - 1; ++i) {
    if (!(counts[i] > counts[i - 1])) continue;
    int j = i;
    while (j < kPixels - 1 && counts[j + 1] == counts[i]) ++j;
    // The run reaches the end or rises further. Going on from its last pixel lets the next pass
    // compare the following pixel with it.
    if (j >= kPixels - 1 || !(counts[j + 1] < counts[i])) {
      i = j;
      continue;
    }
    TCandidate c;
    // The middle of a flat top, rounded down: pixels 10 to 13 give 11.
    c.position = (i + j) / 2;
    c.height = counts[i];
    c.leftBase = BaseOf(counts, i, -1);
    c.rightBase = BaseOf(counts, j, 1);
    // The higher base counts: height 100 with bases 20 and 40 gives a prominence of 60.
    c.prominence = c.height - std::max<double>(counts[c.leftBase], counts[c.rightBase]);
    found.push_back(c);
    i = j;
  }
  return found;
}

bool AllFinite(const double* values, int32_t n) {
  for (int32_t i = 0; i < n; ++i)
    if (!std::isfinite(values[i])) return false;
  return true;
}

}  // namespace

// Returns how many records were filled, highest peak first, or kEvalBadArgument. The records
// behind them stay zero, and their Quality of 0 marks them as empty for the later steps.
int32_t findpeaks(int32_t n, int32_t ceiling, const float* counts, TPeakRecord* records) {
  if (n < 0 || n > kPeakRecordCount || !records || !counts) return kEvalBadArgument;
  std::memset(static_cast<void*>(records), 0, sizeof(TPeakRecord) * size_t(n));
  for (int p = 0; p < kPixels; ++p)
    if (!std::isfinite(counts[p])) return kEvalBadArgument;

  const double noise = NoiseOf(counts);
  std::vector<TCandidate> peaks = LocalMaxima(counts);
  // Drops tops that reach the ceiling and those that stand out by no more than one noise
  // deviation.
  std::erase_if(peaks, [&](const TCandidate& c) { return c.height >= ceiling || c.prominence / noise <= 1.0; });
  // Peaks of equal height keep their pixel order, so the same counts give the same records.
  std::stable_sort(peaks.begin(), peaks.end(),
                   [](const TCandidate& a, const TCandidate& b) { return a.height > b.height; });

  const int32_t count = std::min<int32_t>(n, int32_t(peaks.size()));
  for (int32_t k = 0; k < count; ++k) {
    const TCandidate& c = peaks[size_t(k)];
    TPeakRecord& r = records[k];
    r.Quality = float(c.prominence / noise);
    r.Position = float(c.position);
    r.LeftBound = c.leftBase;
    r.RightBound = c.rightBase;
    r.Prominence = float(c.prominence);
    r.Intensity = float(c.height);
    // Both bases lie at least a full prominence below the top, so this level is crossed on either
    // side: height 100 and prominence 60 give 70.
    const double level = c.height - c.prominence / 2;
    r.LeftHalfMax = HalfMaxOf(counts, c.position, c.leftBase, level);
    r.RightHalfMax = HalfMaxOf(counts, c.position, c.rightBase, level);
  }
  return count;
}

// Lays a parabola through the peak pixel and its two neighbours and moves Position and Intensity
// to its vertex. Quality, bounds and half-maximum positions stay as they were.
int32_t splinepeaks(int32_t n, const float* counts, TPeakRecord* records) {
  if (n < 0 || n > kPeakRecordCount || !records || !counts) return kEvalBadArgument;
  for (int32_t k = 0; k < n; ++k) {
    TPeakRecord& r = records[k];
    if (!(r.Quality > 0) || !std::isfinite(r.Position)) continue;
    const long i = std::lround(r.Position);
    if (i < 1 || i > kPixels - 2) continue;
    const double a = counts[i - 1], b = counts[i], c = counts[i + 1];
    const double curvature = a - 2 * b + c;
    if (!(curvature < 0)) continue;  // not a maximum: nothing to refine
    // For 80, 100, 90 the curvature is -30 and delta 0.5 * -10 / -30 = 0.167, which lifts the
    // intensity to about 100.42. The clamp keeps the result within half a pixel of the pixel it
    // started from.
    const double delta = std::clamp(0.5 * (a - c) / curvature, -0.5, 0.5);
    r.Position = float(double(i) + delta);
    r.Intensity = float(b - 0.25 * (a - c) * delta);
  }
  return kEvalOk;
}

int32_t findwavelengths(int32_t n, TPeakRecord* records, const double* coefficients, const float* table,
                        float tolerance, int32_t lastSlot) {
  if (n < 0 || n > kPeakRecordCount || !records || !coefficients || !table) return kEvalBadArgument;
  // lastSlot is an index and itself included: 9 searches ten slots, -1 none.
  const int32_t slots = std::clamp(lastSlot + 1, 0, kReferenceSlots);
  for (int32_t k = 0; k < n; ++k) {
    TPeakRecord& r = records[k];
    if (!(r.Quality > 0)) continue;
    const double x = r.Position;
    const double wl =
        coefficients[0] + x * (coefficients[1] + x * (coefficients[2] + x * (coefficients[3] + x * coefficients[4])));
    r.Wavelength = float(wl);
    r.Matched = 0;
    // A line exactly at the tolerance still matches while nothing else has; after that just a
    // nearer one wins, so of two equally near lines the earlier slot stays. Matched remains 0 if
    // none is near enough.
    float best = tolerance;
    for (int32_t s = 0; s < slots; ++s) {
      const float line = table[s];
      if (!(line > 0)) continue;
      const float distance = std::fabs(line - r.Wavelength);
      if (distance < best || (distance == best && r.Matched == 0)) {
        best = distance;
        r.Matched = line;
      }
    }
  }
  return kEvalOk;
}

// Fits k coefficients (degree k - 1) to n points. error stays 1 until the last statement, so each
// early return reports failure with the coefficients, if given, at zero.
void calculateregression(int32_t n, int32_t k, const double* x, const double* y, double* coefficients, double* fitted,
                         double* residual, double& standardDeviation, double& maxResidual, uint8_t& error) {
  error = 1;
  standardDeviation = 0;
  maxResidual = 0;
  if (coefficients) std::fill(coefficients, coefficients + 5, 0.0);
  // fitted and residual are cleared after this test, because n cannot be taken as their length
  // before it.
  const bool shapeOk = k >= 2 && k <= 5 && n >= 1 && n <= kRegressionMaxPoints && n >= k;
  if (shapeOk) {
    if (fitted) std::fill(fitted, fitted + n, 0.0);
    if (residual) std::fill(residual, residual + n, 0.0);
  }
  if (!shapeOk || !x || !y || !coefficients || !AllFinite(x, n) || !AllFinite(y, n)) return;

  // Dividing x by its largest magnitude keeps the powers between -1 and 1. With x near 2000 the
  // fourth power would be about 1.6e13 beside a column of ones, which would spoil the rank
  // decision.
  double scale = 0;
  for (int32_t i = 0; i < n; ++i) scale = std::max(scale, std::fabs(x[i]));
  if (scale == 0) return;

  Eigen::MatrixXd a(n, k);
  Eigen::VectorXd b(n);
  for (int32_t i = 0; i < n; ++i) {
    const double u = x[i] / scale;
    double power = 1;
    for (int32_t j = 0; j < k; ++j) {
      a(i, j) = power;
      power *= u;
    }
    b(i) = y[i];
  }
  const Eigen::ColPivHouseholderQR<Eigen::MatrixXd> qr(a);
  // Too few distinct x values for k coefficients leave the solution undetermined.
  if (qr.rank() < k) return;
  const Eigen::VectorXd scaled = qr.solve(b);
  if (!scaled.allFinite()) return;

  double scalePower = 1;
  for (int32_t j = 0; j < k; ++j) {
    // Takes the scaling back: with scale 2000, a scaled linear coefficient of 500 becomes 0.25 per
    // unit of x.
    coefficients[j] = scaled(j) / scalePower;
    scalePower *= scale;
  }
  const Eigen::VectorXd fit = a * scaled;
  double ssr = 0;
  for (int32_t i = 0; i < n; ++i) {
    const double r = y[i] - fit(i);
    if (fitted) fitted[i] = fit(i);
    if (residual) residual[i] = r;
    ssr += r * r;
    maxResidual = std::max(maxResidual, std::fabs(r));
  }
  // Divided by the degrees of freedom. With n equal to k the curve passes through the points and
  // leaves no spread to estimate.
  standardDeviation = n > k ? std::sqrt(ssr / double(n - k)) : 0.0;
  error = 0;
}

}  // namespace evalcore
