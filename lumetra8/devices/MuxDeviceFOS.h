#pragma once
// The two-position inline fibre switch (device kind 3): output 7 of its parent spectrometer
// chooses the upper (on) or lower (off) channel.

#include <string>

#include "devices/MuxSwitchBase.h"

namespace lumetra8 {

class TMuxDeviceFOS : public TMuxSwitchBase {
 public:
  explicit TMuxDeviceFOS(const OspIdentityType& identity);

  void LoadSettingsFromXML(const std::string& fileName, const std::string& root, const std::string& node) override;
  void SaveSettingsToXML(const std::string& fileName, const std::string& root, const std::string& node) override;
  // The spectrometer whose output switches (key "Parent").
  void SetParentDevice(TScopeDeviceBase* device) { SetParent(device); }
};

}  // namespace lumetra8
