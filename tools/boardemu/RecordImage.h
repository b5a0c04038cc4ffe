#pragma once
// The board's own encoding of the two records it exchanges whole with the library: the device
// configuration (DeviceConfigType, 63,484 bytes) and the measurement configuration
// (MeasConfigType, 41 bytes). The model keeps both in host order; on the wire the 4200 and 4300
// boards carry them as they lie in memory, the 4100 and 4050 boards with every multi-byte unit
// big-endian.
//
// The units are listed here by offset and width, apart from the library's own conversion, so that
// a unit the library converts wrongly shows up as a wrong value on the board instead of passing a
// round trip that makes the same mistake twice. Single bytes and byte arrays (names, the network
// settings, the reserved and OEM areas) are never reordered: a big-endian board hands back its
// network settings as they stand, whatever the library then does with them.

#include <cstdint>
#include <span>
#include <vector>

#include "quorix.h"

namespace boardemu {

// One multi-byte unit of a record: `count` units of `width` bytes from `offset` on.
struct RecordUnit {
  uint32_t offset;
  uint8_t width;
  uint16_t count;
};

// The multi-byte units of each record, in ascending offset order.
std::span<const RecordUnit> MeasConfigUnits();
std::span<const RecordUnit> DeviceConfigUnits();

// The wire image of a record for a board of the given byte order.
std::vector<uint8_t> EncodeMeasConfig(const MeasConfigType& config, bool bigEndian);
std::vector<uint8_t> EncodeDeviceConfig(const DeviceConfigType& config, bool bigEndian);

// A record from its wire image; false (and the record untouched) when the size is not the
// record's.
bool DecodeMeasConfig(std::span<const uint8_t> image, bool bigEndian, MeasConfigType& config);
bool DecodeDeviceConfig(std::span<const uint8_t> image, bool bigEndian, DeviceConfigType& config);

}  // namespace boardemu
