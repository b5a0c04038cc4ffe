// The state x command table. Every command a window, a key, a digital input or the program sends the manager is
// delivered in every state a run reaches, on every kind of run, with one and with two boards shut except while
// measuring. A command reaches the manager where the GUI thread takes events: at a wait of the manager or of a
// device that lets them through, at a box or note the run's work raises, in a step's delay, in a LIBS shot's
// interval. The states are found by running the case once with nothing delivered and reading the manager's state
// at each of those waits, so a state added later is met without a change here. The presses of Start/Stop and the
// end go to every wait in turn; the other commands to the first wait of each state and kind of wait.
// Whatever comes there: a Stop, the close, the end or a board that comes or goes ends the run, and nothing of it
// begins afterwards (no round, no board started behind the shutters the stop closed); a start asked while the
// manager's own work runs is carried out once that work has ended, and one the close meets is dropped; a window's
// start during a run begins no second one and leaves its mode as it is. The presses stay START and STOP in turn,
// the Start/Stop button tells what a press does, every board and DeviceList.Xml keep the user's integration time,
// the shutters are open while the boards scan and closed at rest, and the next Start measures.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QMetaObject>
#include <QThread>
#include <QXmlStreamReader>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "DeviceManagerTestSupport.h"
#include "SharedSource/GuiHelpers.h"
#include "SharedSource/NestedWait.h"
#include "devices/ClockTimer.h"
#include "devices/ErrorReport.h"
#include "devices/MultiplexerBase.h"
#include "devices/MuxDeviceFOM.h"
#include "SimulatedMotorBoard.h"
#include "support/WorkingFolder.h"

namespace lumetra8::test {
namespace {

using namespace std::chrono_literals;

// The kinds of run.
enum class TRun {
  Continuous,
  MotorSequence,          // a motorised multiplexer's sequence of two positions
  SwitchSequence,         // a beam combiner's sequence of two positions, switched by the first board's outputs
  DelaysSetTheTime,       // measurement delays whose steps set the integration time, one loop, ending by itself
  Libs,                   // two LIBS measurements paced by the timer, ending by themselves
  StoreToRam,             // one round, ending by itself
  SingleWithSaveCount,    // single scans with two to save, ending with the last
  AutoConfigureFromRest,  // auto-configure at rest: a run of its own, until it is done and a round after
  AutoConfigureInARun,    // auto-configure asked in the first step delay of a run whose steps set the time
};

// What is delivered at the wait.
enum class TOp {
  Start,             // what starts: the Start button while it reads Start, else a window's start (StartMeasuring)
  Stop,              // a press of the button while it reads Stop
  StopAndStart,      // two presses together while it reads Stop: the second arrives in the first one's work
  End,               // the end of the program is asked (a signal, the main window closed)
  Single,            // the Single button, with one spectrum to save
  SingleAndPress,    // Single and a press of Start/Stop together: the press arrives in the Single's work
  CalibrationStart,  // the irradiance calibration's start: a continuous run, or the run under way
  InputDark,         // a digital input's action: the board's dark
  BoardArrives,      // a USB board arrives: the list rebuilt at rest
  BoardGoes,         // a USB board goes: the list let go of it, and the run ends
  Close,             // the main window's close
  CloseAndPress,     // the close and a press of Start/Stop together: the press arrives in the close's own work
};
// The presses and the end go to every wait; the other commands to the first wait of each state.
bool AtEveryWait(TOp op) { return op == TOp::Start || op == TOp::Stop || op == TOp::StopAndStart || op == TOp::End; }
// Commands that end a run under way, after which nothing of it may begin.
bool EndsTheRun(TOp op) {
  return op == TOp::Stop || op == TOp::End || op == TOp::Single || op == TOp::BoardArrives || op == TOp::BoardGoes ||
         op == TOp::Close || op == TOp::CloseAndPress;
}
// Delivered only while a run is under way: a Stop is pressed while the button reads Stop.
bool OnlyUnderWay(TOp op) { return op == TOp::Stop || op == TOp::StopAndStart; }

// Where a command is delivered: a nested wait, a box or note, a timer's wait, a wait in a state of the run's own
// (the command then comes from the program's loop, as the user's press does).
enum class TWaitKind { Nested, Message, Timer, State };

struct TPressCase {
  TRun Run;
  int Boards;
  TOp Op;
};

std::string NameOf(const TPressCase& c) {
  static const char* const kRuns[] = {
      "Continuous", "MotorSequence",       "SwitchSequence",        "DelaysSetTheTime",   "Libs",
      "StoreToRam", "SingleWithSaveCount", "AutoConfigureFromRest", "AutoConfigureInARun"};
  static const char* const kOps[] = {"AStart",
                                     "AStop",
                                     "AStopAndAStart",
                                     "TheEnd",
                                     "ASingle",
                                     "ASingleAndAPress",
                                     "TheCalibrationsStart",
                                     "AnInputsDark",
                                     "ABoardArriving",
                                     "ABoardGoing",
                                     "TheClose",
                                     "TheCloseAndAPress"};
  return std::string(kOps[static_cast<int>(c.Op)]) + (AtEveryWait(c.Op) ? "AtEachWaitOf" : "InEachStateOf") +
         kRuns[static_cast<int>(c.Run)] + (c.Boards == 1 ? "WithOneBoard" : "WithTwoBoards");
}

void PrintTo(const TPressCase& c, std::ostream* os) { *os << NameOf(c); }

// A step's delay and a LIBS shot's interval: far longer than a test, so that each ends when the test has delivered
// what it delivers there.
constexpr int kLongMs = 600000;
constexpr double kClockSpeed = 100;
constexpr float kUsersTime = 50;
// The steps' integration times: none may stay on a board once its run has ended.
constexpr float kStepTimes[] = {10, 20};

// Runs `kClockSpeed` times real time, as the scaled clock does, and jumps ahead when told.
class TSteeredClock : public platform::Clock {
 public:
  Duration Now() const override {
    std::lock_guard lock(m_Mutex);
    return m_Jumped + std::chrono::duration_cast<Duration>((std::chrono::steady_clock::now() - m_Start) * kClockSpeed);
  }
  Duration RealSlice(Duration d) const override {
    return std::clamp(std::chrono::duration_cast<Duration>(d / kClockSpeed), Duration(0), Duration(20ms));
  }
  void Jump(Duration d) {
    std::lock_guard lock(m_Mutex);
    m_Jumped += d;
  }

