#pragma once
// How the registry builds a device's board: the transport of the board's link, with the board
// protocol of its variant over it. The device object only receives what is built here.

#include <cstdint>
#include <memory>

#include "devices/BoardProtocol.h"
#include "ethernet/Eth4300.h"
#include "ethernet/EthDiscoveryRecord.h"
#include "protocol/DataCondition.h"
#include "usb/UsbBus.h"

namespace quorix {

// The board of a USB device of interface type 1, 2, 3 or 5 (null for any other type); `wake` is
// the device's data condition, how opening the device went goes to *openResult.
std::unique_ptr<BoardProtocol> BuildUsbBoard(int32_t interfaceType, UsbTransfers& transfers, const UsbDeviceRef& device,
                                             DataCondition& wake, int32_t* openResult);

// The board an Ethernet search found, its record completed with its listening socket.
std::unique_ptr<BoardProtocol> BuildEthBoard(const EthDiscoveryRecord& record, Eth4300Settings settings = {});

}  // namespace quorix
