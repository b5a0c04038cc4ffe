#pragma once
// Watches a value axis through every signal it gives while it changes and keeps the largest number of
// ticks Qt Charts would lay out for the state of that moment. A state over the limit is noted and then
// defused (the axis goes over to fixed ticks), so a test of a freezing order fails at once instead of
// hanging in the layout.

#include <QValueAxis>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>

namespace lumetra8::test {

class TAxisProbe {
 public:
  explicit TAxisProbe(QValueAxis* axis, double limit = 60) : m_Axis(axis), m_Limit(limit) {
    const auto look = [this](const char* what) { return [this, what] { Look(what); }; };
    QObject::connect(axis, &QValueAxis::minChanged, axis, look("min"));
    QObject::connect(axis, &QValueAxis::maxChanged, axis, look("max"));
    QObject::connect(axis, &QValueAxis::rangeChanged, axis, look("range"));
    QObject::connect(axis, &QValueAxis::tickIntervalChanged, axis, look("interval"));
    QObject::connect(axis, &QValueAxis::tickAnchorChanged, axis, look("anchor"));
    QObject::connect(axis, &QValueAxis::tickTypeChanged, axis, look("tick type"));
    QObject::connect(axis, &QValueAxis::tickCountChanged, axis, look("tick count"));
  }

  // The ticks an axis in this state is laid out with (Qt Charts counts from the first tick at or
  // above the minimum, one interval after the other up to the maximum).
  static double TicksOf(const QValueAxis* axis) {
    if (axis->tickType() == QValueAxis::TicksFixed) return axis->tickCount();
    const double interval = axis->tickInterval();
    if (!(interval > 0)) return std::numeric_limits<double>::infinity();
    const double span = std::fabs(axis->max() - axis->min());
    return std::floor(span / interval) + 1;
  }

  double Most() const { return m_Most; }
  int Signals() const { return m_Signals; }
  const std::string& Worst() const { return m_Worst; }
  void Reset() {
    m_Most = 0;
    m_Signals = 0;
    m_Worst.clear();
  }

 private:
  void Look(const char* what) {
    ++m_Signals;
    const double ticks = TicksOf(m_Axis);
    if (ticks > m_Most) {
      m_Most = ticks;
      std::ostringstream text;
      text << ticks << " ticks at '" << what << "': range " << m_Axis->min() << ".." << m_Axis->max() << " interval "
           << m_Axis->tickInterval() << (m_Axis->tickType() == QValueAxis::TicksFixed ? " (fixed)" : " (dynamic)");
      m_Worst = text.str();
    }
    if (ticks > m_Limit && m_Axis->tickType() == QValueAxis::TicksDynamic) m_Axis->setTickType(QValueAxis::TicksFixed);
  }

  QValueAxis* m_Axis;
  double m_Limit;
  double m_Most = 0;
  int m_Signals = 0;
  std::string m_Worst;
};

}  // namespace lumetra8::test
