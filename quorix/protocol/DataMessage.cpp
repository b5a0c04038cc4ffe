/*
 * Turns one raw data message into a DecodedDataMessage. DecodeDataMessage clears the result, picks
 * the layout by message id and checks the length before any field is read. The result kind is set
 * only after the fields are filled, so a refused message still reports kDataNothing.
 */
#include "protocol/DataMessage.h"

#include "protocol/ByteOrder.h"
#include "protocol/CommandTable.h"
#include "protocol/MessageProtocol.h"

namespace quorix {

namespace {

constexpr std::size_t kPayload = protocol::kHeaderSize;
constexpr std::size_t kTimeLabelSize = 4;
constexpr std::size_t kAveragesSize = 2;
constexpr std::size_t kCrcSize = 4;
// 10 bytes: the header and one 32-bit count.
constexpr std::size_t kStoredCountLength = kPayload + 4;
// 18 bytes: the header and three 32-bit words.
constexpr std::size_t kStatusLength = kPayload + 12;

bool IsScan(uint8_t id) { return id == command::kScanA || id == command::kScanB; }
bool IsCrcScan(uint8_t id) { return id >= command::kScanCrcFirst && id <= command::kScanCrcLast; }
bool IsStoreToRamEnd(uint8_t id) { return id == command::kStoreToRamDoneA || id == command::kStoreToRamDoneB; }

// Marks the message's length as wrong for its id; nothing else of `out` is touched.
bool LengthFits(bool fits, std::size_t required, DecodedDataMessage& out) {
  if (fits) return true;
  out.wrongLength = true;
  out.requiredLength = required;
  return false;
}

bool LongEnough(std::span<const uint8_t> message, std::size_t required, DecodedDataMessage& out) {
  return LengthFits(message.size() >= required, required, out);
}

bool ExactLength(std::span<const uint8_t> message, std::size_t required, DecodedDataMessage& out) {
  return LengthFits(message.size() == required, required, out);
}

// Does no bounds checks itself: the caller has already matched the message length to the format
// and made sure that values has room. With wide samples and a CRC the time label is at byte 6, the
// averages at 10, the CRC at 12 and the samples from 16.
void DecodeScan(const uint8_t* m, const DataMessageFormat& f, bool withCrc, DecodedDataMessage& out,
                std::span<uint32_t> values) {
  const bool be = f.bigEndian;
  out.timeLabel = ReadU32(m + kPayload, be);
  std::size_t p = kPayload + kTimeLabelSize;
  // A 16-bit scan has no averaging word, so it counts as one measurement.
  out.averages = 1;
  if (f.wide) {
    out.averages = ReadU16(m + p, be);
    p += kAveragesSize;
  }
  out.hasCrc = withCrc;
  if (withCrc) {
    out.crc = ReadU32(m + p, be);
    p += kCrcSize;
  }
  for (std::size_t i = 0; i < f.valueCount; ++i) {
    if (f.wide) {
      values[i] = ReadU32(m + p, be);
      p += 4;
    } else {
      values[i] = ReadU16(m + p, be);
      p += 2;
    }
  }
  out.resultKind = kDataScan;
}

}  // namespace

// 1000 wide samples with a CRC give 6 + 4 + 2 + 4 + 4000 = 4016 bytes; 1000 narrow ones without it
// give 6 + 4 + 2000 = 2010.
std::size_t ScanMessageLength(const DataMessageFormat& format, bool withCrc) {
  return kPayload + kTimeLabelSize + (format.wide ? kAveragesSize : 0) + (withCrc ? kCrcSize : 0) +
         format.valueCount * (format.wide ? 4 : 2);
}

int32_t DecodeDataMessage(std::span<const uint8_t> message, const DataMessageFormat& format, DecodedDataMessage& out,
                          std::span<uint32_t> values) {
  // Clears what an earlier message left, so a reused result carries no old fields.
  out = DecodedDataMessage{};
  if (message.size() < protocol::kHeaderSize) return out.resultKind;
  const uint8_t id = message[protocol::kCommandOffset];
  const bool be = format.bigEndian;
  const uint8_t* m = message.data();

  // Without extendedIds a CRC id matches no branch and ends as kDataNothing, with wrongLength
  // still false.
  if (IsScan(id) || (format.extendedIds && IsCrcScan(id))) {
    const bool withCrc = IsCrcScan(id);
    // Must come before decoding, which writes valueCount entries; wrongLength stays false here, as
    // the message is not at fault.
    if (format.valueCount > values.size()) return out.resultKind;
    if (ExactLength(message, ScanMessageLength(format, withCrc), out)) DecodeScan(m, format, withCrc, out, values);
  } else if (IsStoreToRamEnd(id)) {
    if (LongEnough(message, kStoredCountLength, out)) {
      out.storedScans = ReadU32(m + kPayload, be);
      out.resultKind = kDataStoreToRamEnd;
    }
  } else if (format.extendedIds && id == command::kStoreToRamStatus) {
    if (LongEnough(message, kStatusLength, out)) {
      for (int i = 0; i < 3; ++i) out.statusWords[i] = ReadU32(m + kPayload + 4 * i, be);
      out.resultKind = kDataStoreToRamStatus;
    }
  }
  return out.resultKind;
}

}  // namespace quorix
