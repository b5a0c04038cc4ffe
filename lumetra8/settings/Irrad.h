#pragma once
// The data behind the intensity (irradiance) calibration of one spectrometer: the calibration lamp's
// spectral irradiance table (".lmp" files), a copy of the device's spectrum record taken when the
// calibration is saved, the conversion factor per pixel computed from that record's reference and dark
// and the lamp table, and the calibration files (".fbr" bare fibre, ".dfr" diffuser).
//
// GUI thread only (it reads the bound device). Files are written in one piece through the atomic file
// writer, with CR LF line ends and the user's decimal separator; readers accept "." and ",".

#include <cstdint>
#include <string>
#include <vector>

#include "SharedSource/records/PlugSpectrumType.h"

namespace lumetra8 {

class TScopeDeviceBase;

// The answer of a file operation: what went wrong, for the user, when it did not work.
struct TIrradResult {
  bool Ok = true;
  std::string Message;
  explicit operator bool() const { return Ok; }
  static TIrradResult Failed(std::string message) { return {false, std::move(message)}; }
};

// The factor of a pixel without usable lamp light or reference counts.
inline constexpr double kNoLightFactor = 1e10;
// Larger calibration and lamp files are not read: a real one of 4096 pixels is well below 100 KiB.
inline constexpr uintmax_t kMaxIrradFileSize = 16u * 1024u * 1024u;

class TIrrad {
 public:
  TIrrad();
  ~TIrrad();
  TIrrad(const TIrrad&) = delete;
  TIrrad& operator=(const TIrrad&) = delete;

  // Calibration values read from a file, or set before one is written.
  float IntegrationTime = 0;  // ms
  uint32_t Diameter = 0;      // um
  uint32_t SmoothingPixels = 0;
  bool StrayLightUsed = false;

  void SetDevice(TScopeDeviceBase* device) { m_Device = device; }
  TScopeDeviceBase* Device() const { return m_Device; }
  // Copies the record with its arrays.
  void SetSpectrum(const PlugSpectrumType& record);
  const PlugSpectrumType& Spectrum() const { return m_Spectrum; }
  PlugSpectrumType& Spectrum() { return m_Spectrum; }

  // --- Lamp -----------------------------------------------------------------------------------------
  // Replaces the table with the file's points, up to its end or its first line that is not two numbers
  // (empty lines are skipped). The lamp is valid when the file was read to its end without such a line
  // and its wavelengths rise strictly; points read before a bad line stay.
  TIrradResult ReadLampFile(const std::string& name);
  TIrradResult WriteLampFile(const std::string& name);
  bool LampValid() const { return m_LampValid; }
  const std::string& LampFileName() const { return m_LampFileName; }
  int32_t LampPointCount() const { return int32_t(m_LampWavelengths.size()); }
  float LampWavelength(int32_t i) const;
  float LampValue(int32_t i) const;
  // A negative index is ignored; the table grows to i + 1 points when needed.
  void SetLampWavelength(int32_t i, float value);
  void SetLampValue(int32_t i, float value);
  // The table becomes exactly these points (the lamp editor's rows).
  void SetLampPoints(const std::vector<float>& wavelengths, const std::vector<float>& values);

  // The lamp irradiance at `wavelength`, linear between the points around it; 0 below the first and
  // from the last point on, and 0 for a table that is empty or does not rise strictly. `start` is where
  // the search begins and is moved to the lower point found, so a caller walking upward in wavelength
  // continues there.
  double LampAt(float wavelength, int32_t& start) const;

  // --- Factors and calibration files -----------------------------------------------------------------
  // Counts per irradiance unit for every pixel of the record copy's start..stop pixels; kNoLightFactor
  // where the lamp gives nothing or the reference lies less than 2 counts above the dark. Needs the
  // device; nothing happens without it or when the record's stop pixel is 0.
  void ComputeFactors();
  const std::vector<double>& Factors() const { return m_Factors; }
  std::vector<double>& Factors() { return m_Factors; }

  // Writes the record copy's pixel count, integration time, diameter, factors, smoothing and stray-light
  // flag with the lamp file's name. Refused when there are no factors.
  TIrradResult WriteCalibrationFile(const std::string& name) const;
  // Refused, with nothing taken, when the file is larger than kMaxIrradFileSize, its pixel count is not
  // the device's, it has fewer factor lines than that or a line that is not a number.
  TIrradResult ReadCalibrationFile(const std::string& name);

 private:
  int32_t DevicePixelCount() const;
  bool LampAscending() const;

  TScopeDeviceBase* m_Device = nullptr;
  PlugSpectrumType m_Spectrum;
  bool m_LampValid = false;
  std::string m_LampFileName;
  std::vector<float> m_LampWavelengths;
  std::vector<float> m_LampValues;
  std::vector<double> m_Factors;
};

}  // namespace lumetra8
