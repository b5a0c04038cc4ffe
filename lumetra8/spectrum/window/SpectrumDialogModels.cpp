/*
 * Keeps preset scales in nm whatever axis the dialog shows, and moves the equidistant export
 * settings between one shared record and an XML file. On a wavenumber axis, EditsOnShow converts
 * nm to wavenumbers and Accept converts back, both exchanging the two x ends. Loading takes the
 * values in force as defaults, so it changes just what the file states.
 */
#include "spectrum/window/SpectrumDialogModels.h"

#include <system_error>

#include "SharedSource/PixelMath.h"
#include "SharedSource/XMLLib.h"

namespace lumetra8 {

namespace {
// An index outside 0 to 7 falls back to slot 0 for reading and writing alike: 7 stays 7, while 8
// and -1 both become 0.
int ClampSlot(int slot) { return slot < 0 || slot >= kPresetSlots ? 0 : slot; }
}  // namespace

const TPresetScale& TPresetScaleModel::Slot(int slot) const { return m_Slots[static_cast<size_t>(ClampSlot(slot))]; }
void TPresetScaleModel::SetSlot(int slot, const TPresetScale& scale) {
  m_Slots[static_cast<size_t>(ClampSlot(slot))] = scale;
}
void TPresetScaleModel::SetPresetXMin(int slot, double v) { m_Slots[static_cast<size_t>(ClampSlot(slot))].XMin = v; }
void TPresetScaleModel::SetPresetXMax(int slot, double v) { m_Slots[static_cast<size_t>(ClampSlot(slot))].XMax = v; }
void TPresetScaleModel::SetPresetYMin(int slot, double v) { m_Slots[static_cast<size_t>(ClampSlot(slot))].YMin = v; }
void TPresetScaleModel::SetPresetYMax(int slot, double v) { m_Slots[static_cast<size_t>(ClampSlot(slot))].YMax = v; }

TPresetEdits TPresetScaleModel::EditsOnShow() const {
  // Wavenumber falls as wavelength rises, so the ends change places: 400 to 800 nm shows as 12500
  // to 25000 cm-1, the low edit coming from XMax.
  if (WavenumberAxis)
    return {WavelengthToWavenumber(Shown.XMax), WavelengthToWavenumber(Shown.XMin), Shown.YMin, Shown.YMax};
  return {Shown.XMin, Shown.XMax, Shown.YMin, Shown.YMax};
}

void TPresetScaleModel::Accept(const TPresetEdits& edits) {
  TPresetScale s;
  if (WavenumberAxis) {
    // The same exchange backwards: the high edit, 25000, gives XMin 400 nm and the low edit,
    // 12500, gives XMax 800 nm.
    s.XMin = WavenumberToWavelength(edits.HighX);
    s.XMax = WavenumberToWavelength(edits.LowX);
  } else {
    s.XMin = edits.LowX;
    s.XMax = edits.HighX;
  }
  s.YMin = edits.LowY;
  s.YMax = edits.HighY;
  SetSlot(PresetIndex, s);
}

void LoadExportSettings(TExportSettings& settings, const std::filesystem::path& file, std::string_view section,
                        std::string nodePath) {
  // Without a file the settings in force stay: values the user gave are not undone.
  std::error_code ec;
  // With the error_code overload a failed lookup does not throw; it counts as a missing file.
  if (!std::filesystem::exists(file, ec)) return;
  nodePath = WithTrailingBackslash(std::move(nodePath));
  TXMLLib xml;
  xml.Open(file);
  xml.SelectSection(section);
  // A file without a version reads as "8.0" and is therefore left unread too.
  if (xml.ReadString("Version", "8.0") != "8.1") return;
  // Each read below falls back to its field in this copy.
  const TExportSettings d = settings;
  settings.AsciiEquidistant = xml.ReadBool(nodePath + "saveasciiequidist", d.AsciiEquidistant);
  settings.StartWavenumber = static_cast<float>(xml.ReadFloat(nodePath + "startwavnumequi", d.StartWavenumber));
  settings.StopWavenumber = static_cast<float>(xml.ReadFloat(nodePath + "stopwavnumequi", d.StopWavenumber));
  settings.Interval = static_cast<float>(xml.ReadFloat(nodePath + "intervalequi", d.Interval));
  settings.JcampEquidistant = xml.ReadBool(nodePath + "savejcampdxequidist", d.JcampEquidistant);
  settings.SpcEquidistant = xml.ReadBool(nodePath + "savegramsspcequidist", d.SpcEquidistant);
}

bool SaveExportSettings(const TExportSettings& settings, const std::filesystem::path& file, std::string_view section,
                        std::string nodePath, std::string* error) {
  std::error_code ec;
  // Saving never creates a file: the check comes before the XML object is opened.
  if (!std::filesystem::exists(file, ec)) {
    if (error != nullptr) *error = "no such file";
    return false;
  }
  nodePath = WithTrailingBackslash(std::move(nodePath));
  TXMLLib xml;
  xml.Open(file);
  xml.SelectSection(section);
  xml.WriteBool(nodePath + "saveasciiequidist", settings.AsciiEquidistant);
  xml.WriteFloat(nodePath + "startwavnumequi", settings.StartWavenumber);
  xml.WriteFloat(nodePath + "stopwavnumequi", settings.StopWavenumber);
  xml.WriteFloat(nodePath + "intervalequi", settings.Interval);
  xml.WriteBool(nodePath + "savejcampdxequidist", settings.JcampEquidistant);
  xml.WriteBool(nodePath + "savegramsspcequidist", settings.SpcEquidistant);
  if (xml.Save()) return true;
  // A failed save always hands back some text, even when the XML library gives no reason.
  if (error != nullptr) *error = xml.LastError().empty() ? "not written" : xml.LastError();
  return false;
}

TExportSettings& SharedExportSettings() {
  // Built on the first call with the defaults of TExportSettings, 5000 to 25000 in steps of 100,
  // and shared by reference, so a change through one caller is seen by the others.
  static TExportSettings settings;
  return settings;
}

}  // namespace lumetra8
