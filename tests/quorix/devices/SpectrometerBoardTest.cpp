// What the device object decides by board type and version, against emulated USB boards.

#include <gtest/gtest.h>

#include <cstring>

#include "DeviceRig.h"
#include "devices/DetectorEepromCode.h"
#include "devices/Devices.h"
#include "usb/UsbBus.h"
#include "winmsg.h"

namespace quorix::test {
namespace {

using boardemu::Variant;
using Event = Notifications::Event;

// Versions hold one part per byte, highest first, so the default firmware 0x010B000C is 1.11.0.12.
// That is the first version in the acknowledgement cases below at which a 4300 board does without
// them.
UsbOptions Board(Variant variant, uint32_t firmware = 0x010B000C, uint32_t hardware = 0x03000000) {
  UsbOptions o;
  o.variant = variant;
  o.firmware = firmware;
  o.hardware = hardware;
  return o;
}

TEST(SpectrometerBoard, AcknowledgementDecisionByBoardAndFirmware) {
  struct Case {
    Variant variant;
    uint32_t firmware;
    bool ackNeeded;
  };
  const Case cases[] = {
      {Variant::Usb4300, 0x010B000B, true},   // 1.11.0.11
      {Variant::Usb4300, 0x010B000C, false},  // 1.11.0.12
      {Variant::Usb4300, 0x01200000, false},  // 1.32.0.0
      {Variant::Usb4300, 0x00000501, false},  // 0.0.5.1: development firmware
      {Variant::Usb4300, 0x00010000, true},   // 0.1.0.0
      {Variant::Usb4200, 0x010B000C, true},   // only the 4300 boards run without acknowledgements
      {Variant::Usb4100, 0x010B000C, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "board " << static_cast<int>(c.variant) << " firmware " << std::hex
                                      << c.firmware);
    UsbRig rig(Board(c.variant, c.firmware));
    LogTail log;
    ASSERT_TRUE(rig.Activate(1, 256, [](DeviceConfigType& cfg) { cfg.m_MeasAckDisabled = 1; }));
    EXPECT_EQ(rig.D().AckNeeded(), c.ackNeeded);
    EXPECT_EQ(log.Contains(" SpectrometerDevice::GetDeviceConfig > WARNING: configuration error: device does not "
                           "support disabled ACK message. Ignoring this setting."),
              c.ackNeeded);
  }
}

// The setting is written to both boards and activation succeeds on both; the 4200 board's device
// merely leaves it unused.
TEST(SpectrometerBoard, CrcSettingIsTakenOnlyFromTheFourThousandThreeHundredBoards) {
  for (Variant v : {Variant::Usb4300, Variant::Usb4200}) {
    UsbRig rig(Board(v));
    ASSERT_TRUE(rig.Activate(1, 256, [](DeviceConfigType& cfg) { cfg.m_CrcInDataMessage = 1; }));
    EXPECT_EQ(rig.D().CrcInData(), v == Variant::Usb4300);
  }
}

TEST(SpectrometerBoard, SaturationLevelByBoardAndHardware) {
  struct Case {
    Variant variant;
    uint32_t hardware;
    uint16_t level;
  };
  // Only the 4100 board depends on the hardware version: 2.9 gives 65532 and 3.0 gives 65535. The
  // 4050 and 4200 boards give 65535 even at version 1.0.
  for (const Case& c : {Case{Variant::Usb4100, 0x02090000, 65532}, Case{Variant::Usb4100, 0x03000000, 65535},
                        Case{Variant::Usb4050, 0x01000000, 65535}, Case{Variant::Usb4200, 0x01000000, 65535}}) {
    UsbRig rig(Board(c.variant, 0x010B000C, c.hardware));
    ASSERT_EQ(rig.D().Activate(), rig.D().Handle());
    EXPECT_EQ(rig.D().SaturationLevel(), c.level);
  }
}

// Both boards run the same firmware, which shows that the refusal depends on board and version
// together. It already comes from PrepareMeasurement, before any start.
TEST(SpectrometerBoard, OldFourThousandOneHundredFirmwareCannotStoreToRam) {
  for (Variant v : {Variant::Usb4100, Variant::Usb4300}) {
    UsbRig rig(Board(v, 0x000F0000));  // 0.15.0.0
    ASSERT_TRUE(rig.Activate(1, 256));
    MeasConfigType m = Meas(0, 255);
    m.m_StoreToRam = 5;
    EXPECT_EQ(rig.D().PrepareMeasurement(&m), v == Variant::Usb4100 ? ERR_INVALID_MEASPARAM_FWVER_RAM : 0);
  }
}

TEST(SpectrometerBoard, CommunicationFailureAtTheStartMakesTheDeviceIdleAndLost) {
  UsbRig rig;
  ASSERT_TRUE(rig.Activate(1, 256));
  // Cleared here so that the later check proves that the failed start set the flag.
  rig.D().SetLost(false);
  MeasConfigType m = Meas(0, 255);
  ASSERT_EQ(rig.D().PrepareMeasurement(&m), 0);
  // Armed only after preparation has succeeded, so that the failure hits the start. Afterwards
  // even the measurement that was accepted before is refused because of the device's state.
  rig.usbDevice->FailBulkOut(kUsbErrorIo, 100);
  LogTail log;
  EXPECT_EQ(rig.D().StartMeasurement(&Notifications::OnMeas, 1), ERR_COMMUNICATION);
  EXPECT_EQ(rig.D().State(), DEV_IDLE);
  EXPECT_TRUE(rig.D().Lost());
  EXPECT_FALSE(rig.D().MeasBusy());
  EXPECT_TRUE(log.Contains(" SpectrometerDevice::doStartMeasurement > changing state to DEV_IDLE"));
  EXPECT_EQ(rig.D().PrepareMeasurement(&m), ERR_INVALID_STATE);
}

TEST(SpectrometerBoard, CommunicationFailureInTheConfigurationStepMakesTheDeviceIdle) {
  UsbRig rig;
  ASSERT_EQ(rig.D().Activate(), rig.D().Handle());
  // The first activation must succeed before the fault is set: a second one on an active device
  // goes to reading the configuration, which is the step under test.
  rig.usbDevice->FailBulkOut(kUsbErrorIo, 100);
  LogTail log;
  rig.D().Activate();
  EXPECT_EQ(rig.D().State(), DEV_IDLE);
  EXPECT_TRUE(log.Contains(" SpectrometerDevice::GetDeviceConfig > changing state to DEV_IDLE"));
}

TEST(SpectrometerBoard, GoldenConfigurationIsNotOnTheFourThousandOneHundredBoard) {
  DeviceConfigType config{};
  UsbRig old(Board(Variant::Usb4100));
  // On the 4100 board the board type is judged before the device's state, so the answer is the
  // same before and after activation. The 4300 board supports the request and therefore reports
  // the missing activation instead.
  EXPECT_EQ(old.D().GetGoldenParameter(&config), ERR_OPERATION_NOT_SUPPORTED);  // even before activation
  ASSERT_TRUE(old.Activate(1, 256));
  EXPECT_EQ(old.D().GetGoldenParameter(&config), ERR_OPERATION_NOT_SUPPORTED);
  EXPECT_EQ(old.D().SetGoldenParameter(&config), ERR_OPERATION_NOT_SUPPORTED);

  UsbRig current(Board(Variant::Usb4300));
  EXPECT_EQ(current.D().GetGoldenParameter(&config), ERR_DEVICE_NOT_FOUND);
  ASSERT_EQ(current.D().Activate(), current.D().Handle());
  EXPECT_EQ(current.D().GetGoldenParameter(&config), 0);
  EXPECT_EQ(+config.m_Detector.m_NrPixels, 256);
}

TEST(SpectrometerBoard, DetectorEepromNeedsTheCodeAndAFourThousandThreeHundredBoard) {
  uint8_t data[16] = {};
  // A wrong code is refused before anything else, even on a device without a transport.
  auto bare = SpectrometerDevice::Create(3);
  EXPECT_EQ(bare->ReadDetectorEeprom("nope", 0, 16, data), ERR_INVALID_PASSWORD);
  EXPECT_EQ(bare->ReadDetectorEeprom(nullptr, 0, 16, data), ERR_INVALID_PASSWORD);
  EXPECT_EQ(bare->ReadDetectorEeprom(kDetectorEepromCode, 0, 16, data), ERR_UNKNOWN);
  bare.reset();

  UsbRig compact(Board(Variant::Usb4050));
  ASSERT_EQ(compact.D().Activate(), compact.D().Handle());
  // The received count shows that neither the unsupported read nor the wrong code causes a message
  // to the board.
  const std::size_t before = compact.Board()->ReceivedCount();
  EXPECT_EQ(compact.D().ReadDetectorEeprom(kDetectorEepromCode, 0, 16, data), ERR_UNKNOWN);
  EXPECT_EQ(compact.D().WriteDetectorEeprom("QxE8", 0, 16, data), ERR_INVALID_PASSWORD);
  EXPECT_EQ(compact.Board()->ReceivedCount(), before);

  UsbOptions options = Board(Variant::Usb4300);
  // The emulated board gets its key word from the library's own function, so the two sides agree
  // without a second copy of the value in the test.
  options.eepromKeyWord = DetectorEepromKeyWord();
  UsbRig rig(options);
  ASSERT_EQ(rig.D().Activate(), rig.D().Handle());
  LogTail log;
  const uint8_t written[4] = {1, 2, 3, 4};
  ASSERT_EQ(rig.D().WriteDetectorEeprom(kDetectorEepromCode, 8, 4, written), 0);
  ASSERT_EQ(rig.D().ReadDetectorEeprom(kDetectorEepromCode, 8, 4, data), 0);
  EXPECT_EQ(std::memcmp(data, written, 4), 0);
  // The code is checked on each call; an earlier access that succeeded does not open the memory
  // for later ones. The log is watched from before the first access, so the check below covers the
  // write and both reads.
  EXPECT_EQ(rig.D().ReadDetectorEeprom("QxE", 8, 4, data), ERR_INVALID_PASSWORD);
  EXPECT_FALSE(log.Contains(kDetectorEepromCode));
}

TEST(SpectrometerBoard, BoardSpecificRequestsByBoard) {
  UsbRig r4200(Board(Variant::Usb4200));
  LogTail log;
  EXPECT_EQ(r4200.D().GetEP0Info("/nonexistent/file"), ERR_OPERATION_NOT_SUPPORTED);
  EXPECT_TRUE(log.Contains("LibDevice::GetEP0Info > ERROR: UNSUPPORTED PROTOCOL (USB4200)"));
  // The 4200 board supports this request, so before activation the answer concerns the device's
  // state; the same call succeeds once the device is active.
  EXPECT_EQ(r4200.D().EnableSimulatedMeasurement(1), ERR_DEVICE_NOT_FOUND);  // not configured
  ASSERT_EQ(r4200.D().Activate(), r4200.D().Handle());
  EXPECT_EQ(r4200.D().EnableSimulatedMeasurement(1), 0);
  EXPECT_TRUE(r4200.Board()->SimulatedMeasurement());
  uint32_t a = 0, b = 0, c = 0;
  EXPECT_EQ(r4200.D().GetExtendedVersion(&a, &b, &c), 0);
  EXPECT_EQ(a, 0x02000001u);
  EXPECT_EQ(r4200.D().EnterMaintenanceMode(), ERR_OPERATION_NOT_SUPPORTED);

  UsbRig r4100(Board(Variant::Usb4100));
  ASSERT_EQ(r4100.D().Activate(), r4100.D().Handle());
  // Moves the start of the log check past the 4200 board's lines, so that the check below sees
  // only what the 4100 board's requests write.
  log.Mark();
  uint32_t words[5];
  char texts[5][12];
  EXPECT_EQ(r4100.D().GetExtendedCorvaneVersion(words, texts), ERR_OPERATION_NOT_SUPPORTED);
  EXPECT_FALSE(log.Contains("ZO4200"));
  EXPECT_EQ(r4100.D().ResetDevice(), ERR_OPERATION_NOT_SUPPORTED);
  EXPECT_EQ(r4100.D().GetExtendedVersion(&a, &b, &c), ERR_OPERATION_NOT_SUPPORTED);
  int32_t type = 0;
  EXPECT_EQ(r4100.D().GetDeviceType(&type), 0);
  EXPECT_EQ(type, 1);
}

TEST(SpectrometerBoard, ForwardedRequestsNeedAConfiguredDevice) {
  UsbRig rig;
  uint8_t value = 0;
  // Both directions are refused until the device is activated. Afterwards the output is checked on
  // the board model itself, and the input is set there first, so each value is shown to cross the
  // link.
  EXPECT_EQ(rig.D().GetDigIn(1, &value), ERR_DEVICE_NOT_FOUND);
  EXPECT_EQ(rig.D().SetDigOut(3, 1), ERR_DEVICE_NOT_FOUND);
  ASSERT_EQ(rig.D().Activate(), rig.D().Handle());
  EXPECT_EQ(rig.D().SetDigOut(3, 1), 0);
  EXPECT_EQ(rig.Board()->DigitalOutput(3), 1);
  rig.Board()->SetDigitalInput(2, 1);
  EXPECT_EQ(rig.D().GetDigIn(2, &value), 0);
  EXPECT_EQ(value, 1);
  EXPECT_EQ(rig.D().SetConnCallback(nullptr), ERR_OPERATION_NOT_SUPPORTED);  // USB has no link status
}

TEST(SpectrometerBoard, InterfaceTypesAndActivationStatuses) {
  auto device = SpectrometerDevice::Create(4);
  // The refused interface type leaves the device in DEV_NONE, so activation has no transport to
  // work with; it returns the invalid handle and the device counts as lost.
  EXPECT_EQ(device->SetInterface(0, nullptr), ERR_INVALID_PARAMETER);
  EXPECT_EQ(device->State(), DEV_NONE);
  EXPECT_EQ(device->Activate(), INVALID_DEVICE_HANDLE);
  EXPECT_TRUE(device->Lost());

  UsbRig rig;
  // The transport itself works here; the status alone makes activation fail, and the device stays
  // in DEV_CONNECTING.
  rig.D().SetStatus(USB_IN_USE_BY_OTHER);
  EXPECT_EQ(rig.D().Activate(), INVALID_DEVICE_HANDLE);
  EXPECT_EQ(rig.D().State(), DEV_CONNECTING);
}

TEST(SpectrometerBoard, HighResolutionAdcAndSensitivityByBoard) {
  // One board is activated three times with different detector types, so the differing answers
  // come from the type alone: type 4 is held back by the FPGA version, type 24 is accepted with
  // that same FPGA, and type 1 has no sensitivity mode. The 4300 board below accepts type 4
  // although its FPGA version is the same.
  UsbRig old(Board(Variant::Usb4100, 0x011E0000, 0x02000000));  // firmware 1.30, hardware 2.0
  ASSERT_TRUE(old.Activate(4, 256));
  EXPECT_EQ(old.D().UseHighResAdc(1), ERR_OPERATION_NOT_SUPPORTED);
  EXPECT_EQ(old.D().SetSensitivityMode(1), ERR_NOT_SUPPORTED_BY_FPGA_VER);  // FPGA 1.2 <= 12
  ASSERT_TRUE(old.Activate(24, 256));
  EXPECT_EQ(old.D().SetSensitivityMode(1), 0);
  EXPECT_EQ(old.Board()->SensitivityMode(), 1u);
  ASSERT_TRUE(old.Activate(1, 256));
  EXPECT_EQ(old.D().SetSensitivityMode(1), ERR_NOT_SUPPORTED_BY_SENSOR_TYPE);

  UsbRig current(Board(Variant::Usb4300));
  // Before activation this request answers ERR_OPERATION_PENDING, unlike the digital inputs and
  // outputs, which answer ERR_DEVICE_NOT_FOUND.
  EXPECT_EQ(current.D().SetSensitivityMode(1), ERR_OPERATION_PENDING);
  ASSERT_TRUE(current.Activate(4, 256));
  EXPECT_EQ(current.D().UseHighResAdc(1), 0);
  EXPECT_EQ(current.D().SetSensitivityMode(2), 0);
}

TEST(SpectrometerBoard, HotplugNotificationsReachTheRegisteredWindow) {
  UsbRig rig;
  struct Seen {
    std::mutex mutex;
    std::vector<std::pair<uintptr_t, intptr_t>> messages;
  } seen;
  const uintptr_t window = winmsg_CreateWindow(
      [](void* context, uintptr_t, uint32_t message, uintptr_t wParam, intptr_t lParam) {
        auto* s = static_cast<Seen*>(context);
        std::lock_guard lock(s->mutex);
        if (message == 0x0219) s->messages.emplace_back(wParam, lParam);
      },
      &seen);
  // Registered after the rig's own board was plugged in, so that board adds no message to the
  // expected list.
  const int registration = rig.bus.RegisterHotplug(Devices::DeviceChangeWatch(window, &rig.bus, {0x7A51}));
  ASSERT_GT(registration, 0);
  boardemu::BoardOptions other;
  other.variant = Variant::Usb4200;
  auto& plugged = rig.bus.Plug(other);
  rig.bus.Unplug(plugged);
  // The handler runs from the pump, so pumping goes on until a round delivers nothing. The lock
  // below is taken only afterwards, because the handler needs the same mutex, and it is then held
  // to the end of the test.
  while (winmsg_PumpMessages(window, 50) > 0) {}
  std::lock_guard lock(seen.mutex);
  // The expected value has the vendor id in the upper half and the product id in the lower 16
  // bits. Plugging in must come first with 0x8000, then unplugging with 0x8004.
  const intptr_t id = (intptr_t{0x7A51} << 16) | boardemu::ProductId(Variant::Usb4200);
  EXPECT_EQ(seen.messages, (std::vector<std::pair<uintptr_t, intptr_t>>{{0x8000, id}, {0x8004, id}}));
  // The registration refers to the window, so it is ended before the window is destroyed.
  rig.bus.DeregisterHotplug(registration);
  rig.DropDevice();
  winmsg_DestroyWindow(window);
}

}  // namespace
}  // namespace quorix::test
