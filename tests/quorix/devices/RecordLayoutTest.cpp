/*
 * Checks the detector name lookup and the in-place byte order conversion of the configuration
 * records. The conversion reverses fields of several bytes and leaves single bytes alone, so a
 * second pass restores the first; the network settings are the exception, as the device conversion
 * clears them. One test proves the round trip on random contents, and the others pin the reversed
 * values of chosen fields.
 */
#include "protocol/RecordLayout.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>

namespace {

using quorix::DetectorName;

// Types outside the table, here -1, 0 and 31, give a row of question marks. Type 19 is named
// "undefined" and yet counts as a known type.
TEST(DetectorTable, NamesByType) {
  struct Case {
    int type;
    const char* name;
  } cases[] = {
      {0, "???????????????????"}, {1, "HAMS8378_256"},         {10, "ILX511"},
      {19, "undefined"},          {20, "undefined"},           {29, "HAMS11155-02_SINGLE"},
      {30, "HAMS11155-02_DIFF"},  {31, "???????????????????"}, {-1, "???????????????????"},
  };
  for (const auto& c : cases) EXPECT_EQ(DetectorName(c.type), c.name) << "type " << c.type;
  EXPECT_TRUE(quorix::IsKnownDetectorType(19));
  EXPECT_FALSE(quorix::IsKnownDetectorType(0));
}

std::unique_ptr<DeviceConfigType> RandomConfig() {
  auto config = std::make_unique<DeviceConfigType>();
  // The fixed seed gives the same bytes on every run, so a failure can be repeated.
  std::mt19937 rng(42);
  auto* bytes = reinterpret_cast<unsigned char*>(config.get());
  for (std::size_t i = 0; i < sizeof(DeviceConfigType); ++i) bytes[i] = static_cast<unsigned char>(rng());
  return config;
}

TEST(ByteOrder, DeviceConfigConvertedTwiceIsUnchangedButForNetworkSettings) {
  auto original = RandomConfig();
  auto copy = std::make_unique<DeviceConfigType>(*original);
  quorix::SwapDeviceConfigByteOrder(*copy);
  quorix::SwapDeviceConfigByteOrder(*copy);
  // The conversion zeroes these bytes, so the original must lose them too before the comparison.
  std::memset(original->m_EthernetSettings, 0, sizeof original->m_EthernetSettings);
  // Compared as bytes, because random bits in a float field may form a NaN, which does not equal
  // even itself. A field left unreversed would also survive two passes; the next test covers the
  // reversal itself.
  EXPECT_EQ(std::memcmp(original.get(), copy.get(), sizeof(DeviceConfigType)), 0);
}

TEST(ByteOrder, DeviceConfigFieldsAreReversedAndCarriedBytesKept) {
  auto config = std::make_unique<DeviceConfigType>();
  config->m_ConfigLength = 0x1234;
  config->m_Detector.m_NrPixels = 0x0800;
  config->m_Detector.m_DefectivePixels[29] = 0x0102;
  config->m_StrayLightTable[4095] = 1.0f;  // 0x3F800000
  config->m_MeasConfig.m_StoreToRam = 0x0A0B;
  config->m_SpareTableB[9] = 0x01020304;
  config->m_MeasAckDisabled = 1;
  config->m_OemData[0] = 0x77;
  config->m_EthernetSettings[0] = 0xC0;

  quorix::SwapDeviceConfigByteOrder(*config);

  // The unary plus passes a copy of the value, so the macro binds no reference to a record field,
  // and byte fields print as numbers.
  EXPECT_EQ(+config->m_ConfigLength, 0x3412);
  EXPECT_EQ(+config->m_Detector.m_NrPixels, 0x0008);
  EXPECT_EQ(+config->m_Detector.m_DefectivePixels[29], 0x0201);
  uint32_t bits;
  std::memcpy(&bits, &config->m_StrayLightTable[4095], 4);
  EXPECT_EQ(bits, 0x0000803Fu);
  EXPECT_EQ(+config->m_MeasConfig.m_StoreToRam, 0x0B0A);
  EXPECT_EQ(+config->m_SpareTableB[9], 0x04030201u);
  EXPECT_EQ(+config->m_MeasAckDisabled, 1);
  EXPECT_EQ(+config->m_OemData[0], 0x77);
  EXPECT_EQ(+config->m_EthernetSettings[0], 0);
}

TEST(ByteOrder, MeasConfigReversesWordsAndKeepsBytes) {
  MeasConfigType m{};
  m.m_StartPixel = 0x0001;
  m.m_NrAverages = 0x00000002;
  m.m_SmoothPixels = 0x0003;
  m.m_StrobeControl = 0x0004;
  m.m_SaturationDetection = 2;
  quorix::SwapMeasConfigByteOrder(m);
  EXPECT_EQ(+m.m_StartPixel, 0x0100);
  EXPECT_EQ(+m.m_NrAverages, 0x02000000u);
  EXPECT_EQ(+m.m_SmoothPixels, 0x0300);
  EXPECT_EQ(+m.m_StrobeControl, 0x0400);
  EXPECT_EQ(+m.m_SaturationDetection, 2);
  quorix::SwapMeasConfigByteOrder(m);
  EXPECT_EQ(+m.m_StartPixel, 1);
  EXPECT_EQ(+m.m_NrAverages, 2u);
}

}  // namespace
