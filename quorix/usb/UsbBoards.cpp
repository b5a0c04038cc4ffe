/*
 * Decides which USB devices count as spectrometer boards and builds the channel for one. The
 * vendor id text is split and parsed into a list, and that list together with the fixed product
 * ids filters device descriptors. A product id maps to an interface type, which in turn selects
 * the board variant given to the new channel. Nothing here keeps state, so a list once loaded does
 * not follow later changes of the environment variable.
 */
#include "usb/UsbBoards.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>

#include "log/LibraryLog.h"
#include "protocol/BoardVariant.h"
#include "usb/UsbChannel.h"

namespace quorix {

namespace {

constexpr uint16_t kProduct4100 = 0x0667, kProduct4050 = 0x0668, kProduct4300 = 0x0669, kProduct4200 = 0x0670;
constexpr uint16_t kProduct4050Old = 0x1668;

// Takes one to four hex digits after an optional 0x, so the value fits 16 bits: "0x7A51" loses its
// prefix and passes, "17A51" is too long. Zero is refused, though `id` has been written by then.
bool ParseHexId(std::string_view token, uint16_t& id) {
  if (token.starts_with("0x") || token.starts_with("0X")) token.remove_prefix(2);
  if (token.empty() || token.size() > 4) return false;
  unsigned value = 0;
  for (char c : token) {
    const int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                      : (c >= 'a' && c <= 'f')                    ? c - 'a' + 10
                      : (c >= 'A' && c <= 'F')                    ? c - 'A' + 10
                                                                  : -1;
    if (digit < 0) return false;
    value = value * 16 + static_cast<unsigned>(digit);
  }
  id = static_cast<uint16_t>(value);
  return value != 0;
}

}  // namespace

std::vector<uint16_t> ParseAcceptedVendorIds(std::string_view text) {
  std::vector<uint16_t> ids;
  std::size_t pos = 0;
  while (pos < text.size()) {
    // After the last separator find_first_of gives npos; the min turns that into the end of the
    // text, so the last token is still parsed and pos = end + 1 then ends the loop.
    const std::size_t end = std::min(text.find_first_of(", \t", pos), text.size());
    const std::string_view token = text.substr(pos, end - pos);
    uint16_t id = 0;
    if (ParseHexId(token, id)) {
      if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
    } else if (!token.empty()) {
      LibraryLog::Instance().Log("AcceptedVendorIds > ignoring invalid vendor id " + std::string(token));
    }
    pos = end + 1;
  }
  if (ids.empty()) ids.assign(std::begin(kDefaultVendorIds), std::end(kDefaultVendorIds));
  return ids;
}

std::vector<uint16_t> LoadAcceptedVendorIds() {
  const char* text = std::getenv(kAcceptedVendorIdsVariable);
  return ParseAcceptedVendorIds(text ? text : "");
}

int InterfaceTypeForProduct(uint16_t productId) {
  switch (productId) {
    case kProduct4100:
      return 1;
    case kProduct4050:
    case kProduct4050Old:
      return 2;
    case kProduct4300:
      return 3;
    case kProduct4200:
      return 5;
    default:
      return 0;
  }
}

bool IsAcceptedProduct(uint16_t productId) {
  return productId == kProduct4100 || productId == kProduct4050 || productId == kProduct4300 ||
         productId == kProduct4200;
}

bool IsSpectrometer(const UsbDeviceDescriptor& d, const std::vector<uint16_t>& vendorIds) {
  return IsAcceptedProduct(d.productId) && std::find(vendorIds.begin(), vendorIds.end(), d.vendorId) != vendorIds.end();
}

std::unique_ptr<UsbChannel> CreateUsbChannel(int interfaceType, int32_t* openResult, UsbTransfers& transfers,
                                             const UsbDeviceRef& device, DataCondition& ownerWake) {
  // When null is returned, *openResult is left untouched. Otherwise a channel comes back even if
  // its device did not open, so the caller has to look at the result.
  const BoardVariant* variant = interfaceType == INTERFACE_ETH4300 ? nullptr : BoardVariantFor(interfaceType);
  if (variant == nullptr) return nullptr;
  auto channel = std::make_unique<UsbChannel>(transfers, device, *variant, ownerWake);
  if (openResult) *openResult = channel->OpenResult();
  return channel;
}

}  // namespace quorix
