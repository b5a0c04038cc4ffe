// The Ethernet transport against quorix-emu on loopback (run in a network namespace of its own).

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <future>
#include <sstream>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "support/EmulatorProcess.h"
#include "support/WaitUntil.h"
#include "boardemu/BoardModel.h"
#include "devices/BoardBuilder.h"
#include "ethernet/Eth4300.h"
#include "ethernet/EthSocket.h"
#include "ethernet/MdiListenSockets.h"
#include "processing/MeasurementData.h"

namespace quorix {
namespace {

using test::EmulatorProcess;
using namespace std::chrono_literals;

constexpr uint16_t kPixels = 64;

// Everything the transports report, in order: connection statuses and missed heartbeats.
struct Event {
  enum Kind { kStatus, kMiss } kind;
  int32_t handle;
  int32_t value;
};

class EventLog {
 public:
  static EventLog& Instance() {
    static EventLog log;
    return log;
  }
  void Add(Event e) {
    {
      std::lock_guard lock(m_Mutex);
      m_Events.push_back(e);
    }
    m_Changed.notify_all();
  }
  void Clear() {
    std::lock_guard lock(m_Mutex);
    m_Events.clear();
  }
  std::vector<Event> Events() {
    std::lock_guard lock(m_Mutex);
    return m_Events;
  }
  std::vector<int32_t> Statuses(int32_t handle) {
    std::vector<int32_t> out;
    for (const auto& e : Events())
      if (e.kind == Event::kStatus && e.handle == handle) out.push_back(e.value);
    return out;
  }
  // Waits until the handle has reported this status `count` times.
  bool WaitForStatus(int32_t handle, int32_t status, size_t count = 1, std::chrono::milliseconds wait = 15s) {
    std::unique_lock lock(m_Mutex);
    return m_Changed.wait_for(lock, wait, [&] {
      return static_cast<size_t>(std::count_if(m_Events.begin(), m_Events.end(), [&](const Event& e) {
               return e.kind == Event::kStatus && e.handle == handle && e.value == status;
             })) >= count;
    });
  }

 private:
  std::mutex m_Mutex;
  std::condition_variable m_Changed;
  std::vector<Event> m_Events;
};

using support::WaitUntil;

void OnStatus(int32_t* handle, int32_t status) { EventLog::Instance().Add({Event::kStatus, *handle, status}); }

Eth4300Settings FastSettings(int32_t handle = 0) {
  Eth4300Settings s;
  s.connectWait = 10s;
  s.answerWait = 6s;
  s.heartbeatWait = 200ms;
  s.heartbeatUnit = 100ms;
  s.controlConnectWait = 200ms;
  s.dataAcceptWait = 200ms;
  s.linkDownBackoff = 200ms;
  s.onHeartbeatMissed = [handle](int misses) { EventLog::Instance().Add({Event::kMiss, handle, misses}); };
  return s;
}

class EthTransport : public ::testing::Test {
 protected:
  void SetUp() override {
    EventLog::Instance().Clear();
    ASSERT_TRUE(m_Sockets.loadDefaultMdiPort());
  }

  EthDiscoveryRecord Record(const char* address, uint16_t controlPort) {
    EthDiscoveryRecord record;
    std::strcpy(record.m_IpAddress, address);
    record.m_ControlPort = controlPort;
    record.m_MeasurementPort = kDefaultMeasurementPort;
    m_Sockets.AttachListener(record);
    return record;
  }

  std::unique_ptr<BoardProtocol> Transport(const char* address, uint16_t controlPort, int32_t handle) {
    auto t = BuildEthBoard(Record(address, controlPort), FastSettings(handle));
    t->SetConnCallback(OnStatus, handle);
    return t;
  }

  MdiListenSockets m_Sockets;
};

// The measurement the tests run: the whole detector, 1 ms, no averaging.
struct ScanRun {
  std::shared_ptr<DeviceConfigType> config = boardemu::DefaultConfig(1, kPixels);
  MeasConfigType meas{};
  std::unique_ptr<MeasurementData> data;

