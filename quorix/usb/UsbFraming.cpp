/*
 * Cuts a byte stream into messages by looking for plausible headers and reading the length each
 * one announces. The free functions only inspect bytes and keep no state; ReceiveBuffer applies
 * them to the filled part of one fixed block. The cycle is ReadSpace, a read into the returned
 * span, Commit with the number of bytes read, then NextMessage until it returns false. Dropping
 * bytes moves the rest to the front, so a span from ReadSpace is usable only until the next call
 * that drops.
 */
#include "usb/UsbFraming.h"

#include <algorithm>
#include <cstring>

#include "protocol/MessageProtocol.h"

namespace quorix::usb_framing {

namespace {

constexpr std::size_t kHeaderProbe = 4;  // kind, reserved, length field
constexpr std::size_t kNegativeAnswerLength = 8;
constexpr std::size_t kMinLengthField = protocol::kLengthFieldExtra;

bool IsKind(uint8_t b) { return b == protocol::kKindRequest || b == protocol::kKindData; }
bool IsReserved(uint8_t b) { return b == 0x00 || b == 0x01; }
std::size_t LengthField(const uint8_t* p) { return std::size_t{p[2]} | std::size_t{p[3]} << 8; }

bool IsNegativeAnswer(std::span<const uint8_t> bytes) {
  return bytes.size() > protocol::kCommandOffset && bytes[0] == protocol::kKindRequest &&
         bytes[protocol::kCommandOffset] == protocol::kNegativeAnswerId;
}

}  // namespace

HeaderPosition FindHeader(std::span<const uint8_t> bytes) {
  for (std::size_t i = 0; i + kHeaderProbe <= bytes.size(); ++i) {
    const uint8_t* p = bytes.data() + i;
    if (IsKind(p[0]) && IsReserved(p[1]) && LengthField(p) >= kMinLengthField) return {true, i, LengthField(p)};
  }
  return {};
}

std::size_t JunkPrefix(std::span<const uint8_t> bytes) {
  const HeaderPosition h = FindHeader(bytes);
  if (h.found) return h.offset;
  return bytes.size() > kHeaderProbe - 1 ? bytes.size() - (kHeaderProbe - 1) : 0;
}

std::size_t CompleteMessageLength(std::span<const uint8_t> bytes) {
  if (bytes.size() < kHeaderProbe) return 0;
  if (IsNegativeAnswer(bytes) && bytes.size() >= kNegativeAnswerLength) return kNegativeAnswerLength;
  const std::size_t length = LengthField(bytes.data()) + protocol::kLengthFieldToMessage;
  return bytes.size() >= length ? length : 0;
}

std::size_t MissingBytes(std::span<const uint8_t> bytes) {
  if (bytes.size() < kHeaderProbe) return kHeaderProbe - bytes.size();
  std::size_t length = LengthField(bytes.data()) + protocol::kLengthFieldToMessage;
  // Capped to match CompleteMessageLength, which accepts a negative answer at 8 bytes; otherwise
  // ReadSpace would ask for bytes that are not needed.
  if (IsNegativeAnswer(bytes)) length = std::min(length, kNegativeAnswerLength);
  return length > bytes.size() ? length - bytes.size() : 0;
}

ReceiveBuffer::ReceiveBuffer(std::size_t capacity) : m_Bytes(capacity, 0) {}

void ReceiveBuffer::DropFront(std::size_t n) {
  n = std::min(n, m_Filled);
  std::memmove(m_Bytes.data(), m_Bytes.data() + n, m_Filled - n);
  m_Filled -= n;
}

void ReceiveBuffer::DropJunk() { DropFront(JunkPrefix({m_Bytes.data(), m_Filled})); }

std::span<uint8_t> ReceiveBuffer::ReadSpace(std::size_t packetSize) {
  packetSize = std::clamp<std::size_t>(packetSize, 1, m_Bytes.size());
  DropJunk();
  std::size_t room = (m_Bytes.size() - m_Filled) / packetSize * packetSize;
  if (room == 0) {
    // Only bytes that can never complete a message fill the buffer this far: make room.
    DropFront(std::max<std::size_t>(1, m_Filled - (m_Bytes.size() - packetSize)));
    room = (m_Bytes.size() - m_Filled) / packetSize * packetSize;
  }
  // The minimum of 1 yields one packet even when the message at the front is already complete.
  // With 512-byte packets, an empty buffer lacks 4 bytes and so gets 512; a 4112-byte message of
  // which 512 bytes are there lacks 3600 and gets 8 packets, 4096 bytes.
  const std::size_t wanted = std::max<std::size_t>(MissingBytes({m_Bytes.data(), m_Filled}), 1);
  const std::size_t packets = (wanted + packetSize - 1) / packetSize * packetSize;
  m_LastSpace = std::min(packets, room);
  return {m_Bytes.data() + m_Filled, m_LastSpace};
}

// Clamping to the span handed out keeps m_Filled within the buffer; zeroing m_LastSpace makes a
// second Commit for the same read add nothing.
void ReceiveBuffer::Commit(std::size_t n) {
  m_Filled += std::min(n, m_LastSpace);
  m_LastSpace = 0;
}

bool ReceiveBuffer::NextMessage(std::vector<uint8_t>& message) {
  DropJunk();
  const std::size_t length = CompleteMessageLength({m_Bytes.data(), m_Filled});
  if (length == 0) return false;
  // Copied before DropFront, whose move overwrites these bytes.
  message.assign(m_Bytes.begin(), m_Bytes.begin() + static_cast<std::ptrdiff_t>(length));
  DropFront(length);
  return true;
}

}  // namespace quorix::usb_framing
