/*
 * Reads the host's IPv4 interface addresses from the system into plain rows, then derives
 * broadcast addresses from such rows or looks one address up in a fresh reading. A failed reading
 * gives an empty table, so the lookup then answers false.
 */
#include "ethernet/AddressTable.h"

#include <algorithm>
#include <optional>

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include "ethernet/EthSocket.h"

namespace quorix {

std::vector<InterfaceAddress> ReadAddressTable() {
  std::vector<InterfaceAddress> table;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return table;
  for (ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
    if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_INET) continue;
    if ((it->ifa_flags & IFF_UP) == 0) continue;
    InterfaceAddress row;
    row.m_Address = reinterpret_cast<const sockaddr_in*>(it->ifa_addr)->sin_addr.s_addr;
    if (it->ifa_netmask != nullptr) row.m_Mask = reinterpret_cast<const sockaddr_in*>(it->ifa_netmask)->sin_addr.s_addr;
    table.push_back(row);
  }
  ::freeifaddrs(list);
  return table;
}

std::vector<uint32_t> BroadcastTargets(const std::vector<InterfaceAddress>& table) {
  std::vector<uint32_t> targets;
  // Both words are in network order, so the bitwise result is too: address byte 0x25 with mask
  // byte 0xF0 gives 0x2F. A row without a netmask keeps mask 0 and gives all ones.
  for (const auto& row : table) targets.push_back(row.m_Address | ~row.m_Mask);
  return targets;
}

bool IsLocalAddress(std::string_view dotted) {
  const std::optional<uint32_t> address = ParseIpv4(std::string(dotted));
  if (!address) return false;
  const std::vector<InterfaceAddress> table = ReadAddressTable();
  return std::any_of(table.begin(), table.end(),
                     [&](const InterfaceAddress& row) { return row.m_Address == *address; });
}

}  // namespace quorix
