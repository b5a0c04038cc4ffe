/*
 * Puts a board together from two parts, a transport channel and the variant that describes its
 * protocol, and hands both to a BoardProtocol that owns the channel from then on.
 */
#include "devices/BoardBuilder.h"

#include <utility>

#include "usb/UsbBoards.h"
#include "usb/UsbChannel.h"

namespace quorix {

std::unique_ptr<BoardProtocol> BuildUsbBoard(int32_t interfaceType, UsbTransfers& transfers, const UsbDeviceRef& device,
                                             DataCondition& wake, int32_t* openResult) {
  auto channel = CreateUsbChannel(interfaceType, openResult, transfers, device, wake);
  // Without a channel the build ends here, before the variant pointer below is dereferenced.
  if (channel == nullptr) return nullptr;
  return std::make_unique<BoardProtocol>(std::move(channel), *BoardVariantFor(interfaceType));
}

std::unique_ptr<BoardProtocol> BuildEthBoard(const EthDiscoveryRecord& record, Eth4300Settings settings) {
  return std::make_unique<BoardProtocol>(std::make_unique<Eth4300>(record, std::move(settings)),
                                         *BoardVariantFor(INTERFACE_ETH4300));
}

}  // namespace quorix
