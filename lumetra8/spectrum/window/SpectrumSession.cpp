/*
 * Copies session settings to and from keys in an XML store, with one function for each direction.
 * Both build the same key strings under a node path, so a key renamed in one must be renamed in
 * the other or the setting is lost on reload. Reading also repairs values: the mode and series
 * count are clamped, and unusable folders are replaced. The two helpers tell a missing key from a
 * stored zero. Nothing is kept between calls.
 */
#include "spectrum/window/SpectrumSession.h"

#include <algorithm>
#include <system_error>

#include "SharedSource/XMLLib.h"

namespace lumetra8 {

namespace {

// A missing key echoes both defaults, so both comparisons fail. A stored "\x01" fails the first
// but passes the second, since the answer then differs from "\x02"; one probe alone would call it
// missing.
bool HasValue(const TXMLLib& xml, const std::string& key) {
  // The store answers a default for a missing key; two different defaults tell the two apart.
  return xml.ReadString(key, "\x01") != "\x01" || xml.ReadString(key, "\x02") != "\x02";
}

std::optional<double> ReadOptionalFloat(const TXMLLib& xml, const std::string& key) {
  // ReadFloat alone could not tell a stored 0 from its default 0, so presence is tested first.
  if (!HasValue(xml, key)) return std::nullopt;
  return xml.ReadFloat(key, 0);
}

}  // namespace

void WriteSpectrumSession(TXMLLib& xml, std::string p, const TSpectrumSessionSettings& s) {
  p = WithTrailingBackslash(std::move(p));
  xml.WriteBool(p + "AllSplined", s.AllSplined);
  xml.WriteInteger(p + "Derivate", s.Derivate);
  xml.WriteInteger(p + "MeasurementMode", s.MeasurementMode);
  // Key names and folders are paired by index; reordering one array without the other would
  // exchange the stored folders.
  for (size_t i = 0; i < kSessionFolderKeys.size(); ++i) xml.WriteString(p + kSessionFolderKeys[i], s.Folders[i]);
  xml.WriteBool(p + "Grid", s.Grid);
  xml.WriteBool(p + "VisibleSpectrum", s.VisibleSpectrum);
  xml.WriteBool(p + "UvRegions", s.UvRegions);
  xml.WriteBool(p + "Logarithmic", s.Logarithmic);
  xml.WriteBool(p + "ShowLegend", s.ShowLegend);
  xml.WriteBool(p + "Displayphotons", s.DisplayPhotons);
  xml.WriteBool(p + "AutoScaleYAxis", s.AutoScaleYAxis);
  xml.WriteBool(p + "WaveNumbers", s.WaveNumbers);
  xml.WriteBool(p + "InvertXAxis", s.InvertXAxis);
  xml.WriteBool(p + "RibbonMinimized", s.RibbonMinimized);
  xml.WriteFloat(p + "Scale\\XMin", s.XMin.value_or(0));
  xml.WriteFloat(p + "Scale\\XMax", s.XMax.value_or(0));
  xml.WriteFloat(p + "Scale\\YMin", s.YMin.value_or(0));
  xml.WriteFloat(p + "Scale\\YMax", s.YMax.value_or(0));
  for (int i = 0; i < kPresetSlots; ++i) {
    // All four keys are written even for an empty slot, so numbers from an earlier save do not
    // stay behind in the store.
    const TPresetScale preset = s.Presets[static_cast<size_t>(i)].value_or(TPresetScale{});
    const std::string n = std::to_string(i);
    xml.WriteFloat(p + "MinX" + n, preset.XMin);
    xml.WriteFloat(p + "MaxX" + n, preset.XMax);
    xml.WriteFloat(p + "MinY" + n, preset.YMin);
    xml.WriteFloat(p + "MaxY" + n, preset.YMax);
  }
  // The count is capped as in the reader: with 1200 series, the first 1000 are written and Count
  // says 1000.
  const int count = static_cast<int>(std::min<size_t>(s.Series.size(), kMaxSessionSeries));
  xml.WriteInteger(p + "Series\\Count", count);
  for (int n = 0; n < count; ++n) {
    const std::string key = p + "Series\\Serie_" + std::to_string(n) + "\\";
    xml.WriteString(key + "Name", s.Series[static_cast<size_t>(n)].first);
    xml.WriteBool(key + "Visible", s.Series[static_cast<size_t>(n)].second);
  }
}

std::optional<TSpectrumSessionSettings> ReadSpectrumSession(const TXMLLib& xml, std::string p,
                                                            const std::string& defaultFolder,
                                                            const TSpectrumSessionSettings& defaults) {
  // The default is "8.1" as well, so a store without a Version key is accepted and only a
  // different version is refused. The key is read without the node path in front.
  if (xml.ReadString("Version", "8.1") != "8.1") return std::nullopt;
  p = WithTrailingBackslash(std::move(p));
  TSpectrumSessionSettings s = defaults;
  s.AllSplined = xml.ReadBool(p + "AllSplined", false);
  s.Derivate = xml.ReadInteger(p + "Derivate", 0);
  // Out-of-range modes move to the nearest end, so 9 becomes 6 and -1 becomes 0.
  s.MeasurementMode = std::clamp(xml.ReadInteger(p + "MeasurementMode", 0), 0, 6);
  for (size_t i = 0; i < kSessionFolderKeys.size(); ++i) {
    std::string folder = xml.ReadString(p + kSessionFolderKeys[i], defaultFolder);
    std::error_code ec;
    // The error_code overload reports failure as false instead of throwing, so an unreachable
    // folder falls back like a missing one. The default folder itself is not checked.
    if (folder.empty() || !std::filesystem::is_directory(folder, ec)) folder = defaultFolder;
    s.Folders[i] = folder;
  }
  s.Grid = xml.ReadBool(p + "Grid", true);
  s.VisibleSpectrum = xml.ReadBool(p + "VisibleSpectrum", false);
  s.UvRegions = xml.ReadBool(p + "UvRegions", false);
  s.Logarithmic = xml.ReadBool(p + "Logarithmic", false);
  s.ShowLegend = xml.ReadBool(p + "ShowLegend", false);
  s.DisplayPhotons = xml.ReadBool(p + "Displayphotons", false);
  s.AutoScaleYAxis = xml.ReadBool(p + "AutoScaleYAxis", false);
  s.WaveNumbers = xml.ReadBool(p + "WaveNumbers", false);
  s.InvertXAxis = xml.ReadBool(p + "InvertXAxis", false);
  s.RibbonMinimized = xml.ReadBool(p + "RibbonMinimized", false);
  s.XMin = ReadOptionalFloat(xml, p + "Scale\\XMin");
  s.XMax = ReadOptionalFloat(xml, p + "Scale\\XMax");
  s.YMin = ReadOptionalFloat(xml, p + "Scale\\YMin");
  s.YMax = ReadOptionalFloat(xml, p + "Scale\\YMax");
  for (int i = 0; i < kPresetSlots; ++i) {
    const std::string n = std::to_string(i);
    // MinX decides for the whole slot: without it the other three keys are ignored, and with it
    // any of them that is missing reads as 0.
    if (!HasValue(xml, p + "MinX" + n)) {
      // The settings began as a copy of the defaults, so an absent slot has to be emptied
      // explicitly.
      s.Presets[static_cast<size_t>(i)].reset();
      continue;
    }
    s.Presets[static_cast<size_t>(i)] =
        TPresetScale{xml.ReadFloat(p + "MinX" + n, 0), xml.ReadFloat(p + "MaxX" + n, 0),
                     xml.ReadFloat(p + "MinY" + n, 0), xml.ReadFloat(p + "MaxY" + n, 0)};
  }
  // Clamping before the loop bounds the work: a stored 5000000 gives 1000 rounds, and a negative
  // count gives none.
  const int count = std::clamp(xml.ReadInteger(p + "Series\\Count", 0), 0, kMaxSessionSeries);
  s.Series.clear();
  for (int n = 0; n < count; ++n) {
    const std::string key = p + "Series\\Serie_" + std::to_string(n) + "\\";
    // An entry with missing keys is still added, unnamed and visible, so the list length equals
    // the clamped count.
    s.Series.emplace_back(xml.ReadString(key + "Name", ""), xml.ReadBool(key + "Visible", true));
  }
  return s;
}

}  // namespace lumetra8
