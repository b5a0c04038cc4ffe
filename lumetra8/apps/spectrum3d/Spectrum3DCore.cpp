/*
 * Does the calculations behind a 3D view of a burst of scans without drawing anything itself.
 * Recompute turns the source record into the shown record for one measure mode, and the surface,
 * course, spectrum and trace builders then read that shown record, thinning long ranges by
 * DecimationStep. Zoom entries or chart spans become pixel and measurement ranges, which are
 * checked against the record before they are returned. The last part orders files and builds
 * names, filters and comments for export. Measurements are counted from 0 in the code and from 1
 * in what the user reads or types. The functions keep no state between calls, so the caller holds
 * the records and ranges.
 */
#include "apps/spectrum3d/Spectrum3DCore.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "SharedSource/TextHelpers.h"
#include "SharedSource/records/MeasurementType.h"
#include "SharedSource/spectrum/ProcessedSpectrum.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace lumetra8::spectrum3d {

namespace {

// Neighbouring pixels whose wavelengths differ by no more than this count as one position, so the
// interpolation in PixelOfWavelength does not divide by a span near zero.
constexpr double kSameWavelength = 1e-4;
constexpr int kPageStep = 10;

// The format must hold exactly one int conversion. The result is cut at 63 characters, so text of
// free length is joined on outside this call.
std::string Formatted(const char* format, int value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// A scan or pixel that does not exist reads as 0, which lets the surface builders step through a
// range without checking the length of each row.
double ValueAt(const PlugSpectrumType& s, int meas, int pixel) {
  if (meas < 0 || size_t(meas) >= s.Scans.size()) return 0;
  const std::vector<double>& scan = s.Scans[meas];
  return pixel >= 0 && size_t(pixel) < scan.size() ? scan[pixel] : 0;
}

double WavelengthOf(const PlugSpectrumType& s, int pixel) {
  return pixel >= 0 && size_t(pixel) < s.Wavelength.size() ? s.Wavelength[pixel] : 0;
}

// The lambda takes unsigned char because toupper is undefined for the negative values a plain char
// may hold.
std::string Upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::toupper(c)); });
  return text;
}

// The source's header and per-pixel arrays into the shown record, whose scan rows stay its own: a
// burst of thousands of scans is never copied whole.
void CopyHeader(const PlugSpectrumType& from, PlugSpectrumType& to) {
  // The fixed part travels through a byte image and the rest is assigned by name below. A new
  // field of the record that the image does not carry needs its own assignment here, or the shown
  // record keeps an old value.
  uint8_t image[kPlugSpectrumFixedSize];
  WritePlugSpectrumFixedPart(from, image);
  ReadPlugSpectrumFixedPart(image, to);
  to.ScanCount = from.ScanCount;
  to.MeasType = from.MeasType;
  to.PixelCount = from.PixelCount;
  to.WhiteReflectanceFactor = from.WhiteReflectanceFactor;
  to.DarkReflectanceFactor = from.DarkReflectanceFactor;
  to.Wavelength = from.Wavelength;
  to.Dark = from.Dark;
  to.Reference = from.Reference;
  to.IrradianceCal = from.IrradianceCal;
  to.DstrStatus = from.DstrStatus;
  to.TimeStamps = from.TimeStamps;
  // Resizing leaves the surviving rows with their old values and buffers; Recompute overwrites
  // them one after the other.
  to.Scans.resize(from.ScanCount);
}

