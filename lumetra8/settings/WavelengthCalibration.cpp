/*
 * Recalibrates a spectrometer's pixel-to-wavelength polynomial from the peaks of a measured line
 * spectrum. Start resets the state, FindPeaks fills the rows from the last scan and matches them
 * to the reference table, and the user may then edit or sort them. Calculate fits a new polynomial
 * to the rows and checks it against the present one; Accept takes it over into the rows and
 * computes the correlation that the certificate prints. Calculate marks the rows it used by index,
 * so the rows must keep their order from there until the certificate is written.
 */
#include "settings/WavelengthCalibration.h"

#include <algorithm>
#include <cmath>

#include "atomicfile/AtomicFile.h"
#include "SharedSource/NumberText.h"
#include "SharedSource/PixelMath.h"
#include "settings/SpectrometerSettingsRules.h"
#include "SharedSource/TextHelpers.h"

namespace lumetra8 {

// Wavelengths in nm, in rising order. The position counts: SetHigherOrders derives its multiples
// from the first entries, and FillRowsFromPeaks looks for four of these lines by value, so
// reordering or editing the table affects both.
const std::array<float, kDefaultLineCount> kDefaultReferenceLines = {
    253.652f, 265.204f, 265.369f, 265.513f, 275.278f, 280.347f, 280.443f, 289.360f, 296.730f, 302.150f, 302.347f,
    312.567f, 313.155f, 313.184f, 334.148f, 365.016f, 365.484f, 366.289f, 366.328f, 404.656f, 407.784f, 434.751f,
    435.834f, 491.607f, 546.075f, 576.960f, 579.070f, 690.746f, 696.543f, 706.722f, 714.704f, 727.294f, 738.398f,
    750.387f, 751.465f, 763.511f, 772.376f, 772.376f, 772.421f, 794.818f, 800.616f, 801.479f, 810.369f, 811.531f,
    826.452f, 840.821f, 842.465f, 852.144f, 912.297f, 922.450f, 965.779f, 1013.975f};

namespace {

// Marks a slot without a line; no real wavelength is negative.
constexpr float kFree = -1.0f;
// The table is three runs of kReferenceSlots floats: wavelengths, then diffraction orders, then
// one more value per line that is set from a line file. Slot s has its order at kReferenceSlots +
// s.
float& Order(std::array<float, 3 * kReferenceSlots>& table, int slot) { return table[size_t(kReferenceSlots + slot)]; }

std::string Fixed72(double value) { return FormatFixedWidth(value, 7, 2); }

double Poly(const std::array<double, 5>& c, double pixel) {
  return EvaluatePolynomial5(std::span<const double, 5>(c), float(pixel));
}

bool Near(float a, float b) { return std::fabs(a - b) <= 0.01f; }

// Splits at CR, LF or CRLF and keeps blank lines as empty entries, because ReadLineFile turns a
// line's position into its slot. A break at the very end adds no extra entry. The views point into
// the text, which must outlive them.
std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    // Takes CRLF as one break; otherwise each such line would be followed by an empty one and the
    // slots would shift.
    if (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ++end;
    start = end + 1;
  }
  return lines;
}

// Keeps inserted text from being read as RTF markup: backslash and braces get a backslash, control
// and non-ASCII bytes become a hex escape, so byte 0xE4 is written as \'e4. The unsigned loop
// variable matters, since a negative char would index the hex digits out of range.
std::string RtfEscaped(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (c == '\\' || c == '{' || c == '}') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20 || c >= 0x80) {
      static const char* hex = "0123456789abcdef";
      out += "\\'";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += char(c);
    }
  }
  return out;
}

}  // namespace

TWavelengthCalibration::TWavelengthCalibration() { Start(0); }

// Frees the slots from the given one to the end and leaves the third run of the table alone.
void TWavelengthCalibration::ClearSlots(int from) {
  for (int s = std::max(from, 0); s < kReferenceSlots; ++s) {
    ReferenceLines[size_t(s)] = kFree;
    Order(ReferenceLines, s) = 0;
  }
}

