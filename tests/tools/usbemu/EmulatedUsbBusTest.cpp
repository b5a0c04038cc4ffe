// The emulated bus as the registry's scan will see it: device list, descriptors, addresses,
// plugging and unplugging, hot-plug events and libusb's transfer semantics.
#include "usbemu/EmulatedUsbBus.h"

#include <gtest/gtest.h>

namespace usbemu {
namespace {

using quorix::UsbDeviceRef;
using quorix::UsbHotplugEvent;

// Sets the variant alone; the other options keep their defaults.
boardemu::BoardOptions Board(boardemu::Variant v) {
  boardemu::BoardOptions o;
  o.variant = v;
  return o;
}

TEST(EmulatedUsbBus, DevicesDescriptorsAndHotplug) {
  EmulatedUsbBus bus;
  std::vector<std::pair<uint16_t, UsbHotplugEvent>> events;
  // Registered before the first Plug, so both arrivals are seen. The callback reads the descriptor
  // for a leaving device as well, so the bus must still answer for it at that moment.
  const int registration = bus.RegisterHotplug([&](const UsbDeviceRef& d, UsbHotplugEvent e) {
    quorix::UsbDeviceDescriptor descriptor;
    bus.GetDeviceDescriptor(d, descriptor);
    events.push_back({descriptor.productId, e});
  });
  auto& a = bus.Plug(Board(boardemu::Variant::Usb4100));
  UsbDeviceOptions other;
  other.vendorId = 0x7A52;
  other.productId = 0x1668;
  auto& b = bus.Plug(Board(boardemu::Variant::Usb4050), other);
  {
    // The block limits the life of these references: the bus counts them, and the count has to be
    // back at 0 once the list is gone.
    std::vector<UsbDeviceRef> list;
    ASSERT_EQ(bus.GetDeviceList(list), 2);
    quorix::UsbDeviceDescriptor d;
    ASSERT_EQ(bus.GetDeviceDescriptor(list[1], d), 0);
    EXPECT_EQ(d.vendorId, 0x7A52);
    EXPECT_EQ(d.productId, 0x1668);
    EXPECT_NE(bus.GetDeviceAddress(list[0]), bus.GetDeviceAddress(list[1]));
    EXPECT_EQ(bus.References(), 2);
    bus.Unplug(a);
    // The list is replaced rather than appended to: it held two devices and now holds one.
    ASSERT_EQ(bus.GetDeviceList(list), 1);
    EXPECT_EQ(list[0].Get(), &b);
  }
  EXPECT_EQ(bus.References(), 0);
  // Deregistered before b is unplugged, so three events remain: two arrivals and the departure of
  // a.
  bus.DeregisterHotplug(registration);
  bus.Unplug(b);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0], std::make_pair(uint16_t{0x0667}, UsbHotplugEvent::kArrived));
  EXPECT_EQ(events[2], std::make_pair(uint16_t{0x0667}, UsbHotplugEvent::kLeft));
  bus.FailDeviceList(quorix::kUsbErrorNoMem);
  std::vector<UsbDeviceRef> list;
  EXPECT_EQ(bus.GetDeviceList(list), quorix::kUsbErrorNoMem);
}

TEST(EmulatedUsbBus, BulkInFollowsPacketSemantics) {
  EmulatedUsbBus bus;
  UsbDeviceOptions usb;
  // With 16-byte packets, 20 bytes travel as 16 + 4 and 32 bytes as 16 + 16 + an empty packet that
  // marks the end.
  usb.maxPacketSize = 16;
  auto& device = bus.Plug(Board(boardemu::Variant::Usb4200), usb);
  quorix::UsbHandle handle = nullptr;
  ASSERT_EQ(bus.Open(bus.Ref(device), &handle), 0);
  ASSERT_EQ(bus.ClaimInterface(handle, 0), 0);
  EXPECT_EQ(bus.MaxPacketSize(handle, 0x86), 16);

  device.SendToHost(std::vector<uint8_t>(20, 1), false);  // a full packet and a short one
  device.SendToHost(std::vector<uint8_t>(32, 2), false);  // two full packets and an empty one
  uint8_t buffer[64];
  int moved = -1;
  // An 8-byte buffer cannot take the 16-byte packet. Its first 8 bytes arrive and the rest is
  // lost, so the next read starts with the 4-byte packet.
  EXPECT_EQ(bus.BulkTransfer(handle, 0x86, buffer, 8, &moved, 100), quorix::kUsbErrorOverflow);
  EXPECT_EQ(moved, 8);
  EXPECT_EQ(bus.BulkTransfer(handle, 0x86, buffer, 64, &moved, 100), 0);
  EXPECT_EQ(moved, 4) << "the short packet ends the transfer";
  EXPECT_EQ(bus.BulkTransfer(handle, 0x86, buffer, 64, &moved, 100), 0);
  EXPECT_EQ(moved, 32);
  // Both messages are used up, so this read runs into its timeout with nothing moved.
  EXPECT_EQ(bus.BulkTransfer(handle, 0x86, buffer, 64, &moved, 50), quorix::kUsbErrorTimeout);
  EXPECT_EQ(moved, 0);

  device.FailBulkIn(quorix::kUsbErrorIo);
  EXPECT_EQ(bus.BulkTransfer(handle, 0x86, buffer, 64, &moved, 50), quorix::kUsbErrorIo);
  // The handle stays open across the unplugging and still has to be closed. The device object also
  // outlives it, since a reference to it is taken again below.
  bus.Unplug(device);
  EXPECT_EQ(bus.BulkTransfer(handle, 0x86, buffer, 64, &moved, 50), quorix::kUsbErrorNoDevice);
  bus.Close(handle);
  EXPECT_EQ(bus.Open(bus.Ref(device), &handle), quorix::kUsbErrorNoDevice);
}

}  // namespace
}  // namespace usbemu
