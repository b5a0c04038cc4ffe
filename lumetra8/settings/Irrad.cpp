/*
 * Computes irradiance calibration factors from a lamp table and a measured reference and dark, and
 * reads and writes both the lamp and the calibration files. The lamp table is a pair of vectors of
 * equal length. ComputeFactors needs a device, a spectrum from SetSpectrum and lamp points; it
 * interpolates the lamp at each pixel's wavelength and keeps counts per lamp value in m_Factors.
 * WriteCalibrationFile stores those factors with the settings of the same spectrum.
 * ReadCalibrationFile replaces the factors and settings together, after the whole file has been
 * checked.
 */
#include "settings/Irrad.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "atomicfile/AtomicFile.h"
#include "SharedSource/NumberText.h"
#include "devices/ScopeDeviceBase.h"
#include "settings/SpectrometerSettingsRules.h"
#include "SharedSource/TextHelpers.h"
#include "SharedSource/spectrum/SpectrumConversions.h"

namespace lumetra8 {

namespace {

// The file's lines without their line ends (CR LF, LF or CR alone).
std::vector<std::string_view> LinesOf(std::string_view text) {
  // The views point into the given text, which must outlive them. An empty line is kept but a
  // final line end adds none: "a", CR LF, CR LF, "b" gives "a", an empty line and "b".
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    if (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ++end;
    start = end + 1;
  }
  return lines;
}

TIrradResult ReadSmallFile(const std::string& name, std::string& text) {
  std::error_code ec;
  // The size is asked before reading so that a huge file is not loaded into memory.
  const uintmax_t size = std::filesystem::file_size(name, ec);
  if (ec) return TIrradResult::Failed(name + " could not be read.");
  if (size > kMaxIrradFileSize) return TIrradResult::Failed(name + " is too large to be a calibration or lamp file.");
  std::string error;
  std::optional<std::string> content = platform::ReadWholeFile(name, &error);
  if (!content) return TIrradResult::Failed(name + " could not be read: " + error);
  // Checked again on the content, because the file can grow between the size query and the read.
  if (content->size() > kMaxIrradFileSize)
    return TIrradResult::Failed(name + " is too large to be a calibration or lamp file.");
  text = std::move(*content);
  return {};
}

TIrradResult WriteText(const std::string& name, const std::string& text) {
  std::string error;
  if (!platform::WriteFileAtomically(name, text, &error))
    return TIrradResult::Failed(name + " could not be written: " + error);
  return {};
}

}  // namespace

TIrrad::TIrrad() = default;
TIrrad::~TIrrad() = default;

void TIrrad::SetSpectrum(const PlugSpectrumType& record) {
  // The held record is emptied first because the scans are appended to it.
  m_Spectrum = PlugSpectrumType{};
  AppendSpectrumScans(record, 0, m_Spectrum);
}

TIrradResult TIrrad::ReadLampFile(const std::string& name) {
  m_LampFileName = name;
  std::string text;
  if (TIrradResult read = ReadSmallFile(name, text); !read) {
    // A failed read also drops the previous lamp, so old points are not paired with the new file
    // name.
    m_LampWavelengths.clear();
    m_LampValues.clear();
    m_LampValid = false;
    return read;
  }
  m_LampWavelengths.clear();
  m_LampValues.clear();
  bool badLine = false;
  for (std::string_view line : LinesOf(text)) {
    if (TrimBlanks(line).empty()) continue;
    std::vector<float> values;
    bool failed = false;
    try {
      ParseNumberList(2, line, values, failed);
    } catch (const ConversionError&) {
      failed = true;
    }
    // The failed flag is tested first: after a failed parse the two values may not be there to
    // index.
    if (failed || !std::isfinite(values[0]) || !std::isfinite(values[1])) {
      badLine = true;
      break;
    }
    m_LampWavelengths.push_back(values[0]);
    m_LampValues.push_back(values[1]);
  }
  // Reading stops at the first bad line, and the table then counts as invalid even if the points
  // before it are in order.
  m_LampValid = !badLine && LampAscending();
  if (badLine) return TIrradResult::Failed(name + " holds a line that is not a wavelength and an irradiance.");
  if (!m_LampValid) return TIrradResult::Failed(name + " holds no lamp points in rising wavelength.");
  return {};
}

TIrradResult TIrrad::WriteLampFile(const std::string& name) {
  m_LampFileName = name;
  const char separator = UserDecimalSeparator();
  // Every value reads back as it is held: small irradiances keep their digits.
  std::string text;
  for (size_t i = 0; i < m_LampWavelengths.size(); ++i)
    text += FormatFloatExactly(m_LampWavelengths[i], 2, separator) + "     " +
            FormatFloatExactly(m_LampValues[i], 2, separator) + "\r\n";
  return WriteText(name, text);
}

float TIrrad::LampWavelength(int32_t i) const {
  return i >= 0 && i < LampPointCount() ? m_LampWavelengths[size_t(i)] : 0.0f;
}

float TIrrad::LampValue(int32_t i) const { return i >= 0 && i < LampPointCount() ? m_LampValues[size_t(i)] : 0.0f; }

void TIrrad::SetLampWavelength(int32_t i, float value) {
  if (i < 0) return;
  // Writing past the end grows both vectors with zeros, so they keep equal length. Setting index 5
  // in a table of 3 points makes 6, with points 3 and 4 at zero.
  if (i >= LampPointCount()) {
    m_LampWavelengths.resize(size_t(i) + 1, 0.0f);
    m_LampValues.resize(size_t(i) + 1, 0.0f);
  }
  m_LampWavelengths[size_t(i)] = value;
}

void TIrrad::SetLampValue(int32_t i, float value) {
  if (i < 0) return;
  if (i >= LampPointCount()) {
    m_LampWavelengths.resize(size_t(i) + 1, 0.0f);
    m_LampValues.resize(size_t(i) + 1, 0.0f);
  }
  m_LampValues[size_t(i)] = value;
}

void TIrrad::SetLampPoints(const std::vector<float>& wavelengths, const std::vector<float>& values) {
  // With lists of unequal length the surplus of the longer one is dropped.
  const size_t n = std::min(wavelengths.size(), values.size());
  m_LampWavelengths.assign(wavelengths.begin(), wavelengths.begin() + std::ptrdiff_t(n));
  m_LampValues.assign(values.begin(), values.begin() + std::ptrdiff_t(n));
  m_LampValid = LampAscending();
}

bool TIrrad::LampAscending() const {
  if (m_LampWavelengths.empty()) return false;
  for (size_t i = 0; i < m_LampWavelengths.size(); ++i) {
    if (!std::isfinite(m_LampWavelengths[i]) || !std::isfinite(m_LampValues[i])) return false;
    // Equal wavelengths are refused as well, since LampAt divides by the distance between
    // neighbours.
    if (i > 0 && !(m_LampWavelengths[i] > m_LampWavelengths[i - 1])) return false;
  }
  return true;
}

// Interpolates linearly between the two lamp points around x and returns 0 outside the table. The
// start index is a hint carried from call to call, so wavelengths must come in rising order and a
// new pass must begin at 0. With points 400, 500, 600 and values 1, 2, 4, x = 550 gives 2 + 50 * 2
// / 100 = 3 and leaves start at 1.
double TIrrad::LampAt(float x, int32_t& start) const {
  // An empty or unordered table would read past its end or divide by a zero step.
  if (!LampAscending()) return 0;
  const int32_t last = LampPointCount() - 1;
  int32_t i = std::clamp(start, 0, last);
  if (x < m_LampWavelengths[size_t(i)]) return 0;
  while (m_LampWavelengths[size_t(i)] <= x) {
    if (i == last) return 0;  // at or beyond the last lamp wavelength
    ++i;
  }
  // Reached with i at 0 only if x is not a number, as both comparisons above are then false; it
  // keeps the index i - 1 from going below zero.
  if (i == 0) return m_LampValues[0];
  const double w0 = m_LampWavelengths[size_t(i) - 1], w1 = m_LampWavelengths[size_t(i)];
  const double v0 = m_LampValues[size_t(i) - 1], v1 = m_LampValues[size_t(i)];
  start = i - 1;
  return v0 + (double(x) - w0) * (v1 - v0) / (w1 - w0);
}

int32_t TIrrad::DevicePixelCount() const { return m_Device ? m_Device->PixelLimit() : 0; }

void TIrrad::ComputeFactors() {
  // A stop pixel of 0 counts as no measurement, and the existing factors stay.
  if (!m_Device || m_Spectrum.MeasConfig.m_StopPixel == 0) return;
  // Resizing keeps the factors outside the start to stop range as they were; only added elements
  // become 0.
  m_Factors.resize(size_t(DevicePixelCount()) + 1, 0.0);
  const int32_t first = m_Spectrum.MeasConfig.m_StartPixel;
  // A pixel range reaching beyond the device is cut to the last element.
  const int32_t stop = std::min<int32_t>(m_Spectrum.MeasConfig.m_StopPixel, int32_t(m_Factors.size()) - 1);
  const auto have = [&](const std::vector<double>& a, int32_t p) { return size_t(p) < a.size(); };
  // Shared by the whole loop, so the lamp table is walked once instead of being searched from its
  // beginning at each pixel.
  int32_t search = 0;
  for (int32_t p = first; p <= stop; ++p) {
    if (!have(m_Spectrum.Wavelength, p) || !have(m_Spectrum.Reference, p) || !have(m_Spectrum.Dark, p)) {
      m_Factors[size_t(p)] = kNoLightFactor;
      continue;
    }
    const double lamp = LampAt(float(m_Spectrum.Wavelength[size_t(p)]), search);
    // LampAt gives 0 outside the lamp's range; the limit also keeps the division below away from
    // tiny values.
    if (lamp <= 0.0001) {
      m_Factors[size_t(p)] = kNoLightFactor;
      continue;
    }
    // Stored calibrations are scaled to a quarter of the counts; the scale stays so that existing
    // calibration files keep their meaning.
    const float counts = float((m_Spectrum.Reference[size_t(p)] - m_Spectrum.Dark[size_t(p)]) * 0.25);
    // Reference 4100 and dark 100 give 1000 counts, and a lamp value of 50 makes the factor 20. A
    // difference below 8 falls under 2 counts and is treated as no light.
    m_Factors[size_t(p)] = counts < 2.0f ? kNoLightFactor : double(counts) / lamp;
  }
}

TIrradResult TIrrad::WriteCalibrationFile(const std::string& name) const {
  if (m_Factors.empty()) return TIrradResult::Failed("No calibration has been computed.");
  const char separator = UserDecimalSeparator();
  const uint32_t n = m_Spectrum.PixelCount;
  std::string text;
  text += LowerAscii(std::filesystem::path(m_LampFileName).filename().string()) + "\r\n";
  text += std::to_string(n) + "\r\n";
  text += FormatFloatExactly(m_Spectrum.MeasConfig.m_IntegrationTime, 2, separator) + "\r\n";
  text += std::to_string(m_Spectrum.Diameter) + "\r\n";
  for (uint32_t p = 0; p < n; ++p) {
    // Pixels without a computed factor are written as no light, so the number of factor lines
    // equals the count in the header.
    const double f = p < m_Factors.size() ? m_Factors[p] : kNoLightFactor;
    text += FormatExponent(f, 7, separator, 4) + "\r\n";
  }
  text += std::to_string(m_Spectrum.MeasConfig.m_SmoothPixels) + "\r\n";
  text += m_Spectrum.StrayLight.SLSEnabled ? "1\r\n" : "0\r\n";
  return WriteText(name, text);
}

TIrradResult TIrrad::ReadCalibrationFile(const std::string& name) {
  std::string text;
  if (TIrradResult read = ReadSmallFile(name, text); !read) return read;
  // The lines are views into text, so text must stay unchanged until parsing ends.
  const std::vector<std::string_view> lines = LinesOf(text);
  const auto refuse = [&](const std::string& why) {
    return TIrradResult::Failed(name + ": " + why + " No calibration loaded.");
  };
  if (lines.size() < 4) return refuse("the file is too short.");

  const std::optional<int32_t> count = ParseUserInteger(lines[1]);
  const int32_t devicePixels = DevicePixelCount();
  // Factors belong to pixels by position, so a file for another pixel count is refused.
  if (!count || *count != devicePixels)
    return refuse("the file is for " + std::string(TrimBlanks(lines[1])) + " pixels, the spectrometer has " +
                  std::to_string(devicePixels) + ".");
  const std::optional<double> integrationTime = ParseUserNumber(lines[2]);
  const std::optional<int32_t> diameter = ParseUserInteger(lines[3]);
  if (!integrationTime || !diameter || *diameter < 0) return refuse("the header is not a calibration file's.");
  const size_t n = size_t(*count);
  if (lines.size() < 4 + n) return refuse("it holds fewer factors than the spectrometer has pixels.");

  // One element more than there are pixels, the same size ComputeFactors makes; the last stays 0.
  std::vector<double> factors(n + 1, 0.0);
  for (size_t p = 0; p < n; ++p) {
    const std::optional<double> f = ParseUserNumber(lines[4 + p]);
    if (!f) return refuse("line " + std::to_string(5 + p) + " is not a number.");
    factors[p] = *f;
  }
  // The two closing lines are optional: a file that ends after its factors loads with no smoothing
  // and no stray-light correction.
  uint32_t smoothing = 0;
  bool strayLight = false;
  if (lines.size() > 4 + n) {
    const std::optional<int32_t> s = ParseUserInteger(lines[4 + n]);
    if (!s || *s < 0) return refuse("the smoothing line is not a number.");
    // The spectrometer keeps the smoothing in 16 bits: a larger number would arrive cut short.
    if (*s > 65535)
      return refuse("line " + std::to_string(5 + n) + " gives " + std::to_string(*s) +
                    " smoothing pixels, more than the 65535 a spectrometer takes.");
    smoothing = uint32_t(*s);
  }
  if (lines.size() > 5 + n) {
    const std::string_view flag = TrimBlanks(lines[5 + n]);
    if (flag != "0" && flag != "1") return refuse("the stray-light line is neither 0 nor 1.");
    strayLight = flag == "1";
  }
  // Blank lines at the end are accepted, other text is not.
  for (size_t i = 6 + n; i < lines.size(); ++i)
    if (!TrimBlanks(lines[i]).empty()) return refuse("it holds more lines than a calibration file.");

  // Members are changed only from here on, after the last check, so a refused file leaves the
  // loaded calibration as it was.
  IntegrationTime = float(*integrationTime);
  Diameter = uint32_t(*diameter);
  SmoothingPixels = smoothing;
  StrayLightUsed = strayLight;
  m_Factors = std::move(factors);
  return {};
}

}  // namespace lumetra8
