#pragma once
// The series of one chart window: live spectra, loaded spectra, merged spectra and the markers that
// hang on them, shared between the GUI thread (adding, removing, configuring, copying device data)
// and the window's chart thread (processing, merging, publishing).
//
// Threads and locks:
//  - One re-entrant lock guards the list and every series in it. Operations take it themselves and
//    call each other while holding it; callers that walk Items() or keep a TSeriesInfo pointer hold it
//    (LockList/UnlockList or TSeriesListLock). The chart thread creates and deletes merged series in
//    RefreshSeries, so a pointer is good only while the lock is held.
//  - Lock order: this list, then the device store (TDevices), then one device entry.
//  - OnChange and OnRemove are raised under the lock, on the thread that changed the list (the chart
//    thread for merged series): handlers must be thread-safe and quick; a window only marks a refresh
//    and wakes its GUI thread.

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "SharedSource/Delegate.h"
#include "SharedSource/spectrum/MergeCalc.h"
#include "spectrum/SeriesInfo.h"
#include "files/FileResult.h"
#include "SharedSource/records/PlugSpectrumType.h"

namespace lumetra8 {

class TDevice;
class TDevices;

// Post-processing of every series: nothing, the spline, or a derivative.
enum class TPostProcessing : uint8_t { None = 0, Spline = 1, FirstDerivative = 2, SecondDerivative = 3 };

struct TLiveSeriesOptions {
  int32_t DeviceId = 0;
  bool Splined = false;
  int MeasureMode = 0;
  double LaserWavelength = 0;
  bool WavenumberAxis = false;
  bool RamanAxis = false;  // x in Raman shifts for the laser wavelength
};

struct TFileSeriesOptions {
  std::string FileName;
  int FileGeneration = 8;  // 8: a native file, 7: imported from the previous version
  std::string GroupTag;    // decides between a loaded series and a member of a loaded merge group
  bool Splined = false;
  bool RamanAxis = false;
  bool WavenumberAxis = false;
  int MeasureMode = 0;
  double LaserWavelength = 0;
};

struct TFwhmMarkerOptions {
  int32_t ParentId = -1;
  bool RamanAxis = false;
  float StartX = 0;
  double LaserWavelength = 0;
};

struct TBandMarkerOptions {
  int32_t ParentId = -1;
  bool WavenumberAxis = false;
  double Start = 0;
  double Stop = 0;
  double Factor = 1;  // integral only
};

struct TPeakMarkerOptions {
  int32_t ParentId = -1;
  bool PeakMode = true;  // false: valley
  float StartX = 0;
  bool RamanAxis = false;
  double LaserWavelength = 0;
};

// A copy of one series, taken under the lock, for saving and exports.
struct TSeriesSnapshot {
  int32_t Id = -1;
  TSeriesKind Kind = TSeriesKind::skLive;
  int32_t ParentId = -1;
  int32_t DeviceId = 0;
  std::string Key;
  std::string FileName;
  std::string Title;
  std::string SerialText;
  std::string GroupText;
  bool Active = false;
  int32_t Colour = 0;
  int MeasureMode = 0;
  PlugSpectrumType Spectrum;
  std::vector<double> X;  // the drawn range only
  std::vector<double> Y;
  bool Found = false;
  double Value = 0, X1 = 0, X2 = 0, Factor = 1;
  double PeakX = 0, PeakY = 0, Width = 0, LeftX = 0, RightX = 0;
  bool PeakMode = true;
};

class TSeriesList {
 public:
  // Reads the curves' line width ("Program\LineWidth" of the application settings) once.
  explicit TSeriesList(TDevices* devices);
  ~TSeriesList();
  TSeriesList(const TSeriesList&) = delete;
  TSeriesList& operator=(const TSeriesList&) = delete;

  std::vector<TSeriesInfo*>& LockList();
  void UnlockList();
  // Valid while the lock is held.
  const std::vector<TSeriesInfo*>& Items() const { return m_Items; }
  std::recursive_mutex& Mutex() { return m_Lock; }

  // --- adding (each returns the new id, or -1 when nothing was added)
  // -1 when the device has a live series already.
  int32_t AddLiveSeries(const PlugSpectrumType& spectrum, const TLiveSeriesOptions& options);
  // -1 when that file and serial are loaded already, or when the record's pixel range lies outside
  // its pixel count, wavelengths or scans.
  int32_t AddFileSeries(const PlugSpectrumType& spectrum, const TFileSeriesOptions& options);
  // The merged series of the group, created when missing. Caller holds the lock.
  TSeriesInfo* AddMergedSeries(const std::string& group, int count, bool splined, int measureMode,
                               double laserWavelength, bool fromFiles);
  // -1 when the parent does not exist.
  int32_t AddFwhmMarker(const TFwhmMarkerOptions& options);
  int32_t AddIntegralMarker(const TBandMarkerOptions& options);
  int32_t AddAverageMarker(const TBandMarkerOptions& options);
  int32_t AddPeakMarker(const TPeakMarkerOptions& options);

  // --- removing
  void RemoveSeries(int32_t id);
  // Caller holds the lock. Deletes the series' markers first, for a merged-files series its members.
  void DeleteSeries(TSeriesInfo* series);
  void RemoveVanishedDevices();
  void ClearMarkers();
  // Caller holds the lock.
  void RemoveStaleMergedSeries(const std::vector<std::string>& groups);

