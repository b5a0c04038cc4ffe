#pragma once
// What the device manager's tests share: a manager of the test's own over the real device library on
// the emulated USB bus, boards plugged into that bus, simulated spectrometers added to the list, and
// counters of the manager's new-data and measuring events.

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "devices/DeviceManager.h"
#include "HWDeviceTestSupport.h"
#include "protocol/CommandTable.h"
#include "protocol/MessageProtocol.h"
#include "devices/SimDevice.h"
#include "TestScope.h"

namespace lumetra8::test {

// The output that carries the shutter of a spectrometer shut except while measuring.
inline constexpr uint8_t kShutterPort = 3;

class DeviceManagerTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    m_Bus = std::make_unique<usbemu::EmulatedUsbBus>();
    usbemu::EmulatedUsbBus* bus = m_Bus.get();
    quorix::SetUsbBusFactory([bus] { return std::shared_ptr<quorix::UsbBus>(bus, [](quorix::UsbBus*) {}); });
    m_Messages = std::make_shared<TRecordingMessageSink>();
    m_PreviousSink = SetUserMessageSink(m_Messages);
    Services().OptionsValue.CommInterfaceOption = 0;
    m_Manager = std::make_unique<TDeviceManager>();
    m_Manager->SimulatedDeviceSeed = 7;
    TDelegateList::AddValue(m_Manager->OnNewData, TValueEvent(this, &DeviceManagerTest::NewData));
    TDelegateList::AddNotify(m_Manager->OnMeasuringChanged, TNotifyEvent(this, &DeviceManagerTest::MeasuringChanged));
  }
  void TearDown() override {
    m_Manager.reset();
    OSP_Done();
    quorix::SetUsbBusFactory({});
    m_Bus.reset();
    SetUserMessageSink(m_PreviousSink);
    DeviceTest::TearDown();
  }
  void NewData(void*, int32_t) { ++m_NewData; }
  void MeasuringChanged(void*) {
    ++m_MeasuringChanges;
    m_MeasuringWhenChanged = m_Manager->Measuring();
  }

  usbemu::EmulatedUsbDevice& Plug(const std::string& serial, const std::string& name = {}) {
    boardemu::BoardOptions options = quorix::test::Board(Variant::Usb4200, serial, 2048);
    if (!name.empty()) options.friendlyName = name;
    options.config = boardemu::DefaultConfig(1, 2048);
    return m_Bus->Plug(std::move(options));
  }
  // A board plugged with its own scan period (none: paced by integration time) and listed by the manager;
  // its emulated device stays in m_Usb under its serial.
  THWDevice& Listed(const std::string& serial, std::chrono::microseconds scanPeriod = {}) {
    boardemu::BoardOptions options = quorix::test::Board(Variant::Usb4200, serial, 2048);
    options.config = boardemu::DefaultConfig(1, 2048);
    options.scanPeriod = scanPeriod;
    m_Usb[serial] = &m_Bus->Plug(std::move(options));
    m_Manager->UpdateDeviceList();
    auto* device = dynamic_cast<THWDevice*>(m_Manager->FindDeviceBySerial(serial));
    EXPECT_NE(device, nullptr) << serial;
    return *device;
  }
  TSimDevice& AddSim(const std::string& serial) {
    TDeviceBase* device =
        m_Manager->AddDeviceAndUpdate(kDeviceKindSimulatedSpectrometer, MakeIdentity(serial), nullptr, 0);
    EXPECT_NE(device, nullptr);
    return static_cast<TSimDevice&>(*device);
  }
  std::vector<std::string> Serials() {
    std::vector<std::string> serials;
    for (int32_t i = 0; i < m_Manager->DeviceCount(); ++i) serials.push_back(m_Manager->GetDevice(i)->Serial());
    return serials;
  }
  // Moves the clock in 1 ms steps until no device still waits (the simulated scans are timed).
  void RunRounds(int64_t ms) {
    for (int64_t i = 0; i < ms; ++i) {
      AdvanceClock(1);
      QCoreApplication::processEvents();
    }
  }
  std::vector<std::string> UserMessages() const { return m_Messages->UserMessages(); }
  // Measurements the board was told to start from its `from`th command on: the rounds begun.
  int RoundsBegun(const std::string& serial, std::size_t from) {
    using namespace quorix::protocol;
    int starts = 0;
    const std::vector<std::vector<uint8_t>> received = m_Usb[serial]->Board().Received();
    for (std::size_t i = from; i < received.size(); ++i)
      if (received[i].size() > kCommandOffset && received[i][kCommandOffset] == quorix::command::kSetStartMeasurement)
        ++starts;
    return starts;
  }
  // The measurements the board was told to start from its `from`th command on while its shutter was closed
  // (closed at that command).
  int StartsInTheDark(const std::string& serial, std::size_t from) {
    using namespace quorix::protocol;
    int dark = 0;
    bool open = false;
    const std::vector<std::vector<uint8_t>> received = m_Usb[serial]->Board().Received();
    for (std::size_t i = from; i < received.size(); ++i) {
      const std::vector<uint8_t>& m = received[i];
      if (m.size() >= kHeaderSize + 2 && m[kCommandOffset] == quorix::command::kSetDigOut &&
          m[kHeaderSize] == kShutterPort)
        open = m[kHeaderSize + 1] != 0;
      if (m.size() > kCommandOffset && m[kCommandOffset] == quorix::command::kSetStartMeasurement && !open) ++dark;
    }
    return dark;
  }

  std::unique_ptr<usbemu::EmulatedUsbBus> m_Bus;
  std::shared_ptr<TRecordingMessageSink> m_Messages;
  std::shared_ptr<TUserMessageSink> m_PreviousSink;
  std::unique_ptr<TDeviceManager> m_Manager;
  std::map<std::string, usbemu::EmulatedUsbDevice*> m_Usb;
  int m_NewData = 0;
  int m_MeasuringChanges = 0;
  // What the manager said at its last OnMeasuringChanged.
  bool m_MeasuringWhenChanged = false;
};

}  // namespace lumetra8::test
