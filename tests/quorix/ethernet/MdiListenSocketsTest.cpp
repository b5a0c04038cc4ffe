// The registry's listening sockets and their acceptors (run in a network namespace of its own).

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "ethernet/EthSocket.h"
#include "ethernet/MdiListenSockets.h"

namespace quorix {
namespace {

using namespace std::chrono_literals;

// The text has to be a valid address, because the parse result is dereferenced unchecked.
uint32_t Ip(const char* text) { return *ParseIpv4(text); }

// A client connection to 127.0.0.1:port opened from the given local address.
Socket ConnectFrom(const char* from, uint16_t port) {
  Socket s(::socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in local = MakeAddress(Ip(from), 0);
  sockaddr_in to = MakeAddress(Ip("127.0.0.1"), port);
  if (::bind(s.Fd(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::connect(s.Fd(), reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    // A failed bind or connect is not reported here; the caller gets a closed socket and has to
    // check for it.
    s.Close();
  }
  return s;
}

std::string PeerOf(const Socket& s) {
  sockaddr_in peer{};
  // Should getpeername fail, the zeroed address stays in place and matches none of the addresses
  // the tests expect.
  socklen_t len = sizeof peer;
  ::getpeername(s.Fd(), reinterpret_cast<sockaddr*>(&peer), &len);
  return FormatIpv4(peer.sin_addr.s_addr);
}

// True when the other end closed the connection within the wait.
bool ClosedByPeer(const Socket& s, std::chrono::milliseconds wait) {
  // Silence for the whole wait counts as still open. A close makes the socket readable, and recv
  // then gives 0 for an orderly end or -1 for a reset; a byte of real data gives 1 and is
  // consumed.
  if (WaitReadable(s.Fd(), wait) != WaitResult::Ready) return false;
  uint8_t b;
  return ::recv(s.Fd(), &b, 1, 0) <= 0;
}

TEST(MdiListenSockets, DefaultPortOpensOnce) {
  MdiListenSockets sockets;
  ASSERT_TRUE(sockets.loadDefaultMdiPort());
  const int fd = sockets.ListenSocketFor(2400);
  EXPECT_GE(fd, 0);
  ASSERT_TRUE(sockets.loadDefaultMdiPort());
  // The same descriptor shows that the second load kept the first listener instead of replacing
  // it.
  EXPECT_EQ(sockets.ListenSocketFor(2400), fd);
  EXPECT_EQ(sockets.ListenSocketFor(2401), -1);
}

TEST(MdiListenSockets, PortInUseIsReportedAndNotKept) {
  Socket other(::socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in any = MakeAddress(htonl(INADDR_ANY), 2500);
  ASSERT_EQ(::bind(other.Fd(), reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
  // A socket already listening on the port makes the registry's bind fail for as long as it stays
  // open.
  ASSERT_EQ(::listen(other.Fd(), 1), 0);
  // The first setting is the pause before the second bind, kept short here because the port stays
  // taken through both attempts.
  MdiListenSockets sockets(MdiListenSockets::Settings{10ms, 32});
  EXPECT_EQ(sockets.OpenPort(2500), ERR_ADDRESS_IN_USE);
  EXPECT_EQ(sockets.ListenSocketFor(2500), -1);
  other.Close();
  EXPECT_EQ(sockets.OpenPort(2500), 0);  // the next search tries again
  EXPECT_GE(sockets.ListenSocketFor(2500), 0);
}

TEST(MdiListenSockets, BindRetryKeepsTheOtherPortsUsable) {
  Socket other(::socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in any = MakeAddress(htonl(INADDR_ANY), 2501);
  ASSERT_EQ(::bind(other.Fd(), reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
  ASSERT_EQ(::listen(other.Fd(), 1), 0);
  // The pause of 3 s far outlasts the 200 ms sleep below, so the checks after it run while
  // OpenPort is still waiting to retry.
  MdiListenSockets sockets(MdiListenSockets::Settings{3s, 32});
  ASSERT_TRUE(sockets.loadDefaultMdiPort());
  std::atomic<bool> retried{false};
  std::thread search([&] {
    EXPECT_EQ(sockets.OpenPort(2501), ERR_ADDRESS_IN_USE);
    retried = true;
  });
  // Let the search reach its pause before the second bind.
  std::this_thread::sleep_for(200ms);
  EXPECT_GE(sockets.ListenSocketFor(2400), 0);
  EXPECT_TRUE(sockets.loadDefaultMdiPort());
  // Had either call above waited for OpenPort, the flag would already be set by now.
  EXPECT_FALSE(retried) << "the other ports waited for the bind retry";
  // The thread uses sockets and retried by reference, so it must end before they go out of scope.
  search.join();
  EXPECT_EQ(sockets.ListenSocketFor(2501), -1);
}

// Searches opening one port at the same moment: each may bind it (no socket listens yet, and the address
// may be reused), only one can listen. Every one of them is told the port listens, and one socket
// serves it.
TEST(MdiListenSockets, SearchesOpeningOnePortAtOnceAllFindItListening) {
  constexpr int kSearches = 4;
  // The collision depends on thread timing, hence many rounds. Each starts with a new registry,
  // and the port must be free again once the previous one is destroyed.
  for (int round = 0; round < 50; ++round) {
    MdiListenSockets sockets(MdiListenSockets::Settings{10ms, 32});
    // A start gate: each thread counts it down and then spins until it reaches 0, so all four
    // enter OpenPort at nearly the same moment.
    std::atomic<int> waiting{kSearches};
    // Starting at -1 makes a result that was never written fail the check for 0. Each thread
    // writes only its own element, so no lock is needed.
    std::vector<int32_t> results(kSearches, -1);
    std::vector<std::thread> searches;
    for (int i = 0; i < kSearches; ++i) {
      searches.emplace_back([&, i] {
        --waiting;
        while (waiting > 0) std::this_thread::yield();
        results[i] = sockets.OpenPort(2502);
      });
    }
    for (std::thread& search : searches) search.join();
    for (int i = 0; i < kSearches; ++i) ASSERT_EQ(results[i], 0) << "round " << round << ", search " << i;
    ASSERT_GE(sockets.ListenSocketFor(2502), 0);
  }
}

// Two boards share the default port: each gets the connection from its own address, whatever the
// order of arrival, and a connection from an address no board expects is closed.
TEST(MdiAcceptor, HandsEachConnectionToTheBoardWithThatAddress) {
  MdiListenSockets sockets;
  ASSERT_TRUE(sockets.loadDefaultMdiPort());
  auto acceptor = sockets.AcceptorFor(2400);
  // Both addresses are announced before any client connects, since a connection from an address
  // not expected is closed.
  acceptor->Expect(Ip("127.0.0.2"));
  acceptor->Expect(Ip("127.0.0.3"));
  Socket fromThree = ConnectFrom("127.0.0.3", 2400);
  Socket fromTwo = ConnectFrom("127.0.0.2", 2400);
  ASSERT_TRUE(fromThree.Valid() && fromTwo.Valid());
  Socket two, three;
  // Taken in the opposite order to the connects, so handing out connections by arrival would give
  // each board the wrong one.
  ASSERT_EQ(acceptor->Take(Ip("127.0.0.2"), 2s, two), MdiAcceptor::kTaken);
  ASSERT_EQ(acceptor->Take(Ip("127.0.0.3"), 2s, three), MdiAcceptor::kTaken);
  EXPECT_EQ(PeerOf(two), "127.0.0.2");
  EXPECT_EQ(PeerOf(three), "127.0.0.3");
  EXPECT_FALSE(ClosedByPeer(fromTwo, 50ms));
  EXPECT_FALSE(ClosedByPeer(fromThree, 50ms));
}

TEST(MdiAcceptor, ConnectionFromAWrongAddressIsClosed) {
  MdiListenSockets sockets;
  ASSERT_TRUE(sockets.loadDefaultMdiPort());
  auto acceptor = sockets.AcceptorFor(2400);
  acceptor->Expect(Ip("127.0.0.2"));
  Socket stranger = ConnectFrom("127.0.0.9", 2400);
  // Connecting still succeeds, because the kernel completes the handshake for a listening socket
  // before the acceptor sees the peer's address.
  ASSERT_TRUE(stranger.Valid());
  EXPECT_TRUE(ClosedByPeer(stranger, 2s));
  Socket none;
  // The refused connection must not be left pending for the expected board, so this wait runs out.
  EXPECT_EQ(acceptor->Take(Ip("127.0.0.2"), 100ms, none), MdiAcceptor::kTimeout);
}

TEST(MdiAcceptor, NewerConnectionReplacesOneNotYetTaken) {
  MdiListenSockets sockets;
  ASSERT_TRUE(sockets.loadDefaultMdiPort());
  auto acceptor = sockets.AcceptorFor(2400);
  acceptor->Expect(Ip("127.0.0.2"));
  Socket first = ConnectFrom("127.0.0.2", 2400);
  // Besides checking that the connection is held, this wait gives the acceptor time to take it in
  // before the second one arrives.
  EXPECT_FALSE(ClosedByPeer(first, 100ms));
  Socket second = ConnectFrom("127.0.0.2", 2400);
  EXPECT_TRUE(ClosedByPeer(first, 2s));
  Socket taken;
  ASSERT_EQ(acceptor->Take(Ip("127.0.0.2"), 2s, taken), MdiAcceptor::kTaken);
  sockaddr_in mine{};
  socklen_t len = sizeof mine;
  ::getsockname(second.Fd(), reinterpret_cast<sockaddr*>(&mine), &len);
  sockaddr_in theirs{};
  len = sizeof theirs;
  ::getpeername(taken.Fd(), reinterpret_cast<sockaddr*>(&theirs), &len);
  // Both clients share one address, so only the port tells them apart: the taken socket's peer
  // port must be the second client's local port. Both are in network byte order and compare
  // directly.
  EXPECT_EQ(mine.sin_port, theirs.sin_port);
}

TEST(MdiAcceptor, DiscardDropsALeftOverConnection) {
  MdiListenSockets sockets;
  ASSERT_TRUE(sockets.loadDefaultMdiPort());
  auto acceptor = sockets.AcceptorFor(2400);
  acceptor->Expect(Ip("127.0.0.2"));
  Socket old = ConnectFrom("127.0.0.2", 2400);
  // The wait lets the connection reach the acceptor, so that DiscardPending has something to drop.
  EXPECT_FALSE(ClosedByPeer(old, 100ms));
  acceptor->DiscardPending(Ip("127.0.0.2"));
  EXPECT_TRUE(ClosedByPeer(old, 2s));
  Socket none;
  EXPECT_EQ(acceptor->Take(Ip("127.0.0.2"), 50ms, none), MdiAcceptor::kTimeout);
}

TEST(MdiListenSockets, RecordGetsTheListenerOfItsPort) {
  MdiListenSockets sockets;
  EthDiscoveryRecord record;
  record.m_MeasurementPortKey = kOwnMeasurementPortKey;
  record.m_MeasurementPort = 3001;
  // Attaching does not open the port itself: before PrepareMeasurementPort it fails and leaves the
  // record without a listener.
  EXPECT_FALSE(sockets.AttachListener(record));
  EXPECT_EQ(record.m_ListenSocket, -1);
  ASSERT_EQ(sockets.PrepareMeasurementPort(record), 0);
  ASSERT_TRUE(sockets.AttachListener(record));
  // The record must carry the same descriptor and acceptor that a lookup by port number returns,
  // not ones of its own.
  EXPECT_EQ(record.m_ListenSocket, sockets.ListenSocketFor(3001));
  EXPECT_EQ(record.m_Acceptor, sockets.AcceptorFor(3001));
}

}  // namespace
}  // namespace quorix