 private:
  mutable std::mutex m_Mutex;
  const std::chrono::steady_clock::time_point m_Start = std::chrono::steady_clock::now();
  Duration m_Jumped{0};
};

// Records the boxes and notes, each of which is a wait the user may press in.
class TWaitingSink : public TRecordingMessageSink {
 public:
  explicit TWaitingSink(std::function<void()> shown) : m_Shown(std::move(shown)) {}
  void UserMessage(const std::string& text) override {
    TRecordingMessageSink::UserMessage(text);
    m_Shown();
  }
  void TimedMessage(const lumetra8::TimedMessage& message) override {
    TRecordingMessageSink::TimedMessage(message);
    m_Shown();
  }

 private:
  std::function<void()> m_Shown;
};

class DeviceManagerPressesTest : public DeviceManagerTest, public ::testing::WithParamInterface<TPressCase> {
 protected:
  void SetUp() override {
    DeviceManagerTest::SetUp();
    m_Clock = std::make_shared<TSteeredClock>();
    platform::SetClock(m_Clock);
    auto sink = std::make_shared<TWaitingSink>([this] { AtWait(TWaitKind::Message); });
    m_Messages = sink;
    SetUserMessageSink(sink);
    TNestedWait::SetWaitObserver([this] { AtWait(TWaitKind::Nested); });
    m_Manager->DisablePowerSettings = [this] { ++m_PowerTaken; };
    m_Manager->RestorePowerSettings = [this] { ++m_PowerGivenBack; };
    TDelegateList::AddNotify(m_Manager->OnStartBegun, TNotifyEvent(this, &DeviceManagerPressesTest::StartBegun));
    TDelegateList::AddNotify(m_Manager->OnStateWait, TNotifyEvent(this, &DeviceManagerPressesTest::StateWait));
    TDelegateList::AddNotify(m_Manager->OnMeasuringChanged, TNotifyEvent(this, &DeviceManagerPressesTest::Told));
    TDelegateList::AddValue(m_Manager->OnNewData, TValueEvent(this, &DeviceManagerPressesTest::Shown));
  }
  void TearDown() override {
    TNestedWait::SetWaitObserver(nullptr);
    TDelegateList::RemoveNotify(m_Manager->OnStartBegun, TNotifyEvent(this, &DeviceManagerPressesTest::StartBegun));
    TDelegateList::RemoveNotify(m_Manager->OnStateWait, TNotifyEvent(this, &DeviceManagerPressesTest::StateWait));
    TDelegateList::RemoveNotify(m_Manager->OnMeasuringChanged, TNotifyEvent(this, &DeviceManagerPressesTest::Told));
    TDelegateList::RemoveValue(m_Manager->OnNewData, TValueEvent(this, &DeviceManagerPressesTest::Shown));
    DeviceManagerTest::TearDown();
    TNestedWait::SetEndAsked(false);
    m_WorkingFolder.reset();
  }

