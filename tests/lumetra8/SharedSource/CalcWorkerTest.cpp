// The calculation worker: hand-over in both ways, stop, mailbox and destruction.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "SharedSource/CalcWorker.h"
#include "support/WaitUntil.h"

namespace lumetra8 {
namespace {

using namespace std::chrono_literals;

// A calculation the test lets through one at a time: it records each input it starts and waits at the
// gate until the test opens it (or the worker stops). Its result is the input times ten.
class TGatedCalculation {
 public:
  int Calculate(const int& input, const std::atomic<bool>& stop) {
    std::unique_lock lock(m_Lock);
    m_Started.push_back(input);
    m_Changed.notify_all();
    // The flag is looked at now and then, as a long calculation does between its steps.
    while (m_Opened < m_Started.size() && !stop.load()) m_Changed.wait_for(lock, 1ms);
    return input * 10;
  }
  // Lets the calculations started so far (and the next `more`) finish.
  void Open(size_t more = 0) {
    std::lock_guard lock(m_Lock);
    m_Opened = m_Started.size() + more;
    m_Changed.notify_all();
  }
  void OpenAll() {
    std::lock_guard lock(m_Lock);
    m_Opened = SIZE_MAX;
    m_Changed.notify_all();
  }
  void Wake() {
    std::lock_guard lock(m_Lock);
    ++m_Wakes;
    m_Changed.notify_all();
  }
  bool WaitForStarts(size_t count) {
    std::unique_lock lock(m_Lock);
    return m_Changed.wait_for(lock, 10s, [&] { return m_Started.size() >= count; });
  }
  bool WaitForWakes(int count) {
    std::unique_lock lock(m_Lock);
    return m_Changed.wait_for(lock, 10s, [&] { return m_Wakes >= count; });
  }
  std::vector<int> Started() {
    std::lock_guard lock(m_Lock);
    return m_Started;
  }
  int Wakes() {
    std::lock_guard lock(m_Lock);
    return m_Wakes;
  }

  // Another thread's wake could wake a predicate wait: give the thread time to do the unexpected.
  static void GiveTime() { std::this_thread::sleep_for(50ms); }

