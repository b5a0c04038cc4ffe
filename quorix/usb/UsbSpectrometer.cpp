/*
 * Turns board operations into request messages and unpacks the checked answers at fixed offsets.
 * Request builds the message, lets DoBulkTransfer send it and wait for the reader's answer queue,
 * and has CheckMessage judge the reply; SetStopMeasurement calls these steps itself. Scans take
 * another path: GetMeasurement takes them from the reader's data queue without sending a request.
 * The device is opened in the constructor, claimed in Connect and closed in the destructor, and
 * the reader must be stopped before the close. m_BigEndian gives the byte order of the numbers in
 * payloads and answers.
 */
#include "usb/UsbSpectrometer.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "devices/ByteOrder.h"
#include "devices/CommandTable.h"
#include "devices/MessageProtocol.h"
#include "devices/OspTypes.h"
#include "log/LibraryLog.h"

namespace quorix {

namespace {

constexpr int kInterface = 0;
// Lets the USB stack settle after a close before the device can be opened again.
constexpr auto kClosePause = std::chrono::milliseconds(100);
// Layout of the identity answer: three 4-byte version words at 6, 10 and 14, the serial number at
// 18 to 26, the name at 27 to 89 and the status byte at 91.
constexpr std::size_t kIdentityFirmware = 6;
constexpr std::size_t kIdentitySerial = 18;
constexpr std::size_t kIdentitySerialLength = 9;
constexpr std::size_t kIdentityName = 27;
constexpr std::size_t kIdentityNameLength = 63;
constexpr std::size_t kIdentityStatus = 91;
constexpr uint8_t kTemperatureInput = 6;
constexpr std::size_t kEepromHeader = 12;  // key word, address, size

LibraryLog& Log() { return LibraryLog::Instance(); }

// Takes exactly two ints; a format that uses only one ignores the other. Text beyond 159
// characters is cut off.
std::string Printf(const char* format, int a, int b) {
  char text[160];
  std::snprintf(text, sizeof text, format, a, b);
  return text;
}

}  // namespace

// A device that fails to open does not stop construction: the result is kept in m_OpenResult,
// which Connect returns, and the null handle makes BulkSend report kUsbErrorNoDevice.
UsbSpectrometer::UsbSpectrometer(UsbTransfers& transfers, const UsbDeviceRef& device, bool bigEndian,
                                 DataCondition& ownerWake)
    : m_Transfers(transfers), m_Device(device), m_BigEndian(bigEndian), m_Reader(transfers, ownerWake) {
  m_OpenResult = m_Transfers.Open(m_Device, &m_DeviceHandle);
  if (m_OpenResult != kUsbSuccess) m_DeviceHandle = nullptr;
  // With nothing expected the reader only sleeps, so it may start on a device that did not open.
  m_Reader.StartReader(m_DeviceHandle, kInEndpoint);
}

UsbSpectrometer::~UsbSpectrometer() {
  // The board classes disconnect first; stopping again is harmless and keeps the reader off the
  // handle that is closed next.
  m_Reader.StopReader();
  if (m_DeviceHandle) {
    m_Transfers.Close(m_DeviceHandle);
    std::this_thread::sleep_for(kClosePause);
  }
}

// Takes the lock because GetOspIdentity may rewrite the serial number while another thread logs,
// so it must not be called with m_SerialMutex held.
std::string UsbSpectrometer::Tag() const {
  std::lock_guard lock(m_SerialMutex);
  return std::string(m_Serial, strnlen(m_Serial, sizeof m_Serial));
}

// Offsets are not checked here. They hold because Request keeps the answer at the size asked for,
// and bytes the board did not send read as 0.
uint16_t UsbSpectrometer::Read16(const std::vector<uint8_t>& a, std::size_t offset) const {
  return ReadU16(a.data() + offset, m_BigEndian);
}
uint32_t UsbSpectrometer::Read32(const std::vector<uint8_t>& a, std::size_t offset) const {
  return ReadU32(a.data() + offset, m_BigEndian);
}
// Appends in board order: 0x0102 becomes 01 02 for a big-endian board and 02 01 otherwise.
void UsbSpectrometer::Put16(std::vector<uint8_t>& p, uint16_t v) const {
  p.resize(p.size() + 2);
  WriteU16(p.data() + p.size() - 2, v, m_BigEndian);
}
void UsbSpectrometer::Put32(std::vector<uint8_t>& p, uint32_t v) const {
  p.resize(p.size() + 4);
  WriteU32(p.data() + p.size() - 4, v, m_BigEndian);
}

// ---- Exchange ----------------------------------------------------------------------------------

int UsbSpectrometer::BulkSend(std::vector<uint8_t> message) {
  // The message must reach past kCommandOffset, since the log line reads the command byte
  // unchecked.
  Log().Log(Tag(), Printf("UsbSpectrometer::BulkSend > sending %d bytes, buf[4]=%d...",
                          static_cast<int>(message.size()), message[protocol::kCommandOffset]));
  // Bytes added by the padding mean nothing to the board; zeros keep the wire reproducible.
  message.resize(PadMessageLength(message.size()), 0);
  int sent = 0;
  const int result = m_DeviceHandle
                         ? m_Transfers.BulkTransfer(m_DeviceHandle, kOutEndpoint, message.data(),
                                                    static_cast<int>(message.size()), &sent, kSendTimeoutMs)
                         : kUsbErrorNoDevice;
  Log().Log(Tag(), "UsbSpectrometer::BulkSend > send done: ", int32_t{result});
  return result;
}

// One request and its answer. `answer` must already have the wanted size: it is filled from the
// front, not resized, and a longer reply is cut. When this fails, `answer` keeps its contents, and
// a failed send also leaves answerLength alone, so callers start it at 0.
int32_t UsbSpectrometer::DoBulkTransfer(const std::vector<uint8_t>& message, std::vector<uint8_t>& answer,
                                        std::size_t& answerLength, unsigned waitMs) {
  if (m_Reader.HasFailed()) return ERR_COMMUNICATION;
  // The reader queues answers without knowing which request they belong to, so a second exchange
  // in parallel could take this one's answer.
  std::lock_guard transfer(m_TransferMutex);
  // An answer left over from an earlier, timed-out exchange is not this request's answer.
  m_Reader.ClearAnswers();
  if (BulkSend(message) != kUsbSuccess) {
    m_Reader.ClearAnswers();
    Log().Log(Tag(), "UsbSpectrometer::DoBulkTransfer > BulkSend FAILED");
    return ERR_COMMUNICATION;
  }
  answerLength = 0;
  // Raised only after a successful send, so a failed one leaves no expectation behind that would
  // keep the reader polling.
  m_Reader.ExpectMessage(false);
  std::vector<uint8_t> received;
  // After a time-out the expectation stays, so the reader still fetches a late answer; the next
  // exchange clears the queue before it sends.
  if (!m_Reader.WaitForAnswer(waitMs, received)) return ERR_COMMUNICATION;
  const std::size_t copied = std::min(received.size(), answer.size());
  if (copied < received.size())
    Log().Log(Tag(), Printf("UsbSpectrometer::DoBulkTransfer > answer of %d bytes truncated to %d",
                            static_cast<int>(received.size()), static_cast<int>(copied)));
  std::memcpy(answer.data(), received.data(), copied);
  answerLength = copied;
  return ERR_SUCCESS;
}

int32_t UsbSpectrometer::CheckMessage(uint8_t command, const std::vector<uint8_t>& answer, int32_t result,
                                      std::size_t answerLength) {
  Log().Log(Tag(), "UsbSpectrometer::CheckMessage");
  if (result != ERR_SUCCESS) return result;
  const int32_t checked = protocol::CheckAnswer(command, answer, answerLength);
  // Too short to contain an id, so nothing is read from it for the log.
  if (answerLength < protocol::kHeaderSize) return checked;
  const uint8_t id = answer[protocol::kCommandOffset];
  if (id == protocol::kNegativeAnswerId) {
    Log().Log(Tag(), Printf("UsbSpectrometer::CheckMessage > REC_ERROR, ERROR=%dtrans=%d",
                            answer.size() > protocol::kErrorCodeOffset ? answer[protocol::kErrorCodeOffset] : 0,
                            checked));
  } else if (checked == ERR_INVALID_REPLY) {
    // A positive answer carries the command plus 128: command 5 is answered by 133.
    Log().Log(Tag(), Printf("UsbSpectrometer::CheckMessage > ERROR got %d expected %d", id, command + 128));
  }
  return checked;
}

int32_t UsbSpectrometer::Request(uint8_t command, std::span<const uint8_t> payload,
                                 std::vector<uint8_t>& answer, std::size_t answerSize, unsigned waitMs) {
  // Zero-filled at the full size and not shrunk afterwards, even on failure; the callers rely on
  // this when they read fixed offsets.
  answer.assign(answerSize, 0);
  std::vector<uint8_t> message;
  if (!protocol::BuildMessage(protocol::kKindRequest, command, payload, message)) {
    Log().Log(Tag(), "UsbSpectrometer::Request > ERROR: payload too long for one message", static_cast<int32_t>(payload.size()));
    return ERR_INVALID_PARAMETER;
  }
  std::size_t received = 0;
  const int32_t result = DoBulkTransfer(message, answer, received, waitMs);
  return CheckMessage(command, answer, result, received);
}

// For commands whose answer matters only as an acknowledgement: the bytes are dropped, the checked
// result stays.
int32_t UsbSpectrometer::SimpleRequest(uint8_t command, std::span<const uint8_t> payload, std::size_t answerSize) {
  std::vector<uint8_t> answer;
  return Request(command, payload, answer, answerSize, answer_wait::kShortMs);
}

// ---- Connection --------------------------------------------------------------------------------

int32_t UsbSpectrometer::Connect() {
  std::lock_guard lock(m_ConnectionMutex);
  // A repeated call changes nothing: once claimed, m_OpenResult is success and is returned without
  // touching the device. A device that did not open returns its open error here.
  if (m_OpenResult != kUsbSuccess || m_Claimed) return m_OpenResult;
  m_Transfers.ReleaseInterface(m_DeviceHandle, kInterface);  // a stale claim of ours may linger
  const int result = m_Transfers.ClaimInterface(m_DeviceHandle, kInterface);
  if (result == kUsbSuccess) m_Claimed = true;
  m_Reader.ClearAnswers();
  return result;
}

// Reports the claim and nothing else: true before Connect and after Disconnect.
bool UsbSpectrometer::IsConnectionLost() { return !m_Claimed; }
bool UsbSpectrometer::WasConnectionInterrupted() { return false; }

int32_t UsbSpectrometer::Disconnect() {
  std::lock_guard lock(m_ConnectionMutex);
  // Stopped first, so no read is under way when the interface is released. The reader starts only
  // once, so a later Connect can claim the interface but brings no messages.
  m_Reader.StopReader();
  if (m_Claimed) {
    m_Transfers.ReleaseInterface(m_DeviceHandle, kInterface);
    m_Claimed = false;
  }
  return m_OpenResult;
}

// From here to SetConnCallback nothing reaches the device and the arguments are ignored, so output
// structures stay unwritten. GetIpAddress gives a null pointer, which callers must test before
// using it as text.
int32_t UsbSpectrometer::Attach(void*) { return ERR_OPERATION_NOT_SUPPORTED; }
int32_t UsbSpectrometer::Release() { return ERR_OPERATION_NOT_SUPPORTED; }
int32_t UsbSpectrometer::GetIpConfig(uint8_t*) { return ERR_OPERATION_NOT_SUPPORTED; }
int32_t UsbSpectrometer::GetEthIdentity(EthDeviceType*) { return ERR_OPERATION_NOT_SUPPORTED; }
const char* UsbSpectrometer::GetIpAddress() { return nullptr; }
int32_t UsbSpectrometer::CanRelease() { return ERR_OPERATION_NOT_SUPPORTED; }
int32_t UsbSpectrometer::SetConnCallback(OspConnCallback, int32_t) { return ERR_OPERATION_NOT_SUPPORTED; }

// ---- Identity and configuration ----------------------------------------------------------------

int32_t UsbSpectrometer::GetOspIdentity(OspIdentityType* identity, uint32_t versions[3]) {
  Log().Log(Tag(), "UsbSpectrometer::GetOspIdentity");
  std::vector<uint8_t> answer;
  const int32_t result = Request(command::kGetOspIdentity, {}, answer, answer_size::kIdentity, answer_wait::kShortMs);
  if (result != ERR_SUCCESS) {
    Log().Log(Tag(), "UsbSpectrometer::GetOspIdentity > FAILED");
    return result;
  }
  if (identity) {
    std::memset(identity, 0, sizeof *identity);
    std::memcpy(identity->m_SerialNumber, &answer[kIdentitySerial], kIdentitySerialLength);
    std::memcpy(identity->m_UserFriendlyName, &answer[kIdentityName], kIdentityNameLength);
    identity->m_Status = answer[kIdentityStatus];
  }
  if (versions)
    for (int i = 0; i < 3; ++i) versions[i] = Read32(answer, kIdentityFirmware + 4 * i);
  {
    std::lock_guard lock(m_SerialMutex);
    std::memcpy(m_Serial, &answer[kIdentitySerial], kIdentitySerialLength);
    m_Serial[kIdentitySerialLength] = 0;
  }
  m_Reader.SetLogTag(m_Serial);
  return ERR_SUCCESS;
}

// With a null config the request still goes out and its result is returned, but m_ConfigCrcFlag is
// not updated. Only kGetDeviceConfig sets that flag; reading the golden configuration leaves it
// alone.
int32_t UsbSpectrometer::ReceiveConfig(uint8_t command, DeviceConfigType* config) {
  std::vector<uint8_t> answer;
  const int32_t result = Request(command, {}, answer, answer_size::kDeviceConfig, answer_wait::kShortMs);
  if (result != ERR_SUCCESS || !config) return result;
  std::memcpy(config, &answer[protocol::kHeaderSize], sizeof *config);
  if (command == command::kGetDeviceConfig) m_ConfigCrcFlag = config->m_CrcInDataMessage;
  if (m_BigEndian) SwapDeviceConfigByteOrder(*config);
  return ERR_SUCCESS;
}

int32_t UsbSpectrometer::SendConfig(uint8_t command, const DeviceConfigType* config) {
  if (!config) return ERR_INVALID_PARAMETER;
  // The swap works on a copy, because the caller's structure is const and must keep its byte
  // order.
  DeviceConfigType copy = *config;
  if (m_BigEndian) SwapDeviceConfigByteOrder(copy);
  const auto* bytes = reinterpret_cast<const uint8_t*>(&copy);
  return SimpleRequest(command, {bytes, sizeof copy});
}

int32_t UsbSpectrometer::GetDeviceConfig(DeviceConfigType* config) {
  return ReceiveConfig(command::kGetDeviceConfig, config);
}

int32_t UsbSpectrometer::GetGoldenDeviceConfig(DeviceConfigType* config) {
  return ReceiveConfig(command::kGetGoldenDeviceConfig, config);
}

int32_t UsbSpectrometer::SetDeviceConfig(const DeviceConfigType* config) {
  // A null config skips the port check and is rejected by SendConfig.
  if (config && PortCheckFails(*config)) {
    Log().Log(Tag(), "SetDeviceConfig > ERROR: invalid ethernet port");
    return ERR_INVALID_PARAMETER;
  }
  return SendConfig(command::kSetDeviceConfig, config);
}

int32_t UsbSpectrometer::SetGoldenDeviceConfig(const DeviceConfigType* config) {
  if (config && PortCheckFails(*config)) {
    Log().Log(Tag(), "UsbSpectrometer::SetGoldenDeviceConfig > ERROR: invalid TCP port");
    return ERR_INVALID_PARAMETER;
  }
  return SendConfig(command::kSetGoldenDeviceConfig, config);
}

int32_t UsbSpectrometer::ResetDeviceConfig() { return SimpleRequest(command::kResetDeviceConfig); }

int32_t UsbSpectrometer::SetMeasConfig(const MeasConfigType* config) {
  if (!config) return ERR_INVALID_PARAMETER;
  MeasConfigType copy = *config;
  if (m_BigEndian) SwapMeasConfigByteOrder(copy);
  return SimpleRequest(command::kSetMeasConfig, {reinterpret_cast<const uint8_t*>(&copy), sizeof copy});
}

// ---- Measurement -------------------------------------------------------------------------------

int32_t UsbSpectrometer::SetStartMeasurement(uint16_t scans) {
  Log().Log(Tag(), "UsbSpectrometer::SetStartMeasurement");
  // Done before the request, so a scan of the new run cannot be the one removed.
  m_Reader.DropStaleScan();
  std::vector<uint8_t> payload;
  Put16(payload, scans);
  const int32_t result = SimpleRequest(command::kSetStartMeasurement, payload);
  Log().Log(Tag(), "UsbSpectrometer::SetStartMeasurement > DONE");
  return result;
}

// Keeps two sources of failure apart, which Request would merge: a failed transfer becomes
// ERR_TIMEOUT and leaves the queues alone, whereas ERR_COMMUNICATION can then only come from the
// check of an answer that did arrive, and counts as stopped.
int32_t UsbSpectrometer::SetStopMeasurement() {
  Log().Log(Tag(), "UsbSpectrometer::SetStopMeasurement");
  std::vector<uint8_t> message, answer(answer_size::kStatus, 0);
  protocol::BuildMessage(protocol::kKindRequest, command::kSetStopMeasurement, {}, message);
  std::size_t received = 0;
  int32_t result = DoBulkTransfer(message, answer, received, answer_wait::kShortMs);
  if (result != ERR_SUCCESS) {
    result = ERR_TIMEOUT;
  } else {
    result = CheckMessage(command::kSetStopMeasurement, answer, result, received);
  }
  if (result == ERR_SUCCESS || result == ERR_COMMUNICATION) {
    Log().Log(Tag(), "UsbSpectrometer::SetStopMeasurement > DONE (and success)");
    // Drops whatever the ended run left behind; without it the next GetMeasurement could deliver
    // an old scan. The counters go to 0 so the reader can sleep.
    m_Reader.ClearAnswers();
    m_Reader.ClearDataMessages();
    m_Reader.ResetExpectations();
  } else {
    Log().Log(Tag(), Printf("UsbSpectrometer::SetStopMeasurement > DONE, WITH ERROR %d", result, 0));
  }
  return result;
}

int32_t UsbSpectrometer::StopMeasurement() { return SetStopMeasurement(); }

// Does not wait for a scan. After ERR_TIMEOUT the caller asks again once the reader has signalled
// its data condition; asking earlier is allowed, since the expectation stays at 1.
int32_t UsbSpectrometer::GetMeasurement(MeasurementData* record, std::vector<uint8_t>* buffer) {
  // A message already queued is taken without asking the reader for another; only when none is
  // there does the reader read until the next one arrives.
  const int32_t result = ReadScanMessage(record, buffer);
  if (result == ERR_TIMEOUT) m_Reader.ExpectMessage(true);
  return result;
}

void UsbSpectrometer::EndOfRun() { m_Reader.ExpectNoData(); }

// Sent without m_TransferMutex and without waiting for an answer, so it can go out while another
// thread waits in an exchange.
int32_t UsbSpectrometer::SendMeasurementAck(bool) {
  return BulkSend(protocol::BuildMeasurementAck()) == kUsbSuccess ? ERR_SUCCESS : ERR_COMMUNICATION;
}

// ---- Settings and I/O --------------------------------------------------------------------------

int32_t UsbSpectrometer::SetSyncMode(uint8_t mode) { return SimpleRequest(command::kSetSyncMode, {&mode, 1}); }

int32_t UsbSpectrometer::SetHwTriggeredMode(uint8_t mode) {
  return SimpleRequest(command::kSetHwTriggeredMode, {&mode, 1});
}

// Accepted without any traffic; the value is ignored.
int32_t UsbSpectrometer::SetHighResAdc(uint8_t) { return ERR_SUCCESS; }

int32_t UsbSpectrometer::SetPrescanMode(uint8_t on) { return SimpleRequest(command::kSetPrescanMode, {&on, 1}); }

int32_t UsbSpectrometer::SetSensitivityMode(uint32_t mode) {
  std::vector<uint8_t> payload;
  Put32(payload, mode);
  return SimpleRequest(command::kSetSensitivityMode, payload);
}

int32_t UsbSpectrometer::Heartbeat(const uint32_t* request, uint32_t response[2]) {
  std::vector<uint8_t> payload, answer;
  Put32(payload, request ? *request : 0);
  const int32_t result = Request(command::kHeartbeat, payload, answer, answer_size::kHeartbeat, answer_wait::kShortMs);
  if (result == ERR_SUCCESS && response) {
    response[0] = Read32(answer, 6);
    response[1] = Read32(answer, 10);
  }
  return result;
}

int32_t UsbSpectrometer::GetAnalogIn(uint8_t input, float* value) {
  std::vector<uint8_t> answer;
  const int32_t result = Request(command::kGetAnalogIn, {&input, 1}, answer, answer_size::kStatus, answer_wait::kShortMs);
  if (result != ERR_SUCCESS || !value) return result;
  // 29815 on input 6 of a little-endian board gives 298.15 - 273.15 = 25.0 degrees Celsius;
  // elsewhere the word counts thousandths, so 1234 gives 1.234.
  const float raw = Read16(answer, 6);
  // The little-endian boards report their board temperature on input 6 in hundredths of a kelvin.
  *value = (!m_BigEndian && input == kTemperatureInput) ? raw / 100.0f - 273.15f : raw / 1000.0f;
  return result;
}

int32_t UsbSpectrometer::GetDigIn(uint8_t input, uint8_t* value) {
  std::vector<uint8_t> answer;
  const int32_t result = Request(command::kGetDigIn, {&input, 1}, answer, answer_size::kStatus, answer_wait::kShortMs);
  if (result == ERR_SUCCESS && value) *value = answer[6];
  return result;
}

int32_t UsbSpectrometer::SetAnalogOut(uint8_t output, float value) {
  std::vector<uint8_t> payload{output};
  Put16(payload, protocol::AnalogOutWord(value));
  return SimpleRequest(command::kSetAnalogOut, payload);
}

int32_t UsbSpectrometer::SetDigOut(uint8_t output, uint8_t value) {
  Log().Log(Tag(), "UsbSpectrometer::SetDigOut");
  const uint8_t payload[] = {output, value};
  const int32_t result = SimpleRequest(command::kSetDigOut, payload);
  Log().Log(Tag(), "UsbSpectrometer::SetDigOut > DONE");
  return result;
}

int32_t UsbSpectrometer::SetPwmOut(uint8_t output, uint32_t frequency, uint8_t duty) {
  std::vector<uint8_t> payload{output};
  Put32(payload, frequency);
  payload.push_back(duty);
  return SimpleRequest(command::kSetPwmOut, payload);
}

// ---- Detector EEPROM ---------------------------------------------------------------------------

int32_t UsbSpectrometer::ReadDetectorEeprom(uint32_t keyWord, uint32_t address, uint32_t size, uint8_t* data) {
  // The answer carries the data in one message; a larger size cannot be answered at all.
  if (size > protocol::kMaxPayload || (size > 0 && !data)) return ERR_INVALID_PARAMETER;
  std::vector<uint8_t> payload, answer;
  Put32(payload, keyWord);
  Put32(payload, address);
  Put32(payload, size);
  // For 0 or 1 bytes the answer buffer is still 8 long, so a negative answer, which is 8 bytes, is
  // not cut.
  const std::size_t answerSize = size < 2 ? 8 : size + protocol::kHeaderSize;
  const int32_t result = Request(command::kReadDetectorEeprom, payload, answer, answerSize, answer_wait::kShortMs);
  if (result == ERR_SUCCESS && size > 0) std::memcpy(data, &answer[protocol::kHeaderSize], size);
  return result;
}

int32_t UsbSpectrometer::WriteDetectorEeprom(uint32_t keyWord, uint32_t address, uint32_t size,
                                             const uint8_t* data) {
  // The 12 bytes of key word, address and size share the payload with the data. Subtracting them
  // from the limit, rather than adding them to `size`, keeps a huge `size` from wrapping past the
  // test.
  if (size > protocol::kMaxPayload - kEepromHeader || (size > 0 && !data)) return ERR_INVALID_PARAMETER;
  std::vector<uint8_t> payload;
  Put32(payload, keyWord);
  Put32(payload, address);
  Put32(payload, size);
  if (size > 0) payload.insert(payload.end(), data, data + size);
  return SimpleRequest(command::kWriteDetectorEeprom, payload);
}

// ---- Board-specific shapes ---------------------------------------------------------------------

int32_t UsbSpectrometer::ResetDeviceWith(std::size_t answerSize) {
  return SimpleRequest(command::kResetDevice, {}, answerSize);
}

int32_t UsbSpectrometer::TransferFirmwareBlockWith(uint8_t command, std::size_t answerSize, unsigned waitMs,
                                                   uint32_t position, uint32_t n, const uint8_t* data,
                                                   int32_t* answerWord) {
  // Allocated before the check, because the answer word is read even for a rejected block;
  // answerSize must therefore be at least 10.
  std::vector<uint8_t> answer(answerSize, 0);
  int32_t result = ERR_INVALID_PARAMETER;
  // A block that does not fit one message's length field would go out with a wrapped length.
  if (n <= protocol::kMaxPayload - 4 && (n == 0 || data)) {
    std::vector<uint8_t> payload;
    Put32(payload, position);
    if (n > 0) payload.insert(payload.end(), data, data + n);
    result = Request(command, payload, answer, answerSize, waitMs);
  } else {
    Log().Log(Tag(), "UsbSpectrometer::TransferFirmwareBlock > ERROR: block too long", static_cast<int32_t>(n));
  }
  // The answer word is handed out whatever the result; 0 when no answer arrived.
  if (answerWord) *answerWord = static_cast<int32_t>(Read32(answer, 6));
  return result;
}

int32_t UsbSpectrometer::StartSourceUpdateWith(uint8_t first, uint32_t second) {
  std::vector<uint8_t> payload{first}, answer;
  Put32(payload, second);
  return Request(command::kStartSourceUpdate, payload, answer, answer_size::kStatus, answer_wait::kLongMs);
}

int32_t UsbSpectrometer::GetExtendedVersionWith(uint32_t* a, uint32_t* b, uint32_t* c) {
  std::vector<uint8_t> answer;
  const int32_t result =
      Request(command::kGetExtendedVersion, {}, answer, answer_size::kExtendedVersion, answer_wait::kShortMs);
  // On failure none of the three outputs is written; on success each may be null, and the words
  // lie at 6, 10 and 14.
  if (result != ERR_SUCCESS) return result;
  if (a) *a = Read32(answer, 6);
  if (b) *b = Read32(answer, 10);
  if (c) *c = Read32(answer, 14);
  return result;
}

}  // namespace quorix
