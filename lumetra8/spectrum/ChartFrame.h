#pragma once
// What one repaint of a chart window shows, prepared by the chart thread under the series list's
// lock and handed to the GUI thread whole: the window draws it without touching the series list.
// Coordinates are axis values (wavenumbers where the window shows them).
//
// Label geometry is left to the GUI thread, which alone knows the font and the plot area: it measures
// each label text and places it with the pure functions below.

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "spectrum/SeriesInfo.h"

namespace lumetra8 {

// x of labels and cursors that are to be out of sight.
inline constexpr double kHiddenLabelX = -1000;

struct TFrameCurve {
  int32_t Id = -1;
  TSeriesKind Kind = TSeriesKind::skLive;
  bool Active = true;
  int32_t Colour = 0;
  int LineWidth = 2;
  std::string Title;
  std::vector<double> X;  // finite points only
  std::vector<double> Y;
};

// How high a marker label stands: Stacked or AnchorY (the spectrum window's rules), or one of the Raman
// window's: AnchorY plus StackIndex x 18 pixels, PeakLabelHeight at AnchorX, or the left axis' top.
enum class TLabelHeight : uint8_t { Default, AboveAnchor, PeakHeight, AxisTop };

struct TFrameMarker {
  int32_t Id = -1;
  TSeriesKind Kind = TSeriesKind::skFwhm;
  int32_t ParentId = -1;
  int32_t Colour = 0;  // the parent's pen colour, for label text and cursor
  bool Active = true;
  // False: label and cursor go to kHiddenLabelX and the band is emptied.
  bool Visible = false;
  // True: the marker keeps what it shows (an FWHM whose right half point lies left of the axis).
  bool Unchanged = false;
  std::string Text;
  double AnchorX = 0;
  // Where the label goes when AnchorX plus its width reaches the axis end (its own width is then
  // subtracted): AnchorX for most labels, the left half point for an FWHM.
  double FallbackAnchorX = 0;
  bool Stacked = false;  // y from StackIndex (bands and peaks) rather than AnchorY (FWHM)
  double AnchorY = 0;
  int StackIndex = 0;
  // Band: from BandLeft to BandRight, from -1000 up to BandTop (NaN: the left axis maximum).
  bool HasBand = false;
  double BandLeft = 0;
  double BandRight = 0;
  double BandTop = std::numeric_limits<double>::quiet_NaN();
  bool HasCursor = false;
  TLabelHeight Height = TLabelHeight::Default;
};

struct TFrameAxes {
  double YMin = 0;  // ordered: min <= max
  double YMax = 0;
  double XMin = 0;
  double XMax = 0;
  std::string LeftTitle;
  std::string BottomTitle;
};

struct TChartFrame {
  uint64_t Sequence = 0;
  bool InvertXAxis = false;
  std::vector<TFrameCurve> Curves;  // only the series that changed since the last frame
  std::vector<TFrameMarker> Markers;
  bool HasAxes = false;
  TFrameAxes Axes;
  int SavedFiles = -1;  // files periodic saving wrote; -1 without periodic-saving entries
};

// The window's axis mapping at the moment it places labels.
struct TAxisMapping {
  double XMin = 0, XMax = 1;  // bottom axis, as shown
  bool XInverted = false;
  double PlotLeftPx = 0, PlotWidthPx = 1;
  double YMin = 0, YMax = 1;  // left axis
  double PlotTopPx = 0, PlotHeightPx = 1;
};

// Bottom axis value at a pixel offset from the plot's left edge, and left axis value at a pixel offset
// from its top.
double AxisXAt(const TAxisMapping& m, double pixelFromLeft);
double AxisYAt(const TAxisMapping& m, double pixelFromTop);
// The x at which a label of the given pixel width starts: its anchor, or the fallback minus the
// label's width in axis units when the label would reach the bottom axis' end.
double PlaceLabelX(const TAxisMapping& m, double anchorX, double fallbackAnchorX, double textWidthPx);
// The y of the n-th stacked label: 10 + 18 n pixels below the plot's top.
double StackedLabelY(const TAxisMapping& m, int stackIndex);

// The Raman window's label heights. An FWHM label: the marker's level plus what 18 pixels per earlier
// shown FWHM label make on the left axis. A peak or valley label: leftMax - frac(20 x / bottomMax) x
// (leftMax - leftMin) / 3, so labels of nearby peaks land at different heights.
double LabelAboveAnchorY(const TAxisMapping& m, double anchorY, int stackIndex);
double PeakLabelHeight(double x, double bottomMax, double leftMin, double leftMax);
// The label's y by its rule; `defaultY` for TLabelHeight::Default.
double MarkerLabelY(const TAxisMapping& m, const TFrameMarker& marker, double defaultY);

}  // namespace lumetra8
