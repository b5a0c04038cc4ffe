#include "spectrum/ChartFrame.h"

namespace lumetra8 {

double AxisXAt(const TAxisMapping& m, double pixelFromLeft) {
  const double f = m.PlotWidthPx > 0 ? pixelFromLeft / m.PlotWidthPx : 0;
  return m.XInverted ? m.XMax - f * (m.XMax - m.XMin) : m.XMin + f * (m.XMax - m.XMin);
}

double AxisYAt(const TAxisMapping& m, double pixelFromTop) {
  const double f = m.PlotHeightPx > 0 ? pixelFromTop / m.PlotHeightPx : 0;
  return m.YMax - f * (m.YMax - m.YMin);
}

double PlaceLabelX(const TAxisMapping& m, double anchorX, double fallbackAnchorX, double textWidthPx) {
  // e is the label's width in axis units, negative on an inverted axis; the right end of the plot is
  // then the axis minimum.
  const double e = AxisXAt(m, textWidthPx) - AxisXAt(m, 0);
  const bool reachesEnd = m.XInverted ? anchorX + e <= m.XMin : anchorX + e >= m.XMax;
  return reachesEnd ? fallbackAnchorX - e : anchorX;
}

double StackedLabelY(const TAxisMapping& m, int stackIndex) { return AxisYAt(m, 10.0 + 18.0 * stackIndex); }

}  // namespace lumetra8
