// Before OSP_Init every export answers its not-initialised value and writes nothing.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>

#include "quorix.h"

namespace {

// Output areas filled with a pattern, so that a write of any export shows.
struct Outputs {
  // Fills the whole object, padding included, so that Untouched can compare raw bytes. The pattern
  // is not zero because a stray write of zeros has to show too: an untouched uint32_t reads
  // 0xABABABAB.
  Outputs() { std::memset(this, 0xAB, sizeof *this); }
  // Builds a second, freshly filled object and compares all bytes of the two. This holds only
  // while every member can be overwritten bytewise, so keep strings, vectors and other types that
  // own memory out of this struct.
  bool Untouched() const {
    Outputs pattern;
    return std::memcmp(this, &pattern, sizeof *this) == 0;
  }
  // Five entries because OSP_GetExtendedCorvaneVersion is given u32 to u32 + 4. Rows with several
  // outputs hand out neighbouring entries.
  uint32_t u32[5];
  int32_t i32;
  uint16_t u16[2];
  // Stands in for several kinds of buffer: the target of configuration reads through a cast to
  // DeviceConfigType, and the input of the OEM, EEPROM and firmware writes, which then see the
  // 0xAB pattern as their data.
  uint8_t bytes[4096];
  // Split in two by OSP_SuppressStrayLight, which gets the start of the array and the half from
  // index 8.
  double doubles[16];
  float f;
  // One 16-character row for each text; the extended Corvane version call uses all five.
  char texts[5][16];
  OspIdentityType list[2];
  EthDeviceType eth[2];
  DstrStatusType dstr;
  HwTestReportType report;
};

// One row of the table: the export's name for the failure message, the answer expected without a
// session, and a call that directs its outputs into the Outputs it is given.
struct Case {
  const char* name;
  int32_t expected;
  std::function<int32_t(Outputs&)> call;
};

// Brings the exports that answer true or false into the int32_t column of the table, so a refusal
// by OSP_Register or OSP_Deactivate is expected as 0.
int32_t B(bool value) { return value ? 1 : 0; }

// Runs a table of exports with no session open. Most answer -20; the exceptions are OSP_Done,
// OSP_Register and OSP_Deactivate with 0 and OSP_GetHandleFromSerial with 1000. A session left
// open by another test in the process would upset these values, so each test here has to end
// without one.
TEST(NotInitialised, EveryExportAnswersItsValueAndWritesNothing) {
  // Static, so that lambdas without a capture can use them. The identity below is a local, which
  // is why the rows that need it capture by reference; it outlives the table.
  static DeviceConfigType config;
  static MeasConfigType meas;
  OspIdentityType identity{};
  std::strcpy(identity.m_SerialNumber, "A1");
  // Handle 1 was never activated, yet the rows expect the not-initialised value. Inside a session
  // an unknown handle can answer otherwise: the route tests get -3 from OSP_SetSyncMode for handle
  // 600.
  const std::vector<Case> cases = {
      {"OSP_Done", 0, [](Outputs&) { return OSP_Done(); }},
      {"OSP_GetNrOfDevices", -20, [](Outputs&) { return OSP_GetNrOfDevices(); }},
      {"OSP_UpdateUSBDevices", -20, [](Outputs&) { return OSP_UpdateUSBDevices(); }},
      {"OSP_UpdateETHDevices", -20, [](Outputs& o) { return OSP_UpdateETHDevices(sizeof o.eth, o.u32, o.eth); }},
      {"OSP_GetList", -20, [](Outputs& o) { return OSP_GetList(sizeof o.list, o.u32, o.list); }},
      {"OSP_GetHandleFromSerial", 1000, [](Outputs&) { return OSP_GetHandleFromSerial("A1"); }},
      {"OSP_GetStatusBySerial", -20, [](Outputs& o) { return OSP_GetStatusBySerial("A1", &o.i32); }},
      {"OSP_GetComType", -20, [&](Outputs& o) { return OSP_GetComType(&identity, &o.i32); }},
      {"OSP_GetIPAddress", -20,
       [&](Outputs& o) {
         // The length of one row of texts. It is a local of the lambda, so Untouched covers the
         // text area and not this count.
         int32_t size = 16;
         return OSP_GetIPAddress(&identity, o.texts[0], &size);
       }},
      {"OSP_GetComPortName", -20,
       [&](Outputs& o) {
         int32_t size = 16;
         return OSP_GetComPortName(&identity, o.texts[0], &size);
       }},
      {"OSP_Register", 0, [](Outputs&) { return B(OSP_Register(0x10000)); }},
      {"OSP_Activate", -20, [&](Outputs&) { return OSP_Activate(&identity); }},
      {"OSP_ActivateConn", -20, [&](Outputs&) { return OSP_ActivateConn(&identity, 0x10000); }},
      {"OSP_ActivateConnCb", -20, [&](Outputs&) { return OSP_ActivateConnCb(&identity, nullptr); }},
      {"OSP_Deactivate", 0, [](Outputs&) { return B(OSP_Deactivate(1)); }},
      {"OSP_PrepareMeasure", -20, [](Outputs&) { return OSP_PrepareMeasure(1, &meas); }},
      {"OSP_Measure", -20, [](Outputs&) { return OSP_Measure(1, 0x10000, 1); }},
      {"OSP_MeasureCallback", -20, [](Outputs&) { return OSP_MeasureCallback(1, nullptr, 1); }},
      {"OSP_MeasureLV", -20, [](Outputs& o) { return OSP_MeasureLV(1, o.u32, 0, 1); }},
      {"OSP_StopMeasure", -20, [](Outputs&) { return OSP_StopMeasure(1); }},
      {"OSP_ForceStopMeas", -20, [&](Outputs&) { return OSP_ForceStopMeas(&identity); }},
      {"OSP_PollScan", -20, [](Outputs&) { return OSP_PollScan(1); }},
      {"OSP_GetScopeData", -20, [](Outputs& o) { return OSP_GetScopeData(1, o.u32, o.doubles); }},
      {"OSP_GetRawScopeData", -20, [](Outputs& o) { return OSP_GetRawScopeData(1, 1, o.u32, o.u16, o.u32 + 1); }},
      {"OSP_GetRawScopeDataCRC", -20,
       [](Outputs& o) { return OSP_GetRawScopeDataCRC(1, o.u32, o.u16, o.u32 + 1, o.u16 + 1, o.u32 + 2); }},
      {"OSP_GetDarkPixelData", -20, [](Outputs& o) { return OSP_GetDarkPixelData(1, o.doubles); }},
      {"OSP_GetSaturatedPixels", -20, [](Outputs& o) { return OSP_GetSaturatedPixels(1, o.bytes); }},
      {"OSP_SuppressStrayLight", -20,
       [](Outputs& o) { return OSP_SuppressStrayLight(1, 1.0f, o.doubles, o.doubles + 8); }},
      {"OSP_GetLambda", -20, [](Outputs& o) { return OSP_GetLambda(1, o.doubles); }},
      {"OSP_GetNumPixels", -20, [](Outputs& o) { return OSP_GetNumPixels(1, o.u16); }},
      {"OSP_GetMeasPixels", -20, [](Outputs& o) { return OSP_GetMeasPixels(1, o.u32); }},
      {"OSP_SetSyncMode", -20, [](Outputs&) { return OSP_SetSyncMode(1, 1); }},
      {"OSP_SetPrescanMode", -20, [](Outputs&) { return OSP_SetPrescanMode(1, 1); }},
      {"OSP_UseHighResAdc", -20, [](Outputs&) { return OSP_UseHighResAdc(1, 1); }},
      {"OSP_SetSensitivityMode", -20, [](Outputs&) { return OSP_SetSensitivityMode(1, 1); }},
      {"OSP_EnableSimulatedMeasurement", -20, [](Outputs&) { return OSP_EnableSimulatedMeasurement(1, 1); }},
      {"OSP_GetDstrStatus", -20, [](Outputs& o) { return OSP_GetDstrStatus(1, &o.dstr); }},
      {"OSP_SetDstrStatus", -20, [](Outputs&) { return OSP_SetDstrStatus(1, 0x10000); }},
      {"OSP_SetDstrStatusCallback", -20, [](Outputs&) { return OSP_SetDstrStatusCallback(1, nullptr); }},
      {"OSP_GetParameter", -20,
       [](Outputs& o) {
         // Announces the size of DeviceConfigType, not the 4096 bytes of the area behind it; bytes
         // has to stay at least that large.
         return OSP_GetParameter(1, sizeof config, o.u32, reinterpret_cast<DeviceConfigType*>(o.bytes));
       }},
      {"OSP_SetParameter", -20, [](Outputs&) { return OSP_SetParameter(1, &config); }},
      {"OSP_ResetParameter", -20, [](Outputs&) { return OSP_ResetParameter(1); }},
      {"OSP_GetGoldenParameter", -20,
       [](Outputs& o) { return OSP_GetGoldenParameter(1, reinterpret_cast<DeviceConfigType*>(o.bytes)); }},
      {"OSP_SetGoldenParameter", -20, [](Outputs&) { return OSP_SetGoldenParameter(1, &config); }},
      {"OSP_GetOemParameter", -20, [](Outputs& o) { return OSP_GetOemParameter(1, o.bytes); }},
      {"OSP_SetOemParameter", -20, [](Outputs& o) { return OSP_SetOemParameter(1, o.bytes); }},
      {"OSP_EnableMeasurementACK", -20, [](Outputs&) { return OSP_EnableMeasurementACK(1, 1); }},
      {"OSP_EnableCRC", -20, [](Outputs&) { return OSP_EnableCRC(1, 1); }},
      {"OSP_GetAnalogIn", -20, [](Outputs& o) { return OSP_GetAnalogIn(1, 0, &o.f); }},
      {"OSP_GetDigIn", -20, [](Outputs& o) { return OSP_GetDigIn(1, 0, o.bytes); }},
      {"OSP_SetAnalogOut", -20, [](Outputs&) { return OSP_SetAnalogOut(1, 0, 1.0f); }},
      {"OSP_SetDigOut", -20, [](Outputs&) { return OSP_SetDigOut(1, 0, 1); }},
      {"OSP_SetPwmOut", -20, [](Outputs&) { return OSP_SetPwmOut(1, 0, 100, 50); }},
      {"OSP_ReadDetectorEeprom", -20, [](Outputs& o) { return OSP_ReadDetectorEeprom(1, "code", 0, 16, o.bytes); }},
      {"OSP_WriteDetectorEeprom", -20, [](Outputs& o) { return OSP_WriteDetectorEeprom(1, "code", 0, 16, o.bytes); }},
      {"OSP_GetVersionNumbers", -20,
       [&](Outputs& o) { return OSP_GetVersionNumbers(identity, o.u32, o.u32 + 1, o.u32 + 2); }},
      {"OSP_GetExtendedVersion", -20,
       [&](Outputs& o) { return OSP_GetExtendedVersion(identity, o.u32, o.u32 + 1, o.u32 + 2); }},
      {"OSP_GetExtendedCorvaneVersion", -20,
       [&](Outputs& o) {
         return OSP_GetExtendedCorvaneVersion(identity, o.u32, o.u32 + 1, o.u32 + 2, o.u32 + 3, o.u32 + 4, o.texts[0],
                                              o.texts[1], o.texts[2], o.texts[3], o.texts[4]);
       }},
      {"OSP_GetVersionInfo", -20, [](Outputs& o) { return OSP_GetVersionInfo(1, o.texts[0], o.texts[1], o.texts[2]); }},
      {"OSP_GetDeviceType", -20, [](Outputs& o) { return OSP_GetDeviceType(1, &o.i32); }},
      {"OSP_GetIpConfig", -20, [](Outputs& o) { return OSP_GetIpConfig(1, o.bytes); }},
      {"OSP_HW_TestReport", -20, [](Outputs& o) { return OSP_HW_TestReport(1, &o.report); }},
      {"OSP_Heartbeat", -20, [](Outputs& o) { return OSP_Heartbeat(1, o.u32, o.u32 + 1); }},
      {"OSP_GetEP0Info", -20, [](Outputs&) { return OSP_GetEP0Info(1, "/nonexistent/ep0.txt"); }},
      {"OSP_ResetDevice", -20, [](Outputs&) { return OSP_ResetDevice(1); }},
      {"OSP_EnterMaintenanceMode", -20, [](Outputs&) { return OSP_EnterMaintenanceMode(1); }},
      {"OSP_TransferFW", -20, [](Outputs& o) { return OSP_TransferFW(1, 0, 4, o.bytes, &o.i32); }},
      {"OSP_StartWriteFWToROM", -20, [](Outputs&) { return OSP_StartWriteFWToROM(1); }},
      {"OSP_UpdateFWToROMFinished", -20, [](Outputs& o) { return OSP_UpdateFWToROMFinished(1, &o.i32); }},
      {"OSP_UpdateFWToROMErrors", -20, [](Outputs& o) { return OSP_UpdateFWToROMErrors(1, &o.i32); }},
      {"OSP_Start_SourceUpdate", -20, [](Outputs&) { return OSP_Start_SourceUpdate(1, 1, 2); }},
  };
  for (const Case& c : cases) {
    // A fresh pattern for each row, so a write by one export is not blamed on the next.
    Outputs outputs;
    // The call has to come before the Untouched check. Both are EXPECT, not ASSERT, so one wrong
    // export does not hide the rows after it.
    EXPECT_EQ(c.call(outputs), c.expected) << c.name;
    EXPECT_TRUE(outputs.Untouched()) << c.name;
  }
}

// Covers exports that give a real answer without a session, in contrast to the table above. The
// detector name depends on the type passed: 5 is answered directly, while 0 needs the device's
// configuration.
TEST(NotInitialised, ExportsThatNeedNoRegistryWork) {
  char version[16] = {};
  EXPECT_EQ(OSP_GetDLLVersion(version), 0);
  EXPECT_STREQ(version, "9.14.0.0");
  EXPECT_TRUE(OSP_CheckCRC(0, 0, 0, nullptr));
  char name[20];
  EXPECT_EQ(OSP_GetDetectorName(1, 5, name), 0);
  EXPECT_STREQ(name, "TCD1304");
  // Type 0 reads the configuration, which is refused before OSP_Init.
  EXPECT_EQ(OSP_GetDetectorName(1, 0, name), -1);
  // The buffer still held "TCD1304" from the call before, so this shows that a refused call
  // overwrites the name with question marks instead of leaving it alone.
  EXPECT_STREQ(name, "???????????????????");
  // A type other than 0 can be refused as well, with the same -1, so the return value alone does
  // not tell the two cases apart.
  EXPECT_EQ(OSP_GetDetectorName(1, 31, name), -1);
  EXPECT_TRUE(OSP_EnableLogging(0));
}

TEST(NotInitialised, DoneTwiceAnswersZeroBothTimes) {
  // Opens a session so that the first OSP_Done has one to end; the second then runs without any.
  EXPECT_EQ(OSP_Init(1), 0);
  EXPECT_EQ(OSP_Done(), 0);
  EXPECT_EQ(OSP_Done(), 0);
  // The not-initialised value is back, which shows that the session really ended and leaves the
  // process as the other tests here expect it, in whatever order they run.
  EXPECT_EQ(OSP_GetNrOfDevices(), -20);
}

}  // namespace
