#include "EthBoardServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace quorix::emu {

namespace {

using std::chrono::milliseconds;

constexpr uint32_t kMonitoringOn = 0x200;
constexpr uint32_t kControlEnabled = 0x400;
// Scans that the library does not read fast enough are dropped beyond this, as a board's buffer would.
constexpr size_t kMaxDataBacklog = 4 << 20;

Socket BoundUdp(uint32_t address, uint16_t port, std::string& error) {
  Socket s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  int one = 1;
  // Every emulator on this host shares the discovery port for broadcasts.
  ::setsockopt(s.Fd(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sa = MakeAddress(address, port);
  if (!s.Valid() || ::bind(s.Fd(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
    error = std::string("cannot bind UDP ") + FormatIpv4(address) + ":" + std::to_string(port) + ": " +
            std::strerror(errno);
    s.Close();
  }
  return s;
}

bool IsLoopback(uint32_t networkOrder) { return (ntohl(networkOrder) >> 24) == 127; }

std::atomic<bool> gReportRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

}  // namespace

EthBoardServer::EthBoardServer(const EmuOptions& options, boardemu::BoardModel& board)
    : options_(options), board_(board), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  address_ = ParseIpv4(options.bind).value_or(0);
  dataFrom_ = ParseIpv4(options.dataFrom).value_or(address_);
  board_.Attach(this);
}

EthBoardServer::~EthBoardServer() { board_.Attach(nullptr); }

void EthBoardServer::SendToHost(std::vector<uint8_t> bytes, bool data) {
  {
    std::lock_guard lock(outMutex_);
    out_.push_back({std::move(bytes), data});
  }
  uint64_t one = 1;
  if (::write(wake_.Fd(), &one, sizeof one) < 0) {
    // The counter cannot overflow here; a failed wake only delays the message to the next poll.
  }
}

bool EthBoardServer::Open(std::string& error) {
  sharedUdp_ = BoundUdp(htonl(INADDR_ANY), kIdentifyPort, error);
  if (!sharedUdp_.Valid()) return false;
  ownUdp_ = BoundUdp(address_, kIdentifyPort, error);
  if (!ownUdp_.Valid()) return false;
  controlListen_ = Socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  int one = 1;
  ::setsockopt(controlListen_.Fd(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sa = MakeAddress(address_, options_.controlPort);
  if (::bind(controlListen_.Fd(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0 ||
      ::listen(controlListen_.Fd(), 4) != 0) {
    error =
        "cannot listen on " + options_.bind + ":" + std::to_string(options_.controlPort) + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

void EthBoardServer::RequestReport() { gReportRequested = true; }

void EthBoardServer::Run() {
  for (;;) {
    if (gReportRequested.exchange(false)) {
      std::printf("scans sent %d\n", board_.ScansSent());
      std::fflush(stdout);
    }
    std::vector<pollfd> fds = {{sharedUdp_.Fd(), POLLIN, 0},
                               {ownUdp_.Fd(), POLLIN, 0},
                               {controlListen_.Fd(), POLLIN, 0},
                               {wake_.Fd(), POLLIN, 0}};
    if (control_.Valid()) fds.push_back({control_.Fd(), POLLIN, 0});
    if (data_.Valid()) fds.push_back({data_.Fd(), static_cast<short>(POLLIN | (dataOut_.empty() ? 0 : POLLOUT)), 0});
    int n = ::poll(fds.data(), fds.size(), PollTimeoutMs());
    if (n < 0 && errno != EINTR) return;
    if (n > 0) {
      if (fds[0].revents) ServeDatagram(sharedUdp_.Fd(), true);
      if (fds[1].revents) ServeDatagram(ownUdp_.Fd(), false);
      if (fds[2].revents) AcceptControl();
      for (size_t i = 4; i < fds.size(); ++i) {
        if (fds[i].revents == 0) continue;
        if (fds[i].fd == control_.Fd()) {
          ReadControl();
        } else if (fds[i].fd == data_.Fd()) {
          FlushData();
        }
      }
    }
    SendDueReplies();
    if (control_.Valid() && !data_.Valid() && Clock::now() >= nextDataAttempt_) OpenDataConnection();
    TakeOutgoing();
    FlushData();
  }
}

int EthBoardServer::PollTimeoutMs() const {
  auto next = Clock::now() + milliseconds(1000);
  for (const auto& r : delayed_) next = std::min(next, r.m_Due);
  if (control_.Valid() && !data_.Valid()) next = std::min(next, nextDataAttempt_);
  auto wait = std::chrono::duration_cast<milliseconds>(next - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(wait, 0, 1000));
}

// ---- UDP ---------------------------------------------------------------------------------------

void EthBoardServer::ServeDatagram(int fd, bool shared) {
  uint8_t buf[64] = {};
  sockaddr_in from{};
  socklen_t fromLen = sizeof from;
  ssize_t n = ::recvfrom(fd, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fromLen);
  if (n < static_cast<ssize_t>(kHeaderSize) || !IsLoopback(from.sin_addr.s_addr)) return;
  const uint8_t command = buf[kCommandOffset];
  std::vector<uint8_t> reply;
  if (command == kIdentifyCommand) {
    reply = IdentifyReply();
  } else if (command == kHeartbeatCommand && !shared) {
    reply = HeartbeatAnswer(n >= 10 ? LittleEndian32(buf + 6) : 0);
  } else {
    return;
  }
  // Answers always leave from the board's own address, so the library sees who answered.
  delayed_.push_back({Clock::now() + milliseconds(command == kIdentifyCommand ? options_.identifyDelayMs : 0),
                      std::move(reply), from});
}

void EthBoardServer::SendDueReplies() {
  const auto now = Clock::now();
  for (auto it = delayed_.begin(); it != delayed_.end();) {
    if (it->m_Due > now) {
      ++it;
      continue;
    }
    ::sendto(ownUdp_.Fd(), it->m_Data.data(), it->m_Data.size(), MSG_NOSIGNAL,
             reinterpret_cast<const sockaddr*>(&it->m_To), sizeof it->m_To);
    it = delayed_.erase(it);
  }
}

std::vector<uint8_t> EthBoardServer::IdentifyReply() const {
  IdentifyFields reply;
  reply.serial = options_.serial;
  reply.controlPort = options_.controlPort;
  reply.status = control_.Valid() ? 1 : options_.status;
  reply.hostAddress = control_.Valid() ? hostAddress_ : 0;
  if (options_.mdiPort) {
    reply.measurementPortKey = options_.mdiKey;
    reply.measurementPort = *options_.mdiPort;
  }
  return quorix::emu::IdentifyReply(reply);
}

std::vector<uint8_t> EthBoardServer::HeartbeatAnswer(uint32_t requestWord) {
  if (requestWord & 0x1) monitoring_ = (requestWord & 0x2) != 0 && !options_.noMonitor;
  const uint32_t word = (monitoring_ ? kMonitoringOn : 0) | kControlEnabled |
                        (static_cast<uint32_t>(options_.heartbeatS & 0xF) << 20) |
                        (static_cast<uint32_t>(options_.heartbeatMisses & 0xFF) << 24);
  std::vector<uint8_t> payload;
  PutLittleEndian32(payload, word);
  PutLittleEndian32(payload, 0);
  return Message(kKindRequest, kHeartbeatCommand | kAnswerBit, payload);
}

// ---- control connection ------------------------------------------------------------------------

void EthBoardServer::AcceptControl() {
  sockaddr_in peer{};
  socklen_t peerLen = sizeof peer;
  Socket s(::accept4(controlListen_.Fd(), reinterpret_cast<sockaddr*>(&peer), &peerLen, SOCK_CLOEXEC));
  if (!s.Valid()) return;
  if (!IsLoopback(peer.sin_addr.s_addr)) return;  // never talk to anything beyond this machine
  // A new host replaces the old one, as after a reconnect the board may not have seen the loss yet.
  DropHost();
  control_ = std::move(s);
  hostAddress_ = peer.sin_addr.s_addr;
  nextDataAttempt_ = Clock::now();
}

void EthBoardServer::DropHost() {
  if (control_.Valid()) {
    // A board stops measuring when its host goes; the answer to that stop goes nowhere.
    const std::vector<uint8_t> stop = Message(kKindRequest, kStopCommand);
    discardAnswers_ = true;
    board_.Receive(stop);
    TakeOutgoing();
    discardAnswers_ = false;
  }
  control_.Close();
  data_.Close();
  dataOut_.clear();
  controlFrames_.Reset();
  monitoring_ = false;
}

void EthBoardServer::ReadControl() {
  uint8_t buf[65536];
  ssize_t n = ::recv(control_.Fd(), buf, sizeof buf, MSG_DONTWAIT);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
  if (n <= 0) {
    DropHost();
    return;
  }
  controlFrames_.Append(buf, static_cast<size_t>(n));
  while (control_.Valid()) {
    auto message = controlFrames_.Next();
    if (!message) break;
    const uint8_t command = (*message)[kCommandOffset];
    if (command == kIdentifyCommand) {
      Answer(IdentifyReply());
    } else if (command == kHeartbeatCommand && (*message)[0] == kKindRequest) {
      Answer(HeartbeatAnswer(message->size() >= 10 ? LittleEndian32(message->data() + 6) : 0));
    } else {
      board_.Receive(*message);
      TakeOutgoing();
    }
  }
  if (controlFrames_.Broken()) {
    std::fprintf(stderr, "quorix-emu: malformed frame from the host (%s); connection dropped\n",
                 controlFrames_.Error().c_str());
    DropHost();
  }
}

// ---- data connection ---------------------------------------------------------------------------

void EthBoardServer::OpenDataConnection() {
  nextDataAttempt_ = Clock::now() + milliseconds(200);
  if (!IsLoopback(hostAddress_)) return;
  Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in from = MakeAddress(dataFrom_, 0);
  if (::bind(s.Fd(), reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0) return;
  const uint16_t port = options_.mdiPort && options_.mdiKey == kOwnMeasurementPortKey && *options_.mdiPort != 0
                            ? *options_.mdiPort
                            : kDefaultMeasurementPort;
  sockaddr_in to = MakeAddress(hostAddress_, port);
  if (::connect(s.Fd(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) return;
  SetNoDelay(s.Fd());
  SetNonBlocking(s.Fd(), true);
  data_ = std::move(s);
  dataOut_.clear();
}

void EthBoardServer::TakeOutgoing() {
  uint64_t count;
  if (::read(wake_.Fd(), &count, sizeof count) < 0) {
    // Nothing signalled; the queue is looked at anyway.
  }
  std::deque<Outgoing> out;
  {
    std::lock_guard lock(outMutex_);
    out.swap(out_);
  }
  for (auto& o : out) {
    if (discardAnswers_ && !o.m_Data) continue;
    if (o.m_Data) {
      if (!data_.Valid() || dataOut_.size() > kMaxDataBacklog) continue;
      const auto frame = Frame(o.m_Bytes);
      dataOut_.insert(dataOut_.end(), frame.begin(), frame.end());
    } else {
      Answer(std::move(o.m_Bytes));
    }
  }
}

void EthBoardServer::Answer(std::vector<uint8_t> answer) {
  if (!control_.Valid() || answer.size() < kHeaderSize) return;
  const auto frame = Frame(answer);
  if (!SendAll(control_.Fd(), frame.data(), frame.size())) DropHost();
}

void EthBoardServer::FlushData() {
  if (!data_.Valid()) return;
  uint8_t scrap[256];
  ssize_t r = ::recv(data_.Fd(), scrap, sizeof scrap, MSG_DONTWAIT);
  if (r == 0 || (r < 0 && errno != EAGAIN && errno != EINTR)) {
    // The library closed it (or it broke): try again a little later, as a board would.
    data_.Close();
    dataOut_.clear();
    nextDataAttempt_ = Clock::now() + milliseconds(1000);
    return;
  }
  while (!dataOut_.empty()) {
    ssize_t n = ::send(data_.Fd(), dataOut_.data(), dataOut_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) return;
      data_.Close();
      dataOut_.clear();
      nextDataAttempt_ = Clock::now() + milliseconds(1000);
      return;
    }
    dataOut_.erase(dataOut_.begin(), dataOut_.begin() + n);
  }
}

}  // namespace quorix::emu
