// The motorised multiplexer's movement thread on its own (no Qt): on the simulated stepper through
// libfibrotor.so and on the scripted RS-232 driver, reporting to a pumped queue-mode window that does
// what the device does with the reports.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "clock/Clock.h"
#include "devices/FomMovementThread.h"
#include "MovementTestSupport.h"
#include "platform/chanswitch/ScriptedChanswitch.h"
#include "phidget22/SimulatedController.h"
#include "SimulatedMotorBoard.h"
#include "chanswitch/chanswitch.h"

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
    clock_ = std::make_shared<platform::ScaledClock>(kClockSpeed);
    platform::SetClock(clock_);
  }
  static void TearDownTestSuite() { platform::SetClock(nullptr); }

  void SetUp() override {
    clock_->SetSpeed(kClockSpeed);
    oldCwd_ = std::filesystem::current_path();
    std::filesystem::current_path(profile_.Path() / "work");
    ASSERT_TRUE(Sim().Configure(MakeBoard(Board::Hub, 1, 0)));
  }
  void TearDown() override {
    thread_.reset();
    EXPECT_EQ(Sim().OpenChannels(), 0) << "the thread left the board open";
    std::filesystem::current_path(oldCwd_);
  }

  // A thread reporting to the window, which acknowledges every move as the device does.
  void MakeThread(int32_t connectionType = fom::ctUSB) {
    thread_ = std::make_unique<TMovementThread>(window_.Handle());
    thread_->SetConnectionType(connectionType);
    window_.OnMessage([this](const TPostedMessage& m) {
      if (m.message == fom::WM_FOM_READY && thread_) thread_->SetIdle();
    });
  }

  // Activates and waits for the connection's outcome: 0 connected (and standing on position 1),
  // else the error reported.
  int32_t Connect() {
    thread_->Activate();
    EXPECT_TRUE(window_.PumpUntil(
        [&] { return window_.Count(fom::WM_FOM_ERROR) > 0 || window_.Count(fom::WM_FOM_READY) > 0; }));
    if (window_.Count(fom::WM_FOM_ERROR) > 0) return window_.Values(fom::WM_FOM_ERROR).front();
    return 0;
  }

  // Requests a position as the device does and waits for its report; the error or 0.
  int32_t MoveTo(int32_t position) {
    EXPECT_TRUE(window_.PumpUntil([&] { return !thread_->IsMoving(); }));
    window_.Clear();
    auto request = thread_->SetChannel(position);
    if (request != TChannelRequest::Requested) return -1000;
    EXPECT_TRUE(window_.PumpUntil(
        [&] { return window_.Count(fom::WM_FOM_ERROR) > 0 || window_.Count(fom::WM_FOM_READY) > 0; }));
    if (window_.Count(fom::WM_FOM_ERROR) > 0) return window_.Values(fom::WM_FOM_ERROR).front();
    return 0;
  }

  static std::shared_ptr<platform::ScaledClock> clock_;
  TProfileFolder profile_{"fomthread"};
  std::filesystem::path oldCwd_;
  TPumpedWindow window_;
  std::unique_ptr<TMovementThread> thread_;
};

std::shared_ptr<platform::ScaledClock> FomThread::clock_;

struct BoardCase {
  const char* name;
  Board board;
  int sw1, sw2;
  int32_t error;    // 0: connects
  int32_t fomType;  // when it connects
};

class FomThreadBoards : public FomThread, public ::testing::WithParamInterface<BoardCase> {};

