// A multiplexer's sequence under the device manager, pressed Start and Stop on: a beam combiner on an emulated
// board stopped while a position settles for hours, and the motorised multiplexer on the simulated hub with a
// step at a position it does not have. The next Start measures its first position at once, with the outputs
// there; a step whose move failed is not measured, and a sequence with no step to reach measures nothing (also a
// switch or beam combiner no spectrometer drives). A first step where the switch already stands settles its own time.
// A channel's auto-configure gives the sequence back however it ends; a Start while the motor finds its reference
// begins at the sequence's first position.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "DeviceManagerTestSupport.h"
#include "SharedSource/GuiHelpers.h"
#include "SharedSource/NestedWait.h"
#include "devices/ErrorReport.h"
#include "devices/MuxDeviceBeamCombiner.h"
#include "devices/MultiplexChannel.h"
#include "devices/MuxDeviceFOM.h"
#include "SimulatedMotorBoard.h"
#include "support/WorkingFolder.h"

namespace lumetra8::test {
namespace {

using namespace std::chrono_literals;

// The switch's settling, the motor and the sequence's delays follow this clock.
constexpr double kClockSpeed = 25;
// Ten minutes, at the clock's speed 24 s: a settling the tests see end by itself only where a Stop does not end it.
constexpr int kLongMs = 600000;

class DeviceManagerSequenceSteps : public DeviceManagerTest {
 protected:
  void SetUp() override {
    DeviceManagerTest::SetUp();
    m_Clock = std::make_shared<platform::ScaledClock>(kClockSpeed);
    platform::SetClock(m_Clock);
    // The motor library works in the test's folder.
    m_WorkingFolder.emplace(m_Dir.path());
    TDelegateList::AddValue(m_Manager->OnNewData, TValueEvent(this, &DeviceManagerSequenceSteps::Shown));
  }
  void TearDown() override {
    TDelegateList::RemoveValue(m_Manager->OnNewData, TValueEvent(this, &DeviceManagerSequenceSteps::Shown));
    DeviceManagerTest::TearDown();
    m_WorkingFolder.reset();
  }
  // What the window sees of each round: the multiplexer's step and position, and the board's outputs 7 and 4.
  struct TShown {
    int32_t Step;
    int32_t Position;
    std::array<int, 2> Outputs;
    bool operator==(const TShown& other) const {
      return Step == other.Step && Position == other.Position && Outputs == other.Outputs;
    }
  };
  friend void PrintTo(const TShown& shown, std::ostream* os) {
    *os << "step " << shown.Step + 1 << ", position " << shown.Position << ", outputs 7 and 4: " << shown.Outputs[0]
        << shown.Outputs[1];
  }
  void Shown(void*, int32_t) {
    if (m_Multiplexer == nullptr) return;
    const auto& board = m_Usb.begin()->second->Board();
    m_Shown.push_back({m_Multiplexer->CurrentStep(),
                       m_Multiplexer->CurrentPosition(),
                       {board.DigitalOutput(7), board.DigitalOutput(4)}});
  }
  // Steps {position, settling, delay} of one measurement each, the sequencer on.
  void SetSteps(const std::vector<std::array<int32_t, 3>>& steps) {
    for (const auto& [position, settling, delay] : steps) {
      const int32_t index = m_Multiplexer->StepCount();
      m_Multiplexer->AddSequenceStep();
      m_Multiplexer->SetStepPosition(index, position);
      m_Multiplexer->SetStepSettlingTime(index, settling);
      m_Multiplexer->SetStepDelay(index, delay);
    }
    m_Multiplexer->SetSequencerEnabled(true);
  }
  // Runs `act` once, at the first round of the GUI thread's events in which `when` holds, inside the manager's
  // and the devices' waits too.
  void ActWhen(std::function<bool()> when, std::function<void()> act) {
    auto watch =
        std::make_shared<std::pair<std::function<bool()>, std::function<void()>>>(std::move(when), std::move(act));
    Watch(watch);
  }
  static void Watch(std::shared_ptr<std::pair<std::function<bool()>, std::function<void()>>> watch) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [watch] {
          if (!watch->first()) {
            Watch(watch);
            return;
          }
          watch->second();
        },
        Qt::QueuedConnection);
  }
  static bool NoWaitRuns() { return !TNestedWait::Running(); }
  std::string ErrorLog() const { return ReadBytes(TErrorReport().ErrorLogPath()); }

