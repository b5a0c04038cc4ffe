#pragma once
// The 3D view's data below its charts: the values of every scan in one of the seven measure modes,
// the decimated surface grid, the trace of one pixel over the measurements and the overlay polylines,
// the zoom entries and scroll steps, the pixel of a wavelength, and the rules of its files (sort order,
// serial choice, names of the ASCII export and of the separate files).
//
// No Qt. Everything runs on the GUI thread; the shown record's scans are computed in place.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "SharedSource/records/PlugSpectrumType.h"

namespace lumetra8::spectrum3d {

inline constexpr int kMeasureModes = 7;
// The surface and the overlays take every step-th pixel and measurement, so that an axis holds at most
// about 103 points; the trace at most about 2000.
inline constexpr int kSurfaceDivisor = 102;
inline constexpr int kTraceDivisor = 2000;
inline constexpr double kScopeYMax = 70000;
inline constexpr double kPercentYMax = 105;
inline constexpr int kSaveWarningFiles = 2500;

// Ceil((last - first) / divisor), at least 1.
int DecimationStep(int first, int last, int divisor);

// The default Y maximum after computing in the mode: 70000 for modes 0 and 1, 105 for 2, 3, 5 and 6;
// mode 4 keeps the current one.
double DefaultYMaxAfter(int mode, double current);

struct TRecomputed {
  double DataMin = 2000000;  // over the shown pixel range; start values when nothing was computed
  double DataMax = -2000000;
  double DefaultYMax = kScopeYMax;
  bool AllComputed = true;  // false when a scan could not be computed (its values are 0)
};

// The value range the view shows without the autoscale once new data is taken: the data's own, its top
// at most the default maximum. Values below zero (scope minus dark under the dark, a negative
// absorbance) are inside it, as they are inside the range the view returns to when unzoomed: [0,
// default maximum] reaching down to the data's minimum.
struct TValueRange {
  double Min = 0, Max = 0;
  bool operator==(const TValueRange&) const = default;
};
TValueRange TakenValueRange(double dataMin, double dataMax, double defaultYMax);
TValueRange UnzoomedValueRange(double dataMin, double defaultYMax);

// The shown record's scans as the source's scans in the mode (0..6, the measurement types): the header
// and arrays of the source, the time stamps copied, each scan computed into the shown record's own
// row. Mode 5 applies the source's custom standards when its flag is set; mode 6 never does.
TRecomputed Recompute(const PlugSpectrumType& source, int mode, int firstShownPixel, int lastShownPixel,
                      double defaultYMax, PlugSpectrumType& shown);

// The fractional pixel of a wavelength in the record's wavelength table: 0 at or below the first
// wavelength, the record's last pixel at or above the last pixel's wavelength, linear in between.
double PixelOfWavelength(const PlugSpectrumType& record, double wavelength);

// ---- Surface ------------------------------------------------------------------------------------

struct TSurfaceGrid {
  int PixelStep = 1;
  int MeasStep = 1;
  bool Transposed = false;
  std::string BottomTitle;  // "Wavelength [nm] (1/c)" or, transposed, "Measurement # (1/e)"
  std::string DepthTitle;
  double BottomMin = 0, BottomMax = 0, DepthMin = 0, DepthMax = 0;
  double YMin = 0, YMax = 0;
  // Row r, column c: Y[r][c] at (Columns[c], Rows[r]); columns run along the bottom axis.
  std::vector<double> Columns;
  std::vector<double> Rows;
  std::vector<std::vector<double>> Y;
  bool Empty() const { return Rows.empty() || Columns.empty(); }
};

// The decimated surface of the shown record over the ranges; empty when the first measurement is not
// below the last. With autoscale the Y range is [smallest value, largest + 0.2 x |largest|] (1.2 x
// largest for a positive one; headroom above a negative one too), else [yMin, yMax], and the values
// outside it lie on its edge: a surface is not clipped by its axis and would cover the axis' labels.
TSurfaceGrid BuildSurface(const PlugSpectrumType& shown, int firstPixel, int lastPixel, int firstMeas, int lastMeas,
                          bool transposed, bool autoscale, double yMin, double yMax);

struct TPoint3 {
  double X, Y, Z;  // bottom, value, depth
};
// The overlay of the selected pixel's course over the measurements, and of the selected measurement's
// spectrum over the pixels, in the surface's axes.
std::vector<TPoint3> PixelCourse(const PlugSpectrumType& shown, int pixel, int firstMeas, int lastMeas,
                                 bool transposed);
std::vector<TPoint3> MeasurementSpectrum(const PlugSpectrumType& shown, int meas, int firstPixel, int lastPixel,
                                         bool transposed);

// A label of the surface's axes: the value in the printf `format` (one double), each minus sign written
// as the typographic minus (U+2212, UTF-8). The surface draws its labels large and shrinks them with
// the scene; the hyphen-minus of the label font is short and thin and vanishes there, so a negative
// label read as positive.
std::string SurfaceAxisLabel(const std::string& format, double value);

// ---- 2D charts ----------------------------------------------------------------------------------

struct TTrace {
  int Step = 1;
  std::string BottomTitle;   // "Measurement # (1/k)"
  std::vector<double> X, Y;  // measurement number (1-based), value of the pixel
};
TTrace BuildTrace(const PlugSpectrumType& shown, int pixel, int firstMeas, int lastMeas);

// The chart and left-axis titles by mode.
std::string SpectrumChartTitle(int mode);
std::string TraceChartTitle(int mode);
std::string ValueAxisTitle(int mode);
std::string SurfaceAxisTitle(int mode);
std::string ModeAxisTitle(int mode);

// ---- Zoom and scrolling -------------------------------------------------------------------------

// A number typed with "." or "," as decimal separator; nothing when it is not one.
std::optional<double> ReadEntry(const std::string& text);

struct TZoomEntries {
  std::string LowWav, UpWav, LowMeas, UpMeas, LowCount, UpCount;
};
struct TRanges {
  int FirstPixel = 0, LastPixel = 0, FirstMeas = 0, LastMeas = 0;
  double YMin = 0, YMax = 0;
  bool operator==(const TRanges&) const = default;
};
// Value entries that are no number give the unzoomed range's ends (UnzoomedValueRange of dataMin).
TRanges ZoomFromEntries(const TZoomEntries& entries, const PlugSpectrumType& shown, double defaultYMax,
                        double dataMin = 0);

// What the two 2D charts show after a rubber-band zoom: the spectrum chart's wavelengths, the trace
// chart's measurement numbers (1-based) and the value range of the zoomed chart.
struct TChartSpans {
  double WavMin = 0, WavMax = 0, MeasMin = 0, MeasMax = 0, YMin = 0, YMax = 0;
};
// The ranges those spans give, checked as the zoom entries are: the first pixel truncated, the last
// truncated or rounded up, the measurement numbers rounded.
TRanges ZoomFromCharts(const PlugSpectrumType& shown, const TChartSpans& spans, bool ceilLastPixel);

// The 3D chart in its panel: 16:10, as large as fits below `top`, centred horizontally.
struct TBox {
  int Left = 0, Top = 0, Width = 0, Height = 0;
  bool operator==(const TBox&) const = default;
};
TBox ChartBoxInPanel(int panelWidth, int panelHeight, int top);

enum class TScroll : uint8_t { LineUp, LineDown, PageUp, PageDown, Thumb, Top, Bottom };
// The new position: lines by 1, pages by 10 (a step that would leave [low, high] is not taken), the
// thumb where it was dragged (kept inside), top and bottom at the ends.
int ScrollTo(int position, TScroll action, int thumb, int low, int high);

// ---- Files --------------------------------------------------------------------------------------

struct TFileEntry {
  std::filesystem::path Path;
  double DateTime = 0;
};
// Order 0 by path, order 1 by date-time and, for equal times, by path.
void SortFiles(std::vector<TFileEntry>& files, int order);
// The first file that does not exist, if any.
std::optional<std::filesystem::path> FirstMissingFile(const std::vector<TFileEntry>& files);
// The serial question's text and the 0-based serial an answer chooses (not a number in 1..n: the first).
std::string SerialQuestion(const std::vector<std::string>& serials);
int ChosenSerial(const std::string& answer, int serialCount);

struct TPixelLayout {
  int FirstPixel = 0, LastPixel = 0, PixelCount = 0;
  bool operator==(const TPixelLayout&) const = default;
};
// The files (by index) whose pixel layout differs from the first file's.
std::vector<int> FilesOfOtherLayout(const std::vector<TPixelLayout>& layouts);

// The ASCII export's file: folder + name (cut before a "_" near its end when long) + "_" + serial + the
// chosen extension in upper case, ".TXT" appended when that is not ".TXT".
std::filesystem::path AsciiExportName(const std::filesystem::path& chosen, const std::string& serial);
// Separate files hold each scan as measured, under the measurement type of the mode it was saved in and
// that type's extension in lower case (".raw8", ".rwd8", ".abs8", ".trm8", ".irr8", ".rfl8", ".rir8"):
// a reader computes the mode's values from the scan, dark and reference once, as the view did.
std::string SeparateFileExtension(int mode);
// The save dialog's filter for the first measurement (0-based), e.g. "Scope files (*00001.raw8 *00001.RAW8)".
std::string SeparateFilesFilter(int mode, int firstMeas);
// The chosen name without extension and without a trailing 5-digit number, and the file of measurement
// k (0-based): base + %05d(k + 1) + the mode's extension.
std::filesystem::path SeparateFileBase(const std::filesystem::path& chosen);
std::filesystem::path SeparateFileName(const std::filesystem::path& base, int measurement, int mode);
// The files of measurements first..last that exist already.
std::vector<std::filesystem::path> ExistingSeparateFiles(const std::filesystem::path& base, int first, int last,
                                                         int mode);
// A separate file's comment (8-bit text, at most the 129 characters a file holds): the typed comment
// with the scan's time since the first scan beside it, from the device's time stamps (units of 10 us),
// e.g. "run (elapsed 2.50 ms)", or "elapsed 2.50 ms" alone. The time always fits: a typed comment
// too long for both loses its end.
std::string SeparateFileComment(std::string_view typed, uint32_t elapsedStamps);
bool SaveNeedsWarning(int firstMeas, int lastMeas);

}  // namespace lumetra8::spectrum3d
