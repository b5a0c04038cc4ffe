/*
 * Writes one spectrum as a little-endian SPC file with a single subfile of float values. Each
 * export fills a TSpcContent with header fields, texts and points, and SpcBytes lays it out as
 * header, optional x array, subheader and y array. An empty X marks the file as evenly spaced: a
 * reader then derives every x from FirstX, LastX and the number of points, so Y has to run in the
 * direction from FirstX to LastX. Checks and the calculation of values come before any bytes are
 * formed.
 */
#include "files/exports/SpcExport.h"

#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "SharedSource/records/ByteImage.h"
#include "files/exports/ExportFileName.h"
#include "files/exports/ExportSupport.h"
#include "SharedSource/PixelMath.h"
#include "files/SpectrumFileNames.h"
#include "SharedSource/Windows1252.h"

namespace lumetra8 {

namespace {

constexpr uint8_t kFlagAxisLabels = 0x20;
constexpr uint8_t kFlagXArray = 0x80;
constexpr uint8_t kVersionNewLittleEndian = 0x4B;
constexpr uint8_t kFloatExponent = 0x80;  // y values are IEEE floats
constexpr uint8_t kExperimentUvVis = 7;
constexpr uint8_t kExperimentNir = 5;
constexpr uint8_t kXUnitWavenumber = 1;
constexpr uint8_t kXUnitNanometres = 3;
constexpr uint8_t kXUnitRamanShift = 13;
// The offsets count bytes from the start of the header. The source field ends before byte 54, and
// the memo field has the 130 bytes from 88 up to the labels at 218.
constexpr size_t kSourceOffset = 45;
constexpr size_t kSourceLength = 9;
constexpr size_t kMemoOffset = 88;
constexpr size_t kLabelsOffset = 218;
constexpr size_t kLabelsLength = 30;

// What one file holds besides its fixed fields.
struct TSpcContent {
  uint8_t Experiment = kExperimentUvVis;
  uint8_t XUnit = kXUnitNanometres;
  uint8_t YUnit = 0;
  double FirstX = 0;
  double LastX = 0;
  std::string Source;                       // Windows-1252; the first 9 bytes are kept
  std::array<char, kCommentLength> Memo{};  // the memo field as it is written
  std::string Labels;                       // x label, zero, y label, zero; cut to the field
  std::vector<float> X;                     // empty for an evenly spaced file
  std::vector<float> Y;
};

template <class T>
void Append(std::string& bytes, const T& value) {
  // Copies the value as it lies in memory, which matches the byte order declared in the header
  // only on a little-endian machine.
  bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
}

std::string SpcBytes(const TSpcContent& c, TDateTime now) {
  uint8_t header[kSpcHeaderSize] = {};
  TByteWriter w(header, sizeof header);
  // The flag is derived from X itself, so header and contents cannot disagree: 0x20 for an evenly
  // spaced file, 0x20 | 0x80 = 0xA0 when an x array follows.
  w.Put<uint8_t>(c.X.empty() ? kFlagAxisLabels : kFlagAxisLabels | kFlagXArray);
  w.Put<uint8_t>(kVersionNewLittleEndian);
  w.Put<uint8_t>(c.Experiment);
  w.Put<uint8_t>(kFloatExponent);
  // The count is taken from Y alone, so a filled X must hold exactly as many values; a reader uses
  // this number for both arrays.
  w.Put<uint32_t>(static_cast<uint32_t>(c.Y.size()));
  w.Put<double>(c.FirstX);
  w.Put<double>(c.LastX);
  w.Put<uint32_t>(1);  // subfiles
  w.Put<uint8_t>(c.XUnit);
  w.Put<uint8_t>(c.YUnit);
  w.PutZeros(2);  // z unit, posting disposition
  w.Put<uint32_t>(PackDateTimeValue(now));
  // The fields put in sequence take 36 bytes in all. The texts are placed by offset instead, and
  // the bytes between them stay zero from the initialisation of the header.
  std::memcpy(header + kSourceOffset, c.Source.data(), std::min(c.Source.size(), kSourceLength));
  // The memo is copied at its full length, so kCommentLength must not exceed 130, or the labels
  // copied next would overwrite its end.
  std::memcpy(header + kMemoOffset, c.Memo.data(), c.Memo.size());
  std::memcpy(header + kLabelsOffset, c.Labels.data(), std::min(c.Labels.size(), kLabelsLength));

  std::string bytes(reinterpret_cast<const char*>(header), sizeof header);
  // The x array stands before the subheader and the y values after it; a reader finds each by its
  // position alone.
  for (float x : c.X) Append(bytes, x);
  std::string subheader(kSpcSubheaderSize, '\0');
  subheader[1] = static_cast<char>(kFloatExponent);
  bytes += subheader;
  for (float y : c.Y) Append(bytes, y);
  return bytes;
}

uint8_t YUnitOf(uint8_t measType) {
  switch (measType) {
    case MT_SCOPE:
    case MT_SCOPE_MINUS_DARK:
      return 4;  // counts
    case MT_ABSORBANCE:
      return 2;
    case MT_TRANSMITTANCE:
      return 128;
    case MT_ABS_IRRADIANCE:
      return 12;  // intensity
    case MT_REFLECTANCE:
      return 129;
    // Relative irradiance has no case of its own and takes this unit.
    default:
      return 13;  // relative intensity
  }
}

// The y label of the types 2 to 6 (index measType - 2).
constexpr std::array<std::string_view, 5> kProcessedYLabels = {"Absorbance", "Transmittance", "Irradiance",
                                                               "Reflectance", "Relative Irr."};

std::string Labels(std::string_view x, std::string_view y) {
  std::string labels;
  // Each label ends with its own zero, and the y label starts right behind the first one:
  // "Wavelength [nm]" and "Counts" take 15 + 1 + 6 + 1 = 23 bytes.
  labels.append(x).push_back('\0');
  labels.append(y).push_back('\0');
  return labels;
}

std::string WavelengthAxisLabels(const PlugSpectrumType& set) {
  // Must come before the table access below, whose index would be negative for the raw count
  // types. Type 2 reads entry 0 and type 6 the last entry, 4.
  if (set.MeasType <= MT_SCOPE_MINUS_DARK) {
    return set.Raman != 0 ? Labels("Raman Shift [cm-1]", "Counts") : Labels("Wavelength [nm]", "Counts");
  }
  return Labels("Wavelength [nm]", kProcessedYLabels[set.MeasType - 2]);
}

// The irradiance and reflectance types keep their wavelength label on the wavenumber axis, and
// transmittance uses a short x label so both labels fit the 30-byte field.
std::string WavenumberAxisLabels(const PlugSpectrumType& set) {
  switch (set.MeasType) {
    case MT_SCOPE:
    case MT_SCOPE_MINUS_DARK:
      return Labels("Wavenumber [cm-1]", "Counts");
    case MT_ABSORBANCE:
      return Labels("Wavenumber [cm-1]", "Absorbance");
    case MT_TRANSMITTANCE:
      // With "Wavenumber [cm-1]" the labels would take 17 + 1 + 13 + 1 = 32 bytes and lose their
      // end; the short form takes 29.
      return Labels("Wavenum [cm-1]", "Transmittance");
    default:
      // The longest pair, with "Relative Irr.", takes 15 + 1 + 13 + 1 = 30 bytes and fills the
      // field exactly.
      return Labels("Wavelength [nm]", kProcessedYLabels[set.MeasType - 2]);
  }
}

std::array<char, kCommentLength> MemoOf(const std::string& comment) {
  std::array<char, kCommentLength> memo{};
  // Converting first means that the fixed field is filled with Windows-1252 bytes, where an
  // accented letter takes one byte and not two as in UTF-8.
  SetFixedText(memo, Utf8ToWin1252(comment));
  return memo;
}

// Fills only what does not depend on the axis. The caller still has to set the x unit, both ends,
// the labels and the points, and the experiment where the default does not fit.
TSpcContent SetContent(const std::string& comment, const PlugSpectrumType& set) {
  TSpcContent c;
  c.YUnit = YUnitOf(set.MeasType);
  c.Source = SerialOf(set.Identity);
  c.Memo = MemoOf(comment);
  return c;
}

}  // namespace

TFileResult ExportSpc(std::string& fileName, const std::string& comment, const PlugSpectrumType& set, bool equidistant,
                      TDateTime now) {
  // The serial number goes in ahead of the checks, so the caller's string is changed even if a
  // refusal follows.
  InsertSerialInFileName(Win1252ToUtf8(SerialOf(set.Identity)), fileName, ".SPC");
  if (set.ScanCount > 0 && equidistant && set.Raman != 0) return RefuseEquidistantRaman();
  if (auto refusal = PointsExportRefusal(set, equidistant)) return *refusal;

  const TPixelRange range = PixelRangeOf(set);
  const int n = range.Count();
  const auto values = NewestScanYValues(set);
  if (!values) return RefuseUncalculated(int(set.ScanCount) - 1);
  const std::vector<double>& v = *values;
  TSpcContent c = SetContent(comment, set);
  // The header keeps the stored wavelengths of the ends also for a Raman set, whose x array holds
  // Raman shifts: readers that trust the header see wavelengths, as files of earlier releases do.
  c.FirstX = set.Wavelength[range.First];
  c.LastX = set.Wavelength[range.Last];
  c.XUnit = set.Raman != 0 ? kXUnitRamanShift : kXUnitNanometres;
  c.Labels = WavelengthAxisLabels(set);
  if (!equidistant) {
    for (int p = range.First; p <= range.Last; ++p) {
      // X and Y grow by one value each per pixel, which keeps the two arrays equally long.
      const double wavelength = set.Wavelength[p];
      c.X.push_back(static_cast<float>(set.Raman != 0 ? RamanShiftOf(set.LaserWavelength, wavelength) : wavelength));
      c.Y.push_back(static_cast<float>(ValueAt(v, p)));
    }
  } else {
    const auto w0 = static_cast<float>(c.FirstX);
    const auto w1 = static_cast<float>(c.LastX);
    // The ends are rounded to single precision before the step is formed. From 400 to 410 with n =
    // 5 the step is 2.5, and the positions are 400, 402.5, 405, 407.5 and 410.
    const auto step = static_cast<float>((double(w1) - w0) / (n - 1));
    for (int k = 0; k < n; ++k) {
      const auto x = static_cast<float>(double(k) * step + w0);
      // Rounding can push an end off the table: a last wavelength of 200.1 becomes about
      // 200.100006 in single precision. Such a position counts as the end pixel.
      const float w = GridPositionInTable(set.Wavelength, range.First, range.Last, x);
      c.Y.push_back(InterpolateSingleAt(v, w));
    }
  }
  return WriteExportFile(fileName, SpcBytes(c, now));
}

TFileResult ExportSpcWavenumber(const std::string& fileName, const std::string& comment, const PlugSpectrumType& set,
                                bool equidistant, TDateTime now) {
  if (auto refusal = PointsExportRefusal(set, equidistant)) return *refusal;

  const TPixelRange range = PixelRangeOf(set);
  const int n = range.Count();
  const auto values = NewestScanYValues(set);
  if (!values) return RefuseUncalculated(int(set.ScanCount) - 1);
  const std::vector<double>& v = *values;
  TSpcContent c = SetContent(comment, set);
  // The first pixel has the shortest wavelength and so the highest wavenumber.
  const double wnA = WavelengthToWavenumber(set.Wavelength[range.First]);  // the highest
  const double wnB = WavelengthToWavenumber(set.Wavelength[range.Last]);
  c.Experiment = kExperimentNir;
  c.XUnit = kXUnitWavenumber;
  c.Labels = WavenumberAxisLabels(set);
  // Evenly spaced points run from the highest wavenumber down, as the pixels do; the header of a file
  // with an x array names the lowest first although its x array descends too.
  c.FirstX = equidistant ? wnA : wnB;
  c.LastX = equidistant ? wnB : wnA;
  if (!equidistant) {
    for (int p = range.First; p <= range.Last; ++p) {
      c.X.push_back(static_cast<float>(WavelengthToWavenumber(set.Wavelength[p])));
      c.Y.push_back(static_cast<float>(ValueAt(v, p)));
    }
  } else {
    const auto high = static_cast<float>(wnA);
    const auto low = static_cast<float>(wnB);
    // The step is positive although the points descend; the direction comes from the factor n - 1
    // - k below.
    const auto step = static_cast<float>((double(high) - low) / (n - 1));
    for (int k = 0; k < n; ++k) {
      // With high = 20000, low = 10000 and n = 5 the step is 2500: k = 0 gives 20000, k = 1 gives
      // 17500 and k = 4 gives 10000.
      const auto position = static_cast<float>(low + double(n - 1 - k) * step);
      const auto w = static_cast<float>(PixelOfWavenumber(set.Wavelength, range.Last, position));
      c.Y.push_back(InterpolateSingleAt(v, w));
    }
  }
  return WriteExportFile(fileName, SpcBytes(c, now));
}

TFileResult ExportMergedSpc(std::string& fileName, const std::string& groupName,
                            const std::array<char, kCommentLength>& comment, const OptionsRecordType& options,
                            std::span<const double> x, std::span<const double> y, TDateTime now) {
  InsertSerialInFileName(groupName, fileName, ".SPC");
  const bool equidistant = options.SaveGRAMSSPCEquidist;
  if (auto refusal = MergedPointsRefusal(x, y, equidistant)) return *refusal;

  // Experiment, x unit and y unit keep their defaults, and the labels stay empty, which leaves
  // their field zero.
  TSpcContent c;
  c.Source = Utf8ToWin1252(groupName);
  // The merged comment is a fixed field already: taken whole, or not at all when it is empty.
  if (comment[0] != 0) c.Memo = comment;
  // The refusal check has ruled out an empty y and unequal lengths, so x has a first and a last
  // value.
  c.FirstX = x.front();
  c.LastX = x.back();
  const int high = static_cast<int>(x.size()) - 1;
  if (!equidistant) {
    for (size_t k = 0; k < x.size(); ++k) {
      c.X.push_back(static_cast<float>(x[k]));
      c.Y.push_back(static_cast<float>(y[k]));
    }
  } else {
    // The divisor is at least 1, since a single point is refused for even spacing. The difference
    // is formed in double from the unrounded ends, unlike in ExportSpc.
    const auto step = static_cast<float>((x.back() - x.front()) / high);
    for (int k = 0; k <= high; ++k) {
      const auto xk = static_cast<float>(double(k) * step + x.front());
      const float w = GridPositionInTable(x, 0, high, xk);
      // The position was found in x but is used to read y, which works because the two arrays pair
      // up by index.
      c.Y.push_back(InterpolateSingleAt(y, w));
    }
  }
  return WriteExportFile(fileName, SpcBytes(c, now));
}

}  // namespace lumetra8
