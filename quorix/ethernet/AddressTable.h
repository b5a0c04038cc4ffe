#pragma once
// This host's IPv4 addresses, read with getifaddrs.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorix {

struct InterfaceAddress {
  uint32_t m_Address = 0;  // network byte order
  uint32_t m_Mask = 0;     // network byte order
};

// Every IPv4 address of an interface that is up.
std::vector<InterfaceAddress> ReadAddressTable();

// The subnet broadcast address (address OR NOT mask) of every row: one discovery datagram per
// subnet reaches every board on it, loopback included (127.255.255.255).
std::vector<uint32_t> BroadcastTargets(const std::vector<InterfaceAddress>& table);

// Whether the dotted address is one of this host's (read afresh: interfaces come and go).
bool IsLocalAddress(std::string_view dotted);

}  // namespace quorix
