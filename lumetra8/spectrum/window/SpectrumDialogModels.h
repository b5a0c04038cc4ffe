#pragma once
// What the spectrum window's three small dialogs compute, without their widgets: the preset scales per
// mode slot (shown in wavenumbers or wavelengths), and the program-wide equidistant export settings
// with their session keys.

#include <array>
#include <filesystem>
#include <string>
#include <string_view>

#include "host/SessionLocation.h"

namespace lumetra8 {

inline constexpr int kPresetSlots = 8;

struct TPresetScale {
  double XMin = 0, XMax = 0, YMin = 0, YMax = 0;  // x in nm
  bool operator==(const TPresetScale&) const = default;
};

// The four edits of the preset-scale dialog as shown.
struct TPresetEdits {
  double LowX = 0, HighX = 0, LowY = 0, HighY = 0;
  bool operator==(const TPresetEdits&) const = default;
};

class TPresetScaleModel {
 public:
  int PresetIndex = 0;
  bool WavenumberAxis = false;
  // The window's current range, handed in before the dialog shows: what the edits start from.
  TPresetScale Shown;
  std::string PresetName = "default";

  const TPresetScale& Slot(int slot) const;
  void SetSlot(int slot, const TPresetScale& scale);
  double GetPresetXMin(int slot) const { return Slot(slot).XMin; }
  double GetPresetXMax(int slot) const { return Slot(slot).XMax; }
  double GetPresetYMin(int slot) const { return Slot(slot).YMin; }
  double GetPresetYMax(int slot) const { return Slot(slot).YMax; }
  void SetPresetXMin(int slot, double v);
  void SetPresetXMax(int slot, double v);
  void SetPresetYMin(int slot, double v);
  void SetPresetYMax(int slot, double v);

  // What the edits show when the dialog opens (wavenumber axis: the shown x range as wavenumbers, the
  // highest wavelength in the lowest edit).
  TPresetEdits EditsOnShow() const;
  // OK: the edited slot takes the edits, converted back to nm on a wavenumber axis. Cancel changes no
  // slot: a stored preset is the user's until they store another.
  void Accept(const TPresetEdits& edits);

 private:
  std::array<TPresetScale, kPresetSlots> m_Slots{};
};

// The equidistant export settings of the wavenumber display (one record for the whole program).
struct TExportSettings {
  bool AsciiEquidistant = false;
  float StartWavenumber = 5000;
  float StopWavenumber = 25000;
  float Interval = 100;
  bool JcampEquidistant = false;
  bool SpcEquidistant = false;
  bool operator==(const TExportSettings&) const = default;
};

// Reads the six keys below the node path. A missing file, a file whose "Version" is not "8.1" and keys
// the file lacks leave `settings` as it is: what is in force stays.
void LoadExportSettings(TExportSettings& settings, const std::filesystem::path& file, std::string_view section,
                        std::string nodePath);
// Writes the six keys when the file exists; false when it does not or cannot be written, with the reason
// in `error` when one is asked for.
bool SaveExportSettings(const TExportSettings& settings, const std::filesystem::path& file, std::string_view section,
                        std::string nodePath, std::string* error = nullptr);

// The program's one export-settings record. GUI thread only.
TExportSettings& SharedExportSettings();

}  // namespace lumetra8
