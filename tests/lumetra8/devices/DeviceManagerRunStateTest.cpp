// One run, one state, over emulated boards, where a run waits between its start and a round: a multiplexer's
// sequence on the simulated stepper (its first move, that move's settling, a step's delay, a later step's
// settling) and measurement delays that include the integration time (the step's integration time set between
// scans right after Start, and at a step change). A press of Start/Stop during any of those waits is a Stop: it
// ends the wait, no round begins after it, the run has ended (the window shows Start, power saving and the
// user's own integration time are given back) and the next press is a Start. Once the end is asked there,
// nothing more is measured or shown, and the run ends as a stop ends it. A start asked in a step delay (a
// multiplexed channel's dark) is the run under way; one taken while a stop gives the user's time back waits for
// that, and a press after it takes it back. An auto-configure tunes round after round whatever ran before.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMetaObject>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QWidget>

#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/RunInside.h"
#include "DeviceManagerTestSupport.h"
#include "SharedSource/GuiHelpers.h"
#include "SharedSource/NestedWait.h"
#include "devices/ErrorReport.h"
#include "devices/MultiplexChannel.h"
#include "devices/MuxDeviceFOM.h"
#include "SimulatedMotorBoard.h"
#include "support/WorkingFolder.h"

namespace lumetra8::test {
namespace {

using namespace std::chrono_literals;

// What comes during the wait.
enum class TDuring {
  Stop,               // a press of Start/Stop
  StopAndStartAgain,  // two presses handled together (a double click): the second starts a run of its own
  End,                // the end of the program is asked (a signal, the main window closed)
};

const char* NameOf(TDuring during) {
  switch (during) {
    case TDuring::Stop:
      return "AStop";
    case TDuring::StopAndStartAgain:
      return "AStopAndAStartAgain";
    case TDuring::End:
      return "TheEnd";
  }
  return "?";
}

class DeviceManagerRunStateTest : public DeviceManagerTest {
 protected:
  void SetUp() override {
    DeviceManagerTest::SetUp();
    // The boards' scans run at real speed.
    platform::SetClock(std::make_shared<platform::SteadyClock>());
    m_Manager->DisablePowerSettings = [this] { ++m_PowerTaken; };
    m_Manager->RestorePowerSettings = [this] { ++m_PowerGivenBack; };
    TDelegateList::AddNotify(m_Manager->OnStartBegun, TNotifyEvent(this, &DeviceManagerRunStateTest::StartBegun));
  }
  void TearDown() override {
    *m_Watch = TWatch{};
    TDelegateList::RemoveNotify(m_Manager->OnStartBegun, TNotifyEvent(this, &DeviceManagerRunStateTest::StartBegun));
    DeviceManagerTest::TearDown();
    TNestedWait::SetEndAsked(false);
    m_WorkingFolder.reset();
  }
  void StartBegun(void*) { ++m_StartsBegun; }
  // Continuous rounds in two steps of 100 ms each, the first at 10 ms, the second at 20 ms, looping for ever.
  void MeasureInTwoDelayStepsThatSetTheTime() {
    OptionsRecordType& options = Services().OptionsValue;
    options.DelaysEnabled = true;
    options.DelaysIncludeIntegrationTime = true;
    options.DelaysNrSteps = 2;
    options.DelaySteps[0] = {100, 10, 1};
    options.DelaySteps[1] = {100, 20, 1};
    options.DelaysUseLoops = true;
    options.DelaysInfiniteLoops = true;
    m_Manager->SetScanMode(kScanModeContinuous);
  }

  // A press of Start/Stop, named as the window's debug log names it: STOP while a run is under way.
  void Press() {
    m_Presses.push_back(m_Manager->RunUnderWay() ? "STOP" : "START");
    m_Manager->Ask({TRunCommand::StartStop});
  }
  // What `during` does, from inside the wait.
  void Do(TDuring during) {
    switch (during) {
      case TDuring::Stop:
        Press();
        break;
      case TDuring::StopAndStartAgain:
        Press();
        Press();
        break;
      case TDuring::End:
        TNestedWait::SetEndAsked(true);
        break;
    }
  }

  struct TWatch {
    std::function<bool()> When;
    std::function<void()> Act;
    bool Acted = false;
  };
  // Runs `act` once, at the first round of the GUI thread's events in which `when` holds: wherever those events
  // are run, inside the manager's and the devices' waits too.
  void ActWhen(std::function<bool()> when, std::function<void()> act) {
    *m_Watch = TWatch{std::move(when), std::move(act), false};
    Watch(m_Watch);
  }
  static void Watch(std::shared_ptr<TWatch> watch) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [watch] {
          if (!watch->When) return;
          if (!watch->When()) {
            Watch(watch);
            return;
          }
          watch->When = nullptr;
          watch->Acted = true;
          watch->Act();
        },
        Qt::QueuedConnection);
  }
  bool Acted() const { return m_Watch->Acted; }
  // The end closes the main window once no wait holds it any more, and the close stops a run still under way: one
  // that waits in a state of its own (a step's delay), which no wait gives up.
  void CloseAtTheEnd() {
    if (m_Manager->RunUnderWay()) m_Manager->Ask({TRunCommand::Stop});
  }
  // Every wait of the manager and the devices has returned: whatever follows a wait has happened.
  static bool NoWaitRuns() { return !TNestedWait::Running(); }

  // What holds once the run has ended: nothing under way, the window told Start, each run has given back what
  // it took.
  void ExpectTheRunEnded() {
    EXPECT_FALSE(m_Manager->RunUnderWay());
    EXPECT_FALSE(m_Manager->Measuring());
    EXPECT_FALSE(m_Manager->DelayTimerRunning());
    EXPECT_FALSE(m_MeasuringWhenChanged) << "the window shows Start";
    EXPECT_EQ(m_PowerTaken, m_PowerGivenBack) << "each run gives back what it took";
    EXPECT_EQ(m_PowerTaken, m_StartsBegun);
    EXPECT_TRUE(UserMessages().empty()) << UserMessages().front();
    // No wait gave up on its bound: a move that never reported would be an error of the multiplexer.
    EXPECT_EQ(ReadBytes(TErrorReport().ErrorLogPath()), "");
  }

  int m_PowerTaken = 0;
  int m_PowerGivenBack = 0;
  int m_StartsBegun = 0;
  std::vector<std::string> m_Presses;
  std::shared_ptr<TWatch> m_Watch = std::make_shared<TWatch>();
  std::optional<support::WorkingFolder> m_WorkingFolder;
};

// --- A multiplexer's sequence -------------------------------------------------------------------------------

// Where the sequence waits when the stop or the end comes.
enum class TSequenceAt {
  FirstMove,      // the move to the first step's position, before the first round
  FirstSettling,  // the settling of that move
  StepDelay,      // the first step's delay, after its round
  LaterSettling,  // the settling of the move to the second step's position, after the first round
};

struct TSequenceCase {
  TSequenceAt At;
  TDuring During;
};

std::string NameOf(const TSequenceCase& c) {
  static const char* const kAt[] = {"TheFirstMove", "TheFirstMovesSettling", "AStepsDelay", "ALaterMovesSettling"};
  return std::string(NameOf(c.During)) + "During" + kAt[static_cast<int>(c.At)];
}

void PrintTo(const TSequenceCase& c, std::ostream* os) { *os << NameOf(c); }

// A wait of a minute, at the simulated clock's speed a few seconds: long enough for a stop not ending it to show.
constexpr int kMinuteMs = 60000;
constexpr double kClockSpeed = 25;

