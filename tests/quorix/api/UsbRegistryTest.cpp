// The registry seen through the exports, with boards on the emulated USB bus.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "ExportTestSupport.h"

namespace quorix::test {
namespace {

using boardemu::Variant;

// The board is on the bus before the first call, so the 0 from selector 1 shows that it lists
// nothing by itself. Selector 0 then finds the board, and the second selector 1 still answers 1
// because it neither searches nor empties the list.
TEST_F(UsbExportTest, InitSelectorsSearchWhatTheySay) {
  Plug(Board(Variant::Usb4200, "A1"));
  EXPECT_EQ(OSP_Init(1), 0);  // searches nothing
  EXPECT_EQ(OSP_Init(0), 1);  // the USB bus
  EXPECT_EQ(OSP_Init(1), 1);  // keeps the registry
  Plug(Board(Variant::Usb4200, "B1"));
  // B1 was plugged after the last OSP_Init and no update call came between, yet the count includes
  // it.
  EXPECT_EQ(OSP_GetNrOfDevices(), 2);
}

// The boards are plugged as B1, A2, A and must be listed as A, A2, B1, so the order comes from the
// serial text and not from the bus. A serial that is the start of another one sorts before it.
TEST_F(UsbExportTest, ListIsSortedBySerialAndCopiedOnlyWhenItFits) {
  Plug(Board(Variant::Usb4300, "B1"));
  Plug(Board(Variant::Usb4100, "A2"));
  Plug(Board(Variant::Usb4050, "A"));
  ASSERT_EQ(OSP_Init(0), 3);
  const std::vector<OspIdentityType> list = List();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(SerialOf(list[0]), "A");
  EXPECT_EQ(SerialOf(list[1]), "A2");
  EXPECT_EQ(SerialOf(list[2]), "B1");
  EXPECT_EQ(list[0].m_Status, USB_AVAILABLE);

  std::vector<OspIdentityType> shortList(3);
  // The fill byte 0x5A makes any copy into the list visible, since the serials of these boards
  // start with A or B.
  std::memset(shortList.data(), 0x5A, 3 * sizeof(OspIdentityType));
  uint32_t required = 0;
  // Three entries of 75 bytes need 225. With 224 offered, the call still returns the number of
  // devices and reports 225, but copies no entry, not even the two that would fit.
  EXPECT_EQ(OSP_GetList(3 * 75 - 1, &required, shortList.data()), 3);
  EXPECT_EQ(required, 3u * 75);
  for (const auto& entry : shortList) EXPECT_EQ(static_cast<uint8_t>(entry.m_SerialNumber[0]), 0x5A);
  EXPECT_EQ(OSP_GetList(0, nullptr, nullptr), -1);
}

// An unknown serial and an impossible one get different answers: ten characters are looked up and
// give 1000, a value outside the handle range 0 to 999, while eleven characters are refused with
// -1.
TEST_F(UsbExportTest, LookUpsBySerial) {
  Plug(Board(Variant::Usb4300, "A1"));
  Plug(Board(Variant::Usb4200, "B1"));
  ASSERT_EQ(OSP_Init(0), 2);
  const int32_t a = OSP_GetHandleFromSerial("A1");
  EXPECT_GE(a, 0);
  EXPECT_LT(a, 1000);
  EXPECT_EQ(OSP_GetHandleFromSerial("ABCDEFGHIJK"), -1);
  EXPECT_EQ(OSP_GetHandleFromSerial("ABCDEFGHIJ"), 1000);
  int32_t status = 99;
  EXPECT_EQ(OSP_GetStatusBySerial("B1", &status), 0);
  EXPECT_EQ(status, USB_AVAILABLE);
  // The status query treats the eleven-character serial differently from the handle lookup: it
  // returns success and reports the state through the output, which is overwritten with 0.
  EXPECT_EQ(OSP_GetStatusBySerial("ABCDEFGHIJK", &status), 0);
  EXPECT_EQ(status, 0);
  OspIdentityType identity = IdentityOf("B1");
  int32_t type = 0;
  EXPECT_EQ(OSP_GetComType(&identity, &type), 0);
  EXPECT_EQ(type, INTERFACE_USB4200);
  // No board with serial Z9 was plugged. The call still succeeds, and only the type -1 tells that
  // the device is unknown.
  identity = IdentityOf("Z9");
  EXPECT_EQ(OSP_GetComType(&identity, &type), 0);
  EXPECT_EQ(type, -1);
  char address[16] = {};
  // The room is checked before the device: with 15 bytes the unknown Z9 gives -19, and only with
  // 16 does the answer become -3. Sixteen bytes hold the longest dotted IPv4 text, 15 characters,
  // and its terminator.
  int32_t size = 15;
  EXPECT_EQ(OSP_GetIPAddress(&identity, address, &size), -19);
  size = 16;
  EXPECT_EQ(OSP_GetIPAddress(&identity, address, &size), -3);
  // A1 is listed, so the -2 here speaks about the kind of device, a USB board without a port name,
  // and not about a failed lookup.
  identity = IdentityOf("A1");
  EXPECT_EQ(OSP_GetComPortName(&identity, address, &size), -2);
}

// Handles are given in rising order, wrap after 999 and pass over those in use. The test uses up
// the range with failed opens instead of plugging a thousand boards.
TEST_F(UsbExportTest, HandlesWrapFrom999ToZeroAndSkipLiveOnes) {
  Plug(Board(Variant::Usb4200, "A1"));
  ASSERT_EQ(OSP_Init(0), 1);
  ASSERT_EQ(OSP_GetHandleFromSerial("A1"), 1);
  // A board that refuses to open takes a handle at every scan until it opens.
  auto& stubborn = Plug(Board(Variant::Usb4200, "Z9"));
  // A1 has handle 1, so the 997 refused opens use up handles 2 to 998. The next scan opens Z9 with
  // 999, the last one before the wrap.
  stubborn.FailOpen(kUsbErrorAccess, 997);
  // Each of these scans must answer 1: a board that cannot be opened is not listed, although it
  // costs a handle.
  for (int scan = 0; scan < 997; ++scan) ASSERT_EQ(OSP_UpdateUSBDevices(), 1);
  ASSERT_EQ(OSP_UpdateUSBDevices(), 2);
  EXPECT_EQ(OSP_GetHandleFromSerial("Z9"), 999);
  Plug(Board(Variant::Usb4200, "B1"));
  ASSERT_EQ(OSP_UpdateUSBDevices(), 3);
  EXPECT_EQ(OSP_GetHandleFromSerial("B1"), 0);
  Plug(Board(Variant::Usb4200, "C1"));
  ASSERT_EQ(OSP_UpdateUSBDevices(), 4);
  // After B1 took 0, the next number would be 1. Giving it out again would make two boards answer
  // to one handle.
  EXPECT_EQ(OSP_GetHandleFromSerial("C1"), 2);  // 1 still belongs to A1
  // A new session numbers afresh.
  OSP_Done();
  // All four boards are still plugged, so the count is the same as before, while the numbering
  // starts again at 1 for A1.
  ASSERT_EQ(OSP_Init(0), 4);
  EXPECT_EQ(OSP_GetHandleFromSerial("A1"), 1);
}

// Of the three devices on the bus, OSP_Init counts only the two spectrometers. The scan after the
// unplugging must drop A1 alone and leave B1 listed.
TEST_F(UsbExportTest, UnpluggedBoardLeavesAtTheNextScan) {
  PlugForeignDevice();
  auto& board = Plug(Board(Variant::Usb4300, "A1"));
  Plug(Board(Variant::Usb4200, "B1"));
  ASSERT_EQ(OSP_Init(0), 2);
  const int32_t handle = Activate("A1");
  // Activation does not give a new number: it returns the handle the board received when it was
  // listed.
  ASSERT_EQ(handle, OSP_GetHandleFromSerial("A1"));
  uint16_t pixels = 0;
  ASSERT_EQ(OSP_GetNumPixels(handle, &pixels), 0);
  m_Bus->Unplug(board);
  EXPECT_EQ(OSP_UpdateUSBDevices(), 1);
  // The old handle is now treated like one that was never given: -3, the same answer this export
  // family gives for an unknown handle.
  EXPECT_EQ(OSP_GetNumPixels(handle, &pixels), -3);
  EXPECT_EQ(SerialOf(List().at(0)), "B1");
}

// Here the scan finds no device at all. An empty result must still clear the old entry and must
// not be taken for a scan with nothing to do.
TEST_F(UsbExportTest, LastBoardLeavesAnEmptyBus) {
  auto& board = Plug(Board(Variant::Usb4300, "A1"));
  ASSERT_EQ(OSP_Init(0), 1);
  m_Bus->Unplug(board);
  EXPECT_EQ(OSP_UpdateUSBDevices(), 0);
  EXPECT_EQ(OSP_GetHandleFromSerial("A1"), 1000);
}

// No update call follows the unplugging, so the failing request itself has to remove the board
// from the list. The foreign device stays plugged, so the bus is not empty when the loss is
// noticed.
TEST_F(UsbExportTest, FailedRequestOfALostBoardDropsIt) {
  PlugForeignDevice();
  auto& board = Plug(Board(Variant::Usb4300, "A1"));
  ASSERT_EQ(OSP_Init(0), 1);
  const int32_t handle = Activate("A1");
  ASSERT_EQ(handle, 1);
  m_Bus->Unplug(board);
  float value = 0;
  // The first call still finds the handle and fails on the way to the board, so just a nonzero
  // code is asked for. The second finds no handle any more and gives 1000, the code of
  // OSP_GetAnalogIn for an unknown one.
  EXPECT_NE(OSP_GetAnalogIn(handle, 0, &value), 0);
  EXPECT_EQ(OSP_GetAnalogIn(handle, 0, &value), 1000);
}

TEST_F(UsbExportTest, ActivationAndDeactivation) {
  Plug(Board(Variant::Usb4300, "A1"));
  ASSERT_EQ(OSP_Init(0), 1);
  OspIdentityType unknown = IdentityOf("NOPE");
  // 77 is a marker: a failed activation must leave the caller's identity as it was, status
  // included.
  unknown.m_Status = 77;
  EXPECT_EQ(OSP_Activate(&unknown), 1000);
  EXPECT_EQ(unknown.m_Status, 77);
  // Success here means that the handle is listed, not that the device was active. Handle 500
  // belongs to no board and gives false.
  EXPECT_TRUE(OSP_Deactivate(1));  // a USB device that is not active
  EXPECT_FALSE(OSP_Deactivate(500));

  PumpedWindow window;
  OspIdentityType identity = IdentityOf("A1");
  const int32_t handle = OSP_ActivateConn(&identity, window.Handle());
  EXPECT_EQ(handle, 1);
  EXPECT_EQ(identity.m_Status, USB_IN_USE_BY_APPLICATION);
  // The messages are pumped before counting, because a connection event still waiting in the queue
  // would otherwise be missed and the zero would prove nothing.
  window.PumpFor(100);
  EXPECT_EQ(window.Count(WM_CONN_STATUS), 0u);  // USB sends no connection events
  EXPECT_EQ(OSP_Activate(&identity), handle);   // already active: configuration read again
  EXPECT_TRUE(OSP_Deactivate(handle));
  int32_t status = 0;
  OSP_GetStatusBySerial("A1", &status);
  EXPECT_EQ(status, USB_AVAILABLE);
}

// A1 holds handle 1, so 500 is unknown to the registry. The exports do not agree on one error code
// for that, and callers may depend on each value, so the table fixes them one by one: mostly -3,
// 1000 for some, and 0 for OSP_PollScan.
TEST_F(UsbExportTest, UnknownHandleValues) {
  Plug(Board(Variant::Usb4200, "A1"));
  ASSERT_EQ(OSP_Init(0), 1);
  const int32_t h = 500;
  // The sevens are markers. Several calls below share these arrays, so a value that is still 7
  // afterwards shows that none of the calls given that element wrote to it.
  uint32_t u32[4] = {7, 7, 7, 7};
  uint16_t u16[2] = {7, 7};
  double values[8] = {};
  uint8_t bytes[4096] = {};
  float f = 0;
  int32_t i32 = 7;
  char texts[3][16] = {};
  DstrStatusType dstr{};
  HwTestReportType report{};
  MeasConfigType meas = Meas();
  // The required size of this structure is 63484 bytes; static storage keeps it off the test's
  // stack.
  static DeviceConfigType config;
  struct Case {
    const char* name;
    int32_t expected;
    int32_t result;
  };
  // All calls run while this array is being built, from top to bottom as braces guarantee. The
  // loop below only compares results, and the checks on the buffers after it see the combined
  // effect of all calls.
  const Case cases[] = {
      {"PrepareMeasure", -3, OSP_PrepareMeasure(h, &meas)},
      {"Measure", -3, OSP_Measure(h, 0, 1)},
      {"MeasureCallback", -3, OSP_MeasureCallback(h, nullptr, 1)},
      {"StopMeasure", -3, OSP_StopMeasure(h)},
      {"PollScan", 0, OSP_PollScan(h)},
      {"GetScopeData", -3, OSP_GetScopeData(h, u32, values)},
      {"GetRawScopeData", -3, OSP_GetRawScopeData(h, 1, u32, u16, u32 + 1)},
      {"GetDarkPixelData", 1000, OSP_GetDarkPixelData(h, values)},
      {"GetSaturatedPixels", 1000, OSP_GetSaturatedPixels(h, bytes)},
      {"GetLambda", -3, OSP_GetLambda(h, values)},
      {"GetMeasPixels", -3, OSP_GetMeasPixels(h, u32)},
      {"SetSyncMode", -3, OSP_SetSyncMode(h, 0)},
      {"EnableSimulatedMeasurement", -2, OSP_EnableSimulatedMeasurement(h, 1)},
      {"GetDstrStatus", -3, OSP_GetDstrStatus(h, &dstr)},
      {"GetParameter", -3, OSP_GetParameter(h, sizeof config, u32 + 2, &config)},
      {"SetParameter", -3, OSP_SetParameter(h, &config)},
      {"GetAnalogIn", 1000, OSP_GetAnalogIn(h, 0, &f)},
      {"SetDigOut", 1000, OSP_SetDigOut(h, 0, 1)},
      {"ReadDetectorEeprom 513", -1, OSP_ReadDetectorEeprom(h, "x", 0, 513, bytes)},
      {"ReadDetectorEeprom", -3, OSP_ReadDetectorEeprom(h, "x", 0, 512, bytes)},
      {"GetVersionInfo", -3, OSP_GetVersionInfo(h, texts[0], texts[1], texts[2])},
      {"GetDeviceType", -3, OSP_GetDeviceType(h, &i32)},
      {"HW_TestReport", -3, OSP_HW_TestReport(h, &report)},
      {"Heartbeat", -3, OSP_Heartbeat(h, u32, u32 + 3)},
      {"GetEP0Info", -3, OSP_GetEP0Info(h, "/tmp/ep0")},
      {"ResetDevice", -3, OSP_ResetDevice(h)},
  };
  for (const Case& c : cases) EXPECT_EQ(c.result, c.expected) << c.name;
  EXPECT_EQ(u32[0], 7u);  // nothing written for an unknown handle ...
  EXPECT_EQ(u32[1], 7u);
  EXPECT_EQ(i32, 7);
  // u32[2] is the element handed to OSP_GetParameter. The size is written before the handle is
  // refused, so a caller can learn it without a device.
  EXPECT_EQ(u32[2], 63484u);           // ... but the required size of the configuration
  EXPECT_STREQ(texts[2], "9.14.0.0");  // and the library version
  // The exports that take an identity answer 1000 for an unlisted serial. OSP_ForceStopMeas
  // differs in this from OSP_StopMeasure, which gives -3 for the unknown handle.
  OspIdentityType identity = IdentityOf("NOPE");
  uint32_t w[5] = {};
  char t[5][12] = {};
  EXPECT_EQ(OSP_GetVersionNumbers(identity, w, w + 1, w + 2), 1000);
  EXPECT_EQ(OSP_GetExtendedCorvaneVersion(identity, w, w + 1, w + 2, w + 3, w + 4, t[0], t[1], t[2], t[3], t[4]), 1000);
  EXPECT_EQ(OSP_ForceStopMeas(&identity), 1000);
}

// Handle 1 is A1 and handle 2 does not exist. The same null arguments give -1 for the first and -3
// for the second, which fixes the order of the two checks.
TEST_F(UsbExportTest, NullPointersGiveMinusOneAfterTheHandleCheck) {
  Plug(Board(Variant::Usb4200, "A1"));
  ASSERT_EQ(OSP_Init(0), 1);
  ASSERT_EQ(Activate("A1"), 1);
  EXPECT_EQ(OSP_GetScopeData(1, nullptr, nullptr), -1);
  EXPECT_EQ(OSP_GetScopeData(2, nullptr, nullptr), -3);
  EXPECT_EQ(OSP_GetNumPixels(1, nullptr), -1);
  EXPECT_EQ(OSP_GetOemParameter(1, nullptr), -1);
  EXPECT_EQ(OSP_GetDeviceType(1, nullptr), -1);
  uint32_t required = 0;
  // The offered size is sufficient, so -1 can only come from the missing buffer, and the required
  // size is reported all the same.
  EXPECT_EQ(OSP_GetParameter(1, 63484, &required, nullptr), -1);
  EXPECT_EQ(required, 63484u);
}

TEST_F(UsbExportTest, ConfigurationReadAndWrite) {
  Plug(Board(Variant::Usb4300, "A1"));
  ASSERT_EQ(OSP_Init(0), 1);
  const int32_t handle = Activate("A1");
  auto config = std::make_unique<DeviceConfigType>();
  uint32_t required = 0;
  // One byte less than required gives -9 and still reports the size, so a caller can allocate and
  // ask again.
  EXPECT_EQ(OSP_GetParameter(handle, 63483, &required, config.get()), -9);
  EXPECT_EQ(required, 63484u);
  ASSERT_EQ(OSP_GetParameter(handle, 63484, &required, config.get()), 0);
  EXPECT_EQ(+config->m_Detector.m_NrPixels, 2048);  // copied out: the packed field is unaligned
  std::strcpy(config->m_UserFriendlyName, "Renamed");
  ASSERT_EQ(OSP_SetParameter(handle, config.get()), 0);
  // The check reads into a second, zeroed structure. Reading back into the first would find the
  // new name there even if the board had never stored it.
  auto again = std::make_unique<DeviceConfigType>();
  ASSERT_EQ(OSP_GetParameter(handle, 63484, &required, again.get()), 0);
  EXPECT_STREQ(again->m_UserFriendlyName, "Renamed");

  uint8_t oem[4096];
  // Neighbouring bytes differ and the pattern repeats only after 256 bytes, for example 35, 42 and
  // 49 for i = 5, 6 and 7. A block stored at a slightly wrong place therefore shows up in the
  // comparison.
  for (int i = 0; i < 4096; ++i) oem[i] = static_cast<uint8_t>(i * 7);
  ASSERT_EQ(OSP_SetOemParameter(handle, oem), 0);
  uint8_t back[4096] = {};
  ASSERT_EQ(OSP_GetOemParameter(handle, back), 0);
  EXPECT_EQ(std::memcmp(oem, back, sizeof oem), 0);

  // The export enables and the configuration field disables, so the values are opposite: 0 passed
  // in is read back as 1, and 1 as 0.
  ASSERT_EQ(OSP_EnableMeasurementACK(handle, 0), 0);
  ASSERT_EQ(OSP_GetParameter(handle, 63484, &required, again.get()), 0);
  EXPECT_EQ(again->m_MeasAckDisabled, 1);
  ASSERT_EQ(OSP_EnableMeasurementACK(handle, 1), 0);
  ASSERT_EQ(OSP_GetParameter(handle, 63484, &required, again.get()), 0);
  EXPECT_EQ(again->m_MeasAckDisabled, 0);
  char name[20];
  // Sensor type 0 must give the same name as the type found in the board's own configuration.
  EXPECT_EQ(OSP_GetDetectorName(handle, 0, name), 0);
  char expected[20];
  EXPECT_EQ(OSP_GetDetectorName(handle, config->m_Detector.m_SensorType, expected), 0);
  EXPECT_STREQ(name, expected);
}

TEST_F(UsbExportTest, OptionsOnlyForTheNewerBoards) {
  Plug(Board(Variant::Usb4050, "A1"));
  ASSERT_EQ(OSP_Init(0), 1);
  const int32_t handle = Activate("A1");
  // Logging has to be on before the refused call, as the test also looks for the line which that
  // call writes.
  ASSERT_TRUE(OSP_EnableLogging(1));
  EXPECT_EQ(OSP_EnableCRC(handle, 1), -2);
  EXPECT_NE(LogText().find("OSP_EnableCRC > ERROR: operation not supported (device is not a VE4300)"),
            std::string::npos);
  OSP_EnableLogging(0);
}

// Device types do not follow the model numbers: the 4200 reports 4 and the 4300 reports 3. The
// refusals at the end fix which requests each of the two boards does not support.
TEST_F(UsbExportTest, VersionsAndBoardType) {
  Plug(Board(Variant::Usb4200, "A1"));
  Plug(Board(Variant::Usb4300, "B1"));
  ASSERT_EQ(OSP_Init(0), 2);
  const int32_t a = Activate("A1");
  const int32_t b = Activate("B1");
  int32_t type = 9;
  EXPECT_EQ(OSP_GetDeviceType(a, &type), 0);
  EXPECT_EQ(type, 4);
  EXPECT_EQ(OSP_GetDeviceType(b, &type), 0);
  EXPECT_EQ(type, 3);
  uint32_t hw = 0, fpga = 0, fw = 0;
  EXPECT_EQ(OSP_GetVersionNumbers(IdentityOf("A1"), &hw, &fpga, &fw), 0);
  // The firmware number holds one part per byte, highest first: 0x010B000C is 1, 11, 0, 12, which
  // OSP_GetVersionInfo writes as 001.011.000.012.
  EXPECT_EQ(fw, 0x010B000Cu);
  uint32_t w[5] = {};
  char t[5][12] = {};
  EXPECT_EQ(
      OSP_GetExtendedCorvaneVersion(IdentityOf("B1"), w, w + 1, w + 2, w + 3, w + 4, t[0], t[1], t[2], t[3], t[4]), -2);
  char fpgaText[16] = {}, fwText[16] = {}, lib[16] = {};
  EXPECT_EQ(OSP_GetVersionInfo(a, fpgaText, fwText, lib), 0);
  EXPECT_STREQ(fwText, "001.011.000.012");
  EXPECT_STREQ(lib, "9.14.0.0");
  HwTestReportType report{};
  EXPECT_EQ(OSP_HW_TestReport(b, &report), -2);
  EXPECT_EQ(OSP_EnterMaintenanceMode(a), -2);
}

// Pairs the word the board answers to a heartbeat with whether the log must then carry the factory
// settings line.
struct HeartbeatCase {
  uint32_t response;
  bool factoryLine;
};

class HeartbeatLines : public UsbExportTest, public ::testing::WithParamInterface<HeartbeatCase> {};

TEST_P(HeartbeatLines, FactorySettingsLineOnlyWithoutTheRestoredBit) {
  auto options = Board(Variant::Usb4300, "A1");
  options.heartbeatResponse = GetParam().response;
  Plug(options);
  ASSERT_EQ(OSP_Init(0), 1);
  const int32_t handle = Activate("A1");
  ASSERT_TRUE(OSP_EnableLogging(1));
  // The caller gives room for one word; the word after it must stay as it is.
  uint32_t words[2] = {0, 0xCAFEF00D};
  uint32_t request = 5;
  EXPECT_EQ(OSP_Heartbeat(handle, &request, &words[0]), 0);
  EXPECT_EQ(words[0], GetParam().response);
  EXPECT_EQ(words[1], 0xCAFEF00Du);
  // The log is read before logging is switched off. It holds both words in decimal, so 0x18000 is
  // looked for as 98304.
  const std::string log = LogText();
  OSP_EnableLogging(0);
  EXPECT_NE(log.find("Heartbeat Request: 5"), std::string::npos);
  EXPECT_NE(log.find("Heartbeat Response: " + std::to_string(GetParam().response)), std::string::npos);
  EXPECT_EQ(log.find("Heartbeat ERROR: Factory Settings Corrupted error") != std::string::npos, GetParam().factoryLine);
}

// The two words differ only in bit 0x8000. With it set, as in 0x18000, the line is absent; 0x10000
// alone brings it.
INSTANTIATE_TEST_SUITE_P(Responses, HeartbeatLines,
                         ::testing::Values(HeartbeatCase{0x18000, false}, HeartbeatCase{0x10000, true}));

// A start refused for its number of scans, or for its handle, must fail before the registry logs a
// measurement. The same count of -2 is refused by the 4100 and accepted by the 4300.
TEST_F(UsbExportTest, RefusedStartsChangeAndLogNothing) {
  Plug(Board(Variant::Usb4100, "A1"));
  Plug(Board(Variant::Usb4300, "B1"));
  ASSERT_EQ(OSP_Init(0), 2);
  const int32_t a = Activate("A1");
  const int32_t b = Activate("B1");
  MeasConfigType meas = Meas();
  // Both boards are prepared first, so the refusal on the 4100 cannot come from a missing
  // preparation.
  ASSERT_EQ(OSP_PrepareMeasure(a, &meas), 0);
  ASSERT_EQ(OSP_PrepareMeasure(b, &meas), 0);
  ASSERT_TRUE(OSP_EnableLogging(1));
  EXPECT_EQ(OSP_MeasureCallback(a, nullptr, -2), -1);
  std::string log = LogText();
  EXPECT_EQ(log.find("Devices::Measure"), std::string::npos);
  // 1000 and -1 lie just outside the handle range 0 to 999.
  EXPECT_EQ(OSP_Measure(1000, 0x10000, 1), -3);
  EXPECT_EQ(OSP_Measure(-1, 0x10000, 1), -3);
  EXPECT_EQ(OSP_MeasureCallback(b, nullptr, -2), 0);
  // The accepted start does write the line, which proves that its absence above came from the
  // refusal and not from a silent log.
  EXPECT_NE(LogText().find("Devices::Measure 0"), std::string::npos);
  EXPECT_EQ(OSP_StopMeasure(b), 0);
  OSP_EnableLogging(0);
}

}  // namespace
}  // namespace quorix::test

