#pragma once
// The device layer's timers. They count on platform::CurrentClock(), so a test that installs a
// platform::ManualClock decides when they fire (AdvanceClock); the program runs them all from one QTimer
// re-armed to the earliest due time. GUI thread only.

#include <chrono>
#include <cstdint>
#include <functional>

#include "clock/Clock.h"

namespace lumetra8 {

class TClockTimer {
 public:
  TClockTimer();
  ~TClockTimer();
  TClockTimer(const TClockTimer&) = delete;
  TClockTimer& operator=(const TClockTimer&) = delete;

  // Milliseconds between ticks; 0 never ticks. A change while enabled restarts the count.
  uint32_t Interval() const { return m_Interval; }
  void SetInterval(uint32_t ms);
  bool Enabled() const { return m_Enabled; }
  // Enabling (also when already enabled) restarts the count from now.
  void SetEnabled(bool on);

  // Runs at every tick. It may disable, re-enable or delete this or any other timer.
  std::function<void()> OnTimer;

  // Clock time of the next tick; meaningful while Running().
  platform::Clock::Duration DueTime() const { return m_Due; }
  bool Running() const { return m_Enabled && m_Interval > 0; }

 private:
  friend class TClockTimerQueue;
  void Restart();

  uint32_t m_Interval = 1000;
  bool m_Enabled = false;
  platform::Clock::Duration m_Due{0};
};

// Runs every timer that is due on the current clock, earliest first (the program's QTimer calls it).
void RunDueClockTimers();

// For tests: moves the installed platform::ManualClock forward by `ms`, stopping at each due time on the
// way to run the timers due then (and the GUI thread's queued events), so timers tick exactly at their
// due times. Returns false, and moves nothing, when the current clock is not a ManualClock.
bool AdvanceClock(int64_t ms);

}  // namespace lumetra8
