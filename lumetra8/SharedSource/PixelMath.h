#pragma once
// Wavelength and pixel arithmetic of a spectrometer: the calibration polynomial, fractional pixels,
// interpolation, wavenumbers, Raman shift and photon flux. Tables are indexed by absolute pixel
// number; no routine reads outside the table it is given.

#include <span>

namespace lumetra8 {

// c0 + c1*p + c2*p^2 + c3*p^3 + c4*p^4 (wavelength in nm of pixel p).
double EvaluatePolynomial5(std::span<const double, 5> coefficients, float pixel);

// The fractional pixel at which `wavelength` lies in wavelengths[first..last]. status is 0 when found,
// -1 when the wavelength lies outside the table (result 0).
float FindFractionalPixel(std::span<const double> wavelengths, int first, int last, int& status, double wavelength);

// FindFractionalPixel for a walk: the interval search starts at `cursor` (start it at `first`) and leaves
// it where the wavelength was found. Over a non-decreasing table and non-decreasing wavelengths it gives
// what FindFractionalPixel gives, in one pass over the table for the whole walk.
float FindFractionalPixelFrom(std::span<const double> wavelengths, int first, int last, int& status, double wavelength,
                              int& cursor);

// The fractional position of x in values[first..last]; -1 below and -2 above the range (0.001 slack).
float LocatePixelInRange(std::span<const double> values, int first, int last, double x);

// Linear interpolation between the two pixels around `pixel`. 0 beyond pixel 4095; before the first
// pixel the first value and from the last pixel on the last value.
double InterpolateAtPixel(std::span<const double> values, int& status, float pixel);

// The fractional pixel of a wavenumber (cm^-1) in wavelengths[0..lastPixel], clamped to the table.
double PixelOfWavenumber(std::span<const double> wavelengths, int lastPixel, double wavenumber);

// nm <-> cm^-1; 0 for x <= 1.
double WavelengthToWavenumber(double x);
double WavenumberToWavelength(double x);
// Raman shift in cm^-1 of `wavelength` for the laser line; 0 when the line is not below it.
double RamanShiftOf(double laserWavelength, double wavelength);
double WavelengthOfRamanShift(double laserWavelength, double shift);

// Irradiance in uW/cm^2/nm at `wavelength` nm to photon flux in umol/s/m^2/nm.
double IrradianceToPhotonFlux(double value, double wavelength);

}  // namespace lumetra8
