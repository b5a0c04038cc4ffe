#pragma once
// The open dialog below its widgets: the summaries of a folder's native spectrum files, the device,
// measurement-mode, date and comment filters over them, and what the dialog shows of one file (its
// spectra, mode, save date, comment and a thinned-out preview). GUI thread; no widget.
//
// A file that cannot be read never stops a listing: it is left out and named in Unreadable(). Files
// that are plainly no native spectrum files (other extensions, store-to-RAM files) are left out
// silently. Dates are formatted here, never through a program-wide setting.

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "SharedSource/DateTimeValue.h"
#include "SharedSource/records/Osp8Spectrum.h"

namespace lumetra8 {

struct TOpenCheckItem {
  std::string Name;
  bool Checked = true;
};

class TOpenDialogModel {
 public:
  // Reads the folder's files in name order. A serial found is checked when `hostSerials` is empty (a
  // host without devices), otherwise only when it is one of them. Every mode found is checked.
  void ReadFolder(const std::filesystem::path& folder, const std::vector<std::string>& hostSerials = {});

  const std::vector<TQuickField>& Entries() const { return m_Entries; }
  // "name: reason" for each file of a native extension that could not be read.
  const std::vector<std::string>& Unreadable() const { return m_Unreadable; }
  std::vector<TOpenCheckItem>& DeviceFilter() { return m_Devices; }
  const std::vector<TOpenCheckItem>& DeviceFilter() const { return m_Devices; }
  std::vector<TOpenCheckItem>& ModeFilter() { return m_Modes; }
  const std::vector<TOpenCheckItem>& ModeFilter() const { return m_Modes; }
  void CheckAllDevices(bool checked);

  // False when no entry was read: the date bounds are then meaningless.
  bool HasDates() const { return !m_Entries.empty(); }
  TDateTime FromStamp() const { return m_From; }
  TDateTime ToStamp() const { return m_To; }

  // The entries (indexes, in order) whose serial and mode are checked and whose save time lies in
  // from..to, both ends included, to the second.
  std::vector<size_t> Filter(TDateTime from, TDateTime to) const;
  // Every entry whose comment holds the text (letter case counts), whatever the other filters say.
  std::vector<size_t> SearchComment(const std::string& text) const;

 private:
  std::vector<TQuickField> m_Entries;
  std::vector<std::string> m_Unreadable;
  std::vector<TOpenCheckItem> m_Devices;
  std::vector<TOpenCheckItem> m_Modes;
  TDateTime m_From = 0;
  TDateTime m_To = 0;
};

// "n filtered files".
std::string FilteredCountText(size_t count);

// One file's spectra as the dialog shows them.
struct TOpenFileContent {
  bool Ok = false;
  std::string Error;  // shown instead of the mode when the file cannot be shown
  specarraytype Spectra;
  std::string CountText;  // "1 Spectrum select:" or "n Spectra  select:"
  std::vector<std::string> Serials;
};
TOpenFileContent ReadOpenFileContent(const std::string& fileName);

struct TSpectrumPreview {
  std::string ModeName;  // "Unknown measuremode" for a code of 8 or more
  std::string SaveDate;  // "dd/mmm/yyyy hh:nn:ss", English month names
  std::string Comment;
  std::vector<double> X, Y;  // wavelength, displayed value
};
TSpectrumPreview MakeSpectrumPreview(const osp8spectrum& spectrum);

// The pixels a preview draws: at most 500, spread evenly over first..last; none for a range of one
// pixel or less.
std::vector<int> PreviewPixels(int first, int last);

}  // namespace lumetra8
