/*
 * Plays a spectrometer board in memory: it answers a host's commands and makes synthetic scans on
 * a clock thread. Receive parses a message, runs an installed handler or Handle, and has Answer
 * and Shape frame the result, where injected faults alter it. Late messages wait in m_Delayed for
 * ClockLoop, which also calls MaybeGenerateScan to send or store scans. m_Mutex guards the board's
 * state and is taken through HostLock by callers, so that the clock lets them go first;
 * m_LinkMutex guards the link and is taken second. Messages are dropped until Attach gives a link,
 * and Stop ends the thread.
 */
#include "boardemu/BoardModel.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "boardemu/RecordImage.h"

namespace boardemu {

namespace {

// The kind is a message's byte 0 and the command or id its byte 4. 0xC0 counts as an
// acknowledgement only in a message of the data kind.
constexpr uint8_t kKindRequest = 0x20;
constexpr uint8_t kKindData = 0x21;
constexpr uint8_t kAck = 0xC0;
// Kind, zero, 16-bit little-endian length, command or id, zero. The length counts from byte 4 on,
// so a whole message is length + 4 bytes.
constexpr std::size_t kHeader = 6;

// Board error codes the model answers with.
constexpr uint8_t kCodeInvalidParameter = 1;
constexpr uint8_t kCodeInvalidPassword = 2;
constexpr uint8_t kCodeNotSupported = 3;
constexpr uint8_t kCodeInvalidPixelRange = 6;
constexpr uint8_t kCodeNoSpectraInRam = 11;
constexpr uint8_t kCodeInvalidState = 12;

// The two highest counts of a start request have meanings of their own, which leaves 65533 as the
// longest counted run.
constexpr uint16_t kStartContinuous = 0xFFFF;
constexpr uint16_t kStartStatusMode = 0xFFFE;
constexpr std::size_t kEepromSize = 4096;
// Both logs fill a 2056-byte block: 8 bytes before the entries, then 2048 entries of one byte or
// 1024 of two. The running counter lies at byte 4.
constexpr std::size_t kStateEntries = 2048, kEventEntries = 1024, kLogEntries = 8, kLogCounter = 4;
// Indexed by the control request number, so the order matters; kStateBlock and kEventBlock are
// positions in this list.
constexpr std::size_t kControlSizes[] = {10, 32, 2056, 2056, 20};
constexpr int kStateBlock = 2, kEventBlock = 3;

bool IsLittleEndian4xxx(Variant v) { return v == Variant::Usb4200 || v == Variant::Usb4300 || v == Variant::Eth4300; }

// Little-endian whatever the variant, unlike Get32, because the control blocks have a fixed byte
// order.
uint32_t LittleEndianU32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void StoreLittleEndianU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

// The network variant has no USB product id and gets 0.
uint16_t ProductId(Variant variant) {
  switch (variant) {
    case Variant::Usb4100:
      return 0x0667;
    case Variant::Usb4050:
      return 0x0668;
    case Variant::Usb4300:
      return 0x0669;
    case Variant::Usb4200:
      return 0x0670;
    case Variant::Eth4300:
      return 0;
  }
  return 0;
}

bool IsBigEndian(Variant variant) { return variant == Variant::Usb4100 || variant == Variant::Usb4050; }

// The number of shielded pixels whose values come before the lit ones in a scan. A detector type
// not listed has none, so its scans start directly with the start pixel.
std::size_t DarkValueCount(uint8_t type) {
  switch (type) {
    case 3:
    case 10:
      return 18;
    case 5:
      return 13;
    case 9:
      return 8;
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
      return 4;
    case 29:
    case 30:
      return 64;
    default:
      return 0;
  }
}

// Everything not set here is zero, which gives start pixel 0, no store-to-RAM and scans that must
// be acknowledged. The pixel count must be at least 1, since the stop pixel is the count less one.
std::shared_ptr<DeviceConfigType> DefaultConfig(uint8_t detectorType, uint16_t pixels) {
  auto c = std::make_shared<DeviceConfigType>();
  std::memset(c.get(), 0, sizeof *c);
  c->m_ConfigLength = DEVICE_CONFIG_LENGTH;
  c->m_ConfigVersion = 1;
  // Copies at most one byte less than the field holds; the memset has already put the closing zero
  // there.
  std::strncpy(c->m_UserFriendlyName, "Emulated spectrometer", sizeof c->m_UserFriendlyName - 1);
  c->m_Detector.m_SensorType = detectorType;
  c->m_Detector.m_NrPixels = pixels;
  c->m_Detector.m_WavelengthFit[0] = 200.0f;
  c->m_Detector.m_WavelengthFit[1] = 0.4f;
  c->m_MeasConfig.m_StopPixel = static_cast<uint16_t>(pixels - 1);
  c->m_MeasConfig.m_IntegrationTime = 10.0f;
  c->m_MeasConfig.m_NrAverages = 1;
  const uint16_t port = 2400;
  // The port goes in as the host's own bytes, 60 09 for 2400 on a little-endian machine, because
  // the encoder carries the network settings without reordering them.
  std::memcpy(c->m_EthernetSettings + ETHERNET_SETTINGS_PORT_OFFSET, &port, sizeof port);
  return c;
}

// The options' record is copied, so commands that change the configuration do not reach the
// caller's. The golden copy is taken from m_Config, and members are initialised in declaration
// order, so m_Options, m_Config and m_Golden must be declared in that order.
BoardModel::BoardModel(BoardOptions options)
    : m_Options(std::move(options)),
      m_Config(std::make_unique<DeviceConfigType>(m_Options.config ? *m_Options.config : *DefaultConfig())),
      m_Golden(std::make_unique<DeviceConfigType>(*m_Config)),
      m_Eeprom(kEepromSize, 0xFF) {
  // The measurement settings in use are a separate copy from here on; a later change of the
  // configuration record leaves them as they are.
  m_Meas = m_Config->m_MeasConfig;
  for (std::size_t size : kControlSizes) m_ControlBlocks.emplace_back(size, 0);
  // Unused event entries read 0xFF while the 8 bytes before them, the counter included, stay zero.
  // The state log starts with zeros throughout.
  std::fill(m_ControlBlocks[kEventBlock].begin() + kLogEntries, m_ControlBlocks[kEventBlock].end(), 0xFF);
  SetProtocolVersions(1, 3, 2, 0);
  // Started last, because the thread uses the other members at once.
  m_Clock = std::thread(&BoardModel::ClockLoop, this);
}

BoardModel::~BoardModel() { Stop(); }

// The link is not owned. It must live until Stop has returned or another link, or null, has been
// attached.
void BoardModel::Attach(BoardLink* link) {
  std::lock_guard lock(m_LinkMutex);
  m_Link = link;
}

void BoardModel::Stop() {
  {
    // The flag is set under the lock, so the clock cannot miss it between its test and its wait.
    // The lock is released before the join, since the clock needs it to finish. A second call
    // finds nothing to join, which lets the destructor follow an explicit Stop.
    const auto lock = HostLock();
    m_Stopped = true;
  }
  m_ClockCond.notify_all();
  if (m_Clock.joinable()) m_Clock.join();
  std::lock_guard lock(m_LinkMutex);
  m_Link = nullptr;
}

void BoardModel::Emit(std::vector<Outgoing> out) {
  // Held for the whole batch, so Attach and Stop cannot take the link away during a send. Callers
  // may already hold m_Mutex; taking the two in the opposite order elsewhere could deadlock.
  std::lock_guard lock(m_LinkMutex);
  if (!m_Link) return;
  for (auto& o : out) m_Link->SendToHost(std::move(o.bytes), o.data);
}

// ---- Byte order ------------------------------------------------------------------------------

void BoardModel::Put16(std::vector<uint8_t>& p, uint16_t v) const {
  if (BigEndian())
    p.insert(p.end(), {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)});
  else
    p.insert(p.end(), {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)});
}

