/*
 * Does the view's arithmetic: axis ranges, unit conversion, cursor lookup, click meaning and
 * colour bands. For automatic y scaling, ShownValueRange collects the extent of the visible curves
 * and AutoScaleYRange adds the margin; an empty result from the first passes through the second as
 * empty. Only ShownValueRange touches shared data, and it does so under the list's lock.
 */
#include "spectrum/window/SpectrumViewMath.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "SharedSource/PixelMath.h"

namespace lumetra8 {

std::optional<TRange> AutoScaleYRange(std::optional<TRange> shownValues, bool logarithmic) {
  if (!shownValues) return std::nullopt;
  const double top = shownValues->Max;
  const double bottom = shownValues->Min;
  TRange r;
  // Scaling a negative maximum by 1.2 would put the top below the data.
  r.Max = top + 0.2 * std::fabs(top);
  r.Min = logarithmic ? 0 : bottom - 0.2 * std::fabs(bottom);
  return r;
}

TRange WavenumberAxisRange(double xMinNm, double xMaxNm) {
  // Wavenumber falls as wavelength rises, so the ends swap to keep Min below Max: 400..800 nm
  // becomes 12500..25000 cm-1.
  return {WavelengthToWavenumber(xMaxNm), WavelengthToWavenumber(xMinNm)};
}

TRange WavelengthRangeOfAxis(double axisMin, double axisMax) {
  return {WavenumberToWavelength(axisMax), WavenumberToWavelength(axisMin)};
}

std::optional<size_t> CursorPointIndex(std::span<const double> xs, double x) {
  for (size_t i = 0; i < xs.size(); ++i)
    if (xs[i] >= x - 1e-5) return i;
  return std::nullopt;
}

std::optional<double> CursorHeightAt(std::span<const double> xs, std::span<const double> ys, double x) {
  const auto found = CursorPointIndex(xs, x);
  // Interpolation needs a left neighbour, so a cursor at or before the first point gives nothing,
  // as does one past the last.
  if (!found || *found == 0 || *found >= xs.size() || *found >= ys.size()) return std::nullopt;
  const size_t i = *found;
  const double dx = xs[i] - xs[i - 1];
  // Points this close would make the division below unstable or divide by zero.
  if (std::fabs(dx) <= 0.001) return 0.0;
  // With points (500, 10) and (501, 20), x = 500.25 gives 12.5.
  return ys[i - 1] + (x - xs[i - 1]) * (ys[i] - ys[i - 1]) / dx;
}

bool RightClickOpensMenu(int pressX, int pressY, int releaseX, int releaseY) {
  return std::abs(releaseX - pressX) <= kRightClickSlackPx && std::abs(releaseY - pressY) <= kRightClickSlackPx;
}

TClickAction LeftClickAction(bool ctrl, bool shift, bool alt) {
  // The order sets the priority when several keys are held: Ctrl beats Shift, and Shift beats Alt.
  if (ctrl) return TClickAction::FindPeak;
  if (shift) return TClickAction::FindValley;
  if (alt) return TClickAction::Fwhm;
  return TClickAction::Zoom;
}

double VisibleBandStart(double designStart, double axisMin, double axisMax, int widthPx) {
  if (widthPx <= 0) return designStart;
  // Moves the start right by one pixel in axis units: 200..1000 over 800 pixels shifts 380 to 381.
  return designStart + (axisMax - axisMin) / widthPx;
}

std::span<const TColourBand> VisibleSpectrumBands() {
  // Static storage keeps the returned span valid after the call. Each band starts where the
  // previous one ends, leaving no gap from 380 to 780.
  static const std::array<TColourBand, 9> kBands{{
      {380, 400, 11469434, 6358366},
      {400, 450, 16728836, 12124795},
      {450, 500, 10025478, 16728836},
      {500, 550, 130723, 9567238},
      {550, 600, 178940, 65188},
      {600, 650, 1271, 573951},
      {650, 700, 262901, 1271},
      {700, 750, 924, 262901},
      {750, 780, 196965, 923},
  }};
  return kBands;
}

std::span<const TUvBand> UvBands() {
  static const std::array<TUvBand, 3> kBands{{
      {315, 400, "UVA", 315},
      {280, 315, "UVB", 280},
      {100, 280, "UVC", 100},
  }};
  return kBands;
}

}  // namespace lumetra8

#include <algorithm>

#include "spectrum/SeriesList.h"

namespace lumetra8 {

std::optional<TRange> ShownValueRange(TSeriesList& list, double xMin, double xMax) {
  // Held until return, because the loop uses pointers to the list's items.
  TSeriesListLock lock(list);
  std::optional<TRange> out;
  for (const TSeriesInfo* s : list.Items()) {
    // A curve without a point in the range would turn the range inside out.
    if (!IsCurveKind(s->Kind) || s->Kind == TSeriesKind::skMergeMember || !s->Active || !s->Shown ||
        !s->HasPointInRange(xMin, xMax))
      continue;
    const double top = s->MaxInRange(xMin, xMax);
    const double bottom = s->MinInRange(xMin, xMax);
    // Starting from the first curve instead of zero keeps 0 out of the range: curves 5..8 and 3..6
    // give 3..8.
    if (!out) out = TRange{bottom, top};
    out->Min = std::min(out->Min, bottom);
    out->Max = std::max(out->Max, top);
  }
  return out;
}

}  // namespace lumetra8
