#pragma once
// A display refresh that ticks at its interval only while what it shows can change, so a program left
// open at rest is never woken by it. It ticks while its owner says it is busy (measuring, a move, a
// countdown) and for one tick after each Kick(), the call every event that changes what it shows makes;
// after a tick with neither it stops. The first change after rest is therefore shown within one
// interval, at the same cadence as a timer that never stopped.

#include <QObject>
#include <QTimer>

#include <functional>

namespace lumetra8 {

class TRestingTimer : public QObject {
  Q_OBJECT

 public:
  // `busy` may be empty: the timer then ticks only after kicks.
  TRestingTimer(int intervalMs, std::function<void()> tick, std::function<bool()> busy, QObject* parent = nullptr);

  // Something shown may have changed: tick within one interval (the ticking goes on while busy).
  void Kick();
  // Stops at once, whatever is pending; a later Kick() starts it again.
  void Stop();
  bool Ticking() const { return m_Timer.isActive(); }
  int Interval() const { return m_Timer.interval(); }
  void SetInterval(int intervalMs) { m_Timer.setInterval(intervalMs); }
  // The timer itself, for tests that fire it.
  QTimer& Timer() { return m_Timer; }

 private:
  void Timeout();

  QTimer m_Timer;
  std::function<void()> m_Tick;
  std::function<bool()> m_Busy;
  bool m_Kicked = false;
};

}  // namespace lumetra8
