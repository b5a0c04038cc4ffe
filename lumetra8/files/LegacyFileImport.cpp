// Files of the previous major version: one spectrum per file as a flat run of 4-byte floats, with its
// comment in a companion text file.

#include <cmath>
#include <cstring>
#include <fstream>
#include <optional>
#include <system_error>

#include "FileStreams.h"
#include "SpectrumFileIO.h"
#include "TextHelpers.h"

namespace lumetra8 {

namespace {

constexpr int kMarker = 70;
constexpr int kSerialValues = 9;
constexpr int kNameValues = 64;
constexpr int kHeaderValues = 100;

enum TLegacyMode { kModeScope = 0, kModeAbsorbance = 1, kModeTransmittance = 2, kModeIrradiance = 3 };

// Halves to even, as the previous version rounded; nothing for values no integer can hold.
std::optional<int64_t> Rounded(float value) {
  if (!std::isfinite(value) || std::fabs(value) > 9.0e18f) return std::nullopt;
  return int64_t(std::nearbyint(double(value)));
}

class TLegacyValues {
 public:
  explicit TLegacyValues(TFileReader& in) : in_(in) {}
  bool Next(float& value) { return in_.Read(&value, sizeof value); }
  // The low bits of the rounded value, as the previous version stored it into narrower fields.
  template <class T>
  bool NextRounded(T& field) {
    float value;
    if (!Next(value)) return false;
    const auto rounded = Rounded(value);
    if (!rounded) return false;
    field = T(uint64_t(*rounded));
    return true;
  }

