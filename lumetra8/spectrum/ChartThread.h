#pragma once
// The worker that keeps one chart window's series list and chart up to date while spectra stream in:
// it reprocesses and merges the series, hands every new value to the host, live output and periodic
// saving, and prepares a frame for the window at most every 100 ms.
//
// Threads:
//  - GUI thread: Wake, RefreshFromDevices, UpdateDeviceVisibility, every setter, Pause/Resume,
//    AttachView/DetachView, Drain (from the window's own Q_INVOKABLE "drain"), Start and Stop.
//  - Chart thread: the processing pass (TSeriesList::RefreshSeries), publishing (the seams' chart-thread
//    calls, under the list lock, then AfterPass outside it) and frame preparation.
//  - The thread sleeps on a condition variable: woken by Wake, the setters, Resume, Stop, or a frame
//    that falls due on platform::CurrentClock(). It never polls and never waits for the GUI thread,
//    except for the measuring-state reaction, a wait that Stop and DetachView also end.
//  - Frames and reaction requests go through a mailbox (latest frame under a mutex); the GUI thread is
//    woken by a queued invocation of "drain" on the attached object and takes them out there. Nothing
//    is posted once the view is detached.
//  - Locks: series list, then device store, then entry (RefreshFromDevices); the mailbox and range
//    locks are innermost.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "spectrum/ChartFrame.h"
#include "clock/Clock.h"
#include "spectrum/SeriesList.h"
#include "host/ResultInfo.h"

class QObject;

namespace lumetra8 {

// Where published results go (the window forwards to its host object). Thread-safe: UpdateResult
// comes from the chart thread with the series list locked.
class TResultPublisher {
 public:
  virtual ~TResultPublisher() = default;
  virtual void RegisterResult(const TResultInfo& info) = 0;
  // `value`: the LumetraSpectrumRecord (type 1) or the value record of the type, valid during the call.
  virtual void UpdateResult(const TResultInfo& info, const void* value) = 0;
  virtual void UnregisterResult(const TResultInfo& info) = 0;
};

// The window's live output. OutputScan and AfterPass come from the chart thread (OutputScan with the
// series list locked, so the sink may read the series); the others from the GUI thread.
class TLiveOutputSink {
 public:
  virtual ~TLiveOutputSink() = default;
  virtual void OutputScan(const std::string& seriesKey, const std::string& defaultPath) = 0;
  virtual bool AnyOutputActive() = 0;
  // False when the workbook named for output does not exist.
  virtual bool CheckExistingFile() = 0;
  virtual std::string GetFileName() = 0;
  virtual void StartOutput() = 0;
  virtual void StopOutput() = 0;
  // After each publishing step, outside the series list's lock: the place for slow work.
  virtual void AfterPass() {}
};

// The window's periodic saving; threads as for TLiveOutputSink (HasOutputs and SavedFiles from both).
class TPeriodicSaveSink {
 public:
  virtual ~TPeriodicSaveSink() = default;
  virtual void SaveSeriesIfDue(const std::string& seriesKey) = 0;
  virtual bool HasOutputs() = 0;
  virtual int SavedFiles() = 0;
  virtual void MeasurementStarted() = 0;
  virtual void MeasurementStopped() = 0;
  virtual void AfterPass() {}
};

// The window as the chart thread's output sees it. GUI thread only.
class TChartView {
 public:
  virtual ~TChartView() = default;
  virtual void ShowFrame(const TChartFrame& frame) = 0;
  virtual void ShowUserMessage(const std::string& text) = 0;
  // The message window centred on the chart, without automatic closing.
  virtual void ShowSaveMessage(const std::string& text) = 0;
  virtual bool SaveMessageShowing() = 0;
  // Lets the message window close at its next timer tick.
  virtual void ReleaseSaveMessage() = 0;
};

// The result type a series publishes (0: none).
int32_t SeriesResultType(const TSeriesInfo& series);

struct TChartThreadSetup {
  int32_t FormId = 0;        // the window's form id; results are never keyed by it
  int32_t FormInstance = 0;  // the window's instance number: the key of its results
  std::string DefaultPath;   // the window's default data folder, for live output
  TResultPublisher* Publisher = nullptr;
  TLiveOutputSink* LiveOutput = nullptr;
  TPeriodicSaveSink* PeriodicSave = nullptr;
};

inline constexpr int kRangeSlots = 8;
inline constexpr auto kFrameInterval = std::chrono::milliseconds(100);
inline constexpr const char* kDelayedOutputNote =
    "NOTE: Live output option is disabled when using delayed measurements";
inline constexpr const char* kSaveMessageText = "Save Live spectra enabled";

class TChartThread {
 public:
  TChartThread(TSeriesList& list, TChartThreadSetup setup);
  // Stops the thread when it still runs.
  ~TChartThread();
  TChartThread(const TChartThread&) = delete;
  TChartThread& operator=(const TChartThread&) = delete;

  // --- window side (GUI thread)
  // `drainTarget` must offer Q_INVOKABLE void drain(), which calls Drain(); both may be null.
  void AttachView(TChartView* view, QObject* drainTarget);
  // No frame or reaction reaches the window afterwards; a reaction the thread waits for is dropped.
  void DetachView();
  // Takes the latest frame and a pending measuring-state reaction out of the mailbox and hands them
  // to the view.
  void Drain();

