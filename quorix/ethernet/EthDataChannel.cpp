#include "ethernet/EthDataChannel.h"

#include <sys/socket.h>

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

EthDataChannel::ReadResult EthDataChannel::ReadMessage(std::vector<uint8_t>& message, std::chrono::milliseconds poll,
                                                       const std::function<bool()>& keepGoing) {
  std::lock_guard lock(m_ReadMutex);
  uint64_t generation = 0;
  auto socket = m_Socket.Get(generation);
  if (!socket) return kFailed;
  if (generation != m_AssemblerGeneration) {
    m_Assembler.Reset();
    m_AssemblerGeneration = generation;
  }
  uint8_t chunk[16384];
  for (;;) {
    if (auto next = m_Assembler.Next()) {
      message = std::move(*next);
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

}  // namespace quorix
