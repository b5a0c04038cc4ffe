#include "ethernet/EthDataChannel.h"

#include <sys/socket.h>

#include <cerrno>
#include <utility>

namespace quorix {

void EthDataChannel::Attach(Socket socket) {
  // A new connection starts unbroken, whatever was reported of the old one.
  socket_.Set(std::move(socket), [this] { broken_ = false; });
}

void EthDataChannel::Close() { socket_.Close(); }

bool EthDataChannel::IsOpen() const { return socket_.IsOpen(); }

EthDataChannel::ReadResult EthDataChannel::Fail(uint64_t generation) {
  // A connection attached meanwhile is not the one that failed.
  socket_.IfCurrent(generation, [this] { broken_ = true; });
  return kFailed;
}

EthDataChannel::ReadResult EthDataChannel::ReadMessage(std::vector<uint8_t>& message, std::chrono::milliseconds poll,
                                                       const std::function<bool()>& keepGoing) {
  std::lock_guard lock(read_);
  uint64_t generation = 0;
  auto socket = socket_.Get(generation);
  if (!socket) return kFailed;
  if (generation != assemblerGeneration_) {
    assembler_.Reset();
    assemblerGeneration_ = generation;
  }
  uint8_t chunk[16384];
  for (;;) {
    if (auto next = assembler_.Next()) {
      message = std::move(*next);
      return kMessage;
    }
    if (assembler_.Broken()) return Fail(generation);
    if (!keepGoing()) return kInterrupted;
    WaitResult w = WaitReadable(socket->Fd(), poll);
    if (w == WaitResult::Timeout) continue;
    if (w == WaitResult::Error) return Fail(generation);
    ssize_t n = ::recv(socket->Fd(), chunk, sizeof chunk, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
    if (n <= 0) return Fail(generation);
    assembler_.Append(chunk, static_cast<size_t>(n));
  }
}

}  // namespace quorix
