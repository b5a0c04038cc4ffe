// The device manager over emulated boards: changes of one spectrometer asked while earlier ones are being
// made reach it in the order they were asked for, a removed spectrometer's waiting changes are dropped,
// and a start in which no spectrometer starts ends as a stop does.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMetaObject>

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

namespace lumetra8::test {
namespace {

class DeviceManagerTurnsTest : public DeviceManagerTest {
 protected:
  void SetUp() override {
    DeviceManagerTest::SetUp();
    // The interruption's bound runs at real speed, as the boards' scans do.
    platform::SetClock(std::make_shared<platform::SteadyClock>());
    m_Manager->RestorePowerSettings = [this] { ++m_PowerGivenBack; };
  }

  static std::string ErrorLog() { return ReadBytes(TErrorReport().ErrorLogPath()); }
  // The library tells that the board's link is gone: the device is no longer active.
  static void LoseLink(THWDevice& device) {
    winmsg_PostMessage(device.DeviceId, WM_CONN_STATUS, 3, device.Handle());
    EXPECT_TRUE(PumpUntil([&] { return !device.IsActive(); }));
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

  struct TTurnWatch {
    bool Armed = true;
    bool SecondInside = false;
    bool ThirdAmongTheWorks = false;
  };
  // While the device measures: `first`, with `second` delivered inside its wait for the outstanding scan
  // (the next key typed), and `third` delivered among the events the first work that runs lets through
  // (the key after it, as the interrupted scan has ended). False when they did not come there.
  bool ThreeInTurn(THWDevice& device, const std::function<void()>& first, const std::function<void()>& second,
                   const std::function<void()>& third) {
    EXPECT_TRUE(PumpUntil([&] { return m_NewData >= 2 && !device.IsMeasurementComplete(); }))
        << device.MeasuringState();
    auto watch = std::make_shared<TTurnWatch>();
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
          third();
        },
        Qt::QueuedConnection);
  }

  int m_PowerGivenBack = 0;
};

// --- Changes asked while earlier ones are being made -----------------------------------------------------
// Three changes of one measuring board: the second arrives while the first waits for the outstanding scan,
// the third while the first is being made (its work lets the GUI thread's events through). The board ends
// with what was asked last.

struct TTurnCase {
  const char* Name;
  std::function<void(THWDevice&)> First;
  std::function<void(THWDevice&)> Second;
  std::function<void(THWDevice&)> Third;
  float IntegrationTime;
  int Output;  // of kTurnPort at the end; -1: none asked
};

constexpr uint8_t kTurnPort = 3;

void PrintTo(const TTurnCase& c, std::ostream* os) { *os << c.Name; }

class DeviceManagerTurnOrderTest : public DeviceManagerTurnsTest, public ::testing::WithParamInterface<TTurnCase> {};

TEST_P(DeviceManagerTurnOrderTest, TheChangeAskedLastStands) {
  const TTurnCase& c = GetParam();
  THWDevice& device = Listed("TURN00001", std::chrono::milliseconds(150));
  boardemu::BoardModel& board = m_Usb["TURN00001"]->Board();
  device.SetAverages(1);
  m_Manager->SetScanMode(kScanModeContinuous);
  ASSERT_TRUE(m_Manager->StartMeasuring(true));
  EXPECT_TRUE(ThreeInTurn(
      device, [&] { c.First(device); }, [&] { c.Second(device); }, [&] { c.Third(device); }))
      << "the second came inside the first one's wait, the third as the first was being made";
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
  m_Manager->StopMeasuring(0, true);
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
                                [](THWDevice& d) { d.SetDigitalOut(kTurnPort, true); }, 35, 1}),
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
  ASSERT_TRUE(m_Manager->StartMeasuring(true));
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
  m_Manager->StopMeasuring(0, true);
  EXPECT_EQ(ErrorLog(), "");
}

// --- A start in which no board starts --------------------------------------------------------------------
// Every board's link is lost before Start: the start ends as a stop ends a run, power saving given back
// and the shutters closed again, the window shows Start, and a note names the boards that could not start.

// The output that carries the shutter of a spectrometer shut except while measuring.
constexpr uint8_t kShutterPort = 3;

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
  m_Manager->SetScanMode(kScanModeContinuous);
  m_Manager->StartStopMeasuring();
  EXPECT_FALSE(m_Manager->Measuring());
  EXPECT_EQ(m_MeasuringChanges, 1);
  EXPECT_FALSE(m_MeasuringWhenChanged) << "the window shows Start";
  EXPECT_EQ(m_PowerGivenBack, 1);
  for (const auto& [serial, from] : before) {
    EXPECT_EQ(OutputValues(serial, kShutterPort, from), (std::vector<int>{1, 0}))
        << serial << ": the shutter opened and closed";
    EXPECT_EQ(m_Usb[serial]->Board().DigitalOutput(kShutterPort), 0) << serial;
  }
  const std::vector<TimedMessage> notes = m_Messages->TimedMessages();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].Text, note + "No spectrometer is measuring: measuring has stopped.");
  EXPECT_EQ(ErrorLog(), "");
}

INSTANTIATE_TEST_SUITE_P(Table, DeviceManagerStartOfNoneTest,
                         ::testing::Values(std::vector<std::string>{"LOST00001"},
                                           std::vector<std::string>{"LOST00001", "LOST00002"}),
                         [](const ::testing::TestParamInfo<std::vector<std::string>>& info) {
                           return std::string(info.param.size() == 1 ? "TheOnlyBoard" : "EveryBoard");
                         });

// A round's restart that finds the only measuring board paused for its own change (and the other board's
// link lost) starts nothing, and the run goes on: that board's restart picks it up once the change is made.
TEST_F(DeviceManagerTurnsTest, ARestartThatFindsABoardPausedForItsOwnChangeKeepsMeasuring) {
  THWDevice& paused = Listed("PAUSE0001", std::chrono::milliseconds(150));
  THWDevice& lost = Listed("LOST00002", std::chrono::milliseconds(150));
  LoseLink(lost);
  m_Manager->SetScanMode(kScanModeContinuous);
  m_Manager->StartStopMeasuring();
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
  m_Manager->StartStopMeasuring();
  EXPECT_EQ(m_PowerGivenBack, 1);
}

}  // namespace
}  // namespace lumetra8::test
