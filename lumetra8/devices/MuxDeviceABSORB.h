#pragma once
// The two-channel absorbance switch (device kind 5): output 7 of common channel 0's
// spectrometer; it serves the automatic drift correction with its default sequence.

#include <string>

#include "devices/MuxSwitchBase.h"

namespace lumetra8 {

class TMuxDeviceABSORB : public TMuxSwitchBase {
 public:
  explicit TMuxDeviceABSORB(const OspIdentityType& identity);
};

}  // namespace lumetra8
