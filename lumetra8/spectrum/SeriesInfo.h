#pragma once
// One curve or marker of a chart window: its own copy of a spectrum record, the arrays that are
// drawn, the state of its chart objects and the flags that tell the chart thread what to recompute,
// redraw, merge or publish.
//
// Threads: a series belongs to its TSeriesList; every field is read and written under the list's
// lock (the GUI thread configures, the chart thread processes). A TSeriesInfo pointer is valid only
// while that lock is held, since the chart thread itself creates and deletes merged series.

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "SharedSource/spectrum/ProcessMeasurement.h"
#include "spectrum/ScopeTool.h"
#include "SharedSource/records/PlugSpectrumType.h"

namespace lumetra8 {

enum class TSeriesKind : uint8_t {
  skLive = 1,         // live spectrum of one spectrometer
  skFile = 2,         // spectrum loaded from a file
  skMergeMember = 3,  // loaded spectrum of a merge group: feeds a merged series, never drawn
  skFwhm = 4,         // markers hanging on a parent series
  skIntegral = 5,
  skAverage = 6,
  skPeak = 7,         // peak or valley
  skMergedLive = 9,   // merged spectrum of live spectrometers
  skMergedFile = 10,  // merged spectrum of loaded members
};

// Drawn curve kinds: 1, 2, 9, 10.
bool IsCurveKind(TSeriesKind kind);
// Marker kinds: 4 to 7.
bool IsMarkerKind(TSeriesKind kind);

inline constexpr double kDefaultColourTemperature = 2870;  // K, for records that carry none
inline constexpr int16_t kSplineSubdivisions = 10;
// Device spectra a live series keeps while the one before them waits to be processed and published.
inline constexpr size_t kMaxPendingSpectra = 64;

// A device spectrum that arrived while the series' previous one was still unpublished.
struct TPendingSpectrum {
  uint32_t DataStamp = 0;
  bool ShowIfUnmerged = false;  // the device was active and not multiplexed when it was copied
  PlugSpectrumType Spectrum;
};

class TSeriesInfo {
 public:
  TSeriesInfo(TSeriesKind kind, int pixelCount);

  // Display settings; each marks the series changed.
  void SetSplined(bool splined);
  void SetDerivative(uint8_t order);
  void SetDisplayPhotons(bool on);
  // Also writes the mode into the record.
  void SetMeasureMode(int mode);
  // Shown is false for a series hidden behind its merged series; the chart objects follow it.
  void SetShown(bool shown);
  // The chart objects' active state: `active`, but never while the series is not shown.
  void SetActive(bool active);

  bool IsLive() const { return Kind == TSeriesKind::skLive || Kind == TSeriesKind::skMergedLive; }
  // Whether the series owns a chart series (curve or band); peak markers and merge members do not.
  bool HasChartSeries() const;
  // Whether the record's first and last pixel lie inside `pixelCount` and pixelCount inside its
  // wavelengths and newest scan.
  static bool RecordRangeFits(const PlugSpectrumType& record, uint32_t pixelCount);

  // X and Y from the record: wavelengths (or Raman shifts) and the processed values of its newest
  // scan. A record without pixels or scans leaves Values and Y as they were.
  void ProcessSpectrum();
  // Processes the parent first; true when this series was reprocessed.
  bool ProcessIfChanged();
  void Differentiate();
  // Replaces the drawn range by the spline through the pixels between the two x values.
  void SplineRange(double xMin, double xMax);
  // Recomputes a changed marker from its parent's drawn arrays.
  void UpdateMarker();

  // Largest (smallest) Y whose X lies within the bounds (either order, 1e-7 slack); -2000000
  // (2000000) when no point does.
  double MaxInRange(double xMin, double xMax) const;
  double MinInRange(double xMin, double xMax) const;
  bool HasPointInRange(double xMin, double xMax) const;

  TCurveView Curve() const { return {X, Y, First, Count}; }

  // --- display state
  bool Splined = false;
  uint8_t Derivative = 0;
  bool Shown = true;
  int MeasureMode = 0;
  bool RamanAxis = false;
  bool WavenumberAxis = false;
  double LaserWavelength = 0;
  bool DisplayPhotons = false;
  TProcessMeasurement Process;
  // State of the chart objects (curve or band, label, cursor) the window draws for this series.
  bool Active = true;
  std::string Title;
  int32_t Colour = 0;  // pen colour as a Windows colour value (0x00BBGGRR)
  int LineWidth = 2;

  // --- identity
  int32_t Id = -1;
  TSeriesKind Kind;
  int32_t DeviceId = 0;
  uint32_t DataStamp = 0;
  int FileGeneration = 8;

  // --- pending work
  bool Changed = false;
  bool Redraw = false;
  bool MergePending = false;
  bool SplinePending = false;
  bool DerivativePending = false;
  bool Reload = false;
  bool Published = true;

  // --- markers
  TSeriesInfo* Parent = nullptr;
  double Value = 0;
  double X1 = 0;
  double X2 = 0;
  double Factor = 1;
  bool PeakMode = true;
  bool Found = false;
  int PeakIndex = -1;
  double PeakX = 0;
  double PeakY = 0;
  double Width = 0;
  double LeftX = 0;
  double RightX = 0;
  float StartX = 0;

  // --- data
  PlugSpectrumType Spectrum;
  std::string Key;
  std::string FileName;
  std::string SerialText;
  std::string GroupText;
  int First = 0;
  int Count = 0;
  std::vector<double> Values;
  std::vector<double> X;
  std::vector<double> Y;
  // Live series: spectra copied from the device store, oldest first, each processed and published in turn.
  std::deque<TPendingSpectrum> Pending;

 private:
  void UpdateBand();
  void UpdateWavenumberBand(bool average);

  bool m_RangeLogged = false;
};

}  // namespace lumetra8