TEST_P(FomThreadBoards, ConnectsSearchesAndGoesToPositionOne) {
  const auto& c = GetParam();
  ASSERT_TRUE(Sim().Configure(MakeBoard(c.board, c.sw1, c.sw2)));
  MakeThread();
  int32_t result = Connect();
  EXPECT_EQ(result, c.error);
  if (c.error == 0) {
    EXPECT_EQ(window_.Values(fom::WM_FOM_STATUS), std::vector<int32_t>{0});
    EXPECT_EQ(window_.Values(fom::WM_FOM_READY), std::vector<int32_t>{1});
    EXPECT_EQ(thread_->FomType(), c.fomType);
    EXPECT_EQ(thread_->CurrentPosition(), 1u);
  } else {
    EXPECT_EQ(window_.Count(fom::WM_FOM_STATUS), 0u) << "a failed connection reports only its error";
    EXPECT_EQ(thread_->State(), fom::NOT_CONNECTED);
    EXPECT_FALSE(thread_->IsMoving());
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
  window_.OnMessage([&](const TPostedMessage& m) {
    if (m.message != fom::WM_FOM_READY) return;
    restingAtReport = !Sim().Moving();
    thread_->SetIdle();
  });
  double before = Sim().Position();
  EXPECT_EQ(MoveTo(5), 0);
  EXPECT_TRUE(restingAtReport) << "the move was reported while the motor still turned";
  EXPECT_EQ(window_.Values(fom::WM_FOM_READY), std::vector<int32_t>{5});
  EXPECT_NE(Sim().Position(), before);
  EXPECT_EQ(thread_->CurrentPosition(), 5u);
  EXPECT_FALSE(thread_->IsMoving());

  // The same position again: nothing to move.
  double at = Sim().RawPosition();
  EXPECT_EQ(thread_->SetChannel(5), TChannelRequest::AlreadyThere);
  EXPECT_EQ(Sim().RawPosition(), at);
  EXPECT_FALSE(thread_->IsMoving());
}

TEST_F(FomThread, FailedMoveKeepsThePositionAndTheNextRequestMoves) {
  MakeThread();
  ASSERT_EQ(Connect(), 0);
  Sim().InjectFailure("PhidgetStepper_setTargetPosition");
  int32_t error = MoveTo(4);
  EXPECT_LT(error, 0);
  EXPECT_EQ(thread_->CurrentPosition(), 1u);
  EXPECT_EQ(thread_->Error(), error);
  EXPECT_FALSE(thread_->IsMoving());
  // A new request clears the failed move's code at once, so that its wait waits for the move.
  EXPECT_EQ(thread_->SetChannel(4), TChannelRequest::Requested);
  EXPECT_EQ(thread_->Error(), 0);
  EXPECT_TRUE(window_.PumpUntilCount(fom::WM_FOM_READY, 1));
  EXPECT_EQ(thread_->CurrentPosition(), 4u);
}

TEST_F(FomThread, NotConnectedRequestChangesNothing) {
  MakeThread();
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(thread_->SetChannel(5), TChannelRequest::NotConnected);
    EXPECT_EQ(thread_->Channel(), 0);
    EXPECT_FALSE(thread_->IsMoving());
    EXPECT_EQ(thread_->Error(), fom::kFomNotConnected);
  }
}

class FomThreadSearch : public FomThread, public ::testing::WithParamInterface<Board> {};

TEST_P(FomThreadSearch, SensorNeverSeenReportsMinus59AndCloses) {
  auto config = MakeBoard(GetParam(), 1, 1);
  config.sensorPresent = false;
  ASSERT_TRUE(Sim().Configure(config));
  MakeThread();
  EXPECT_EQ(Connect(), fom::kFomSearchFailed);
  ASSERT_TRUE(window_.PumpUntilCount(fom::WM_FOM_STATUS, 1));
  EXPECT_EQ(window_.Values(fom::WM_FOM_STATUS), std::vector<int32_t>{fom::kFomNotConnected});
  EXPECT_EQ(Sim().OpenChannels(), 0);
  EXPECT_EQ(thread_->State(), fom::NOT_CONNECTED);
  EXPECT_EQ(window_.Count(fom::WM_FOM_READY), 0u);
}

INSTANTIATE_TEST_SUITE_P(Boards, FomThreadSearch, ::testing::Values(Board::Single, Board::Hub));

