// A deadline passes once its span has passed on the clock it was armed on and its real span in real time.
#include "clock/Deadline.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <ostream>

#include "support/WaitUntil.h"

namespace {

using namespace std::chrono_literals;

struct TSpanCase {
  const char* Name;
  platform::Clock::Duration OnTheClock;
  platform::Clock::Duration InRealTime;
  platform::Clock::Duration ClockAdvance;  // after arming, on a clock that stands until moved
  bool Passed;
};

void PrintTo(const TSpanCase& c, std::ostream* os) { *os << c.Name; }

class DeadlineTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::SetClock(m_Clock); }
  void TearDown() override { platform::SetClock(nullptr); }

  std::shared_ptr<platform::ManualClock> m_Clock = std::make_shared<platform::ManualClock>(1h);
};

class DeadlineSpanTest : public DeadlineTest, public ::testing::WithParamInterface<TSpanCase> {};

TEST_P(DeadlineSpanTest, PassesOnlyWhenBothSpansHavePassed) {
  const TSpanCase& c = GetParam();
  const platform::Deadline deadline(c.OnTheClock, c.InRealTime);
  m_Clock->Advance(c.ClockAdvance);
  EXPECT_EQ(deadline.Passed(), c.Passed);
}

// A real span of an hour has not passed while the test runs; one of none has.
INSTANTIATE_TEST_SUITE_P(Table, DeadlineSpanTest,
                         ::testing::Values(TSpanCase{"TheClockStandsShortOfItsSpan", 10s, 0s, 9s, false},
                                           TSpanCase{"TheClockReachesItsSpan", 10s, 0s, 10s, true},
                                           TSpanCase{"TheClockRunsPastItsSpan", 10s, 0s, 1h, true},
                                           TSpanCase{"RealTimeFallsShortOnAFastClock", 10s, 1h, 2h, false},
                                           TSpanCase{"NeitherHasPassed", 10s, 1h, 0s, false}),
                         [](const ::testing::TestParamInfo<TSpanCase>& info) { return std::string(info.param.Name); });

// Its real span passes in real time, however the clock stands.
TEST_F(DeadlineTest, TheRealSpanPassesInRealTime) {
  const platform::Deadline deadline(0s, 20ms);
  EXPECT_TRUE(support::WaitUntil([&] { return deadline.Passed(); }));
}

// A clock installed after arming (a test changing speed by swapping clocks) does not move it: it keeps the
// clock it was armed on.
TEST_F(DeadlineTest, KeepsTheClockItWasArmedOn) {
  const platform::Deadline deadline(10s, 0s);
  platform::SetClock(std::make_shared<platform::ManualClock>(10h));
  EXPECT_FALSE(deadline.Passed());
  m_Clock->Advance(10s);
  EXPECT_TRUE(deadline.Passed());
}

TEST_F(DeadlineTest, OneNeverArmedHasPassed) { EXPECT_TRUE(platform::Deadline().Passed()); }

}  // namespace
