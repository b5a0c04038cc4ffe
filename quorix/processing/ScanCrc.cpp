/*
 * Computes a scan's CRC-32 with zlib and compares it with a given word, hashing the values either
 * whole or cut to 16 bits.
 */
#include "processing/ScanCrc.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstddef>

namespace quorix {

namespace {

uLong CrcOfLowHalves(const uint32_t* values, std::size_t count) {
  // Packed in chunks so that zlib's table-driven loop sees long runs of bytes.
  constexpr std::size_t kChunkValues = 256;
  std::array<Bytef, 2 * kChunkValues> bytes;
  uLong crc = crc32(0L, Z_NULL, 0);
  for (std::size_t done = 0; done < count;) {
    const std::size_t n = std::min(kChunkValues, count - done);
    for (std::size_t i = 0; i < n; ++i) {
      // The upper half is dropped: 0x00011234 goes in as the bytes 34 12, whatever the host's byte
      // order.
      bytes[2 * i] = static_cast<Bytef>(values[done + i] & 0xFFu);
      bytes[2 * i + 1] = static_cast<Bytef>((values[done + i] >> 8) & 0xFFu);
    }
    // Passing the running CRC back in makes the chunks count as one stream: 300 values go in as
    // 256, then 44.
    crc = crc32(crc, bytes.data(), static_cast<uInt>(2 * n));
    done += n;
  }
  return crc;
}

}  // namespace

uint32_t ScanValuesCrc(const uint32_t* values, uint16_t count, uint8_t mode) {
  if (values == nullptr) return 0;
  if (mode == 0)
    return static_cast<uint32_t>(
        crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(values), static_cast<uInt>(4u * count)));
  return static_cast<uint32_t>(CrcOfLowHalves(values, count));
}

bool CheckScanCrc(uint32_t crc, uint16_t count, uint8_t mode, const uint32_t* values) {
  return ScanValuesCrc(values, count, mode) == crc;
}

}  // namespace quorix
