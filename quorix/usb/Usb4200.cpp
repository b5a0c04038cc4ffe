/*
 * Adapts the shared USB spectrometer code to the 4200 board, whose scan messages are rounded up to
 * a multiple of 4 bytes. Scan reading, reset, firmware transfer and source update hand this
 * board's constants to base class helpers. Only the Corvane version answer is taken apart here.
 */
#include "usb/Usb4200.h"

#include <cstring>

#include "devices/CommandTable.h"
#include "log/LibraryLog.h"

namespace quorix {

namespace {
constexpr std::size_t kWideValuesOffset = 12;
// The 10 bytes of the smaller boards' message, rounded up to a multiple of 4.
constexpr std::size_t kStoreToRamEndLength = 12;
constexpr std::size_t kCorvaneWords = 6;
constexpr std::size_t kCorvaneTexts = 26;
// Multiples of 4, including 0, stay as they are; 4106 becomes 4109 / 4 * 4 = 4108 by integer
// division.
std::size_t RoundUp4(std::size_t n) { return (n + 3) / 4 * 4; }
}  // namespace

Usb4200::Usb4200(int32_t* openResult, UsbTransfers& transfers, const UsbDeviceRef& device, DataCondition& ownerWake)
    : UsbSpectrometer(transfers, device, false, ownerWake) {
  if (openResult) *openResult = m_OpenResult;
}

Usb4200::~Usb4200() { Disconnect(); }

std::size_t Usb4200::GetScanMessageLength(int32_t mode, std::size_t length) const {
  return mode == 1 ? kStoreToRamEndLength : RoundUp4(length + 6);
}

// Only the incoming scan length is rounded; the request length passes through unchanged.
std::size_t Usb4200::PadMessageLength(std::size_t n) const { return n; }

int32_t Usb4200::ReadScanMessage(MeasurementData* record, std::vector<uint8_t>* buffer) {
  return DecodeQueuedDataMessage(record, buffer, true);
}

int32_t Usb4200::GetStoreToRamMeasurement(MeasurementData* record) {
  return ReadStoredScan(record, kWideValuesOffset, false);
}

int32_t Usb4200::ResetDevice() { return ResetDeviceWith(answer_size::kStatus); }

int32_t Usb4200::TransferFirmwareBlock(uint32_t position, uint32_t n, const uint8_t* data, int32_t* answer) {
  return TransferFirmwareBlockWith(command::kTransferFirmwareBlock, answer_size::kFirmwareBlock,
                                   answer_wait::kShortMs, position, n, data, answer);
}

int32_t Usb4200::StartSourceUpdate(uint8_t first, uint32_t second) { return StartSourceUpdateWith(first, second); }

int32_t Usb4200::EnableSimulatedMeasurement(uint8_t on) {
  return SimpleRequest(command::kEnableSimulatedMeasurement, {&on, 1});
}

int32_t Usb4200::GetExtendedVersion(uint32_t* a, uint32_t* b, uint32_t* c) { return GetExtendedVersionWith(a, b, c); }

int32_t Usb4200::GetExtendedCorvaneVersion(uint32_t words[5], char texts[5][kVersionTextSize]) {
  LibraryLog::Instance().Log("ZO4200");
  std::vector<uint8_t> answer;
  const int32_t result = Request(command::kGetExtendedCorvaneVersion, {}, answer, answer_size::kCorvaneVersion,
                                 answer_wait::kShortMs);
  // Leaves both output arrays untouched on failure.
  if (result != ERR_SUCCESS) return result;
  // Five words from offset 6 end at 26, where the texts begin; five texts of 12 bytes end at 86,
  // so the answer must hold at least 86 bytes.
  for (std::size_t i = 0; i < 5; ++i) {
    if (words) words[i] = Read32(answer, kCorvaneWords + 4 * i);
    // Copies all 12 bytes and adds no terminating 0, so a caller must not rely on one.
    if (texts) std::memcpy(texts[i], &answer[kCorvaneTexts + kVersionTextSize * i], kVersionTextSize);
  }
  return result;
}

}  // namespace quorix