void BoardModel::Put32(std::vector<uint8_t>& p, uint32_t v) const {
  // Byte i comes from shift 24 - 8i or 8i: 0x01020304 is sent as 01 02 03 04 by a big-endian board
  // and as 04 03 02 01 by a little-endian one.
  for (int i = 0; i < 4; ++i) p.push_back(static_cast<uint8_t>(v >> (BigEndian() ? 24 - 8 * i : 8 * i)));
}

// Neither reader checks the range; the caller must have made sure that 2 or, for Get32, 4 bytes
// follow the offset.
uint16_t BoardModel::Get16(std::span<const uint8_t> p, std::size_t o) const {
  return BigEndian() ? static_cast<uint16_t>(p[o] << 8 | p[o + 1]) : static_cast<uint16_t>(p[o + 1] << 8 | p[o]);
}

uint32_t BoardModel::Get32(std::span<const uint8_t> p, std::size_t o) const {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= uint32_t{p[o + i]} << (BigEndian() ? 24 - 8 * i : 8 * i);
  return v;
}

// ---- Faults ----------------------------------------------------------------------------------

namespace {
// Sets what the kinds have in common; the data flag, repeat count, length field and junk keep
// their defaults until a factory or modifier changes them.
Fault MakeFault(Fault::Kind kind, uint8_t command, int value) {
  Fault f;
  f.kind = kind;
  f.command = command;
  f.value = value;
  return f;
}
}  // namespace

// The length field is sent as given in place of the computed one, so an answer can carry a length
// that does not match its bytes.
Fault Fault::NegativeAnswer(uint8_t command, int boardCode, uint16_t lengthField) {
  Fault f = MakeFault(Kind::kNegativeAnswer, command, boardCode);
  f.lengthField = lengthField;
  return f;
}
Fault Fault::WrongId(uint8_t command, uint8_t id) { return MakeFault(Kind::kWrongId, command, id); }
Fault Fault::NoAnswer(uint8_t command) { return MakeFault(Kind::kNoAnswer, command, 0); }
Fault Fault::LateAnswer(uint8_t command, int delayMs) { return MakeFault(Kind::kLateAnswer, command, delayMs); }
Fault Fault::ShortMessage(uint8_t command, int payloadBytes) {
  return MakeFault(Kind::kShortMessage, command, payloadBytes);
}
Fault Fault::OversizeMessage(uint8_t command, int extraBytes) {
  return MakeFault(Kind::kOversizeMessage, command, extraBytes);
}
Fault Fault::JunkBefore(uint8_t command, std::vector<uint8_t> junk) {
  Fault f = MakeFault(Kind::kJunkBefore, command, 0);
  f.junk = std::move(junk);
  return f;
}
// Returns a changed copy, so calls can be chained. Once the flag is set the fault matches data
// messages only, and its command no longer counts.
Fault Fault::OnData() const {
  Fault f = *this;
  f.data = true;
  return f;
}
// The number of matching messages the fault alters before it is removed. The count is lowered
// after use, so 0 still hits one message.
Fault Fault::Times(int n) const {
  Fault f = *this;
  f.times = n;
  return f;
}

// ---- Messages out ----------------------------------------------------------------------------

