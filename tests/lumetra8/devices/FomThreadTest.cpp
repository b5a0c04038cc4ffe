// The motorised multiplexer's movement thread on its own (no Qt): on the simulated stepper through
// libfibrotor.so and on the scripted RS-232 driver, reporting to a pumped queue-mode window that does
// what the device does with the reports.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>

#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <random>
#include <string>

#include "SharedSource/DebugLog.h"
#include "clock/Clock.h"
#include "devices/FomMovementThread.h"
#include "MovementTestSupport.h"
#include "platform/chanswitch/ScriptedChanswitch.h"
#include "phidget22/SimulatedController.h"
#include "SimulatedMotorBoard.h"
#include "chanswitch/chanswitch.h"
#include "support/ThreadProbe.h"
#include "support/WorkingFolder.h"

namespace lumetra8::test {
namespace {

using fom::TChannelRequest;
using fom::TMovementThread;
using phidget22sim::Board;
using phidget22sim::SimConfig;
using phidget22sim::SimulatedController;

// Fast enough for reference searches in a fraction of a second, slow enough for the library's own
// time limits under a sanitizer.
constexpr double kClockSpeed = 25;

class FomThread : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    m_Clock = std::make_shared<platform::ScaledClock>(kClockSpeed);
    platform::SetClock(m_Clock);
  }
  static void TearDownTestSuite() { platform::SetClock(nullptr); }

  void SetUp() override {
    m_Clock->SetSpeed(kClockSpeed);
    m_WorkingFolder.emplace(m_Profile.Path() / "work");
    ASSERT_TRUE(Sim().Configure(MakeBoard(Board::Hub, 1, 0)));
  }
  void TearDown() override {
    m_Thread.reset();
    EXPECT_EQ(Sim().OpenChannels(), 0) << "the thread left the board open";
    m_WorkingFolder.reset();
  }

  // A thread reporting to the window, which acknowledges every move as the device does.
  void MakeThread(int32_t connectionType = fom::ctUSB) {
    m_Thread = std::make_unique<TMovementThread>(m_Window.Handle());
    m_Thread->SetConnectionType(connectionType);
    m_Window.OnMessage([this](const TPostedMessage& m) {
      if (m.message == fom::WM_FOM_READY && m_Thread) m_Thread->SetIdle();
    });
  }

  // Activates and waits for the connection's outcome: 0 connected (and standing on position 1),
  // else the error reported.
  int32_t Connect() {
    m_Thread->Activate();
    EXPECT_TRUE(m_Window.PumpUntil(
        [&] { return m_Window.Count(fom::WM_FOM_ERROR) > 0 || m_Window.Count(fom::WM_FOM_READY) > 0; }));
    if (m_Window.Count(fom::WM_FOM_ERROR) > 0) return m_Window.Values(fom::WM_FOM_ERROR).front();
    return 0;
  }

  enum class TEnd { Destroy, Deactivate };
  struct TEnding {
    std::future<void> Done;
    bool Ended;     // the destruction or the deactivation returned in time
    bool Reported;  // a deactivation was reported in time
  };
  // The end (the thread destroyed, as the device's end does) or a deactivation, from another thread,
  // while the thread may wait in the motor.
  TEnding EndFromAnotherThread(TEnd end) {
    TEnding ending;
    ending.Done = std::async(std::launch::async, [this, end] {
      if (end == TEnd::Destroy)
        m_Thread.reset();
      else
        m_Thread->Deactivate();
    });
    ending.Ended = ending.Done.wait_for(kPatience) == std::future_status::ready;
    ending.Reported = !ending.Ended || end == TEnd::Destroy || m_Window.PumpUntilCount(fom::WM_FOM_STATUS, 1);
    return ending;
  }

  // Requests a position as the device does and waits for its report; the error or 0.
  int32_t MoveTo(int32_t position) {
    EXPECT_TRUE(m_Window.PumpUntil([&] { return !m_Thread->IsMoving(); }));
    m_Window.Clear();
    auto request = m_Thread->SetChannel(position);
    if (request != TChannelRequest::Requested) return -1000;
    EXPECT_TRUE(m_Window.PumpUntil(
        [&] { return m_Window.Count(fom::WM_FOM_ERROR) > 0 || m_Window.Count(fom::WM_FOM_READY) > 0; }));
    if (m_Window.Count(fom::WM_FOM_ERROR) > 0) return m_Window.Values(fom::WM_FOM_ERROR).front();
    return 0;
  }

