/*
 * Holds the constant table of the irradiance parameters' names and units, with small lookups over
 * parameter ids. An id doubles as the index into the name table, the calculation table and the
 * flag array, and a compile-time check holds the name table to that rule. The text lookups accept
 * any id, while the AnyInUse scans need a range inside 0..68.
 */
#include "calculations/irradiance/IrradParameters.h"

namespace lumetra8::irradiance {

namespace {

// clang-format off
constexpr std::array<TIrradParameterName, kIrradParameterCount> kNames{{
    {0, "SmallX", ""},
    {1, "SmallY", ""},
    {2, "SmallZ", ""},
    {3, "BigX", ""},
    {4, "BigY", ""},
    {5, "BigZ", ""},
    {6, "u", ""},
    {7, "v", ""},
    {8, "ColorTemp", "Kelvin"},
    {9, "CRI Ra", ""},
    {10, "CRI R1", ""},
    {11, "CRI R2", ""},
    {12, "CRI R3", ""},
    {13, "CRI R4", ""},
    {14, "CRI R5", ""},
    {15, "CRI R6", ""},
    {16, "CRI R7", ""},
    {17, "CRI R8", ""},
    {18, "CRI R9", ""},
    {19, "CRI R10", ""},
    {20, "CRI R11", ""},
    {21, "CRI R12", ""},
    {22, "CRI R13", ""},
    {23, "CRI R14", ""},
    {24, "CQS Qa", ""},
    {25, "CQS Q1", ""},
    {26, "CQS Q2", ""},
    {27, "CQS Q3", ""},
    {28, "CQS Q4", ""},
    {29, "CQS Q5", ""},
    {30, "CQS Q6", ""},
    {31, "CQS Q7", ""},
    {32, "CQS Q8", ""},
    {33, "CQS Q9", ""},
    {34, "CQS Q10", ""},
    {35, "CQS Q11", ""},
    {36, "CQS Q12", ""},
    {37, "CQS Q13", ""},
    {38, "CQS Q14", ""},
    {39, "CQS Q15", ""},
    {40, "Dominant Wavelength", "nm"},
    {41, "Complimentary Dom. Wavel.", "nm"},
    {42, "Purity", ""},
    {43, "Radiant Flux (Outside)", "\u00b5Watt"},
    {44, "Energy Emitted (Outside)", "\u00b5Joule"},
    {45, "Radiant Intensity", "\u00b5Watt/sr"},
    {46, "Radiant Energy", "\u00b5Joule/sr"},
    {47, "Radiant Flux (Inside)", "\u00b5Watt"},
    {48, "Energy Emitted (Inside)", "\u00b5Joule"},
    {49, "Power Received", "\u00b5Watt"},
    {50, "Energy Received", "\u00b5Joule"},
    {51, "Irradiance", "\u00b5Watt/cm2"},
    {52, "Energy/cm2", "\u00b5Joule/cm2"},
    {53, "Photon Flux/m2", "\u00b5Mol/s.m2"},
    {54, "Photon Flux", "\u00b5Mol/s"},
    {55, "Photons/m2", "\u00b5Mol/m2"},
    {56, "Photons", "\u00b5Mol"},
    {57, "Luminous Intensity", "Candela"},
    {58, "Luminous Flux (Outside)", "Lumens"},
    {59, "Luminous Flux (Inside)", "Lumens"},
    {60, "Illuminance", "Lux"},
    {61, "Luminous Flux (Received)", "Lumens"},
    {62, "Center Wavelength", "nm"},
    {63, "Amplitude at Center Wavelength", ""},
    {64, "Centroid", "nm"},
    {65, "Amplitude at Centroid", ""},
    {66, "Absolute Peak", "nm"},
    {67, "Amplitude at Peak", ""},
    {68, "FWHM", ""},
}};
// clang-format on

constexpr bool IdsAreIndexes() {
  // Compares each entry's Id with its position. With the row of id 9 placed before that of id 8, i
  // = 8 would meet Id 9 and give false.
  for (int i = 0; i < kIrradParameterCount; ++i)
    if (kNames[size_t(i)].Id != i) return false;
  return true;
}
// Stops the build when a row is out of place. A missing last row fails too: it would be
// zero-filled, and Id 0 differs from 68.
static_assert(IdsAreIndexes());

}  // namespace

const std::array<TIrradParameterName, kIrradParameterCount>& IrradParameterNames() { return kNames; }

// The bounds test comes first, so -1 or 69 gives an empty text without touching the table. The
// view points at a string literal and stays valid for the whole run.
std::string_view ParameterName(int id) { return id >= 0 && id < kIrradParameterCount ? kNames[size_t(id)].Name : ""; }

std::string_view ParameterUnit(int id) { return id >= 0 && id < kIrradParameterCount ? kNames[size_t(id)].Unit : ""; }

// Both ends are included, and a first above last gives false.
bool AnyInUse(const TIrradParameters& table, int first, int last) {
  for (int id = first; id <= last; ++id)
    if (table[size_t(id)].InUse) return true;
  return false;
}

bool AnyInUse(const std::array<bool, kIrradParameterCount>& flags, int first, int last) {
  for (int id = first; id <= last; ++id)
    if (flags[size_t(id)]) return true;
  return false;
}

// The defaults come from the member initialisers of IrradParameter: distance 1 m, geometry 4 pi,
// wavelength limits 0, status not computed.
TIrradParameters DefaultParameters() { return TIrradParameters{}; }

}  // namespace lumetra8::irradiance
