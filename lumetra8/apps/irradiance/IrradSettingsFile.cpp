/*
 * Keeps one spectrometer's irradiance choices in an ini file with one section per parameter, named
 * after it, plus a common section. LoadParameterSettings fills a window's table straight from the
 * sections, while TIrradSettings holds the same choices as the dialog edits them, between its Load
 * and Save. Values shared by a group of parameters are read from the group's first section, so
 * Save has to fill that section even when its own parameter is off. Both LoadParameterSettings and
 * Save check the file for damage and have a damaged one set aside before they write.
 */
#include "apps/irradiance/IrradSettingsFile.h"

#include <optional>
#include <string_view>
#include <utility>

#include "SharedSource/NumberText.h"
#include "SharedSource/SettingsFileAside.h"
#include "SharedSource/XMLLib.h"
#include "SharedSource/Windows1252.h"
#include "files/SpectrumFileNames.h"
#include "atomicfile/AtomicFile.h"
#include "ini/IniFile.h"

namespace lumetra8::irradiance {

using platform::ini::IniFile;

namespace {

constexpr const char* kInUse = "in use";
constexpr const char* kObserver = "observer";
constexpr const char* kFrom = "fromnm";
constexpr const char* kTo = "tonm";
constexpr const char* kDistance = "distance";
constexpr const char* kGeometry = "geometry";

// x and y are what a new spectrometer shows.
bool DefaultInUse(int id) { return id == 0 || id == 1; }

std::string Section(int id) { return std::string(ParameterName(id)); }

// A missing key and a text that is not a number both end in the fallback, so a caller cannot tell
// them apart.
double ReadFloat(const IniFile& ini, const std::string& section, const char* key, double fallback) {
  const std::optional<std::string> text = ini.Get(section, key);
  double value = 0;
  if (!text || !TryStrToFloatAnySep(*text, value, UserDecimalSeparator())) return fallback;
  return value;
}

// A number other than 0 counts as on. Without the key, ids 0 and 1 are on and the others off.
bool ReadInUse(const IniFile& ini, int id) { return ini.GetInt(Section(id), kInUse, DefaultInUse(id) ? 1 : 0) != 0; }

// Writes the user's own decimal separator; ReadFloat accepts either one, so the file survives a
// change of locale.
void WriteFloat(IniFile& ini, const std::string& section, const char* key, double value) {
  ini.Set(section, key, FormatGeneral(value, UserDecimalSeparator()));
}

}  // namespace

std::filesystem::path SettingsFileOf(const std::filesystem::path& folder, const std::string& serial) {
  return folder / ("ID_" + FileNamePart(serial) + ".ini");
}

std::string SettingsFileDamage(const std::filesystem::path& file) {
  std::error_code ec;
  // symlink_status does not follow links, so a link, like a folder or a missing file, is not a
  // regular file here and is reported as undamaged.
  const auto status = std::filesystem::symlink_status(file, ec);
  if (ec || !std::filesystem::is_regular_file(status)) return {};
  if (std::filesystem::file_size(file, ec) > kMaxSettingsFileBytes) return "larger than any settings file";
  std::string readError;
  const std::optional<std::string> text = platform::ReadWholeFile(file, &readError, kMaxSettingsFileBytes);
  if (!text) return readError.empty() ? "unreadable" : readError;
  size_t lineNumber = 0;
  // The settings reader takes a file an editor saved with a byte order mark; so does this check.
  constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
  for (size_t start = std::string_view(*text).substr(0, kUtf8Bom.size()) == kUtf8Bom ? kUtf8Bom.size() : 0;
       start < text->size();) {
    size_t end = text->find('\n', start);
    if (end == std::string::npos) end = text->size();
    std::string_view line(text->data() + start, end - start);
    start = end + 1;
    ++lineNumber;
    // The cast matters where char is signed: a Windows-1252 letter such as 0xE4 would be negative
    // there and count as a control byte.
    for (const char ch : line)
      if (static_cast<unsigned char>(ch) < 0x20 && ch != '\t' && ch != '\r')
        return "line " + std::to_string(lineNumber) + " holds bytes that are not text";
    const size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string_view::npos || line[first] == ';') continue;
    // A section needs its closing bracket, any other line an equals sign somewhere. So "[comm" or
    // "dist" is damage, while "distance=1", cut off from "distance=1.5", passes.
    if (line[first] == '[' ? line.find(']', first) == std::string_view::npos : line.find('=') == std::string_view::npos)
      return "line " + std::to_string(lineNumber) + " is neither a section, a key nor a comment";
  }
  return {};
}

