#pragma once
// The optional features of a board. A board offers a feature or not (BoardProtocol returns null
// for one it lacks); the device object answers "not supported" for an absent one, so no caller
// asks which class of board it holds.

#include <cstddef>
#include <cstdint>

#include "quorix.h"

namespace quorix {

// Firmware blocks into the board and the reset that starts the new firmware.
class FirmwareTransfer {
 public:
  // The answer word is always written (0 when no answer arrived); a block that does not fit one
  // message is refused with -1 before anything is sent.
  virtual int32_t TransferFirmwareBlock(uint32_t position, uint32_t length, const uint8_t* data,
                                        int32_t* answerWord) = 0;
  virtual int32_t ResetDevice() = 0;

 protected:
  ~FirmwareTransfer() = default;
};

class SourceUpdate {
 public:
  virtual int32_t StartSourceUpdate(uint8_t mode, uint32_t word) = 0;

 protected:
  ~SourceUpdate() = default;
};

// The 4050's firmware update through maintenance mode and a ROM write.
class RomUpdate {
 public:
  virtual int32_t EnterMaintenanceMode() = 0;
  virtual int32_t StartWriteFWToROM() = 0;
  // The progress word on success, -1 on any failure.
  virtual int32_t UpdateFWToROMFinished(int32_t* progress) = 0;
  // The error count on success, -1 on any failure.
  virtual int32_t UpdateFWToROMErrors(int32_t* errors) = 0;

 protected:
  ~RomUpdate() = default;
};

class ExtendedVersion {
 public:
  // The three version words of the board's parts, copied only on success (each may be null).
  virtual int32_t GetExtendedVersion(uint32_t* first, uint32_t* second, uint32_t* third) = 0;

 protected:
  ~ExtendedVersion() = default;
};

class CorvaneVersion {
 public:
  static constexpr std::size_t kTextSize = 12;
  // Five version words and five 12-byte texts, copied only on success (either may be null).
  virtual int32_t GetExtendedCorvaneVersion(uint32_t words[5], char texts[5][kTextSize]) = 0;

 protected:
  ~CorvaneVersion() = default;
};

class SimulatedMeasurement {
 public:
  virtual int32_t EnableSimulatedMeasurement(uint8_t on) = 0;

 protected:
  ~SimulatedMeasurement() = default;
};

// The detector's own EEPROM, reached with its key word.
class DetectorEeprom {
 public:
  virtual int32_t ReadDetectorEeprom(uint32_t keyWord, uint32_t address, uint32_t size, uint8_t* data) = 0;
  virtual int32_t WriteDetectorEeprom(uint32_t keyWord, uint32_t address, uint32_t size, const uint8_t* data) = 0;

 protected:
  ~DetectorEeprom() = default;
};

// What only a board on the network tells about itself.
class NetworkIdentity {
 public:
  static constexpr std::size_t kIpConfigSize = 128;
  virtual int32_t GetIpConfig(uint8_t config[kIpConfigSize]) = 0;
  virtual int32_t GetEthIdentity(EthDeviceType* identity) = 0;
  virtual int32_t GetHwTestReport(HwTestReportType* report) = 0;

 protected:
  ~NetworkIdentity() = default;
};

// The state and event logs of the USB controller of a 4300 board, written to a diagnostic file.
// The transport offers it: the logs travel by control transfers, not as board messages.
class ControllerLogs {
 public:
  // 0, -16 when a control transfer fails (no file is touched), -24 when the file cannot be written.
  virtual int32_t GetEP0Info(const char* path) = 0;

 protected:
  ~ControllerLogs() = default;
};

}  // namespace quorix
