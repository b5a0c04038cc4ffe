#include "evalcore/Evalcore.h"

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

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

// The range's slice of the input columns and of the result.
struct TColumns {
  int first = 0;
  int last = -1;
  size_t n = 0;
  const double* scope = nullptr;
  const double* dark = nullptr;
  const double* reference = nullptr;
  double* out = nullptr;
};

bool IsWholePixel(double v) { return std::isfinite(v) && v >= 0 && v < kEvalResultPixels && v == std::floor(v); }

bool RangeOf(const EvalcoreSpectrumType& input, PixelRange& range) {
  if (!IsWholePixel(input.FirstPixel) || !IsWholePixel(input.LastPixel) || input.FirstPixel > input.LastPixel)
    return false;
  range.first = int(input.FirstPixel);
  range.last = int(input.LastPixel);
  return true;
}

// log10 of a positive normal number without a library call, so that the per-pixel loops vectorise:
// x = m 2^e with m in [sqrt(1/2), sqrt(2)), ln m = 2 atanh(s) with s = (m - 1) / (m + 1), |s| < 0.172,
// whose series to s^21 is exact to double precision.
inline double Log10Positive(double x) {
  const uint64_t bits = std::bit_cast<uint64_t>(x);
  const uint64_t mantissa = (bits & 0x000FFFFFFFFFFFFFull) | 0x3FF0000000000000ull;
  double m = std::bit_cast<double>(mantissa);
  // The exponent field as a double without an integer conversion (none exists for packed 64-bit
  // integers before AVX-512): placed in the mantissa of 2^52, then 2^52 and the bias taken off.
  double e = std::bit_cast<double>((bits >> 52) | 0x4330000000000000ull) - 4503599627370496.0 - 1023.0;
  const bool high = m > 1.4142135623730951;
  m = high ? m * 0.5 : m;
  e = high ? e + 1 : e;
  const double s = (m - 1) / (m + 1);
  const double s2 = s * s;
  const double series =
      1 +
      s2 * (1.0 / 3 +
            s2 * (1.0 / 5 +
                  s2 * (1.0 / 7 +
                        s2 * (1.0 / 9 +
                              s2 * (1.0 / 11 +
                                    s2 * (1.0 / 13 +
                                          s2 * (1.0 / 15 + s2 * (1.0 / 17 + s2 * (1.0 / 19 + s2 * (1.0 / 21))))))))));
  constexpr double kLn2 = 0.69314718055994530942;
  constexpr double kLog10E = 0.43429448190325182765;
  return (e * kLn2 + 2 * s * series) * kLog10E;
}

bool ColumnsOf(const EvalcoreSpectrumType& in, double* result, TColumns& c) {
  PixelRange r;
  if (!RangeOf(in, r)) return false;
  c.first = r.first;
  c.last = r.last;
  c.n = size_t(r.last - r.first + 1);
  c.scope = in.Scope + r.first;
  c.dark = in.Dark + r.first;
  c.reference = in.Reference + r.first;
  c.out = result + r.first;
  return true;
}

// (sample - dark) / (reference - dark); 0 where the reference carries no signal. Both differences are
// formed before the guard so that the loops using it stay free of branches.
inline double SignalRatio(const TColumns& c, size_t i) {
  const double reference = c.reference[i] - c.dark[i];
  const double sample = c.scope[i] - c.dark[i];
  const bool signal = std::fabs(reference) >= kEvalMinDifference;
  return signal ? sample / reference : 0.0;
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

// The absorbance loop; inlined into one plain and one AVX2/FMA build below.
__attribute__((always_inline)) inline void AbsorbanceLoop(const TColumns& c) {
  for (size_t i = 0; i < c.n; ++i) {
    const double sample = c.scope[i] - c.dark[i];
    const double reference = c.reference[i] - c.dark[i];
    const bool signal = (sample > kEvalMinDifference) & (reference > kEvalMinDifference);
    // Both differences lie above the guard, so the ratio is a positive normal number.
    const double ratio = signal ? reference / sample : 1.0;
    c.out[i] = signal ? Log10Positive(ratio) : 0;
  }
}

void AbsorbancePlain(const TColumns& c) { AbsorbanceLoop(c); }

using TAbsorbanceLoop = void (*)(const TColumns&);

#if defined(__x86_64__)
__attribute__((target("arch=x86-64-v3"))) void AbsorbanceWide(const TColumns& c) { AbsorbanceLoop(c); }

// Machines with AVX2 and FMA run the four-wide build. The choice is made at the first call rather than
// by an ifunc resolver: a resolver runs during relocation, before a sanitizer runtime can serve it.
TAbsorbanceLoop ChooseAbsorbanceLoop() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") ? AbsorbanceWide : AbsorbancePlain;
}
#else
TAbsorbanceLoop ChooseAbsorbanceLoop() { return AbsorbancePlain; }
#endif

}  // namespace

