// The digital-input actions, and the device manager's saves that only these actions use.
#include "devices/DigiControl.h"

#include "SharedSource/DebugLog.h"
#include "devices/DeviceManager.h"
#include "devices/HWDevice.h"
#include "devices/MultiplexerBase.h"
#include "devices/ProgramServices.h"
#include "devices/ScopeDeviceBase.h"
#include "files/SpectrumFileIO.h"

namespace lumetra8 {

namespace {

// Which digital input each action byte watches: spectrum, reference, dark.
constexpr uint8_t kInputOfByte[3] = {1, 2, 0};
// Synchronisation roles of a spectrometer.
constexpr uint8_t kLinkMaster = 1;
constexpr uint8_t kLinkSlave = 2;

}  // namespace

void TDigiControl::Register(THWDevice& device) {
  TDelegateList::AddValue(device.OnDigitalInputCheck, TValueEvent(this, &TDigiControl::PollInputs));
}

void TDigiControl::Unregister(THWDevice& device) {
  TDelegateList::RemoveValue(device.OnDigitalInputCheck, TValueEvent(this, &TDigiControl::PollInputs));
}

void TDigiControl::PollInputs(void* sender, int32_t) {
  if (sender == nullptr) return;
  auto& device = *static_cast<THWDevice*>(sender);
  for (size_t i = 0; i < 3; ++i) {
    const uint8_t code = device.DigitalInOpts[i];
    // A refused or failed reading counts as low; the device reports it as its error.
    if (code != 0 && device.GetDigitalIn(kInputOfByte[i])) RunAction(device, code);
  }
}

void TDigiControl::RunAction(THWDevice& device, uint8_t code) {
  switch (code) {
    case kActionSaveDeviceSpectrum:
      m_Manager.SaveDeviceSpectrum(device.DeviceId);
      break;
    case kActionSaveAllSpectra:
      m_Manager.SaveAllSpectra();
      break;
    case kActionSaveDeviceReference:
      m_Manager.SaveDeviceReference(device.DeviceId);
      break;
    case kActionSaveAllReference:
      m_Manager.SaveAllReference();
      break;
    case kActionSaveDeviceDark:
      m_Manager.SaveDeviceDark(device.DeviceId);
      break;
    case kActionSaveAllDark:
      m_Manager.SaveAllDark();
      break;
    default:
      break;
  }
}

// --- The device manager's saves of the digital-input actions ----------------------------------------
// They act on the data at hand: no shutter is closed and no measurement started.

bool TDeviceManager::UsePeriodicSaveFolder() {
  const std::string folder = ProgramServices().Options().SavePeriodicallyFolder;
  if (!folder.empty() && ProgramServices().SpectrumFiles().SetOutputFolder(folder)) return true;
  const std::string text = "The spectrum is not saved: the folder \"" + folder + "\" cannot be used.";
  WriteDebugLog("TDeviceManager.UsePeriodicSaveFolder > " + text);
  ProgramServices().AddIssueLogLine(text);
  return false;
}

void TDeviceManager::SaveRecordOf(TScopeDeviceBase& scope) {
  const TFileResult result = ProgramServices().SpectrumFiles().SaveSpectrum(scope.m_Spectrum);
  if (result) return;
  const std::string text = scope.GetFriendlyName() + ": " + result.Message;
  WriteDebugLog("TDeviceManager.SaveRecordOf > " + text);
  ProgramServices().AddIssueLogLine(text);
}

std::vector<TScopeDeviceBase*> TDeviceManager::DeviceWithSlaves(uintptr_t deviceId) {
  std::vector<TScopeDeviceBase*> result;
  TScopeDeviceBase* scope = AsScope(FindDeviceById(deviceId));
  if (scope == nullptr) return result;
  result.push_back(scope);
  if (scope->DeviceLinkMode != kLinkMaster) return result;
  for (TScopeDeviceBase* other : Scopes())
    if (other->DeviceLinkMode == kLinkSlave) result.push_back(other);
  return result;
}

void TDeviceManager::SaveDeviceSpectrum(uintptr_t deviceId) {
  const std::vector<TScopeDeviceBase*> scopes = DeviceWithSlaves(deviceId);
  if (scopes.empty() || !UsePeriodicSaveFolder()) return;
  for (TScopeDeviceBase* scope : scopes) SaveRecordOf(*scope);
}

void TDeviceManager::SaveAllSpectra() {
  if (!UsePeriodicSaveFolder()) return;
  for (TScopeDeviceBase* scope : Scopes()) SaveRecordOf(*scope);
}

void TDeviceManager::SaveDeviceReference(uintptr_t deviceId) {
  for (TScopeDeviceBase* scope : DeviceWithSlaves(deviceId)) {
    TMultiplexerBase* multiplexer = FindMultiplexerOf(*scope);
    scope->SaveReference(multiplexer != nullptr ? multiplexer->CurrentPosition() : 0);
  }
}

void TDeviceManager::SaveDeviceDark(uintptr_t deviceId) {
  for (TScopeDeviceBase* scope : DeviceWithSlaves(deviceId)) {
    // A dark takes several scans: an input held high must not restart it after every one, or it would
    // never be stored.
    if (scope->DarkState() == kDarkPending) continue;
    TMultiplexerBase* multiplexer = FindMultiplexerOf(*scope);
    scope->SaveDark(multiplexer != nullptr ? multiplexer->CurrentPosition() : 0);
  }
}

}  // namespace lumetra8
