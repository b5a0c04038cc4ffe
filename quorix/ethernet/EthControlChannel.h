#pragma once
// The control connection: every request and its answer, and the scan acknowledgement.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "ethernet/SharedSocket.h"

namespace quorix {

class EthControlChannel {
 public:
  // Stale bytes before a request: at most one late answer of the largest frame is drained, within
  // this time; more means the board streams on the control connection.
  static constexpr size_t kMaxDrainBytes = 0xFFFF + 8;
  static constexpr std::chrono::milliseconds kMaxDrainTime{200};

  void Attach(Socket socket) { m_Socket.Set(std::move(socket)); }
  void Close() { m_Socket.Close(); }
  bool IsOpen() const { return m_Socket.IsOpen(); }
  std::shared_ptr<Socket> Handle() const { return m_Socket.Get(); }

  // Sends one framed message and reads its answer. capacity counts the answer frame with its
  // prefix; `answer` is resized to capacity - 8 and zero-filled, so fields of a short answer read
  // as 0; `received` is the number of message bytes that arrived. An answer larger than the
  // capacity is drained so the next request stays in step. 0, or -16 on any send, receive or
  // time-out failure; a board that streams stale bytes here gets its connection closed.
  int32_t Exchange(std::span<const uint8_t> message, size_t capacity, std::vector<uint8_t>& answer, size_t& received,
                   std::chrono::milliseconds wait);

  // Sends one framed message without reading anything; 0 or -16.
  int32_t Send(std::span<const uint8_t> message);

 private:
  static bool DrainStaleBytes(int fd);
  static bool Discard(int fd, size_t count, std::chrono::milliseconds wait);

  // One request and its answer at a time.
  std::mutex m_Exchange;
  // Whole frames only: an acknowledgement from the measurement thread never lands inside a request.
  std::mutex m_Send;
  SharedSocket m_Socket;
};

}  // namespace quorix
