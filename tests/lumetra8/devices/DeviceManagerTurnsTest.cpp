// The device manager over emulated boards: changes of one spectrometer asked while earlier ones are being
// made reach it in the order they were asked for, a removed spectrometer's waiting changes are dropped,
// a start in which no spectrometer starts ends as a stop does, every end of a run gives back what its start
// took, and a start under way counts as measuring.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "DeviceManagerTestSupport.h"
#include "devices/ErrorReport.h"
#include "protocol/CommandTable.h"
#include "protocol/MessageProtocol.h"
#include "settings/IrradCalFrm.h"
#include "SharedSource/UserMessages.h"

namespace lumetra8::test {
namespace {

// Message boxes that wait for their answer, each in an event loop of its own as a box's exec() runs one.
class TWaitingBoxes : public TUserMessageSink {
 public:
  explicit TWaitingBoxes(std::shared_ptr<TUserMessageSink> notes) : m_Notes(std::move(notes)) {}
  void UserMessage(const std::string& text) override {
    Shown.push_back(text);
    QEventLoop loop;
    m_Open.push_back(&loop);
    // One nobody answers gives up in the end, so that the test fails instead of waiting for ever.
    QTimer::singleShot(std::chrono::seconds(20), &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::DialogExec);
    std::erase(m_Open, &loop);
  }
  void TimedMessage(const lumetra8::TimedMessage& message) override { m_Notes->TimedMessage(message); }
  bool AnyOpen() const { return !m_Open.empty(); }
  // The user answers every box shown.
  void AnswerAll() {
    for (QEventLoop* loop : m_Open) loop->quit();
  }

  std::vector<std::string> Shown;

 private:
  std::shared_ptr<TUserMessageSink> m_Notes;
  std::vector<QEventLoop*> m_Open;
};

// The device's intensity calibration window, opened as its settings' Perform Calibration opens it, with its
// Start Calibration pressed: the calibration's own start of measuring.
std::unique_ptr<TIrradCalFrm> StartTheCalibration(THWDevice& device) {
  auto window = std::make_unique<TIrradCalFrm>();
  window->AssignDevice(device);
  window->show();
  auto* start = window->findChild<QPushButton*>("StartCalibrationBtn");
  EXPECT_TRUE(start != nullptr && start->isVisible() && start->isEnabled()) << "no Start Calibration to press";
  if (start != nullptr) start->click();
  return window;
}

class DeviceManagerTurnsTest : public DeviceManagerTest {
 protected:
  void SetUp() override {
    DeviceManagerTest::SetUp();
    // The interruption's bound runs at real speed, as the boards' scans do.
    platform::SetClock(std::make_shared<platform::SteadyClock>());
    m_Manager->DisablePowerSettings = [this] { ++m_PowerTaken; };
    m_Manager->RestorePowerSettings = [this] { ++m_PowerGivenBack; };
  }

  static std::string ErrorLog() { return ReadBytes(TErrorReport().ErrorLogPath()); }
  // The library tells that the board's link is gone: the device is no longer active.
  static void LoseLink(THWDevice& device) {
    winmsg_PostMessage(device.DeviceId, WM_CONN_STATUS, 3, device.Handle());
    EXPECT_TRUE(PumpUntil([&] { return !device.IsActive(); }));
  }
  // Start in continuous mode that starts nothing ends as a stop does: the window shows Start, power saving
  // is given back once, and one note says why, `why` first.
  void ExpectAStartOfNone(const std::string& why) {
    m_Manager->SetScanMode(kScanModeContinuous);
    m_Manager->Ask({TRunCommand::StartStop});
    // Its shutters opened and settled first.
    ASSERT_TRUE(PumpUntil([&] { return !m_Manager->RunUnderWay(); }));
    EXPECT_FALSE(m_Manager->Measuring());
    EXPECT_EQ(m_MeasuringChanges, 1);
    EXPECT_FALSE(m_MeasuringWhenChanged) << "the window shows Start";
    EXPECT_EQ(m_PowerGivenBack, 1);
    const std::vector<TimedMessage> notes = m_Messages->TimedMessages();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].Text, why + "No spectrometer is measuring: measuring has stopped.");
  }
  // The values `output` was set to by the commands the board received from the `from`th on.
  std::vector<int> OutputValues(const std::string& serial, uint8_t output, std::size_t from) {
    using namespace quorix::protocol;
    std::vector<int> values;
    const std::vector<std::vector<uint8_t>> received = m_Usb[serial]->Board().Received();
    for (std::size_t i = from; i < received.size(); ++i) {
      const std::vector<uint8_t>& m = received[i];
      if (m.size() >= kHeaderSize + 2 && m[kCommandOffset] == quorix::command::kSetDigOut && m[kHeaderSize] == output)
        values.push_back(m[kHeaderSize + 1]);
    }
    return values;
  }
  // The board's shutter is shut except while measuring: ticked in its settings, whose OK closes it.
  void TickShutExceptWhenMeasuring(THWDevice& device) {
    device.ShutExceptWhenMeasuring = true;
    device.SetDigitalOut(kShutterPort, !device.ShutExceptWhenMeasuring);
    EXPECT_EQ(m_Usb[device.Serial()]->Board().DigitalOutput(kShutterPort), 0) << device.Serial();
  }
  // Boards shut except while measuring, listed, and continuous measuring chosen: how many commands each board
  // has received so far, by serial.
  std::map<std::string, std::size_t> ShutteredBoards(const std::vector<std::string>& serials) {
    std::map<std::string, std::size_t> from;
    for (const std::string& serial : serials) {
      TickShutExceptWhenMeasuring(Listed(serial, std::chrono::milliseconds(150)));
      from[serial] = m_Usb[serial]->Board().ReceivedCount();
    }
    m_Manager->SetScanMode(kScanModeContinuous);
    return from;
  }

