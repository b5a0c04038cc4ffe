#include "SharedSource/RestingTimer.h"

#include <utility>

namespace lumetra8 {

TRestingTimer::TRestingTimer(int intervalMs, std::function<void()> tick, std::function<bool()> busy, QObject* parent)
    : QObject(parent), m_tick(std::move(tick)), m_busy(std::move(busy)) {
  m_timer.setInterval(intervalMs);
  connect(&m_timer, &QTimer::timeout, this, &TRestingTimer::Timeout);
}

void TRestingTimer::Kick() {
  m_kicked = true;
  if (!m_timer.isActive()) m_timer.start();
}

void TRestingTimer::Stop() {
  m_kicked = false;
  m_timer.stop();
}

void TRestingTimer::Timeout() {
  // A kick during the tick (the tick itself changed what is shown) earns one more tick.
  m_kicked = false;
  if (m_tick) m_tick();
  if (!m_kicked && !(m_busy && m_busy())) m_timer.stop();
}

}  // namespace lumetra8
