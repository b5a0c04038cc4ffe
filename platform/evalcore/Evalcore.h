#pragma once
// Our own calculation library: the per-pixel spectrum calculations that the spectrum record
// conversions hand a filled input block to.
//
// Every routine computes result[p] for p = first..last of the input (whole pixel numbers carried as
// doubles) and leaves the other entries of result alone. result holds kEvalResultPixels values.
//
// Choices this library makes (the callers rely only on one finite value per pixel of the range):
// - Absorbance is log10((reference - dark) / (sample - dark)); it is 0 where either difference is
//   not above kEvalMinDifference counts (a log of a non-positive ratio has no meaning).
// - Transmittance and reflectance are 100 (sample - dark) / (reference - dark) percent. Only the
//   divisor is guarded: where |reference - dark| is below kEvalMinDifference the reference carries no
//   signal and the value is 0. The sample difference needs no guard; a small one gives a small value.
// - Relative irradiance is the transmittance ratio (with the same guard) times the spectral radiance
//   of a black body at the lamp's colour temperature (Planck's law), normalised so that the black
//   body's largest value over the range's wavelengths is 100 %: a sample equal to the reference reads 100 at the pixel where the
//   lamp is brightest. Pixels whose wavelength is not above 0 nm read 0.
//
// Results: 0 on success; kEvalBadRange when the pixel range is not a whole-number range inside
// 0..kEvalResultPixels-1 (nothing is written); kEvalBadTemperature when the colour temperature is not
// a positive finite number (the range is written with zeros).

#include <cstdint>
#include <span>

namespace evalcore {

inline constexpr int kEvalInputPixels = 4100;
inline constexpr int kEvalResultPixels = 4096;
inline constexpr double kEvalMinDifference = 0.001;

inline constexpr int32_t kEvalOk = 0;
inline constexpr int32_t kEvalBadRange = -1;
inline constexpr int32_t kEvalBadTemperature = -2;

// The input block, 131,712 bytes; its offsets are part of the library's interface.
struct EvalcoreSpectrumType {
  uint8_t Reserved0[8];
  double FirstPixel;
  double LastPixel;
  uint8_t Reserved24[488];
  double Wavelength[kEvalInputPixels];
  double Scope[kEvalInputPixels];
  double Dark[kEvalInputPixels];
  double Reference[kEvalInputPixels];
};

int32_t CalculateAbsorbance(const EvalcoreSpectrumType& input, double* result);
int32_t CalculateTransmittanceReflectance(const EvalcoreSpectrumType& input, double* result);
int32_t CalculateRelativeIrradiance(double colorTemperature, const EvalcoreSpectrumType& input, double* result);

// ---- Spline ------------------------------------------------------------------------------------
// CalcSpline resamples a curve for drawing: the natural cubic spline (second derivative 0 at both
// ends) through the knots (x[i], y[i]), i = first..last, evaluated at `subdivisions` equal steps per
// knot interval and at the last knot, so the result has (last - first) * s + 1 points, x ascending.
// s starts at `subdivisions` and is lowered (never below 1) until the points fit the 4096-entry
// result buffers of the callers; count receives the number of points.
//
// A non-zero result writes nothing (neither the buffers nor count): fewer than two knots, a range
// of 4096 intervals or more, a range outside the input arrays, subdivisions below 1, output buffers
// shorter than the points, x not strictly ascending, or a knot that is not a finite number.
inline constexpr int32_t kSplineMaxPoints = 4096;
inline constexpr int16_t kSplineBadRange = -1;
inline constexpr int16_t kSplineBadInput = -2;

int16_t CalcSpline(const int16_t& subdivisions, const int32_t& first, const int32_t& last, std::span<const double> x,
                   std::span<const double> y, std::span<double> xOut, std::span<double> yOut, int16_t& count);

}  // namespace evalcore
