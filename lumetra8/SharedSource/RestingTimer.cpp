#include "SharedSource/RestingTimer.h"

#include <utility>

namespace lumetra8 {

TRestingTimer::TRestingTimer(int intervalMs, std::function<void()> tick, std::function<bool()> busy, QObject* parent)
    : QObject(parent), m_Tick(std::move(tick)), m_Busy(std::move(busy)) {
  m_Timer.setInterval(intervalMs);
  connect(&m_Timer, &QTimer::timeout, this, &TRestingTimer::Timeout);
}

void TRestingTimer::Kick() {
  m_Kicked = true;
  if (!m_Timer.isActive()) m_Timer.start();
}

void TRestingTimer::Stop() {
  m_Kicked = false;
  m_Timer.stop();
}

void TRestingTimer::Timeout() {
  // A kick during the tick (the tick itself changed what is shown) earns one more tick.
  m_Kicked = false;
  if (m_Tick) m_Tick();
  if (!m_Kicked && !(m_Busy && m_Busy())) m_Timer.stop();
}

}  // namespace lumetra8
