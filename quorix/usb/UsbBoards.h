#pragma once
// Which USB devices are spectrometer boards, and the channel of each board type.
//
// A board is recognised by one of the accepted vendor ids and one of the four product ids. The
// vendor ids are a setting of the library: the environment variable "AcceptedVendorIds", read at
// initialisation, holds hexadecimal ids separated by commas or blanks (for example
// "0x7A51,0x7A52"); unset, empty or without a valid id, the two default ids apply.

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "protocol/DataCondition.h"
#include "usb/UsbBus.h"

namespace quorix {

class UsbChannel;

constexpr uint16_t kDefaultVendorIds[] = {0x7A51, 0x7A52};
constexpr const char* kAcceptedVendorIdsVariable = "AcceptedVendorIds";

// Parses a setting text; invalid entries are skipped; no valid entry gives the defaults.
std::vector<uint16_t> ParseAcceptedVendorIds(std::string_view text);
// The setting as the environment holds it now.
std::vector<uint16_t> LoadAcceptedVendorIds();

// The interface type of a product id: 0x0667 -> 1 (4100), 0x0668 and 0x1668 -> 2 (4050),
// 0x0669 -> 3 (4300), 0x0670 -> 5 (4200); 0 for any other id.
int InterfaceTypeForProduct(uint16_t productId);
// Only the four product ids of the current boards are accepted; 0x1668, which an earlier 4050
// firmware announced, is not.
bool IsAcceptedProduct(uint16_t productId);
bool IsSpectrometer(const UsbDeviceDescriptor& descriptor, const std::vector<uint16_t>& vendorIds);

// The channel of a USB board of interface type 1, 2, 3 or 5 (null for any other type); the open
// result goes to *openResult.
std::unique_ptr<UsbChannel> CreateUsbChannel(int interfaceType, int32_t* openResult, UsbTransfers& transfers,
                                             const UsbDeviceRef& device, DataCondition& ownerWake);

}  // namespace quorix
