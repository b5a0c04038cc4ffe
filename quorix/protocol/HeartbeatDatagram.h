#pragma once
// The heartbeat of the network link: a request datagram carrying the heartbeat word, answered by a
// datagram of exactly the header and two words (the heartbeat word and the board's error flags).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quorix::protocol {

// The length of a heartbeat answer datagram.
inline constexpr std::size_t kHeartbeatAnswerLength = 14;

std::vector<uint8_t> BuildHeartbeatRequest(uint32_t word);
// The answer's heartbeat word; none unless the datagram is exactly a heartbeat answer.
std::optional<uint32_t> ParseHeartbeatAnswer(std::span<const uint8_t> datagram);

}  // namespace quorix::protocol
