/*
 * Manages ownership of socket descriptors and provides timed waits, whole-buffer transfers, socket
 * options and IPv4 conversion. All waits share one poll loop, on which RecvExact builds, while
 * SendAll relies on the descriptor's own blocking mode. The free helpers leave the descriptor open
 * on failure, so closing it stays with its owner. Addresses are passed in network byte order,
 * ports in host order.
 */
#include "ethernet/EthSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quorix {

Socket& Socket::operator=(Socket&& other) noexcept {
  // Without this test a self-move would close the very descriptor it should keep.
  if (this != &other) {
    Close();
    m_Fd = other.Release();
  }
  return *this;
}

// The caller must close the returned descriptor, since this object no longer will.
int Socket::Release() {
  int fd = m_Fd;
  m_Fd = -1;
  return fd;
}

void Socket::Close() {
  if (m_Fd >= 0) {
    ::close(m_Fd);
    // A second Close() then does nothing, rather than closing a number the system may have given
    // out again.
    m_Fd = -1;
  }
}

namespace {

WaitResult WaitFor(int fd, short events, std::chrono::milliseconds timeout) {
  if (fd < 0) return WaitResult::Error;
  // Fixed once, so signals cannot stretch the wait: 500 ms interrupted after 200 ms polls again
  // for 300.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
    if (n > 0) {
      if (p.revents & POLLNVAL) return WaitResult::Error;
      return WaitResult::Ready;  // errors and hang-ups show up on the following recv or send
    }
    if (n == 0) return WaitResult::Timeout;
    if (errno != EINTR) return WaitResult::Error;
  }
}

}  // namespace

WaitResult WaitReadable(int fd, std::chrono::milliseconds timeout) { return WaitFor(fd, POLLIN, timeout); }
WaitResult WaitWritable(int fd, std::chrono::milliseconds timeout) { return WaitFor(fd, POLLOUT, timeout); }

bool SendAll(int fd, const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that could end
    // the process.
    ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool RecvExact(int fd, void* data, size_t size, std::chrono::milliseconds timeout) {
  auto* p = static_cast<uint8_t*>(data);
  while (size > 0) {
    // The time-out applies to each wait, not the whole read: with 500 ms, pieces arriving every
    // 400 ms keep it going.
    if (WaitReadable(fd, timeout) != WaitResult::Ready) return false;
    // Should the reported data be gone, this returns EAGAIN and the loop waits again instead of
    // blocking past the time-out.
    ssize_t n = ::recv(fd, p, size, MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return false;
    }
    if (n == 0) return false;  // the peer closed the connection
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool SetNonBlocking(int fd, bool on) {
  int flags = ::fcntl(fd, F_GETFL, 0);
  if (flags < 0) return false;
  // Starts from the current flags, so the other status flags survive.
  flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  return ::fcntl(fd, F_SETFL, flags) == 0;
}

bool SetNoDelay(int fd) {
  int one = 1;
  return ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) == 0;
}

namespace {
bool SetTimeoutOption(int fd, int option, std::chrono::milliseconds timeout) {
  timeval tv{};
  // Split into whole seconds and microseconds: 1500 ms becomes 1 s and 500000 us.
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  return ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) == 0;
}
}  // namespace

bool SetRecvTimeout(int fd, std::chrono::milliseconds timeout) { return SetTimeoutOption(fd, SO_RCVTIMEO, timeout); }
bool SetSendTimeout(int fd, std::chrono::milliseconds timeout) { return SetTimeoutOption(fd, SO_SNDTIMEO, timeout); }

std::optional<uint32_t> ParseIpv4(const std::string& text) {
  in_addr a{};
  // Anything but 1 means the text is not a dotted IPv4 address; host names are not resolved.
  if (::inet_pton(AF_INET, text.c_str(), &a) != 1) return std::nullopt;
  return a.s_addr;
}

std::string FormatIpv4(uint32_t networkOrder) {
  in_addr a{};
  a.s_addr = networkOrder;
  char buf[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &a, buf, sizeof buf);
  return buf;
}

sockaddr_in MakeAddress(uint32_t networkOrder, uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = networkOrder;
  sa.sin_port = htons(port);
  return sa;
}

}  // namespace quorix
