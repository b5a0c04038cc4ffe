#pragma once
// The dual-shutter fibre switch (device kind 4): two shutters on outputs of its parent
// spectrometer (the first one's output is a setting, the second is output 4).

#include <string>

#include "devices/MuxSwitchBase.h"

namespace lumetra8 {

class TMuxDeviceFOS_DualShutter : public TMuxSwitchBase {
 public:
  explicit TMuxDeviceFOS_DualShutter(const OspIdentityType& identity);

  void LoadSettingsFromXML(const std::string& fileName, const std::string& root, const std::string& node) override;
  void SaveSettingsToXML(const std::string& fileName, const std::string& root, const std::string& node) override;
  // The spectrometer whose outputs switch (key "Parent").
  void SetParentDevice(TScopeDeviceBase* device) { SetParent(device); }
  // The first shutter's output (key "channel1_ioport"); the second shutter is output 4.
  void SetChannel1Port(int32_t output) { SetFirstOutput(output); }
  int32_t Channel1Port() const { return FirstOutput(); }
};

}  // namespace lumetra8