  TRun Run() const { return GetParam().Run; }
  bool AutoConfigures() const { return Run() == TRun::AutoConfigureFromRest || Run() == TRun::AutoConfigureInARun; }
  bool Sequence() const { return Run() == TRun::MotorSequence || Run() == TRun::SwitchSequence; }

  // --- What the user does and sees ---------------------------------------------------------------------------

  // A press of Start/Stop as the main window takes it: logged by what the button reads, the save count set for a
  // start, and the button shown anew.
  void Press() {
    const bool stops = m_Manager->RunUnderWay();
    EXPECT_EQ(m_Button, stops) << "the button read " << (m_Button ? "Stop" : "Start") << " at press "
                               << m_Presses.size() + 1;
    m_Presses.push_back(stops ? "STOP" : "START");
    if (!stops) {
      ++m_StartPresses;
      if (Run() == TRun::SingleWithSaveCount) m_Manager->SetAutoSaveCount(2);
    }
    m_Manager->Ask({TRunCommand::StartStop});
    m_Button = m_Manager->RunUnderWay();
  }
  // Single as the main window takes it, with the save count its automatic save sets.
  void PressSingle() {
    const bool stops = m_Manager->RunUnderWay();
    EXPECT_EQ(m_Button, stops) << "the button read " << (m_Button ? "Stop" : "Start") << " at Single "
                               << m_Presses.size() + 1;
    m_Presses.push_back(stops ? "STOP" : "START");
    if (!stops) ++m_StartPresses;
    m_Manager->Ask({TRunCommand::Single, 0, {std::nullopt, 1}});
    m_Button = m_Manager->RunUnderWay();
  }
  // The window shows the button anew at each start and at each measuring event, as it reads then.
  void StartBegun(void*) {
    ++m_StartsBegun;
    m_RoundsOfRun = 0;
    m_Button = m_Manager->RunUnderWay();
  }
  void Told(void*) { m_Button = m_Manager->RunUnderWay(); }
  void Shown(void*, int32_t) {
    ++m_RoundsOfRun;
    // A run that goes on until it is stopped is stopped by the user after its second round (a sequence's: its
    // third), or once its auto-configure is done and a round was measured at the time it reached: the press
    // comes with the round's end, whose work lets it through. Only the first run's; a finite run ends by itself.
    if (!m_Scripted || m_ScriptStopped || m_StartsBegun != 1 || !m_Manager->Measuring()) return;
    bool due = false;
    switch (Run()) {
      case TRun::Continuous:
        due = m_RoundsOfRun >= 2;
        break;
      case TRun::MotorSequence:
      case TRun::SwitchSequence:
        due = m_RoundsOfRun >= 3;
        break;
      case TRun::AutoConfigureFromRest:
      case TRun::AutoConfigureInARun:
        due = m_AutoConfigureAsked;
        for (THWDevice* board : m_Boards) due = due && !board->m_AutoConfiguring;
        break;
      default:
        break;
    }
    if (!due) return;
    m_ScriptStopped = true;
    // Not when the run has ended meanwhile: the button then reads Start.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [this] {
          if (m_StartsBegun == 1 && m_Manager->RunUnderWay()) Press();
        },
        Qt::QueuedConnection);
  }

  // --- The waits ---------------------------------------------------------------------------------------------

