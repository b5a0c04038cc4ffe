#pragma once
// One Ethernet spectrometer as discovery finds it, and the identify messages that find it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "protocol/IdentifyReply.h"
#include "quorix.h"

namespace quorix {

class MdiAcceptor;

inline constexpr uint16_t kIdentifyPort = 6583;
inline constexpr uint16_t kDefaultMeasurementPort = 2400;

struct EthDiscoveryRecord {
  OspIdentityType m_Identity{};
  uint32_t m_InterfaceType = INTERFACE_ETH4300;
  char m_IpAddress[16] = {};
  char m_RemoteHostIp[16] = {};
  uint32_t m_ControlPort = 0;
  // Listening socket of the measurement port; -1 until the registry sets it (0 is a valid
  // descriptor on Linux, so it cannot mean "none").
  int32_t m_ListenSocket = -1;
  uint32_t m_MeasurementPortKey = 0;
  uint32_t m_MeasurementPort = 0;
  // The one acceptor of that listening socket, which hands this board its data connection.
  std::shared_ptr<MdiAcceptor> m_Acceptor;
};

using EthDiscoveryList = std::vector<EthDiscoveryRecord>;

// Fills a record from a reply and the reply's sender. The measurement-port fields are taken only
// when withMeasurementPort is set (a refresh by unicast identify keeps them).
void FillRecordFromReply(EthDiscoveryRecord& record, const IdentifyReply& reply, uint32_t senderAddress,
                         bool withMeasurementPort);

// The port on which the library expects this board's data connection: the board's own when it
// announces it with the key, else the default.
uint16_t MeasurementPortFor(const EthDiscoveryRecord& record);

}  // namespace quorix