  std::shared_ptr<platform::ScaledClock> m_Clock;
  std::optional<support::WorkingFolder> m_WorkingFolder;
  TMultiplexerBase* m_Multiplexer = nullptr;
  std::vector<TShown> m_Shown;
};

class BeamCombinerStopped : public DeviceManagerSequenceSteps, public ::testing::WithParamInterface<bool> {};

// Channel 1 settles 200 ms, channel 2 ten minutes. Stopped in channel 2's settling, the next Start (pressed
// together with the Stop, or after it) measures channel 1 at once, its outputs set: the first round of the new run
// is step 1's, on channel 1, with output 7 on and 4 off, long before channel 2's settling would have ended.
TEST_P(BeamCombinerStopped, TheNextStartMeasuresItsFirstPositionAtOnce) {
  const bool together = GetParam();
  THWDevice& board = Listed("BEAM00001", 150ms);
  m_Multiplexer = static_cast<TMuxDeviceBeamCombiner*>(
      m_Manager->AddDeviceAndUpdate(kDeviceKindBeamCombiner, MakeIdentity("BC00000001"), nullptr, 0));
  ASSERT_NE(m_Multiplexer, nullptr);
  m_Multiplexer->SetCommonChannelDevice(0, &board);
  SetSteps({{1, 200, 150}, {2, kLongMs, 150}});
  m_Manager->SetScanMode(kScanModeContinuous);
  const auto& outputs = m_Usb["BEAM00001"]->Board();

  bool stopped = false;
  platform::Clock::Duration stoppedAt{0};
  platform::Clock::Duration firstRoundAt{0};
  ActWhen([&] { return m_Multiplexer->CurrentStep() == 1 && outputs.DigitalOutput(4) == 1; },
          [&] {
            stopped = true;
            stoppedAt = m_Clock->Now();
            m_Manager->Ask({TRunCommand::StartStop});
            if (together) m_Manager->Ask({TRunCommand::StartStop});
          });
  // The new run's first round shown, it is stopped: its next step would settle as long.
  const std::size_t shownBefore = 1;
  ActWhen([&] { return m_Shown.size() > shownBefore; },
          [&] {
            firstRoundAt = m_Clock->Now();
            m_Manager->Ask({TRunCommand::StartStop});
          });
  m_Manager->Ask({TRunCommand::StartStop});
  ASSERT_TRUE(PumpUntil([&] { return stopped; }, 60000));
  if (!together) {
    ASSERT_TRUE(PumpUntil(NoWaitRuns, 60000)) << "the stopped move's wait sat out its settling";
    EXPECT_FALSE(m_Manager->RunUnderWay());
    m_Manager->Ask({TRunCommand::StartStop});
  }
  ASSERT_TRUE(PumpUntil([&] { return m_Shown.size() > shownBefore && NoWaitRuns(); }, 60000))
      << "the Start measured nothing while the stopped position settled";
  EXPECT_EQ(m_Shown[0], (TShown{0, 1, {1, 0}}));
  EXPECT_EQ(m_Shown[shownBefore], (TShown{0, 1, {1, 0}})) << "the new run's first round";
  EXPECT_LT(firstRoundAt - stoppedAt, std::chrono::milliseconds(kLongMs))
      << "the Start waited for the stopped settling";
  EXPECT_FALSE(m_Manager->RunUnderWay());
  EXPECT_TRUE(UserMessages().empty()) << UserMessages().front();
  EXPECT_EQ(ErrorLog(), "");
}

INSTANTIATE_TEST_SUITE_P(Presses, BeamCombinerStopped, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "StopAndStartTogether" : "StopThenStart"; });