  void StateWait(void*) { AtWait(TWaitKind::State); }
  // Each wait the run reaches, counted from its start: the N-th is where the case delivers its command.
  void AtWait(TWaitKind kind) {
    // A note a worker thread raises reaches the GUI thread's window later.
    if (!m_Counting || QThread::currentThread() != QCoreApplication::instance()->thread()) return;
    ++m_Waits;
    const TRunState state = m_Manager->RunState();
    ExpectShuttersAsTheStateSays(state);
    if (m_Reference) {
      m_UnderWayAt.push_back(m_Manager->RunUnderWay());
      m_StateAt.push_back({state, kind});
    }
    if (m_Acted && (state == TRunState::Starting || state == TRunState::BeginningRound)) m_StartedAfterTheOp = true;
    if (m_Waits != m_ActAt) return;
    if (kind != TWaitKind::State) {
      Act();
      return;
    }
    // Once the manager's work that began the wait has returned to the loop.
    ++m_Queued;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [this] {
          --m_Queued;
          Act();
        },
        Qt::QueuedConnection);
  }
  void Act() {
    m_Acted = true;
    for (const std::string& serial : m_Serials) m_AtTheOp[serial] = m_Usb[serial]->Board().ReceivedCount();
    const bool underWay = m_Manager->RunUnderWay();
    m_UnderWayAtTheOp = underWay;
    const auto pressTogether = [this] {
      // An event of its own, delivered in the first command's work where that lets events through. After the close
      // no window is left to press in.
      ++m_Queued;
      QMetaObject::invokeMethod(
          QCoreApplication::instance(),
          [this] {
            --m_Queued;
            if (GetParam().Op != TOp::CloseAndPress || m_InTheClose) Press();
          },
          Qt::QueuedConnection);
    };
    switch (GetParam().Op) {
      case TOp::Start:
        if (underWay)
          m_Manager->Ask({TRunCommand::Start});
        else
          Press();
        break;
      case TOp::Stop:
        Press();
        break;
      case TOp::StopAndStart:
        pressTogether();
        Press();
        break;
      case TOp::End:
        TNestedWait::SetEndAsked(true);
        break;
      case TOp::Single:
        PressSingle();
        break;
      case TOp::SingleAndPress:
        pressTogether();
        PressSingle();
        break;
      case TOp::CalibrationStart: {
        const int32_t mode = m_Manager->ScanMode();
        if (!underWay) ++m_StartPresses;
        m_Manager->Ask({TRunCommand::Start, 0, TStartChoice{kScanModeContinuous, std::nullopt}});
        m_Button = m_Manager->RunUnderWay();
        if (underWay) {
          EXPECT_EQ(m_Manager->ScanMode(), mode) << "the run under way measures on as it is";
        }
        break;
      }
      case TOp::InputDark:
        m_Manager->Ask({TRunCommand::SaveDark, m_Boards.front()->DeviceId, {}, {}, TAskedBy::DigitalInput});
        break;
      case TOp::BoardArrives:
        m_Manager->Ask({TRunCommand::BoardArrives});
        break;
      case TOp::BoardGoes:
        m_Manager->Ask({TRunCommand::BoardGone});
        break;
      case TOp::Close:
        m_Manager->Ask({TRunCommand::Close});
        break;
      case TOp::CloseAndPress:
        pressTogether();
        m_InTheClose = true;
        m_Manager->Ask({TRunCommand::Close});
        m_InTheClose = false;
        break;
    }
  }
  // The shutters are open while the boards scan and closed at rest, once a run's first round is under way (a dark
  // asked by an input is taken with them as they are).
  void ExpectShuttersAsTheStateSays(TRunState state) {
    if (state != TRunState::Scanning && state != TRunState::AtRest) return;
    for (const std::string& serial : m_Serials) {
      EXPECT_EQ(m_Usb[serial]->Board().DigitalOutput(kShutterPort), state == TRunState::Scanning ? 1 : 0)
          << serial << ": the shutter " << RunStateName(state) << " at wait " << m_Waits;
    }
  }
  // A step's delay, or a LIBS shot's interval, waited for.
  bool OnATimer() const {
    if (m_Manager->DelayTimerRunning()) return true;
    return m_Manager->LibsTimerRunning() && m_Manager->Pending() == 0 &&
           (m_Manager->LibsState() == 2 || m_Manager->LibsState() == 3);
  }
  // Runs the GUI thread's events until nothing is under way: a wait on a timer counts as a wait, and ends at once
  // afterwards; a later run (begun by a press of the case) is stopped once it has measured. Once nothing is under
  // way, a result still on its way begins nothing (m_BegunAtRest).
  bool Drive() {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
      QCoreApplication::processEvents();
      if (OnATimer()) {
        AtWait(TWaitKind::Timer);
        // The auto-configure asked in a run: in its first step delay.
        if (Run() == TRun::AutoConfigureInARun && m_Scripted && !m_AutoConfigureAsked && m_StartsBegun == 1 &&
            m_Manager->DelayTimerRunning()) {
          m_AutoConfigureAsked = true;
          m_Manager->Ask({TRunCommand::AutoConfigure});
        }
        if (OnATimer()) {
          m_Clock->Jump(std::chrono::milliseconds(kLongMs + 1));
          RunDueClockTimers();
        }
        continue;
      }
      if (m_StartsBegun > 1 && m_RoundsOfRun >= 1 && m_Manager->RunUnderWay() && !m_Manager->StopRequested()) Press();
      // A press still on its way may start a run of its own.
      if (!m_Manager->RunUnderWay() && m_Queued == 0) {
        std::map<std::string, std::size_t> rest;
        for (const std::string& serial : m_Serials) rest[serial] = m_Usb[serial]->Board().ReceivedCount();
        // Longer than a scan.
        PumpFor(25);
        if (!m_Manager->RunUnderWay() && m_Queued == 0) {
          m_BegunAtRest = 0;
          for (const std::string& serial : m_Serials) m_BegunAtRest += RoundsBegun(serial, rest[serial]);
          return true;
        }
      }
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }

  // --- The boards and the run's set-up ----------------------------------------------------------------------

  THWDevice& Board(const std::string& serial) {
    boardemu::BoardOptions options = quorix::test::Board(Variant::Usb4200, serial, 2048);
    options.config = boardemu::DefaultConfig(1, 2048);
    options.scanPeriod = 10ms;
    // Dim light: an auto-configure climbs to the longest time, where it tells so in a box.
    if (AutoConfigures()) {
      options.emissionLines = {{1024, 0, 2}};
      options.lineBase = 1.0;
    }
    m_Usb[serial] = &m_Bus->Plug(std::move(options));
    m_Manager->UpdateDeviceList();
    auto* board = dynamic_cast<THWDevice*>(m_Manager->FindDeviceBySerial(serial));
    EXPECT_NE(board, nullptr) << serial;
    return *board;
  }
  void SetUpTheRun() {
    const TPressCase& c = GetParam();
    for (int i = 1; i <= c.Boards; ++i) {
      m_Serials.push_back("PRESS000" + std::to_string(i));
      THWDevice& board = Board(m_Serials.back());
      board.SetIntegrationTime(kUsersTime);
      // Shut except while measuring, ticked in its settings, whose OK closes it.
      board.ShutExceptWhenMeasuring = true;
      board.SetDigitalOut(kShutterPort, false);
      m_Boards.push_back(&board);
    }
    OptionsRecordType& options = Services().OptionsValue;
    m_Manager->SetScanMode(kScanModeContinuous);
    // Where Single's spectrum, and those of a run with a save count, are saved.
    const std::filesystem::path folder = m_Dir.path() / "saved";
    std::filesystem::create_directories(folder);
    options.SavePeriodicallyFolder = folder.string() + "/";
    options.SaveAsFastAsPossible = true;
    switch (c.Run) {
      case TRun::Continuous:
      case TRun::AutoConfigureFromRest:
        break;
      case TRun::MotorSequence:
        ASSERT_NO_FATAL_FAILURE(ListMotorMultiplexer());
        break;
      case TRun::SwitchSequence:
        ListBeamCombiner();
        break;
      case TRun::DelaysSetTheTime:
      case TRun::AutoConfigureInARun:
        options.DelaysEnabled = true;
        options.DelaysIncludeIntegrationTime = true;
        options.DelaysNrSteps = 2;
        options.DelaySteps[0] = {kLongMs, kStepTimes[0], 1};
        options.DelaySteps[1] = {kLongMs, kStepTimes[1], 1};
        options.DelaysUseLoops = true;
        options.DelaysInfiniteLoops = c.Run == TRun::AutoConfigureInARun;
        options.DelaysNrLoops = 1;
        break;
      case TRun::Libs:
        m_Manager->SetScanMode(kScanModeLibs);
        options.LibsOptions.Enabled = true;
        options.LibsOptions.Mode = 0;
        options.LibsOptions.Interval = kLongMs;
        options.LibsOptions.NrMeasurements = 2;
        options.LibsOptions.NrAverages = 1;
        break;
      case TRun::StoreToRam:
        m_Manager->SetScanMode(kScanModeStoreToRam);
        break;
      case TRun::SingleWithSaveCount:
        m_Manager->SetScanMode(kScanModeSingle);
        break;
    }
    m_CaseMode = m_Manager->ScanMode();
    EXPECT_EQ(m_Manager->SaveAllDeviceSettings(true), "");
  }
  // The motorised multiplexer at rest on position 1 after its reference search, its first common channel leading
  // to the first board, with a sequence of positions 2 and 3.
  void ListMotorMultiplexer() {
    m_WorkingFolder.emplace(m_Dir.path());
    ASSERT_TRUE(Sim().Configure(MakeBoard(phidget22sim::Board::Single, 0, 0)));
    auto* fom = static_cast<TMuxDeviceFOM*>(
        m_Manager->AddDeviceAndUpdate(kDeviceKindMotorMultiplexer, MakeIdentity("FOM0000001"), nullptr, 0));
    ASSERT_NE(fom, nullptr);
    ASSERT_TRUE(WaitProcessingMessagesUntil([&] { return fom->IsActive() && !fom->IsMoving(); }, 60000))
        << "the motor did not find its start position";
    fom->SetUseAllSelectableChannels(false);
    fom->SetUsedChannelCount(3);
    fom->SetCommonChannelDevice(0, m_Boards.front());
    m_Multiplexer = fom;
    ListSequence({2, 3});
  }
  // The beam combiner on the first board's outputs, with a sequence of its two channels.
  void ListBeamCombiner() {
    m_Multiplexer = static_cast<TMultiplexerBase*>(
        m_Manager->AddDeviceAndUpdate(kDeviceKindBeamCombiner, MakeIdentity("COMB00001"), nullptr, 0));
    ASSERT_NE(m_Multiplexer, nullptr);
    m_Multiplexer->SetCommonChannelDevice(0, m_Boards.front());
    ListSequence({1, 2});
  }
  void ListSequence(const std::vector<int32_t>& positions) {
    for (std::size_t i = 0; i < positions.size(); ++i) {
      const auto index = static_cast<int32_t>(i);
      m_Multiplexer->AddSequenceStep();
      m_Multiplexer->SetStepPosition(index, positions[i]);
      m_Multiplexer->SetStepMeasurements(index, 1);
      // The shortest the sequence allows: its delay is over before the step's round is.
      m_Multiplexer->SetStepSettlingTime(index, 50);
      m_Multiplexer->SetStepDelay(index, 150);
    }
    m_Multiplexer->SetSequencerEnabled(true);
    m_Multiplexer->SetCurrentChannel(positions.back());
    m_RestPosition = m_Multiplexer->CurrentPosition();
  }
  // Each case begins where the first began: the case's scan mode, no save count, the boards at the user's time, the
  // multiplexer where it rested.
  void Rest() {
    m_Manager->SetScanMode(m_CaseMode);
    m_Manager->SetAutoSaveCount(-1);
    for (THWDevice* board : m_Boards) {
      board->SetIntegrationTime(kUsersTime);
      board->SetAverages(1);
    }
    if (m_Multiplexer != nullptr) {
      m_Multiplexer->SetCurrentChannel(m_RestPosition);
      EXPECT_EQ(m_Multiplexer->CurrentPosition(), m_RestPosition);
    }
    EXPECT_EQ(m_Manager->SaveAllDeviceSettings(true), "");
  }

  // --- One case ----------------------------------------------------------------------------------------------

  // The run, from its start to its end, with the press delivered at the `at`-th wait (none: 0). Counts its waits.
  void Measure(int at) {
    m_Counting = true;
    m_Waits = 0;
    m_ActAt = at;
    m_Acted = false;
    m_Scripted = true;
    m_ScriptStopped = false;
    m_AutoConfigureAsked = false;
    m_Presses.clear();
    m_StartPresses = 0;
    m_StartsBegun = 0;
    m_StartedAfterTheOp = false;
    m_PowerTaken = m_PowerGivenBack = 0;
    m_From.clear();
    for (const std::string& serial : m_Serials) m_From[serial] = m_Usb[serial]->Board().ReceivedCount();
    if (Run() == TRun::AutoConfigureFromRest) {
      m_AutoConfigureAsked = true;
      m_Manager->Ask({TRunCommand::AutoConfigure});
    } else {
      Press();
    }
    const bool rested = Drive();
    m_Counting = false;
    m_Scripted = false;
    ASSERT_TRUE(rested) << "the run did not end";
  }
  // What holds once a run has ended.
  void ExpectTheRunEnded(bool afterTheCase) {
    EXPECT_FALSE(m_Manager->RunUnderWay());
    EXPECT_EQ(m_Button, m_Manager->RunUnderWay()) << "the button tells what a press does";
    EXPECT_EQ(m_BegunAtRest, 0) << "a board started after the run had ended";
    // A STOP ends the run: the next press is a START (two in turn where a run ended by itself).
    for (std::size_t i = 1; i < m_Presses.size(); ++i)
      EXPECT_FALSE(m_Presses[i] == "STOP" && m_Presses[i - 1] == "STOP")
          << "press " << i + 1 << " of " << testing::PrintToString(m_Presses);
    const int begunByItself = afterTheCase && Run() == TRun::AutoConfigureFromRest ? 1 : 0;
    EXPECT_EQ(m_StartsBegun, m_StartPresses + begunByItself) << "a window's start during a run begins none";
    EXPECT_EQ(m_PowerTaken, m_PowerGivenBack) << "each run gives back what it took";
    EXPECT_EQ(ReadBytes(TErrorReport().ErrorLogPath()), "");
    // Written as the program's close writes them.
    for (THWDevice* board : m_Boards) board->SaveToDeviceList(true);
    const std::map<std::string, float> listed = ListedIntegrationTimes();
    for (std::size_t i = 0; i < m_Serials.size(); ++i) {
      const std::string& serial = m_Serials[i];
      THWDevice& board = *m_Boards[i];
      EXPECT_EQ(m_Usb[serial]->Board().DigitalOutput(kShutterPort), 0) << serial << ": the shutter is closed";
      EXPECT_EQ(StartsInTheDark(serial, m_From[serial]), 0) << serial << ": a board started behind its shutter";
      const float time = board.GetIntegrationTime();
      ASSERT_EQ(listed.count(serial), 1u) << serial;
      EXPECT_FLOAT_EQ(listed.at(serial), time) << serial << ": DeviceList.Xml";
      // An auto-configure leaves the time it reached; no run leaves a step's.
      if (!AutoConfigures() || !afterTheCase) {
        EXPECT_FLOAT_EQ(time, kUsersTime) << serial;
      }
      for (float step : kStepTimes) EXPECT_NE(time, step) << serial;
    }
  }
  // After a Stop or the end, nothing of the run begins.
  void ExpectNothingBegunAfterTheOp() {
    for (const std::string& serial : m_Serials)
      EXPECT_EQ(RoundsBegun(serial, m_AtTheOp[serial]), 0) << serial << ": a board started after the stop";
  }
  // What the command delivered leaves, beyond what every run's end holds.
  void ExpectWhatTheCommandLeaves() {
    const TOp op = GetParam().Op;
    const bool stopped = EndsTheRun(op) && m_UnderWayAtTheOp;
    // The close and the end: nothing begins after them, whatever was pressed in them.
    if (op == TOp::End || op == TOp::Close || op == TOp::CloseAndPress || stopped) ExpectNothingBegunAfterTheOp();
    if (op == TOp::Close || op == TOp::CloseAndPress) {
      EXPECT_FALSE(m_StartedAfterTheOp) << "a start taken before or in the close began after it";
    }
    // Single and a window's start set the scan mode and the save count only when they start; Single that stops a run
    // leaves single scans for the next Start.
    if ((op == TOp::Single || op == TOp::SingleAndPress || op == TOp::CalibrationStart) &&
        m_CaseMode != kScanModeSingle) {
      const bool stoppedBySingle = op != TOp::CalibrationStart && m_UnderWayAtTheOp;
      if (stoppedBySingle) {
        EXPECT_EQ(m_Manager->ScanMode(), kScanModeSingle) << "the next Start scans once";
      } else if (!m_StartedAfterTheOp) {
        EXPECT_EQ(m_Manager->ScanMode(), m_CaseMode) << "a start taken back, or a window's start in a run";
        // (A LIBS run sets its own count.)
        if (m_CaseMode == kScanModeContinuous) {
          EXPECT_LE(m_Manager->AutoSaveCount(), 0) << "a save count set by a start that did not start";
        }
      }
    }
  }
  // The next Start measures, and its Stop ends it as a stop does.
  void ExpectTheNextStartMeasures() {
    m_Presses.clear();
    m_StartPresses = 0;
    m_StartsBegun = 0;
    m_PowerTaken = m_PowerGivenBack = 0;
    Press();
    EXPECT_TRUE(m_Button) << "the button reads Stop";
    const int shown = m_NewData;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (m_NewData == shown && std::chrono::steady_clock::now() < deadline) {
      QCoreApplication::processEvents();
      if (OnATimer()) {
        m_Clock->Jump(std::chrono::milliseconds(kLongMs + 1));
        RunDueClockTimers();
      }
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_GT(m_NewData, shown) << "the next Start measured nothing";
    if (m_Manager->RunUnderWay()) Press();
    ASSERT_TRUE(Drive());
    ExpectTheRunEnded(false);
  }

  // --- Readers -----------------------------------------------------------------------------------------------

  // The integration time of each board in DeviceList.Xml, by serial, read as XML.
  std::map<std::string, float> ListedIntegrationTimes() const {
    std::map<std::string, float> times;
    QFile file(QString::fromStdString((Settings() / "DeviceList.Xml").string()));
    if (!file.open(QIODevice::ReadOnly)) return times;
    QXmlStreamReader xml(&file);
    std::string device;
    while (!xml.atEnd()) {
      if (!xml.readNextStartElement()) continue;
      const std::string name = xml.name().toString().toStdString();
      if (name.rfind("Serial_", 0) == 0) device = name.substr(7);
      if (name == "IntegrationTime" && !device.empty()) times[device] = xml.readElementText().toFloat();
    }
    return times;
  }
  std::shared_ptr<TSteeredClock> m_Clock;
  std::optional<support::WorkingFolder> m_WorkingFolder;
  std::vector<std::string> m_Serials;
  std::vector<THWDevice*> m_Boards;
  TMultiplexerBase* m_Multiplexer = nullptr;
  int32_t m_RestPosition = -1;
  int32_t m_CaseMode = kScanModeContinuous;

  bool m_Counting = false;
  bool m_Reference = false;
  int m_Waits = 0;
  int m_ActAt = 0;
  bool m_Acted = false;
  // Whether a run was under way at each wait of the first run, which delivered nothing, and its state there.
  std::vector<bool> m_UnderWayAt;
  std::vector<std::pair<TRunState, TWaitKind>> m_StateAt;
  bool m_UnderWayAtTheOp = false;
  bool m_StartedAfterTheOp = false;
  bool m_InTheClose = false;
  int m_Queued = 0;
  std::map<std::string, std::size_t> m_From;
  std::map<std::string, std::size_t> m_AtTheOp;

  bool m_Scripted = false;
  bool m_ScriptStopped = false;
  bool m_AutoConfigureAsked = false;
  std::vector<std::string> m_Presses;
  int m_StartPresses = 0;
  int m_StartsBegun = 0;
  int m_RoundsOfRun = 0;
  bool m_Button = false;
  int m_PowerTaken = 0;
  int m_PowerGivenBack = 0;
  int m_BegunAtRest = 0;
};

