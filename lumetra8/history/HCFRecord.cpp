#include "history/HCFRecord.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <functional>
#include <optional>
#include <system_error>

#include "SharedSource/FileNames.h"
#include "SharedSource/NumberText.h"
#include "SharedSource/TextHelpers.h"
#include "SharedSource/Windows1252.h"
#include "ini/IniFile.h"

namespace fs = std::filesystem;

namespace lumetra8 {

namespace {

using platform::ini::IniFile;

// The section is named after the file, in the file's own encoding (Windows-1252) like every text in
// it. A name that is not UTF-8 (a file named on another system) is taken byte for byte.
std::string SectionOf(const fs::path& path) {
  const std::string name = path.filename().string();
  return IsValidUtf8(name) ? Utf8ToWin1252(name) : name;
}

// The section a file holds: as written, or with the file name as it is (files whose section was
// written in UTF-8).
std::string SectionIn(const IniFile& ini, const fs::path& path) {
  const std::string section = SectionOf(path);
  const std::string name = path.filename().string();
  return !ini.HasSection(section) && ini.HasSection(name) ? name : section;
}

// Reads one file's keys with the defaults of an empty record.
class TKeyReader {
 public:
  TKeyReader(const IniFile& ini, std::string section) : m_Ini(ini), m_Section(std::move(section)) {}

  std::optional<std::string> Raw(std::string_view key) const { return m_Ini.Get(m_Section, key); }

  std::optional<int32_t> Integer(std::string_view key) const {
    const auto text = Raw(key);
    return text ? TryParseInt32(*text) : std::nullopt;
  }
  // An 8-bit field keeps the low byte; a value outside [0, count) reads as the default.
  void Byte(std::string_view key, uint8_t& field, int count = 256) const {
    const auto value = Integer(key);
    if (!value) return;
    const auto low = uint8_t(uint32_t(*value) & 0xFF);
    if (low < count) field = low;
  }
  void Bool(std::string_view key, bool& field) const {
    if (const auto value = Integer(key)) field = *value != 0;
  }
  void Real(std::string_view key, double& field) const {
    const auto text = Raw(key);
    if (!text) return;
    std::string dotted = *text;
    std::replace(dotted.begin(), dotted.end(), ',', '.');
    if (const auto value = TryParseFloat(dotted, '.')) field = *value;
  }
  void Single(std::string_view key, float& field) const {
    double value = field;
    Real(key, value);
    field = float(value);
  }
  void Text(std::string_view key, std::string& field) const {
    if (const auto text = Raw(key)) field = Win1252ToUtf8(*text);
  }

