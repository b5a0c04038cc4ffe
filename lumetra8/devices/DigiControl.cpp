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
      m_Manager.Ask({TRunCommand::SaveReference, device.DeviceId, {}, {}, TAskedBy::DigitalInput});
      break;
    case kActionSaveAllReference:
      m_Manager.Ask({TRunCommand::SaveReference, 0, {}, {}, TAskedBy::DigitalInput});
      break;
    case kActionSaveDeviceDark:
      m_Manager.Ask({TRunCommand::SaveDark, device.DeviceId, {}, {}, TAskedBy::DigitalInput});
      break;
    case kActionSaveAllDark:
      m_Manager.Ask({TRunCommand::SaveDark, 0, {}, {}, TAskedBy::DigitalInput});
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
  TellInputSaveFailures({"no folder is set to save spectra in (Options, \"Save Spectra Periodically\")."});
  return false;
}

std::string TDeviceManager::SaveRecordOf(TScopeDeviceBase& scope) {
  const TFileResult result = ProgramServices().SpectrumFiles().SaveSpectrum(scope.m_Spectrum);
  return result ? std::string() : scope.GetFriendlyName() + ": " + result.Message;
}

void TDeviceManager::SaveRecordsOf(const std::vector<TScopeDeviceBase*>& scopes) {
  std::vector<std::string> failures;
  for (TScopeDeviceBase* scope : scopes)
    if (std::string failure = SaveRecordOf(*scope); !failure.empty()) failures.push_back(std::move(failure));
  TellInputSaveFailures(failures);
}

void TDeviceManager::TellInputSaveFailures(const std::vector<std::string>& failures) {
  if (failures.empty()) m_ToldInputSaveFailures.clear();
  for (const std::string& failure : failures) {
    const std::string text = "Unable to save spectrum data: " + failure;
    // Told as measuring goes on: a note that waits for no answer, beside the report window's line.
    if (m_ToldInputSaveFailures.insert(failure).second)
      ReportSaveFailure(text);
    else
      WriteDebugLog("TDeviceManager.SaveOnInput > " + text);
  }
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
  SaveRecordsOf(scopes);
}

void TDeviceManager::SaveAllSpectra() {
  if (!UsePeriodicSaveFolder()) return;
  SaveRecordsOf(Scopes());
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
