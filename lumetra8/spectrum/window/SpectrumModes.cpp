/*
 * Keeps one table row per measure mode and derives filters, extensions, status text and warnings
 * from it. Callers pass a mode number, and MeasureModeInfo turns it into a row, so the other
 * functions inherit its fallback to row 0 for a bad number. Nothing here changes after start-up,
 * so the functions share no mutable state and can be called in any order.
 */
#include "spectrum/window/SpectrumModes.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>

namespace lumetra8 {

namespace {

// Rows are found by position, not by searching the Mode field, so each row must stay at the index
// equal to its Mode. Import extensions are not unique: rows 3 and 5 share ".trm", and rows 4 and 6
// share ".irr", so such an extension alone does not tell the mode.
const std::array<TMeasureModeInfo, kMeasureModeCount> kModes{{
    {0, "Scope", "ScopeModeBtn", ".Raw8", "Raw8 files", "ROH files", ".roh", "Scope", "Counts", 2, -200, 70000, false,
     false},
    {1, "Scope minus Dark", "ScopeDarkModeBtn", ".Rwd8", "Rwd8 files", "ROH files", ".roh", "Scope", "Counts", 2, -200,
     70000, true, false},
    {2, "Absorbance", "AbsorbanceModeBtn", ".Abs8", "Abs8 files", "ABS files", ".abs", "Absorbance", "A.U.", 3, -0.2,
     5.0, true, true},
    {3, "Transmittance", "TransmittanceModeBtn", ".Trm8", "Trm8 files", "TRM files", ".trm", "Transmittance", "%", 2,
     -5, 105, true, true},
    {4, "Absolute Irradiance", "IrradianceModeBtn", ".Irr8", "Irr8 files", "IRR files", ".irr", "Irradiance",
     "uWatt/cm2", 2, -5, 1000, true, false},
    {5, "Reflectance", "ReflectanceModeBtn", ".Rfl8", "Rfl8 files", "TRM files", ".trm", "Reflectance", "%", 2, -5, 105,
     true, true},
    {6, "Relative Irradiance", "RelIrradModeBtn", ".Rir8", "Rir8 files", "IRR files", ".irr", "Relative Irradiance",
     "%", 2, -5, 105, true, true},
}};

std::string Upper(std::string_view text) {
  std::string out(text);
  // The lambda takes unsigned char because toupper is undefined for negative values, which a plain
  // char above 127 can be.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return out;
}

std::string Lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

}  // namespace

const TMeasureModeInfo& MeasureModeInfo(int mode) {
  // An invalid mode is replaced before the cast; a negative number turned into size_t would index
  // far outside the table.
  if (mode < 0 || mode >= kMeasureModeCount) mode = 0;
  return kModes[static_cast<size_t>(mode)];
}

std::string DialogFilter(std::string_view name, std::string_view extension) {
  std::vector<std::string> patterns;
  // The written form comes first and repeats are skipped, so an extension already in lower case
  // gives two patterns: ".roh" yields "*.roh *.ROH".
  for (const std::string& ext : {std::string(extension), Lower(extension), Upper(extension)})
    if (std::find(patterns.begin(), patterns.end(), "*" + ext) == patterns.end()) patterns.push_back("*" + ext);
  std::string out(name);
  out += " (";
  for (size_t i = 0; i < patterns.size(); ++i) out += (i ? " " : "") + patterns[i];
  return out + ")";
}

std::string SaveFilter(int mode) {
  const TMeasureModeInfo& m = MeasureModeInfo(mode);
  return DialogFilter(m.SaveFilterName, m.Extension);
}

std::string ImportFilter(int mode) {
  const TMeasureModeInfo& m = MeasureModeInfo(mode);
  return DialogFilter(m.ImportFilterName, m.ImportExtension);
}

// Adding 1 to the C string steps over the dot, so every Extension in the table has to begin with
// one.
std::string DefaultSaveExtension(int mode) { return Upper(MeasureModeInfo(mode).Extension + 1); }

bool DropTakesFile(std::string_view fileName, int mode) {
  const std::string ext = std::filesystem::path(std::string(fileName)).extension().string();
  // Both sides keep their dot and are upper-cased, so "a.raw8" and "a.RAW8" both match mode 0. A
  // name without an extension is refused in every mode.
  return !ext.empty() && Upper(ext) == Upper(MeasureModeInfo(mode).Extension);
}

std::string CursorStatusLine(int mode, std::string_view seriesTitle, bool wavenumbers, double x, double y) {
  const TMeasureModeInfo& m = MeasureModeInfo(mode);
  char buffer[512];
  // The title is passed with its length because a string_view need not end in a null. The second
  // ".*" takes the decimals from the mode: in mode 2 a y of 0.5 prints as "0.500", padded to seven
  // characters. A very long title is cut to fit the buffer rather than overrunning it.
  std::snprintf(buffer, sizeof buffer, "%.*s: %s: %7.2f [%s]; %s: %7.*f [%s] ", static_cast<int>(seriesTitle.size()),
                seriesTitle.data(), wavenumbers ? "Wavenumber" : "Wavelength", x, wavenumbers ? "cm-1" : "nm",
                m.ValueWord, m.ValueDecimals, y, m.ValueUnit);
  return buffer;
}

std::vector<TModeWarning> ModeWarnings(int mode, bool allDarkValid, bool allReferenceValid) {
  const TMeasureModeInfo& m = MeasureModeInfo(mode);
  std::vector<TModeWarning> out;
  // Modes 1 and 4 need only a dark, so they return here and an outdated reference raises no
  // warning for them.
  if (m.NeedsDark && !m.NeedsReference) {
    if (!allDarkValid) out.push_back(TModeWarning::MissingDark);
    return out;
  }
  if (!m.NeedsReference) return out;
  // The three conditions exclude one another, so at most one warning results: with both invalid
  // only MissingBoth is added, not the two single ones.
  if (allReferenceValid && !allDarkValid) out.push_back(TModeWarning::MissingDark);
  if (allDarkValid && !allReferenceValid) out.push_back(TModeWarning::MissingReference);
  if (!allDarkValid && !allReferenceValid) out.push_back(TModeWarning::MissingBoth);
  return out;
}

std::string ModeWarningText(TModeWarning warning) {
  switch (warning) {
    case TModeWarning::MissingDark:
      return "One or more spectrometers do not have an up-to-date Dark\rThis measure mode needs a Dark reference!";
    case TModeWarning::MissingReference:
      return "One or more spectrometers do not have an up-to-date Reference\rThis measure mode needs a Reference!";
    case TModeWarning::MissingBoth:
      // This case leaves the switch for the return below it, which gives every path a text, even
      // for a value outside the enum.
      break;
  }
  return "One or more spectrometers do not have an up-to-date Reference nor does it have a Dark reference\r"
         "This measure mode needs a Reference and Dark reference!";
}

}  // namespace lumetra8
