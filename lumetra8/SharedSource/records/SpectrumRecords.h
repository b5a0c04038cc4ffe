#pragma once
// The spectrum record types every part of the program shares.

#include "SharedSource/records/CorrectionSettings.h"
#include "SharedSource/records/MeasurementType.h"
#include "SharedSource/records/Osp8Spectrum.h"
#include "SharedSource/records/PlugSpectrumType.h"
#include "SharedSource/records/StoreToRamArrayType.h"
