#pragma once
// The command line of quorix-emu.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "boardemu/BoardModel.h"

namespace quorix::emu {

struct EmuOptions {
  std::string serial;
  std::string bind;  // the board's own address, 127.0.0.N
  uint16_t pixels = 2048;
  uint16_t controlPort = 6584;
  uint32_t scanUs = 0;              // 0: paced by the measurement configuration
  bool noAck = false;               // the board does not wait for scan acknowledgements
  int heartbeatS = 1;               // heartbeat period the board announces
  int heartbeatMisses = 5;          // misses the board allows
  bool noMonitor = false;           // heartbeat monitoring never switches on
  int identifyDelayMs = 0;          // identify replies go out this late
  std::optional<uint16_t> mdiPort;  // measurement port announced in the identify reply
  uint16_t mdiKey = 0xA847;         // the key announced with it
  std::string dataFrom;             // address the data connection is opened from (default: bind)
  // Answers the board model spoils on purpose: to this command, with this many payload bytes
  // added (oversize) or kept (short).
  struct AnswerFault {
    uint8_t command = 0;
    int bytes = 0;
  };
  std::optional<AnswerFault> oversizeAnswer;
  std::optional<AnswerFault> shortAnswer;
  // Every start of a measurement is refused with this board error code.
  std::optional<uint8_t> refuseStart;
  uint8_t status = 0;  // identify status: 0 free, 1 in use, 2 in use over USB
  // The wavelength calibration: pixel 0's wavelength and the step per pixel (nm); the board model's own
  // when not given.
  std::optional<double> wavelengthStart;
  std::optional<double> wavelengthStep;
  bool help = false;  // only the usage is asked for
};

// Parses argv; on a mistake writes the reason to `error` and returns nothing. With --help anywhere
// the rest is not checked.
std::optional<EmuOptions> ParseEmuOptions(const std::vector<std::string>& args, std::string& error);

// The emulated Ethernet board the options describe.
boardemu::BoardOptions BoardOptionsOf(const EmuOptions& options);

const char* EmuUsage();

}  // namespace quorix::emu
