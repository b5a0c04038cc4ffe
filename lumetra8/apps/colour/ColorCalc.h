#pragma once
// The object-colour window's calculation thread: it computes the colour values of one spectrum record
// with one settings copy (through the object-colour library), the sample's display colour and the
// a*b* plane at the sample's lightness, and tells the window through its display hook.
//
// Hand-over (one calculation worker, in turns): the window hands a record and settings with Submit or
// Recompute, which start a turn; the thread computes and calls the display hook, which must only wake
// the window (never wait); the window takes the results with TakeResults, which ends the turn. Spectra
// that arrive during a turn are skipped (Submit refuses them), but a recompute asked for meanwhile (a
// new reference, a loaded file, new settings) is kept and started when the turn ends.
//
// The record, the settings copy and the results are handed over whole: a save that reads them (the
// spectrum, the colour values, their settings) sees one consistent calculation, never half of one.
// Close stops the thread and joins it; the destructor closes.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "SharedSource/CalcWorker.h"
#include "SharedSource/records/PlugSpectrumType.h"
#include "calculations/colour/ColourMath.h"
#include "calculations/colour/ColourValues.h"
#include "apps/colour/ColourSettings.h"

namespace lumetra8::colour {

inline constexpr int kPlaneSize = 200;  // a* and b* from -100 to 99 / 100 to -99

// What one calculation gives.
struct TColourResults {
  // The values are the library's for a measured spectrum: false before any spectrum, for a record
  // without scans and whenever they cannot be computed (a spectrum that does not cover the visible
  // range, a scan that cannot be read as reflectance, the library failing: then Failure says why) and
  // every value is NaN, never a number that could be taken for a colour.
  bool Computed = false;
  std::string Failure;       // why the values could not be computed; empty otherwise
  std::string Warning;       // with values: what they lack (a spectrum short of 380-780 nm); else empty
  colorsettings Settings;    // the settings copy, with the parameter values
  TPackedColour Sample = 0;  // the sample's display colour
  // The a*b* plane, rows from b* = 100 down, columns from a* = -100, red, green, blue bytes.
  std::vector<uint8_t> Plane;
  std::string Serial;  // of the computed record
};

// The calculation itself, for the thread and for tests: the eight values of the library, the
// differences to the reference in single precision, the sample colour and the plane.
TColourResults ComputeColour(const PlugSpectrumType& record, const colorsettings& settings);

// What one calculation starts from.
struct TColourInput {
  PlugSpectrumType Record;
  colorsettings Settings;
};

class TColorCalc {
 public:
  using TDisplayHook = std::function<void()>;

  // Starts the thread; the hook runs on it after each calculation.
  explicit TColorCalc(TDisplayHook displayHook);
  TColorCalc(const TColorCalc&) = delete;
  TColorCalc& operator=(const TColorCalc&) = delete;

  // A new spectrum: taken with the settings and computed when no turn is in hand; false (and nothing
  // taken) while a calculation is under way.
  bool Submit(const PlugSpectrumType& record, const colorsettings& settings);
  // The current record again with these settings (and a new record when one is given); kept pending
  // while a calculation is under way.
  void Recompute(const colorsettings& settings, std::optional<PlugSpectrumType> record = std::nullopt);
  // The last results; ends the turn once they are computed and starts a pending recompute.
  TColourResults TakeResults();
  // A copy of the last results without ending anything (saves read these).
  TColourResults Results() const;
  // The record the thread holds.
  PlugSpectrumType Record() const;
  bool Working() const { return m_Worker.Busy(); }
  bool HasPending() const { return m_Worker.HasWaiting(); }
  // Stops the thread and waits for it; later calls do nothing.
  void Close() { m_Worker.Stop(); }

 private:
  TCalcWorker<TColourInput, TColourResults> m_Worker;
};

}  // namespace lumetra8::colour