  // Copies new data of the device (0: of every series) and wakes the thread; starts it on first use.
  // Safe from any thread.
  void Wake(int32_t deviceId);
  void RefreshFromDevices(int32_t deviceId);
  void UpdateDeviceVisibility();
  void ReloadFiles();
  // Returns once a pass in progress has ended; until Resume no pass runs and no device data is copied.
  void Pause();
  void Resume();
  bool Paused() const { return m_Paused.load(); }
  // The window's periodic saving this thread drives; null when it has none.
  TPeriodicSaveSink* PeriodicSave() const { return m_Setup.PeriodicSave; }
  // Sets the stop flag, wakes every wait of the thread and joins it; the last step stops live output.
  void Stop();
  // Started and not stopped; a stopped thread never starts again.
  bool Running() const;

  void SetMeasureMode(int mode);
  int MeasureMode() const { return m_MeasureMode.load(); }
  void SetMeasuring(int state);
  void SetWavenumbers(bool on);
  void SetInvertXAxis(bool on);
  void SetDisplayPhotons(bool on);
  void SetChartHidden(bool hidden);
  void SetAutoScaleY(bool on);
  void SetLeftAxisLogarithmic(bool on);
  // The device manager's scan mode (1: single scan), refreshed by the window.
  void SetScanMode(int mode);
  // Whether the global option "measurement delays" is on.
  void SetMeasurementDelays(bool on);
  bool MeasurementDelays() const { return m_MeasurementDelays.load(); }
  int ScanMode() const { return m_ScanMode.load(); }
  // The window's default data folder, handed to live output (any thread).
  void SetDefaultPath(const std::string& folder);
  std::string DefaultPath() const;
  void RequestAxisUpdate();
  void SetXRange(double xMin, double xMax);

  // Range tables by measure mode; scope and scope minus dark share one slot.
  double GetXMin() const;
  double GetXMax() const;
  double GetYMin() const;
  double GetYMax() const;
  void SetXMin(double v);
  void SetXMax(double v);
  void SetYMin(double v);
  void SetYMax(double v);
  void ResetAxisRanges();
  void SetDefaultXRange(double xMin, double xMax);

  static std::string LeftAxisTitle(int mode, bool displayPhotons);

  // --- observation
  uint64_t PassCount() const { return m_PassCount.load(); }
  uint64_t FrameCount() const { return m_FrameCount.load(); }

 private:
  enum class TRange { XMin, XMax, YMin, YMax };
  double GetRange(TRange which) const;
  void SetRange(TRange which, double v);

  void Execute();
  void RunPass();
  void ReactToMeasuring(int state);
  void RunReaction(int state);
  void Publish();
  void PublishValues(TSeriesInfo& s);
  bool FrameWanted();
  void PrepareAndPostFrame();
  void AutoScale(const std::vector<TSeriesInfo*>& items);
  TFrameMarker MarkerFrame(const TSeriesInfo& s, const std::vector<TSeriesInfo*>& items) const;
  void Post(TChartFrame&& frame);
  void InvokeDrainLocked();
  void EnsureStarted();
  void Notify();

  TSeriesList& m_List;
  const TChartThreadSetup m_Setup;

  mutable std::mutex m_StartLock;  // m_Thread: Wake may come from any thread
  std::thread m_Thread;
  std::atomic<bool> m_StopRequested{false};

  // Wake-up of the thread.
  std::mutex m_WakeLock;
  std::condition_variable m_WakeCv;
  bool m_WakePending = false;

  // Pause.
  std::mutex m_PassLock;
  std::condition_variable m_PassCv;
  bool m_InPass = false;
  std::atomic<bool> m_Paused{false};

  // Flags the window writes and the thread reads; a stale read delays the effect by one pass.
  std::atomic<int> m_MeasureMode{0};
  std::atomic<int> m_Measuring{0};
  int m_LastMeasuring = -1;  // chart thread
  std::atomic<int> m_LastActedState{-1};
  std::atomic<bool> m_AxisUpdatePending{false};
  std::atomic<bool> m_DisplayPhotons{false};
  std::atomic<bool> m_ChartHidden{false};
  std::atomic<bool> m_AutoScaleY{false};
  std::atomic<bool> m_LeftAxisLog{false};
  std::atomic<bool> m_Wavenumbers{false};
  std::atomic<bool> m_InvertXAxis{false};
  std::atomic<int> m_ScanMode{0};
  std::atomic<bool> m_MeasurementDelays{false};
  std::atomic<bool> m_SaveMessageShown{false};  // the message window was opened by this thread

  mutable std::mutex m_DefaultPathLock;
  std::string m_DefaultPath;

  // Ranges.
  mutable std::mutex m_RangeLock;
  double m_XMin = 1;  // data range; XMin > XMax: unset
  double m_XMax = 0;
  double m_RangeYMax[kRangeSlots]{};
  double m_RangeYMin[kRangeSlots]{};
  double m_RangeXMax[kRangeSlots]{};
  double m_RangeXMin[kRangeSlots]{};
  bool m_RangeXSet[kRangeSlots]{};

  // Mailbox.
  std::mutex m_MailLock;
  std::condition_variable m_ReactionCv;
  TChartView* m_View = nullptr;      // GUI thread only
  QObject* m_DrainTarget = nullptr;  // under m_MailLock
  std::optional<TChartFrame> m_Frame;
  bool m_DrainQueued = false;
  int m_ReactionState = -1;  // -1: none pending
  bool m_ReactionDone = false;

  platform::Clock::Duration m_LastFrame{};
  uint64_t m_FrameSequence = 0;
  std::atomic<uint64_t> m_PassCount{0};
  std::atomic<uint64_t> m_FrameCount{0};
};

}  // namespace lumetra8