  // --- finding (null when none; use the result under the lock)
  TSeriesInfo* FindSeries(int32_t id) const;
  TSeriesInfo* FindLiveSeries(int32_t deviceId) const;
  TSeriesInfo* FindMergedSeries(const std::string& group) const;
  TSeriesInfo* FindSeriesBySerial(const std::string& serial) const;
  TSeriesInfo* FindFileSeries(const std::string& fileName, const std::string& serial) const;

  // --- settings for every series
  void ToggleSplined(int32_t id);
  void SetAllSplined(bool splined);
  void SetDerivative(uint8_t order);
  // The spline and the derivative in one step.
  void SetPostProcessing(TPostProcessing mode);
  void SetLaserWavelength(double nm);
  void SetDisplayPhotons(bool on);
  void SetMeasureMode(int mode);
  void SetColour(int32_t id, int32_t colour);
  bool Splined() const;
  uint8_t Derivative() const;
  int MeasureMode() const;
  bool DisplayPhotons() const;

  // --- change tracking
  void MarkChanged(TSeriesInfo* series);
  void MarkChildrenChanged(int32_t id);
  void RequestRedraw();
  // Reads and clears the redraw request; without one, whether any series waits to be redrawn.
  bool NeedsRedraw();
  // The same without clearing the request.
  bool RedrawWanted() const;
  // The chart thread's processing pass; fills an unset range (xMin > xMax). True when a spectrum was
  // reprocessed.
  bool RefreshSeries(double& xMin, double& xMax);
  void GetXRange(double& xMin, double& xMax);
  // Makes the oldest pending device spectrum of each live series its current one (marked changed);
  // false when no series had one. Caller holds the lock.
  bool AdvancePending(int measureMode);

  // --- counting and texts
  int CountLiveSeries() const;
  int CountVisibleSeries() const;
  void MakeUniqueTitle(std::string& title) const;
  // One line per live, loaded and merged-live series for reports: colour, ",", then the text.
  std::vector<std::string> DescribeSeries() const;
  // The FWHM list of every FWHM marker under the serial of the given series; written whole or not
  // at all. Fails (nothing written) when no series has the id.
  TFileResult SaveFwhmList(const std::string& fileName, int32_t seriesId) const;
  // Copies of the series the filter accepts (all when it is empty), in list order.
  std::vector<TSeriesSnapshot> Snapshot(const std::function<bool(const TSeriesInfo&)>& filter = {}) const;

  // Handlers run under the list lock (see above). Subscribe and unsubscribe through these.
  void AddOnChange(const TNotifyEvent& handler);
  void RemoveOnChange(const TNotifyEvent& handler);
  void AddOnRemove(const TNotifyEvent& handler);
  void RemoveOnRemove(const TNotifyEvent& handler);

  TDevices* Devices() const { return m_Devices; }
  int LineWidth() const { return m_LineWidth; }

 private:
  int32_t AppendSeries(TSeriesInfo* series);
  void InitCurve(TSeriesInfo& series, const std::string& title);
  int32_t AddMarker(TSeriesInfo* marker, int32_t parentId);
  void MarkMarkersChanged(const TSeriesInfo* parent);
  std::vector<std::string> MergeGroupNames() const;
  bool MergeGroupReady(const std::string& group) const;
  void MergeGroups();
  void StoreMergedSpectrum(const std::string& group, int count, bool fromFiles, uint32_t timeStamp);
  void NotifyChange();

  mutable std::recursive_mutex m_Lock;
  std::vector<TSeriesInfo*> m_Items;
  TDevices* m_Devices;
  TMergeCalc m_MergeCalc;
  int32_t m_NextId = 0;
  double m_XMin = 200000;
  double m_XMax = -200;
  bool m_RedrawRequested = false;
  bool m_Splined = false;
  uint8_t m_Derivative = 0;
  int m_MeasureMode = 0;
  bool m_DisplayPhotons = false;
  int m_LineWidth = 2;
  TNotifyList m_OnChange;
  TNotifyList m_OnRemove;
};

// The device's stored spectrum under the serial and friendly name of its identity, as a live series
// of it starts.
PlugSpectrumType DeviceRecordWithIdentity(const TDevice& device);

// The spectra of a native spectrum file added as loaded series with `options` (the file name and the
// file's group tag are filled in); a file's non-empty group tag is first made unique against the
// device store, once for all its spectra. `adjust` may complete each spectrum's options. Returns the
// number added; 0 for a missing file or an unreadable header, -1 when its spectra cannot be read.
int AddNativeFileSeries(TSeriesList& list, const std::string& fileName, TFileSeriesOptions options,
                        const std::function<void(const PlugSpectrumType&, TFileSeriesOptions&)>& adjust = {});

// Holds the list's lock for a scope.
class TSeriesListLock {
 public:
  explicit TSeriesListLock(TSeriesList& list) : m_List(list) { list.LockList(); }
  ~TSeriesListLock() { m_List.UnlockList(); }
  TSeriesListLock(const TSeriesListLock&) = delete;
  TSeriesListLock& operator=(const TSeriesListLock&) = delete;

 private:
  TSeriesList& m_List;
};

}  // namespace lumetra8
