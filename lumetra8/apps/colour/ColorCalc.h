#pragma once
// The object-colour window's calculation thread: it computes the colour values of one spectrum record
// with one settings copy (through the object-colour library), the sample's display colour and the
// a*b* plane at the sample's lightness, and tells the window through its display hook.
//
// Hand-over: the window hands a record and settings with Submit or Recompute, which set the work flag;
// the thread computes and calls the display hook, which must only wake the window (never wait); the
// window takes the results with TakeResults, which clears the flag. Spectra that arrive while the flag
// is set are skipped (Submit refuses them), but a recompute asked for meanwhile (a new reference, a
// loaded file, new settings) is kept and started when the flag clears.
//
// One mutex guards the record, the settings copy and the results: a save that reads them (the
// spectrum, the colour values, their settings) sees one consistent calculation, never half of one.
// Close stops the thread and joins it; the destructor closes.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "SharedSource/records/PlugSpectrumType.h"
#include "calculations/colour/ColourMath.h"
#include "calculations/colour/ColourValues.h"
#include "apps/colour/ColourSettings.h"

namespace lumetra8::colour {

inline constexpr int kPlaneSize = 200;  // a* and b* from -100 to 99 / 100 to -99

// What one calculation gives.
struct TColourResults {
  // The values are the library's for a measured spectrum: false before any spectrum, for a record
  // without scans and when the library could not compute them (then Failure says why and every value
  // is NaN, never a number that could be taken for a colour).
  bool Computed = false;
  std::string Failure;       // why the values could not be computed; empty otherwise
  colorsettings Settings;    // the settings copy, with the parameter values
  TPackedColour Sample = 0;  // the sample's display colour
  // The a*b* plane, rows from b* = 100 down, columns from a* = -100, red, green, blue bytes.
  std::vector<uint8_t> Plane;
  std::string Serial;  // of the computed record
};

// The calculation itself, for the thread and for tests: the eight values of the library, the
// differences to the reference in single precision, the sample colour and the plane.
TColourResults ComputeColour(const PlugSpectrumType& record, const colorsettings& settings);

class TColorCalc {
 public:
  using TDisplayHook = std::function<void()>;

  // Starts the thread; the hook runs on it after each calculation.
  explicit TColorCalc(TDisplayHook displayHook);
  ~TColorCalc();
  TColorCalc(const TColorCalc&) = delete;
  TColorCalc& operator=(const TColorCalc&) = delete;

  // A new spectrum: taken with the settings and computed when the work flag is clear; false (and
  // nothing taken) while a calculation is under way.
  bool Submit(const PlugSpectrumType& record, const colorsettings& settings);
  // The current record again with these settings (and a new record when one is given); kept pending
  // while a calculation is under way.
  void Recompute(const colorsettings& settings, std::optional<PlugSpectrumType> record = std::nullopt);
  // The last results; clears the work flag and starts a pending recompute.
  TColourResults TakeResults();
  // A copy of the last results without clearing anything (saves read these).
  TColourResults Results() const;
  // The record the thread holds.
  PlugSpectrumType Record() const;
  bool Working() const { return m_Work.load(); }
  bool HasPending() const;
  // Stops the thread and waits for it; later calls do nothing.
  void Close();

 private:
  void Execute();
  void StartLocked();

  TDisplayHook m_DisplayHook;
  mutable std::mutex m_Lock;  // m_Record, m_Settings, m_Results, m_Pending*
  std::condition_variable m_Wake;
  PlugSpectrumType m_Record;
  colorsettings m_Settings;
  TColourResults m_Results;
  bool m_Computing = false;  // the thread computes; the flag stays set until TakeResults
  bool m_Queued = false;     // a calculation waits for the thread
  std::optional<colorsettings> m_PendingSettings;
  std::optional<PlugSpectrumType> m_PendingRecord;
  std::atomic<bool> m_Work{false};
  std::atomic<bool> m_Stop{false};
  std::thread m_Thread;
};

}  // namespace lumetra8::colour
