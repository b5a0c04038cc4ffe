/*
 * Runs one background thread that accepts connections on a listening socket and sorts them by the
 * sender's IPv4 address into slots, from which Take collects them. Expect has to come before the
 * connection arrives, because HandOver keeps only connections whose address already has a slot.
 * The slots and the failure flag are shared under one mutex, and a condition variable wakes the
 * waiting Take calls.
 */
#include "ethernet/MdiAcceptor.h"

#include <pthread.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "log/LibraryLog.h"

namespace quorix {

MdiAcceptor::MdiAcceptor(Socket listening)
    : m_Listen(std::move(listening)), m_Wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  // A connection reset between poll and accept must not leave accept blocking the thread.
  SetNonBlocking(m_Listen.Fd(), true);
  m_Thread = std::thread([this] { Run(); });
  pthread_setname_np(m_Thread.native_handle(), "quorix accept");
}

MdiAcceptor::~MdiAcceptor() {
  // The thread never reads this counter, so the eventfd stays readable and ends whichever of its
  // two polls runs next.
  uint64_t one = 1;
  if (::write(m_Wake.Fd(), &one, sizeof one) < 0) {
    // The eventfd cannot be full after one write; nothing else can fail here.
  }
  if (m_Thread.joinable()) m_Thread.join();
}

void MdiAcceptor::Expect(uint32_t peer) {
  std::lock_guard lock(m_Mutex);
  ++m_Slots[peer].m_Expectations;
}

void MdiAcceptor::Forget(uint32_t peer) {
  std::lock_guard lock(m_Mutex);
  auto it = m_Slots.find(peer);
  if (it == m_Slots.end()) return;
  // Calls are counted per address: after two Expect calls the first Forget leaves 1 and keeps the
  // slot, the second reaches 0 and erases it with its pending connection.
  if (--it->second.m_Expectations <= 0) m_Slots.erase(it);
}

void MdiAcceptor::DiscardPending(uint32_t peer) {
  std::lock_guard lock(m_Mutex);
  auto it = m_Slots.find(peer);
  if (it != m_Slots.end()) it->second.m_Pending.Close();
}

MdiAcceptor::TakeResult MdiAcceptor::Take(uint32_t peer, std::chrono::milliseconds wait, Socket& out) {
  std::unique_lock lock(m_Mutex);
  auto ready = [&] {
    auto it = m_Slots.find(peer);
    return m_Failed || (it != m_Slots.end() && it->second.m_Pending.Valid());
  };
  if (!m_Arrived.wait_for(lock, wait, ready)) return kTimeout;
  auto it = m_Slots.find(peer);
  // Looked at before reporting failure, so a connection handed over before the thread gave up is
  // still delivered.
  if (it != m_Slots.end() && it->second.m_Pending.Valid()) {
    out = std::move(it->second.m_Pending);
    return kTaken;
  }
  return kFailed;
}

void MdiAcceptor::HandOver(Socket accepted, uint32_t peer) {
  std::lock_guard lock(m_Mutex);
  auto it = m_Slots.find(peer);
  if (it == m_Slots.end()) {
    LibraryLog::Instance().Log("ConnectMdiWithTimeout > try other address");
    return;  // closed by the Socket going out of scope
  }
  it->second.m_Pending = std::move(accepted);
  // Waiters may want different peers, so all wake and recheck their own slot.
  m_Arrived.notify_all();
}

void MdiAcceptor::Run() {
  for (;;) {
    pollfd fds[2] = {{m_Listen.Fd(), POLLIN, 0}, {m_Wake.Fd(), POLLIN, 0}};
    int n = ::poll(fds, 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents != 0) return;
    if (fds[0].revents & (POLLNVAL | POLLERR)) break;
    sockaddr_in peer{};
    socklen_t peerLen = sizeof peer;
    int fd = ::accept4(m_Listen.Fd(), reinterpret_cast<sockaddr*>(&peer), &peerLen, SOCK_CLOEXEC);
    if (fd >= 0) {
      HandOver(Socket(fd), peer.sin_addr.s_addr);
      continue;
    }
    if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED || errno == EPROTO) continue;
    if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
      // Out of descriptors or memory: wait rather than spin on a connection we cannot take.
      pollfd wake{m_Wake.Fd(), POLLIN, 0};
      if (::poll(&wake, 1, 100) > 0) return;
      continue;
    }
    break;
  }
  // Reached only through break; a shutdown returns earlier. The flag is never cleared, so later
  // Take calls no longer wait.
  LibraryLog::Instance().Log("ConnectMdiWithTimeout > ERROR");
  std::lock_guard lock(m_Mutex);
  m_Failed = true;
  m_Arrived.notify_all();
}

}  // namespace quorix
