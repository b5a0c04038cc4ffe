/*
 * Tells the time from one replaceable clock shared by the process.
 */
#include "SharedSource/WallClock.h"

#include <mutex>
#include <utility>

namespace lumetra8 {

namespace {

std::mutex g_ClockLock;
TWallClock g_Clock;

}  // namespace

TDateTime WallClockNow() {
  TWallClock clock;
  {
    std::lock_guard lock(g_ClockLock);
    // Copied so that the clock runs unlocked and may itself call SetWallClock.
    clock = g_Clock;
  }
  return clock ? clock() : NowDateTime();
}

void SetWallClock(TWallClock clock) {
  std::lock_guard lock(g_ClockLock);
  g_Clock = std::move(clock);
}

}  // namespace lumetra8
