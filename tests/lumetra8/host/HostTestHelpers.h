/*
 * Builds test data for the application-interface tests: a spectrum whose numbers encode array,
 * scan and pixel, and a device list entry derived from a serial number and an id. MakeSpectrum
 * sizes its arrays from the two counts it is given, so counts and arrays agree, and another seed
 * gives a spectrum that can be told apart.
 */
#pragma once
// Spectra with recognisable values for the application-interface tests.

#include <cstdint>
#include <string>

#include "host/PlugInText.h"
#include "SharedSource/records/PlugSpectrumType.h"

namespace lumetra8::test {

// Every value tells where it stands: pixel p of scan s holds seed * 1e6 + s * 1e4 + p.
inline PlugSpectrumType MakeSpectrum(uint32_t pixels, uint32_t scans, double seed = 1) {
  PlugSpectrumType s;
  s.ScanCount = scans;
  s.PixelCount = pixels;
  s.MeasType = 2;
  s.Reserved5 = 9;
  SetFixedText(s.Comment, "comment " + std::to_string(seed));
  s.Identity.m_SerialNumber[0] = 'S';
  s.MeasConfig.m_StartPixel = 1;
  // With zero pixels the unsigned subtraction would wrap, so the stop pixel falls back to 0.
  s.MeasConfig.m_StopPixel = static_cast<uint16_t>(pixels > 0 ? pixels - 1 : 0);
  s.DetectorTemp = 21.5f;
  s.IrradCalIntTime = 3.5f;
  s.WavelengthCoefficients = {200, 0.5, 1e-5, 0, 0};
  s.LaserWavelength = 785;
  s.Raman = 1;
  s.WhiteReflectance.fill(99.0f);
  s.DstrStatus.m_TotalScans = 77;
  int k = 0;
  for (auto* a :
       {&s.WhiteReflectanceFactor, &s.DarkReflectanceFactor, &s.Wavelength, &s.Dark, &s.Reference, &s.IrradianceCal}) {
    // k runs from 1 to 6 in list order: with seed 8, pixel 3 of Wavelength is 8300003.
    ++k;
    a->resize(pixels);
    for (uint32_t p = 0; p < pixels; ++p) (*a)[p] = seed * 1e6 + k * 1e5 + p;
  }
  s.TimeStamps.resize(scans);
  s.Scans.resize(scans);
  for (uint32_t i = 0; i < scans; ++i) {
    s.TimeStamps[i] = 1000 + i;
    s.Scans[i].resize(pixels);
    for (uint32_t p = 0; p < pixels; ++p) s.Scans[i][p] = seed * 1e6 + i * 1e4 + p;
  }
  return s;
}

inline TDeviceListEntry Entry(const std::string& serial, int32_t id, uint8_t kind = 0) {
  return MakeDeviceListEntry(serial, "name " + serial, id, 1, kind);
}

}  // namespace lumetra8::test