  struct TTurnWatch {
    bool Armed = true;
    bool SecondInside = false;
    bool ThirdAmongTheWorks = false;
    // Boxes a work shows (none: no box waits); they are answered once the third has been asked.
    std::shared_ptr<TWaitingBoxes> Boxes;
    bool ThirdInABox = false;
  };
  // While the device measures: `first`, with `second` delivered inside its wait for the outstanding scan
  // (the next key typed), and `third` delivered among the events the first work that runs lets through
  // (the key after it, as the interrupted scan has ended). False when they did not come there.
  bool ThreeInTurn(THWDevice& device, const std::function<void()>& first, const std::function<void()>& second,
                   const std::function<void()>& third) {
    EXPECT_TRUE(PumpUntil([&] { return m_NewData >= 2 && !device.IsMeasurementComplete(); }))
        << device.MeasuringState();
    auto watch = std::make_shared<TTurnWatch>();
    watch->Boxes = m_Boxes;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [&device, watch, second, third] {
          watch->SecondInside = device.m_InterruptRequested;
          AskWhenAWorkRuns(device, watch, third);
          second();
        },
        Qt::QueuedConnection);
    first();
    watch->Armed = false;
    m_ThirdInABox = watch->ThirdInABox;
    return watch->SecondInside && watch->ThirdAmongTheWorks;
  }
  // Delivered again at every round of events until a work of the device runs, then asks `third` there.
  static void AskWhenAWorkRuns(THWDevice& device, std::shared_ptr<TTurnWatch> watch, std::function<void()> third) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [&device, watch, third] {
          if (!watch->Armed) return;
          if (device.m_WorksRunning == 0) {
            AskWhenAWorkRuns(device, watch, third);
            return;
          }
          watch->Armed = false;
          watch->ThirdAmongTheWorks = true;
          watch->ThirdInABox = watch->Boxes != nullptr && watch->Boxes->AnyOpen();
          third();
          if (watch->Boxes != nullptr) watch->Boxes->AnswerAll();
        },
        Qt::QueuedConnection);
  }

  int m_PowerTaken = 0;
  int m_PowerGivenBack = 0;
  std::shared_ptr<TWaitingBoxes> m_Boxes;
  // The third change of the last ThreeInTurn came while a box of a work waited for its answer.
  bool m_ThirdInABox = false;
};

// --- Changes asked while earlier ones are being made -----------------------------------------------------
// Three changes of one measuring board: the second arrives while the first waits for the outstanding scan,
// the third while the first is being made (its work lets the GUI thread's events through, also where it shows
// a box that waits for its answer). The board ends with what was asked last.

struct TTurnCase {
  const char* Name;
  std::function<void(THWDevice&)> First;
  std::function<void(THWDevice&)> Second;
  std::function<void(THWDevice&)> Third;
  float IntegrationTime;
  int Output;                  // of kTurnPort at the end; -1: none asked
  bool BoxInTheFirst = false;  // the first work shows a box that waits, and the third comes while it is open
};

constexpr uint8_t kTurnPort = 3;

void PrintTo(const TTurnCase& c, std::ostream* os) { *os << c.Name; }

class DeviceManagerTurnOrderTest : public DeviceManagerTurnsTest, public ::testing::WithParamInterface<TTurnCase> {};

