#pragma once
// CRC-32 (IEEE 802.3) of a scan's values, as the boards compute it over the data they send.

#include <cstdint>

namespace quorix {

// Mode 0: over the values as 32-bit words in memory order (4 bytes each). Any other mode: over
// the low 16-bit half of each value, little-endian (2 bytes each), as a board with 16-bit samples
// sends them. A null value pointer has the CRC 0, as has no value at all.
uint32_t ScanValuesCrc(const uint32_t* values, uint16_t count, uint8_t mode);

// True when crc is the CRC of the values.
bool CheckScanCrc(uint32_t crc, uint16_t count, uint8_t mode, const uint32_t* values);

}  // namespace quorix