 private:
  TFileReader& in_;
};

uint8_t MeasTypeOfMode(int64_t mode) {
  switch (mode) {
    case kModeAbsorbance: return MT_ABSORBANCE;
    case kModeTransmittance: return MT_TRANSMITTANCE;
    case kModeIrradiance: return MT_ABS_IRRADIANCE;
    default: return MT_SCOPE;
  }
}

const char* CommentExtension(uint8_t measType) {
  switch (measType) {
    case MT_SCOPE: return ".RCM";
    case MT_ABSORBANCE: return ".ACM";
    case MT_TRANSMITTANCE:
    case MT_ABS_IRRADIANCE: return ".TCM";
    default: return nullptr;
  }
}

// The companion file: same folder and name, the comment extension in any case.
std::optional<std::filesystem::path> FindCommentFile(const std::filesystem::path& file, const char* extension) {
  std::error_code ec;
  const std::string stem = file.stem().string();
  const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : ".";
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    const auto& name = entry.path();
    if (name.stem().string() == stem && SameTextIgnoringCase(name.extension().string(), extension) &&
        entry.is_regular_file(ec))
      return name;
  }
  return std::nullopt;
}

void ReadComment(const std::filesystem::path& file, osp8spectrum& spectrum) {
  const char* extension = CommentExtension(spectrum.MeasType);
  if (extension == nullptr) return;
  const auto commentFile = FindCommentFile(file, extension);
  if (!commentFile) return;
  std::ifstream in(*commentFile, std::ios::binary);
  std::string line;
  if (!std::getline(in, line)) return;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  spectrum.Comment.fill(0);
  // 129 characters at most: the last byte of the field carries the seconds of a save.
  std::memcpy(spectrum.Comment.data(), line.data(), std::min<size_t>(line.size(), kCommentLength - 1));
}

bool ReadHeaderValues(TLegacyValues& values, osp8spectrum& s) {
  float value;
  MeasConfigType& c = s.MeasConfig;
  for (int i = 0; i < kSerialValues; ++i)
    if (!values.NextRounded(s.Identity.m_SerialNumber[i])) return false;
  for (int i = 0; i < kNameValues; ++i)
    if (!values.NextRounded(s.Identity.m_UserFriendlyName[i])) return false;
  std::array<float, 5> coefficients{};
  for (float& coefficient : coefficients)
    if (!values.Next(coefficient)) return false;
  int64_t first = 0, last = 0, mode = 0;
  if (!values.NextRounded(first) || !values.NextRounded(last) || !values.NextRounded(mode) ||
      !values.Next(value) || !values.Next(c.m_LaserWavelength) || !values.NextRounded(c.m_LaserDelay) ||
      !values.NextRounded(c.m_LaserWidth) || !values.NextRounded(c.m_StrobeControl) || !values.Next(value) ||
      !values.Next(value) || !values.NextRounded(s.ScanTimeStamp) || !values.NextRounded(c.m_DarkCorrectionEnable) ||
      !values.NextRounded(c.m_SmoothPixels) || !values.NextRounded(c.m_SmoothModel) ||
      !values.NextRounded(c.m_TriggerMode) || !values.NextRounded(c.m_TriggerSource) ||
      !values.NextRounded(c.m_TriggerSourceType) || !values.Next(value))
    return false;
  int64_t reading = 0;
  if (!values.NextRounded(reading) || !values.Next(value) || !values.NextRounded(s.Reserved7)) return false;
  s.ExtraReading = float(reading);
  s.MeasType = MeasTypeOfMode(mode);
  // Whole pixel numbers, checked before they are narrowed: the range must fit the pixel blocks.
  if (first < 0 || first > last || last >= kMaxPixels) return false;
  c.m_StartPixel = uint16_t(first);
  c.m_StopPixel = uint16_t(last);
  // The wavelengths come from the file's coefficients; the record's coefficient fields stay zero.
  const size_t n = size_t(c.m_StopPixel - c.m_StartPixel + 1);
  s.Wavelength.resize(n);
  for (size_t i = 0; i < n; ++i) {
    const long double p = c.m_StartPixel + i;
    const long double wavelength = coefficients[0] + coefficients[1] * p + coefficients[2] * p * p +
                                   coefficients[3] * p * p * p + coefficients[4] * p * p * p * p;
    s.Wavelength[i] = float(wavelength);
  }
  return true;
}

bool ReadPixelValues(TLegacyValues& values, osp8spectrum& s) {
  const size_t n = s.Wavelength.size();
  s.Scope.assign(n, 0.0f);
  s.Dark.assign(n, 0.0f);
  s.Reference.assign(n, 0.0f);
  // Irradiance files hold sample and dark at a quarter of their counts.
  const float scale = s.MeasType == MT_ABS_IRRADIANCE ? 4.0f : 1.0f;
  for (size_t i = 0; i < n; ++i) {
    if (!values.Next(s.Scope[i])) return false;
    s.Scope[i] *= scale;
    if (s.MeasType == MT_SCOPE) continue;
    if (!values.Next(s.Reference[i]) || !values.Next(s.Dark[i])) return false;
    s.Dark[i] *= scale;
  }
  MeasConfigType& c = s.MeasConfig;
  if (!values.Next(c.m_IntegrationTime) || !values.NextRounded(c.m_NrAverages) ||
      !values.NextRounded(c.m_IntegrationDelay))
    return false;
  if (s.MeasType == MT_ABS_IRRADIANCE) {
    if (!values.Next(s.ColorTemperature) || !values.Next(s.IrradCalIntTime)) return false;
    s.ColorTemperature = std::fabs(s.ColorTemperature);
  }
  return true;
}

int ReadLegacySpectrum(const std::string& fileName, osp8spectrum& s) {
  TFileReader in;
  if (!in.Open(fileName)) return kLegacyMissing;
  TLegacyValues values(in);
  float marker = 0;
  if (!values.Next(marker)) return kLegacyNoMarker;
  const auto rounded = Rounded(marker);
  if (!rounded || *rounded != kMarker) return kLegacyNoMarker;
  if (!ReadHeaderValues(values, s) || !ReadPixelValues(values, s)) return kLegacyDamaged;
  s.DataSize = Osp8DataSize(int(s.Wavelength.size()));
  return kLegacyRead;
}

}  // namespace

int TSpectrumFileIO::ImportLegacyFile(const std::string& fileName, osp8spectrum& spectrum) {
  spectrum = osp8spectrum{};
  const int result = ReadLegacySpectrum(fileName, spectrum);
  ReadComment(fileName, spectrum);
  return result;
}

}  // namespace lumetra8
