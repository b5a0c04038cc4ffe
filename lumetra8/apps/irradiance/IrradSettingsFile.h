#pragma once
// The irradiance settings file of one spectrometer ("ID_" + serial + ".ini" in the data folder): which
// parameters a window computes, with which observer, ranges, distance and geometry. The window reads it
// into its worker's table; the settings dialog edits it through TIrradSettings.
//
// Numbers are written with the user's decimal separator and read with "," and "." alike, so a file
// stays readable after the user's locale changed; a number that cannot be read counts as missing.
// Names and units are Windows-1252 in the file. A file that exists but cannot be read is never
// replaced.

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

#include "calculations/irradiance/IrradParameters.h"

namespace lumetra8::irradiance {

inline constexpr const char* kCommonSection = "common";
inline constexpr int kRenderingItems = kRenderingLast - kRenderingFirst + 1;  // Ra, R1..R14
inline constexpr int kQualityItems = kQualityLast - kQualityFirst + 1;        // Qa, Q1..Q15

// The settings file of a serial in a folder; the serial is made safe for a file name.
std::filesystem::path SettingsFileOf(const std::filesystem::path& folder, const std::string& serial);

// Why the file cannot be a settings file of this kind: too large, unreadable, bytes that are not text
// (a file of zeros after a crash) or a line that is neither a section, a key, a comment nor blank (a
// cut-off write). Empty when it can, or when there is no file or something other than a file.
std::string SettingsFileDamage(const std::filesystem::path& file);

// The window's reading: a damaged file is first kept aside as ".bad" (SettingsFileDamage); then
// "common" "channel" is set to 0 in the file (when it exists and can be read), and for every id in
// use, observer (0 unless 1), from, to, distance and geometry are read from the id's own section;
// value, status and frame stay. A missing file gives the defaults: x and y in use. Returns what to
// tell the user about a file set aside, else empty.
std::string LoadParameterSettings(const std::filesystem::path& file, TIrradParameters& table);

// The dialog's state and the file rules it follows.
struct TIrradSettings {
  std::array<bool, kIrradParameterCount> InUse{};
  std::array<double, kIrradParameterCount> Start{};
  std::array<double, kIrradParameterCount> End{};
  int Observer = 0;  // 0: 2 degrees, 1: 10 degrees
  double RadDistance = kDefaultDistance;
  double RadGeometry = kDefaultGeometry;
  double PhotDistance = kDefaultDistance;
  double PhotGeometry = kDefaultGeometry;
  double PeakFrom = 0;
  double PeakTo = 0;
  bool RenderingChecked = false;  // "Color Rendering Index"
  bool QualityChecked = false;    // "Color Quality Scale"

  // From the file, with the device's wavelengths at its start and stop pixel as the range defaults.
  void Load(const std::filesystem::path& file, double w1, double w2);
  // Everything in one write; false (the file unchanged) when it cannot be read or written. A damaged
  // file is kept aside as ".bad" and a new one written; `told` gets what to tell the user about it.
  bool Save(const std::filesystem::path& file, int32_t deviceId, const std::string& serial,
            std::string* error = nullptr, std::string* told = nullptr) const;

  // The group check boxes: unchecking clears their indexes; checking leaves the items to decide.
  void SetRenderingChecked(bool on);
  void SetQualityChecked(bool on);
  // Item k (0 = the general index) of a group, while the group is checked.
  void SetRenderingItem(int k, bool on);
  void SetQualityItem(int k, bool on);

  // Any colour parameter requested while the device's range misses 380..780 nm.
  bool NeedsRangeWarning(double w1, double w2) const;
};

}  // namespace lumetra8::irradiance
