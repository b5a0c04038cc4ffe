#pragma once
// The command ids of the board protocol, the answer sizes the board protocol reads into and the
// answer waits. Answer sizes include the 6-byte header; a shorter answer leaves the rest zero.

#include <cstddef>
#include <cstdint>

namespace quorix::command {

// Requests (kind 0x20); the answer carries the id plus 0x80.
constexpr uint8_t kGetDeviceConfig = 0x01;
constexpr uint8_t kSetDeviceConfig = 0x02;
constexpr uint8_t kSetMeasConfig = 0x05;
constexpr uint8_t kSetStartMeasurement = 0x06;
constexpr uint8_t kGetStoredScan16 = 0x07;
constexpr uint8_t kGetStoredScan32 = 0x08;
constexpr uint8_t kGetDigIn = 0x0A;
constexpr uint8_t kSetDigOut = 0x0B;
constexpr uint8_t kGetAnalogIn = 0x0C;
constexpr uint8_t kSetAnalogOut = 0x0D;
constexpr uint8_t kSetStopMeasurement = 0x0F;
constexpr uint8_t kSetPwmOut = 0x10;
constexpr uint8_t kGetOspIdentity = 0x13;
constexpr uint8_t kGetIpConfig = 0x14;
constexpr uint8_t kSetSyncMode = 0x19;
constexpr uint8_t kSetHwTriggeredMode = 0x1A;
constexpr uint8_t kSetSensitivityMode = 0x1B;
constexpr uint8_t kSetPrescanMode = 0x1C;
constexpr uint8_t kStartSourceUpdate = 0x20;
constexpr uint8_t kTransferFirmwareBlock = 0x21;
constexpr uint8_t kEnableSimulatedMeasurement = 0x22;
constexpr uint8_t kGetHwTestReport = 0x31;
constexpr uint8_t kGetGoldenDeviceConfig = 0x32;
constexpr uint8_t kSetGoldenDeviceConfig = 0x33;
constexpr uint8_t kEnterMaintenanceMode = 0x40;
constexpr uint8_t kTransferFirmwareBlock4050 = 0x41;
constexpr uint8_t kStartWriteFWToROM = 0x42;
constexpr uint8_t kUpdateFWToROMFinished = 0x43;
constexpr uint8_t kUpdateFWToROMErrors = 0x44;
constexpr uint8_t kResetDevice = 0x45;
constexpr uint8_t kGetExtendedVersion = 0x46;
constexpr uint8_t kHeartbeat = 0x47;
constexpr uint8_t kResetDeviceConfig = 0x48;
constexpr uint8_t kGetExtendedCorvaneVersion = 0x49;
constexpr uint8_t kWriteDetectorEeprom = 0x50;
constexpr uint8_t kReadDetectorEeprom = 0x51;
constexpr uint8_t kGetEthIdentity = 0x70;

// The library's scan acknowledgement (kind 0x21, no answer).
constexpr uint8_t kMeasurementAck = 0xC0;

// Unsolicited data messages (kind 0x21). The two ids of a pair, and the four CRC ids, are decoded
// alike.
constexpr uint8_t kScanA = 0xB0;
constexpr uint8_t kScanB = 0xB1;
constexpr uint8_t kStoreToRamDoneA = 0xB2;
constexpr uint8_t kStoreToRamDoneB = 0xB3;
constexpr uint8_t kStoreToRamStatus = 0xB4;
constexpr uint8_t kScanCrcFirst = 0xB6;
constexpr uint8_t kScanCrcLast = 0xB9;
// Ids a stale scan can carry: DropStaleScan removes one of these from the head of the data queue.
constexpr uint8_t kStaleScanFirst = 0xB0;
constexpr uint8_t kStaleScanLast = 0xB9;

}  // namespace quorix::command

namespace quorix::answer_size {

constexpr std::size_t kDeviceConfig = 63490;  // header + DeviceConfigType
constexpr std::size_t kStatus = 8;            // header + one status or value byte (and a spare)
constexpr std::size_t kBare = 6;              // the 4050's header-only answers
constexpr std::size_t kIdentity = 92;
constexpr std::size_t kFirmwareBlock = 12;
constexpr std::size_t kFirmwareBlock4050 = 10;
constexpr std::size_t kWord4050 = 10;
constexpr std::size_t kExtendedVersion = 20;
constexpr std::size_t kHeartbeat = 14;
constexpr std::size_t kCorvaneVersion = 88;
constexpr std::size_t kIpConfig = 134;
constexpr std::size_t kEthIdentity = 26;  // an identify reply
constexpr std::size_t kHwTestReport = 52;

}  // namespace quorix::answer_size

namespace quorix::answer_wait {

constexpr unsigned kShortMs = 7000;
constexpr unsigned kLongMs = 45000;

}  // namespace quorix::answer_wait
