#pragma once
// Splitting the byte stream of the bulk IN endpoint into messages. A header is a kind byte 0x20 or
// 0x21, then 0x00 (or 0x01), then a little-endian length field of at least 2 (command byte and
// reserved byte); anything else in front of a header is junk and is skipped byte by byte.

#include <cstddef>
#include <cstdint>
#include <span>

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

}  // namespace quorix::usb_framing
