#pragma once
// What the spectrum window's spectral exports take and where they write: which series go out, the
// files of the JCAMP-DX and SPC exports, and the worksheet keys of the workbook export (shared with
// the batch converter, so both find the same sheets in one workbook).

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "spectrum/SeriesInfo.h"
#include "SharedSource/records/PlugSpectrumType.h"

namespace lumetra8 {

struct TSeriesSnapshot;

// Shown live and merged-live series always; shown loaded and merged-loaded series when `loaded`.
bool ExportTakesSeries(TSeriesKind kind, bool active, bool loaded);

// The file a JCAMP-DX or SPC export hands its writer for one series: the chosen name for live and
// merged-live series, the loaded file's name without its extension in the chosen folder for loaded
// ones (the writer then inserts the serial or group and the extension).
std::string SpectralExportFileName(const std::filesystem::path& chosen, TSeriesKind kind,
                                   const std::string& loadedFile);

// The worksheet key of a spectrometer configuration: the hash of its five wavelength coefficients.
int32_t CoefficientSheetKey(const std::array<double, 5>& coefficients);

// One member of a merge group as its worksheet key sees it.
struct TMergeKeyMember {
  std::array<char, 10> Serial{};
  uint16_t FirstPixel = 0;
  uint16_t LastPixel = 0;
  std::array<double, 5> Coefficients{};
};
TMergeKeyMember MergeKeyMemberOf(const PlugSpectrumType& record);
// The worksheet key of a merge group: the hash of its members (serial, pixel range, coefficients),
// taken in ascending serial order whatever order they come in.
int32_t MergedSheetKey(std::vector<TMergeKeyMember> members);

// The worksheet entry of one exported series: its sheet's serial (the group name for a merged
// series), pixel range and key. For a merged series the members are the window's series whose record
// carries its group tag.
struct TSheetEntry {
  std::string Serial;
  uint16_t FirstPixel = 0;
  uint16_t LastPixel = 0;
  int32_t Key = 0;
};
TSheetEntry SheetEntryOf(const TSeriesSnapshot& series, const std::vector<TSeriesSnapshot>& all);

}  // namespace lumetra8
