#pragma once
// The compact 4050 board: big-endian payload fields, basic data messages only, and the requests of
// its firmware update through maintenance mode and a ROM write.

#include "usb/UsbSpectrometer.h"

namespace quorix {

class Usb4050 : public UsbSpectrometer {
 public:
  Usb4050(int32_t* openResult, UsbTransfers& transfers, const UsbDeviceRef& device, DataCondition& ownerWake);
  ~Usb4050() override;

  std::size_t GetScanMessageLength(int32_t mode, std::size_t length) const override;
  std::size_t PadMessageLength(std::size_t n) const override;
  int32_t ReadScanMessage(MeasurementData* record, std::vector<uint8_t>* buffer) override;
  int32_t GetStoreToRamMeasurement(MeasurementData* record) override;

  int32_t ResetDevice();
  int32_t EnterMaintenanceMode();
  int32_t StartWriteFWToROM();
  // The progress word on success, -1 on any failure.
  int32_t UpdateFWToROMFinished(int32_t* word);
  // The error count on success, -1 on any failure.
  int32_t UpdateFWToROMErrors(int32_t* count);
  // The answer word is always written (0 when no answer arrived); a block that does not fit one
  // message is refused with -1.
  int32_t TransferFirmwareBlock(uint32_t position, uint32_t n, const uint8_t* data, int32_t* answer);

 private:
  int32_t QueryWord(uint8_t command, int32_t* word);
};

}  // namespace quorix