class DeviceManagerSequenceTest : public DeviceManagerRunStateTest,
                                  public ::testing::WithParamInterface<TSequenceCase> {
 protected:
  void SetUp() override {
    DeviceManagerRunStateTest::SetUp();
    // The motor library, its simulated board and the sequence's delays follow this clock.
    m_ScaledClock = std::make_shared<platform::ScaledClock>(kClockSpeed);
    platform::SetClock(m_ScaledClock);
    // The motor library works in the test's folder.
    m_WorkingFolder.emplace(m_Dir.path());
    ASSERT_TRUE(Sim().Configure(MakeBoard(phidget22sim::Board::Single, 0, 0)));
  }
  void TearDown() override {
    TDelegateList::RemoveValue(m_Manager->OnNewData, TValueEvent(this, &DeviceManagerSequenceTest::Shown));
    if (m_Multiplexer != nullptr)
      TDelegateList::RemoveNotify(m_Multiplexer->OnMoved, TNotifyEvent(this, &DeviceManagerSequenceTest::Moved));
    DeviceManagerRunStateTest::TearDown();
  }
  // The motorised multiplexer, its motor at rest on position 1 after its reference search, with its first
  // common channel leading to `board` and a sequence of two steps (position, settling, delay) of one measurement
  // each.
  void ListMultiplexer(THWDevice& board, const std::vector<std::array<int, 3>>& steps) {
    m_Multiplexer = static_cast<TMuxDeviceFOM*>(
        m_Manager->AddDeviceAndUpdate(kDeviceKindMotorMultiplexer, MakeIdentity("FOM0000001"), nullptr, 0));
    ASSERT_NE(m_Multiplexer, nullptr);
    TMuxDeviceFOM& fom = *m_Multiplexer;
    ASSERT_TRUE(WaitProcessingMessagesUntil([&] { return fom.IsActive() && !fom.IsMoving(); }, 60000))
        << "the motor did not find its start position";
    ASSERT_EQ(fom.CurrentPosition(), 1);
    fom.SetUseAllSelectableChannels(false);
    fom.SetUsedChannelCount(3);
    fom.SetCommonChannelDevice(0, &board);
    for (std::size_t i = 0; i < steps.size(); ++i) {
      const auto index = static_cast<int32_t>(i);
      fom.AddSequenceStep();
      fom.SetStepPosition(index, steps[i][0]);
      fom.SetStepMeasurements(index, 1);
      fom.SetStepSettlingTime(index, steps[i][1]);
      fom.SetStepDelay(index, steps[i][2]);
    }
    fom.SetSequencerEnabled(true);
    m_RawAtRest = Sim().RawPosition();
    TDelegateList::AddNotify(fom.OnMoved, TNotifyEvent(this, &DeviceManagerSequenceTest::Moved));
    TDelegateList::AddValue(m_Manager->OnNewData, TValueEvent(this, &DeviceManagerSequenceTest::Shown));
  }
  void Moved(void*) { m_RawAtRest = Sim().RawPosition(); }
  void Shown(void*, int32_t) { m_ShownAt.push_back(m_Multiplexer->CurrentPosition()); }
  // A run begun after the stop measures its sequence from the first step on: its first three rounds on the
  // positions of the first, the second and again the first step, the motor standing still during each.
  void ExpectARunFromTheFirstStep(int shownBefore) {
    ASSERT_TRUE(PumpUntil([&] { return m_NewData >= shownBefore + 3; }, 60000))
        << m_Usb["SEQU00001"]->Board().ReceivedCount();
    const std::vector<int32_t> positions(m_ShownAt.begin() + shownBefore, m_ShownAt.begin() + shownBefore + 3);
    EXPECT_EQ(positions, (std::vector<int32_t>{2, 3, 2}));
    EXPECT_TRUE(m_Manager->Measuring());
  }
  // The move to the `step`th step's position has brought the motor there, and it settles: the device still waits.
  bool SettlingAt(int32_t step) const {
    return m_Multiplexer->CurrentStep() == step && m_Multiplexer->CurrentPosition() < 0 && !Sim().Moving() &&
           Sim().RawPosition() != m_RawAtRest;
  }

  // The listed channel on the multiplexer's position 1.
  TMultiplexChannel* FirstChannel() {
    for (int32_t i = 0; i < m_Manager->DeviceCount(); ++i)
      if (auto* c = dynamic_cast<TMultiplexChannel*>(m_Manager->GetDevice(i));
          c != nullptr && c->Multiplexer == m_Multiplexer && c->ChannelPosition == 1)
        return c;
    return nullptr;
  }

  // See the tests that call it: the dark asked in a step's delay, else in a step's move.
  void TakeAChannelsDarkBetweenRounds(bool inADelay) {
    THWDevice& board = Listed("SEQU00001", 150ms);
    // The first step's delay outlasts its move and round (the delay runs from the step's start).
    ASSERT_NO_FATAL_FAILURE(ListMultiplexer(board, {{2, 200, 20000}, {3, 200, 2000}}));
    TMuxDeviceFOM& fom = *m_Multiplexer;
    TMultiplexChannel* channel = FirstChannel();
    ASSERT_NE(channel, nullptr);
    m_Manager->SetScanMode(kScanModeContinuous);
    int asked = -1;
    ActWhen(
        [&] {
          const TRunState waiting = inADelay ? TRunState::StepDelay : TRunState::MovingMultiplexer;
          if (m_ShownAt.size() < 2 || m_Manager->RunState() != waiting || fom.CurrentStep() != 0) return false;
          // After position 2's round: its delay; after position 3's: the move to 2, under way.
          if (inADelay) return fom.CurrentPosition() == 2 && !fom.IsMoving() && m_ShownAt.back() == 2;
          return fom.IsMoving() && m_ShownAt.back() == 3;
        },
        [&] {
          asked = m_NewData;
          m_Manager->Ask({TRunCommand::SaveDark, channel->DeviceId});
        });
    Press();
    ASSERT_TRUE(PumpUntil([&] { return Acted() && channel->DarkState() == kDarkSaved; }, 60000))
        << "the dark was not taken; positions shown: " << testing::PrintToString(m_ShownAt);
    const int taken = m_NewData;
    EXPECT_TRUE(fom.SequencerEnabled()) << "the sequencer was left off";
    // Every round from the ask to the dark on the channel's position.
    for (int i = asked; i < taken; ++i) EXPECT_EQ(m_ShownAt[static_cast<std::size_t>(i)], 1) << "round " << i + 1;
    ASSERT_TRUE(PumpUntil([&] { return m_NewData >= taken + 4; }, 60000));
    const std::vector<int32_t> after(m_ShownAt.begin() + taken, m_ShownAt.begin() + taken + 4);
    EXPECT_EQ(after, inADelay ? (std::vector<int32_t>{3, 2, 3, 2}) : (std::vector<int32_t>{2, 3, 2, 3}))
        << "the sequence did not go on from where it was";
    Press();
    ASSERT_TRUE(PumpUntil(NoWaitRuns, 60000));
    EXPECT_FALSE(m_Manager->RunUnderWay());
    // The next Start measures the sequence from its first step.
    Press();
    ASSERT_NO_FATAL_FAILURE(ExpectARunFromTheFirstStep(m_NewData));
    Press();
    ASSERT_TRUE(PumpUntil(NoWaitRuns, 60000));
    EXPECT_EQ(m_Presses, (std::vector<std::string>{"START", "STOP", "START", "STOP"}));
  }

  std::shared_ptr<platform::ScaledClock> m_ScaledClock;
  TMuxDeviceFOM* m_Multiplexer = nullptr;
  // Where the motor stood when it last reported a move ended.
  double m_RawAtRest = 0;
  // The multiplexer's position at each round shown.
  std::vector<int32_t> m_ShownAt;
};

