/*
 * Looks up detector names by sensor type and reverses the multi-byte fields of the measurement and
 * device configuration records in place. Both conversions end in ReverseUnits, which works on raw
 * byte offsets, so the offsets and counts used here must agree with the layout asserted in
 * RecordLayout.h. The device conversion also converts the measurement record embedded in it;
 * swapping that part again separately would undo it.
 */
#include "protocol/RecordLayout.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace quorix {

namespace {

// The index is the sensor type, with the placeholder at 0. An entry dropped from the middle would
// shift every name after it, and one missing at the end would leave an empty name.
constexpr std::array<std::string_view, kMaxDetectorType + 1> kDetectorNames = {
    "???????????????????",
    "HAMS8378_256",
    "HAMS8378_1024",
    "ILX554",
    "HAMS9201",
    "TCD1304",
    "TSL1301",
    "TSL1401",
    "HAMS8378_512",
    "HAMS9840",
    "ILX511",
    "HAMS10420_11850",
    "HAMS11071_2048x64",
    "HAMS7031_11501",
    "HAMS7031_1024x58",
    "HAMS11071_2048x16",
    "HAMS11155",
    "SU256LSB",
    "SU512LDB",
    "undefined",
    "undefined",
    "HAMS11638",
    "HAMS11639",
    "HAMS12443",
    "HAMG9208_512",
    "HAMG13913",
    "HAMS13496",
    "HAMS12198_512",
    "HAMS12198_1024",
    "HAMS11155-02_SINGLE",
    "HAMS11155-02_DIFF",
};

// Leaves room for the terminating 0: a name of 19 characters passes, one of 20 stops the build.
constexpr bool NamesFitTheirEntries() {
  for (auto name : kDetectorNames)
    if (name.size() >= kDetectorNameSize) return false;
  return true;
}
static_assert(NamesFitTheirEntries());

// Reverses `count` consecutive units of `width` bytes starting at byte `offset` of `base`.
void ReverseUnits(void* base, std::size_t offset, std::size_t width, std::size_t count) {
  // Going byte by byte lets a field start at an odd offset. Width 4 and count 2 turn 1 2 3 4 5 6 7
  // 8 into 4 3 2 1 8 7 6 5.
  auto* p = static_cast<unsigned char*>(base) + offset;
  for (std::size_t i = 0; i < count; ++i, p += width) std::reverse(p, p + width);
}

void SwapCalibrationBlock(DeviceConfigType& c, std::size_t blockOffset) {
  ReverseUnits(&c, blockOffset + offsetof(CalibrationBlockType, m_SmoothPixels), 2, 1);
  ReverseUnits(&c, blockOffset + offsetof(CalibrationBlockType, m_CalibIntegrationTime), 4, 1);
  ReverseUnits(&c, blockOffset + offsetof(CalibrationBlockType, m_CalibFactors), 4, 4096);
}

}  // namespace

bool IsKnownDetectorType(int sensorType) { return sensorType >= 1 && sensorType <= kMaxDetectorType; }

std::string_view DetectorName(int sensorType) {
  return kDetectorNames[IsKnownDetectorType(sensorType) ? sensorType : 0];
}

void SwapMeasConfigByteOrder(MeasConfigType& m) {
  // Offsets 16, 17 and 20 to 24 are single bytes and have no order to change.
  for (std::size_t off : {0, 2, 18, 25, 39}) ReverseUnits(&m, off, 2, 1);
  for (std::size_t off : {4, 8, 12, 27, 31, 35}) ReverseUnits(&m, off, 4, 1);
}

void SwapDeviceConfigByteOrder(DeviceConfigType& c) {
  ReverseUnits(&c, offsetof(DeviceConfigType, m_ConfigLength), 2, 1);
  ReverseUnits(&c, offsetof(DeviceConfigType, m_ConfigVersion), 2, 1);

  // The runs skip the single bytes at 68 and 91 and otherwise meet end to end: 71 + 4 * 5 = 91, 92
  // + 8 * 8 = 156, 196 + 2 * 30 = 256.
  ReverseUnits(&c, 69, 2, 1);    // pixel count
  ReverseUnits(&c, 71, 4, 5);    // wavelength fit
  ReverseUnits(&c, 92, 8, 8);    // non-linearity fit
  ReverseUnits(&c, 156, 8, 2);   // non-linearity count limits
  ReverseUnits(&c, 172, 4, 6);   // detector tuning
  ReverseUnits(&c, 196, 2, 30);  // defective pixels

  SwapCalibrationBlock(c, offsetof(DeviceConfigType, m_IntensityCalib));
  SwapCalibrationBlock(c, offsetof(DeviceConfigType, m_SecondCalib));
  ReverseUnits(&c, offsetof(DeviceConfigType, m_IntensityCalibDiameter), 4, 1);
  ReverseUnits(&c, offsetof(DeviceConfigType, m_StrayLightTable), 4, 4096);

  SwapMeasConfigByteOrder(c.m_MeasConfig);
  ReverseUnits(&c, offsetof(DeviceConfigType, m_MeasConfigWord), 2, 1);

  ReverseUnits(&c, offsetof(DeviceConfigType, m_TemperatureFit), 4, 15);
  ReverseUnits(&c, offsetof(DeviceConfigType, m_TecSetpoint), 4, 1);
  ReverseUnits(&c, offsetof(DeviceConfigType, m_TecFit), 4, 2);
  ReverseUnits(&c, offsetof(DeviceConfigType, m_SpareWordsA), 4, 2);
  ReverseUnits(&c, offsetof(DeviceConfigType, m_SpareWordsB), 4, 2);
  // 20 * 4 = 80 bytes reach from 49572 to the network settings at 49652, so one run covers both
  // tables.
  ReverseUnits(&c, offsetof(DeviceConfigType, m_SpareTableA), 4, 20);  // A and B: twenty units

  // The big-endian boards have no network settings; whatever stood there is meaningless to them.
  std::memset(c.m_EthernetSettings, 0, sizeof c.m_EthernetSettings);
}

}  // namespace quorix
