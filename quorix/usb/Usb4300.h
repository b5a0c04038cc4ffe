#pragma once
// The USB model of the 4300 board: little-endian payload fields, requests padded to a multiple of
// 4 bytes, every data message, firmware update, its extended version and the diagnostic file of
// its USB controller's logs.

#include <array>
#include <vector>

#include "usb/UsbSpectrometer.h"

namespace quorix {

class Usb4300 : public UsbSpectrometer {
 public:
  Usb4300(int32_t* openResult, UsbTransfers& transfers, const UsbDeviceRef& device, DataCondition& ownerWake);
  ~Usb4300() override;

  std::size_t GetScanMessageLength(int32_t mode, std::size_t length) const override;
  std::size_t PadMessageLength(std::size_t n) const override;
  int32_t ReadScanMessage(MeasurementData* record, std::vector<uint8_t>* buffer) override;
  int32_t GetStoreToRamMeasurement(MeasurementData* record) override;
  virtual int32_t GetExtendedVersion(uint32_t* a, uint32_t* b, uint32_t* c);
  // Reads the USB controller's five control blocks and writes the diagnostic file at `path`:
  // 0, -16 when a control transfer fails (no file is touched), -24 when the file cannot be written.
  virtual int32_t GetEP0Info(const char* path);

  int32_t ResetDevice();
  int32_t TransferFirmwareBlock(uint32_t position, uint32_t n, const uint8_t* data, int32_t* answer);
  int32_t StartSourceUpdate(uint8_t first, uint32_t second);

  static constexpr std::array<std::size_t, 5> kControlBlockSizes = {10, 32, 2056, 2056, 20};

 private:
  bool ReadControlBlocks();
  std::string FileText();

  std::array<std::vector<uint8_t>, 5> m_ControlBlocks;
  std::array<int, 5> m_Delivered{};
  uint32_t m_PrevEventIndex = 0;
  uint32_t m_PrevStateIndex = 0;
};

}  // namespace quorix
