/*
 * Adapts the shared USB spectrometer code to the 4100 board, differing from the 4050 mainly in
 * where stored 32-bit values begin. Construction reports the base class's open result, and both
 * kinds of scan are decoded by base class helpers.
 */
#include "usb/Usb4100.h"

namespace quorix {

namespace {
// This board's 32-bit stored scans carry no averaging word: values follow the time label.
constexpr std::size_t kWideValuesOffset = 10;
constexpr std::size_t kStoreToRamEndLength = 10;
}  // namespace

Usb4100::Usb4100(int32_t* openResult, UsbTransfers& transfers, const UsbDeviceRef& device, DataCondition& ownerWake)
    : UsbSpectrometer(transfers, device, true, ownerWake) {
  if (openResult) *openResult = m_OpenResult;
}

Usb4100::~Usb4100() { Disconnect(); }

std::size_t Usb4100::GetScanMessageLength(int32_t mode, std::size_t length) const {
  // A length of 100 gives 106, without rounding; mode 1 ignores the length.
  return mode == 1 ? kStoreToRamEndLength : length + 6;
}

std::size_t Usb4100::PadMessageLength(std::size_t n) const { return n; }

int32_t Usb4100::ReadScanMessage(MeasurementData* record, std::vector<uint8_t>* buffer) {
  return DecodeQueuedDataMessage(record, buffer, false);
}

int32_t Usb4100::GetStoreToRamMeasurement(MeasurementData* record) {
  return ReadStoredScan(record, kWideValuesOffset, true);
}

}  // namespace quorix
