#pragma once
// The worker of one history channel. The window starts one pass per trigger with TryStartPass, handing
// it copies of everything the pass needs; while a pass runs the next trigger is refused (dropped and
// counted, never queued). A pass reads spectra only through the device store's entry lock, computes the
// value, writes its row (THistoryOutputs), then puts the point into the mailbox and calls the wake
// handler, which only wakes the GUI thread; the GUI thread takes the points with TakePoints. The worker
// never waits for the GUI thread and never touches a widget. Qt-free.
//
// Threads: TryStartPass, Reset, TakePoints, Stop on the GUI thread (any one thread); the pass on the
// worker. m_Lock guards everything the two share.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "history/HCFRecord.h"
#include "history/HistoryEvaluators.h"
#include "history/HistoryRules.h"
#include "history/HistoryServices.h"
#include "history/HistoryValues.h"

namespace lumetra8 {

class TDevices;
class THistoryOutputs;

inline constexpr int kHistoryBands = 101;
// Points the GUI has not taken yet; beyond this the oldest are dropped (the GUI thread is stuck).
inline constexpr size_t kHistoryMailboxLimit = 100000;

// What one pass works on, copied by the window.
struct THistoryPassInputs {
  THCFRecord Function;
  // The other history windows' published values (script functions).
  std::vector<THistoryChannelValue> ChannelValues;
  // A value or spectrum pushed by another application (application-valued functions).
  std::optional<double> PushedValue;
  std::shared_ptr<const PlugSpectrumType> PushedSpectrum;
};

// The band picture of one pass of a pushed spectrum: 101 bands, each a wavelength and a colour.
struct THistoryBands {
  std::array<double, kHistoryBands> Wavelength{};
  std::array<uint32_t, kHistoryBands> Colour{};
  int PenWidth = 1;
};

// One pass's result, for the GUI thread.
struct THistoryPoint {
  uint64_t Run = 0;  // the Reset it belongs to
  THistoryTimePoint Time;
  double Value = 0;
  bool Draw = false;  // a finite value and graphics on
  std::optional<THistoryBands> Bands;
  std::string StatusText;        // "Last point: x: ... y: ..."
  int64_t PassMicroseconds = 0;  // how long the pass took (steady clock)
  // Errors to show the user: each text once per run (every occurrence goes to the debug log).
  std::vector<std::string> Messages;
  // Errors of the script itself, for the script error dialog; each text once per run likewise.
  std::vector<std::string> ScriptErrors;
};

class TTimeSeriesThread {
 public:
  // `services` gives the calculations and evaluators of the function types that need them; null
  // leaves those unavailable.
  TTimeSeriesThread(TDevices* devices, THistoryOutputs* outputs, std::shared_ptr<const THistoryServices> services);
  ~TTimeSeriesThread();
  TTimeSeriesThread(const TTimeSeriesThread&) = delete;
  TTimeSeriesThread& operator=(const TTimeSeriesThread&) = delete;

  // Called on the worker after a point went into the mailbox; it must only wake the GUI thread.
  void SetWake(std::function<void()> wake);

  // At channel start: the time axis starts now (platform clock), units and ticks start at seconds
  // and 1, no row has been written. Points of earlier runs are no longer handed out.
  void Reset();
  // Starts a pass; false (the trigger is dropped and counted) while a pass runs or after Stop.
  bool TryStartPass(THistoryPassInputs inputs);
  std::vector<THistoryPoint> TakePoints();

  double LastValue() const;
  uint64_t Run() const;
  int Dropped() const { return m_Dropped.load(); }
  int Passes() const { return m_Passes.load(); }
  bool Busy() const;
  // Waits until no pass runs (tests, benchmarks); bounded by `timeoutMs`.
  bool WaitIdle(int timeoutMs = 20000) const;
  // Ends the worker: a running pass finishes first. Idempotent.
  void Stop();

 private:
  void Loop();
  THistoryPoint Pass(THistoryPassInputs& inputs);
  double Compute(THistoryPassInputs& inputs, THistoryPoint& point);
  std::optional<THistoryBands> Bands(const PlugSpectrumType& spectrum) const;
  void Report(THistoryPoint& point, const std::string& text, bool scriptError = false);

  TDevices* const m_Devices;
  THistoryOutputs* const m_Outputs;
  const std::shared_ptr<const THistoryServices> m_Services;

  mutable std::mutex m_Lock;
  mutable std::condition_variable m_Changed;
  std::function<void()> m_Wake;
  std::optional<THistoryPassInputs> m_Pending;
  bool m_Busy = false;
  bool m_Stopping = false;
  std::vector<THistoryPoint> m_Mailbox;
  uint64_t m_Run = 0;
  int64_t m_StartNs = 0;
  int64_t m_LastRowMs = 0;
  THistoryTimePoint m_Time;
  double m_Value = 0;
  std::set<std::string> m_ShownThisRun;

  // Worker only.
  THistorySpectrum m_Spectrum;
  std::unique_ptr<THistoryScriptRunner> m_Script;

  std::atomic<int> m_Dropped{0};
  std::atomic<int> m_Passes{0};
  std::thread m_Thread;
};

}  // namespace lumetra8
