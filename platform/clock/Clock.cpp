/*
 * Implements the real, scaled and manual clocks and the process-wide slot that holds the current
 * one. Waiting code turns the time left on its clock into a short real sleep with RealSlice, then
 * reads Now again, until its deadline is reached.
 */
#include "clock/Clock.h"

#include <algorithm>
#include <thread>
#include <utility>

namespace platform {

namespace {

// A frozen or very slow clock must not park a waiter for ever: it looks again after this long.
constexpr Clock::Duration kLongestSlice = std::chrono::milliseconds(10);

std::mutex& ClockMutex() {
  static std::mutex mutex;
  return mutex;
}

// Read or assign the slot only with ClockMutex held.
std::shared_ptr<Clock>& ClockSlot() {
  static std::shared_ptr<Clock> clock = std::make_shared<SteadyClock>();
  return clock;
}

}  // namespace

Clock::Duration SteadyClock::Now() const {
  return std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now().time_since_epoch());
}

ScaledClock::ScaledClock(double speed) : m_Speed(std::max(0.0, speed)), m_BaseReal(std::chrono::steady_clock::now()) {}

// At speed 100, 5 ms of real time since the base add 500 ms to m_BaseVirtual.
Clock::Duration ScaledClock::Now() const {
  std::lock_guard lock(m_Mutex);
  auto real = std::chrono::steady_clock::now() - m_BaseReal;
  return m_BaseVirtual + std::chrono::duration_cast<Duration>(real * m_Speed);
}

Clock::Duration ScaledClock::RealSlice(Duration d) const {
  double speed = Speed();
  // Returning here also keeps a frozen clock from dividing by zero below.
  if (speed <= 0.0) return kLongestSlice;
  auto real = std::chrono::duration_cast<Duration>(d / speed);
  return std::clamp(real, Duration(0), kLongestSlice);
}

void ScaledClock::SetSpeed(double speed) {
  // Now locks m_Mutex itself, and the mutex is not recursive, so this call must come before the
  // lock.
  auto now = Now();
  std::lock_guard lock(m_Mutex);
  m_BaseVirtual = now;
  m_BaseReal = std::chrono::steady_clock::now();
  m_Speed = std::max(0.0, speed);
}

double ScaledClock::Speed() const {
  std::lock_guard lock(m_Mutex);
  return m_Speed;
}

Clock::Duration ManualClock::Now() const {
  std::lock_guard lock(m_Mutex);
  return m_Now;
}

Clock::Duration ManualClock::RealSlice(Duration d) const { return std::clamp(d, Duration(0), kLongestSlice); }

void ManualClock::Advance(Duration d) {
  if (d <= Duration(0)) return;
  std::lock_guard lock(m_Mutex);
  m_Now += d;
}

void ManualClock::AdvanceTo(Duration t) {
  std::lock_guard lock(m_Mutex);
  if (t > m_Now) m_Now = t;
}

std::shared_ptr<Clock> CurrentClock() {
  std::lock_guard lock(ClockMutex());
  return ClockSlot();
}

// Null puts real time back. A waiter that already holds the old clock keeps it alive and goes on
// following it.
void SetClock(std::shared_ptr<Clock> clock) {
  if (!clock) clock = std::make_shared<SteadyClock>();
  std::lock_guard lock(ClockMutex());
  ClockSlot() = std::move(clock);
}

void SleepFor(Clock::Duration d) {
  auto clock = CurrentClock();
  auto deadline = clock->Now() + d;
  // A zero or negative d returns without sleeping.
  for (auto now = clock->Now(); now < deadline; now = clock->Now()) {
    std::this_thread::sleep_for(clock->RealSlice(deadline - now));
  }
}

}  // namespace platform
