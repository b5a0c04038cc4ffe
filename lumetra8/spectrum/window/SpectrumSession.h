#pragma once
// The spectrum window's own session keys, read and written below a node path of an experiment or
// default-settings file. The window applies what was read; this holds only the values and their keys.

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "spectrum/window/SpectrumDialogModels.h"

namespace lumetra8 {

class TXMLLib;

// A session names at most this many series; a larger stored count is a damaged file, not a reason to
// loop for ever.
inline constexpr int kMaxSessionSeries = 1000;

struct TSpectrumSessionSettings {
  bool AllSplined = false;
  int Derivate = 0;
  int MeasurementMode = 0;
  // LastPath, LastPathASCII, LastPathExcel, LastPathDX, LastPathSPC, LastPathGraph, LastPathFWHM.
  std::array<std::string, 7> Folders;
  bool Grid = true;
  bool VisibleSpectrum = false;
  bool UvRegions = false;
  bool Logarithmic = false;
  bool ShowLegend = false;
  bool DisplayPhotons = false;
  bool AutoScaleYAxis = false;
  bool WaveNumbers = false;
  bool InvertXAxis = false;
  // The ribbon's pages hidden below their tabs (a key of this program's own, beside the others).
  bool RibbonMinimized = false;
  // The current mode's ranges; nothing when the file holds none (the window then keeps its own).
  std::optional<double> XMin, XMax, YMin, YMax;
  std::array<std::optional<TPresetScale>, kPresetSlots> Presets;
  // Live and merged-live series by name, with their visibility.
  std::vector<std::pair<std::string, bool>> Series;
};

inline constexpr std::array<const char*, 7> kSessionFolderKeys{
    "LastPath", "LastPathASCII", "LastPathExcel", "LastPathDX", "LastPathSPC", "LastPathGraph", "LastPathFWHM"};

// Writes every key below the path (which gains a trailing "\"); the caller saves the store.
void WriteSpectrumSession(TXMLLib& xml, std::string nodePath, const TSpectrumSessionSettings& settings);
// The keys below the path when the section's "Version" is "8.1"; nothing otherwise. Folders that do
// not exist become `defaultFolder`; keys that are missing keep the values of `defaults`.
std::optional<TSpectrumSessionSettings> ReadSpectrumSession(const TXMLLib& xml, std::string nodePath,
                                                            const std::string& defaultFolder,
                                                            const TSpectrumSessionSettings& defaults = {});

}  // namespace lumetra8