namespace {

// A damaged file kept aside before anything is written over it; what to tell the user, else empty.
std::string KeepDamagedAside(const std::filesystem::path& file) {
  // Has an effect only when a reason for damage was found; the reason is handed on for the message
  // to the user.
  const std::string why = SettingsFileDamage(file);
  return why.empty() ? std::string() : SetAsideSettingsFile(file, why);
}

}  // namespace

std::string LoadParameterSettings(const std::filesystem::path& file, TIrradParameters& table) {
  // Has to come before the load and the save below, which would otherwise write over the damaged
  // text.
  const std::string told = KeepDamagedAside(file);
  std::error_code ec;
  std::optional<IniFile> ini = IniFile::TryLoad(file);
  // The channel is noted in a file that exists; reading never creates one, so that the caption's
  // settings can still be taken for a new channel.
  if (ini && std::filesystem::exists(file, ec)) {
    // The table is filled from the copy in memory, so it does not depend on this write succeeding.
    ini->Set(kCommonSection, "channel", "0");
    ini->Save(file);
  } else {
    // A missing file ends here too. With no keys, each read below gives its fallback: x and y on,
    // ranges 0, default distance and geometry.
    ini.emplace();  // unreadable: the defaults, and the file is left as it is
  }
  // All ids are read, whether in use or not, so nothing from an earlier file stays in these
  // fields.
  for (int id = 0; id < kIrradParameterCount; ++id) {
    IrradParameter& e = table[size_t(id)];
    const std::string section = Section(id);
    e.InUse = ReadInUse(*ini, id);
    // Only the two observers exist; any other number reads as the 2-degree one.
    e.Observer = ini->GetInt(section, kObserver, 0) == 1 ? 1 : 0;
    e.From = ReadFloat(*ini, section, kFrom, 0);
    e.To = ReadFloat(*ini, section, kTo, 0);
    e.Distance = ReadFloat(*ini, section, kDistance, kDefaultDistance);
    e.Geometry = ReadFloat(*ini, section, kGeometry, kDefaultGeometry);
  }
  return told;
}

// ---- the dialog's state -----------------------------------------------------------------------------

void TIrradSettings::Load(const std::filesystem::path& file, double w1, double w2) {
  // Unlike LoadParameterSettings this writes nothing, and a missing range becomes the device's w1
  // and w2 instead of 0.
  const IniFile ini = IniFile::Load(file);
  for (int id = 0; id < kIrradParameterCount; ++id) {
    const std::string section = Section(id);
    InUse[size_t(id)] = id != kAmplitudeAtCentroid && ReadInUse(ini, id);
    Start[size_t(id)] = ReadFloat(ini, section, kFrom, w1);
    End[size_t(id)] = ReadFloat(ini, section, kTo, w2);
  }
  Observer = ini.GetInt(Section(0), kObserver, 0) == 1 ? 1 : 0;
  // The group check boxes have no key of their own: a group counts as checked when one of its
  // indexes is in use. A group saved checked but with no item ticked therefore comes back
  // unchecked.
  RenderingChecked = AnyInUse(InUse, kRenderingFirst, kRenderingLast);
  QualityChecked = AnyInUse(InUse, kQualityFirst, kQualityLast);
  // Save puts these shared values into the first section of each group, whichever parameter of the
  // group is in use.
  RadDistance = ReadFloat(ini, Section(kRadiometricFirst), kDistance, kDefaultDistance);
  RadGeometry = ReadFloat(ini, Section(kRadiometricFirst), kGeometry, kDefaultGeometry);
  PhotDistance = ReadFloat(ini, Section(kPhotometricFirst), kDistance, kDefaultDistance);
  PhotGeometry = ReadFloat(ini, Section(kPhotometricFirst), kGeometry, kDefaultGeometry);
  PeakFrom = ReadFloat(ini, Section(kPeakFirst), kFrom, w1);
  PeakTo = ReadFloat(ini, Section(kPeakFirst), kTo, w2);
}