TEST_P(DeviceManagerTurnOrderTest, TheChangeAskedLastStands) {
  const TTurnCase& c = GetParam();
  THWDevice& device = Listed("TURN00001", std::chrono::milliseconds(150));
  boardemu::BoardModel& board = m_Usb["TURN00001"]->Board();
  device.SetAverages(1);
  m_Boxes = std::make_shared<TWaitingBoxes>(m_Messages);
  SetUserMessageSink(m_Boxes);
  m_Manager->SetScanMode(kScanModeContinuous);
  ASSERT_TRUE(m_Manager->Ask({TRunCommand::Start}));
  EXPECT_TRUE(ThreeInTurn(
      device, [&] { c.First(device); }, [&] { c.Second(device); }, [&] { c.Third(device); }))
      << "the second came inside the first one's wait, the third as the first was being made";
  EXPECT_EQ(m_ThirdInABox, c.BoxInTheFirst);
  EXPECT_EQ(m_Boxes->Shown.size(), c.BoxInTheFirst ? 1u : 0u);
  EXPECT_FLOAT_EQ(device.GetIntegrationTime(), c.IntegrationTime);
  if (c.Output >= 0) {
    EXPECT_EQ(static_cast<int>(board.DigitalOutput(kTurnPort)), c.Output);
  }
  // The board measures on with what was asked last.
  const int after = m_NewData;
  ASSERT_TRUE(PumpUntil([&] { return m_NewData >= after + 3; })) << device.MeasuringState();
  EXPECT_TRUE(m_Manager->Measuring());
  EXPECT_FLOAT_EQ(board.MeasConfig().m_IntegrationTime, c.IntegrationTime);
  if (c.Output >= 0) {
    EXPECT_EQ(static_cast<int>(board.DigitalOutput(kTurnPort)), c.Output);
  }
  m_Manager->Ask({TRunCommand::Stop});
  EXPECT_EQ(ErrorLog(), "");
  EXPECT_TRUE(UserMessages().empty()) << UserMessages().front();
}

INSTANTIATE_TEST_SUITE_P(
    Table, DeviceManagerTurnOrderTest,
    ::testing::Values(TTurnCase{"IntegrationTimes", [](THWDevice& d) { d.SetIntegrationTime(30); },
                                [](THWDevice& d) { d.SetIntegrationTime(45); },
                                [](THWDevice& d) { d.SetIntegrationTime(60); }, 60, -1},
                      TTurnCase{"AnOutputOnThenOff", [](THWDevice& d) { d.SetIntegrationTime(30); },
                                [](THWDevice& d) { d.SetDigitalOut(kTurnPort, true); },
                                [](THWDevice& d) { d.SetDigitalOut(kTurnPort, false); }, 30, 0},
                      TTurnCase{"AnOutputOffThenOn", [](THWDevice& d) { d.SetIntegrationTime(35); },
                                [](THWDevice& d) { d.SetDigitalOut(kTurnPort, false); },
                                [](THWDevice& d) { d.SetDigitalOut(kTurnPort, true); }, 35, 1},
                      TTurnCase{"ABoxWaitingInsideTheFirst",
                                [](THWDevice& d) {
                                  d.BetweenScans([&d] {
                                    ShowUserMessage("There are no outputs for this position.");
                                    d.SetIntegrationTime(40);
                                  });
                                },
                                [](THWDevice& d) { d.SetDigitalOut(kTurnPort, true); },
                                [](THWDevice& d) { d.SetDigitalOut(kTurnPort, false); }, 40, 0, true}),
    [](const ::testing::TestParamInfo<TTurnCase>& info) { return std::string(info.param.Name); });

// A board unplugged while one of its changes is being made: the changes still waiting are not made (their
// callers hear so), and none asks the library about a board it has let go.
TEST_F(DeviceManagerTurnsTest, ARemovedBoardsWaitingChangesAreNotMade) {
  THWDevice& device = Listed("GONE00001", std::chrono::milliseconds(150));
  // The library keeps its last board listed once the bus is empty: another one stays.
  Listed("STAY00001", std::chrono::milliseconds(150));
  // The manager no longer hears a removed board: what it raises is heard here.
  TDeviceEvents events;
  events.Watch(device);
  m_Manager->SetScanMode(kScanModeContinuous);
  ASSERT_TRUE(m_Manager->Ask({TRunCommand::Start}));
  bool made = false;
  bool answer = true;
  EXPECT_TRUE(ThreeInTurn(
      device, [&] { device.SetIntegrationTime(30); },
      [&] {
        // A change of its own that waits behind the output.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [&] { answer = device.BetweenScans([&] { made = true; }); },
            Qt::QueuedConnection);
        device.SetDigitalOut(kTurnPort, true);
      },
      [&] {
        m_Bus->Unplug(*m_Usb["GONE00001"]);
        m_Manager->UpdateDeviceList();
      }))
      << "the output and the change came inside the first one's wait, the board went as it was being made";
  EXPECT_EQ(m_Manager->FindDeviceBySerial("GONE00001"), nullptr);
  EXPECT_FALSE(made);
  EXPECT_FALSE(answer);
  for (const auto& [code, text] : events.Errors) ADD_FAILURE() << "raised " << code << ": " << text;
  m_Manager->Ask({TRunCommand::Stop});
  EXPECT_EQ(ErrorLog(), "");
}

// --- A start in which no board starts --------------------------------------------------------------------
// Every board's link is lost before Start: the start ends as a stop ends a run, power saving given back
// and the shutters closed again, the window shows Start, and a note names the boards that could not start.

