#pragma once
// The value of a band of a spectrum between two wavelengths (or wavenumbers): its integral times a
// factor, or its average. Each graph series owns one; the object keeps nothing.
// The integral: trapezoids between the whole pixels inside the band, and from each band end to its next
// whole pixel that distance times the value at the end. A band with no whole pixel inside (both ends
// between the same two pixels) is the trapezoid between its two ends. The average is the integral over
// the band's width + 1 in the axis' own units.

#include <array>
#include <span>

namespace lumetra8 {

class TProcessMeasurement {
 public:
  // Band between the wavelengths Lower and Upper (nm) over pixels First..Last; 0 when a bound lies
  // outside the spectrum's wavelengths or the arrays do not reach Last.
  double IntegrateRange(int First, int Last, bool Average, std::span<const double> Values,
                        std::span<const double> Wavelengths, double Factor, double Upper, double Lower) const;
  // The same on a wavenumber axis (cm^-1); Lower and Upper are fractional pixel positions and the five
  // coefficients give the wavelength at such a position (all five 0: the table gives it, interpolated).
  // 0 when a bound lies outside the arrays.
  double IntegrateRangeWavenumber(bool Average, std::span<const double> Values, std::span<const double> Wavelengths,
                                  const std::array<double, 5>& Coefficients, double Factor, double Upper,
                                  double Lower) const;

  // Fractional pixel of wavelength X in First..Last; Status 0, or -1 with the result 0 when X lies
  // outside. A wavelength less than one pixel step below the first counts as the first.
  static double PixelOfWavelength(std::span<const double> Wavelengths, int First, int& Status, int Last, double X);
  // Linear interpolation between the two pixels around Pixel. Nothing outside the array is read: at the
  // last element its own value is returned, and a position before the array or past it gives 0.
  static double InterpolateAt(std::span<const double> Values, int& Status, double Pixel);
};

}  // namespace lumetra8
