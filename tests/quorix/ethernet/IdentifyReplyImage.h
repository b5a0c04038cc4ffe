#pragma once
// An identify reply as the board sends it, built by the emulator's own code from the fields the
// library parses, so that the library's parser is checked against an independent writer.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "protocol/IdentifyReply.h"
#include "quorix-emu/BoardWire.h"

namespace quorix::test {

inline std::vector<uint8_t> IdentifyReplyImage(const IdentifyReply& reply) {
  emu::IdentifyFields fields;
  fields.serial.assign(reply.m_Serial, strnlen(reply.m_Serial, 9));
  fields.controlPort = reply.m_ControlPort;
  fields.status = reply.m_Status;
  fields.hostAddress = reply.m_HostIp;
  fields.measurementPortKey = reply.m_MeasurementPortKey;
  fields.measurementPort = reply.m_MeasurementPort;
  return emu::IdentifyReply(fields);
}

}  // namespace quorix::test