TEST_P(DeviceManagerSequenceTest, NoRoundBeginsAfterAStopOrTheEnd) {
  const TSequenceCase& c = GetParam();
  THWDevice& board = Listed("SEQU00001", 150ms);
  const int settling = c.At == TSequenceAt::FirstSettling ? kMinuteMs : 200;
  const int delay = c.At == TSequenceAt::StepDelay ? kMinuteMs : 150;
  const int laterSettling = c.At == TSequenceAt::LaterSettling ? kMinuteMs : 200;
  ASSERT_NO_FATAL_FAILURE(ListMultiplexer(board, {{2, settling, delay}, {3, laterSettling, 150}}));
  TMuxDeviceFOM& fom = *m_Multiplexer;
  m_Manager->SetScanMode(kScanModeContinuous);
  const std::size_t from = m_Usb["SEQU00001"]->Board().ReceivedCount();

  std::function<bool()> when;
  switch (c.At) {
    case TSequenceAt::FirstMove:
      when = [] { return Sim().Moving(); };
      break;
    case TSequenceAt::FirstSettling:
      when = [this] { return SettlingAt(0); };
      break;
    case TSequenceAt::StepDelay:
      // The run waits out the step's delay in a state of its own, the motor at rest on the step's position.
      when = [&] {
        return m_NewData >= 1 && m_Manager->RunState() == TRunState::StepDelay && fom.CurrentPosition() == 2 &&
               !fom.IsMoving();
      };
      break;
    case TSequenceAt::LaterSettling:
      when = [this] { return m_NewData >= 1 && SettlingAt(1); };
      break;
  }
  int roundsBefore = -1;
  int shownBefore = -1;
  bool underWay = false;
  ActWhen(when, [&] {
    roundsBefore = RoundsBegun("SEQU00001", from);
    shownBefore = m_NewData;
    underWay = m_Manager->RunUnderWay();
    // From the stop or the end on the clock stands still: the motor's move and settling and the step's delay
    // last as long as the test holds them, and what ends the waits is the stop or the end. The second press's
    // run goes on with the motor.
    m_ScaledClock->SetSpeed(c.During == TDuring::StopAndStartAgain ? kClockSpeed : 0);
    Do(c.During);
  });
  // Held in its first move until the stop or the end comes.
  if (c.At == TSequenceAt::FirstMove) m_ScaledClock->SetSpeed(0);
  Press();
  ASSERT_TRUE(PumpUntil([&] { return Acted() && NoWaitRuns(); }, 60000)) << "a wait did not end";
  if (c.During == TDuring::End) CloseAtTheEnd();
  m_ScaledClock->SetSpeed(kClockSpeed);
  // A result on its way when the run ended ends nothing more.
  PumpFor(300);

  const bool first = c.At == TSequenceAt::FirstMove || c.At == TSequenceAt::FirstSettling;
  EXPECT_TRUE(underWay) << "a run is under way during its waits";
  EXPECT_EQ(roundsBefore, first ? 0 : 1);
  EXPECT_EQ(shownBefore, first ? 0 : 1);
  if (c.During == TDuring::StopAndStartAgain) {
    // The second press's run is the only one: the first run's waits, which it ran inside, neither move the motor
    // on nor begin a round.
    ASSERT_NO_FATAL_FAILURE(ExpectARunFromTheFirstStep(shownBefore));
    EXPECT_EQ(m_Presses, (std::vector<std::string>{"START", "STOP", "START"}));
    EXPECT_EQ(m_StartsBegun, 2);
    EXPECT_TRUE(m_Manager->Measuring());
    Press();
    ASSERT_TRUE(PumpUntil(NoWaitRuns, 60000));
    EXPECT_EQ(m_Presses.back(), "STOP");
    // Told: the first run's first round (unless stopped before it), its stop, the second's first round, its stop.
    EXPECT_EQ(m_MeasuringChanges, first ? 3 : 4);
    ExpectTheRunEnded();
    return;
  }
  EXPECT_EQ(RoundsBegun("SEQU00001", from), roundsBefore) << "a round began after the stop";
  EXPECT_EQ(m_NewData, shownBefore) << "a round was shown after the stop";
  EXPECT_EQ(m_StartsBegun, 1);
  // Told: the first round (unless stopped before it), then the end of the run.
  EXPECT_EQ(m_MeasuringChanges, first ? 1 : 2);
  EXPECT_FALSE(fom.SequenceRunning());
  ExpectTheRunEnded();
  if (c.During == TDuring::End) {
    EXPECT_EQ(m_Presses, std::vector<std::string>{"START"});
    return;
  }
  EXPECT_EQ(m_Presses, (std::vector<std::string>{"START", "STOP"}));
  // The next press is a Start.
  Press();
  ASSERT_NO_FATAL_FAILURE(ExpectARunFromTheFirstStep(shownBefore));
  Press();
  ASSERT_TRUE(PumpUntil(NoWaitRuns, 60000));
  EXPECT_EQ(m_Presses, (std::vector<std::string>{"START", "STOP", "START", "STOP"}));
  ExpectTheRunEnded();
}

std::vector<TSequenceCase> EverySequenceWait() {
  std::vector<TSequenceCase> cases;
  for (TSequenceAt at :
       {TSequenceAt::FirstMove, TSequenceAt::FirstSettling, TSequenceAt::StepDelay, TSequenceAt::LaterSettling})
    for (TDuring during : {TDuring::Stop, TDuring::StopAndStartAgain, TDuring::End}) cases.push_back({at, during});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Table, DeviceManagerSequenceTest, ::testing::ValuesIn(EverySequenceWait()),
                         [](const ::testing::TestParamInfo<TSequenceCase>& info) { return NameOf(info.param); });

// A Stop in a multiplexer's step delay of a minute. The run waits there in a state of its own, met from the program's
// own event loop with no wait or work of the manager beneath it; the Stop ends the run within 200 ms of real time, no
// round follows, and the next Start measures the sequence from its first position. (The delay runs from the step's
// start: one of a few seconds, 25 times faster, is spent by the move and the round themselves on a slow machine.)
TEST_F(DeviceManagerSequenceTest, AStopInAStepDelayEndsTheRunAtOnce) {
  THWDevice& board = Listed("WAIT00001", 20ms);
  ASSERT_NO_FATAL_FAILURE(ListMultiplexer(board, {{2, 50, kMinuteMs}, {3, 50, 150}}));
  m_Manager->SetScanMode(kScanModeContinuous);
  const std::size_t from = m_Usb["WAIT00001"]->Board().ReceivedCount();
  bool nothingBeneath = false;
  int shown = -1;
  QElapsedTimer sinceTheStop;
  ActWhen([&] { return m_NewData >= 1 && m_Manager->RunState() == TRunState::StepDelay; },
          [&] {
            nothingBeneath = NoWaitRuns() && !m_Manager->OwnWorkUnderWay();
            shown = m_NewData;
            sinceTheStop.start();
            Press();
          });
  Press();
  ASSERT_TRUE(PumpUntil([&] { return Acted() && !m_Manager->RunUnderWay() && NoWaitRuns(); }, 30000));
  EXPECT_LT(sinceTheStop.elapsed(), 200) << "the Stop did not end the run at once";
  EXPECT_TRUE(nothingBeneath) << "the run waits inside a loop of the manager's work";
  EXPECT_EQ(shown, 1);
  PumpFor(300);
  EXPECT_EQ(RoundsBegun("WAIT00001", from), 1) << "a round began after the stop";
  EXPECT_EQ(m_NewData, shown) << "a round was shown after the stop";
  EXPECT_FALSE(m_Multiplexer->SequenceRunning());
  ExpectTheRunEnded();
  // The next Start measures the sequence from its first position.
  Press();
  ASSERT_NO_FATAL_FAILURE(ExpectARunFromTheFirstStep(shown));
  Press();
  ASSERT_TRUE(PumpUntil(NoWaitRuns, 30000));
  EXPECT_EQ(m_Presses, (std::vector<std::string>{"START", "STOP", "START", "STOP"}));
}

// A multiplexed channel's Save Dark (its panel's button) pressed in a step delay of measurement delays, the board
// shut except while measuring: the dark needs a run, and the run under way is that run. No second start begins
// inside it (its shutter settling would hold the step's round back, which would then find that start waiting), the
// step's round comes, the dark is saved at the channel's position, and Stop ends the one run.
TEST_F(DeviceManagerSequenceTest, ASaveDarkInAStepDelayIsTakenByTheRunUnderWay) {
  THWDevice& board = Listed("SEQU00001", 150ms);
  board.ShutExceptWhenMeasuring = true;
  board.SetDigitalOut(kShutterPort, false);
  ASSERT_NO_FATAL_FAILURE(ListMultiplexer(board, {{2, 200, 150}}));
  m_Multiplexer->SetSequencerEnabled(false);
  TMultiplexChannel* channel = nullptr;
  for (int32_t i = 0; i < m_Manager->DeviceCount(); ++i)
    if (auto* c = dynamic_cast<TMultiplexChannel*>(m_Manager->GetDevice(i));
        c != nullptr && c->Multiplexer == m_Multiplexer && c->ChannelPosition == 2)
      channel = c;
  ASSERT_NE(channel, nullptr);
  OptionsRecordType& options = Services().OptionsValue;
  options.DelaysEnabled = true;
  options.DelaysNrSteps = 1;
  options.DelaySteps[0] = {5000, 0, 1};
  options.DelaysUseLoops = true;
  options.DelaysInfiniteLoops = true;
  m_Manager->SetScanMode(kScanModeContinuous);

  bool underWay = false;
  ActWhen([&] { return m_NewData >= 1 && m_Manager->DelayTimerRunning(); },
          [&] {
            underWay = m_Manager->RunUnderWay();
            m_Manager->Ask({TRunCommand::SaveDark, channel->DeviceId});
          });
  Press();
  ASSERT_TRUE(PumpUntil([&] { return Acted() && channel->DarkState() == kDarkSaved; }, 60000))
      << "the dark was not saved";
  const int shown = m_NewData;
  ASSERT_TRUE(PumpUntil([&] { return m_NewData >= shown + 2; }, 60000)) << "the run did not go on";
  EXPECT_TRUE(underWay);
  EXPECT_EQ(m_StartsBegun, 1) << "a second start began inside the run";
  EXPECT_TRUE(m_Manager->Measuring());
  Press();
  ASSERT_TRUE(PumpUntil(NoWaitRuns, 60000));
  EXPECT_EQ(m_Presses, (std::vector<std::string>{"START", "STOP"}));
  ExpectTheRunEnded();
  EXPECT_EQ(m_Usb["SEQU00001"]->Board().DigitalOutput(kShutterPort), 0) << "the shutter is closed";
}

