#pragma once
// What the device manager's tests share: a manager of the test's own over the real device library on
// the emulated USB bus, boards plugged into that bus, simulated spectrometers added to the list, and
// counters of the manager's new-data and measuring events.

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <memory>
#include <string>
#include <vector>

#include "devices/DeviceManager.h"
#include "HWDeviceTestSupport.h"
#include "devices/SimDevice.h"
#include "TestScope.h"

namespace lumetra8::test {

class DeviceManagerTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    m_bus = std::make_unique<usbemu::EmulatedUsbBus>();
    usbemu::EmulatedUsbBus* bus = m_bus.get();
    quorix::SetUsbBusFactory([bus] { return std::shared_ptr<quorix::UsbBus>(bus, [](quorix::UsbBus*) {}); });
    m_messages = std::make_shared<TRecordingMessageSink>();
    m_previousSink = SetUserMessageSink(m_messages);
    Services().OptionsValue.CommInterfaceOption = 0;
    m_manager = std::make_unique<TDeviceManager>();
    m_manager->SimulatedDeviceSeed = 7;
    TDelegateList::AddValue(m_manager->OnNewData, TValueEvent(this, &DeviceManagerTest::NewData));
    TDelegateList::AddNotify(m_manager->OnMeasuringChanged, TNotifyEvent(this, &DeviceManagerTest::MeasuringChanged));
  }
  void TearDown() override {
    m_manager.reset();
    OSP_Done();
    quorix::SetUsbBusFactory({});
    m_bus.reset();
    SetUserMessageSink(m_previousSink);
    DeviceTest::TearDown();
  }
  void NewData(void*, int32_t) { ++m_newData; }
  void MeasuringChanged(void*) { ++m_measuringChanges; }

  usbemu::EmulatedUsbDevice& Plug(const std::string& serial, const std::string& name = {}) {
    boardemu::BoardOptions options = quorix::test::Board(Variant::Usb4200, serial, 2048);
    if (!name.empty()) options.friendlyName = name;
    options.config = boardemu::DefaultConfig(1, 2048);
    return m_bus->Plug(std::move(options));
  }
  TSimDevice& AddSim(const std::string& serial) {
    TDeviceBase* device =
        m_manager->AddDeviceAndUpdate(kDeviceKindSimulatedSpectrometer, MakeIdentity(serial), nullptr, 0);
    EXPECT_NE(device, nullptr);
    return static_cast<TSimDevice&>(*device);
  }
  std::vector<std::string> Serials() {
    std::vector<std::string> serials;
    for (int32_t i = 0; i < m_manager->DeviceCount(); ++i) serials.push_back(m_manager->GetDevice(i)->Serial());
    return serials;
  }
  // Moves the clock in 1 ms steps until no device still waits (the simulated scans are timed).
  void RunRounds(int64_t ms) {
    for (int64_t i = 0; i < ms; ++i) {
      AdvanceClock(1);
      QCoreApplication::processEvents();
    }
  }
  std::vector<std::string> UserMessages() const { return m_messages->UserMessages(); }

  std::unique_ptr<usbemu::EmulatedUsbBus> m_bus;
  std::shared_ptr<TRecordingMessageSink> m_messages;
  std::shared_ptr<TUserMessageSink> m_previousSink;
  std::unique_ptr<TDeviceManager> m_manager;
  int m_newData = 0;
  int m_measuringChanges = 0;
};

}  // namespace lumetra8::test
