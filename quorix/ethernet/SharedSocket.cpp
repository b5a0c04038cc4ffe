#include "ethernet/SharedSocket.h"

#include <sys/socket.h>

#include <utility>

namespace quorix {

void SharedSocket::Replace(std::shared_ptr<Socket> fresh, const std::function<void()>& alongside) {
  std::shared_ptr<Socket> old;
  {
    std::lock_guard lock(mutex_);
    old = std::exchange(socket_, std::move(fresh));
    ++generation_;
    if (alongside) alongside();
  }
  if (old) ::shutdown(old->Fd(), SHUT_RDWR);
}

void SharedSocket::Set(Socket socket, const std::function<void()>& alongside) {
  Replace(std::make_shared<Socket>(std::move(socket)), alongside);
}

void SharedSocket::Close() { Replace(nullptr, {}); }

std::shared_ptr<Socket> SharedSocket::Get() const {
  std::lock_guard lock(mutex_);
  return socket_;
}

std::shared_ptr<Socket> SharedSocket::Get(uint64_t& generation) const {
  std::lock_guard lock(mutex_);
  generation = generation_;
  return socket_;
}

bool SharedSocket::IsOpen() const {
  std::lock_guard lock(mutex_);
  return socket_ != nullptr;
}

}  // namespace quorix