std::optional<BoardModel::Outgoing> BoardModel::Shape(uint8_t kind, uint8_t id, std::vector<uint8_t> payload, bool data,
                                                      uint8_t requestCommand) {
  // Every message passes here except those of SendRaw. The caller must hold m_Mutex, because a
  // fault is used up on the way. An empty result means that nothing is to be sent.
  Outgoing out{{}, data, Clock::now()};
  std::vector<uint8_t> junk;
  std::optional<uint16_t> lengthOverride;
  // Only the first match in order of injection applies; a second fault for the same command waits
  // until the first is used up.
  auto fault = std::find_if(m_Faults.begin(), m_Faults.end(), [&](const Fault& f) {
    return f.data == data && (data || f.command == Fault::kAnyCommand || f.command == requestCommand);
  });
  if (fault != m_Faults.end()) {
    switch (fault->kind) {
      case Fault::Kind::kNegativeAnswer:
        id = 0x00;
        payload = {static_cast<uint8_t>(fault->value), 0x00};
        lengthOverride = fault->lengthField;
        break;
      case Fault::Kind::kWrongId:
        id = static_cast<uint8_t>(fault->value);
        break;
      case Fault::Kind::kNoAnswer:
        break;
      case Fault::Kind::kLateAnswer:
        out.due += std::chrono::milliseconds(fault->value);
        break;
      case Fault::Kind::kShortMessage:
        // Can only shorten: a value above the payload's size leaves it whole. The length field is
        // computed afterwards and so agrees with the shortened payload.
        payload.resize(std::min<std::size_t>(payload.size(), fault->value));
        break;
      case Fault::Kind::kOversizeMessage:
        payload.insert(payload.end(), static_cast<std::size_t>(fault->value), 0xEE);
        break;
      case Fault::Kind::kJunkBefore:
        junk = fault->junk;
        break;
    }
    // Read before the erase, which invalidates the iterator. A suppressed message also uses up one
    // of the fault's times.
    const bool drop = fault->kind == Fault::Kind::kNoAnswer;
    if (--fault->times <= 0) m_Faults.erase(fault);
    if (drop) return std::nullopt;
  }
  // The 2 extra bytes are the id and the zero after it: a 4-byte payload gives length 6 and a
  // message of 10 bytes.
  const std::size_t length = lengthOverride ? *lengthOverride : payload.size() + 2;
  std::vector<uint8_t> message = {kind, 0x00, static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
                                  id,   0x00};
  message.insert(message.end(), payload.begin(), payload.end());
  const bool pad = m_Options.padOutgoing.value_or(m_Options.variant == Variant::Usb4300);
  // Rounds up to a multiple of 4, so 10 bytes become 12. The length field keeps the unpadded size,
  // which lets the receiver drop the filler, and junk put in front is not counted in the rounding.
  if (pad) message.resize((message.size() + 3) / 4 * 4, 0x00);
  out.bytes = std::move(junk);
  out.bytes.insert(out.bytes.end(), message.begin(), message.end());
  return out;
}

std::optional<BoardModel::Outgoing> BoardModel::Answer(uint8_t command, const HandlerResult& result) {
  // A refusal carries id 0 instead of the command's, with the error code and a zero as payload. A
  // success sets the command's top bit, so 0x13 is answered by 0x93.
  if (result.errorCode != 0) return Shape(kKindRequest, 0x00, {result.errorCode, 0x00}, false, command);
  return Shape(kKindRequest, static_cast<uint8_t>(command | 0x80), result.payload, false, command);
}

void BoardModel::SendRaw(std::vector<uint8_t> bytes, bool data) {
  // Goes straight to the link without m_Mutex: no framing, no faults, and no fixed order relative
  // to messages the model is sending.
  Emit({Outgoing{std::move(bytes), data, Clock::now()}});
}

// ---- Messages in -----------------------------------------------------------------------------

void BoardModel::Receive(std::span<const uint8_t> message) {
  auto lock = HostLock();
  // Recorded before any check, so messages that are too short or of an unknown kind show up in
  // Received as well.
  m_Received.emplace_back(message.begin(), message.end());
  if (message.size() < kHeader) return;
  const uint8_t kind = message[0];
  const uint8_t command = message[4];
  const std::size_t length = std::size_t{message[2]} | std::size_t{message[3]} << 8;
  // The payload ends where the length field says, but not past what arrived and not before the
  // header's end. Length 6 in a 12-byte message gives end 10 and a 4-byte payload, without the 2
  // padding bytes; a length of 0 gives an empty payload.
  const std::size_t end = std::min(message.size(), std::max(length + 4, kHeader));
  const std::span<const uint8_t> payload = message.subspan(kHeader, end - kHeader);

  // Frees the clock to make the next scan and wakes it, since it has no deadline while it waits
  // for this. An acknowledgement gets no answer and is counted even when none was awaited.
  if (kind == kKindData && command == kAck) {
    ++m_Acks;
    m_AwaitingAck = false;
    m_ClockCond.notify_all();
    return;
  }
  if (kind != kKindRequest) return;

  HandlerResult result;
  if (auto handler = m_Handlers.find(command); handler != m_Handlers.end()) {
    // Copied and called without the lock, so the handler may use the model's own methods, which
    // take it, and another thread may replace the handler meanwhile. The payload views the
    // caller's bytes, which stay valid during the call.
    const CommandHandler call = handler->second;
    lock.unlock();
    result = call(payload);
    lock = HostLock();
  } else {
    result = Handle(command, payload);
  }
  auto answer = Answer(command, result);
  // A fault suppressed the answer, but the command itself has been carried out.
  if (!answer) return;
  if (answer->due > Clock::now()) {
    // The clock may be asleep until a later time or without a deadline, so it has to be woken to
    // take this one into account.
    m_Delayed.push_back(std::move(*answer));
    m_ClockCond.notify_all();
    return;
  }
  // Sent under the model's lock, as the clock thread sends its scans: the host gets every message in the
  // order the board decided on it (the answer to a start before that start's first scan). The links only
  // queue what they are given and never call back into the model.
  Emit({std::move(*answer)});
}

// Decides by variant before Handle looks at the payload, so a command the board lacks is refused
// as not supported even when its payload is malformed too. A handler installed for the command
// bypasses this test.
bool BoardModel::Supports(uint8_t c) const {
  const Variant v = m_Options.variant;
  const bool le = IsLittleEndian4xxx(v);
  const bool is4300 = v == Variant::Usb4300 || v == Variant::Eth4300;
  switch (c) {
    case 0x01:
    case 0x02:
    case 0x05:
    case 0x06:
    case 0x07:
    case 0x08:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x0F:
    case 0x10:
    case 0x13:
    case 0x19:
    case 0x1A:
    case 0x1B:
    case 0x1C:
    case 0x32:
    case 0x33:
    case 0x47:
    case 0x48:
      return true;
    case 0x20:
    case 0x21:
    case 0x46:
      return le;
    case 0x22:
    case 0x49:
      return v == Variant::Usb4200;
    case 0x40:
    case 0x41:
    case 0x42:
    case 0x43:
    case 0x44:
      return v == Variant::Usb4050;
    case 0x45:
      return le || v == Variant::Usb4050;
    case 0x50:
    case 0x51:
      return is4300;
    default:
      return false;
  }
}