// The extremes of the values, widened from `low` and `high`, as std::min and std::max would take them
// one by one: a NaN never enters. A single chain of comparisons would wait for its previous result at
// every pixel, and this scan of every computed value is what a recompute costs beyond the computing.
void WidenExtremes(const double* values, size_t count, double& low, double& high) {
  // Shared by both loops: the wide loop takes whole groups of eight and the plain one the rest. Of
  // 19 values the first takes 0 to 15 and the second 16 to 18; without SSE2 the second takes them
  // all.
  size_t i = 0;
#if defined(__SSE2__)
  // Eight values at a time in four running pairs, so that comparisons need not wait for each other.
  // The value goes first: where it is NaN the comparison fails and the extreme stays.
  __m128d low0 = _mm_set1_pd(low), low1 = low0, low2 = low0, low3 = low0;
  __m128d high0 = _mm_set1_pd(high), high1 = high0, high2 = high0, high3 = high0;
  for (; i + 8 <= count; i += 8) {
    // Unaligned loads are needed because the range may begin at an odd pixel of the row.
    const __m128d a = _mm_loadu_pd(values + i), b = _mm_loadu_pd(values + i + 2);
    const __m128d c = _mm_loadu_pd(values + i + 4), d = _mm_loadu_pd(values + i + 6);
    low0 = _mm_min_pd(a, low0);
    low1 = _mm_min_pd(b, low1);
    low2 = _mm_min_pd(c, low2);
    low3 = _mm_min_pd(d, low3);
    high0 = _mm_max_pd(a, high0);
    high1 = _mm_max_pd(b, high1);
    high2 = _mm_max_pd(c, high2);
    high3 = _mm_max_pd(d, high3);
  }
  double lows[8], highs[8];
  _mm_storeu_pd(lows, low0);
  _mm_storeu_pd(lows + 2, low1);
  _mm_storeu_pd(lows + 4, low2);
  _mm_storeu_pd(lows + 6, low3);
  _mm_storeu_pd(highs, high0);
  _mm_storeu_pd(highs + 2, high1);
  _mm_storeu_pd(highs + 4, high2);
  _mm_storeu_pd(highs + 6, high3);
  // All eight lanes started from the incoming extremes, so with fewer than eight values this merge
  // changes nothing.
  for (int k = 0; k < 8; ++k) {
    low = std::min(low, lows[k]);
    high = std::max(high, highs[k]);
  }
#endif
  // The running extreme has to stay the first argument: a comparison with NaN is false, and
  // std::min and std::max then return their first argument.
  for (; i < count; ++i) {
    low = std::min(low, values[i]);
    high = std::max(high, values[i]);
  }
}

}  // namespace

// Rounds up so that stepping from first to last gives at most divisor + 1 points: a span of 1000
// with divisor 300 gives step 4 and 251 points. The result is at least 1, which the loops of the
// callers need in order to advance.
int DecimationStep(int first, int last, int divisor) {
  if (divisor <= 0 || last <= first) return 1;
  return std::max(1, static_cast<int>(std::ceil(double(last - first) / divisor)));
}

// Modes 0 and 1 share one maximum, and 2, 3, 5 and 6 another. Mode 4 has no fixed maximum and
// keeps the current one, so its result depends on the mode shown before.
double DefaultYMaxAfter(int mode, double current) {
  switch (mode) {
    case 0:
    case 1:
      return kScopeYMax;
    case 2:
    case 3:
    case 5:
    case 6:
      return kPercentYMax;
    default:
      return current;
  }
}

// With a default maximum of 50, data from 5 to 80 give 5..50, data from 60 to 80 give 60..80, and
// flat data at 60 give 60..61.
TValueRange TakenValueRange(double dataMin, double dataMax, double defaultYMax) {
  TValueRange r{dataMin, std::min(defaultYMax, dataMax)};
  // Data all above the default maximum, or flat: the range still holds it and has a height.
  if (!(r.Max > r.Min)) r.Max = std::max(dataMax, r.Min + 1);
  return r;
}

// The range starts at 0 unless the data go below it: a minimum of 12 gives 0, a minimum of -3
// gives -3.
TValueRange UnzoomedValueRange(double dataMin, double defaultYMax) { return {std::min(0.0, dataMin), defaultYMax}; }

