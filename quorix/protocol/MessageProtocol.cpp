/*
 * Frames outgoing messages, checks answers and maps board error codes to library results.
 * CheckAnswer is the link between a request and its answer: it compares ids and hands a negative
 * answer's code to TranslateBoardError.
 */
#include "protocol/MessageProtocol.h"

#include <algorithm>
#include <cmath>

#include "protocol/CommandTable.h"
#include "quorix.h"

namespace quorix::protocol {

// Codes 3 and 8 share one result. Codes without a case, such as 0, 13 and 15, become ERR_UNKNOWN.
int32_t TranslateBoardError(uint8_t boardCode) {
  switch (boardCode) {
    case 1:
      return ERR_INVALID_PARAMETER;
    case 2:
      return ERR_INVALID_PASSWORD;
    case 3:
      return ERR_OPERATION_NOT_SUPPORTED;
    case 4:
      return ERR_COMMUNICATION;
    case 5:
      return ERR_OPERATION_PENDING;
    case 6:
      return ERR_INVALID_PIXEL_RANGE;
    case 7:
      return ERR_INVALID_INT_TIME;
    case 8:
      return ERR_OPERATION_NOT_SUPPORTED;
    case 9:
      return ERR_INVALID_COMBINATION;
    case 10:
      return ERR_NO_MEAS_BUFFER_AVAIL;
    case 11:
      return ERR_NO_SPECTRA_IN_RAM;
    case 12:
      return ERR_INVALID_STATE;
    case 14:
      return ERR_INVALID_CONFIGURATION;
    case 16:
      return ERR_BOARD_CODE_16;
    case 17:
      return ERR_BOARD_CODE_17;
    case 32:
      return ERR_INVALID_PARAMETER_NR_PIXELS;
    case 33:
      return ERR_INVALID_PARAMETER_ADC_GAIN;
    case 34:
      return ERR_INVALID_PARAMETER_ADC_OFFSET;
    default:
      return ERR_UNKNOWN;
  }
}

bool BuildMessage(uint8_t kind, uint8_t command, std::span<const uint8_t> payload, std::vector<uint8_t>& out) {
  out.clear();
  if (payload.size() > kMaxPayload) return false;
  // A 4-byte payload gives length 6, sent as 06 00, in a message of 10 bytes.
  const std::size_t length = payload.size() + kLengthFieldExtra;
  // The zero fill also sets header bytes 1 and 5, which are not written below.
  out.assign(kHeaderSize + payload.size(), 0x00);
  out[0] = kind;
  out[2] = static_cast<uint8_t>(length);
  out[3] = static_cast<uint8_t>(length >> 8);
  out[kCommandOffset] = command;
  std::copy(payload.begin(), payload.end(), out.begin() + kHeaderSize);
  return true;
}

std::vector<uint8_t> BuildMeasurementAck() {
  std::vector<uint8_t> ack;
  BuildMessage(kKindData, command::kMeasurementAck, {}, ack);
  return ack;
}

int32_t CheckAnswer(uint8_t command, std::span<const uint8_t> answer, std::size_t received) {
  // Both sizes count: a zero-filled buffer can be long enough although too little arrived, and its
  // id 0 would then pass for a negative answer.
  if (received < kHeaderSize || answer.size() < kHeaderSize) return ERR_COMMUNICATION;
  const uint8_t id = answer[kCommandOffset];
  if (id == kNegativeAnswerId) {
    // Byte 6 of a zero-filled answer buffer reads 0 when the board sent only the header.
    const uint8_t code = answer.size() > kErrorCodeOffset ? answer[kErrorCodeOffset] : 0;
    return TranslateBoardError(code);
  }
  // The sum is an int, so the cast brings it back to the 8 bits of an id.
  return id == static_cast<uint8_t>(command + kAnswerBit) ? ERR_SUCCESS : ERR_INVALID_REPLY;
}

uint16_t AnalogOutWord(float value) {
  // 1.5 becomes 150; -1.5 becomes -150 and is sent as 0xFF6A; 700 becomes 70000 and wraps to 4464.
  const double scaled = std::trunc(static_cast<double>(value) * 100.0);
  // Written as a negated less-than because every comparison with NaN is false; turning it into >=
  // would let NaN reach the cast.
  if (!(std::fabs(scaled) < 2147483648.0)) return 0;
  return static_cast<uint16_t>(static_cast<int32_t>(scaled));
}

}  // namespace quorix::protocol
