#pragma once
// Spectra for the irradiance tests: absolute-irradiance records whose calibration makes the processed
// value equal scan minus dark, filled with CIE F2 (read from the colord-data file at test time), a
// Planckian radiator or a flat spectrum; and the golden table of the parameter names.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "SharedSource/records/MeasurementType.h"
#include "SharedSource/records/PlugSpectrumType.h"
#include "cie/CieTables.h"

namespace lumetra8::irradiance::test {

struct TRecordShape {
  int Pixels = 2048;
  int Start = 0;
  int Stop = -1;  // -1: the last pixel
  double FirstWavelength = 300;
  double Step = 0.35;  // nm per pixel
  float IntegrationTime = 100;
  uint32_t Diameter = 600;
};

// A one-scan absolute-irradiance record: E(wavelength) in uW/cm^2/nm over every pixel, the dark 100,
// the calibration 0.25 at the record's own integration time (so the processed value is E).
inline PlugSpectrumType IrradianceRecord(const std::function<double(double)>& e, const TRecordShape& shape = {}) {
  PlugSpectrumType s;
  s.ScanCount = 1;
  s.MeasType = MT_ABS_IRRADIANCE;
  s.PixelCount = uint32_t(shape.Pixels);
  s.MeasConfig.m_StartPixel = uint16_t(shape.Start);
  s.MeasConfig.m_StopPixel = uint16_t(shape.Stop < 0 ? shape.Pixels - 1 : shape.Stop);
  s.MeasConfig.m_IntegrationTime = shape.IntegrationTime;
  s.IrradCalIntTime = shape.IntegrationTime;
  s.Diameter = shape.Diameter;
  s.WavelengthCoefficients = {shape.FirstWavelength, shape.Step, 0, 0, 0};
  const size_t n = size_t(shape.Pixels);
  s.Wavelength.resize(n);
  s.Dark.assign(n, 100.0);
  s.Reference.assign(n, 0.0);
  s.IrradianceCal.assign(n, 0.25);
  s.Scans.assign(1, std::vector<double>(n, 0.0));
  s.TimeStamps.assign(1, 0);
  for (size_t i = 0; i < n; ++i) {
    s.Wavelength[i] = shape.FirstWavelength + shape.Step * double(i);
    s.Scans[0][i] = 100.0 + e(s.Wavelength[i]);
  }
  return s;
}

// CIE F2 as published (linear between its 5-nm values, 0 outside), scaled to peak near 2 uW/cm^2/nm.
inline std::function<double(double)> F2() {
  const cie::TSampled* f2 = cie::Data().Illuminant(cie::TIlluminant::F2);
  EXPECT_NE(f2, nullptr) << "colord-data's F2 file";
  if (f2 == nullptr) return [](double) { return 0.0; };
  return [f2](double wl) { return cie::SampleLinear(*f2, wl) * 0.1; };
}

// A Planckian radiator, 1 uW/cm^2/nm at 560 nm.
inline std::function<double(double)> Planckian(double kelvin) {
  const double at560 = cie::Planck(560, kelvin);
  return [kelvin, at560](double wl) { return cie::Planck(wl, kelvin) / at560; };
}

inline std::function<double(double)> Flat(double value) {
  return [value](double) { return value; };
}

struct TGoldenName {
  int Id;
  std::string Name;  // Windows-1252 bytes
  std::string Unit;
};

// The golden table of the 69 names and units, as the files hold them.
inline std::vector<TGoldenName> GoldenNames() {
  std::ifstream in(std::filesystem::path(IRRAD_GOLDEN) / "parameter-names.txt", std::ios::binary);
  std::vector<TGoldenName> names;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    const size_t a = line.find(';'), b = line.find(';', a + 1);
    names.push_back({std::stoi(line.substr(0, a)), line.substr(a + 1, b - a - 1), line.substr(b + 1)});
  }
  return names;
}

}  // namespace lumetra8::irradiance::test
