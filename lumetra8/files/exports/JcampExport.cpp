/*
 * Writes one spectrum as JCAMP-DX text: a set over wavelength or Raman shift, a set over
 * wavenumber, or a merged pair of arrays. The refusal checks come before any spectrum value is
 * read; then the header record is filled and header, data lines and end record are appended to one
 * text in memory. The equidistant flag selects both the table form named in the header and the
 * line writer, and the two must agree for a reader to parse the data. Header texts are
 * Windows-1252, while the tag for the file name is UTF-8.
 */
#include "files/exports/JcampExport.h"

#include <optional>
#include <string_view>
#include <vector>

#include "files/exports/ExportFileName.h"
#include "files/exports/ExportSupport.h"
#include "files/exports/ExportText.h"
#include "SharedSource/PixelMath.h"
#include "files/SpectrumFileNames.h"
#include "SharedSource/Windows1252.h"

namespace lumetra8 {

namespace {

// The format's own decimal sign, whatever the user's.
constexpr char kJcampDecimalSign = '.';

// The header fields that differ between files.
struct TJcampHeader {
  std::string Title;   // Windows-1252
  std::string Origin;  // Windows-1252
  int Points = 0;
  bool Wavenumbers = false;
  std::string_view YUnits = "ARBITRARY UNITS";
  double FirstX = 0;
  double LastX = 0;
  bool EvenlySpaced = false;
};

std::string_view YUnitsOf(uint8_t measType) {
  switch (measType) {
    case MT_ABSORBANCE:
      return "ABSORBANCE";
    case MT_TRANSMITTANCE:
      return "TRANSMITTANCE";
    case MT_REFLECTANCE:
      return "REFLECTANCE";
    default:
      return "ARBITRARY UNITS";
  }
}

// The records before the data lines. There is no ##FIRSTY: readers of these files take y from the
// data lines.
void WriteHeader(TExportText& out, const TJcampHeader& h) {
  // A line break inside the title would start a new line that a reader could take for a record of
  // its own.
  out.Text("##TITLE= ").Text(SingleLine(h.Title)).EndLine();
  out.Text("##JCAMP-DX= 4.24\r\n");
  out.Text("##DATA TYPE= Lumetra\r\n");
  out.Text("##ORIGIN=Quorix ").Text(SingleLine(h.Origin)).EndLine();
  out.Text("##OWNER=\r\n");
  out.Text("##NPOINTS= ").Int(h.Points).EndLine();
  out.Text(h.Wavenumbers ? "##XUNITS= 1/CM\r\n" : "##XUNITS= NANOMETERS\r\n");
  out.Text("##YUNITS= ").Text(h.YUnits).EndLine();
  out.Text("##FIRSTX= ").Float(h.FirstX, 7, 2).EndLine();
  out.Text("##LASTX= ").Float(h.LastX, 7, 2).EndLine();
  out.Text("##XFACTOR= 1.0\r\n");
  out.Text("##YFACTOR= 1.0\r\n");
  out.Text(h.EvenlySpaced ? "##XYDATA= (X++(Y..Y))\r\n" : "##XYPOINTS= (XY..XY)\r\n");
}

void WriteEvenlySpacedLine(TExportText& out, double x, double y) {
  // With x = 500.25 and y = 0.5 the line is 7 + 1 + 8 characters wide. The separator is a blank
  // here and a comma in the point form.
  out.Float(x, 7, 2).Text(" ").Float(y, 8, 5).EndLine();
}

// A point: raw counts carry three decimals, every other value five.
void WritePointLine(TExportText& out, double x, double y, bool counts) {
  out.Float(x, 7, 2).Text(",");
  if (counts)
    out.Float(y, 9, 3);
  else
    out.Float(y, 8, 5);
  out.EndLine();
}

TFileResult Finish(const std::string& fileName, TExportText& out) {
  out.Text("##END= \r\n");
  return WriteExportFile(fileName, out.Bytes());
}

TJcampHeader SetHeader(const std::string& comment, const PlugSpectrumType& set, bool equidistant) {
  TJcampHeader h;
  // The comment arrives as UTF-8 and is converted; the serial number is Windows-1252 already and
  // goes in unchanged.
  h.Title = Utf8ToWin1252(comment);
  h.Origin = SerialOf(set.Identity);
  // One data line follows for each pixel, both ends included: pixels 10 to 14 give 5 points.
  h.Points = PixelRangeOf(set).Count();
  h.YUnits = YUnitsOf(set.MeasType);
  h.EvenlySpaced = equidistant;
  return h;
}

}  // namespace

TFileResult ExportJcamp(std::string& fileName, const std::string& comment, const PlugSpectrumType& set,
                        bool equidistant) {
  // The name is changed before the checks, so fileName carries the serial number even when the
  // export is refused. Calling again with the same string would insert it a second time.
  InsertSerialInFileName(Win1252ToUtf8(SerialOf(set.Identity)), fileName, ".DX");
  // Without scans this is passed over, so that the plain failure of PointsExportRefusal is
  // returned and no message is shown.
  if (set.ScanCount > 0 && equidistant && set.Raman != 0) return RefuseEquidistantRaman();
  if (auto refusal = PointsExportRefusal(set, equidistant)) return *refusal;

  const TPixelRange range = PixelRangeOf(set);
  const bool raman = set.Raman != 0;
  const auto axis = [&](int p) {
    // Read only after PointsExportRefusal, which ensures that the table reaches the last pixel.
    const double wavelength = set.Wavelength[p];
    return raman ? RamanShiftOf(set.LaserWavelength, wavelength) : wavelength;
  };
  TJcampHeader h = SetHeader(comment, set, equidistant);
  h.Wavenumbers = raman;
  h.FirstX = axis(range.First);
  h.LastX = axis(range.Last);

  const auto values = NewestScanYValues(set);
  if (!values) return RefuseUncalculated(int(set.ScanCount) - 1);
  const std::vector<double>& v = *values;
  TExportText out(kJcampDecimalSign);
  WriteHeader(out, h);
  if (!equidistant) {
    for (int p = range.First; p <= range.Last; ++p)
      WritePointLine(out, axis(p), ValueAt(v, p), set.MeasType == MT_SCOPE);
  } else {
    // The divisor is at least 1, as shorter ranges were refused. Ends of 200 and 300 with 5 pixels
    // give a step of 25 and the positions 200, 225, 250, 275 and 300.
    const double step = (h.LastX - h.FirstX) / (range.Count() - 1);
    for (int p = range.First; p <= range.Last; ++p) {
      // Multiplying the step by the line's number, not adding it up, keeps rounding errors from
      // growing along the table.
      const double x = (p - range.First) * step + h.FirstX;
      // Pixels need not be evenly spaced in wavelength, so x is turned back into a fractional
      // pixel, at which y is then interpolated.
      const float w = GridPositionInTable(set.Wavelength, range.First, range.Last, x);
      WriteEvenlySpacedLine(out, x, InterpolateAt(v, w));
    }
  }
  return Finish(fileName, out);
}

TFileResult ExportJcampWavenumber(const std::string& fileName, const std::string& comment, const PlugSpectrumType& set,
                                  bool equidistant) {
  if (auto refusal = PointsExportRefusal(set, equidistant)) return *refusal;

  const TPixelRange range = PixelRangeOf(set);
  const auto wavenumber = [&](int p) { return WavelengthToWavenumber(set.Wavelength[p]); };
  TJcampHeader h = SetHeader(comment, set, equidistant);
  h.Wavenumbers = true;
  // Wavenumbers fall as wavelengths rise: 500 nm is 20000 1/cm and 1000 nm is 10000 1/cm. The last
  // pixel therefore supplies the first x.
  h.FirstX = wavenumber(range.Last);  // the lowest
  h.LastX = wavenumber(range.First);

  const auto values = NewestScanYValues(set);
  if (!values) return RefuseUncalculated(int(set.ScanCount) - 1);
  const std::vector<double>& v = *values;
  TExportText out(kJcampDecimalSign);
  WriteHeader(out, h);
  const double step = equidistant ? (h.LastX - h.FirstX) / (range.Count() - 1) : 0.0;
  // From the last pixel down, so the wavenumbers ascend.
  for (int p = range.Last; p >= range.First; --p) {
    if (!equidistant) {
      WritePointLine(out, wavenumber(p), ValueAt(v, p), set.MeasType == MT_SCOPE);
      continue;
    }
    // Here p only counts the lines: at range.Last the factor is 0 and x is FirstX, at range.First
    // it is Count() - 1 and x reaches LastX.
    const double x = h.FirstX + (range.Last - p) * step;
    const auto w = static_cast<float>(PixelOfWavenumber(set.Wavelength, range.Last, x));
    WriteEvenlySpacedLine(out, x, InterpolateAt(v, w));
  }
  return Finish(fileName, out);
}

TFileResult ExportMergedJcamp(std::string& fileName, const std::string& groupName,
                              const std::array<char, kCommentLength>& comment, const OptionsRecordType& options,
                              std::span<const double> x, std::span<const double> y) {
  InsertSerialInFileName(groupName, fileName, ".DX");
  const bool equidistant = options.SaveJCAMPDXEquidist;
  if (auto refusal = MergedPointsRefusal(x, y, equidistant)) return *refusal;

  // The x unit and the y unit keep their defaults, nanometres and arbitrary units, because no
  // measurement type comes with a merged spectrum.
  TJcampHeader h;
  // The stored comment is Windows-1252 like the title, so it needs no conversion, unlike the group
  // name below.
  h.Title = CommentText(comment);
  h.Origin = Utf8ToWin1252(groupName);
  h.Points = static_cast<int>(y.size());
  h.FirstX = x.front();
  h.LastX = x.back();
  h.EvenlySpaced = equidistant;

  TExportText out(kJcampDecimalSign);
  WriteHeader(out, h);
  // The highest index is also the number of intervals: 5 points have 4.
  const int high = static_cast<int>(x.size()) - 1;
  if (!equidistant) {
    for (size_t k = 0; k < x.size(); ++k) WritePointLine(out, x[k], y[k], false);
  } else {
    // Step and positions are rounded to single precision, unlike those of the set exports in this
    // format. The last position can so miss x.back() by a rounding error, which
    // GridPositionInTable absorbs.
    const auto step = static_cast<float>((x.back() - x.front()) / high);
    for (int k = 0; k <= high; ++k) {
      const auto xk = static_cast<float>(double(k) * step + x.front());
      const float w = GridPositionInTable(x, 0, high, xk);
      WriteEvenlySpacedLine(out, xk, InterpolateSingleAt(y, w));
    }
  }
  return Finish(fileName, out);
}

}  // namespace lumetra8
