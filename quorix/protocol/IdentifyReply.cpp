/*
 * Builds the identify request and unpacks its reply from fixed byte offsets.
 */
#include "protocol/IdentifyReply.h"

#include <algorithm>
#include <cstring>

#include "protocol/ByteOrder.h"
#include "protocol/MessageProtocol.h"

namespace quorix {

std::vector<uint8_t> BuildIdentifyRequest() {
  std::vector<uint8_t> request;
  protocol::BuildMessage(protocol::kKindRequest, kIdentifyCommand, {}, request);
  return request;
}

std::optional<IdentifyReply> ParseIdentifyReply(const uint8_t* data, size_t size) {
  uint8_t buf[kIdentifyReplySize] = {};
  // Bytes past 26 are ignored, and with size 0 data is not touched.
  if (size > 0) std::memcpy(buf, data, std::min(size, sizeof buf));
  if (buf[4] != kIdentifyAnswerId) return std::nullopt;
  IdentifyReply reply;
  // Nine bytes leave the tenth at its initial 0, which ends the string.
  std::memcpy(reply.m_Serial, buf + 6, 9);
  reply.m_ControlPort = ReadU16(buf + 15, false);
  reply.m_Status = buf[17];
  // Copied byte for byte to keep network order.
  std::memcpy(&reply.m_HostIp, buf + 18, 4);
  reply.m_MeasurementPortKey = ReadU16(buf + 22, false);
  reply.m_MeasurementPort = ReadU16(buf + 24, false);
  return reply;
}

}  // namespace quorix
