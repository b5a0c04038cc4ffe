#pragma once
// The 4100 board: big-endian payload fields, requests sent as they are, basic data messages only.

#include "usb/UsbSpectrometer.h"

namespace quorix {

class Usb4100 : public UsbSpectrometer {
 public:
  Usb4100(int32_t* openResult, UsbTransfers& transfers, const UsbDeviceRef& device, DataCondition& ownerWake);
  ~Usb4100() override;

  std::size_t GetScanMessageLength(int32_t mode, std::size_t length) const override;
  std::size_t PadMessageLength(std::size_t n) const override;
  int32_t ReadScanMessage(MeasurementData* record, std::vector<uint8_t>* buffer) override;
  int32_t GetStoreToRamMeasurement(MeasurementData* record) override;
};

}  // namespace quorix
