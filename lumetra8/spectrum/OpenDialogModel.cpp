/*
 * Builds what an open dialog shows. A folder is read into quick summaries; the serials and modes
 * found become check lists, and the earliest and latest save times become the date bounds. Filter
 * and SearchComment answer with indexes into those summaries, so a result holds only until the
 * next ReadFolder. The free functions share no state with the model: they load one file's spectra,
 * or turn one spectrum into texts and a curve over a thinned set of pixels.
 */
#include "spectrum/OpenDialogModel.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>

#include "SharedSource/spectrum/ProcessedSpectrum.h"
#include "SharedSource/spectrum/SpectrumConversions.h"
#include "files/SpectrumFileIO.h"
#include "SharedSource/Windows1252.h"
#include "SharedSource/records/MeasurementType.h"

namespace lumetra8 {
namespace {

// Counts steps, not points: 499 steps with both ends drawn make 500 pixels.
constexpr int kMaxPreviewSteps = 499;

// Save times carry whole seconds; comparing them as seconds keeps both ends of a range inclusive
// whatever the floating-point day fractions do.
int64_t Seconds(TDateTime value) { return std::llround(value * 86400.0); }

bool Listed(const std::vector<TOpenCheckItem>& items, const std::string& name) {
  return std::any_of(items.begin(), items.end(),
                     [&](const TOpenCheckItem& item) { return item.Checked && item.Name == name; });
}

bool Contains(const std::vector<TOpenCheckItem>& items, const std::string& name) {
  return std::any_of(items.begin(), items.end(), [&](const TOpenCheckItem& item) { return item.Name == name; });
}

// Why a file of a native extension gives no summary.
std::string Problem(const std::filesystem::path& path) {
  // The error_code overloads answer false where they would otherwise throw. The path comes from a
  // directory listing and exists() follows links, so a missing target here points to a dangling
  // link.
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return "the link leads nowhere";
  if (!std::filesystem::is_regular_file(path, ec)) return "not a file";
  if (!std::ifstream(path, std::ios::binary)) return "the file cannot be opened";
  return "not a readable spectrum file";
}

}  // namespace

void TOpenDialogModel::ReadFolder(const std::filesystem::path& folder, const std::vector<std::string>& hostSerials) {
  m_Entries.clear();
  m_Unreadable.clear();
  m_Devices.clear();
  m_Modes.clear();
  m_From = 999999.0;
  m_To = 0.0;

  std::vector<std::filesystem::path> files;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) {
    m_Unreadable.push_back(folder.string() + ": the folder cannot be read");
    return;
  }
  // A failure midway ends the walk; the paths gathered until then are still read.
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) files.push_back(it->path());
  // directory_iterator promises no order. Sorting fixes the order of the entries, and with it the
  // indexes the filters return.
  std::sort(files.begin(), files.end());

  for (const std::filesystem::path& path : files) {
    if (TSpectrumFileIO::NativeExtensionIndex(path.string()) < 0) continue;
    TQuickField field;
    field.FileName = path.string();
    if (!TSpectrumFileIO::ReadQuickField(field)) {
      m_Unreadable.push_back(path.filename().string() + ": " + Problem(path));
      continue;
    }
    if (!Contains(m_Devices, field.Serial)) {
      const bool known =
          hostSerials.empty() || std::find(hostSerials.begin(), hostSerials.end(), field.Serial) != hostSerials.end();
      m_Devices.push_back({field.Serial, known});
    }
    const std::string mode(MeasurementTypeName(field.MeasType));
    if (!Contains(m_Modes, mode)) m_Modes.push_back({mode, true});
    m_From = std::min(m_From, field.TimeStamp);
    m_To = std::max(m_To, field.TimeStamp);
    // The move comes last because it empties the field; the serial, mode and stamp are taken from
    // it before.
    m_Entries.push_back(std::move(field));
  }
  // Without entries the bounds would stay crossed, from 999999 down to 0.
  if (m_Entries.empty()) m_From = m_To = 0.0;
}

void TOpenDialogModel::CheckAllDevices(bool checked) {
  for (TOpenCheckItem& item : m_Devices) item.Checked = checked;
}

