#pragma once
// The emulated board's network side: identify and heartbeat datagrams on UDP 6583, the control
// connection it accepts and the data connection it opens back to the library.

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "BoardEndpoint.h"
#include "EmuOptions.h"
#include "ethernet/EthFrame.h"
#include "ethernet/EthSocket.h"

namespace quorix::emu {

class EthBoardServer {
 public:
  EthBoardServer(const EmuOptions& options, BoardEndpoint& board);

  // Opens every socket; false (with the reason in `error`) when one cannot be had.
  bool Open(std::string& error);
  // Serves until the process is killed.
  void Run();

 private:
  using Clock = std::chrono::steady_clock;
  struct DelayedReply {
    Clock::time_point m_Due;
    std::vector<uint8_t> m_Data;
    sockaddr_in m_To;
  };

  void ServeDatagram(int fd, bool shared);
  std::vector<uint8_t> IdentifyReply() const;
  std::vector<uint8_t> HeartbeatAnswer(uint32_t requestWord);
  void SendDueReplies();
  void AcceptControl();
  void ReadControl();
  void DropHost();
  void OpenDataConnection();
  void SendDataMessages();
  void FlushData();
  int PollTimeoutMs() const;

  EmuOptions options_;
  BoardEndpoint& board_;
  uint32_t address_ = 0;
  uint32_t dataFrom_ = 0;
  Socket sharedUdp_;
  Socket ownUdp_;
  Socket controlListen_;
  Socket control_;
  FrameAssembler controlFrames_;
  Socket data_;
  std::vector<uint8_t> dataOut_;
  uint32_t hostAddress_ = 0;
  Clock::time_point nextDataAttempt_{};
  bool monitoring_ = false;
  std::deque<DelayedReply> delayed_;
};

}  // namespace quorix::emu
