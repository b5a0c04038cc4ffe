// USB arrival and removal notices: the settle delays on the manual clock, the filter by product id and
// notice kind, the information windows, the registration with the device library, and the whole road
// without hardware: demo mode, a board plugged in, demo mode stopped and the board measuring.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>

#include "lumetra8/SharedSource/GuiTestSupport.h"
#include "devices/ComponentUSB.h"
#include "SharedSource/DebugLog.h"
#include "devices/DeviceManager.h"
#include "HWDeviceTestSupport.h"
#include "SharedSource/MessageFrm.h"
#include "devices/SimDevice.h"
#include "winmsg.h"

namespace lumetra8::test {
namespace {

constexpr intptr_t Id(uint16_t vendor, uint16_t product) { return (intptr_t{vendor} << 16) | product; }

class ComponentUSBTest : public DeviceTest {
 protected:
  void SetUp() override {
    EnsureQApplication();
    DeviceTest::SetUp();
    m_Bus = std::make_unique<usbemu::EmulatedUsbBus>();
    usbemu::EmulatedUsbBus* bus = m_Bus.get();
    quorix::SetUsbBusFactory([bus] { return std::shared_ptr<quorix::UsbBus>(bus, [](quorix::UsbBus*) {}); });
    m_Messages = std::make_shared<TRecordingMessageSink>();
    m_PreviousSink = SetUserMessageSink(m_Messages);
    Services().OptionsValue.CommInterfaceOption = 0;
    // Measuring here never asks the desktop's session bus to hold off its screen saver.
    Services().OptionsValue.DisableScreenSaver = false;
    Services().OptionsValue.DisablePowerManagement = false;
  }
  void TearDown() override {
    m_Usb.reset();
    m_Manager.reset();
    for (QWidget* widget : QApplication::topLevelWidgets())
      if (auto* info = qobject_cast<TMessageFrm*>(widget)) delete info;
    OSP_Done();
    quorix::SetUsbBusFactory({});
    m_Bus.reset();
    SetUserMessageSink(m_PreviousSink);
    DeviceTest::TearDown();
  }

  // The component, made once the library is initialised (as the main window does after the first list).
  void MakeComponent() {
    m_Usb = std::make_unique<TComponentUSB>();
    TDelegateList::AddNotify(m_Usb->OnArrival, TNotifyEvent(this, &ComponentUSBTest::Arrived));
    TDelegateList::AddNotify(m_Usb->OnRemoval, TNotifyEvent(this, &ComponentUSBTest::Removed));
  }
  void Arrived(void* sender) {
    EXPECT_EQ(sender, m_Usb.get());
    m_Arrivals.push_back(Clock().Now());
    // What the main window does: stop measuring, then rebuild the list.
    if (m_Manager) {
      m_Manager->Ask({TRunCommand::Stop});
      m_Manager->UpdateDeviceList();
    }
  }
  void Removed(void*) { m_Removals.push_back(Clock().Now()); }

  // Posts as the device library does and lets the GUI thread take it.
  void Notice(uintptr_t event, intptr_t id) {
    ASSERT_TRUE(winmsg_PostMessage(m_Usb->WindowHandle(), TComponentUSB::kWmDeviceChange, event, id));
    QCoreApplication::processEvents();
  }
  std::vector<QString> InfoTexts() const {
    std::vector<QString> texts;
    for (QWidget* widget : QApplication::topLevelWidgets())
      if (auto* info = qobject_cast<TMessageFrm*>(widget); info != nullptr && info->isVisible())
        texts.push_back(info->MsgText->text());
    return texts;
  }
  platform::Clock::Duration Ms(int64_t ms) const { return std::chrono::milliseconds(ms); }