std::vector<size_t> TOpenDialogModel::Filter(TDateTime from, TDateTime to) const {
  std::vector<size_t> passing;
  const int64_t first = Seconds(from), last = Seconds(to);
  for (size_t i = 0; i < m_Entries.size(); ++i) {
    const TQuickField& e = m_Entries[i];
    const int64_t stamp = Seconds(e.TimeStamp);
    if (Listed(m_Devices, e.Serial) && Listed(m_Modes, std::string(MeasurementTypeName(e.MeasType))) &&
        stamp >= first && stamp <= last)
      passing.push_back(i);
  }
  return passing;
}

std::vector<size_t> TOpenDialogModel::SearchComment(const std::string& text) const {
  std::vector<size_t> found;
  for (size_t i = 0; i < m_Entries.size(); ++i)
    if (m_Entries[i].Comment.find(text) != std::string::npos) found.push_back(i);
  return found;
}

std::string FilteredCountText(size_t count) { return std::to_string(count) + " filtered files"; }

TOpenFileContent ReadOpenFileContent(const std::string& fileName) {
  TOpenFileContent content;
  int count = 0;
  // The header has to be read first: it supplies the count that LoadSpectra is given.
  if (!TSpectrumFileIO::ReadFileHeader(fileName, count)) {
    content.Error = "Not an Quelmar file";
    return content;
  }
  if (count <= 0) {
    content.Error = "The file holds no spectrum";
    return content;
  }
  TMergeGroupName group{};
  const TFileResult loaded = TSpectrumFileIO::LoadSpectra(fileName, content.Spectra, group, count);
  if (!loaded) {
    // A failed load may have filled part of the array; a result with an error carries no spectra.
    content.Spectra.clear();
    content.Error = loaded.Message.empty() ? "The file is damaged" : loaded.Message;
    return content;
  }
  content.Ok = true;
  content.CountText = std::to_string(count) + (count == 1 ? " Spectrum select:" : " Spectra  select:");
  // Serials runs parallel to Spectra: the same index names the same spectrum.
  for (const osp8spectrum& s : content.Spectra)
    content.Serials.push_back(FixedTextToUtf8({s.Identity.m_SerialNumber, sizeof s.Identity.m_SerialNumber}));
  return content;
}

// Spreads f steps over a distance of d and rounds each position. For 0..2047, f is 499, so k = 1
// gives 4.10 and thus pixel 4, and k = 499 gives 2047 exactly. Up to a distance of 499, f equals d
// and each pixel comes once.
std::vector<int> PreviewPixels(int first, int last) {
  std::vector<int> pixels;
  const int d = last - first;
  if (d <= 0) return pixels;
  const int f = std::min(d, kMaxPreviewSteps);
  for (int k = 0; k <= f; ++k) pixels.push_back(int(std::nearbyint(double(first) + double(k) * double(d) / double(f))));
  return pixels;
}

TSpectrumPreview MakeSpectrumPreview(const osp8spectrum& spectrum) {
  TSpectrumPreview preview;
  preview.ModeName = std::string(MeasurementTypeName(spectrum.MeasType));
  const auto seconds = uint8_t(spectrum.Comment[kCommentLength - 1]);
  preview.SaveDate = FormatDateTime("dd/mmm/yyyy hh:nn:ss", DecodePackedDateTime(spectrum.SaveDate, seconds));
  // The last comment byte holds the seconds of the save, never text.
  preview.Comment = FixedTextToUtf8({spectrum.Comment.data(), kCommentLength - 1});

  PlugSpectrumType set;
  Osp8ToSpectrum(spectrum, set);
  std::vector<double> values;
  // When no values can be calculated, the preview still has its mode, date and comment, with X and
  // Y empty.
  if (!CalculateProcessedSpectrum(set, 0, values)) return preview;
  for (int pixel : PreviewPixels(spectrum.MeasConfig.m_StartPixel, spectrum.MeasConfig.m_StopPixel)) {
    // The range comes from the spectrum's record and may reach past the arrays. Such pixels are
    // skipped for X and Y alike, so both keep the same length.
    if (pixel < 0 || size_t(pixel) >= values.size() || size_t(pixel) >= set.Wavelength.size()) continue;
    preview.X.push_back(set.Wavelength[size_t(pixel)]);
    preview.Y.push_back(values[size_t(pixel)]);
  }
  return preview;
}

}  // namespace lumetra8
