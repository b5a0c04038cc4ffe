#pragma once
// The registry's listening sockets for measurement-data connections: one per port, each with its
// one acceptor. The default port 2400 is shared by every board that does not announce its own.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "ethernet/EthDiscoveryRecord.h"
#include "ethernet/MdiAcceptor.h"

namespace quorix {

// Socket steps of a listening socket; results 0, -16, or -27 for an address in use.
int32_t CreateTcpSocket(int& fd);
int32_t BindSocket(int fd, uint16_t port, std::chrono::milliseconds retryPause = std::chrono::milliseconds(1000));
int32_t SetListenQueue(int fd, int backlog);

class MdiListenSockets {
 public:
  struct Settings {
    std::chrono::milliseconds bindRetryPause{1000};
    int backlog = 32;
  };

  MdiListenSockets() = default;
  explicit MdiListenSockets(Settings settings) : m_Settings(settings) {}
  ~MdiListenSockets() { CloseAll(); }

  // Makes sure the default port listens.
  bool loadDefaultMdiPort();
  // Opens the listening socket of a port once; 0, or the error of the failed step. A socket that
  // failed is never kept, so the next search tries again.
  int32_t OpenPort(uint16_t port);
  // Chooses the record's measurement port (its own with the key, else the default) and makes sure
  // it listens; 0 or the socket error.
  int32_t PrepareMeasurementPort(EthDiscoveryRecord& record);
  // Hands the record the listening socket and acceptor of its measurement port; false when that
  // port does not listen.
  bool AttachListener(EthDiscoveryRecord& record) const;

  std::shared_ptr<MdiAcceptor> AcceptorFor(uint16_t port) const;
  // -1 when the port does not listen.
  int ListenSocketFor(uint16_t port) const;
  void CloseAll();

 private:
  bool Listens(uint16_t port) const;
  int32_t OpenNewPort(uint16_t port, const char* failurePrefix);

  Settings m_Settings;
  mutable std::mutex m_Mutex;
  std::map<int32_t, std::shared_ptr<MdiAcceptor>> m_ListenSockets;
};

}  // namespace quorix
