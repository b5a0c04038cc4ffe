#pragma once
// Spectra with known shapes, a profile folder per test, and SciPy as the independent reference.

#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "lumetra8/SharedSource/TempDir.h"
#include "SharedSource/PixelMath.h"
#include "SharedSource/records/PlugSpectrumType.h"

namespace lumetra8::test {

// A profile folder of the test's own.
class TProfile {
 public:
  TProfile() : m_Env("USERPROFILE", m_Dir.path().string()) {}
  const std::filesystem::path& Path() const { return m_Dir.path(); }

 private:
  TempDir m_Dir;
  EnvGuard m_Env;
};

// A fourth-order calibration like a real spectrometer's: 200 nm to about 1100 nm over 2048 pixels.
inline constexpr std::array<double, 5> kCalibration{200.0, 0.45, 1.2e-5, -3.0e-9, 2.0e-13};

inline std::vector<double> Wavelengths(int pixels, const std::array<double, 5>& c = kCalibration) {
  std::vector<double> w(static_cast<size_t>(pixels));
  for (int i = 0; i < pixels; ++i) w[i] = EvaluatePolynomial5(c, float(i));
  return w;
}

inline double Gaussian(double x, double centre, double sigma, double height) {
  return height * std::exp(-(x - centre) * (x - centre) / (2 * sigma * sigma));
}

// A one-scan record (scope mode) whose scan holds value(wavelength) per pixel.
inline PlugSpectrumType MakeRecord(int pixels, int first, int last, const std::function<double(double)>& value,
                                   const std::string& serial = "SER0000001",
                                   const std::string& name = "Spectrometer A") {
  PlugSpectrumType r;
  r.PixelCount = uint32_t(pixels);
  r.ScanCount = 1;
  r.MeasConfig.m_StartPixel = uint16_t(first);
  r.MeasConfig.m_StopPixel = uint16_t(last);
  r.MeasConfig.m_IntegrationTime = 12.5f;
  r.MeasConfig.m_NrAverages = 3;
  r.WavelengthCoefficients = kCalibration;
  SetFixedText(r.Comment, "test");
  for (size_t i = 0; i < serial.size() && i < 10; ++i) r.Identity.m_SerialNumber[i] = serial[i];
  for (size_t i = 0; i < name.size() && i < 64; ++i) r.Identity.m_UserFriendlyName[i] = name[i];
  r.Wavelength = Wavelengths(pixels);
  for (auto* a : {&r.Dark, &r.Reference, &r.IrradianceCal, &r.WhiteReflectanceFactor, &r.DarkReflectanceFactor})
    a->assign(size_t(pixels), 0.0);
  r.TimeStamps = {1234};
  r.Scans.assign(1, std::vector<double>(size_t(pixels)));
  for (int i = 0; i < pixels; ++i) r.Scans[0][i] = value(r.Wavelength[i]);
  return r;
}

// Runs a Python snippet with SciPy: `input` goes to the file named by sys.argv[1] as little-endian
// doubles, the snippet writes its answer as doubles to sys.argv[2]. Empty when Python fails.
inline std::vector<double> RunPython(const std::string& snippet, const std::vector<double>& input,
                                     const std::filesystem::path& folder) {
  const auto in = folder / "in.bin";
  const auto out = folder / "out.bin";
  const auto script = folder / "reference.py";
  {
    std::ofstream f(in, std::ios::binary);
    f.write(reinterpret_cast<const char*>(input.data()), std::streamsize(input.size() * sizeof(double)));
    std::ofstream s(script);
    s << "import sys\nimport numpy as np\nd = np.fromfile(sys.argv[1], dtype='<f8')\n" << snippet << "\n";
  }
  std::filesystem::remove(out);
  const std::string command = "/usr/bin/python3 '" + script.string() + "' '" + in.string() + "' '" + out.string() + "'";
  if (std::system(command.c_str()) != 0) return {};
  std::ifstream f(out, std::ios::binary);
  std::vector<double> result;
  double v;
  while (f.read(reinterpret_cast<char*>(&v), sizeof v)) result.push_back(v);
  return result;
}

}  // namespace lumetra8::test
