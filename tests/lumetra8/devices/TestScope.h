/*
 * Stands in for a spectrometer and records what a device reports, so a test can drive a
 * measurement by hand. A test first places a scan in the device's measurement data with
 * GiveResult, then posts kResultMessage to the device's window; handling that message marks the
 * measurement as done. The two steps are independent, so data given without the message leaves the
 * completion flag as it was. TEventCounter subscribes to a device's events for its own lifetime
 * and keeps counts or received values for the test to compare.
 */
#pragma once
// A spectrometer-like device for tests: it measures nothing itself; a test hands it results, and a
// message posted to its hidden window ends an outstanding measurement, as the device library's
// measurement-ready message does.

#include <cstring>
#include <string>
#include <vector>

#include "devices/ScopeDeviceBase.h"

namespace lumetra8::test {

inline constexpr uint32_t kResultMessage = 0x401;

// Text longer than its field is cut to the field size, which leaves no terminating zero; shorter
// text is followed by zeros from the value-initialised struct. An empty name leaves that field all
// zero.
inline OspIdentityType MakeIdentity(const std::string& serial, const std::string& name = {}) {
  OspIdentityType identity{};
  std::memcpy(identity.m_SerialNumber, serial.data(), std::min(serial.size(), sizeof(identity.m_SerialNumber)));
  std::memcpy(identity.m_UserFriendlyName, name.data(), std::min(name.size(), sizeof(identity.m_UserFriendlyName)));
  return identity;
}

class TTestScope : public TScopeDeviceBase {
 public:
  explicit TTestScope(const std::string& serial, uint16_t pixels = 16)
      : TScopeDeviceBase(MakeIdentity(serial), kDeviceKindSimulatedSpectrometer) {
    auto config = std::make_unique<DeviceConfigType>();
    config->m_Detector.m_NrPixels = pixels;
    SetDeviceConfig(*config);
    MeasConfigType meas{};
    meas.m_StartPixel = 0;
    // Pixel bounds are inclusive: 16 pixels give 0 to 15. At least one pixel is needed, as 0 would
    // wrap to 65535.
    meas.m_StopPixel = static_cast<uint16_t>(pixels - 1);
    meas.m_IntegrationTime = 10;
    meas.m_NrAverages = 1;
    SetMeasConfig(meas);
  }

  bool IsMeasurementComplete() override { return m_MeasurementDone; }
  // Messages other than kResultMessage are dropped here and not passed on to the base class.
  void WndMethod(TMessage& message) override {
    if (message.Msg == kResultMessage) {
      ++ResultMessages;
      m_MeasurementDone = true;
    }
  }
  void StopMeasurement() override {
    ++Stops;
    TScopeDeviceBase::StopMeasurement();
  }

  // Puts one result (every pixel `value`, device time label `label`) into the measurement data.
  void GiveResult(double value, uint32_t label) {
    // Replaces any earlier result, so one scan and one label remain. The scan's length comes from
    // PixelCount in the measurement data.
    m_MeasData.ScanCount = 1;
    m_MeasData.TimeStamps.assign(1, label);
    m_MeasData.Scans.assign(1, std::vector<double>(m_MeasData.PixelCount, value));
  }

  int ResultMessages = 0;
  int Stops = 0;
};

// Counts the events of a device.
struct TEventCounter {
  explicit TEventCounter(TScopeDeviceBase& device) : Device(device) {
    TDelegateList::AddNotify(device.OnDarkChanged, TNotifyEvent(this, &TEventCounter::Dark));
    TDelegateList::AddNotify(device.OnReferenceChanged, TNotifyEvent(this, &TEventCounter::Reference));
    TDelegateList::AddValue(device.OnParametersChanged, TValueEvent(this, &TEventCounter::Parameters));
    TDelegateList::AddValue(device.OnStoreProgress, TValueEvent(this, &TEventCounter::Progress));
    TDelegateList::Add(device.OnError, TErrorEvent(this, &TEventCounter::Error));
  }
  // Each removal names the same object and handler as its addition in the constructor, so the two
  // lists must change together. The device must outlive the counter, since it is reached through a
  // reference here.
  ~TEventCounter() {
    TDelegateList::RemoveNotify(Device.OnDarkChanged, TNotifyEvent(this, &TEventCounter::Dark));
    TDelegateList::RemoveNotify(Device.OnReferenceChanged, TNotifyEvent(this, &TEventCounter::Reference));
    TDelegateList::RemoveValue(Device.OnParametersChanged, TValueEvent(this, &TEventCounter::Parameters));
    TDelegateList::RemoveValue(Device.OnStoreProgress, TValueEvent(this, &TEventCounter::Progress));
    TDelegateList::Remove(Device.OnError, TErrorEvent(this, &TEventCounter::Error));
  }
  void Dark(void*) { ++DarkChanges; }
  void Reference(void*) { ++ReferenceChanges; }
  void Parameters(void*, int32_t value) { ParameterValues.push_back(value); }
  void Progress(void*, int32_t value) { ProgressValues.push_back(value); }
  void Error(void*, int32_t code, const std::string& text) { Errors.emplace_back(code, text); }

  TScopeDeviceBase& Device;
  int DarkChanges = 0;
  int ReferenceChanges = 0;
  // Values stay in order of arrival, repeats included.
  std::vector<int32_t> ParameterValues;
  std::vector<int32_t> ProgressValues;
  std::vector<std::pair<int32_t, std::string>> Errors;
};

}  // namespace lumetra8::test