// Processes the scans one by one straight into the rows of the shown record and leaves the source
// as it is. The extremes cover just the shown pixels, while the rows are computed whole, so a
// later change of the pixel range finds its values there.
TRecomputed Recompute(const PlugSpectrumType& source, int mode, int firstShownPixel, int lastShownPixel,
                      double defaultYMax, PlugSpectrumType& shown) {
  TRecomputed r;
  r.DefaultYMax = DefaultYMaxAfter(mode, defaultYMax);
  CopyHeader(source, shown);
  const bool standards = mode == 5 && source.CustomReflectance == 1;
  for (uint32_t s = 0; s < source.ScanCount; ++s) {
    std::vector<double>& row = shown.Scans[s];
    if (!CalculateProcessedSpectrum(source, int(s), uint8_t(mode), standards, row)) {
      // A failed scan becomes a row of zeros instead of stopping the run. Its zeros still enter
      // the extremes below, and the caller learns of the failure through AllComputed.
      r.AllComputed = false;
      std::fill(row.begin(), row.end(), 0.0);
    }
    // The shown range is cut to the row's real length; a row that ends before the first shown
    // pixel adds nothing to the extremes.
    const int first = std::max(0, firstShownPixel);
    const int last = std::min(lastShownPixel, int(row.size()) - 1);
    if (last >= first) WidenExtremes(row.data() + first, size_t(last - first + 1), r.DataMin, r.DataMax);
  }
  return r;
}

// Gives a fractional pixel by linear interpolation in the first pair of neighbours that encloses
// the wavelength. With 500.0 at pixel 10 and 500.5 at pixel 11, 500.2 gives 10.4. Callers choose
// how to round.
double PixelOfWavelength(const PlugSpectrumType& record, double wavelength) {
  const std::vector<double>& w = record.Wavelength;
  const int last = std::min<int>(record.MeasConfig.m_StopPixel, int(w.size()) - 1);
  // Written as a negated comparison so that a NaN wavelength also ends at pixel 0. The empty test
  // must come first, since w[0] is read after it.
  if (w.empty() || last < 0 || !(wavelength > w[0])) return 0;
  if (wavelength >= w[last]) return record.MeasConfig.m_StopPixel;
  for (int i = 0; i < last; ++i) {
    if (w[i] <= wavelength && wavelength <= w[i + 1]) {
      const double span = w[i + 1] - w[i];
      return std::fabs(span) <= kSameWavelength ? i : i + (wavelength - w[i]) / span;
    }
  }
  // A wavelength between the first and last entries has an enclosing pair in any table of real
  // numbers, so this is reached only where the table holds NaN.
  return 0;
}

// ---- Surface ------------------------------------------------------------------------------------