TEST_F(FomThread, DeactivateMidMoveClosesOnTheThread) {
  MakeThread();
  ASSERT_EQ(Connect(), 0);
  window_.Clear();
  // Frozen, the motor stays in motion until the test has seen it turn.
  clock_->SetSpeed(0);
  ASSERT_EQ(thread_->SetChannel(8), TChannelRequest::Requested);
  ASSERT_TRUE(window_.PumpUntil([&] { return Sim().Moving(); }));
  clock_->SetSpeed(kClockSpeed);
  thread_->Deactivate();
  EXPECT_FALSE(thread_->IsMoving());
  ASSERT_TRUE(window_.PumpUntilCount(fom::WM_FOM_STATUS, 1));
  EXPECT_EQ(window_.Values(fom::WM_FOM_STATUS).back(), fom::kFomNotConnected);
  EXPECT_EQ(Sim().OpenChannels(), 0);
  EXPECT_EQ(window_.Count(fom::WM_FOM_ERROR), 0u) << "a deactivation is no failed move";
  // And it connects again from the start.
  window_.Clear();
  EXPECT_EQ(Connect(), 0);
  EXPECT_EQ(thread_->CurrentPosition(), 1u);
}

TEST_F(FomThread, DestroyMidMoveEndsAndCloses) {
  MakeThread();
  ASSERT_EQ(Connect(), 0);
  clock_->SetSpeed(0);
  ASSERT_EQ(thread_->SetChannel(7), TChannelRequest::Requested);
  ASSERT_TRUE(window_.PumpUntil([&] { return Sim().Moving(); }));
  clock_->SetSpeed(kClockSpeed);
  thread_.reset();
  EXPECT_EQ(Sim().OpenChannels(), 0);
}

TEST_F(FomThread, DestroyWhileWaitingForTheAcknowledgement) {
  MakeThread();
  window_.OnMessage(nullptr);  // the device never acknowledges: the thread waits in MOVING
  ASSERT_EQ(Connect(), 0);
  EXPECT_EQ(thread_->State(), fom::MOVING);
  thread_.reset();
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
    control_ = ::dlopen(SCRIPTED_CHANSWITCH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(control_, nullptr);
    configure_ = reinterpret_cast<ChanswitchScriptConfigureFn>(::dlsym(control_, kChanswitchScriptConfigure));
    calls_ = reinterpret_cast<ChanswitchScriptCallsFn>(::dlsym(control_, kChanswitchScriptCalls));
    ASSERT_NE(configure_, nullptr);
    ASSERT_NE(calls_, nullptr);
  }
  void TearDown() override {
    FomThread::TearDown();
    ::unsetenv(CHANSWITCH_ENVIRONMENT_VARIABLE);
    if (control_) ::dlclose(control_);
  }
  std::string Calls() const {
    char text[1024];
    calls_(text, sizeof text);
    return text;
  }

  void* control_ = nullptr;
  ChanswitchScriptConfigureFn configure_ = nullptr;
  ChanswitchScriptCallsFn calls_ = nullptr;
};

TEST_F(FomThreadRs232, ConnectsOnItsPortAndMoves) {
  configure_("");
  MakeThread(fom::ctRS232);
  thread_->SetConnectionPort(3);
  ASSERT_EQ(Connect(), 0);
  EXPECT_EQ(thread_->FomType(), 0) << "the RS-232 driver reports no type";
  EXPECT_EQ(MoveTo(6), 0);
  thread_.reset();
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
  configure_(c.script);
  MakeThread(fom::ctRS232);
  EXPECT_EQ(Connect(), c.connectError);
  if (c.connectError == 0) {
    EXPECT_EQ(MoveTo(2), c.moveError);
  } else {
    // A failed search is reported before the connection is closed.
    EXPECT_TRUE(window_.PumpUntil([&] { return thread_->State() == fom::NOT_CONNECTED; }));
  }
  thread_.reset();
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

TEST_F(FomThreadRs232, MissingDriverFailsTheConnection) {
  ::setenv(CHANSWITCH_ENVIRONMENT_VARIABLE, "/nonexistent/libdriver.so", 1);
  MakeThread(fom::ctRS232);
  EXPECT_EQ(Connect(), -1);
  ::unsetenv(CHANSWITCH_ENVIRONMENT_VARIABLE);
  window_.Clear();
  EXPECT_EQ(Connect(), -1);
}

}  // namespace
}  // namespace lumetra8::test
