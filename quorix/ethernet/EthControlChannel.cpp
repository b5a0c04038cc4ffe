#include "ethernet/EthControlChannel.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "ethernet/EthFrame.h"
#include "quorix.h"

namespace quorix {

int32_t EthControlChannel::Send(std::span<const uint8_t> message) {
  auto socket = m_Socket.Get();
  if (!socket) return ERR_COMMUNICATION;
  const auto frame = BuildFrame(message);
  std::lock_guard lock(m_Send);
  return SendAll(socket->Fd(), frame.data(), frame.size()) ? 0 : ERR_COMMUNICATION;
}

int32_t EthControlChannel::Exchange(std::span<const uint8_t> message, size_t capacity, std::vector<uint8_t>& answer,
                                    size_t& received, std::chrono::milliseconds wait) {
  received = 0;
  capacity = std::max(capacity, kFramePrefixSize);
  answer.assign(capacity - kFramePrefixSize, 0);
  std::lock_guard exchangeLock(m_Exchange);
  auto socket = m_Socket.Get();
  if (!socket) return ERR_COMMUNICATION;
  const int fd = socket->Fd();
  // A late answer to an earlier request that failed would otherwise be read as this one's. A
  // board that keeps sending here is out of step for good: the connection is closed, which the
  // connection thread sees and rebuilds.
  if (!DrainStaleBytes(fd)) {
    m_Socket.Close();
    return ERR_COMMUNICATION;
  }
  if (Send(message) != 0) return ERR_COMMUNICATION;

  uint8_t prefix[kFramePrefixSize];
  if (!RecvExact(fd, prefix, sizeof prefix, wait)) return ERR_COMMUNICATION;
  const size_t body = FrameBodyLength(prefix);
  if (body > answer.size()) {
    Discard(fd, body, wait);
    return ERR_COMMUNICATION;
  }
  if (!RecvExact(fd, answer.data(), body, wait)) return ERR_COMMUNICATION;
  received = body;
  return 0;
}

bool EthControlChannel::DrainStaleBytes(int fd) {
  uint8_t scrap[512];
  const auto deadline = std::chrono::steady_clock::now() + kMaxDrainTime;
  size_t drained = 0;
  for (;;) {
    ssize_t n = ::recv(fd, scrap, sizeof scrap, MSG_DONTWAIT);
    if (n > 0) {
      drained += static_cast<size_t>(n);
      if (drained > kMaxDrainBytes || std::chrono::steady_clock::now() > deadline) return false;
      continue;
    }
    if (n == 0) return false;  // the board closed the connection
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK;
  }
}

bool EthControlChannel::Discard(int fd, size_t count, std::chrono::milliseconds wait) {
  uint8_t scrap[4096];
  while (count > 0) {
    const size_t chunk = std::min(count, sizeof scrap);
    if (!RecvExact(fd, scrap, chunk, wait)) return false;
    count -= chunk;
  }
  return true;
}

}  // namespace quorix
