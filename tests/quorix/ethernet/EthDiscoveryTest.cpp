// Discovery and identify against emulated boards on loopback (run in a network namespace of its own).

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "support/EmulatorProcess.h"
#include "IdentifyReplyImage.h"
#include "ethernet/AddressTable.h"
#include "ethernet/EthDiscovery.h"
#include "ethernet/EthSocket.h"
#include "ethernet/MdiListenSockets.h"

namespace quorix {
namespace {

using test::EmulatorProcess;
using namespace std::chrono_literals;

// Collection ends at twice this value, so 1000 gives a deadline of 2 s: boards delayed by 100 or
// 150 ms answer within it, one delayed by 3000 ms does not.
constexpr int32_t kTimeoutMs = 1000;

// Sorted because boards may answer in any order, so callers compare against a list in alphabetical
// order. Duplicates stay in, so a board recorded twice fails the comparison.
std::vector<std::string> Serials(const EthDiscoveryList& list) {
  std::vector<std::string> s;
  for (const auto& r : list) s.emplace_back(r.m_Identity.m_SerialNumber);
  std::sort(s.begin(), s.end());
  return s;
}

TEST(AddressTable, LoopbackGivesItsSubnetBroadcast) {
  const auto targets = BroadcastTargets(ReadAddressTable());
  ASSERT_EQ(targets.size(), 1u) << "the test must run with only loopback up";
  EXPECT_EQ(FormatIpv4(targets[0]), "127.255.255.255");
}

TEST(Discovery, FindsOneBoardWithItsReplyFields) {
  EmulatorProcess board("DISC00001", "127.0.0.2", {"--control-port", "7001"});
  ASSERT_TRUE(board.Ready());
  EthDiscoveryList list;
  ASSERT_EQ(DiscoverEthDevices(list, kIdentifyPort, kTimeoutMs), 0);
  // An ASSERT, since the next line takes a reference to the first element, which an empty list
  // does not have.
  ASSERT_EQ(list.size(), 1u);
  const auto& r = list[0];
  EXPECT_STREQ(r.m_Identity.m_SerialNumber, "DISC00001");
  EXPECT_STREQ(r.m_IpAddress, "127.0.0.2");  // from the reply's sender
  EXPECT_EQ(r.m_ControlPort, 7001u);
  EXPECT_EQ(r.m_Identity.m_Status, 0);
  EXPECT_EQ(r.m_InterfaceType, 4u);
  EXPECT_EQ(r.m_ListenSocket, -1);
}

TEST(Discovery, FindsThreeBoardsOnOneBroadcast) {
  EmulatorProcess a("DISCA", "127.0.0.2"), b("DISCB", "127.0.0.3"), c("DISCC", "127.0.0.4");
  ASSERT_TRUE(a.Ready() && b.Ready() && c.Ready());
  EthDiscoveryList list;
  ASSERT_EQ(DiscoverEthDevices(list, kIdentifyPort, kTimeoutMs), 0);
  EXPECT_EQ(Serials(list), (std::vector<std::string>{"DISCA", "DISCB", "DISCC"}));
  std::vector<std::string> addresses;
  // Addresses are sorted apart from the serials, so this checks that both sets are complete, not
  // which serial came from which address.
  for (const auto& r : list) addresses.emplace_back(r.m_IpAddress);
  std::sort(addresses.begin(), addresses.end());
  EXPECT_EQ(addresses, (std::vector<std::string>{"127.0.0.2", "127.0.0.3", "127.0.0.4"}));
}

TEST(Discovery, BoardAnsweringAfterTheTimeOutIsNotFound) {
  EmulatorProcess prompt("PROMPT", "127.0.0.2", {"--identify-delay-ms", "100"});
  EmulatorProcess late("LATE", "127.0.0.3", {"--identify-delay-ms", "3000"});  // after the 2 s deadline
  ASSERT_TRUE(prompt.Ready() && late.Ready());
  EthDiscoveryList list;
  ASSERT_EQ(DiscoverEthDevices(list, kIdentifyPort, kTimeoutMs), 0);
  EXPECT_EQ(Serials(list), (std::vector<std::string>{"PROMPT"}));
}

TEST(Discovery, NoBoardsGivesAnEmptyListAndSuccess) {
  EthDiscoveryList list;
  // The deadline is 200 ms here. Hearing nothing is a valid result, so the return is 0 and the
  // empty list tells the caller.
  EXPECT_EQ(DiscoverEthDevices(list, kIdentifyPort, 100), 0);
  EXPECT_TRUE(list.empty());
}

// The measurement port a board announces is kept only with the key; the registry's listening
// socket then opens on it.
TEST(Discovery, MeasurementPortKeyDecidesTheListeningPort) {
  struct Case {
    std::vector<std::string> options;
    // The port the record must end with: an announced 3000 is kept in the first case, while
    // another key, or no announced port, leads to 2400.
    uint16_t port;
  } cases[] = {
      {{"--mdi-port", "3000"}, 3000},
      {{"--mdi-port", "3000", "--mdi-key", "0x1234"}, 2400},
      {{}, 2400},
  };
  for (const auto& c : cases) {
    // Board, list and sockets are built anew for each case, so no record or listening socket
    // carries over to the next one.
    EmulatorProcess board("PORTS", "127.0.0.2", c.options);
    ASSERT_TRUE(board.Ready());
    EthDiscoveryList list;
    ASSERT_EQ(DiscoverEthDevices(list, kIdentifyPort, kTimeoutMs), 0);
    ASSERT_EQ(list.size(), 1u);
    MdiListenSockets sockets;
    ASSERT_TRUE(sockets.loadDefaultMdiPort());  // the search's first step
    // Must come before AttachListener, because it settles the record's measurement port and the
    // listener is opened on that port.
    ASSERT_EQ(sockets.PrepareMeasurementPort(list[0]), 0);
    EXPECT_EQ(list[0].m_MeasurementPort, c.port);
    ASSERT_TRUE(sockets.AttachListener(list[0]));
    EXPECT_NE(list[0].m_ListenSocket, -1);
    // The record holds the same descriptor the registry finds for the port, not a second socket.
    EXPECT_EQ(list[0].m_ListenSocket, sockets.ListenSocketFor(c.port));
  }
}

TEST(Identify, RefreshesARecordButKeepsItsMeasurementPort) {
  EmulatorProcess board("IDENT0001", "127.0.0.2", {"--control-port", "7002", "--mdi-port", "3100"});
  ASSERT_TRUE(board.Ready());
  EthDiscoveryRecord record;
  std::strcpy(record.m_IpAddress, "127.0.0.2");
  // Set to differ from the announced 3100, so an identify that overwrote the port would show up as
  // 3100 below.
  record.m_MeasurementPort = 2400;
  ASSERT_EQ(IdentifyEthDevice(record, kIdentifyPort), 0);
  EXPECT_STREQ(record.m_Identity.m_SerialNumber, "IDENT0001");
  EXPECT_EQ(record.m_ControlPort, 7002u);
  EXPECT_EQ(record.m_MeasurementPort, 2400u);
  EXPECT_EQ(record.m_MeasurementPortKey, 0u);
}

TEST(Identify, SilentBoardTimesOut) {
  EmulatorProcess board("SILENT", "127.0.0.2");
  ASSERT_TRUE(board.Ready());
  // Frozen only once it is ready, so the board is up but gives no answer to the request.
  board.Freeze();
  EthDiscoveryRecord record;
  std::strcpy(record.m_IpAddress, "127.0.0.2");
  EthDiscoverySettings settings;
  settings.identifyWait = 300ms;
  // An EXPECT, so that a failure still reaches the Thaw below.
  EXPECT_EQ(IdentifyEthDevice(record, kIdentifyPort, settings), ERR_TIMEOUT);
  board.Thaw();
}

TEST(Identify, UnparsableAddressIsACommunicationError) {
  EthDiscoveryRecord record;
  std::strcpy(record.m_IpAddress, "not-an-ip");
  EXPECT_EQ(IdentifyEthDevice(record, kIdentifyPort), ERR_COMMUNICATION);
}

// A peer on the discovery port that answers every identify request with a stream of datagrams,
// as a chatty network would.
class ChattyPeer {
 public:
  explicit ChattyPeer(bool validReplies) : m_Valid(validReplies) {
    m_Socket = Socket(::socket(AF_INET, SOCK_DGRAM, 0));
    // Address reuse has to be set before bind. It lets this socket share the discovery port with
    // an emulator running beside it.
    int one = 1;
    ::setsockopt(m_Socket.Fd(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in any = MakeAddress(htonl(INADDR_ANY), kIdentifyPort);
    // The result is kept for Bound() because a gtest ASSERT cannot be used in a constructor; each
    // test checks it before discovery starts.
    m_Bound = ::bind(m_Socket.Fd(), reinterpret_cast<sockaddr*>(&any), sizeof any) == 0;
    m_Thread = std::thread([this] { Run(); });
  }
  // The flag is set before the join, or Run would not return. Run looks at it about every 10 ms,
  // and the socket is closed only after the thread has ended.
  ~ChattyPeer() {
    m_Stop = true;
    m_Thread.join();
  }
  bool Bound() const { return m_Bound; }

 private:
  // Any datagram counts as a request, and its sender becomes the target. From then on each pass
  // sends one reply, and the wait of up to 10 ms paces the stream at roughly 100 a second.
  void Run() {
    sockaddr_in asker{};
    bool asked = false;
    while (!m_Stop) {
      if (WaitReadable(m_Socket.Fd(), 10ms) == WaitResult::Ready) {
        uint8_t buf[64];
        // Reset on each pass, because recvfrom overwrites it with the length of the sender's
        // address.
        socklen_t len = sizeof asker;
        if (::recvfrom(m_Socket.Fd(), buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&asker), &len) > 0) asked = true;
      }
      // Until the first request there is no address to send to.
      if (!asked) continue;
      IdentifyReply reply;
      std::memcpy(reply.m_Serial, "CHATTY", 6);
      auto bytes = test::IdentifyReplyImage(reply);
      // One changed byte leaves the datagram at full length, so it has to be rejected by its
      // content, not its size.
      if (!m_Valid) bytes[4] = 0x55;
      ::sendto(m_Socket.Fd(), bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&asker), sizeof asker);
    }
  }
  bool m_Valid;
  bool m_Bound = false;
  Socket m_Socket;
  std::atomic<bool> m_Stop{false};
  std::thread m_Thread;
};

TEST(Discovery, ChattyNetworkCannotKeepDiscoveryRunning) {
  ChattyPeer peer(false);
  ASSERT_TRUE(peer.Bound());
  EthDiscoveryList list;
  const auto start = std::chrono::steady_clock::now();
  // A time-out of 200 ms means collection ends at 400 ms, so the 3 s bound below leaves ample room
  // for a slow machine.
  EXPECT_EQ(DiscoverEthDevices(list, kIdentifyPort, 200), 0);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(list.empty());  // other datagrams never become records
  EXPECT_LT(took, 3s) << "collection must end at twice the time-out";
}

TEST(Discovery, ChattyNetworkCannotGrowTheListWithoutEnd) {
  ChattyPeer peer(true);
  ASSERT_TRUE(peer.Bound());
  EthDiscoveryList list;
  EthDiscoverySettings settings;
  // The peer's replies are all alike, and each still makes a record, so five arrive in a fraction
  // of the 4 s deadline. Without the cap the list would grow to hundreds.
  settings.maxRecords = 5;
  EXPECT_EQ(DiscoverEthDevices(list, kIdentifyPort, 2000, settings), 0);
  EXPECT_EQ(list.size(), 5u);
}

TEST(Discovery, OtherDatagramsDoNotEndTheCollection) {
  ChattyPeer junk(false);
  // The 150 ms delay lets a number of invalid datagrams arrive before the board's answer, so a
  // collection that stopped at the first of them would miss it.
  EmulatorProcess board("AFTERJUNK", "127.0.0.2", {"--identify-delay-ms", "150"});
  ASSERT_TRUE(junk.Bound() && board.Ready());
  EthDiscoveryList list;
  ASSERT_EQ(DiscoverEthDevices(list, kIdentifyPort, kTimeoutMs), 0);
  EXPECT_EQ(Serials(list), (std::vector<std::string>{"AFTERJUNK"}));
}

}  // namespace
}  // namespace quorix