// The beam combiner stands at channel 1, put there with a short settling (the user's choice in its panel after a
// run whose last step settled briefly). The next run's first step, on channel 1, settles ten seconds: its first
// round comes once those have passed since the switch.
TEST_F(DeviceManagerSequenceSteps, AFirstStepWhereTheSwitchStandsSettlesItsOwnTime) {
  THWDevice& board = Listed("BEAM00002", 150ms);
  m_Multiplexer = static_cast<TMuxDeviceBeamCombiner*>(
      m_Manager->AddDeviceAndUpdate(kDeviceKindBeamCombiner, MakeIdentity("BC00000002"), nullptr, 0));
  ASSERT_NE(m_Multiplexer, nullptr);
  m_Multiplexer->SetCommonChannelDevice(0, &board);
  constexpr int32_t kFirstSettlingMs = 10000;
  SetSteps({{1, kFirstSettlingMs, 150}, {2, 200, 150}});
  m_Multiplexer->SetSettlingTime(200);
  const platform::Clock::Duration switchedFrom = m_Clock->Now();
  m_Multiplexer->SetCurrentChannel(1);
  ASSERT_EQ(m_Multiplexer->CurrentPosition(), 1);

  platform::Clock::Duration firstRoundAt{0};
  ActWhen([&] { return !m_Shown.empty(); },
          [&] {
            firstRoundAt = m_Clock->Now();
            m_Manager->Ask({TRunCommand::StartStop});
          });
  m_Manager->SetScanMode(kScanModeContinuous);
  m_Manager->Ask({TRunCommand::StartStop});
  ASSERT_TRUE(PumpUntil([&] { return !m_Shown.empty() && !m_Manager->RunUnderWay() && NoWaitRuns(); }, 60000));
  EXPECT_EQ(m_Shown[0], (TShown{0, 1, {1, 0}}));
  EXPECT_GE(firstRoundAt - switchedFrom, std::chrono::milliseconds(kFirstSettlingMs))
      << "the first step waited the earlier, shorter settling";
  EXPECT_TRUE(UserMessages().empty()) << UserMessages().front();
  EXPECT_EQ(ErrorLog(), "");
}

// A switch's move is bounded by its settling and a margin for the threads that carry it, counted on the clock and in
// real time alike. The clock runs a hundred times real time here, and the GUI thread comes late at each move (as on a
// busy machine, or behind a window slow to draw): 300 ms held, 30 s on the clock, twice the margin. The moves still
// end as the switch reports them, each step is measured on its position, and nothing is told.
TEST_F(DeviceManagerSequenceSteps, ASwitchsMoveIsNotGivenUpWhileTheGuiThreadComesLate) {
  platform::SetClock(std::make_shared<platform::ScaledClock>(100));
  THWDevice& board = Listed("BEAM00003", 150ms);
  m_Multiplexer = static_cast<TMuxDeviceBeamCombiner*>(
      m_Manager->AddDeviceAndUpdate(kDeviceKindBeamCombiner, MakeIdentity("BC00000003"), nullptr, 0));
  ASSERT_NE(m_Multiplexer, nullptr);
  m_Multiplexer->SetCommonChannelDevice(0, &board);
  SetSteps({{1, 50, 150}, {2, 50, 150}});
  struct TLate {
    TDeviceManager* Manager;
    int Held = 0;
    void Wait(void*) {
      const TRunState state = Manager->RunState();
      if (state != TRunState::Starting && state != TRunState::MovingMultiplexer) return;
      ++Held;
      std::this_thread::sleep_for(300ms);
    }
  } late{m_Manager.get()};
  TDelegateList::AddNotify(m_Manager->OnStateWait, TNotifyEvent(&late, &TLate::Wait));
  ActWhen([&] { return m_Shown.size() >= 3; }, [&] { m_Manager->Ask({TRunCommand::StartStop}); });
  m_Manager->SetScanMode(kScanModeContinuous);
  m_Manager->Ask({TRunCommand::StartStop});
  const bool ended = PumpUntil([&] { return m_Shown.size() >= 3 && !m_Manager->RunUnderWay() && NoWaitRuns(); }, 60000);
  TDelegateList::RemoveNotify(m_Manager->OnStateWait, TNotifyEvent(&late, &TLate::Wait));
  ASSERT_TRUE(ended) << "the run did not measure three rounds and stop";
  EXPECT_GE(late.Held, 3) << "the GUI thread came late at the start's move and at each step's";
  ASSERT_GE(m_Shown.size(), 3u);
  EXPECT_EQ(m_Shown[0], (TShown{0, 1, {1, 0}}));
  EXPECT_EQ(m_Shown[1], (TShown{1, 2, {0, 1}}));
  EXPECT_EQ(m_Shown[2], (TShown{0, 1, {1, 0}}));
  EXPECT_TRUE(UserMessages().empty()) << UserMessages().front();
  EXPECT_EQ(ErrorLog(), "");
}

