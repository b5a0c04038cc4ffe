/*
 * Turns the series of a chart window into plain descriptions that widgets can show without
 * touching the series again. DescribePanels walks the list under its lock and has DescribePanel
 * copy the common fields, then fill in the rest by panel kind through the helpers for live, merged
 * and band series. Pixel limits are checked before any wavelength is read, and a description
 * without a usable range keeps its default values. The picker model works the same way: it copies
 * the offered series under the lock, then settles the selection on its own copy.
 */
#include "spectrum/SeriesPanelTexts.h"

#include <cmath>
#include <cstdio>
#include <span>

#include "SharedSource/PixelMath.h"
#include "spectrum/SeriesList.h"
#include "SharedSource/Windows1252.h"
#include "host/Devices.h"

namespace lumetra8 {
namespace {

constexpr const char* kRamanShiftCaption = "Raman Shift [1/cm]";
constexpr const char* kWavelengthCaption = "Wavelength [nm]";
constexpr const char* kWavenumberCaption = "Wavenumber [cm-1]";

std::string Serial(const PlugSpectrumType& r) {
  return FixedTextToUtf8(std::span<const char>(r.Identity.m_SerialNumber));
}
std::string Friendly(const PlugSpectrumType& r) {
  return FixedTextToUtf8(std::span<const char>(r.Identity.m_UserFriendlyName));
}

// The format must hold exactly one conversion for a double. Output beyond 63 characters is cut,
// not overrun.
std::string Format(const char* format, double v) {
  char text[64];
  std::snprintf(text, sizeof text, format, v);
  return text;
}

// The record's first and last pixel when both lie inside its wavelengths, in order.
bool PixelRange(const PlugSpectrumType& r, size_t& first, size_t& last) {
  first = r.MeasConfig.m_StartPixel;
  last = r.MeasConfig.m_StopPixel;
  // With the pixels in order, the one upper check covers both, and an empty wavelength table fails
  // it. The outputs are set even on failure, so callers must test the result before indexing with
  // them.
  return first <= last && last < r.Wavelength.size();
}

bool VisibleOf(const TSeriesInfo& s) { return s.Active && s.Shown; }

void DescribeLive(const TSeriesInfo& s, const TDevices* devices, TSeriesPanelInfo& info) {
  if (devices && s.DeviceId) {
    // The device store is asked while the list's lock is held, which is the required lock order;
    // the reverse order could deadlock.
    if (const TDevicePtr d = devices->FindById(s.DeviceId)) info.Name = d->FriendlyName();
  }
  const PlugSpectrumType& r = s.Spectrum;
  size_t first = 0, last = 0;
  // A stop pixel of 0 counts as no range. It needs its own test because PixelRange accepts 0 to 0
  // once there is a wavelength. Returning here leaves captions and values empty.
  if (r.MeasConfig.m_StopPixel == 0 || !PixelRange(r, first, last)) return;
  const double a = r.Wavelength[first];
  const double b = r.Wavelength[last];
  if (s.RamanAxis) {
    info.StartCaption = std::string("Start ") + kRamanShiftCaption + ":";
    info.StopCaption = std::string("Stop ") + kRamanShiftCaption + ":";
    // The shift grows with the wavelength, so the first pixel remains the start. The format pads
    // on the right to five characters: 97.3 is followed by one space.
    info.StartValue = Format("%-5.1f", RamanShiftOf(s.LaserWavelength, a));
    info.StopValue = Format("%-5.1f", RamanShiftOf(s.LaserWavelength, b));
  } else if (s.WavenumberAxis) {
    info.StartCaption = "Start Wavenumber [cm-1]:";
    info.StopCaption = "Stop Wavenumber [cm-1]:";
    // Wavenumbers fall as wavelengths rise, so the ends are swapped to keep the start below the
    // stop: 500 to 1000 nm reads as 10000 to 20000.
    info.StartValue = Format("%-5.1f", WavelengthToWavenumber(b));
    info.StopValue = Format("%-5.1f", WavelengthToWavenumber(a));
  } else {
    info.StartCaption = std::string("Start ") + kWavelengthCaption + ":";
    info.StopCaption = std::string("Stop ") + kWavelengthCaption + ":";
    info.StartValue = PanelNumber(a);
    info.StopValue = PanelNumber(b);
  }
}

void DescribeMerged(const TSeriesInfo& s, TSeriesPanelInfo& info) {
  info.Name = Friendly(s.Spectrum);
  const char* unit = s.RamanAxis ? kRamanShiftCaption : kWavelengthCaption;
  info.StartCaption = std::string("Start ") + unit + ":";
  info.StopCaption = std::string("Stop ") + unit + ":";
  const size_t first = size_t(std::max(s.First, 0));
  // The count is raised to at least 1 before the subtraction so that the unsigned value cannot
  // wrap; the test below still rejects an empty range. First 10 with count 100 gives last 109,
  // which needs at least 110 x values. When the test fails, only the two values stay empty.
  const size_t last = first + size_t(std::max(s.Count, 1)) - 1;
  if (s.Count > 0 && last < s.X.size()) {
    info.StartValue = PanelNumber(s.X[first]);
    info.StopValue = PanelNumber(s.X[last]);
  }
}

void DescribeBand(const TSeriesInfo& s, TSeriesPanelInfo& info) {
  info.X1 = s.X1;
  info.X2 = s.X2;
  info.Factor = s.Factor;
  info.AxisCaption = kWavelengthCaption;
  const TSeriesInfo* parent = s.Parent;
  // Without a parent the band's own limits and factor are still reported, with the wavelength
  // caption, no name and edit limits of 0.
  if (!parent) return;
  info.Name = Serial(parent->Spectrum);
  size_t first = 0, last = 0;
  const bool range = PixelRange(parent->Spectrum, first, last);
  const auto& wl = parent->Spectrum.Wavelength;
  // The Raman flag is read from the parent, since the options a band marker is created with carry
  // none; the wavenumber flag and the laser wavelength are the marker's own.
  if (parent->RamanAxis) {
    info.AxisCaption = kRamanShiftCaption;
    if (range) {
      info.BandMin = RamanShiftOf(s.LaserWavelength, wl[first]);
      info.BandMax = RamanShiftOf(s.LaserWavelength, wl[last]);
    }
  } else if (s.WavenumberAxis) {
    info.AxisCaption = kWavenumberCaption;
    if (range) {
      // Swapped as for live series, because the last pixel has the smallest wavenumber and the
      // minimum must not exceed the maximum.
      info.BandMin = WavelengthToWavenumber(wl[last]);
      info.BandMax = WavelengthToWavenumber(wl[first]);
    }
  } else if (range) {
    info.BandMin = wl[first];
    info.BandMax = wl[last];
  }
}

}  // namespace

// The switch has no default, so a compiler that checks enum switches can point out a new kind.
// Merge members, and values outside the enum, reach the return at the end.
TPanelKind PanelKindOf(TSeriesKind kind) {
  switch (kind) {
    case TSeriesKind::skLive:
      return TPanelKind::Live;
    case TSeriesKind::skFile:
    case TSeriesKind::skMergedFile:
      return TPanelKind::Loaded;
    case TSeriesKind::skFwhm:
      return TPanelKind::Fwhm;
    case TSeriesKind::skIntegral:
      return TPanelKind::Integral;
    case TSeriesKind::skAverage:
      return TPanelKind::Average;
    case TSeriesKind::skPeak:
      return TPanelKind::Peak;
    case TSeriesKind::skMergedLive:
      return TPanelKind::Merged;
    case TSeriesKind::skMergeMember:
      break;
  }
  return TPanelKind::None;
}

std::string PanelNumber(double v) {
  // Caught first because infinity would otherwise pass the size test below and be printed in
  // capitals by the exponent format.
  if (!std::isfinite(v)) return Format("%g", v);
  // Beyond seven digits before the point the fixed form would claim digits a single does not hold.
  if (std::fabs(v) >= 1e7) return Format("%.6E", v);
  // For example, 532.456 gives 532.46, while 12345678 has already left above as 1.234568E+07.
  return Format("%.2f", v);
}

std::string PeakLineText(bool peakMode, bool perCentimetre, double x) {
  const char* format = perCentimetre ? (peakMode ? "Peak [cm-1]:%4.2f" : "Valley [cm-1]:%4.2f")
                                     : (peakMode ? "Peak [nm]:%4.2f" : "Valley [nm]:%4.2f");
  return Format(format, x);
}

TSeriesPanelInfo DescribePanel(const TSeriesInfo& s, const TDevices* devices) {
  TSeriesPanelInfo info;
  info.Id = s.Id;
  info.Kind = s.Kind;
  info.Panel = PanelKindOf(s.Kind);
  info.Key = s.Key;
  info.DeviceId = s.DeviceId;
  info.Visible = VisibleOf(s);
  info.Splined = s.Splined;
  info.Colour = s.Colour;
  info.LineWidth = s.LineWidth;
  switch (info.Panel) {
    case TPanelKind::Live:
      DescribeLive(s, devices, info);
      break;
    case TPanelKind::Loaded:
      info.Name = s.FileName;
      info.SerialText = s.SerialText;
      info.Comment = FixedTextToUtf8(std::span<const char>(s.Spectrum.Comment.data(), s.Spectrum.Comment.size()));
      break;
    case TPanelKind::Merged:
      DescribeMerged(s, info);
      break;
    case TPanelKind::Integral:
    case TPanelKind::Average:
      DescribeBand(s, info);
      break;
    case TPanelKind::Fwhm:
      if (s.Parent) info.Name = Friendly(s.Parent->Spectrum);
      break;
    case TPanelKind::Peak:
      if (s.Parent) info.Name = Friendly(s.Parent->Spectrum);
      info.PeakMode = s.PeakMode;
      info.PeakX = s.PeakX;
      break;
    case TPanelKind::None:
      break;
  }
  if (info.Panel == TPanelKind::Peak) info.PerCentimetre = s.RamanAxis || s.WavenumberAxis;
  return info;
}

std::vector<TSeriesPanelInfo> DescribePanels(TSeriesList& list, const TDevices* devices) {
  std::vector<TSeriesPanelInfo> out;
  // Held across the whole walk, so all descriptions show the same state of the list and no series
  // can be deleted while it is being copied.
  TSeriesListLock lock(list);
  for (const TSeriesInfo* s : list.Items())
    if (PanelKindOf(s->Kind) != TPanelKind::None) out.push_back(DescribePanel(*s, devices));
  return out;
}

bool AnySeriesChanged(TSeriesList& list) {
  // Only reads the flags; clearing them is left to others, so repeated calls give the same answer
  // until the series are processed.
  TSeriesListLock lock(list);
  for (const TSeriesInfo* s : list.Items())
    if (s->Changed) return true;
  return false;
}

// ---- picker -------------------------------------------------------------------------------------

bool PickerOffers(TSeriesKind kind, bool liveOnly) {
  if (kind == TSeriesKind::skLive || kind == TSeriesKind::skMergedLive) return true;
  return !liveOnly && (kind == TSeriesKind::skFile || kind == TSeriesKind::skMergedFile);
}

bool TSeriesPickerModel::Prepare(TSeriesList& list, int32_t current) {
  Lines.clear();
  // A negative id means that no line is highlighted, so the choice from an earlier call is kept
  // and tested against the new lines.
  if (current >= 0) SelectedId = current;
  {
    TSeriesListLock lock(list);
    for (const TSeriesInfo* s : list.Items())
      if (PickerOffers(s->Kind, LiveOnly)) Lines.push_back({s->Id, s->Colour, s->Title});
  }
  if (Lines.size() >= 2) {
    // A list always shows one line highlighted, and OK takes the highlighted line.
    if (SelectedLine() < 0) SelectedId = Lines.front().Id;
    return true;
  }
  // Nothing to choose between: the one offered series, never a series the picker would not offer
  // (a merge member or a loaded spectrum for a live-only use).
  SelectedId = Lines.empty() ? -1 : Lines.front().Id;
  return false;
}

int TSeriesPickerModel::SelectedLine() const {
  for (size_t i = 0; i < Lines.size(); ++i)
    if (Lines[i].Id == SelectedId) return int(i);
  return -1;
}

}  // namespace lumetra8
