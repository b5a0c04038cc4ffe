#pragma once
// The options dialog's host in the program: automatic saving and the default line width through the
// application settings, the options record to every started application through the application
// manager. The settings are looked up at each call, since the main window makes and frees them.
// GUI thread only.

#include <functional>

#include "settings/OptionsHost.h"

namespace lumetra8 {

class TXMLApplicationSettings;

class TProgramOptionsHost : public TOptionsHost {
 public:
  explicit TProgramOptionsHost(std::function<TXMLApplicationSettings*()> settings);

  bool IsAutoSaveSpectra() override;
  void SetAutoSaveSpectra(bool enabled) override;
  TValueList& AutoSaveChanged() override;
  // Into "appsettings.xml" of the settings' data folder; the current experiment stays current.
  void SaveLineWidth(int32_t width) override;
  void SendOptions(const OptionsRecordType& options) override;

 private:
  std::function<TXMLApplicationSettings*()> m_Settings;
  // Answered while there are no settings, so that the dialog always has a list to join.
  TValueList m_NoSettings;
};

}  // namespace lumetra8
