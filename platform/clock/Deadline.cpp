/*
 * Fixes both end times at construction; without a clock only the real end counts, which is how a
 * default Deadline has already passed.
 */
#include "clock/Deadline.h"

namespace platform {

Deadline::Deadline(Clock::Duration onTheClock, Clock::Duration inRealTime)
    : m_Clock(CurrentClock()),
      m_ClockEnd(m_Clock->Now() + onTheClock),
      m_RealEnd(std::chrono::steady_clock::now() + inRealTime) {}

bool Deadline::Passed() const {
  return (m_Clock == nullptr || m_Clock->Now() >= m_ClockEnd) && std::chrono::steady_clock::now() >= m_RealEnd;
}

}  // namespace platform
