#pragma once
// Decoding of the board's unsolicited data messages (kind 0x21): scans with and without CRC, the
// end of a store-to-RAM run and store-to-RAM status events. Whether samples are 16 or 32 bits
// wide, and how many a scan has, is the library's choice for the run, not the message's: a scan is
// decoded only at exactly the length its run's shape gives (a scan of another length was measured
// for another run), the other messages when they are long enough for their fields; otherwise
// nothing is decoded.

#include <cstddef>
#include <cstdint>
#include <span>

namespace quorix {

// Result kinds of a decoded data message.
enum DataResultKind : int32_t {
  kDataScan = 0,
  kDataStoreToRamEnd = 1,
  kDataStoreToRamStatus = 2,
  kDataNothing = 3,
};

struct DataMessageFormat {
  bool bigEndian = false;    // 4100 and 4050 boards
  bool extendedIds = false;  // the board sends 0xB4 and 0xB6..0xB9 (4200, 4300, Ethernet)
  bool wide = false;         // 32-bit samples with an averaging word
  std::size_t valueCount = 0;
};

struct DecodedDataMessage {
  int32_t resultKind = kDataNothing;
  uint32_t timeLabel = 0;
  uint16_t averages = 1;
  bool hasCrc = false;
  uint32_t crc = 0;
  uint32_t storedScans = 0;
  uint32_t statusWords[3] = {0, 0, 0};
  // Set when the id was known but the message's length does not fit it (a scan of another length
  // than its run's, another message too short for its fields): nothing was decoded.
  bool wrongLength = false;
  std::size_t requiredLength = 0;  // exactly this for a scan, at least this for the others
};

// The length a scan message has in the run's format.
std::size_t ScanMessageLength(const DataMessageFormat& format, bool withCrc);

// Decodes `message` (header included). Scan samples go to values[0 .. valueCount); a format whose
// valueCount exceeds values.size() decodes nothing. Returns out.resultKind.
int32_t DecodeDataMessage(std::span<const uint8_t> message, const DataMessageFormat& format, DecodedDataMessage& out,
                          std::span<uint32_t> values);

}  // namespace quorix
