#pragma once
// The 4200 board: little-endian payload fields, every data message (status events and CRC scans
// included), firmware update, simulated data and its extended version requests.

#include "usb/UsbSpectrometer.h"

namespace quorix {

class Usb4200 : public UsbSpectrometer {
 public:
  static constexpr std::size_t kVersionTextSize = 12;

  Usb4200(int32_t* openResult, UsbTransfers& transfers, const UsbDeviceRef& device, DataCondition& ownerWake);
  ~Usb4200() override;

  std::size_t GetScanMessageLength(int32_t mode, std::size_t length) const override;
  std::size_t PadMessageLength(std::size_t n) const override;
  int32_t ReadScanMessage(MeasurementData* record, std::vector<uint8_t>* buffer) override;
  int32_t GetStoreToRamMeasurement(MeasurementData* record) override;

  int32_t ResetDevice();
  int32_t TransferFirmwareBlock(uint32_t position, uint32_t n, const uint8_t* data, int32_t* answer);
  int32_t StartSourceUpdate(uint8_t first, uint32_t second);
  int32_t EnableSimulatedMeasurement(uint8_t on);
  int32_t GetExtendedVersion(uint32_t* a, uint32_t* b, uint32_t* c);
  // Five version words and five 12-byte texts, copied only on success (either may be null).
  int32_t GetExtendedCorvaneVersion(uint32_t words[5], char texts[5][kVersionTextSize]);
};

}  // namespace quorix
