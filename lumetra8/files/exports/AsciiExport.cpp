/*
 * Builds spectrum tables as text in memory and hands the finished bytes to the file writer. The
 * two exports of a set's newest scan share one path, ExportNewestScan, and differ only in the
 * header writer and row writer they pass to it; merged spectra and store-to-RAM sets have paths of
 * their own. On every path the checks and the calculation of processed values come before any text
 * is formed, so a refusal leaves no file behind. Rows then come either one per pixel or one per
 * grid position, where a fractional pixel is located first and all columns are interpolated at it.
 * The functions keep no state between calls: what they share travels in the text buffer, the set
 * and the layout.
 */
#include "files/exports/AsciiExport.h"

#include <optional>
#include <string_view>
#include <vector>

#include "files/exports/ExportSupport.h"
#include "files/exports/ExportText.h"
#include "SharedSource/PixelMath.h"
#include "SharedSource/Windows1252.h"

namespace lumetra8 {

namespace {

// Column titles: fixed Windows-1252 literals (0xB5 is the micro sign, 0xB2 the superscript two).
struct TTitleLines {
  std::string_view First;
  // Ends in two line ends, so an empty line separates the titles from the first row.
  std::string_view Second;
};

// Gives the two title lines for a table on the wavelength axis. The number of titles has to match
// the columns the row writers put out: four for scope, five for the other types, six for absolute
// irradiance with its photon flux. A type outside the list gives nullopt, and WriteTitles then
// writes nothing.
std::optional<TTitleLines> WavelengthTitles(uint8_t measType, bool raman) {
  switch (measType) {
    case MT_SCOPE:
      if (raman)
        return TTitleLines{"Shift  ;Sample   ;Dark     ;Reference\r\n",
                           "[cm-1] ;[counts] ;[counts] ;[counts] \r\n\r\n"};
      return TTitleLines{"Wave   ;Sample   ;Dark     ;Reference\r\n", "[nm]   ;[counts] ;[counts] ;[counts] \r\n\r\n"};
    case MT_SCOPE_MINUS_DARK:
      if (raman) {
        return TTitleLines{"Shift  ;Sample   ;Dark     ;Reference;Scope Corrected for Dark\r\n",
                           "[cm-1] ;[counts] ;[counts] ;[counts] ;[counts] \r\n\r\n"};
      }
      return TTitleLines{"Wave   ;Sample   ;Dark     ;Reference;Scope Corrected for Dark\r\n",
                         "[nm]   ;[counts] ;[counts] ;[counts] ;[counts] \r\n\r\n"};
    case MT_ABSORBANCE:
      return TTitleLines{"Wave   ;Sample   ;Dark     ;Reference;Absorbance\r\n",
                         "[nm]   ;[counts] ;[counts] ;[counts] ;[A.U]\r\n\r\n"};
    case MT_TRANSMITTANCE:
      return TTitleLines{"Wave   ;Sample   ;Dark     ;Reference;Transmittance\r\n",
                         "[nm]   ;[counts] ;[counts] ;[counts] ;[%]\r\n\r\n"};
    case MT_ABS_IRRADIANCE:
      // A hex escape in a literal runs on until the first character that is no hex digit. Here W,
      // M and / end it; a digit or a letter from A to F placed directly after \xB5 or \xB2 would
      // be read as part of the escape.
      return TTitleLines{
          "Wave   ;Sample   ;Dark     ;Reference;Absolute Irradiance  ;Photon Counts\r\n",
          "[nm]   ;[counts] ;[counts] ;[counts] ;[\xB5Watt/cm\xB2/nm]       ;[\xB5Mol/s/m\xB2/nm]\r\n\r\n"};
    case MT_REFLECTANCE:
      return TTitleLines{"Wave   ;Sample   ;Dark     ;Reference;Reflectance\r\n",
                         "[nm]   ;[counts] ;[counts] ;[counts] ;[%]\r\n\r\n"};
    case MT_REL_IRRADIANCE:
      return TTitleLines{"Wave   ;Sample   ;Dark     ;Reference;Relative Irradiance\r\n",
                         "[nm]   ;[counts] ;[counts] ;[counts] ;[%]\r\n\r\n"};
    default:
      return std::nullopt;
  }
}

// Only the four types whose values do not depend on the wavelength get titles on a wavenumber axis.
std::optional<TTitleLines> WavenumberTitles(uint8_t measType) {
  switch (measType) {
    case MT_SCOPE:
      return TTitleLines{"Wave   ;Sample   ;Dark     ;Reference\r\n", "[cm-1] ;[counts] ;[counts] ;[counts] \r\n\r\n"};
    case MT_SCOPE_MINUS_DARK:
      return TTitleLines{"Wave   ;Sample   ;Dark     ;Reference;Scope Corrected for Dark\r\n",
                         "[cm-1] ;[counts] ;[counts] ;[counts] ;[counts] \r\n\r\n"};
    case MT_ABSORBANCE:
      return TTitleLines{"Wave   ;Sample   ;Dark     ;Reference;Absorbance\r\n",
                         "[cm-1] ;[counts] ;[counts] ;[counts] ;[A.U]\r\n\r\n"};
    case MT_TRANSMITTANCE:
      return TTitleLines{"Wave   ;Sample   ;Dark     ;Reference;Transmittance\r\n",
                         "[cm-1] ;[counts] ;[counts] ;[counts] ;[%]\r\n\r\n"};
    // Reflectance and both irradiance types end here: their rows are still written, but directly
    // under the settings lines without titles.
    default:
      return std::nullopt;
  }
}

// The fixed text fields of a set hold Windows-1252 already; they are written as they are.
void WriteCommentLine(TExportText& out, std::string_view comment) { out.Text(comment).EndLine(); }

void WriteIntegrationTime(TExportText& out, const PlugSpectrumType& set) {
  out.Text("Integration time [ms]: ").Float(set.MeasConfig.m_IntegrationTime, 7, 3).EndLine();
}

// These two lines are common to the header of a single scan and the store-to-RAM header, so a
// change of wording here changes both kinds of file.
void WriteSmoothingAndName(TExportText& out, const PlugSpectrumType& set) {
  out.Text("Smoothing Nr. [pixels]: ").Int(set.MeasConfig.m_SmoothPixels).EndLine();
  out.Text("Data measured with spectrometer [name]: ")
      .Text(FixedText(set.Identity.m_UserFriendlyName, sizeof set.Identity.m_UserFriendlyName))
      .EndLine();
}

// The order of these lines is part of the file format: comment, integration time, averages,
// smoothing, spectrometer name. Both axes write the same block and differ only in the titles that
// follow it.
void WriteSettingsLines(TExportText& out, const PlugSpectrumType& set) {
  WriteCommentLine(out, CommentText(set.Comment));
  WriteIntegrationTime(out, set);
  out.Text("Averaging Nr. [scans]: ").Int(set.MeasConfig.m_NrAverages).EndLine();
  WriteSmoothingAndName(out, set);
}

// Without titles the empty line that ends the second one is missing too, so the table starts right
// after the spectrometer name.
void WriteTitles(TExportText& out, const std::optional<TTitleLines>& titles) {
  if (titles) out.Text(titles->First).Text(titles->Second);
}

void WriteAsciiHeader(TExportText& out, const PlugSpectrumType& set) {
  WriteSettingsLines(out, set);
  WriteTitles(out, WavelengthTitles(set.MeasType, set.Raman != 0));
}

void WriteAsciiHeaderWavenumber(TExportText& out, const PlugSpectrumType& set) {
  WriteSettingsLines(out, set);
  WriteTitles(out, WavenumberTitles(set.MeasType));
}

// Stands in for a whole row at a grid position without values. The position keeps the form of the
// interpolated rows (7, 2), so the first column still reads as an unbroken grid.
void WriteNotAvailable(TExportText& out, float x) { out.Float(x, 7, 2).Text(";   Not Available").EndLine(); }

// The newest scan of a set with what its rows need: sample, dark, reference and processed values.
struct TNewestScan {
  // Held by reference, and Sample is a view into the same set, so the set must outlive this
  // object. Only the processed values are owned here.
  const PlugSpectrumType& Set;
  std::span<const double> Sample;
  std::vector<double> Processed;

