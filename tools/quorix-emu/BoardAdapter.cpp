#include "BoardAdapter.h"

namespace quorix::emu {

namespace {

// Stands in until the board model is wired in: answers nothing, measures nothing.
class SilentBoard : public BoardEndpoint {
 public:
  std::vector<uint8_t> Handle(std::span<const uint8_t>) override { return {}; }
  std::vector<std::vector<uint8_t>> TakeDue(Clock::time_point) override { return {}; }
  Clock::time_point NextDue() const override { return Clock::time_point::max(); }
  void HostLost() override {}
};

}  // namespace

std::unique_ptr<BoardEndpoint> MakeBoard(const EmuOptions&) { return std::make_unique<SilentBoard>(); }

}  // namespace quorix::emu
