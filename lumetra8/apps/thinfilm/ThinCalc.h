#pragma once
// The calculation thread of one thin-film window. The window hands it a copy of its record while the
// work flag is clear; the thread fits the thickness, puts the whole outcome into its mailbox and
// calls the notifier (the window turns that into a queued call of its own on the GUI thread). The
// window takes the result out, shows it, applies the narrowing or widening to its own record, and
// only then clears the work flag: spectra arriving meanwhile are shown but not calculated.
//
// The thread sleeps on a condition variable between spectra. Closing sets the stop flag, which the
// fit looks at between grid thicknesses and minimiser iterations, wakes the thread and joins it.
// The record is touched by the thread only while the work flag is set, by the window only while it is
// clear; the mailbox is under its own lock. No Qt.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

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
  ~TThinCalc();
  TThinCalc(const TThinCalc&) = delete;
  TThinCalc& operator=(const TThinCalc&) = delete;

  bool Busy() const { return m_Work.load(std::memory_order_acquire); }
  // Copies the window's settings, tables, wavelengths and reflectances and its fit history into the
  // thread's record and starts a calculation; false (nothing copied) while one is in hand.
  bool LoadRecord(const thinvaluestype& window, const std::string& deviceName, const std::string& serial);
  // The delivered result, once.
  std::optional<TThinResult> TakeResult();
  // The window has shown the result: the next spectrum may come.
  void Finish() { m_Work.store(false, std::memory_order_release); }
  // Ends the thread; a calculation in progress is abandoned. Idempotent.
  void Stop();

 private:
  void Loop();

  std::function<void()> m_Notify;
  std::atomic<bool> m_Work{false};
  std::atomic<bool> m_Stop{false};
  std::mutex m_Mutex;
  std::condition_variable m_Wake;
  bool m_Pending = false;
  std::string m_DeviceName, m_Serial;
  std::unique_ptr<thinvaluestype> m_Record;
  TThinFit m_Fit;
  std::optional<TThinResult> m_Mailbox;
  std::thread m_Thread;
};

}  // namespace lumetra8::thinfilm
