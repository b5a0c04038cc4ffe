// Fuzz entry for the board messages as the USB reader receives them: the input is cut into
// transfers, split into messages by the receive buffer, and every message is decoded as a data
// message and checked as an answer. Built by clang with libFuzzer (scripts/fuzz.sh), and by the
// normal compiler into a test that runs the committed corpus.
//
// Input: byte 0 chooses the packet size and the data-message format, byte 1 the value count, the
// rest is the stream of bytes from the board.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "protocol/DataMessage.h"
#include "protocol/MessageProtocol.h"
#include "usb/UsbFraming.h"

namespace {

using quorix::usb_framing::ReceiveBuffer;

void Require(bool condition) {
  if (!condition) std::abort();
}

void DecodeAndCheck(const std::vector<uint8_t>& message, const quorix::DataMessageFormat& format) {
  std::vector<uint32_t> values(format.valueCount);
  quorix::DecodedDataMessage decoded;
  const int32_t kind = quorix::DecodeDataMessage(message, format, decoded, values);
  Require(kind >= quorix::kDataScan && kind <= quorix::kDataNothing);
  Require(!decoded.wrongLength || (kind == quorix::kDataNothing && decoded.requiredLength != message.size()));
  // A scan is decoded only at exactly its run's length.
  Require(kind != quorix::kDataScan || message.size() == quorix::ScanMessageLength(format, decoded.hasCrc));
  const uint8_t command = message.size() > 4 ? static_cast<uint8_t>(message[4] & 0x7F) : 0;
  const int32_t result = quorix::protocol::CheckAnswer(command, message, message.size());
  Require(result <= 0);
}

// A message the buffer hands out is one whole message: a header and exactly its length.
void CheckFramed(const std::vector<uint8_t>& m) {
  Require(m.size() >= 6);
  Require(m[0] == 0x20 || m[0] == 0x21);
  Require(m[1] == 0x00 || m[1] == 0x01);
  const std::size_t length = std::size_t{m[2]} | std::size_t{m[3]} << 8;
  Require(length >= 2);
  const bool negative = m[0] == 0x20 && m[4] == 0x00;
  Require(m.size() == length + 4 || (negative && m.size() == 8));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const uint8_t choice = data[0];
  const std::size_t packet = std::size_t{8} << (choice & 3);  // 8 .. 64 bytes
  const quorix::DataMessageFormat format{(choice & 4) != 0, (choice & 8) != 0, (choice & 16) != 0,
                                         std::size_t{data[1]} * 4};
  const std::span<const uint8_t> stream(data + 2, size - 2);

  // The whole stream as one message, in a buffer of exactly its size.
  DecodeAndCheck(std::vector<uint8_t>(stream.begin(), stream.end()), format);

  // The stream through a receive buffer that is small next to the longest message, so that
  // junk, overlong length fields and buffer-full handling are all reached.
  ReceiveBuffer buffer(8 * packet + ((choice & 32) ? 70000 : 0));
  std::vector<uint8_t> message;
  std::size_t pos = 0;
  while (pos < stream.size()) {
    const std::span<uint8_t> space = buffer.ReadSpace(packet);
    Require(!space.empty());
    Require(buffer.Filled() + space.size() <= buffer.Capacity());
    // Transfers end early at a short packet: let the data choose where.
    std::size_t n = std::min(space.size(), stream.size() - pos);
    if ((choice & 64) && n > 1) n = 1 + stream[pos] % n;
    std::copy_n(stream.begin() + static_cast<std::ptrdiff_t>(pos), n, space.begin());
    buffer.Commit(n);
    pos += n;
    while (buffer.NextMessage(message)) {
      CheckFramed(message);
      DecodeAndCheck(message, format);
    }
  }
  return 0;
}
