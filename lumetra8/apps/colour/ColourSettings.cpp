/*
 * Turns the object-colour settings record into session-file keys and back, and supplies the fixed
 * texts and defaults around it. Writing and reading build the record's keys from the same
 * normalised node path and the same in-use key helper, so a key renamed on one side only would
 * silently read as its default on the other. Reading replaces stored indexes that lie outside the
 * text tables, and the text lookups check their range again on their own.
 */
#include "apps/colour/ColourSettings.h"

#include "SharedSource/XMLLib.h"

namespace lumetra8::colour {

namespace {

// Indexed by TColourParameterId, and the id is also the number in the session key, so a changed
// order would mislabel values and attach saved flags to other parameters.
constexpr const char* kParameterNames[kColourParameterCount] = {"L*", "a*", "b*", "X",  "Y",  "Z",
                                                                "H",  "C",  "dE", "dL", "da", "db"};
constexpr const char* kIlluminants[kIlluminantCount] = {"A", "B", "C", "D50", "D55", "D65", "D75"};
constexpr const char* kObservers[kObserverCount] = {"2 degrees", "10 degrees"};
constexpr const char* kObserverDegrees[kObserverCount] = {"2\u00b0", "10\u00b0"};
constexpr const char* kDefaultTableName = "empty.pct";

// Id 9 (dL) gives "in_use9"; the number is the id, not the position in kDisplayOrder, where dL
// stands at index 8.
std::string InUseKey(int id) { return "in_use" + std::to_string(id); }

}  // namespace

std::array<TColourParameter, kColourParameterCount> colorsettings::DefaultParameters() {
  std::array<TColourParameter, kColourParameterCount> parameters;
  for (int id = 0; id < kColourParameterCount; ++id) {
    parameters[id].Id = static_cast<uint16_t>(id);
    parameters[id].Name = kParameterNames[id];
  }
  return parameters;
}

const char* ColourParameterName(int id) { return id >= 0 && id < kColourParameterCount ? kParameterNames[id] : ""; }

const char* IlluminantText(int illuminant) {
  return illuminant >= 0 && illuminant < kIlluminantCount ? kIlluminants[illuminant] : "";
}

const char* ObserverText(int observer) {
  return observer >= 0 && observer < kObserverCount ? kObservers[observer] : "";
}

const char* ObserverDegrees(int observer) {
  return observer >= 0 && observer < kObserverCount ? kObserverDegrees[observer] : "";
}

std::string NodePath(const std::string& path) {
  if (path.empty() || path.back() == '\\') return path;
  return path + "\\";
}

std::string DefaultProductTable(const std::string& defaultDataFolder) {
  std::string folder = defaultDataFolder;
  // Either slash counts as a separator already there; an empty folder gets none, which leaves the
  // bare file name instead of a path from the root.
  if (!folder.empty() && folder.back() != '/' && folder.back() != '\\') folder += '/';
  return folder + kDefaultTableName;
}

colorsettings DefaultColorSettings(const std::string& defaultDataFolder) {
  colorsettings s;
  s.PctFile = DefaultProductTable(defaultDataFolder);
  return s;
}

void WriteColorSettings(TXMLLib& xml, const std::string& path, const colorsettings& s,
                        const TColourSessionExtras& extras) {
  const std::string p = NodePath(path);
  if (!extras.SelectedDevice.empty()) xml.WriteString(p + "SelectedDevice", extras.SelectedDevice);
  xml.WriteInteger(p + "observer", s.observer);
  xml.WriteInteger(p + "illuminant", s.illuminant);
  xml.WriteFloat(p + "lref", s.LRef);
  xml.WriteFloat(p + "aref", s.aRef);
  xml.WriteFloat(p + "bref", s.bRef);
  xml.WriteString(p + "chartfile", s.OutputFile);
  xml.WriteString(p + "pctfile", s.PctFile);
  xml.WriteString(p + "productid", s.ProductID);
  xml.WriteBool(p + "AddToRefDB", extras.AddToRefDB);
  for (int id = 0; id < kColourParameterCount; ++id) xml.WriteBool(p + InUseKey(id), s.parameters[id].InUse);
}

bool ReadColorSettings(const TXMLLib& xml, const std::string& path, const std::string& defaultDataFolder,
                       colorsettings& s, TColourSessionExtras& extras) {
  // Read without the node path, so one version covers the whole document; a document without the
  // key counts as 8.0 and is refused.
  if (xml.ReadString("Version", "8.0") != "8.1") return false;
  const std::string p = NodePath(path);
  const int observer = xml.ReadInteger(p + "observer", 0);
  s.observer = static_cast<uint8_t>(observer >= 0 && observer < kObserverCount ? observer : 0);
  const int illuminant = xml.ReadInteger(p + "illuminant", kDefaultIlluminant);
  // The range is checked on the int, before the cast: 256 cut to eight bits would be 0 and pass as
  // "A", whereas here it becomes 5.
  s.illuminant =
      static_cast<uint8_t>(illuminant >= 0 && illuminant < kIlluminantCount ? illuminant : kDefaultIlluminant);
  s.LRef = xml.ReadFloat(p + "lref", 100.0);
  s.aRef = xml.ReadFloat(p + "aref", 0);
  s.bRef = xml.ReadFloat(p + "bref", 0);
  s.OutputFile = xml.ReadString(p + "chartfile", "");
  s.PctFile = xml.ReadString(p + "pctfile", DefaultProductTable(defaultDataFolder));
  s.ProductID = xml.ReadString(p + "productid", "");
  extras.AddToRefDB = xml.ReadBool(p + "AddToRefDB", false);
  for (int id = 0; id < kColourParameterCount; ++id)
    s.parameters[id].InUse = xml.ReadBool(p + InUseKey(id), s.parameters[id].InUse);
  return true;
}

}  // namespace lumetra8::colour
