#include "apps/thinfilm/ThinSettings.h"

#include <algorithm>
#include <cctype>
#include <limits>

#include "SharedSource/NumberText.h"
#include "SharedSource/Windows1252.h"
#include "files/SpectrumFileNames.h"

namespace lumetra8::thinfilm {

namespace {

using platform::ini::IniFile;

constexpr const char* kCommon = "common";
constexpr const char* kRecord = "record";
constexpr int kWindowStopPixel = 1100;

double ReadReal(const IniFile& ini, const char* section, const char* key, double fallback) {
  const std::optional<std::string> text = ini.Get(section, key);
  if (!text) return fallback;
  double value = fallback;
  // Files written where the decimal sign is a comma read the same.
  return TryStrToFloatAnySep(*text, value, '.') ? value : fallback;
}

// A value that does not start with a number reads as the key's default: the profile functions' 0 would
// make "starttickness=abc" scan from 0 nm. Values that start with digits read as they always have.
int ReadInt(const IniFile& ini, const char* section, const char* key, int fallback) {
  const std::optional<std::string> text = ini.Get(section, key);
  if (!text) return fallback;
  size_t digit = 0;
  if (digit < text->size() && ((*text)[digit] == '+' || (*text)[digit] == '-')) ++digit;
  if (digit >= text->size() || !std::isdigit(static_cast<unsigned char>((*text)[digit]))) return fallback;
  return ini.GetInt(section, key, fallback);
}

bool ReadBool(const IniFile& ini, const char* section, const char* key, bool fallback) {
  return ReadInt(ini, section, key, fallback ? 1 : 0) != 0;
}

// The encoding the file's text is in. Files written on Windows, and by this program, are in Windows-1252;
// one whose text is UTF-8 beyond ASCII (written by an earlier build that kept the bytes as they were)
// stays UTF-8, so that neither kind changes under its user's feet.
bool IsUtf8File(const IniFile& ini) {
  const std::string text = ini.Text();
  return IsValidUtf8(text) && std::any_of(text.begin(), text.end(), [](char c) { return (c & 0x80) != 0; });
}

// A file name or other text of the file, as UTF-8.
std::string ReadText(const IniFile& ini, bool utf8, const char* section, const char* key, const std::string& fallback) {
  const std::optional<std::string> text = ini.Get(section, key);
  if (!text) return fallback;
  return utf8 ? *text : Win1252ToUtf8(*text);
}

// Whether every character of `utf8` has a Windows-1252 byte.
bool FitsWin1252(std::string_view utf8) {
  for (std::size_t pos = 0; pos < utf8.size();)
    if (!Win1252ByteOf(NextCodePoint(utf8, pos))) return false;
  return true;
}

// Every value but 1 has always run Match Spectrum: read so, the label, the fit and the log header all
// name the model that runs.
int ReadModel(const IniFile& ini) {
  const int model = ReadInt(ini, kCommon, "model", 0);
  return model == 1 ? 1 : 0;
}

TThinFilmSettings ReadKeys(const IniFile& ini, const TSettingsDefaults& d, int startDefault, int stopDefault) {
  TThinFilmSettings s;
  const bool utf8 = IsUtf8File(ini);
  s.model = ReadModel(ini);
  s.startfitpix = std::max(ReadInt(ini, kCommon, "startfitpix", startDefault), d.firstPixel);
  s.stopfitpix = std::min(ReadInt(ini, kCommon, "stopfitpix", stopDefault), d.lastPixel);
  s.starttickness = ReadInt(ini, kCommon, "starttickness", 5);
  s.stoptickness = ReadInt(ini, kCommon, "stoptickness", 500);
  s.coatfile = ReadText(ini, utf8, kCommon, "coatfile", DefaultCoatingFile(d.materials));
  s.substfile = ReadText(ini, utf8, kCommon, "substfile", DefaultSubstrateFile(d.materials));
  s.useref = ReadBool(ini, kCommon, "useref", true);
  s.reffile = ReadText(ini, utf8, kCommon, "reffile", DefaultSubstrateFile(d.materials));
  s.thickness_step = ReadInt(ini, kCommon, "thickness_step", 1);
  s.narrowseach_width = ReadInt(ini, kCommon, "narrowseach_width", 20);
  s.fitwarning = ReadReal(ini, kCommon, "fitwarning", 0.25);
  s.narrowsearch_bound = ReadReal(ini, kCommon, "narrowsearch_bound", 0.05);
  s.enablerecording = ReadBool(ini, kRecord, "enablerecording", false);
  s.rec_para = ReadInt(ini, kRecord, "rec_para", 0);
  s.xaxisauto = ReadInt(ini, kRecord, "xaxisauto", 0);
  s.xduration = ReadInt(ini, kRecord, "xduration", 60);
  s.xtimeunit = ReadInt(ini, kRecord, "xtimeunit", 0);
  s.yaxisauto = ReadInt(ini, kRecord, "yaxisauto", 0);
  s.yaxismax = ReadReal(ini, kRecord, "yaxismax", 500);
  s.yaxismin = ReadReal(ini, kRecord, "yaxismin", 5);
  s.enablesave = ReadBool(ini, kRecord, "enablesave", false);
  s.savefile = ReadText(ini, utf8, kRecord, "savefile", DefaultLogName(d.serial));
  s.interval = ReadInt(ini, kRecord, "interval", 0);
  s.enableexcel = ReadBool(ini, kRecord, "enableexcel", false);
  return s;
}

std::string Real(double v) { return FormatGeneral(v, '.'); }

template <class T>
T Narrow(int v) {
  return T(std::clamp<int>(v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
}

}  // namespace

std::string DefaultCoatingFile(const std::filesystem::path& materials) {
  return (materials / "oxides" / "SiO2_(therm).nk").string();
}

std::string DefaultSubstrateFile(const std::filesystem::path& materials) {
  return (materials / "semiconductors" / "Si_(100).nk").string();
}

std::string DefaultLogName(const std::string& serial) { return "tf_" + serial + ".dat"; }

std::filesystem::path SettingsFilePath(const std::filesystem::path& dataFolder, const std::string& serial) {
  return dataFolder / (FileNamePart(serial) + kSettingsSuffix);
}

TThinFilmSettings ReadThinFilmSettings(const IniFile& ini, const TSettingsDefaults& defaults) {
  return ReadKeys(ini, defaults, defaults.firstPixel, defaults.lastPixel);
}

TThinFilmSettings ReadWindowSettings(const IniFile& ini, const TSettingsDefaults& defaults) {
  return ReadKeys(ini, defaults, 0, kWindowStopPixel);
}

void WriteThinFilmSettings(IniFile& ini, const TThinFilmSettings& s, bool writeStartPixel, bool writeStopPixel) {
  // The texts go into the file in its own encoding. A Windows-1252 file that cannot hold one (a folder
  // named in Greek) becomes UTF-8 as a whole, its other texts with it, rather than lose the name to "?".
  bool utf8 = IsUtf8File(ini);
  if (!utf8 &&
      !(FitsWin1252(s.coatfile) && FitsWin1252(s.substfile) && FitsWin1252(s.reffile) && FitsWin1252(s.savefile))) {
    ini = IniFile::Parse(Win1252ToUtf8(ini.Text()));
    utf8 = true;
  }
  const auto put = [&ini](const char* section, const char* key, const std::string& value) {
    ini.Set(section, key, value);
  };
  const auto text = [utf8](const std::string& value) { return utf8 ? value : Utf8ToWin1252(value); };
  const auto integer = [](int v) { return std::to_string(v); };
  const auto flag = [](bool v) { return std::string(v ? "1" : "0"); };
  put(kCommon, "model", integer(s.model));
  if (writeStartPixel) put(kCommon, "startfitpix", integer(s.startfitpix));
  if (writeStopPixel) put(kCommon, "stopfitpix", integer(s.stopfitpix));
  put(kCommon, "starttickness", integer(s.starttickness));
  put(kCommon, "stoptickness", integer(s.stoptickness));
  put(kCommon, "coatfile", text(s.coatfile));
  put(kCommon, "substfile", text(s.substfile));
  put(kCommon, "useref", flag(s.useref));
  // Without an alternate substrate the reference is the substrate.
  put(kCommon, "reffile", text(s.useref ? s.reffile : s.substfile));
  put(kCommon, "thickness_step", integer(s.thickness_step));
  put(kCommon, "narrowseach_width", integer(s.narrowseach_width));
  put(kCommon, "fitwarning", Real(s.fitwarning));
  put(kCommon, "narrowsearch_bound", Real(s.narrowsearch_bound));
  put(kRecord, "enablerecording", flag(s.enablerecording));
  put(kRecord, "rec_para", integer(s.rec_para));
  put(kRecord, "xaxisauto", integer(s.xaxisauto));
  put(kRecord, "xduration", integer(s.xduration));
  put(kRecord, "xtimeunit", integer(s.xtimeunit));
  put(kRecord, "yaxisauto", integer(s.yaxisauto));
  put(kRecord, "yaxismax", Real(s.yaxismax));
  put(kRecord, "yaxismin", Real(s.yaxismin));
  put(kRecord, "enablesave", flag(s.enablesave));
  put(kRecord, "savefile", text(s.savefile));
  put(kRecord, "interval", integer(s.interval));
  put(kRecord, "enableexcel", flag(s.enableexcel));
}

void ApplyToRecord(const TThinFilmSettings& s, thinvaluestype& record) {
  record.model = Narrow<uint8_t>(s.model);
  record.startfitpix = Narrow<uint16_t>(s.startfitpix);
  record.stopfitpix = Narrow<uint16_t>(s.stopfitpix);
  record.starttickness = record.search_start = s.starttickness;
  record.stoptickness = record.search_stop = s.stoptickness;
  record.coatfile = s.coatfile;
  record.substfile = s.substfile;
  record.reffile = s.reffile;
  record.thickness_step = Narrow<uint16_t>(s.thickness_step);
  record.fitwarning = float(s.fitwarning);
  record.narrowseach_width = Narrow<uint16_t>(s.narrowseach_width);
  record.narrowsearch_bound = float(s.narrowsearch_bound);
}

}  // namespace lumetra8::thinfilm
