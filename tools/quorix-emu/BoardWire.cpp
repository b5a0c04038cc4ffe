/*
 * Builds the bytes the emulated board sends and cuts the host's control stream back into messages.
 * Sending has two layers: Message puts the six-byte header before a payload, and Frame puts the
 * eight-byte prefix before a message. An identify reply is built with the first layer alone.
 * Received bytes enter a FrameReader through Append and leave through Next, which is called until
 * it returns nothing; a malformed frame stops both until Reset.
 */
#include "BoardWire.h"

#include <algorithm>

namespace quorix::emu {

namespace {

constexpr uint8_t kPrefixByte = 0xA5;
constexpr uint8_t kIdentifyAnswerId = 0xF0;
constexpr std::size_t kSerialSize = 9;

}  // namespace

uint32_t LittleEndian32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void PutLittleEndian16(std::vector<uint8_t>& out, uint16_t value) {
  out.push_back(static_cast<uint8_t>(value));
  out.push_back(static_cast<uint8_t>(value >> 8));
}

void PutLittleEndian32(std::vector<uint8_t>& out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

std::vector<uint8_t> Message(uint8_t kind, uint8_t id, std::span<const uint8_t> payload) {
  std::vector<uint8_t> message = {kind, 0x00};
  // The length counts the id and the zero after it as well as the payload: 8 payload bytes give a
  // length of 10 in a message of 14 bytes.
  PutLittleEndian16(message, static_cast<uint16_t>(payload.size() + 2));
  message.push_back(id);
  message.push_back(0x00);
  message.insert(message.end(), payload.begin(), payload.end());
  return message;
}

std::vector<uint8_t> Frame(std::span<const uint8_t> message) {
  std::vector<uint8_t> frame(4, kPrefixByte);
  PutLittleEndian32(frame, static_cast<uint32_t>(message.size()));
  frame.insert(frame.end(), message.begin(), message.end());
  return frame;
}

std::vector<uint8_t> IdentifyReply(const IdentifyFields& fields) {
  // 20 payload bytes after the header: 26 in all.
  std::vector<uint8_t> payload(kSerialSize, 0x00);
  std::copy_n(fields.serial.begin(), std::min(fields.serial.size(), kSerialSize), payload.begin());
  PutLittleEndian16(payload, fields.controlPort);
  payload.push_back(fields.status);
  // The host address travels in network byte order: its bytes as they lie in memory.
  const auto* host = reinterpret_cast<const uint8_t*>(&fields.hostAddress);
  payload.insert(payload.end(), host, host + 4);
  PutLittleEndian16(payload, fields.measurementPortKey);
  PutLittleEndian16(payload, fields.measurementPort);
  return Message(kKindRequest, kIdentifyAnswerId, payload);
}

void FrameReader::Append(const uint8_t* data, std::size_t size) {
  // Once a frame was malformed, the start of the next one is unknown, so later bytes are dropped.
  if (!Broken()) m_Buffer.insert(m_Buffer.end(), data, data + size);
}

std::optional<std::vector<uint8_t>> FrameReader::Next() {
  if (Broken() || m_Buffer.size() < kPrefixSize) return std::nullopt;
  if (!std::all_of(m_Buffer.begin(), m_Buffer.begin() + 4, [](uint8_t b) { return b == kPrefixByte; })) {
    m_Error = "frame prefix is not A5 A5 A5 A5";
    return std::nullopt;
  }
  const uint32_t count = LittleEndian32(m_Buffer.data() + 4);
  if (count > 0xFFFF) {
    m_Error = "frame count " + std::to_string(count) + " uses the upper 16 bits";
    return std::nullopt;
  }
  if (count < kHeaderSize) {
    m_Error = "frame count " + std::to_string(count) + " is shorter than a message header";
    return std::nullopt;
  }
  // An incomplete frame is no error: the buffer stays as it is, and the next call checks it again
  // from the prefix.
  if (m_Buffer.size() < kPrefixSize + count) return std::nullopt;
  const std::size_t lengthField = std::size_t{m_Buffer[kPrefixSize + 2]} | std::size_t{m_Buffer[kPrefixSize + 3]} << 8;
  // The four bytes up to and including the length field are not in its value, so a count of 14
  // needs a length of 10.
  if (lengthField + 4 != count) {
    m_Error =
        "message length field " + std::to_string(lengthField) + " disagrees with frame count " + std::to_string(count);
    return std::nullopt;
  }
  std::vector<uint8_t> message(m_Buffer.begin() + kPrefixSize, m_Buffer.begin() + kPrefixSize + count);
  // Bytes behind this frame stay, so the buffer starts at the next prefix.
  m_Buffer.erase(m_Buffer.begin(), m_Buffer.begin() + kPrefixSize + count);
  return message;
}

void FrameReader::Reset() {
  m_Buffer.clear();
  m_Error.clear();
}

}  // namespace quorix::emu
