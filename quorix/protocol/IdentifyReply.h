#pragma once
// The identify exchange of the Ethernet board: the request that discovery broadcasts (and the
// control connection's identity request sends) and the 26-byte reply that answers both.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace quorix {

inline constexpr uint8_t kIdentifyCommand = 0x70;
inline constexpr uint8_t kIdentifyAnswerId = 0xF0;
inline constexpr size_t kIdentifyReplySize = 26;
// A board that announces this key chose its own measurement port.
inline constexpr uint16_t kOwnMeasurementPortKey = 0xA847;

// The fields of a 26-byte identify reply, all in host order except the host address.
struct IdentifyReply {
  char m_Serial[10] = {};  // 9 characters and a terminating 0
  uint16_t m_ControlPort = 0;
  uint8_t m_Status = 0;
  uint32_t m_HostIp = 0;  // network byte order
  uint16_t m_MeasurementPortKey = 0;
  uint16_t m_MeasurementPort = 0;
};

// The 6-byte identify request (no TCP prefix).
std::vector<uint8_t> BuildIdentifyRequest();

// A datagram is an identify reply when its answer id is right; a shorter reply reads as if the
// missing bytes were 0.
std::optional<IdentifyReply> ParseIdentifyReply(const uint8_t* data, size_t size);

}  // namespace quorix
