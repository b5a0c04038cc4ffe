#include "ethernet/Eth4300.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "devices/ByteOrder.h"
#include "devices/CommandTable.h"
#include "devices/DeferredDestruction.h"
#include "devices/MessageProtocol.h"
#include "ethernet/AddressTable.h"
#include "ethernet/EthFrame.h"
#include "ethernet/EthSocket.h"
#include "ethernet/MdiAcceptor.h"
#include "log/LibraryLog.h"
#include "processing/MeasurementData.h"

namespace quorix {

namespace {

// Answer capacities, counted as whole frames with their 8-byte prefix.
constexpr size_t kStatusCapacity = 16;
constexpr size_t kIdentityCapacity = 100;
constexpr size_t kConfigCapacity = 63498;
constexpr size_t kHeartbeatCapacity = 22;
constexpr size_t kEthIdentityCapacity = 34;
constexpr size_t kIpConfigCapacity = 142;
constexpr size_t kExtendedVersionCapacity = 26;
constexpr size_t kHwTestReportCapacity = 60;
constexpr size_t kFirmwareBlockCapacity = 18;
constexpr size_t kIpConfigSize = 128;
constexpr size_t kHwTestReportSize = 46;
constexpr size_t kPayload = kMessageHeaderSize;  // payload offset in an answer message

constexpr bool kLittle = false;

template <typename T>
std::span<const uint8_t> Bytes(const T& value) {
  return {reinterpret_cast<const uint8_t*>(&value), sizeof value};
}

}  // namespace

Eth4300::Eth4300(const EthDiscoveryRecord& record, Eth4300Settings settings)
    : m_Settings(std::move(settings)),
      m_LocalAddresses(LocalAddressTexts(kLocalAddressCount)),
      m_Record(record),
      m_DeviceAddress(ParseIpv4(record.m_IpAddress).value_or(0)) {
  m_ConfigCrcFlag = 0;
  m_HasEthernetPort = true;
  m_ReadBusy = false;
  m_ConnCallback = nullptr;
}

Eth4300::~Eth4300() {
  // The owner asks for the disconnect first; asking again here keeps a forgotten one from hanging
  // the join below.
  m_DoDisconnect = true;
  m_LinkChanged.notify_all();
  if (m_ConnThread.joinable()) m_ConnThread.join();
  CloseChannels();
}

void Eth4300::Log(const std::string& text) const {
  std::string tag;
  {
    std::lock_guard lock(m_TagMutex);
    tag = m_Serial;
  }
  LibraryLog::Instance().Log(tag, text);
}

int32_t Eth4300::Connect() {
  if (std::this_thread::get_id() == m_ConnThreadId.load()) {
    // A connection callback calling back: the link is this thread's own, so there is nothing to
    // start or wait for (and waiting here would hold up the link it reports on).
    const int32_t status = m_ConnStatus;
    return !m_DoDisconnect && (status == ETH_CONN_STATE_CONNECTED || status == ETH_CONN_STATE_NOMON)
               ? 0
               : ERR_COMMUNICATION;
  }
  std::lock_guard connectLock(m_ConnectMutex);
  if (m_Record.m_ListenSocket == -1 || !m_Record.m_Acceptor) {
    Log("Eth4300::Connect > ERROR: INVALID SOCKET");
    return ERR_COMMUNICATION;
  }
  // A release asked for just before must end the old link first; otherwise the old thread would
  // still be seen as running and then take the link down after this call.
  if (!AwaitReleasedThread()) {
    Log("Eth4300::Connect > ERROR: previous connection thread did not end");
    return ERR_COMMUNICATION;
  }
  if (!m_ThreadRunning) {
    m_ConnState = ETH_CONN_CTRL_IDLE;
    // A status left from the previous thread must not answer for the new one.
    SetStatus(ETH_CONN_STATE_CONNECTING);
    m_DoDisconnect = false;
    m_ThreadRunning = true;
    Log("Eth4300::Connect > starting connection thread...");
    if (m_ConnThread.joinable()) m_ConnThread.join();
    m_Record.m_Acceptor->Expect(m_DeviceAddress);
    m_ConnThread = std::thread([this] {
      // Known before the first callback, so a callback that calls Connect is recognised.
      m_ConnThreadId = std::this_thread::get_id();
      DeferredDestruction::MarkLibraryThread();
      ConnControl();
    });
    Log("Eth4300::Connect > waiting for connection...");
    std::unique_lock lock(m_LinkMutex);
    // A thread that has ended (refused connection) will not bring the link up: stop waiting then.
    const bool up = m_LinkChanged.wait_for(lock, m_Settings.connectWait, [this] {
      const int32_t s = m_ConnStatus;
      return s == ETH_CONN_STATE_CONNECTED || s == ETH_CONN_STATE_NOMON || !m_ThreadRunning;
    });
    if (up && (m_ConnStatus == ETH_CONN_STATE_CONNECTED || m_ConnStatus == ETH_CONN_STATE_NOMON)) {
      Log("Eth4300::Connect > device is now connected");
    }
  }
  const int32_t status = m_ConnStatus;
  Log("Eth4300::Connect > connection state: " + std::to_string(status));
  return status == ETH_CONN_STATE_CONNECTED || status == ETH_CONN_STATE_NOMON ? 0 : ERR_COMMUNICATION;
}

bool Eth4300::AwaitReleasedThread() {
  if (!m_ConnThread.joinable()) return true;
  {
    // Waiting on the condition frees the link lock, so the thread's last steps and its
    // disconnect notification run meanwhile.
    std::unique_lock lock(m_LinkMutex);
    const bool ended = m_LinkChanged.wait_for(lock, m_Settings.connectWait,
                                              [this] { return !m_DoDisconnect || !m_ThreadRunning; });
    if (!ended) return false;
    if (m_ThreadRunning) return true;  // no release pending: the running link stays
  }
  // The thread has left its loop; only its closing log line is left.
  m_ConnThread.join();
  return true;
}

bool Eth4300::IsConnectionLost() { return !(m_ThreadRunning && m_HeartbeatAlive); }
bool Eth4300::WasConnectionInterrupted() { return m_ConnectionInterrupted; }

int32_t Eth4300::Disconnect() {
  {
    // Set under the link lock so a waiter between its check and its wait cannot miss it.
    std::lock_guard lock(m_LinkMutex);
    m_DoDisconnect = true;
  }
  m_LinkChanged.notify_all();
  return 0;
}

int32_t Eth4300::Attach(void*) { return ERR_OPERATION_NOT_SUPPORTED; }
int32_t Eth4300::Release() { return Disconnect(); }
int32_t Eth4300::CanRelease() { return ERR_OPERATION_NOT_SUPPORTED; }
const char* Eth4300::GetIpAddress() { return m_Record.m_IpAddress; }

int32_t Eth4300::SetConnCallback(OspConnCallback callback, int32_t context) {
  std::lock_guard lock(m_CallbackMutex);
  m_ConnCallback = callback;
  m_ConnCallbackContext = context;
  return 0;
}

bool Eth4300::IsOtherHost(const char* address) const {
  return std::find(m_LocalAddresses.begin(), m_LocalAddresses.end(), std::string(address)) == m_LocalAddresses.end();
}

// ---- request/answer ----------------------------------------------------------------------------

int32_t Eth4300::WaitConnected() {
  std::unique_lock lock(m_LinkMutex);
  if (m_ConnStatus == ETH_CONN_STATE_DISCONNECT) return ERR_COMMUNICATION;
  m_LinkChanged.wait_for(lock, m_Settings.connectWait, [this] { return m_ConnStatus != ETH_CONN_STATE_CONNECTING; });
  const int32_t s = m_ConnStatus;
  if (s == ETH_CONN_STATE_CONNECTED || s == ETH_CONN_STATE_NOMON) return 0;
  return s == ETH_CONN_STATE_DISCONNECT ? ERR_COMMUNICATION : ERR_TIMEOUT;
}

int32_t Eth4300::Request(uint8_t command, std::span<const uint8_t> payload, size_t capacity,
                         std::vector<uint8_t>& answer) {
  answer.assign(capacity > kFramePrefixSize ? capacity - kFramePrefixSize : 0, 0);
  if (int32_t rc = WaitConnected(); rc != 0) return rc;
  std::vector<uint8_t> message;
  // The prefix can announce at most 16 bits of length.
  if (!protocol::BuildMessage(protocol::kKindRequest, command, payload, message) || message.size() > kMaxFrameBody) {
    return ERR_INVALID_PARAMETER;
  }
  size_t received = 0;
  int32_t rc = m_Control.Exchange(message, capacity, answer, received, m_Settings.answerWait);
  if (rc != 0) return rc;
  return protocol::CheckAnswer(command, answer, received);
}

int32_t Eth4300::SimpleRequest(uint8_t command, std::span<const uint8_t> payload) {
  std::vector<uint8_t> answer;
  return Request(command, payload, kStatusCapacity, answer);
}

int32_t Eth4300::ByteRequest(uint8_t command, uint8_t value) { return SimpleRequest(command, Bytes(value)); }

int32_t Eth4300::GetOspIdentity(OspIdentityType* identity, uint32_t versions[3]) {
  std::vector<uint8_t> answer;
  int32_t rc = Request(command::kGetOspIdentity, {}, kIdentityCapacity, answer);
  if (rc != 0) return rc;
  const uint8_t* p = answer.data() + kPayload;
  for (int i = 0; i < 3; ++i) versions[i] = ReadU32(p + 4 * i, kLittle);
  std::memset(identity, 0, sizeof *identity);
  std::memcpy(identity->m_SerialNumber, p + 12, 9);
  std::memcpy(identity->m_UserFriendlyName, p + 21, sizeof identity->m_UserFriendlyName - 1);
  identity->m_Status = p[85];
  std::lock_guard lock(m_TagMutex);
  std::memcpy(m_Serial, identity->m_SerialNumber, sizeof m_Serial);
  return 0;
}

int32_t Eth4300::ReadConfig(uint8_t command, DeviceConfigType* config) {
  std::vector<uint8_t> answer;
  int32_t rc = Request(command, {}, kConfigCapacity, answer);
  if (rc != 0) return rc;
  std::memcpy(config, answer.data() + kPayload, sizeof *config);
  return 0;
}

int32_t Eth4300::GetDeviceConfig(DeviceConfigType* config) {
  int32_t rc = ReadConfig(command::kGetDeviceConfig, config);
  if (rc == 0) m_ConfigCrcFlag = config->m_CrcInDataMessage;
  return rc;
}

int32_t Eth4300::GetGoldenDeviceConfig(DeviceConfigType* config) {
  return ReadConfig(command::kGetGoldenDeviceConfig, config);
}

int32_t Eth4300::SendConfig(uint8_t command, const DeviceConfigType* config, const char* name) {
  if (PortCheckFails(*config)) {
    LibraryLog::Instance().Log(std::string(name) + " > ERROR: invalid ethernet port");
    return ERR_INVALID_PARAMETER;
  }
  LibraryLog::Instance().Log(name);
  int32_t rc = SimpleRequest(command, Bytes(*config));
  LibraryLog::Instance().Log(std::string(name) + " > DONE");
  return rc;
}

int32_t Eth4300::SetDeviceConfig(const DeviceConfigType* config) {
  return SendConfig(command::kSetDeviceConfig, config, "Eth4300::SetDeviceConfig");
}

int32_t Eth4300::SetGoldenDeviceConfig(const DeviceConfigType* config) {
  return SendConfig(command::kSetGoldenDeviceConfig, config, "Eth4300::SetGoldenDeviceConfig");
}

int32_t Eth4300::ResetDeviceConfig() { return SimpleRequest(command::kResetDeviceConfig); }

int32_t Eth4300::SetMeasConfig(const MeasConfigType* config) {
  m_ConnectionInterrupted = false;
  Log("Eth4300::SetMeasConfig");
  int32_t rc = SimpleRequest(command::kSetMeasConfig, Bytes(*config));
  if (rc == ERR_TIMEOUT) Log("Eth4300::SetMeasConfig > ERROR connecting to server");
  Log(rc == 0 ? "Eth4300::SetMeasConfig > DONE" : "Eth4300::SetMeasConfig > DONE, WITH ERROR " + std::to_string(rc));
  return rc;
}

int32_t Eth4300::SetStartMeasurement(uint16_t scans) {
  Log("Eth4300::SetStartMeasurement > a_Nmsr: " + std::to_string(scans));
  m_StopRequested = false;
  uint8_t payload[2];
  WriteU16(payload, scans, kLittle);
  int32_t rc = SimpleRequest(command::kSetStartMeasurement, payload);
  if (rc == ERR_TIMEOUT) Log("Eth4300::SetStartMeasurement > ERROR connecting to server!");
  Log(rc == 0 ? "Eth4300::SetStartMeasurement > DONE"
              : "Eth4300::SetStartMeasurement > DONE, WITH ERROR " + std::to_string(rc));
  return rc;
}

int32_t Eth4300::SendMeasurementAck(bool) {
  return m_Control.Send(protocol::BuildMeasurementAck()) == 0 ? 0 : ERR_COMMUNICATION;
}

int32_t Eth4300::SetSyncMode(uint8_t mode) { return ByteRequest(command::kSetSyncMode, mode); }
int32_t Eth4300::SetHwTriggeredMode(uint8_t mode) { return ByteRequest(command::kSetHwTriggeredMode, mode); }
int32_t Eth4300::SetHighResAdc(uint8_t) { return 0; }
int32_t Eth4300::SetPrescanMode(uint8_t on) { return ByteRequest(command::kSetPrescanMode, on); }

int32_t Eth4300::SetSensitivityMode(uint32_t mode) {
  uint8_t payload[4];
  WriteU32(payload, mode, kLittle);
  return SimpleRequest(command::kSetSensitivityMode, payload);
}

int32_t Eth4300::Heartbeat(const uint32_t* request, uint32_t response[2]) {
  uint8_t payload[4];
  WriteU32(payload, *request, kLittle);
  std::vector<uint8_t> answer;
  int32_t rc = Request(command::kHeartbeat, payload, kHeartbeatCapacity, answer);
  if (rc != 0) return rc;
  response[0] = ReadU32(answer.data() + kPayload, kLittle);
  response[1] = ReadU32(answer.data() + kPayload + 4, kLittle);
  if (*request & 0x1) {
    m_MonitorReenabled = (*request & 0x2) != 0 && (response[0] & 0x200) != 0;
    m_LinkChanged.notify_all();
  }
  return 0;
}

int32_t Eth4300::StopMeasurement() { return SetStopMeasurement(); }

int32_t Eth4300::GetAnalogIn(uint8_t input, float* value) {
  std::vector<uint8_t> answer;
  int32_t rc = Request(command::kGetAnalogIn, Bytes(input), kStatusCapacity, answer);
  if (rc != 0) return rc;
  const uint16_t raw = ReadU16(answer.data() + kPayload, kLittle);
  // Input 6 is the board temperature in hundredths of a kelvin; the others are millivolts.
  *value = input == 6 ? static_cast<float>(raw / 100.0 - 273.15) : static_cast<float>(raw / 1000.0);
  return 0;
}

int32_t Eth4300::GetDigIn(uint8_t input, uint8_t* value) {
  std::vector<uint8_t> answer;
  int32_t rc = Request(command::kGetDigIn, Bytes(input), kStatusCapacity, answer);
  if (rc == 0) *value = answer[kPayload];
  return rc;
}

int32_t Eth4300::SetAnalogOut(uint8_t output, float value) {
  uint8_t payload[3] = {output};
  WriteU16(payload + 1, protocol::AnalogOutWord(value), kLittle);
  return SimpleRequest(command::kSetAnalogOut, payload);
}

int32_t Eth4300::SetDigOut(uint8_t output, uint8_t value) {
  Log("Eth4300::SetDigOut");
  const uint8_t payload[2] = {output, value};
  int32_t rc = SimpleRequest(command::kSetDigOut, payload);
  Log("Eth4300::SetDigOut > DONE");
  return rc;
}

int32_t Eth4300::SetPwmOut(uint8_t output, uint32_t frequency, uint8_t duty) {
  uint8_t payload[6] = {output};
  WriteU32(payload + 1, frequency, kLittle);
  payload[5] = duty;
  return SimpleRequest(command::kSetPwmOut, payload);
}

int32_t Eth4300::GetStoreToRamMeasurement(MeasurementData* record) {
  Log("Eth4300::GetStoreToRamMeasurement");
  const bool wide = record->m_CfgAverages > 1;
  const size_t count = std::min<size_t>(record->m_ValueCount, MeasurementData::kMaxValues);
  const size_t first = wide ? 6 : 4;
  const size_t sampleSize = wide ? 4 : 2;
  // The buffer must hold every sample that is read, whatever the run's expected length says.
  const size_t capacity = std::max({size_t{record->m_ExpectedLength} + 14, kStatusCapacity,
                                    kFramePrefixSize + kPayload + first + count * sampleSize});
  std::vector<uint8_t> answer;
  int32_t rc = Request(wide ? command::kGetStoredScan32 : command::kGetStoredScan16, {}, capacity, answer);
  if (rc == 0) {
    const uint8_t* p = answer.data() + kPayload;
    record->m_TimeLabel = ReadU32(p, kLittle);
    record->m_Averages = record->m_CfgAverages;
    for (size_t i = 0; i < count; ++i) {
      const uint8_t* v = p + first + i * sampleSize;
      record->m_Raw[i] = wide ? ReadU32(v, kLittle) : ReadU16(v, kLittle);
    }
  }
  Log("Eth4300::GetStoreToRamMeasurement > DONE");
  return rc;
}

int32_t Eth4300::GetIpConfig(uint8_t config[128]) {
  std::vector<uint8_t> answer;
  int32_t rc = Request(command::kGetIpConfig, {}, kIpConfigCapacity, answer);
  if (rc == 0) std::memcpy(config, answer.data() + kPayload, kIpConfigSize);
  return rc;
}

int32_t Eth4300::GetEthIdentity(EthDeviceType* identity) {
  std::vector<uint8_t> answer;
  int32_t rc = Request(command::kGetEthIdentity, {}, kEthIdentityCapacity, answer);
  if (rc != 0) return rc;
  auto reply = ParseIdentifyReply(answer.data(), answer.size());
  if (!reply) return ERR_INVALID_REPLY;
  identity->m_InterfaceType = INTERFACE_ETH4300;
  std::memcpy(identity->m_SerialNumber, reply->m_Serial, sizeof identity->m_SerialNumber);
  identity->m_Port = reply->m_ControlPort;
  identity->m_DeviceStatus = reply->m_Status;
  identity->m_LocalIp = reply->m_HostIp;
  return 0;
}

int32_t Eth4300::ReadDetectorEeprom(uint32_t keyWord, uint32_t address, uint32_t size, uint8_t* data) {
  Log("Eth4300::ReadDetectorEeprom");
  // The answer must fit one frame, whose length has 16 bits.
  if (size > kMaxFrameBody - kPayload) return ERR_INVALID_PARAMETER;
  uint8_t payload[12];
  WriteU32(payload, keyWord, kLittle);
  WriteU32(payload + 4, address, kLittle);
  WriteU32(payload + 8, size, kLittle);
  std::vector<uint8_t> answer;
  int32_t rc = Request(command::kReadDetectorEeprom, payload, std::max<size_t>(size + 14, kStatusCapacity), answer);
  if (rc == 0) {
    std::memcpy(data, answer.data() + kPayload, size);
    Log("Eth4300::ReadDetectorEeprom > data copied");
  }
  return rc;
}

int32_t Eth4300::WriteDetectorEeprom(uint32_t keyWord, uint32_t address, uint32_t size, const uint8_t* data) {
  if (size > kMaxFrameBody) return ERR_INVALID_PARAMETER;
  std::vector<uint8_t> payload(12 + size);
  WriteU32(payload.data(), keyWord, kLittle);
  WriteU32(payload.data() + 4, address, kLittle);
  WriteU32(payload.data() + 8, size, kLittle);
  if (size > 0) std::memcpy(payload.data() + 12, data, size);
  return SimpleRequest(command::kWriteDetectorEeprom, payload);
}

int32_t Eth4300::GetExtendedVersion(uint32_t versions[3]) {
  std::vector<uint8_t> answer;
  int32_t rc = Request(command::kGetExtendedVersion, {}, kExtendedVersionCapacity, answer);
  if (rc == 0) {
    for (int i = 0; i < 3; ++i) versions[i] = ReadU32(answer.data() + kPayload + 4 * i, kLittle);
  }
  return rc;
}

int32_t Eth4300::GetHwTestReport(HwTestReportType* report) {
  std::vector<uint8_t> answer;
  int32_t rc = Request(command::kGetHwTestReport, {}, kHwTestReportCapacity, answer);
  static_assert(sizeof(HwTestReportType) == kHwTestReportSize);
  if (rc == 0) std::memcpy(report, answer.data() + kPayload, kHwTestReportSize);
  return rc;
}

int32_t Eth4300::ResetDevice() { return SimpleRequest(command::kResetDevice); }

int32_t Eth4300::StartSourceUpdate(uint8_t mode, uint32_t word) {
  uint8_t payload[5] = {mode};
  WriteU32(payload + 1, word, kLittle);
  return SimpleRequest(command::kStartSourceUpdate, payload);
}

int32_t Eth4300::TransferFirmwareBlock(uint32_t position, std::span<const uint8_t> block, uint32_t* answerWord) {
  // A block that does not fit one frame is refused before anything is copied or waited for.
  if (block.size() > kMaxFrameBody - kMessageHeaderSize - sizeof position) {
    Log("Eth4300::TransferFirmwareBlock > ERROR: block too long " + std::to_string(block.size()));
    *answerWord = 0;
    return ERR_INVALID_PARAMETER;
  }
  std::vector<uint8_t> payload(4 + block.size());
  WriteU32(payload.data(), position, kLittle);
  std::copy(block.begin(), block.end(), payload.begin() + 4);
  std::vector<uint8_t> answer;
  int32_t rc = Request(command::kTransferFirmwareBlock, payload, kFirmwareBlockCapacity, answer);
  // The answer word goes out whatever the result: a failed block reads as 0.
  *answerWord = rc == 0 ? ReadU32(answer.data() + kPayload, kLittle) : 0;
  return rc;
}

}  // namespace quorix
