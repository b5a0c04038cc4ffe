// The motorised multiplexer device on the simulated stepper: connection by board and type switches,
// moves from the GUI thread, failures and their texts, settings.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <array>
#include <memory>
#include <optional>

#include "DeviceTestSupport.h"
#include "SharedSource/DebugLog.h"
#include "SharedSource/GuiHelpers.h"
#include "devices/MuxDeviceFOM.h"
#include "MuxTestSupport.h"
#include "platform/chanswitch/ScriptedChanswitch.h"
#include "phidget22/SimulatedController.h"
#include "SimulatedMotorBoard.h"
#include "SharedSource/UserMessages.h"
#include "chanswitch/chanswitch.h"
#include "winmsg.h"
#include "support/WorkingFolder.h"

namespace lumetra8::test {
namespace {

using phidget22sim::Board;
using phidget22sim::SimConfig;
using phidget22sim::SimulatedController;

constexpr double kClockSpeed = 25;
constexpr int kPatienceMs = 60000;

// Records what a device reports.
struct TDeviceEvents {
  explicit TDeviceEvents(TMuxDeviceFOM& device) : Device(device) {
    TDelegateList::AddNotify(device.OnStatusChanged, TNotifyEvent(this, &TDeviceEvents::StatusChanged));
    TDelegateList::AddNotify(device.OnMoved, TNotifyEvent(this, &TDeviceEvents::Moved));
    TDelegateList::Add(device.OnError, TErrorEvent(this, &TDeviceEvents::Error));
  }
  void StatusChanged(void*) {
    ++Statuses;
    Threads.push_back(std::this_thread::get_id());
  }
  void Moved(void*) {
    ++Moves;
    RestingAtMove = !Sim().Moving();
    Threads.push_back(std::this_thread::get_id());
  }
  void Error(void*, int32_t code, const std::string& text) {
    Errors.push_back({code, text});
    Threads.push_back(std::this_thread::get_id());
  }
  // The errors reported so far, for a failure's message.
  std::string ErrorList() const {
    std::string list = std::to_string(Errors.size()) + " error(s) reported";
    for (const auto& [code, text] : Errors) list += "\n  " + std::to_string(code) + ": " + text;
    return list;
  }
  TMuxDeviceFOM& Device;
  int Statuses = 0;
  int Moves = 0;
  bool RestingAtMove = false;
  std::vector<std::pair<int32_t, std::string>> Errors;
  std::vector<std::thread::id> Threads;
};

class FomDevice : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    // The motor library and the simulated board follow this clock, not the manual one.
    m_ScaledClock = std::make_shared<platform::ScaledClock>(kClockSpeed);
    platform::SetClock(m_ScaledClock);
    m_WorkingFolder.emplace(m_Dir.path());
    ASSERT_TRUE(Sim().Configure(MakeBoard(Board::Hub, 1, 0)));
  }
  void TearDown() override {
    m_Device.reset();
    EXPECT_EQ(Sim().OpenChannels(), 0);
    m_WorkingFolder.reset();
    DeviceTest::TearDown();
  }

  TMuxDeviceFOM& MakeDevice(const std::string& serial = "FOM0000001") {
    m_Device = std::make_unique<TMuxDeviceFOM>(MakeIdentity(serial));
    m_Events = std::make_unique<TDeviceEvents>(*m_Device);
    return *m_Device;
  }

  // Activates and waits for the outcome: active (and at rest on position 1), or an error.
  bool Activate() {
    m_Device->Activate();
    EXPECT_TRUE(WaitProcessingMessagesUntil(
        [&] { return !m_Events->Errors.empty() || (m_Device->IsActive() && m_Device->CurrentPosition() == 1); },
        kPatienceMs))
        << "neither active at position 1 nor an error";
    // An error may be followed by the report of the lost connection.
    WaitProcessingMessagesUntil([&] { return !m_Device->IsMoving(); }, kPatienceMs);
    return m_Device->IsActive();
  }

