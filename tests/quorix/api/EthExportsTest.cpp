// The exports with Ethernet boards: quorix-emu on loopback, in a network namespace of its own.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "support/EmulatorProcess.h"
#include "ExportTestSupport.h"
#include "api/Registry.h"
#include "devices/DeferredDestruction.h"
#include "ethernet/Eth4300.h"
#include "ethernet/EthDiscovery.h"

namespace quorix::test {
namespace {

std::atomic<int> g_Scans{0};

void ReadInCallback(int32_t* handle, int32_t* result) {
  static thread_local std::vector<double> values(4096);
  uint32_t label = 0;
  if (*result == 0 && OSP_GetScopeData(*handle, &label, values.data()) == 0) ++g_Scans;
}

// The identify port of an address where no board answers: it only takes what arrives.
class SilentAddress {
 public:
  explicit SilentAddress(const char* address) : m_Fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    int one = 1;
    // The boards on this host share the port, each on its own address.
    ::setsockopt(m_Fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(6583);
    at.sin_addr.s_addr = inet_addr(address);
    m_Bound = m_Fd >= 0 && ::bind(m_Fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
  }
  ~SilentAddress() { ::close(m_Fd); }
  bool Bound() const { return m_Bound; }
  // The next datagram sent here; empty when none arrives within the wait.
  std::vector<uint8_t> NextDatagram(std::chrono::milliseconds wait = std::chrono::seconds(30)) {
    pollfd p{m_Fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) != 1) return {};
    std::vector<uint8_t> datagram(64);
    const ssize_t n = ::recv(m_Fd, datagram.data(), datagram.size(), 0);
    datagram.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return datagram;
  }

