#pragma once
// The channel of the Ethernet board: a control connection for requests, a data connection the
// board opens to the library for its scans, and a UDP heartbeat, kept up by one connection thread
// that reports every change of the link through the connection callback. It frames and moves
// bytes only: the board protocol above encodes and decodes every payload.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "protocol/BoardChannel.h"
#include "ethernet/EthControlChannel.h"
#include "ethernet/EthDataChannel.h"
#include "ethernet/EthDiscoveryRecord.h"
#include "quorix.h"

namespace quorix {

// Connection status reported to the caller.
enum EthConnStatus : int32_t {
  ETH_CONN_STATE_CONNECTING = 0,
  ETH_CONN_STATE_CONNECTED = 1,
  ETH_CONN_STATE_NOMON = 2,
  ETH_CONN_STATE_DISCONNECT = 3,
};

// States of the connection thread.
enum EthConnCtrlState : int32_t {
  ETH_CONN_CTRL_IDLE = 0,
  ETH_CONN_CTRL_INIT = 1,
  ETH_CONN_CTRL_SCI_SET = 2,
  ETH_CONN_CTRL_MDI_SET = 3,
  ETH_CONN_CTRL_ENABLE_EAR = 4,
  ETH_CONN_CTRL_MONITOR = 5,
  ETH_CONN_CTRL_DISCONNECT = 6,
  ETH_CONN_CTRL_RECONNECT = 7,
  ETH_CONN_CTRL_NOMON = 8,
  ETH_CONN_CTRL_WAITMON = 9,
};

// Waits and limits of the transport. The defaults are the board's; tests shorten them.
struct Eth4300Settings {
  std::chrono::milliseconds connectWait{40000};   // Connect and every request wait this long for the link
  std::chrono::milliseconds answerWait{45000};    // each receive of an answer
  std::chrono::milliseconds heartbeatWait{1000};  // one heartbeat answer
  std::chrono::milliseconds heartbeatUnit{1000};  // the board's period is given in these units
  std::chrono::milliseconds controlConnectWait{1000};
  std::chrono::milliseconds dataAcceptWait{1000};
  std::chrono::milliseconds dataPoll{25};           // the data read looks at stop and link this often
  std::chrono::milliseconds linkDownBackoff{1000};  // a data read on a down link waits this long for a change
  std::chrono::milliseconds reconnectPause{100};
  std::chrono::milliseconds monitorOffPause{100};
  std::chrono::milliseconds stopHandOverWait{500};
  int controlTimeoutsPerReport = 30;  // control connect time-outs before status 0 is reported again
  int dataTimeoutsBeforeReconnect = 10;
  int enableFailuresBeforeReconnect = 5;
  // Observer of each missed heartbeat (called on the connection thread with the running count).
  std::function<void(int)> onHeartbeatMissed;
};

class Eth4300 final : public BoardChannel {
 public:
  static constexpr uint32_t kEnableMonitoringWord = 0x05100003;

  explicit Eth4300(const EthDiscoveryRecord& record, Eth4300Settings settings = {});
  ~Eth4300() override;
  Eth4300(const Eth4300&) = delete;
  Eth4300& operator=(const Eth4300&) = delete;

  // ---- BoardChannel
  // Every exchange waits for the link first and then the settings' answer wait, whatever the
  // request asks for.
  int32_t Exchange(const ChannelRequest& request, std::vector<uint8_t>& answer, bool* delivered) override;
  size_t MaxMessage() const override { return kMaxFrameBody; }
  int32_t SendMeasurementAck() override;
  int32_t TakeDataMessage(std::vector<uint8_t>& message, const DataDecoder& decode) override;
  int32_t Connect() override;
  int32_t Disconnect() override;
  int32_t Release() override { return Disconnect(); }
  bool IsConnectionLost() override;
  bool WasConnectionInterrupted() override;
  bool RebuildsLostLink() override;
  int32_t SetConnCallback(OspConnCallback callback, int32_t context) override;
  const char* GetIpAddress() override { return m_Record.m_IpAddress; }
  void MeasurementConfigured() override { m_ConnectionInterrupted = false; }
  void RunStarting() override;
  int32_t RunStopped(int32_t result, bool delivered) override;
  void HeartbeatAnswered(uint32_t request, uint32_t firstWord) override;
  const char* LogName() const override { return "Eth4300"; }
  void SetLogTag(const std::string& serial) override;