  std::shared_ptr<platform::ScaledClock> m_ScaledClock;
  std::optional<support::WorkingFolder> m_WorkingFolder;
  std::unique_ptr<TMuxDeviceFOM> m_Device;
  std::unique_ptr<TDeviceEvents> m_Events;
};

struct BoardCase {
  const char* name;
  Board board;
  int sw1, sw2;
  int32_t error;  // 0: activates
  int32_t common, selectable;
};

class FomDeviceBoards : public FomDevice, public ::testing::WithParamInterface<BoardCase> {};

TEST_P(FomDeviceBoards, ActivationReadsTheLayout) {
  const auto& c = GetParam();
  ASSERT_TRUE(Sim().Configure(MakeBoard(c.board, c.sw1, c.sw2)));
  auto& fom = MakeDevice();
  bool active = Activate();
  EXPECT_EQ(active, c.error == 0) << m_Events->ErrorList();
  if (c.error == 0) {
    EXPECT_TRUE(m_Events->Errors.empty()) << m_Events->ErrorList();
    EXPECT_EQ(fom.CommonChannelCount(), c.common);
    EXPECT_EQ(fom.SelectableChannelCount(), c.selectable);
    EXPECT_GE(m_Events->Statuses, 1);
  } else {
    ASSERT_EQ(m_Events->Errors.size(), 1u) << m_Events->ErrorList();
    EXPECT_EQ(m_Events->Errors[0].first, c.error);
    EXPECT_EQ(m_Events->Errors[0].second, TMuxDeviceFOM::ErrorText(c.error));
    EXPECT_EQ(fom.CommonChannelCount(), 1);
    EXPECT_EQ(fom.SelectableChannelCount(), 16);
  }
}