TSurfaceGrid BuildSurface(const PlugSpectrumType& shown, int firstPixel, int lastPixel, int firstMeas, int lastMeas,
                          bool transposed, bool autoscale, double yMin, double yMax) {
  TSurfaceGrid g;
  g.Transposed = transposed;
  // A surface needs at least two measurements, though one pixel is enough. Otherwise the grid
  // comes back without rows, with just its orientation set.
  if (firstMeas >= lastMeas || lastPixel < firstPixel) return g;
  g.PixelStep = DecimationStep(firstPixel, lastPixel, kSurfaceDivisor);
  g.MeasStep = DecimationStep(firstMeas, lastMeas, kSurfaceDivisor);
  const std::string wavelengthTitle = Formatted("Wavelength [nm] (1/%d)", g.PixelStep);
  const std::string measTitle = Formatted("Measurement # (1/%d)", g.MeasStep);
  std::vector<double> wavelengths, measurements;
  std::vector<int> pixels, meases;
  for (int p = firstPixel; p <= lastPixel; p += g.PixelStep) {
    pixels.push_back(p);
    wavelengths.push_back(WavelengthOf(shown, p));
  }
  for (int m = firstMeas; m <= lastMeas; m += g.MeasStep) {
    meases.push_back(m);
    measurements.push_back(m + 1);
  }
  // The axis limits come from the ends of the range, not from the sampled points. With pixels 0 to
  // 10 and step 3 the samples are 0, 3, 6 and 9, yet the axis still reaches pixel 10.
  const double wFirst = WavelengthOf(shown, firstPixel), wLast = WavelengthOf(shown, lastPixel);
  double low = 0, high = 0;
  bool any = false;
  // The first value sets both extremes, so that the starting zeros do not pull 0 into the range of
  // data lying wholly above or below it.
  const auto note = [&](double v) {
    low = any ? std::min(low, v) : v;
    high = any ? std::max(high, v) : v;
    any = true;
  };
  // Y is indexed by row and then column, matching Rows and Columns. Transposing swaps titles,
  // limits and loops together; changing one of them alone would put values at the wrong axis
  // positions.
  if (!transposed) {
    g.BottomTitle = wavelengthTitle;
    g.DepthTitle = measTitle;
    g.BottomMin = wFirst, g.BottomMax = wLast, g.DepthMin = firstMeas + 1, g.DepthMax = lastMeas + 1;
    g.Columns = wavelengths;
    g.Rows = measurements;
    for (int m : meases) {
      std::vector<double>& row = g.Y.emplace_back();
      for (int p : pixels) note(row.emplace_back(ValueAt(shown, m, p)));
    }
  } else {
    g.BottomTitle = measTitle;
    g.DepthTitle = wavelengthTitle;
    g.BottomMin = firstMeas + 1, g.BottomMax = lastMeas + 1, g.DepthMin = wFirst, g.DepthMax = wLast;
    g.Columns = measurements;
    g.Rows = wavelengths;
    for (int p : pixels) {
      std::vector<double>& row = g.Y.emplace_back();
      for (int m : meases) note(row.emplace_back(ValueAt(shown, m, p)));
    }
  }
  // Autoscaling leaves a fifth of the highest value's magnitude free above it: 100 gives 120, and
  // -10 gives -8 because the absolute value is added.
  if (autoscale) {
    g.YMin = low;
    g.YMax = high + 0.2 * std::fabs(high);
    return g;
  }
  // The limits may arrive in either order. Sorting them first is required, as std::clamp is
  // undefined when its low bound exceeds the high one. Values outside are then flattened onto the
  // limits.
  g.YMin = std::min(yMin, yMax);
  g.YMax = std::max(yMin, yMax);
  for (std::vector<double>& row : g.Y)
    for (double& v : row) v = std::clamp(v, g.YMin, g.YMax);
  return g;
}

// Uses the same step as BuildSurface, so for the same measurement range the points fall on the
// surface's measurement positions. The values are not clamped here and can lie outside a surface
// built with fixed limits.
std::vector<TPoint3> PixelCourse(const PlugSpectrumType& shown, int pixel, int firstMeas, int lastMeas,
                                 bool transposed) {
  std::vector<TPoint3> points;
  const int step = DecimationStep(firstMeas, lastMeas, kSurfaceDivisor);
  const double w = WavelengthOf(shown, pixel);
  for (int m = firstMeas; m <= lastMeas; m += step) {
    const double v = ValueAt(shown, m, pixel);
    points.push_back(transposed ? TPoint3{double(m + 1), v, w} : TPoint3{w, v, double(m + 1)});
  }
  return points;
}

// The counterpart of PixelCourse along the pixel axis, again with the step of BuildSurface. The
// value stays the second coordinate in both orientations; transposing swaps just the first and
// third.
std::vector<TPoint3> MeasurementSpectrum(const PlugSpectrumType& shown, int meas, int firstPixel, int lastPixel,
                                         bool transposed) {
  std::vector<TPoint3> points;
  const int step = DecimationStep(firstPixel, lastPixel, kSurfaceDivisor);
  for (int p = firstPixel; p <= lastPixel; p += step) {
    const double w = WavelengthOf(shown, p), v = ValueAt(shown, meas, p);
    points.push_back(transposed ? TPoint3{double(meas + 1), v, w} : TPoint3{w, v, double(meas + 1)});
  }
  return points;
}

// The format must take one double. Each hyphen, including one in an exponent, becomes the Unicode
// minus sign, so the label can hold more bytes than the formatted text.
std::string SurfaceAxisLabel(const std::string& format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format.c_str(), value);
  std::string label;
  for (const char c : std::string(text)) label += c == '-' ? std::string("\u2212") : std::string(1, c);
  return label;
}

// ---- 2D charts ----------------------------------------------------------------------------------