// A multiplexed channel's Save Dark, for a channel the sequence does not visit, pressed between two rounds of a
// sequence: in a step's delay (after the round on position 2) or in the move to a step (the motor on position 2,
// settling, its round not yet measured). The dark is taken at that channel's position inside the run; the sequence
// then goes on from where it was (the next step after a delay, the step itself after a move), its sequencer on as the
// user had it, and the next Start measures it from its first step.
TEST_F(DeviceManagerSequenceTest, AChannelsDarkInAStepDelayIsTakenThereAndTheSequenceGoesOn) {
  TakeAChannelsDarkBetweenRounds(true);
}

TEST_F(DeviceManagerSequenceTest, AChannelsDarkInAStepsMoveIsTakenThereAndTheSequenceGoesOn) {
  TakeAChannelsDarkBetweenRounds(false);
}

// A channel's Save Dark in a sequence's step delay, the run stopped right after it, before the dark is taken: the
// dark is given up and the user told, the sequencer is on as the user had it, and the next Start measures the
// sequence from its first step.
TEST_F(DeviceManagerSequenceTest, AChannelsDarkStoppedBeforeItIsTakenLeavesTheSequencerOn) {
  THWDevice& board = Listed("SEQU00001", 150ms);
  ASSERT_NO_FATAL_FAILURE(ListMultiplexer(board, {{2, 200, 20000}, {3, 200, 2000}}));
  TMuxDeviceFOM& fom = *m_Multiplexer;
  TMultiplexChannel* channel = FirstChannel();
  ASSERT_NE(channel, nullptr);
  m_Manager->SetScanMode(kScanModeContinuous);
  ActWhen([&] { return !m_ShownAt.empty() && m_Manager->RunState() == TRunState::StepDelay; },
          [&] {
            m_Manager->Ask({TRunCommand::SaveDark, channel->DeviceId});
            Press();
          });
  Press();
  ASSERT_TRUE(PumpUntil([&] { return Acted() && NoWaitRuns() && !m_Manager->RunUnderWay(); }, 60000));
  EXPECT_NE(channel->DarkState(), kDarkSaved);
  EXPECT_TRUE(fom.SequencerEnabled()) << "the sequencer was left off";
  bool told = false;
  for (const TimedMessage& note : m_Messages->TimedMessages())
    told = told || note.Text.find("was not taken") != std::string::npos;
  EXPECT_TRUE(told) << "the user was not told";
  Press();
  ASSERT_NO_FATAL_FAILURE(ExpectARunFromTheFirstStep(m_NewData));
  Press();
  ASSERT_TRUE(PumpUntil(NoWaitRuns, 60000));
  EXPECT_EQ(m_Presses, (std::vector<std::string>{"START", "STOP", "START", "STOP"}));
}

// --- Measurement delays that include the integration time ---------------------------------------------------

// Where the run sets a step's integration time, each board's between its scans, letting events through.
enum class TDelaysAt {
  RightAfterStart,  // the first step's, before the first round
  AStepChange,      // the second step's, after the first step's round
};

struct TDelaysCase {
  TDelaysAt At;
  TDuring During;
};

std::string NameOf(const TDelaysCase& c) {
  return std::string(NameOf(c.During)) + (c.At == TDelaysAt::RightAfterStart ? "RightAfterStart" : "AtAStepChange");
}

void PrintTo(const TDelaysCase& c, std::ostream* os) { *os << NameOf(c); }

class DeviceManagerDelaysTest : public DeviceManagerRunStateTest, public ::testing::WithParamInterface<TDelaysCase> {};

TEST_P(DeviceManagerDelaysTest, AStopGivesBackTheUsersIntegrationTime) {
  const TDelaysCase& c = GetParam();
  constexpr float kUsers = 50;
  const std::vector<std::string> serials = {"DELAY0001", "DELAY0002"};
  std::vector<THWDevice*> boards;
  std::vector<std::size_t> from;
  for (const std::string& serial : serials) {
    boards.push_back(&Listed(serial, 150ms));
    boards.back()->SetIntegrationTime(kUsers);
    from.push_back(m_Usb[serial]->Board().ReceivedCount());
  }
  MeasureInTwoDelayStepsThatSetTheTime();
  const auto rounds = [&] {
    int begun = 0;
    for (std::size_t i = 0; i < serials.size(); ++i) begun += RoundsBegun(serials[i], from[i]);
    return begun;
  };

  // The first board's step integration time is being set: its change lets the GUI thread's events through.
  const int shownAt = c.At == TDelaysAt::RightAfterStart ? 0 : 1;
  int roundsBefore = -1;
  int shownBefore = -1;
  bool underWay = false;
  ActWhen([&] { return m_NewData == shownAt && boards[0]->m_WorksRunning > 0; },
          [&] {
            roundsBefore = rounds();
            shownBefore = m_NewData;
            underWay = m_Manager->RunUnderWay();
            Do(c.During);
          });
  Press();
  ASSERT_TRUE(PumpUntil([&] { return Acted() && NoWaitRuns(); }, 30000)) << "the change was not met";
  // A timer or a result on its way when the run ended starts and shows nothing more.
  PumpFor(500);

  EXPECT_TRUE(underWay) << "a run is under way while a step's integration time is set";
  EXPECT_EQ(roundsBefore, shownAt * 2);
  if (c.During == TDuring::StopAndStartAgain) {
    // The second press's run is a run of its own, which keeps the user's time to give back and which the
    // first run's step, resumed after it began, neither paces nor changes.
    ASSERT_TRUE(PumpUntil([&] { return m_NewData >= shownBefore + 2; }, 30000));
    EXPECT_EQ(m_Presses, (std::vector<std::string>{"START", "STOP", "START"}));
    EXPECT_TRUE(m_MeasuringWhenChanged) << "the window was told of the second run";
    Press();
    ASSERT_TRUE(PumpUntil(NoWaitRuns, 30000));
    // Told: the first run's first round (unless stopped before it), its stop, the second's first round, its stop.
    EXPECT_EQ(m_MeasuringChanges, shownAt + 3);
  } else {
    EXPECT_EQ(rounds(), roundsBefore) << "a round began after the stop";
    EXPECT_EQ(m_NewData, shownBefore);
    EXPECT_EQ(m_MeasuringChanges, shownAt + 1);
    EXPECT_EQ(m_Presses, (c.During == TDuring::End ? std::vector<std::string>{"START"}
                                                   : std::vector<std::string>{"START", "STOP"}));
  }
  ExpectTheRunEnded();
  for (THWDevice* board : boards) EXPECT_FLOAT_EQ(board->GetIntegrationTime(), kUsers) << board->Serial();
  if (c.During != TDuring::Stop) return;
  // The next press is a Start, whose run takes the steps' times and gives the user's back at its stop.
  Press();
  ASSERT_TRUE(PumpUntil([&] { return m_NewData >= shownBefore + 2; }, 30000));
  Press();
  ASSERT_TRUE(PumpUntil(NoWaitRuns, 30000));
  EXPECT_EQ(m_Presses, (std::vector<std::string>{"START", "STOP", "START", "STOP"}));
  ExpectTheRunEnded();
  for (THWDevice* board : boards) EXPECT_FLOAT_EQ(board->GetIntegrationTime(), kUsers) << board->Serial();
}