namespace quorix::test {
namespace {

// The emulated bus as a platform without hot-plug support shows it.
class BusWithoutHotplug final : public UsbBus {
 public:
  // The wrapper only borrows the emulated bus, which must outlive it. Everything but hot-plug is
  // passed on, so boards plugged on the fixture's bus are found as usual.
  explicit BusWithoutHotplug(usbemu::EmulatedUsbBus& bus) : m_Bus(bus) {}
  int InitResult() const override { return m_Bus.InitResult(); }
  int GetDeviceList(std::vector<UsbDeviceRef>& devices) override { return m_Bus.GetDeviceList(devices); }
  int GetDeviceDescriptor(const UsbDeviceRef& device, UsbDeviceDescriptor& descriptor) override {
    return m_Bus.GetDeviceDescriptor(device, descriptor);
  }
  int GetDeviceAddress(const UsbDeviceRef& device) override { return m_Bus.GetDeviceAddress(device); }
  // The callback is dropped and no registration is handed out, which leaves DeregisterHotplug with
  // nothing to undo.
  int RegisterHotplug(UsbHotplugCallback) override { return kUsbErrorNotSupported; }
  void DeregisterHotplug(int) override {}
  UsbTransfers& Transfers() override { return m_Bus.Transfers(); }
  void RefDevice(void* device) override { m_Bus.RefDevice(device); }
  void UnrefDevice(void* device) override { m_Bus.UnrefDevice(device); }