class DeviceManagerStartOfNoneTest : public DeviceManagerTurnsTest,
                                     public ::testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(DeviceManagerStartOfNoneTest, EndsAsAStopDoes) {
  std::map<std::string, std::size_t> before;
  std::string note;
  std::vector<THWDevice*> devices;
  // Listed first: a search while a board's link is lost would activate it again.
  for (const std::string& serial : GetParam()) devices.push_back(&Listed(serial, std::chrono::milliseconds(150)));
  for (THWDevice* device : devices) {
    device->ShutExceptWhenMeasuring = true;
    LoseLink(*device);
    before[device->Serial()] = m_Usb[device->Serial()]->Board().ReceivedCount();
    note += "Spectrometer " + device->GetFriendlyName() + " (" + device->Serial() +
            ") is not active and could not start.\n";
  }
  ExpectAStartOfNone(note);
  for (const auto& [serial, from] : before) {
    EXPECT_EQ(OutputValues(serial, kShutterPort, from), (std::vector<int>{1, 0}))
        << serial << ": the shutter opened and closed";
    EXPECT_EQ(m_Usb[serial]->Board().DigitalOutput(kShutterPort), 0) << serial;
  }
  EXPECT_EQ(ErrorLog(), "");
}

INSTANTIATE_TEST_SUITE_P(Table, DeviceManagerStartOfNoneTest,
                         ::testing::Values(std::vector<std::string>{"LOST00001"},
                                           std::vector<std::string>{"LOST00001", "LOST00002"}),
                         [](const ::testing::TestParamInfo<std::vector<std::string>>& info) {
                           return std::string(info.param.size() == 1 ? "TheOnlyBoard" : "EveryBoard");
                         });

// --- Every way a run ends, in every scan mode -------------------------------------------------------------
// A start (the user's, or the irradiance calibration's) takes power saving and opens the shutter of a board
// shut except while measuring. However the run ends (the user's Stop, a device error, either also while the
// start waits for the shutter, by itself, or a start in which nothing starts), the shutter is closed again,
// power saving given back once, and the window told once that measuring has stopped. No board measures with
// its shutter closed.

enum class TScanOf { Continuous, DelaySteps, Single, StoreToRam, Libs };
enum class TEndBy { User, Error, ErrorAsTheShutterOpens, StartAgainAsTheShutterOpens, Itself, StartOfNone };
enum class TStartBy { User, Calibration };

struct TRunEnd {
  TScanOf Scan;
  TEndBy End;
  TStartBy Start = TStartBy::User;
};

std::string NameOf(const TRunEnd& c) {
  static const char* const kScans[] = {"Continuous", "DelaySteps", "Single", "StoreToRam", "Libs"};
  static const char* const kEnds[] = {
      "ByTheUser", "ByAnError",     "ByAnErrorAsTheShutterOpens", "ByStartPressedAgainAsTheShutterOpens",
      "ByItself",  "AsAStartOfNone"};
  return std::string(kScans[static_cast<int>(c.Scan)]) +
         (c.Start == TStartBy::Calibration ? "StartedByTheCalibration" : "") + kEnds[static_cast<int>(c.End)];
}

void PrintTo(const TRunEnd& c, std::ostream* os) { *os << NameOf(c); }

std::vector<TRunEnd> EveryRunEnd() {
  std::vector<TRunEnd> cases;
  const std::initializer_list<TEndBy> ends = {
      TEndBy::User,   TEndBy::Error,      TEndBy::ErrorAsTheShutterOpens, TEndBy::StartAgainAsTheShutterOpens,
      TEndBy::Itself, TEndBy::StartOfNone};
  for (TScanOf scan : {TScanOf::Continuous, TScanOf::DelaySteps, TScanOf::Single, TScanOf::StoreToRam, TScanOf::Libs})
    for (TEndBy end : ends)
      // Repetitive measuring goes on until it is stopped.
      if (scan != TScanOf::Continuous || end != TEndBy::Itself) cases.push_back({scan, end});
  // The calibration measures repetitively.
  for (TEndBy end : ends)
    if (end != TEndBy::Itself) cases.push_back({TScanOf::Continuous, end, TStartBy::Calibration});
  return cases;
}

class DeviceManagerRunEndTest : public DeviceManagerTurnsTest, public ::testing::WithParamInterface<TRunEnd> {};