// Begins a new calibration: default lines as first order, no peaks, no rows. Present is not
// touched; FindPeaks sets it from the first record that holds a scan.
void TWavelengthCalibration::Start(uint16_t lastPixel) {
  ClearSlots(0);
  for (int s = 0; s < kDefaultLineCount; ++s) {
    ReferenceLines[size_t(s)] = kDefaultReferenceLines[size_t(s)];
    Order(ReferenceLines, s) = 1;
  }
  FromFile = false;
  LineCount = 0;
  LastPixel = lastPixel;
  PeakRecords = {};
  Rows = {};
  RowUsed = {};
}

// Unlike Start, this keeps the peaks and rows, so the user can change the line set during a
// calibration. Clearing FromFile makes SetHigherOrders use its fixed blocks again.
void TWavelengthCalibration::UseDefaultLines() {
  for (int s = 0; s < kReferenceSlots; ++s)
    ReferenceLines[size_t(s)] = s < kDefaultLineCount ? kDefaultReferenceLines[size_t(s)] : kFree;
  FromFile = false;
  LineCount = 0;
}

// Replaces the table by the lines of a file. The size and the read are checked before the table is
// cleared, so a file that cannot be read leaves the lines in use as they were.
TIrradResult TWavelengthCalibration::ReadLineFile(const std::string& name) {
  std::error_code ec;
  if (std::filesystem::file_size(name, ec) > kMaxIrradFileSize || ec)
    return TIrradResult::Failed(name + " could not be read as a line file.");
  std::string error;
  const std::optional<std::string> text = platform::ReadWholeFile(name, &error);
  if (!text) return TIrradResult::Failed(name + " could not be read: " + error);
  ClearSlots(0);
  for (int s = 0; s < kReferenceSlots; ++s) ReferenceLines[size_t(2 * kReferenceSlots + s)] = 0;
  int32_t count = 0;
  for (std::string_view line : Lines(*text)) {
    if (count >= kMaxLineFileLines) break;
    // Counted before the line is looked at, so a blank or bad line still takes its slot and leaves
    // it free. If the second line is blank, the third goes to slot 2.
    const int slot = count++;
    if (TrimBlanks(line).empty()) continue;
    std::vector<float> values;
    bool failed = false;
    try {
      ParseNumberList(3, line, values, failed);
    } catch (const ConversionError&) {
      continue;
    }
    // NaN passes the first comparison, so the finite test is needed as well.
    if (values[0] <= 0 || !std::isfinite(values[0])) continue;
    ReferenceLines[size_t(slot)] = values[0];
    // The columns of the file are not in table order: the second value goes to the third run, and
    // the third value is the order.
    ReferenceLines[size_t(2 * kReferenceSlots + slot)] = values[1];
    Order(ReferenceLines, slot) = values[2];
  }
  FromFile = true;
  LineCount = count;
  return {};
}

// A grating shows order m of a line at m times its wavelength, so 253.652 nm appears again at
// 507.304 nm in second order. Everything behind the first-order lines is cleared first, so
// repeated calls do not pile up. The block starts 52, 82 and 98 are fixed and follow on from 52
// default lines; a change to the number of defaults must move them too.
void TWavelengthCalibration::SetHigherOrders(bool include) {
  const int first = FirstOrderCount();
  ClearSlots(first);
  if (!include) return;
  if (!FromFile) {
    // Second order of the first 30 lines, third of the first 16, fourth of the first 10.
    const struct { int from, count, order; } blocks[] = {{52, 30, 2}, {82, 16, 3}, {98, 10, 4}};
    for (const auto& b : blocks)
      for (int i = 0; i < b.count; ++i) {
        ReferenceLines[size_t(b.from + i)] = float(b.order) * ReferenceLines[size_t(i)];
        Order(ReferenceLines, b.from + i) = float(b.order);
      }
    return;
  }
  // Lines from a file get a second order only, as many as still fit the table. A free slot yields
  // a free slot, so that -1 is not doubled into -2.
  for (int i = 0; first + i < kReferenceSlots && i < first; ++i) {
    ReferenceLines[size_t(first + i)] = ReferenceLines[size_t(i)] > 0 ? 2 * ReferenceLines[size_t(i)] : kFree;
    Order(ReferenceLines, first + i) = ReferenceLines[size_t(i)] > 0 ? 2 : 0;
  }
}

