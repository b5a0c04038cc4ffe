// The data connection's drop at the start of a run, against a peer that sends what a board sends:
// whole frames, and frames whose rest comes later.

#include "ethernet/EthDataChannel.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <initializer_list>
#include <vector>

#include "ethernet/EthFrame.h"

namespace quorix {
namespace {

using namespace std::chrono_literals;

// A framed data message with this id and a payload of `payload` bytes.
std::vector<uint8_t> DataFrame(uint8_t id, size_t payload = 40) {
  std::vector<uint8_t> m(6 + payload, 0x11);
  m[0] = 0x21;
  m[1] = 0x00;
  m[2] = static_cast<uint8_t>((payload + 2) & 0xFF);
  m[3] = static_cast<uint8_t>((payload + 2) >> 8);
  m[4] = id;
  m[5] = 0x00;
  return BuildFrame(m);
}

std::vector<uint8_t> Head(const std::vector<uint8_t>& bytes, size_t n) { return {bytes.begin(), bytes.begin() + n}; }
std::vector<uint8_t> Rest(const std::vector<uint8_t>& bytes, size_t n) { return {bytes.begin() + n, bytes.end()}; }
std::vector<uint8_t> Joined(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> bytes;
  for (const auto& part : parts) bytes.insert(bytes.end(), part.begin(), part.end());
  return bytes;
}

class DataChannelPeer {
 public:
  DataChannelPeer() {
    int fds[2];
    m_Ready = ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0;
    if (!m_Ready) return;
    channel.Attach(Socket(fds[0]));
    m_Board = Socket(fds[1]);
  }
  bool Ready() const { return m_Ready; }
  bool Send(const std::vector<uint8_t>& bytes) {
    return ::send(m_Board.Fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  // The id of the next message the channel hands out (0 when none comes within the wait) and the
  // clock's value it was stamped with.
  uint8_t NextId(uint64_t* stamp = nullptr) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    std::vector<uint8_t> message;
    uint64_t taken = 0;
    const auto read = channel.ReadMessage(
        message, 20ms, [&] { return std::chrono::steady_clock::now() < deadline; }, clock, taken);
    if (stamp != nullptr) *stamp = taken;
    return read == EthDataChannel::kMessage && message.size() > 4 ? message[4] : 0;
  }

  EthDataChannel channel;
  std::atomic<uint64_t> clock{0};

 private:
  bool m_Ready = false;
  Socket m_Board;
};

// What a stopped run left goes, whole or begun; the next run's first message, sent after the drop,
// is the first one read. Each case sends, drops where the table says, and sends the new run's 0xB1.
TEST(EthDataChannel, ADropTakesWhatArrivedBeforeItAndNothingAfter) {
  const auto a = DataFrame(0xB6), b = DataFrame(0xB7), c = DataFrame(0xB8);
  struct Step {
    std::vector<uint8_t> send;  // sent to the channel
    bool drop = false;          // then a drop
    uint8_t read = 0;           // then a read, which hands out the message with this id
  };
  struct DropCase {
    const char* what;
    std::vector<Step> steps;
  };
  const DropCase cases[] = {
      {"nothing left", {{{}, true}}},
      {"whole messages", {{a, false}, {b, true}}},
      {"a message begun", {{a, false}, {Head(b, 20), true}, {Rest(b, 20), false}}},
      {"only part of a frame's prefix", {{Head(a, 3), true}, {Rest(a, 3), false}}},
      {"a large message begun",
       {{Head(DataFrame(0xB7, 9000), 5000), true}, {Rest(DataFrame(0xB7, 9000), 5000), false}}},
      // The message begun at the first drop is whole by the second, which takes it with what
      // followed: nothing of the next run goes for it.
      {"a message begun, whole at the next drop",
       {{Head(a, 10), true}, {Rest(a, 10), false}, {b, false}, {Head(c, 30), true}, {Rest(c, 30), false}}},
      {"two drops, nothing between", {{a, true}, {{}, true}}},
      // Sent at once, the messages come in with one receive: the read hands out the first and
      // holds the others, and the connection is empty when the drop comes.
      {"a read took one of several whole messages", {{Joined({a, b, c}), false, 0xB6}, {{}, true}}},
      {"a read took one of several whole messages and a message begun",
       {{Joined({a, b, Head(c, 30)}), false, 0xB6}, {{}, true}, {Rest(c, 30), false}}},
  };
  for (const auto& dropCase : cases) {
    SCOPED_TRACE(dropCase.what);
    DataChannelPeer peer;
    ASSERT_TRUE(peer.Ready());
    for (const Step& step : dropCase.steps) {
      if (!step.send.empty()) {
        ASSERT_TRUE(peer.Send(step.send));
      }
      if (step.drop) peer.channel.DropReceived();
      if (step.read != 0) {
        ASSERT_EQ(peer.NextId(), step.read);
      }
    }
    peer.clock = 7;
    ASSERT_TRUE(peer.Send(DataFrame(0xB1)));
    ASSERT_TRUE(peer.Send(DataFrame(0xB0)));
    uint64_t stamp = 0;
    EXPECT_EQ(peer.NextId(&stamp), 0xB1);
    EXPECT_EQ(stamp, 7u);
    EXPECT_EQ(peer.NextId(), 0xB0);
    EXPECT_FALSE(peer.channel.Broken());
  }
}

// Without a drop every message is read, the one begun across reads too.
TEST(EthDataChannel, WithoutADropEveryMessageIsRead) {
  DataChannelPeer peer;
  ASSERT_TRUE(peer.Ready());
  const auto b = DataFrame(0xB7);
  ASSERT_TRUE(peer.Send(DataFrame(0xB6)));
  ASSERT_TRUE(peer.Send(Head(b, 20)));
  EXPECT_EQ(peer.NextId(), 0xB6);
  ASSERT_TRUE(peer.Send(Rest(b, 20)));
  EXPECT_EQ(peer.NextId(), 0xB7);
}

}  // namespace
}  // namespace quorix
