#pragma once
// The spectrum window's seven measure modes: names, native extensions, dialog filters, default y
// ranges, cursor status lines, and which dark and reference warnings a mode change raises.

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace lumetra8 {

inline constexpr int kMeasureModeCount = 7;

struct TMeasureModeInfo {
  int Mode;
  const char* Name;            // log lines and file dialogs
  const char* ButtonName;      // objectName of the ribbon button
  const char* Extension;       // native extension as written, with its dot
  const char* SaveFilterName;  // "Raw8 files"
  const char* ImportFilterName;
  const char* ImportExtension;  // previous-version extension, with its dot
  const char* ValueWord;        // of the cursor status line
  const char* ValueUnit;
  int ValueDecimals;
  double DefaultYMin;
  double DefaultYMax;
  bool NeedsDark;
  bool NeedsReference;
};

// Mode 0 for anything outside 0..6.
const TMeasureModeInfo& MeasureModeInfo(int mode);

// A file dialog filter that lists the extension as written, lower-cased and upper-cased, since file
// names on Linux keep their case: "Raw8 files (*.Raw8 *.raw8 *.RAW8)".
std::string DialogFilter(std::string_view name, std::string_view extension);
std::string SaveFilter(int mode);
std::string ImportFilter(int mode);
// Default extension of the save dialog, without the dot ("RAW8").
std::string DefaultSaveExtension(int mode);

// Whether a dropped file is taken in the mode: its extension, upper-cased, is the mode's.
bool DropTakesFile(std::string_view fileName, int mode);

// The cursor's status line of the mode.
std::string CursorStatusLine(int mode, std::string_view seriesTitle, bool wavenumbers, double x, double y);

// The warnings a mode change shows, in order (empty: none).
enum class TModeWarning { MissingDark, MissingReference, MissingBoth };
std::vector<TModeWarning> ModeWarnings(int mode, bool allDarkValid, bool allReferenceValid);
std::string ModeWarningText(TModeWarning warning);

}  // namespace lumetra8
