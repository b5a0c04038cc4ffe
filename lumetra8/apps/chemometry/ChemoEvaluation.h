#pragma once
// From a spectrum to a concentration: the pixel windows of the test's wavelengths, the absorbance
// averaged over them, the corrections and the calibration line. No Qt.

#include <array>
#include <cstdint>
#include <optional>

#include "SharedSource/records/PlugSpectrumType.h"
#include "apps/chemometry/ChemoTestDefine.h"

namespace lumetra8::chemometry {

// Pixel indexes of a wavelength window; Low > High is an empty window.
struct TPixelWindow {
  int32_t Low = 0;
  int32_t Centre = 0;
  int32_t High = 0;
  bool operator==(const TPixelWindow&) const = default;
};

// What the windows were computed from: another device, pixel range, wavelength calibration or test
// wavelength needs them computed again.
struct TWindowSource {
  int32_t DeviceId = 0;
  uint16_t StartPixel = 0;
  uint16_t StopPixel = 0;
  uint32_t PixelCount = 0;
  std::array<double, 5> Coefficients{};
  std::array<float, 3> Wavelengths{};  // primary, width, side (0 when the side is not used)
  bool operator==(const TWindowSource&) const = default;
};
TWindowSource WindowSourceOf(int32_t deviceId, const TTestDefine& test, const PlugSpectrumType& spectrum);

struct TPixelWindows {
  TPixelWindow Primary;
  TPixelWindow Side;
  // Every wavelength lookup succeeded.
  bool Found = false;
};

// The windows of the test's wavelengths in the record's start..stop pixels: the centre rounded to the
// nearest pixel (halves to even), the low end rounded up and the high end truncated, so that the
// window holds only pixels inside the wavelength range. A lookup that fails leaves its pixel 0.
TPixelWindows ComputePixelWindows(const TTestDefine& test, const PlugSpectrumType& spectrum);

// log10((reference - dark) / (sample - dark)); 0 where the reference carries no light over the dark
// (below 0.001 counts), 4 where the sample carries none.
double PixelAbsorbance(double dark, double reference, double sample);

enum class TEvaluationStatus {
  Evaluated,
  Unchanged,     // no scan, or an empty primary window: the last values stay
  NotAvailable,  // the windows do not fit this spectrum: "N.A.", nothing published or recorded
};

struct TEvaluation {
  TEvaluationStatus Status = TEvaluationStatus::Unchanged;
  double Primary = 0;    // mean absorbance over the primary window
  double Side = 0;       // over the side window when the side wavelength is used, else 0
  double Corrected = 0;  // A = primary - side - blank
};

TEvaluation EvaluateSpectrum(const TTestDefine& test, const TPixelWindows& windows, const PlugSpectrumType& spectrum);

// The calibration line at A with the coefficients in single precision; below 0, 0. Nothing when the
// line gives no finite number (a coefficient beyond single precision, such as 1e308): no value at
// all rather than a made-up one.
std::optional<double> ConcentrationOf(const TCalibration& calibration, double corrected);

}  // namespace lumetra8::chemometry
