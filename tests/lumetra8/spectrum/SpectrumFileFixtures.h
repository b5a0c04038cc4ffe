#pragma once
// Native and previous-version spectrum files written value by value for the open dialog and converter
// tests, with known serials, save times, comments and pixel values.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "SharedSource/DateTimeValue.h"
#include "files/SpectrumFileIO.h"

namespace lumetra8::test {

inline TDateTime At(int day, int hour, int minute, int second) {
  return *TryEncodeDateTime({2024, 3, day, hour, minute, second, 0});
}

// One spectrum of `pixels` pixels (first .. first + pixels - 1) saved at `when`; pixel p holds 1000 + p.
inline osp8spectrum Spectrum(const std::string& serial, uint8_t measType, TDateTime when, const std::string& comment,
                             int pixels = 50, int first = 0) {
  osp8spectrum s;
  s.MeasType = measType;
  for (size_t i = 0; i < serial.size() && i < 10; ++i) s.Identity.m_SerialNumber[i] = serial[i];
  s.MeasConfig.m_StartPixel = uint16_t(first);
  s.MeasConfig.m_StopPixel = uint16_t(first + pixels - 1);
  s.MeasConfig.m_IntegrationTime = 10;
  s.MeasConfig.m_NrAverages = 1;
  s.WavelengthCoefficients = {300, 0.5, 0, 0, 0};
  s.SaveDate = PackDateTimeValue(when);
  for (size_t i = 0; i < comment.size(); ++i) s.Comment[i] = comment[i];
  s.Comment[kCommentLength - 1] = char(DecodeDateTime(when).Second);
  for (int i = 0; i < pixels; ++i) {
    s.Wavelength.push_back(float(300 + 0.5 * (first + i)));
    s.Scope.push_back(float(1000 + first + i));
    s.Dark.push_back(100);
    s.Reference.push_back(3000);
  }
  return s;
}

inline bool SaveNative(const std::filesystem::path& file, const osp8spectrum& s) {
  return bool(TSpectrumFileIO::SaveConvertedSpectrum(file.string(), s));
}

inline std::string ReadWhole(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A previous-version scope file: marker, serial, coefficients 350 + 0.5 p, pixel range, the samples
// (level + p) and the trailer.
inline void WriteLegacy(const std::filesystem::path& file, const std::string& serial, int first, int last, float level,
                        float timeStamp = 100) {
  std::vector<float> v(100, 0.0f);
  v[0] = 70;
  for (size_t i = 0; i < 9 && i < serial.size(); ++i) v[1 + i] = float(serial[i]);
  v[74] = 350;
  v[75] = 0.5f;
  v[79] = float(first);
  v[80] = float(last);
  v[89] = timeStamp;
  for (int p = first; p <= last; ++p) v.push_back(level + float(p));
  v.insert(v.end(), {12.5f, 2, 0});
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(v.data()), std::streamsize(v.size() * 4));
}

}  // namespace lumetra8::test
