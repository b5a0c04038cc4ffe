#pragma once
// The measurement-data connection that the board opens to the library. Frames are cut by their
// length field; a frame that arrives over several reads is kept until it is whole, whatever
// interrupts the reading in between.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "ethernet/EthFrame.h"
#include "ethernet/SharedSocket.h"

namespace quorix {

class EthDataChannel {
 public:
  enum ReadResult { kMessage, kInterrupted, kFailed };

  // A new connection starts with an empty frame buffer.
  void Attach(Socket socket);
  void Close();
  bool IsOpen() const;
  // Set once a read found the connection closed, failed or its framing broken: only a new
  // connection can bring the stream back into step.
  bool Broken() const { return m_Broken; }

  // Reads until one whole message is there (kMessage, in `message`), or until keepGoing() turns
  // false (kInterrupted), or the connection fails (kFailed). Each wait for data lasts at most
  // poll, so keepGoing is checked often. With a message, `stamp` is the value `clock` had when the
  // message was handed out, read under the lock DropReceived takes: a message handed out before a
  // drop never carries a value counted after it.
  ReadResult ReadMessage(std::vector<uint8_t>& message, std::chrono::milliseconds poll,
                         const std::function<bool()>& keepGoing, const std::atomic<uint64_t>& clock, uint64_t& stamp);

  // Drops every message the connection holds now, the whole ones and the one begun (whose rest
  // arrives later): everything received so far. Waits for a running read to end first (it ends
  // within one poll once its keepGoing turns false).
  void DropReceived();

 private:
  ReadResult Fail(uint64_t generation);
  // Starts over with an empty frame buffer when the connection is another than the buffer's.
  // Caller holds m_ReadMutex.
  void FollowConnectionLocked(uint64_t generation);

  // One reader at a time; it owns the frame buffer while it reads.
  std::mutex m_ReadMutex;
  FrameAssembler m_Assembler;
  uint64_t m_AssemblerGeneration = 0;
  // The message begun when the last drop came is dropped too once it is whole.
  bool m_DropBegun = false;

  // The connection, replaced by Attach; each new one is a new generation.
  SharedSocket m_Socket;
  std::atomic<bool> m_Broken{false};
};

}  // namespace quorix
