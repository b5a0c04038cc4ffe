/*
 * Decodes a data message by the record's run settings, with samples going straight into m_Raw and
 * the other fields copied over according to the message's kind.
 */
#include "processing/ScanDecoding.h"

#include "processing/MeasurementData.h"

namespace quorix {

DecodedDataMessage DecodeIntoRecord(std::span<const uint8_t> message, bool bigEndian, bool extendedIds,
                                    MeasurementData& record) {
  const DataMessageFormat format{bigEndian, extendedIds, record.m_Wide, record.DecodableValues()};
  DecodedDataMessage decoded;
  DecodeDataMessage(message, format, decoded, record.m_Raw);
  switch (decoded.resultKind) {
    case kDataScan:
      record.m_TimeLabel = decoded.timeLabel;
      record.m_Averages = decoded.averages;
      // A scan without a CRC leaves the earlier word in m_Crc.
      if (decoded.hasCrc) record.m_Crc = decoded.crc;
      break;
    case kDataStoreToRamEnd:
      record.m_StoreToRamCount = static_cast<int32_t>(decoded.storedScans);
      break;
    case kDataStoreToRamStatus:
      for (int i = 0; i < 3; ++i) record.m_DstrWords[i] = decoded.statusWords[i];
      break;
    default:
      break;
  }
  // Assigned without translation, so the kData values must stay numerically equal to the record's
  // kResult values.
  record.m_ResultKind = decoded.resultKind;
  return decoded;
}

}  // namespace quorix
