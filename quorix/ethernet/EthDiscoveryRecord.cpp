#include "ethernet/EthDiscoveryRecord.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "devices/ByteOrder.h"
#include "ethernet/EthSocket.h"
#include "log/LibraryLog.h"

namespace quorix {

namespace {

void CopyText(char (&dest)[16], const std::string& text) {
  std::memset(dest, 0, sizeof dest);
  std::memcpy(dest, text.data(), std::min(text.size(), sizeof dest - 1));
}

}  // namespace

std::vector<uint8_t> BuildIdentifyRequest() { return {0x20, 0x00, 0x02, 0x00, kIdentifyCommand, 0x00}; }

std::optional<IdentifyReply> ParseIdentifyReply(const uint8_t* data, size_t size) {
  uint8_t buf[kIdentifyReplySize] = {};
  if (size > 0) std::memcpy(buf, data, std::min(size, sizeof buf));
  if (buf[4] != kIdentifyAnswerId) return std::nullopt;
  IdentifyReply reply;
  std::memcpy(reply.m_Serial, buf + 6, 9);
  reply.m_ControlPort = ReadU16(buf + 15, false);
  reply.m_Status = buf[17];
  std::memcpy(&reply.m_HostIp, buf + 18, 4);
  reply.m_MeasurementPortKey = ReadU16(buf + 22, false);
  reply.m_MeasurementPort = ReadU16(buf + 24, false);
  return reply;
}

std::vector<uint8_t> BuildIdentifyReply(const IdentifyReply& reply) {
  std::vector<uint8_t> buf(kIdentifyReplySize, 0);
  buf[0] = 0x20;
  WriteU16(&buf[2], static_cast<uint16_t>(kIdentifyReplySize - 4), false);
  buf[4] = kIdentifyAnswerId;
  std::memcpy(&buf[6], reply.m_Serial, 9);
  WriteU16(&buf[15], reply.m_ControlPort, false);
  buf[17] = reply.m_Status;
  std::memcpy(&buf[18], &reply.m_HostIp, 4);
  WriteU16(&buf[22], reply.m_MeasurementPortKey, false);
  WriteU16(&buf[24], reply.m_MeasurementPort, false);
  return buf;
}

void FillRecordFromReply(EthDiscoveryRecord& record, const IdentifyReply& reply, uint32_t senderAddress,
                         bool withMeasurementPort) {
  std::memset(record.m_Identity.m_SerialNumber, 0, sizeof record.m_Identity.m_SerialNumber);
  std::memcpy(record.m_Identity.m_SerialNumber, reply.m_Serial, 9);
  record.m_Identity.m_Status = reply.m_Status;
  record.m_ControlPort = reply.m_ControlPort;
  CopyText(record.m_RemoteHostIp, FormatIpv4(reply.m_HostIp));
  record.m_InterfaceType = INTERFACE_ETH4300;
  CopyText(record.m_IpAddress, FormatIpv4(senderAddress));
  if (withMeasurementPort) {
    record.m_MeasurementPortKey = reply.m_MeasurementPortKey;
    LibraryLog::Instance().Log("m_MeasurementPortKey: ", record.m_MeasurementPortKey);
    record.m_MeasurementPort = reply.m_MeasurementPort;
    LibraryLog::Instance().Log("m_MeasurementPort: ", record.m_MeasurementPort);
  }
}

uint16_t MeasurementPortFor(const EthDiscoveryRecord& record) {
  // Port 0 cannot be listened on as a fixed port; such an announcement falls back to the default.
  if (record.m_MeasurementPortKey == kOwnMeasurementPortKey && record.m_MeasurementPort != 0 &&
      record.m_MeasurementPort <= 0xFFFF) {
    return static_cast<uint16_t>(record.m_MeasurementPort);
  }
  return kDefaultMeasurementPort;
}

}  // namespace quorix
