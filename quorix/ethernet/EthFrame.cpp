/*
 * Puts the length prefix in front of outgoing messages and cuts an incoming byte stream back into
 * messages. Next() only moves m_Start past a frame it hands out; the consumed bytes are erased at
 * the following Append, so taking several frames in a row shifts no memory.
 */
#include "ethernet/EthFrame.h"

#include <algorithm>

namespace quorix {

std::vector<uint8_t> BuildFrame(std::span<const uint8_t> message) {
  std::vector<uint8_t> frame(kFramePrefixSize + message.size());
  std::fill_n(frame.begin(), 4, uint8_t{0xA5});
  const size_t length = std::min(message.size(), kMaxFrameBody);
  // Low byte first: a length of 300 is written as 0x2C, 0x01, which FrameBodyLength reads back as
  // 44 + 256.
  frame[4] = static_cast<uint8_t>(length & 0xFF);
  frame[5] = static_cast<uint8_t>((length >> 8) & 0xFF);
  frame[6] = 0;
  frame[7] = 0;
  std::copy(message.begin(), message.end(), frame.begin() + kFramePrefixSize);
  return frame;
}

size_t FrameBodyLength(const uint8_t* prefix) {
  return static_cast<size_t>(prefix[4]) | (static_cast<size_t>(prefix[5]) << 8);
}

void FrameAssembler::Append(const uint8_t* data, size_t size) {
  if (m_Broken || size == 0) return;
  Compact();
  m_Buffer.insert(m_Buffer.end(), data, data + size);
}

std::optional<std::vector<uint8_t>> FrameAssembler::Next() {
  if (m_Broken || Pending() < kFramePrefixSize) return std::nullopt;
  const uint8_t* head = m_Buffer.data() + m_Start;
  const size_t body = FrameBodyLength(head);
  if (body < kMessageHeaderSize) {
    m_Broken = true;
    return std::nullopt;
  }
  // m_Start stays put, so the next call reads the same prefix again once more bytes have come.
  if (Pending() < kFramePrefixSize + body) return std::nullopt;
  std::vector<uint8_t> message(head + kFramePrefixSize, head + kFramePrefixSize + body);
  m_Start += kFramePrefixSize + body;
  return message;
}

void FrameAssembler::Reset() {
  m_Buffer.clear();
  m_Start = 0;
  m_Broken = false;
}

void FrameAssembler::Compact() {
  if (m_Start == 0) return;
  m_Buffer.erase(m_Buffer.begin(), m_Buffer.begin() + static_cast<std::ptrdiff_t>(m_Start));
  m_Start = 0;
}

}  // namespace quorix