// Runs with m_Mutex held, so nothing called from here may take HostLock again. Each case checks
// the payload's size before reading it, as Get16 and Get32 do not.
HandlerResult BoardModel::Handle(uint8_t command, std::span<const uint8_t> p) {
  if (!Supports(command)) return {kCodeNotSupported, {}};
  const HandlerResult ok{};
  const HandlerResult invalid{kCodeInvalidParameter, {}};
  HandlerResult r;
  switch (command) {
    case 0x01:
      return SendConfig(*m_Config);
    case 0x02:
      return ReceiveConfig(p, *m_Config);
    case 0x05: {
      // Decoded into a local first, so refused settings leave those in use untouched. With 2048
      // pixels the highest stop pixel accepted is 2047.
      MeasConfigType m;
      if (!DecodeMeasConfig(p, BigEndian(), m)) return invalid;
      if (m.m_StartPixel > m.m_StopPixel || m.m_StopPixel >= m_Config->m_Detector.m_NrPixels)
        return {kCodeInvalidPixelRange, {}};
      m_Meas = m;
      return ok;
    }
    case 0x06:
      return StartMeasurement(p);
    case 0x07:
      return ReadStoredScan(false);
    case 0x08:
      return ReadStoredScan(true);
    case 0x0A:
      if (p.empty()) return invalid;
      return {0, {m_DigitalIn[p[0]]}};
    case 0x0B:
      if (p.size() < 2) return invalid;
      m_DigitalOut[p[0]] = p[1];
      return ok;
    case 0x0C:
      if (p.empty()) return invalid;
      Put16(r.payload, m_AnalogIn[p[0]]);
      return r;
    case 0x0D:
      if (p.size() < 3) return invalid;
      m_AnalogOut[p[0]] = Get16(p, 1);
      return ok;
    case 0x0F:
      return StopMeasurement();
    case 0x10:
      if (p.size() < 6) return invalid;
      // Byte 0 selects the output, bytes 1 to 4 hold a 32-bit value in the board's order and byte
      // 5 the last setting.
      m_Pwm[p[0]] = {Get32(p, 1), p[5]};
      return ok;
    case 0x13:
      return Identity();
    case 0x19:
    case 0x1A:
    case 0x1C:
      // The three commands share one shape, a single byte stored as it is; the conditional below
      // picks the member it goes to.
      if (p.empty()) return invalid;
      (command == 0x19 ? m_SyncMode : command == 0x1A ? m_HwTriggered : m_Prescan) = p[0];
      return ok;
    case 0x22:
      if (p.empty()) return invalid;
      m_Simulated = p[0] != 0;
      return ok;
    case 0x1B:
      if (p.size() < 4) return invalid;
      m_Sensitivity = Get32(p, 0);
      return ok;
    case 0x20:
      return p.size() < 5 ? invalid : ok;
    case 0x41:
      // This command needs 0x40 first and then writes exactly as 0x21 does.
      if (!m_Maintenance) return {kCodeInvalidState, {}};
      [[fallthrough]];
    case 0x21: {
      if (p.size() < 4) return invalid;
      const uint32_t position = Get32(p, 0);
      const std::size_t n = p.size() - 4;
      // Blocks may come in any order: the image grows to the end of the furthest one, and gaps
      // read as zero. The answer is the position after this block, so 128 bytes at 256 give 384.
      if (m_Firmware.size() < position + n) m_Firmware.resize(position + n);
      std::copy(p.begin() + 4, p.end(), m_Firmware.begin() + position);
      Put32(r.payload, static_cast<uint32_t>(position + n));
      return r;
    }
    case 0x32:
      return SendConfig(*m_Golden);
    case 0x33:
      return ReceiveConfig(p, *m_Golden);
    case 0x40:
      m_Maintenance = true;
      return ok;
    case 0x42:
      return m_Maintenance ? ok : HandlerResult{kCodeInvalidState, {}};
    case 0x43:
      Put32(r.payload, 100);
      return r;
    case 0x44:
      Put32(r.payload, 0);
      return r;
    case 0x45:
      // Ends the run at once. Unlike a stop command, it sends no count for an interrupted
      // store-to-RAM run.
      m_Measuring = m_Storing = m_AwaitingAck = false;
      return ok;
    case 0x46:
      for (uint32_t w : m_Options.extendedVersion) Put32(r.payload, w);
      return r;
    case 0x47:
      if (p.size() < 4) return invalid;
      // The configured response comes first, then the request's first four bytes are echoed, so
      // the host can match the answer to its request.
      Put32(r.payload, m_Options.heartbeatResponse);
      Put32(r.payload, Get32(p, 0));
      return r;
    // Goes back to the golden record, which command 0x33 can replace. The measurement settings in
    // use are not reset with it.
    case 0x48:
      *m_Config = *m_Golden;
      return ok;
    case 0x49:
      // Five numbers, then five texts of 12 bytes each, filled up with zeros: 20 + 60 = 80 bytes
      // in all.
      for (uint32_t i = 1; i <= 5; ++i) Put32(r.payload, 0x01000000 + i);
      for (int i = 1; i <= 5; ++i) {
        char text[12] = {};
        std::snprintf(text, sizeof text, "EMU-TEXT-%d", i);
        r.payload.insert(r.payload.end(), text, text + sizeof text);
      }
      return r;
    case 0x50:
    case 0x51:
      return Eeprom(command, p);
    default:
      return {kCodeNotSupported, {}};
  }
}

HandlerResult BoardModel::Identity() const {
  HandlerResult r;
  Put32(r.payload, m_Options.firmwareVersion);
  Put32(r.payload, m_Options.fpgaVersion);
  Put32(r.payload, m_Options.hardwareVersion);
  // Fixed widths give an answer of 12 + 9 + 64 + 1 = 86 bytes. Shorter texts are filled with zeros
  // and longer ones cut; a text of full width has no closing zero.
  char serial[9] = {}, name[64] = {};
  std::memcpy(serial, m_Options.serial.data(), std::min(m_Options.serial.size(), sizeof serial));
  std::memcpy(name, m_Options.friendlyName.data(), std::min(m_Options.friendlyName.size(), sizeof name));
  r.payload.insert(r.payload.end(), serial, serial + sizeof serial);
  r.payload.insert(r.payload.end(), name, name + sizeof name);
  r.payload.push_back(m_Options.status);
  return r;
}

