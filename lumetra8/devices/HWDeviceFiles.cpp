/*
 * Writes the copies of a spectrometer's configuration block to disk and moves its irradiance
 * calibration between the block and a file. WriteConfigBackups makes two files per serial: the raw
 * image of the block as read, then the working block flattened to a plain run of floats by
 * ConfigBackupValues, after ApplyTecFloor may have raised its setpoint. The irradiance calibration
 * is a fixed byte range of the same block, written and read back unchanged, so both directions
 * depend on one offset and one size.
 */
#include "devices/HWDeviceFiles.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <string_view>

#include "atomicfile/AtomicFile.h"
#include "files/SpectrumFileNames.h"

namespace lumetra8 {

// The calibration file is a raw slice of the block, from m_IntensityCalib up to the start of
// m_SecondCalib. A change of layout that moves either end stops the build here instead of shifting
// the bytes of files already stored.
static_assert(offsetof(DeviceConfigType, m_IntensityCalib) == kIrradianceCalibrationOffset);
static_assert(offsetof(DeviceConfigType, m_SecondCalib) - kIrradianceCalibrationOffset == kIrradianceCalibrationSize);

std::filesystem::path ConfigBackupPath(const std::filesystem::path& folder, const std::string& serial) {
  return folder / (FileNamePart(serial) + ".bak");
}

std::filesystem::path ConfigImagePath(const std::filesystem::path& folder, const std::string& serial) {
  return folder / (FileNamePart(serial) + ".bak2");
}

std::filesystem::path IrradianceCalibrationPath(const std::filesystem::path& folder, const std::string& serial) {
  return folder / ("IC_" + FileNamePart(serial) + ".bin");
}

namespace {

// Reads a field of the packed block by value: its members are not aligned.
template <typename T>
T Get(const void* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// A tolerance is needed because a stored float such as 2.83f does not equal the double 2.83. NaN
// gives false.
bool Near(float a, double b) { return std::fabs(a - b) <= 0.001; }

// Collects the block's values as floats, reading each field at its byte offset: the block is packed,
// so its members are never addressed through typed pointers.
class BackupWriter {
 public:
  // Keeps only a pointer into the block, which must outlive the writer.
  explicit BackupWriter(const DeviceConfigType& block) : m_Base(reinterpret_cast<const uint8_t*>(&block)) {}
  template <typename T>
  void Fields(std::size_t offset, std::size_t n = 1) {
    // T sets both the stride and the conversion, so it must match the field's real type. Values a
    // float can't hold exactly are rounded: a uint32_t of 16777217 is stored as 16777216.
    for (std::size_t i = 0; i < n; ++i) m_Values.push_back(static_cast<float>(Get<T>(m_Base + offset + i * sizeof(T))));
  }
  void Flag(std::size_t offset) { m_Values.push_back(m_Base[offset] != 0 ? 1.0f : 0.0f); }
  // Adds 4099 values: three settings and 4096 factors.
  void Calibration(std::size_t offset) {
    Fields<uint16_t>(offset + offsetof(CalibrationBlockType, m_SmoothPixels));
    Fields<uint8_t>(offset + offsetof(CalibrationBlockType, m_SmoothModel));
    Fields<float>(offset + offsetof(CalibrationBlockType, m_CalibIntegrationTime));
    Fields<float>(offset + offsetof(CalibrationBlockType, m_CalibFactors), 4096);
  }
  // Moves the values out, so it is called once, after the last field.
  std::vector<float> Take() { return std::move(m_Values); }

 private:
  const uint8_t* m_Base;
  std::vector<float> m_Values;
};

}  // namespace

// Needs sensor type 1 and both leading wavelength coefficients near 270 and 2.83; one that differs
// by more than 0.001 makes the block count as calibrated.
bool IsUncalibratedDefault(const DeviceConfigType& block) {
  float fit[2];
  std::memcpy(fit,
              reinterpret_cast<const uint8_t*>(&block) + offsetof(DeviceConfigType, m_Detector) +
                  offsetof(DetectorType, m_WavelengthFit),
              sizeof fit);
  return block.m_Detector.m_SensorType == 1 && Near(fit[0], 270) && Near(fit[1], 2.83);
}

// Only sensor types 3, 5 and 10 are touched. A setpoint of 4.0 becomes 5, while 4.995 stays, as it
// is not below 4.99.
void ApplyTecFloor(DeviceConfigType& block) {
  const uint8_t type = block.m_Detector.m_SensorType;
  if (type != 3 && type != 5 && type != 10) return;
  if (block.m_TecSetpoint < 4.99f) block.m_TecSetpoint = 5;
}

// The result carries no names or tags: a value is known only by its position, so the order and
// count of these calls are the file format. They add up to 12454 floats, or 49816 bytes.
std::vector<float> ConfigBackupValues(const DeviceConfigType& b) {
  using D = DeviceConfigType;
  constexpr std::size_t det = offsetof(D, m_Detector);
  constexpr std::size_t meas = offsetof(D, m_MeasConfig);
  using M = MeasConfigType;
  BackupWriter w(b);
  w.Fields<uint16_t>(offsetof(D, m_ConfigLength));
  w.Fields<uint16_t>(offsetof(D, m_ConfigVersion));
  // Each byte of the name takes a float of its own: 'A' is stored as 65.0.
  w.Fields<uint8_t>(offsetof(D, m_UserFriendlyName), 64);
  w.Fields<uint8_t>(det + offsetof(DetectorType, m_SensorType));
  w.Fields<uint16_t>(det + offsetof(DetectorType, m_NrPixels));
  w.Fields<float>(det + offsetof(DetectorType, m_WavelengthFit), 5);
  w.Flag(det + offsetof(DetectorType, m_NonLinearityEnable));
  w.Fields<double>(det + offsetof(DetectorType, m_NonLinearityFit), 8);
  w.Fields<double>(det + offsetof(DetectorType, m_NonLinearityLowCounts));
  w.Fields<double>(det + offsetof(DetectorType, m_NonLinearityHighCounts));
  // Gain (2), reserved, offset (2), extended offset.
  w.Fields<float>(det + offsetof(DetectorType, m_DetectorTuning), 6);
  w.Fields<uint16_t>(det + offsetof(DetectorType, m_DefectivePixels), 30);
  w.Calibration(offsetof(D, m_IntensityCalib));
  w.Fields<uint8_t>(offsetof(D, m_IntensityCalibType));
  w.Fields<uint32_t>(offsetof(D, m_IntensityCalibDiameter));
  w.Calibration(offsetof(D, m_SecondCalib));
  w.Fields<float>(offsetof(D, m_StrayLightTable), 4096);
  w.Flag(offsetof(D, m_MeasConfigEnable));
  w.Fields<uint16_t>(meas + offsetof(M, m_StartPixel));
  w.Fields<uint16_t>(meas + offsetof(M, m_StopPixel));
  w.Fields<float>(meas + offsetof(M, m_IntegrationTime));
  w.Fields<uint32_t>(meas + offsetof(M, m_IntegrationDelay));
  w.Fields<uint32_t>(meas + offsetof(M, m_NrAverages));
  w.Fields<uint8_t>(meas + offsetof(M, m_DarkCorrectionEnable));
  w.Fields<uint8_t>(meas + offsetof(M, m_DarkForgetPercentage));
  w.Fields<uint16_t>(meas + offsetof(M, m_SmoothPixels));
  w.Fields<uint8_t>(meas + offsetof(M, m_SmoothModel));
  w.Fields<uint8_t>(meas + offsetof(M, m_SaturationDetection));
  w.Fields<uint8_t>(meas + offsetof(M, m_TriggerMode));
  w.Fields<uint8_t>(meas + offsetof(M, m_TriggerSource));
  w.Fields<uint8_t>(meas + offsetof(M, m_TriggerSourceType));
  w.Fields<uint16_t>(meas + offsetof(M, m_StrobeControl));
  w.Fields<uint32_t>(meas + offsetof(M, m_LaserDelay));
  w.Fields<uint32_t>(meas + offsetof(M, m_LaserWidth));
  w.Fields<float>(meas + offsetof(M, m_LaserWavelength));
  w.Fields<uint16_t>(meas + offsetof(M, m_StoreToRam));
  w.Fields<float>(offsetof(D, m_TemperatureFit), 15);
  w.Flag(offsetof(D, m_TecEnable));
  w.Fields<float>(offsetof(D, m_TecSetpoint));
  w.Fields<float>(offsetof(D, m_TecFit), 2);
  return w.Take();
}

// A failed image write returns before the block is changed. If the second write fails, the new
// image is already in place and the caller's block already has the floor applied.
bool WriteConfigBackups(const std::filesystem::path& folder, const std::string& serial, const DeviceConfigType& asRead,
                        DeviceConfigType& block, std::string* error) {
  // Success here means nothing was written, and backups already on disk stay as they are.
  if (IsUncalibratedDefault(block)) return true;
  // The image keeps the block exactly as the spectrometer gave it, before any floor is applied.
  if (!platform::WriteFileAtomically(ConfigImagePath(folder, serial),
                                     std::string_view(reinterpret_cast<const char*>(&asRead), sizeof asRead), error))
    return false;
  ApplyTecFloor(block);
  const std::vector<float> values = ConfigBackupValues(block);
  std::string bytes(values.size() * sizeof(float), '\0');
  std::memcpy(bytes.data(), values.data(), bytes.size());
  return platform::WriteFileAtomically(ConfigBackupPath(folder, serial), bytes, error);
}

// The block is changed only when the result is Taken; the other results leave it as it was.
TCalibrationFileResult ReadIrradianceCalibrationFile(const std::filesystem::path& path, DeviceConfigType& block) {
  std::error_code ec;
  // With the error code a failed lookup doesn't throw; it counts as Missing, as does a directory
  // of that name.
  if (!std::filesystem::is_regular_file(path, ec)) return TCalibrationFileResult::Missing;
  const std::optional<std::string> bytes = platform::ReadWholeFile(path);
  if (!bytes) return TCalibrationFileResult::Unreadable;
  // The size must match exactly, since the copy below overwrites that whole range of the block.
  if (bytes->size() != kIrradianceCalibrationSize) return TCalibrationFileResult::WrongSize;
  std::memcpy(reinterpret_cast<uint8_t*>(&block) + kIrradianceCalibrationOffset, bytes->data(), bytes->size());
  return TCalibrationFileResult::Taken;
}

// Writes the range that ReadIrradianceCalibrationFile copies back, at exactly the size it demands.
bool WriteIrradianceCalibrationFile(const std::filesystem::path& path, const DeviceConfigType& block,
                                    std::string* error) {
  return platform::WriteFileAtomically(
      path,
      std::string_view(reinterpret_cast<const char*>(&block) + kIrradianceCalibrationOffset,
                       kIrradianceCalibrationSize),
      error);
}

}  // namespace lumetra8