INSTANTIATE_TEST_SUITE_P(Boards, FomDeviceBoards,
                         ::testing::Values(BoardCase{"Single", Board::Single, 0, 0, 0, 1, 16},
                                           BoardCase{"Hub00", Board::Hub, 0, 0, 0, 4, 4},
                                           BoardCase{"Hub10", Board::Hub, 1, 0, 0, 2, 8},
                                           BoardCase{"Hub11", Board::Hub, 1, 1, 0, 1, 16},
                                           BoardCase{"Hub01", Board::Hub, 0, 1, -60, 1, 16},
                                           BoardCase{"NoBoard", Board::None, 0, 0, -58, 1, 16}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FomDevice, ErrorTexts) {
  EXPECT_EQ(TMuxDeviceFOM::ErrorText(-1), "FOM failed to connect, No power or a disconnected cable");
  EXPECT_EQ(TMuxDeviceFOM::ErrorText(-4), "FOM: Lost power or a cable is disconnected ");
  EXPECT_EQ(TMuxDeviceFOM::ErrorText(-59), "FOM reference search failed");
  EXPECT_EQ(TMuxDeviceFOM::ErrorText(-11), "Unknown FOM error, code: -11");
}

TEST_F(FomDevice, ConnectionTypeNoneFails) {
  auto& fom = MakeDevice();
  fom.SetConnectionType(fom::ctNone);
  EXPECT_FALSE(Activate());
  ASSERT_EQ(m_Events->Errors.size(), 1u) << m_Events->ErrorList();
  EXPECT_EQ(m_Events->Errors[0].first, -1);
  EXPECT_EQ(m_Events->Errors[0].second, "FOM failed to connect, No power or a disconnected cable");
}

TEST_F(FomDevice, HubTwoByEightGoesToChannelEightAndRests) {
  auto& fom = MakeDevice();
  ASSERT_TRUE(Activate());
  EXPECT_EQ(fom.CommonChannelCount(), 2);
  EXPECT_EQ(fom.SelectableChannelCount(), 8);
  int moves = m_Events->Moves;
  fom.SetCurrentChannel(8);
  EXPECT_EQ(fom.CurrentPosition(), 8);
  EXPECT_FALSE(Sim().Moving());
  EXPECT_EQ(m_Events->Moves, moves + 1);
  EXPECT_TRUE(m_Events->RestingAtMove);
  for (auto id : m_Events->Threads) EXPECT_EQ(id, std::this_thread::get_id()) << "a report ran off the GUI thread";
}

TEST_F(FomDevice, SamePositionReportsWithoutMoving) {
  auto& fom = MakeDevice();
  ASSERT_TRUE(Activate());
  fom.SetCurrentChannel(5);
  double at = Sim().RawPosition();
  int moves = m_Events->Moves;
  fom.SetCurrentChannel(5);
  EXPECT_EQ(m_Events->Moves, moves + 1);
  EXPECT_EQ(Sim().RawPosition(), at);
  EXPECT_EQ(fom.CurrentPosition(), 5);
  fom.SetCurrentChannel(0);
  EXPECT_EQ(fom.CurrentPosition(), 5) << "position 0 is no request";
}

TEST_F(FomDevice, FailedMoveKeepsThePositionAndTheNextRequestWaits) {
  auto& fom = MakeDevice();
  ASSERT_TRUE(Activate());
  fom.SetCurrentChannel(3);
  Sim().InjectFailure("PhidgetStepper_setTargetPosition");
  fom.SetCurrentChannel(6);
  EXPECT_EQ(fom.CurrentPosition(), 3);
  ASSERT_EQ(m_Events->Errors.size(), 1u) << m_Events->ErrorList();
  fom.SetCurrentChannel(6);
  EXPECT_EQ(fom.CurrentPosition(), 6) << "the failed move's code ended the next request's wait";
  EXPECT_FALSE(Sim().Moving());
  EXPECT_EQ(m_Events->Errors.size(), 1u) << m_Events->ErrorList();
}

TEST_F(FomDevice, InactiveRequestsReturnAtOnce) {
  auto& fom = MakeDevice();
  for (int i = 0; i < 2; ++i) {
    fom.SetCurrentChannel(4);
    EXPECT_EQ(fom.CurrentPosition(), 0);
    EXPECT_FALSE(fom.IsMoving());
  }
  EXPECT_EQ(m_Events->Moves, 0);
}

class FomDeviceSearch : public FomDevice, public ::testing::WithParamInterface<Board> {};

TEST_P(FomDeviceSearch, SensorNeverSeenFailsTheActivation) {
  auto config = MakeBoard(GetParam(), 1, 1);
  config.sensorPresent = false;
  ASSERT_TRUE(Sim().Configure(config));
  auto& fom = MakeDevice();
  EXPECT_FALSE(Activate());
  ASSERT_TRUE(WaitProcessingMessagesUntil([&] { return Sim().OpenChannels() == 0; }, kPatienceMs));
  ASSERT_EQ(m_Events->Errors.size(), 1u) << m_Events->ErrorList();
  EXPECT_EQ(m_Events->Errors[0].first, -59);
  EXPECT_EQ(m_Events->Errors[0].second, "FOM reference search failed");
  EXPECT_FALSE(fom.IsActive());
}

INSTANTIATE_TEST_SUITE_P(Boards, FomDeviceSearch, ::testing::Values(Board::Single, Board::Hub));

// --- The sequence on the motor ---

// Sets the steps {position, settling, delay}, one measurement each, and enables the sequencer.
void SetSteps(TMuxDeviceFOM& fom, const std::vector<std::array<int32_t, 3>>& steps) {
  for (const auto& [position, settling, delay] : steps) {
    const int32_t index = fom.StepCount();
    fom.AddSequenceStep();
    fom.SetStepPosition(index, position);
    fom.SetStepSettlingTime(index, settling);
    fom.SetStepDelay(index, delay);
  }
  fom.SetSequencerEnabled(true);
}

class FomStoppedInALongSettling : public FomDevice, public ::testing::WithParamInterface<bool> {};

// Position 3 settles ten hours. Stopped there, the motor's thread ends that settling too, and the next Start
// (inside the stopped move's wait, or after it) moves to its first position at once: the clock, 25 times real
// time, has not reached ten minutes when it stands there.
TEST_P(FomStoppedInALongSettling, TheNextStartMovesAtOnce) {
  const bool together = GetParam();
  using std::chrono::minutes;
  auto& fom = MakeDevice();
  ASSERT_TRUE(Activate());
  SetSteps(fom, {{2, 200, 150}, {3, 36000000, 150}});
  StartSequenceAndMove(fom);
  ASSERT_EQ(fom.CurrentPosition(), 2);
  const double atTwo = Sim().RawPosition();

  platform::Clock::Duration stoppedAt{0}, startedAt{0}, movedAt{0};
  int32_t positionAfterStart = -2;
  const auto start = [&] {
    startedAt = m_ScaledClock->Now();
    StartSequenceAndMove(fom);
    movedAt = m_ScaledClock->Now();
    positionAfterStart = fom.CurrentPosition();
  };
  QTimer watch;
  watch.setInterval(1);
  QObject::connect(&watch, &QTimer::timeout, [&] {
    // At position 3, settling: the motor at rest where position 2 is not, the move not yet reported.
    if (fom.CurrentStep() != 1 || fom.CurrentPosition() >= 0 || Sim().Moving() || Sim().RawPosition() == atTwo) return;
    watch.stop();
    stoppedAt = m_ScaledClock->Now();
    fom.StopMeasurement();
    if (together) start();
  });
  watch.start();
  NextSequenceStep(fom);
  ASSERT_NE(stoppedAt, platform::Clock::Duration(0)) << "the settling at position 3 was not seen";
  if (!together) {
    EXPECT_LT(m_ScaledClock->Now() - stoppedAt, minutes(10)) << "the stopped move's wait sat out its settling";
    ASSERT_TRUE(WaitProcessingMessagesUntil([&] { return !fom.IsMoving(); }, kPatienceMs));
    EXPECT_LT(m_ScaledClock->Now() - stoppedAt, minutes(10)) << "the thread sat out the stopped settling";
    start();
  }
  EXPECT_EQ(positionAfterStart, 2);
  EXPECT_LT(movedAt - startedAt, minutes(10)) << "the Start waited for the stopped settling";
  EXPECT_TRUE(m_Events->Errors.empty()) << m_Events->ErrorList();
}

INSTANTIATE_TEST_SUITE_P(Presses, FomStoppedInALongSettling, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "StopAndStartTogether" : "StopThenStart"; });

