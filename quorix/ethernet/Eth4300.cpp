#include "ethernet/Eth4300.h"

#include <pthread.h>
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "ethernet/AddressTable.h"
#include "ethernet/EthFrame.h"
#include "ethernet/EthSocket.h"
#include "ethernet/MdiAcceptor.h"
#include "log/LibraryLog.h"
#include "protocol/LibraryThread.h"
#include "protocol/MessageProtocol.h"

namespace quorix {

Eth4300::Eth4300(const EthDiscoveryRecord& record, Eth4300Settings settings)
    : m_Settings(std::move(settings)), m_Record(record), m_DeviceAddress(ParseIpv4(record.m_IpAddress).value_or(0)) {}

Eth4300::~Eth4300() {
  // The owner asks for the disconnect first; asking again here keeps a forgotten one from hanging
  // the join below.
  m_DoDisconnect = true;
  m_LinkChanged.notify_all();
  if (m_ConnThread.joinable()) m_ConnThread.join();
  CloseChannels();
}

void Eth4300::Log(const std::string& text) const {
  std::string tag;
  {
    std::lock_guard lock(m_TagMutex);
    tag = m_Tag;
  }
  LibraryLog::Instance().Log(tag, text);
}

int32_t Eth4300::Connect() {
  if (std::this_thread::get_id() == m_ConnThreadId.load()) {
    // A connection callback calling back: the link is this thread's own, so there is nothing to
    // start or wait for (and waiting here would hold up the link it reports on).
    const int32_t status = m_ConnStatus;
    return !m_DoDisconnect && (status == ETH_CONN_STATE_CONNECTED || status == ETH_CONN_STATE_NOMON)
               ? 0
               : ERR_COMMUNICATION;
  }
  std::lock_guard connectLock(m_ConnectMutex);
  if (m_Record.m_ListenSocket == -1 || !m_Record.m_Acceptor) {
    Log("Eth4300::Connect > ERROR: INVALID SOCKET");
    return ERR_COMMUNICATION;
  }
  // A release asked for just before must end the old link first; otherwise the old thread would
  // still be seen as running and then take the link down after this call.
  if (!AwaitReleasedThread()) {
    Log("Eth4300::Connect > ERROR: previous connection thread did not end");
    return ERR_COMMUNICATION;
  }
  if (!m_ThreadRunning) {
    m_ConnState = ETH_CONN_CTRL_IDLE;
    // A status left from the previous thread must not answer for the new one.
    SetStatus(ETH_CONN_STATE_CONNECTING);
    m_DoDisconnect = false;
    m_ThreadRunning = true;
    Log("Eth4300::Connect > starting connection thread...");
    if (m_ConnThread.joinable()) m_ConnThread.join();
    m_Record.m_Acceptor->Expect(m_DeviceAddress);
    m_ConnThread = std::thread([this] {
      // Known before the first callback, so a callback that calls Connect is recognised.
      m_ConnThreadId = std::this_thread::get_id();
      MarkLibraryThread();
      ConnControl();
    });
    pthread_setname_np(m_ConnThread.native_handle(), "quorix connect");
    Log("Eth4300::Connect > waiting for connection...");
    std::unique_lock lock(m_LinkMutex);
    // A thread that has ended (refused connection) will not bring the link up: stop waiting then.
    const bool up = m_LinkChanged.wait_for(lock, m_Settings.connectWait, [this] {
      const int32_t s = m_ConnStatus;
      return s == ETH_CONN_STATE_CONNECTED || s == ETH_CONN_STATE_NOMON || !m_ThreadRunning;
    });
    if (up && (m_ConnStatus == ETH_CONN_STATE_CONNECTED || m_ConnStatus == ETH_CONN_STATE_NOMON)) {
      Log("Eth4300::Connect > device is now connected");
    }
  }
  const int32_t status = m_ConnStatus;
  Log("Eth4300::Connect > connection state: " + std::to_string(status));
  return status == ETH_CONN_STATE_CONNECTED || status == ETH_CONN_STATE_NOMON ? 0 : ERR_COMMUNICATION;
}

bool Eth4300::AwaitReleasedThread() {
  if (!m_ConnThread.joinable()) return true;
  {
    // Waiting on the condition frees the link lock, so the thread's last steps and its
    // disconnect notification run meanwhile.
    std::unique_lock lock(m_LinkMutex);
    const bool ended =
        m_LinkChanged.wait_for(lock, m_Settings.connectWait, [this] { return !m_DoDisconnect || !m_ThreadRunning; });
    if (!ended) return false;
    if (m_ThreadRunning) return true;  // no release pending: the running link stays
  }
  // The thread has left its loop; only its closing log line is left.
  m_ConnThread.join();
  return true;
}

bool Eth4300::IsConnectionLost() { return !(m_ThreadRunning && m_HeartbeatAlive); }
bool Eth4300::WasConnectionInterrupted() { return m_ConnectionInterrupted; }

bool Eth4300::RebuildsLostLink() {
  // With the board's monitoring off (status 2) the thread only waits for it to come back on and never
  // looks at the connections; an ended thread or one asked to end looks at nothing at all.
  const int32_t status = m_ConnStatus;
  return m_ThreadRunning && !m_DoDisconnect &&
         (status == ETH_CONN_STATE_CONNECTING || status == ETH_CONN_STATE_CONNECTED);
}

int32_t Eth4300::Disconnect() {
  {
    // Set under the link lock so a waiter between its check and its wait cannot miss it.
    std::lock_guard lock(m_LinkMutex);
    m_DoDisconnect = true;
  }
  m_LinkChanged.notify_all();
  return 0;
}

int32_t Eth4300::SetConnCallback(OspConnCallback callback, int32_t context) {
  std::lock_guard lock(m_CallbackMutex);
  m_ConnCallback = callback;
  m_ConnCallbackContext = context;
  return 0;
}

bool Eth4300::IsOtherHost(const char* address) const { return !IsLocalAddress(address); }

// ---- request/answer ----------------------------------------------------------------------------

int32_t Eth4300::WaitConnected() {
  std::unique_lock lock(m_LinkMutex);
  if (m_ConnStatus == ETH_CONN_STATE_DISCONNECT) return ERR_COMMUNICATION;
  m_LinkChanged.wait_for(lock, m_Settings.connectWait, [this] { return m_ConnStatus != ETH_CONN_STATE_CONNECTING; });
  const int32_t s = m_ConnStatus;
  if (s == ETH_CONN_STATE_CONNECTED || s == ETH_CONN_STATE_NOMON) return 0;
  return s == ETH_CONN_STATE_DISCONNECT ? ERR_COMMUNICATION : ERR_TIMEOUT;
}

int32_t Eth4300::Exchange(const ChannelRequest& request, std::vector<uint8_t>& answer, bool* delivered) {
  if (delivered) *delivered = false;
  // Answer capacities count whole frames with their prefix.
  const size_t capacity = request.answerSize + kFramePrefixSize;
  answer.assign(request.answerSize, 0);
  if (int32_t rc = WaitConnected(); rc != 0) return rc;
  std::vector<uint8_t> message;
  // The prefix can announce at most 16 bits of length.
  if (!protocol::BuildMessage(protocol::kKindRequest, request.command, request.payload, message) ||
      message.size() > kMaxFrameBody) {
    return ERR_INVALID_PARAMETER;
  }
  size_t received = 0;
  int32_t rc = m_Control.Exchange(message, capacity, answer, received, m_Settings.answerWait);
  if (rc != 0) return rc;
  if (delivered) *delivered = true;
  return protocol::CheckAnswer(request.command, answer, received);
}

int32_t Eth4300::SendMeasurementAck() {
  return m_Control.Send(protocol::BuildMeasurementAck()) == 0 ? 0 : ERR_COMMUNICATION;
}

void Eth4300::SetLogTag(const std::string& serial) {
  std::lock_guard lock(m_TagMutex);
  m_Tag = serial;
}

void Eth4300::HeartbeatAnswered(uint32_t request, uint32_t firstWord) {
  // A request that sets the monitoring bits (0x1, 0x2) turns supervision back on once the board
  // reports it on (0x200 in its first word); the connection thread waits for that.
  if (request & 0x1) {
    m_MonitorReenabled = (request & 0x2) != 0 && (firstWord & 0x200) != 0;
    m_LinkChanged.notify_all();
  }
}

}  // namespace quorix
