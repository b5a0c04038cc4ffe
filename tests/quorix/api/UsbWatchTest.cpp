// USB arrival and removal notices for a registered window: one watch per window, made also while no
// spectrometer is listed, kept across re-registration and unplugged devices, gone with the registry.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "ExportTestSupport.h"

namespace quorix::test {
namespace {

// The Win32 device change message: its wParam tells arrival from removal by the two values below.
constexpr uint32_t kWmDeviceChange = 0x0219;
constexpr uintptr_t kArrival = 0x8000;
constexpr uintptr_t kRemoval = 0x8004;

// Builds the lParam a notice must carry: 0x7A51 in the upper 16 bits and the product id in the
// lower ones, so a product id of 0x0012 would give 0x7A510012.
intptr_t IdOf(boardemu::Variant variant) { return (intptr_t{0x7A51} << 16) | boardemu::ProductId(variant); }

// The emulated bus, counting the watches the registry holds on it.
class CountingBus final : public UsbBus {
 public:
  explicit CountingBus(usbemu::EmulatedUsbBus& bus) : m_Bus(bus) {}
  int InitResult() const override { return m_Bus.InitResult(); }
  int GetDeviceList(std::vector<UsbDeviceRef>& devices) override { return m_Bus.GetDeviceList(devices); }
  int GetDeviceDescriptor(const UsbDeviceRef& device, UsbDeviceDescriptor& descriptor) override {
    return m_Bus.GetDeviceDescriptor(device, descriptor);
  }
  int GetDeviceAddress(const UsbDeviceRef& device) override { return m_Bus.GetDeviceAddress(device); }
  // Only a positive result is a registration and is counted. A refused call leaves the count
  // alone, which lets a test tell a failed watch from one that was made.
  int RegisterHotplug(UsbHotplugCallback callback) override {
    if (refuse) return kUsbErrorNotSupported;
    const int registration = m_Bus.RegisterHotplug(std::move(callback));
    if (registration > 0) ++live;
    return registration;
  }
  // Counts down without a check, so a watch ended twice would show as a wrong number in the tests.
  void DeregisterHotplug(int registration) override {
    --live;
    m_Bus.DeregisterHotplug(registration);
  }
  UsbTransfers& Transfers() override { return m_Bus.Transfers(); }
  void RefDevice(void* device) override { m_Bus.RefDevice(device); }
  void UnrefDevice(void* device) override { m_Bus.UnrefDevice(device); }

  std::atomic<int> live{0};
  std::atomic<bool> refuse{false};

 private:
  usbemu::EmulatedUsbBus& m_Bus;
};

class UsbWatchTest : public UsbExportTest {
 protected:
  void SetUp() override {
    UsbExportTest::SetUp();
    m_Counting = std::make_shared<CountingBus>(*m_Bus);
    // The lambda captures this copy and not the fixture, so the factory keeps the bus alive and
    // does not depend on the test object.
    auto counting = m_Counting;
    SetUsbBusFactory([counting] { return counting; });
  }
  std::shared_ptr<CountingBus> m_Counting;
};

// The window is registered while nothing is listed, and no scan runs between plugging and the
// message: the notice comes from the bus watch alone. The list is then brought up to date by an
// explicit scan.
TEST_F(UsbWatchTest, TheFirstSpectrometerPluggedIntoAnEmptyBusIsReported) {
  ASSERT_EQ(OSP_Init(0), 0);
  PumpedWindow window;
  EXPECT_TRUE(OSP_Register(window.Handle()));
  EXPECT_EQ(m_Counting->live, 1);
  Plug(Board(boardemu::Variant::Usb4300, "A1"));
  ASSERT_TRUE(window.WaitFor(kWmDeviceChange, 1));
  const auto received = window.Received();
  EXPECT_EQ(received[0].wParam, kArrival);
  EXPECT_EQ(received[0].lParam, IdOf(boardemu::Variant::Usb4300));
  OSP_UpdateUSBDevices();
  EXPECT_EQ(List().size(), 1u);
}

// Two boards are listed and the window is registered twice, yet one arrival and one removal must
// give two messages, not a multiple of them.
TEST_F(UsbWatchTest, OneNoticePerEventWhateverTheNumberOfListedDevices) {
  Plug(Board(boardemu::Variant::Usb4200, "A1"));
  Plug(Board(boardemu::Variant::Usb4200, "A2"));
  ASSERT_EQ(OSP_Init(0), 2);
  PumpedWindow window;
  ASSERT_TRUE(OSP_Register(window.Handle()));
  // Registering again after every list update keeps the one watch.
  ASSERT_TRUE(OSP_Register(window.Handle()));
  EXPECT_EQ(m_Counting->live, 1);
  auto& board = Plug(Board(boardemu::Variant::Usb4300, "B1"));
  m_Bus->Unplug(board);
  ASSERT_TRUE(window.WaitFor(kWmDeviceChange, 2));
  // Pumping goes on after the second message, because a duplicate could arrive late and the exact
  // count would miss it.
  window.PumpFor(50);
  const auto received = window.Received();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].wParam, kArrival);
  EXPECT_EQ(received[1].wParam, kRemoval);
}