TEST_P(DeviceManagerPressesTest, OnePressAtATime) {
  const TPressCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(SetUpTheRun());
  // The run with nothing delivered: how many waits it reaches, and where it is under way.
  m_Reference = true;
  m_UnderWayAt.clear();
  ASSERT_NO_FATAL_FAILURE(Measure(0));
  m_Reference = false;
  const int waits = m_Waits;
  ASSERT_GT(waits, 0);
  ASSERT_NO_FATAL_FAILURE(ExpectTheRunEnded(true));
  const std::vector<bool> underWay = m_UnderWayAt;
  const std::vector<std::pair<TRunState, TWaitKind>> stateAt = m_StateAt;
  std::set<std::pair<TRunState, TWaitKind>> met;
  for (int at = 1; at <= waits; ++at) {
    const auto index = static_cast<std::size_t>(at - 1);
    if (OnlyUnderWay(c.Op) && !underWay[index]) continue;
    if (!AtEveryWait(c.Op) && !met.insert(stateAt[index]).second) continue;
    SCOPED_TRACE("delivered at wait " + std::to_string(at) + " of " + std::to_string(waits) + ", " +
                 RunStateName(stateAt[index].first));
    Rest();
    ASSERT_NO_FATAL_FAILURE(Measure(at));
    ASSERT_TRUE(m_Acted) << "wait " << at << " was not reached";
    ExpectTheRunEnded(true);
    ExpectWhatTheCommandLeaves();
    if (HasFatalFailure() || HasFailure()) return;
    TNestedWait::SetEndAsked(false);
    Rest();
    ASSERT_NO_FATAL_FAILURE(ExpectTheNextStartMeasures());
    if (HasFailure()) return;
  }
}

std::vector<TPressCase> EveryCase() {
  std::vector<TPressCase> cases;
  for (TRun run : {TRun::Continuous, TRun::MotorSequence, TRun::SwitchSequence, TRun::DelaysSetTheTime, TRun::Libs,
                   TRun::StoreToRam, TRun::SingleWithSaveCount, TRun::AutoConfigureFromRest, TRun::AutoConfigureInARun})
    for (int boards : {1, 2})
      for (TOp op :
           {TOp::Start, TOp::Stop, TOp::StopAndStart, TOp::End, TOp::Single, TOp::SingleAndPress, TOp::CalibrationStart,
            TOp::InputDark, TOp::BoardArrives, TOp::BoardGoes, TOp::Close, TOp::CloseAndPress})
        cases.push_back({run, boards, op});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Table, DeviceManagerPressesTest, ::testing::ValuesIn(EveryCase()),
                         [](const ::testing::TestParamInfo<TPressCase>& info) { return NameOf(info.param); });

}  // namespace
}  // namespace lumetra8::test
