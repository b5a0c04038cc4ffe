#pragma once
// What the multiplexer tests share: a recording device manager (the multiplexers' host) and a library
// spectrometer stand-in (kind 0) that counts the interruptions asked of it.

#include <QCoreApplication>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "clock/Clock.h"
#include "SharedSource/GuiHelpers.h"
#include "devices/DeviceBase.h"
#include "devices/MultiplexerBase.h"
#include "devices/MultiplexerHost.h"
#include "devices/ScopeDeviceBase.h"

namespace lumetra8::test {

// The sequencer's moves as the device manager's run carries them on: asked, then looked at, events handled
// between, until they have ended.
inline void FinishStepMove(TMultiplexerBase& mux) {
  WaitProcessingMessagesUntil([&] { return !mux.StepMoveUnderWay(); }, 600000);
}
inline void StartSequenceAndMove(TMultiplexerBase& mux) {
  if (mux.StartSequence()) FinishStepMove(mux);
}
// After a round, as the run goes on: the round counted on the step and, when the step is over, what is left of its
// delay waited for (a stop ends that wait) and the next step's move.
inline void NextSequenceStep(TMultiplexerBase& mux) {
  if (!mux.StepEnds()) return;
  const auto due = platform::CurrentClock()->Now() + std::chrono::milliseconds(mux.DelayBeforeNextStep());
  WaitProcessingMessagesUntil([&] { return !mux.SequenceRunning() || platform::CurrentClock()->Now() >= due; }, 600000);
  if (mux.SequenceRunning() && mux.GoToNextStep()) FinishStepMove(mux);
}

inline OspIdentityType MakeIdentity(const std::string& serial, const std::string& name = {}) {
  OspIdentityType identity{};
  std::memcpy(identity.m_SerialNumber, serial.data(), std::min(serial.size(), sizeof identity.m_SerialNumber));
  const std::string friendly = name.empty() ? serial : name;
  std::memcpy(identity.m_UserFriendlyName, friendly.data(),
              std::min(friendly.size(), sizeof identity.m_UserFriendlyName - 1));
  return identity;
}

// A spectrometer as the switches see it: kind 0 unless told otherwise; every interruption asks
// whether the measurement is complete, which it counts (with the asking thread).
class TCountingSpectrometer : public TScopeDeviceBase {
 public:
  explicit TCountingSpectrometer(const std::string& serial, DeviceKind kind = kDeviceKindLibrarySpectrometer)
      : TScopeDeviceBase(MakeIdentity(serial), kind) {}
  bool IsMeasurementComplete() override {
    ++Interruptions;
    Threads.push_back(std::this_thread::get_id());
    return true;
  }
  int Interruptions = 0;
  std::vector<std::thread::id> Threads;
};

struct TDigitalOutCall {
  uintptr_t Device;
  int32_t Output;
  int32_t Value;
  std::thread::id Thread;
  platform::Clock::Duration At;  // on the platform clock
  bool operator==(const TDigitalOutCall& other) const {
    return Device == other.Device && Output == other.Output && Value == other.Value;
  }
};

// The device manager as the multiplexers see it: a list of devices, and a record of what they asked.
class TRecordingHost : public TMultiplexerHost {
 public:
  TRecordingHost() { m_Previous = SetMultiplexerHost(this); }
  ~TRecordingHost() override { SetMultiplexerHost(m_Previous); }

  void List(TDeviceBase* device) { m_Devices.push_back(device); }
  void Unlist(TDeviceBase* device) { std::erase(m_Devices, device); }

  TDeviceBase* FindDeviceBySerial(const std::string& serial) override {
    for (auto* d : m_Devices)
      if (d->Serial() == serial) return d;
    return nullptr;
  }
  TDeviceBase* FindDeviceById(uintptr_t id) override {
    for (auto* d : m_Devices)
      if (d->DeviceId == id) return d;
    return nullptr;
  }
  void UpdateMultiplexedList() override { ++MultiplexedListUpdates; }
  bool RunUnderWay() const override { return Running; }
  void SetDeviceDigitalOut(TDeviceBase* device, int32_t packed) override {
    if (device == nullptr || device->Kind != kDeviceKindLibrarySpectrometer) return;
    Outputs.push_back({device->DeviceId, packed / 65536, packed % 65536, std::this_thread::get_id(),
                       platform::CurrentClock()->Now()});
  }

  int MultiplexedListUpdates = 0;
  std::vector<TDigitalOutCall> Outputs;
  // A run is under way: a move asked then is carried on by the run (the tests' StepMoveUnderWay), none waits.
  bool Running = false;

 private:
  TMultiplexerHost* m_Previous = nullptr;
  std::vector<TDeviceBase*> m_Devices;
};

}  // namespace lumetra8::test
