// The control connection's exchange against a peer that misbehaves.

#include "ethernet/EthControlChannel.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "quorix.h"

namespace quorix {
namespace {

using namespace std::chrono_literals;

TEST(EthControlChannel, PeerThatStreamsOnTheControlConnectionIsCutOff) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  EthControlChannel channel;
  channel.Attach(Socket(fds[0]));
  Socket peer(fds[1]);
  // The board keeps sending on the control connection, never an answer in step: more is waiting
  // than any late answer could be, and more keeps coming.
  const int bufferSize = 1 << 20;
  ::setsockopt(peer.Fd(), SOL_SOCKET, SO_SNDBUF, &bufferSize, sizeof bufferSize);
  std::vector<uint8_t> junk(4096, 0x5A);
  size_t waiting = 0;
  for (;;) {
    const ssize_t n = ::send(peer.Fd(), junk.data(), junk.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n <= 0) break;
    waiting += static_cast<size_t>(n);
  }
  ASSERT_GT(waiting, EthControlChannel::kMaxDrainBytes);
  std::atomic<bool> streaming{true};
  std::thread board([&] {
    while (streaming) {
      if (::send(peer.Fd(), junk.data(), junk.size(), MSG_NOSIGNAL | MSG_DONTWAIT) <= 0) std::this_thread::yield();
    }
  });
  const std::vector<uint8_t> request = {0x20, 0x00, 0x02, 0x00, 0x13, 0x00};
  auto exchange = std::async(std::launch::async, [&] {
    std::vector<uint8_t> answer;
    size_t received = 0;
    return channel.Exchange(request, 16, answer, received, 1s);
  });
  const bool ended = exchange.wait_for(20s) == std::future_status::ready;
  streaming = false;
  board.join();
  EXPECT_TRUE(ended) << "the drain before the request never ended";
  EXPECT_EQ(exchange.get(), ERR_COMMUNICATION);
  // The connection is closed, so the connection thread rebuilds it.
  EXPECT_FALSE(channel.IsOpen());
}

TEST(EthControlChannel, LateAnswerOfAnEarlierRequestIsDrainedAndTheExchangeStaysInStep) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  EthControlChannel channel;
  channel.Attach(Socket(fds[0]));
  Socket peer(fds[1]);
  // A late answer of 30 bytes waits on the connection before the request.
  const std::vector<uint8_t> late(30, 0xA5);
  ASSERT_EQ(::send(peer.Fd(), late.data(), late.size(), MSG_NOSIGNAL), static_cast<ssize_t>(late.size()));
  std::thread board([&] {
    uint8_t request[14];
    size_t got = 0;
    while (got < sizeof request) {
      const ssize_t n = ::recv(peer.Fd(), request + got, sizeof request - got, 0);
      if (n <= 0) return;
      got += static_cast<size_t>(n);
    }
    const uint8_t answer[] = {0xA5, 0xA5, 0xA5, 0xA5, 8, 0, 0, 0, 0x20, 0x00, 0x04, 0x00, 0x93, 0x00, 0x01, 0x02};
    ::send(peer.Fd(), answer, sizeof answer, MSG_NOSIGNAL);
  });
  std::vector<uint8_t> answer;
  size_t received = 0;
  const std::vector<uint8_t> request = {0x20, 0x00, 0x02, 0x00, 0x13, 0x00};
  EXPECT_EQ(channel.Exchange(request, 16, answer, received, 5s), 0);
  board.join();
  EXPECT_EQ(received, 8u);
  EXPECT_EQ(answer[4], 0x93);
  EXPECT_TRUE(channel.IsOpen());
}

}  // namespace
}  // namespace quorix
