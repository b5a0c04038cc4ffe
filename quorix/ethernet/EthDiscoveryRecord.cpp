/*
 * Copies a parsed identify reply into a discovery record and later picks the data connection's
 * port from that record. The board's own address is taken from the datagram's sender, while the
 * reply supplies the remote host address.
 */
#include "ethernet/EthDiscoveryRecord.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "ethernet/EthSocket.h"
#include "log/LibraryLog.h"

namespace quorix {

namespace {

void CopyText(char (&dest)[16], const std::string& text) {
  std::memset(dest, 0, sizeof dest);
  std::memcpy(dest, text.data(), std::min(text.size(), sizeof dest - 1));
}

}  // namespace

void FillRecordFromReply(EthDiscoveryRecord& record, const IdentifyReply& reply, uint32_t senderAddress,
                         bool withMeasurementPort) {
  // Cleared first, so nothing of an earlier serial number remains behind the nine bytes copied.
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
    // The range test above makes this cast lossless: 65536 would otherwise wrap to 0.
    return static_cast<uint16_t>(record.m_MeasurementPort);
  }
  return kDefaultMeasurementPort;
}

}  // namespace quorix
