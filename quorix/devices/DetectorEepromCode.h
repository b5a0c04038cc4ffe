#pragma once
// The access code of the detector's own EEPROM. Callers must pass it as text; the board receives
// it as a key word. It is a build-time constant of the library and is never written to the log.

#include <cstdint>

namespace quorix {

inline constexpr char kDetectorEepromCode[] = "QxE7";
static_assert(sizeof kDetectorEepromCode == 5, "the access code is four characters");

// The code's four characters read as a big-endian word: the first character in the top byte.
constexpr uint32_t DetectorEepromKeyWord() {
  uint32_t word = 0;
  for (int i = 0; i < 4; ++i) word = (word << 8) | static_cast<uint8_t>(kDetectorEepromCode[i]);
  return word;
}

}  // namespace quorix