 private:
  std::mutex m_Lock;
  std::condition_variable m_Changed;
  std::vector<int> m_Started;
  size_t m_Opened = 0;
  int m_Wakes = 0;
};

using TIntWorker = TCalcWorker<int, int>;

std::unique_ptr<TIntWorker> MakeWorker(TGatedCalculation& gate, TCalcHandOver handOver) {
  return std::make_unique<TIntWorker>(
      handOver, [&gate](const int& input, const std::atomic<bool>& stop) { return gate.Calculate(input, stop); },
      [&gate] { gate.Wake(); });
}

// What the consumer does while the first calculation is held at the gate, and which inputs the thread
// computes once everything is let through (the consumer releasing each turn after its result).
struct THandOverCase {
  const char* Name;
  TCalcHandOver HandOver;
  void (*WhileBusy)(TIntWorker&);
  std::vector<int> Computed;
};

const THandOverCase kHandOverCases[] = {
    {"latest: posts while busy coalesce into the newest",
     TCalcHandOver::Latest,
     [](TIntWorker& w) {
       EXPECT_TRUE(w.Post(2));
       EXPECT_TRUE(w.Post(3));
       EXPECT_TRUE(w.Post(4));
     },
     {1, 4}},
    {"latest: an offer while busy is refused",
     TCalcHandOver::Latest,
     [](TIntWorker& w) { EXPECT_FALSE(w.Offer(2)); },
     {1}},
    {"turns: an offer during a turn is refused",
     TCalcHandOver::Turns,
     [](TIntWorker& w) {
       EXPECT_FALSE(w.Offer(2));
       EXPECT_FALSE(w.HasWaiting());
     },
     {1}},
    {"turns: posts during a turn wait for it, the newest wins",
     TCalcHandOver::Turns,
     [](TIntWorker& w) {
       EXPECT_TRUE(w.Post(2));
       EXPECT_TRUE(w.Post(3));
       EXPECT_TRUE(w.HasWaiting());
     },
     {1, 3}},
    {"turns: amendments build on the waiting input, or else the current one",
     TCalcHandOver::Turns,
     [](TIntWorker& w) {
       EXPECT_TRUE(w.Amend([](int& in) { in += 10; }));
       EXPECT_TRUE(w.Amend([](int& in) { in += 100; }));
     },
     {1, 111}},
};

TEST(CalcWorker, HandOverTable) {
  for (const THandOverCase& c : kHandOverCases) {
    SCOPED_TRACE(c.Name);
    TGatedCalculation gate;
    auto worker = MakeWorker(gate, c.HandOver);
    ASSERT_TRUE(worker->Post(1));
    ASSERT_TRUE(gate.WaitForStarts(1));
    EXPECT_TRUE(worker->Busy());
    c.WhileBusy(*worker);
    gate.OpenAll();
    for (size_t i = 0; i < c.Computed.size(); ++i) {
      ASSERT_TRUE(gate.WaitForWakes(int(i) + 1));
      if (c.HandOver == TCalcHandOver::Turns) {
        EXPECT_TRUE(worker->Busy()) << "the turn lasts until it is released";
        EXPECT_EQ(*worker->Release(), c.Computed[i] * 10);
      }
    }
    TGatedCalculation::GiveTime();
    EXPECT_EQ(gate.Started(), c.Computed);
    EXPECT_FALSE(worker->Busy());
    EXPECT_EQ(*worker->Latest(), c.Computed.back() * 10);
    EXPECT_EQ(*worker->Current(), c.Computed.back());
  }
}

// A consumer that releases before the thread has delivered (a display step queued by an earlier
// turn) keeps the turn: the next input neither starts nor overtakes the one computed.
TEST(CalcWorker, AReleaseBeforeTheResultKeepsTheTurn) {
  TGatedCalculation gate;
  auto worker = MakeWorker(gate, TCalcHandOver::Turns);
  ASSERT_TRUE(worker->Offer(1));
  ASSERT_TRUE(worker->Post(2));
  ASSERT_TRUE(gate.WaitForStarts(1));
  EXPECT_EQ(worker->Release(), nullptr) << "no result yet";
  EXPECT_TRUE(worker->Busy());
  EXPECT_TRUE(worker->HasWaiting());
  EXPECT_EQ(*worker->Current(), 1);
  EXPECT_FALSE(worker->Offer(3));
  gate.OpenAll();
  ASSERT_TRUE(gate.WaitForWakes(1));
  TGatedCalculation::GiveTime();
  EXPECT_EQ(gate.Started(), std::vector<int>{1}) << "the waiting input starts only at the next release";
  EXPECT_EQ(*worker->Release(), 10);
  ASSERT_TRUE(gate.WaitForStarts(2));
  EXPECT_EQ(gate.Started(), (std::vector<int>{1, 2}));
}

TEST(CalcWorker, TheMailboxGivesEachResultOnceAndKeepsTheLatest) {
  TGatedCalculation gate;
  gate.OpenAll();
  auto worker = MakeWorker(gate, TCalcHandOver::Latest);
  EXPECT_EQ(worker->Take(), nullptr);
  EXPECT_EQ(worker->Latest(), nullptr);
  ASSERT_TRUE(worker->Post(5));
  ASSERT_TRUE(gate.WaitForWakes(1));
  const auto taken = worker->Take();
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(*taken, 50);
  EXPECT_EQ(worker->Take(), nullptr) << "once";
  EXPECT_EQ(worker->Latest(), taken) << "the latest stays readable";
}

TEST(CalcWorker, HoldKeepsTheThreadFromStarting) {
  TGatedCalculation gate;
  gate.OpenAll();
  auto worker = MakeWorker(gate, TCalcHandOver::Turns);
  worker->SetHold(true);
  ASSERT_TRUE(worker->Offer(1));
  TGatedCalculation::GiveTime();
  EXPECT_TRUE(gate.Started().empty());
  EXPECT_TRUE(worker->Held());
  worker->SetHold(false);
  ASSERT_TRUE(gate.WaitForWakes(1));
  EXPECT_EQ(gate.Started(), std::vector<int>{1});
}

// Stop while the calculation runs: it waits for the calculation, which sees the stop flag; the result
// is dropped, the consumer is not woken, and nothing is taken or started afterwards.
TEST(CalcWorker, StopWhileBusyJoinsAndDeliversNothing) {
  for (const TCalcHandOver handOver : {TCalcHandOver::Latest, TCalcHandOver::Turns}) {
    SCOPED_TRACE(handOver == TCalcHandOver::Latest ? "latest" : "turns");
    TGatedCalculation gate;
    auto worker = MakeWorker(gate, handOver);
    ASSERT_TRUE(worker->Post(1));
    ASSERT_TRUE(gate.WaitForStarts(1));
    ASSERT_TRUE(worker->Post(2));
    std::atomic<bool> returned{false};
    std::thread stopper([&] {
      worker->Stop();
      returned = true;
    });
    while (!worker->Stopped()) std::this_thread::yield();
    stopper.join();  // the gate gives way to the stop flag, so Stop returns
    EXPECT_TRUE(returned);
    EXPECT_EQ(gate.Started(), std::vector<int>{1}) << "the waiting input was dropped";
    EXPECT_EQ(gate.Wakes(), 0);
    EXPECT_EQ(worker->Take(), nullptr);
    EXPECT_FALSE(worker->Post(3));
    EXPECT_FALSE(worker->Offer(3));
    EXPECT_FALSE(worker->Amend([](int&) {}));
    worker->Stop();  // again: nothing
    worker.reset();
    EXPECT_EQ(gate.Started(), std::vector<int>{1});
  }
}

// A calculation that does not look at the stop flag is waited for: Stop returns only after it, and its
// result, finished after the stop, is dropped. The calculation ends only once Stop has begun, whenever
// the threads run.
TEST(CalcWorker, StopWaitsForACalculationThatIgnoresTheFlag) {
  std::mutex lock;
  std::condition_variable changed;
  bool inside = false, letGo = false;
  std::atomic<bool> finished{false}, stopReturned{false};
  TIntWorker worker(TCalcHandOver::Latest, [&](const int& input, const std::atomic<bool>&) {
    std::unique_lock held(lock);
    inside = true;
    changed.notify_all();
    changed.wait_for(held, 10s, [&] { return letGo; });
    finished = true;
    return input;
  });
  ASSERT_TRUE(worker.Post(1));
  {
    std::unique_lock held(lock);
    ASSERT_TRUE(changed.wait_for(held, 10s, [&] { return inside; }));
  }
  // Lets the calculation end once the stop flag is set, while Stop waits.
  std::thread releaser([&] {
    EXPECT_TRUE(support::WaitUntil([&] { return worker.Stopped(); }));
    EXPECT_FALSE(stopReturned) << "Stop returned while the calculation ran";
    std::lock_guard held(lock);
    letGo = true;
    changed.notify_all();
  });
  worker.Stop();
  stopReturned = true;
  releaser.join();
  EXPECT_TRUE(finished);
  EXPECT_EQ(worker.Take(), nullptr);
}

// Going away with a result nobody took, an input waiting for its turn and one held back frees all of
// them (LeakSanitizer watches).
TEST(CalcWorker, DestructionWithPendingResultAndInputs) {
  TGatedCalculation gate;
  gate.OpenAll();
  {
    auto worker = MakeWorker(gate, TCalcHandOver::Turns);
    ASSERT_TRUE(worker->Offer(1));
    ASSERT_TRUE(gate.WaitForWakes(1));
    ASSERT_TRUE(worker->Post(2));
    EXPECT_TRUE(worker->HasWaiting());
  }
  {
    auto worker = MakeWorker(gate, TCalcHandOver::Latest);
    worker->SetHold(true);
    ASSERT_TRUE(worker->Post(3));
  }
  EXPECT_EQ(gate.Started(), std::vector<int>{1});
}

// Results are made whole before they are handed over: a consumer taking them as fast as it can, and
// another thread reading the latest and the current input, never sees a result of mixed inputs
// (ThreadSanitizer watches the hand-over itself).
TEST(CalcWorker, TheConsumerSeesOnlyWholeResults) {
  constexpr size_t kLength = 4096;
  using TBlock = std::vector<int>;
  std::atomic<int> wakes{0};
  TCalcWorker<int, TBlock> worker(
      TCalcHandOver::Latest,
      [](const int& input, const std::atomic<bool>&) {
        TBlock block;
        for (size_t i = 0; i < kLength; ++i) block.push_back(input);
        return block;
      },
      [&] { ++wakes; });
  std::atomic<bool> done{false};
  std::atomic<int> mixed{0};
  const auto whole = [](const TBlock& block) {
    return block.size() == kLength && std::all_of(block.begin(), block.end(), [&](int v) { return v == block[0]; });
  };
  std::thread reader([&] {
    while (!done) {
      if (const auto latest = worker.Latest(); latest && !whole(*latest)) ++mixed;
      (void)worker.Current();
    }
  });
  int taken = 0, last = -1;
  for (int i = 0; i < 2000; ++i) {
    worker.Post(i);
    if (const auto result = worker.Take()) {
      if (!whole(*result)) ++mixed;
      EXPECT_GT((*result)[0], last) << "results come in the order of their inputs";
      last = (*result)[0];
      ++taken;
    }
  }
  while (worker.Busy()) std::this_thread::yield();
  if (const auto result = worker.Take()) last = (*result)[0], ++taken;
  done = true;
  reader.join();
  EXPECT_EQ(mixed, 0);
  EXPECT_GT(taken, 0);
  EXPECT_EQ(last, 1999) << "the newest input is computed last";
}

}  // namespace
}  // namespace lumetra8