// On the hub's default layout (4 x 4) position 8 does not exist: its step is not measured, the sequence goes on
// with the next step at once, and the error names the step and the position, once in the run. A move that fails
// on the motor is told in the multiplexer's words, naming the step too.
TEST_F(FomDevice, AStepWhoseMoveFailsIsNotMeasured) {
  ASSERT_TRUE(Sim().Configure(MakeBoard(Board::Hub, 0, 0)));
  auto& fom = MakeDevice();
  ASSERT_TRUE(Activate());
  ASSERT_EQ(fom.SelectableChannelCount(), 4);
  SetSteps(fom, {{2, 200, 150}, {8, 200, 150}, {3, 200, 150}});
  StartSequenceAndMove(fom);
  ASSERT_EQ(fom.CurrentPosition(), 2);
  const auto afterDelay = [&] {
    const auto from = m_ScaledClock->Now();
    ASSERT_TRUE(WaitProcessingMessagesUntil(
        [&] { return m_ScaledClock->Now() - from > std::chrono::milliseconds(150); }, kPatienceMs));
  };
  afterDelay();
  NextSequenceStep(fom);
  EXPECT_EQ(fom.CurrentStep(), 2) << "the round after the move would be the failed step's";
  EXPECT_EQ(fom.CurrentPosition(), 3);
  ASSERT_EQ(m_Events->Errors.size(), 1u) << m_Events->ErrorList();
  EXPECT_EQ(m_Events->Errors[0],
            (std::pair<int32_t, std::string>{kErrorStepNotReached, "sequence step 2 (position 8)"}));

  // The motor refuses the move to step 1's position.
  afterDelay();
  Sim().InjectFailure("PhidgetStepper_setTargetPosition");
  NextSequenceStep(fom);
  // Step 2 cannot be reached either, told once in the run: step 3 is next, where the motor stands.
  ASSERT_EQ(m_Events->Errors.size(), 2u) << m_Events->ErrorList();
  const int32_t code = m_Events->Errors[1].first;
  EXPECT_LT(code, 0);
  EXPECT_EQ(m_Events->Errors[1].second, TMuxDeviceFOM::ErrorText(code) + ", sequence step 1 (position 2)");
  EXPECT_EQ(fom.CurrentStep(), 2);
  EXPECT_EQ(fom.CurrentPosition(), 3);
  EXPECT_TRUE(fom.SequenceRunning());
}

