/*
 * Holds the steps that the export formats share before and after they form their bytes. An export
 * first asks for a refusal, then for its y values, reads them at whole or fractional pixels and
 * hands the finished bytes to one atomic write. The checks return an empty optional to go on and a
 * filled one to stop.
 */
#include "files/exports/ExportSupport.h"

#include <cmath>

#include "atomicfile/AtomicFile.h"
#include "SharedSource/DebugLog.h"
#include "SharedSource/PixelMath.h"
#include "SharedSource/spectrum/ProcessedSpectrum.h"
#include "SharedSource/UserMessages.h"
#include "SharedSource/Windows1252.h"

namespace lumetra8 {

namespace {

// Where the refusals appear on screen, with the Raman refusal that the file layouts prescribe.
constexpr int kRefusalDurationMs = 5000;
constexpr int kRefusalTop = 400;
constexpr int kRefusalLeft = 400;

}  // namespace

TPixelRange PixelRangeOf(const PlugSpectrumType& set) {
  return {set.MeasConfig.m_StartPixel, set.MeasConfig.m_StopPixel};
}

std::optional<std::string> CheckExportSet(const PlugSpectrumType& set) {
  // The axis labels of the SPC export index a table by measurement type and rely on higher types
  // being refused here.
  if (set.MeasType > MT_REL_IRRADIANCE) {
    return "Measurement type " + std::to_string(set.MeasType) + " cannot be exported";
  }
  if (set.Scans.size() < set.ScanCount) return "The spectrum holds fewer scans than it counts";
  const TPixelRange range = PixelRangeOf(set);
  // Last is an index, not a count: a last pixel of 2047 needs at least 2048 wavelengths.
  if (set.ScanCount > 0 && range.Count() > 0 && set.Wavelength.size() <= static_cast<size_t>(range.Last)) {
    return "The spectrum's wavelengths end before its last pixel " + std::to_string(range.Last);
  }
  return std::nullopt;
}

std::optional<TFileResult> PointsExportRefusal(const PlugSpectrumType& set, bool equidistant) {
  if (set.ScanCount == 0) return TFileResult::Failure("The spectrum holds no scans");
  if (auto why = CheckExportSet(set)) return RefuseExport(*why);
  const TPixelRange range = PixelRangeOf(set);
  if (range.Count() < 1) return RefuseExport("The spectrum's pixel range is empty");
  // The grid step is divided by Count() - 1, which would be 0 for a single pixel.
  if (equidistant && range.Count() < 2) return RefuseExport("An equidistant export needs two pixels at least");
  return std::nullopt;
}

std::optional<TFileResult> MergedPointsRefusal(std::span<const double> x, std::span<const double> y, bool equidistant) {
  if (x.size() != y.size()) return RefuseExport(kMergedLengthsDiffer);
  if (y.empty()) return RefuseExport("The merged spectrum holds no values");
  if (equidistant && y.size() < 2) return RefuseExport("An equidistant export needs two points at least");
  return std::nullopt;
}

double ValueAt(std::span<const double> values, int64_t i) {
  return i >= 0 && static_cast<uint64_t>(i) < values.size() ? values[static_cast<size_t>(i)] : 0.0;
}

double InterpolateAt(std::span<const double> values, float w) {
  // The cast cuts toward zero, which is the pixel below w only because w is not negative.
  const int i = static_cast<int>(w);
  const float f = w - static_cast<float>(i);
  const double a = ValueAt(values, i);
  if (f == 0.0f) return a;
  // With 10 at pixel 4 and 20 at pixel 5, w = 4.25 gives f = 0.25 and 10 + 10 * 0.25 = 12.5.
  return a + (ValueAt(values, int64_t(i) + 1) - a) * f;
}

float InterpolateSingleAt(std::span<const double> values, float w) {
  const int i = static_cast<int>(w);
  const float f = w - static_cast<float>(i);
  // Both neighbours are rounded to single precision first, while their difference is still formed
  // in double.
  const double a = static_cast<float>(ValueAt(values, i));
  if (f == 0.0f) return static_cast<float>(a);
  const double b = static_cast<float>(ValueAt(values, int64_t(i) + 1));
  return static_cast<float>(a + (b - a) * f);
}

float GridPositionInTable(std::span<const double> table, int first, int last, double x) {
  int status = 0;
  const float w = FindFractionalPixel(table, first, last, status, x);
  if (status == 0) return w;
  // Reached when the search reports no position: an x below the first entry gives first, any other
  // x gives last. This takes a table that ascends from first to last.
  return x < ValueAt(table, first) ? static_cast<float>(first) : static_cast<float>(last);
}

TFileResult RefuseExport(std::string_view why) {
  WriteDebugLog("Export refused: " + std::string(why));
  ShowTimedMessage(why, TMsgDlgType::Error, 0, kRefusalDurationMs, kRefusalTop, kRefusalLeft);
  return TFileResult::Failure(std::string(why));
}

TFileResult RefuseEquidistantRaman() { return RefuseExport(kEquidistantNotSupported); }

TFileResult WriteExportFile(const std::string& fileName, std::string_view bytes) {
  std::string error;
  // A failed write is only returned to the caller; unlike a refusal it is neither logged nor shown
  // here.
  if (!platform::WriteFileAtomically(fileName, bytes, &error)) return TFileResult::Failure(error);
  return TFileResult::Success();
}

std::optional<std::vector<double>> ProcessedValuesOf(const PlugSpectrumType& set, int row) {
  std::vector<double> values;
  if (!CalculateProcessedSpectrum(set, row, values)) return std::nullopt;
  return values;
}

std::optional<std::vector<double>> NewestScanYValues(const PlugSpectrumType& set) {
  // Needs at least one scan, or the index becomes -1. PointsExportRefusal has to run first; it
  // also ensures that Scans holds as many entries as ScanCount says.
  const int newest = static_cast<int>(set.ScanCount) - 1;
  if (set.MeasType == MT_SCOPE) return set.Scans[static_cast<size_t>(newest)];
  return ProcessedValuesOf(set, newest);
}

TFileResult RefuseUncalculated(int row) {
  // Rows count from 0 in the code and from 1 in the message, so row 0 is reported as scan 1.
  return RefuseExport("The values of scan " + std::to_string(row + 1) + " cannot be calculated; nothing was exported");
}

std::string SingleLine(std::string_view text) {
  std::string line;
  // Line breaks are dropped without a replacement: "a", CR, LF, "b" becomes "ab".
  for (char c : text)
    if (c != '\r' && c != '\n') line += c;
  return line;
}

std::string CommentForExport(const std::array<char, kCommentLength>& comment) {
  return Win1252ToUtf8(CommentText(comment));
}

}  // namespace lumetra8
