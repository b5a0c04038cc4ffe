#pragma once
// The thin-film settings of one spectrometer: an INI file named after its serial number in the data
// folder, with the sections "common" (fit range, thickness limits, materials, algorithm) and "record"
// (recording over time and the log). Keys keep the spellings the files have always had. Numbers are
// read with "," or "." and written with ".". Texts (file names) are UTF-8 here and in the file's own
// encoding there: Windows-1252, or UTF-8 for a file already in it. No Qt.

#include <cstdint>
#include <filesystem>
#include <string>

#include "apps/thinfilm/ThinValues.h"
#include "ini/IniFile.h"

namespace lumetra8::thinfilm {

inline constexpr const char* kSettingsSuffix = ".tf.ini";
inline constexpr int kMaxThicknessNm = 1000000;
inline constexpr int kMaxIntervalSeconds = 86400;

struct TThinFilmSettings {
  int model = 0;
  int startfitpix = 0;
  int stopfitpix = 0;
  int starttickness = 5;
  int stoptickness = 500;
  std::string coatfile, substfile;
  bool useref = true;
  std::string reffile;
  int thickness_step = 1;
  int narrowseach_width = 20;
  double fitwarning = 0.25;
  double narrowsearch_bound = 0.05;
  bool enablerecording = false;
  int rec_para = 0;
  int xaxisauto = 0;
  int xduration = 60;
  int xtimeunit = 0;
  int yaxisauto = 0;
  double yaxismax = 500;
  double yaxismin = 5;
  bool enablesave = false;
  // The log file: a name in the data folder, or a whole path when the user chose another folder.
  std::string savefile;
  int interval = 0;
  bool enableexcel = false;
};

// What a missing key gives: the device's pixels, its serial and the default materials.
struct TSettingsDefaults {
  std::string serial;
  int firstPixel = 0;
  int lastPixel = 0;
  std::filesystem::path materials;  // the program's material folder
};

std::string DefaultCoatingFile(const std::filesystem::path& materials);
std::string DefaultSubstrateFile(const std::filesystem::path& materials);
std::string DefaultLogName(const std::string& serial);
// Data folder + serial + ".tf.ini".
std::filesystem::path SettingsFilePath(const std::filesystem::path& dataFolder, const std::string& serial);

// The dialog's reader: pixels default to and are kept within the device's range.
TThinFilmSettings ReadThinFilmSettings(const platform::ini::IniFile& ini, const TSettingsDefaults& defaults);
// Every key in its order. The fit pixels only when they are given (a wavelength outside the device's
// table leaves the file's values alone).
void WriteThinFilmSettings(platform::ini::IniFile& ini, const TThinFilmSettings& s, bool writeStartPixel,
                           bool writeStopPixel);

// The window's reading into its record: "startfitpix" defaults to 0 and "stopfitpix" to 1100, then both
// are kept within the device's pixels; "useref" is not read and "reffile" is always the reference.
TThinFilmSettings ReadWindowSettings(const platform::ini::IniFile& ini, const TSettingsDefaults& defaults);
void ApplyToRecord(const TThinFilmSettings& s, thinvaluestype& record);

}  // namespace lumetra8::thinfilm