  ScanRun() {
    meas.m_StartPixel = 0;
    meas.m_StopPixel = kPixels - 1;
    meas.m_IntegrationTime = 1.0f;
    meas.m_NrAverages = 1;
    data = std::make_unique<MeasurementData>(config->m_Detector.m_SensorType, config.get());
    Prepare(MeasurementData::kModeNormal);
  }
  void Prepare(int32_t mode) {
    const auto values = static_cast<uint16_t>(boardemu::BoardModel::ValueCount(*config, meas));
    data->PrepareRun(&meas, values, 0, kPixels - 1, mode, false);
  }
};

// The network transport under a board.
Eth4300& Link(BoardProtocol& board) { return static_cast<Eth4300&>(board.Channel()); }

// Reads until a scan arrives (other messages are skipped); the result of the last read.
int32_t ReadScan(BoardProtocol& t, MeasurementData& data) {
  for (int i = 0; i < 50; ++i) {
    int32_t rc = t.GetMeasurement(&data, nullptr);
    if (rc != 0 || data.m_ResultKind == MeasurementData::kResultScan) return rc;
  }
  return ERR_TIMEOUT;
}

int32_t StartRun(BoardProtocol& t, ScanRun& run, uint16_t scans = 1000) {
  if (int32_t rc = t.SetMeasConfig(&run.meas); rc != 0) return rc;
  return t.SetStartMeasurement(scans);
}

TEST_F(EthTransport, ConnectsReportsStatusAndReadsIdentity) {
  EmulatorProcess board("ETH000001", "127.0.0.2", {"--control-port", "7001", "--pixels", "64"});
  ASSERT_TRUE(board.Ready());
  auto t = Transport("127.0.0.2", 7001, 11);
  ASSERT_EQ(t->Connect(), 0);
  EXPECT_EQ(Link(*t).ConnStatus(), ETH_CONN_STATE_CONNECTED);
  EXPECT_FALSE(t->IsConnectionLost());
  EXPECT_EQ(EventLog::Instance().Statuses(11), (std::vector<int32_t>{0, 1}));
  OspIdentityType identity{};
  uint32_t versions[3] = {};
  ASSERT_EQ(t->GetOspIdentity(&identity, versions), 0);
  EXPECT_STREQ(identity.m_SerialNumber, "ETH000001");
  EXPECT_EQ(t->Serial(), "ETH000001");
  EthDeviceType eth{};
  ASSERT_EQ(t->GetEthIdentity(&eth), 0);
  EXPECT_EQ(eth.m_InterfaceType, 4);
  EXPECT_EQ(std::string(eth.m_SerialNumber), "ETH000001");
  const uint16_t port = eth.m_Port;  // a copy: the record is packed
  EXPECT_EQ(port, 7001);
  EXPECT_STREQ(t->GetIpAddress(), "127.0.0.2");
  t->Disconnect();
  ASSERT_TRUE(EventLog::Instance().WaitForStatus(11, ETH_CONN_STATE_DISCONNECT));
}

TEST_F(EthTransport, RecordWithoutListeningSocketDoesNotConnect) {
  EthDiscoveryRecord record;
  std::strcpy(record.m_IpAddress, "127.0.0.2");
  auto built = BuildEthBoard(record, FastSettings());
  BoardProtocol& t = *built;
  EXPECT_EQ(t.Connect(), ERR_COMMUNICATION);
  EXPECT_FALSE(Link(t).ThreadRunning());
}

TEST_F(EthTransport, OnlyThisHostsAddressesAreNotOtherHosts) {
  auto t = Transport("127.0.0.2", 7001, 29);
  EXPECT_FALSE(Link(*t).IsOtherHost("127.0.0.1"));  // loopback is this host's only address here
  EXPECT_TRUE(Link(*t).IsOtherHost("127.0.0.2"));
  EXPECT_TRUE(Link(*t).IsOtherHost("10.1.2.3"));
  EXPECT_TRUE(Link(*t).IsOtherHost(""));
}

TEST_F(EthTransport, RefusedControlPortEndsTheThreadWithStatusThree) {
  auto t = Transport("127.0.0.2", 7999, 12);  // nothing listens there
  EXPECT_EQ(t->Connect(), ERR_COMMUNICATION);
  ASSERT_TRUE(EventLog::Instance().WaitForStatus(12, ETH_CONN_STATE_DISCONNECT));
  EXPECT_EQ(EventLog::Instance().Statuses(12).back(), ETH_CONN_STATE_DISCONNECT);
  EXPECT_EQ(Link(*t).ConnStatus(), ETH_CONN_STATE_DISCONNECT);
  EXPECT_TRUE(WaitUntil([&] { return !Link(*t).ThreadRunning(); })) << "the link thread runs on";
  EXPECT_EQ(t->ResetDeviceConfig(), ERR_COMMUNICATION);  // at once, no waiting for a link
}

TEST_F(EthTransport, FifthMissedHeartbeatReconnects) {
  EmulatorProcess board("BEAT00001", "127.0.0.2",
                        {"--control-port", "7001", "--pixels", "64", "--heartbeat-misses", "5"});
  ASSERT_TRUE(board.Ready());
  auto t = Transport("127.0.0.2", 7001, 13);
  ASSERT_EQ(t->Connect(), 0);
  EventLog::Instance().Clear();
  board.Freeze();
  ASSERT_TRUE(EventLog::Instance().WaitForStatus(13, ETH_CONN_STATE_CONNECTING));
  board.Thaw();
  ASSERT_TRUE(EventLog::Instance().WaitForStatus(13, ETH_CONN_STATE_CONNECTED));
  // Misses 1..5, then status 0: the fourth miss did not reconnect, the fifth did.
  // Written as "m<count>" for a miss and "s<status>" for a status report.
  std::vector<std::string> seen;
  for (const auto& e : EventLog::Instance().Events()) {
    seen.push_back((e.kind == Event::kMiss ? "m" : "s") + std::to_string(e.value));
  }
  // On a busy machine a slow answer may add stray misses before the freeze, and the new link may
  // miss a heartbeat of its own after it came up: what counts is the stretch from the misses that
  // led to the reconnect up to the first status 1 that ended it.
  const auto reconnect = std::find(seen.begin(), seen.end(), "s0");
  ASSERT_NE(reconnect, seen.end());
  ASSERT_GE(reconnect - seen.begin(), 5);
  EXPECT_EQ(std::vector<std::string>(reconnect - 5, reconnect + 1),
            (std::vector<std::string>{"m1", "m2", "m3", "m4", "m5", "s0"}));
  const auto connected = std::find(reconnect, seen.end(), "s1");
  ASSERT_NE(connected, seen.end());
  // Status 0, then 1 (a rebuild that had to start over reports 0 again, never anything else).
  for (auto it = reconnect; it != connected; ++it) EXPECT_EQ(*it, "s0");
  EXPECT_TRUE(t->WasConnectionInterrupted());
  ScanRun run;
  EXPECT_EQ(t->SetMeasConfig(&run.meas), 0);
  EXPECT_FALSE(t->WasConnectionInterrupted());
}

TEST_F(EthTransport, AnswerWithoutMonitoringBitGivesStateTwo) {
  EmulatorProcess board("NOMON0001", "127.0.0.2", {"--control-port", "7001", "--pixels", "64", "--no-monitor"});
  ASSERT_TRUE(board.Ready());
  auto t = Transport("127.0.0.2", 7001, 14);
  ASSERT_EQ(t->Connect(), 0);
  EXPECT_EQ(Link(*t).ConnStatus(), ETH_CONN_STATE_NOMON);
  EXPECT_EQ(EventLog::Instance().Statuses(14), (std::vector<int32_t>{0, 2}));
  // Switching monitoring on does not help a board that will not: the link stays unsupervised.
  const uint32_t request = 0x3;
  uint32_t response[2] = {};
  ASSERT_EQ(t->Heartbeat(&request, response), 0);
  EXPECT_EQ(response[0] & 0x200, 0u);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(Link(*t).ConnStatus(), ETH_CONN_STATE_NOMON);
  // Data reads fail without spinning while the link is not supervised.
  ScanRun run;
  const auto start = std::chrono::steady_clock::now();
  int reads = 0;
  while (std::chrono::steady_clock::now() - start < 1s) {
    EXPECT_EQ(t->GetMeasurement(run.data.get(), nullptr), ERR_COMMUNICATION);
    ++reads;
  }
  EXPECT_LE(reads, 8);
}

// The local ports of this namespace's UDP sockets bound to any address, besides the boards' 6583.
std::vector<uint16_t> EphemeralUdpPorts() {
  std::vector<uint16_t> ports;
  std::ifstream table("/proc/net/udp");
  std::string line;
  std::getline(table, line);  // heading
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local;
    fields >> slot >> local;
    const auto colon = local.find(':');
    if (colon == std::string::npos || local.substr(0, colon) != "00000000") continue;
    const auto port = static_cast<uint16_t>(std::stoul(local.substr(colon + 1), nullptr, 16));
    if (port != kIdentifyPort) ports.push_back(port);
  }
  return ports;
}

TEST_F(EthTransport, DatagramFromAnotherPortOfTheBoardIsNoHeartbeatAnswer) {
  EmulatorProcess board("BEAT00001", "127.0.0.2", {"--control-port", "7001", "--pixels", "64"});
  ASSERT_TRUE(board.Ready());
  auto t = Transport("127.0.0.2", 7001, 21);
  ASSERT_EQ(t->Connect(), 0);
  ASSERT_EQ(Link(*t).ConnStatus(), ETH_CONN_STATE_CONNECTED);
  const std::vector<uint16_t> targets = EphemeralUdpPorts();
  ASSERT_FALSE(targets.empty());
  // Forged answers from the board's address but not from its heartbeat port: control enabled,
  // monitoring off. Taken as the answer, they would switch supervision off.
  Socket forger(::socket(AF_INET, SOCK_DGRAM, 0));
  sockaddr_in from = MakeAddress(*ParseIpv4("127.0.0.2"), 0);
  ASSERT_EQ(::bind(forger.Fd(), reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
  const uint8_t forged[14] = {0x20, 0x00, 0x0A, 0x00, 0xC7, 0x00, 0x00, 0x04, 0x10, 0x05, 0, 0, 0, 0};
  const int before = static_cast<int>(EventLog::Instance().Statuses(21).size());
  for (int round = 0; round < 40; ++round) {
    for (uint16_t port : targets) {
      sockaddr_in to = MakeAddress(*ParseIpv4("127.0.0.1"), port);
      ::sendto(forger.Fd(), forged, sizeof forged, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(Link(*t).ConnStatus(), ETH_CONN_STATE_CONNECTED);
  EXPECT_EQ(static_cast<int>(EventLog::Instance().Statuses(21).size()), before);
  EXPECT_FALSE(t->IsConnectionLost());
  t->Disconnect();
}

TEST_F(EthTransport, StopEndsARunningReadWithoutWaitingForItsLimit) {
  EmulatorProcess board("STOP00001", "127.0.0.2",
                        {"--control-port", "7001", "--pixels", "64", "--scan-us", "60000000"});
  ASSERT_TRUE(board.Ready());
  Eth4300Settings settings = FastSettings(22);
  settings.stopHandOverWait = 120s;  // longer than the test may take
  auto t = BuildEthBoard(Record("127.0.0.2", 7001), settings);
  ASSERT_EQ(t->Connect(), 0);
  ScanRun run;
  ASSERT_EQ(StartRun(*t, run), 0);
  auto read = std::async(std::launch::async, [&] { return t->GetMeasurement(run.data.get(), nullptr); });
  ASSERT_TRUE(WaitUntil([&] { return Link(*t).ReadBusy(); }));
  auto stop = std::async(std::launch::async, [&] { return t->SetStopMeasurement(); });
  const bool stopped = stop.wait_for(30s) == std::future_status::ready;
  EXPECT_TRUE(stopped) << "the stop waited for the read it was to end";
  EXPECT_EQ(stop.get(), 0);
  EXPECT_EQ(read.get(), ERR_MEASUREMENT_STOPPED);
}

TEST_F(EthTransport, FailedReadsWaitWhileTheLinkIsDown) {
  auto t = Transport("127.0.0.2", 7001, 15);  // never connected
  ScanRun run;
  const auto start = std::chrono::steady_clock::now();
  int reads = 0;
  while (std::chrono::steady_clock::now() - start < 1s) {
    EXPECT_EQ(t->GetMeasurement(run.data.get(), nullptr), ERR_COMMUNICATION);
    ++reads;
  }
  EXPECT_LE(reads, 8);
}

TEST_F(EthTransport, OversizeAnswerIsDrainedAndTheNextRequestStaysInStep) {
  EmulatorProcess board("PAD000001", "127.0.0.2",
                        {"--control-port", "7001", "--pixels", "64", "--oversize-answer", "0x46:3000"});
  ASSERT_TRUE(board.Ready());
  auto t = Transport("127.0.0.2", 7001, 16);
  ASSERT_EQ(t->Connect(), 0);
  uint32_t versions[3] = {};
  EXPECT_EQ(t->GetExtendedVersion(&versions[0], &versions[1], &versions[2]), ERR_COMMUNICATION);
  OspIdentityType identity{};
  uint32_t words[3] = {};
  ASSERT_EQ(t->GetOspIdentity(&identity, words), 0);
  EXPECT_STREQ(identity.m_SerialNumber, "PAD000001");
  uint8_t value = 0xFF;
  EXPECT_EQ(t->GetDigIn(0, &value), 0);
}

// An answer shorter than the fields an operation reads leaves those fields zero.
TEST_F(EthTransport, ShortIdentityAnswerReadsTheMissingFieldsAsZero) {
  EmulatorProcess board("SHORT0001", "127.0.0.2",
                        {"--control-port", "7001", "--pixels", "64", "--short-answer", "0x13:12"});
  ASSERT_TRUE(board.Ready());
  auto t = Transport("127.0.0.2", 7001, 24);
  ASSERT_EQ(t->Connect(), 0);
  OspIdentityType identity;
  std::memset(&identity, 0x5A, sizeof identity);
  uint32_t versions[3] = {};
  ASSERT_EQ(t->GetOspIdentity(&identity, versions), 0);
  EXPECT_NE(versions[0], 0u);
  EXPECT_EQ(std::string(identity.m_SerialNumber, sizeof identity.m_SerialNumber), std::string(10, '\0'));
  EXPECT_EQ(identity.m_UserFriendlyName[0], '\0');
  EXPECT_EQ(identity.m_Status, 0);
}

// A request waiting for its answer while the connection thread tears the link down fails cleanly:
// the socket under it is shut down, never closed and reused.
TEST_F(EthTransport, RequestDuringAReconnectFailsCleanly) {
  EmulatorProcess board("TEAR00001", "127.0.0.2", {"--control-port", "7001", "--pixels", "64"});
  ASSERT_TRUE(board.Ready());
  auto t = Transport("127.0.0.2", 7001, 25);
  ASSERT_EQ(t->Connect(), 0);
  EventLog::Instance().Clear();
  board.Freeze();
  std::atomic<int32_t> result{1};
  std::thread request([&] {
    uint8_t value = 0;
    result = t->GetDigIn(0, &value);
  });
  ASSERT_TRUE(EventLog::Instance().WaitForStatus(25, ETH_CONN_STATE_CONNECTING));
  request.join();
  EXPECT_EQ(result, ERR_COMMUNICATION);
  board.Thaw();
  ASSERT_TRUE(EventLog::Instance().WaitForStatus(25, ETH_CONN_STATE_CONNECTED));
  uint8_t value = 0;
  EXPECT_EQ(t->GetDigIn(0, &value), 0);
}

TEST_F(EthTransport, ScansArriveAndEveryReadAfterAStopAnswersMinus31) {
  EmulatorProcess board("SCAN00001", "127.0.0.2", {"--control-port", "7001", "--pixels", "64"});
  ASSERT_TRUE(board.Ready());
  auto t = Transport("127.0.0.2", 7001, 17);
  ASSERT_EQ(t->Connect(), 0);
  ScanRun run;
  ASSERT_EQ(StartRun(*t, run), 0);
  for (uint32_t scan = 0; scan < 3; ++scan) {
    ASSERT_EQ(ReadScan(*t, *run.data), 0);
    for (size_t i : {size_t{0}, size_t{kPixels / 2}, size_t{kPixels - 1}}) {
      EXPECT_EQ(run.data->m_Raw[i], boardemu::BoardModel::SampleValue(*run.config, run.meas, i, scan)) << i;
    }
    ASSERT_EQ(t->SendMeasurementAck(), 0);
  }
  ASSERT_EQ(t->SetStopMeasurement(), 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(t->GetMeasurement(run.data.get(), nullptr), ERR_MEASUREMENT_STOPPED);
  ASSERT_EQ(StartRun(*t, run), 0);
  EXPECT_EQ(ReadScan(*t, *run.data), 0);
}

// In status mode every scan is followed at once by a status event: the two frames arrive glued in
// one read and must still come out as two messages.
TEST_F(EthTransport, StatusEventGluedToAScanKeepsItsOwnFrame) {
  EmulatorProcess board("GLUE00001", "127.0.0.2", {"--control-port", "7001", "--pixels", "64", "--no-ack"});
  ASSERT_TRUE(board.Ready());
  auto t = Transport("127.0.0.2", 7001, 26);
  ASSERT_EQ(t->Connect(), 0);
  ScanRun run;
  run.Prepare(MeasurementData::kModeStatus);
  ASSERT_EQ(StartRun(*t, run, 0xFFFE), 0);
  for (uint32_t scan = 1; scan <= 3; ++scan) {
    ASSERT_EQ(t->GetMeasurement(run.data.get(), nullptr), 0);
    ASSERT_EQ(run.data->m_ResultKind, MeasurementData::kResultScan);
    EXPECT_EQ(run.data->m_Raw[kPixels - 1],
              boardemu::BoardModel::SampleValue(*run.config, run.meas, kPixels - 1, scan - 1));
    ASSERT_EQ(t->GetMeasurement(run.data.get(), nullptr), 0);
    ASSERT_EQ(run.data->m_ResultKind, MeasurementData::kResultDstrStatus);
    EXPECT_EQ(run.data->m_DstrWords[1], scan);
  }
  EXPECT_EQ(t->SetStopMeasurement(), 0);
}

// Averaged scans stored in the board's memory come back one by one with 32-bit samples.
TEST_F(EthTransport, StoredScansAreReadBackOneByOne) {
  EmulatorProcess board("STORE0001", "127.0.0.2", {"--control-port", "7001", "--pixels", "64"});
  ASSERT_TRUE(board.Ready());
  auto t = Transport("127.0.0.2", 7001, 28);
  ASSERT_EQ(t->Connect(), 0);
  ScanRun run;
  run.meas.m_NrAverages = 2;
  run.meas.m_StoreToRam = 3;
  run.Prepare(MeasurementData::kModeStoreToRam);
  ASSERT_EQ(StartRun(*t, run, 1), 0);
  for (int i = 0; i < 50 && run.data->m_ResultKind != MeasurementData::kResultStoreToRamEnd; ++i) {
    ASSERT_EQ(t->GetMeasurement(run.data.get(), nullptr), 0);
  }
  ASSERT_EQ(run.data->m_ResultKind, MeasurementData::kResultStoreToRamEnd);
  EXPECT_EQ(run.data->m_StoreToRamCount, 3);
  for (uint32_t scan = 0; scan < 3; ++scan) {
    ASSERT_EQ(t->GetStoreToRamMeasurement(run.data.get()), 0);
    EXPECT_EQ(run.data->m_Averages, 2);
    for (size_t i : {size_t{0}, size_t{kPixels / 2}, size_t{kPixels - 1}}) {
      EXPECT_EQ(run.data->m_Raw[i], boardemu::BoardModel::SampleValue(*run.config, run.meas, i, scan)) << i;
    }
  }
  EXPECT_EQ(t->GetStoreToRamMeasurement(run.data.get()), ERR_NO_SPECTRA_IN_RAM);
}

TEST_F(EthTransport, ConfigurationWithAPortBelow1024IsRefusedWithoutTraffic) {
  auto idle = Transport("127.0.0.2", 7001, 18);  // never connected: any traffic would wait for a link
  auto config = boardemu::DefaultConfig(1, kPixels);
  const uint16_t port = 1023;
  std::memcpy(config->m_EthernetSettings + ETHERNET_SETTINGS_PORT_OFFSET, &port, sizeof port);
  EXPECT_EQ(idle->SetDeviceConfig(config.get()), ERR_INVALID_PARAMETER);
  EXPECT_EQ(idle->SetGoldenDeviceConfig(config.get()), ERR_INVALID_PARAMETER);

  EmulatorProcess board("CFG000001", "127.0.0.2", {"--control-port", "7001", "--pixels", "64"});
  ASSERT_TRUE(board.Ready());
  auto t = Transport("127.0.0.2", 7001, 19);
  ASSERT_EQ(t->Connect(), 0);
  DeviceConfigType before{};
  ASSERT_EQ(t->GetDeviceConfig(&before), 0);
  std::strcpy(config->m_UserFriendlyName, "must not arrive");
  EXPECT_EQ(t->SetDeviceConfig(config.get()), ERR_INVALID_PARAMETER);
  DeviceConfigType after{};
  ASSERT_EQ(t->GetDeviceConfig(&after), 0);
  EXPECT_STREQ(after.m_UserFriendlyName, before.m_UserFriendlyName);
  // The same configuration with a usable port goes through whole.
  const uint16_t usable = 2401;
  std::memcpy(config->m_EthernetSettings + ETHERNET_SETTINGS_PORT_OFFSET, &usable, sizeof usable);
  std::strcpy(config->m_UserFriendlyName, "arrived");
  ASSERT_EQ(t->SetDeviceConfig(config.get()), 0);
  ASSERT_EQ(t->GetDeviceConfig(&after), 0);
  EXPECT_STREQ(after.m_UserFriendlyName, "arrived");
  EXPECT_EQ(std::memcmp(&after, config.get(), sizeof after), 0);
}

TEST_F(EthTransport, TwoBoardsOnTheSharedDefaultPortBothStream) {
  EmulatorProcess a("SHARE0001", "127.0.0.2", {"--control-port", "7001", "--pixels", "64"});
  EmulatorProcess b("SHARE0002", "127.0.0.3", {"--control-port", "7001", "--pixels", "64"});
  ASSERT_TRUE(a.Ready() && b.Ready());
  auto ta = Transport("127.0.0.2", 7001, 20);
  auto tb = Transport("127.0.0.3", 7001, 21);
  ASSERT_EQ(ta->Connect(), 0);
  ASSERT_EQ(tb->Connect(), 0);
  ScanRun ra, rb;
  ASSERT_EQ(StartRun(*ta, ra), 0);
  ASSERT_EQ(StartRun(*tb, rb), 0);
  for (int scan = 0; scan < 5; ++scan) {
    ASSERT_EQ(ReadScan(*ta, *ra.data), 0);
    ASSERT_EQ(ta->SendMeasurementAck(), 0);
    ASSERT_EQ(ReadScan(*tb, *rb.data), 0);
    ASSERT_EQ(tb->SendMeasurementAck(), 0);
  }
  EXPECT_EQ(Link(*ta).ConnStatus(), ETH_CONN_STATE_CONNECTED);
  EXPECT_EQ(Link(*tb).ConnStatus(), ETH_CONN_STATE_CONNECTED);
}

TEST_F(EthTransport, DataConnectionFromAWrongAddressNeverCompletesTheLink) {
  EmulatorProcess board("WRONG0001", "127.0.0.2",
                        {"--control-port", "7001", "--pixels", "64", "--data-from", "127.0.0.9"});
  ASSERT_TRUE(board.Ready());
  auto settings = FastSettings();
  settings.connectWait = 1500ms;
  auto built = BuildEthBoard(Record("127.0.0.2", 7001), settings);
  BoardProtocol& t = *built;
  t.SetConnCallback(OnStatus, 27);
  EXPECT_EQ(t.Connect(), ERR_COMMUNICATION);
  EXPECT_EQ(Link(t).ConnStatus(), ETH_CONN_STATE_CONNECTING);
  // Ten data-connection time-outs in a row rebuild both connections from the start.
  EXPECT_TRUE(EventLog::Instance().WaitForStatus(27, ETH_CONN_STATE_CONNECTING, 2, 10s));
  EXPECT_TRUE(t.WasConnectionInterrupted());
}

TEST_F(EthTransport, PeerResetDoesNotKillTheProcess) {
  ::signal(SIGPIPE, SIG_DFL);  // a send without MSG_NOSIGNAL would end this test program
  EmulatorProcess board("RESET0001", "127.0.0.2", {"--control-port", "7001", "--pixels", "64"});
  ASSERT_TRUE(board.Ready());
  auto t = Transport("127.0.0.2", 7001, 22);
  ASSERT_EQ(t->Connect(), 0);
  ScanRun run;
  ASSERT_EQ(StartRun(*t, run), 0);
  ASSERT_EQ(ReadScan(*t, *run.data), 0);
  board.Kill();
  // The link notices the board's end; from then on every acknowledgement fails.
  int32_t last = 0;
  EXPECT_TRUE(WaitUntil([&] { return (last = t->SendMeasurementAck()) == ERR_COMMUNICATION; })) << last;
  EXPECT_EQ(t->SendMeasurementAck(), ERR_COMMUNICATION);
  EXPECT_NE(t->GetMeasurement(run.data.get(), nullptr), 0);
}

TEST_F(EthTransport, DisconnectEndsTheThreadAndConnectStartsItAgain) {
  EmulatorProcess board("AGAIN0001", "127.0.0.2", {"--control-port", "7001", "--pixels", "64"});
  ASSERT_TRUE(board.Ready());
  auto t = Transport("127.0.0.2", 7001, 23);
  ASSERT_EQ(t->Connect(), 0);
  ASSERT_EQ(t->Disconnect(), 0);
  ASSERT_TRUE(EventLog::Instance().WaitForStatus(23, ETH_CONN_STATE_DISCONNECT));
  EXPECT_TRUE(WaitUntil([&] { return !Link(*t).ThreadRunning(); })) << "the link thread runs on";
  ASSERT_EQ(t->Connect(), 0);
  OspIdentityType identity{};
  uint32_t versions[3] = {};
  EXPECT_EQ(t->GetOspIdentity(&identity, versions), 0);
}

TEST_F(EthTransport, ConnectRightAfterReleaseWaitsForTheOldLinkAndKeepsTheNewOne) {
  EmulatorProcess board("AGAIN0002", "127.0.0.2", {"--control-port", "7001", "--pixels", "64"});
  ASSERT_TRUE(board.Ready());
  auto t = Transport("127.0.0.2", 7001, 30);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(t->Connect(), 0);
    ASSERT_EQ(t->Release(), 0);
  }
  ASSERT_EQ(t->Connect(), 0);
  // Every old link reported its end before the next one began; the last one is up.
  EXPECT_EQ(EventLog::Instance().Statuses(30), (std::vector<int32_t>{0, 1, 3, 0, 1, 3, 0, 1, 3, 0, 1}));
  EXPECT_TRUE(Link(*t).ThreadRunning());
  EXPECT_EQ(Link(*t).ConnStatus(), ETH_CONN_STATE_CONNECTED);
  OspIdentityType identity{};
  uint32_t versions[3] = {};
  EXPECT_EQ(t->GetOspIdentity(&identity, versions), 0);
  EXPECT_FALSE(t->IsConnectionLost());
}

// A connection callback that calls Connect back, as a caller reconnecting on a status might.
BoardProtocol* g_CallingBack = nullptr;
std::vector<int32_t> g_CallbackConnects;  // written on the connection thread only

void ConnectFromCallback(int32_t* handle, int32_t status) {
  OnStatus(handle, status);
  g_CallbackConnects.push_back(g_CallingBack->Connect());
}

TEST_F(EthTransport, ConnectFromTheConnectionCallbackNeitherWaitsNorStartsALink) {
  EmulatorProcess board("AGAIN0003", "127.0.0.2", {"--control-port", "7001", "--pixels", "64"});
  ASSERT_TRUE(board.Ready());
  auto t = Transport("127.0.0.2", 7001, 31);
  g_CallingBack = t.get();
  g_CallbackConnects.clear();
  t->SetConnCallback(ConnectFromCallback, 31);
  ASSERT_EQ(t->Connect(), 0);
  ASSERT_EQ(t->Release(), 0);
  // The release's own status 3 calls back too; the next Connect waits for that thread, not for ever.
  ASSERT_EQ(t->Connect(), 0);
  EXPECT_EQ(EventLog::Instance().Statuses(31), (std::vector<int32_t>{0, 1, 3, 0, 1}));
  t->SetConnCallback(OnStatus, 31);
  // Every call back returned at once; the one on the release's status reports no link.
  ASSERT_EQ(g_CallbackConnects.size(), 5u);
  EXPECT_EQ(g_CallbackConnects[2], ERR_COMMUNICATION);
  EXPECT_EQ(Link(*t).ConnStatus(), ETH_CONN_STATE_CONNECTED);
}

}  // namespace
}  // namespace quorix
