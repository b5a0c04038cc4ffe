/*
 * Owns the curves and markers of a chart and carries them from raw record to drawn arrays. The
 * adding methods fill a series and append it under the list's lock; the setters mostly store a
 * value and raise flags on the series and on the markers hanging on it. AdvancePending moves
 * waiting device spectra into their series, and RefreshSeries then does the work in a fixed order:
 * process, merge groups, differentiate, spline, update markers. Public methods call each other
 * with the lock already held, so the lock has to be recursive. Change and remove handlers run
 * inside it too.
 */
#include "spectrum/SeriesList.h"

#include <algorithm>
#include <filesystem>

#include "SharedSource/DebugLog.h"
#include "SharedSource/spectrum/SpectrumConversions.h"
#include "SharedSource/Windows1252.h"
#include "profile/UserProfile.h"
#include "SharedSource/XMLLib.h"
#include "files/SpectrumFileIO.h"
#include "host/Devices.h"

namespace lumetra8 {

namespace {

// Grouping goes by the tag inside the record, not by GroupText, which is filled separately and
// does not follow when AdvancePending swaps in a record with another tag.
std::string GroupTagOf(const TSeriesInfo& s) { return FixedTextToUtf8(s.Spectrum.MergeGroupName); }

std::string FileNameWithoutFolder(const std::string& fileName) {
  // Loaded names may come from older files with Windows separators.
  const auto slash = fileName.find_last_of("/\\");
  // A name without a separator comes back whole; "C:\data\lamp.x" gives "lamp.x".
  return slash == std::string::npos ? fileName : fileName.substr(slash + 1);
}

// A missing settings file or entry gives 2. The error_code overload keeps a failing file check
// from throwing while the list is being constructed.
int ReadLineWidth() {
  const auto file = platform::SettingsDir() / "appsettings.xml";
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return 2;
  TXMLLib xml;
  xml.Open(file);
  xml.SelectSection("OSP_DEFAULT_APPLICATION_SETTINGS");
  const int width = xml.ReadInteger("Program\\LineWidth", 2);
  // A hand-edited value outside any sensible pen width falls back to the default.
  return width >= 1 && width <= 50 ? width : 2;
}

}  // namespace

// The line width is read once here, so a later edit of the settings file does not reach the curves
// of an existing list.
TSeriesList::TSeriesList(TDevices* devices) : m_Devices(devices), m_LineWidth(ReadLineWidth()) {}

// Deleting one series can take its markers and merge members along, so the loop asks for the
// current front each time instead of iterating. The remove handlers are still called for each
// series.
TSeriesList::~TSeriesList() {
  std::lock_guard lock(m_Lock);
  while (!m_Items.empty()) DeleteSeries(m_Items.front());
}

// Returns with the lock held: the caller must pair each call with UnlockList on the same thread
// and must not use the reference afterwards. The other methods may be called in between, as they
// only lock again.
std::vector<TSeriesInfo*>& TSeriesList::LockList() {
  m_Lock.lock();
  return m_Items;
}

void TSeriesList::UnlockList() { m_Lock.unlock(); }

// Both callers, AppendSeries and DeleteSeries, hold the lock here, so a handler that waits for
// another thread which needs the list would deadlock.
void TSeriesList::NotifyChange() { TDelegateList::InvokeNotify(m_OnChange, this); }

void TSeriesList::AddOnChange(const TNotifyEvent& handler) {
  std::lock_guard lock(m_Lock);
  TDelegateList::AddNotify(m_OnChange, handler);
}

void TSeriesList::RemoveOnChange(const TNotifyEvent& handler) {
  std::lock_guard lock(m_Lock);
  TDelegateList::RemoveNotify(m_OnChange, handler);
}

void TSeriesList::AddOnRemove(const TNotifyEvent& handler) {
  std::lock_guard lock(m_Lock);
  TDelegateList::AddNotify(m_OnRemove, handler);
}

void TSeriesList::RemoveOnRemove(const TNotifyEvent& handler) {
  std::lock_guard lock(m_Lock);
  TDelegateList::RemoveNotify(m_OnRemove, handler);
}

// ---- adding -------------------------------------------------------------------------------------

int32_t TSeriesList::AppendSeries(TSeriesInfo* series) {
  std::lock_guard lock(m_Lock);
  // Ids only count up and are not given out again after a deletion, so an id kept by a window does
  // not come to mean a different series.
  series->Id = m_NextId++;
  m_Items.push_back(series);
  NotifyChange();
  return series->Id;
}

// Must run before the series is appended: MakeUniqueTitle compares with the titles in the list,
// and a series already there would clash with its own.
void TSeriesList::InitCurve(TSeriesInfo& series, const std::string& title) {
  series.Title = title;
  MakeUniqueTitle(series.Title);
  series.LineWidth = m_LineWidth;
}

int32_t TSeriesList::AddLiveSeries(const PlugSpectrumType& spectrum, const TLiveSeriesOptions& options) {
  std::lock_guard lock(m_Lock);
  // One live series per device; a second request is refused with -1 and leaves the first as it is.
  if (FindLiveSeries(options.DeviceId)) return -1;
  auto* s = new TSeriesInfo(TSeriesKind::skLive, int(spectrum.PixelCount));
  InitCurve(*s, FixedTextToUtf8(spectrum.Identity.m_UserFriendlyName));
  s->DeviceId = options.DeviceId;
  s->Key = SerialText(spectrum.Identity.m_SerialNumber);
  s->SerialText = s->Key;
  s->GroupText = FixedTextToUtf8(spectrum.MergeGroupName);
  s->Spectrum = spectrum;
  s->Splined = options.Splined;
  s->Derivative = m_Derivative;
  s->DisplayPhotons = m_DisplayPhotons;
  s->LaserWavelength = options.LaserWavelength;
  s->RamanAxis = options.RamanAxis;
  s->Spectrum.MeasType = uint8_t(options.MeasureMode);
  s->MeasureMode = options.MeasureMode;
  s->WavenumberAxis = options.WavenumberAxis;
  s->Changed = true;
  s->Redraw = true;
  if (s->Spectrum.ColorTemperature == 0) s->Spectrum.ColorTemperature = float(kDefaultColourTemperature);
  // A device that already belongs to a merge group starts hidden, as the merged series is drawn in
  // its place. AdvancePending can show it again once a record arrives without a tag.
  if (!s->GroupText.empty()) s->SetShown(false);
  // Processed before it is appended, so that change handlers called by AppendSeries already find
  // its arrays computed from the record.
  s->ProcessSpectrum();
  return AppendSeries(s);
}

int32_t TSeriesList::AddFileSeries(const PlugSpectrumType& spectrum, const TFileSeriesOptions& options) {
  std::lock_guard lock(m_Lock);
  const std::string serial = SerialText(spectrum.Identity.m_SerialNumber);
  // File name and serial number together identify a loaded spectrum, so one file may supply
  // spectra of several devices, while loading it twice adds nothing new.
  if (FindFileSeries(options.FileName, serial)) return -1;
  // Checked on the record as given: the copy below pads short arrays, which would hide the fault.
  uint32_t pixels = spectrum.PixelCount;
  // A record that states no pixel count takes the length of its first scan: a count of 0 with a
  // scan of 2048 values becomes 2048. The range check and the stored copy both use this number.
  if (pixels == 0 && !spectrum.Scans.empty()) pixels = uint32_t(spectrum.Scans.front().size());
  if (!TSeriesInfo::RecordRangeFits(spectrum, pixels)) {
    WriteDebugLog("TSeriesList.AddFileSeries: pixel range of " + options.FileName + " does not fit its record");
    return -1;
  }
  PlugSpectrumType record;
  AppendSpectrumScans(spectrum, 0, record);
  record.PixelCount = pixels;
  // The record's tag is what the merge pass groups by, so it alone makes a member.
  const bool member = !FixedText(record.MergeGroupName).empty();
  // A tagged record becomes a merge member. It is not drawn itself, so it skips the title and line
  // width set by InitCurve and is hidden below.
  auto* s = new TSeriesInfo(member ? TSeriesKind::skMergeMember : TSeriesKind::skFile, int(record.PixelCount));
  if (!member) {
    InitCurve(*s, FileNameWithoutFolder(options.FileName) + " " + FixedTextToUtf8(record.Identity.m_UserFriendlyName));
  }
  s->Key = options.FileName;
  s->FileName = options.FileName;
  s->FileGeneration = options.FileGeneration;
  s->SerialText = serial;
  s->GroupText = options.GroupTag;
  // The record is moved out here; later lines have to go through s->Spectrum.
  s->Spectrum = std::move(record);
  s->Splined = options.Splined;
  s->Derivative = m_Derivative;
  s->DisplayPhotons = m_DisplayPhotons;
  s->RamanAxis = options.RamanAxis;
  s->WavenumberAxis = options.WavenumberAxis;
  s->LaserWavelength = options.LaserWavelength;
  s->Reload = true;
  s->Changed = true;
  s->Redraw = true;
  s->MeasureMode = options.MeasureMode;
  s->Spectrum.MeasType = uint8_t(options.MeasureMode);
  if (member) s->SetShown(false);
  if (s->Spectrum.ColorTemperature == 0) s->Spectrum.ColorTemperature = float(kDefaultColourTemperature);
  s->ProcessSpectrum();
  return AppendSeries(s);
}

// Returns the group's merged series, creating it if there is none. An existing series is returned
// untouched, whatever count and options are passed, so StoreMergedSpectrum sets the sizes again
// itself. The pointer stays the list's property.
TSeriesInfo* TSeriesList::AddMergedSeries(const std::string& group, int count, bool splined, int measureMode,
                                          double laserWavelength, bool fromFiles) {
  std::lock_guard lock(m_Lock);
  if (TSeriesInfo* existing = FindMergedSeries(group)) return existing;
  const TSeriesInfo* member = nullptr;
  if (fromFiles) {
    for (const TSeriesInfo* s : m_Items) {
      // No break, so the last matching member supplies the file name and group text. Without a
      // member the title falls back to "Merged: " and the group.
      if (s->Kind == TSeriesKind::skMergeMember && GroupTagOf(*s) == group) member = s;
    }
  }
  auto* s = new TSeriesInfo(fromFiles ? TSeriesKind::skMergedFile : TSeriesKind::skMergedLive, count);
  InitCurve(*s, member ? FileNameWithoutFolder(member->FileName) + " " + member->GroupText : "Merged: " + group);
  s->LaserWavelength = laserWavelength;
  s->Count = count;
  auto& r = s->Spectrum;
  // Builds an empty one-scan record whose arrays all have `count` elements, so that its pixel
  // range 0 to count - 1 is covered before the first merged values are stored.
  r.ScanCount = 1;
  r.PixelCount = uint32_t(count);
  r.MeasConfig.m_StartPixel = 0;
  r.MeasConfig.m_StopPixel = uint16_t(std::max(count - 1, 0));
  r.MeasType = uint8_t(measureMode);
  r.TimeStamps.assign(1, 0);
  r.Scans.assign(1, std::vector<double>(size_t(count), 0.0));
  for (auto* a : {&r.Wavelength, &r.Dark, &r.Reference, &r.IrradianceCal}) a->assign(size_t(count), 0.0);
  // The group name also fills the serial number, the field that FindSeriesBySerial compares.
  // MergeGroupName is deliberately not filled: with a tag, the merged series would count as a
  // member of its own group in MergeGroups.
  CopyToFixedText(group, r.Identity.m_SerialNumber);
  CopyToFixedText(group, r.Identity.m_UserFriendlyName);
  s->SetShown(true);
  // The merged curve replaces its members on the chart. The new series is not in the list yet, so
  // this loop cannot reach it.
  for (TSeriesInfo* other : m_Items) {
    if (GroupTagOf(*other) == group) other->SetShown(false);
  }
  s->DeviceId = 0;
  s->Key = group;
  if (member) {
    s->FileName = member->FileName;
    s->SerialText = member->GroupText;
    s->GroupText = member->GroupText;
  } else {
    s->SerialText = SerialText(r.Identity.m_SerialNumber);
  }
  s->Splined = splined;
  s->MeasureMode = measureMode;
  s->Changed = true;
  s->Redraw = true;
  AppendSeries(s);
  return s;
}

// Takes ownership of the marker: it is deleted here when the parent is gone, and the caller gets
// -1. The lookup and the append share one lock, so the parent cannot be removed between them.
int32_t TSeriesList::AddMarker(TSeriesInfo* marker, int32_t parentId) {
  std::lock_guard lock(m_Lock);
  marker->Parent = FindSeries(parentId);
  if (!marker->Parent) {
    delete marker;
    return -1;
  }
  marker->Changed = true;
  marker->Redraw = true;
  // The marker starts with the parent's colour as a copy of its own.
  marker->Colour = marker->Parent->Colour;
  return AppendSeries(marker);
}

int32_t TSeriesList::AddFwhmMarker(const TFwhmMarkerOptions& o) {
  // Markers are built with 0 pixels, since they hold no spectrum and are computed from the
  // parent's drawn arrays. The object is still private to this call, so no lock is needed until
  // AddMarker.
  auto* m = new TSeriesInfo(TSeriesKind::skFwhm, 0);
  m->PeakMode = true;
  m->StartX = o.StartX;
  m->RamanAxis = o.RamanAxis;
  m->LaserWavelength = o.LaserWavelength;
  return AddMarker(m, o.ParentId);
}

int32_t TSeriesList::AddIntegralMarker(const TBandMarkerOptions& o) {
  auto* m = new TSeriesInfo(TSeriesKind::skIntegral, 0);
  m->X1 = o.Start;
  m->X2 = o.Stop;
  // The factor is taken over for integrals only; AddAverageMarker ignores the one in its options.
  m->Factor = o.Factor;
  m->WavenumberAxis = o.WavenumberAxis;
  return AddMarker(m, o.ParentId);
}

int32_t TSeriesList::AddAverageMarker(const TBandMarkerOptions& o) {
  auto* m = new TSeriesInfo(TSeriesKind::skAverage, 0);
  m->X1 = o.Start;
  m->X2 = o.Stop;
  m->WavenumberAxis = o.WavenumberAxis;
  return AddMarker(m, o.ParentId);
}

int32_t TSeriesList::AddPeakMarker(const TPeakMarkerOptions& o) {
  auto* m = new TSeriesInfo(TSeriesKind::skPeak, 0);
  m->PeakMode = o.PeakMode;
  m->Found = false;
  m->StartX = o.StartX;
  m->RamanAxis = o.RamanAxis;
  m->LaserWavelength = o.LaserWavelength;
  return AddMarker(m, o.ParentId);
}

// ---- removing -----------------------------------------------------------------------------------

void TSeriesList::RemoveSeries(int32_t id) {
  std::lock_guard lock(m_Lock);
  if (TSeriesInfo* s = FindSeries(id)) DeleteSeries(s);
}

// Deletes the dependants first, then the series. For a curve with two markers the remove handlers
// run three times, for the curve last. A pointer that is not in the list is ignored.
void TSeriesList::DeleteSeries(TSeriesInfo* series) {
  std::lock_guard lock(m_Lock);
  if (std::find(m_Items.begin(), m_Items.end(), series) == m_Items.end()) return;
  // The recursive call erases from m_Items and invalidates iterators, so the search starts over
  // after each child. Markers must go because their Parent would dangle; the members of a merged
  // file series go because they are not drawn and only feed it.
  for (;;) {
    auto child = std::find_if(m_Items.begin(), m_Items.end(), [&](const TSeriesInfo* s) {
      return s->Parent == series || (series->Kind == TSeriesKind::skMergedFile &&
                                     s->Kind == TSeriesKind::skMergeMember && GroupTagOf(*s) == series->Key);
    });
    if (child == m_Items.end()) break;
    DeleteSeries(*child);
  }
  // Handlers are told while the series is still in the list and intact, so they can read it. After
  // the delete below only the general change notice follows.
  TDelegateList::InvokeNotify(m_OnRemove, series);
  // The position is looked up again because deleting children has shifted the elements since the
  // first search.
  m_Items.erase(std::find(m_Items.begin(), m_Items.end(), series));
  delete series;
  NotifyChange();
}

void TSeriesList::RemoveVanishedDevices() {
  std::lock_guard lock(m_Lock);
  for (size_t i = 0; i < m_Items.size();) {
    TSeriesInfo* s = m_Items[i];
    // Without a device store nothing can be judged vanished, so every series stays.
    if (s->Kind == TSeriesKind::skLive && m_Devices && !m_Devices->FindById(s->DeviceId)) {
      DeleteSeries(s);
      i = 0;  // markers of the series went with it
    } else {
      ++i;
    }
  }
}

void TSeriesList::ClearMarkers() {
  std::lock_guard lock(m_Lock);
  // Each deletion changes the vector, so the search begins again until no marker is left.
  for (;;) {
    auto it = std::find_if(m_Items.begin(), m_Items.end(), [](const TSeriesInfo* s) { return IsMarkerKind(s->Kind); });
    if (it == m_Items.end()) break;
    DeleteSeries(*it);
  }
}

// Removes merged series of live devices whose group tag no longer occurs in `groups`. Merged file
// series are not touched here; they stay until they are deleted themselves.
void TSeriesList::RemoveStaleMergedSeries(const std::vector<std::string>& groups) {
  std::lock_guard lock(m_Lock);
  for (;;) {
    auto it = std::find_if(m_Items.begin(), m_Items.end(), [&](const TSeriesInfo* s) {
      return s->Kind == TSeriesKind::skMergedLive && std::find(groups.begin(), groups.end(), s->Key) == groups.end();
    });
    if (it == m_Items.end()) break;
    DeleteSeries(*it);
  }
}

// ---- finding ------------------------------------------------------------------------------------

TSeriesInfo* TSeriesList::FindSeries(int32_t id) const {
  std::lock_guard lock(m_Lock);
  for (TSeriesInfo* s : m_Items) {
    if (s->Id == id) return s;
  }
  return nullptr;
}

// The kind is checked as well as the device id, because merged series carry device id 0 and other
// kinds keep the default.
TSeriesInfo* TSeriesList::FindLiveSeries(int32_t deviceId) const {
  std::lock_guard lock(m_Lock);
  for (TSeriesInfo* s : m_Items) {
    if (s->Kind == TSeriesKind::skLive && s->DeviceId == deviceId) return s;
  }
  return nullptr;
}

// Live and loaded groups share one set of names, so a tag used by both would lead to the same
// merged series.
TSeriesInfo* TSeriesList::FindMergedSeries(const std::string& group) const {
  std::lock_guard lock(m_Lock);
  for (TSeriesInfo* s : m_Items) {
    if ((s->Kind == TSeriesKind::skMergedLive || s->Kind == TSeriesKind::skMergedFile) && s->Key == group) return s;
  }
  return nullptr;
}

// Compares the serial number in the record and looks only at live and merged live series, so a
// loaded spectrum of the same device does not match.
TSeriesInfo* TSeriesList::FindSeriesBySerial(const std::string& serial) const {
  std::lock_guard lock(m_Lock);
  for (TSeriesInfo* s : m_Items) {
    if ((s->Kind == TSeriesKind::skLive || s->Kind == TSeriesKind::skMergedLive) &&
        SerialText(s->Spectrum.Identity.m_SerialNumber) == serial)
      return s;
  }
  return nullptr;
}

// Key holds the file name for plain file series and merge members alike, so both are found without
// a check of the kind.
TSeriesInfo* TSeriesList::FindFileSeries(const std::string& fileName, const std::string& serial) const {
  std::lock_guard lock(m_Lock);
  for (TSeriesInfo* s : m_Items) {
    if (s->Key == fileName && SerialText(s->Spectrum.Identity.m_SerialNumber) == serial) return s;
  }
  return nullptr;
}

// ---- settings -----------------------------------------------------------------------------------

void TSeriesList::MarkMarkersChanged(const TSeriesInfo* parent) {
  // Runs without taking the lock, so callers must hold it. The parent must not be null: curves
  // have a null Parent and would then be flagged as markers.
  for (TSeriesInfo* s : m_Items) {
    if (s->Parent == parent) s->Changed = true;
  }
}

void TSeriesList::ToggleSplined(int32_t id) {
  std::lock_guard lock(m_Lock);
  if (TSeriesInfo* s = FindSeries(id)) {
    s->SetSplined(!s->Splined);
    MarkMarkersChanged(s);
  }
}

void TSeriesList::SetAllSplined(bool splined) {
  std::lock_guard lock(m_Lock);
  // Remembered because StoreMergedSpectrum creates later merged series with this setting; live and
  // file series take theirs from their options.
  m_Splined = splined;
  for (TSeriesInfo* s : m_Items) {
    s->SetSplined(splined);
    MarkMarkersChanged(s);
  }
}

void TSeriesList::SetDerivative(uint8_t order) {
  std::lock_guard lock(m_Lock);
  // Orders above 2 are cut to 2, so 5 acts like 2. The stored order is also given to live and file
  // series added later.
  m_Derivative = std::min<uint8_t>(order, 2);
  for (TSeriesInfo* s : m_Items) {
    s->SetDerivative(m_Derivative);
    MarkMarkersChanged(s);
  }
}

// Spline and derivative exclude each other: Spline gives splined with order 0, FirstDerivative
// gives unsplined with order 1, and a mode that matches none of the three switches both off.
// Holding the lock across both calls keeps the chart thread from processing a half-set mode.
void TSeriesList::SetPostProcessing(TPostProcessing mode) {
  std::lock_guard lock(m_Lock);
  SetAllSplined(mode == TPostProcessing::Spline);
  SetDerivative(mode == TPostProcessing::FirstDerivative ? 1 : mode == TPostProcessing::SecondDerivative ? 2 : 0);
}

void TSeriesList::SetLaserWavelength(double nm) {
  std::lock_guard lock(m_Lock);
  for (TSeriesInfo* s : m_Items) {
    // Only live series on a Raman axis follow the new laser; loaded ones keep the wavelength given
    // in their options.
    if (s->Kind == TSeriesKind::skLive && s->RamanAxis) {
      s->LaserWavelength = nm;
      s->Changed = true;
      MarkMarkersChanged(s);
    }
  }
}

void TSeriesList::SetDisplayPhotons(bool on) {
  std::lock_guard lock(m_Lock);
  m_DisplayPhotons = on;
  for (TSeriesInfo* s : m_Items) {
    s->SetDisplayPhotons(on);
    // A loaded series keeps its values until reloaded: without this the photon conversion would be
    // applied again to values converted before.
    if (s->Kind == TSeriesKind::skFile || s->Kind == TSeriesKind::skMergeMember) s->Reload = true;
    MarkMarkersChanged(s);
  }
}

void TSeriesList::SetMeasureMode(int mode) {
  std::lock_guard lock(m_Lock);
  // Kept for merged series created later, which have no options of their own to take it from.
  m_MeasureMode = mode;
  for (TSeriesInfo* s : m_Items) s->SetMeasureMode(mode);
}

void TSeriesList::SetColour(int32_t id, int32_t colour) {
  std::lock_guard lock(m_Lock);
  if (TSeriesInfo* s = FindSeries(id)) {
    s->Colour = colour;
    // A colour does not alter computed values, so a redraw is enough and Changed stays as it is.
    s->Redraw = true;
  }
}

bool TSeriesList::Splined() const {
  std::lock_guard lock(m_Lock);
  return m_Splined;
}

uint8_t TSeriesList::Derivative() const {
  std::lock_guard lock(m_Lock);
  return m_Derivative;
}

int TSeriesList::MeasureMode() const {
  std::lock_guard lock(m_Lock);
  return m_MeasureMode;
}

bool TSeriesList::DisplayPhotons() const {
  std::lock_guard lock(m_Lock);
  return m_DisplayPhotons;
}

// ---- change tracking and processing -------------------------------------------------------------

void TSeriesList::MarkChanged(TSeriesInfo* series) {
  std::lock_guard lock(m_Lock);
  if (!series) return;
  series->Changed = true;
  MarkMarkersChanged(series);
}

// Flags only the direct markers and leaves the series itself alone, unlike MarkChanged.
void TSeriesList::MarkChildrenChanged(int32_t id) {
  std::lock_guard lock(m_Lock);
  for (TSeriesInfo* s : m_Items) {
    if (s->Parent && s->Parent->Id == id) s->Changed = true;
  }
}

void TSeriesList::RequestRedraw() {
  std::lock_guard lock(m_Lock);
  m_RedrawRequested = true;
}

// Consumes a pending request: the call that sees it returns true and clears it. The Redraw flags
// of the series are only read, so they keep the answer true until cleared elsewhere. RedrawWanted
// asks the same without consuming anything.
bool TSeriesList::NeedsRedraw() {
  std::lock_guard lock(m_Lock);
  if (m_RedrawRequested) {
    m_RedrawRequested = false;
    return true;
  }
  return std::any_of(m_Items.begin(), m_Items.end(), [](const TSeriesInfo* s) { return s->Redraw; });
}

bool TSeriesList::RedrawWanted() const {
  std::lock_guard lock(m_Lock);
  return m_RedrawRequested ||
         std::any_of(m_Items.begin(), m_Items.end(), [](const TSeriesInfo* s) { return s->Redraw; });
}

void TSeriesList::GetXRange(double& xMin, double& xMax) {
  std::lock_guard lock(m_Lock);
  // The start values are reversed on purpose. With no active curve the range comes back as 200000
  // to -200, and RefreshSeries takes xMin > xMax as "not known yet". Active curves spanning 350 to
  // 1050 and 900 to 1700 give 350 to 1700.
  double lo = 200000;
  double hi = -200;
  for (const TSeriesInfo* s : m_Items) {
    if (!IsCurveKind(s->Kind) || !s->Active) continue;
    const auto& w = s->Spectrum.Wavelength;
    if (w.empty()) continue;
    const size_t first = s->Spectrum.MeasConfig.m_StartPixel;
    const size_t last = s->Spectrum.MeasConfig.m_StopPixel;
    // A pixel beyond the wavelength array is left out instead of read, so such a curve may widen
    // the range on one side or not at all.
    if (first < w.size()) lo = std::min(lo, w[first]);
    if (last < w.size()) hi = std::max(hi, w[last]);
  }
  m_XMin = xMin = lo;
  m_XMax = xMax = hi;
}

std::vector<std::string> TSeriesList::MergeGroupNames() const {
  // Takes no lock itself and relies on the caller's. Each tag is listed once, in the order of its
  // first series.
  std::vector<std::string> names;
  for (const TSeriesInfo* s : m_Items) {
    const std::string tag = GroupTagOf(*s);
    if (!tag.empty() && std::find(names.begin(), names.end(), tag) == names.end()) names.push_back(tag);
  }
  return names;
}

// A group is ready when it has at least two members and each of them has a spectrum not yet
// merged. With two spectrometers of which one has delivered, the answer is false and the merge
// waits for the other.
bool TSeriesList::MergeGroupReady(const std::string& group) const {
  int members = 0;
  for (const TSeriesInfo* s : m_Items) {
    if (GroupTagOf(*s) != group) continue;
    if (!s->MergePending) return false;
    ++members;
  }
  return members >= 2;
}

void TSeriesList::MergeGroups() {
  const auto groups = MergeGroupNames();
  // Comes first so that a dissolved group loses its merged curve even when no other group is ready
  // to merge.
  RemoveStaleMergedSeries(groups);
  for (const std::string& group : groups) {
    if (!MergeGroupReady(group)) continue;
    m_MergeCalc.Clear();
    uint32_t stamp = 0;
    bool stampFound = false;
    bool fromFiles = false;
    for (TSeriesInfo* s : m_Items) {
      if (GroupTagOf(*s) != group) continue;
      const auto& r = s->Spectrum;
      m_MergeCalc.AddSpectrum(int(r.PixelCount), r.MeasConfig, s->Values, r.Wavelength);
      // Clearing the flag makes the next merge wait until every member has new data again.
      s->MergePending = false;
      // The merged spectrum carries the first time stamp of the first member that has one, or 0
      // when none does.
      if (!stampFound && !r.TimeStamps.empty()) {
        stamp = r.TimeStamps.front();
        stampFound = true;
      }
      fromFiles = s->Kind == TSeriesKind::skMergeMember;
    }
    m_MergeCalc.Merge();
    // May append a series to m_Items, so it has to stay after the loop over the members.
    StoreMergedSpectrum(group, m_MergeCalc.MergedPointCount(), fromFiles, stamp);
    m_MergeCalc.Clear();
  }
}

void TSeriesList::StoreMergedSpectrum(const std::string& group, int count, bool fromFiles, uint32_t timeStamp) {
  // An empty merge result leaves an existing merged series with its previous data.
  if (count <= 0) return;
  TSeriesInfo* s = AddMergedSeries(group, count, m_Splined, m_MeasureMode, 0, fromFiles);
  const size_t n = size_t(count);
  auto& r = s->Spectrum;
  // An existing series may hold another point count from the last merge, so every array is brought
  // to the new length before it is filled by index.
  s->Values.resize(n);
  s->X.resize(n);
  s->Y.resize(n);
  r.Wavelength.resize(n);
  if (r.Scans.empty()) r.Scans.resize(1);
  if (r.TimeStamps.empty()) r.TimeStamps.resize(1);
  r.ScanCount = 1;
  r.PixelCount = uint32_t(n);
  s->First = 0;
  s->Count = count;
  r.MeasConfig.m_StartPixel = 0;
  // The stop pixel is a 16-bit field: 70000 points are stored as 65535 rather than wrapping round,
  // while Count keeps the full number.
  r.MeasConfig.m_StopPixel = uint16_t(std::min(count - 1, 65535));
  r.TimeStamps[0] = timeStamp;
  for (int i = 0; i < count; ++i) s->X[i] = m_MergeCalc.NextMergedWavelength(i);
  for (int i = 0; i < count; ++i) s->Values[i] = m_MergeCalc.NextMergedValue(i);
  r.Wavelength = s->X;
  s->Y = s->Values;
  r.Scans[0] = s->Y;
  s->Redraw = true;
  // RefreshSeries splines after merging, so this flag is picked up in the same pass. The record's
  // scan was copied before that and keeps the plain merged values.
  s->SplinePending = true;
  s->Published = false;
  MarkMarkersChanged(s);
}

// Takes one waiting spectrum per series and call, so none is skipped when several have queued up.
// It replaces the current one without looking at Published; the caller decides when that is due.
// MarkChanged hands the new record to the next RefreshSeries. Returns whether a series advanced.
bool TSeriesList::AdvancePending(int measureMode) {
  std::lock_guard lock(m_Lock);
  bool any = false;
  for (TSeriesInfo* s : m_Items) {
    if (s->Pending.empty()) continue;
    TPendingSpectrum& next = s->Pending.front();
    // Has to be read before the swap, which replaces the record and its tag. A series that leaves
    // its group is shown again only if the queued entry allows it.
    const bool wasMerged = !FixedText(s->Spectrum.MergeGroupName).empty();
    std::swap(s->Spectrum, next.Spectrum);
    if (wasMerged && FixedText(s->Spectrum.MergeGroupName).empty() && next.ShowIfUnmerged) s->SetShown(true);
    // `next` refers into the queue, so its fields must be read before pop_front destroys it
    // together with the old record swapped into it.
    s->DataStamp = next.DataStamp;
    s->Published = false;
    s->Spectrum.MeasType = uint8_t(measureMode);
    s->Pending.pop_front();
    MarkChanged(s);
    any = true;
  }
  return any;
}

bool TSeriesList::RefreshSeries(double& xMin, double& xMax) {
  std::lock_guard lock(m_Lock);
  bool any = false;
  // The call stands left of || so that it runs for each series; the other way round, processing
  // would stop after the first changed one.
  for (TSeriesInfo* s : m_Items) any = s->ProcessIfChanged() || any;
  // A caller asks for the full range by passing xMin > xMax; a valid zoom range is left alone.
  // This happens even when nothing changed.
  if (xMin > xMax) GetXRange(xMin, xMax);
  if (!any) return false;
  // Merging reads the Values that processing has just filled, and the merged series it stores then
  // goes through the derivative and spline loop like the others.
  MergeGroups();
  for (TSeriesInfo* s : m_Items) {
    s->Differentiate();
    s->SplineRange(xMin, xMax);
  }
  // A loop of its own, since markers read their parents' drawn arrays and these must be final for
  // all curves first.
  for (TSeriesInfo* s : m_Items) s->UpdateMarker();
  return true;
}

// ---- counting -----------------------------------------------------------------------------------

int TSeriesList::CountLiveSeries() const {
  std::lock_guard lock(m_Lock);
  // Merged live series count too: two spectrometers merged into one curve give 3.
  return int(std::count_if(m_Items.begin(), m_Items.end(), [](const TSeriesInfo* s) { return s->IsLive(); }));
}

int TSeriesList::CountVisibleSeries() const {
  std::lock_guard lock(m_Lock);
  // Counts bands of markers as well as curves, but not peak markers or merge members, which own no
  // chart series.
  return int(std::count_if(m_Items.begin(), m_Items.end(),
                           [](const TSeriesInfo* s) { return s->HasChartSeries() && s->Active; }));
}

void TSeriesList::MakeUniqueTitle(std::string& title) const {
  std::lock_guard lock(m_Lock);
  const auto taken = [&](const std::string& t) {
    return std::any_of(m_Items.begin(), m_Items.end(),
                       [&](const TSeriesInfo* s) { return s->HasChartSeries() && s->Title == t; });
  };
  while (taken(title)) title += "*";
}

// Copies the chosen series so that the caller can go on without the lock. The filter runs while
// the lock is held; an empty one selects everything.
std::vector<TSeriesSnapshot> TSeriesList::Snapshot(const std::function<bool(const TSeriesInfo&)>& filter) const {
  std::lock_guard lock(m_Lock);
  std::vector<TSeriesSnapshot> out;
  for (const TSeriesInfo* s : m_Items) {
    if (filter && !filter(*s)) continue;
    TSeriesSnapshot c;
    c.Id = s->Id;
    c.Kind = s->Kind;
    // The parent is passed on as an id, with -1 for none, because its pointer would not be valid
    // once the lock is released.
    c.ParentId = s->Parent ? s->Parent->Id : -1;
    c.DeviceId = s->DeviceId;
    c.Key = s->Key;
    c.FileName = s->FileName;
    c.Title = s->Title;
    c.SerialText = s->SerialText;
    c.GroupText = s->GroupText;
    c.Active = s->Active;
    c.Colour = s->Colour;
    c.MeasureMode = s->MeasureMode;
    c.Spectrum = s->Spectrum;
    // Only the drawn range is copied, so element 0 of the copy is element `first` of the series,
    // while Spectrum is copied whole. An empty range leaves X and Y empty.
    const int first = std::max(s->First, 0);
    const int last = s->Curve().Last();
    if (last >= first) {
      c.X.assign(s->X.begin() + first, s->X.begin() + last + 1);
      c.Y.assign(s->Y.begin() + first, s->Y.begin() + last + 1);
    }
    c.Found = s->Found;
    c.Value = s->Value;
    c.X1 = s->X1;
    c.X2 = s->X2;
    c.Factor = s->Factor;
    c.PeakX = s->PeakX;
    c.PeakY = s->PeakY;
    c.Width = s->Width;
    c.LeftX = s->LeftX;
    c.RightX = s->RightX;
    c.PeakMode = s->PeakMode;
    out.push_back(std::move(c));
  }
  return out;
}

// ---- helpers of the windows --------------------------------------------------------------------

PlugSpectrumType DeviceRecordWithIdentity(const TDevice& device) {
  PlugSpectrumType record;
  device.GetSpectrum(record);
  const TDeviceListEntry identity = device.Identity();
  // Serial number and name from the device's list entry overwrite those in the record, so a series
  // built from it is titled and keyed by that entry.
  std::copy(std::begin(identity.m_SerialNumber), std::end(identity.m_SerialNumber), record.Identity.m_SerialNumber);
  std::copy(std::begin(identity.m_UserFriendlyName), std::end(identity.m_UserFriendlyName),
            record.Identity.m_UserFriendlyName);
  return record;
}

// Returns the number of series added, 0 when the path is no regular file or its header cannot be
// read, and -1 when the spectra fail to load. Spectra refused by AddFileSeries are not counted: a
// file of three with one already listed gives 2.
int AddNativeFileSeries(TSeriesList& list, const std::string& fileName, TFileSeriesOptions options,
                        const std::function<void(const PlugSpectrumType&, TFileSeriesOptions&)>& adjust) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(fileName, ec)) return 0;
  int count = 0;
  if (!TSpectrumFileIO::ReadFileHeader(fileName, count)) return 0;
  specarraytype spectra;
  TMergeGroupName group{};
  if (!TSpectrumFileIO::LoadSpectra(fileName, spectra, group, count)) return -1;
  // One unique tag per file, so that its spectra stay one loaded group beside the live ones.
  if (!FixedText(group).empty() && list.Devices() != nullptr) list.Devices()->MakeGroupTagUnique(group);
  options.FileName = fileName;
  options.GroupTag = FixedTextToUtf8(group);
  int added = 0;
  // Bounded by both the count and the loaded array, so a count larger than what was loaded does
  // not read past the end.
  for (int i = 0; i < count && i < static_cast<int>(spectra.size()); ++i) {
    PlugSpectrumType record;
    Osp8ToSpectrum(spectra[size_t(i)], record);
    // The file's tag goes into each record, since AddFileSeries decides by it whether the spectrum
    // becomes a merge member.
    record.MergeGroupName = group;
    // Each spectrum gets a fresh copy of the options, so what `adjust` changes for one does not
    // carry over to the next.
    TFileSeriesOptions own = options;
    if (adjust) adjust(record, own);
    added += list.AddFileSeries(record, own) >= 0;
  }
  return added;
}

}  // namespace lumetra8
