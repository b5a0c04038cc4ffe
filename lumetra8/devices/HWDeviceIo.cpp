// The library spectrometer's detector modes, digital and analog lines, and its part in synchronised
// measuring: each call waits for the device's turn between scans.
#include <string>

#include "SharedSource/DebugLog.h"
#include "devices/HWDevice.h"
#include "devices/HWDeviceRules.h"
#include "devices/ProgramServices.h"

namespace lumetra8 {

// --- Detector modes, I/O, synchronisation ------------------------------------------------------------

void THWDevice::SetPrescanMode(bool on) {
  // The flag carries the outcome out of the guarded call, so the event goes out after the device's
  // turn has ended, and only when the mode was really passed on. A detector without prescan or an
  // inactive device just has PreScan cleared, with no event.
  bool sent = false;
  Guarded([&] {
    if (HasPrescan() && IsActive()) {
      PreScan = on;
      Check(OSP_SetPrescanMode(m_Handle, on ? 1 : 0), "OSP_SetPrescanMode");
      sent = true;
    } else {
      PreScan = false;
    }
  });
  if (sent) TDelegateList::InvokeValue(OnParametersChanged, this, kParamsMeasurement);
}

// An inactive device or a negative SensitivityControl() leaves SenseMode as it was and raises no
// event. Otherwise the mode is kept and announced, but only 0 and 1 are passed to the library.
void THWDevice::SetSensitivityMode(int32_t mode) {
  bool changed = false;
  Guarded([&] {
    if (!IsActive() || SensitivityControl() < 0) return;
    SenseMode = mode;
    changed = true;
    if (mode == 0 || mode == 1) {
      WriteDebugLog(LogPrefix() + " OSP_SetSensitivityMode: " + std::to_string(mode));
      Check(OSP_SetSensitivityMode(m_Handle, static_cast<uint32_t>(mode)), "OSP_SetSensitivityMode");
    }
  });
  if (changed) TDelegateList::InvokeValue(OnParametersChanged, this, kParamsMeasurement);
}

// The multiplier of 4 is the ratio between 18-bit and 16-bit counts: a reading of 1000 from the
// 16-bit converter then stands for 4000, the scale that CorrectNonLinearity divides by four again.
void THWDevice::UseHighResAdc() {
  Guarded([&] {
    if (!IsActive()) return;
    // Boards without the high-resolution converter refuse; their values are then scaled here instead.
    m_AdcMultiplier = OSP_UseHighResAdc(m_Handle, 1) == ERR_SUCCESS ? 1 : 4;
  });
}

int32_t THWDevice::SetSyncMode(bool on) {
  // Refused before Guarded is entered, because Guarded waits for a turn between scans and a scan
  // still waiting for its trigger may not end. The caller gets the same code that is raised.
  if (WaitingForTrigger()) {
    RaiseError(ERR_OPERATION_PENDING, "Unable to set synchronize while waiting for trigger.");
    return ERR_OPERATION_PENDING;
  }
  int32_t result = 0;
  Guarded([&] {
    result = OSP_SetSyncMode(m_Handle, on ? 1 : 0);
    Check(result, "OSP_SetSyncMode");
  });
  return result;
}

void THWDevice::SetDigitalOut(uint8_t port, bool on) {
  if (WaitingForTrigger()) {
    RaiseError(ERR_OPERATION_PENDING, "Unable to set digital out while waiting for trigger.");
    return;
  }
  Guarded([&] {
    Log(" - THWDevice.SetDigitalOut");
    SendDigitalOut(port, on);
    Log(" - THWDevice.SetDigitalOut > DONE");
  });
}

// Sends under the lock only, without the trigger check or the wait for a turn that SetDigitalOut
// adds; whoever calls this directly must have settled both.
void THWDevice::SendDigitalOut(uint8_t port, bool on) {
  std::lock_guard lock(m_Lock);
  Log(" - THWDevice.SendDigitalOut > port " + std::to_string(port) + " = " + (on ? "-1" : "0"));
  Check(OSP_SetDigOut(m_Handle, port, on ? 1 : 0), "OSP_SetDigOut");
}

void THWDevice::SetAnalogOut(uint8_t port, float volts) {
  if (WaitingForTrigger()) {
    RaiseError(ERR_OPERATION_PENDING, "Unable to set analog in while waiting for trigger.");
    return;
  }
  Guarded([&] { Check(OSP_SetAnalogOut(m_Handle, port, volts), "OSP_SetAnalogOut"); });
}

// Once a result has arrived since the start, reading is allowed even in a trigger mode. False can
// mean a low input, a refusal or a failed library call, so the return value alone does not tell
// them apart.
bool THWDevice::GetDigitalIn(uint8_t input) {
  if (m_ActiveConfig.m_TriggerMode != 0 && !m_ResultSinceStart) {
    RaiseError(ERR_OPERATION_PENDING, "Unable to get digital in while waiting for trigger.");
    return false;
  }
  // Read in its turn between scans: after the changes asked for before it, also when it is asked for
  // inside one's wait. A device removed meanwhile reads nothing.
  bool high = false;
  BetweenScans([&] {
    std::lock_guard lock(m_Lock);
    uint8_t value = 0;
    const int32_t result = OSP_GetDigIn(m_Handle, input, &value);
    WriteDebugLog("OSP_GetDigIn on channel " + std::to_string(input) + ": " + std::to_string(value));
    high = Check(result, "OSP_GetDigIn") && value != 0;
  });
  return high;
}

// Clamps the members themselves, so the stored settings equal what is sent: a Frequency of 100
// becomes 500. Board 0668 and inactive devices leave before the clamp and keep the values as
// stored.
void THWDevice::ApplyPwm() {
  if (m_BoardCode == "0668") return;
  Guarded([&] {
    if (!IsActive()) return;
    Frequency = ClampPwmFrequency(Frequency);
    DutyCycle = ClampPwmDutyCycle(DutyCycle);
    Check(OSP_SetPwmOut(m_Handle, 0, Frequency, DutyCycle), "OSP_SetPwmOut");
  });
}

void THWDevice::SetPwmDutyCycle(uint32_t percent) {
  DutyCycle = ClampPwmDutyCycle(percent);
  ApplyPwm();
}

void THWDevice::SetPwmFrequency(uint32_t hz) {
  Frequency = hz;
  ApplyPwm();
}

// A count outside 1..65535 is rejected, not clamped, and changes nothing; the upper bound is what
// the 16-bit field can hold. The call stores and announces the size without addressing the device.
bool THWDevice::SetStoreToRamSize(int32_t scans) {
  if (scans < 1 || scans > 65535) return false;
  StoreToRamSize = static_cast<uint16_t>(scans);
  TDelegateList::InvokeValue(OnParametersChanged, this, kParamsMeasurement);
  return true;
}

// Tests each choice against the settings that claim it. Choice 1, for example, is taken while this
// device is the sync master, and choice 0 while the active configuration uses a trigger mode.
bool THWDevice::IsOutputShared(int32_t choice) {
  switch (choice) {
    case 0:
      return DigitalInOpts[2] != 0 || m_ActiveConfig.m_TriggerMode != 0;
    case 1:
      return DigitalInOpts[0] != 0 || m_SyncMaster;
    case 2:
      return DigitalInOpts[1] != 0;
    case 3:
      return ShutTriggerOnSaveDark || ShutExceptWhenMeasuring;
    case 4:
      // Strobe control alone settles choice 4; without it the answer is the same LibsOptions test
      // as for choice 5.
      if (m_ActiveConfig.m_StrobeControl != 0) return true;
      [[fallthrough]];
    case 5: {
      const TLibsOptions& libs = ProgramServices().Options().LibsOptions;
      return libs.Enabled && libs.Mode == 0;
    }
    default:
      return false;
  }
}

// Goes through SetDigitalOut on port 3, so the shutter does not move while the device waits for a
// trigger; an error is raised instead.
void THWDevice::SetShutterIfAvailable(bool open) {
  Log(open ? " - THWDevice.SetShutterIfAvailable > open shutter"
           : " - THWDevice.SetShutterIfAvailable > close shutter");
  SetDigitalOut(3, open);
}

// Changes the working configuration only. Without ExternalTrigger the mode is 0; with it the mode
// is 1, or 2 when board 0669 is combined with the SingleScanTrigger option.
void THWDevice::SetWorkingTriggerForRole() {
  Working().m_TriggerSource = 0;
  if (!ExternalTrigger)
    Working().m_TriggerMode = 0;
  else
    Working().m_TriggerMode = m_BoardCode == "0669" && ProgramServices().Options().SingleScanTrigger ? 2 : 1;
}

void THWDevice::SetAsStandalone() {
  TScopeDeviceBase::SetAsStandalone();
  if (m_SyncMaster) {
    SetSyncMode(false);
    m_SyncMaster = false;
  }
  // Must run before the copy to m_ActiveConfig below, or the active configuration would keep the
  // trigger settings of the role just left.
  SetWorkingTriggerForRole();
  DeviceLinkMode = 0;
  m_ActiveConfig = Working();
  TDelegateList::InvokeValue(OnParametersChanged, this, kParamsMeasurement);
}

void THWDevice::SetAsMaster() {
  TScopeDeviceBase::SetAsMaster();
  DeviceLinkMode = 1;
  SetSyncMode(true);
  // SetAsStandalone later reads this flag to know that sync must be switched off again.
  m_SyncMaster = true;
  SetWorkingTriggerForRole();
  TDelegateList::InvokeValue(OnParametersChanged, this, kParamsMeasurement);
}

void THWDevice::SetAsSlave(const std::string& masterSerial) {
  TScopeDeviceBase::SetAsSlave(masterSerial);
  m_SyncMaster = false;
  DeviceLinkMode = 2;
  SetSyncMode(false);
  // A slave is triggered whatever ExternalTrigger says, so the mode and source are set directly;
  // SetWorkingTriggerForRole would put the source back to 0.
  Working().m_TriggerMode = 1;
  Working().m_TriggerSource = 1;
  Working().m_TriggerSourceType = 0;
  TDelegateList::InvokeValue(OnParametersChanged, this, kParamsMeasurement);
}

}  // namespace lumetra8