// Clears the row first, so a record without a peak leaves it blank and at pixel 0, which Calculate
// skips. Standard and Delta are filled only for a match within the tolerance.
void TWavelengthCalibration::FillRow(int row, const evalcore::TPeakRecord& peak) {
  TCalibrationRow& r = Rows[size_t(row)];
  r = {};
  if (!(peak.Quality > 0)) return;  // fewer peaks than asked for
  r.Pixel = peak.Position;
  r.Present = Fixed72(peak.Wavelength);
  if (peak.Matched != 0 && std::fabs(peak.Wavelength - peak.Matched) <= kPeakMatchTolerance) {
    r.Standard = Fixed72(peak.Matched);
    // Delta is present minus standard: a peak at 435.90 matched to 435.834 shows 0.07.
    r.Delta = Fixed72(double(peak.Wavelength) - double(peak.Matched));
  }
}

// Takes the last scan of the record, searches it for the requested number of peaks and fills the
// rows. The reference table is rebuilt first because the matching reads it.
TFindPeaksResult TWavelengthCalibration::FindPeaks(const PlugSpectrumType& record, const std::string& countText,
                                                   bool includeHigherOrders) {
  TFindPeaksResult result;
  SetHigherOrders(includeHigherOrders);
  std::array<float, evalcore::kPeakCountsLength> scan{};
  PeakRecords = {};
  // Happens before the count is checked: after a refused count the rows keep their texts, but with
  // pixel 0 Calculate ignores them.
  for (TCalibrationRow& r : Rows) r.Pixel = 0;
  // Without a scan the buffer stays all zero and Present keeps its earlier coefficients.
  if (record.ScanCount > 0 && record.Scans.size() >= record.ScanCount) {
    Present = record.WavelengthCoefficients;
    const std::vector<double>& last = record.Scans[record.ScanCount - 1];
    // The stop pixel is inclusive, hence the + 1. The other two bounds keep the copy inside the
    // scan and the buffer; pixels beyond stay 0.
    const size_t stop = std::min<size_t>({size_t(record.MeasConfig.m_StopPixel) + 1, last.size(), scan.size()});
    for (size_t p = 0; p < stop; ++p) scan[p] = float(last[p]);
  }
  const std::optional<int32_t> parsed = ParseUserInteger(countText);
  if (!parsed || *parsed < 0) {
    result.Error = "Incorrect Input nr of peaks!";
    return result;
  }
  int32_t n = *parsed;
  // Too large a count is reduced with a notice rather than refused, since there are only
  // kCalibrationRows rows to show peaks in.
  if (n > kCalibrationRows) {
    result.Information = "Nr of peaks reduced to 60";
    n = kCalibrationRows;
  }
  // A failing search leaves what the records hold: the grid shows the peaks found so far.
  evalcore::findpeaks(n, 65536, scan.data(), PeakRecords.data());
  evalcore::splinepeaks(n, scan.data(), PeakRecords.data());
  // The three calls work on the same records in turn. This last one also needs Present and the
  // reference table, so both must be set by now.
  evalcore::findwavelengths(n, PeakRecords.data(), Present.data(), ReferenceLines.data(), kPeakMatchTolerance,
                            kReferenceSlots - 1);
  FillRowsFromPeaks(n);
  return result;
}

