/*
 * Swaps a shared connection socket under a mutex, counting a generation per swap, while readers
 * take their own reference and go on using it outside the lock.
 */
#include "ethernet/SharedSocket.h"

#include <sys/socket.h>

#include <utility>

namespace quorix {

void SharedSocket::Replace(std::shared_ptr<Socket> fresh, const std::function<void()>& alongside) {
  std::shared_ptr<Socket> old;
  {
    std::lock_guard lock(m_Mutex);
    old = std::exchange(m_Socket, std::move(fresh));
    ++m_Generation;
    // Runs with the mutex held, so it must not call this object's methods, which lock the same
    // non-recursive mutex.
    if (alongside) alongside();
  }
  if (old) ::shutdown(old->Fd(), SHUT_RDWR);
}

void SharedSocket::Set(Socket socket, const std::function<void()>& alongside) {
  Replace(std::make_shared<Socket>(std::move(socket)), alongside);
}

void SharedSocket::Close() { Replace(nullptr, {}); }

std::shared_ptr<Socket> SharedSocket::Get() const {
  std::lock_guard lock(m_Mutex);
  return m_Socket;
}

std::shared_ptr<Socket> SharedSocket::Get(uint64_t& generation) const {
  std::lock_guard lock(m_Mutex);
  generation = m_Generation;
  return m_Socket;
}

bool SharedSocket::IsOpen() const {
  std::lock_guard lock(m_Mutex);
  return m_Socket != nullptr;
}

}  // namespace quorix
