// The switches' movement thread on its own (no Qt), reporting to a pumped queue-mode window that
// answers its switch requests as the device does.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "clock/Clock.h"
#include "MovementTestSupport.h"
#include "devices/SwitchMovementThread.h"

namespace lumetra8::test {
namespace {

using switches::TMovementThread;
using switches::TSwitchAnswer;
using switches::TSwitchBehaviour;

constexpr TSwitchBehaviour kFibreSwitch{false, false};
constexpr TSwitchBehaviour kAbsorbance{true, false};
constexpr TSwitchBehaviour kBeam{true, true};

class SwitchThread : public ::testing::Test {
 protected:
  void SetUp() override {
    m_Clock = std::make_shared<platform::ScaledClock>(1.0);
    platform::SetClock(m_Clock);
  }
  void TearDown() override {
    m_Thread.reset();
    platform::SetClock(nullptr);
  }

  // The window answers every request with `answer`.
  void MakeThread(TSwitchBehaviour behaviour, TSwitchAnswer answer) {
    m_Thread = std::make_unique<TMovementThread>(m_Window.Handle(), behaviour);
    m_Window.OnMessage([this, answer](const TPostedMessage& m) {
      if (m.message == switches::WM_SWITCH_REQUEST) {
        m_AnsweredAt = m_Clock->Now();
        m_Thread->AnswerSwitch(answer);
      }
      if (m.message == switches::WM_SWITCH_READY) m_ReadyAt = m_Clock->Now();
    });
  }

  std::vector<uint32_t> Sequence() const {
    std::vector<uint32_t> kinds;
    for (const auto& m : m_Window.Messages()) kinds.push_back(m.message);
    return kinds;
  }

  std::shared_ptr<platform::ScaledClock> m_Clock;
  TPumpedWindow m_Window;
  std::unique_ptr<TMovementThread> m_Thread;
  platform::Clock::Duration m_AnsweredAt{0};
  platform::Clock::Duration m_ReadyAt{0};
};

TEST_F(SwitchThread, IdleThreadMakesNoLoopPass) {
  MakeThread(kFibreSwitch, TSwitchAnswer::Switched);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(m_Thread->LoopPasses(), 0u) << "the loop ran while nothing was requested";
  ASSERT_TRUE(m_Thread->SetChannel(1));
  ASSERT_TRUE(m_Window.PumpUntilCount(switches::WM_SWITCH_READY, 1));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(m_Thread->LoopPasses(), 1u) << "one request, one pass";
}

struct AnswerCase {
  const char* name;
  TSwitchBehaviour behaviour;
  TSwitchAnswer answer;
  std::vector<uint32_t> messages;
  int32_t position;  // reported by the ready message
};

// By name: gtest would otherwise dump the case byte by byte, padding that was never written included.
void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

class SwitchThreadAnswers : public SwitchThread, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(SwitchThreadAnswers, ReportInTheirOrder) {
  const auto& c = GetParam();
  MakeThread(c.behaviour, c.answer);
  ASSERT_TRUE(m_Thread->SetChannel(2));
  ASSERT_TRUE(m_Window.PumpUntilCount(switches::WM_SWITCH_READY, 1));
  EXPECT_EQ(Sequence(), c.messages);
  EXPECT_EQ(m_Window.Values(switches::WM_SWITCH_READY), std::vector<int32_t>{c.position});
  EXPECT_EQ(m_Thread->CurrentPosition(), c.position);
  EXPECT_EQ(m_Thread->RequestedPosition(), c.position) << "a dropped request is forgotten";
}

constexpr uint32_t kRequest = switches::WM_SWITCH_REQUEST;
constexpr uint32_t kPosition = switches::WM_SWITCH_POSITION;
constexpr uint32_t kReady = switches::WM_SWITCH_READY;

INSTANTIATE_TEST_SUITE_P(
    Cases, SwitchThreadAnswers,
    ::testing::Values(
        AnswerCase{"FibreSwitched", kFibreSwitch, TSwitchAnswer::Switched, {kRequest, kReady}, 2},
        AnswerCase{"FibreNoParent", kFibreSwitch, TSwitchAnswer::NoController, {kRequest, kReady}, -1},
        AnswerCase{"FibreFailed", kFibreSwitch, TSwitchAnswer::Failed, {kRequest, kReady}, -1},
        AnswerCase{"AbsorbSwitched", kAbsorbance, TSwitchAnswer::Switched, {kRequest, kPosition, kReady}, 2},
        AnswerCase{"AbsorbNoController", kAbsorbance, TSwitchAnswer::NoController, {kRequest, kReady}, -1},
        AnswerCase{"BeamSwitched", kBeam, TSwitchAnswer::Switched, {kRequest, kPosition, kReady}, 2},
        AnswerCase{"BeamNoController", kBeam, TSwitchAnswer::NoController, {kRequest, kPosition, kReady}, 2},
        AnswerCase{"BeamFailed", kBeam, TSwitchAnswer::Failed, {kRequest, kReady}, -1}),
    [](const auto& info) { return std::string(info.param.name); });

struct SettlingCase {
  int32_t setting;
  int64_t waitMs;
};

// Printed by value: gtest would otherwise dump the case byte by byte, the padding after setting included.
void PrintTo(const SettlingCase& c, std::ostream* os) { *os << c.setting << " ms"; }

class SwitchThreadSettling : public SwitchThread, public ::testing::WithParamInterface<SettlingCase> {};

TEST_P(SwitchThreadSettling, WaitsTheSettlingTimeAfterTheSwitch) {
  MakeThread(kFibreSwitch, TSwitchAnswer::Switched);
  m_Thread->SetSettlingTime(GetParam().setting);
  ASSERT_TRUE(m_Thread->SetChannel(1));
  ASSERT_TRUE(m_Window.PumpUntilCount(kReady, 1));
  EXPECT_GE(m_ReadyAt - m_AnsweredAt, std::chrono::milliseconds(GetParam().waitMs));
}

INSTANTIATE_TEST_SUITE_P(Times, SwitchThreadSettling, ::testing::Values(SettlingCase{0, 50}, SettlingCase{120, 120}));

TEST_F(SwitchThread, SamePositionIsAnsweredByTheCaller) {
  MakeThread(kFibreSwitch, TSwitchAnswer::Switched);
  ASSERT_TRUE(m_Thread->SetChannel(1));
  ASSERT_TRUE(m_Window.PumpUntilCount(kReady, 1));
  EXPECT_FALSE(m_Thread->SetChannel(1));
}

// On a manual clock that stands still unless the test moves it: a settling can end before its time only by
// the request's being given up or followed by a newer one.
class SwitchThreadOnAManualClock : public SwitchThread {
 protected:
  void SetUp() override {
    m_Manual = std::make_shared<platform::ManualClock>();
    platform::SetClock(m_Manual);
  }
  void MakeThread(TSwitchBehaviour behaviour) {
    m_Thread = std::make_unique<TMovementThread>(m_Window.Handle(), behaviour);
    m_Window.OnMessage([this](const TPostedMessage& m) {
      if (m.message == kRequest) {
        m_AnsweredAt = m_Manual->Now();
        m_Thread->AnswerSwitch(TSwitchAnswer::Switched);
      }
      if (m.message == kReady) m_ReadyAt = m_Manual->Now();
    });
  }
  // Delivers messages, moving the clock on 10 ms at each turn, until `count` ready messages have come.
  bool PumpAdvancingUntilReady(size_t count) {
    return m_Window.PumpUntil([&] {
      m_Manual->Advance(std::chrono::milliseconds(10));
      return m_Window.Count(kReady) >= count;
    });
  }
  std::vector<std::pair<int32_t, uint64_t>> Readies() const {
    std::vector<std::pair<int32_t, uint64_t>> readies;
    for (const auto& m : m_Window.Messages())
      if (m.message == kReady) readies.emplace_back(m.value, m.request);
    return readies;
  }

