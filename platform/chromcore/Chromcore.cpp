#include "chromcore/Chromcore.h"

#include <array>
#include <cmath>
#include <mutex>

#include "cie/CieTables.h"

namespace chromcore {

namespace {

constexpr int kFirstNm = 380;
constexpr int kLastNm = 780;
constexpr size_t kPoints = size_t(kLastNm - kFirstNm + 1);
constexpr double kD75Kelvin = 7504;

// S(lambda) times the colour-matching functions at each nanometre, scaled by k, and the white they give.
struct TWeights {
  std::array<double, kPoints> x{}, y{}, z{};
  double white[3] = {0, 0, 0};
  std::string error;
};

std::string BuildWeights(int observer, int illuminant, TWeights& w) {
  const cie::TCieData& data = cie::Data();
  std::string error;
  const cie::TColourMatching* cmf =
      data.ColourMatching1nm(observer == 1 ? cie::TObserver::Deg10 : cie::TObserver::Deg2, &error);
  if (!cmf) return error;
  cie::TSampled spectrum;
  if (illuminant == 6) {
    const cie::TDaylightComponents* daylight = data.Daylight(&error);
    if (!daylight) return error;
    spectrum = cie::SpragueTo1nm(cie::DaylightSpectrum(*daylight, kD75Kelvin));
  } else {
    static constexpr cie::TIlluminant kTables[] = {cie::TIlluminant::A,   cie::TIlluminant::B,   cie::TIlluminant::C,
                                                   cie::TIlluminant::D50, cie::TIlluminant::D55, cie::TIlluminant::D65};
    const cie::TSampled* table = data.Illuminant(kTables[illuminant], &error);
    if (!table) return error;
    spectrum = *table;
  }
  double sumY = 0;
  for (size_t i = 0; i < kPoints; ++i) {
    const double nm = double(kFirstNm) + double(i);
    const double s = cie::SampleLinear(spectrum, nm);
    w.x[i] = s * cie::SampleLinear(cmf->X, nm);
    w.y[i] = s * cie::SampleLinear(cmf->Y, nm);
    w.z[i] = s * cie::SampleLinear(cmf->Z, nm);
    sumY += w.y[i];
  }
  if (!(sumY > 0)) return "the illuminant gives no light over 380-780 nm";
  const double k = 100.0 / sumY;
  for (size_t i = 0; i < kPoints; ++i) {
    w.x[i] *= k;
    w.y[i] *= k;
    w.z[i] *= k;
    w.white[0] += w.x[i];
    w.white[1] += w.y[i];
    w.white[2] += w.z[i];
  }
  return {};
}

const TWeights& WeightsOf(int observer, int illuminant) {
  static std::array<std::once_flag, 2 * kChromcoreIlluminants> once;
  static std::array<TWeights, 2 * kChromcoreIlluminants> weights;
  const size_t slot = size_t(observer * kChromcoreIlluminants + illuminant);
  std::call_once(once[slot], [&] { weights[slot].error = BuildWeights(observer, illuminant, weights[slot]); });
  return weights[slot];
}

double LabF(double t) {
  constexpr double kDelta = 6.0 / 29.0;
  return t > kDelta * kDelta * kDelta ? std::cbrt(t) : t / (3 * kDelta * kDelta) + 4.0 / 29.0;
}

int32_t GetAll(int observer, const float* samples, int32_t illuminant, float* L, float* a, float* b, float* H, float* C,
               float* X, float* Y, float* Z) {
  float* outputs[] = {L, a, b, H, C, X, Y, Z};
  for (float* o : outputs)
    if (o) *o = 0;
  for (float* o : outputs)
    if (!o) return -1;
  if (!samples || illuminant < 0 || illuminant >= kChromcoreIlluminants) return -1;
  for (int i = 0; i < kChromcoreSamples; ++i)
    if (!std::isfinite(samples[i])) return -1;
  const TWeights& w = WeightsOf(observer, illuminant);
  if (!w.error.empty()) return -1;
  double xyz[3] = {0, 0, 0};
  for (size_t i = 0; i < kPoints; ++i) {
    // Reflectance linear between the 5-nm samples.
    const size_t step = i / 5;
    const double f = double(i % 5) / 5.0;
    const double r0 = samples[step];
    const double r = step + 1 < size_t(kChromcoreSamples) ? r0 + (double(samples[step + 1]) - r0) * f : r0;
    xyz[0] += w.x[i] * r;
    xyz[1] += w.y[i] * r;
    xyz[2] += w.z[i] * r;
  }
  for (double& v : xyz) v /= 100.0;
  const double fx = LabF(xyz[0] / w.white[0]), fy = LabF(xyz[1] / w.white[1]), fz = LabF(xyz[2] / w.white[2]);
  const double l = 116 * fy - 16, aa = 500 * (fx - fy), bb = 200 * (fy - fz);
  double hue = std::atan2(bb, aa) * 180.0 / M_PI;
  if (hue < 0) hue += 360;
  if (hue >= 360) hue -= 360;
  *L = float(l);
  *a = float(aa);
  *b = float(bb);
  *H = float(hue);
  *C = float(std::hypot(aa, bb));
  *X = float(xyz[0]);
  *Y = float(xyz[1]);
  *Z = float(xyz[2]);
  return 0;
}

}  // namespace

int32_t Chromcore_GetAllParam(const float* samples81, int32_t illuminant, float* L, float* a, float* b, float* H,
                              float* C, float* X, float* Y, float* Z) {
  return GetAll(0, samples81, illuminant, L, a, b, H, C, X, Y, Z);
}

int32_t Chromcore_GetAll_10(const float* samples81, int32_t illuminant, float* L, float* a, float* b, float* H,
                            float* C, float* X, float* Y, float* Z) {
  return GetAll(1, samples81, illuminant, L, a, b, H, C, X, Y, Z);
}

std::string TablesError(int32_t observer, int32_t illuminant) {
  if (observer < 0 || observer > 1 || illuminant < 0 || illuminant >= kChromcoreIlluminants)
    return "no such observer or illuminant";
  return WeightsOf(observer, illuminant).error;
}

}  // namespace chromcore