  static std::shared_ptr<platform::ScaledClock> m_Clock;
  TProfileFolder m_Profile{"fomthread"};
  std::optional<support::WorkingFolder> m_WorkingFolder;
  TPumpedWindow m_Window;
  std::unique_ptr<TMovementThread> m_Thread;
};

std::shared_ptr<platform::ScaledClock> FomThread::m_Clock;

struct BoardCase {
  const char* name;
  Board board;
  int sw1, sw2;
  int32_t error;    // 0: connects
  int32_t fomType;  // when it connects
};

// By name: gtest would otherwise dump the case byte by byte, padding that was never written included.
void PrintTo(const BoardCase& c, std::ostream* os) { *os << c.name; }

class FomThreadBoards : public FomThread, public ::testing::WithParamInterface<BoardCase> {};

TEST_P(FomThreadBoards, ConnectsSearchesAndGoesToPositionOne) {
  const auto& c = GetParam();
  ASSERT_TRUE(Sim().Configure(MakeBoard(c.board, c.sw1, c.sw2)));
  MakeThread();
  int32_t result = Connect();
  EXPECT_EQ(result, c.error);
  if (c.error == 0) {
    EXPECT_EQ(m_Window.Values(fom::WM_FOM_STATUS), std::vector<int32_t>{0});
    EXPECT_EQ(m_Window.Values(fom::WM_FOM_READY), std::vector<int32_t>{1});
    EXPECT_EQ(m_Thread->FomType(), c.fomType);
    EXPECT_EQ(m_Thread->CurrentPosition(), 1u);
  } else {
    EXPECT_EQ(m_Window.Count(fom::WM_FOM_STATUS), 0u) << "a failed connection reports only its error";
    EXPECT_EQ(m_Thread->State(), fom::NOT_CONNECTED);
    EXPECT_FALSE(m_Thread->IsMoving());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Boards, FomThreadBoards,
    ::testing::Values(BoardCase{"Single", Board::Single, 0, 0, 0, 1}, BoardCase{"Hub00", Board::Hub, 0, 0, 0, 2},
                      BoardCase{"Hub10", Board::Hub, 1, 0, 0, 3}, BoardCase{"Hub11", Board::Hub, 1, 1, 0, 5},
                      BoardCase{"Hub01", Board::Hub, 0, 1, -60, 0}, BoardCase{"NoBoard", Board::None, 0, 0, -58, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FomThread, ConnectionTypeNoneFailsWithMinusOne) {
  MakeThread(fom::ctNone);
  EXPECT_EQ(Connect(), -1);
}

TEST_F(FomThread, MoveReportsWithTheMotorAtRest) {
  MakeThread();
  ASSERT_EQ(Connect(), 0);
  bool restingAtReport = false;
  m_Window.OnMessage([&](const TPostedMessage& m) {
    if (m.message != fom::WM_FOM_READY) return;
    restingAtReport = !Sim().Moving();
    m_Thread->SetIdle();
  });
  double before = Sim().Position();
  EXPECT_EQ(MoveTo(5), 0);
  EXPECT_TRUE(restingAtReport) << "the move was reported while the motor still turned";
  EXPECT_EQ(m_Window.Values(fom::WM_FOM_READY), std::vector<int32_t>{5});
  EXPECT_NE(Sim().Position(), before);
  EXPECT_EQ(m_Thread->CurrentPosition(), 5u);
  EXPECT_FALSE(m_Thread->IsMoving());

  // The same position again: nothing to move.
  double at = Sim().RawPosition();
  EXPECT_EQ(m_Thread->SetChannel(5), TChannelRequest::AlreadyThere);
  EXPECT_EQ(Sim().RawPosition(), at);
  EXPECT_FALSE(m_Thread->IsMoving());
}

// On a busy machine the motor's events come late in real time while the clock sped up for the test runs
// on: the move's bound has passed on that clock many times over before anything has gone wrong. The move
// ends as a move once they come.
TEST_F(FomThread, AMoveWhoseEventsComeLateInRealTimeEndsAsAMove) {
  MakeThread();
  ASSERT_EQ(Connect(), 0);
  m_Window.Clear();
  Sim().HoldEvents(true);
  m_Clock->SetSpeed(1000);
  ASSERT_EQ(m_Thread->SetChannel(5), TChannelRequest::Requested);
  ASSERT_TRUE(m_Window.PumpUntil([] { return Sim().Moving(); }));
  const auto turning = m_Clock->Now();
  ASSERT_TRUE(m_Window.PumpUntil([&] { return m_Clock->Now() - turning > std::chrono::minutes(10); }));
  m_Clock->SetSpeed(kClockSpeed);
  Sim().HoldEvents(false);
  ASSERT_TRUE(m_Window.PumpUntil(
      [&] { return m_Window.Count(fom::WM_FOM_ERROR) > 0 || m_Window.Count(fom::WM_FOM_READY) > 0; }));
  EXPECT_EQ(m_Window.Values(fom::WM_FOM_ERROR), std::vector<int32_t>{});
  EXPECT_EQ(m_Window.Values(fom::WM_FOM_READY), std::vector<int32_t>{5});
  EXPECT_EQ(m_Thread->CurrentPosition(), 5u);
}

TEST_F(FomThread, FailedMoveKeepsThePositionAndTheNextRequestMoves) {
  MakeThread();
  ASSERT_EQ(Connect(), 0);
  Sim().InjectFailure("PhidgetStepper_setTargetPosition");
  int32_t error = MoveTo(4);
  EXPECT_LT(error, 0);
  EXPECT_EQ(m_Thread->CurrentPosition(), 1u);
  EXPECT_EQ(m_Thread->Error(), error);
  EXPECT_FALSE(m_Thread->IsMoving());
  // A new request clears the failed move's code at once, so that its wait waits for the move.
  EXPECT_EQ(m_Thread->SetChannel(4), TChannelRequest::Requested);
  EXPECT_EQ(m_Thread->Error(), 0);
  EXPECT_TRUE(m_Window.PumpUntilCount(fom::WM_FOM_READY, 1));
  EXPECT_EQ(m_Thread->CurrentPosition(), 4u);
}

// A Stop gives the request up while the motor settles at its position: the thread reports the move at once
// (the settling was an hour), and the position, asked again, settles its whole time before it is reported: no
// "already there" for a position whose settling was cut short.
TEST_F(FomThread, AGivenUpSettlingEndsAtOnceAndItsPositionSettlesAgainWhenAsked) {
  MakeThread();
  ASSERT_EQ(Connect(), 0);
  m_Window.Clear();
  m_Thread->SetSettlingTime(3600000);
  ASSERT_EQ(m_Thread->SetChannel(4), TChannelRequest::Requested);
  const uint64_t request = m_Thread->LastRequest();
  // At the position, settling.
  ASSERT_TRUE(m_Window.PumpUntil([&] { return m_Thread->CurrentPosition() == 4u && !Sim().Moving(); }));
  EXPECT_TRUE(m_Thread->IsMoving());
  m_Thread->GiveUp(request);
  ASSERT_TRUE(m_Window.PumpUntilCount(fom::WM_FOM_READY, 1)) << "the settling went on after the request was given up";
  EXPECT_EQ(m_Window.Messages().back().request, request);
  EXPECT_EQ(m_Window.Values(fom::WM_FOM_READY), std::vector<int32_t>{4});
  EXPECT_FALSE(m_Thread->IsMoving()) << "the next request would wait";

  m_Thread->SetSettlingTime(200);
  const double at = Sim().RawPosition();
  const auto asked = m_Clock->Now();
  ASSERT_EQ(m_Thread->SetChannel(4), TChannelRequest::Requested) << "a position whose settling was cut short was there";
  ASSERT_TRUE(m_Window.PumpUntilCount(fom::WM_FOM_READY, 2));
  EXPECT_GE(m_Clock->Now() - asked, std::chrono::milliseconds(200)) << "reported before its settling";
  EXPECT_EQ(m_Window.Messages().back().request, m_Thread->LastRequest());
  EXPECT_EQ(Sim().RawPosition(), at) << "the motor stood there already";
  EXPECT_EQ(m_Thread->SetChannel(4), TChannelRequest::AlreadyThere);
}

TEST_F(FomThread, NotConnectedRequestChangesNothing) {
  MakeThread();
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(m_Thread->SetChannel(5), TChannelRequest::NotConnected);
    EXPECT_EQ(m_Thread->Channel(), 0);
    EXPECT_FALSE(m_Thread->IsMoving());
    EXPECT_EQ(m_Thread->Error(), fom::kFomNotConnected);
  }
}

class FomThreadSearch : public FomThread, public ::testing::WithParamInterface<Board> {};

TEST_P(FomThreadSearch, SensorNeverSeenReportsMinus59AndCloses) {
  auto config = MakeBoard(GetParam(), 1, 1);
  config.sensorPresent = false;
  ASSERT_TRUE(Sim().Configure(config));
  MakeThread();
  EXPECT_EQ(Connect(), fom::kFomSearchFailed);
  ASSERT_TRUE(m_Window.PumpUntilCount(fom::WM_FOM_STATUS, 1));
  EXPECT_EQ(m_Window.Values(fom::WM_FOM_STATUS), std::vector<int32_t>{fom::kFomNotConnected});
  EXPECT_EQ(Sim().OpenChannels(), 0);
  EXPECT_EQ(m_Thread->State(), fom::NOT_CONNECTED);
  EXPECT_EQ(m_Window.Count(fom::WM_FOM_READY), 0u);
}

INSTANTIATE_TEST_SUITE_P(Boards, FomThreadSearch, ::testing::Values(Board::Single, Board::Hub));

// The end and a deactivation while the motor searches its start position, or while the connection waits
// for the older board's hub-port device that never attaches, on a frozen clock (a search that would never
// end by itself, as a slow real one takes minutes; an attach wait of 5 s on every connection of that
// board): the wait is ended, the board closed, and the destruction returns, or the deactivation is
// reported, at once; no failure is reported, and a deactivated multiplexer connects again.
TEST_F(FomThread, TheEndAndADeactivationEndASearchUnderWay) {
  struct TCase {
    const char* name;
    Board board;
    std::function<bool()> waiting;
  };
  const TCase cases[] = {
      // Step 1 of the search has set the motor going.
      {"searching", Board::Hub, [] { return Sim().Moving(); }},
      // The board's stepper answered the probe; the hub-port device it lacks is waited for.
      {"connecting", Board::Single, [] { return Sim().OpenChannels() == 1; }},
  };
  const auto check = [&](const TCase& c, TEnd end) {
    ASSERT_TRUE(Sim().Configure(MakeBoard(c.board, 1, 0)));
    m_Clock->SetSpeed(0);
    MakeThread();
    m_Window.Clear();
    m_Thread->Activate();
    ASSERT_TRUE(m_Window.PumpUntil(c.waiting));
    TEnding ending = EndFromAnotherThread(end);
    const bool ended = ending.Ended, reported = ending.Reported;
    m_Clock->SetSpeed(kClockSpeed);  // a wait left running ends now, and the test with it
    ending.Done.get();
    ASSERT_TRUE(ended) << "the end waited for the motor";
    ASSERT_TRUE(reported) << "the deactivation waited for the motor";
    if (end == TEnd::Deactivate) {
      EXPECT_EQ(m_Window.Values(fom::WM_FOM_STATUS).back(), fom::kFomNotConnected);
      EXPECT_EQ(m_Thread->State(), fom::NOT_CONNECTED);
    }
    EXPECT_EQ(Sim().OpenChannels(), 0);
    EXPECT_FALSE(Sim().Moving());
    m_Window.PumpPending();
    EXPECT_EQ(m_Window.Count(fom::WM_FOM_ERROR), 0u) << "an ended wait is no failure";
    if (end == TEnd::Deactivate) {
      m_Window.Clear();
      EXPECT_EQ(Connect(), 0);
      EXPECT_EQ(m_Thread->CurrentPosition(), 1u);
      m_Thread.reset();
    }
  };
  for (const TCase& c : cases) {
    for (const TEnd end : {TEnd::Destroy, TEnd::Deactivate}) {
      SCOPED_TRACE(std::string(c.name) + (end == TEnd::Destroy ? ", destroyed" : ", deactivated"));
      check(c, end);
    }
  }
}

TEST_F(FomThread, DeactivateMidMoveClosesOnTheThread) {
  MakeThread();
  ASSERT_EQ(Connect(), 0);
  m_Window.Clear();
  // Frozen, the motor stays in motion until the test has seen it turn.
  m_Clock->SetSpeed(0);
  ASSERT_EQ(m_Thread->SetChannel(8), TChannelRequest::Requested);
  ASSERT_TRUE(m_Window.PumpUntil([&] { return Sim().Moving(); }));
  m_Clock->SetSpeed(kClockSpeed);
  m_Thread->Deactivate();
  EXPECT_FALSE(m_Thread->IsMoving());
  ASSERT_TRUE(m_Window.PumpUntilCount(fom::WM_FOM_STATUS, 1));
  EXPECT_EQ(m_Window.Values(fom::WM_FOM_STATUS).back(), fom::kFomNotConnected);
  EXPECT_EQ(Sim().OpenChannels(), 0);
  EXPECT_EQ(m_Window.Count(fom::WM_FOM_ERROR), 0u) << "a deactivation is no failed move";
  // And it connects again from the start.
  m_Window.Clear();
  EXPECT_EQ(Connect(), 0);
  EXPECT_EQ(m_Thread->CurrentPosition(), 1u);
}

TEST_F(FomThread, DestroyMidMoveEndsAndCloses) {
  MakeThread();
  ASSERT_EQ(Connect(), 0);
  m_Clock->SetSpeed(0);
  ASSERT_EQ(m_Thread->SetChannel(7), TChannelRequest::Requested);
  ASSERT_TRUE(m_Window.PumpUntil([&] { return Sim().Moving(); }));
  m_Clock->SetSpeed(kClockSpeed);
  m_Thread.reset();
  EXPECT_EQ(Sim().OpenChannels(), 0);
}

TEST_F(FomThread, DestroyWhileWaitingForTheAcknowledgement) {
  MakeThread();
  m_Window.OnMessage(nullptr);  // the device never acknowledges: the thread waits in MOVING
  ASSERT_EQ(Connect(), 0);
  EXPECT_EQ(m_Thread->State(), fom::MOVING);
  m_Thread.reset();
  EXPECT_EQ(Sim().OpenChannels(), 0);
}

TEST_F(FomThread, OneMotorPerProcess) {
  MakeThread();
  ASSERT_EQ(Connect(), 0);
  TPumpedWindow secondWindow;
  TMovementThread second(secondWindow.Handle());
  second.Activate();
  ASSERT_TRUE(secondWindow.PumpUntilCount(fom::WM_FOM_ERROR, 1));
  EXPECT_EQ(secondWindow.Values(fom::WM_FOM_ERROR).front(), -1);
  EXPECT_EQ(MoveTo(3), 0) << "the first multiplexer keeps its motor";
}

// --- The RS-232 variant on the scripted driver ---

class FomThreadRs232 : public FomThread {
 protected:
  void SetUp() override {
    FomThread::SetUp();
    ::setenv(CHANSWITCH_ENVIRONMENT_VARIABLE, SCRIPTED_CHANSWITCH, 1);
    m_Control = ::dlopen(SCRIPTED_CHANSWITCH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(m_Control, nullptr);
    m_Configure = reinterpret_cast<ChanswitchScriptConfigureFn>(::dlsym(m_Control, kChanswitchScriptConfigure));
    m_Calls = reinterpret_cast<ChanswitchScriptCallsFn>(::dlsym(m_Control, kChanswitchScriptCalls));
    m_Release = reinterpret_cast<ChanswitchScriptReleaseFn>(::dlsym(m_Control, kChanswitchScriptRelease));
    m_Held = reinterpret_cast<ChanswitchScriptHeldFn>(::dlsym(m_Control, kChanswitchScriptHeld));
    ASSERT_NE(m_Configure, nullptr);
    ASSERT_NE(m_Calls, nullptr);
    ASSERT_NE(m_Release, nullptr);
    ASSERT_NE(m_Held, nullptr);
  }
  void TearDown() override {
    // A call a failed test left held returns, and its thread closes the driver.
    if (m_Release) m_Release();
    FomThread::TearDown();
    ::unsetenv(CHANSWITCH_ENVIRONMENT_VARIABLE);
    if (m_Control) ::dlclose(m_Control);
  }
  std::string Calls() const {
    char text[1024];
    m_Calls(text, sizeof text);
    return text;
  }

  void* m_Control = nullptr;
  ChanswitchScriptConfigureFn m_Configure = nullptr;
  ChanswitchScriptCallsFn m_Calls = nullptr;
  ChanswitchScriptReleaseFn m_Release = nullptr;
  ChanswitchScriptHeldFn m_Held = nullptr;
};

TEST_F(FomThreadRs232, ConnectsOnItsPortAndMoves) {
  m_Configure("");
  MakeThread(fom::ctRS232);
  m_Thread->SetConnectionPort(3);
  ASSERT_EQ(Connect(), 0);
  EXPECT_EQ(m_Thread->FomType(), 0) << "the RS-232 driver reports no type";
  EXPECT_EQ(MoveTo(6), 0);
  m_Thread.reset();
  EXPECT_EQ(Calls(), "Init(0,3,1);GotoReference;Goto(1);Status;Goto(6);Status;Close");
}

struct Rs232FailureCase {
  const char* name;
  const char* script;
  int32_t connectError;  // reported while connecting; 0 connects
  int32_t moveError;     // of a move to 2 after connecting
  const char* calls;
};

class FomThreadRs232Failures : public FomThreadRs232, public ::testing::WithParamInterface<Rs232FailureCase> {};

TEST_P(FomThreadRs232Failures, ReportTheirCodes) {
  const auto& c = GetParam();
  m_Configure(c.script);
  MakeThread(fom::ctRS232);
  EXPECT_EQ(Connect(), c.connectError);
  if (c.connectError == 0) {
    EXPECT_EQ(MoveTo(2), c.moveError);
  } else {
    // A failed search is reported before the connection is closed.
    EXPECT_TRUE(m_Window.PumpUntil([&] { return m_Thread->State() == fom::NOT_CONNECTED; }));
  }
  m_Thread.reset();
  EXPECT_EQ(Calls(), c.calls);
}

INSTANTIATE_TEST_SUITE_P(Cases, FomThreadRs232Failures,
                         ::testing::Values(
                             // The driver's own code; a connection that failed is closed again.
                             Rs232FailureCase{"Init", "init=-5", -5, 0, "Init(0,0,1);Close"},
                             // Its blocking search result is final; the motor library's status is never asked.
                             Rs232FailureCase{"Search", "reference=-3", -3, 0, "Init(0,0,1);GotoReference;Close"},
                             Rs232FailureCase{"SearchPositive", "reference=2", fom::kFomSearchFailed, 0,
                                              "Init(0,0,1);GotoReference;Close"},
                             // No type from the driver: a failed move is the lost-power code.
                             Rs232FailureCase{"Move", "goto-ok=1,goto=-1", 0, -4,
                                              "Init(0,0,1);GotoReference;Goto(1);Status;Goto(2);Status;Close"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The RS-232 driver's calls return only when their work has ended, and a driver whose line hangs may
// never return: held here until the test lets them go. The end and a deactivation while the driver
// connects, searches or moves return, or are reported, at once; the driver is closed once its call has
// returned, on the call's own thread, with nothing left running; no failure is reported. A deactivated
// multiplexer asked to connect again meanwhile waits for that close: the driver sees one call at a time.
TEST_F(FomThreadRs232, TheEndAndADeactivationEndADriverCallUnderWay) {
  struct TCase {
    const char* name;
    const char* script;
    bool connectFirst;  // the held call is a move, asked once connected
    const char* held;   // the driver's calls (from the script on) when the held call has begun
  };
  const TCase cases[] = {
      {"connecting", "hold-init=1", false, "Init(0,0,1)"},
      {"searching", "hold-reference=1", false, "Init(0,0,1);GotoReference"},
      {"moving", "hold-goto=1", true, "Goto(6)"},
  };
  const auto check = [&](const TCase& c, TEnd end) {
    m_Window.Clear();
    MakeThread(fom::ctRS232);
    if (c.connectFirst) {
      m_Configure("");
      ASSERT_EQ(Connect(), 0);
      m_Configure(c.script);
      m_Window.Clear();
      ASSERT_EQ(m_Thread->SetChannel(6), TChannelRequest::Requested);
    } else {
      m_Configure(c.script);
      m_Window.Clear();
      m_Thread->Activate();
    }
    ASSERT_TRUE(m_Window.PumpUntil([&] { return m_Held() == 1; }));
    TEnding ending = EndFromAnotherThread(end);
    const bool ended = ending.Ended, reported = ending.Reported;
    if (end == TEnd::Deactivate && ended && reported) {
      // Asked to connect again while the driver still works on the call left running: the thread takes
      // the request and waits.
      m_Window.Clear();
      m_Thread->Activate();
      EXPECT_TRUE(m_Window.PumpUntil([&] {
        const auto call = support::SleepingCall("FOM movement");
        return m_Thread->State() == fom::CONNECTING && !call.empty() && call[0] == SYS_futex;
      }));
    }
    const std::string callsWhileHeld = Calls();
    m_Release();  // a call left running returns now, and the test with it
    ending.Done.get();
    ASSERT_TRUE(ended) << "the end waited for the driver";
    ASSERT_TRUE(reported) << "the deactivation waited for the driver";
    EXPECT_EQ(callsWhileHeld, c.held) << "the driver was called during its call";
    // The held call ends as it would have (a move checks its status), then the driver is closed.
    const std::string closed = std::string(c.held) + (c.connectFirst ? ";Status" : "") + ";Close";
    if (end == TEnd::Deactivate) {
      ASSERT_TRUE(m_Window.PumpUntil(
          [&] { return m_Window.Count(fom::WM_FOM_ERROR) > 0 || m_Window.Count(fom::WM_FOM_READY) > 0; }));
      EXPECT_EQ(m_Window.Values(fom::WM_FOM_ERROR), std::vector<int32_t>{});
      EXPECT_EQ(m_Thread->CurrentPosition(), 1u);
      m_Thread.reset();
      EXPECT_EQ(Calls(), closed + ";Init(0,0,1);GotoReference;Goto(1);Status;Close");
    } else {
      ASSERT_TRUE(m_Window.PumpUntil([&] { return Calls() == closed; })) << Calls();
    }
    ASSERT_TRUE(m_Window.PumpUntil([] { return support::ThreadState("FOM driver call") == '\0'; }))
        << "the driver's call left its thread running";
    m_Window.PumpPending();
    EXPECT_EQ(m_Window.Count(fom::WM_FOM_ERROR), 0u) << "an ended call is no failed one";
  };
  for (const TCase& c : cases) {
    for (const TEnd end : {TEnd::Destroy, TEnd::Deactivate}) {
      SCOPED_TRACE(std::string(c.name) + (end == TEnd::Destroy ? ", destroyed" : ", deactivated"));
      check(c, end);
    }
  }
}

// An end or a deactivation asked at any moment of the connection's beginning (before the thread has taken the
// activation, while it opens the driver, once the driver's connect has begun) is kept: the destruction returns,
// or the deactivation is reported, at once, though the driver's connect never returns by itself.
TEST_F(FomThreadRs232, AnEndAskedAsTheConnectionBeginsIsKept) {
  // Its lines lie between the thread's taking the activation and the connection's opening: the moment an end
  // must not be lost in is long enough to be met.
  struct TLogOn {
    TLogOn() { SetDebugLogEnabled(true); }
    ~TLogOn() { SetDebugLogEnabled(false); }
  } logOn;
  constexpr int kTries = 300;
  std::mt19937 random(97);
  std::uniform_int_distribution<int> delayUs(0, 400);
  for (int i = 0; i < kTries; ++i) {
    const TEnd end = i % 2 == 0 ? TEnd::Destroy : TEnd::Deactivate;
    SCOPED_TRACE(std::to_string(i) + (end == TEnd::Destroy ? ", destroyed" : ", deactivated"));
    m_Configure("hold-init=1");
    MakeThread(fom::ctRS232);
    m_Window.Clear();
    m_Thread->Activate();
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(delayUs(random));
    while (std::chrono::steady_clock::now() < until) {}
    TEnding ending = EndFromAnotherThread(end);
    const bool ended = ending.Ended, reported = ending.Reported;
    m_Release();  // a connect left running returns now, and the test with it
    ending.Done.get();
    ASSERT_TRUE(ended) << "the end was forgotten: the destruction waited for the driver";
    ASSERT_TRUE(reported) << "the deactivation was forgotten: it waited for the driver";
    m_Thread.reset();
    ASSERT_TRUE(m_Window.PumpUntil([] { return support::ThreadState("FOM driver call") == '\0'; }));
    m_Window.PumpPending();
    ASSERT_EQ(m_Window.Count(fom::WM_FOM_ERROR), 0u) << "an ended connection is no failed one";
  }
}

TEST_F(FomThreadRs232, MissingDriverFailsTheConnection) {
  ::setenv(CHANSWITCH_ENVIRONMENT_VARIABLE, "/nonexistent/libdriver.so", 1);
  MakeThread(fom::ctRS232);
  EXPECT_EQ(Connect(), -1);
  ::unsetenv(CHANSWITCH_ENVIRONMENT_VARIABLE);
  m_Window.Clear();
  EXPECT_EQ(Connect(), -1);
}

}  // namespace
}  // namespace lumetra8::test