// A switch whose outputs no spectrometer is set to drive (a beam combiner's too) reaches none of its steps: the run
// ends before its first round and the error log says which steps and why, as for the motorised multiplexer; the next
// press is a Start.
TEST_F(DeviceManagerSequenceSteps, ASwitchWithNoControllingSpectrometerMeasuresNothing) {
  struct TCase {
    const char* Name;
    DeviceKind Kind;
    // Common channel 0 leads to the board (the fibre switches are driven by their parent, which none names).
    bool Bound;
  };
  THWDevice& board = Listed("NOCTRL001", 150ms);
  int n = 0;
  for (const TCase& c : {TCase{"fibre switch", kDeviceKindInlineSwitch, true},
                         TCase{"dual-shutter switch", kDeviceKindDualShutterSwitch, true},
                         TCase{"beam combiner", kDeviceKindBeamCombiner, false}}) {
    SCOPED_TRACE(c.Name);
    ++n;
    m_Multiplexer = static_cast<TMultiplexerBase*>(
        m_Manager->AddDeviceAndUpdate(c.Kind, MakeIdentity("SW0000000" + std::to_string(n)), nullptr, 0));
    ASSERT_NE(m_Multiplexer, nullptr);
    if (c.Bound) m_Multiplexer->SetCommonChannelDevice(0, &board);
    SetSteps({{1, 200, 150}, {2, 200, 150}});
    m_Shown.clear();
    m_Manager->SetScanMode(kScanModeContinuous);
    for (int press = 0; press < 2; ++press) {
      m_Manager->Ask({TRunCommand::StartStop});
      ASSERT_TRUE(PumpUntil([&] { return !m_Manager->RunUnderWay() && NoWaitRuns(); }, 60000))
          << "the run measured on through a switch that reaches no step";
      PumpFor(300);
      EXPECT_TRUE(m_Shown.empty()) << "a round was taken where the switch is not";
      EXPECT_FALSE(m_Manager->Measuring());
      EXPECT_FALSE(m_MeasuringWhenChanged) << "the window shows Stop";
    }
    const std::string log = ErrorLog();
    for (const char* told :
         {"Error in sequence step 1 (position 1) The accessory did not reach the step's position",
          "Error in sequence step 1 (position 1); sequence step 2 (position 2) No step of the sequence can be reached"})
      EXPECT_NE(log.find(told), std::string::npos) << log;
    TDeviceBase* gone = std::exchange(m_Multiplexer, nullptr);
    m_Manager->DeleteDeviceAndSort(gone);
  }
}

