// The UsbSpectrometer operations that read scans: data messages from the reader's queue and
// stored scans of a store-to-RAM run.
#include <algorithm>
#include <cstdio>

#include "devices/CommandTable.h"
#include "devices/DataMessage.h"
#include "devices/MessageProtocol.h"
#include "log/LibraryLog.h"
#include "processing/MeasurementData.h"
#include "usb/UsbSpectrometer.h"

namespace quorix {

namespace {

// The four-byte time label fills bytes 6 to 9, so the 16-bit values of a stored scan start
// directly behind it at 10. For 32-bit values the caller passes the start instead.
constexpr std::size_t kTimeLabelOffset = 6;
constexpr std::size_t kNarrowValuesOffset = 10;

void LogUndecoded(const std::string& tag, const DecodedDataMessage& d, std::size_t size, uint8_t id) {
  char text[160];
  if (d.tooShort)
    std::snprintf(text, sizeof text,
                  "UsbSpectrometer::ReadScanMessage > ERROR: data message 0x%02X of %zu bytes is shorter than %zu",
                  id, size, d.requiredLength);
  else
    std::snprintf(text, sizeof text, "UsbSpectrometer::ReadScanMessage > unknown data message 0x%02X of %zu bytes",
                  id, size);
  LibraryLog::Instance().Log(tag, text);
}

}  // namespace

// An empty queue gives ERR_TIMEOUT at once, without waiting. A message that was taken but could
// not be decoded still gives ERR_SUCCESS, so the caller has to look at m_ResultKind, which is
// preset to kResultNothing for the case that no message is there.
int32_t UsbSpectrometer::DecodeQueuedDataMessage(MeasurementData* record, std::vector<uint8_t>* buffer,
                                                 bool extendedIds) {
  if (record) record->m_ResultKind = MeasurementData::kResultNothing;
  m_ReadBusy = true;
  std::vector<uint8_t> local;
  std::vector<uint8_t>& message = buffer ? *buffer : local;
  if (!m_Reader.TakeDataMessage(message)) {
    m_ReadBusy = false;
    return ERR_TIMEOUT;
  }
  if (record) {
    const DecodedDataMessage decoded = DecodeIntoRecord(message, m_BigEndian, extendedIds, *record);
    if (decoded.resultKind == kDataNothing) {
      // A message too short to hold a command byte is logged with id 0.
      const uint8_t id = message.size() > protocol::kCommandOffset ? message[protocol::kCommandOffset] : 0;
      LogUndecoded(Tag(), decoded, message.size(), id);
    }
  }
  m_ReadBusy = false;
  return ERR_SUCCESS;
}

int32_t UsbSpectrometer::ReadStoredScan(MeasurementData* record, std::size_t wideOffset, bool sizeByScanLength) {
  if (!record) return ERR_INVALID_PARAMETER;
  // The configured averages choose command, value width and offset together: 0 or 1 gives two-byte
  // values, 2 or more four-byte values.
  const bool wide = record->m_CfgAverages > 1;
  const uint8_t cmd = wide ? command::kGetStoredScan32 : command::kGetStoredScan16;
  const std::size_t count = record->DecodableValues();
  const std::size_t offset = wide ? wideOffset : kNarrowValuesOffset;
  const std::size_t sample = wide ? 4 : 2;
  const std::size_t expected = record->m_ExpectedLength;
  // Either size is only a first estimate that the next step may raise: 100 narrow values need at
  // least 10 + 100 * 2 = 210 bytes, even if the expected length is 0.
  std::size_t answerSize = sizeByScanLength ? GetScanMessageLength(0, expected) : expected + protocol::kHeaderSize;
  // Sized so that every value the record takes lies inside the buffer, whatever the expected
  // length says; values of a shorter answer read as 0.
  answerSize = std::max(answerSize, offset + count * sample);
  std::vector<uint8_t> answer;
  const int32_t result = Request(cmd, {}, answer, answerSize, answer_wait::kShortMs);
  if (result != ERR_SUCCESS) return result;
  // Reached only with a good answer; a failed request has left the record untouched.
  record->m_TimeLabel = Read32(answer, kTimeLabelOffset);
  record->m_Averages = record->m_CfgAverages;
  for (std::size_t i = 0; i < count; ++i)
    record->m_Raw[i] = wide ? Read32(answer, offset + 4 * i) : Read16(answer, offset + 2 * i);
  return result;
}

}  // namespace quorix
