/*
 * Decides which series an export takes, under which file name, and which worksheet a series
 * belongs to. Worksheet keys are hashes over raw bytes, so the byte layout, the member order and
 * the zero filler are all part of the key. Changing any of them would stop new exports from
 * finding the sheets in existing workbooks.
 */
#include "spectrum/window/SpectrumExportRules.h"

#include <algorithm>
#include <cstring>

#include "SharedSource/Hash.h"
#include "spectrum/SeriesList.h"
#include "files/SpectrumFileNames.h"
#include "SharedSource/Windows1252.h"

namespace lumetra8 {

bool ExportTakesSeries(TSeriesKind kind, bool active, bool loaded) {
  if (!active) return false;
  switch (kind) {
    case TSeriesKind::skLive:
    case TSeriesKind::skMergedLive:
      return true;
    case TSeriesKind::skFile:
    case TSeriesKind::skMergedFile:
      return loaded;
    // A kind not named above is never exported, so a newly added kind has to be listed here to go
    // out.
    default:
      return false;
  }
}

std::string SpectralExportFileName(const std::filesystem::path& chosen, TSeriesKind kind,
                                   const std::string& loadedFile) {
  // Live and merged-live series keep the chosen path untouched, including an extension if it has
  // one.
  if (kind != TSeriesKind::skFile && kind != TSeriesKind::skMergedFile) return chosen.string();
  // Loaded names may come from older files with Windows separators.
  const size_t slash = loadedFile.find_last_of("/\\");
  // Both separators are cut by hand because std::filesystem treats a backslash as an ordinary
  // character outside Windows: "C:\runs\lamp.txt" gives "lamp.txt", and then the stem "lamp". An
  // empty stem or "." ends up as "_", and ".." as "__".
  const std::string name = slash == std::string::npos ? loadedFile : loadedFile.substr(slash + 1);
  std::string stem = FileNamePart(std::filesystem::path(name).stem().string());
  // Never a name that leaves the chosen folder.
  if (stem.empty() || stem == "." || stem == "..") stem = std::string(std::max<size_t>(stem.size(), 1), '_');
  return (chosen.parent_path() / stem).string();
}

int32_t CoefficientSheetKey(const std::array<double, 5>& coefficients) {
  // The 40 bytes are hashed as they stand, without rounding, so coefficients must match to the
  // last bit to be the same input.
  return static_cast<int32_t>(OneAtATimeHash(coefficients.data(), sizeof(double) * 5));
}

TMergeKeyMember MergeKeyMemberOf(const PlugSpectrumType& record) {
  TMergeKeyMember m;
  // Copies ten raw bytes and needs no terminator, so a serial that fills the field is kept whole.
  std::memcpy(m.Serial.data(), record.Identity.m_SerialNumber, m.Serial.size());
  m.FirstPixel = record.MeasConfig.m_StartPixel;
  m.LastPixel = record.MeasConfig.m_StopPixel;
  for (size_t c = 0; c < 5; ++c) m.Coefficients[c] = record.WavelengthCoefficients[c];
  return m;
}

int32_t MergedSheetKey(std::vector<TMergeKeyMember> members) {
  // The hashed layout: 10 serial bytes, two 16-bit pixel numbers, two zero bytes, five doubles.
  struct TElement {
    char Serial[10];
    uint16_t First, Last;
    // Fills the gap before the doubles by name: 10 + 2 + 2 + 2 = 16 bytes, then 5 * 8 = 40,
    // together 56 with no hidden padding.
    uint8_t Zero[2];
    double Coefficients[5];
  };
  static_assert(sizeof(TElement) == 56);
  // Works on the by-value copy, so the caller's order is untouched. Members with equal serials
  // stay in the order they were given.
  std::stable_sort(members.begin(), members.end(), [](const TMergeKeyMember& a, const TMergeKeyMember& b) {
    return std::memcmp(a.Serial.data(), b.Serial.data(), a.Serial.size()) < 0;
  });
  std::vector<TElement> elements(members.size());
  for (size_t i = 0; i < members.size(); ++i) {
    TElement& e = elements[i];
    std::memset(&e, 0, sizeof e);
    std::memcpy(e.Serial, members[i].Serial.data(), sizeof e.Serial);
    e.First = members[i].FirstPixel;
    e.Last = members[i].LastPixel;
    std::copy(members[i].Coefficients.begin(), members[i].Coefficients.end(), e.Coefficients);
  }
  return static_cast<int32_t>(OneAtATimeHash(elements.data(), elements.size() * sizeof(TElement)));
}

TSheetEntry SheetEntryOf(const TSeriesSnapshot& series, const std::vector<TSeriesSnapshot>& all) {
  TSheetEntry entry;
  if (series.Kind == TSeriesKind::skMergedLive || series.Kind == TSeriesKind::skMergedFile) {
    std::vector<TMergeKeyMember> members;
    for (const TSeriesSnapshot& s : all) {
      // Merged series are results, not members, and must not enter their own group's key. Members
      // count whether shown or hidden, so hiding one does not move the group to another sheet.
      if (s.Kind == TSeriesKind::skMergedLive || s.Kind == TSeriesKind::skMergedFile) continue;
      if (FixedTextToUtf8(s.Spectrum.MergeGroupName) == series.Key) members.push_back(MergeKeyMemberOf(s.Spectrum));
    }
    entry.Serial = series.Key;
    entry.FirstPixel = 0;
    // A merged series has no pixel range of its own, so 0 and its number of points stand in.
    entry.LastPixel = static_cast<uint16_t>(series.X.size());
    entry.Key = MergedSheetKey(std::move(members));
    return entry;
  }
  entry.Serial = series.SerialText;
  entry.FirstPixel = series.Spectrum.MeasConfig.m_StartPixel;
  entry.LastPixel = series.Spectrum.MeasConfig.m_StopPixel;
  entry.Key = CoefficientSheetKey(series.Spectrum.WavelengthCoefficients);
  return entry;
}

}  // namespace lumetra8