// A channel's Auto Configure holds the sequence on the channel's position while it tunes, and gives it back however
// it ends: tuned (in a run of its own from rest), or stopped in a run before it was. The next Start steps through the
// sequence again, both positions measured.
TEST_F(DeviceManagerSequenceSteps, AChannelsAutoConfigureGivesTheSequenceBackHoweverItEnds) {
  THWDevice& board = Listed("BEAM00003", 150ms);
  m_Multiplexer = static_cast<TMuxDeviceBeamCombiner*>(
      m_Manager->AddDeviceAndUpdate(kDeviceKindBeamCombiner, MakeIdentity("BC00000003"), nullptr, 0));
  ASSERT_NE(m_Multiplexer, nullptr);
  m_Multiplexer->SetCommonChannelDevice(0, &board);
  SetSteps({{1, 200, 150}, {2, 200, 150}});
  m_Manager->SetScanMode(kScanModeContinuous);
  const auto channelAt = [&](int32_t position) -> TMultiplexChannel* {
    for (int32_t i = 0; i < m_Manager->DeviceCount(); ++i)
      if (auto* channel = dynamic_cast<TMultiplexChannel*>(m_Manager->GetDevice(i));
          channel != nullptr && channel->ChannelPosition == position)
        return channel;
    return nullptr;
  };
  ASSERT_NE(channelAt(2), nullptr);
  const auto atRest = [&] { return !m_Manager->RunUnderWay() && NoWaitRuns(); };
  for (const bool fromRest : {true, false}) {
    SCOPED_TRACE(fromRest ? "tuned from rest" : "stopped in a run");
    if (fromRest) {
      m_Manager->Ask({TRunCommand::AutoConfigure, channelAt(2)->DeviceId});
      ASSERT_TRUE(PumpUntil([&] { return !channelAt(2)->m_AutoConfiguring; }, 60000)) << "the channel was not tuned";
      EXPECT_TRUE(m_Multiplexer->SequencerEnabled()) << "tuned, the sequencer stays paused";
      // The auto-configure's run goes on until the user stops it.
      m_Manager->Ask({TRunCommand::StartStop});
      ASSERT_TRUE(PumpUntil(atRest, 60000));
    } else {
      m_Manager->Ask({TRunCommand::StartStop});
      ASSERT_TRUE(PumpUntil([&] { return !m_Shown.empty(); }, 60000));
      m_Manager->Ask({TRunCommand::AutoConfigure, channelAt(2)->DeviceId});
      ASSERT_TRUE(channelAt(2)->m_AutoConfiguring);
      // Stopped before its first round has tuned it.
      m_Manager->Ask({TRunCommand::StartStop});
      ASSERT_TRUE(PumpUntil(atRest, 60000));
    }
    EXPECT_TRUE(m_Multiplexer->SequencerEnabled()) << "the sequencer stays paused";
    m_Shown.clear();
    m_Manager->Ask({TRunCommand::StartStop});
    ASSERT_TRUE(PumpUntil([&] { return m_Shown.size() >= 4; }, 60000));
    m_Manager->Ask({TRunCommand::StartStop});
    ASSERT_TRUE(PumpUntil(atRest, 60000));
    std::set<int32_t> positions;
    for (const TShown& shown : m_Shown) positions.insert(shown.Position);
    EXPECT_EQ(positions, (std::set<int32_t>{1, 2})) << "the run measured the tuned channel's position only";
  }
  EXPECT_TRUE(UserMessages().empty()) << UserMessages().front();
  EXPECT_EQ(ErrorLog(), "");
}

class MotorSteps : public DeviceManagerSequenceSteps {
 protected:
  // The motorised multiplexer on the hub's default layout, 4 x 4, at rest on position 1, its first common
  // channel leading to `board`.
  void ListMultiplexer(THWDevice& board) {
    ASSERT_TRUE(Sim().Configure(MakeBoard(phidget22sim::Board::Hub, 0, 0)));
    auto* fom = static_cast<TMuxDeviceFOM*>(
        m_Manager->AddDeviceAndUpdate(kDeviceKindMotorMultiplexer, MakeIdentity("FOM0000001"), nullptr, 0));
    ASSERT_NE(fom, nullptr);
    ASSERT_TRUE(WaitProcessingMessagesUntil([&] { return fom->IsActive() && !fom->IsMoving(); }, 60000))
        << "the motor did not find its start position";
    ASSERT_EQ(fom->SelectableChannelCount(), 4);
    fom->SetCommonChannelDevice(0, &board);
    m_Multiplexer = fom;
  }
};

// Position 8 does not exist on it: that step is not measured (every round is step 1's, on position 2) and the
// error names the step and the position, once in the run; the run goes on.
TEST_F(MotorSteps, AStepItCannotReachIsNotMeasured) {
  THWDevice& board = Listed("MOTOR0001", 150ms);
  ASSERT_NO_FATAL_FAILURE(ListMultiplexer(board));
  SetSteps({{2, 200, 150}, {8, 200, 150}});
  m_Manager->SetScanMode(kScanModeContinuous);
  m_Manager->Ask({TRunCommand::StartStop});
  ASSERT_TRUE(PumpUntil([&] { return m_Shown.size() >= 4; }, 60000));
  m_Manager->Ask({TRunCommand::StartStop});
  ASSERT_TRUE(PumpUntil(NoWaitRuns, 60000));
  for (const TShown& shown : m_Shown) {
    EXPECT_EQ(shown.Step, 0) << "a round was taken for the step whose move failed";
    EXPECT_EQ(shown.Position, 2);
  }
  const std::string log = ErrorLog();
  const std::string told =
      "Error in sequence step 2 (position 8) The accessory did not reach the step's position: the step is not measured "
      "code:-42";
  const std::size_t at = log.find(told);
  EXPECT_NE(at, std::string::npos) << log;
  EXPECT_EQ(log.find(told, at + 1), std::string::npos) << "told at each pass: " << log;
  EXPECT_EQ(log.find("code:-53"), std::string::npos) << "the motor was sent where it cannot go";
  EXPECT_FALSE(m_Manager->RunUnderWay());
}

