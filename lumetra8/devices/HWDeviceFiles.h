#pragma once
// The files a library spectrometer keeps beside its settings, one set per serial number in the
// experiment folder:
// - serial + ".bak": the configuration block as 32-bit floats, one per value, for service people;
// - serial + ".bak2": the block's 63,484 bytes as read from the spectrometer;
// - "IC_" + serial + ".bin": the irradiance calibration section of the block (bytes 256..16651).
// Every file is written through a temporary and a rename, so a crash never leaves half of one.
// Serial numbers come from the device and pass through FileNamePart before they name a file.

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "quorix.h"

namespace lumetra8 {

// Where the irradiance calibration section lies in the block, and its exact file size.
inline constexpr std::size_t kIrradianceCalibrationOffset = 256;
inline constexpr std::size_t kIrradianceCalibrationSize = 16396;

std::filesystem::path ConfigBackupPath(const std::filesystem::path& folder, const std::string& serial);
std::filesystem::path ConfigImagePath(const std::filesystem::path& folder, const std::string& serial);
std::filesystem::path IrradianceCalibrationPath(const std::filesystem::path& folder, const std::string& serial);

// The factory block of a DU4100 that was never calibrated (type 1, fit 270 + 2.83 p) gets no backup.
bool IsUncalibratedDefault(const DeviceConfigType& block);

// Detectors that must not be cooled below 5 degrees get that floor in the backup and in `block`.
void ApplyTecFloor(DeviceConfigType& block);

// The values of the ".bak" file, in block order.
std::vector<float> ConfigBackupValues(const DeviceConfigType& block);

// Writes ".bak2" with `asRead` and ".bak" with `block` after its TEC floor (applied to `block` too).
// Skipped for an uncalibrated default block. False with `error` set when a file could not be written.
bool WriteConfigBackups(const std::filesystem::path& folder, const std::string& serial, const DeviceConfigType& asRead,
                        DeviceConfigType& block, std::string* error = nullptr);

enum class TCalibrationFileResult { Missing, Taken, WrongSize, Unreadable };
// Replaces the irradiance calibration section of `block` with the file's bytes, only when the file holds
// exactly that section.
TCalibrationFileResult ReadIrradianceCalibrationFile(const std::filesystem::path& path, DeviceConfigType& block);
bool WriteIrradianceCalibrationFile(const std::filesystem::path& path, const DeviceConfigType& block,
                                    std::string* error = nullptr);

}  // namespace lumetra8
