#include "main/ProgramOptionsHost.h"

#include <filesystem>
#include <string>
#include <utility>

#include "main/ApplicationSettings.h"
#include "host/PlugInManager.h"

namespace lumetra8 {

TProgramOptionsHost::TProgramOptionsHost(std::function<TXMLApplicationSettings*()> settings)
    : m_Settings(std::move(settings)) {}

bool TProgramOptionsHost::IsAutoSaveSpectra() {
  TXMLApplicationSettings* settings = m_Settings ? m_Settings() : nullptr;
  return settings != nullptr && settings->IsAutoSaveSpectra();
}

void TProgramOptionsHost::SetAutoSaveSpectra(bool enabled) {
  if (TXMLApplicationSettings* settings = m_Settings ? m_Settings() : nullptr) settings->SetAutoSaveSpectra(enabled);
}

TValueList& TProgramOptionsHost::AutoSaveChanged() {
  TXMLApplicationSettings* settings = m_Settings ? m_Settings() : nullptr;
  return settings != nullptr ? settings->AutoSaveChanged : m_NoSettings;
}

void TProgramOptionsHost::SaveLineWidth(int32_t width) {
  TXMLApplicationSettings* settings = m_Settings ? m_Settings() : nullptr;
  if (settings == nullptr) return;
  // Writing the width names the written file as the experiment file; the experiment the user works in
  // is not the application settings file, so it is put back.
  const std::string experiment = settings->ExperimentFile;
  settings->SaveLineWidth(std::filesystem::path(settings->DataFolder) / "appsettings.xml", width);
  settings->ExperimentFile = experiment;
}

void TProgramOptionsHost::SendOptions(const OptionsRecordType&) {
  // The manager hands on the program's one record, the one the dialog edits.
  if (TPlugInManager* applications = TPlugInManager::Instance()) applications->SendOptions();
}

}  // namespace lumetra8