std::vector<TDelaysCase> EveryStepTimeSet() {
  std::vector<TDelaysCase> cases;
  for (TDelaysAt at : {TDelaysAt::RightAfterStart, TDelaysAt::AStepChange})
    for (TDuring during : {TDuring::Stop, TDuring::StopAndStartAgain, TDuring::End}) cases.push_back({at, during});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Table, DeviceManagerDelaysTest, ::testing::ValuesIn(EveryStepTimeSet()),
                         [](const ::testing::TestParamInfo<TDelaysCase>& info) { return NameOf(info.param); });

// Three presses together as a step's integration time is set: the Stop gives the user's time back, and the two
// presses after it arrive while it does so. The Start waits for that work to end; the third press takes it back
// before it has begun anything. The window hears that nothing is under way, nothing more is measured, and the
// user's time stays on the board.
TEST_F(DeviceManagerRunStateTest, AThirdPressTakesBackAStartTakenDuringAStopsWork) {
  constexpr float kUsers = 50;
  THWDevice& board = Listed("DELAY0001", 150ms);
  board.SetIntegrationTime(kUsers);
  MeasureInTwoDelayStepsThatSetTheTime();
  std::size_t from = 0;
  ActWhen([&] { return m_NewData == 1 && board.m_WorksRunning > 0; },
          [&] {
            from = m_Usb["DELAY0001"]->Board().ReceivedCount();
            for (int i = 0; i < 2; ++i)
              QMetaObject::invokeMethod(
                  QCoreApplication::instance(), [this] { Press(); }, Qt::QueuedConnection);
            Press();
          });
  Press();
  ASSERT_TRUE(PumpUntil([&] { return Acted() && NoWaitRuns(); }, 30000)) << "the step change was not met";
  // A timer or a result on its way when the run ended starts and shows nothing more.
  PumpFor(500);
  EXPECT_EQ(m_Presses, (std::vector<std::string>{"START", "STOP", "START", "STOP"}));
  EXPECT_EQ(RoundsBegun("DELAY0001", from), 0) << "a round began after the stop";
  EXPECT_EQ(m_NewData, 1);
  EXPECT_FALSE(m_Manager->RunUnderWay());
  // Told: the first round, its stop, and the start taken back.
  EXPECT_EQ(m_MeasuringChanges, 3);
  EXPECT_FALSE(m_MeasuringWhenChanged) << "the window shows Start";
  EXPECT_EQ(m_PowerTaken, 1);
  EXPECT_EQ(m_PowerGivenBack, 1);
  EXPECT_FLOAT_EQ(board.GetIntegrationTime(), kUsers);
  // The next press is a Start that measures.
  Press();
  ASSERT_TRUE(PumpUntil([&] { return m_NewData >= 2; }, 30000));
  Press();
  ASSERT_TRUE(PumpUntil(NoWaitRuns, 30000));
  EXPECT_FLOAT_EQ(board.GetIntegrationTime(), kUsers);
  EXPECT_EQ(m_PowerTaken, m_PowerGivenBack);
}

// --- An auto-configure after or in a run with measurement delays --------------------------------------------

// What ran before the auto-configure.
enum class TBeforeAutoConfigure {
  AStopInAStepDelay,  // a run whose steps set the integration time, stopped in a step's delay
  TheLastOf256Steps,  // a run of 256 steps, which ended by itself after its last
  InAStepDelay,       // a run whose steps set the integration time, in a step's delay: it takes the auto-configure on
};

std::string NameOf(TBeforeAutoConfigure before) {
  static const char* const kNames[] = {"AfterARunStoppedInAStepDelay", "AfterARunOf256StepsEnded",
                                       "InAStepDelayOfARun"};
  return kNames[static_cast<int>(before)];
}

class DeviceManagerAutoConfigureTest : public DeviceManagerRunStateTest,
                                       public ::testing::WithParamInterface<TBeforeAutoConfigure> {};

// Whatever ran before, an auto-configure tunes round after round, without the steps' delays and neither stopped nor
// given a step's time by what is left of the run before, until it is done; its run then measures on at the time it
// reached until the user stops it, and the board keeps that time.
TEST_P(DeviceManagerAutoConfigureTest, TunesUntilItIsDone) {
  const TBeforeAutoConfigure before = GetParam();
  constexpr float kUsers = 50;
  THWDevice& board = Listed("TUNE00001", 10ms);
  board.SetIntegrationTime(kUsers);
  OptionsRecordType& options = Services().OptionsValue;
  options.DelaysEnabled = true;
  options.DelaysIncludeIntegrationTime = true;
  if (before == TBeforeAutoConfigure::TheLastOf256Steps) {
    options.DelaysNrSteps = OptionsRecordType::kMaxDelaySteps;
    for (int32_t k = 0; k < options.DelaysNrSteps; ++k)
      options.DelaySteps[static_cast<std::size_t>(k)] = {1, k % 2 == 0 ? 10.0f : 20.0f, 1};
    options.DelaysUseLoops = false;
  } else {
    // The first round right after Start, then a minute's delay before the second step's.
    options.DelaysNrSteps = 2;
    options.DelaySteps[0] = {1, 10, 1};
    options.DelaySteps[1] = {kMinuteMs, 20, 1};
    options.DelaysUseLoops = true;
    options.DelaysInfiniteLoops = true;
  }
  m_Manager->SetScanMode(kScanModeContinuous);

  // The run before, until the auto-configure is asked.
  bool asked = false;
  if (before == TBeforeAutoConfigure::TheLastOf256Steps) {
    Press();
    ASSERT_TRUE(PumpUntil([&] { return !m_Manager->RunUnderWay() && NoWaitRuns(); }, 60000)) << m_NewData;
    ASSERT_EQ(m_NewData, OptionsRecordType::kMaxDelaySteps) << "a round at each step";
  } else {
    ActWhen([&] { return m_NewData >= 1 && m_Manager->DelayTimerRunning(); },
            [&] {
              asked = true;
              if (before == TBeforeAutoConfigure::AStopInAStepDelay) Press();
            });
    Press();
    ASSERT_TRUE(PumpUntil([&] { return Acted() && NoWaitRuns(); }, 60000));
  }
  EXPECT_FLOAT_EQ(board.GetIntegrationTime(), before == TBeforeAutoConfigure::InAStepDelay ? 20 : kUsers);

  // The auto-configure: every round after the first tunes, until one finds the time done.
  const int shown = m_NewData;
  m_Manager->Ask({TRunCommand::AutoConfigure});
  ASSERT_TRUE(board.m_AutoConfiguring);
  ASSERT_TRUE(PumpUntil([&] { return !board.m_AutoConfiguring || !m_Manager->RunUnderWay(); }, 20000))
      << "rounds: " << m_NewData - shown;
  EXPECT_FALSE(board.m_AutoConfiguring) << "the auto-configure was left half done";
  ASSERT_TRUE(m_Manager->RunUnderWay()) << "the run ended by itself after " << m_NewData - shown << " rounds";
  EXPECT_FALSE(m_Manager->DelayTimerRunning());
  const float reached = board.GetIntegrationTime();
  // It measures on, round after round, at the time it reached.
  const int done = m_NewData;
  ASSERT_TRUE(PumpUntil([&] { return m_NewData >= done + 3; }, 10000)) << "its run did not measure on";
  EXPECT_FLOAT_EQ(board.GetIntegrationTime(), reached);
  Press();
  ASSERT_TRUE(PumpUntil(NoWaitRuns, 30000));
  EXPECT_FALSE(m_Manager->RunUnderWay());
  EXPECT_FLOAT_EQ(board.GetIntegrationTime(), reached) << "the time the auto-configure reached is kept";
  EXPECT_EQ(m_PowerTaken, m_PowerGivenBack);
  EXPECT_TRUE(asked || before == TBeforeAutoConfigure::TheLastOf256Steps);
}

INSTANTIATE_TEST_SUITE_P(Table, DeviceManagerAutoConfigureTest,
                         ::testing::Values(TBeforeAutoConfigure::AStopInAStepDelay,
                                           TBeforeAutoConfigure::TheLastOf256Steps, TBeforeAutoConfigure::InAStepDelay),
                         [](const ::testing::TestParamInfo<TBeforeAutoConfigure>& info) { return NameOf(info.param); });

// --- A scan under way when the end is asked -----------------------------------------------------------------

