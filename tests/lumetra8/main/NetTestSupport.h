/*
 * Plays the remote side of a connection inside the test process, so network code can be run
 * against answers the test chooses. LoopbackServer accepts on its own thread and passes each
 * connection to a callback, which talks through ReadUntil and Send; SmtpServer is such a callback
 * with a memory of the last mail. What the callback shares with the test is therefore touched by
 * two threads. A callback has to return before the server can be destroyed.
 */
#pragma once
// Small servers of the tests on 127.0.0.1 (the tests run in a network namespace of their own): a TCP
// server that hands each connection to a function, and a scripted SMTP server that records a mail.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace lumetra8::test {

// A one-connection-at-a-time TCP server on 127.0.0.1; `serve` talks to each client.
class LoopbackServer {
 public:
  explicit LoopbackServer(std::function<void(int fd)> serve) : m_Serve(std::move(serve)) {
    m_Listen = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still 0 here, so the system picks a free one; getsockname reads it back for
    // Port(). The thread starts last, once the socket listens and the port is known.
    bind(m_Listen, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(m_Listen, 4);
    socklen_t length = sizeof address;
    getsockname(m_Listen, reinterpret_cast<sockaddr*>(&address), &length);
    m_Port = ntohs(address.sin_port);
    m_Thread = std::thread([this] {
      for (;;) {
        const int fd = accept(m_Listen, nullptr, nullptr);
        if (fd < 0 || m_Stop) {
          if (fd >= 0) close(fd);
          return;
        }
        m_Serve(fd);
        close(fd);
      }
    });
  }
  ~LoopbackServer() {
    // The flag comes first, so a connection accepted during the stop is closed unserved. On Linux
    // the shutdown wakes a blocked accept, which close alone would not do, and join then waits for
    // a callback still running.
    m_Stop = true;
    shutdown(m_Listen, SHUT_RDWR);
    close(m_Listen);
    m_Thread.join();
  }
  int Port() const { return m_Port; }

 private:
  std::function<void(int)> m_Serve;
  int m_Listen = -1;
  int m_Port = 0;
  std::atomic<bool> m_Stop{false};
  std::thread m_Thread;
};

// Reads byte by byte so that nothing after `end` is taken from the next read. The result lacks
// `end` if the peer closes or 1048576 bytes are reached.
inline std::string ReadUntil(int fd, const std::string& end) {
  std::string data;
  char c;
  while (data.size() < 1 << 20 && recv(fd, &c, 1, 0) == 1) {
    data += c;
    if (data.ends_with(end)) break;
  }
  return data;
}

// MSG_NOSIGNAL keeps a client that has already hung up from killing the test with SIGPIPE.
inline void Send(int fd, const std::string& text) { (void)send(fd, text.data(), text.size(), MSG_NOSIGNAL); }

inline std::string HttpAnswer(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

inline std::string Document(int major, int minor, int sub, int build,
                            const std::string& link = "https://example.invalid/get") {
  return "<Version><MajorVersion>" + std::to_string(major) + "</MajorVersion><MinorVersion>" + std::to_string(minor) +
         "</MinorVersion><SubVersion>" + std::to_string(sub) + "</SubVersion><BuildVersion>" + std::to_string(build) +
         "</BuildVersion><BuildNumber>1</BuildNumber><DownloadLink>" + link + "</DownloadLink></Version>";
}

// A scripted SMTP server: answers every command, refuses recipients listed in `refused`.
struct SmtpServer {
  std::mutex Mutex;
  std::string MailFrom, RcptTo, Data;
  std::string Refused;
  // Declared last, so it is destroyed first and joins its thread while the mutex and strings still
  // exist.
  LoopbackServer Server{[this](int fd) {
    Send(fd, "220 test ESMTP\r\n");
    for (;;) {
      const std::string line = ReadUntil(fd, "\r\n");
      if (line.empty()) return;
      const std::string upper = line.substr(0, 4);
      if (upper == "EHLO" || upper == "HELO")
        Send(fd, "250 test\r\n");
      else if (upper == "MAIL") {
        std::lock_guard l(Mutex);
        MailFrom = line;
        Send(fd, "250 ok\r\n");
      } else if (upper == "RCPT") {
        std::lock_guard l(Mutex);
        RcptTo = line;
        Send(fd, !Refused.empty() && line.find(Refused) != std::string::npos ? "550 no such user\r\n" : "250 ok\r\n");
      } else if (upper == "DATA") {
        Send(fd, "354 go\r\n");
        const std::string data = ReadUntil(fd, "\r\n.\r\n");
        {
          // Locked only after the whole mail is read, and stored before "250 queued" goes out, so
          // a client that has seen the answer finds the mail here.
          std::lock_guard l(Mutex);
          Data = data;
        }
        Send(fd, "250 queued\r\n");
      } else if (upper == "QUIT") {
        Send(fd, "221 bye\r\n");
        return;
      } else
        Send(fd, "250 ok\r\n");
    }
  }};
};

}  // namespace lumetra8::test