TTrace BuildTrace(const PlugSpectrumType& shown, int pixel, int firstMeas, int lastMeas) {
  TTrace t;
  t.Step = DecimationStep(firstMeas, lastMeas, kTraceDivisor);
  t.BottomTitle = Formatted("Measurement # (1/%d)", t.Step);
  for (int m = firstMeas; m <= lastMeas; m += t.Step) {
    // The trace ends at the first missing value, where the surface builders would put a 0. X and Y
    // therefore keep equal lengths and hold real samples only.
    if (m < 0 || size_t(m) >= shown.Scans.size() || pixel < 0 || size_t(pixel) >= shown.Scans[m].size()) break;
    t.X.push_back(m + 1);
    t.Y.push_back(shown.Scans[m][pixel]);
  }
  return t;
}

// The table starts at mode 2, hence the offset. Modes 0 and 1, and numbers outside the table, fall
// back to the counts title; the next three functions follow the same pattern.
std::string SpectrumChartTitle(int mode) {
  static const char* titles[] = {"2D Absorbance vs Wavelength", "2D Transmittance vs Wavelength",
                                 "2D Irradiance vs Wavelength", "2D Reflectance vs Wavelength",
                                 "2D Relative Irradiance vs Wavelength"};
  return mode >= 2 && mode <= 6 ? titles[mode - 2] : "2D Counts vs Wavelength";
}

std::string TraceChartTitle(int mode) {
  static const char* titles[] = {"2D Absorbance vs Measurement #", "2D Transmittance vs Measurement #",
                                 "2D Irradiance vs Measurement #", "2D Reflectance vs Measurement #",
                                 "2D Relative Irradiance vs Measurement #"};
  return mode >= 2 && mode <= 6 ? titles[mode - 2] : "2D Counts vs Measurement #";
}

std::string ValueAxisTitle(int mode) {
  static const char* titles[] = {"Absorbance [A.U.]", "Transmittance [%]", "Irradiance [uWatt/cm2]", "Reflectance [%]",
                                 "Relative Irradiance [%]"};
  return mode >= 2 && mode <= 6 ? titles[mode - 2] : "Counts";
}

std::string SurfaceAxisTitle(int mode) {
  static const char* titles[] = {"Absorbance", "Transmittance", "Abs.Irradiance", "Reflectance", "Relative Irr."};
  return mode >= 2 && mode <= 6 ? titles[mode - 2] : "Counts";
}

// Unlike the titles above, this table starts at mode 0 and gives an empty string for an unknown
// mode. It must keep one entry for each of the kMeasureModes modes.
std::string ModeAxisTitle(int mode) {
  static const char* titles[] = {"Scope [ADC Counts]",      "Scope Corrected for Dark [ADC Counts]",
                                 "Absorbance [A.U.]",       "Transmittance [%]",
                                 "Intensity [(uW/cm2)/nm]", "Reflectance [%]",
                                 "Relative Irradiance [%]"};
  return mode >= 0 && mode < kMeasureModes ? titles[mode] : "";
}

// ---- Zoom and scrolling -------------------------------------------------------------------------

std::optional<double> ReadEntry(const std::string& text) {
  std::string t = text;
  // A decimal comma is read as a point, so "1,5" gives 1.5. A thousands separator is not
  // understood: "1,234.5" becomes "1.234.5" and is refused.
  std::replace(t.begin(), t.end(), ',', '.');
  const size_t begin = t.find_first_not_of(" \t");
  if (begin == std::string::npos) return std::nullopt;
  t = t.substr(begin, t.find_last_not_of(" \t") - begin + 1);
  char* end = nullptr;
  const double v = std::strtod(t.c_str(), &end);
  // The whole text must be a number: "12 nm" is refused, as are "nan", "inf" and a value too large
  // for a double, which strtod returns as infinity.
  if (end == t.c_str() || *end != '\0' || !std::isfinite(v)) return std::nullopt;
  return v;
}

