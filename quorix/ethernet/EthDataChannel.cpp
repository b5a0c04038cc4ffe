#include "ethernet/EthDataChannel.h"

#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace quorix {

void EthDataChannel::Attach(Socket socket) {
  // A new connection starts unbroken, whatever was reported of the old one.
  m_Socket.Set(std::move(socket), [this] { m_Broken = false; });
}

void EthDataChannel::Close() { m_Socket.Close(); }

bool EthDataChannel::IsOpen() const { return m_Socket.IsOpen(); }

EthDataChannel::ReadResult EthDataChannel::Fail(uint64_t generation) {
  // A connection attached meanwhile is not the one that failed.
  m_Socket.IfCurrent(generation, [this] { m_Broken = true; });
  return kFailed;
}

void EthDataChannel::FollowConnectionLocked(uint64_t generation) {
  if (generation == m_AssemblerGeneration) return;
  m_Assembler.Reset();
  m_AssemblerGeneration = generation;
  m_DropBegun = false;
}

EthDataChannel::ReadResult EthDataChannel::ReadMessage(std::vector<uint8_t>& message, std::chrono::milliseconds poll,
                                                       const std::function<bool()>& keepGoing,
                                                       const std::atomic<uint64_t>& clock, uint64_t& stamp) {
  std::lock_guard lock(m_ReadMutex);
  uint64_t generation = 0;
  auto socket = m_Socket.Get(generation);
  if (!socket) return kFailed;
  FollowConnectionLocked(generation);
  uint8_t chunk[16384];
  for (;;) {
    if (auto next = m_Assembler.Next()) {
      if (std::exchange(m_DropBegun, false)) continue;
      message = std::move(*next);
      stamp = clock.load();
      return kMessage;
    }
    if (m_Assembler.Broken()) return Fail(generation);
    if (!keepGoing()) return kInterrupted;
    WaitResult w = WaitReadable(socket->Fd(), poll);
    if (w == WaitResult::Timeout) continue;
    if (w == WaitResult::Error) return Fail(generation);
    ssize_t n = ::recv(socket->Fd(), chunk, sizeof chunk, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
    if (n <= 0) return Fail(generation);
    m_Assembler.Append(chunk, static_cast<size_t>(n));
  }
}

void EthDataChannel::DropReceived() {
  std::lock_guard lock(m_ReadMutex);
  uint64_t generation = 0;
  auto socket = m_Socket.Get(generation);
  if (!socket) return;
  FollowConnectionLocked(generation);
  // What has arrived so far, not what a board that sends on brings meanwhile.
  int waiting = 0;
  if (::ioctl(socket->Fd(), FIONREAD, &waiting) != 0) waiting = 0;
  uint8_t chunk[16384];
  for (size_t left = waiting > 0 ? static_cast<size_t>(waiting) : 0; left > 0;) {
    ssize_t n = ::recv(socket->Fd(), chunk, std::min(left, sizeof chunk), MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n <= 0) {
      Fail(generation);
      break;
    }
    left -= static_cast<size_t>(n);
    m_Assembler.Append(chunk, static_cast<size_t>(n));
  }
  // Every whole message goes: those just received, those an earlier read took off the connection
  // together with the one it handed out, and the one an earlier drop found begun among them.
  while (m_Assembler.Next()) {}
  if (m_Assembler.Broken()) {
    Fail(generation);
    return;
  }
  // What is held now is a message begun; its rest, still to come, belongs to it too.
  m_DropBegun = m_Assembler.Pending() > 0;
}

}  // namespace quorix
