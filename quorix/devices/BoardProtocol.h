#pragma once
// The board protocol: every request's payload is encoded and every answer decoded here, once for
// all transports, from the board variant's data (protocol/BoardVariant.h), over the narrow channel
// of the transport (protocol/BoardChannel.h). The device object and its measurement thread reach a
// board only through this class; the optional features of a board are handed out as feature
// interfaces (protocol/BoardFeatures.h), null when the board lacks them.
//
// Threads: one request/answer exchange runs at a time (the channel serialises them); the scan
// acknowledgement and the data read of the measurement thread run beside a request.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "protocol/BoardChannel.h"
#include "protocol/BoardFeatures.h"
#include "protocol/BoardVariant.h"
#include "quorix.h"

namespace quorix {

class MeasurementData;

class BoardProtocol final : public FirmwareTransfer,
                            public SourceUpdate,
                            public RomUpdate,
                            public ExtendedVersion,
                            public CorvaneVersion,
                            public SimulatedMeasurement,
                            public DetectorEeprom,
                            public NetworkIdentity {
 public:
  BoardProtocol(std::unique_ptr<BoardChannel> channel, const BoardVariant& variant);
  ~BoardProtocol();
  BoardProtocol(const BoardProtocol&) = delete;
  BoardProtocol& operator=(const BoardProtocol&) = delete;

  const BoardVariant& Variant() const { return m_Variant; }
  BoardChannel& Channel() { return *m_Channel; }
  // The serial number the board last told (empty before).
  std::string Serial() const;

  // ---- Link
  int32_t Connect() { return m_Channel->Connect(); }
  int32_t Disconnect() { return m_Channel->Disconnect(); }
  int32_t Release() { return m_Channel->Release(); }
  bool IsConnectionLost() { return m_Channel->IsConnectionLost(); }
  bool WasConnectionInterrupted() { return m_Channel->WasConnectionInterrupted(); }
  bool RebuildsLostLink() { return m_Channel->RebuildsLostLink(); }
  int32_t SetConnCallback(OspConnCallback callback, int32_t context) {
    return m_Channel->SetConnCallback(callback, context);
  }
  const char* GetIpAddress() { return m_Channel->GetIpAddress(); }

  // ---- Identity and configuration
  // versions: firmware, FPGA and hardware version words, major number in the top byte.
  int32_t GetOspIdentity(OspIdentityType* identity, uint32_t versions[3]);
  int32_t GetDeviceConfig(DeviceConfigType* config);
  int32_t SetDeviceConfig(const DeviceConfigType* config);
  int32_t ResetDeviceConfig();
  int32_t GetGoldenDeviceConfig(DeviceConfigType* config);
  int32_t SetGoldenDeviceConfig(const DeviceConfigType* config);

  // ---- Measurement
  int32_t SetMeasConfig(const MeasConfigType* config);
  int32_t SetStartMeasurement(uint16_t scans);
  int32_t SetStopMeasurement();
  int32_t StopMeasurement() { return SetStopMeasurement(); }
  // Takes the next data message and decodes it into the record (the result kind says what it
  // was, m_Run the run it arrived in); `buffer` keeps the message's bytes when given.
  int32_t GetMeasurement(MeasurementData* record, std::vector<uint8_t>* buffer);
  // Decodes a data message's bytes into the record as GetMeasurement does (m_Run stays).
  void DecodeDataMessage(std::span<const uint8_t> bytes, MeasurementData& record) const;
  int32_t SendMeasurementAck() { return m_Channel->SendMeasurementAck(); }
  void EndOfRun() { m_Channel->EndOfRun(); }
  // The current run: advanced by every start and stop request.
  uint64_t Run() const { return m_Channel->Run(); }
  int32_t GetStoreToRamMeasurement(MeasurementData* record);

  // ---- Settings and I/O
  int32_t SetSyncMode(uint8_t mode);
  int32_t SetHwTriggeredMode(uint8_t mode);
  int32_t SetHighResAdc(uint8_t) { return ERR_SUCCESS; }
  int32_t SetPrescanMode(uint8_t on);
  int32_t SetSensitivityMode(uint32_t mode);
  int32_t Heartbeat(const uint32_t* request, uint32_t response[2]);
  int32_t GetAnalogIn(uint8_t input, float* value);
  int32_t GetDigIn(uint8_t input, uint8_t* value);
  int32_t SetAnalogOut(uint8_t output, float value);
  int32_t SetDigOut(uint8_t output, uint8_t value);
  int32_t SetPwmOut(uint8_t output, uint32_t frequency, uint8_t duty);

  // ---- Optional features (null when the board lacks them)
  FirmwareTransfer* Firmware() { return Offered<FirmwareTransfer>(kFeatureFirmwareTransfer); }
  SourceUpdate* Source() { return Offered<SourceUpdate>(kFeatureSourceUpdate); }
  RomUpdate* Rom() { return Offered<RomUpdate>(kFeatureRomUpdate); }
  ExtendedVersion* Versions() { return Offered<ExtendedVersion>(kFeatureExtendedVersion); }
  CorvaneVersion* Corvane() { return Offered<CorvaneVersion>(kFeatureCorvaneVersion); }
  SimulatedMeasurement* Simulation() { return Offered<SimulatedMeasurement>(kFeatureSimulatedMeasurement); }
  DetectorEeprom* Eeprom() { return Offered<DetectorEeprom>(kFeatureDetectorEeprom); }
  NetworkIdentity* Network() { return Offered<NetworkIdentity>(kFeatureNetworkIdentity); }
  ControllerLogs* Controller() { return m_Channel->Controller(); }

  // ---- The features' requests, encoded alike for every variant (callers go through the feature
  // accessors above; a board refuses a request it does not know)
  int32_t TransferFirmwareBlock(uint32_t position, uint32_t length, const uint8_t* data, int32_t* answerWord) override;
  int32_t ResetDevice() override;
  int32_t StartSourceUpdate(uint8_t mode, uint32_t word) override;
  int32_t EnterMaintenanceMode() override;
  int32_t StartWriteFWToROM() override;
  int32_t UpdateFWToROMFinished(int32_t* progress) override;
  int32_t UpdateFWToROMErrors(int32_t* errors) override;
  int32_t GetExtendedVersion(uint32_t* first, uint32_t* second, uint32_t* third) override;
  int32_t GetExtendedCorvaneVersion(uint32_t words[5], char texts[5][kTextSize]) override;
  int32_t EnableSimulatedMeasurement(uint8_t on) override;
  int32_t ReadDetectorEeprom(uint32_t keyWord, uint32_t address, uint32_t size, uint8_t* data) override;
  int32_t WriteDetectorEeprom(uint32_t keyWord, uint32_t address, uint32_t size, const uint8_t* data) override;
  int32_t GetIpConfig(uint8_t config[kIpConfigSize]) override;
  int32_t GetEthIdentity(EthDeviceType* identity) override;
  int32_t GetHwTestReport(HwTestReportType* report) override;

 private:
  template <typename Feature>
  Feature* Offered(BoardFeature feature) {
    return m_Variant.Offers(feature) ? static_cast<Feature*>(this) : nullptr;
  }

  // One exchange; `answer` holds the answer message, header first.
  int32_t Request(uint8_t command, std::span<const uint8_t> payload, std::vector<uint8_t>& answer,
                  std::size_t answerSize, unsigned waitMs, bool* delivered = nullptr);
  // A request whose answer carries nothing the caller reads.
  int32_t SimpleRequest(uint8_t command, std::span<const uint8_t> payload = {}, std::size_t answerSize = 8);
  int32_t QueryWord(uint8_t command, int32_t* word);
  int32_t ReceiveConfig(uint8_t command, DeviceConfigType* config);
  int32_t SendConfig(uint8_t command, const DeviceConfigType* config);
  // True when the configuration's TCP port is unusable on a board with an Ethernet port.
  bool PortCheckFails(const DeviceConfigType& config) const;
  // The length of a scan message of `expected` data bytes.
  std::size_t ScanMessageLength(std::size_t expected) const;

  uint16_t Read16(const std::vector<uint8_t>& answer, std::size_t offset) const;
  uint32_t Read32(const std::vector<uint8_t>& answer, std::size_t offset) const;
  void Put16(std::vector<uint8_t>& payload, uint16_t value) const;
  void Put32(std::vector<uint8_t>& payload, uint32_t value) const;
  // A line tagged with the serial number, opened by the channel's name and the operation.
  void Log(const std::string& line) const;
  std::string Name() const { return m_Channel->LogName(); }

  const BoardVariant m_Variant;
  const std::unique_ptr<BoardChannel> m_Channel;
  // The serial number tags log lines of the measurement thread too, while an export may be
  // filling it in.
  mutable std::mutex m_SerialMutex;
  std::string m_Serial;
};

}  // namespace quorix
