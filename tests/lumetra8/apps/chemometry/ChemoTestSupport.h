#pragma once
// Spectra and calibrator tables for the chemometry tests: 0.5 nm per pixel from 300 nm, dark,
// reference and scan chosen for a known absorbance.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "SharedSource/records/PlugSpectrumType.h"
#include "apps/chemometry/ChemoCalibrationFit.h"

namespace lumetra8::chemometry::test {

inline constexpr double kFirstWavelength = 300.0;
inline constexpr double kNmPerPixel = 0.5;

inline double WavelengthOf(int pixel) { return kFirstWavelength + kNmPerPixel * pixel; }

// A spectrum whose absorbance at pixel p is absorbance(p).
template <class Absorbance>
PlugSpectrumType MakeSpectrumWith(int pixels, Absorbance absorbance) {
  PlugSpectrumType s;
  s.MeasType = 2;
  s.PixelCount = static_cast<uint32_t>(pixels);
  s.MeasConfig.m_StartPixel = 0;
  s.MeasConfig.m_StopPixel = static_cast<uint16_t>(pixels - 1);
  s.MeasConfig.m_IntegrationTime = 10;
  s.MeasConfig.m_NrAverages = 1;
  s.WavelengthCoefficients = {kFirstWavelength, kNmPerPixel, 0, 0, 0};
  s.ScanCount = 1;
  s.TimeStamps = {1000};
  s.Scans.assign(1, std::vector<double>(size_t(pixels)));
  for (int p = 0; p < pixels; ++p) {
    s.Wavelength.push_back(WavelengthOf(p));
    const double dark = 1000 + 3 * std::sin(p * 0.7);
    const double light = 20000 + 8000 * std::sin(p * 0.01);
    s.Dark.push_back(dark);
    s.Reference.push_back(dark + light);
    s.Scans[0][size_t(p)] = dark + light * std::pow(10.0, -absorbance(p));
  }
  return s;
}

// Absorbance varying over the pixels, with a pixel whose reference holds no light (385) and one whose
// sample holds none (390): both guards lie in the 500 ± 10 nm window.
inline PlugSpectrumType MakeSpectrum(int pixels) {
  PlugSpectrumType s = MakeSpectrumWith(pixels, [](int p) { return 0.3 + 0.2 * std::sin(p * 0.05); });
  if (pixels > 390) {
    s.Reference[385] = s.Dark[385] + 0.0005;
    s.Scans[0][390] = s.Dark[390];
  }
  return s;
}

// The same absorbance at every pixel.
inline PlugSpectrumType MakeUniformSpectrum(int pixels, double absorbance) {
  return MakeSpectrumWith(pixels, [absorbance](int) { return absorbance; });
}

struct TCalibrationSet {
  std::vector<double> X;
  std::vector<double> Y;
  std::vector<TCalibratorTexts> Rows;
};

// n points near 3 + 12 A + 4 A², absorbances 0.05 .. 0.95, written with every digit.
inline TCalibrationSet MakeCalibrationSet(int n) {
  TCalibrationSet set;
  for (int i = 0; i < n; ++i) {
    const double x = 0.05 + 0.9 * i / std::max(n - 1, 1) + 0.003 * std::sin(i);
    const double y = 3 + 12 * x + 4 * x * x + 0.05 * std::sin(3 * i + 1);
    char xs[40], ys[40];
    std::snprintf(xs, sizeof(xs), "%.17g", x);
    std::snprintf(ys, sizeof(ys), "%.17g", y);
    set.X.push_back(std::strtod(xs, nullptr));
    set.Y.push_back(std::strtod(ys, nullptr));
    set.Rows.push_back({xs, ys});
  }
  return set;
}

}  // namespace lumetra8::chemometry::test
