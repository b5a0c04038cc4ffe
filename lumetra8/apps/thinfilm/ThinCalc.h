#pragma once
// The calculation thread of one thin-film window (one calculation worker, in turns). The window hands
// it a copy of its record while no turn is in hand; the thread fits the thickness, puts the whole
// outcome into its mailbox and calls the notifier (the window turns that into a queued call of its own
// on the GUI thread). The window takes the result out, shows it, applies the narrowing or widening to
// its own record, and only then ends the turn: spectra arriving meanwhile are shown but not calculated.
//
// The thread sleeps between spectra. Closing sets the stop flag, which the fit looks at between grid
// thicknesses and minimiser iterations, and joins the thread. The thread's record (its results of the
// run before and its fit history) and the fit are the thread's alone; the window's copy travels in the
// hand-over. No Qt.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "SharedSource/CalcWorker.h"
#include "apps/thinfilm/ThinFit.h"
#include "apps/thinfilm/ThinValues.h"

namespace lumetra8::thinfilm {

// Everything the window needs of one finished calculation, the text report included.
struct TThinResult {
  std::shared_ptr<const thinvaluestype> Record;  // the thread's record as the run left it
  bool HasResult = false;                        // false: the values are those of the run before
  bool MatchDone = false;
  TSearchChange Change = TSearchChange::None;
  std::vector<std::pair<int, double>> Scanned;  // (thickness, fit quality) of each grid point
  std::vector<std::string> Messages;
  std::string DeviceName;
  std::string Serial;
};

class TThinCalc {
 public:
  // `notify` runs on the calculation thread once a result is in the mailbox.
  explicit TThinCalc(std::function<void()> notify);
  TThinCalc(const TThinCalc&) = delete;
  TThinCalc& operator=(const TThinCalc&) = delete;

  bool Busy() const { return m_Worker.Busy(); }
  // Copies the window's settings, tables, wavelengths and reflectances and its fit history into the
  // thread's record and starts a calculation; false (nothing copied) while one is in hand.
  bool LoadRecord(const thinvaluestype& window, const std::string& deviceName, const std::string& serial);
  // The delivered result, once.
  std::optional<TThinResult> TakeResult();
  // The window has shown the result: the next spectrum may come.
  void Finish() { m_Worker.Release(); }
  // Ends the thread; a calculation in progress is abandoned. Idempotent.
  void Stop() { m_Worker.Stop(); }

 private:
  struct TInput {
    thinvaluestype Window;
    std::string DeviceName, Serial;
  };

  TThinResult Calculate(const TInput& input, const std::atomic<bool>& stop);

  // The thread's own.
  std::unique_ptr<thinvaluestype> m_Record;
  TThinFit m_Fit;
  // Last: the thread ends before its record and fit go.
  TCalcWorker<TInput, TThinResult> m_Worker;
};

}  // namespace lumetra8::thinfilm