int32_t CalculateAbsorbance(const EvalcoreSpectrumType& in, double* result) {
  TColumns c;
  if (!ColumnsOf(in, result, c)) return kEvalBadRange;
  static const TAbsorbanceLoop loop = ChooseAbsorbanceLoop();
  loop(c);
  return kEvalOk;
}

int32_t CalculateTransmittanceReflectance(const EvalcoreSpectrumType& in, double* result) {
  TColumns c;
  if (!ColumnsOf(in, result, c)) return kEvalBadRange;
  for (size_t i = 0; i < c.n; ++i) c.out[i] = 100.0 * SignalRatio(c, i);
  return kEvalOk;
}

int32_t CalculateAbsoluteIrradiance(double ratio, const EvalcoreSpectrumType& in, double* result) {
  TColumns c;
  if (!ColumnsOf(in, result, c)) return kEvalBadRange;
  if (!std::isfinite(ratio)) {
    for (size_t i = 0; i < c.n; ++i) c.out[i] = 0;
    return kEvalBadArgument;
  }
  for (size_t i = 0; i < c.n; ++i) {
    const double calibration = 4 * c.reference[i];
    const double signal = c.scope[i] - c.dark[i];
    c.out[i] = std::fabs(calibration) < kEvalMinDifference ? 0 : ratio * signal / calibration;
  }
  return kEvalOk;
}

// The lamp's normalised black-body curve over a range of wavelengths. Consecutive calls for the same
// device and lamp ask for the same curve, so the last one is kept per thread.
class TLampCurve {
 public:
  const double* For(double temperature, const double* wavelengths, int first, int last) {
    const size_t n = size_t(last - first + 1);
    if (temperature != m_Temperature || first != m_First || n != m_Wavelengths.size() ||
        std::memcmp(m_Wavelengths.data(), wavelengths + first, n * sizeof(double)) != 0) {
      m_Temperature = temperature;
      m_First = first;
      m_Wavelengths.assign(wavelengths + first, wavelengths + first + n);
      m_Curve.resize(n);
      double peak = 0;
      for (size_t i = 0; i < n; ++i) {
        m_Curve[i] = PlanckShape(m_Wavelengths[i], temperature);
        if (m_Curve[i] > peak) peak = m_Curve[i];
      }
      const double scale = peak > 0 ? 100.0 / peak : 0;
      for (double& value : m_Curve) value *= scale;
    }
    return m_Curve.data();
  }

 private:
  double m_Temperature = 0;
  int m_First = -1;
  std::vector<double> m_Wavelengths;
  std::vector<double> m_Curve;
};

int32_t CalculateRelativeIrradiance(double colorTemperature, const EvalcoreSpectrumType& in, double* result) {
  TColumns c;
  if (!ColumnsOf(in, result, c)) return kEvalBadRange;
  if (!(std::isfinite(colorTemperature) && colorTemperature > 0)) {
    for (size_t i = 0; i < c.n; ++i) c.out[i] = 0;
    return kEvalBadTemperature;
  }
  thread_local TLampCurve lamp;
  const double* curve = lamp.For(colorTemperature, in.Wavelength, c.first, c.last);
  for (size_t i = 0; i < c.n; ++i) c.out[i] = SignalRatio(c, i) * curve[i];
  return kEvalOk;
}

}  // namespace evalcore
