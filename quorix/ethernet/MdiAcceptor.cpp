#include "ethernet/MdiAcceptor.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "log/LibraryLog.h"

namespace quorix {

MdiAcceptor::MdiAcceptor(Socket listening)
    : listen_(std::move(listening)), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  // A connection reset between poll and accept must not leave accept blocking the thread.
  SetNonBlocking(listen_.Fd(), true);
  thread_ = std::thread([this] { Run(); });
}

MdiAcceptor::~MdiAcceptor() {
  uint64_t one = 1;
  if (::write(wake_.Fd(), &one, sizeof one) < 0) {
    // The eventfd cannot be full after one write; nothing else can fail here.
  }
  if (thread_.joinable()) thread_.join();
}

void MdiAcceptor::Expect(uint32_t peer) {
  std::lock_guard lock(mutex_);
  ++slots_[peer].m_Expectations;
}

void MdiAcceptor::Forget(uint32_t peer) {
  std::lock_guard lock(mutex_);
  auto it = slots_.find(peer);
  if (it == slots_.end()) return;
  if (--it->second.m_Expectations <= 0) slots_.erase(it);
}

void MdiAcceptor::DiscardPending(uint32_t peer) {
  std::lock_guard lock(mutex_);
  auto it = slots_.find(peer);
  if (it != slots_.end()) it->second.m_Pending.Close();
}

MdiAcceptor::TakeResult MdiAcceptor::Take(uint32_t peer, std::chrono::milliseconds wait, Socket& out) {
  std::unique_lock lock(mutex_);
  auto ready = [&] {
    auto it = slots_.find(peer);
    return failed_ || (it != slots_.end() && it->second.m_Pending.Valid());
  };
  if (!arrived_.wait_for(lock, wait, ready)) return kTimeout;
  auto it = slots_.find(peer);
  if (it != slots_.end() && it->second.m_Pending.Valid()) {
    out = std::move(it->second.m_Pending);
    return kTaken;
  }
  return kFailed;
}

void MdiAcceptor::HandOver(Socket accepted, uint32_t peer) {
  std::lock_guard lock(mutex_);
  auto it = slots_.find(peer);
  if (it == slots_.end()) {
    LibraryLog::Instance().Log("ConnectMdiWithTimeout > try other address");
    return;  // closed by the Socket going out of scope
  }
  it->second.m_Pending = std::move(accepted);
  arrived_.notify_all();
}

void MdiAcceptor::Run() {
  for (;;) {
    pollfd fds[2] = {{listen_.Fd(), POLLIN, 0}, {wake_.Fd(), POLLIN, 0}};
    int n = ::poll(fds, 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents != 0) return;
    if (fds[0].revents & (POLLNVAL | POLLERR)) break;
    sockaddr_in peer{};
    socklen_t peerLen = sizeof peer;
    int fd = ::accept4(listen_.Fd(), reinterpret_cast<sockaddr*>(&peer), &peerLen, SOCK_CLOEXEC);
    if (fd >= 0) {
      HandOver(Socket(fd), peer.sin_addr.s_addr);
      continue;
    }
    if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED || errno == EPROTO) continue;
    if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
      // Out of descriptors or memory: wait rather than spin on a connection we cannot take.
      pollfd wake{wake_.Fd(), POLLIN, 0};
      if (::poll(&wake, 1, 100) > 0) return;
      continue;
    }
    break;
  }
  LibraryLog::Instance().Log("ConnectMdiWithTimeout > ERROR");
  std::lock_guard lock(mutex_);
  failed_ = true;
  arrived_.notify_all();
}

}  // namespace quorix
