#pragma once
// What sets the board variants apart, as data: byte order, data-message ids, request padding,
// answer sizes and waits of the requests that differ, where stored scans begin, and which optional
// features the variant offers. The board protocol reads nothing else about the board it talks to.
// The 4300 board speaks one encoding on USB and on the network; only what the transport itself
// adds (the network's own identity requests) tells the two apart.

#include <cstddef>
#include <cstdint>

namespace quorix {

// Optional features (devices/BoardFeatures.h); a variant without one answers "not supported".
enum BoardFeature : uint32_t {
  kFeatureFirmwareTransfer = 1u << 0,  // firmware blocks and the device reset
  kFeatureSourceUpdate = 1u << 1,
  kFeatureRomUpdate = 1u << 2,  // maintenance mode and the ROM write of the 4050
  kFeatureExtendedVersion = 1u << 3,
  kFeatureCorvaneVersion = 1u << 4,
  kFeatureSimulatedMeasurement = 1u << 5,
  kFeatureDetectorEeprom = 1u << 6,
  kFeatureNetworkIdentity = 1u << 7,  // IP configuration, network identity, hardware test report
};

struct BoardVariant {
  int32_t interfaceType = 0;
  bool bigEndian = false;    // multi-byte payload fields (the header's length is always little-endian)
  bool extendedIds = false;  // the board sends 0xB4 and 0xB6..0xB9
  // USB requests are padded with zeros to a multiple of this on the bus.
  std::size_t requestPadding = 1;
  // Scan messages of the board are padded to a multiple of 4 bytes.
  bool scanMessagesPadded = false;
  // The answer to a stored-scan request is sized like a scan message (else expected length + 6).
  bool storedAnswerLikeScan = false;
  // Where the 32-bit values of a stored scan begin (after the time label, and the averaging word
  // on every board but the 4100).
  std::size_t storedWideValuesOffset = 12;
  bool hasEthernetPort = false;
  uint8_t firmwareCommand = 0;
  std::size_t firmwareAnswerSize = 0;
  unsigned firmwareWaitMs = 0;
  std::size_t resetAnswerSize = 0;
  uint32_t features = 0;

  bool Offers(BoardFeature feature) const { return (features & feature) != 0; }
};

// The variant of an interface type (1 4100, 2 4050, 3 4300 on USB, 4 4300 on the network,
// 5 4200); null for any other type.
const BoardVariant* BoardVariantFor(int32_t interfaceType);

}  // namespace quorix
