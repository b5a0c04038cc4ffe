#pragma once
// A bound on something timed by the clock (a motor's travel, a search step) that passes only once its span
// has passed on the current clock and its real span in real time. On real time the two are one; on a clock
// sped up for a test the clock's span passes at the clock's speed, while the real span keeps a busy machine,
// whose threads and events come late, from failing what is still going right.

#include <chrono>
#include <memory>

#include "clock/Clock.h"

namespace platform {

class Deadline {
 public:
  // Passed from the start: nothing armed it yet.
  Deadline() = default;
  // From now: `onTheClock` on the current clock (taken now and kept) and `inRealTime` in real time.
  Deadline(Clock::Duration onTheClock, Clock::Duration inRealTime);

  bool Passed() const;

 private:
  std::shared_ptr<Clock> m_Clock;
  Clock::Duration m_ClockEnd{0};
  std::chrono::steady_clock::time_point m_RealEnd{};
};

}  // namespace platform