  std::unique_ptr<usbemu::EmulatedUsbBus> m_Bus;
  std::shared_ptr<TRecordingMessageSink> m_Messages;
  std::shared_ptr<TUserMessageSink> m_PreviousSink;
  std::unique_ptr<TDeviceManager> m_Manager;
  std::unique_ptr<TComponentUSB> m_Usb;
  std::vector<platform::Clock::Duration> m_Arrivals;
  std::vector<platform::Clock::Duration> m_Removals;
};

TEST_F(ComponentUSBTest, ArrivalsTwoSecondsApartGiveOneEventFiveSecondsAfterTheLast) {
  ASSERT_EQ(OSP_Init(0), 0);
  MakeComponent();
  const auto start = Clock().Now();
  Notice(TComponentUSB::kDeviceArrival, Id(0x7A51, 0x0669));
  AdvanceClock(2000);
  Notice(TComponentUSB::kDeviceArrival, Id(0x7A52, 0x0667));
  EXPECT_EQ(InfoTexts().size(), 2u);  // each arrival its own window
  AdvanceClock(4999);
  EXPECT_TRUE(m_Arrivals.empty());
  AdvanceClock(1);
  ASSERT_EQ(m_Arrivals.size(), 1u);
  EXPECT_EQ(m_Arrivals[0] - start, Ms(7000));
  AdvanceClock(20000);
  EXPECT_EQ(m_Arrivals.size(), 1u);
  EXPECT_TRUE(m_Removals.empty());
}

TEST_F(ComponentUSBTest, RemovalsSettleForHalfASecond) {
  ASSERT_EQ(OSP_Init(0), 0);
  MakeComponent();
  const auto start = Clock().Now();
  Notice(TComponentUSB::kDeviceRemoveComplete, Id(0x7A51, 0x0670));
  AdvanceClock(300);
  Notice(TComponentUSB::kDeviceRemoveComplete, Id(0x7A51, 0x0668));
  AdvanceClock(499);
  EXPECT_TRUE(m_Removals.empty());
  AdvanceClock(1);
  ASSERT_EQ(m_Removals.size(), 1u);
  EXPECT_EQ(m_Removals[0] - start, Ms(800));
  EXPECT_TRUE(m_Arrivals.empty());
}

TEST_F(ComponentUSBTest, OtherProductsAndOtherNoticesAreIgnored) {
  ASSERT_EQ(OSP_Init(0), 0);
  MakeComponent();
  Notice(TComponentUSB::kDeviceArrival, Id(0x7A51, 0x1668));  // an earlier firmware's id
  Notice(TComponentUSB::kDeviceArrival, Id(0x7A51, 0x0002));
  Notice(0x8006, Id(0x7A51, 0x0669));  // a custom event
  Notice(0x0007, Id(0x7A51, 0x0669));  // a configuration change
  ASSERT_TRUE(winmsg_PostMessage(m_Usb->WindowHandle(), 0x0401, TComponentUSB::kDeviceArrival, Id(0x7A51, 0x0669)));
  QCoreApplication::processEvents();
  AdvanceClock(10000);
  EXPECT_TRUE(m_Arrivals.empty());
  EXPECT_TRUE(m_Removals.empty());
  EXPECT_TRUE(InfoTexts().empty());
}

TEST_F(ComponentUSBTest, TheInformationWindowsSayWhatHappens) {
  ASSERT_EQ(OSP_Init(0), 0);
  MakeComponent();
  Notice(TComponentUSB::kDeviceArrival, Id(0x7A51, 0x0669));
  ASSERT_EQ(InfoTexts(), std::vector<QString>{"New Quorix detected, rebuilding list\nPlease wait a few seconds"});
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (auto* info = qobject_cast<TMessageFrm*>(widget)) {
      EXPECT_EQ(info->size(), QSize(200, 100));
      EXPECT_EQ(info->Timer1->interval(), 6000);
      info->close();
    }
  QCoreApplication::processEvents();
  Notice(TComponentUSB::kDeviceRemoveComplete, Id(0x7A51, 0x0669));
  ASSERT_EQ(InfoTexts(), std::vector<QString>{"Quorix removed, rebuilding list\nPlease wait a few seconds"});
}

TEST_F(ComponentUSBTest, AFailedRegistrationIsLoggedEveryTimeAndShownOnce) {
  SetDebugLogEnabled(true);
  MakeComponent();  // before the library is initialised: the registration fails
  EXPECT_FALSE(m_Usb->Register());
  SetDebugLogEnabled(false);
  EXPECT_EQ(m_Messages->UserMessages(),
            std::vector<std::string>{"Error in OSP_Register: spectrometers plugged in from now on are not detected."});
  const std::string log = ReadBytes(DebugLogPath());
  const size_t first = log.find("TComponentUSB.Register > OSP_Register failed");
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(log.find("TComponentUSB.Register > OSP_Register failed", first + 1), std::string::npos);
}

TEST_F(ComponentUSBTest, EveryListUpdateRegistersTheWindowAgain) {
  m_Manager = std::make_unique<TDeviceManager>();
  m_Manager->UpdateDeviceList();
  MakeComponent();
  // The library closed and initialised anew drops its watches; the next list update renews them.
  OSP_Done();
  m_Manager->UpdateDeviceList();
  m_Bus->Plug(quorix::test::Board(Variant::Usb4300, "BOARD0002", 2048));
  ASSERT_TRUE(PumpUntil([&] { return !InfoTexts().empty(); }));
  AdvanceClock(TComponentUSB::kArrivalDelayMs);
  EXPECT_EQ(m_Arrivals.size(), 1u);
  EXPECT_TRUE(m_Messages->UserMessages().empty());
}

// The whole road without hardware: an empty bus gives demo mode, the simulated spectrometer measures;
// a board plugged in is noticed through the library's watch and, 5 s later on the manual clock, demo
// mode stops and the board measures.
TEST_F(ComponentUSBTest, ABoardPluggedInDuringDemoModeEndsItFiveSecondsLater) {
  m_Manager = std::make_unique<TDeviceManager>();
  m_Manager->SimulatedDeviceSeed = 7;
  int newData = 0;
  struct Counter {
    int* count;
    void NewData(void*, int32_t) { ++*count; }
  } counter{&newData};
  TDelegateList::AddValue(m_Manager->OnNewData, TValueEvent(&counter, &Counter::NewData));

  m_Manager->UpdateDeviceList();
  m_Manager->AddSimulatedDeviceIfEmpty();
  ASSERT_EQ(m_Manager->DeviceCount(), 1);
  auto& sim = static_cast<TSimDevice&>(*m_Manager->GetDevice(0));
  ASSERT_EQ(sim.Kind, kDeviceKindSimulatedSpectrometer);
  MakeComponent();
  ASSERT_TRUE(m_Messages->UserMessages().size() == 1u);  // the demo-mode message only

  m_Manager->SetScanMode(kScanModeContinuous);
  m_Manager->Ask({TRunCommand::StartStop});
  ASSERT_TRUE(m_Manager->Measuring());
  for (int ms = 0; ms < 10 && newData == 0; ++ms) AdvanceClock(1);
  ASSERT_GE(newData, 1);
  EXPECT_NEAR(sim.m_Spectrum.Scans.at(0)[807], 2730, 10);

  boardemu::BoardOptions options = quorix::test::Board(Variant::Usb4200, "BOARD0001", 2048);
  m_Bus->Plug(std::move(options));
  // The library's notice reaches the component's window on the GUI thread.
  ASSERT_TRUE(PumpUntil([&] { return !InfoTexts().empty(); }));
  const auto noticed = Clock().Now();
  AdvanceClock(4999);
  EXPECT_TRUE(m_Arrivals.empty());
  EXPECT_EQ(m_Manager->FindDeviceBySerial("00000000"), &sim);
  AdvanceClock(1);
  ASSERT_EQ(m_Arrivals.size(), 1u);
  EXPECT_EQ(m_Arrivals[0] - noticed, Ms(5000));
  EXPECT_EQ(m_Messages->UserMessages().back(), "Spectrometer found, demo mode will be stopped.");
  ASSERT_EQ(m_Manager->DeviceCount(), 1);
  TDeviceBase* board = m_Manager->GetDevice(0);
  EXPECT_EQ(board->Serial(), "BOARD0001");
  EXPECT_EQ(board->Kind, kDeviceKindLibrarySpectrometer);
  ASSERT_TRUE(board->IsActive());

  newData = 0;
  m_Manager->SetScanMode(kScanModeSingle);
  m_Manager->Ask({TRunCommand::StartStop});
  ASSERT_TRUE(PumpUntil([&] { return newData == 1 && !m_Manager->Measuring(); }));
  const auto& scan = static_cast<TScopeDeviceBase&>(*board).m_Spectrum;
  ASSERT_FALSE(scan.Scans.empty());
  EXPECT_EQ(scan.Scans.at(0).size(), 2048u);
}

}  // namespace
}  // namespace lumetra8::test
