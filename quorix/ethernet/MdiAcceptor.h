#pragma once
// The one acceptor of a listening socket for measurement-data connections. Boards that share a
// port (all those on the default 2400) share its listening socket; the acceptor takes every
// connection and hands it to the board whose address it comes from, so that no board's transport
// ever closes a connection meant for another.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "ethernet/EthSocket.h"

namespace quorix {

class MdiAcceptor {
 public:
  enum TakeResult { kTaken = 0, kTimeout = 1, kFailed = 2 };

  // Takes ownership of a listening socket and starts accepting on it.
  explicit MdiAcceptor(Socket listening);
  ~MdiAcceptor();
  MdiAcceptor(const MdiAcceptor&) = delete;
  MdiAcceptor& operator=(const MdiAcceptor&) = delete;

  int ListenSocket() const { return m_Listen.Fd(); }

  // A board at this address (network byte order) waits for data connections; connections from
  // addresses no board expects are closed at once.
  void Expect(uint32_t peer);
  void Forget(uint32_t peer);
  // Drops a connection accepted for the board but not yet taken (one left over from before a
  // reconnect).
  void DiscardPending(uint32_t peer);
  // Waits up to wait for a connection from peer. A newer connection replaces an older one that was
  // not taken yet.
  TakeResult Take(uint32_t peer, std::chrono::milliseconds wait, Socket& out);

 private:
  struct Slot {
    int m_Expectations = 0;
    Socket m_Pending;
  };

  void Run();
  void HandOver(Socket accepted, uint32_t peer);

  Socket m_Listen;
  Socket m_Wake;
  std::mutex m_Mutex;
  std::condition_variable m_Arrived;
  std::map<uint32_t, Slot> m_Slots;
  bool m_Failed = false;
  std::thread m_Thread;
};

}  // namespace quorix