  std::shared_ptr<platform::ManualClock> m_Manual;
};

// A Stop gives the request up while it settles: the thread reports it at once, the outputs standing at its
// position, and that position, asked again, is switched and settles its whole time: no "already there".
TEST_F(SwitchThreadOnAManualClock, AGivenUpSettlingEndsAtOnceAndItsPositionSettlesAgainWhenAsked) {
  for (TSwitchBehaviour behaviour : {kFibreSwitch, kBeam}) {
    SCOPED_TRACE(behaviour.positionBeforeSettling ? "beam" : "fibre switch");
    MakeThread(behaviour);
    m_Window.Clear();
    m_Thread->SetSettlingTime(500);
    const uint64_t request = m_Thread->SetChannel(2);
    ASSERT_NE(request, 0u);
    ASSERT_TRUE(m_Window.PumpUntilCount(kRequest, 1));
    EXPECT_TRUE(m_Thread->IsMoving());
    m_Thread->GiveUp(request);
    ASSERT_TRUE(m_Window.PumpUntilCount(kReady, 1)) << "the settling went on after the request was given up";
    EXPECT_EQ(Readies(), (std::vector<std::pair<int32_t, uint64_t>>{{2, request}}));
    EXPECT_FALSE(m_Thread->IsMoving());
    EXPECT_EQ(m_Thread->CurrentPosition(), 2) << "the outputs stand at the position";

    const uint64_t again = m_Thread->SetChannel(2);
    ASSERT_NE(again, 0u) << "a position whose settling was cut short counted as reached";
    EXPECT_GT(again, request);
    ASSERT_TRUE(PumpAdvancingUntilReady(2));
    EXPECT_EQ(m_Window.Count(kRequest), 2u) << "the position was not switched again";
    EXPECT_EQ(Readies().back(), (std::pair<int32_t, uint64_t>{2, again}));
    EXPECT_GE(m_ReadyAt - m_AnsweredAt, std::chrono::milliseconds(500));
    EXPECT_EQ(m_Thread->SetChannel(2), 0u) << "settled now, the position is reached";
    m_Thread.reset();
  }
}

// A newer request ends the settling of an older one at once; each ready message names its own request, and
// the newer request settles its own time.
TEST_F(SwitchThreadOnAManualClock, ANewerRequestEndsAnOldersSettlingAndEachReadyIsItsOwn) {
  for (TSwitchBehaviour behaviour : {kFibreSwitch, kBeam}) {
    SCOPED_TRACE(behaviour.positionBeforeSettling ? "beam" : "fibre switch");
    MakeThread(behaviour);
    m_Window.Clear();
    m_Thread->SetSettlingTime(3600000);
    const uint64_t first = m_Thread->SetChannel(2);
    ASSERT_TRUE(m_Window.PumpUntilCount(kRequest, 1));
    m_Thread->SetSettlingTime(200);
    const uint64_t second = m_Thread->SetChannel(1);
    ASSERT_NE(second, 0u);
    ASSERT_TRUE(m_Window.PumpUntilCount(kReady, 1)) << "the older request's settling held the newer one";
    ASSERT_TRUE(PumpAdvancingUntilReady(2));
    EXPECT_EQ(Readies(), (std::vector<std::pair<int32_t, uint64_t>>{{2, first}, {1, second}}));
    EXPECT_GE(m_ReadyAt - m_AnsweredAt, std::chrono::milliseconds(200)) << "the newer request took the older's time";
    EXPECT_LT(m_ReadyAt - m_AnsweredAt, std::chrono::milliseconds(3600000));
    for (const auto& m : m_Window.Messages()) {
      if (m.message != kPosition) continue;
      EXPECT_EQ(m.request, m.value == 2 ? first : second);
    }
    m_Thread.reset();
  }
}

// A position reached with a short settling and asked again with a longer one (a sequence's first step after its
// last, the run started where the switch stands) is not there until the longer time has passed since the switch:
// the request waits the rest of it, without switching again. Standing there long enough, it is there at once.
TEST_F(SwitchThreadOnAManualClock, APositionSettledShorterWaitsTheRestOfALongerSettling) {
  for (TSwitchBehaviour behaviour : {kFibreSwitch, kBeam}) {
    SCOPED_TRACE(behaviour.positionBeforeSettling ? "beam" : "fibre switch");
    MakeThread(behaviour);
    m_Window.Clear();
    m_Thread->SetSettlingTime(100);
    ASSERT_NE(m_Thread->SetChannel(1), 0u);
    ASSERT_TRUE(PumpAdvancingUntilReady(1));

    m_Thread->SetSettlingTime(1000);
    const uint64_t longer = m_Thread->SetChannel(1);
    ASSERT_NE(longer, 0u) << "the shorter settling counted for the longer one";
    ASSERT_TRUE(PumpAdvancingUntilReady(2));
    EXPECT_EQ(Readies().back(), (std::pair<int32_t, uint64_t>{1, longer}));
    EXPECT_EQ(m_Window.Count(kRequest), 1u) << "the outputs standing there were switched again";
    EXPECT_GE(m_ReadyAt - m_AnsweredAt, std::chrono::milliseconds(1000));
    EXPECT_EQ(m_Thread->SetChannel(1), 0u) << "settled the longer time now";

    m_Manual->Advance(std::chrono::seconds(10));
    m_Thread->SetSettlingTime(5000);
    EXPECT_EQ(m_Thread->SetChannel(1), 0u) << "standing there longer than the settling asks";
    m_Thread.reset();
  }
}

TEST_F(SwitchThread, DestroyWhileWaitingForTheAnswerReturns) {
  const size_t threads = ThreadCount();
  m_Thread = std::make_unique<TMovementThread>(m_Window.Handle(), kBeam);
  ASSERT_TRUE(m_Thread->SetChannel(3));
  ASSERT_TRUE(m_Window.PumpUntilCount(kRequest, 1));  // never answered
  EXPECT_EQ(ThreadCount(), threads + 1);
  m_Thread.reset();
  EXPECT_TRUE(ThreadCountComesBackTo(threads)) << "the thread is joined, not left waiting";
  // Nothing more reaches the window: no position was taken and no move reported.
  m_Window.PumpPending();
  EXPECT_EQ(Sequence(), std::vector<uint32_t>{kRequest});
}

TEST_F(SwitchThread, DestroyWhileSettlingReturns) {
  MakeThread(kFibreSwitch, TSwitchAnswer::Switched);
  m_Clock->SetSpeed(0);  // the settling never ends on its own
  ASSERT_TRUE(m_Thread->SetChannel(2));
  ASSERT_TRUE(m_Window.PumpUntilCount(kRequest, 1));
  m_Thread.reset();
  EXPECT_EQ(m_Window.Count(kReady), 0u);
}

TEST_F(SwitchThread, GoneWindowDropsTheRequest) {
  TPumpedWindow gone;
  uintptr_t handle = gone.Handle();
  gone.Destroy();
  TMovementThread thread(handle, kBeam);
  ASSERT_TRUE(thread.SetChannel(2));
  auto until = std::chrono::steady_clock::now() + kPatience;
  while (thread.RequestedPosition() != -1 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(thread.RequestedPosition(), -1);
  EXPECT_EQ(thread.CurrentPosition(), -1);
}

}  // namespace
}  // namespace lumetra8::test
