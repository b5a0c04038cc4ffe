#include "SharedSource/ChartAxes.h"

#include <QChart>
#include <QLogValueAxis>
#include <QValueAxis>
#include <QVariant>

#include <algorithm>
#include <cmath>
#include <utility>

#include "SharedSource/AxisTicks.h"

namespace lumetra8 {

namespace {

constexpr char kMaxTicksProperty[] = "lumetraMaxTicks";
constexpr char kSmallestStepProperty[] = "lumetraSmallestStep";
constexpr char kGuardedProperty[] = "lumetraTicksGuarded";
// Ticks an axis shows while its range changes: what Qt Charts draws for an axis in its fixed mode.
constexpr int kBridgeTicks = 5;

int MaxTicksOf(const QValueAxis* axis) {
  const int n = axis->property(kMaxTicksProperty).toInt();
  return n > 0 ? n : kDefaultAxisTicks;
}

void ToFixedTicks(QValueAxis* axis) {
  if (axis->tickType() != QValueAxis::TicksFixed) axis->setTickType(QValueAxis::TicksFixed);
  if (axis->tickCount() > kBridgeTicks * 4) axis->setTickCount(kBridgeTicks);
}

// Round ticks for the range the axis holds now. While the axis is in its fixed mode the interval and
// anchor are only remembered, so they can change in any order; the axis counts them once it is
// switched over, when they fit the range.
void PlaceRoundTicks(QValueAxis* axis) {
  const double min = axis->min();
  const double max = axis->max();
  const auto ticks = RoundTicks(min, max, MaxTicksOf(axis), axis->property(kSmallestStepProperty).toDouble());
  if (!ticks) {
    ToFixedTicks(axis);
    return;
  }
  const bool sameTicks = axis->tickType() == QValueAxis::TicksDynamic && axis->tickInterval() == ticks->Interval &&
                         axis->tickAnchor() == ticks->Anchor;
  const QString format = QString::fromStdString(TickLabelFormat(*ticks, min, max));
  if (axis->labelFormat() != format) axis->setLabelFormat(format);
  if (sameTicks) return;
  ToFixedTicks(axis);
  axis->setTickAnchor(ticks->Anchor);
  axis->setTickInterval(ticks->Interval);
  axis->setTickType(QValueAxis::TicksDynamic);
}

// Qt Charts announces a new minimum and maximum before it lays the axis out for them, and the new
// range once it has: the axis goes over to fixed ticks at the first and gets round ones at the second,
// whoever changed the range.
void Guard(QValueAxis* axis) {
  if (axis->property(kGuardedProperty).toBool()) return;
  axis->setProperty(kGuardedProperty, true);
  const auto toFixed = [axis] { ToFixedTicks(axis); };
  QObject::connect(axis, &QValueAxis::minChanged, axis, toFixed, Qt::DirectConnection);
  QObject::connect(axis, &QValueAxis::maxChanged, axis, toFixed, Qt::DirectConnection);
  QObject::connect(
      axis, &QValueAxis::rangeChanged, axis, [axis] { PlaceRoundTicks(axis); }, Qt::DirectConnection);
}

}  // namespace

bool SetAxisRange(QValueAxis* axis, double min, double max, int maxTicks) {
  if (!axis || !std::isfinite(min) || !std::isfinite(max)) return false;
  if (min > max) std::swap(min, max);
  Guard(axis);
  if (maxTicks > 0) axis->setProperty(kMaxTicksProperty, maxTicks);
  if (axis->min() != min || axis->max() != max) {
    ToFixedTicks(axis);
    axis->setRange(min, max);
  }
  PlaceRoundTicks(axis);
  return true;
}

void SetAxisTickRoom(QValueAxis* axis, int maxTicks) {
  if (!axis || maxTicks < 1 || (maxTicks == MaxTicksOf(axis) && axis->property(kGuardedProperty).toBool())) return;
  Guard(axis);
  axis->setProperty(kMaxTicksProperty, maxTicks);
  PlaceRoundTicks(axis);
}

void SetAxisSmallestStep(QValueAxis* axis, double step) {
  if (!axis) return;
  Guard(axis);
  axis->setProperty(kSmallestStepProperty, step > 0 && std::isfinite(step) ? step : 0.0);
  PlaceRoundTicks(axis);
}

void FitTicksToPlotArea(QChart* chart) {
  // Room a tick label wants along each axis.
  constexpr double kSpacingXPx = 90;
  constexpr double kSpacingYPx = 45;
  const auto fit = [chart](const QRectF& plot) {
    for (QAbstractAxis* axis : chart->axes()) {
      auto* valueAxis = qobject_cast<QValueAxis*>(axis);
      if (!valueAxis || plot.isEmpty()) continue;
      const bool horizontal = valueAxis->orientation() == Qt::Horizontal;
      SetAxisTickRoom(
          valueAxis, TicksForLength(horizontal ? plot.width() : plot.height(), horizontal ? kSpacingXPx : kSpacingYPx));
    }
  };
  QObject::connect(chart, &QChart::plotAreaChanged, chart, fit);
  fit(chart->plotArea());
}

int TicksForLength(double lengthPx, double spacingPx) {
  if (!(spacingPx > 0) || !std::isfinite(lengthPx)) return 2;
  return std::clamp(int(lengthPx / spacingPx), 2, 50);
}

bool SetAxisRange(QLogValueAxis* axis, double min, double max) {
  if (!axis || !std::isfinite(min) || !std::isfinite(max)) return false;
  if (min > max) std::swap(min, max);
  if (!(min > 0)) return false;
  if (min == max) max = min * axis->base();
  min = std::max(min, max / std::pow(10.0, kMaxLogDecades));
  axis->setRange(min, max);
  return true;
}

}  // namespace lumetra8
