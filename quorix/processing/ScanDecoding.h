#pragma once
// A board's data message decoded straight into a measurement record, for the record's run.

#include <cstdint>
#include <span>

#include "protocol/DataMessage.h"

namespace quorix {

class MeasurementData;

// Decodes `message` into the record's raw part for the record's run (sample width and value
// count) and sets its result kind; a message whose length does not fit its id (a scan of another
// length than the run's) leaves the raw part untouched and gives kind 3. Returns what was decoded,
// for the caller's log.
DecodedDataMessage DecodeIntoRecord(std::span<const uint8_t> message, bool bigEndian, bool extendedIds,
                                    MeasurementData& record);

}  // namespace quorix
