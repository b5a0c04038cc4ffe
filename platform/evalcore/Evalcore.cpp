#include "Evalcore.h"

#include <cmath>
#include <cstddef>

namespace evalcore {

static_assert(sizeof(EvalcoreSpectrumType) == 131712);
static_assert(offsetof(EvalcoreSpectrumType, FirstPixel) == 8);
static_assert(offsetof(EvalcoreSpectrumType, LastPixel) == 16);
static_assert(offsetof(EvalcoreSpectrumType, Wavelength) == 512);
static_assert(offsetof(EvalcoreSpectrumType, Scope) == 33312);
static_assert(offsetof(EvalcoreSpectrumType, Dark) == 66112);
static_assert(offsetof(EvalcoreSpectrumType, Reference) == 98912);

namespace {

struct PixelRange {
  int first = 0;
  int last = -1;
};

bool IsWholePixel(double v) {
  return std::isfinite(v) && v >= 0 && v < kEvalResultPixels && v == std::floor(v);
}

bool RangeOf(const EvalcoreSpectrumType& input, PixelRange& range) {
  if (!IsWholePixel(input.FirstPixel) || !IsWholePixel(input.LastPixel) || input.FirstPixel > input.LastPixel)
    return false;
  range.first = int(input.FirstPixel);
  range.last = int(input.LastPixel);
  return true;
}

// Second radiation constant h c / k in nm K.
constexpr double kSecondRadiationConstant = 1.438776877e7;

// Black-body spectral radiance up to a constant factor; 0 for wavelengths not above 0.
double PlanckShape(double wavelengthNm, double temperature) {
  if (!(wavelengthNm > 0)) return 0;
  const double l5 = wavelengthNm * wavelengthNm * wavelengthNm * wavelengthNm * wavelengthNm;
  const double denominator = l5 * std::expm1(kSecondRadiationConstant / (wavelengthNm * temperature));
  return std::isfinite(denominator) && denominator > 0 ? 1.0 / denominator : 0;
}

}  // namespace

int32_t CalculateAbsorbance(const EvalcoreSpectrumType& in, double* result) {
  PixelRange r;
  if (!RangeOf(in, r)) return kEvalBadRange;
  for (int p = r.first; p <= r.last; ++p) {
    const double sample = in.Scope[p] - in.Dark[p];
    const double reference = in.Reference[p] - in.Dark[p];
    result[p] = sample > kEvalMinDifference && reference > kEvalMinDifference ? std::log10(reference / sample) : 0;
  }
  return kEvalOk;
}

int32_t CalculateTransmittanceReflectance(const EvalcoreSpectrumType& in, double* result) {
  PixelRange r;
  if (!RangeOf(in, r)) return kEvalBadRange;
  for (int p = r.first; p <= r.last; ++p) {
    const double reference = in.Reference[p] - in.Dark[p];
    result[p] = std::fabs(reference) >= kEvalMinDifference ? 100.0 * (in.Scope[p] - in.Dark[p]) / reference : 0;
  }
  return kEvalOk;
}

int32_t CalculateRelativeIrradiance(double colorTemperature, const EvalcoreSpectrumType& in, double* result) {
  PixelRange r;
  if (!RangeOf(in, r)) return kEvalBadRange;
  if (!(std::isfinite(colorTemperature) && colorTemperature > 0)) {
    for (int p = r.first; p <= r.last; ++p) result[p] = 0;
    return kEvalBadTemperature;
  }
  // The lamp's shape is kept in result first, so that its maximum is known before it is used.
  double peak = 0;
  for (int p = r.first; p <= r.last; ++p) {
    result[p] = PlanckShape(in.Wavelength[p], colorTemperature);
    if (result[p] > peak) peak = result[p];
  }
  const double scale = peak > 0 ? 100.0 / peak : 0;
  for (int p = r.first; p <= r.last; ++p) {
    const double reference = in.Reference[p] - in.Dark[p];
    result[p] = std::fabs(reference) >= kEvalMinDifference
                    ? (in.Scope[p] - in.Dark[p]) / reference * result[p] * scale
                    : 0;
  }
  return kEvalOk;
}

}  // namespace evalcore
