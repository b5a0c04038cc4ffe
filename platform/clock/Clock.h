#pragma once
// The one clock behind every timed wait of the motor library and the motion of the stepper simulator.
// Programs run on real time; a test installs a faster (or frozen) clock so that a reference search
// that takes seconds on a real motor ends in milliseconds.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace platform {

class Clock {
 public:
  using Duration = std::chrono::nanoseconds;

  virtual ~Clock() = default;
  // Time on this clock since an arbitrary fixed point; never goes backwards.
  virtual Duration Now() const = 0;
  // How long to wait in real time, at most, before `d` has passed on this clock. Waiters re-check
  // Now() after each slice, so a clock whose speed changes is followed within one slice.
  virtual Duration RealSlice(Duration d) const = 0;
};

// Real time (steady clock).
class SteadyClock : public Clock {
 public:
  Duration Now() const override;
  Duration RealSlice(Duration d) const override { return d; }
};

// Runs at `speed` times real time from the moment it is made; speed 0 freezes it. The speed can be
// changed at any time without the clock jumping.
class ScaledClock : public Clock {
 public:
  explicit ScaledClock(double speed);
  Duration Now() const override;
  Duration RealSlice(Duration d) const override;
  void SetSpeed(double speed);
  double Speed() const;

 private:
  mutable std::mutex m_Mutex;
  double m_Speed;
  Duration m_BaseVirtual{0};
  std::chrono::steady_clock::time_point m_BaseReal;
};

// Stands still until Advance moves it: a test decides exactly when time passes. Waiters on it look
// again every slice, so an Advance from another thread is seen within one slice.
class ManualClock : public Clock {
 public:
  explicit ManualClock(Duration start = Duration(0)) : m_Now(start) {}
  Duration Now() const override;
  Duration RealSlice(Duration d) const override;
  // Moves the clock forward by `d`; a negative `d` is ignored, the clock never goes backwards.
  void Advance(Duration d);
  // Moves the clock to `t` when that lies ahead; an earlier `t` changes nothing.
  void AdvanceTo(Duration t);

 private:
  mutable std::mutex m_Mutex;
  Duration m_Now;
};

// The clock in use; a SteadyClock until SetClock replaces it. Install a clock before the waits
// that should follow it begin.
std::shared_ptr<Clock> CurrentClock();
void SetClock(std::shared_ptr<Clock> clock);

// Sleeps the calling thread until `d` has passed on the current clock.
void SleepFor(Clock::Duration d);

// Waits on `cv` until `pred` holds or the current clock reaches `deadline`; returns pred().
template <class Predicate>
bool WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, Clock::Duration deadline,
               Predicate pred) {
  auto clock = CurrentClock();
  while (!pred()) {
    auto now = clock->Now();
    if (now >= deadline) return false;
    cv.wait_for(lock, clock->RealSlice(deadline - now));
  }
  return true;
}

}  // namespace platform