TEST_P(DeviceManagerRunEndTest, GivesBackWhatItsStartTook) {
  const TRunEnd& c = GetParam();
  THWDevice& device = Listed("ENDS00001", std::chrono::milliseconds(150));
  TickShutExceptWhenMeasuring(device);
  std::vector<std::string> serials = {"ENDS00001"};
  if (c.End == TEndBy::StartAgainAsTheShutterOpens) {
    // Start pressed twice quickly with two boards: the second press comes as the first board's shutter opens.
    TickShutExceptWhenMeasuring(Listed("ENDS00002", std::chrono::milliseconds(150)));
    serials.push_back("ENDS00002");
  }
  OptionsRecordType& options = Services().OptionsValue;
  switch (c.Scan) {
    case TScanOf::Continuous:
      m_Manager->SetScanMode(kScanModeContinuous);
      break;
    case TScanOf::DelaySteps:
      m_Manager->SetScanMode(kScanModeContinuous);
      options.DelaysEnabled = true;
      options.DelaysNrSteps = 1;
      options.DelaySteps[0] = {20, 0, 1};
      options.DelaysUseLoops = false;
      break;
    case TScanOf::Single:
      m_Manager->SetScanMode(kScanModeSingle);
      break;
    case TScanOf::StoreToRam:
      m_Manager->SetScanMode(kScanModeStoreToRam);
      break;
    case TScanOf::Libs:
      m_Manager->SetScanMode(kScanModeLibs);
      options.LibsOptions.Enabled = true;
      options.LibsOptions.Mode = 0;
      options.LibsOptions.Interval = 20;
      options.LibsOptions.NrMeasurements = 1;
      options.LibsOptions.NrAverages = 1;
      break;
  }
  if (c.End == TEndBy::StartOfNone) LoseLink(device);
  const std::string note = "Spectrometer " + device.GetFriendlyName() +
                           " (ENDS00001) is not active and could not start.\nNo spectrometer is measuring: "
                           "measuring has stopped.";
  // The window hears of a start with its first round: not at all when none comes, nor before the first step's
  // delay is over.
  const bool endsAsItOpens = c.End == TEndBy::ErrorAsTheShutterOpens || c.End == TEndBy::StartAgainAsTheShutterOpens;
  const int told =
      c.End == TEndBy::StartOfNone || endsAsItOpens || (c.Scan == TScanOf::DelaySteps && c.End != TEndBy::Itself) ? 1
                                                                                                                  : 2;
  std::map<std::string, std::size_t> from;
  for (const std::string& serial : serials) {
    from[serial] = m_Usb[serial]->Board().ReceivedCount();
  }
  // A start that started nothing starts nothing the second time either, and ends the same way again.
  const int starts = c.End == TEndBy::StartOfNone ? 2 : 1;
  std::unique_ptr<TIrradCalFrm> calibration;
  for (int start = 1; start <= starts; ++start) {
    SCOPED_TRACE(start);
    // Delivered while the start waits for the opened shutter to settle.
    if (c.End == TEndBy::ErrorAsTheShutterOpens)
      QMetaObject::invokeMethod(
          QCoreApplication::instance(), [&device] { device.RaiseError(-11, "OSP_PrepareMeasure"); },
          Qt::QueuedConnection);
    if (c.End == TEndBy::StartAgainAsTheShutterOpens)
      QMetaObject::invokeMethod(
          QCoreApplication::instance(), [this] { m_Manager->Ask({TRunCommand::StartStop}); }, Qt::QueuedConnection);
    if (c.Start == TStartBy::Calibration) {
      // The user opens the calibration window and presses its Start Calibration; for a second start the window
      // is opened anew, as its button takes one press a showing.
      calibration = StartTheCalibration(device);
    } else {
      m_Manager->Ask({TRunCommand::StartStop});
    }
    switch (c.End) {
      case TEndBy::User:
        // Once its shutter has settled and its first round begun.
        ASSERT_TRUE(PumpUntil([&] { return m_Manager->Measuring() || m_Manager->DelayTimerRunning(); }));
        m_Manager->Ask({TRunCommand::StartStop});
        break;
      case TEndBy::Error:
        ASSERT_TRUE(PumpUntil([&] { return m_Manager->Measuring() || m_Manager->DelayTimerRunning(); }));
        device.RaiseError(-11, "OSP_PrepareMeasure");
        break;
      case TEndBy::ErrorAsTheShutterOpens:
      case TEndBy::StartAgainAsTheShutterOpens:
        break;
      case TEndBy::Itself:
      case TEndBy::StartOfNone:
        ASSERT_TRUE(PumpUntil([&] { return m_MeasuringChanges >= start * told && !m_MeasuringWhenChanged; }))
            << device.MeasuringState();
        break;
    }
    // A result on its way when the run ended ends nothing more.
    PumpFor(200);
    EXPECT_FALSE(m_Manager->Measuring());
    EXPECT_FALSE(m_Manager->LibsTimerRunning());
    EXPECT_FALSE(m_Manager->DelayTimerRunning());
    EXPECT_EQ(m_MeasuringChanges, start * told);
    EXPECT_FALSE(m_MeasuringWhenChanged) << "the window shows Start";
    EXPECT_EQ(m_PowerTaken, start) << "power saving is taken once per run";
    EXPECT_EQ(m_PowerGivenBack, start) << "power saving is given back once per run";
    for (const std::string& serial : serials)
      EXPECT_EQ(m_Usb[serial]->Board().DigitalOutput(kShutterPort), 0) << serial << ": the shutter is closed";
  }
  std::vector<int> shutter;
  for (int start = 0; start < starts; ++start) shutter.insert(shutter.end(), {1, 0});
  EXPECT_EQ(OutputValues("ENDS00001", kShutterPort, from["ENDS00001"]), shutter)
      << "opened at each start, closed at each end";
  if (serials.size() > 1) {
    EXPECT_EQ(OutputValues("ENDS00002", kShutterPort, from["ENDS00002"]), (std::vector<int>{1, 0}))
        << "opened with the first, none opened after the stop, every one closed by it";
  }
  for (const std::string& serial : serials) EXPECT_EQ(StartsInTheDark(serial, from[serial]), 0) << serial;
  if (c.End == TEndBy::Itself) {
    EXPECT_GE(m_NewData, 1);
  }
  std::vector<std::string> notes;
  for (const TimedMessage& message : m_Messages->TimedMessages()) notes.push_back(message.Text);
  if (c.End == TEndBy::StartOfNone) {
    EXPECT_EQ(notes, std::vector<std::string>(starts, note));
  } else if (c.End != TEndBy::Error && c.End != TEndBy::ErrorAsTheShutterOpens) {
    EXPECT_TRUE(notes.empty()) << notes.front();
  }
}

