#pragma once
// The transport of a board on USB: requests go out on bulk OUT endpoint 0x02, everything the board
// sends arrives on bulk IN endpoint 0x86 through the UsbReader. One request/answer exchange runs
// at a time under the transfer mutex; the scan acknowledgement is sent outside it. The four board
// classes (Usb4100, Usb4050, Usb4200, Usb4300) fix the byte order, the padding of requests and the
// decoding of data messages and stored scans.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "devices/CommInterface.h"
#include "devices/DataCondition.h"
#include "usb/UsbBus.h"
#include "usb/UsbReader.h"

namespace quorix {

class UsbSpectrometer : public CommInterface {
 public:
  static constexpr uint8_t kOutEndpoint = 0x02;
  static constexpr uint8_t kInEndpoint = 0x86;
  static constexpr unsigned kSendTimeoutMs = 3000;

  virtual ~UsbSpectrometer();
  UsbSpectrometer(const UsbSpectrometer&) = delete;
  UsbSpectrometer& operator=(const UsbSpectrometer&) = delete;

  // Length of a data message for the record's mode (1 = store-to-RAM) and expected data length.
  virtual std::size_t GetScanMessageLength(int32_t mode, std::size_t length) const = 0;
  // The number of bytes a message of n bytes occupies on the bus.
  virtual std::size_t PadMessageLength(std::size_t n) const = 0;
  // Takes the oldest data message without waiting and decodes it into the record: 0, or -6 when
  // none is queued.
  virtual int32_t ReadScanMessage(MeasurementData* record, std::vector<uint8_t>* buffer) = 0;

  // ---- CommInterface ----
  int32_t Connect() override;
  bool IsConnectionLost() override;
  bool WasConnectionInterrupted() override;
  int32_t Disconnect() override;
  int32_t Attach(void* device) override;
  int32_t Release() override;
  int32_t GetOspIdentity(OspIdentityType* identity, uint32_t versions[3]) override;
  int32_t GetDeviceConfig(DeviceConfigType* config) override;
  int32_t SetDeviceConfig(const DeviceConfigType* config) override;
  int32_t ResetDeviceConfig() override;
  int32_t GetGoldenDeviceConfig(DeviceConfigType* config) override;
  int32_t SetGoldenDeviceConfig(const DeviceConfigType* config) override;
  int32_t SetMeasConfig(const MeasConfigType* config) override;
  int32_t SetStartMeasurement(uint16_t scans) override;
  int32_t SetStopMeasurement() override;
  int32_t GetMeasurement(MeasurementData* record, std::vector<uint8_t>* buffer) override;
  void EndOfRun() override;
  int32_t SendMeasurementAck(bool moreScansFollow) override;
  int32_t SetSyncMode(uint8_t mode) override;
  int32_t SetHwTriggeredMode(uint8_t mode) override;
  int32_t SetHighResAdc(uint8_t on) override;
  int32_t SetPrescanMode(uint8_t on) override;
  int32_t SetSensitivityMode(uint32_t mode) override;
  int32_t Heartbeat(const uint32_t* request, uint32_t response[2]) override;
  int32_t StopMeasurement() override;
  int32_t GetAnalogIn(uint8_t input, float* value) override;
  int32_t GetDigIn(uint8_t input, uint8_t* value) override;
  int32_t SetAnalogOut(uint8_t output, float value) override;
  int32_t SetDigOut(uint8_t output, uint8_t value) override;
  int32_t SetPwmOut(uint8_t output, uint32_t frequency, uint8_t duty) override;
  int32_t GetIpConfig(uint8_t config[128]) override;
  int32_t GetEthIdentity(EthDeviceType* identity) override;
  const char* GetIpAddress() override;
  int32_t CanRelease() override;
  int32_t SetConnCallback(OspConnCallback callback, int32_t context) override;
  int32_t ReadDetectorEeprom(uint32_t keyWord, uint32_t address, uint32_t size, uint8_t* data) override;
  int32_t WriteDetectorEeprom(uint32_t keyWord, uint32_t address, uint32_t size,
                              const uint8_t* data) override;

  // One request/answer exchange with its answer check: the answer is read into `answer`, resized
  // to `answerSize` and zero-filled first. The board classes and the device object's
  // board-specific requests are built from it. -1 when the payload cannot be framed.
  int32_t Request(uint8_t command, std::span<const uint8_t> payload, std::vector<uint8_t>& answer,
                  std::size_t answerSize, unsigned waitMs);

  int32_t OpenResult() const { return m_OpenResult; }
  bool BigEndian() const { return m_BigEndian; }
  const UsbReader& Reader() const { return m_Reader; }

 protected:
  UsbSpectrometer(UsbTransfers& transfers, const UsbDeviceRef& device, bool bigEndian,
                  DataCondition& ownerWake);

  // Shared shapes of the board classes' operations.
  int32_t DecodeQueuedDataMessage(MeasurementData* record, std::vector<uint8_t>* buffer,
                                  bool extendedIds);
  // Reads the next stored scan; 32-bit samples start at `wideOffset`; `sizeByScanLength` sizes the
  // answer with GetScanMessageLength instead of the bare expected length + 6.
  int32_t ReadStoredScan(MeasurementData* record, std::size_t wideOffset, bool sizeByScanLength);
  int32_t ResetDeviceWith(std::size_t answerSize);
  int32_t TransferFirmwareBlockWith(uint8_t command, std::size_t answerSize, unsigned waitMs,
                                    uint32_t position, uint32_t n, const uint8_t* data,
                                    int32_t* answerWord);
  int32_t StartSourceUpdateWith(uint8_t first, uint32_t second);
  int32_t GetExtendedVersionWith(uint32_t* a, uint32_t* b, uint32_t* c);

  // A request without payload whose answer carries nothing the caller reads.
  int32_t SimpleRequest(uint8_t command, std::span<const uint8_t> payload = {},
                        std::size_t answerSize = 8);
  uint16_t Read16(const std::vector<uint8_t>& answer, std::size_t offset) const;
  uint32_t Read32(const std::vector<uint8_t>& answer, std::size_t offset) const;
  void Put16(std::vector<uint8_t>& payload, uint16_t v) const;
  void Put32(std::vector<uint8_t>& payload, uint32_t v) const;
  std::string Tag() const;

  UsbTransfers& m_Transfers;
  UsbDeviceRef m_Device;
  std::atomic<bool> m_Claimed{false};
  int32_t m_OpenResult = 0;
  bool m_BigEndian = false;
  std::mutex m_TransferMutex;
  UsbReader m_Reader;
  UsbHandle m_DeviceHandle = nullptr;
  std::mutex m_ConnectionMutex;
  // The serial number tags log lines of the measurement thread too, while an export may be
  // filling it in.
  mutable std::mutex m_SerialMutex;

 private:
  int32_t SendConfig(uint8_t command, const DeviceConfigType* config);
  int32_t ReceiveConfig(uint8_t command, DeviceConfigType* config);
  int BulkSend(std::vector<uint8_t> message);
  int32_t DoBulkTransfer(const std::vector<uint8_t>& message, std::vector<uint8_t>& answer,
                         std::size_t& answerLength, unsigned waitMs);
  int32_t CheckMessage(uint8_t command, const std::vector<uint8_t>& answer, int32_t result,
                       std::size_t answerLength);
};

}  // namespace quorix
