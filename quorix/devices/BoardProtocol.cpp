/*
 * Turns device operations into command messages for a board and the answers back into host
 * structures, for boards of either byte order. An operation builds its payload in wire order,
 * passes it through Request to the channel and reads the answer at fixed offsets once the exchange
 * has succeeded. What differs between boards, such as byte order, padding and answer sizes, comes
 * from the variant. Scan data takes another path: GetMeasurement takes a data message from the
 * channel and decodes it into a record together with its run number, which starting and stopping
 * move on. GetOspIdentity also sets the serial that tags the log lines.
 */
#include "devices/BoardProtocol.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "log/LibraryLog.h"
#include "processing/MeasurementData.h"
#include "processing/ScanDecoding.h"
#include "protocol/ByteOrder.h"
#include "protocol/CommandTable.h"
#include "protocol/IdentifyReply.h"
#include "protocol/MessageProtocol.h"
#include "protocol/RecordLayout.h"

namespace quorix {

namespace {

// Fields of the identity answer (offsets in the answer message).
constexpr std::size_t kIdentityVersions = 6;
// The three version words fill bytes 6 to 17, so the serial starts at 18. It ends at 26, the name
// follows from 27 to 89, byte 90 is not read, and the status is byte 91.
constexpr std::size_t kIdentitySerial = 18;
constexpr std::size_t kIdentitySerialLength = 9;
constexpr std::size_t kIdentityName = 27;
constexpr std::size_t kIdentityNameLength = 63;
constexpr std::size_t kIdentityStatus = 91;
// The little-endian boards report their board temperature on this analog input, in hundredths
// of a kelvin; every other input is in millivolts.
constexpr uint8_t kTemperatureInput = 6;
constexpr std::size_t kEepromHeader = 12;  // key word, address, size
// Size of the position word in front of the firmware data; it counts against the longest block
// that fits a message.
constexpr std::size_t kFirmwarePosition = 4;
// Five words of 4 bytes from offset 6 end at 26, where the texts begin.
constexpr std::size_t kCorvaneWords = 6;
constexpr std::size_t kCorvaneTexts = 26;
// The label takes 4 bytes, which puts the 16-bit values at offset 10.
constexpr std::size_t kTimeLabelOffset = 6;
constexpr std::size_t kNarrowValuesOffset = 10;
// Ports below this are reserved for system services; a board told to listen there is unreachable.
constexpr uint16_t kFirstUserPort = 1024;

// Rounds up to a multiple of 4: 13 becomes 16, and 16 stays 16.
constexpr std::size_t RoundUp4(std::size_t n) { return (n + 3) / 4 * 4; }

// A view of the object's own memory, not a copy: the object must outlive the request that sends
// it, and its layout must be exactly that of the message.
template <typename T>
std::span<const uint8_t> Bytes(const T& value) {
  return {reinterpret_cast<const uint8_t*>(&value), sizeof value};
}

}  // namespace

BoardProtocol::BoardProtocol(std::unique_ptr<BoardChannel> channel, const BoardVariant& variant)
    : m_Variant(variant), m_Channel(std::move(channel)) {}

BoardProtocol::~BoardProtocol() = default;

// Returns a copy made under the lock, so a reader is not disturbed when GetOspIdentity replaces
// the serial.
std::string BoardProtocol::Serial() const {
  std::lock_guard lock(m_SerialMutex);
  return m_Serial;
}

// Serial() takes m_SerialMutex, so this must be called outside any scope that already holds that
// lock.
void BoardProtocol::Log(const std::string& line) const { LibraryLog::Instance().Log(Serial(), Name() + "::" + line); }

// No range check is made: the caller must know that the answer reaches past the offset. That is
// why answers are requested with a fixed size and read after success.
uint16_t BoardProtocol::Read16(const std::vector<uint8_t>& a, std::size_t offset) const {
  return ReadU16(a.data() + offset, m_Variant.bigEndian);
}
uint32_t BoardProtocol::Read32(const std::vector<uint8_t>& a, std::size_t offset) const {
  return ReadU32(a.data() + offset, m_Variant.bigEndian);
}
// Appends at the end, so the order of the Put calls is the order on the wire. The value 0x1234
// goes out as 12 34 to a big-endian board and as 34 12 to the others.
void BoardProtocol::Put16(std::vector<uint8_t>& p, uint16_t v) const {
  p.resize(p.size() + 2);
  WriteU16(p.data() + p.size() - 2, v, m_Variant.bigEndian);
}
void BoardProtocol::Put32(std::vector<uint8_t>& p, uint32_t v) const {
  p.resize(p.size() + 4);
  WriteU32(p.data() + p.size() - 4, v, m_Variant.bigEndian);
}

int32_t BoardProtocol::Request(uint8_t command, std::span<const uint8_t> payload, std::vector<uint8_t>& answer,
                               std::size_t answerSize, unsigned waitMs, bool* delivered) {
  return m_Channel->Exchange(ChannelRequest{command, payload, answerSize, waitMs}, answer, delivered);
}

// For commands where only the result matters: the answer is received, since the channel needs its
// size, and then dropped.
int32_t BoardProtocol::SimpleRequest(uint8_t command, std::span<const uint8_t> payload, std::size_t answerSize) {
  std::vector<uint8_t> answer;
  return Request(command, payload, answer, answerSize, answer_wait::kShortMs);
}

std::size_t BoardProtocol::ScanMessageLength(std::size_t expected) const {
  // Some boards pad the whole message, header included, so the header is added before rounding: a
  // sum of 4110 becomes 4112.
  const std::size_t length = expected + protocol::kHeaderSize;
  return m_Variant.scanMessagesPadded ? RoundUp4(length) : length;
}

bool BoardProtocol::PortCheckFails(const DeviceConfigType& config) const {
  // Boards without an Ethernet port are not checked, so whatever their port bytes hold is
  // accepted.
  if (!m_Variant.hasEthernetPort) return false;
  uint16_t port = 0;
  // Copied out byte by byte because the offset need not be aligned. The port is read in host
  // order, so this check must come before the configuration is swapped for the board. Port 1023
  // fails and 1024 passes.
  std::memcpy(&port, config.m_EthernetSettings + ETHERNET_SETTINGS_PORT_OFFSET, sizeof port);
  return port < kFirstUserPort;
}

// ---- Identity and configuration ----------------------------------------------------------------

int32_t BoardProtocol::GetOspIdentity(OspIdentityType* identity, uint32_t versions[3]) {
  Log("GetOspIdentity");
  std::vector<uint8_t> answer;
  const int32_t result = Request(command::kGetOspIdentity, {}, answer, answer_size::kIdentity, answer_wait::kShortMs);
  if (result != ERR_SUCCESS) {
    Log("GetOspIdentity > FAILED");
    return result;
  }
  // Both outputs are optional; the serial for the log is taken from the answer even when the
  // caller wants neither.
  if (identity) {
    // Cleared first so that whatever the copies below do not cover reads as 0.
    std::memset(identity, 0, sizeof *identity);
    std::memcpy(identity->m_SerialNumber, &answer[kIdentitySerial], kIdentitySerialLength);
    std::memcpy(identity->m_UserFriendlyName, &answer[kIdentityName], kIdentityNameLength);
    identity->m_Status = answer[kIdentityStatus];
  }
  if (versions)
    for (int i = 0; i < 3; ++i) versions[i] = Read32(answer, kIdentityVersions + 4 * i);
  const char* serial = reinterpret_cast<const char*>(&answer[kIdentitySerial]);
  // A serial that uses all nine bytes has no zero byte after it, so the length is limited to the
  // field.
  const std::string tag(serial, strnlen(serial, kIdentitySerialLength));
  {
    // The lock covers the assignment alone; the call into the channel below runs without it.
    std::lock_guard lock(m_SerialMutex);
    m_Serial = tag;
  }
  // The channel gets the same tag, so its lines can be matched with those written here.
  m_Channel->SetLogTag(tag);
  return ERR_SUCCESS;
}

int32_t BoardProtocol::ReceiveConfig(uint8_t command, DeviceConfigType* config) {
  std::vector<uint8_t> answer;
  const int32_t result = Request(command, {}, answer, answer_size::kDeviceConfig, answer_wait::kShortMs);
  // A null config still sends the request and reports its result; there is just nowhere to put the
  // data.
  if (result != ERR_SUCCESS || !config) return result;
  std::memcpy(config, &answer[protocol::kHeaderSize], sizeof *config);
  // Swapped in place after the copy, so the caller sees host order whichever board answered.
  if (m_Variant.bigEndian) SwapDeviceConfigByteOrder(*config);
  return ERR_SUCCESS;
}

int32_t BoardProtocol::SendConfig(uint8_t command, const DeviceConfigType* config) {
  if (!config) return ERR_INVALID_PARAMETER;
  // The swap works on a copy, because the caller's structure is const and must stay in host order.
  DeviceConfigType copy = *config;
  if (m_Variant.bigEndian) SwapDeviceConfigByteOrder(copy);
  return SimpleRequest(command, Bytes(copy));
}

int32_t BoardProtocol::GetDeviceConfig(DeviceConfigType* config) {
  return ReceiveConfig(command::kGetDeviceConfig, config);
}

int32_t BoardProtocol::GetGoldenDeviceConfig(DeviceConfigType* config) {
  return ReceiveConfig(command::kGetGoldenDeviceConfig, config);
}

int32_t BoardProtocol::SetDeviceConfig(const DeviceConfigType* config) {
  // A null config passes this check on purpose of order only: SendConfig refuses it with the same
  // ERR_INVALID_PARAMETER.
  if (config && PortCheckFails(*config)) {
    Log("SetDeviceConfig > ERROR: invalid ethernet port");
    return ERR_INVALID_PARAMETER;
  }
  return SendConfig(command::kSetDeviceConfig, config);
}

int32_t BoardProtocol::SetGoldenDeviceConfig(const DeviceConfigType* config) {
  // The same port rule holds for the golden configuration, which is also refused before anything
  // is sent.
  if (config && PortCheckFails(*config)) {
    Log("SetGoldenDeviceConfig > ERROR: invalid TCP port");
    return ERR_INVALID_PARAMETER;
  }
  return SendConfig(command::kSetGoldenDeviceConfig, config);
}

int32_t BoardProtocol::ResetDeviceConfig() { return SimpleRequest(command::kResetDeviceConfig); }

// ---- Measurement -------------------------------------------------------------------------------

int32_t BoardProtocol::SetMeasConfig(const MeasConfigType* config) {
  if (!config) return ERR_INVALID_PARAMETER;
  // The channel hears of the new configuration before the board does, and also when the board then
  // refuses it.
  m_Channel->MeasurementConfigured();
  MeasConfigType copy = *config;
  if (m_Variant.bigEndian) SwapMeasConfigByteOrder(copy);
  return SimpleRequest(command::kSetMeasConfig, Bytes(copy));
}

int32_t BoardProtocol::SetStartMeasurement(uint16_t scans) {
  Log("SetStartMeasurement > a_Nmsr: " + std::to_string(scans));
  // What the stopped run left in the transport goes first; then the run is counted, before the
  // request, so that whatever arrives from here on belongs to the new run.
  m_Channel->RunStarting();
  // The number moves on even if the start request fails, so a run number is not used twice for two
  // starts.
  m_Channel->NextRun();
  std::vector<uint8_t> payload;
  Put16(payload, scans);
  const int32_t result = SimpleRequest(command::kSetStartMeasurement, payload);
  Log(result == ERR_SUCCESS ? "SetStartMeasurement > DONE"
                            : "SetStartMeasurement > DONE, WITH ERROR " + std::to_string(result));
  return result;
}

int32_t BoardProtocol::SetStopMeasurement() {
  Log("SetStopMeasurement");
  // Counted before the request: a scan that arrives from here on belongs to no run.
  m_Channel->NextRun();
  std::vector<uint8_t> answer;
  // Tells the channel whether the request went out, which the result alone does not say.
  bool delivered = false;
  const int32_t result =
      Request(command::kSetStopMeasurement, {}, answer, answer_size::kStatus, answer_wait::kShortMs, &delivered);
  // The channel has the last word: what it makes of the result and the delivery is what the caller
  // gets.
  return m_Channel->RunStopped(result, delivered);
}

int32_t BoardProtocol::GetMeasurement(MeasurementData* record, std::vector<uint8_t>* buffer) {
  // Reset first, so that when no message is taken the record does not pass off an earlier scan as
  // a new one.
  if (record) record->m_ResultKind = MeasurementData::kResultNothing;
  std::vector<uint8_t> local;
  // A caller that passes its own buffer can keep its memory from call to call; otherwise a local
  // one serves this call.
  std::vector<uint8_t>& message = buffer ? *buffer : local;
  // Decoding happens inside the callback, while the bytes are at hand. With a null record the
  // message is taken all the same and only the decoding is skipped.
  return m_Channel->TakeDataMessage(message, [this, record](std::span<const uint8_t> bytes, uint64_t run) {
    if (!record) return;
    // Set before decoding, so the record names its run even when the message turns out to be
    // unusable.
    record->m_Run = run;
    DecodeDataMessage(bytes, *record);
  });
}

void BoardProtocol::DecodeDataMessage(std::span<const uint8_t> bytes, MeasurementData& record) const {
  const DecodedDataMessage decoded = DecodeIntoRecord(bytes, m_Variant.bigEndian, m_Variant.extendedIds, record);
  // Messages that yielded something end here; the rest of the method only explains in the log why
  // one yielded nothing.
  if (decoded.resultKind != kDataNothing) return;
  // A message too short to hold a command byte is logged with id 0 instead of being read past its
  // end.
  const unsigned id = bytes.size() > protocol::kCommandOffset ? bytes[protocol::kCommandOffset] : 0;
  char text[160];
  // A known message of the wrong length is told apart from an unknown id, and the line gives both
  // the actual and the required length.
  if (decoded.wrongLength)
    std::snprintf(text, sizeof text, "ReadScanMessage > ERROR: data message 0x%02X of %zu bytes is %s than %zu", id,
                  bytes.size(), bytes.size() < decoded.requiredLength ? "shorter" : "longer", decoded.requiredLength);
  else
    std::snprintf(text, sizeof text, "ReadScanMessage > unknown data message 0x%02X of %zu bytes", id, bytes.size());
  Log(text);
}

int32_t BoardProtocol::GetStoreToRamMeasurement(MeasurementData* record) {
  if (!record) return ERR_INVALID_PARAMETER;
  // The configured averages choose the command and the sample width together: 1 fetches 16-bit
  // values, 2 or more fetch 32-bit values.
  const bool wide = record->m_CfgAverages > 1;
  const uint8_t command = wide ? command::kGetStoredScan32 : command::kGetStoredScan16;
  // This count limits both the reads from the answer and the writes to m_Raw.
  const std::size_t count = record->DecodableValues();
  const std::size_t offset = wide ? m_Variant.storedWideValuesOffset : kNarrowValuesOffset;
  const std::size_t sample = wide ? 4 : 2;
  const std::size_t expected = record->m_ExpectedLength;
  // Depending on the variant, the stored answer is padded like a live scan message or is just the
  // header plus the data.
  std::size_t answerSize =
      m_Variant.storedAnswerLikeScan ? ScanMessageLength(expected) : expected + protocol::kHeaderSize;
  // Sized so that every value the record takes lies inside the buffer, whatever the expected
  // length says; values of a shorter answer read as 0.
  answerSize = std::max(answerSize, offset + count * sample);
  std::vector<uint8_t> answer;
  const int32_t result = Request(command, {}, answer, answerSize, answer_wait::kShortMs);
  // A failed request returns before the record's label, averages or values are touched.
  if (result != ERR_SUCCESS) return result;
  record->m_TimeLabel = Read32(answer, kTimeLabelOffset);
  // Taken from the record's own configuration, which also chose the command; the answer is not
  // consulted for it.
  record->m_Averages = record->m_CfgAverages;
  for (std::size_t i = 0; i < count; ++i)
    record->m_Raw[i] = wide ? Read32(answer, offset + 4 * i) : Read16(answer, offset + 2 * i);
  return result;
}

// ---- Settings and I/O --------------------------------------------------------------------------

int32_t BoardProtocol::SetSyncMode(uint8_t mode) { return SimpleRequest(command::kSetSyncMode, {&mode, 1}); }

int32_t BoardProtocol::SetHwTriggeredMode(uint8_t mode) {
  return SimpleRequest(command::kSetHwTriggeredMode, {&mode, 1});
}

int32_t BoardProtocol::SetPrescanMode(uint8_t on) { return SimpleRequest(command::kSetPrescanMode, {&on, 1}); }

int32_t BoardProtocol::SetSensitivityMode(uint32_t mode) {
  std::vector<uint8_t> payload;
  Put32(payload, mode);
  return SimpleRequest(command::kSetSensitivityMode, payload);
}

int32_t BoardProtocol::Heartbeat(const uint32_t* request, uint32_t response[2]) {
  std::vector<uint8_t> payload, answer;
  // A null request is sent as the word 0.
  const uint32_t word = request ? *request : 0;
  Put32(payload, word);
  const int32_t result = Request(command::kHeartbeat, payload, answer, answer_size::kHeartbeat, answer_wait::kShortMs);
  if (result != ERR_SUCCESS) return result;
  // Read even without a response array, because the channel needs this word below.
  const uint32_t first = Read32(answer, 6);
  if (response) {
    response[0] = first;
    response[1] = Read32(answer, 10);
  }
  // Reached only after a successful exchange; the channel gets the word sent and the first word
  // received.
  m_Channel->HeartbeatAnswered(word, first);
  return result;
}

int32_t BoardProtocol::GetAnalogIn(uint8_t input, float* value) {
  std::vector<uint8_t> answer;
  const int32_t result =
      Request(command::kGetAnalogIn, {&input, 1}, answer, answer_size::kStatus, answer_wait::kShortMs);
  if (result != ERR_SUCCESS || !value) return result;
  // On a little-endian board a raw 29815 at the temperature input gives 298.15 - 273.15 = 25
  // degrees Celsius; at any other input a raw 2500 gives 2.5 volts.
  const float raw = Read16(answer, 6);
  *value = (!m_Variant.bigEndian && input == kTemperatureInput) ? raw / 100.0f - 273.15f : raw / 1000.0f;
  return result;
}

int32_t BoardProtocol::GetDigIn(uint8_t input, uint8_t* value) {
  std::vector<uint8_t> answer;
  const int32_t result = Request(command::kGetDigIn, {&input, 1}, answer, answer_size::kStatus, answer_wait::kShortMs);
  // On failure the caller's value stays as it was.
  if (result == ERR_SUCCESS && value) *value = answer[6];
  return result;
}

int32_t BoardProtocol::SetAnalogOut(uint8_t output, float value) {
  std::vector<uint8_t> payload{output};
  Put16(payload, protocol::AnalogOutWord(value));
  return SimpleRequest(command::kSetAnalogOut, payload);
}

int32_t BoardProtocol::SetDigOut(uint8_t output, uint8_t value) {
  Log("SetDigOut");
  const uint8_t payload[] = {output, value};
  const int32_t result = SimpleRequest(command::kSetDigOut, payload);
  Log("SetDigOut > DONE");
  return result;
}

int32_t BoardProtocol::SetPwmOut(uint8_t output, uint32_t frequency, uint8_t duty) {
  // Six bytes go out: the output, the frequency as four bytes in the board's order, then the duty.
  std::vector<uint8_t> payload{output};
  Put32(payload, frequency);
  payload.push_back(duty);
  return SimpleRequest(command::kSetPwmOut, payload);
}

// ---- Firmware ----------------------------------------------------------------------------------

int32_t BoardProtocol::TransferFirmwareBlock(uint32_t position, uint32_t length, const uint8_t* data,
                                             int32_t* answerWord) {
  // Filled with zeros up front, because the answer word is read from offset 6 even when the block
  // is refused and no request is made. The variant's answer size must therefore be at least 10.
  std::vector<uint8_t> answer(m_Variant.firmwareAnswerSize, 0);
  // Stands as the result when the block is refused below, either for its length or for missing
  // data.
  int32_t result = ERR_INVALID_PARAMETER;
  // A block that does not fit one message would go out with a wrapped length.
  if (length <= m_Channel->MaxMessage() - protocol::kHeaderSize - kFirmwarePosition && (length == 0 || data)) {
    std::vector<uint8_t> payload;
    Put32(payload, position);
    // A block of length 0 sends the position alone, and its data pointer may be null.
    if (length > 0) payload.insert(payload.end(), data, data + length);
    result =
        Request(m_Variant.firmwareCommand, payload, answer, m_Variant.firmwareAnswerSize, m_Variant.firmwareWaitMs);
  } else {
    Log("TransferFirmwareBlock > ERROR: block too long " + std::to_string(length));
  }
  // The answer word is handed out whatever the result; 0 when no answer arrived.
  if (answerWord) *answerWord = static_cast<int32_t>(Read32(answer, 6));
  return result;
}

int32_t BoardProtocol::ResetDevice() { return SimpleRequest(command::kResetDevice, {}, m_Variant.resetAnswerSize); }

int32_t BoardProtocol::StartSourceUpdate(uint8_t mode, uint32_t word) {
  std::vector<uint8_t> payload{mode}, answer;
  Put32(payload, word);
  // Waits kLongMs, where the other fixed waits in these methods are kShortMs.
  return Request(command::kStartSourceUpdate, payload, answer, answer_size::kStatus, answer_wait::kLongMs);
}

int32_t BoardProtocol::EnterMaintenanceMode() {
  return SimpleRequest(command::kEnterMaintenanceMode, {}, answer_size::kBare);
}

int32_t BoardProtocol::StartWriteFWToROM() {
  return SimpleRequest(command::kStartWriteFWToROM, {}, answer_size::kBare);
}

int32_t BoardProtocol::QueryWord(uint8_t command, int32_t* word) {
  std::vector<uint8_t> answer;
  const int32_t result = Request(command, {}, answer, answer_size::kWord4050, answer_wait::kShortMs);
  // On failure the word becomes -1, so a caller that polls it cannot mistake an old value for a
  // new one.
  if (word) *word = result == ERR_SUCCESS ? static_cast<int32_t>(Read32(answer, 6)) : -1;
  return result;
}

int32_t BoardProtocol::UpdateFWToROMFinished(int32_t* progress) {
  return QueryWord(command::kUpdateFWToROMFinished, progress);
}

int32_t BoardProtocol::UpdateFWToROMErrors(int32_t* errors) { return QueryWord(command::kUpdateFWToROMErrors, errors); }

// ---- Versions and simulated data ---------------------------------------------------------------

int32_t BoardProtocol::GetExtendedVersion(uint32_t* first, uint32_t* second, uint32_t* third) {
  std::vector<uint8_t> answer;
  const int32_t result =
      Request(command::kGetExtendedVersion, {}, answer, answer_size::kExtendedVersion, answer_wait::kShortMs);
  // A failure leaves all three words untouched; on success each null pointer is simply passed
  // over.
  if (result != ERR_SUCCESS) return result;
  if (first) *first = Read32(answer, 6);
  if (second) *second = Read32(answer, 10);
  if (third) *third = Read32(answer, 14);
  return result;
}

int32_t BoardProtocol::GetExtendedCorvaneVersion(uint32_t words[5], char texts[5][kTextSize]) {
  LibraryLog::Instance().Log("ZO4200");
  std::vector<uint8_t> answer;
  const int32_t result =
      Request(command::kGetExtendedCorvaneVersion, {}, answer, answer_size::kCorvaneVersion, answer_wait::kShortMs);
  if (result != ERR_SUCCESS) return result;
  // Word i lies at 6 + 4 * i, so the last one is at 22. The texts are copied at full size, with no
  // zero byte added.
  for (std::size_t i = 0; i < 5; ++i) {
    if (words) words[i] = Read32(answer, kCorvaneWords + 4 * i);
    if (texts) std::memcpy(texts[i], &answer[kCorvaneTexts + kTextSize * i], kTextSize);
  }
  return result;
}

int32_t BoardProtocol::EnableSimulatedMeasurement(uint8_t on) {
  return SimpleRequest(command::kEnableSimulatedMeasurement, {&on, 1});
}

// ---- Detector EEPROM ---------------------------------------------------------------------------

int32_t BoardProtocol::ReadDetectorEeprom(uint32_t keyWord, uint32_t address, uint32_t size, uint8_t* data) {
  // The answer carries the data in one message; a larger size cannot be answered at all.
  if (size > m_Channel->MaxMessage() - protocol::kHeaderSize || (size > 0 && !data)) return ERR_INVALID_PARAMETER;
  std::vector<uint8_t> payload, answer;
  // Key word, address and size go out in this order, the same three words that start a write.
  Put32(payload, keyWord);
  Put32(payload, address);
  Put32(payload, size);
  // Sizes 0 and 1 ask for an answer of status size; from 2 on it is the header plus the data.
  const std::size_t answerSize = size < 2 ? answer_size::kStatus : size + protocol::kHeaderSize;
  const int32_t result = Request(command::kReadDetectorEeprom, payload, answer, answerSize, answer_wait::kShortMs);
  // With size 0 the data pointer may be null, so the copy is left out.
  if (result == ERR_SUCCESS && size > 0) std::memcpy(data, &answer[protocol::kHeaderSize], size);
  return result;
}

int32_t BoardProtocol::WriteDetectorEeprom(uint32_t keyWord, uint32_t address, uint32_t size, const uint8_t* data) {
  // The data shares its message with three words of 4 bytes, so the longest write is 12 bytes
  // shorter than the longest read.
  if (size > m_Channel->MaxMessage() - protocol::kHeaderSize - kEepromHeader || (size > 0 && !data))
    return ERR_INVALID_PARAMETER;
  std::vector<uint8_t> payload;
  Put32(payload, keyWord);
  Put32(payload, address);
  Put32(payload, size);
  if (size > 0) payload.insert(payload.end(), data, data + size);
  return SimpleRequest(command::kWriteDetectorEeprom, payload);
}

// ---- Network identity --------------------------------------------------------------------------

int32_t BoardProtocol::GetIpConfig(uint8_t config[kIpConfigSize]) {
  std::vector<uint8_t> answer;
  const int32_t result = Request(command::kGetIpConfig, {}, answer, answer_size::kIpConfig, answer_wait::kShortMs);
  // Copied as raw bytes without any swap. The pointer is not checked, so the caller must supply
  // kIpConfigSize bytes.
  if (result == ERR_SUCCESS) std::memcpy(config, &answer[protocol::kHeaderSize], kIpConfigSize);
  return result;
}

int32_t BoardProtocol::GetEthIdentity(EthDeviceType* identity) {
  std::vector<uint8_t> answer;
  const int32_t result =
      Request(command::kGetEthIdentity, {}, answer, answer_size::kEthIdentity, answer_wait::kShortMs);
  if (result != ERR_SUCCESS) return result;
  const auto reply = ParseIdentifyReply(answer.data(), answer.size());
  // An answer that arrived but cannot be parsed is a failure of its own, and the caller's identity
  // is left untouched.
  if (!reply) return ERR_INVALID_REPLY;
  // The type is fixed here and not read from the answer. Fields not assigned below keep what the
  // caller had in them.
  identity->m_InterfaceType = INTERFACE_ETH4300;
  std::memcpy(identity->m_SerialNumber, reply->m_Serial, sizeof identity->m_SerialNumber);
  identity->m_Port = reply->m_ControlPort;
  identity->m_DeviceStatus = reply->m_Status;
  identity->m_LocalIp = reply->m_HostIp;
  return ERR_SUCCESS;
}

int32_t BoardProtocol::GetHwTestReport(HwTestReportType* report) {
  // Ties the structure to the answer size at compile time, so that a change to either one cannot
  // make the copy below run past the requested answer.
  static_assert(sizeof(HwTestReportType) + protocol::kHeaderSize == answer_size::kHwTestReport);
  std::vector<uint8_t> answer;
  const int32_t result =
      Request(command::kGetHwTestReport, {}, answer, answer_size::kHwTestReport, answer_wait::kShortMs);
  if (result == ERR_SUCCESS) std::memcpy(report, &answer[protocol::kHeaderSize], sizeof *report);
  return result;
}

}  // namespace quorix