HandlerResult BoardModel::SendConfig(const DeviceConfigType& source) const {
  return {0, EncodeDeviceConfig(source, BigEndian())};
}

HandlerResult BoardModel::ReceiveConfig(std::span<const uint8_t> p, DeviceConfigType& target) {
  if (!DecodeDeviceConfig(p, BigEndian(), target)) return {kCodeInvalidParameter, {}};
  return {};
}

HandlerResult BoardModel::Eeprom(uint8_t command, std::span<const uint8_t> p) {
  // Key, address and size, 32 bits each, come before any data. 0x50 writes the bytes that follow
  // and 0x51 reads.
  if (p.size() < 12) return {kCodeInvalidParameter, {}};
  const uint32_t key = Get32(p, 0), address = Get32(p, 4), size = Get32(p, 8);
  // A key word of 0 in the options turns the check off. A wrong key is reported before a wrong
  // address.
  if (m_Options.eepromKeyWord != 0 && key != m_Options.eepromKeyWord) return {kCodeInvalidPassword, {}};
  // Compared by subtraction, so that address + size cannot wrap at 32 bits. The first test keeps
  // the subtraction from going below zero. From address 4000 at most 96 bytes are allowed.
  if (address > m_Eeprom.size() || size > m_Eeprom.size() - address) return {kCodeInvalidParameter, {}};
  if (command == 0x50) {
    if (p.size() != 12 + size) return {kCodeInvalidParameter, {}};
    std::copy(p.begin() + 12, p.end(), m_Eeprom.begin() + address);
    return {};
  }
  return {0, std::vector<uint8_t>(m_Eeprom.begin() + address, m_Eeprom.begin() + address + size)};
}

// ---- Measurement -----------------------------------------------------------------------------

bool BoardModel::WideSamples(const MeasConfigType& m) {
  // Averaged scans are sent as sums, which can pass 16 bits: two readings of 65535 make 131070.
  // The one trigger combination gets wide samples even without averaging.
  return m.m_NrAverages > 1 || (m.m_TriggerMode == 1 && m.m_TriggerSourceType == 1);
}

std::size_t BoardModel::ValueCount(const DeviceConfigType& c, const MeasConfigType& m) {
  // Without this test a reversed range would wrap to a huge count. Pixels 0 to 2047 on a type 3
  // detector give 2048 + 18 = 2066 values.
  if (m.m_StopPixel < m.m_StartPixel) return 0;
  return std::size_t{m.m_StopPixel} - m.m_StartPixel + 1 + DarkValueCount(c.m_Detector.m_SensorType);
}

namespace {

// A scan as the detector gives it: the converter's offset, which the shielded dark pixels show alone,
// plus the light a pixel collects, which grows with the integration time (`light` is what it collects
// in kReferenceMs); a single scan never reads above the converter's full scale. Summed over the
// averages with 32-bit samples.
constexpr double kOffsetCounts = 500;
constexpr double kReferenceMs = 10;  // the default configuration's integration time
constexpr uint32_t kFullScale = 0xFFFF;

uint32_t DetectorValue(const MeasConfigType& m, double light, uint32_t scanNumber) {
  // A negative or non-finite time counts as 0, which leaves the offset alone. For light 30500, 10
  // ms gives 31000 counts, 20 ms gives 61500, and 30 ms would give 92000 and stops at 65535.
  const double ms = std::isfinite(m.m_IntegrationTime) ? std::max(0.0, static_cast<double>(m.m_IntegrationTime)) : 0;
  const double single = std::min(kOffsetCounts + light * ms / kReferenceMs, static_cast<double>(kFullScale));
  // The scan number adds 0 to 7 counts, so successive scans differ in a predictable way. The limit
  // is applied again because this can pass full scale, and it comes before the multiplication, so
  // that a sum saturates at full scale times the averages.
  const uint32_t value = std::min<uint32_t>(static_cast<uint32_t>(std::lround(single)) + scanNumber % 8, kFullScale);
  return BoardModel::WideSamples(m) ? value * std::max<uint32_t>(m.m_NrAverages, 1) : value;
}

}  // namespace

uint32_t BoardModel::SampleValue(const DeviceConfigType& c, const MeasConfigType& m, std::size_t i,
                                 uint32_t scanNumber) {
  // The dark values come first, so index i stands for a lit pixel only from here on. Alternate
  // dark values differ by 20 counts, giving 500 and 520 before the scan's own variation.
  const std::size_t dark = DarkValueCount(c.m_Detector.m_SensorType);
  if (i < dark) {
    // Shielded from the light: the offset whatever the integration time.
    const uint32_t value = static_cast<uint32_t>(kOffsetCounts) + 20 * static_cast<uint32_t>(i % 2) + scanNumber % 8;
    return WideSamples(m) ? value * std::max<uint32_t>(m.m_NrAverages, 1) : value;
  }
  const double pixel = static_cast<double>(m.m_StartPixel + (i - dark));
  // One bell-shaped peak in the middle of the detector: centre 1024 and width 102.4 for 2048
  // pixels, with light 30500 at the top. The minimum width of 1 avoids a division by zero when the
  // pixel count is 0.
  const double centre = c.m_Detector.m_NrPixels / 2.0;
  const double width = std::max(c.m_Detector.m_NrPixels / 20.0, 1.0);
  const double x = (pixel - centre) / width;
  return DetectorValue(m, 500.0 + 30000.0 * std::exp(-x * x), scanNumber);
}

