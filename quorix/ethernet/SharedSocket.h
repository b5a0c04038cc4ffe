#pragma once
// A connection socket used by one thread while another may tear it down. Closing shuts the
// connection down at once (a request blocked on it wakes with an error), but the descriptor itself
// is released only when its last user lets go, so its number can never be reused by a new socket
// under a running request.

#include <memory>
#include <mutex>

#include "ethernet/EthSocket.h"

namespace quorix {

class SharedSocket {
 public:
  void Set(Socket socket);
  // The current socket, kept alive for as long as the caller holds it; null when closed.
  std::shared_ptr<Socket> Get() const;
  bool IsOpen() const;
  void Close();

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<Socket> socket_;
};

}  // namespace quorix
