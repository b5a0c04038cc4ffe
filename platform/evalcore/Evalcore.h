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
//   body's largest value over the range's wavelengths is 100 %: a sample equal to the reference reads 100 at the pixel
//   where the lamp is brightest. Pixels whose wavelength is not above 0 nm read 0.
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

// --- Peaks, wavelength matching and regression --------------------------------------------------
// Used by the wavelength calibration and the peak-width application. The choices the callers rely on:
// - A peak is a local maximum of the counts (a flat top counts once, at its middle; the first and the
//   last pixel are never peaks). Its prominence is its height above the higher of the two lowest
//   points that lie between it and the next higher pixel on either side (or the end of the counts);
//   those two lowest points are its bounds. Its quality is prominence / noise, where the noise is
//   1.4826 times the median absolute difference of neighbouring pixels over sqrt(2) (a robust standard
//   deviation of one pixel), at least one count; the differences are taken up to the last non-zero
//   pixel, so an unused tail of the buffer does not hide the noise. A peak is real above quality 1.
// - findpeaks keeps the real peaks below the ceiling (a peak at or above it is saturated), orders them
//   by falling intensity (equal intensities by pixel), and fills records 0.. with at most n of them;
//   the other records of 0..n-1 are zero (quality 0 marks "no peak"). The half-maximum positions are
//   where the counts cross the level halfway between the peak and its higher base, linear between
//   pixels.
// - splinepeaks moves each peak's position to the vertex of the parabola through its top three pixels
//   and its intensity to the vertex's value.
// - findwavelengths gives each peak the wavelength of its position and, as its match, the nearest
//   reference line (slots 0..lastSlot of the table; -1 marks a free slot) within the tolerance, else 0.
// - calculateregression fits y = c0 + c1 x + ... with k coefficients by least squares (QR with column
//   pivoting, x scaled by its largest magnitude so that the powers stay near 1). The standard deviation
//   is sqrt(sum of squared residuals / (n - k)), 0 when n = k; fitted[i] is the fit at x[i],
//   residual[i] = y[i] - fitted[i], maxResidual the largest |residual|. Error 1, and zero outputs, for
//   n < k, k outside 2..5, n outside 1..60, a rank-deficient system or non-finite input.

inline constexpr int32_t kPeakRecordCount = 60;
inline constexpr int32_t kPeakCountsLength = 4096;
inline constexpr int32_t kReferenceSlots = 110;
inline constexpr int32_t kRegressionMaxPoints = 60;
inline constexpr int32_t kEvalBadArgument = -3;

// One peak; the record's layout is part of the library's interface (40 bytes).
struct TPeakRecord {
  float Quality;       // prominence / noise; 0: no peak
  float Position;      // fractional pixel
  int32_t LeftBound;   // pixel
  int32_t RightBound;  // pixel
  float Wavelength;    // nm at Position
  float Matched;       // nm of the matched reference line; 0: none
  float Prominence;    // counts above the higher base
  float Intensity;     // counts
  float LeftHalfMax;   // fractional pixel
  float RightHalfMax;  // fractional pixel
};

// Number of peaks found (0..n), or kEvalBadArgument (n outside 0..kPeakRecordCount, no records or
// counts, a non-finite count); records 0..n-1 are written whenever n is valid.
int32_t findpeaks(int32_t n, int32_t ceiling, const float* counts, TPeakRecord* records);
// kEvalOk, or kEvalBadArgument for n outside 0..kPeakRecordCount.
int32_t splinepeaks(int32_t n, const float* counts, TPeakRecord* records);
// table: kReferenceSlots wavelengths, then kReferenceSlots orders, then kReferenceSlots intensities.
int32_t findwavelengths(int32_t n, TPeakRecord* records, const double* coefficients, const float* table,
                        float tolerance, int32_t lastSlot);
void calculateregression(int32_t n, int32_t k, const double* x, const double* y, double* coefficients, double* fitted,
                         double* residual, double& standardDeviation, double& maxResidual, uint8_t& error);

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
// Absolute irradiance in uW/cm^2/nm: ratio * (Scope - Dark) / (4 Reference), where Reference holds the
// intensity calibration and ratio is the calibration's integration time over the measurement's; 0 where
// |4 Reference| is below kEvalMinDifference. A ratio that is not finite writes zeros over the range and
// gives kEvalBadArgument.
int32_t CalculateAbsoluteIrradiance(double ratio, const EvalcoreSpectrumType& input, double* result);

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
