#include "ethernet/EthDataChannel.h"

#include <sys/socket.h>

#include <utility>

#include <cerrno>

namespace quorix {

void EthDataChannel::Attach(Socket socket) {
  auto fresh = std::make_shared<Socket>(std::move(socket));
  std::shared_ptr<Socket> old;
  {
    std::lock_guard lock(attach_);
    old = std::exchange(socket_, std::move(fresh));
    ++generation_;
    broken_ = false;
  }
  if (old) ::shutdown(old->Fd(), SHUT_RDWR);
}

void EthDataChannel::Close() {
  std::shared_ptr<Socket> old;
  {
    std::lock_guard lock(attach_);
    old = std::move(socket_);
    ++generation_;
  }
  if (old) ::shutdown(old->Fd(), SHUT_RDWR);
}

bool EthDataChannel::IsOpen() const {
  std::lock_guard lock(attach_);
  return socket_ != nullptr;
}

std::shared_ptr<Socket> EthDataChannel::Current(uint64_t& generation) const {
  std::lock_guard lock(attach_);
  generation = generation_;
  return socket_;
}

EthDataChannel::ReadResult EthDataChannel::Fail(uint64_t generation) {
  std::lock_guard lock(attach_);
  // A connection attached meanwhile is not the one that failed.
  if (generation == generation_) broken_ = true;
  return kFailed;
}

EthDataChannel::ReadResult EthDataChannel::ReadMessage(std::vector<uint8_t>& message, std::chrono::milliseconds poll,
                                                       const std::function<bool()>& keepGoing) {
  std::lock_guard lock(read_);
  uint64_t generation = 0;
  auto socket = Current(generation);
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