namespace {

// The record's pixel range where a zoom's range is unusable: a first pixel outside the record or too
// near its end, a last pixel not above the first or beyond the record.
void CheckPixels(const PlugSpectrumType& shown, TRanges& r) {
  const int recFirst = shown.MeasConfig.m_StartPixel, recLast = shown.MeasConfig.m_StopPixel;
  // The first pixel is settled before the last one, because the last is compared with it. In a
  // record of pixels 0 to 2047 a first pixel of 2046 goes back to 0.
  if (r.FirstPixel < recFirst || r.FirstPixel > recLast - 2) r.FirstPixel = recFirst;
  if (r.LastPixel <= r.FirstPixel || r.LastPixel > recLast) r.LastPixel = recLast;
}

// With 100 scans a first index of 99 goes back to 0, as it leaves no room for a second scan. A
// single scan gives 0..0, for which BuildSurface returns no rows.
void CheckMeasurements(int scans, TRanges& r) {
  if (r.FirstMeas < 0 || r.FirstMeas > scans - 2) r.FirstMeas = 0;
  if (r.LastMeas <= r.FirstMeas || r.LastMeas > scans - 1) r.LastMeas = scans - 1;
}

}  // namespace

TRanges ZoomFromEntries(const TZoomEntries& e, const PlugSpectrumType& shown, double defaultYMax, double dataMin) {
  TRanges r;
  const int recFirst = shown.MeasConfig.m_StartPixel, recLast = shown.MeasConfig.m_StopPixel;
  const int scans = int(shown.ScanCount);
  const std::optional<double> lowWav = ReadEntry(e.LowWav), upWav = ReadEntry(e.UpWav);
  // The low end is rounded down and the upper end up, so the entered wavelengths stay inside the
  // range: 10.4 and 20.2 give pixels 10 and 21. An unreadable entry falls back to the record's own
  // limit on its side alone.
  r.FirstPixel = lowWav ? int(std::trunc(PixelOfWavelength(shown, *lowWav))) : recFirst;
  r.LastPixel = upWav ? int(std::ceil(PixelOfWavelength(shown, *upWav))) : recLast;
  CheckPixels(shown, r);
  // Measurement numbers that are not whole numbers give the whole range.
  const std::optional<double> lowMeas = ReadEntry(e.LowMeas), upMeas = ReadEntry(e.UpMeas);
  const bool whole = lowMeas && upMeas && *lowMeas == std::trunc(*lowMeas) && *upMeas == std::trunc(*upMeas);
  // Entries count from 1, so 3 and 10 give the indices 2 and 9. One bad entry resets both ends,
  // and an upper number beyond the scans is cut to the last one.
  r.FirstMeas = whole ? int(*lowMeas) - 1 : 0;
  r.LastMeas = whole ? std::min(int(*upMeas) - 1, scans - 1) : scans - 1;
  CheckMeasurements(scans, r);
  const TValueRange unzoomed = UnzoomedValueRange(dataMin, defaultYMax);
  // Each value limit falls back on its own. Their order is not checked here; BuildSurface sorts
  // them.
  r.YMin = ReadEntry(e.LowCount).value_or(unzoomed.Min);
  r.YMax = ReadEntry(e.UpCount).value_or(unzoomed.Max);
  return r;
}

TRanges ZoomFromCharts(const PlugSpectrumType& shown, const TChartSpans& spans, bool ceilLastPixel) {
  TRanges r;
  r.FirstPixel = int(std::trunc(PixelOfWavelength(shown, spans.WavMin)));
  const double last = PixelOfWavelength(shown, spans.WavMax);
  r.LastPixel = int(ceilLastPixel ? std::ceil(last) : std::trunc(last));
  CheckPixels(shown, r);
  r.FirstMeas = int(std::lround(spans.MeasMin)) - 1;
  r.LastMeas = int(std::lround(spans.MeasMax)) - 1;
  CheckMeasurements(int(shown.ScanCount), r);
  r.YMin = spans.YMin;
  r.YMax = spans.YMax;
  return r;
}