// The motor's reports carry the number of the request they answer. The stopped run's move, whose failure is reported
// after the next run's first step was asked, is told as that move's failure: it names no step and does not count as
// the step's, whose own failure is then told naming it (the motor refuses it), once.
TEST_F(FomDevice, AStoppedRunsMoveThatFailsLaterIsNotTheNextRunsStep) {
  auto& fom = MakeDevice();
  ASSERT_TRUE(Activate());
  SetSteps(fom, {{4, 200, 150}, {3, 200, 150}});
  StartSequenceAndMove(fom);
  NextSequenceStep(fom);
  ASSERT_EQ(fom.CurrentPosition(), 3);
  const uint64_t stoppedRunsMove = fom.MovementThread().LastRequest();
  fom.StopMeasurement();
  Sim().InjectFailure("PhidgetStepper_setTargetPosition");
  ASSERT_TRUE(fom.StartSequence());
  // What the thread posts for a move that failed, here the stopped run's, arriving in the next run's first move.
  ASSERT_TRUE(winmsg_PostMessage(fom.DeviceId, fom::WM_FOM_ERROR,
                                 static_cast<uintptr_t>(static_cast<intptr_t>(fom::kFomMoveFailed)),
                                 static_cast<intptr_t>(stoppedRunsMove)));
  FinishStepMove(fom);
  ASSERT_EQ(m_Events->Errors.size(), 2u) << m_Events->ErrorList();
  std::vector<std::pair<int32_t, std::string>> errors = m_Events->Errors;
  std::sort(errors.begin(), errors.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  EXPECT_EQ(errors[0], (std::pair<int32_t, std::string>{fom::kFomMoveFailed, "FOM moving to position failed"}));
  EXPECT_EQ(errors[1].second, TMuxDeviceFOM::ErrorText(errors[1].first) + ", sequence step 1 (position 4)");
  EXPECT_EQ(fom.CurrentStep(), 1) << "the failed step would be measured";
  EXPECT_EQ(fom.CurrentPosition(), 3);
}

// A window's move whose motor never reports its end (the board's events held) is given up and told as a failed
// move once its bound has passed: its settling and a minute from its ask, on the clock the motor runs by.
TEST_F(FomDevice, AWindowsMoveThatNeverEndsIsGivenUpAfterItsSettlingAndAMinute) {
  using std::chrono::seconds;
  auto& fom = MakeDevice();
  ASSERT_TRUE(Activate());
  fom.SetSettlingTime(30000);
  Sim().HoldEvents(true);
  const auto from = m_ScaledClock->Now();
  fom.SetCurrentChannel(3);
  const auto took = m_ScaledClock->Now() - from;
  Sim().HoldEvents(false);
  EXPECT_GE(took, seconds(90)) << "a bound without the settling";
  // A minute of real time is 25 on this clock.
  EXPECT_LT(took, std::chrono::minutes(10)) << "a bound on another clock, or one for each of its waits";
  EXPECT_EQ(fom.CurrentPosition(), 1);
  ASSERT_EQ(m_Events->Errors.size(), 1u) << m_Events->ErrorList();
  EXPECT_EQ(m_Events->Errors[0],
            (std::pair<int32_t, std::string>{fom::kFomMoveFailed, "FOM moving to position failed"}));
}

// A channel's save asked in a run moves the motor to the channel's position. Stopped while that move settles for
// twenty minutes, the save's move is given up with the run: the next Start moves to its first step at once.
TEST_F(FomDevice, AStopGivesUpASavesMoveAndTheNextStartMovesAtOnce) {
  using std::chrono::minutes;
  TRecordingHost host;
  auto& fom = MakeDevice();
  host.List(&fom);
  ASSERT_TRUE(Activate());
  SetSteps(fom, {{2, 200, 150}});
  StartSequenceAndMove(fom);
  ASSERT_EQ(fom.CurrentPosition(), 2);
  host.Running = true;
  fom.SetSettlingTime(20 * 60000);
  EXPECT_TRUE(fom.MoveWithSequencerPaused(5));
  ASSERT_TRUE(fom.MoveAsked());
  ASSERT_TRUE(WaitProcessingMessagesUntil(
      [&] { return !fom.StepMoveUnderWay() || fom.MovementThread().CurrentPosition() == 5u; }, kPatienceMs));
  ASSERT_TRUE(fom.MoveAsked()) << "the save's move did not settle";
  const auto stoppedAt = m_ScaledClock->Now();
  fom.StopMeasurement();
  EXPECT_FALSE(fom.MoveAsked());
  // The stop gives the channel's save up, and with it the pause.
  fom.RestoreSequencer();
  host.Running = false;
  StartSequenceAndMove(fom);
  EXPECT_EQ(fom.CurrentPosition(), 2);
  EXPECT_LT(m_ScaledClock->Now() - stoppedAt, minutes(10)) << "the Start waited for the save's settling";
  EXPECT_TRUE(m_Events->Errors.empty()) << m_Events->ErrorList();
}

// A motor with a sequence holds a run's start while it finds its reference position (not yet, saying why), and lets
// it begin once connected; one whose search failed cannot run its sequence, and says why. Without its sequencer on,
// nothing is held.
TEST_F(FomDevice, ASequenceIsReadyOnceTheReferenceIsFound) {
  for (const bool found : {true, false}) {
    SCOPED_TRACE(found ? "found" : "not found");
    auto config = MakeBoard(Board::Hub, 1, 0);
    config.sensorPresent = found;
    ASSERT_TRUE(Sim().Configure(config));
    auto& fom = MakeDevice();
    std::string why;
    EXPECT_EQ(fom.ReadyForSequence(why), TSequenceReadiness::Ready) << "no sequence";
    SetSteps(fom, {{2, 200, 150}});
    fom.Activate();
    EXPECT_EQ(fom.ReadyForSequence(why), TSequenceReadiness::NotYet);
    EXPECT_EQ(why, "\"FOM0000001\" is finding its reference position: its sequence begins once it has.");
    EXPECT_EQ(fom.CurrentPosition(), 0);
    ASSERT_TRUE(WaitProcessingMessagesUntil([&] { return fom.ReadyForSequence(why) != TSequenceReadiness::NotYet; },
                                            kPatienceMs));
    if (found) {
      EXPECT_TRUE(fom.IsActive());
      EXPECT_EQ(fom.ReadyForSequence(why), TSequenceReadiness::Ready);
    } else {
      EXPECT_EQ(fom.ReadyForSequence(why), TSequenceReadiness::Cannot);
      EXPECT_EQ(why,
                "\"FOM0000001\" did not find its reference position (FOM reference search failed): its sequence "
                "cannot be measured.");
      fom.SetSequencerEnabled(false);
      EXPECT_EQ(fom.ReadyForSequence(why), TSequenceReadiness::Ready);
    }
    ASSERT_TRUE(WaitProcessingMessagesUntil([&] { return !fom.IsMoving(); }, kPatienceMs));
    m_Events.reset();
    m_Device.reset();
  }
}

// A sequence set while the multiplexer's layout was not yet known is told once the motor reports it, in a note
// that lets a measurement of other spectrometers go on.
TEST_F(FomDevice, AStepBeyondTheLayoutFoundAtConnectionIsTold) {
  auto sink = std::make_shared<TRecordingMessageSink>();
  auto previous = SetUserMessageSink(sink);
  ASSERT_TRUE(Sim().Configure(MakeBoard(Board::Hub, 0, 0)));
  auto& fom = MakeDevice();
  SetSteps(fom, {{2, 200, 150}, {8, 200, 150}});
  EXPECT_TRUE(sink->TimedMessages().empty()) << "16 positions before the connection";
  ASSERT_TRUE(Activate());
  ASSERT_EQ(sink->TimedMessages().size(), 1u);
  EXPECT_EQ(sink->TimedMessages()[0].Text,
            "The sequence of FOM0000001 has positions it cannot reach: step 2 (position 8). A step at such a position "
            "is not measured.");
  EXPECT_TRUE(sink->UserMessages().empty()) << "a box while others may measure";
  SetUserMessageSink(previous);
}

TEST_F(FomDevice, DeactivateDuringAMoveEndsTheWait) {
  auto& fom = MakeDevice();
  ASSERT_TRUE(Activate());
  bool asked = false;
  // Once the motor turns, the user deactivates: the request's wait ends with the position kept. The
  // clock runs again only after the request, so that the move cannot end before it however late this
  // thread comes.
  QTimer watch;
  watch.setInterval(1);
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (!asked && Sim().Moving()) {
      fom.Deactivate();
      m_ScaledClock->SetSpeed(kClockSpeed);
      asked = true;
    }
  });
  watch.start();
  // Frozen, the motor stays in motion until the timer has seen it turn.
  m_ScaledClock->SetSpeed(0);
  fom.SetCurrentChannel(8);
  EXPECT_TRUE(asked);
  EXPECT_EQ(fom.CurrentPosition(), 1);
  ASSERT_TRUE(WaitProcessingMessagesUntil([&] { return !fom.IsActive(); }, kPatienceMs));
  EXPECT_EQ(Sim().OpenChannels(), 0);
}

