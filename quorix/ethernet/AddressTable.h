#pragma once
// This host's IPv4 addresses, read with getifaddrs.

#include <cstdint>
#include <string>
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

// Dotted texts of this host's addresses, at most max entries.
std::vector<std::string> LocalAddressTexts(size_t max);

}  // namespace quorix