// Start pressed while the motor finds its reference (activated again, as after a lost cable): the start waits, saying
// why, and the run begins at the sequence's first position once the motor is there. No round is taken before, none
// at position 1, where the motor goes by itself after its search, nor anywhere else the sequence did not send it.
TEST_F(MotorSteps, AStartWhileTheMotorFindsItsReferenceBeginsAtTheFirstStep) {
  THWDevice& board = Listed("MOTOR0001", 150ms);
  ASSERT_NO_FATAL_FAILURE(ListMultiplexer(board));
  SetSteps({{3, 200, 150}, {2, 200, 150}});
  m_Multiplexer->Deactivate();
  ASSERT_TRUE(WaitProcessingMessagesUntil([&] { return !m_Multiplexer->IsActive(); }, 60000));
  m_Multiplexer->Activate();
  m_Manager->SetScanMode(kScanModeContinuous);
  m_Manager->Ask({TRunCommand::StartStop});
  EXPECT_TRUE(m_Manager->RunUnderWay()) << "the window shows Stop while the start waits";
  ASSERT_TRUE(PumpUntil([&] { return m_Shown.size() >= 4; }, 60000)) << "the run never began its sequence";
  m_Manager->Ask({TRunCommand::StartStop});
  ASSERT_TRUE(PumpUntil([&] { return !m_Manager->RunUnderWay() && NoWaitRuns(); }, 60000));
  ASSERT_FALSE(m_Shown.empty());
  EXPECT_EQ(m_Shown[0].Step, 0);
  EXPECT_EQ(m_Shown[0].Position, 3) << "the run began elsewhere than its first step";
  for (const TShown& shown : m_Shown) {
    const int32_t stepPosition = shown.Step == 0 ? 3 : 2;
    EXPECT_EQ(shown.Position, stepPosition) << "a round taken as a position the sequence did not send it to";
  }
  const auto notes = m_Messages->TimedMessages();
  EXPECT_TRUE(std::any_of(notes.begin(), notes.end(), [](const TimedMessage& note) {
    return note.Text == "\"FOM0000001\" is finding its reference position: its sequence begins once it has.";
  })) << "the start waited with nothing said";
  EXPECT_TRUE(UserMessages().empty()) << UserMessages().front();
  EXPECT_EQ(ErrorLog(), "");
}

// With no step to reach the sequence measures nothing: the run ends before its first round, and says why.
TEST_F(MotorSteps, ASequenceWithNoStepToReachMeasuresNothing) {
  THWDevice& board = Listed("MOTOR0001", 150ms);
  ASSERT_NO_FATAL_FAILURE(ListMultiplexer(board));
  SetSteps({{8, 200, 150}});
  m_Manager->SetScanMode(kScanModeContinuous);
  m_Manager->Ask({TRunCommand::StartStop});
  ASSERT_TRUE(PumpUntil([&] { return !m_Manager->RunUnderWay() && NoWaitRuns(); }, 60000));
  PumpFor(300);
  EXPECT_TRUE(m_Shown.empty());
  EXPECT_FALSE(m_Manager->Measuring());
  EXPECT_FALSE(m_MeasuringWhenChanged) << "the window shows Start";
  const std::string log = ErrorLog();
  EXPECT_NE(log.find("Error in sequence step 1 (position 8) No step of the sequence can be reached: the measurement "
                     "stops code:-43"),
            std::string::npos)
      << log;
  // The next press is a Start again, and ends the same way.
  m_Manager->Ask({TRunCommand::StartStop});
  ASSERT_TRUE(PumpUntil([&] { return !m_Manager->RunUnderWay() && NoWaitRuns(); }, 60000));
  EXPECT_TRUE(m_Shown.empty());
}

}  // namespace
}  // namespace lumetra8::test
