/*
 * Moves scans and their descriptions between three record layouts that arrange the same data
 * differently. Templates copy the same-named fields and clip each array copy to what both sides
 * hold; the public functions add array sizing, time stamps and the measurement type. A spectrum
 * set indexes its arrays by absolute pixel, whereas a file spectrum begins at its first measured
 * pixel, so the file conversions shift by m_StartPixel. For absolute irradiance the burst and the
 * file carry the calibration in Reference, while the set has it in IrradianceCal.
 */
#include "SharedSource/spectrum/SpectrumConversions.h"

#include <algorithm>
#include <span>

#include "SharedSource/PixelMath.h"
#include "SharedSource/ReflectanceStandard.h"

namespace lumetra8 {

namespace {

// Grows a per-pixel array to n values; never shrinks it.
template <class V>
void GrowTo(V& values, size_t n) {
  if (values.size() < n) values.resize(n);
}

// Copies up to n values (as many as the source holds) into dst from position 0.
template <class D, class S>
void CopyValues(D& dst, const S& src, size_t n) {
  // The smallest of the three lengths wins: with n = 2048 and a source of 1500 values, 1500 are
  // copied and entries 1500 to 2047 of dst keep what they held.
  n = std::min({n, size_t(std::size(src)), size_t(std::size(dst))});
  std::copy_n(std::begin(src), n, std::begin(dst));
}

// The fields that all three records carry under the same names.
template <class S, class D>
void CopyDescription(const S& s, D& d) {
  d.Identity = s.Identity;
  d.MeasConfig = s.MeasConfig;
  d.SaveDate = s.SaveDate;
  d.DetectorTemp = s.DetectorTemp;
  d.BoardTemp = s.BoardTemp;
  d.ExtraReading = s.ExtraReading;
  d.ColorTemperature = s.ColorTemperature;
  d.IrradCalIntTime = s.IrradCalIntTime;
  d.CustomReflectance = s.CustomReflectance;
  d.WavelengthCoefficients = s.WavelengthCoefficients;
  d.Comment = s.Comment;
}

// The fields that a spectrum set and a store-to-RAM burst share besides those.
template <class S, class D>
void CopyBurstDescription(const S& s, D& d) {
  CopyDescription(s, d);
  d.ScanCount = s.ScanCount;
  d.StrayLight = s.StrayLight;
  d.NonLinearity = s.NonLinearity;
  d.Diameter = s.Diameter;
  d.Saturated = s.Saturated;
  d.PixelCount = s.PixelCount;
}

// CopyBurstDescription overwrites ScanCount with the source's, so the total that
// AppendSpectrumScans has just set is kept aside and put back. With 2 scans appended at offset 3
// the count would otherwise drop from 5 to 2, and AppendScans would size too few rows for its
// writes to rows 3 and 4.
void CopySetHeader(const PlugSpectrumType& s, PlugSpectrumType& d) {
  const uint32_t scans = d.ScanCount;
  CopyBurstDescription(s, d);
  d.ScanCount = scans;
  d.MeasType = s.MeasType;
  d.Reserved5 = s.Reserved5;
  d.MergeGroupName = s.MergeGroupName;
  d.Spare1 = s.Spare1;
}

void CopyPixelArrays(const PlugSpectrumType& s, PlugSpectrumType& d) {
  const size_t n = s.PixelCount;
  d.WhiteReflectance = s.WhiteReflectance;
  d.DarkReflectance = s.DarkReflectance;
  for (auto member : {&PlugSpectrumType::WhiteReflectanceFactor, &PlugSpectrumType::DarkReflectanceFactor,
                      &PlugSpectrumType::Wavelength, &PlugSpectrumType::Dark, &PlugSpectrumType::Reference,
                      &PlugSpectrumType::IrradianceCal}) {
    GrowTo(d.*member, n);
    CopyValues(d.*member, s.*member, n);
  }
}

// Needs d.ScanCount and d.PixelCount already final. Rows before the offset are widened too,
// because the appended set can have more pixels than the scans already there.
void AppendScans(const PlugSpectrumType& s, uint32_t offset, PlugSpectrumType& d) {
  const size_t rows = d.ScanCount;
  GrowTo(d.TimeStamps, rows);
  GrowTo(d.Scans, rows);
  for (size_t row = 0; row < rows; ++row) GrowTo(d.Scans[row], d.PixelCount);
  for (size_t i = 0; i < s.ScanCount; ++i) {
    // A scan without a time stamp gets 0, so a reused row does not keep the stamp of an earlier
    // scan.
    d.TimeStamps[offset + i] = i < s.TimeStamps.size() ? s.TimeStamps[i] : 0;
    auto& dst = d.Scans[offset + i];
    if (i < s.Scans.size()) CopyValues(dst, s.Scans[i], d.PixelCount);
  }
}

const std::vector<double>& ReferenceOrCalibration(const PlugSpectrumType& s) {
  return s.MeasType == MT_ABS_IRRADIANCE ? s.IrradianceCal : s.Reference;
}

}  // namespace

void AppendSpectrumScans(const PlugSpectrumType& Src, uint32_t Offset, PlugSpectrumType& Dst) {
  // Appending a set to itself reads from a copy: the new ScanCount would otherwise change the
  // loop's own limit, and growing Scans could move the rows being read. The copy has another
  // address, so the recursion ends after one step.
  if (&Src == &Dst) {
    const PlugSpectrumType copy = Src;
    AppendSpectrumScans(copy, Offset, Dst);
    return;
  }
  // Comes first because CopySetHeader preserves this count and AppendScans sizes the rows by it.
  // Offset 0 therefore makes Src's scans the only ones counted, though longer arrays stay
  // allocated.
  Dst.ScanCount = Offset + Src.ScanCount;
  CopySetHeader(Src, Dst);
  if (Dst.PixelCount > 0) CopyPixelArrays(Src, Dst);
  AppendScans(Src, Offset, Dst);
}

bool SpectrumToStoreToRam(const PlugSpectrumType& s, StoreToRamArrayType& d) {
  if (s.PixelCount > uint32_t(kMaxPixels)) return false;
  CopyBurstDescription(s, d);
  d.MeasType = s.MeasType;
  d.Reserved10 = s.Reserved5;

  const size_t n = s.PixelCount;
  CopyValues(d.WhiteReflectanceFactor, s.WhiteReflectanceFactor, n);
  CopyValues(d.DarkReflectanceFactor, s.DarkReflectanceFactor, n);
  CopyValues(d.Wavelength, s.Wavelength, n);
  CopyValues(d.Dark, s.Dark, n);
  // The burst's Reference takes the calibration here, and StoreToRamToSpectrum looks for it in the
  // same place when it converts back.
  if (s.MeasType == MT_ABS_IRRADIANCE) {
    CopyValues(d.Reference, s.IrradianceCal, n);
  } else {
    CopyValues(d.Reference, s.Reference, n);
    CopyValues(d.IrradianceCal, s.IrradianceCal, n);
  }
  d.TimeStamps.assign(s.ScanCount, 0);
  d.Scans.resize(s.ScanCount);
  for (size_t i = 0; i < s.ScanCount; ++i) {
    if (i < s.TimeStamps.size()) d.TimeStamps[i] = s.TimeStamps[i];
    // Zeroes the whole row first, so a short or absent source scan ends in zeros rather than in
    // values of an earlier burst.
    d.Scans[i].assign(n, 0.0);
    if (i < s.Scans.size()) CopyValues(d.Scans[i], s.Scans[i], n);
  }
  return true;
}

bool StoreToRamToSpectrum(const StoreToRamArrayType& s, PlugSpectrumType& d) {
  if (s.PixelCount > uint32_t(kMaxPixels)) return false;
  CopyBurstDescription(s, d);
  d.Reserved5 = s.Reserved10;

  const size_t n = s.PixelCount;
  for (auto member : {&PlugSpectrumType::WhiteReflectanceFactor, &PlugSpectrumType::DarkReflectanceFactor,
                      &PlugSpectrumType::Wavelength, &PlugSpectrumType::Dark, &PlugSpectrumType::Reference,
                      &PlugSpectrumType::IrradianceCal})
    GrowTo(d.*member, n);
  GrowTo(d.TimeStamps, s.ScanCount);
  GrowTo(d.Scans, s.ScanCount);
  if (n > 0) {
    CopyValues(d.WhiteReflectanceFactor, s.WhiteReflectanceFactor, n);
    CopyValues(d.DarkReflectanceFactor, s.DarkReflectanceFactor, n);
    CopyValues(d.Wavelength, s.Wavelength, n);
    CopyValues(d.Dark, s.Dark, n);
    CopyValues(d.Reference, s.Reference, n);
    // The burst's own type decides where the calibration is read from, since d.MeasType is left
    // alone and may differ.
    CopyValues(d.IrradianceCal, s.MeasType == MT_ABS_IRRADIANCE ? s.Reference : s.IrradianceCal, n);
  }
  for (size_t i = 0; i < s.ScanCount; ++i) {
    d.TimeStamps[i] = i < s.TimeStamps.size() ? s.TimeStamps[i] : 0;
    GrowTo(d.Scans[i], n);
    if (i < s.Scans.size()) CopyValues(d.Scans[i], s.Scans[i], n);
  }
  return true;
}

void Osp8ToSpectrum(const osp8spectrum& f, PlugSpectrumType& d) {
  CopyDescription(f, d);
  // The file's seconds byte is no part of the comment: in the spectrum it would read as a character.
  d.Comment[kCommentLength - 1] = 0;
  d.Reserved5 = f.Reserved6;
  d.MeasType = f.MeasType;
  d.WhiteReflectance = f.WhiteReflectance;
  d.DarkReflectance = f.DarkReflectance;
  d.LaserWavelength = f.MeasConfig.m_LaserWavelength;
  d.Raman = d.LaserWavelength != 0 ? 1 : 0;

  const int n = Osp8PixelCount(f.MeasConfig);
  if (n == 0) return;
  const size_t first = f.MeasConfig.m_StartPixel;
  // The count runs from pixel 0, not from the first measured one: a file with start pixel 100 and
  // 50 values gives 150 pixels, and its value 0 lands at pixel 100.
  d.PixelCount = uint32_t(first + n);
  d.ScanCount = 1;
  for (auto member : {&PlugSpectrumType::WhiteReflectanceFactor, &PlugSpectrumType::DarkReflectanceFactor,
                      &PlugSpectrumType::Wavelength, &PlugSpectrumType::Dark, &PlugSpectrumType::Reference,
                      &PlugSpectrumType::IrradianceCal})
    GrowTo(d.*member, d.PixelCount);
  GrowTo(d.Scans, 1);
  GrowTo(d.Scans[0], d.PixelCount);
  GrowTo(d.TimeStamps, 1);
  d.TimeStamps[0] = f.ScanTimeStamp;

  auto& reference = f.MeasType == MT_ABS_IRRADIANCE ? d.IrradianceCal : d.Reference;
  auto copyIn = [&](std::vector<double>& dst, const std::vector<float>& src) {
    const size_t count = std::min(size_t(n), src.size());
    for (size_t i = 0; i < count; ++i) dst[first + i] = src[i];
  };
  copyIn(d.Wavelength, f.Wavelength);
  copyIn(d.Scans[0], f.Scope);
  copyIn(d.Dark, f.Dark);
  copyIn(reference, f.Reference);
  // The file has no wavelengths below the start pixel; the polynomial supplies them, so the array
  // has a value from pixel 0 on.
  for (size_t p = 0; p < first; ++p) d.Wavelength[p] = EvaluatePolynomial5(d.WavelengthCoefficients, float(p));
  if (d.CustomReflectance == 1) {
    ApplyWhiteStandardTable(d.PixelCount, d.WavelengthCoefficients, d.WhiteReflectanceFactor, d.WhiteReflectance);
    ApplyDarkStandardTable(d.PixelCount, d.WavelengthCoefficients, d.DarkReflectanceFactor, d.DarkReflectance);
  }
}

void SpectrumToOsp8(int Row, const PlugSpectrumType& s, osp8spectrum& f) {
  if (Row < 0) return;
  const int n = Osp8PixelCount(s.MeasConfig);
  f.DataSize = Osp8DataSize(n);
  CopyDescription(s, f);
  f.MeasType = s.MeasType;
  f.Reserved6 = s.Reserved5;
  f.StrayLight = s.StrayLight;
  f.NonLinearity = s.NonLinearity;
  f.WhiteReflectance = s.WhiteReflectance;
  f.DarkReflectance = s.DarkReflectance;
  f.Reserved7 = 0;
  // Gives all four arrays exactly n zeros before the row is checked, so a missing row or a short
  // source array still leaves a full-length record.
  for (auto member : {&osp8spectrum::Wavelength, &osp8spectrum::Scope, &osp8spectrum::Dark, &osp8spectrum::Reference})
    (f.*member).assign(n, 0.0f);
  if (uint32_t(Row) >= s.ScanCount) return;

  f.ScanTimeStamp = size_t(Row) < s.TimeStamps.size() ? s.TimeStamps[Row] : 0;
  // An empty vector that outlives the call lets scan bind by reference in both cases, without
  // copying the row.
  static const std::vector<double> kNone;
  const auto& scan = size_t(Row) < s.Scans.size() ? s.Scans[Row] : kNone;
  const size_t first = s.MeasConfig.m_StartPixel;
  auto copyOut = [&](std::vector<float>& dst, const std::vector<double>& src) {
    // The reverse of the shift in Osp8ToSpectrum: with start pixel 100, pixel 100 goes to index 0.
    // Values narrow to single precision.
    for (size_t i = 0; i < size_t(n) && first + i < src.size(); ++i) dst[i] = float(src[first + i]);
  };
  copyOut(f.Wavelength, s.Wavelength);
  copyOut(f.Scope, scan);
  copyOut(f.Dark, s.Dark);
  copyOut(f.Reference, ReferenceOrCalibration(s));
}

}  // namespace lumetra8