// Fills the first n rows and notes where four particular lines landed, then corrects two typical
// mismatches. The corrections change only Rows; PeakRecords keep the original match.
void TWavelengthCalibration::FillRowsFromPeaks(int32_t n) {
  int yellowA = -1, yellowB = -1, violet = -1, violet2 = -1;
  for (int row = 0; row < kCalibrationRows; ++row) {
    if (row >= n) {
      // Wipes what a search with a larger count left behind.
      Rows[size_t(row)] = {};
      continue;
    }
    const evalcore::TPeakRecord& peak = PeakRecords[size_t(row)];
    FillRow(row, peak);
    // A record can name a line that lies outside the tolerance; only matches that were shown take
    // part in the corrections.
    if (Rows[size_t(row)].Standard.empty()) continue;
    if (Near(peak.Matched, 576.96f)) yellowA = row;
    if (Near(peak.Matched, 579.07f)) yellowB = row;
    if (Near(peak.Matched, 404.66f)) violet = row;
    if (Near(peak.Matched, 407.78f)) violet2 = row;
  }
  // The yellow doublet is 2.1 nm wide: with a present calibration a few nm off, each of its peaks may
  // be matched to the other line. Exchange them when the crossed assignment fits better.
  if (yellowA >= 0 && yellowB >= 0) {
    const evalcore::TPeakRecord& a = PeakRecords[size_t(yellowA)];
    const evalcore::TPeakRecord& b = PeakRecords[size_t(yellowB)];
    // Say 579.00 was matched to 576.96 and 577.00 to 579.07. Direct is 2.04 + 2.07 = 4.11, crossed
    // is 0.07 + 0.04 = 0.11, so the standards are exchanged.
    const float crossed = std::fabs(a.Wavelength - b.Matched) + std::fabs(b.Wavelength - a.Matched);
    const float direct = std::fabs(a.Wavelength - a.Matched) + std::fabs(b.Wavelength - b.Matched);
    if (crossed < direct) {
      std::swap(Rows[size_t(yellowA)].Standard, Rows[size_t(yellowB)].Standard);
      // a and b still hold their old matches, so each delta uses the other record's line.
      Rows[size_t(yellowA)].Delta = Fixed72(double(a.Wavelength) - double(b.Matched));
      Rows[size_t(yellowB)].Delta = Fixed72(double(b.Wavelength) - double(a.Matched));
    }
  }
  // 407.78 nm is the weaker violet line: seen alone it is the 404.66 nm line of a calibration that is
  // off by about 3 nm.
  if (violet2 >= 0 && violet < 0) {
    TCalibrationRow& r = Rows[size_t(violet2)];
    // A lone peak at 407.70 then shows standard 404.66 and delta 3.04.
    r.Standard = Fixed72(404.66);
    r.Delta = Fixed72(double(PeakRecords[size_t(violet2)].Wavelength) - 404.66);
  }
}

// Compares the texts, not numbers. That works because Fixed72 pads to seven characters and a blank
// sorts before a digit, so " 546.07" comes before "1013.98"; it holds for positive values below
// 10000. Only the first c rows are sorted, so the filled rows must stand together at the top.
void TWavelengthCalibration::SortByWavelength() {
  int c = 0;
  for (const TCalibrationRow& r : Rows)
    if (!r.Present.empty()) ++c;
  for (int j = 0; j < c - 1; ++j)
    for (int k = c - 1; k > j; --k)
      if (Rows[size_t(j)].Present > Rows[size_t(k)].Present) std::swap(Rows[size_t(j)], Rows[size_t(k)]);
}

// Call after the Standard cell of a row was edited. Text that is no number stays as typed:
// StandardColour shows it blue beside a present wavelength, and Calculate refuses to fit.
void TWavelengthCalibration::CellChanged(int row) {
  if (row < 0 || row >= kCalibrationRows) return;
  TCalibrationRow& r = Rows[size_t(row)];
  const std::optional<double> standard = ParseUserNumber(r.Standard);
  if (!standard) return;
  r.Standard = Fixed72(*standard);
  const std::optional<double> present = ParseUserNumber(r.Present);
  if (present) r.Delta = Fixed72(*present - *standard);
}

TCellColour TWavelengthCalibration::StandardColour(int row) const {
  if (row < 0 || row >= kCalibrationRows) return TCellColour::White;
  const TCalibrationRow& r = Rows[size_t(row)];
  if (TrimBlanks(r.Present).empty() || TrimBlanks(r.Present) == "none" || TrimBlanks(r.Standard).empty())
    return TCellColour::White;
  const std::optional<double> value = ParseUserNumber(r.Standard);
  if (!value) return TCellColour::Blue;
  for (int s = 0; s < kReferenceSlots - 1; ++s) {
    if (std::fabs(ReferenceLines[size_t(s)] - *value) <= 0.01) {
      switch (int(ReferenceLines[size_t(kReferenceSlots + s)])) {
        case 2:
          return TCellColour::Lime;
        case 3:
          return TCellColour::Yellow;
        case 4:
          return TCellColour::Red;
        default:
          return TCellColour::White;
      }
    }
  }
  return TCellColour::White;
}