// Its result, arriving after the end was asked, is neither shown nor saved, no round follows it, and the run ends
// as a stop ends it.
TEST_F(DeviceManagerRunStateTest, AScanEndingAfterTheEndWasAskedIsNotShown) {
  THWDevice& board = Listed("SCAN00001", 150ms);
  m_Manager->SetScanMode(kScanModeContinuous);
  Press();
  ASSERT_TRUE(PumpUntil([&] { return m_NewData >= 1 && !board.IsMeasurementComplete(); })) << board.MeasuringState();
  const std::size_t from = m_Usb["SCAN00001"]->Board().ReceivedCount();
  const int shownBefore = m_NewData;
  TNestedWait::SetEndAsked(true);
  ASSERT_TRUE(PumpUntil([&] { return !m_Manager->RunUnderWay(); })) << board.MeasuringState();
  // A result on its way ends nothing more.
  PumpFor(300);
  EXPECT_EQ(m_NewData, shownBefore);
  EXPECT_EQ(RoundsBegun("SCAN00001", from), 0);
  EXPECT_EQ(m_MeasuringChanges, 2);
  ExpectTheRunEnded();
}

// --- Darks and auto-configures asked during a run -----------------------------------------------------------

bool AnyNoteSays(const std::vector<TimedMessage>& notes, const std::string& part) {
  for (const TimedMessage& note : notes)
    if (note.Text.find(part) != std::string::npos) return true;
  return false;
}

// A board's Save Dark during a run, the board shut except while measuring: the dark is taken behind the closed
// shutter, and the run then measures light again with the shutter open, every round after it.
TEST_F(DeviceManagerRunStateTest, ABoardsDarkDuringARunReopensTheShutterShutExceptWhenMeasuring) {
  THWDevice& board = Listed("DARK00001", 20ms);
  board.ShutExceptWhenMeasuring = true;
  board.SetDigitalOut(kShutterPort, false);
  m_Manager->SetScanMode(kScanModeContinuous);
  bool closedForTheDark = false;
  std::size_t asked = 0;
  ActWhen([&] { return m_NewData >= 1; },
          [&] {
            asked = m_Usb["DARK00001"]->Board().ReceivedCount();
            m_Manager->Ask({TRunCommand::SaveDark, board.DeviceId});
            closedForTheDark = m_Usb["DARK00001"]->Board().DigitalOutput(kShutterPort) == 0;
          });
  Press();
  ASSERT_TRUE(PumpUntil([&] { return Acted() && board.DarkState() == kDarkSaved; }, 30000)) << "no dark was taken";
  EXPECT_TRUE(closedForTheDark) << "the dark was taken with the shutter open";
  const int shown = m_NewData;
  ASSERT_TRUE(PumpUntil([&] { return m_NewData >= shown + 5; }, 30000)) << "the run did not measure on";
  EXPECT_EQ(m_Usb["DARK00001"]->Board().DigitalOutput(kShutterPort), 1) << "the shutter stayed shut";
  // Behind the shutter: the scans the dark counts down, no round after it.
  EXPECT_LE(StartsInTheDark("DARK00001", asked), 5) << "rounds after the dark measured behind the shutter";
  Press();
  ASSERT_TRUE(PumpUntil(NoWaitRuns, 30000));
  ExpectTheRunEnded();
  EXPECT_EQ(m_Usb["DARK00001"]->Board().DigitalOutput(kShutterPort), 0);
}

// A board's Save Dark asked during a run that is stopped before the dark is taken: the dark is given up (its
// state goes back, so that the panel's "please wait" note goes), the user is told, and the next run measures
// light as light, no dark taken from it.
TEST_F(DeviceManagerRunStateTest, ADarkAskedInARunStoppedBeforeItIsToldAndNotTakenLater) {
  THWDevice& board = Listed("DARK00002", 100ms);
  m_Manager->SetScanMode(kScanModeContinuous);
  const uint8_t before = board.DarkState();
  ASSERT_NE(before, kDarkPending);
  ActWhen([&] { return m_NewData >= 1; },
          [&] {
            m_Manager->Ask({TRunCommand::SaveDark, board.DeviceId});
            Press();
          });
  Press();
  ASSERT_TRUE(PumpUntil([&] { return Acted() && NoWaitRuns() && !m_Manager->RunUnderWay(); }, 30000));
  EXPECT_EQ(board.DarkState(), before) << "the dark still waits for a run";
  EXPECT_TRUE(AnyNoteSays(m_Messages->TimedMessages(), "was not taken")) << "the user was not told";
  // The next run: well past the scans a dark counts down.
  Press();
  const int shown = m_NewData;
  ASSERT_TRUE(PumpUntil([&] { return m_NewData >= shown + 8; }, 30000));
  EXPECT_NE(board.DarkState(), kDarkSaved) << "a later run's light was saved as the dark";
  Press();
  ASSERT_TRUE(PumpUntil(NoWaitRuns, 30000));
  EXPECT_EQ(m_Presses, (std::vector<std::string>{"START", "STOP", "START", "STOP"}));
}

// Dark pressed in the step delay before a run's first round: the run is under way (the window's question), so the
// user is not sent to press Start, which would stop the run.
TEST_F(DeviceManagerRunStateTest, ADarkInAStepDelayIsAskedOfARunUnderWay) {
  Listed("DARK00003", 10ms);
  OptionsRecordType& options = Services().OptionsValue;
  options.DelaysEnabled = true;
  // A minute's delay before the first round.
  options.DelaysNrSteps = 1;
  options.DelaySteps[0] = {kMinuteMs, 0, 1};
  options.DelaysUseLoops = true;
  options.DelaysInfiniteLoops = true;
  m_Manager->SetScanMode(kScanModeContinuous);
  std::optional<TRunState> state;
  ActWhen([&] { return m_Manager->DelayTimerRunning(); },
          [&] {
            state = m_Manager->RunState();
            m_Manager->Ask({TRunCommand::SaveDark});
          });
  Press();
  ASSERT_TRUE(PumpUntil([&] { return Acted() && NoWaitRuns(); }, 30000));
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(*state, TRunState::StepDelay);
  EXPECT_TRUE(m_Manager->RunUnderWay());
  for (const std::string& message : UserMessages())
    EXPECT_EQ(message.find("not measuring"), std::string::npos) << message;
  Press();
  ASSERT_TRUE(PumpUntil(NoWaitRuns, 30000));
  EXPECT_EQ(m_Presses, (std::vector<std::string>{"START", "STOP"}));
  EXPECT_FALSE(m_Manager->RunUnderWay());
  EXPECT_EQ(m_Manager->RunState(), TRunState::AtRest);
}

// Select Spectrometers in a run: the dialog is shown with the run ended, the run reading as under way (the button
// reads Stop, a press there is a Stop), and the run goes on after it on the boards chosen. It ended the run for good,
// the button reading Start throughout the dialog.
TEST_F(DeviceManagerRunStateTest, SelectSpectrometersInARunLetsTheRunGoOnAfterIt) {
  Listed("SELECT001", 20ms);
  m_Manager->SetScanMode(kScanModeContinuous);
  Press();
  ASSERT_TRUE(PumpUntil([&] { return m_NewData >= 1; }, 30000));
  bool underWayInDialog = false;
  TRunState inDialog = TRunState::AtRest;
  m_Manager->Ask({TRunCommand::SelectSpectrometers, 0, {}, [&] {
                    underWayInDialog = m_Manager->RunUnderWay();
                    inDialog = m_Manager->RunState();
                  }});
  EXPECT_TRUE(underWayInDialog) << "the button read Start during the dialog";
  EXPECT_EQ(inDialog, TRunState::ChangingAtRest) << RunStateName(inDialog);
  EXPECT_TRUE(m_Manager->RunUnderWay()) << "the run ended with the dialog";
  const int shown = m_NewData;
  ASSERT_TRUE(PumpUntil([&] { return m_NewData >= shown + 2; }, 30000)) << "no round after the dialog";
  Press();
  ASSERT_TRUE(PumpUntil(NoWaitRuns, 30000));
  EXPECT_FALSE(m_Manager->RunUnderWay());
  EXPECT_EQ(m_PowerTaken, m_PowerGivenBack);
}