 private:
  const IniFile& m_Ini;
  std::string m_Section;
};

bool MatchesMask(std::string_view name, std::string_view mask) {
  // Classic wildcard match with backtracking over the last "*".
  size_t n = 0, m = 0, star = std::string_view::npos, mark = 0;
  const auto same = [](char a, char b) { return std::tolower((unsigned char)a) == std::tolower((unsigned char)b); };
  while (n < name.size()) {
    if (m < mask.size() && (mask[m] == '?' || same(mask[m], name[n]))) {
      ++n, ++m;
    } else if (m < mask.size() && mask[m] == '*') {
      star = m++, mark = n;
    } else if (star != std::string_view::npos) {
      m = star + 1, n = ++mark;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == '*') ++m;
  return m == mask.size();
}

}  // namespace

fs::path FunctionFilePath(const fs::path& folder, std::string_view functionName) {
  return folder / (ReplaceInvalidFileNameChars(functionName, "_") + ".HCF.INI");
}

THCFRecord ReadFunctionFile(const fs::path& path) {
  THCFRecord r;
  const IniFile ini = IniFile::Load(path);
  const TKeyReader k(ini, SectionIn(ini, path));
  k.Byte("ftype", r.ftype);
  k.Byte("mmode", r.mmode, kHistoryMeasureModes);
  k.Real("fromnm", r.fromnm);
  k.Real("tonm", r.tonm);
  k.Real("mf", r.mf);
  k.Text("udstring", r.udstring);
  k.Byte("peakoutput", r.peakoutput);
  k.Byte("irradparam", r.irradparam, kHistoryIrradianceParameters);
  k.Byte("observer", r.observer);
  k.Real("distance", r.distance);
  k.Real("geometry", r.geometry);
  k.Byte("colorparam", r.colorparam, kHistoryColourParameters);
  k.Byte("illuminant", r.illuminant, kHistoryIlluminants);
  k.Real("lref", r.lref);
  k.Real("aref", r.aref);
  k.Real("bref", r.bref);
  k.Text("productid", r.productid);
  k.Bool("nographics", r.nographics);
  k.Byte("fdx", r.fdx, 2);
  k.Byte("fdy", r.fdy);
  if (const auto t = k.Integer("displaytime"); t && *t > 0) r.displaytime = *t;
  k.Byte("smh", r.smh, 3);
  k.Real("ylow", r.ylow);
  k.Real("yhigh", r.yhigh);
  k.Bool("nosave", r.nosave);
  k.Real("saveseconds", r.saveseconds);
  k.Text("filename", r.filename);
  k.Text("function", r.function);
  k.Bool("backup", r.backup);
  k.Bool("exceloutput", r.exceloutput);
  k.Byte("outputtype", r.outputtype, 3);
  k.Text("outputdev", r.outputdev);
  k.Byte("outputdchannel", r.outputdchannel, r.outputtype == 2 ? kHistoryAnalogOutputs : kHistoryDigitalOutputs);
  k.Single("outputlo", r.outputlo);
  k.Single("outputhi", r.outputhi);
  k.Bool("invert", r.invert);
  k.Text("scriptfile", r.scriptfile);
  k.Text("linkeddevice", r.linkeddevice);
  if (!std::isfinite(r.saveseconds) || r.saveseconds < 0) r.saveseconds = 1;
  r.settings = path.string();
  return r;
}

bool WriteFunctionFile(const fs::path& path, const THCFRecord& r, std::string* error) {
  IniFile ini;
  const std::string section = SectionOf(path);
  const char sep = UserDecimalSeparator();
  bool ok = true;
  const auto put = [&](std::string_view key, const std::string& value) { ok = ini.Set(section, key, value) && ok; };
  const auto integer = [&](std::string_view key, int64_t v) { put(key, std::to_string(v)); };
  const auto real = [&](std::string_view key, double v) { put(key, FormatGeneral(v, sep)); };
  const auto boolean = [&](std::string_view key, bool v) { put(key, v ? "1" : "0"); };
  // Line breaks cannot live in an INI value; they become blanks rather than failing the whole file.
  const auto text = [&](std::string_view key, std::string v) {
    std::replace_if(
        v.begin(), v.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
    put(key, Utf8ToWin1252(v));
  };
  integer("ftype", r.ftype);
  integer("mmode", r.mmode);
  real("fromnm", r.fromnm);
  real("tonm", r.tonm);
  real("mf", r.mf);
  text("udstring", r.udstring);
  integer("peakoutput", r.peakoutput);
  integer("irradparam", r.irradparam);
  integer("observer", r.observer);
  real("distance", r.distance);
  real("geometry", r.geometry);
  integer("colorparam", r.colorparam);
  integer("illuminant", r.illuminant);
  real("lref", r.lref);
  real("aref", r.aref);
  real("bref", r.bref);
  text("productid", r.productid);
  boolean("nographics", r.nographics);
  integer("fdx", r.fdx);
  integer("fdy", r.fdy);
  integer("displaytime", r.displaytime);
  integer("smh", r.smh);
  real("ylow", r.ylow);
  real("yhigh", r.yhigh);
  boolean("nosave", r.nosave);
  real("saveseconds", r.saveseconds);
  text("filename", r.filename);
  text("function", r.function);
  text("settings", path.string());
  boolean("backup", r.backup);
  boolean("exceloutput", r.exceloutput);
  integer("outputtype", r.outputtype);
  text("outputdev", r.outputdev);
  integer("outputdchannel", r.outputdchannel);
  real("outputlo", r.outputlo);
  real("outputhi", r.outputhi);
  boolean("invert", r.invert);
  text("scriptfile", r.scriptfile);
  text("linkeddevice", r.linkeddevice);
  if (!ok) {
    if (error) *error = "the function file \"" + path.string() + "\" cannot hold its name";
    return false;
  }
  std::error_code ec;
  if (!ini.Save(path, &ec)) {
    if (error) *error = "cannot write \"" + path.string() + "\": " + ec.message();
    return false;
  }
  return true;
}

std::string ReadFunctionName(const fs::path& path) {
  const IniFile ini = IniFile::Load(path);
  const std::string name = Win1252ToUtf8(ini.GetString(SectionIn(ini, path), "function", ""));
  if (!name.empty()) return name;
  return path.stem().string();
}

std::vector<fs::path> GetFileList(const fs::path& folder, std::string_view mask) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code typeError;
    if (!it->is_regular_file(typeError)) continue;
    if (MatchesMask(it->path().filename().string(), mask)) files.push_back(it->path());
  }
  if (ec) return {};
  std::sort(files.begin(), files.end());
  return files;
}

fs::path ResolveDataPath(std::string_view stored, const fs::path& dataFolder) {
  std::string text(stored);
  std::replace(text.begin(), text.end(), '\\', '/');
  fs::path path(text);
  if (text.empty() || path.is_absolute()) return path;
  return dataFolder / path;
}

bool ParseApplicationValueKey(std::string_view udstring, TApplicationValueKey& key) {
  // Split at every comma and nothing else: names hold blanks.
  std::vector<std::string> parts(1);
  for (char c : udstring) {
    if (c == ',') {
      parts.emplace_back();
    } else {
      parts.back() += c;
    }
  }
  if (parts.size() < 4) return false;
  const size_t n = parts.size();
  std::string application;
  for (size_t i = 0; i + 3 < n; ++i) application += (i > 0 ? "," : "") + parts[i];
  key.Application = Win1252ToUtf8(Utf8ToWin1252(application).substr(0, 32));
  const auto take = [&](const std::string& text, int32_t& field) {
    if (const auto v = TryParseInt32(TrimBlanks(text))) field = *v;
  };
  take(parts[n - 3], key.FormInstance);
  take(parts[n - 2], key.ResultKey);
  take(parts[n - 1], key.ValueType);
  return true;
}

}  // namespace lumetra8
