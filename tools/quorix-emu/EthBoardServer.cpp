/*
 * Serves the network side of the emulated board in one poll loop: identify and heartbeat requests
 * over UDP, a control connection accepted from the host, and a data connection opened back to it.
 * Open must succeed before Run is called. Control messages not answered here go to the board
 * model, whose output comes back through SendToHost into a locked queue. The loop empties that
 * queue in TakeOutgoing, which sends answers at once and collects data frames for FlushData. The
 * data connection lives only as long as the control connection.
 */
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

// On failure `error` is filled and the returned socket is invalid, which is what the caller tests.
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
// Digital outputs 0 to 15 are reported, each as 0 or 1.
constexpr uint8_t kReportedOutputs = 16;
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

}  // namespace

EthBoardServer::EthBoardServer(const EmuOptions& options, boardemu::BoardModel& board)
    : m_Options(options), m_Board(board), m_Wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  m_Address = ParseIpv4(options.bind).value_or(0);
  m_DataFrom = ParseIpv4(options.dataFrom).value_or(m_Address);
  m_Board.Attach(this);
}

// The model must let go of this object before its queue and sockets are destroyed.
EthBoardServer::~EthBoardServer() { m_Board.Attach(nullptr); }

// Touches only the locked queue and the wake descriptor and leaves the sockets to the loop, so the
// model may call it while the loop waits in poll.
void EthBoardServer::SendToHost(std::vector<uint8_t> bytes, bool data) {
  {
    std::lock_guard lock(m_OutMutex);
    m_Out.push_back({std::move(bytes), data});
  }
  uint64_t one = 1;
  if (::write(m_Wake.Fd(), &one, sizeof one) < 0) {
    // The counter cannot overflow here; a failed wake only delays the message to the next poll.
  }
}

