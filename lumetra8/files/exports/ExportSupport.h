#pragma once
// What the export formats share: the checks a spectrum set must pass before anything is written,
// reads that never leave an array, interpolation between two pixels, the refusals shown to the user
// and the final write through a temporary file.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "files/FileResult.h"
#include "SharedSource/records/SpectrumRecords.h"

namespace lumetra8 {

inline constexpr std::string_view kEquidistantNotSupported = "Equidistant export is not supported!";
inline constexpr std::string_view kMergedLengthsDiffer = "The merged spectrum has different numbers of x and y values";

// The pixel range of a set's configuration.
struct TPixelRange {
  int First = 0;
  int Last = -1;
  int Count() const { return Last - First + 1; }
};
TPixelRange PixelRangeOf(const PlugSpectrumType& set);

// Why the set cannot be exported, or nothing: an unknown measurement type, fewer scans than it
// counts, or a wavelength table that does not reach the last pixel of a non-empty range.
std::optional<std::string> CheckExportSet(const PlugSpectrumType& set);

// The checks of the SPC and JCAMP-DX exports of a set's newest scan: scans to export (a plain failure,
// not shown), a usable set, a non-empty pixel range and, for evenly spaced points, two pixels at least
// to space them by.
std::optional<TFileResult> PointsExportRefusal(const PlugSpectrumType& set, bool equidistant);
// The same of a merged spectrum: as many x as y values, one point at least, two for evenly spaced ones.
std::optional<TFileResult> MergedPointsRefusal(std::span<const double> x, std::span<const double> y, bool equidistant);

// values[i], or 0 where the array holds no such value (dark and reference arrays of sets that never
// had them, processed values of a calculation that failed).
double ValueAt(std::span<const double> values, int64_t i);

// At the fractional position w = i + f (w >= 0): values[i] + (values[i+1] - values[i]) * f. A zero
// fraction reads values[i] alone, so a position on the last pixel never reads the value after it.
double InterpolateAt(std::span<const double> values, float w);
// The same from the values rounded to single precision, and the result too: the SPC files hold singles.
float InterpolateSingleAt(std::span<const double> values, float w);

// The fractional position of x in table[first..last] for the evenly spaced grids, whose ends lie on
// the table's ends: a position that rounding puts just outside the table counts as its nearest end,
// never as pixel 0.
float GridPositionInTable(std::span<const double> table, int first, int last, double x);

// Shows the refusal as the error kind of timed message, logs it and returns it as the failure. Nothing
// has been written when this is called.
TFileResult RefuseExport(std::string_view why);
// The refusal of an evenly spaced export on a Raman axis.
TFileResult RefuseEquidistantRaman();

// Writes the bytes into a temporary file beside the target and renames it over the target.
TFileResult WriteExportFile(const std::string& fileName, std::string_view bytes);

// The processed values of scan `row`, indexed by absolute pixel; nothing when they cannot be
// calculated (the export is then refused with RefuseUncalculated, never written with zeros).
std::optional<std::vector<double>> ProcessedValuesOf(const PlugSpectrumType& set, int row);
// The raw counts of the newest scan for the scope type, else its processed values: the y values of
// the SPC and JCAMP-DX exports. Nothing when they cannot be calculated.
std::optional<std::vector<double>> NewestScanYValues(const PlugSpectrumType& set);
// The refusal of an export whose values of scan `row` cannot be calculated.
TFileResult RefuseUncalculated(int row);

// Carriage returns and line feeds removed: a header value that stays on its line.
std::string SingleLine(std::string_view text);

// A record's comment (Windows-1252, its last byte the seconds of the save) as the UTF-8 text that the
// exports taking their comment as text expect.
std::string CommentForExport(const std::array<char, kCommentLength>& comment);

}  // namespace lumetra8
