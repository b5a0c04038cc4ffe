#include "history/HistoryCalculations.h"

#include "calculations/colour/ColourValues.h"
#include "history/HistoryIrradiance.h"

namespace lumetra8 {

void AddHistoryCalculations(THistoryServices& services) {
  services.IrradianceValue = [](TDevice& device, const THCFRecord& f) {
    return HistoryIrradianceValue(device, THistoryIrradianceInputs{.irradparam = f.irradparam,
                                                                   .observer = f.observer,
                                                                   .fromnm = f.fromnm,
                                                                   .tonm = f.tonm,
                                                                   .distance = f.distance,
                                                                   .geometry = f.geometry});
  };
  services.ColourValues = colour::ColourValues;
}

}  // namespace lumetra8
