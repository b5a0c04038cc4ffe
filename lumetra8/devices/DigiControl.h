#pragma once
// Saving on a digital input: a library spectrometer can be told to save a spectrum, a reference or a
// dark when one of its digital inputs is high. After every scan such a spectrometer validates it asks
// (OnDigitalInputCheck); the configured inputs are read in turn and each high one runs its action
// through the device manager, before the next input is read. The check is level-based: an input that
// stays high runs its action again after every validated scan.
//
// GUI thread only. One for the program, made and freed with the device manager.

#include <cstdint>

namespace lumetra8 {

class TDeviceManager;
class THWDevice;

// Action codes of the three action bytes (spectrum 0/1/2, reference 0/3/4, dark 0/5/6).
inline constexpr uint8_t kActionSaveDeviceSpectrum = 1;
inline constexpr uint8_t kActionSaveAllSpectra = 2;
inline constexpr uint8_t kActionSaveDeviceReference = 3;
inline constexpr uint8_t kActionSaveAllReference = 4;
inline constexpr uint8_t kActionSaveDeviceDark = 5;
inline constexpr uint8_t kActionSaveAllDark = 6;

class TDigiControl {
 public:
  explicit TDigiControl(TDeviceManager& manager) : m_Manager(manager) {}

  void Register(THWDevice& device);
  void Unregister(THWDevice& device);
  // The check after a validated scan of `device` (a THWDevice).
  void PollInputs(void* device, int32_t deviceId);
  // Runs the action of `code` for the device; other codes do nothing.
  void RunAction(THWDevice& device, uint8_t code);

 private:
  TDeviceManager& m_Manager;
};

}  // namespace lumetra8
