#pragma once
// The board message: a 6-byte header (kind, 0, u16 little-endian length = payload + 2, command
// id, 0) and the payload. Requests and their answers have kind 0x20; the board's unsolicited data
// messages and the library's scan acknowledgement have kind 0x21. Shared by every transport.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quorix::protocol {

constexpr uint8_t kKindRequest = 0x20;
constexpr uint8_t kKindData = 0x21;
constexpr std::size_t kHeaderSize = 6;
// The length field counts the command byte, the reserved byte and the payload.
constexpr std::size_t kLengthFieldExtra = 2;
// A message is this much longer than its length field says.
constexpr std::size_t kLengthFieldToMessage = 4;
constexpr std::size_t kMaxLengthField = 0xFFFF;
constexpr std::size_t kMaxPayload = kMaxLengthField - kLengthFieldExtra;
constexpr std::size_t kMaxMessage = kMaxLengthField + kLengthFieldToMessage;
constexpr uint8_t kAnswerBit = 0x80;
// An answer with this command id is negative: byte 6 holds the board's error code.
constexpr uint8_t kNegativeAnswerId = 0x00;
constexpr std::size_t kErrorCodeOffset = 6;
constexpr std::size_t kCommandOffset = 4;

// The library result of a board error code (a negative answer's byte 6).
int32_t TranslateBoardError(uint8_t boardCode);

// Writes the whole message into `out` (resized to exactly header + payload). False, with `out`
// left empty, when the payload does not fit the 16-bit length field: such a message could only be
// sent with a wrapped length that the board would misread.
bool BuildMessage(uint8_t kind, uint8_t command, std::span<const uint8_t> payload, std::vector<uint8_t>& out);

// The u16 of an analog output request: value x 100, truncated toward zero, kept to its low 16
// bits; values no 32-bit integer can hold (and NaN) are sent as 0 rather than as whatever the
// conversion happens to give. The same on every board.
uint16_t AnalogOutWord(float value);

// The 6-byte scan acknowledgement 21 00 02 00 C0 00; it has no answer.
std::vector<uint8_t> BuildMeasurementAck();

// The answer check for a request with `command`, for an exchange that delivered `received` bytes
// (the answer buffer may be longer, zero-filled): 0, a translated board error, -16 for fewer than
// 6 bytes, -22 for an answer to some other request.
int32_t CheckAnswer(uint8_t command, std::span<const uint8_t> answer, std::size_t received);

}  // namespace quorix::protocol
