/*
 * Turns a series' spectrum record into the points a chart draws, and measures marker series on
 * their parent's curve. ProcessIfChanged refills X, Values and Y once Changed is set, then raises
 * the pending flags that Differentiate and SplineRange each clear when they run. Values stays
 * indexed by pixel, while Y may afterwards hold a derivative or spline points. UpdateMarker reads
 * the parent's curve, so the parent has to be processed first.
 */
#include "spectrum/SeriesInfo.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "SharedSource/DebugLog.h"
#include "evalcore/Evalcore.h"
#include "SharedSource/PixelMath.h"
#include "SharedSource/spectrum/ProcessedSpectrum.h"

namespace lumetra8 {

bool IsCurveKind(TSeriesKind kind) {
  return kind == TSeriesKind::skLive || kind == TSeriesKind::skFile || kind == TSeriesKind::skMergedLive ||
         kind == TSeriesKind::skMergedFile;
}

bool IsMarkerKind(TSeriesKind kind) {
  return kind == TSeriesKind::skFwhm || kind == TSeriesKind::skIntegral || kind == TSeriesKind::skAverage ||
         kind == TSeriesKind::skPeak;
}

TSeriesInfo::TSeriesInfo(TSeriesKind kind, int pixelCount) : Kind(kind) {
  const size_t n = size_t(std::max(pixelCount, 0));
  Values.assign(n, 0.0);
  X.assign(n, 0.0);
  Y.assign(n, 0.0);
}

// A peak marker or a merge member has no chart series of its own.
bool TSeriesInfo::HasChartSeries() const {
  return IsCurveKind(Kind) || Kind == TSeriesKind::skFwhm || Kind == TSeriesKind::skIntegral ||
         Kind == TSeriesKind::skAverage;
}

void TSeriesInfo::SetSplined(bool splined) {
  Splined = splined;
  Changed = true;
}

// Orders above 2 are held at 2, which Differentiate relies on when it fills the first pixels.
void TSeriesInfo::SetDerivative(uint8_t order) {
  Derivative = std::min<uint8_t>(order, 2);
  Changed = true;
}

void TSeriesInfo::SetDisplayPhotons(bool on) {
  DisplayPhotons = on;
  Changed = true;
}

void TSeriesInfo::SetMeasureMode(int mode) {
  MeasureMode = mode;
  Spectrum.MeasType = uint8_t(mode);
  Changed = true;
}

// Showing a series also activates it, and hiding deactivates it, so a hidden series is not left
// active; SetActive keeps the same rule.
void TSeriesInfo::SetShown(bool shown) {
  Shown = shown;
  Active = shown;
}

void TSeriesInfo::SetActive(bool active) { Active = active && Shown; }

// Both pixel limits are inclusive: with 2048 pixels a stop of 2047 fits and 2048 does not. Only
// the last scan's length is checked, because that is the scan ProcessSpectrum reads; a record
// without scans passes.
bool TSeriesInfo::RecordRangeFits(const PlugSpectrumType& r, uint32_t pixelCount) {
  const uint32_t first = r.MeasConfig.m_StartPixel;
  const uint32_t last = r.MeasConfig.m_StopPixel;
  if (pixelCount == 0 || first > last || last >= pixelCount) return false;
  if (r.Wavelength.size() < pixelCount) return false;
  if (r.ScanCount > 0 && (r.Scans.size() < r.ScanCount || r.Scans[r.ScanCount - 1].size() < pixelCount)) return false;
  return true;
}

void TSeriesInfo::ProcessSpectrum() {
  auto& r = Spectrum;
  if (r.PixelCount > 0 && !RecordRangeFits(r, r.PixelCount)) {
    // A device copy whose range does not fit is left alone, logged once per series.
    if (!m_RangeLogged) WriteDebugLog("TSeriesInfo.ProcessSpectrum: pixel range outside the record of " + Key);
    m_RangeLogged = true;
    return;
  }
  First = r.MeasConfig.m_StartPixel;
  // Both ends count, so pixels 10 to 19 give 10. This also restores the pixel range after
  // SplineRange has replaced First and Count.
  Count = int(r.MeasConfig.m_StopPixel) - int(r.MeasConfig.m_StartPixel) + 1;
  const size_t n = std::min<size_t>(r.PixelCount, r.Wavelength.size());
  if (n == 0) return;
  if (X.size() < n) {
    X.resize(n + 1);
    Y.resize(n + 1);
    Values.resize(n + 1);
  }
  for (size_t i = 0; i < n; ++i) X[i] = RamanAxis ? RamanShiftOf(LaserWavelength, r.Wavelength[i]) : r.Wavelength[i];
  // Without scans the axis above is already renewed, while Values and Y keep what they held.
  if (r.ScanCount == 0 || r.Scans.size() < r.ScanCount) return;
  r.MeasType = uint8_t(MeasureMode);
  const bool loaded = Kind == TSeriesKind::skFile || Kind == TSeriesKind::skMergeMember;
  // Loaded series and merge members recompute Values only when Reload asks for it; other kinds do
  // so at every pass.
  if (!loaded || Reload) {
    Reload = false;
    std::vector<double> fresh;
    // When the calculation fails, the earlier Values stay and are copied to Y again.
    if (CalculateProcessedSpectrum(r, int(r.ScanCount) - 1, fresh)) {
      const size_t m = std::min(n, fresh.size());
      std::copy_n(fresh.begin(), m, Values.begin());
      if (MeasureMode == 4 && DisplayPhotons) {
        for (size_t i = 0; i < m; ++i) Values[i] = IrradianceToPhotonFlux(Values[i], X[i]);
      }
    }
  }
  // Y starts again from the pixel values, which drops any derivative or spline it held.
  std::copy_n(Values.begin(), n, Y.begin());
}

bool TSeriesInfo::ProcessIfChanged() {
  // The parent comes first, even for a marker, which itself returns false here and keeps Changed
  // set for UpdateMarker.
  if (Parent) Parent->ProcessIfChanged();
  const bool spectrumKind =
      Kind == TSeriesKind::skLive || Kind == TSeriesKind::skFile || Kind == TSeriesKind::skMergeMember;
  if (!spectrumKind || !Changed) return false;
  ProcessSpectrum();
  Changed = false;
  Redraw = true;
  // Y has just been rewritten, so the steps that build on it must run again.
  SplinePending = true;
  DerivativePending = true;
  MergePending = true;
  return true;
}

void TSeriesInfo::Differentiate() {
  if (Derivative == 0 || !DerivativePending || Kind == TSeriesKind::skMergeMember) return;
  DerivativePending = false;
  const auto& w = Spectrum.Wavelength;
  // The end is exclusive and stops at the shortest array, so no index below can run past one.
  const int end = std::min<int>({First + Count, int(w.size()), int(Values.size()), int(Y.size())});
  const auto d1 = [&](int i) { return Values[i] - Values[i - 1]; };
  const auto dx = [&](int i) { return w[i] - w[i - 1]; };
  const int start = std::max(First, 0);
  // Differences come from Values, not Y, so writing Y in place cannot disturb later pixels. Values
  // 1, 3, 7 at 500, 502, 504 nm give 1 and 2 for the second and third pixel, and the first then
  // repeats 1.
  for (int i = start + 1; i < end; ++i) Y[i] = d1(i) / dx(i);
  if (Derivative == 2) {
    for (int i = start + 2; i < end; ++i) Y[i] = (d1(i) - d1(i - 1)) / dx(i);
  }
  // The first pixel (two for the second derivative) has no neighbours below it to differentiate with:
  // it repeats the first value computed, so that neither the curve nor the automatic y axis shows the
  // spectrum's own value (or the first derivative) it would otherwise still hold.
  const int computed = start + Derivative;
  // A range too short for any result is filled with 0, as with two pixels and the second
  // derivative.
  for (int i = start; i < std::min(computed, end); ++i) Y[i] = computed < end ? Y[computed] : 0;
}

void TSeriesInfo::SplineRange(double xMin, double xMax) {
  if (!Splined || !SplinePending || Kind == TSeriesKind::skMergeMember) return;
  SplinePending = false;
  const auto& r = Spectrum;
  const int first = r.MeasConfig.m_StartPixel;
  const int last = r.MeasConfig.m_StopPixel;
  // The limits arrive as Raman shifts, but pixels are looked up by wavelength.
  if (RamanAxis) {
    xMin = WavelengthOfRamanShift(LaserWavelength, xMin);
    xMax = WavelengthOfRamanShift(LaserWavelength, xMax);
  }
  const float from = LocatePixelInRange(r.Wavelength, first, last, xMin);
  const float to = LocatePixelInRange(r.Wavelength, first, last, xMax);
  const int start = std::max(int(std::trunc(from)), first);
  // The range widens to whole pixels so the spline covers the view's edges: 100.7 to 200.2 becomes
  // 100 to 201. It stays within the record's first and last pixel.
  const int stop = (to == -2.0f || std::ceil(to) > last) ? last : int(std::ceil(to));
  if (r.ScanCount == 0 || stop - start >= evalcore::kSplineMaxPoints) return;
  // The knots end at the values the record has: never past its wavelengths or processed values.
  const size_t knots = std::min({r.Wavelength.size(), Values.size(), size_t(r.PixelCount)});
  // Each thread reuses its own buffers, so calls need no allocation and threads do not share them.
  static thread_local std::array<double, evalcore::kSplineMaxPoints> xOut;
  static thread_local std::array<double, evalcore::kSplineMaxPoints> yOut;
  int16_t points = 0;
  const int32_t a = start;
  const int32_t b = stop;
  const auto status = evalcore::CalcSpline(kSplineSubdivisions, a, b, std::span(r.Wavelength).first(knots),
                                           std::span(Values).first(knots), xOut, yOut, points);
  // On failure First, Count, X and Y are untouched, so the curve from before remains.
  if (status != 0) return;
  // From here X and Y are indexed by spline point instead of pixel; Values is still indexed by
  // pixel.
  First = 0;
  Count = points;
  if (X.size() < size_t(points)) X.resize(points);
  if (Y.size() < size_t(points)) Y.resize(points);
  for (int i = 0; i < points; ++i) {
    X[i] = RamanAxis ? RamanShiftOf(LaserWavelength, xOut[i]) : xOut[i];
    Y[i] = yOut[i];
  }
}

void TSeriesInfo::UpdateMarker() {
  // A marker without a parent keeps Changed set, so it is measured once it has one.
  if (!IsMarkerKind(Kind) || !Changed || !Parent) return;
  Published = false;
  const TCurveView curve = Parent->Curve();
  if (Kind == TSeriesKind::skFwhm) {
    const TFwhmResult r = TScopeTool::MeasureFwhm(curve, StartX, WavenumberAxis);
    Found = r.Peak.Found;
    PeakIndex = r.Peak.PeakIndex;
    PeakX = r.Peak.PeakX;
    PeakY = r.Peak.PeakY;
    Width = r.Width;
    LeftX = r.LeftX;
    RightX = r.RightX;
  } else if (Kind == TSeriesKind::skPeak) {
    const TPeakResult r = TScopeTool::FindPeak(curve, StartX, PeakMode, WavenumberAxis);
    Found = r.Found;
    PeakIndex = r.PeakIndex;
    PeakX = r.PeakX;
    PeakY = r.PeakY;
  } else {
    UpdateBand();
  }
  Changed = false;
  Redraw = true;
}

void TSeriesInfo::UpdateBand() {
  const bool average = Kind == TSeriesKind::skAverage;
  const TCurveView curve = Parent->Curve();
  if (Parent->WavenumberAxis) {
    UpdateWavenumberBand(average);
    return;
  }
  const int last = curve.Last();
  // A band needs at least two curve points; with fewer the value is 0.
  if (last <= curve.First) {
    Value = 0;
    return;
  }
  // A band may be typed from its stop to its start; the band routine takes it either way.
  Value = Process.IntegrateRange(curve.First, last, average, curve.Y.first(size_t(last) + 1),
                                 curve.X.first(size_t(last) + 1), Factor, X2, X1);
}

// The band lies on the parent's pixels, whose wavelengths its record's calibration gives. A parent that
// shows its spline is integrated on the pixel values the spline runs through, so splining never changes
// the band.
void TSeriesInfo::UpdateWavenumberBand(bool average) {
  // Set first, so that each early return below leaves 0.
  Value = 0;
  const TSeriesInfo& p = *Parent;
  const PlugSpectrumType& r = p.Spectrum;
  const int first = r.MeasConfig.m_StartPixel;
  const int last = std::min<int>(r.MeasConfig.m_StopPixel, int(r.Wavelength.size()) - 1);
  // A splined parent's Y no longer matches pixel numbers, so Values is read instead; otherwise Y
  // is used, including a derivative held there.
  const std::vector<double>& values = p.Splined ? p.Values : p.Y;
  if (last <= first || size_t(last) >= values.size()) return;
  // A band reaching past the curve ends at its end; the band's short-wavelength end is the lower pixel.
  const auto pixelOf = [&](double wavenumber) {
    return std::clamp(PixelOfWavenumber(r.Wavelength, last, wavenumber), double(first), double(last));
  };
  const size_t count = size_t(last) + 1;
  // A band of no width averages to the spectrum's value at its point, where the spectrum has one; a band
  // clamped to the curve's end is no such band.
  if (average && X1 == X2) {
    // The position is left unclamped so that a point outside the curve can be told apart; its
    // value stays 0.
    const double pixel = PixelOfWavenumber(r.Wavelength, last, X1);
    if (pixel >= first && pixel <= last) Value = PointBandAverage(std::span(values).first(count), pixel);
    return;
  }
  // Wavenumber falls as wavelength rises: 20000 per cm is 500 nm and 10000 per cm is 1000 nm. With
  // X2 the larger wavenumber, it therefore gives the lower pixel.
  const double lower = pixelOf(X2);
  const double upper = pixelOf(X1);
  Value =
      Process.IntegrateRangeWavenumber(average, std::span(values).first(count), std::span(r.Wavelength).first(count),
                                       r.WavelengthCoefficients, Factor, upper, lower);
}

namespace {

// Accepts the limits in either order and widens them by 1e-7, so that rounding does not drop a
// point lying on a limit. Returns `none` when no finite point lies inside.
template <class Better>
double ExtremeInRange(const TSeriesInfo& s, double a, double b, double none, Better better) {
  const double lo = std::min(a, b) - 1e-7;
  const double hi = std::max(a, b) + 1e-7;
  double result = none;
  bool any = false;
  const int last = s.Curve().Last();
  for (int i = std::max(s.First, 0); i <= last; ++i) {
    // The negated comparison also skips a NaN in X, which fails both tests.
    if (!(s.X[i] >= lo && s.X[i] <= hi) || !std::isfinite(s.Y[i])) continue;
    // The first point found is taken whatever its size, so `none` never competes with real values.
    if (!any || better(s.Y[i], result)) result = s.Y[i];
    any = true;
  }
  return result;
}

}  // namespace

// Returns -2000000 when the range holds no finite point; HasPointInRange tells whether there is
// one.
double TSeriesInfo::MaxInRange(double xMin, double xMax) const {
  return ExtremeInRange(*this, xMin, xMax, -2000000, [](double v, double best) { return v > best; });
}

// Uses the same limits and finite test as ExtremeInRange; the two must stay alike for the answers
// to agree.
bool TSeriesInfo::HasPointInRange(double xMin, double xMax) const {
  const double lo = std::min(xMin, xMax) - 1e-7;
  const double hi = std::max(xMin, xMax) + 1e-7;
  const int last = Curve().Last();
  for (int i = std::max(First, 0); i <= last; ++i) {
    if (X[i] >= lo && X[i] <= hi && std::isfinite(Y[i])) return true;
  }
  return false;
}

double TSeriesInfo::MinInRange(double xMin, double xMax) const {
  return ExtremeInRange(*this, xMin, xMax, 2000000, [](double v, double best) { return v < best; });
}

}  // namespace lumetra8