// An auto-configure stopped before it settles gives back the integration time and averages it began with; its
// trial setting is not the user's.
TEST_F(DeviceManagerRunStateTest, AnAutoConfigureStoppedBeforeItSettlesGivesBackTheUsersSetting) {
  constexpr float kUsers = 50;
  boardemu::BoardOptions dim = quorix::test::Board(Variant::Usb4200, "TUNE00002", 2048);
  dim.config = boardemu::DefaultConfig(1, 2048);
  dim.scanPeriod = 10ms;
  // Dim light: the auto-configure climbs step by step.
  dim.emissionLines = {{1024, 0, 2}};
  dim.lineBase = 1.0;
  m_Usb["TUNE00002"] = &m_Bus->Plug(std::move(dim));
  m_Manager->UpdateDeviceList();
  auto* board = dynamic_cast<THWDevice*>(m_Manager->FindDeviceBySerial("TUNE00002"));
  ASSERT_NE(board, nullptr);
  board->SetIntegrationTime(kUsers);
  board->SetAverages(1);
  m_Manager->SetScanMode(kScanModeContinuous);
  ActWhen([&] { return board->m_AutoConfiguring && board->GetIntegrationTime() != kUsers; }, [&] { Press(); });
  m_Manager->Ask({TRunCommand::AutoConfigure});
  ASSERT_TRUE(board->m_AutoConfiguring);
  ASSERT_TRUE(PumpUntil([&] { return Acted() && NoWaitRuns() && !m_Manager->RunUnderWay(); }, 30000));
  EXPECT_FALSE(board->m_AutoConfiguring);
  EXPECT_FLOAT_EQ(board->GetIntegrationTime(), kUsers);
  EXPECT_EQ(board->GetAverages(), 1u);
  EXPECT_FLOAT_EQ(board->m_ActiveConfig.m_IntegrationTime, kUsers);
  EXPECT_EQ(board->m_ActiveConfig.m_NrAverages, 1u);
}

// An auto-configure asked at rest inside the manager's own work waits for that work to end; a press taking it back
// meanwhile leaves the board as it was: not tuning, its dark still the one saved, and the next Start measures at the
// user's time.
TEST_F(DeviceManagerRunStateTest, AnAutoConfigureTakenBackBeforeItBeganTunesNothing) {
  constexpr float kUsers = 50;
  THWDevice& board = Listed("TUNE00003", 10ms);
  board.SetIntegrationTime(kUsers);
  board.m_DarkState = kDarkSaved;
  m_Manager->SetScanMode(kScanModeContinuous);
  TDeviceManagerInside::ChangeAtRest(
      *m_Manager,
      [&] {
        m_Manager->Ask({TRunCommand::AutoConfigure});
        EXPECT_FALSE(board.m_AutoConfiguring) << "tuned before the auto-configure was carried out";
        Press();
      },
      false, true);
  ASSERT_TRUE(PumpUntil(NoWaitRuns, 10000));
  EXPECT_FALSE(m_Manager->RunUnderWay()) << "the press took the auto-configure back";
  EXPECT_FALSE(board.m_AutoConfiguring);
  EXPECT_FALSE(m_Manager->AutoConfiguring());
  EXPECT_EQ(board.DarkState(), kDarkSaved) << "the dark was set aside by an auto-configure never carried out";
  Press();
  ASSERT_TRUE(PumpUntil([&] { return m_NewData >= 3; }, 20000));
  EXPECT_FALSE(board.m_AutoConfiguring);
  EXPECT_FLOAT_EQ(board.GetIntegrationTime(), kUsers);
  Press();
  ASSERT_TRUE(PumpUntil([&] { return NoWaitRuns() && !m_Manager->RunUnderWay(); }, 20000));
}

// --- A change made at rest ----------------------------------------------------------------------------------

// What comes in the middle of a window's change made at rest (the panel's integration time, the settings' OK,
// Select Spectrometers, a board arriving).
enum class TInChange {
  APress,               // a press of Start/Stop, from the change itself
  APressItsWaitLetsIn,  // a press queued before the change's own wait, delivered by it
  TwoPresses,           // a Stop and a Start pressed in it
  AWindowsStart,        // a window's or a script's start
};

struct TChangeCase {
  TInChange In;
  bool Restart;        // the change starts the run again after it (the panel's edit, the settings' OK)
  bool UnderWayAfter;  // a run is under way once the change is made
};

std::string NameOf(const TChangeCase& c) {
  static const char* const kIn[] = {"APress", "APressItsWaitLetsIn", "TwoPresses", "AWindowsStart"};
  return std::string(kIn[static_cast<int>(c.In)]) + (c.Restart ? "InAChangeThatRestarts" : "InAChangeThatEndsTheRun");
}
void PrintTo(const TChangeCase& c, std::ostream* os) { *os << NameOf(c); }

class DeviceManagerChangeAtRestTest : public DeviceManagerRunStateTest,
                                      public ::testing::WithParamInterface<TChangeCase> {
 protected:
  void SetUp() override {
    DeviceManagerRunStateTest::SetUp();
    TDelegateList::AddNotify(m_Manager->OnStartBegun, TNotifyEvent(this, &DeviceManagerChangeAtRestTest::Told));
    TDelegateList::AddNotify(m_Manager->OnMeasuringChanged, TNotifyEvent(this, &DeviceManagerChangeAtRestTest::Told));
  }
  void TearDown() override {
    TDelegateList::RemoveNotify(m_Manager->OnStartBegun, TNotifyEvent(this, &DeviceManagerChangeAtRestTest::Told));
    TDelegateList::RemoveNotify(m_Manager->OnMeasuringChanged,
                                TNotifyEvent(this, &DeviceManagerChangeAtRestTest::Told));
    DeviceManagerRunStateTest::TearDown();
  }
  // The Start/Stop button follows both events, as the main window's does.
  void Told(void*) { m_ButtonReadsStop = m_Manager->RunUnderWay(); }
  bool m_ButtonReadsStop = false;
};

// The run is stopped, changed at rest and started again as one command: whatever is pressed in the change, no
// run begins in its middle, each press is the one the button offered, and afterwards the button tells the state.
TEST_P(DeviceManagerChangeAtRestTest, NoRunBeginsInTheMiddleOfTheChange) {
  const TChangeCase& c = GetParam();
  THWDevice& board = Listed("CHANGE001", 20ms);
  board.SetIntegrationTime(10);
  m_Manager->SetScanMode(kScanModeContinuous);
  Press();
  ASSERT_TRUE(PumpUntil([&] { return m_NewData >= 1; }, 30000));
  ASSERT_TRUE(m_ButtonReadsStop);

  std::vector<std::string> buttonAtPress;
  auto press = [&] {
    buttonAtPress.push_back(m_ButtonReadsStop ? "STOP" : "START");
    Press();
  };
  std::size_t from = 0;
  bool startedInTheChange = false;
  m_Presses.clear();
  TDeviceManagerInside::ChangeAtRest(
      *m_Manager,
      [&] {
        from = m_Usb["CHANGE001"]->Board().ReceivedCount();
        switch (c.In) {
          case TInChange::APress:
            press();
            break;
          case TInChange::APressItsWaitLetsIn:
            QMetaObject::invokeMethod(QCoreApplication::instance(), press, Qt::QueuedConnection);
            break;
          case TInChange::TwoPresses:
            press();
            press();
            break;
          case TInChange::AWindowsStart:
            m_Manager->Ask({TRunCommand::Start});
            break;
        }
        // The change's own wait (a board's setting written) lets events through.
        PumpFor(100);
        board.SetIntegrationTime(30);
        const TRunState state = m_Manager->RunState();
        startedInTheChange =
            RoundsBegun("CHANGE001", from) > 0 || (state != TRunState::AtRest && state != TRunState::ChangingAtRest);
      },
      c.Restart);
  EXPECT_FALSE(startedInTheChange) << "a run began in the middle of the change";
  EXPECT_EQ(m_Presses, buttonAtPress) << "a press was not what the button offered";
  EXPECT_EQ(m_Manager->RunUnderWay(), c.UnderWayAfter);
  if (c.UnderWayAfter) {
    const int shown = m_NewData;
    ASSERT_TRUE(PumpUntil([&] { return m_NewData > shown; }, 30000)) << "the run after the change measures";
    EXPECT_FLOAT_EQ(board.GetIntegrationTime(), 30);
  }
  EXPECT_EQ(m_ButtonReadsStop, m_Manager->RunUnderWay()) << "the button and the state disagree";
  if (m_Manager->RunUnderWay()) Press();
  ASSERT_TRUE(PumpUntil(NoWaitRuns, 30000));
  PumpFor(100);
  EXPECT_FALSE(m_Manager->RunUnderWay());
  EXPECT_FALSE(m_ButtonReadsStop);
  EXPECT_FALSE(m_MeasuringWhenChanged) << "the window shows Start";
  EXPECT_EQ(m_PowerTaken, m_PowerGivenBack) << "each run gives back what it took";
  EXPECT_TRUE(UserMessages().empty()) << UserMessages().front();
  EXPECT_EQ(ReadBytes(TErrorReport().ErrorLogPath()), "");
}

