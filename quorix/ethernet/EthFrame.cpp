#include "ethernet/EthFrame.h"

#include <algorithm>

namespace quorix {

std::vector<uint8_t> BuildFrame(std::span<const uint8_t> message) {
  std::vector<uint8_t> frame(kFramePrefixSize + message.size());
  std::fill_n(frame.begin(), 4, uint8_t{0xA5});
  const size_t length = std::min(message.size(), kMaxFrameBody);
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
  if (broken_ || size == 0) return;
  Compact();
  buffer_.insert(buffer_.end(), data, data + size);
}

std::optional<std::vector<uint8_t>> FrameAssembler::Next() {
  if (broken_ || Pending() < kFramePrefixSize) return std::nullopt;
  const uint8_t* head = buffer_.data() + start_;
  const size_t body = FrameBodyLength(head);
  if (body < kMessageHeaderSize) {
    broken_ = true;
    return std::nullopt;
  }
  if (Pending() < kFramePrefixSize + body) return std::nullopt;
  std::vector<uint8_t> message(head + kFramePrefixSize, head + kFramePrefixSize + body);
  start_ += kFramePrefixSize + body;
  return message;
}

void FrameAssembler::Reset() {
  buffer_.clear();
  start_ = 0;
  broken_ = false;
}

void FrameAssembler::Compact() {
  if (start_ == 0) return;
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
  start_ = 0;
}

}  // namespace quorix
