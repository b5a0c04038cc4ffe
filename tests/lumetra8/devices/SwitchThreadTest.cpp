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

TEST_F(SwitchThread, DestroyWhileWaitingForTheAnswerReturns) {
  const size_t threads = ThreadCount();
  m_Thread = std::make_unique<TMovementThread>(m_Window.Handle(), kBeam);
  ASSERT_TRUE(m_Thread->SetChannel(3));
  ASSERT_TRUE(m_Window.PumpUntilCount(kRequest, 1));  // never answered
  EXPECT_EQ(ThreadCount(), threads + 1);
  m_Thread.reset();
  EXPECT_EQ(ThreadCount(), threads) << "the thread is joined, not left waiting";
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