 private:
  usbemu::EmulatedUsbBus& m_Bus;
};

// Requests that wait for a slow board leave the registry usable meanwhile.
struct SlowRequest {
  // Becomes the suffix of the test's name, so it must be unique and made of letters, digits or
  // underscores.
  const char* name;
  // The command whose answer the board delays; it has to be the one that the call sends, or the
  // request would not be slow.
  uint8_t command;
  std::function<int32_t(int32_t handle)> call;
};

class SlowRequests : public UsbExportTest, public ::testing::WithParamInterface<SlowRequest> {};

TEST_P(SlowRequests, RunOutsideTheRegistryLock) {
  // The registry starts without a search, so the board is found by the explicit scan after it is
  // plugged.
  ASSERT_EQ(OSP_Init(1), 0);
  auto& board = Plug(Board(boardemu::Variant::Usb4300, "A1"));
  OSP_UpdateUSBDevices();
  const int32_t handle = Activate("A1");
  MeasConfigType meas = Meas();
  meas.m_TriggerMode = 1;  // hardware, external source, edge
  ASSERT_EQ(OSP_PrepareMeasure(handle, &meas), 0);
  // Sync mode is switched on before the fault is set, so this request is not the one held back.
  ASSERT_EQ(OSP_SetSyncMode(handle, 1), 0);
  board.Board().InjectFault(boardemu::Fault::LateAnswer(GetParam().command, 3000));
  // Counted before the thread starts, so that the wait below can tell the slow request from those
  // already received.
  const std::size_t received = board.Board().ReceivedCount();
  std::atomic<bool> done{false};
  std::thread slow([&] {
    GetParam().call(handle);
    done = true;
  });
  // The board has the request and holds its answer back.
  ASSERT_TRUE(WaitUntil([&] { return board.Board().ReceivedCount() > received; }));
  EXPECT_EQ(List().size(), 1u);
  EXPECT_EQ(OSP_GetHandleFromSerial("A1"), handle);
  // If the list or the lookup had waited for the slow request, it would have ended by now and the
  // flag would be set. The long delay leaves the two calls ample time to finish first.
  EXPECT_FALSE(done) << "the registry waited for the board";
  // The thread uses the flag and the handle of this function by reference, so it must end before
  // they go.
  slow.join();
}

INSTANTIATE_TEST_SUITE_P(Registry, SlowRequests,
                         ::testing::Values(SlowRequest{"SyncModeOff", 0x1A,
                                                       [](int32_t h) { return OSP_SetSyncMode(h, 0); }},
                                           SlowRequest{"ForcedStop", 0x0F,
                                                       [](int32_t) {
                                                         // A forced stop addresses the board by identity,
                                                         // which is why the handle passed in is ignored.
                                                         OspIdentityType identity = IdentityOf("A1");
                                                         return OSP_ForceStopMeas(&identity);
                                                       }}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UsbExportTest, RegisterFailsWithoutHotplugSupportButNotOnAnEmptyList) {
  auto bus = std::make_shared<BusWithoutHotplug>(*m_Bus);
  // The factory holds its own share of the wrapper, so the bus stays alive as long as the factory
  // does. It is set before OSP_Init so that the search already runs on this bus.
  SetUsbBusFactory([bus] { return bus; });
  ASSERT_EQ(OSP_Init(0), 0);
  EXPECT_TRUE(OSP_Register(0x10000));  // nothing to register for
  Plug(Board(boardemu::Variant::Usb4200, "A1"));
  ASSERT_EQ(OSP_UpdateUSBDevices(), 1);
  // The same call with the same window value succeeded above; the one listed board turns the
  // missing hot-plug support into a failure.
  EXPECT_FALSE(OSP_Register(0x10000));
}

}  // namespace
}  // namespace quorix::test
