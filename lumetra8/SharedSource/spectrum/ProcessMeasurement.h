#pragma once
// The value of a band of a spectrum between two wavelengths (or wavenumbers): its integral times a
// factor, or its average. Each graph series owns one; the object keeps nothing.
// The integral (BandIntegral, the one every band value of the program comes from): trapezoids between
// the whole pixels inside the band, and from each band end to its next whole pixel that distance times
// the value at the end. A band with no whole pixel inside (both ends between the same two pixels) is the
// trapezoid between its two ends. A band typed from its stop to its start is the same band. The average
// is the integral over the band's width + 1 in the axis' own units.

#include <array>
#include <functional>
#include <span>

namespace lumetra8 {

// The integral of `values` over the band between the fractional pixels `lower` <= `upper`, on an axis
// that rises with the pixels: axisAt(i) at the whole pixel i, `atLower` and `atUpper` at the band's
// ends. The values at the ends are interpolated; nothing outside `values` is read for ends inside it.
double BandIntegral(std::span<const double> values, double lower, double upper, double atLower, double atUpper,
                    const std::function<double(int)>& axisAt);

// The average of a band whose start is its stop, at the fractional pixel `pixel`: the spectrum's value
// there, the limit of the average of ever narrower bands around it. The band markers of the spectrum
// window and the history channels both take it, so a band of no width reads the same in both.
double PointBandAverage(std::span<const double> values, double pixel);

class TProcessMeasurement {
 public:
  // Band between the wavelengths Lower and Upper (nm, either way round) over pixels First..Last; 0 when a
  // bound lies outside the spectrum's wavelengths or the arrays do not reach Last. The average of a band
  // whose start is its stop is PointBandAverage.
  double IntegrateRange(int First, int Last, bool Average, std::span<const double> Values,
                        std::span<const double> Wavelengths, double Factor, double Upper, double Lower) const;
  // The same on a wavenumber axis (cm^-1); Lower and Upper are fractional pixel positions (either way
  // round) and the five coefficients give the wavelength at such a position (all five 0: the table gives
  // it, interpolated). 0 when a bound lies outside the arrays.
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