uint32_t BoardModel::TimeLabel(uint32_t scanNumber) const {
  // From the run's start rather than added up scan by scan, so that a step of a fraction of 10 µs does not
  // drift; the board's counter wraps at 32 bits.
  const double perScan =
      static_cast<double>(m_Meas.m_IntegrationTime) * std::max<uint32_t>(m_Meas.m_NrAverages, 1) * 100;
  // In units of 10 µs: 10 ms without averaging is 1000 per scan, so scan 3 is labelled 3000 after
  // the first label. A time that is not positive and finite gives every scan the first label.
  const double since = std::isfinite(perScan) && perScan > 0 ? std::round(perScan * scanNumber) : 0;
  // Reduced before the cast, because converting a double beyond 32 bits is undefined; the unsigned
  // addition then wraps by itself.
  return m_Options.firstTimeLabel + static_cast<uint32_t>(std::fmod(since, 4294967296.0));
}

BoardModel::Clock::duration BoardModel::ScanPeriod() const {
  // A fixed period from the options overrides the computed one. Otherwise 10 ms with 5 averages
  // and a speed-up of 10 gives a scan every 5 ms.
  if (m_Options.scanPeriod.count() > 0) return m_Options.scanPeriod;
  double ms = static_cast<double>(m_Meas.m_IntegrationTime) * std::max<uint32_t>(m_Meas.m_NrAverages, 1) /
              (m_Options.speedUp > 0 ? m_Options.speedUp : 1.0);
  // Must come before the clamp, which would let a NaN through. The lower limit keeps an
  // integration time of 0 from making the clock spin.
  if (!std::isfinite(ms)) ms = 1.0;
  ms = std::clamp(ms, 0.05, 60000.0);
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(ms));
}

HandlerResult BoardModel::StartMeasurement(std::span<const uint8_t> p) {
  if (p.size() < 2) return {kCodeInvalidParameter, {}};
  const uint16_t count = Get16(p, 0);
  // Refused before any state changes, so a run in progress carries on.
  if (count == kStartStatusMode && IsBigEndian(m_Options.variant)) return {kCodeNotSupported, {}};
  m_StatusMode = count == kStartStatusMode;
  // -1 stands for no limit: the countdown touches only values above 0.
  m_Remaining = (count == kStartContinuous || m_StatusMode) ? -1 : count;
  // The length of a storing run comes from the measurement settings; the request's count then
  // matters only in not being 0.
  m_Storing = m_Meas.m_StoreToRam > 0 && !m_StatusMode && count != 0;
  // The board's memory is finite: a longer run stores what fits and ends with that count.
  m_StoredTarget = std::min<uint32_t>(m_Meas.m_StoreToRam, m_Options.storeToRamCapacity);
  // A run that does not store leaves earlier stored scans in place to be read.
  if (m_Storing) m_Stored.clear();
  // A count of 0 starts nothing and ends a run in progress.
  m_Measuring = count != 0;
  m_AwaitingAck = false;
  m_ScanNumber = 0;
  // The first scan is due one full period after the start. The clock is woken because its current
  // wait was worked out before this run existed.
  m_NextScan = Clock::now() + ScanPeriod();
  m_ClockCond.notify_all();
  return {};
}

HandlerResult BoardModel::StopMeasurement() {
  if (m_Storing) {
    // A stopped store-to-RAM run still reports what it stored.
    std::vector<uint8_t> payload;
    Put32(payload, static_cast<uint32_t>(m_Stored.size()));
    // Left to the clock, which can send it only after this command has released the lock. By then
    // the stop's own answer has gone out, unless a fault delays that answer.
    if (auto end = Shape(kKindData, 0xB2, payload, true, 0)) {
      end->due += std::chrono::milliseconds(1);
      m_Delayed.push_back(std::move(*end));
    }
  }
  m_Measuring = m_Storing = m_AwaitingAck = false;
  m_Remaining = 0;
  m_ClockCond.notify_all();
  return {};
}

HandlerResult BoardModel::ReadStoredScan(bool wide) {
  if (m_Stored.empty()) return {kCodeNoSpectraInRam, {}};
  // Oldest first, and reading removes the scan: one whose answer a fault suppresses cannot be read
  // again.
  const StoredScan scan = std::move(m_Stored.front());
  m_Stored.pop_front();
  HandlerResult r;
  Put32(r.payload, scan.timeLabel);
  // The number of averages is part of the wide answer only, and a Usb4100 leaves it out there too.
  if (wide && m_Options.variant != Variant::Usb4100) Put16(r.payload, static_cast<uint16_t>(m_Meas.m_NrAverages));
  for (uint32_t v : scan.values) {
    // Stored sums can exceed 16 bits; the narrow form caps them at 65535 instead of dropping the
    // high bits.
    if (wide)
      Put32(r.payload, v);
    else
      Put16(r.payload, static_cast<uint16_t>(std::min<uint32_t>(v, 0xFFFF)));
  }
  return r;
}

std::vector<uint32_t> BoardModel::ScanValues(uint32_t scanNumber) const {
  std::vector<uint32_t> values(ValueCount(*m_Config, m_Meas));
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = SampleValue(*m_Config, m_Meas, i, scanNumber);
  // Lines given in the options replace the built-in peak, not add to it. The dark values keep what
  // SampleValue gave them.
  if (!m_Options.emissionLines.empty()) {
    const std::size_t dark = DarkValueCount(m_Config->m_Detector.m_SensorType);
    for (std::size_t i = dark; i < values.size(); ++i) {
      const double pixel = static_cast<double>(m_Meas.m_StartPixel + (i - dark));
      double light = m_Options.lineBase;
      for (const auto& line : m_Options.emissionLines) {
        // The minimum deviation avoids a division by zero. One deviation from its centre a line
        // adds about 0.61 of its height.
        const double x = (pixel - line.pixel) / std::max(line.deviation, 0.1);
        light += line.height * std::exp(-0.5 * x * x);
      }
      values[i] = DetectorValue(m_Meas, light, scanNumber);
    }
  }
  return values;
}