bool TIrradSettings::Save(const std::filesystem::path& file, int32_t deviceId, const std::string& serial,
                          std::string* error, std::string* told) const {
  if (std::string aside = KeepDamagedAside(file); !aside.empty() && told != nullptr) *told = std::move(aside);
  std::error_code ec;
  // Starts from what the file already holds, so that keys not set below, such as "channel", are
  // carried along. A file that cannot be read ends the save here, before anything is written.
  std::optional<IniFile> loaded = IniFile::TryLoad(file, &ec);
  if (!loaded) {
    if (error != nullptr) *error = ec.message();
    return false;
  }
  IniFile& ini = *loaded;
  ini.Set(kCommonSection, "devicehandle", std::to_string(deviceId));
  ini.Set(kCommonSection, "device", Utf8ToWin1252(serial));
  const bool anyColour = AnyInUse(InUse, kColourFirst, kColourLast);
  const bool anyRadiometric = AnyInUse(InUse, kRadiometricFirst, kRadiometricLast);
  const bool anyPhotometric = AnyInUse(InUse, kPhotometricFirst, kPhotometricLast);
  const bool anyPeak = AnyInUse(InUse, kPeakFirst, kPeakLast);
  for (int id = 0; id < kIrradParameterCount; ++id) {
    const std::string section = Section(id);
    // Never offered; a file that had it in use loses it here.
    const bool inUse = InUse[size_t(id)] && id != kAmplitudeAtCentroid;
    ini.Set(section, kInUse, inUse ? "1" : "0");
    // The window and the dialog read a group's shared values from its first section (the observer
    // from x, the distances from 43 and 57, the peak range from 62): they go there whenever any
    // parameter of the group is in use, or they would be lost for every other one.
    const bool groupHolder = (id == kColourFirst && anyColour) || (id == kRadiometricFirst && anyRadiometric) ||
                             (id == kPhotometricFirst && anyPhotometric) || (id == kPeakFirst && anyPeak);
    // A parameter that is off gets only its "in use" of 0; a range saved for it earlier stays in
    // its section.
    if (!inUse && !groupHolder) continue;
    if (inUse) {
      ini.Set(section, "paramname", Utf8ToWin1252(ParameterName(id)));
      ini.Set(section, "paramunit", Utf8ToWin1252(ParameterUnit(id)));
    }
    if (InRange(id, kColourFirst, kColourLast)) {
      ini.Set(section, kObserver, std::to_string(Observer));
    } else if (InRange(id, kRadiometricFirst, kRadiometricLast)) {
      // A group holder that is off itself takes the shared distance and geometry but not a range.
      // With 43 off and another radiometric parameter on, section 43 gets no new "fromnm" or
      // "tonm".
      if (inUse) {
        WriteFloat(ini, section, kFrom, Start[size_t(id)]);
        WriteFloat(ini, section, kTo, End[size_t(id)]);
      }
      WriteFloat(ini, section, kDistance, RadDistance);
      WriteFloat(ini, section, kGeometry, RadGeometry);
    } else if (InRange(id, kPhotometricFirst, kPhotometricLast)) {
      WriteFloat(ini, section, kDistance, PhotDistance);
      WriteFloat(ini, section, kGeometry, PhotGeometry);
    } else if (InRange(id, kPeakFirst, kPeakLast)) {
      WriteFloat(ini, section, kFrom, PeakFrom);
      WriteFloat(ini, section, kTo, PeakTo);
    }
  }
  if (!ini.Save(file, &ec)) {
    if (error != nullptr) *error = ec.message();
    return false;
  }
  return true;
}

void TIrradSettings::SetRenderingChecked(bool on) {
  RenderingChecked = on;
  if (!on)
    for (int id = kRenderingFirst; id <= kRenderingLast; ++id) InUse[size_t(id)] = false;
}

void TIrradSettings::SetQualityChecked(bool on) {
  QualityChecked = on;
  if (!on)
    for (int id = kQualityFirst; id <= kQualityLast; ++id) InUse[size_t(id)] = false;
}

// Ignored while the group is unchecked or when k is out of range, so the group has to be checked
// first. With k = 3 the entry set is kRenderingFirst + 3, which is R3.
void TIrradSettings::SetRenderingItem(int k, bool on) {
  if (RenderingChecked && k >= 0 && k < kRenderingItems) InUse[size_t(kRenderingFirst + k)] = on;
}

void TIrradSettings::SetQualityItem(int k, bool on) {
  if (QualityChecked && k >= 0 && k < kQualityItems) InUse[size_t(kQualityFirst + k)] = on;
}

bool TIrradSettings::NeedsRangeWarning(double w1, double w2) const {
  // Colour needs the visible range, 380..780 nm.
  constexpr double kMinColour = 380, kMaxColour = 780;
  // Both limits are inclusive: 380 to 780 gives no warning, 400 to 800 does. The negated
  // comparison also warns when w2 is not a number.
  return AnyInUse(InUse, kColourFirst, kColourLast) && (w1 > kMinColour || !(w2 >= kMaxColour));
}

}  // namespace lumetra8::irradiance
