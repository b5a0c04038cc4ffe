#include "devices/CommInterface.h"

#include <cstring>

namespace quorix {

namespace {
// Ports below this are reserved for system services; a board told to listen there is unreachable.
constexpr uint16_t kFirstUserPort = 1024;
}  // namespace

bool CommInterface::PortCheckFails(const DeviceConfigType& config) const {
  if (!m_HasEthernetPort) return false;
  uint16_t port = 0;
  std::memcpy(&port, config.m_EthernetSettings + ETHERNET_SETTINGS_PORT_OFFSET, sizeof port);
  return port < kFirstUserPort;
}

}  // namespace quorix
