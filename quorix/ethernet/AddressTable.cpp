#include "ethernet/AddressTable.h"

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
  for (const auto& row : table) targets.push_back(row.m_Address | ~row.m_Mask);
  return targets;
}

std::vector<std::string> LocalAddressTexts(size_t max) {
  std::vector<std::string> texts;
  for (const auto& row : ReadAddressTable()) {
    if (texts.size() >= max) break;
    texts.push_back(FormatIpv4(row.m_Address));
  }
  return texts;
}

}  // namespace quorix