TEST_F(UsbWatchTest, TheWatchOutlivesTheLastUnpluggedSpectrometer) {
  PlugForeignDevice();
  auto& only = Plug(Board(boardemu::Variant::Usb4200, "A1"));
  ASSERT_EQ(OSP_Init(0), 1);
  PumpedWindow window;
  ASSERT_TRUE(OSP_Register(window.Handle()));
  // The removal empties the list at the next scan, but the watch belongs to the window and not to
  // a listed board, so it must still report A2.
  m_Bus->Unplug(only);
  OSP_UpdateUSBDevices();
  ASSERT_TRUE(List().empty());
  Plug(Board(boardemu::Variant::Usb4200, "A2"));
  ASSERT_TRUE(window.WaitFor(kWmDeviceChange, 2));
  const auto received = window.Received();
  EXPECT_EQ(received[0].wParam, kRemoval);
  EXPECT_EQ(received[1].wParam, kArrival);
  EXPECT_EQ(received[1].lParam, IdOf(boardemu::Variant::Usb4200));
}

TEST_F(UsbWatchTest, WatchesOfDestroyedWindowsAreDroppedAndAllEndWithTheRegistry) {
  ASSERT_EQ(OSP_Init(0), 0);
  {
    PumpedWindow gone;
    ASSERT_TRUE(OSP_Register(gone.Handle()));
  }
  PumpedWindow first, second;
  ASSERT_TRUE(OSP_Register(first.Handle()));
  ASSERT_TRUE(OSP_Register(second.Handle()));
  // Three windows were registered, but the first is destroyed, so two watches remain.
  EXPECT_EQ(m_Counting->live, 2);
  Plug(Board(boardemu::Variant::Usb4200, "A1"));
  ASSERT_TRUE(first.WaitFor(kWmDeviceChange, 1));
  ASSERT_TRUE(second.WaitFor(kWmDeviceChange, 1));
  OSP_Done();
  EXPECT_EQ(m_Counting->live, 0);
  Plug(Board(boardemu::Variant::Usb4200, "A2"));
  // After OSP_Done a board arrives once more. Pumping gives a wrong notice time to appear before
  // the count is required to be still 1.
  first.PumpFor(50);
  EXPECT_EQ(first.Count(kWmDeviceChange), 1u);
}

TEST_F(UsbWatchTest, AFailedWatchIsLoggedAndTheAnswerFollowsTheListedDevices) {
  // Set before the registration, so that every attempt to watch the bus is refused. The result
  // then depends on the list alone: true while it is empty, false once A1 is in it, with the
  // failure logged in the first case too.
  m_Counting->refuse = true;
  ASSERT_EQ(OSP_Init(0), 0);
  ASSERT_TRUE(OSP_EnableLogging(1));
  PumpedWindow window;
  EXPECT_TRUE(OSP_Register(window.Handle()));  // no spectrometer listed: the answer stays true
  EXPECT_NE(LogText().find("Devices::RegisterNotifications > ERROR: USB arrivals cannot be watched"),
            std::string::npos);
  Plug(Board(boardemu::Variant::Usb4200, "A1"));
  OSP_UpdateUSBDevices();
  ASSERT_EQ(List().size(), 1u);
  EXPECT_FALSE(OSP_Register(window.Handle()));
  EXPECT_EQ(m_Counting->live, 0);
  OSP_EnableLogging(0);
}

}  // namespace
}  // namespace quorix::test
