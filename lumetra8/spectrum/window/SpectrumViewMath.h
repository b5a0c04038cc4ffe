#pragma once
// The spectrum window's range and mouse arithmetic, free of widgets: automatic y scale, the axis range
// shown in wavenumbers, the cursor height between two points, and what a mouse click means.

#include <optional>
#include <span>

#include "SharedSource/AxisTicks.h"

namespace lumetra8 {

struct TRange {
  double Min = 0;
  double Max = 0;
  bool operator==(const TRange&) const = default;
};

// The y range of the "Auto Scale Y-Axis" button from the smallest and largest value shown in the
// visible x range: 20 % headroom above the top and below the bottom, whatever their signs, so the
// data stay inside; a logarithmic axis starts at 0. Nothing (the range stays) when nothing is shown.
std::optional<TRange> AutoScaleYRange(std::optional<TRange> shownValues, bool logarithmic);

// The bottom axis range in wavenumbers for a wavelength range: the highest wavelength gives the
// lowest wavenumber.
TRange WavenumberAxisRange(double xMinNm, double xMaxNm);
// A wavenumber axis range back in wavelengths (the axis maximum gives the lower wavelength).
TRange WavelengthRangeOfAxis(double axisMin, double axisMax);

// The y the cursor takes at `x` on a curve: interpolated between the first point whose x is not below
// x - 1e-5 and the one before it; 0 when the two lie 0.001 or less apart; nothing (the y stays) when
// there is no such pair.
std::optional<double> CursorHeightAt(std::span<const double> xs, std::span<const double> ys, double x);
// The index of the first point whose x is not below x - 1e-5; nothing beyond the last point.
std::optional<size_t> CursorPointIndex(std::span<const double> xs, double x);

// A right-button release opens the menu when the pointer moved at most 9 pixels in x and in y.
inline constexpr int kRightClickSlackPx = 9;
bool RightClickOpensMenu(int pressX, int pressY, int releaseX, int releaseY);

// What a left press with modifiers does: Ctrl finds a peak, else Shift a valley, else Alt an FWHM.
enum class TClickAction { Zoom, FindPeak, FindValley, Fwhm };
TClickAction LeftClickAction(bool ctrl, bool shift, bool alt);

// The start of a visible-spectrum band moved right by one pixel's worth of x, so neighbouring bands
// do not overlap by a pixel.
double VisibleBandStart(double designStart, double axisMin, double axisMax, int widthPx);

// The nine visible-spectrum bands and the three UV bands.
struct TColourBand {
  double Start;
  double End;
  int StartColour;  // 0x00BBGGRR
  int EndColour;
};
std::span<const TColourBand> VisibleSpectrumBands();
struct TUvBand {
  double Start;
  double End;
  const char* Label;
  double LabelX;
};
std::span<const TUvBand> UvBands();

}  // namespace lumetra8

namespace lumetra8 {
class TSeriesList;
// The smallest and largest processed value of the shown curves within the x range; nothing when no
// shown curve has a point there.
std::optional<TRange> ShownValueRange(TSeriesList& list, double xMin, double xMax);
}  // namespace lumetra8
