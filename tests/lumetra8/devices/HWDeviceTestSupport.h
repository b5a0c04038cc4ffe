#pragma once
// What the library spectrometer's tests share: the device-layer environment (QCoreApplication, profile,
// program services, manual clock), the real device library over the emulated USB bus, boards plugged
// into it, devices made from the library's own list, a recorder of their events and bounded waits that
// run the GUI thread's events, through which the library's window messages arrive.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "DeviceTestSupport.h"
#include "quorix/api/ExportTestSupport.h"
#include "devices/HWDevice.h"
#include "SharedSource/UserMessages.h"

namespace lumetra8::test {

using boardemu::Variant;

// Runs the GUI thread's events until `condition` holds; false after `ms`.
inline bool PumpUntil(const std::function<bool()>& condition, int ms = 15000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

inline void PumpFor(int ms) {
  PumpUntil([] { return false; }, ms);
}

// The events of the devices under test, in the order they came.
struct TDeviceEvents {
  void Error(void*, int32_t code, const std::string& text) { Errors.emplace_back(code, text); }
  void StatusChanged(void*) { ++StatusChanges; }
  void DataReady(void*) { ++DataReadies; }
  void DeviceStatus(void*, int32_t flags, int32_t value) { Statuses.emplace_back(flags, value); }
  void Watch(THWDevice& device) {
    TDelegateList::Add(device.OnError, TErrorEvent(this, &TDeviceEvents::Error));
    TDelegateList::AddNotify(device.OnStatusChanged, TNotifyEvent(this, &TDeviceEvents::StatusChanged));
    TDelegateList::AddNotify(device.OnDataReady, TNotifyEvent(this, &TDeviceEvents::DataReady));
    TDelegateList::AddStatus(device.OnDeviceStatus, TStatusEvent(this, &TDeviceEvents::DeviceStatus));
  }
  void Clear() {
    Errors.clear();
    StatusChanges = DataReadies = 0;
    Statuses.clear();
  }
  std::vector<std::pair<int32_t, std::string>> Errors;
  int StatusChanges = 0;
  int DataReadies = 0;
  std::vector<std::pair<int32_t, int32_t>> Statuses;
};

class HWDeviceTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    m_Bus = std::make_unique<usbemu::EmulatedUsbBus>();
    usbemu::EmulatedUsbBus* bus = m_Bus.get();
    quorix::SetUsbBusFactory([bus] { return std::shared_ptr<quorix::UsbBus>(bus, [](quorix::UsbBus*) {}); });
    m_Messages = std::make_shared<TRecordingMessageSink>();
    m_PreviousSink = SetUserMessageSink(m_Messages);
    // Registry without a search: boards are found by OSP_UpdateUSBDevices as they are plugged.
    ASSERT_EQ(OSP_Init(1), 0);
  }
  void TearDown() override {
    m_Devices.clear();
    OSP_Done();
    quorix::SetUsbBusFactory({});
    m_Bus.reset();
    SetUserMessageSink(m_PreviousSink);
    DeviceTest::TearDown();
  }

  // A board of `variant` with a detector of `detectorType` and `pixels` pixels; `change` may adjust
  // its options and configuration before it is plugged.
  boardemu::BoardModel& PlugBoard(Variant variant, const std::string& serial, uint8_t detectorType = 1,
                                  uint16_t pixels = 2048,
                                  const std::function<void(boardemu::BoardOptions&, DeviceConfigType&)>& change = {}) {
    boardemu::BoardOptions options = quorix::test::Board(variant, serial, pixels);
    auto config = boardemu::DefaultConfig(detectorType, pixels);
    if (change) change(options, *config);
    options.config = config;
    boardemu::BoardModel& board = m_Bus->Plug(std::move(options)).Board();
    OSP_UpdateUSBDevices();
    return board;
  }

  // A device for `serial` as the library lists it (an identity of its own when it is not listed).
  THWDevice& Create(const std::string& serial) {
    OspIdentityType identity = quorix::test::IdentityOf(serial);
    identity.m_Status = USB_AVAILABLE;
    for (const OspIdentityType& listed : quorix::test::List())
      if (quorix::test::SerialOf(listed) == serial) identity = listed;
    m_Devices.push_back(std::make_unique<THWDevice>(identity));
    m_Events.Watch(*m_Devices.back());
    return *m_Devices.back();
  }

  THWDevice& Active(Variant variant, const std::string& serial, uint8_t detectorType = 1, uint16_t pixels = 2048,
                    const std::function<void(boardemu::BoardOptions&, DeviceConfigType&)>& change = {}) {
    PlugBoard(variant, serial, detectorType, pixels, change);
    THWDevice& device = Create(serial);
    device.Activate();
    EXPECT_TRUE(device.IsActive()) << serial;
    return device;
  }

  // Releases a device made by Create (its destructor runs now).
  void Destroy(THWDevice& device) {
    std::erase_if(m_Devices, [&](const auto& d) { return d.get() == &device; });
  }

  // Posts a library message to the device's window, as the library's threads do.
  static void Post(THWDevice& device, uint32_t message, int32_t wParam, int32_t lParam) {
    winmsg_PostMessage(device.DeviceId, message, static_cast<uintptr_t>(static_cast<intptr_t>(wParam)), lParam);
  }

  std::vector<std::string> UserMessages() const { return m_Messages->UserMessages(); }
  std::vector<TimedMessage> TimedMessages() const { return m_Messages->TimedMessages(); }

  std::unique_ptr<usbemu::EmulatedUsbBus> m_Bus;
  std::shared_ptr<TRecordingMessageSink> m_Messages;
  std::shared_ptr<TUserMessageSink> m_PreviousSink;
  TDeviceEvents m_Events;
  std::vector<std::unique_ptr<THWDevice>> m_Devices;
};

}  // namespace lumetra8::test
