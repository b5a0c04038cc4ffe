// The connection thread of the Ethernet transport: builds the control and data connections,
// switches the board's heartbeat monitoring on, watches the link and rebuilds it after a loss.

#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <string>

#include "protocol/HeartbeatDatagram.h"
#include "ethernet/Eth4300.h"
#include "ethernet/MdiAcceptor.h"
#include "log/LibraryLog.h"

namespace quorix {

namespace {

constexpr uint16_t kHeartbeatPort = kIdentifyPort;
constexpr uint32_t kMonitoringOn = 0x200;
constexpr uint32_t kControlEnabled = 0x400;

// Results of the two connection steps.
constexpr int kStepDone = 0;
// A time-out lets the calling step try again, up to its own limit; an error sends the thread to
// the disconnect state.
constexpr int kStepTimeout = 1;
constexpr int kStepError = 2;

// Both values come from the board's answer word: 0x05100600 gives a miss limit of 5 and a period
// of 1, with the monitoring and control bits set.
int MissLimitOf(uint32_t word) { return static_cast<int>(word >> 24); }
int PeriodOf(uint32_t word) { return static_cast<int>((word >> 20) & 0xF); }

const char* StateName(int32_t state) {
  switch (state) {
    case ETH_CONN_CTRL_IDLE:
      return "ETH_CONN_CTRL_IDLE";
    case ETH_CONN_CTRL_INIT:
      return "ETH_CONN_CTRL_INIT";
    case ETH_CONN_CTRL_SCI_SET:
      return "ETH_CONN_CTRL_SCI_SET";
    case ETH_CONN_CTRL_MDI_SET:
      return "ETH_CONN_CTRL_MDI_SET";
    case ETH_CONN_CTRL_ENABLE_EAR:
      return "ETH_CONN_CTRL_ENABLE_EAR";
    case ETH_CONN_CTRL_MONITOR:
      return "ETH_CONN_CTRL_MONITOR";
    case ETH_CONN_CTRL_RECONNECT:
      return "ETH_CONN_CTRL_RECONNECT";
    case ETH_CONN_CTRL_NOMON:
      return "ETH_CONN_CTRL_NOMON";
    case ETH_CONN_CTRL_WAITMON:
      return "ETH_CONN_CTRL_WAITMON";
    default:
      return "ETH_CONN_CTRL_DISCONNECT";
  }
}

}  // namespace

// Runs one step per pass, and each step returns the state for the next. StepDisconnect ends the
// loop by clearing m_ThreadRunning. Connect puts the state back to idle before it starts a new
// thread, since the old one leaves it at disconnect.
void Eth4300::ConnControl() {
  Log("Eth4300::ConnControl > STARTING...");
  LinkCounters counters;
  while (m_ThreadRunning) {
    const int32_t state = m_ConnState;
    Log(std::string("Eth4300::ConnControl > ") + StateName(state));
    int32_t next;
    switch (state) {
      case ETH_CONN_CTRL_IDLE:
        next = StepIdle(counters);
        break;
      case ETH_CONN_CTRL_INIT:
        next = StepInit();
        break;
      case ETH_CONN_CTRL_SCI_SET:
        next = StepControlSet(counters);
        break;
      case ETH_CONN_CTRL_MDI_SET:
        next = StepDataSet(counters);
        break;
      case ETH_CONN_CTRL_ENABLE_EAR:
        next = StepEnableMonitoring(counters);
        break;
      case ETH_CONN_CTRL_MONITOR:
        next = StepMonitor(counters);
        break;
      case ETH_CONN_CTRL_RECONNECT:
        next = StepReconnect();
        break;
      case ETH_CONN_CTRL_NOMON:
        next = StepNoMonitoring();
        break;
      case ETH_CONN_CTRL_WAITMON:
        next = StepWaitMonitoring(counters);
        break;
      // An unknown state value ends the link too, just as StateName logs it as a disconnect.
      default:
        next = StepDisconnect();
        break;
    }
    m_ConnState = next;
  }
  Log("Eth4300::ConnControl > DONE");
}

// Copies the callback and its context under the lock but calls outside it, so a callback may call
// SetConnCallback without blocking on a mutex its own thread holds. The callback gets a pointer to
// the local copy of the context, valid only during the call. It runs on the connection thread, so
// a slow callback delays the next step.
void Eth4300::Notify(int32_t status) {
  OspConnCallback callback;
  int32_t context;
  {
    std::lock_guard lock(m_CallbackMutex);
    callback = m_ConnCallback;
    context = m_ConnCallbackContext;
  }
  if (callback) callback(&context, status);
}

// The status changes under the link lock so that a waiter cannot miss it between testing its
// condition and going to sleep. The steps call Notify first, so the callback has returned before
// waiting requests are let through.
void Eth4300::SetStatus(int32_t status) {
  {
    std::lock_guard lock(m_LinkMutex);
    m_ConnStatus = status;
  }
  m_LinkChanged.notify_all();
}

// A disconnect asked for before the call ends the pause at once, because the condition is tested
// before sleeping. Other wake-ups on m_LinkChanged only test it again and do not shorten the
// pause.
bool Eth4300::PauseUnlessDisconnect(std::chrono::milliseconds pause) {
  std::unique_lock lock(m_LinkMutex);
  return !m_LinkChanged.wait_for(lock, pause, [this] { return m_DoDisconnect.load(); });
}

void Eth4300::CloseChannels() {
  m_Data.Close();
  m_HeartbeatSocket.Close();
  m_PendingControl.Close();
  m_Control.Close();
}

// Entered at the first start and again after each reconnect. Going back to CONNECTING makes new
// requests wait in WaitConnected while the link is rebuilt. The fresh counters also bring the miss
// limit back to 5 until the board announces its own.
int32_t Eth4300::StepIdle(LinkCounters& c) {
  Notify(ETH_CONN_STATE_CONNECTING);
  SetStatus(ETH_CONN_STATE_CONNECTING);
  m_HeartbeatAlive = false;
  m_MonitorReenabled = false;
  c = LinkCounters{};
  // A data connection left over from before the loss belongs to the old control connection.
  m_Record.m_Acceptor->DiscardPending(m_DeviceAddress);
  return ETH_CONN_CTRL_INIT;
}

int32_t Eth4300::StepInit() {
  Socket tcp(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  Socket udp(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!tcp.Valid() || !udp.Valid()) return ETH_CONN_CTRL_DISCONNECT;
  SetNoDelay(tcp.Fd());
  // Non-blocking, so that connect returns at once and ConnectSciWithTimeout can bound the wait
  // itself.
  SetNonBlocking(tcp.Fd(), true);
  sockaddr_in any = MakeAddress(htonl(INADDR_ANY), 0);
  if (::bind(udp.Fd(), reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) return ETH_CONN_CTRL_DISCONNECT;
  m_PendingControl = std::move(tcp);
  m_HeartbeatSocket = std::move(udp);
  return ETH_CONN_CTRL_SCI_SET;
}

// Makes one bounded attempt per pass and stays in this state after a time-out, with no limit on
// the number of passes. With the default settings, 30 time-outs of 1000 ms report CONNECTING again
// about every 30 seconds.
int32_t Eth4300::StepControlSet(LinkCounters& c) {
  int32_t next = ETH_CONN_CTRL_SCI_SET;
  const int rc = ConnectSciWithTimeout();
  if (rc == kStepDone) {
    Log("Eth4300::ConnControl > control socket connected");
    c.connectTimeouts = 0;
    next = ETH_CONN_CTRL_MDI_SET;
  } else if (rc == kStepTimeout) {
    if (++c.connectTimeouts >= m_Settings.controlTimeoutsPerReport) {
      Notify(ETH_CONN_STATE_CONNECTING);
      c.connectTimeouts = 0;
    }
  } else {
    Log("Eth4300::ConnControl > ConnectSciWithTimeout failed with error " + std::to_string(rc));
    next = ETH_CONN_CTRL_DISCONNECT;
  }
  // Tested last, so a disconnect request wins even over a connection that was made in this pass.
  if (m_DoDisconnect) {
    Log("Eth4300::ConnControl > m_DoDisconnect is set");
    next = ETH_CONN_CTRL_DISCONNECT;
  }
  return next;
}

// Waits for the board to open its data connection. The time-out counter is shared with
// StepControlSet, which leaves it at 0 on success, so the default 10 time-outs of 1000 ms take
// about 10 seconds. After that the control connection is rebuilt as well.
int32_t Eth4300::StepDataSet(LinkCounters& c) {
  int32_t next = ETH_CONN_CTRL_MDI_SET;
  if (m_Data.IsOpen()) {
    next = ETH_CONN_CTRL_ENABLE_EAR;
  } else {
    const int rc = ConnectMdiWithTimeout();
    if (rc == kStepDone) {
      next = ETH_CONN_CTRL_ENABLE_EAR;
    } else if (rc == kStepTimeout) {
      if (++c.connectTimeouts >= m_Settings.dataTimeoutsBeforeReconnect) {
        c.connectTimeouts = 0;
        m_ConnectionInterrupted = true;
        next = ETH_CONN_CTRL_RECONNECT;
      }
    } else {
      next = ETH_CONN_CTRL_DISCONNECT;
    }
  }
  if (m_DoDisconnect) next = ETH_CONN_CTRL_DISCONNECT;
  return next;
}

// Asks the board to switch monitoring on; the link counts as connected only once its answer
// confirms this. Failures add up across passes until StepIdle clears them, and with the defaults
// the fifth one starts a rebuild.
int32_t Eth4300::StepEnableMonitoring(LinkCounters& c) {
  int32_t next = ETH_CONN_CTRL_ENABLE_EAR;
  uint32_t word = 0;
  if (HeartbeatRequest(kEnableMonitoringWord, word)) {
    // Set before the status changes, because IsConnectionLost treats a link without this flag as
    // lost even while the thread runs.
    m_HeartbeatAlive = true;
    if (word & kMonitoringOn) {
      c.missLimit = MissLimitOf(word);
      c.heartbeatMisses = 0;
      Notify(ETH_CONN_STATE_CONNECTED);
      SetStatus(ETH_CONN_STATE_CONNECTED);
      next = ETH_CONN_CTRL_MONITOR;
    } else {
      next = ETH_CONN_CTRL_NOMON;
    }
  } else if (++c.enableFailures >= m_Settings.enableFailuresBeforeReconnect) {
    m_ConnectionInterrupted = true;
    next = ETH_CONN_CTRL_RECONNECT;
  }
  if (m_DoDisconnect) next = ETH_CONN_CTRL_DISCONNECT;
  return next;
}

// One supervision round: the disconnect request first, then the state of both connections, then a
// heartbeat. The request word 0 sets none of the monitoring bits. A valid answer refreshes the
// miss limit and clears the misses, so only consecutive misses add up.
int32_t Eth4300::StepMonitor(LinkCounters& c) {
  if (m_DoDisconnect) return ETH_CONN_CTRL_DISCONNECT;
  // A data connection that broke (closed, reset, framing lost) cannot come back on its own.
  if (ControlConnectionLost() || m_Data.Broken()) {
    m_ConnectionInterrupted = true;
    return ETH_CONN_CTRL_RECONNECT;
  }
  uint32_t word = 0;
  if (!HeartbeatRequest(0, word)) return HeartbeatMissed(c);
  c.missLimit = MissLimitOf(word);
  c.heartbeatMisses = 0;
  // The board is alive but reports its control side as off, so the link is rebuilt at once without
  // waiting for the miss limit.
  if ((word & kControlEnabled) == 0) {
    Log("Eth4300::ConnControl > WARNING: heartbeat shows disabled SCI");
    m_HeartbeatAlive = false;
    m_ConnectionInterrupted = true;
    return ETH_CONN_CTRL_RECONNECT;
  }
  m_HeartbeatAlive = true;
  if ((word & kMonitoringOn) == 0) return ETH_CONN_CTRL_NOMON;
  // A period of 0 would poll the board without pause.
  const int period = PeriodOf(word) > 0 ? PeriodOf(word) : 1;
  // A period of 3 with the default unit waits 3 seconds. The result can be ignored because the
  // next round begins by testing the disconnect flag.
  PauseUnlessDisconnect(period * m_Settings.heartbeatUnit);
  return ETH_CONN_CTRL_MONITOR;
}

// Below the limit it returns to monitoring without a pause, so the next request follows at once.
// With a limit of 5 and the default 1000 ms wait, a silent board is given up after about 5
// seconds: misses 1 to 4 stay in MONITOR and the fifth goes to RECONNECT.
int32_t Eth4300::HeartbeatMissed(LinkCounters& c) {
  Log("Eth4300::HeartbeatCheck > FLATLINER!");
  ++c.heartbeatMisses;
  Log("Eth4300::ConnControl > WARNING: no heartbeat! " + std::to_string(c.heartbeatMisses));
  if (m_Settings.onHeartbeatMissed) m_Settings.onHeartbeatMissed(c.heartbeatMisses);
  // A board that allows no misses at all still gets one.
  if (c.heartbeatMisses >= (c.missLimit > 0 ? c.missLimit : 1)) {
    Log("Eth4300::ConnControl > WARNING: did not receive heartbeat for a while, initiating reconnect sequence");
    m_ConnectionInterrupted = true;
    m_HeartbeatAlive = false;
    m_LinkChanged.notify_all();
    return ETH_CONN_CTRL_RECONNECT;
  }
  return ETH_CONN_CTRL_MONITOR;
}

// The last step of the thread. The callback runs while m_ThreadRunning is still true, so a Connect
// waiting in AwaitReleasedThread does not go on before it has returned.
int32_t Eth4300::StepDisconnect() {
  CloseChannels();
  m_Record.m_Acceptor->Forget(m_DeviceAddress);
  Notify(ETH_CONN_STATE_DISCONNECT);
  m_ConnectionInterrupted = true;
  {
    // All three change under one lock. If m_DoDisconnect were seen cleared while m_ThreadRunning
    // was still true, AwaitReleasedThread would take the ending thread for a link that stays up.
    std::lock_guard lock(m_LinkMutex);
    m_ConnStatus = ETH_CONN_STATE_DISCONNECT;
    m_ThreadRunning = false;
    m_DoDisconnect = false;
  }
  m_LinkChanged.notify_all();
  Log("Eth4300::ConnControl > ETH_CONN_STATE_DISCONNECT");
  return ETH_CONN_CTRL_DISCONNECT;
}

// The connections are closed before the pause, and StepInit makes new sockets afterwards. A
// disconnect asked for meanwhile only shortens the pause; StepControlSet is the next step that
// acts on it.
int32_t Eth4300::StepReconnect() {
  CloseChannels();
  PauseUnlessDisconnect(m_Settings.reconnectPause);
  return ETH_CONN_CTRL_IDLE;
}

int32_t Eth4300::StepNoMonitoring() {
  Notify(ETH_CONN_STATE_NOMON);
  // Cleared before SetStatus lets waiting requests through, so that a request which then switches
  // monitoring back on does not have its flag wiped.
  m_MonitorReenabled = false;
  SetStatus(ETH_CONN_STATE_NOMON);
  return ETH_CONN_CTRL_WAITMON;
}

// Waits in slices of monitorOffPause until HeartbeatAnswered reports monitoring as on again or a
// disconnect is asked for. The connections stay open and unchecked meanwhile. Old misses are
// dropped, so supervision resumes with a full allowance.
int32_t Eth4300::StepWaitMonitoring(LinkCounters& c) {
  {
    std::unique_lock lock(m_LinkMutex);
    m_LinkChanged.wait_for(lock, m_Settings.monitorOffPause,
                           [this] { return m_DoDisconnect.load() || m_MonitorReenabled.load(); });
  }
  if (m_DoDisconnect) return ETH_CONN_CTRL_DISCONNECT;
  if (!m_MonitorReenabled) return ETH_CONN_CTRL_WAITMON;
  c.heartbeatMisses = 0;
  Notify(ETH_CONN_STATE_CONNECTED);
  SetStatus(ETH_CONN_STATE_CONNECTED);
  return ETH_CONN_CTRL_MONITOR;
}

// ---- the connection steps ----------------------------------------------------------------------

int Eth4300::ConnectSciWithTimeout() {
  if (!m_PendingControl.Valid()) {
    LibraryLog::Instance().Log("Eth4300::ConnectSciWithTimeout > ERROR: invalid socket");
    return kStepError;
  }
  const int fd = m_PendingControl.Fd();
  sockaddr_in to = MakeAddress(m_DeviceAddress, static_cast<uint16_t>(m_Record.m_ControlPort));
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
    // A time-out keeps the socket, so a later pass calls connect on it again: EALREADY means the
    // attempt is still under way, EISCONN that it has succeeded. Either way the attempt goes on
    // instead of starting over.
    if (errno != EINPROGRESS && errno != EALREADY && errno != EISCONN && errno != EINTR) return kStepError;
    if (errno != EISCONN) {
      WaitResult w = WaitWritable(fd, m_Settings.controlConnectWait);
      if (w == WaitResult::Timeout) return kStepTimeout;
      if (w == WaitResult::Error) return kStepError;
      // A socket also becomes writable when the attempt fails; SO_ERROR tells the two apart.
      int error = 0;
      socklen_t len = sizeof error;
      if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0) return kStepError;
    }
  }
  // These limits apply only to blocking calls, hence the switch back to blocking mode before
  // m_Control takes the socket over.
  SetRecvTimeout(fd, std::chrono::milliseconds(100));
  SetSendTimeout(fd, std::chrono::milliseconds(5000));
  SetNonBlocking(fd, false);
  m_Control.Attach(std::move(m_PendingControl));
  return kStepDone;
}

int Eth4300::ConnectMdiWithTimeout() {
  LibraryLog::Instance().Log("ConnectMdiWithTimeout");
  Socket accepted;
  switch (m_Record.m_Acceptor->Take(m_DeviceAddress, m_Settings.dataAcceptWait, accepted)) {
    case MdiAcceptor::kTimeout:
      LibraryLog::Instance().Log("ConnectMdiWithTimeout > timeout...");
      return kStepTimeout;
    case MdiAcceptor::kFailed:
      LibraryLog::Instance().Log("ConnectMdiWithTimeout > ERROR");
      return kStepError;
    case MdiAcceptor::kTaken:
      break;
  }
  LibraryLog::Instance().Log("ConnectMdiWithTimeout > set delay and timeout");
  SetNoDelay(accepted.Fd());
  // Bounds each receive to one poll interval, so a read on an idle connection can notice a stop or
  // a lost link.
  SetRecvTimeout(accepted.Fd(), m_Settings.dataPoll);
  m_Data.Attach(std::move(accepted));
  return kStepDone;
}

// Tests for a closed peer without consuming anything: the peek leaves a waiting byte for the
// exchange that expects it. Readable with 0 bytes means the board closed the connection, while no
// data within 1 ms means it is merely quiet.
bool Eth4300::ControlConnectionLost() {
  auto socket = m_Control.Handle();
  if (!socket) return true;
  WaitResult w = WaitReadable(socket->Fd(), std::chrono::milliseconds(1));
  if (w == WaitResult::Error) return true;
  if (w == WaitResult::Timeout) return false;
  uint8_t byte;
  ssize_t n = ::recv(socket->Fd(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n == 0) return true;
  return n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
}

void Eth4300::DropQueuedDatagrams(int fd) {
  uint8_t scrap[64];
  // Ends when the queue is empty and recv returns -1. An empty datagram returns 0 and is dropped
  // too, and one longer than the buffer is discarded whole.
  while (::recv(fd, scrap, sizeof scrap, MSG_DONTWAIT) >= 0) {
    // A datagram that was waiting before the request cannot be its answer.
  }
}

bool Eth4300::HeartbeatRequest(uint32_t requestWord, uint32_t& answerWord) {
  const std::vector<uint8_t> request = protocol::BuildHeartbeatRequest(requestWord);
  const int fd = m_HeartbeatSocket.Fd();
  DropQueuedDatagrams(fd);
  sockaddr_in to = MakeAddress(m_DeviceAddress, kHeartbeatPort);
  if (::sendto(fd, request.data(), request.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), sizeof to) <
      0) {
    // A refused datagram leaves an error on the socket; the wait below then counts it as a miss.
  }
  // One deadline covers the whole exchange, so stray datagrams cannot prolong it: one arriving
  // after 400 ms of a 1000 ms wait leaves 600 ms for the real answer.
  const auto deadline = std::chrono::steady_clock::now() + m_Settings.heartbeatWait;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || WaitReadable(fd, left) != WaitResult::Ready) return false;
    // One byte more than an answer has, so that a longer datagram is seen as such.
    uint8_t answer[protocol::kHeartbeatAnswerLength + 1] = {};
    sockaddr_in from{};
    socklen_t fromLen = sizeof from;
    ssize_t n = ::recvfrom(fd, answer, sizeof answer, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fromLen);
    if (n < 0) continue;
    // Only the board's heartbeat port answers, with exactly the answer's length and id; anything
    // else (a forged or stray datagram) is not taken as a sign of life.
    const auto word = protocol::ParseHeartbeatAnswer({answer, static_cast<size_t>(n)});
    if (from.sin_addr.s_addr != m_DeviceAddress || from.sin_port != htons(kHeartbeatPort) || !word) {
      if (!m_StrayDatagramLogged) {
        m_StrayDatagramLogged = true;
        Log("Eth4300::HeartbeatCheck > WARNING: ignoring a datagram that is not the heartbeat answer");
      }
      continue;
    }
    answerWord = *word;
    return true;
  }
}

// Compares against values taken under the link lock, so a change made by SetStatus cannot slip in
// between the reading and the wait. A stop request that is already set makes it return at once.
void Eth4300::WaitForLinkChange(std::chrono::milliseconds wait) {
  std::unique_lock lock(m_LinkMutex);
  const int32_t status = m_ConnStatus;
  const bool running = m_ThreadRunning;
  const bool alive = m_HeartbeatAlive;
  m_LinkChanged.wait_for(lock, wait, [&] {
    return m_ConnStatus != status || m_ThreadRunning != running || m_HeartbeatAlive != alive || m_StopRequested;
  });
}

}  // namespace quorix
