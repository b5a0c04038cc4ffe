#pragma once
// The 8-byte prefix in front of every message on the TCP connections: four bytes 0xA5, then a u32
// little-endian count of the bytes that follow. Only the low 16 bits of that count are read, and the
// upper 16 are written as 0. UDP datagrams carry the bare message.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quorix {

inline constexpr size_t kFramePrefixSize = 8;
inline constexpr size_t kMessageHeaderSize = 6;
// A frame's length can never exceed what 16 bits announce.
inline constexpr size_t kMaxFrameBody = 0xFFFF;

// Prefix + message, ready to send.
std::vector<uint8_t> BuildFrame(std::span<const uint8_t> message);

// The number of bytes announced after the prefix.
size_t FrameBodyLength(const uint8_t* prefix);

// Collects the bytes of a TCP stream and cuts them into messages by the prefix's length field, so
// that a frame split over several reads, or several frames in one read, keep their boundaries.
class FrameAssembler {
 public:
  // Appends received bytes.
  void Append(const uint8_t* data, size_t size);
  // The next whole message (header and payload, prefix removed), if one is complete.
  // A frame that announces fewer bytes than a message header is malformed: Broken() turns true
  // and nothing more is delivered until Reset().
  std::optional<std::vector<uint8_t>> Next();
  bool Broken() const { return m_Broken; }
  // Bytes held that Next() has not handed out: whole frames not taken yet, then the bytes of a
  // frame begun.
  size_t Pending() const { return m_Buffer.size() - m_Start; }
  void Reset();

 private:
  void Compact();

  std::vector<uint8_t> m_Buffer;
  size_t m_Start = 0;
  bool m_Broken = false;
};

}  // namespace quorix
