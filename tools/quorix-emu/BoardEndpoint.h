#pragma once
// What the Ethernet front of the emulator needs of the board model: answers to requests, and the
// unsolicited data messages the board sends while it measures.

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace quorix::emu {

class BoardEndpoint {
 public:
  using Clock = std::chrono::steady_clock;
  virtual ~BoardEndpoint() = default;

  // The answer message (header first) to one request or acknowledgement; empty when there is none.
  virtual std::vector<uint8_t> Handle(std::span<const uint8_t> message) = 0;
  // Data messages that have become due by now, in order.
  virtual std::vector<std::vector<uint8_t>> TakeDue(Clock::time_point now) = 0;
  // When the next data message may become due; Clock::time_point::max() when none is coming.
  virtual Clock::time_point NextDue() const = 0;
  // The control connection went away: a board stops measuring when its host leaves.
  virtual void HostLost() = 0;
};

}  // namespace quorix::emu