// Fits the rows that have both a pixel and a standard wavelength, choosing the number of
// coefficients by the smallest standard deviation. Nothing is applied to the rows: the caller gets
// either an Error or a Report that asks for confirmation, and calls Accept afterwards.
TCalculation TWavelengthCalibration::Calculate(int fitOrderIndex) {
  TCalculation calc;
  RowUsed = {};
  bool conversionError = false;
  for (int row = 0; row < kCalibrationRows; ++row) {
    const TCalibrationRow& r = Rows[size_t(row)];
    if (TrimBlanks(r.Standard).empty()) continue;
    const std::optional<double> y = ParseUserNumber(r.Standard);
    if (!y) {
      conversionError = true;
      continue;
    }
    if (r.Pixel != 0 && *y != 0 && !conversionError) {
      calc.X.push_back(r.Pixel);
      calc.Y.push_back(*y);
      // Remembered for the certificate, which lists just the rows that went into the fit.
      RowUsed[size_t(row)] = true;
    }
  }
  if (conversionError) {
    calc.Error = "Incorrect Input!";
    return calc;
  }
  const int32_t n = int32_t(calc.X.size());
  calc.Points = n;
  // Never more coefficients than points, five, or what the user's choice allows: 4 points with
  // index 2 give min(4, 5, 5) = 4. With fewer than 3 points no trial runs and k stays 3.
  const int32_t kmax = std::min({n, 5, 3 + fitOrderIndex});
  std::array<double, 5> coefficients{};
  std::array<double, evalcore::kRegressionMaxPoints> fitted{}, residual{};
  double spare = 0;
  uint8_t error = 0;
  double best = 999999.0;
  int32_t k = 3;
  for (int32_t trial = 3; trial <= kmax; ++trial) {
    double sd = 0;
    evalcore::calculateregression(n, trial, calc.X.data(), calc.Y.data(), coefficients.data(), fitted.data(),
                                  residual.data(), sd, spare, error);
    // The strict comparison keeps the smaller number of coefficients when two fits are equally
    // good.
    if (error == 0 && sd < best) {
      best = sd;
      k = trial;
    }
  }
  calc.PresentEnd = Poly(Present, LastPixel);
  // When the present range ends in the infrared, the trials are overruled: three coefficients are
  // used and the end of the range may move further.
  if (calc.PresentEnd > kInfraredRangeStart) {
    k = 3;
    calc.RangeLimit = kRangeLimit + kInfraredExtraRange;
  }
  // Fits once more with the chosen k, because the trials share their buffers and these now hold
  // the last trial, not the best.
  evalcore::calculateregression(n, k, calc.X.data(), calc.Y.data(), coefficients.data(), fitted.data(), residual.data(),
                                calc.StandardDeviation, spare, error);
  if (error != 0) {
    calc.Error = "Coefficients could not be calculated!";
    return calc;
  }
  calc.Coefficients = k;
  calc.Returned = coefficients;
  // Terms beyond k are set to 0 so that Poly can evaluate all five; Returned keeps the values as
  // the fit gave them, for the report and the certificate.
  for (int32_t j = 0; j < 5; ++j) calc.New[size_t(j)] = j < k ? coefficients[size_t(j)] : 0.0;
  calc.NewEnd = Poly(calc.New, LastPixel);

  // The limits are whole nanometres; the slack only absorbs the last bits of the fit.
  constexpr double kSlack = 1e-9;
  // Written as negations so that a NaN from the fit is refused too. A change equal to the limit
  // still passes.
  if (!(std::fabs(Present[0] - calc.New[0]) <= kInterceptLimit + kSlack) ||
      !(std::fabs(calc.PresentEnd - calc.NewEnd) <= calc.RangeLimit + kSlack)) {
    calc.Error = "This Calibration would change\ryour Intercept by more than " + std::to_string(kInterceptLimit) +
                 " nm\ror your Maximum Range by more than " + std::to_string(calc.RangeLimit) +
                 " nm !!\r\rPlease Check your Setup !!";
    return calc;
  }
  calc.Report = std::to_string(n) + " Points Used\r\rCalculated Calibration Coefficients are:\r\r" +
                "Intercept     : " + FormatCoefficient(calc.Returned[0]) + "\r" +
                "Coefficient 1 : " + FormatCoefficient(calc.Returned[1]) + "\r" +
                "Coefficient 2 : " + FormatCoefficient(calc.Returned[2]) + "\r" +
                "Coefficient 3 : " + FormatCoefficient(calc.Returned[3]) + "\r" +
                "Coefficient 4 : " + FormatCoefficient(calc.Returned[4]) + "\r\r" +
                "St. Deviation : " + FormatFixedWidth(calc.StandardDeviation, 6, 4) + "\r" + "Range is from " +
                FormatFixedWidth(calc.New[0], 4, 0) + " nm to " + FormatFixedWidth(calc.NewEnd, 4, 0) + " nm" +
                "\r\rDo you want to SAVE these Coefficients ?";
  return calc;
}

