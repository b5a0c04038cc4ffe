/*
 * Turns Lab colours into packed display colours and brings measured spectra onto an even visible
 * wavelength grid. LabToColor goes through XYZ and linear RGB, using two shared matrices that
 * InitColorMatrix fills once before their first use. ResampleVisible has the last scan processed
 * as reflectance, asks PixelOfWavelength where each grid wavelength falls, and interpolates
 * between the two neighbouring pixels. The spectrum functions touch no shared state and depend on
 * UsableRange to keep their indices inside the wavelength array.
 */
#include "calculations/colour/ColourMath.h"

#include <cmath>
#include <mutex>
#include <vector>

#include "SharedSource/records/MeasurementType.h"
#include "SharedSource/spectrum/ProcessedSpectrum.h"

namespace lumetra8 {

namespace {

using TMatrix = std::array<std::array<double, 3>, 3>;

constexpr double kPrimaries[3][2] = {{0.64, 0.33}, {0.30, 0.60}, {0.15, 0.06}};  // red, green, blue (x, y)
constexpr double kWhite[3] = {0.95, 1.0, 1.09};
constexpr double kGamma = 2.2222222222222223;
constexpr double kDelta = 0.20689655172413793;         // 6/29
constexpr double kLinearOffset = 0.13793103448275862;  // 4/29
constexpr double kLinearSlope = 0.12841854934601665;   // 3 (6/29)^2
// In nanometres of the record's wavelength scale: the slack at both ends of the range, and the
// step below which two pixels count as equal.
constexpr double kWavelengthTolerance = 1e-4;

TMatrix g_RgbToXyz = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
TMatrix g_XyzToRgb = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
std::once_flag g_MatricesOnce;

// The adjugate over the determinant; the cofactors with cyclic row and column indices.
TMatrix Inverse(const TMatrix& m) {
  // The cyclic indices already carry the alternating sign, so no factor of -1 is needed. The
  // matrix must be invertible, as the determinant is not tested.
  const auto cofactor = [&](int i, int j) {
    return m[(i + 1) % 3][(j + 1) % 3] * m[(i + 2) % 3][(j + 2) % 3] -
           m[(i + 1) % 3][(j + 2) % 3] * m[(i + 2) % 3][(j + 1) % 3];
  };
  const double determinant = m[0][0] * cofactor(0, 0) + m[0][1] * cofactor(0, 1) + m[0][2] * cofactor(0, 2);
  TMatrix inverse{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) inverse[j][i] = cofactor(i, j) / determinant;
  return inverse;
}

void ComputeMatrices() {
  TMatrix p{};
  for (int j = 0; j < 3; ++j) {
    p[0][j] = kPrimaries[j][0];
    p[1][j] = kPrimaries[j][1];
    // The three coordinates of a primary sum to 1, so red gets 1 - 0.64 - 0.33 = 0.03.
    p[2][j] = 1 - kPrimaries[j][0] - kPrimaries[j][1];
  }
  const TMatrix pInverse = Inverse(p);
  double s[3];
  // Scales the primaries so that RGB (1, 1, 1) lands exactly on kWhite.
  for (int i = 0; i < 3; ++i)
    s[i] = pInverse[i][0] * kWhite[0] + pInverse[i][1] * kWhite[1] + pInverse[i][2] * kWhite[2];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) g_RgbToXyz[i][j] = p[i][j] * s[j];
  g_XyzToRgb = Inverse(g_RgbToXyz);
}

// The cube and the straight line meet at 6/29, where both give 0.008856, so dark colours join
// without a jump.
double LabInverse(double t) { return t >= kDelta ? t * t * t : (t - kLinearOffset) * kLinearSlope; }

// One display component: gamma, clipped to 0..1, to 0..255 (ties to even). NaN shows as 0.
uint32_t Encode(double linear) {
  double c = 0;
  if (linear > 0) c = std::exp(std::log(linear) / kGamma);  // NaN and values at or below 0 stay 0
  if (c > 1) c = 1;
  // A linear 0.5 becomes 0.732 after gamma and is stored as 187.
  return uint32_t(std::nearbyint(c * 255));
}

// Whether the record's pixel range can be searched: stop after start, inside its arrays.
bool UsableRange(const PlugSpectrumType& s) {
  const size_t start = s.MeasConfig.m_StartPixel, stop = s.MeasConfig.m_StopPixel;
  return stop >= start && stop < s.PixelCount && stop < s.Wavelength.size();
}

}  // namespace

