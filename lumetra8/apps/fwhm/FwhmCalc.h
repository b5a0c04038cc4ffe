#pragma once
// The peak table of the FWHM application: the peaks of one spectrum with their wavelength, intensity,
// full width at half maximum and centroid, the table's text cells and its ".fwm" file, and the worker
// thread that searches the latest spectrum of the chosen spectrometer.
//
// No Qt. The worker (one calculation worker, searches of the newest request) never touches a control:
// it leaves each search's results in a mailbox that the window empties on the GUI thread.

#include <array>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "SharedSource/CalcWorker.h"
#include "SharedSource/records/PlugSpectrumType.h"
#include "evalcore/Evalcore.h"
#include "host/Devices.h"

namespace lumetra8::fwhm {

// Pixels a search looks at (the peak library's buffers).
inline constexpr int kFwhmPixels = 4096;
// Counts at or above which a peak is saturated and not listed.
inline constexpr int32_t kFwhmCeiling = 65535;
// The table's rows and the largest number of peaks a search is asked for.
inline constexpr int kFwhmRows = 30;
inline constexpr int kFwhmColumns = 4;
// The FWHM cell of a peak without a width, as wide as the numbers beside it.
inline constexpr const char* kFwhmNotAvailable = "   N.A.";

struct TFwhmResult {
  float PeakWavelength = 0;  // nm
  float Intensity = 0;       // counts
  // nm; empty when a half-maximum crossing lies beyond the searched pixels (the peak runs past the
  // start pixel, the stop pixel or the detector's end): the fall into the unused ends of the buffer is
  // no crossing.
  std::optional<float> Fwhm;
  // nm, of the counts above the straight line between the counts at the peak's bounds (a dark offset
  // or a sloping background does not move it); empty when the peak has none (a flank cut by the end
  // of the searched pixels).
  std::optional<double> Centroid;
};

// Whether a peak-table entry is listed: a real peak (quality above 1) whose two half-maximum positions
// were found (both further than 0.001 from pixel 0).
bool CountsAsPeak(const evalcore::TPeakRecord& entry);

// The peaks of the record's latest scan, at most `maxPeaks` (0..kFwhmRows), highest first. Pixels
// from the record's start pixel to its stop pixel are searched, never beyond pixel 4095 or the scan's
// length.
std::vector<TFwhmResult> SearchPeaks(const PlugSpectrumType& spectrum, int maxPeaks);

// The four cells of a result as the table shows them ("%7.3f", "%7.1f", "%7.3f", "%7.3f"); the FWHM
// cell reads "   N.A." (seven wide, like a number) without a width, the centroid cell is empty without
// a centroid.
std::array<std::string, kFwhmColumns> ResultCells(const TFwhmResult& result);

// The ".fwm" text of the rows up to the first whose first cell is empty: the four cells joined by five
// spaces, each line ended by CR LF, in Windows-1252.
std::string FwmText(const std::vector<std::array<std::string, kFwhmColumns>>& rows);
// Writes the text over `file` atomically; false with `error` set when it cannot.
bool WriteFwmFile(const std::filesystem::path& file, const std::string& text, std::string& error);
// The name the save dialog proposes for the device box's text: safe as a file name, ending ".fwm".
std::string ProposedFwmName(const std::string& deviceText);
// The chosen name, with ".fwm" added when its extension holds no ".".
std::string ChosenFwmName(const std::string& chosen);

// The worker: one search per Start, for the device it was given, whose results wait in the mailbox.
class TCalcFwhm {
 public:
  TCalcFwhm();
  TCalcFwhm(const TCalcFwhm&) = delete;
  TCalcFwhm& operator=(const TCalcFwhm&) = delete;

  // The device the next searches read; null stops further searches from starting.
  void SetDevice(TDevicePtr device);
  TDevicePtr Device() const;
  // Starts one search with that maximum of peaks; false (nothing starts) without a device. A search
  // asked for while one runs follows it, with the newest arguments.
  bool Start(int maxPeaks);
  // The results of the latest finished search, once; nothing while no new search finished.
  std::optional<std::vector<TFwhmResult>> TakeResults();
  // Whether a search is asked for or running.
  bool Busy() const { return m_Worker.Busy(); }
  // Ends the thread (the destructor does it too).
  void Stop() { m_Worker.Stop(); }

 private:
  // The search of the device's latest spectrum; the device is read when the search starts.
  std::vector<TFwhmResult> Search(int maxPeaks);

  mutable std::mutex m_Lock;  // m_Device
  TDevicePtr m_Device;
  PlugSpectrumType m_Spectrum;  // the thread's own
  // Last: the thread ends before what it reads goes.
  TCalcWorker<int, std::vector<TFwhmResult>> m_Worker;
};

}  // namespace lumetra8::fwhm
