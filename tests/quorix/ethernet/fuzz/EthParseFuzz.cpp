// Fuzz target: what arrives from the network before the library trusts it. The TCP byte stream is
// cut into frames (in chunks chosen by the input), every frame is decoded as a data message and
// checked as an answer, and the input as a whole is parsed as an identify reply.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "protocol/DataMessage.h"
#include "protocol/MessageProtocol.h"
#include "ethernet/EthDiscoveryRecord.h"
#include "ethernet/EthFrame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorix;
  ParseIdentifyReply(data, size);
  if (size < 2) return 0;
  // The first byte chooses the chunk size of the reads, the second the run's sample format.
  const size_t chunk = 1 + data[0] % 64;
  DataMessageFormat format;
  format.wide = (data[1] & 1) != 0;
  format.extendedIds = true;
  format.valueCount = (data[1] >> 1) * 32u;
  std::vector<uint32_t> values(4096);
  FrameAssembler frames;
  for (size_t at = 2; at < size; at += chunk) {
    frames.Append(data + at, std::min(chunk, size - at));
    while (auto message = frames.Next()) {
      DecodedDataMessage decoded;
      DecodeDataMessage(*message, format, decoded, values);
      protocol::CheckAnswer(message->size() > 4 ? (*message)[4] & 0x7F : 0, *message, message->size());
    }
    if (frames.Broken()) break;
  }
  return 0;
}