// Threads that arrive during the first call wait until both matrices are complete.
void InitColorMatrix() { std::call_once(g_MatricesOnce, ComputeMatrices); }

TPackedColour LabToColor(double L, double a, double b) {
  InitColorMatrix();
  const double fy = (L + 16) / 116, fx = fy + a / 500, fz = fy - b / 200;
  const double xyz[3] = {LabInverse(fx) * kWhite[0], LabInverse(fy) * kWhite[1], LabInverse(fz) * kWhite[2]};
  uint32_t rgb[3];
  for (int i = 0; i < 3; ++i)
    rgb[i] = Encode(g_XyzToRgb[i][0] * xyz[0] + g_XyzToRgb[i][1] * xyz[1] + g_XyzToRgb[i][2] * xyz[2]);
  // Red sits in the lowest byte and blue in the third, the reverse of the usual RRGGBB notation.
  return rgb[0] + rgb[1] * 256 + rgb[2] * 65536;
}

TPackedColour ContrastTextColor(TPackedColour colour) {
  TPackedColour text = 0;
  // Each channel is decided by itself: grey 128 gets white text and grey 129 black, while pure red
  // gets cyan.
  for (int shift : {0, 8, 16})
    if (((colour >> shift) & 0xFF) < 129) text |= TPackedColour(0xFF) << shift;
  return text;
}

float PixelOfWavelength(const PlugSpectrumType& s, double w) {
  if (!UsableRange(s)) return 0;
  const size_t start = s.MeasConfig.m_StartPixel, stop = s.MeasConfig.m_StopPixel;
  const std::vector<double>& wl = s.Wavelength;
  // Wavelengths outside the range are pinned to its end pixels, which ResampleVisible relies on to
  // recognise them.
  if (w <= wl[start] + kWavelengthTolerance) return float(start);
  if (w > wl[stop] + kWavelengthTolerance) return float(stop);
  for (size_t pos = start; pos < stop; ++pos) {
    // The first rising pair around w wins. With 500.0 at pixel 10 and 500.5 at pixel 11, 500.2
    // gives 10.4.
    if (wl[pos] <= w && w <= wl[pos + 1]) {
      const double step = wl[pos + 1] - wl[pos];
      // Two pixels of equal wavelength would otherwise divide zero by zero.
      const double fraction = std::fabs(step) <= kWavelengthTolerance ? 0 : (w - wl[pos]) / step;
      return float(double(pos) + fraction);
    }
  }
  return float(stop);
}

TVisibleSamples ResampleVisibleSpectrum(const PlugSpectrumType& spectrum) { return ResampleVisible(spectrum).Samples; }

TVisibleResampling ResampleVisible(const PlugSpectrumType& spectrum) {
  TVisibleResampling r;
  if (!UsableRange(spectrum)) return r;
  // The limits are set before the scan checks, so they are reported even when Processed stays
  // false.
  r.From = spectrum.Wavelength[spectrum.MeasConfig.m_StartPixel];
  r.To = spectrum.Wavelength[spectrum.MeasConfig.m_StopPixel];
  if (spectrum.ScanCount == 0 || spectrum.Scans.size() < spectrum.ScanCount) return r;
  // Read as reflectance whatever mode the record was measured in.
  std::vector<double> processed;
  if (!CalculateProcessedSpectrum(spectrum, int(spectrum.ScanCount) - 1, MT_REFLECTANCE,
                                  spectrum.CustomReflectance == 1, processed))
    return r;
  r.Processed = true;
  const float start = float(spectrum.MeasConfig.m_StartPixel), stop = float(spectrum.MeasConfig.m_StopPixel);
  for (int i = 0; i < kVisibleSamples; ++i) {
    const float p = PixelOfWavelength(spectrum, 380.0 + 5.0 * i);
    // A position equal to either end may be a pinned one, so both ends are left out and the sample
    // keeps its initial value.
    if (!(p > start && p < stop)) continue;
    const size_t c = size_t(p);
    // The processed values may be fewer than the pixels, and interpolation needs the right-hand
    // neighbour too.
    if (c + 1 >= processed.size()) continue;
    const float f = p - float(c);
    const float v0 = float(processed[c]), v1 = float(processed[c + 1]);
    // At position 10.4 with values 20 and 30 the sample is 24.
    r.Samples[size_t(i)] = v0 + (v1 - v0) * f;
    if (r.FirstMeasured < 0) r.FirstMeasured = i;
    r.LastMeasured = i;
  }
  return r;
}

}  // namespace lumetra8
