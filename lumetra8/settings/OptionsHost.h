#pragma once
// What the global options dialog needs from the program above it: the application's automatic-saving
// switch and its change notices, the default line width, and handing the options to every started
// application. The main window implements it over the application settings and the application
// manager; tests use the in-memory one. GUI thread only.

#include <cstdint>
#include <vector>

#include "SharedSource/Delegate.h"
#include "SharedSource/OptionsRecord.h"

namespace lumetra8 {

class TOptionsHost {
 public:
  virtual ~TOptionsHost() = default;

  virtual bool IsAutoSaveSpectra() = 0;
  // Switches automatic saving; the host raises AutoSaveChanged (and hands the count to the device
  // manager, which is the host's business).
  virtual void SetAutoSaveSpectra(bool enabled) = 0;
  // Raised with (sender, value) whenever automatic saving is switched: value >= 0 on, < 0 off.
  virtual TValueList& AutoSaveChanged() = 0;
  // Stores the default spectral line width (1 .. 9) for the next start.
  virtual void SaveLineWidth(int32_t width) = 0;
  // Sends the whole options record to every started application.
  virtual void SendOptions(const OptionsRecordType& options) = 0;
};

// The host of tests: remembers what it was asked, raises the change notice like the program does.
class TMemoryOptionsHost : public TOptionsHost {
 public:
  bool IsAutoSaveSpectra() override { return AutoSave; }
  void SetAutoSaveSpectra(bool enabled) override;
  TValueList& AutoSaveChanged() override { return m_AutoSaveChanged; }
  void SaveLineWidth(int32_t width) override { LineWidths.push_back(width); }
  void SendOptions(const OptionsRecordType& options) override { Sent.push_back(options); }

  bool AutoSave = false;
  std::vector<int32_t> LineWidths;
  std::vector<OptionsRecordType> Sent;

 private:
  TValueList m_AutoSaveChanged;
};

}  // namespace lumetra8