 private:
  int m_Fd;
  bool m_Bound = false;
};

// A control connection to the board at `address`, as another host's program opens one; -1 when refused.
int ControlConnectionTo(const char* address) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(6584);
  to.sin_addr.s_addr = inet_addr(address);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

class EthExports : public ::testing::Test {
 protected:
  void TearDown() override { OSP_Done(); }
};

TEST_F(EthExports, FindActivateMeasureDeactivate) {
  EmulatorProcess board("ETH000001", "127.0.0.2", {"--scan-us", "2000"});
  ASSERT_TRUE(board.Ready());
  ASSERT_EQ(OSP_Init(256), 1);
  auto list = List();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(SerialOf(list[0]), "ETH000001");
  EXPECT_EQ(list[0].m_Status, ETH_AVAILABLE);
  int32_t type = 0;
  EXPECT_EQ(OSP_GetComType(&list[0], &type), 0);
  EXPECT_EQ(type, INTERFACE_ETH4300);

  PumpedWindow window;
  const int32_t handle = OSP_ActivateConn(&list[0], window.Handle());
  ASSERT_EQ(handle, OSP_GetHandleFromSerial("ETH000001"));
  EXPECT_EQ(list[0].m_Status, ETH_IN_USE_BY_APPLICATION);
  ASSERT_TRUE(window.WaitFor(WM_CONN_STATUS, 1));
  EXPECT_EQ(window.Received()[0].lParam, handle);

  char address[16] = {};
  int32_t size = 16;
  EXPECT_EQ(OSP_GetIPAddress(&list[0], address, &size), 0);
  EXPECT_STREQ(address, "127.0.0.2");

  MeasConfigType meas = Meas();
  ASSERT_EQ(OSP_PrepareMeasure(handle, &meas), 0);
  g_Scans = 0;
  ASSERT_EQ(OSP_MeasureCallback(handle, &ReadInCallback, 5), 0);
  ASSERT_TRUE(WaitUntil([] { return g_Scans == 5; }, 20000));
  EXPECT_TRUE(OSP_Deactivate(handle));
  list = List();
  EXPECT_EQ(list[0].m_Status, ETH_AVAILABLE);
}

// quorix-emu refusing every start, as a board left out of a run can be tried by hand: the start
// returns the board's code as the library translates it, the board measures nothing, and the device
// is not left busy (the next preparation goes through, the next start is refused alike).
TEST_F(EthExports, ABoardThatRefusesEveryStartGivesItsCodeFromTheStart) {
  struct RefusalCase {
    const char* code;
    int32_t expected;
  };
  for (const RefusalCase c : {RefusalCase{"5", ERR_OPERATION_PENDING}, RefusalCase{"12", ERR_INVALID_STATE}}) {
    SCOPED_TRACE(c.code);
    EmulatorProcess board("ETH00003A", "127.0.0.30", {"--scan-us", "2000", "--refuse-start", c.code});
    ASSERT_TRUE(board.Ready());
    ASSERT_EQ(OSP_Init(256), 1);
    const int32_t handle = Activate("ETH00003A");
    ASSERT_GT(handle, 0);
    MeasConfigType meas = Meas();
    PumpedWindow window;
    g_Scans = 0;
    for (int round = 0; round < 2; ++round) {
      ASSERT_EQ(OSP_PrepareMeasure(handle, &meas), 0);
      EXPECT_EQ(OSP_Measure(handle, window.Handle(), 5), c.expected);
      ASSERT_EQ(OSP_PrepareMeasure(handle, &meas), 0);
      EXPECT_EQ(OSP_MeasureCallback(handle, &ReadInCallback, -1), c.expected);
    }
    EXPECT_EQ(board.ScansSent(), 0);
    EXPECT_EQ(g_Scans, 0);
    uint8_t input = 0xFF;
    EXPECT_EQ(OSP_GetDigIn(handle, 0, &input), 0);  // the board answers everything else
    OSP_Done();
  }
}

TEST_F(EthExports, BoardHeldByThisComputerIsOfferedAsFree) {
  EmulatorProcess board("ETH000002", "127.0.0.3");
  ASSERT_TRUE(board.Ready());
  // A control connection left over from an earlier run of a program on this computer.
  const int fd = ControlConnectionTo("127.0.0.3");
  ASSERT_GE(fd, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_EQ(OSP_Init(256), 1);
  const auto list = List();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].m_Status, ETH_AVAILABLE);
  ::close(fd);
}

TEST_F(EthExports, BoardThatStopsAnsweringLeavesAfterTheRefresh) {
  EmulatorProcess a("ETH00000A", "127.0.0.4");
  EmulatorProcess b("ETH00000B", "127.0.0.5");
  ASSERT_TRUE(a.Ready() && b.Ready());
  ASSERT_EQ(OSP_Init(-1), 2);
  uint32_t required = 0;
  EXPECT_EQ(OSP_UpdateETHDevices(0, &required, nullptr), 2);
  EXPECT_EQ(required, 2u * sizeof(EthDeviceType));
  EthDeviceType entries[2] = {};
  EXPECT_EQ(OSP_UpdateETHDevices(sizeof entries, &required, entries), 2);
  EXPECT_STREQ(entries[0].m_SerialNumber, "ETH00000A");
  EXPECT_EQ(+entries[1].m_RemoteIp, inet_addr("127.0.0.5"));  // copied out of the packed record
  b.Kill();
  // Its address stays, but nothing answers there any more, as with a board pulled off the network.
  SilentAddress gone("127.0.0.5");
  ASSERT_TRUE(gone.Bound());
  // The entry of a board that does not answer is left as the caller passed it.
  std::memset(entries, 0xAB, sizeof entries);
  EthDeviceType untouched;
  std::memset(&untouched, 0xAB, sizeof untouched);
  auto update =
      std::async(std::launch::async, [&] { return OSP_UpdateETHDevices(sizeof entries, &required, entries); });
  // The refresh asks the board by its own address, once, and gives up on it when no answer comes.
  EXPECT_EQ(gone.NextDatagram(), (std::vector<uint8_t>{0x20, 0x00, 0x02, 0x00, 0x70, 0x00}));
  ASSERT_EQ(update.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(update.get(), 1);
  EXPECT_EQ(OSP_GetHandleFromSerial("ETH00000B"), 1000);
  EXPECT_EQ(gone.NextDatagram(std::chrono::milliseconds(0)), std::vector<uint8_t>{});
  EXPECT_STREQ(entries[0].m_SerialNumber, "ETH00000A");
  EXPECT_EQ(std::memcmp(&entries[1], &untouched, sizeof untouched), 0);
}

TEST_F(EthExports, SearchWritesTheBoardsAddressIntoTheConfigurationCopy) {
  EmulatorProcess board("ETH00000C", "127.0.0.6");
  ASSERT_TRUE(board.Ready());
  ASSERT_EQ(OSP_Init(256), 1);
  const auto registry = api::Registry();
  ASSERT_TRUE(registry);
  const auto device = registry->GetDeviceBySerial("ETH00000C");
  ASSERT_TRUE(device);
  const DeviceConfigType config = device->DeviceConfig();
  uint32_t address = 0;
  std::memcpy(&address, config.m_EthernetSettings, sizeof address);
  EXPECT_EQ(address, inet_addr("127.0.0.6"));
}

TEST_F(EthExports, OversizeFirmwareBlockIsRefusedBeforeAnythingIsRead) {
  EmulatorProcess board("ETH00000D", "127.0.0.7");
  ASSERT_TRUE(board.Ready());
  ASSERT_EQ(OSP_Init(256), 1);
  OspIdentityType identity = IdentityOf("ETH00000D");
  const int32_t handle = OSP_Activate(&identity);
  ASSERT_NE(handle, 1000);
  // The length claims far more than the block holds: nothing of it may be touched.
  const uint8_t block[1] = {0};
  int32_t answer = -1;
  EXPECT_EQ(OSP_TransferFW(handle, 0, 0xFFFFFFFFu, block, &answer), ERR_INVALID_PARAMETER);
  EXPECT_EQ(answer, 0);
  EXPECT_EQ(OSP_TransferFW(handle, 0, 65536, block, &answer), ERR_INVALID_PARAMETER);
}

// Exports called from the connection notification, on the library's connection thread.
std::atomic<int> g_CallbackCalls{0};
std::atomic<bool> g_CallbackDone{false};
std::atomic<int32_t> g_CallbackResult{-99};
std::atomic<bool> g_BoardGone{false};

void DoneInConnectionCallback(int32_t*, int32_t status) {
  // The board went away: the link reports that it is rebuilding (0); no other export runs, so
  // the registry's last reference drops here.
  if (status != ETH_CONN_STATE_CONNECTING || !g_BoardGone || g_CallbackCalls++ != 0) return;
  g_CallbackResult = OSP_Done();
  g_CallbackDone = true;
}

TEST_F(EthExports, DoneFromTheConnectionCallback) {
  g_CallbackCalls = 0;
  g_CallbackDone = false;
  g_BoardGone = false;
  EmulatorProcess board("ETH00000E", "127.0.0.8");
  ASSERT_TRUE(board.Ready());
  ASSERT_EQ(OSP_Init(256), 1);
  OspIdentityType identity = IdentityOf("ETH00000E");
  ASSERT_NE(OSP_ActivateConnCb(&identity, &DoneInConnectionCallback), 1000);
  g_BoardGone = true;
  board.Kill();
  ASSERT_TRUE(WaitUntil([] { return g_CallbackDone.load(); }, 30000));
  EXPECT_EQ(g_CallbackResult, 0);
  // Done from a caller's thread returns only when every thread of the library has ended.
  OSP_Done();
  EXPECT_EQ(SpectrometerDevice::LiveObjects(), 0);
  EXPECT_TRUE(DeferredDestruction::Instance().Idle());
  // The library starts again.
  EXPECT_EQ(OSP_Init(256), 0);
}

void RefreshInConnectionCallback(int32_t*, int32_t status) {
  // The board went away: the link reports that it is rebuilding (0).
  if (status != ETH_CONN_STATE_CONNECTING || !g_BoardGone || g_CallbackCalls++ != 0) return;
  uint32_t required = 0;
  EthDeviceType entries[1] = {};
  g_CallbackResult = OSP_UpdateETHDevices(sizeof entries, &required, entries);
  g_CallbackDone = true;
}

TEST_F(EthExports, RefreshFromTheConnectionCallbackOfABoardThatWentAway) {
  g_CallbackCalls = 0;
  g_CallbackDone = false;
  g_BoardGone = false;
  EmulatorProcess board("ETH00000F", "127.0.0.9");
  ASSERT_TRUE(board.Ready());
  ASSERT_EQ(OSP_Init(256), 1);
  OspIdentityType identity = IdentityOf("ETH00000F");
  ASSERT_NE(OSP_ActivateConnCb(&identity, &RefreshInConnectionCallback), 1000);
  g_BoardGone = true;
  board.Kill();
  ASSERT_TRUE(WaitUntil([] { return g_CallbackDone.load(); }, 30000));
  // The board was purged by a refresh on its own connection thread.
  EXPECT_EQ(g_CallbackResult, 0);
  EXPECT_EQ(OSP_GetHandleFromSerial("ETH00000F"), 1000);
  OSP_Done();
  EXPECT_EQ(SpectrometerDevice::LiveObjects(), 0);
}

// Two searches at once, as the program's selection dialog searching on its thread beside a USB plug-in
// searching on the window's: both find what is there, without an error, and each board is listed once.
// Each round begins with an empty list, so that both searches take the boards for new.
TEST_F(EthExports, TwoSearchesAtOnceListEachBoardOnce) {
  EmulatorProcess a("ETH00001A", "127.0.0.20");
  EmulatorProcess b("ETH00001B", "127.0.0.21");
  ASSERT_TRUE(a.Ready() && b.Ready());
  const std::vector<std::string> expected{"ETH00001A", "ETH00001B"};
  for (int round = 0; round < 50; ++round) {
    std::atomic<int> waiting{2};
    const auto search = [&waiting] {
      --waiting;
      while (waiting > 0) std::this_thread::yield();
      return OSP_Init(-1);
    };
    auto first = std::async(std::launch::async, search);
    auto second = std::async(std::launch::async, search);
    ASSERT_EQ(first.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    ASSERT_EQ(second.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    const int32_t firstResult = first.get();
    const int32_t secondResult = second.get();
    std::vector<std::string> listed;
    for (const OspIdentityType& identity : List()) listed.push_back(SerialOf(identity));
    ASSERT_EQ(listed, expected) << "round " << round;
    ASSERT_EQ(firstResult, 2) << "round " << round;
    ASSERT_EQ(secondResult, 2) << "round " << round;
    OSP_Done();
  }
}

// A refresh of the Ethernet entries beside a search: each waits for the other, and each board keeps
// one entry, refreshed.
TEST_F(EthExports, ARefreshBesideASearchListsEachBoardOnce) {
  EmulatorProcess a("ETH00002A", "127.0.0.22");
  EmulatorProcess b("ETH00002B", "127.0.0.23");
  ASSERT_TRUE(a.Ready() && b.Ready());
  for (int round = 0; round < 5; ++round) {
    std::atomic<int> waiting{2};
    auto search = std::async(std::launch::async, [&waiting] {
      --waiting;
      while (waiting > 0) std::this_thread::yield();
      return OSP_Init(256);
    });
    EthDeviceType entries[4] = {};
    uint32_t required = 0;
    auto refresh = std::async(std::launch::async, [&] {
      --waiting;
      while (waiting > 0) std::this_thread::yield();
      // The registry is there once the search has made it.
      while (!api::Registry()) std::this_thread::yield();
      return OSP_UpdateETHDevices(sizeof entries, &required, entries);
    });
    ASSERT_EQ(search.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    ASSERT_EQ(refresh.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    ASSERT_EQ(search.get(), 2) << "round " << round;
    ASSERT_EQ(refresh.get(), 2) << "round " << round;
    EXPECT_EQ(required, 2u * sizeof(EthDeviceType));
    EXPECT_STREQ(entries[0].m_SerialNumber, "ETH00002A");
    EXPECT_STREQ(entries[1].m_SerialNumber, "ETH00002B");
    const auto listed = List();
    ASSERT_EQ(listed.size(), 2u) << "round " << round;
    OSP_Done();
  }
}

std::atomic<int> g_LinksUp{0};

void CountLinksUp(int32_t*, int32_t status) {
  if (status == ETH_CONN_STATE_CONNECTED) ++g_LinksUp;
}

// The board in use loses its control connection: a short-lived connection from elsewhere takes it
// over (a board serves its newest host) and lets it go. Until the library's link has seen the loss
// and rebuilt the connection, the board answers a search as free. A search in that gap leaves the
// session to the link, which takes the board back: it stays in use by this program and answers.
TEST_F(EthExports, ABoardFreeWhileItsLinkIsRebuiltStaysInUse) {
  g_LinksUp = 0;
  // The board's long heartbeat period leaves the search time to run before the link looks again.
  EmulatorProcess board("ETH00003B", "127.0.0.31", {"--heartbeat-s", "10"});
  ASSERT_TRUE(board.Ready());
  ASSERT_EQ(OSP_Init(256), 1);
  OspIdentityType identity = IdentityOf("ETH00003B");
  const int32_t handle = OSP_ActivateConnCb(&identity, &CountLinksUp);
  ASSERT_EQ(handle, OSP_GetHandleFromSerial("ETH00003B"));
  ASSERT_TRUE(WaitUntil([] { return g_LinksUp == 1; }, 30000));

  const int fd = ControlConnectionTo("127.0.0.31");
  ASSERT_GE(fd, 0);
  const auto boardSays = [] {
    EthDiscoveryRecord record;
    std::strcpy(record.m_IpAddress, "127.0.0.31");
    return IdentifyEthDevice(record, kIdentifyPort) == 0 ? int{record.m_Identity.m_Status} : -1;
  };
  ::close(fd);
  ASSERT_TRUE(WaitUntil([&] { return boardSays() == 0; }, 30000)) << "free";

  EthDeviceType entries[1] = {};
  uint32_t required = 0;
  ASSERT_EQ(OSP_UpdateETHDevices(sizeof entries, &required, entries), 1);
  EXPECT_TRUE(WaitUntil([] { return g_LinksUp == 2; }, 60000)) << "the link is not rebuilt";
  MeasConfigType meas = Meas();
  EXPECT_EQ(OSP_PrepareMeasure(handle, &meas), 0);
  const auto listed = List();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].m_Status, ETH_IN_USE_BY_APPLICATION);
  EXPECT_EQ(boardSays(), 1);
}

}  // namespace
}  // namespace quorix::test