// Two UDP sockets share the port: the one on any address receives broadcasts, the one on the
// board's own address receives what is sent to this board and is also the one replies leave from.
bool EthBoardServer::Open(std::string& error) {
  m_SharedUdp = BoundUdp(htonl(INADDR_ANY), kIdentifyPort, error);
  if (!m_SharedUdp.Valid()) return false;
  m_OwnUdp = BoundUdp(m_Address, kIdentifyPort, error);
  if (!m_OwnUdp.Valid()) return false;
  m_ControlListen = Socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  int one = 1;
  ::setsockopt(m_ControlListen.Fd(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sa = MakeAddress(m_Address, m_Options.controlPort);
  if (::bind(m_ControlListen.Fd(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0 ||
      ::listen(m_ControlListen.Fd(), 4) != 0) {
    error = "cannot listen on " + m_Options.bind + ":" + std::to_string(m_Options.controlPort) + ": " +
            std::strerror(errno);
    return false;
  }
  return true;
}

void EthBoardServer::RequestReport() { gReportRequested = true; }

void EthBoardServer::Run() {
  for (;;) {
    // Reading and clearing in one step loses no request; several made before this point give one
    // report.
    if (gReportRequested.exchange(false)) {
      // The outputs after the count, so that a reader of the count alone reads on as before.
      std::string outputs;
      for (uint8_t output = 0; output < kReportedOutputs; ++output)
        outputs += m_Board.DigitalOutput(output) != 0 ? '1' : '0';
      std::printf("scans sent %d outputs %s\n", m_Board.ScansSent(), outputs.c_str());
      std::fflush(stdout);
    }
    // The first four places are fixed and are addressed by index below; the connections follow
    // from index 4 on when they exist. The list is rebuilt each turn because they come and go.
    std::vector<pollfd> fds = {{m_SharedUdp.Fd(), POLLIN, 0},
                               {m_OwnUdp.Fd(), POLLIN, 0},
                               {m_ControlListen.Fd(), POLLIN, 0},
                               {m_Wake.Fd(), POLLIN, 0}};
    if (m_Control.Valid()) fds.push_back({m_Control.Fd(), POLLIN, 0});
    // Writability is asked for only while bytes are waiting; otherwise an idle connection would
    // make poll return at once every time.
    if (m_Data.Valid()) fds.push_back({m_Data.Fd(), static_cast<short>(POLLIN | (m_DataOut.empty() ? 0 : POLLOUT)), 0});
    int n = ::poll(fds.data(), fds.size(), PollTimeoutMs());
    // A signal that interrupts poll is no failure: the turn goes on, and a report it asked for is
    // printed at the start of the next.
    if (n < 0 && errno != EINTR) return;
    if (n > 0) {
      if (fds[0].revents) ServeDatagram(m_SharedUdp.Fd(), true);
      if (fds[1].revents) ServeDatagram(m_OwnUdp.Fd(), false);
      if (fds[2].revents) AcceptControl();
      for (size_t i = 4; i < fds.size(); ++i) {
        if (fds[i].revents == 0) continue;
        // Accepting a new host above may have closed or replaced the polled connections, so the
        // descriptor is compared with the current ones. An event left over from before does no
        // harm, as the reads do not block.
        if (fds[i].fd == m_Control.Fd()) {
          ReadControl();
        } else if (fds[i].fd == m_Data.Fd()) {
          FlushData();
        }
      }
    }
    SendDueReplies();
    // The order of these steps matters: TakeOutgoing drops data while no data connection is open,
    // so opening comes first, and FlushData comes last to send what was just collected.
    if (m_Control.Valid() && !m_Data.Valid() && Clock::now() >= m_NextDataAttempt) OpenDataConnection();
    TakeOutgoing();
    FlushData();
  }
}

int EthBoardServer::PollTimeoutMs() const {
  auto next = Clock::now() + milliseconds(1000);
  for (const auto& r : m_Delayed) next = std::min(next, r.m_Due);
  if (m_Control.Valid() && !m_Data.Valid()) next = std::min(next, m_NextDataAttempt);
  // The cast cuts off fractions, so a wait below one millisecond becomes 0 and the loop turns
  // without pausing until the time is reached. The clamp also keeps a time already past from
  // becoming a negative timeout, which would make poll wait without limit.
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
    // The request word needs 10 bytes, 6 of header and 4 of its own. Without it 0 is used, which
    // asks for the state and changes nothing.
    reply = HeartbeatAnswer(n >= 10 ? LittleEndian32(buf + 6) : 0);
  } else {
    return;
  }
  // Answers always leave from the board's own address, so the library sees who answered.
  m_Delayed.push_back({Clock::now() + milliseconds(command == kIdentifyCommand ? m_Options.identifyDelayMs : 0),
                       std::move(reply), from});
}

void EthBoardServer::SendDueReplies() {
  const auto now = Clock::now();
  // The list is not sorted by time: with an identify delay set, a heartbeat answer that is due at
  // once can stand behind an identify reply that still waits. So the whole list is walked.
  for (auto it = m_Delayed.begin(); it != m_Delayed.end();) {
    if (it->m_Due > now) {
      ++it;
      continue;
    }
    ::sendto(m_OwnUdp.Fd(), it->m_Data.data(), it->m_Data.size(), MSG_NOSIGNAL,
             reinterpret_cast<const sockaddr*>(&it->m_To), sizeof it->m_To);
    it = m_Delayed.erase(it);
  }
}

std::vector<uint8_t> EthBoardServer::IdentifyReply() const {
  IdentifyFields reply;
  reply.serial = m_Options.serial;
  reply.controlPort = m_Options.controlPort;
  // A connected host makes the board report "in use" with that host's address, whatever --status
  // says; the option counts only while nobody is connected.
  reply.status = m_Control.Valid() ? 1 : m_Options.status;
  reply.hostAddress = m_Control.Valid() ? m_HostAddress : 0;
  if (m_Options.mdiPort) {
    reply.measurementPortKey = m_Options.mdiKey;
    reply.measurementPort = *m_Options.mdiPort;
  }
  return quorix::emu::IdentifyReply(reply);
}

std::vector<uint8_t> EthBoardServer::HeartbeatAnswer(uint32_t requestWord) {
  // Bit 0 says that the host wants to set monitoring, bit 1 says to what: 3 switches it on, 1
  // switches it off, 0 and 2 leave it alone.
  if (requestWord & 0x1) m_Monitoring = (requestWord & 0x2) != 0 && !m_Options.noMonitor;
  // With the default period of 1 and 5 misses, and monitoring on, the word is 0x05100600.
  const uint32_t word = (m_Monitoring ? kMonitoringOn : 0) | kControlEnabled |
                        (static_cast<uint32_t>(m_Options.heartbeatS & 0xF) << 20) |
                        (static_cast<uint32_t>(m_Options.heartbeatMisses & 0xFF) << 24);
  std::vector<uint8_t> payload;
  PutLittleEndian32(payload, word);
  PutLittleEndian32(payload, 0);
  return Message(kKindRequest, kHeartbeatCommand | kAnswerBit, payload);
}

// ---- control connection ------------------------------------------------------------------------

void EthBoardServer::AcceptControl() {
  sockaddr_in peer{};
  socklen_t peerLen = sizeof peer;
  Socket s(::accept4(m_ControlListen.Fd(), reinterpret_cast<sockaddr*>(&peer), &peerLen, SOCK_CLOEXEC));
  if (!s.Valid()) return;
  if (!IsLoopback(peer.sin_addr.s_addr)) return;  // never talk to anything beyond this machine
  // A new host replaces the old one, as after a reconnect the board may not have seen the loss yet.
  DropHost();
  m_Control = std::move(s);
  m_HostAddress = peer.sin_addr.s_addr;
  // An attempt that is due now lets Run open the data connection in the same turn.
  m_NextDataAttempt = Clock::now();
}

void EthBoardServer::DropHost() {
  if (m_Control.Valid()) {
    // A board stops measuring when its host goes; the answer to that stop goes nowhere.
    const std::vector<uint8_t> stop = Message(kKindRequest, kStopCommand);
    // The flag keeps TakeOutgoing from calling Answer, which would write to a connection that may
    // be dead and, on failure, enter DropHost again.
    m_DiscardAnswers = true;
    m_Board.Receive(stop);
    TakeOutgoing();
    m_DiscardAnswers = false;
  }
  m_Control.Close();
  m_Data.Close();
  m_DataOut.clear();
  // Half a frame from the old host must not be put before the first bytes of the next one.
  m_ControlFrames.Reset();
  m_Monitoring = false;
}

void EthBoardServer::ReadControl() {
  uint8_t buf[65536];
  ssize_t n = ::recv(m_Control.Fd(), buf, sizeof buf, MSG_DONTWAIT);
  // Nothing to read is not a loss. Only a return of 0, the host's orderly close, or another error
  // drops it below.
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
  if (n <= 0) {
    DropHost();
    return;
  }
  m_ControlFrames.Append(buf, static_cast<size_t>(n));
  // The connection is tested again for each message because a failed send in Answer drops the host
  // and empties the reader.
  while (m_Control.Valid()) {
    auto message = m_ControlFrames.Next();
    if (!message) break;
    // The reader refuses anything shorter than a header, so this index is always in range.
    const uint8_t command = (*message)[kCommandOffset];
    if (command == kIdentifyCommand) {
      Answer(IdentifyReply());
    } else if (command == kHeartbeatCommand && (*message)[0] == kKindRequest) {
      Answer(HeartbeatAnswer(message->size() >= 10 ? LittleEndian32(message->data() + 6) : 0));
    } else {
      m_Board.Receive(*message);
      // Sending the model's queued answers here keeps them ahead of answers to later messages in
      // the same read.
      TakeOutgoing();
    }
  }
  // Whole messages that came before the malformed frame have been served by now. If the host was
  // dropped meanwhile, Reset cleared the error and this is skipped.
  if (m_ControlFrames.Broken()) {
    std::fprintf(stderr, "quorix-emu: malformed frame from the host (%s); connection dropped\n",
                 m_ControlFrames.Error().c_str());
    DropHost();
  }
}

// ---- data connection ---------------------------------------------------------------------------

void EthBoardServer::OpenDataConnection() {
  // The next attempt is set before trying, so each early return below leads to a retry after 200
  // ms and not on every turn.
  m_NextDataAttempt = Clock::now() + milliseconds(200);
  if (!IsLoopback(m_HostAddress)) return;
  Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in from = MakeAddress(m_DataFrom, 0);
  if (::bind(s.Fd(), reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0) return;
  // The announced port counts only together with the right key: port 2500 with key 0xA847 connects
  // to 2500, with another key to 2400.
  const uint16_t port = m_Options.mdiPort && m_Options.mdiKey == kOwnMeasurementPortKey && *m_Options.mdiPort != 0
                            ? *m_Options.mdiPort
                            : kDefaultMeasurementPort;
  sockaddr_in to = MakeAddress(m_HostAddress, port);
  if (::connect(s.Fd(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) return;
  SetNoDelay(s.Fd());
  // Set only after connect, which therefore finishes or fails before it returns and needs no
  // handling of a pending connection.
  SetNonBlocking(s.Fd(), true);
  m_Data = std::move(s);
  m_DataOut.clear();
}

// The wake counter is read, and so reset, before the queue is taken. A message queued after the
// swap signals again, so poll does not sleep over it.
void EthBoardServer::TakeOutgoing() {
  uint64_t count;
  if (::read(m_Wake.Fd(), &count, sizeof count) < 0) {
    // Nothing signalled; the queue is looked at anyway.
  }
  std::deque<Outgoing> out;
  {
    std::lock_guard lock(m_OutMutex);
    // The lock is held just for the swap, so the model can go on queuing while the messages are
    // sent.
    out.swap(m_Out);
  }
  for (auto& o : out) {
    if (m_DiscardAnswers && !o.m_Data) continue;
    if (o.m_Data) {
      // A message is dropped whole, so the stream stays correctly framed. The size is tested
      // before adding, so the backlog can pass the limit by one frame.
      if (!m_Data.Valid() || m_DataOut.size() > kMaxDataBacklog) continue;
      const auto frame = Frame(o.m_Bytes);
      m_DataOut.insert(m_DataOut.end(), frame.begin(), frame.end());
    } else {
      // If this send fails, the host is dropped in the middle of the loop; the remaining messages
      // then find no valid connection and are discarded.
      Answer(std::move(o.m_Bytes));
    }
  }
}

void EthBoardServer::Answer(std::vector<uint8_t> answer) {
  if (!m_Control.Valid() || answer.size() < kHeaderSize) return;
  const auto frame = Frame(answer);
  if (!SendAll(m_Control.Fd(), frame.data(), frame.size())) DropHost();
}

void EthBoardServer::FlushData() {
  if (!m_Data.Valid()) return;
  uint8_t scrap[256];
  // Nothing is expected from the host here. The read is there to notice a closed connection even
  // when no data waits to be sent, and bytes that do arrive are thrown away.
  ssize_t r = ::recv(m_Data.Fd(), scrap, sizeof scrap, MSG_DONTWAIT);
  if (r == 0 || (r < 0 && errno != EAGAIN && errno != EINTR)) {
    // The library closed it (or it broke): try again a little later, as a board would.
    m_Data.Close();
    m_DataOut.clear();
    m_NextDataAttempt = Clock::now() + milliseconds(1000);
    return;
  }
  while (!m_DataOut.empty()) {
    ssize_t n = ::send(m_Data.Fd(), m_DataOut.data(), m_DataOut.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      // The socket takes no more for now; the rest stays queued, and Run asks poll to report when
      // it can be written again.
      if (errno == EAGAIN || errno == EINTR) return;
      m_Data.Close();
      // The queue may begin in the middle of a frame, which would make no sense at the start of a
      // new connection.
      m_DataOut.clear();
      m_NextDataAttempt = Clock::now() + milliseconds(1000);
      return;
    }
    // A send may take just part of the queue; the loop goes on with what is left.
    m_DataOut.erase(m_DataOut.begin(), m_DataOut.begin() + n);
  }
}

}  // namespace quorix::emu
