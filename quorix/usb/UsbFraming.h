#pragma once
// Splitting the byte stream of the bulk IN endpoint into messages. A header is a kind byte 0x20 or
// 0x21, then 0x00 (or 0x01), then a little-endian length field of at least 2 (command byte and
// reserved byte); anything else in front of a header is junk and is skipped byte by byte.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quorix::usb_framing {

struct HeaderPosition {
  bool found = false;
  std::size_t offset = 0;       // of the kind byte
  std::size_t lengthField = 0;  // the header's u16 length
};

// The first header in `bytes`. A length field below 2 cannot belong to a message and is junk.
HeaderPosition FindHeader(std::span<const uint8_t> bytes);

// How many leading bytes are junk: everything before the first header, or, without one, all but
// the last three bytes (which may still be the start of a header).
std::size_t JunkPrefix(std::span<const uint8_t> bytes);

// For `bytes` that start with a header: the length of the complete message at their front, or 0
// while more bytes are needed. A negative answer (kind 0x20, command id 0) is 8 bytes long once 8
// bytes are there, whatever its length field says.
std::size_t CompleteMessageLength(std::span<const uint8_t> bytes);

// For `bytes` that start with a header: how many more bytes the message at their front needs.
std::size_t MissingBytes(std::span<const uint8_t> bytes);

// The reader's receive buffer: bytes are read into it in whole packets and split into messages
// there. It never grows and is never written past; junk is dropped from its front.
class ReceiveBuffer {
 public:
  explicit ReceiveBuffer(std::size_t capacity);

  // Where the next read goes: the bytes still missing for the message at the front, rounded up
  // to whole packets, but never more than the room left (a multiple of the packet size, at
  // least one packet: a buffer too full of junk gives up its oldest bytes first).
  std::span<uint8_t> ReadSpace(std::size_t packetSize);
  // Adds the first n bytes of the last ReadSpace.
  void Commit(std::size_t n);
  // Moves the complete message at the front (junk before it skipped) into `message`; false while
  // none is complete.
  bool NextMessage(std::vector<uint8_t>& message);
  std::size_t Filled() const { return m_Filled; }
  std::size_t Capacity() const { return m_Bytes.size(); }

 private:
  void DropFront(std::size_t n);
  void DropJunk();

  std::vector<uint8_t> m_Bytes;
  std::size_t m_Filled = 0;
  std::size_t m_LastSpace = 0;
};

}  // namespace quorix::usb_framing
