#pragma once
// The one interface through which a device object and its measurement thread reach a board,
// whether it sits on USB or on the network. Every operation runs one request/answer exchange,
// reads one unsolicited data message or answers from the transport's own state; results are 0 or
// a negative library code (quorix.h).

#include <atomic>
#include <cstdint>
#include <vector>

#include "quorix.h"

namespace quorix {

class MeasurementData;

class CommInterface {
 public:
  virtual int32_t Connect() = 0;
  virtual bool IsConnectionLost() = 0;
  virtual bool WasConnectionInterrupted() = 0;
  virtual int32_t Disconnect() = 0;
  virtual int32_t Attach(void* device) = 0;
  virtual int32_t Release() = 0;
  // versions: firmware, FPGA and hardware version words, major number in the top byte.
  virtual int32_t GetOspIdentity(OspIdentityType* identity, uint32_t versions[3]) = 0;
  virtual int32_t GetDeviceConfig(DeviceConfigType* config) = 0;
  virtual int32_t SetDeviceConfig(const DeviceConfigType* config) = 0;
  virtual int32_t ResetDeviceConfig() = 0;
  virtual int32_t GetGoldenDeviceConfig(DeviceConfigType* config) = 0;
  virtual int32_t SetGoldenDeviceConfig(const DeviceConfigType* config) = 0;
  virtual int32_t SetMeasConfig(const MeasConfigType* config) = 0;
  virtual int32_t SetStartMeasurement(uint16_t scans) = 0;
  virtual int32_t SetStopMeasurement() = 0;
  virtual int32_t GetMeasurement(MeasurementData* record, std::vector<uint8_t>* buffer) = 0;
  virtual int32_t SendMeasurementAck(bool moreScansFollow) = 0;
  // The measurement thread has finished a run (however it ended) and reads nothing until the next
  // start: a transport that reads only on demand stops reading.
  virtual void EndOfRun() {}
  virtual int32_t SetSyncMode(uint8_t mode) = 0;
  virtual int32_t SetHwTriggeredMode(uint8_t mode) = 0;
  virtual int32_t SetHighResAdc(uint8_t on) = 0;
  virtual int32_t SetPrescanMode(uint8_t on) = 0;
  virtual int32_t SetSensitivityMode(uint32_t mode) = 0;
  virtual int32_t Heartbeat(const uint32_t* request, uint32_t response[2]) = 0;
  virtual int32_t StopMeasurement() = 0;
  virtual int32_t GetAnalogIn(uint8_t input, float* value) = 0;
  virtual int32_t GetDigIn(uint8_t input, uint8_t* value) = 0;
  virtual int32_t SetAnalogOut(uint8_t output, float value) = 0;
  virtual int32_t SetDigOut(uint8_t output, uint8_t value) = 0;
  virtual int32_t SetPwmOut(uint8_t output, uint32_t frequency, uint8_t duty) = 0;
  virtual int32_t GetStoreToRamMeasurement(MeasurementData* record) = 0;
  virtual int32_t GetIpConfig(uint8_t config[128]) = 0;
  virtual int32_t GetEthIdentity(EthDeviceType* identity) = 0;
  // The board's IPv4 address text; null for transports without one.
  virtual const char* GetIpAddress() = 0;
  virtual int32_t CanRelease() = 0;
  // The Ethernet transport calls callback(&context, state) on connection changes; the context is
  // the device handle.
  virtual int32_t SetConnCallback(OspConnCallback callback, int32_t context) = 0;
  virtual int32_t ReadDetectorEeprom(uint32_t keyWord, uint32_t address, uint32_t size,
                                     uint8_t* data) = 0;
  virtual int32_t WriteDetectorEeprom(uint32_t keyWord, uint32_t address, uint32_t size,
                                      const uint8_t* data) = 0;

  const char* Serial() const { return m_Serial; }
  bool HasEthernetPort() const { return m_HasEthernetPort; }
  uint8_t ConfigCrcFlag() const { return m_ConfigCrcFlag; }
  bool ReadBusy() const { return m_ReadBusy; }

 protected:
  // The owner destroys a transport through its concrete class (or UsbSpectrometer's virtual
  // destructor), never through this interface.
  ~CommInterface() = default;

  // True when the configuration's TCP port is unusable on a board with an Ethernet port; the
  // caller logs and refuses the configuration.
  bool PortCheckFails(const DeviceConfigType& config) const;

  char m_Serial[10] = {};
  int32_t m_ConnCallbackContext = 0;
  std::atomic<bool> m_ReadBusy{false};
  uint8_t m_ConfigCrcFlag = 0;
  bool m_HasEthernetPort = false;
  OspConnCallback m_ConnCallback = nullptr;
};

}  // namespace quorix