INSTANTIATE_TEST_SUITE_P(Table, DeviceManagerRunEndTest, ::testing::ValuesIn(EveryRunEnd()),
                         [](const ::testing::TestParamInfo<TRunEnd>& info) { return NameOf(info.param); });

// --- A start asked while the user's start waits for its shutters -------------------------------------------
// The irradiance calibration's start, or auto-configure, asked while the user's start waits for the first of two
// shutters to settle, is that start: one run whose shutters open once and which the window hears of once, and no
// board measures before its shutter has opened.

struct TAskedAsTheShutterOpens {
  const char* Name;
  // Asked of the manager or of the first board; the window the user asked it in stays open.
  std::function<std::unique_ptr<QWidget>(TDeviceManager&, THWDevice&)> Ask;
};

void PrintTo(const TAskedAsTheShutterOpens& c, std::ostream* os) { *os << c.Name; }

class DeviceManagerStartUnderWayTest : public DeviceManagerTurnsTest,
                                       public ::testing::WithParamInterface<TAskedAsTheShutterOpens> {};

TEST_P(DeviceManagerStartUnderWayTest, IsThatStart) {
  const std::vector<std::string> serials = {"ENDS00001", "ENDS00002"};
  std::map<std::string, std::size_t> from;
  std::vector<THWDevice*> boards;
  for (const std::string& serial : serials) {
    boards.push_back(&Listed(serial, std::chrono::milliseconds(150)));
    TickShutExceptWhenMeasuring(*boards.back());
    from[serial] = m_Usb[serial]->Board().ReceivedCount();
  }
  m_Manager->SetScanMode(kScanModeContinuous);
  std::unique_ptr<QWidget> askedIn;
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [&] { askedIn = GetParam().Ask(*m_Manager, *boards.front()); },
      Qt::QueuedConnection);
  m_Manager->Ask({TRunCommand::StartStop});
  ASSERT_TRUE(PumpUntil([&] { return m_Manager->Measuring(); }));
  ASSERT_TRUE(PumpUntil([&] { return m_NewData >= 2; }));
  EXPECT_EQ(m_MeasuringChanges, 1);
  m_Manager->Ask({TRunCommand::StartStop});
  EXPECT_EQ(m_MeasuringChanges, 2);
  EXPECT_EQ(m_PowerTaken, 1);
  EXPECT_EQ(m_PowerGivenBack, 1);
  for (const std::string& serial : serials) {
    EXPECT_EQ(OutputValues(serial, kShutterPort, from[serial]), (std::vector<int>{1, 0})) << serial;
    EXPECT_EQ(StartsInTheDark(serial, from[serial]), 0) << serial;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, DeviceManagerStartUnderWayTest,
    ::testing::Values(TAskedAsTheShutterOpens{"TheCalibrationsStart",
                                              [](TDeviceManager&, THWDevice& board) -> std::unique_ptr<QWidget> {
                                                return StartTheCalibration(board);
                                              }},
                      TAskedAsTheShutterOpens{"AutoConfigure",
                                              [](TDeviceManager& manager, THWDevice&) -> std::unique_ptr<QWidget> {
                                                manager.Ask({TRunCommand::AutoConfigure});
                                                return nullptr;
                                              }}),
    [](const ::testing::TestParamInfo<TAskedAsTheShutterOpens>& info) { return std::string(info.param.Name); });

