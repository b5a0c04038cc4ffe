// The big-endian image of the configuration records, pinned field by field: every field of
// DeviceConfigType and MeasConfigType by its offset and width, a record whose every byte is known
// converted by the library, and the result compared byte by byte with the image the table below
// predicts. The table is written here from the record layout alone; nothing in it comes from the
// library or the board emulator.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "protocol/RecordLayout.h"

namespace {

enum class Conversion {
  kReversed,  // each unit of `width` bytes is reversed
  kKept,      // single bytes and byte arrays stay as they are
  kCleared,   // set to 0 (the network settings, which the big-endian boards do not have)
};

struct Field {
  std::string name;
  std::size_t offset;
  std::size_t width;  // bytes of one unit
  std::size_t count;  // units
  Conversion conversion;
};

constexpr Conversion R = Conversion::kReversed;
constexpr Conversion K = Conversion::kKept;

const std::vector<Field> kMeasFields = {
    {"m_StartPixel", 0, 2, 1, R},
    {"m_StopPixel", 2, 2, 1, R},
    {"m_IntegrationTime", 4, 4, 1, R},
    {"m_IntegrationDelay", 8, 4, 1, R},
    {"m_NrAverages", 12, 4, 1, R},
    {"m_DarkCorrectionEnable", 16, 1, 1, K},
    {"m_DarkForgetPercentage", 17, 1, 1, K},
    {"m_SmoothPixels", 18, 2, 1, R},
    {"m_SmoothModel", 20, 1, 1, K},
    {"m_SaturationDetection", 21, 1, 1, K},
    {"m_TriggerMode", 22, 1, 1, K},
    {"m_TriggerSource", 23, 1, 1, K},
    {"m_TriggerSourceType", 24, 1, 1, K},
    {"m_StrobeControl", 25, 2, 1, R},
    {"m_LaserDelay", 27, 4, 1, R},
    {"m_LaserWidth", 31, 4, 1, R},
    {"m_LaserWavelength", 35, 4, 1, R},
    {"m_StoreToRam", 39, 2, 1, R},
};
constexpr std::size_t kMeasSize = 41;

// A calibration block's fields at the block's offset in the configuration.
void AddCalibration(std::vector<Field>& fields, const std::string& block, std::size_t at) {
  fields.push_back({block + ".m_SmoothPixels", at + 0, 2, 1, R});
  fields.push_back({block + ".m_SmoothModel", at + 2, 1, 1, K});
  fields.push_back({block + ".m_CalibIntegrationTime", at + 3, 4, 1, R});
  fields.push_back({block + ".m_CalibFactors", at + 7, 4, 4096, R});
}

std::vector<Field> DeviceConfigFields() {
  std::vector<Field> f = {
      {"m_ConfigLength", 0, 2, 1, R},
      {"m_ConfigVersion", 2, 2, 1, R},
      {"m_UserFriendlyName", 4, 1, 64, K},
      {"m_Detector.m_SensorType", 68, 1, 1, K},
      {"m_Detector.m_NrPixels", 69, 2, 1, R},
      {"m_Detector.m_WavelengthFit", 71, 4, 5, R},
      {"m_Detector.m_NonLinearityEnable", 91, 1, 1, K},
      {"m_Detector.m_NonLinearityFit", 92, 8, 8, R},
      {"m_Detector.m_NonLinearityLowCounts", 156, 8, 1, R},
      {"m_Detector.m_NonLinearityHighCounts", 164, 8, 1, R},
      {"m_Detector.m_DetectorTuning", 172, 4, 6, R},
      {"m_Detector.m_DefectivePixels", 196, 2, 30, R},
  };
  AddCalibration(f, "m_IntensityCalib", 256);
  f.push_back({"m_IntensityCalibType", 16647, 1, 1, K});
  f.push_back({"m_IntensityCalibDiameter", 16648, 4, 1, R});
  AddCalibration(f, "m_SecondCalib", 16652);
  f.push_back({"m_StrayLightTable", 33043, 4, 4096, R});
  f.push_back({"m_MeasConfigEnable", 49427, 1, 1, K});
  for (const Field& m : kMeasFields)
    f.push_back({"m_MeasConfig." + m.name, 49428 + m.offset, m.width, m.count, m.conversion});
  const Field rest[] = {
      {"m_MeasConfigWord", 49469, 2, 1, R},
      {"m_ByteSettings", 49471, 1, 12, K},
      {"m_TemperatureFit", 49483, 4, 15, R},
      {"m_TecEnable", 49543, 1, 1, K},
      {"m_TecSetpoint", 49544, 4, 1, R},
      {"m_TecFit", 49548, 4, 2, R},
      {"m_SpareWordsA", 49556, 4, 2, R},
      {"m_SpareWordsB", 49564, 4, 2, R},
      {"m_SpareTableA", 49572, 4, 10, R},
      {"m_SpareTableB", 49612, 4, 10, R},
      {"m_EthernetSettings", 49652, 1, 128, Conversion::kCleared},
      {"m_MeasAckDisabled", 49780, 1, 1, K},
      {"m_CrcInDataMessage", 49781, 1, 1, K},
      {"m_Reserved", 49782, 1, 9606, K},
      {"m_OemData", 59388, 1, 4096, K},
  };
  f.insert(f.end(), std::begin(rest), std::end(rest));
  return f;
}
constexpr std::size_t kDeviceConfigSize = 63484;

// Every byte a function of its offset: the bytes of any unit up to 8 long are pairwise different,
// so a unit left alone, reversed with the wrong width or taken from a neighbouring offset all show.
uint8_t Pattern(std::size_t offset) { return static_cast<uint8_t>(offset * 131 + (offset >> 8) * 7 + 17); }

std::vector<uint8_t> HostImage(std::size_t size) {
  std::vector<uint8_t> image(size);
  for (std::size_t o = 0; o < size; ++o) image[o] = Pattern(o);
  return image;
}

std::vector<uint8_t> ExpectedBigEndianImage(std::span<const Field> fields, std::size_t size) {
  std::vector<uint8_t> image = HostImage(size);
  for (const Field& f : fields)
    for (std::size_t u = 0; u < f.count; ++u) {
      const std::size_t at = f.offset + u * f.width;
      for (std::size_t i = 0; i < f.width; ++i) {
        if (f.conversion == Conversion::kReversed) image[at + i] = Pattern(at + f.width - 1 - i);
        if (f.conversion == Conversion::kCleared) image[at + i] = 0;
      }
    }
  return image;
}

// The table covers the record without gap or overlap.
void ExpectTiled(std::span<const Field> fields, std::size_t size) {
  std::size_t next = 0;
  for (const Field& f : fields) {
    EXPECT_EQ(f.offset, next) << f.name << " does not follow the field before it";
    next = f.offset + f.width * f.count;
  }
  EXPECT_EQ(next, size);
}

// Every field whose converted bytes differ from the expected ones, with its first differing unit.
std::string Mismatches(std::span<const Field> fields, const uint8_t* actual, const std::vector<uint8_t>& expected) {
  std::ostringstream out;
  for (const Field& f : fields)
    for (std::size_t u = 0; u < f.count; ++u) {
      const std::size_t at = f.offset + u * f.width;
      if (std::memcmp(actual + at, expected.data() + at, f.width) == 0) continue;
      out << f.name << "[" << u << "] at offset " << at << ": got";
      for (std::size_t i = 0; i < f.width; ++i) out << ' ' << std::hex << +actual[at + i] << std::dec;
      out << ", expected";
      for (std::size_t i = 0; i < f.width; ++i) out << ' ' << std::hex << +expected[at + i] << std::dec;
      out << '\n';
      break;
    }
  return out.str();
}

TEST(RecordByteOrder, TablesCoverEachRecordAndThePatternShowsEveryReversal) {
  ExpectTiled(kMeasFields, kMeasSize);
  ExpectTiled(DeviceConfigFields(), kDeviceConfigSize);
  static_assert(sizeof(MeasConfigType) == kMeasSize && sizeof(DeviceConfigType) == kDeviceConfigSize);
  for (const Field& f : DeviceConfigFields()) {
    if (f.conversion != Conversion::kReversed) continue;
    for (std::size_t u = 0; u < f.count; ++u)
      for (std::size_t i = 0; i < f.width; ++i)
        for (std::size_t j = i + 1; j < f.width; ++j)
          ASSERT_NE(Pattern(f.offset + u * f.width + i), Pattern(f.offset + u * f.width + j)) << f.name;
  }
}

TEST(RecordByteOrder, MeasConfigEveryFieldAtItsOffset) {
  const auto host = HostImage(kMeasSize);
  MeasConfigType config;
  std::memcpy(&config, host.data(), kMeasSize);
  quorix::SwapMeasConfigByteOrder(config);
  const auto expected = ExpectedBigEndianImage(kMeasFields, kMeasSize);
  EXPECT_EQ(Mismatches(kMeasFields, reinterpret_cast<const uint8_t*>(&config), expected), "");

  // And back: the conversion is its own inverse.
  quorix::SwapMeasConfigByteOrder(config);
  EXPECT_EQ(std::memcmp(&config, host.data(), kMeasSize), 0);
}

TEST(RecordByteOrder, DeviceConfigEveryFieldAtItsOffset) {
  const auto fields = DeviceConfigFields();
  const auto host = HostImage(kDeviceConfigSize);
  auto config = std::make_unique<DeviceConfigType>();
  std::memcpy(config.get(), host.data(), kDeviceConfigSize);
  quorix::SwapDeviceConfigByteOrder(*config);
  const auto expected = ExpectedBigEndianImage(fields, kDeviceConfigSize);
  EXPECT_EQ(Mismatches(fields, reinterpret_cast<const uint8_t*>(config.get()), expected), "");
}

// The same record read from a big-endian board: what arrives is the expected image, what the
// library makes of it is the host record (the network settings aside, which it clears).
TEST(RecordByteOrder, DeviceConfigFromTheBoardImage) {
  const auto fields = DeviceConfigFields();
  const auto wire = ExpectedBigEndianImage(fields, kDeviceConfigSize);
  auto config = std::make_unique<DeviceConfigType>();
  std::memcpy(config.get(), wire.data(), kDeviceConfigSize);
  quorix::SwapDeviceConfigByteOrder(*config);
  auto host = HostImage(kDeviceConfigSize);
  std::fill_n(host.begin() + 49652, 128, 0);
  EXPECT_EQ(Mismatches(fields, reinterpret_cast<const uint8_t*>(config.get()), host), "");
}

}  // namespace
