// Files of the previous major version: one spectrum per file as a flat run of 4-byte floats, with its
// comment in a companion text file.

#include <array>
#include <cmath>
#include <cstring>
#include <optional>
#include <system_error>

#include "files/FileStreams.h"
#include "files/SpectrumFileIO.h"
#include "SharedSource/TextHelpers.h"

namespace lumetra8 {

namespace {

constexpr int kMarker = 70;
constexpr int kSerialValues = 9;
constexpr int kNameValues = 64;
// Values after the marker up to the first pixel value.
constexpr int kHeaderValues = 99;

enum TLegacyMode { kModeScope = 0, kModeAbsorbance = 1, kModeTransmittance = 2, kModeIrradiance = 3 };

// Halves to even, as the previous version rounded; nothing for values no integer can hold.
std::optional<int64_t> Rounded(float value) {
  if (!std::isfinite(value) || std::fabs(value) > 9.0e18f) return std::nullopt;
  return int64_t(std::nearbyint(double(value)));
}

// Values are returned rather than stored through references: most destinations are members of
// packed records, which a reference may not bind to.
class TLegacyValues {
 public:
  explicit TLegacyValues(TFileReader& in) : m_In(in) {}
  bool Next(float& value) { return m_In.Read(&value, sizeof value); }
  // The next value as stored, or nothing at the end of the file.
  std::optional<float> Value() {
    float value;
    if (!Next(value)) return std::nullopt;
    return value;
  }
  // The next value rounded; nothing at the end of the file or for a value no integer holds.
  std::optional<int64_t> Whole() {
    const auto value = Value();
    return value ? Rounded(*value) : std::nullopt;
  }

 private:
  TFileReader& m_In;
};

// The low bits of a rounded value, as the previous version stored it into narrower fields.
template <class T>
T LowBits(int64_t value) {
  return T(uint64_t(value));
}

uint8_t MeasTypeOfMode(int64_t mode) {
  switch (mode) {
    case kModeAbsorbance:
      return MT_ABSORBANCE;
    case kModeTransmittance:
      return MT_TRANSMITTANCE;
    case kModeIrradiance:
      return MT_ABS_IRRADIANCE;
    default:
      return MT_SCOPE;
  }
}

const char* CommentExtension(uint8_t measType) {
  switch (measType) {
    case MT_SCOPE:
      return ".RCM";
    case MT_ABSORBANCE:
      return ".ACM";
    case MT_TRANSMITTANCE:
    case MT_ABS_IRRADIANCE:
      return ".TCM";
    default:
      return nullptr;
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
  // Only the first line's first 129 characters can be kept (the field's last byte carries the seconds
  // of a save), so no more is read, however long the file or its first line.
  TFileReader in;
  if (!in.Open(*commentFile)) return;
  char text[kCommentLength - 1];
  std::string_view line(text, in.ReadPadded(text, sizeof text));
  line = line.substr(0, std::min(line.find('\n'), line.size()));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  spectrum.Comment.fill(0);
  std::memcpy(spectrum.Comment.data(), line.data(), line.size());
}

bool ReadHeaderValues(TLegacyValues& values, osp8spectrum& s) {
  // Values 1..99 of the table; value 0, the marker, is already read.
  std::array<float, kHeaderValues> v{};
  for (float& value : v)
    if (!values.Next(value)) return false;
  std::array<int64_t, kHeaderValues> whole{};
  for (int i : {79, 80, 81, 84, 85, 86, 89, 90, 91, 92, 93, 94, 95, 97, 99}) {
    const auto rounded = Rounded(v[i - 1]);
    if (!rounded) return false;
    whole[i - 1] = *rounded;
  }
  auto at = [&](int index) { return v[index - 1]; };
  auto wholeAt = [&](int index) { return whole[index - 1]; };
  for (int i = 0; i < kSerialValues; ++i) {
    const auto code = Rounded(at(1 + i));
    if (!code) return false;
    s.Identity.m_SerialNumber[i] = LowBits<char>(*code);
  }
  for (int i = 0; i < kNameValues; ++i) {
    const auto code = Rounded(at(10 + i));
    if (!code) return false;
    s.Identity.m_UserFriendlyName[i] = LowBits<char>(*code);
  }
  // Whole pixel numbers, checked before they are narrowed: the range must fit the pixel blocks.
  const int64_t first = wholeAt(79), last = wholeAt(80);
  if (first < 0 || first > last || last >= kMaxPixels) return false;
  MeasConfigType& c = s.MeasConfig;
  c.m_StartPixel = uint16_t(first);
  c.m_StopPixel = uint16_t(last);
  s.MeasType = MeasTypeOfMode(wholeAt(81));
  c.m_LaserWavelength = at(83);
  c.m_LaserDelay = LowBits<uint32_t>(wholeAt(84));
  c.m_LaserWidth = LowBits<uint32_t>(wholeAt(85));
  c.m_StrobeControl = LowBits<uint16_t>(wholeAt(86));
  s.ScanTimeStamp = LowBits<uint32_t>(wholeAt(89));
  c.m_DarkCorrectionEnable = LowBits<uint8_t>(wholeAt(90));
  c.m_SmoothPixels = LowBits<uint16_t>(wholeAt(91));
  c.m_SmoothModel = LowBits<uint8_t>(wholeAt(92));
  c.m_TriggerMode = LowBits<uint8_t>(wholeAt(93));
  c.m_TriggerSource = LowBits<uint8_t>(wholeAt(94));
  c.m_TriggerSourceType = LowBits<uint8_t>(wholeAt(95));
  s.ExtraReading = float(wholeAt(97));
  s.Reserved7 = LowBits<uint8_t>(wholeAt(99));

  // The wavelengths come from the file's coefficients; the record's coefficient fields stay zero.
  const size_t n = size_t(last - first + 1);
  s.Wavelength.resize(n);
  for (size_t i = 0; i < n; ++i) {
    const long double p = (long double)(first) + i;
    long double wavelength = 0;
    for (int k = 4; k >= 0; --k) wavelength = wavelength * p + at(74 + k);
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
  const auto integrationTime = values.Value();
  const auto averages = values.Whole();
  const auto delay = values.Whole();
  if (!integrationTime || !averages || !delay) return false;
  s.MeasConfig.m_IntegrationTime = *integrationTime;
  s.MeasConfig.m_NrAverages = LowBits<uint32_t>(*averages);
  s.MeasConfig.m_IntegrationDelay = LowBits<uint32_t>(*delay);
  if (s.MeasType == MT_ABS_IRRADIANCE) {
    const auto colorTemperature = values.Value();
    const auto calibrationTime = values.Value();
    if (!colorTemperature || !calibrationTime) return false;
    s.ColorTemperature = std::fabs(*colorTemperature);
    s.IrradCalIntTime = *calibrationTime;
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