std::vector<uint8_t> BoardModel::ScanPayload(uint32_t timeLabel, const std::vector<uint32_t>& values, bool wide,
                                             bool crc) const {
  std::vector<uint8_t> payload;
  // The order is fixed: time label, number of averages if wide, checksum if asked for, then the
  // samples.
  Put32(payload, timeLabel);
  if (wide) Put16(payload, static_cast<uint16_t>(m_Meas.m_NrAverages));
  if (crc) {
    // The checksum covers the samples as little-endian bytes. They match the bytes sent because
    // the caller asks for it only on little-endian boards.
    std::vector<uint8_t> samples;
    for (uint32_t v : values)
      for (int b = 0; b < (wide ? 4 : 2); ++b) samples.push_back(static_cast<uint8_t>(v >> (8 * b)));
    Put32(payload, static_cast<uint32_t>(crc32(0L, samples.data(), static_cast<uInt>(samples.size()))));
  }
  // Narrow samples lose nothing in the cast: lit values stop at 65535, and dark ones reach 527 at
  // most.
  for (uint32_t v : values) {
    if (wide)
      Put32(payload, v);
    else
      Put16(payload, static_cast<uint16_t>(v));
  }
  return payload;
}

void BoardModel::MaybeGenerateScan(Clock::time_point now, std::vector<Outgoing>& out) {
  // With acknowledgements on, one scan at a time is under way: the next is not made until the host
  // has confirmed the last, however late it is.
  if (!m_Measuring || m_AwaitingAck || now < m_NextScan) return;
  const uint32_t number = m_ScanNumber++;
  // Counted from now rather than from the missed time, so after a delay the board does not send a
  // burst to catch up.
  m_NextScan = now + ScanPeriod();
  // Stored scans are neither sent nor acknowledged. The host hears only the final message with the
  // number stored, after which it can read them.
  if (m_Storing) {
    m_Stored.push_back({TimeLabel(number), ScanValues(number)});
    if (m_Stored.size() >= m_StoredTarget) {
      m_Measuring = m_Storing = false;
      std::vector<uint8_t> payload;
      Put32(payload, static_cast<uint32_t>(m_Stored.size()));
      if (auto end = Shape(kKindData, 0xB2, payload, true, 0)) out.push_back(std::move(*end));
    }
    return;
  }
  const bool wide = WideSamples(m_Meas);
  const bool crc = m_Config->m_CrcInDataMessage != 0 && IsLittleEndian4xxx(m_Options.variant);
  const uint8_t id = crc ? (wide ? 0xB7 : 0xB6) : (wide ? 0xB1 : 0xB0);
  if (auto scan = Shape(kKindData, id, ScanPayload(TimeLabel(number), ScanValues(number), wide, crc), true, 0))
    out.push_back(std::move(*scan));
  // A scan suppressed by a fault is counted too, and the board still waits for its acknowledgement
  // if those are on.
  ++m_ScansSent;
  m_AwaitingAck = m_Config->m_MeasAckDisabled == 0;
  if (m_StatusMode) {
    // In status mode the store-to-RAM setting limits the run instead of storing: with 3, the third
    // scan's status message carries a 1 and ends it. With 0 the run goes on until it is stopped.
    const bool stop = m_Meas.m_StoreToRam > 0 && m_ScanNumber >= m_Meas.m_StoreToRam;
    std::vector<uint8_t> payload;
    Put32(payload, m_Options.storeToRamCapacity);
    Put32(payload, m_ScanNumber);
    Put32(payload, stop ? 1u : 0u);
    if (auto status = Shape(kKindData, 0xB4, payload, true, 0)) out.push_back(std::move(*status));
    if (stop) m_Measuring = false;
  }
  // A count of 1 ends here after its first scan; an unlimited run, at -1, is left alone.
  if (m_Remaining > 0 && --m_Remaining == 0) m_Measuring = false;
}

std::unique_lock<std::mutex> BoardModel::HostLock() const {
  // Raised before the lock is asked for, so the clock sees that somebody waits. This happens
  // outside the lock, so the counter has to be atomic. It is lowered with the lock held, and the
  // last caller through wakes the clock.
  ++m_HostsWaiting;
  std::unique_lock lock(m_Mutex);
  if (--m_HostsWaiting == 0) m_HostsServed.notify_all();
  return lock;
}

void BoardModel::ClockLoop() {
  std::unique_lock lock(m_Mutex);
  for (;;) {
    // The clock keeps the lock while it sends (the order of the messages depends on it), and with scans due back
    // to back it would take it again at once, every round: a mutex lets nobody in turn. So callers waiting for the
    // lock go first; the last of them to get it wakes the clock.
    m_HostsServed.wait(lock, [&] { return m_HostsWaiting == 0; });
    if (m_Stopped) return;
    const auto now = Clock::now();
    std::vector<Outgoing> out;
    // Late messages are added at the back whatever their time, hence the sort. It is stable, so
    // messages due at the same moment keep the order they were queued in.
    std::stable_sort(m_Delayed.begin(), m_Delayed.end(),
                     [](const Outgoing& a, const Outgoing& b) { return a.due < b.due; });
    while (!m_Delayed.empty() && m_Delayed.front().due <= now) {
      out.push_back(std::move(m_Delayed.front()));
      m_Delayed.erase(m_Delayed.begin());
    }
    // Comes after the late messages, so in one round those go out ahead of a new scan.
    MaybeGenerateScan(now, out);
    if (!out.empty()) {
      Emit(std::move(out));
      // Starts over instead of sleeping: waiting callers get the lock, and the time is read again,
      // as sending may have taken long enough for more to fall due.
      continue;
    }
    // The maximum stands for nothing planned; the wait then lasts until a start, an
    // acknowledgement, a late message or Stop notifies. A wake-up without cause does no harm,
    // since each round works everything out again.
    auto next = Clock::time_point::max();
    if (!m_Delayed.empty()) next = m_Delayed.front().due;
    if (m_Measuring && !m_AwaitingAck) next = std::min(next, m_NextScan);
    if (next == Clock::time_point::max())
      m_ClockCond.wait(lock);
    else
      m_ClockCond.wait_until(lock, next);
  }
}

// ---- Control blocks of the 4300 --------------------------------------------------------------

