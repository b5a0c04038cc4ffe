/*
 * Converts pixel offsets in the plot to axis values and uses this to place marker labels. The
 * functions keep no state and work only from the mapping and marker passed in; MarkerLabelY picks
 * the height rule.
 */
#include "spectrum/ChartFrame.h"

#include <cmath>

namespace lumetra8 {

double AxisXAt(const TAxisMapping& m, double pixelFromLeft) {
  // A plot without width maps every offset to the left edge instead of dividing by zero.
  const double f = m.PlotWidthPx > 0 ? pixelFromLeft / m.PlotWidthPx : 0;
  return m.XInverted ? m.XMax - f * (m.XMax - m.XMin) : m.XMin + f * (m.XMax - m.XMin);
}

double AxisYAt(const TAxisMapping& m, double pixelFromTop) {
  const double f = m.PlotHeightPx > 0 ? pixelFromTop / m.PlotHeightPx : 0;
  return m.YMax - f * (m.YMax - m.YMin);
}

// On an axis from 200 to 1000 across 800 pixels, a 50 pixel label anchored at 960 would reach
// 1010, so with fallback 960 it starts at 910.
double PlaceLabelX(const TAxisMapping& m, double anchorX, double fallbackAnchorX, double textWidthPx) {
  // e is the label's width in axis units, negative on an inverted axis; the right end of the plot is
  // then the axis minimum.
  const double e = AxisXAt(m, textWidthPx) - AxisXAt(m, 0);
  const bool reachesEnd = m.XInverted ? anchorX + e <= m.XMin : anchorX + e >= m.XMax;
  return reachesEnd ? fallbackAnchorX - e : anchorX;
}

double StackedLabelY(const TAxisMapping& m, int stackIndex) { return AxisYAt(m, 10.0 + 18.0 * stackIndex); }

double LabelAboveAnchorY(const TAxisMapping& m, double anchorY, int stackIndex) {
  return anchorY + std::fabs(AxisYAt(m, 18.0 * stackIndex) - AxisYAt(m, 0));
}

double PeakLabelHeight(double x, double bottomMax, double leftMin, double leftMax) {
  if (bottomMax == 0) return leftMax;
  // With bottomMax 1000, x 525 and a left axis from 0 to 300, r is 10.5 and the label stands at
  // 250.
  const double r = 20 * x / bottomMax;
  const double frac = r - std::trunc(r);
  return leftMax - frac * (leftMax - leftMin) / 3;
}

double MarkerLabelY(const TAxisMapping& m, const TFrameMarker& marker, double defaultY) {
  switch (marker.Height) {
    case TLabelHeight::AboveAnchor:
      return LabelAboveAnchorY(m, marker.AnchorY, marker.StackIndex);
    case TLabelHeight::PeakHeight:
      return PeakLabelHeight(marker.AnchorX, m.XMax, m.YMin, m.YMax);
    case TLabelHeight::AxisTop:
      return m.YMax;
    case TLabelHeight::Default:
      break;
  }
  return defaultY;
}

}  // namespace lumetra8
