#pragma once
// Finding Ethernet spectrometers: the identify request broadcast to every subnet of this host, and
// sent to one known board alone.

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "ethernet/EthDiscoveryRecord.h"

namespace quorix {

struct EthDiscoverySettings {
  // How long a unicast identify waits for its answer.
  std::chrono::milliseconds identifyWait{2000};
  // A chatty network must not keep a discovery running or growing without end: collection stops
  // at twice the time-out after the requests went out, and at this many records.
  size_t maxRecords = 256;
};

// Broadcasts the identify request and collects the replies for up to timeoutMs after the last
// datagram (and never longer than twice that in all). Result 0, or -16 when the socket cannot be
// had or a send or wait failed (the list then holds what was received until then).
int32_t DiscoverEthDevices(EthDiscoveryList& list, uint16_t port, int32_t timeoutMs,
                           const EthDiscoverySettings& settings = {});

// Asks the board at record.m_IpAddress alone and refreshes the record from its reply. 0, -6 when no
// answer came in time, -16 when the request could not be sent or the answer is not a valid reply
// from that board.
int32_t IdentifyEthDevice(EthDiscoveryRecord& record, uint16_t port, const EthDiscoverySettings& settings = {});

// Releases every record of a discovery list.
inline void FreeDiscoveryList(EthDiscoveryList& list) { list.clear(); }

}  // namespace quorix
