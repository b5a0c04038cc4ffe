#pragma once
// A connection socket used by one thread while another may replace it or tear it down. Closing
// shuts the connection down at once (a request blocked on it wakes with an error), but the
// descriptor itself is released only when its last user lets go, so its number can never be reused
// by a new socket under a running request. Every Set and Close starts a new generation, so that a
// user can tell whether what it found out about its socket still concerns the current one.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "ethernet/EthSocket.h"

namespace quorix {

class SharedSocket {
 public:
  // `alongside` runs under the socket's lock with the swap (state that belongs to the generation).
  void Set(Socket socket, const std::function<void()>& alongside = {});
  // The current socket, kept alive for as long as the caller holds it; null when closed.
  std::shared_ptr<Socket> Get() const;
  // The same, with the generation it belongs to.
  std::shared_ptr<Socket> Get(uint64_t& generation) const;
  bool IsOpen() const;
  void Close();

  // Runs `action` only while `generation` is still the current one, under the socket's lock, so
  // that no Set or Close slips in between the check and the action. True when it ran.
  template <typename Action>
  bool IfCurrent(uint64_t generation, Action&& action) {
    std::lock_guard lock(m_Mutex);
    if (generation != m_Generation) return false;
    action();
    return true;
  }

 private:
  // Installs `fresh` (null to close) as a new generation and shuts the previous connection down.
  void Replace(std::shared_ptr<Socket> fresh, const std::function<void()>& alongside);

  mutable std::mutex m_Mutex;
  std::shared_ptr<Socket> m_Socket;
  uint64_t m_Generation = 0;
};

}  // namespace quorix
