// The self-test's look for threads left running at the end: what it skips, and that what it reports
// is named.

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "SharedSource/CalcWorker.h"
#include "main/NetWorker.h"
#include "main/ProgramStart.h"

namespace lumetra8 {
namespace {

bool Lists(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

TEST(ThreadsLeft, TheStatLineTellsAnExitingThread) {
  struct TCase {
    const char* Stat;
    bool Exiting;
  };
  for (const TCase& c : {
           TCase{"4242 (calculation) S 4200 4200 4200 0 -1 4194368 12 0 0 0 3 1 0 0 20 0 9 0", false},
           TCase{"4242 (calculation) R 4200 4200 4200 34816 4200 4194624 12 0 0 0 3 1", false},
           // Past the point where the thread that joins it is woken: flagged exiting, still running.
           TCase{"4242 (calculation) R 4200 4200 4200 0 -1 4194372 12 0 0 0 3 1", true},
           TCase{"4242 (calculation) D 4200 4200 4200 0 -1 4194372 12 0 0 0 3 1", true},
           TCase{"4242 (calculation) Z 4200 4200 4200 0 -1 4194368 12 0 0 0 3 1", true},
           TCase{"4242 (calculation) X 4200 4200 4200 0 -1 4194368 12 0 0 0 3 1", true},
           // A name that looks like the fields after it.
           TCase{"4242 (a) Z 1 1 1 0 -1 4 (b) S 4200 4200 4200 0 -1 4194368 12", false},
           // Gone before it was read, or cut short.
           TCase{"", true},
           TCase{"4242 (calculation", true},
           TCase{"4242 (calculation) S 4200 4200", true},
       })
    EXPECT_EQ(TaskIsExiting(c.Stat), c.Exiting) << c.Stat;
}

TEST(ThreadsLeft, ARunningThreadIsReportedByNameAndAJoinedOneNever) {
  std::atomic<bool> release{false};
  std::thread running([&] {
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  pthread_setname_np(running.native_handle(), "probe running");
  EXPECT_TRUE(Lists(ForeignThreadsLeft(), "probe running"));
  release = true;
  running.join();

  // The kernel may still list a thread whose join has returned, for a moment too short to meet often:
  // many joins, each looked at at once.
  int reported = 0;
  for (int i = 0; i < 2000; ++i) {
    std::thread joined([] { pthread_setname_np(pthread_self(), "probe joined"); });
    joined.join();
    if (Lists(ForeignThreadsLeft(), "probe joined")) ++reported;
  }
  EXPECT_EQ(reported, 0);
}

TEST(ThreadsLeft, TheProgramsWorkersLeftRunningAreReportedByName) {
  auto calculation = std::make_unique<TCalcWorker<int, int>>(TCalcHandOver::Latest,
                                                             [](const int& n, const std::atomic<bool>&) { return n; });
  auto network = std::make_unique<TNetWorker>([] {});
  const std::vector<std::string> running = ForeignThreadsLeft();
  EXPECT_TRUE(Lists(running, "calculation"));
  EXPECT_TRUE(Lists(running, "network"));
  calculation.reset();
  network.reset();
  const std::vector<std::string> left = ForeignThreadsLeft();
  EXPECT_FALSE(Lists(left, "calculation"));
  EXPECT_FALSE(Lists(left, "network"));
}

}  // namespace
}  // namespace lumetra8
