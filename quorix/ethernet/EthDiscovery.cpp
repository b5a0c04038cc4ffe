/*
 * Sends identify requests over UDP and turns the replies into discovery records, by broadcast for
 * boards not yet known or by unicast for one whose address is given. Both paths open a socket for
 * the duration of the call, send through the same helper, and parse a datagram before any record
 * is filled. The broadcast path collects until silence, a deadline or a full list ends it; the
 * unicast path lets the first datagram decide the result.
 */
#include "ethernet/EthDiscovery.h"

#include <sys/socket.h>

#include <string>

#include "ethernet/AddressTable.h"
#include "ethernet/EthSocket.h"
#include "log/LibraryLog.h"

namespace quorix {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

Socket OpenUdpSocket(bool broadcast) {
  Socket s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!s.Valid()) return s;
  if (broadcast) {
    int one = 1;
    // Linux refuses a send to a broadcast address without this option. Closing on failure leaves
    // Valid() as the one test callers need.
    if (::setsockopt(s.Fd(), SOL_SOCKET, SO_BROADCAST, &one, sizeof one) != 0) s.Close();
  }
  return s;
}

bool SendRequest(int fd, uint32_t target, uint16_t port) {
  const auto request = BuildIdentifyRequest();
  sockaddr_in to = MakeAddress(target, port);
  ssize_t n =
      ::sendto(fd, request.data(), request.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  return n == static_cast<ssize_t>(request.size());
}

struct Datagram {
  uint8_t m_Data[kIdentifyReplySize] = {};
  size_t m_Size = 0;
  uint32_t m_Sender = 0;
};

bool ReceiveDatagram(int fd, Datagram& d) {
  sockaddr_in from{};
  socklen_t fromLen = sizeof from;
  // A datagram longer than the buffer is cut to kIdentifyReplySize, so m_Size never exceeds the
  // array.
  ssize_t n = ::recvfrom(fd, d.m_Data, sizeof d.m_Data, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fromLen);
  if (n < 0) return false;
  d.m_Size = static_cast<size_t>(n);
  d.m_Sender = from.sin_addr.s_addr;
  return true;
}

// Clamped at 0, so a deadline already past gives a poll that returns at once, not a negative wait.
milliseconds Remaining(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? left : milliseconds(0);
}

// Waits for replies: each datagram restarts the time-out, the overall deadline ends it for good.
int32_t CollectReplies(int fd, EthDiscoveryList& list, milliseconds timeout, const EthDiscoverySettings& settings) {
  // With a 500 ms time-out the deadline is 1000 ms: a reply at 400 ms allows silence until 900 ms,
  // but one at 800 ms leaves only 200 ms.
  const auto deadline = Clock::now() + 2 * timeout;
  while (list.size() < settings.maxRecords) {
    const milliseconds wait = std::min(timeout, Remaining(deadline));
    WaitResult w = WaitReadable(fd, wait);
    // Silence is the normal end, so an empty list also returns 0.
    if (w == WaitResult::Timeout) return 0;
    if (w == WaitResult::Error) return ERR_COMMUNICATION;
    Datagram d;
    if (!ReceiveDatagram(fd, d)) continue;  // an ICMP error or a vanished datagram ends nothing
    auto reply = ParseIdentifyReply(d.m_Data, d.m_Size);
    if (d.m_Size == 0 || !reply) continue;
    EthDiscoveryRecord record;
    FillRecordFromReply(record, *reply, d.m_Sender, true);
    list.push_back(std::move(record));
  }
  return 0;
}

}  // namespace

int32_t DiscoverEthDevices(EthDiscoveryList& list, uint16_t port, int32_t timeoutMs,
                           const EthDiscoverySettings& settings) {
  list.clear();
  Socket s = OpenUdpSocket(true);
  if (!s.Valid()) {
    LibraryLog::Instance().Log("DiscoverEthDevices > ERROR: no broadcast socket");
    return ERR_COMMUNICATION;
  }
  for (uint32_t target : BroadcastTargets(ReadAddressTable())) {
    // A failed send ends the call before anything is collected, so the list is empty then.
    if (!SendRequest(s.Fd(), target, port)) return ERR_COMMUNICATION;
  }
  return CollectReplies(s.Fd(), list, milliseconds(timeoutMs > 0 ? timeoutMs : 0), settings);
}

int32_t IdentifyEthDevice(EthDiscoveryRecord& record, uint16_t port, const EthDiscoverySettings& settings) {
  auto address = ParseIpv4(record.m_IpAddress);
  if (!address) return ERR_COMMUNICATION;
  Socket s = OpenUdpSocket(false);
  if (!s.Valid() || !SendRequest(s.Fd(), *address, port)) return ERR_COMMUNICATION;
  WaitResult w = WaitReadable(s.Fd(), settings.identifyWait);
  if (w == WaitResult::Timeout) return ERR_TIMEOUT;
  if (w == WaitResult::Error) return ERR_COMMUNICATION;
  Datagram d;
  // Both addresses are in network byte order and compare directly.
  if (!ReceiveDatagram(s.Fd(), d) || d.m_Size == 0 || d.m_Sender != *address) return ERR_COMMUNICATION;
  auto reply = ParseIdentifyReply(d.m_Data, d.m_Size);
  if (!reply) return ERR_COMMUNICATION;
  // Reached only after every check, so a failed call leaves the record as it was.
  FillRecordFromReply(record, *reply, d.m_Sender, false);
  return 0;
}

}  // namespace quorix