int BoardModel::ControlIn(uint8_t request, std::span<uint8_t> out) {
  const auto lock = HostLock();
  // Only the USB 4300 has these blocks, numbered 0 to 4. Anything else returns -1, which differs
  // from 0, the result for an empty buffer.
  if (m_Options.variant != Variant::Usb4300 || request >= m_ControlBlocks.size()) return -1;
  const auto& block = m_ControlBlocks[request];
  // A short buffer gets the beginning of the block, and the return value tells how many bytes were
  // copied.
  const std::size_t n = std::min(block.size(), out.size());
  std::copy_n(block.begin(), n, out.begin());
  return static_cast<int>(n);
}

void BoardModel::AppendStateLog(uint8_t value) {
  const auto lock = HostLock();
  auto& b = m_ControlBlocks[kStateBlock];
  // The counter runs on past the log's size and its remainder picks the slot, so new entries
  // overwrite the oldest: with counter 2049 the value goes to slot 1, byte 9 of the block.
  const uint32_t counter = LittleEndianU32(&b[kLogCounter]);
  b[kLogEntries + counter % kStateEntries] = value;
  StoreLittleEndianU32(&b[kLogCounter], counter + 1);
}

void BoardModel::AppendEventLog(uint8_t code, uint8_t data) {
  const auto lock = HostLock();
  auto& b = m_ControlBlocks[kEventBlock];
  // The same ring with two bytes per entry: counter 1025 falls on slot 1, bytes 10 and 11 of the
  // block. The entry is written before the counter is raised, and both happen under one lock, so a
  // reader sees them together.
  const uint32_t counter = LittleEndianU32(&b[kLogCounter]);
  b[kLogEntries + 2 * (counter % kEventEntries)] = code;
  b[kLogEntries + 2 * (counter % kEventEntries) + 1] = data;
  StoreLittleEndianU32(&b[kLogCounter], counter + 1);
}

void BoardModel::SetProtocolVersions(uint16_t min, uint16_t max, uint16_t requested, uint16_t usbStatus) {
  const auto lock = HostLock();
  auto& b = m_ControlBlocks[0];
  // Each pair is a byte offset and its value, stored low byte first. Bytes 6 and 7 are left as
  // they are, and the last field ends the 10-byte block.
  const uint16_t fields[][2] = {{0, min}, {2, max}, {4, requested}, {8, usbStatus}};
  for (const auto& f : fields) {
    b[f[0]] = static_cast<uint8_t>(f[1]);
    b[f[0] + 1] = static_cast<uint8_t>(f[1] >> 8);
  }
}

// ---- Injection and inspection ----------------------------------------------------------------

void BoardModel::SetCommandHandler(uint8_t command, CommandHandler handler) {
  const auto lock = HostLock();
  // Replaces an earlier handler for the same command. From then on the handler's result is framed
  // in place of the built-in one, and the built-in effect on the board's state does not happen.
  m_Handlers[command] = std::move(handler);
}

void BoardModel::InjectFault(Fault fault) {
  const auto lock = HostLock();
  // Added at the back, so faults for the same command take effect one after the other.
  m_Faults.push_back(std::move(fault));
}

void BoardModel::ClearFaults() {
  const auto lock = HostLock();
  m_Faults.clear();
}

DeviceConfigType BoardModel::Config() const {
  const auto lock = HostLock();
  // Returned as a copy made under the lock, so later commands do not change what the caller holds.
  return *m_Config;
}

void BoardModel::SetConfig(const DeviceConfigType& config) {
  // Replaces the working record only: the golden copy and the measurement settings in use stay as
  // they were. A pixel range that no longer suits the new detector is therefore not noticed until
  // settings are sent again.
  const auto lock = HostLock();
  *m_Config = config;
}

MeasConfigType BoardModel::MeasConfig() const {
  const auto lock = HostLock();
  return m_Meas;
}

std::vector<std::vector<uint8_t>> BoardModel::Received() const {
  const auto lock = HostLock();
  return m_Received;
}

std::size_t BoardModel::ReceivedCount() const {
  const auto lock = HostLock();
  return m_Received.size();
}

// The name argument includes the parameter list, so one macro serves getters with and without an
// argument. The value is copied while the lock is held.
#define BOARDEMU_GETTER(type, name, expr) \
  type BoardModel::name const {           \
    const auto lock = HostLock();         \
    return expr;                          \
  }
BOARDEMU_GETTER(int, AcksReceived(), m_Acks)
BOARDEMU_GETTER(int, ScansSent(), m_ScansSent)
BOARDEMU_GETTER(bool, Measuring(), m_Measuring)
BOARDEMU_GETTER(std::size_t, StoredScans(), m_Stored.size())
BOARDEMU_GETTER(uint8_t, DigitalOutput(uint8_t output), m_DigitalOut[output])
BOARDEMU_GETTER(uint16_t, AnalogOutput(uint8_t output), m_AnalogOut[output])
BOARDEMU_GETTER(BoardModel::Pwm, PwmOutput(uint8_t output), m_Pwm[output])
BOARDEMU_GETTER(uint8_t, SyncMode(), m_SyncMode)
BOARDEMU_GETTER(uint8_t, HwTriggeredMode(), m_HwTriggered)
BOARDEMU_GETTER(uint32_t, SensitivityMode(), m_Sensitivity)
BOARDEMU_GETTER(uint8_t, PrescanMode(), m_Prescan)
BOARDEMU_GETTER(bool, SimulatedMeasurement(), m_Simulated)
BOARDEMU_GETTER(std::vector<uint8_t>, FirmwareImage(), m_Firmware)
BOARDEMU_GETTER(std::vector<uint8_t>, Eeprom(), m_Eeprom)
#undef BOARDEMU_GETTER

void BoardModel::SetDigitalInput(uint8_t input, uint8_t value) {
  const auto lock = HostLock();
  // Read back by command 0x0A, whose first payload byte selects the input.
  m_DigitalIn[input] = value;
}

void BoardModel::SetAnalogInput(uint8_t input, uint16_t raw) {
  const auto lock = HostLock();
  // Sent as it stands by command 0x0C, in the board's byte order and without conversion to a
  // voltage.
  m_AnalogIn[input] = raw;
}

}  // namespace boardemu
