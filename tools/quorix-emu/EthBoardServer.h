#pragma once
// The emulated board's network side: identify and heartbeat datagrams on UDP 6583, the control
// connection it accepts and the data connection it opens back to the library. The board model
// behind it answers the requests and produces the scans.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "BoardWire.h"
#include "EmuOptions.h"
#include "boardemu/BoardModel.h"
#include "ethernet/EthSocket.h"

namespace quorix::emu {

class EthBoardServer : public boardemu::BoardLink {
 public:
  EthBoardServer(const EmuOptions& options, boardemu::BoardModel& board);
  ~EthBoardServer() override;

  // Opens every socket; false (with the reason in `error`) when one cannot be had.
  bool Open(std::string& error);
  // Serves until the process is killed.
  void Run();
  // Asks the serving loop to print "scans sent N outputs D..." (the scans the board made so far, then its
  // digital outputs 0 to 15) on stdout within a second. Safe in a signal handler.
  static void RequestReport();

  // From the board model, on its clock thread or inside Receive.
  void SendToHost(std::vector<uint8_t> bytes, bool data) override;

 private:
  using Clock = std::chrono::steady_clock;
  struct DelayedReply {
    Clock::time_point m_Due;
    std::vector<uint8_t> m_Data;
    sockaddr_in m_To;
  };
  struct Outgoing {
    std::vector<uint8_t> m_Bytes;
    bool m_Data;
  };

  void ServeDatagram(int fd, bool shared);
  std::vector<uint8_t> IdentifyReply() const;
  std::vector<uint8_t> HeartbeatAnswer(uint32_t requestWord);
  void SendDueReplies();
  void AcceptControl();
  void ReadControl();
  void Answer(std::vector<uint8_t> answer);
  void DropHost();
  void OpenDataConnection();
  void TakeOutgoing();
  void SendControl(const std::vector<uint8_t>& message);
  void FlushData();
  int PollTimeoutMs() const;

  EmuOptions m_Options;
  boardemu::BoardModel& m_Board;
  uint32_t m_Address = 0;
  uint32_t m_DataFrom = 0;
  Socket m_SharedUdp;
  Socket m_OwnUdp;
  Socket m_ControlListen;
  Socket m_Control;
  FrameReader m_ControlFrames;
  Socket m_Data;
  std::vector<uint8_t> m_DataOut;
  uint32_t m_HostAddress = 0;
  Clock::time_point m_NextDataAttempt{};
  bool m_Monitoring = false;
  std::deque<DelayedReply> m_Delayed;

  // What the model sends, handed from its threads to the serving loop.
  Socket m_Wake;
  std::mutex m_OutMutex;
  std::deque<Outgoing> m_Out;
  bool m_DiscardAnswers = false;
};

}  // namespace quorix::emu
