/*
 * Builds the heartbeat request and reads the word back from its answer, both little-endian.
 */
#include "protocol/HeartbeatDatagram.h"

#include "protocol/ByteOrder.h"
#include "protocol/CommandTable.h"
#include "protocol/MessageProtocol.h"

namespace quorix::protocol {

// The answer length is defined in two headers; this keeps them equal.
static_assert(kHeartbeatAnswerLength == answer_size::kHeartbeat);

std::vector<uint8_t> BuildHeartbeatRequest(uint32_t word) {
  uint8_t payload[4];
  WriteU32(payload, word, false);
  std::vector<uint8_t> request;
  BuildMessage(kKindRequest, command::kHeartbeat, payload, request);
  return request;
}

std::optional<uint32_t> ParseHeartbeatAnswer(std::span<const uint8_t> datagram) {
  // Checked first, so the reads below stay inside the datagram.
  if (datagram.size() != kHeartbeatAnswerLength) return std::nullopt;
  // The expected id is 0x47 | 0x80 = 0xC7.
  if (datagram[kCommandOffset] != (command::kHeartbeat | kAnswerBit)) return std::nullopt;
  return ReadU32(datagram.data() + kHeaderSize, false);
}

}  // namespace quorix::protocol