// The stop a change begins with gives a board its user's time back between scans, which lets events through: a
// press there is the Stop the button offers, and no restart follows the change.
TEST_F(DeviceManagerChangeAtRestTest, APressInTheStopsOwnWaitIsAStop) {
  constexpr float kUsers = 50;
  THWDevice& board = Listed("CHANGE002", 150ms);
  board.SetIntegrationTime(kUsers);
  MeasureInTwoDelayStepsThatSetTheTime();
  Press();
  ASSERT_TRUE(PumpUntil([&] { return m_NewData >= 1; }, 30000));
  bool asked = false;
  bool inChange = false;
  std::size_t from = 0;
  m_Presses.clear();
  // Events let through once the change is asked and before it is made: the stop's.
  ActWhen([&] { return asked && !inChange; },
          [&] {
            from = m_Usb["CHANGE002"]->Board().ReceivedCount();
            EXPECT_TRUE(m_ButtonReadsStop);
            Press();
          });
  asked = true;
  TDeviceManagerInside::ChangeAtRest(
      *m_Manager, [&] { inChange = true; }, true);
  ASSERT_TRUE(Acted()) << "the stop let no events through";
  EXPECT_EQ(m_Presses, std::vector<std::string>{"STOP"});
  ASSERT_TRUE(PumpUntil(NoWaitRuns, 30000));
  PumpFor(300);
  EXPECT_EQ(RoundsBegun("CHANGE002", from), 0) << "a round began after the stop";
  EXPECT_FALSE(m_Manager->RunUnderWay());
  EXPECT_FALSE(m_ButtonReadsStop);
  EXPECT_FALSE(m_MeasuringWhenChanged) << "the window shows Start";
  EXPECT_FLOAT_EQ(board.GetIntegrationTime(), kUsers);
  EXPECT_EQ(m_PowerTaken, m_PowerGivenBack);
}

INSTANTIATE_TEST_SUITE_P(
    EveryPress, DeviceManagerChangeAtRestTest,
    ::testing::Values(
        // Restarted after the change: a press in it is a Stop that leaves the program at rest, a Stop and a Start
        // start the run once the change is made, a window's start is the restart.
        TChangeCase{TInChange::APress, true, false}, TChangeCase{TInChange::APressItsWaitLetsIn, true, false},
        TChangeCase{TInChange::TwoPresses, true, true}, TChangeCase{TInChange::AWindowsStart, true, true},
        // Ended by the change: a press in it is a Start, carried out once the change is made.
        TChangeCase{TInChange::APress, false, true}, TChangeCase{TInChange::APressItsWaitLetsIn, false, true},
        TChangeCase{TInChange::TwoPresses, false, false}, TChangeCase{TInChange::AWindowsStart, false, true}),
    [](const ::testing::TestParamInfo<TChangeCase>& info) { return NameOf(info.param); });

// --- The user's input while the manager's work is under way ---------------------------------------------------

// What the user does to a window: a key, a shortcut's key (F2), a mouse button, the wheel. Each is counted where the
// window receives it, with whether the manager's own work was under way then.
class TInputWindow : public QWidget {
 public:
  explicit TInputWindow(TDeviceManager& manager) : m_Manager(manager) {}
  struct TReceived {
    QEvent::Type Type;
    int Key;
    bool InsideTheWork;
  };
  std::vector<TReceived> Received;

 protected:
  bool event(QEvent* event) override {
    switch (event->type()) {
      case QEvent::KeyPress:
        Received.push_back({event->type(), static_cast<QKeyEvent*>(event)->key(), m_Manager.OwnWorkUnderWay()});
        return true;
      case QEvent::Shortcut:
      case QEvent::MouseButtonPress:
      case QEvent::Wheel:
        Received.push_back({event->type(), 0, m_Manager.OwnWorkUnderWay()});
        return true;
      default:
        return QWidget::event(event);
    }
  }

 private:
  TDeviceManager& m_Manager;
};

// Where the manager's work lets events through as the run measures.
enum class TWorkOf {
  RoundsEnd,     // the end of each round, continuous rounds
  StepsTimeSet,  // a step's integration time set between scans, in measurement delays that include it
};

void PrintTo(TWorkOf work, std::ostream* os) { *os << (work == TWorkOf::RoundsEnd ? "ARoundsEnd" : "AStepsTimeSet"); }

class DeviceManagerUserInputTest : public DeviceManagerRunStateTest, public ::testing::WithParamInterface<TWorkOf> {
 protected:
  void TearDown() override {
    TNestedWait::SetWaitObserver(nullptr);
    DeviceManagerRunStateTest::TearDown();
  }
};

// The user's input that comes while the manager's own work is under way (posted as each of its waits begins, in
// the round's end and in a step's integration time set) is not delivered inside that work, which a press there
// would break into: all of it is delivered after the work, in the order it came.
TEST_P(DeviceManagerUserInputTest, NoneIsDeliveredInsideTheWork) {
  THWDevice& board = Listed("INPT00001", 20ms);
  (void)board;
  if (GetParam() == TWorkOf::StepsTimeSet)
    MeasureInTwoDelayStepsThatSetTheTime();
  else
    m_Manager->SetScanMode(kScanModeContinuous);
  TInputWindow window(*m_Manager);
  window.show();
  QPointF at(5, 5);
  int posted = 0;
  std::vector<int> keysPosted;
  TNestedWait::SetWaitObserver([&] {
    if (!m_Manager->OwnWorkUnderWay() || posted >= 80) return;
    const int key = Qt::Key_A + static_cast<int>(keysPosted.size()) % 26;
    keysPosted.push_back(key);
    QCoreApplication::postEvent(&window, new QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier));
    QCoreApplication::postEvent(&window, new QMouseEvent(QEvent::MouseButtonPress, at, window.mapToGlobal(at),
                                                         Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
    QCoreApplication::postEvent(&window, new QWheelEvent(at, window.mapToGlobal(at), QPoint(), QPoint(0, 120),
                                                         Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false));
    QCoreApplication::postEvent(&window, new QShortcutEvent(QKeySequence(Qt::Key_F2), 0));
    posted += 4;
  });
  Press();
  ASSERT_TRUE(PumpUntil([&] { return posted >= 80; }, 30000))
      << "the work let events through " << posted / 4 << " times";
  TNestedWait::SetWaitObserver(nullptr);
  Press();
  ASSERT_TRUE(PumpUntil([&] { return NoWaitRuns() && !m_Manager->RunUnderWay(); }, 30000));
  PumpFor(100);
  int inside = 0;
  std::vector<int> keysReceived;
  for (const TInputWindow::TReceived& received : window.Received) {
    if (received.InsideTheWork) ++inside;
    if (received.Type == QEvent::KeyPress) keysReceived.push_back(received.Key);
  }
  EXPECT_EQ(inside, 0) << "of " << window.Received.size() << " delivered inside the manager's work";
  EXPECT_EQ(static_cast<int>(window.Received.size()), posted) << "input was lost";
  EXPECT_EQ(keysReceived, keysPosted) << "the keys came out of order";
  EXPECT_EQ(TNestedWait::HeldUserInputCount(), 0);
  ExpectTheRunEnded();
}

INSTANTIATE_TEST_SUITE_P(Table, DeviceManagerUserInputTest,
                         ::testing::Values(TWorkOf::RoundsEnd, TWorkOf::StepsTimeSet),
                         [](const ::testing::TestParamInfo<TWorkOf>& info) {
                           return info.param == TWorkOf::RoundsEnd ? "ARoundsEnd" : "AStepsTimeSet";
                         });

}  // namespace
}  // namespace lumetra8::test
