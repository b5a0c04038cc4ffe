#include "SharedSource/spectrum/ProcessedSpectrum.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

namespace lumetra8 {

namespace {

using evalcore::kEvalInputPixels;

size_t CopyBlock(double* block, const std::vector<double>& src, size_t n) {
  n = std::min({n, src.size(), size_t(kEvalInputPixels)});
  if (n > 0) std::memcpy(block, src.data(), n * sizeof(double));
  return n;
}

// Zeroes block entries [from, last] so the calculation never sees values of an earlier fill.
void ZeroTail(double* block, size_t from, size_t last) {
  const size_t end = std::min(last + 1, size_t(kEvalInputPixels));
  if (from < end) std::memset(block + from, 0, (end - from) * sizeof(double));
}

void SetPixelRange(const PlugSpectrumType& s, EvalInputRecord& in) {
  in.FirstPixel = s.MeasConfig.m_StartPixel;
  in.LastPixel = s.MeasConfig.m_StopPixel;
}

bool IsMergedSet(const PlugSpectrumType& s) {
  std::string name = FixedText(s.Identity.m_UserFriendlyName, sizeof s.Identity.m_UserFriendlyName);
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return s.PixelCount == 0 && name.find("merge") != std::string::npos;
}

void GrowTo(std::vector<double>& v, size_t n) {
  if (v.size() < n) v.resize(n);
}

// Scope and scope minus dark: a merged set carries its values without a pixel count and is shown as
// it is, up to the last pixel of its configuration.
bool ScopeValues(const PlugSpectrumType& s, const std::vector<double>& scan, bool minusDark,
                 std::vector<double>& result) {
  if (IsMergedSet(s)) {
    const size_t n = std::min(size_t(s.MeasConfig.m_StopPixel), scan.size());
    GrowTo(result, n);
    std::copy_n(scan.begin(), n, result.begin());
    return true;
  }
  const size_t n = s.PixelCount;
  GrowTo(result, n);
  for (size_t i = 0; i < n; ++i) {
    const double value = i < scan.size() ? scan[i] : 0;
    result[i] = minusDark ? value - (i < s.Dark.size() ? s.Dark[i] : 0) : value;
  }
  return true;
}

void FillCheckedBlocks(const PlugSpectrumType& s, int row, EvalInputRecord& in, bool withWavelength) {
  SetPixelRange(s, in);
  if (row < 0 || uint32_t(row) >= s.ScanCount) return;
  static const std::vector<double> kNone;
  const auto& scan = size_t(row) < s.Scans.size() ? s.Scans[row] : kNone;
  const size_t n = s.PixelCount;
  const size_t last = s.MeasConfig.m_StopPixel;
  ZeroTail(in.Scope, CopyBlock(in.Scope, scan, n), last);
  ZeroTail(in.Dark, CopyBlock(in.Dark, s.Dark, n), last);
  ZeroTail(in.Reference, CopyBlock(in.Reference, s.Reference, n), last);
  if (withWavelength) ZeroTail(in.Wavelength, CopyBlock(in.Wavelength, s.Wavelength, n), last);
}

// The calculation library's input lives once per thread: it is too large for a worker's stack and is
// filled anew for every scan.
EvalInputRecord& ThreadInput() {
  thread_local std::unique_ptr<EvalInputRecord> input = std::make_unique<EvalInputRecord>();
  return *input;
}

// The calibration stands in for the reference; every pixel of the set is computed, from pixel 0.
bool AbsoluteIrradiance(const PlugSpectrumType& s, const std::vector<double>& scan, std::vector<double>& result) {
  const size_t n = s.PixelCount;
  GrowTo(result, n);
  const double k = double(s.IrradCalIntTime) / double(s.MeasConfig.m_IntegrationTime);
  const size_t m = std::min(n, size_t(evalcore::kEvalResultPixels));
  if (m == 0) return std::isfinite(k);
  EvalInputRecord& in = ThreadInput();
  in.FirstPixel = 0;
  in.LastPixel = double(m - 1);
  ZeroTail(in.Scope, CopyBlock(in.Scope, scan, m), m - 1);
  ZeroTail(in.Dark, CopyBlock(in.Dark, s.Dark, m), m - 1);
  ZeroTail(in.Reference, CopyBlock(in.Reference, s.IrradianceCal, m), m - 1);
  return evalcore::CalculateAbsoluteIrradiance(k, in, result.data()) == evalcore::kEvalOk;
}

// Reflectance and relative irradiance against custom standards: the dark standard's share of the
// reference is taken off the dark, in the input only, so the set itself never changes.
void ApplyDarkStandard(const PlugSpectrumType& s, EvalInputRecord& in) {
  const size_t n = std::min({size_t(s.PixelCount), s.DarkReflectanceFactor.size(), size_t(kEvalInputPixels)});
  for (size_t i = 0; i < n; ++i) in.Dark[i] -= in.Reference[i] * (s.DarkReflectanceFactor[i] * 0.01);
}

void ApplyWhiteStandard(const PlugSpectrumType& s, std::vector<double>& result) {
  const size_t n = std::min({size_t(s.PixelCount), s.WhiteReflectanceFactor.size(), result.size()});
  for (size_t i = 0; i < n; ++i) result[i] *= s.WhiteReflectanceFactor[i];
}

bool WithEvalcore(const PlugSpectrumType& s, int row, std::vector<double>& result) {
  EvalInputRecord& in = ThreadInput();
  // Only the relative irradiance reads wavelengths; the others are spared copying them.
  FillCheckedBlocks(s, row, in, s.MeasType == MT_REL_IRRADIANCE);
  const bool custom = s.CustomReflectance == 1 && (s.MeasType == MT_REFLECTANCE || s.MeasType == MT_REL_IRRADIANCE);
  if (custom) ApplyDarkStandard(s, in);
  GrowTo(result, size_t(s.MeasConfig.m_StopPixel) + 1);
  int32_t status = evalcore::kEvalBadRange;
  switch (s.MeasType) {
    case MT_ABSORBANCE:
      status = evalcore::CalculateAbsorbance(in, result.data());
      break;
    case MT_TRANSMITTANCE:
    case MT_REFLECTANCE:
      status = evalcore::CalculateTransmittanceReflectance(in, result.data());
      break;
    case MT_REL_IRRADIANCE:
      status = evalcore::CalculateRelativeIrradiance(s.ColorTemperature, in, result.data());
      break;
    default:
      break;
  }
  if (status != evalcore::kEvalOk) return false;
  if (custom) ApplyWhiteStandard(s, result);
  return true;
}

}  // namespace

void FillEvalcoreInput(const PlugSpectrumType& s, int Row, EvalInputRecord& in) {
  SetPixelRange(s, in);
  if (Row < 0 || size_t(Row) >= s.Scans.size()) return;
  const auto& scan = s.Scans[Row];
  CopyBlock(in.Scope, scan, scan.size());
  CopyBlock(in.Dark, s.Dark, s.Dark.size());
  CopyBlock(in.Reference, s.Reference, s.Reference.size());
  CopyBlock(in.Wavelength, s.Wavelength, s.Wavelength.size());
}

void FillEvalcoreInputChecked(const PlugSpectrumType& s, int Row, EvalInputRecord& in) {
  FillCheckedBlocks(s, Row, in, true);
}

bool CalculateProcessedSpectrum(const PlugSpectrumType& s, int Row, std::vector<double>& Result) {
  if (Row < 0 || uint32_t(Row) >= s.ScanCount) return false;
  static const std::vector<double> kNone;
  const auto& scan = size_t(Row) < s.Scans.size() ? s.Scans[Row] : kNone;
  switch (s.MeasType) {
    case MT_SCOPE:
      return ScopeValues(s, scan, false, Result);
    case MT_SCOPE_MINUS_DARK:
      return ScopeValues(s, scan, true, Result);
    case MT_ABS_IRRADIANCE:
      return AbsoluteIrradiance(s, scan, Result);
    case MT_ABSORBANCE:
    case MT_TRANSMITTANCE:
    case MT_REFLECTANCE:
    case MT_REL_IRRADIANCE:
      return WithEvalcore(s, Row, Result);
    default:
      return false;
  }
}

}  // namespace lumetra8