// Recomputes the present wavelengths from the pixels. Blank rows are skipped, a row with a
// standard also gets a new delta, and a text such as "none" is left standing.
void TWavelengthCalibration::RefreshPresentColumn(const std::array<double, 5>& coefficients) {
  for (TCalibrationRow& r : Rows) {
    if (r.Present.empty()) continue;
    const double v = Poly(coefficients, r.Pixel);
    if (const std::optional<double> standard = ParseUserNumber(r.Standard)) {
      r.Present = Fixed72(v);
      r.Delta = Fixed72(v - *standard);
    } else if (ParseUserNumber(r.Present).value_or(0) != 0) {
      r.Present = Fixed72(v);
    }
  }
}

// Absolute Pearson correlation between the standard wavelengths and those the polynomial gives at
// the same pixels; an exact fit gives 1. Note that y comes before x in the arguments.
double TWavelengthCalibration::ComputeCorrelation(const std::vector<double>& y, const std::vector<double>& x,
                                                  const std::array<double, 5>& coefficients) {
  const size_t n = std::min(x.size(), y.size());
  double sf = 0, se = 0, sfe = 0, sff = 0, see = 0;
  for (size_t i = 0; i < n; ++i) {
    const double f = y[i], e = Poly(coefficients, x[i]);
    sf += f;
    se += e;
    sfe += f * e;
    sff += f * f;
    see += e * e;
  }
  const double dn = double(n);
  const double product = (dn * sff - sf * sf) * (dn * see - se * se);
  // No points, a single point or values without spread would divide by zero.
  if (product == 0) return 0;
  return std::fabs(dn * sfe - sf * se) / std::sqrt(product);
}

// Must run before the certificate is written, which prints the Correlation set here.
void TWavelengthCalibration::Accept(const TCalculation& calculation) {
  RefreshPresentColumn(calculation.New);
  Correlation = ComputeCorrelation(calculation.Y, calculation.X, calculation.New);
}

