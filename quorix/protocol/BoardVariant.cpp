/*
 * Builds one constant record per board at compile time and finds it again by interface type. Each
 * builder starts from the defaults in BoardVariant and sets only what differs, so a field left out
 * keeps its default. The records sit in a constant table that BoardVariantFor searches.
 */
#include "protocol/BoardVariant.h"

#include "protocol/CommandTable.h"
#include "quorix.h"

namespace quorix {

namespace {

// No feature bit is set here, so Offers returns false for every feature and the firmware fields
// stay 0.
constexpr BoardVariant Variant4100() {
  BoardVariant v;
  v.interfaceType = INTERFACE_USB4100;
  v.bigEndian = true;
  v.storedAnswerLikeScan = true;
  // This board's 32-bit stored scans carry no averaging word: values follow the time label.
  v.storedWideValuesOffset = 10;
  return v;
}

constexpr BoardVariant Variant4050() {
  BoardVariant v;
  v.interfaceType = INTERFACE_USB4050;
  v.bigEndian = true;
  v.firmwareCommand = command::kTransferFirmwareBlock4050;
  v.firmwareAnswerSize = answer_size::kFirmwareBlock4050;
  v.firmwareWaitMs = answer_wait::kShortMs;
  v.resetAnswerSize = answer_size::kBare;
  v.features = kFeatureFirmwareTransfer | kFeatureRomUpdate;
  return v;
}

constexpr BoardVariant Variant4200() {
  BoardVariant v;
  v.interfaceType = INTERFACE_USB4200;
  v.extendedIds = true;
  v.scanMessagesPadded = true;
  v.firmwareCommand = command::kTransferFirmwareBlock;
  v.firmwareAnswerSize = answer_size::kFirmwareBlock;
  v.firmwareWaitMs = answer_wait::kShortMs;
  v.resetAnswerSize = answer_size::kStatus;
  v.features = kFeatureFirmwareTransfer | kFeatureSourceUpdate | kFeatureExtendedVersion | kFeatureCorvaneVersion |
               kFeatureSimulatedMeasurement;
  return v;
}

// One builder serves both 4300 types, so a change here reaches USB and network alike; only the
// feature bit added at the end differs.
constexpr BoardVariant Variant4300(int32_t interfaceType) {
  BoardVariant v;
  v.interfaceType = interfaceType;
  v.extendedIds = true;
  v.requestPadding = 4;
  v.scanMessagesPadded = true;
  v.storedAnswerLikeScan = true;
  v.hasEthernetPort = true;
  v.firmwareCommand = command::kTransferFirmwareBlock;
  v.firmwareAnswerSize = answer_size::kFirmwareBlock;
  // Writing a block into the board's flash takes long.
  v.firmwareWaitMs = answer_wait::kLongMs;
  v.resetAnswerSize = answer_size::kStatus;
  v.features = kFeatureFirmwareTransfer | kFeatureSourceUpdate | kFeatureExtendedVersion | kFeatureDetectorEeprom;
  if (interfaceType == INTERFACE_ETH4300) v.features |= kFeatureNetworkIdentity;
  return v;
}

constexpr BoardVariant kVariants[] = {Variant4100(), Variant4050(), Variant4300(INTERFACE_USB4300),
                                      Variant4300(INTERFACE_ETH4300), Variant4200()};

}  // namespace

const BoardVariant* BoardVariantFor(int32_t interfaceType) {
  // The loop must bind by reference: the returned pointer then refers to the table entry, which
  // lives as long as the program, and not to a loop copy.
  for (const BoardVariant& variant : kVariants)
    if (variant.interfaceType == interfaceType) return &variant;
  return nullptr;
}

}  // namespace quorix
