/*
 * Adapts the shared USB spectrometer code to the 4050 board by supplying its message lengths,
 * offsets, command codes and answer sizes. Scans go through the base class's decoders, and the
 * maintenance and firmware requests through its request helpers. The two progress queries share
 * QueryWord, which turns a failed request into -1.
 */
#include "usb/Usb4050.h"

#include "devices/CommandTable.h"

namespace quorix {

namespace {
constexpr std::size_t kWideValuesOffset = 12;
constexpr std::size_t kStoreToRamEndLength = 10;
}  // namespace

Usb4050::Usb4050(int32_t* openResult, UsbTransfers& transfers, const UsbDeviceRef& device, DataCondition& ownerWake)
    : UsbSpectrometer(transfers, device, true, ownerWake) {
  if (openResult) *openResult = m_OpenResult;
}

// Called here because the overrides of this class are no longer reachable once the base destructor
// runs.
Usb4050::~Usb4050() { Disconnect(); }

std::size_t Usb4050::GetScanMessageLength(int32_t mode, std::size_t length) const {
  // Mode 1 has a fixed length of 10; any other mode adds 6 bytes, so a length of 4100 gives 4106.
  return mode == 1 ? kStoreToRamEndLength : length + 6;
}

std::size_t Usb4050::PadMessageLength(std::size_t n) const { return n; }

int32_t Usb4050::ReadScanMessage(MeasurementData* record, std::vector<uint8_t>* buffer) {
  return DecodeQueuedDataMessage(record, buffer, false);
}

int32_t Usb4050::GetStoreToRamMeasurement(MeasurementData* record) {
  return ReadStoredScan(record, kWideValuesOffset, false);
}

int32_t Usb4050::ResetDevice() { return ResetDeviceWith(answer_size::kBare); }

int32_t Usb4050::EnterMaintenanceMode() {
  return SimpleRequest(command::kEnterMaintenanceMode, {}, answer_size::kBare);
}

int32_t Usb4050::StartWriteFWToROM() { return SimpleRequest(command::kStartWriteFWToROM, {}, answer_size::kBare); }

int32_t Usb4050::QueryWord(uint8_t command, int32_t* word) {
  std::vector<uint8_t> answer;
  const int32_t result = Request(command, {}, answer, answer_size::kWord4050, answer_wait::kShortMs);
  // The word follows the first 6 bytes of the answer and is read only after success. As a valid
  // word could also be -1, the return value decides.
  if (word) *word = result == ERR_SUCCESS ? static_cast<int32_t>(Read32(answer, 6)) : -1;
  return result;
}

int32_t Usb4050::UpdateFWToROMFinished(int32_t* word) { return QueryWord(command::kUpdateFWToROMFinished, word); }

int32_t Usb4050::UpdateFWToROMErrors(int32_t* count) { return QueryWord(command::kUpdateFWToROMErrors, count); }

int32_t Usb4050::TransferFirmwareBlock(uint32_t position, uint32_t n, const uint8_t* data, int32_t* answer) {
  return TransferFirmwareBlockWith(command::kTransferFirmwareBlock4050, answer_size::kFirmwareBlock4050,
                                   answer_wait::kShortMs, position, n, data, answer);
}

}  // namespace quorix
