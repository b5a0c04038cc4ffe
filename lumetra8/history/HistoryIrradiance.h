#pragma once
// A history channel's irradiance parameter (function type 3): the table of the 69 parameters as the
// channel settings, the value axis and the ".dat" files name them, and the value of one parameter for
// a device's stored spectrum, computed by the calculations the irradiance window uses.
//
// Qt-free and without global state: any number of history threads compute at once. A calculation
// reads the device only through copies taken under its entry lock.

#include <cstdint>
#include <string>
#include <string_view>

#include "calculations/irradiance/IrradParameters.h"
#include "history/HistoryServices.h"

namespace lumetra8 {

class TDevice;

// A read-only view of the irradiance core's table (names and units in English, UTF-8; the files take
// them as Windows-1252), with the groups the channel settings show controls for.
class THistoryIrradianceParameters {
 public:
  static constexpr int kCount = irradiance::kIrradParameterCount;
  enum class TGroup { Colour, Radiometric, Photometric, Peak };

  uint16_t Id(int index) const;
  std::string_view Name(int index) const;
  std::string_view Unit(int index) const;
  TGroup Group(int index) const;
  // The settings dialog's three visibility sets.
  bool ShowsObserver(int index) const;         // 0-42
  bool ShowsWavelengthRange(int index) const;  // 43-56 and 62-68
  bool ShowsEmittance(int index) const;        // 43-46 and 57-68
};
const THistoryIrradianceParameters& HistoryIrradianceParameters();

struct THistoryIrradianceInputs {
  uint8_t irradparam = 0;
  uint8_t observer = 0;
  double fromnm = 0;
  double tonm = 0;
  double distance = irradiance::kDefaultDistance;
  double geometry = irradiance::kDefaultGeometry;
};

// The parameter's value for the device's last spectrum, processed as absolute irradiance with the
// device's intensity calibration (whatever measure mode the channel holds); NaN with the reason when
// the spectrum cannot be processed (no scan, no calibration) or the irradiance library marks the
// value invalid.
THistoryComputedValue HistoryIrradianceValue(TDevice& device, const THistoryIrradianceInputs& inputs);

}  // namespace lumetra8
