// The exports with Ethernet boards: quorix-emu on loopback, in a network namespace of its own.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <string>
#include <vector>

#include "EmulatorProcess.h"
#include "ExportTestSupport.h"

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
  explicit SilentAddress(const char* address) : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    int one = 1;
    // The boards on this host share the port, each on its own address.
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(6583);
    at.sin_addr.s_addr = inet_addr(address);
    bound_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
  }
  ~SilentAddress() { ::close(fd_); }
  bool Bound() const { return bound_; }
  // The next datagram sent here; empty when none arrives within the wait.
  std::vector<uint8_t> NextDatagram(std::chrono::milliseconds wait = std::chrono::seconds(30)) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) != 1) return {};
    std::vector<uint8_t> datagram(64);
    const ssize_t n = ::recv(fd_, datagram.data(), datagram.size(), 0);
    datagram.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return datagram;
  }

 private:
  int fd_;
  bool bound_ = false;
};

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

TEST_F(EthExports, BoardHeldByThisComputerIsOfferedAsFree) {
  EmulatorProcess board("ETH000002", "127.0.0.3");
  ASSERT_TRUE(board.Ready());
  // A control connection left over from an earlier run of a program on this computer.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(6584);
  to.sin_addr.s_addr = inet_addr("127.0.0.3");
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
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
  auto update = std::async(std::launch::async, [&] { return OSP_UpdateETHDevices(sizeof entries, &required, entries); });
  // The refresh asks the board by its own address, once, and gives up on it when no answer comes.
  EXPECT_EQ(gone.NextDatagram(), (std::vector<uint8_t>{0x20, 0x00, 0x02, 0x00, 0x70, 0x00}));
  ASSERT_EQ(update.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(update.get(), 1);
  EXPECT_EQ(OSP_GetHandleFromSerial("ETH00000B"), 1000);
  EXPECT_EQ(gone.NextDatagram(std::chrono::milliseconds(0)), std::vector<uint8_t>{});
}

}  // namespace
}  // namespace quorix::test