  // False when the address is one of this host's.
  bool IsOtherHost(const char* address) const;

  int32_t ConnStatus() const { return m_ConnStatus; }
  bool ThreadRunning() const { return m_ThreadRunning; }
  // A data read is running (the stop hands over to it).
  bool ReadBusy() const { return m_ReadBusy; }

 private:
  // ---- requests (Eth4300.cpp)
  int32_t WaitConnected();
  // Waits (bounded) for a connection thread whose release is pending to end, and joins it.
  // False when it did not end in time.
  bool AwaitReleasedThread();
  void Log(const std::string& text) const;

  // ---- connection thread (Eth4300Link.cpp)
  struct LinkCounters {
    int connectTimeouts = 0;
    uint16_t enableFailures = 0;
    int heartbeatMisses = 0;
    int missLimit = 5;
  };
  void ConnControl();
  int32_t StepIdle(LinkCounters& c);
  int32_t StepInit();
  int32_t StepControlSet(LinkCounters& c);
  int32_t StepDataSet(LinkCounters& c);
  int32_t StepEnableMonitoring(LinkCounters& c);
  int32_t StepMonitor(LinkCounters& c);
  int32_t StepDisconnect();
  int32_t StepReconnect();
  int32_t StepNoMonitoring();
  int32_t StepWaitMonitoring(LinkCounters& c);
  int32_t HeartbeatMissed(LinkCounters& c);
  int ConnectSciWithTimeout();
  int ConnectMdiWithTimeout();
  bool ControlConnectionLost();
  // One UDP heartbeat; true and the answer word when a valid answer came from the board.
  bool HeartbeatRequest(uint32_t requestWord, uint32_t& answerWord);
  static void DropQueuedDatagrams(int fd);
  void CloseChannels();
  void Notify(int32_t status);
  void SetStatus(int32_t status);
  // Sleeps unless a disconnect is asked for meanwhile; false when it was.
  bool PauseUnlessDisconnect(std::chrono::milliseconds pause);
  // Waits until the link status or the thread's life changes, or `wait` passes.
  void WaitForLinkChange(std::chrono::milliseconds wait);

  // ---- data connection (Eth4300Data.cpp)
  int32_t EndRead(int32_t result);

  const Eth4300Settings m_Settings;
  const EthDiscoveryRecord m_Record;
  uint32_t m_DeviceAddress = 0;  // network byte order
  std::thread m_ConnThread;
  std::atomic<std::thread::id> m_ConnThreadId{};

  std::mutex m_ReadMutex;
  std::condition_variable m_ReadDone;
  std::atomic<bool> m_StopRequested{false};
  std::atomic<bool> m_ConnectionInterrupted{false};

  EthControlChannel m_Control;
  EthDataChannel m_Data;
  Socket m_HeartbeatSocket;            // the connection thread's alone
  bool m_StrayDatagramLogged = false;  // the connection thread's alone
  Socket m_PendingControl;             // the control socket while it connects (connection thread)

  std::atomic<int32_t> m_ConnState{ETH_CONN_CTRL_IDLE};
  std::atomic<int32_t> m_ConnStatus{ETH_CONN_STATE_CONNECTING};
  std::atomic<bool> m_HeartbeatAlive{false};
  std::atomic<bool> m_DoDisconnect{false};
  std::atomic<bool> m_MonitorReenabled{false};
  std::atomic<bool> m_ThreadRunning{false};

  // Wakes waiters on a change of the link (status, thread end, disconnect request).
  std::mutex m_LinkMutex;
  std::condition_variable m_LinkChanged;
  // Guards the callback and its context, which callers may change while the thread runs.
  mutable std::mutex m_CallbackMutex;
  // Guards the log tag (the serial number), written by the identity request while the thread logs.
  mutable std::mutex m_TagMutex;
  std::string m_Tag;
  // The caller's connection callback and the context it is called with (the device handle).
  OspConnCallback m_ConnCallback = nullptr;
  int32_t m_ConnCallbackContext = 0;
  std::atomic<bool> m_ReadBusy{false};
  // Serialises Connect calls.
  std::mutex m_ConnectMutex;
};

}  // namespace quorix
