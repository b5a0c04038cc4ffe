#include "history/HistoryValues.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>
#include <utility>

#include "SharedSource/PixelMath.h"
#include "SharedSource/spectrum/ProcessMeasurement.h"
#include "SharedSource/spectrum/ProcessedSpectrum.h"
#include "evalcore/Evalcore.h"
#include "host/Devices.h"
#include "lumetra_plugin.h"

namespace lumetra8 {

namespace {

constexpr int16_t kPeakSubdivisions = 10;

std::span<const double> Wavelengths(const THistorySpectrum& s) {
  const size_t n = std::min(s.Spectrum.Wavelength.size(), size_t(s.Spectrum.PixelCount));
  return {s.Spectrum.Wavelength.data(), n};
}

// The pixel range whose wavelengths the record holds.
bool UsableRange(const THistorySpectrum& s, int& first, int& last) {
  const auto wl = Wavelengths(s);
  first = std::max(s.First, 0);
  last = std::min(s.Last, int(wl.size()) - 1);
  return s.HasScans() && last >= first;
}

double At(const THistorySpectrum& s, float pixel) {
  int status = 0;
  return InterpolateAtPixel(s.Values, status, pixel);
}

struct TRangePixels {
  float pf = 0, pt = 0;
  int i1 = 0, i2 = 0;
  double from = 0, to = 0;
};

// The fractional pixels of the two limits; nothing when the lower limit lies outside the table. The
// limits are clamped to the table, so the upper one never falls back to pixel 0. A range typed from its
// end to its start is the same range, as in the spectrum window; a range whose start is its stop is a
// band of no width, which has a value as it has in the spectrum window.
std::optional<TRangePixels> FindRange(const THistorySpectrum& s, double fromnm, double tonm) {
  int first = 0, last = 0;
  if (!UsableRange(s, first, last)) return std::nullopt;
  if (tonm < fromnm) std::swap(fromnm, tonm);
  const auto wl = Wavelengths(s);
  int status = 0;
  TRangePixels r;
  r.pf = FindFractionalPixel(wl, first, last, status, fromnm);
  if (status != 0) return std::nullopt;
  r.from = std::clamp(fromnm, wl[size_t(first)], wl[size_t(last)]);
  r.to = std::clamp(tonm, wl[size_t(first)], wl[size_t(last)]);
  r.pt =
      r.to == r.from ? r.pf : std::clamp(FindFractionalPixel(wl, first, last, status, r.to), float(first), float(last));
  r.i1 = std::min(int(std::ceil(r.pf)), last);
  r.i2 = int(r.pt);
  return r;
}

}  // namespace

void ProcessHistorySpectrum(uint8_t mode, THistorySpectrum& out) {
  out.Values.assign(kHistoryValueCount, 0.0);
  auto& s = out.Spectrum;
  out.First = s.MeasConfig.m_StartPixel;
  out.Last = std::min<int>(s.MeasConfig.m_StopPixel, int(kHistoryValueCount) - 1);
  if (s.ScanCount == 0) return;
  s.MeasType = mode;
  std::vector<double> computed;
  if (!CalculateProcessedSpectrum(s, int(s.ScanCount) - 1, computed)) return;
  std::copy_n(computed.begin(), std::min(computed.size(), kHistoryValueCount), out.Values.begin());
}

void LoadHistorySpectrum(TDevice& device, uint8_t mode, THistorySpectrum& out) {
  // One hold of the entry lock over both reads, so spectrum and calibration belong together.
  device.Lock();
  device.GetSpectrum(out.Spectrum);
  if (mode == MT_ABS_IRRADIANCE) device.GetIntensityCalibration(out.Spectrum);
  device.Unlock();
  ProcessHistorySpectrum(mode, out);
}

std::optional<double> IntegralValue(const THistorySpectrum& s, double fromnm, double tonm, double mf) {
  const auto r = FindRange(s, fromnm, tonm);
  if (!r) return std::nullopt;
  const auto wl = Wavelengths(s);
  return BandIntegral(s.Values, r->pf, r->pt, r->from, r->to, [&](int p) { return wl[size_t(p)]; }) * mf;
}

std::optional<double> AverageValue(const THistorySpectrum& s, double fromnm, double tonm) {
  const auto r = FindRange(s, fromnm, tonm);
  if (!r) return std::nullopt;
  if (r->pf == r->pt) return PointBandAverage(s.Values, r->pf);
  if (r->i2 <= r->i1) return (At(s, r->pf) + At(s, r->pt)) / 2;
  double sum = 0;
  for (int p = r->i1; p < r->i2; ++p) sum += s.Values[p];
  return sum / (r->i2 - r->i1);
}

double PeakValue(const THistorySpectrum& s, double fromnm, double tonm, uint8_t peakoutput) {
  int first = 0, last = 0;
  if (!UsableRange(s, first, last)) return 0;
  const auto wl = Wavelengths(s);
  // Limits past the table are cut to it before the search, so they never land on pixel 0.
  int status = 0;
  const double lo = std::clamp(fromnm, wl[size_t(first)], wl[size_t(last)]);
  const double hi = std::clamp(tonm, wl[size_t(first)], wl[size_t(last)]);
  const int32_t i1 = std::max(int(FindFractionalPixel(wl, first, last, status, lo)), first);
  const int32_t i2 = std::min(int(FindFractionalPixel(wl, first, last, status, hi)), last);
  std::vector<double> outX(evalcore::kSplineMaxPoints, 0.0), outY(evalcore::kSplineMaxPoints, 0.0);
  int16_t count = 0;
  if (evalcore::CalcSpline(kPeakSubdivisions, i1, i2, wl, s.Values, outX, outY, count) != 0) return 0;
  double best = -9999, bestWavelength = 0;
  for (int k = 0; k < count; ++k)
    if (outY[size_t(k)] > best) {
      best = outY[size_t(k)];
      bestWavelength = outX[size_t(k)];
    }
  return peakoutput == 1 ? best : bestWavelength;
}

double ColourParameter(const std::array<float, 8>& v, const THCFRecord& f) {
  const float L = v[0], a = v[1], b = v[2], hue = v[3], chroma = v[4], X = v[5], Y = v[6], Z = v[7];
  const float dL = L - float(f.lref), da = a - float(f.aref), db = b - float(f.bref);
  const float dE = std::sqrt(dL * dL + da * da + db * db);
  const std::array<float, kHistoryColourParameters> ordered{L, a, b, X, Y, Z, hue, chroma, dE, dL, da, db};
  return f.colorparam < ordered.size() ? ordered[f.colorparam] : 0;
}

std::optional<double> PushedResultValue(int32_t valueType, const void* data) {
  if (data == nullptr) return std::nullopt;
  int index = 0;  // 1-based double of the value data
  switch (valueType) {
    case LUMETRA_RESULT_FWHM:
      index = 4;
      break;
    case LUMETRA_RESULT_FEMTO:
      index = 5;
      break;
    case LUMETRA_RESULT_CHEMO:
      index = 1;
      break;
    case LUMETRA_RESULT_PEAK:
    case LUMETRA_RESULT_VALLEY:
    case LUMETRA_RESULT_INTEGRAL:
    case LUMETRA_RESULT_AVERAGE:
      index = 2;
      break;
    default:
      return std::nullopt;
  }
  double value = 0;
  std::memcpy(&value, static_cast<const char*>(data) + (index - 1) * sizeof(double), sizeof value);
  return value;
}

}  // namespace lumetra8
