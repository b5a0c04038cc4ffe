#pragma once
// The spectrum record types every part of the program shares.

#include "CorrectionSettings.h"
#include "MeasurementType.h"
#include "Osp8Spectrum.h"
#include "PlugSpectrumType.h"
#include "StoreToRamArrayType.h"
