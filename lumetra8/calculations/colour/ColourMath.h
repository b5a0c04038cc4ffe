#pragma once
// The colour math of the object-colour window and the colour history channels: 81 reflectance samples
// from a spectrum record for the object-colour library, and a displayable colour of an L*a*b* triple
// for the swatches (fixed primaries, white and gamma; for the screen only, never for saved numbers).
//
// Every routine may be called from any thread; they share only the two matrices, computed once.

#include <array>
#include <cstdint>

#include "SharedSource/records/PlugSpectrumType.h"

namespace lumetra8 {

inline constexpr int kVisibleSamples = 81;  // 380, 385 ... 780 nm
using TVisibleSamples = std::array<float, kVisibleSamples>;

// red + green * 256 + blue * 65536, red in the low byte.
using TPackedColour = uint32_t;

// Computes the linear-RGB-to-XYZ matrix and its inverse once (thread-safe); LabToColor runs it when
// nothing has.
void InitColorMatrix();

// The colour of an L*a*b* triple. Never fails: a component that comes out as NaN shows as 0, one that
// comes out infinite as 255, whatever the input.
TPackedColour LabToColor(double L, double a, double b);

// Black or white per component: 255 where the colour's component is below 129, else 0.
TPackedColour ContrastTextColor(TPackedColour colour);

// The fractional pixel (absolute pixel number) of a wavelength within the record's measured pixels
// start..stop: start at or below the start pixel's wavelength (within 1e-4 nm), stop above the stop
// pixel's, else linear between the two pixels around it. 0 for a record whose stop pixel lies before
// its start pixel or at or past its pixel count or wavelength count.
float PixelOfWavelength(const PlugSpectrumType& spectrum, double wavelength);

// The reflectance of the record's last scan at 380, 385 ... 780 nm, linear between the pixels around
// each wavelength strictly inside the measured pixels; 0 elsewhere, and 81 zeros for a record whose
// pixel range is not usable (see PixelOfWavelength).
TVisibleSamples ResampleVisibleSpectrum(const PlugSpectrumType& spectrum);

// The samples above with what they rest on: whether the last scan could be read as reflectance at all,
// and which samples lie inside the measured pixels (the others are the zeros above, not measurements).
struct TVisibleResampling {
  TVisibleSamples Samples{};
  bool Processed = false;  // false: no scan, an unusable pixel range, or no reflectance of the scan
  int FirstMeasured = -1;  // index of the first and last sample inside the measured pixels; -1: none
  int LastMeasured = -1;
  double From = 0, To = 0;  // nm of the first and last measured pixel, for a usable pixel range
};
TVisibleResampling ResampleVisible(const PlugSpectrumType& spectrum);

}  // namespace lumetra8