// Builds the certificate as RTF. The calculation must be the one from the latest Calculate, since
// RowUsed selects the rows while the coefficients come from the argument.
std::string TWavelengthCalibration::CertificateText(const TCalculation& calc, const std::string& serial,
                                                    TDateTime date) const {
  const std::string rule = "       \\par        __________________________________________________";
  // Font f1 is Symbol, in which the letters l and D print as lambda and delta. The serial is cut
  // to nine characters before it is escaped, so no escape sequence is split.
  std::vector<std::string> lines = {
      "{\\rtf1\\ansi \\deff5\\deflang1033",
      "{\\fonttbl",
      "{\\f0\\fmodern\\fcharset0\\fprq2 Courier New;}",
      "{\\f1\\ftech\\fcharset2\\fprq2 Symbol;}",
      "{\\f2\\froman\\fcharset0\\fprq2 Times New Roman;}",
      "{\\f3\\fswiss\\fcharset0\\fprq2 Arial;}}",
      "\\paperw11907 \\paperh16839",
      "\\margl850 \\margr850 \\margt850 \\margb850",
      "\\f0 \\fs20 ",
      "\\par \\par \\par \\par \\par",
      "\\b        Quelmar Calibration Certificate\\b0",
      "       \\par \\par        Model             :",
      "       \\par        Description       :",
      "       \\par        Grating           :",
      "       \\par        Bandwidth         : from " + FormatFixedWidth(calc.New[0], 3, 0) + " nm to " +
          FormatFixedWidth(calc.NewEnd, 3, 0) + " nm",
      "       \\par        Options Installed :",
      "       \\par        Serial Number     : " + RtfEscaped(serial.substr(0, 9)),
      "       \\par \\par \\par        \\b Pixel #   Present \\f1 l\\f0     Standard \\f1 l\\f0       \\f1 Dl\\f0\\b0",
      rule,
      "       \\par ",
  };
  // The used rows by rising pixel; of equal pixels the later row first.
  std::vector<int> order;
  for (int row = 0; row < kCalibrationRows; ++row)
    if (RowUsed[size_t(row)]) order.push_back(row);
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
    const float pa = Rows[size_t(a)].Pixel, pb = Rows[size_t(b)].Pixel;
    return pa != pb ? pa < pb : a > b;
  });
  for (int row : order) {
    const TCalibrationRow& r = Rows[size_t(row)];
    const std::optional<double> standard = ParseUserNumber(r.Standard);
    // A cell edited after the fit may no longer hold a number; its row is left out.
    if (!standard) continue;
    // Evaluated anew instead of read from the cell, which holds only two decimals.
    const double present = Poly(calc.New, r.Pixel);
    lines.push_back("       \\par        " + FormatFixedWidth(r.Pixel, 6, 1) + "     " +
                    FormatFixedWidth(present, 7, 2) + "     " + FormatFixedWidth(*standard, 7, 2) + "     " +
                    FormatFixedWidth(present - *standard, 7, 2));
  }
  const char* names[5] = {"Intercept               : ", "First Coefficient       : ", "Second Coefficient      : ",
                          "Third Coefficient       : ", "Fourth Coefficient      : "};
  lines.push_back("       \\par \\par \\par        \\b Calibration Coefficients\\b0");
  lines.push_back(rule);
  lines.push_back("       \\par ");
  for (int j = 0; j < 5; ++j)
    lines.push_back(std::string("       \\par        ") + names[j] +
                    FormatCertificateCoefficient(calc.Returned[size_t(j)]));
  lines.push_back("       \\par        Standard Deviation      : " + FormatFixedWidth(calc.StandardDeviation, 8, 5));
  lines.push_back("       \\par        Correlation Coefficient : " + FormatFixedWidth(Correlation, 12, 9));
  lines.push_back("\\par \\par \\par \\par \\par \\par \\par");
  lines.push_back("\\par                       " + FormatDateTime("dd/mm/yyyy", date) +
                  "    __________________________");
  lines.push_back("\\par                         (date)             (signature)");
  lines.push_back("}");
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// The text is complete in memory before the file is touched, and a failed write comes back with
// the file name and the reason.
TIrradResult TWavelengthCalibration::WriteCertificate(const std::string& fileName, const TCalculation& calculation,
                                                      const std::string& serial, TDateTime date) const {
  std::string error;
  if (!platform::WriteFileAtomically(fileName, CertificateText(calculation, serial, date), &error))
    return TIrradResult::Failed(fileName + " could not be written: " + error);
  return {};
}

// A typed name is returned as it is, blanks around it included. Otherwise the intercept rounded
// half to even serves as the name: 178.5 gives "178" and 179.5 gives "180".
std::string CalibrationSetName(const std::string& typed, float intercept) {
  if (!TrimBlanks(typed).empty()) return typed;
  return std::to_string(int64_t(RoundHalfEven(intercept)));
}

}  // namespace lumetra8
