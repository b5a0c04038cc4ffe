#pragma once
// Small POSIX socket helpers for the Ethernet transport, the discovery and the listening sockets.
// Every send uses MSG_NOSIGNAL: a peer that resets a connection must never raise SIGPIPE in the
// caller's process.

#include <netinet/in.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace quorix {

// Owns one descriptor; closes it when destroyed. -1 means none.
class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : m_Fd(fd) {}
  ~Socket() { Close(); }
  Socket(Socket&& other) noexcept : m_Fd(other.Release()) {}
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  int Fd() const { return m_Fd; }
  bool Valid() const { return m_Fd >= 0; }
  int Release();
  void Close();

 private:
  int m_Fd = -1;
};

enum class WaitResult { Ready, Timeout, Error };

// Waits until fd is readable (or writable); EINTR is retried with the remaining time.
WaitResult WaitReadable(int fd, std::chrono::milliseconds timeout);
WaitResult WaitWritable(int fd, std::chrono::milliseconds timeout);

// Sends the whole buffer; false on any socket error.
bool SendAll(int fd, const void* data, size_t size);

// Reads exactly size bytes, each wait bounded by timeout; false on error, time-out or peer close.
bool RecvExact(int fd, void* data, size_t size, std::chrono::milliseconds timeout);

bool SetNonBlocking(int fd, bool on);
bool SetNoDelay(int fd);
bool SetRecvTimeout(int fd, std::chrono::milliseconds timeout);
bool SetSendTimeout(int fd, std::chrono::milliseconds timeout);

// Dotted IPv4 text <-> address in network byte order.
std::optional<uint32_t> ParseIpv4(const std::string& text);
std::string FormatIpv4(uint32_t networkOrder);

sockaddr_in MakeAddress(uint32_t networkOrder, uint16_t port);

}  // namespace quorix