// --- A start stopped while its shutters settle -------------------------------------------------------------
// Start pressed twice quickly with two boards shut except while measuring: the second press comes as their
// shutters, opened together, settle. Until the first round the start counts as under way (Start/Stop stops it)
// while the window hears of measuring only with that round. The stop ends the start there and then: every shutter
// closes, none opens after it, and what is asked next (a third press, an auto-configure, each coming right after the
// stop) finds nothing under way, as after any stop.

struct TAfterAStopAsTheShutterOpens {
  const char* Name;
  std::function<void(TDeviceManager&)> Ask;
  bool Measures;                   // the request starts a run of its own
  int StartsBegun;                 // the first press's start, and one the request begins
  int Told;                        // measuring events up to the last Stop, that one included
  std::vector<int> First, Second;  // what each board's shutter output was set to from the first press on
  bool InTheLight;                 // no board measures with its shutter closed
};

void PrintTo(const TAfterAStopAsTheShutterOpens& c, std::ostream* os) { *os << c.Name; }

class DeviceManagerStoppedStartTest : public DeviceManagerTurnsTest,
                                      public ::testing::WithParamInterface<TAfterAStopAsTheShutterOpens> {
 protected:
  void SetUp() override {
    DeviceManagerTurnsTest::SetUp();
    TDelegateList::AddNotify(m_Manager->OnStartBegun, TNotifyEvent(this, &DeviceManagerStoppedStartTest::StartBegun));
  }
  void TearDown() override {
    TDelegateList::RemoveNotify(m_Manager->OnStartBegun,
                                TNotifyEvent(this, &DeviceManagerStoppedStartTest::StartBegun));
    DeviceManagerTurnsTest::TearDown();
  }
  void StartBegun(void*) {
    ++m_StartsBegun;
    if (!m_Manager->RunUnderWay() || m_Manager->Measuring()) m_BegunOtherwise = true;
  }
  int m_StartsBegun = 0;
  bool m_BegunOtherwise = false;
};

TEST_P(DeviceManagerStoppedStartTest, EndsThereAndThen) {
  const TAfterAStopAsTheShutterOpens& c = GetParam();
  const std::vector<std::string> serials = {"ENDS00001", "ENDS00002"};
  std::map<std::string, std::size_t> from = ShutteredBoards(serials);
  struct TSeen {
    bool Stopped = false;
    bool UnderWay = false;
    int MeasuringChanges = -1;
    bool UnderWayAfterTheStop = true;
    bool AskedNext = false;
  };
  auto seen = std::make_shared<TSeen>();
  // The second press, delivered while the first board's shutter settles; what comes next right after it.
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [this, seen, ask = c.Ask] {
        seen->Stopped = true;
        seen->UnderWay = m_Manager->RunUnderWay();
        seen->MeasuringChanges = m_MeasuringChanges;
        m_Manager->Ask({TRunCommand::StartStop});
        seen->UnderWayAfterTheStop = m_Manager->RunUnderWay();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [this, seen, ask] {
              ask(*m_Manager);
              seen->AskedNext = true;
            },
            Qt::QueuedConnection);
      },
      Qt::QueuedConnection);
  m_Manager->Ask({TRunCommand::StartStop});
  ASSERT_TRUE(PumpUntil([&] { return seen->Stopped; }));
  EXPECT_TRUE(seen->UnderWay) << "a start waiting for its shutter is under way";
  EXPECT_EQ(seen->MeasuringChanges, 0) << "the window hears of measuring with the first round";
  EXPECT_FALSE(seen->UnderWayAfterTheStop) << "the stop ended the start at once";

  ASSERT_TRUE(PumpUntil([&] { return seen->AskedNext; }));
  EXPECT_EQ(m_StartsBegun, c.StartsBegun);
  EXPECT_FALSE(m_BegunOtherwise) << "a start begins under way, not yet measuring";
  // A start of its own measures once its shutters have settled.
  if (c.Measures) {
    ASSERT_TRUE(PumpUntil([&] { return m_Manager->Measuring(); }));
  }
  ASSERT_EQ(m_Manager->Measuring(), c.Measures);
  if (c.Measures) {
    const int rounds = m_NewData;
    ASSERT_TRUE(PumpUntil([&] { return m_NewData >= rounds + 2; }));
    m_Manager->Ask({TRunCommand::StartStop});
  }
  EXPECT_FALSE(m_Manager->RunUnderWay());
  EXPECT_EQ(m_MeasuringChanges, c.Told);
  EXPECT_FALSE(m_MeasuringWhenChanged) << "the window shows Start";
  EXPECT_EQ(m_PowerTaken, m_PowerGivenBack) << "each run gives back what it took";
  EXPECT_EQ(OutputValues("ENDS00001", kShutterPort, from["ENDS00001"]), c.First);
  EXPECT_EQ(OutputValues("ENDS00002", kShutterPort, from["ENDS00002"]), c.Second);
  if (c.InTheLight) {
    for (const std::string& serial : serials) EXPECT_EQ(StartsInTheDark(serial, from[serial]), 0) << serial;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, DeviceManagerStoppedStartTest,
    ::testing::Values(
        // A start of its own (not a stop of nothing): each shutter opens at it and closes at the end.
        TAfterAStopAsTheShutterOpens{"StartPressedAgain",
                                     [](TDeviceManager& manager) { manager.Ask({TRunCommand::StartStop}); },
                                     true,
                                     2,
                                     3,
                                     {1, 0, 1, 0},
                                     {1, 0, 1, 0},
                                     true},
        // The auto-configure, of every board or of one, at rest after the stop: the stopped start does not take
        // it for a go (and open the second shutter, then a run behind the first one the stop closed). It
        // begins a run of its own as a start does: each shutter opens before its first round and closes at
        // its end, and it measures in the light.
        TAfterAStopAsTheShutterOpens{"AutoConfigure",
                                     [](TDeviceManager& manager) { manager.Ask({TRunCommand::AutoConfigure}); },
                                     true,
                                     2,
                                     3,
                                     {1, 0, 1, 0},
                                     {1, 0, 1, 0},
                                     true},
        TAfterAStopAsTheShutterOpens{
            "AutoConfigureOneBoard",
            [](TDeviceManager& manager) {
              manager.Ask({TRunCommand::AutoConfigure, manager.FindDeviceBySerial("ENDS00002")->DeviceId});
            },
            true,
            2,
            3,
            {1, 0, 1, 0},
            {1, 0, 1, 0},
            true},
        TAfterAStopAsTheShutterOpens{"Nothing", [](TDeviceManager&) {}, false, 1, 1, {1, 0}, {1, 0}, true}),
    [](const ::testing::TestParamInfo<TAfterAStopAsTheShutterOpens>& info) { return std::string(info.param.Name); });

