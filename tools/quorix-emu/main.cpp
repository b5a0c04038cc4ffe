// quorix-emu: one emulated Ethernet spectrometer board on a loopback address. It answers identify
// and heartbeat datagrams on UDP 6583, accepts the control connection, opens the data connection
// back to the library and streams scans. It prints "ready <address> <control port>" once it
// listens and runs until it is killed; on SIGUSR1 it prints "scans sent N outputs D...", the scans it
// made so far and its digital outputs 0 to 15 (each 0 or 1).

#include <signal.h>

#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "boardemu/BoardModel.h"
#include "EmuOptions.h"
#include "EthBoardServer.h"
#include "protocol/CommandTable.h"

namespace {

// Every answer to the command is spoiled, for as long as the emulator runs.
void InjectAnswerFaults(const quorix::emu::EmuOptions& options, boardemu::BoardModel& board) {
  using Kind = boardemu::Fault::Kind;
  auto inject = [&](const auto& fault, Kind kind) {
    if (!fault) return;
    boardemu::Fault f;
    f.kind = kind;
    f.command = fault->command;
    f.value = fault->bytes;
    f.times = 1 << 30;
    board.InjectFault(f);
  };
  inject(options.oversizeAnswer, Kind::kOversizeMessage);
  inject(options.shortAnswer, Kind::kShortMessage);
}

// A board that refuses every start: it answers with the error code and does not measure.
void RefuseStarts(const quorix::emu::EmuOptions& options, boardemu::BoardModel& board) {
  if (!options.refuseStart) return;
  const uint8_t code = *options.refuseStart;
  board.SetCommandHandler(quorix::command::kSetStartMeasurement, [code](std::span<const uint8_t>) {
    return boardemu::HandlerResult{code, {}};
  });
}

}  // namespace

int main(int argc, char** argv) {
  using namespace quorix::emu;
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string error;
  auto options = ParseEmuOptions(args, error);
  if (!options) {
    std::fprintf(stderr, "quorix-emu: %s\n%s", error.c_str(), EmuUsage());
    return 2;
  }
  if (options->help) {
    std::fputs(EmuUsage(), stdout);
    return 0;
  }
  boardemu::BoardModel board(BoardOptionsOf(*options));
  InjectAnswerFaults(*options, board);
  RefuseStarts(*options, board);
  EthBoardServer server(*options, board);
  if (!server.Open(error)) {
    std::fprintf(stderr, "quorix-emu: %s\n", error.c_str());
    return 1;
  }
  struct sigaction report {};
  report.sa_handler = [](int) { EthBoardServer::RequestReport(); };
  sigemptyset(&report.sa_mask);
  sigaction(SIGUSR1, &report, nullptr);
  std::printf("ready %s %u\n", options->bind.c_str(), static_cast<unsigned>(options->controlPort));
  std::fflush(stdout);
  server.Run();
  return 1;
}
