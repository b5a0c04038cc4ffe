/*
 * Pins the size and field offsets of the interface records at compile time, and declares the
 * detector lookup and the byte-order conversions that rely on them. Because the checks stand in
 * the header, each source file that includes it repeats them with its own packing and compiler
 * settings. A field that is moved, resized or padded therefore stops the build before the
 * conversions can reverse the wrong bytes. A deliberate layout change has to be made in the
 * record, in these numbers and in the literal offsets of RecordLayout.cpp together.
 */
#pragma once
// The library's view of its interface records: layout checks, the detector table and the byte-order
// conversion for the big-endian boards.

#include <cstddef>
#include <string_view>

#include "quorix.h"

namespace quorix {

// The serial number has bytes 0 to 9, the name the 64 bytes from 10 to 73, and the status the last
// one. A size of 75 is odd, which is possible only when the record has an alignment of 1.
static_assert(sizeof(OspIdentityType) == 75);
static_assert(offsetof(OspIdentityType, m_SerialNumber) == 0);
static_assert(offsetof(OspIdentityType, m_UserFriendlyName) == 10);
static_assert(offsetof(OspIdentityType, m_Status) == 74);

// Several four-byte fields start at odd offsets, such as 27, 31 and 35, so the record has to be
// packed: natural alignment would move them. SwapMeasConfigByteOrder repeats these offsets as
// plain numbers and must be changed with them.
static_assert(sizeof(MeasConfigType) == 41);
static_assert(offsetof(MeasConfigType, m_StartPixel) == 0);
static_assert(offsetof(MeasConfigType, m_StopPixel) == 2);
static_assert(offsetof(MeasConfigType, m_IntegrationTime) == 4);
static_assert(offsetof(MeasConfigType, m_IntegrationDelay) == 8);
static_assert(offsetof(MeasConfigType, m_NrAverages) == 12);
static_assert(offsetof(MeasConfigType, m_DarkCorrectionEnable) == 16);
static_assert(offsetof(MeasConfigType, m_DarkForgetPercentage) == 17);
static_assert(offsetof(MeasConfigType, m_SmoothPixels) == 18);
static_assert(offsetof(MeasConfigType, m_SmoothModel) == 20);
static_assert(offsetof(MeasConfigType, m_SaturationDetection) == 21);
static_assert(offsetof(MeasConfigType, m_TriggerMode) == 22);
static_assert(offsetof(MeasConfigType, m_TriggerSource) == 23);
static_assert(offsetof(MeasConfigType, m_TriggerSourceType) == 24);
static_assert(offsetof(MeasConfigType, m_StrobeControl) == 25);
static_assert(offsetof(MeasConfigType, m_LaserDelay) == 27);
static_assert(offsetof(MeasConfigType, m_LaserWidth) == 31);
static_assert(offsetof(MeasConfigType, m_LaserWavelength) == 35);
static_assert(offsetof(MeasConfigType, m_StoreToRam) == 39);

// The detector part fills the device configuration from 68 to 255, since 68 + 188 = 256, where the
// first calibration block begins.
static_assert(sizeof(DetectorType) == 188);
// The size is the sum of the fields: 2 bytes of smoothing pixels, 1 of smoothing model, 4 of
// integration time and 4096 factors of 4 bytes, so 2 + 1 + 4 + 16384 = 16391.
static_assert(sizeof(CalibrationBlockType) == 16391);
static_assert(offsetof(CalibrationBlockType, m_SmoothPixels) == 0);
static_assert(offsetof(CalibrationBlockType, m_SmoothModel) == 2);
static_assert(offsetof(CalibrationBlockType, m_CalibIntegrationTime) == 3);
static_assert(offsetof(CalibrationBlockType, m_CalibFactors) == 7);

// Ties the record to the public length constant, so neither can change without the other.
static_assert(sizeof(DeviceConfigType) == DEVICE_CONFIG_LENGTH);
static_assert(offsetof(DeviceConfigType, m_ConfigLength) == 0);
static_assert(offsetof(DeviceConfigType, m_ConfigVersion) == 2);
static_assert(offsetof(DeviceConfigType, m_UserFriendlyName) == 4);
static_assert(offsetof(DeviceConfigType, m_Detector) == 68);
// These offsets count from the start of the whole configuration, not of the detector part, because
// SwapDeviceConfigByteOrder passes 69, 71, 92, 156, 172 and 196 as literals.
static_assert(offsetof(DeviceConfigType, m_Detector.m_SensorType) == 68);
static_assert(offsetof(DeviceConfigType, m_Detector.m_NrPixels) == 69);
static_assert(offsetof(DeviceConfigType, m_Detector.m_WavelengthFit) == 71);
static_assert(offsetof(DeviceConfigType, m_Detector.m_NonLinearityEnable) == 91);
static_assert(offsetof(DeviceConfigType, m_Detector.m_NonLinearityFit) == 92);
static_assert(offsetof(DeviceConfigType, m_Detector.m_NonLinearityLowCounts) == 156);
static_assert(offsetof(DeviceConfigType, m_Detector.m_NonLinearityHighCounts) == 164);
static_assert(offsetof(DeviceConfigType, m_Detector.m_DetectorTuning) == 172);
static_assert(offsetof(DeviceConfigType, m_Detector.m_DefectivePixels) == 196);
// The block ends at 256 + 16391 = 16647, directly followed by the one-byte type and the four-byte
// diameter; the second block then starts at 16652.
static_assert(offsetof(DeviceConfigType, m_IntensityCalib) == 256);
static_assert(offsetof(DeviceConfigType, m_IntensityCalibType) == 16647);
static_assert(offsetof(DeviceConfigType, m_IntensityCalibDiameter) == 16648);
static_assert(offsetof(DeviceConfigType, m_SecondCalib) == 16652);
// 4096 entries of 4 bytes take 16384 bytes, which leads from 33043 to the enable byte at 49427.
static_assert(offsetof(DeviceConfigType, m_StrayLightTable) == 33043);
static_assert(offsetof(DeviceConfigType, m_MeasConfigEnable) == 49427);
// The embedded measurement record keeps its 41 bytes here: 49428 + 41 = 49469.
static_assert(offsetof(DeviceConfigType, m_MeasConfig) == 49428);
static_assert(offsetof(DeviceConfigType, m_MeasConfigWord) == 49469);
static_assert(offsetof(DeviceConfigType, m_ByteSettings) == 49471);
static_assert(offsetof(DeviceConfigType, m_TemperatureFit) == 49483);
static_assert(offsetof(DeviceConfigType, m_TecEnable) == 49543);
static_assert(offsetof(DeviceConfigType, m_TecSetpoint) == 49544);
static_assert(offsetof(DeviceConfigType, m_TecFit) == 49548);
static_assert(offsetof(DeviceConfigType, m_SpareWordsA) == 49556);
static_assert(offsetof(DeviceConfigType, m_SpareWordsB) == 49564);
static_assert(offsetof(DeviceConfigType, m_SpareTableA) == 49572);
// Must follow the first table without a gap, 49572 + 40 = 49612, as the byte-order conversion
// treats the two as one run of twenty units.
static_assert(offsetof(DeviceConfigType, m_SpareTableB) == 49612);
static_assert(offsetof(DeviceConfigType, m_EthernetSettings) == 49652);
// The port lies 13 bytes into the network settings: 49652 + 13 = 49665.
static_assert(offsetof(DeviceConfigType, m_EthernetSettings) + ETHERNET_SETTINGS_PORT_OFFSET == 49665);
static_assert(offsetof(DeviceConfigType, m_MeasAckDisabled) == 49780);
static_assert(offsetof(DeviceConfigType, m_CrcInDataMessage) == 49781);
static_assert(offsetof(DeviceConfigType, m_Reserved) == 49782);
// The reserved area before it spans 59388 - 49782 = 9606 bytes.
static_assert(offsetof(DeviceConfigType, m_OemData) == 59388);

// The port takes two bytes at the odd offset 11, and the two addresses take four bytes each from
// 14 and 18.
static_assert(sizeof(EthDeviceType) == 26);
static_assert(offsetof(EthDeviceType, m_InterfaceType) == 0);
static_assert(offsetof(EthDeviceType, m_SerialNumber) == 1);
static_assert(offsetof(EthDeviceType, m_Port) == 11);
static_assert(offsetof(EthDeviceType, m_DeviceStatus) == 13);
static_assert(offsetof(EthDeviceType, m_LocalIp) == 14);
static_assert(offsetof(EthDeviceType, m_RemoteIp) == 18);
static_assert(offsetof(EthDeviceType, m_Reserved) == 22);

// Three four-byte fields are followed by four single bytes at 12 to 15, which bring the size to 16
// with no padding.
static_assert(sizeof(DstrStatusType) == 16);
static_assert(offsetof(DstrStatusType, m_TotalScans) == 0);
static_assert(offsetof(DstrStatusType, m_UsedScans) == 4);
static_assert(offsetof(DstrStatusType, m_Flags) == 8);
static_assert(offsetof(DstrStatusType, m_FlagBit0) == 12);
static_assert(offsetof(DstrStatusType, m_Overflow) == 13);
static_assert(offsetof(DstrStatusType, m_FlagBit2) == 14);
static_assert(offsetof(DstrStatusType, m_Spare) == 15);
// The last field ends at 44 + 2 = 46; padding to a multiple of 4 would give 48 and fail here.
static_assert(sizeof(HwTestReportType) == 46);
static_assert(offsetof(HwTestReportType, m_Block1) == 0);
static_assert(offsetof(HwTestReportType, m_Block2) == 16);
static_assert(offsetof(HwTestReportType, m_Block3) == 32);
static_assert(offsetof(HwTestReportType, m_Word) == 40);
static_assert(offsetof(HwTestReportType, m_Short) == 44);
// Only four bytes separate the handle from the result, so the handle cannot be widened to 64 bits
// without breaking this layout.
static_assert(sizeof(OspLvEventType) == 8);
static_assert(offsetof(OspLvEventType, handle) == 0);
static_assert(offsetof(OspLvEventType, result) == 4);

// The highest valid table index. The name table has one entry more, for 0, so raising this calls
// for a new name as well.
constexpr int kMaxDetectorType = 30;
// Each table entry is 20 bytes: at most 19 characters and a terminating 0.
constexpr std::size_t kDetectorNameSize = 20;

// The detector's name as OSP_GetDetectorName returns it; "???????????????????" (entry 0) for type
// 0, types above 30 and negative values.
std::string_view DetectorName(int sensorType);

// True for 1..30, the types the detector table knows (19 and 20 included: they are "undefined").
bool IsKnownDetectorType(int sensorType);

// Byte-order conversion for the 4100 and 4050 boards. Each works in place and is its own inverse,
// except that the configuration's m_EthernetSettings block is cleared.
void SwapMeasConfigByteOrder(MeasConfigType& config);
void SwapDeviceConfigByteOrder(DeviceConfigType& config);

}  // namespace quorix