// With no spectrometer listed at all (no interface chosen, no simulated one added) Start starts nothing either.
TEST_F(DeviceManagerTurnsTest, AStartWithNoSpectrometerListedEndsAsAStartOfNoneDoes) {
  ASSERT_EQ(m_Manager->DeviceCount(), 0);
  ExpectAStartOfNone("");
}

// A round's restart that finds the only measuring board paused for its own change (and the other board's
// link lost) starts nothing, and the run goes on: that board's restart picks it up once the change is made.
TEST_F(DeviceManagerTurnsTest, ARestartThatFindsABoardPausedForItsOwnChangeKeepsMeasuring) {
  THWDevice& paused = Listed("PAUSE0001", std::chrono::milliseconds(150));
  THWDevice& lost = Listed("LOST00002", std::chrono::milliseconds(150));
  LoseLink(lost);
  m_Manager->SetScanMode(kScanModeContinuous);
  m_Manager->Ask({TRunCommand::StartStop});
  ASSERT_TRUE(m_Manager->Measuring());
  ASSERT_TRUE(PumpUntil([&] { return m_NewData >= 2 && !paused.IsMeasurementComplete(); }));
  paused.SetIntegrationTime(30);
  const int after = m_NewData;
  ASSERT_TRUE(PumpUntil([&] { return m_NewData >= after + 3; })) << paused.MeasuringState();
  EXPECT_TRUE(m_Manager->Measuring());
  EXPECT_TRUE(m_MeasuringWhenChanged);
  EXPECT_EQ(m_PowerGivenBack, 0);
  EXPECT_TRUE(m_Messages->TimedMessages().empty()) << m_Messages->TimedMessages().front().Text;
  EXPECT_FLOAT_EQ(m_Usb["PAUSE0001"]->Board().MeasConfig().m_IntegrationTime, 30);
  m_Manager->Ask({TRunCommand::StartStop});
  EXPECT_EQ(m_PowerGivenBack, 1);
}

// A board whose link is lost while the run measures ends the run as a Stop does: the window shows Start, power
// saving is given back once, and nothing more is measured.
TEST_F(DeviceManagerTurnsTest, ALinkLostInARunEndsItAsAStopDoes) {
  Listed("STAY00001", std::chrono::milliseconds(50));
  THWDevice& lost = Listed("LOST00001", std::chrono::milliseconds(50));
  m_Manager->SetScanMode(kScanModeContinuous);
  m_Manager->Ask({TRunCommand::StartStop});
  ASSERT_TRUE(PumpUntil([&] { return m_NewData >= 2; }));
  LoseLink(lost);
  ASSERT_TRUE(PumpUntil([&] { return !m_Manager->RunUnderWay(); }));
  EXPECT_FALSE(m_MeasuringWhenChanged) << "the window shows Start";
  EXPECT_EQ(m_PowerTaken, 1);
  EXPECT_EQ(m_PowerGivenBack, 1);
  const std::size_t from = m_Usb["STAY00001"]->Board().ReceivedCount();
  PumpFor(200);
  EXPECT_EQ(RoundsBegun("STAY00001", from), 0) << "a round began after the run ended";
}

}  // namespace
}  // namespace lumetra8::test
