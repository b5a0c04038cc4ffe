#pragma once
// Records and helpers the object-colour tests share: spectra of a known reflectance, files read and
// written whole, and a Python helper that reads exported files independently.

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "SharedSource/records/MeasurementType.h"
#include "SharedSource/records/PlugSpectrumType.h"

namespace lumetra8::colour::test {

namespace fs = std::filesystem;

// A reddish sample: high reflectance at the long wavelengths.
inline double RedReflectance(double nm) { return nm > 600 ? 0.8 : 0.08; }
inline double GreyReflectance(double) { return 0.4; }

// Dark 100, reference 1,100 and the scan 100 + 1,000 R(wavelength): 2,048 pixels from 350 nm at 0.25 nm.
inline PlugSpectrumType ReflectanceRecord(const std::function<double(double)>& R, const std::string& serial = "COLA") {
  PlugSpectrumType s;
  s.MeasType = MT_SCOPE;
  s.PixelCount = 2048;
  s.ScanCount = 1;
  s.MeasConfig.m_StartPixel = 0;
  s.MeasConfig.m_StopPixel = 2047;
  s.Wavelength.resize(2048);
  s.Dark.assign(2048, 100);
  s.Reference.assign(2048, 1100);
  s.Scans.assign(1, std::vector<double>(2048, 0));
  s.TimeStamps.assign(1, 0);
  for (int p = 0; p < 2048; ++p) {
    s.Wavelength[size_t(p)] = 350 + 0.25 * p;
    s.Scans[0][size_t(p)] = 100 + 1000 * R(s.Wavelength[size_t(p)]);
  }
  for (size_t i = 0; i < serial.size() && i < sizeof s.Identity.m_SerialNumber; ++i)
    s.Identity.m_SerialNumber[i] = serial[i];
  return s;
}

// 40 % grey as a spectrometer of 2,048 pixels over `from` .. `to` nm sees it.
inline PlugSpectrumType GreyOver(double from, double to, const std::string& serial = "COLA") {
  PlugSpectrumType s = ReflectanceRecord(GreyReflectance, serial);
  for (int p = 0; p < 2048; ++p) s.Wavelength[size_t(p)] = from + (to - from) * p / 2047.0;
  return s;
}

inline std::string ReadBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteBytes(const fs::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Runs a Python script with `argument` and gives what it printed.
inline std::string RunPython(const fs::path& folder, const std::string& script, const std::string& argument) {
  const fs::path file = folder / "reader.py";
  WriteBytes(file, script);
  const std::string command = "/usr/bin/python3 '" + file.string() + "' '" + argument + "' 2>&1";
  std::string output;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    std::array<char, 4096> buffer{};
    size_t n = 0;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) output.append(buffer.data(), n);
    ::pclose(pipe);
  }
  return output;
}

}  // namespace lumetra8::colour::test
