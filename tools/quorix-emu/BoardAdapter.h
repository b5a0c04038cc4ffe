#pragma once
// The board model behind the emulator's Ethernet front.

#include <memory>

#include "BoardEndpoint.h"
#include "EmuOptions.h"

namespace quorix::emu {

std::unique_ptr<BoardEndpoint> MakeBoard(const EmuOptions& options);

}  // namespace quorix::emu
