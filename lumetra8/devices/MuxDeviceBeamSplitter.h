#pragma once
// The beam splitter (device kind 7): two shutters on outputs 7 and 4 of common channel 0's
// spectrometer.

#include <string>

#include "devices/MuxSwitchBase.h"

namespace lumetra8 {

class TMuxDeviceBeamSplitter : public TMuxSwitchBase {
 public:
  explicit TMuxDeviceBeamSplitter(const OspIdentityType& identity);
};

}  // namespace lumetra8
