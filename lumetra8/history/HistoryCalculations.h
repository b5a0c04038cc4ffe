#pragma once
// The values of the function types 3 (irradiance parameter) and 4 (colour parameter) for the history
// channels' services, computed by the calculations the irradiance and object-colour windows use.

#include "history/HistoryServices.h"

namespace lumetra8 {

// Sets IrradianceValue and ColourValues and keeps the other members.
void AddHistoryCalculations(THistoryServices& services);

}  // namespace lumetra8
