// The manual clock and the device layer's timers counted on it.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "DeviceTestSupport.h"
#include "SharedSource/GuiHelpers.h"

namespace lumetra8 {
namespace {

using namespace std::chrono_literals;
using test::DeviceTest;

TEST(ManualClockTest, StandsUntilAdvancedAndNeverGoesBack) {
  platform::ManualClock clock(5s);
  EXPECT_EQ(clock.Now(), 5s);
  // Real time passes here while the manual clock must still read 5 s.
  std::this_thread::sleep_for(2ms);
  EXPECT_EQ(clock.Now(), 5s);
  clock.Advance(250ms);
  EXPECT_EQ(clock.Now(), 5250ms);
  // A negative step and a target already in the past are both ignored, so the reading stays at
  // 5250 ms.
  clock.Advance(-1s);
  clock.AdvanceTo(1s);
  EXPECT_EQ(clock.Now(), 5250ms);
  clock.AdvanceTo(6s);
  EXPECT_EQ(clock.Now(), 6s);
}

TEST(ManualClockTest, WaiterOnAnotherThreadFollowsAdvance) {
  auto clock = std::make_shared<platform::ManualClock>();
  platform::SetClock(clock);
  std::mutex mutex;
  std::condition_variable cv;
  bool woke = false;
  std::thread waiter([&] {
    std::unique_lock lock(mutex);
    // The predicate is always false, so only the clock reaching the deadline can end this wait,
    // not a notification by itself.
    platform::WaitUntil(cv, lock, 100ms, [] { return false; });
    woke = true;
  });
  // Real sleep gives the waiter a chance to block first; the manual clock has not moved, so woke
  // must still be false.
  std::this_thread::sleep_for(20ms);
  {
    std::lock_guard lock(mutex);
    EXPECT_FALSE(woke);
  }
  clock->Advance(100ms);
  waiter.join();
  // Reading woke without the mutex is fine here because join orders the waiter's write before it.
  EXPECT_TRUE(woke);
  platform::SetClock(nullptr);
}

class ClockTimerTest : public DeviceTest {};

TEST_F(ClockTimerTest, TicksAtEachIntervalOfTheAdvance) {
  TClockTimer timer;
  std::vector<platform::Clock::Duration> ticks;
  const auto start = Clock().Now();
  // Records the time seen inside the callback, which must be the tick's own due time rather than
  // the end of the advance.
  timer.OnTimer = [&] { ticks.push_back(Clock().Now() - start); };
  timer.SetInterval(1000);
  timer.SetEnabled(true);
  ASSERT_TRUE(AdvanceClock(3500));
  EXPECT_EQ(ticks, (std::vector<platform::Clock::Duration>{1000ms, 2000ms, 3000ms}));
  EXPECT_EQ(Clock().Now() - start, 3500ms);
}

TEST_F(ClockTimerTest, DisabledInATickItStops) {
  TClockTimer timer;
  int ticks = 0;
  timer.OnTimer = [&] {
    ++ticks;
    timer.SetEnabled(false);
  };
  timer.SetInterval(100);
  timer.SetEnabled(true);
  // Ten intervals fit in this advance, so a timer that ignored the disabling would tick more than
  // once.
  AdvanceClock(1000);
  EXPECT_EQ(ticks, 1);
}

TEST_F(ClockTimerTest, EnablingRestartsTheCountAndTimersInterleave) {
  TClockTimer slow;
  TClockTimer fast;
  std::vector<std::pair<char, int64_t>> order;
  const auto start = Clock().Now();
  auto at = [&] { return std::chrono::duration_cast<std::chrono::milliseconds>(Clock().Now() - start).count(); };
  slow.OnTimer = [&] { order.push_back({'s', at()}); };
  fast.OnTimer = [&] { order.push_back({'f', at()}); };
  slow.SetInterval(300);
  fast.SetInterval(200);
  slow.SetEnabled(true);
  fast.SetEnabled(true);
  AdvanceClock(250);
  // Slow is 250 ms into its 300 ms interval; without the restart it would tick at 300 and 600
  // instead. The next advance ends at 650, before its following tick at 850.
  slow.SetEnabled(true);  // restarts: next at 550
  AdvanceClock(400);
  EXPECT_EQ(order, (std::vector<std::pair<char, int64_t>>{{'f', 200}, {'f', 400}, {'s', 550}, {'f', 600}}));
}

TEST_F(ClockTimerTest, TimerDeletedByAnotherTimersTickNeverRuns) {
  auto victim = std::make_unique<TClockTimer>();
  TClockTimer killer;
  int victimTicks = 0;
  victim->OnTimer = [&] { ++victimTicks; };
  // Destroys the victim at 100 ms, inside the same advance that would reach its tick at 150. Later
  // killer ticks reset an already empty pointer, which does nothing.
  killer.OnTimer = [&] { victim.reset(); };
  killer.SetInterval(100);
  victim->SetInterval(150);
  killer.SetEnabled(true);
  victim->SetEnabled(true);
  AdvanceClock(500);
  EXPECT_EQ(victimTicks, 0);
}

TEST_F(ClockTimerTest, AdvanceClockNeedsTheManualClock) {
  platform::SetClock(nullptr);
  EXPECT_FALSE(AdvanceClock(10));
}

TEST(ClockTimerRealTest, RunsFromTheEventLoopOnTheSteadyClock) {
  platform::SetClock(nullptr);
  TClockTimer timer;
  int ticks = 0;
  timer.OnTimer = [&] { ++ticks; };
  timer.SetInterval(5);
  timer.SetEnabled(true);
  // At least three, since the exact number of ticks depends on real time.
  EXPECT_TRUE(WaitProcessingMessagesUntil([&] { return ticks >= 3; }, 20000));
}

}  // namespace
}  // namespace lumetra8
