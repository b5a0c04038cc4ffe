#include "ethernet/MdiListenSockets.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <thread>

#include "ethernet/EthSocket.h"
#include "log/LibraryLog.h"

namespace quorix {

int32_t CreateTcpSocket(int& fd) {
  fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  return fd >= 0 ? 0 : ERR_COMMUNICATION;
}

int32_t BindSocket(int fd, uint16_t port, std::chrono::milliseconds retryPause) {
  // Connections left in TIME_WAIT by an earlier run must not keep the port from listening again;
  // on Linux this still refuses a second listener on the same port.
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in any = MakeAddress(htonl(INADDR_ANY), port);
  int rc = ::bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any);
  if (rc != 0) {
    std::this_thread::sleep_for(retryPause);
    rc = ::bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any);
  }
  if (rc != 0) return errno == EADDRINUSE ? ERR_ADDRESS_IN_USE : ERR_COMMUNICATION;
  SetNoDelay(fd);
  return 0;
}

int32_t SetListenQueue(int fd, int backlog) { return ::listen(fd, backlog) == 0 ? 0 : ERR_COMMUNICATION; }

bool MdiListenSockets::loadDefaultMdiPort() {
  if (AcceptorFor(kDefaultMeasurementPort)) {
    LibraryLog::Instance().Log("loadDefaultMdiPort > socket already exists...");
    return true;
  }
  return OpenNewPort(kDefaultMeasurementPort, "loadDefaultMdiPort") == 0;
}

int32_t MdiListenSockets::OpenPort(uint16_t port) {
  if (AcceptorFor(port)) return 0;
  return OpenNewPort(port, "UpdateEth");
}

bool MdiListenSockets::Listens(uint16_t port) const { return AcceptorFor(port) != nullptr; }

// The socket is made and bound without the lock: the bind retry sleeps, and the other ports stay
// usable meanwhile. Two searches may both bind the same port (neither listens yet, and the address
// may be reused); the listen and the entry happen under one hold of the lock, so the first one to
// listen is kept and the other, finding it entered, takes it instead of failing.
int32_t MdiListenSockets::OpenNewPort(uint16_t port, const char* failurePrefix) {
  auto& log = LibraryLog::Instance();
  int fd = -1;
  if (int32_t rc = CreateTcpSocket(fd); rc != 0) return rc;
  Socket s(fd);
  if (int32_t rc = BindSocket(fd, port, m_Settings.bindRetryPause); rc != 0) {
    if (Listens(port)) return 0;
    log.Log("loadDefaultMdiPort > BindSocket FAILED with error " + std::to_string(rc));
    return rc;
  }
  std::lock_guard lock(m_Mutex);
  if (m_ListenSockets.count(port) != 0) return 0;
  if (int32_t rc = SetListenQueue(fd, m_Settings.backlog); rc != 0) {
    log.Log("loadDefaultMdiPort > SetListenQueue FAILED with ERROR " + std::to_string(rc));
    char text[96];
    std::snprintf(text, sizeof text, "%s > ERROR: opening socket on port %d FAILED", failurePrefix, port);
    log.Log(text);
    return rc;
  }
  m_ListenSockets.emplace(port, std::make_shared<MdiAcceptor>(std::move(s)));
  return 0;
}

int32_t MdiListenSockets::PrepareMeasurementPort(EthDiscoveryRecord& record) {
  auto& log = LibraryLog::Instance();
  const uint16_t port = MeasurementPortFor(record);
  if (port == kDefaultMeasurementPort && record.m_MeasurementPortKey != kOwnMeasurementPortKey) {
    record.m_MeasurementPort = kDefaultMeasurementPort;
    log.Log("measurement port is default (2400)");
    return 0;
  }
  record.m_MeasurementPort = port;
  log.Log("create mdi socket on other than default port: ", static_cast<uint32_t>(port));
  if (Listens(port)) return 0;
  log.Log("socket does not exist yet");
  return OpenNewPort(port, "UpdateEth");
}

bool MdiListenSockets::AttachListener(EthDiscoveryRecord& record) const {
  auto acceptor = AcceptorFor(static_cast<uint16_t>(record.m_MeasurementPort));
  if (!acceptor) return false;
  record.m_ListenSocket = acceptor->ListenSocket();
  record.m_Acceptor = std::move(acceptor);
  return true;
}

std::shared_ptr<MdiAcceptor> MdiListenSockets::AcceptorFor(uint16_t port) const {
  std::lock_guard lock(m_Mutex);
  auto it = m_ListenSockets.find(port);
  return it == m_ListenSockets.end() ? nullptr : it->second;
}

int MdiListenSockets::ListenSocketFor(uint16_t port) const {
  auto acceptor = AcceptorFor(port);
  return acceptor ? acceptor->ListenSocket() : -1;
}

void MdiListenSockets::CloseAll() {
  std::map<int32_t, std::shared_ptr<MdiAcceptor>> closing;
  {
    std::lock_guard lock(m_Mutex);
    closing.swap(m_ListenSockets);
  }
}

}  // namespace quorix
