#pragma once
// What the series panels and the series picker show, worked out below the widgets: one description
// per series, copied under the series list's lock so that no widget ever keeps a TSeriesInfo pointer
// (the chart thread deletes merged series). Widgets hold the series id and ask again at each use.
//
// Texts here are plain: the widgets escape them before putting them into rich text.

#include <cstdint>
#include <string>
#include <vector>

#include "spectrum/SeriesInfo.h"

namespace lumetra8 {

class TDevices;
class TSeriesList;

// The panel class a series gets; kind 3 (merge member) and unknown kinds get none.
enum class TPanelKind : uint8_t { None, Live, Loaded, Merged, Integral, Average, Fwhm, Peak };

TPanelKind PanelKindOf(TSeriesKind kind);

struct TSeriesPanelInfo {
  int32_t Id = -1;
  TSeriesKind Kind = TSeriesKind::skLive;
  TPanelKind Panel = TPanelKind::None;
  std::string Key;
  int32_t DeviceId = 0;
  // Shown in bold: the device's friendly name (live; empty without a device store or device), the
  // file name (loaded), the group name (merged), the parent's serial (band) or friendly name (FWHM,
  // peak).
  std::string Name;
  // Loaded panels.
  std::string SerialText;
  std::string Comment;
  // Live and merged panels: the two caption lines and their values; empty captions while the record
  // has no pixel range to show.
  std::string StartCaption;
  std::string StopCaption;
  std::string StartValue;
  std::string StopValue;
  // Band panels: the axis caption, the limits of both edits and the band.
  std::string AxisCaption;
  double BandMin = 0;
  double BandMax = 0;
  double X1 = 0;
  double X2 = 0;
  double Factor = 1;
  // Peak panels.
  bool PeakMode = true;
  bool PerCentimetre = false;  // Raman or wave-number axis
  double PeakX = 0;
  // Display state.
  bool Visible = true;
  bool Splined = false;
  int32_t Colour = 0;  // Windows colour value 0x00BBGGRR
  int LineWidth = 2;
};

// Description of one series; the caller holds the list's lock. `devices` may be null (no host).
TSeriesPanelInfo DescribePanel(const TSeriesInfo& series, const TDevices* devices);
// Descriptions of every series that gets a panel, in list order; takes the list's lock.
std::vector<TSeriesPanelInfo> DescribePanels(TSeriesList& list, const TDevices* devices);

// Whether any series waits to be recomputed (takes the list's lock).
bool AnySeriesChanged(TSeriesList& list);

// "Peak [nm]:%4.2f" and its siblings: the first line of a peak panel.
std::string PeakLineText(bool peakMode, bool perCentimetre, double x);
// A wavelength as the panels show it: fixed, two decimals, seven significant digits at most.
std::string PanelNumber(double v);

// --- the series picker ---------------------------------------------------------------------------

struct TPickerLine {
  int32_t Id = -1;
  int32_t Colour = 0;  // 0x00BBGGRR
  std::string Title;
};

// The picker's content: which series it offers and which one is chosen.
class TSeriesPickerModel {
 public:
  // Offer only live and merged live series (periodic saving); otherwise loaded ones too.
  bool LiveOnly = false;
  int32_t SelectedId = -1;
  std::vector<TPickerLine> Lines;

  // Refills the lines from the list (taking its lock), keeping `current` (the selected line's series,
  // -1 none) chosen, else the first line. True when the user must choose (two lines or more). With
  // fewer, the single offered series (or none) is chosen without asking.
  bool Prepare(TSeriesList& list, int32_t current = -1);
  // The line of the selected series, -1 when it has none.
  int SelectedLine() const;
};

// Whether a series of that kind is offered.
bool PickerOffers(TSeriesKind kind, bool liveOnly);

}  // namespace lumetra8