// A panel of 1000 by 600 with top 40 leaves 560 in height, giving a box of 896 by 560 at left 52.
// A panel 400 wide and equally high gives 400 by 250. Without room below top the box has no size.
TBox ChartBoxInPanel(int panelWidth, int panelHeight, int top) {
  constexpr double kAspect = 1.6;
  const int room = std::max(0, panelHeight - top);
  TBox box;
  box.Top = top;
  // A wide panel is filled in height, a tall one in width; either way the chart never leaves the panel.
  box.Width = std::min(std::max(0, panelWidth), int(std::lround(room * kAspect)));
  box.Height = int(std::lround(box.Width / kAspect));
  box.Left = (panelWidth - box.Width) / 2;
  return box;
}

int ScrollTo(int position, TScroll action, int thumb, int low, int high) {
  // A step that would leave the range is dropped, not shortened: from position 5 with low 0, a
  // page up stays at 5.
  const auto step = [&](int by) {
    const int next = position + by;
    return next < low || next > high ? position : next;
  };
  switch (action) {
    case TScroll::LineUp:
      return step(-1);
    case TScroll::LineDown:
      return step(1);
    case TScroll::PageUp:
      return step(-kPageStep);
    case TScroll::PageDown:
      return step(kPageStep);
    case TScroll::Thumb:
      // The inner max keeps the bounds in order when high lies below low, which std::clamp
      // requires.
      return std::clamp(thumb, low, std::max(low, high));
    case TScroll::Top:
      return low;
    case TScroll::Bottom:
      return high;
  }
  return position;
}

// ---- Files --------------------------------------------------------------------------------------

void SortFiles(std::vector<TFileEntry>& files, int order) {
  // Equal times are ordered by path, so the result does not depend on the order of selection.
  // Paths compare character by character, which puts "run10" before "run2".
  if (order == 1) {
    std::stable_sort(files.begin(), files.end(), [](const TFileEntry& a, const TFileEntry& b) {
      return a.DateTime != b.DateTime ? a.DateTime < b.DateTime : a.Path.string() < b.Path.string();
    });
  } else {
    std::stable_sort(files.begin(), files.end(),
                     [](const TFileEntry& a, const TFileEntry& b) { return a.Path.string() < b.Path.string(); });
  }
}

std::optional<std::filesystem::path> FirstMissingFile(const std::vector<TFileEntry>& files) {
  for (const TFileEntry& f : files) {
    std::error_code ec;
    // The error_code form does not throw for a failed query, which then counts as missing. So does
    // a directory, since a regular file is asked for.
    if (!std::filesystem::is_regular_file(f.Path, ec)) return f.Path;
  }
  return std::nullopt;
}

// Numbers the serials from 1 in the order of the vector; ChosenSerial turns the answer back into
// an index, so both need the same list.
std::string SerialQuestion(const std::vector<std::string>& serials) {
  std::string text = Formatted("Select which Serial Number to use (1..%d)", int(serials.size())) + "\r\r";
  for (size_t i = 0; i < serials.size(); ++i) text += Formatted("%d:  ", int(i + 1)) + serials[i] + "\r";
  return text;
}

int ChosenSerial(const std::string& answer, int serialCount) {
  const std::optional<double> v = ReadEntry(answer);
  // "2" gives index 1. Text, fractions and numbers outside the list give 0, which the caller
  // cannot tell from choosing the first serial.
  if (!v || *v != std::trunc(*v) || *v < 1 || *v > serialCount) return 0;
  return int(*v) - 1;
}

// The first file sets the layout the others are compared with, so index 0 is not reported, and an
// empty or single-entry list gives an empty result.
std::vector<int> FilesOfOtherLayout(const std::vector<TPixelLayout>& layouts) {
  std::vector<int> other;
  for (size_t i = 1; i < layouts.size(); ++i)
    if (!(layouts[i] == layouts[0])) other.push_back(int(i));
  return other;
}

