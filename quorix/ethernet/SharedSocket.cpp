#include "ethernet/SharedSocket.h"

#include <sys/socket.h>

#include <utility>

namespace quorix {

void SharedSocket::Set(Socket socket) {
  auto fresh = std::make_shared<Socket>(std::move(socket));
  std::shared_ptr<Socket> old;
  {
    std::lock_guard lock(mutex_);
    old = std::exchange(socket_, std::move(fresh));
  }
  if (old) ::shutdown(old->Fd(), SHUT_RDWR);
}

std::shared_ptr<Socket> SharedSocket::Get() const {
  std::lock_guard lock(mutex_);
  return socket_;
}

bool SharedSocket::IsOpen() const {
  std::lock_guard lock(mutex_);
  return socket_ != nullptr;
}

void SharedSocket::Close() {
  std::shared_ptr<Socket> old;
  {
    std::lock_guard lock(mutex_);
    old = std::move(socket_);
  }
  if (old) ::shutdown(old->Fd(), SHUT_RDWR);
}

}  // namespace quorix
