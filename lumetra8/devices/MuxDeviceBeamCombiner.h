#pragma once
// The beam combiner (device kind 6): two shutters on outputs 7 and 4 of common channel 0's
// spectrometer.

#include <string>

#include "devices/MuxSwitchBase.h"

namespace lumetra8 {

class TMuxDeviceBeamCombiner : public TMuxSwitchBase {
 public:
  explicit TMuxDeviceBeamCombiner(const OspIdentityType& identity);
};

}  // namespace lumetra8