std::filesystem::path AsciiExportName(const std::filesystem::path& chosen, const std::string& serial) {
  std::string name = chosen.stem().string();
  // Looks for an underscore within the last ten characters and cuts there, so a name that already
  // ends in a nine-character serial does not collect a second one: "Run_ABC123456" becomes "Run".
  // The length test also keeps the unsigned subtraction from wrapping.
  if (name.size() > 9) {
    const size_t cut = name.find('_', name.size() - 10);
    if (cut != std::string::npos) name = name.substr(0, cut);
  }
  const std::string extension = Upper(chosen.extension().string());
  std::string file = name + "_" + serial + extension;
  // The result ends in .TXT in every case: "a.txt" with serial S gives "a_S.TXT", and "a.dat"
  // gives "a_S.DAT.TXT".
  if (extension != ".TXT") file += ".TXT";
  return chosen.parent_path() / file;
}

std::filesystem::path SeparateFileBase(const std::filesystem::path& chosen) {
  std::string name = chosen.stem().string();
  // Removes the five-digit number that SeparateFileName appends, so choosing "run00012" gives the
  // base "run" again. Just the last five digits go: "run1234567" becomes "run12".
  if (name.size() >= 5 && std::all_of(name.end() - 5, name.end(), [](unsigned char c) { return std::isdigit(c); }))
    name.erase(name.size() - 5);
  return chosen.parent_path() / name;
}

std::string SeparateFileExtension(int mode) {
  return LowerAscii(std::string(AutoSaveExtension(uint8_t(std::clamp(mode, 0, kMeasureModes - 1)))));
}

std::string SeparateFilesFilter(int mode, int firstMeas) {
  static constexpr std::array<const char*, kMeasureModes> kKinds = {
      "Scope", "Scope minus dark", "Absorbance", "Transmittance", "Irradiance", "Reflectance", "Relative irradiance"};
  // A first measurement of 0 gives the pattern "*00001". The filter lists it with the extension in
  // lower and upper case, for dialogs that distinguish them.
  const std::string first = Formatted("*%5.5d", firstMeas + 1);
  const std::string extension = SeparateFileExtension(mode);
  return std::string(kKinds[size_t(std::clamp(mode, 0, kMeasureModes - 1))]) + " files (" + first + extension + " " +
         first + Upper(extension) + ")";
}

// Index 11 gives "00012". Five digits are the minimum, so numbers above 99999 grow longer and are
// no longer removed whole by SeparateFileBase.
std::filesystem::path SeparateFileName(const std::filesystem::path& base, int measurement, int mode) {
  return std::filesystem::path(base.string() + Formatted("%5.5d", measurement + 1) + SeparateFileExtension(mode));
}

std::vector<std::filesystem::path> ExistingSeparateFiles(const std::filesystem::path& base, int first, int last,
                                                         int mode) {
  std::vector<std::filesystem::path> existing;
  // Both ends are included. A file whose state cannot be queried counts as absent.
  for (int k = first; k <= last; ++k) {
    const std::filesystem::path file = SeparateFileName(base, k, mode);
    std::error_code ec;
    if (std::filesystem::exists(file, ec)) existing.push_back(file);
  }
  return existing;
}

std::string SeparateFileComment(std::string_view typed, uint32_t elapsedStamps) {
  char elapsed[40];
  // One stamp is a hundredth of a millisecond, so 12345 gives "elapsed 123.45 ms".
  std::snprintf(elapsed, sizeof elapsed, "elapsed %.2f ms", elapsedStamps / 100.0);
  if (typed.empty()) return elapsed;
  const std::string beside = std::string(" (") + elapsed + ")";
  constexpr size_t kCommentText = kCommentLength - 1;  // the file's last comment byte holds the seconds
  // The typed text is shortened, so the elapsed time survives whole. This relies on the comment
  // field being longer than the bracketed time, as the subtraction is unsigned.
  return std::string(typed.substr(0, kCommentText - beside.size())) + beside;
}

// Compares the distance between the indices, not the number of files: with a limit of 10, indices
// 0 to 9 pass and 0 to 10, eleven files, need the warning.
bool SaveNeedsWarning(int firstMeas, int lastMeas) { return lastMeas - firstMeas >= kSaveWarningFiles; }

}  // namespace lumetra8::spectrum3d