TEST_F(FomDevice, DestroyWhileTheMotorTurns) {
  auto& fom = MakeDevice();
  fom.Activate();
  // The reference search turns the motor inside the library: the thread ends after it and closes.
  ASSERT_TRUE(WaitProcessingMessagesUntil([&] { return Sim().Moving(); }, kPatienceMs));
  m_Events.reset();
  m_Device.reset();
  EXPECT_EQ(Sim().OpenChannels(), 0);
}

TEST_F(FomDevice, Rs232VariantConnectsOnItsPort) {
  EnvGuard driver(CHANSWITCH_ENVIRONMENT_VARIABLE, SCRIPTED_CHANSWITCH);
  void* control = ::dlopen(SCRIPTED_CHANSWITCH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(control, nullptr);
  auto configure = reinterpret_cast<ChanswitchScriptConfigureFn>(::dlsym(control, kChanswitchScriptConfigure));
  auto calls = reinterpret_cast<ChanswitchScriptCallsFn>(::dlsym(control, kChanswitchScriptCalls));
  ASSERT_NE(configure, nullptr);
  configure("");
  auto& fom = MakeDevice();
  fom.SetConnectionType(fom::ctRS232);
  fom.SetConnectionPort(5);
  ASSERT_TRUE(Activate());
  EXPECT_EQ(fom.GetFomType(), 0);
  EXPECT_EQ(fom.CommonChannelCount(), 1);
  EXPECT_EQ(fom.SelectableChannelCount(), 16);
  fom.SetCurrentChannel(9);
  EXPECT_EQ(fom.CurrentPosition(), 9);
  m_Device.reset();
  char record[512];
  calls(record, sizeof record);
  EXPECT_EQ(std::string(record), "Init(0,5,1);GotoReference;Goto(1);Status;Goto(9);Status;Close");
  EXPECT_EQ(Sim().OpenChannels(), 0) << "the USB motor was never touched";
  ::dlclose(control);
}

TEST_F(FomDevice, SecondMultiplexerFailsItsActivation) {
  MakeDevice();
  ASSERT_TRUE(Activate());
  TMuxDeviceFOM second(MakeIdentity("FOM0000002"));
  TDeviceEvents secondEvents(second);
  second.Activate();
  ASSERT_TRUE(WaitProcessingMessagesUntil([&] { return !secondEvents.Errors.empty(); }, kPatienceMs));
  EXPECT_EQ(secondEvents.Errors[0].first, -1);
  EXPECT_FALSE(second.IsActive());
  EXPECT_TRUE(m_Device->IsActive());
}

// With the debug log on ("Save log information"), the motor library writes its own log from its first
// line on every connection, however the connection is asked for: an activation whose device list says
// the multiplexer was active (as the program's start has it: the list asks the thread to connect before
// the activation goes on), and an experiment's device list read while the multiplexer is inactive after
// a connection made with the log off.
TEST_F(FomDevice, TheMotorLibrarysLogFollowsTheDebugLogFromItsFirstLine) {
  struct LogBack {
    ~LogBack() { FollowSaveLogInfo(false); }
  } logBack;
  const std::filesystem::path motorLog = m_Dir.path() / "fibrotor.log";
  const auto lines = [&] {
    std::vector<std::string> texts;
    std::ifstream in(motorLog);
    for (std::string line; std::getline(in, line);)
      if (const auto at = line.find(" - "); at != std::string::npos) texts.push_back(line.substr(at + 3));
    return texts;
  };
  const auto expectLoggedFromTheFirstLine = [&] {
    const std::vector<std::string> texts = lines();
    ASSERT_GE(texts.size(), 2u) << "no motor log";
    EXPECT_EQ(texts[0], "Start Fom logging");
    EXPECT_EQ(texts[1], "init");
  };
  // A multiplexer the device list holds as active.
  {
    FollowSaveLogInfo(false);
    auto& fom = MakeDevice();
    ASSERT_TRUE(Activate());
    fom.SaveToDeviceList(true);
    m_Device.reset();
    m_Events.reset();
  }
  {
    SCOPED_TRACE("activated, the device list saying active");
    std::filesystem::remove(motorLog);
    FollowSaveLogInfo(true);
    MakeDevice();
    ASSERT_TRUE(Activate());
    expectLoggedFromTheFirstLine();
    m_Device.reset();
    m_Events.reset();
  }
  {
    SCOPED_TRACE("the device list read again while inactive");
    FollowSaveLogInfo(false);
    auto& fom = MakeDevice();
    ASSERT_TRUE(Activate());
    fom.Deactivate();
    ASSERT_TRUE(WaitProcessingMessagesUntil([&] { return !fom.IsActive(); }, kPatienceMs));
    std::filesystem::remove(motorLog);
    FollowSaveLogInfo(true);
    fom.LoadFromDeviceList();
    ASSERT_TRUE(WaitProcessingMessagesUntil([&] { return fom.IsActive() && fom.CurrentPosition() == 1; }, kPatienceMs));
    expectLoggedFromTheFirstLine();
  }
}

TEST_F(FomDevice, ActivatedRoundTrip) {
  auto& fom = MakeDevice();
  fom.SetConnectionPort(4);
  ASSERT_TRUE(Activate());
  fom.SaveToDeviceList(true);
  m_Device.reset();
  m_Events.reset();
  ASSERT_EQ(Sim().OpenChannels(), 0);

  auto& loaded = MakeDevice();
  loaded.LoadFromDeviceList();
  EXPECT_EQ(loaded.GetConnectionPort(), 4u);
  EXPECT_EQ(loaded.GetConnectionType(), fom::ctUSB);
  ASSERT_TRUE(
      WaitProcessingMessagesUntil([&] { return loaded.IsActive() && loaded.CurrentPosition() == 1; }, kPatienceMs))
      << "a device saved active activates again while loading";
  loaded.Deactivate();
  ASSERT_TRUE(WaitProcessingMessagesUntil([&] { return !loaded.IsActive(); }, kPatienceMs));
  loaded.SaveToDeviceList(true);
  m_Device.reset();
  m_Events.reset();
  auto& again = MakeDevice();
  again.LoadFromDeviceList();
  WaitProcessingMessages(50);
  EXPECT_FALSE(again.IsActive());
  EXPECT_EQ(again.MovementThread().State(), fom::NOT_CONNECTED);
}

}  // namespace
}  // namespace lumetra8::test