  // Needs at least one scan, because the newest one is found at ScanCount - 1: with three scans
  // that is index 2. ExportNewestScan builds this object only after testing ScanCount > 0.
  TNewestScan(const PlugSpectrumType& set, std::vector<double> processed)
      : Set(set), Sample(set.Scans[set.ScanCount - 1]), Processed(std::move(processed)) {}
};

// One row per pixel: the scope type follows the decimals settings, the other types have fixed forms;
// absolute irradiance adds the photon flux at the pixel's wavelength.
void WritePixelRow(TExportText& out, const TNewestScan& scan, int p, double x, int wavelengthDecimals,
                   int valueDecimals) {
  const PlugSpectrumType& set = scan.Set;
  const double sample = ValueAt(scan.Sample, p);
  const double dark = ValueAt(set.Dark, p);
  const double reference = ValueAt(set.Reference, p);
  // Scope has no processed value, so its row ends after the three count columns. This is the only
  // branch in which the two decimals settings have an effect.
  if (set.MeasType == MT_SCOPE) {
    out.Float(x, 7, wavelengthDecimals);
    out.Column(sample, 9, valueDecimals).Column(dark, 9, valueDecimals).Column(reference, 9, valueDecimals);
    out.EndLine();
    return;
  }
  const double processed = ValueAt(scan.Processed, p);
  out.Float(x, 7, 2).Column(sample).Column(dark).Column(reference).Column(processed, 8, 5);
  // The flux takes its wavelength from the set and not from x, because x is a wavenumber when
  // WriteWavenumberRows calls this.
  if (set.MeasType == MT_ABS_IRRADIANCE)
    out.Column(IrradianceToPhotonFlux(processed, ValueAt(set.Wavelength, p)), 8, 5);
  out.EndLine();
}

// Which columns an evenly spaced row carries: counts only, the processed value too, or also the
// photon flux at a wavelength.
enum class TRowColumns { Counts, Processed, ProcessedAndFlux };

// Serves the grid rows of both axes. Together with the position and the three count columns,
// Counts gives a row of four columns, Processed five and ProcessedAndFlux six.
TRowColumns WavelengthGridColumns(uint8_t measType) {
  if (measType == MT_SCOPE) return TRowColumns::Counts;
  return measType == MT_ABS_IRRADIANCE ? TRowColumns::ProcessedAndFlux : TRowColumns::Processed;
}

// An evenly spaced row at fractional pixel w; never follows the decimals settings.
void WriteInterpolatedRow(TExportText& out, const TNewestScan& scan, float x, float w, TRowColumns columns,
                          double fluxWavelength) {
  const PlugSpectrumType& set = scan.Set;
  // x is only printed; the values come from w. The caller has to find w for this x first and must
  // not call this for a position without values.
  out.Float(x, 7, 2);
  out.Column(InterpolateAt(scan.Sample, w)).Column(InterpolateAt(set.Dark, w)).Column(InterpolateAt(set.Reference, w));
  if (columns != TRowColumns::Counts) {
    // The flux is calculated from the interpolated processed value at the wavelength of the grid
    // position, not interpolated between the fluxes of two pixels.
    const double processed = InterpolateAt(scan.Processed, w);
    out.Column(processed, 8, 5);
    if (columns == TRowColumns::ProcessedAndFlux) out.Column(IrradianceToPhotonFlux(processed, fluxWavelength), 8, 5);
  }
  out.EndLine();
}

// Raman records show their Raman shift, except the irradiance types, whose values belong to the
// wavelength.
double WavelengthAxisValue(const PlugSpectrumType& set, int p) {
  const double wavelength = ValueAt(set.Wavelength, p);
  const bool shift = set.Raman != 0 && set.MeasType != MT_ABS_IRRADIANCE && set.MeasType != MT_REL_IRRADIANCE;
  return shift ? RamanShiftOf(set.LaserWavelength, wavelength) : wavelength;
}

// Writes the rows of the newest scan on the wavelength axis. Both ends of the pixel range are
// included. The decimals settings reach only the pixel rows; grid rows have a fixed form.
void WriteWavelengthRows(TExportText& out, const TNewestScan& scan, int wavelengthDecimals, int valueDecimals,
                         const TAsciiLayout& layout) {
  const PlugSpectrumType& set = scan.Set;
  const TPixelRange range = PixelRangeOf(set);
  if (!layout.Equidistant) {
    for (int p = range.First; p <= range.Last; ++p)
      WritePixelRow(out, scan, p, WavelengthAxisValue(set, p), wavelengthDecimals, valueDecimals);
    return;
  }
  layout.Grid.ForEach([&](float x) {
    // The grid is in nm here, so x can be searched in the set's wavelengths as it stands and also
    // serves as the wavelength for the photon flux. A result of 0 or below counts as no position
    // found.
    const float w = LocatePixelInRange(set.Wavelength, range.First, range.Last, x);
    if (w <= 0) return WriteNotAvailable(out, x);
    WriteInterpolatedRow(out, scan, x, w, WavelengthGridColumns(set.MeasType), x);
  });
}

// The pixel search of a wavenumber holds on to the last pixel below the set's lowest wavenumber and
// searches from pixel 0 rather than the first pixel; a position outside the pixel range (with the
// slack of the wavelength grid) has no values, on either side.
bool WavenumberInRange(const PlugSpectrumType& set, const TPixelRange& range, float x) {
  // The test is made in nm, where the range runs upwards from its first to its last pixel. With a
  // range of 400 to 900 nm, 20000 cm-1 becomes 500 nm and is inside, while 10000 cm-1 becomes 1000
  // nm and is outside. The slack of 0.001 nm keeps a position at the very edge from being dropped
  // by rounding.
  const double wavelength = WavenumberToWavelength(x);
  return wavelength >= ValueAt(set.Wavelength, range.First) - 0.001 &&
         wavelength <= ValueAt(set.Wavelength, range.Last) + 0.001;
}

void WriteWavenumberRows(TExportText& out, const TNewestScan& scan, int wavelengthDecimals, int valueDecimals,
                         const TAsciiLayout& layout) {
  const PlugSpectrumType& set = scan.Set;
  const TPixelRange range = PixelRangeOf(set);
  if (!layout.Equidistant) {
    // From the last pixel down, so the wavenumbers ascend.
    for (int p = range.Last; p >= range.First; --p)
      WritePixelRow(out, scan, p, WavelengthToWavenumber(ValueAt(set.Wavelength, p)), wavelengthDecimals,
                    valueDecimals);
    return;
  }
  layout.Grid.ForEach([&](float x) {
    // Has to come before the pixel search, which would otherwise give the last pixel for a
    // wavenumber below the range, and the row would repeat that pixel's values.
    if (!WavenumberInRange(set, range, x)) return WriteNotAvailable(out, x);
    const auto w = static_cast<float>(PixelOfWavenumber(set.Wavelength, range.Last, x));
    if (w <= 0) return WriteNotAvailable(out, x);
    // On a wavenumber grid the irradiance types write the columns of their pixel rows: relative
    // irradiance five, absolute irradiance six, the photon flux taken at the wavelength of the
    // position (1e7 / x). A position outside the set writes "Not Available" as every other type does.
    WriteInterpolatedRow(out, scan, x, w, WavelengthGridColumns(set.MeasType), WavenumberToWavelength(x));
  });
}

// The checks every export of a set makes before it writes anything.
std::optional<TFileResult> RefusalOf(const PlugSpectrumType& set, const TAsciiLayout& layout) {
  // The set is checked first. The grid is checked only when it will be used, that is for evenly
  // spaced rows of a set with scans; a set without scans has no rows and is not refused for its
  // grid. An empty result means that the export may go on.
  if (auto why = CheckExportSet(set)) return RefuseExport(*why);
  if (layout.Equidistant && set.ScanCount > 0) {
    if (auto why = layout.Grid.Check()) return RefuseExport(*why);
  }
  return std::nullopt;
}

TFileResult Finish(const std::string& fileName, TExportText& out) {
  // Every row has already ended its own line, so this adds one empty line at the end of the file.
  // All exports finish here, which keeps that ending the same for each of them.
  out.EndLine();
  return WriteExportFile(fileName, out.Bytes());
}

using THeaderWriter = void (*)(TExportText&, const PlugSpectrumType&);
using TRowsWriter = void (*)(TExportText&, const TNewestScan&, int, int, const TAsciiLayout&);

// Carries out an export of the newest scan for either axis; header and rows decide which one. A
// set without scans that passes the checks gives a file with the header alone.
TFileResult ExportNewestScan(const std::string& fileName, const PlugSpectrumType& set, int wavelengthDecimals,
                             int valueDecimals, const TAsciiLayout& layout, char decimalSeparator, THeaderWriter header,
                             TRowsWriter rows) {
  if (auto refusal = RefusalOf(set, layout)) return *refusal;
  std::optional<std::vector<double>> processed;
  const int newest = int(set.ScanCount) - 1;
  // Without scans, newest is -1 and processed stays empty; the rows below are written under the
  // same ScanCount test, so neither is used then. With scans, missing processed values refuse the
  // export and name the scan by its index.
  if (set.ScanCount > 0 && !(processed = ProcessedValuesOf(set, newest))) return RefuseUncalculated(newest);
  TExportText out(decimalSeparator);
  if (!layout.NoHeader) header(out, set);
  if (set.ScanCount > 0) rows(out, TNewestScan(set, std::move(*processed)), wavelengthDecimals, valueDecimals, layout);
  return Finish(fileName, out);
}

// --- Merged spectra ------------------------------------------------------------------------------

void WriteMergedRows(TExportText& out, const OptionsRecordType& options, std::span<const double> x,
                     std::span<const double> y) {
  if (!options.SaveASCIIEquidist) {
    // Counts by y but reads x as well, relying on the check for equal lengths in
    // ExportMergedAscii.
    for (size_t k = 0; k < y.size(); ++k) out.Float(x[k], 7, 2).Column(y[k], 8, 5).EndLine();
    return;
  }
  const int high = static_cast<int>(y.size()) - 1;
  const TEquidistantGrid grid{options.StartWavEqui, options.StopWavEqui, options.IntervalEqui};
  grid.ForEach([&](float position) {
    // Passed to the search but not read afterwards; the returned position alone decides whether
    // the row has values.
    int status = 0;
    const float w = FindFractionalPixel(x, 0, high, status, position);
    if (w <= 0) return WriteNotAvailable(out, position);
    // The row shows the interpolated merged wavelength, not the grid position.
    out.Float(InterpolateAt(x, w), 7, 2).Column(InterpolateAt(y, w)).EndLine();
  });
}

// --- Store-to-RAM sets ---------------------------------------------------------------------------

std::string_view ModeBlock(uint8_t measType) {
  // Each known mode fills exactly two lines: absolute irradiance has an empty line where the
  // others name their unit. An unknown mode adds no lines at all.
  switch (measType) {
    case MT_SCOPE:
      return "Measurement mode: Scope\r\nUnits: [counts]\r\n";
    case MT_SCOPE_MINUS_DARK:
      return "Measurement mode: Scope Corrected for Dark\r\nUnits: [counts]\r\n";
    case MT_ABSORBANCE:
      return "Measurement mode: Absorbance\r\nUnits: [A.U.]\r\n";
    case MT_TRANSMITTANCE:
      return "Measurement mode: Transmittance\r\nUnits: [%]\r\n";
    case MT_ABS_IRRADIANCE:
      return "Measurement mode: Absolute Irradiance\r\n\r\n";
    case MT_REFLECTANCE:
      return "Measurement mode: Reflectance\r\nUnits: [%]\r\n";
    case MT_REL_IRRADIANCE:
      return "Measurement mode: Relative Irradiance\r\nUnits: [%]\r\n";
    default:
      return {};
  }
}

void WriteStoreToRamHeader(TExportText& out, const std::string& comment, const PlugSpectrumType& set) {
  // This comment is handed in by the caller as UTF-8 and must be converted, unlike the set's own
  // comment field, which the other headers write unchanged.
  WriteCommentLine(out, Utf8ToWin1252(comment));
  WriteIntegrationTime(out, set);
  out.Text("Nr. of StoreToRam scans: ").Int(set.ScanCount).EndLine();
  WriteSmoothingAndName(out, set);
  out.Text(ModeBlock(set.MeasType));
  out.Text("Wave   ;Dark     ;Reference;Samples\r\n");
  out.Text("[nm]   ;[counts] ;[counts] ");
  // Scans are numbered from 1. Two spaces, the word Scan and a number of width 3 make nine
  // characters, the same width as the time stamps below: scan 12 gives "  Scan 12".
  for (uint32_t s = 1; s <= set.ScanCount; ++s) out.Text(";  Scan").Int(s, 3);
  out.EndLine();
  out.Text("       ;         ;         ");
  // Times are shown relative to the first scan, whose own column therefore shows 0. A scan without
  // a stamp takes this value as well and also shows 0.
  const uint32_t first = set.TimeStamps.empty() ? 0 : set.TimeStamps[0];
  for (uint32_t s = 0; s < set.ScanCount; ++s) {
    // Device time stamps wrap around; the difference is taken in their own 32 bits.
    const uint32_t stamp = s < set.TimeStamps.size() ? set.TimeStamps[s] : first;
    // Example: a first stamp of 4294967290 and a later one of 10 give 16, the true distance across
    // the wrap. A signed or wider subtraction would give a large negative number.
    out.Text(";").Int(static_cast<uint32_t>(stamp - first), 9);
  }
  out.EndLine();
}

// Writes dark and reference once per row, followed by one column per scan. The outer index of
// processed is the scan, so its order must be that of the scan titles in the header. The first
// column is the plain wavelength in nm, whatever the measurement type.
void WriteStoreToRamRows(TExportText& out, const PlugSpectrumType& set, const TAsciiLayout& layout,
                         const std::vector<std::vector<double>>& processed) {
  const TPixelRange range = PixelRangeOf(set);
  if (!layout.Equidistant) {
    for (int p = range.First; p <= range.Last; ++p) {
      out.Float(ValueAt(set.Wavelength, p), 7, 2).Column(ValueAt(set.Dark, p)).Column(ValueAt(set.Reference, p));
      for (const auto& values : processed) out.Column(ValueAt(values, p));
      out.EndLine();
    }
    return;
  }
  layout.Grid.ForEach([&](float x) {
    const float w = LocatePixelInRange(set.Wavelength, range.First, range.Last, x);
    if (w <= 0) return WriteNotAvailable(out, x);
    out.Float(x, 7, 2).Column(InterpolateAt(set.Dark, w)).Column(InterpolateAt(set.Reference, w));
    for (const auto& values : processed) out.Column(InterpolateAt(values, w));
    out.EndLine();
  });
}

}  // namespace

// The grid is copied even when evenly spaced rows are off; it is then neither checked nor used.
TAsciiLayout AsciiLayoutOf(const OptionsRecordType& options) {
  return {.NoHeader = options.SuppressAsciiHeader,
          .Equidistant = options.SaveASCIIEquidist,
          .Grid = {options.StartWavEqui, options.StopWavEqui, options.IntervalEqui}};
}

TFileResult ExportAscii(const std::string& fileName, const PlugSpectrumType& set, int wavelengthDecimals,
                        int valueDecimals, const TAsciiLayout& layout, char decimalSeparator) {
  // Grid rows look their positions up in the set's wavelengths and never convert them to a Raman
  // shift, so a grid in shifts cannot be served. This refusal comes before the checks of the set
  // itself.
  if (layout.Equidistant && set.Raman != 0) return RefuseEquidistantRaman();
  return ExportNewestScan(fileName, set, wavelengthDecimals, valueDecimals, layout, decimalSeparator, WriteAsciiHeader,
                          WriteWavelengthRows);
}

// Does not refuse evenly spaced rows for Raman sets: its axis is formed from the wavelengths
// alone, and neither its header nor its rows look at the Raman flag.
TFileResult ExportAsciiWavenumber(const std::string& fileName, const PlugSpectrumType& set, int wavelengthDecimals,
                                  int valueDecimals, const TAsciiLayout& layout, char decimalSeparator) {
  return ExportNewestScan(fileName, set, wavelengthDecimals, valueDecimals, layout, decimalSeparator,
                          WriteAsciiHeaderWavenumber, WriteWavenumberRows);
}

TFileResult ExportMergedAscii(const std::string& fileName, const std::string& /*groupName*/,
                              const std::array<char, kCommentLength>& comment, const OptionsRecordType& options,
                              std::span<const double> x, std::span<const double> y, char decimalSeparator) {
  if (x.size() != y.size()) return RefuseExport(kMergedLengthsDiffer);
  if (options.SaveASCIIEquidist) {
    const TEquidistantGrid grid{options.StartWavEqui, options.StopWavEqui, options.IntervalEqui};
    // WriteMergedRows builds its grid from the same three options, so the grid checked here is the
    // one it walks through.
    if (auto why = grid.Check()) return RefuseExport(*why);
  }
  TExportText out(decimalSeparator);
  if (!options.SuppressAsciiHeader) {
    out.Text("Merged spectral data\r\n");
    WriteCommentLine(out, CommentText(comment));
  }
  WriteMergedRows(out, options, x, y);
  return Finish(fileName, out);
}

TFileResult ExportStoreToRamAscii(const std::string& fileName, const std::string& comment, const PlugSpectrumType& set,
                                  const TAsciiLayout& layout, char decimalSeparator) {
  if (auto refusal = RefusalOf(set, layout)) return *refusal;
  std::vector<std::vector<double>> processed;
  // The values of all scans are calculated before any text is formed, since every row needs all of
  // them side by side. One scan without processed values refuses the whole export.
  for (int s = 0; s < int(set.ScanCount); ++s) {
    auto values = ProcessedValuesOf(set, s);
    if (!values) return RefuseUncalculated(s);
    processed.push_back(std::move(*values));
  }
  TExportText out(decimalSeparator);
  if (!layout.NoHeader) WriteStoreToRamHeader(out, comment, set);
  if (set.ScanCount > 0) WriteStoreToRamRows(out, set, layout, processed);
  return Finish(fileName, out);
}

}  // namespace lumetra8
