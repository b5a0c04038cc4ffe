/*
 * Keeps a series list processed, published and drawn from one worker thread. Wake copies device
 * data into the list on the calling thread and signals the worker, whose pass refreshes the series
 * and hands finished ones to the publisher and the sinks. When something needs drawing and the
 * interval has passed, the worker turns the list into a frame. Frames and measuring-state changes
 * reach the GUI thread through a one-place mailbox that Drain empties. The Published flag of a
 * series links both sides: new data clear it, the hand-over sets it, and a scan arriving in
 * between waits in Pending.
 */
#include "spectrum/ChartThread.h"

#include <pthread.h>
#include <QMetaObject>
#include <QObject>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "SharedSource/PixelMath.h"
#include "host/Devices.h"
#include "host/SpectrumView.h"
#include "lumetra_plugin.h"
#include "spectrum/window/SpectrumViewMath.h"

namespace lumetra8 {

namespace {

// The format must consume exactly one double. Text longer than 63 characters is cut off by
// snprintf.
std::string Format(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

void Ordered(double& a, double& b) {
  if (a > b) std::swap(a, b);
}

// An FWHM label at the right half-maximum point (the left one where it would reach the axis end), at
// the peak's level, over its band.
void PlaceFwhm(TFrameMarker& m, const TSeriesInfo& s) {
  m.AnchorX = s.RightX;
  m.FallbackAnchorX = s.LeftX;
  m.AnchorY = s.PeakY;
  m.BandLeft = s.LeftX;
  m.BandRight = s.RightX;
}

// Picks the row of the range tables for a measure mode. With a row per mode the value is just
// clamped, so 9 gives 7 and -1 gives 0. Otherwise modes 0 and 1 both read row 0, while 2 to 7 have
// their own and 9 gives 7.
int Slot(int mode, bool rowPerMode) {
  if (rowPerMode) return std::clamp(mode, 0, kRangeSlots - 1);
  return mode > 1 ? std::min(mode, kRangeSlots - 1) : 0;
}

}  // namespace

// Peaks and valleys are one kind, told apart by PeakMode. A file series falls to the default, and
// its 0 makes PublishValues skip it.
int32_t SeriesResultType(const TSeriesInfo& s) {
  switch (s.Kind) {
    case TSeriesKind::skLive:
      return LUMETRA_RESULT_SPECTRUM;
    case TSeriesKind::skFwhm:
      return LUMETRA_RESULT_FWHM;
    case TSeriesKind::skPeak:
      return s.PeakMode ? LUMETRA_RESULT_PEAK : LUMETRA_RESULT_VALLEY;
    case TSeriesKind::skIntegral:
      return LUMETRA_RESULT_INTEGRAL;
    case TSeriesKind::skAverage:
      return LUMETRA_RESULT_AVERAGE;
    default:
      return 0;
  }
}

// m_DefaultPath is read from m_Setup, not from the moved-from parameter; this works because
// m_Setup is declared, and so initialised, first. The copy exists because m_Setup is const while
// the folder can change later. The list and the sinks are merely referred to and must outlive this
// object.
TChartThread::TChartThread(TSeriesList& list, TChartThreadSetup setup)
    : m_List(list), m_Setup(std::move(setup)), m_DefaultPath(m_Setup.DefaultPath) {
  ResetAxisRanges();
}

// Stop may still call the live output sink, so that sink has to exist until here.
TChartThread::~TChartThread() { Stop(); }

// ---- lifecycle ----------------------------------------------------------------------------------

void TChartThread::EnsureStarted() {
  std::lock_guard lock(m_StartLock);
  // The stop flag is never cleared, so a Wake that comes after Stop cannot bring up a second
  // thread.
  if (m_Thread.joinable() || m_StopRequested.load()) return;
  m_Thread = std::thread(&TChartThread::Execute, this);
  pthread_setname_np(m_Thread.native_handle(), "chart");
}

bool TChartThread::Running() const {
  std::lock_guard lock(m_StartLock);
  return m_Thread.joinable() && !m_StopRequested.load();
}

// The flag is set under the mutex the worker waits with, so a signal sent just before it goes to
// sleep is not lost. Several calls before the worker looks merge into one pass.
void TChartThread::Notify() {
  {
    std::lock_guard lock(m_WakeLock);
    m_WakePending = true;
  }
  m_WakeCv.notify_one();
}

// The start lock is held through the join, so a concurrent EnsureStarted or Running waits until
// the thread has ended. For the same reason the chart thread itself must never take this lock.
void TChartThread::Stop() {
  std::lock_guard start(m_StartLock);
  m_StopRequested.store(true);
  // Taken when the thread was never started and on a repeated call, so the shutdown below runs at
  // most once.
  if (!m_Thread.joinable()) return;
  // Each wait is ended under its own mutex, so no wake-up falls between a check and a wait.
  {
    std::lock_guard lock(m_WakeLock);
    m_WakePending = true;
  }
  m_WakeCv.notify_all();
  { std::lock_guard lock(m_MailLock); }
  m_ReactionCv.notify_all();
  m_Thread.join();
  {
    // A reaction the thread asked for and no longer waits for is not run afterwards.
    std::lock_guard lock(m_MailLock);
    m_ReactionState = -1;
  }
  // Live output runs only after a start was acted on.
  if (m_LastActedState.exchange(0) > 0 && m_Setup.LiveOutput) m_Setup.LiveOutput->StopOutput();
}

// RunPass tests m_Paused under this same lock before it sets m_InPass, so once the wait ends no
// new pass can slip in. Do not call this with the series list locked: a pass waiting for that lock
// could not finish. Frames are still prepared while paused.
void TChartThread::Pause() {
  std::unique_lock lock(m_PassLock);
  m_Paused.store(true);
  m_PassCv.wait(lock, [&] { return !m_InPass; });
}

void TChartThread::Resume() {
  {
    std::lock_guard lock(m_PassLock);
    m_Paused.store(false);
  }
  // A wake-up that came during the pause was used up without a pass, so a new one is needed to
  // process what is waiting.
  Notify();
}

// ---- view and mailbox ---------------------------------------------------------------------------

void TChartThread::AttachView(TChartView* view, QObject* drainTarget) {
  std::lock_guard lock(m_MailLock);
  m_View = view;
  m_DrainTarget = drainTarget;
  // A call queued on an earlier target says nothing about this one. Left true, the flag would keep
  // InvokeDrainLocked from ever queueing a call to the new target.
  m_DrainQueued = false;
}

void TChartThread::DetachView() {
  {
    std::lock_guard lock(m_MailLock);
    m_View = nullptr;
    // The null target ends the wait in ReactToMeasuring and makes Post discard later frames.
    m_DrainTarget = nullptr;
    m_Frame.reset();
    m_ReactionState = -1;
  }
  m_ReactionCv.notify_all();
}

// The caller holds m_MailLock. One queued call serves everything put in the mailbox until Drain
// clears the flag, so a slow GUI thread does not collect a backlog of calls. The call is queued,
// not direct, so it returns at once and the lock is not held while the window works.
void TChartThread::InvokeDrainLocked() {
  if (!m_DrainTarget || m_DrainQueued) return;
  m_DrainQueued = true;
  QMetaObject::invokeMethod(m_DrainTarget, "drain", Qt::QueuedConnection);
}

void TChartThread::Post(TChartFrame&& frame) {
  std::lock_guard lock(m_MailLock);
  if (!m_DrainTarget) return;
  m_Frame = std::move(frame);
  // Counts frames put into the mailbox, not frames shown: one that is replaced before Drain runs
  // still counts.
  m_FrameCount.fetch_add(1);
  InvokeDrainLocked();
}

// Empties the mailbox under the lock but calls the view and RunReaction after releasing it,
// because RunReaction takes the same non-recursive mutex. Clearing m_DrainQueued in the same step
// means anything posted from then on queues a fresh call.
void TChartThread::Drain() {
  std::optional<TChartFrame> frame;
  int reaction = -1;
  TChartView* view = nullptr;
  {
    std::lock_guard lock(m_MailLock);
    frame.swap(m_Frame);
    reaction = m_ReactionState;
    m_ReactionState = -1;
    m_DrainQueued = false;
    view = m_View;
  }
  if (frame && view) view->ShowFrame(*frame);
  if (reaction < 0) return;
  RunReaction(reaction);
  {
    std::lock_guard lock(m_MailLock);
    // Set after the reaction has run, so the chart thread goes on to its pass with the sinks
    // already started or stopped.
    m_ReactionDone = true;
  }
  m_ReactionCv.notify_all();
}

// ---- the thread ---------------------------------------------------------------------------------

void TChartThread::Execute() {
  auto clock = platform::CurrentClock();
  m_LastFrame = clock->Now();
  // Starts true so that the first turn runs a pass without waiting for a signal.
  bool work = true;
  while (!m_StopRequested.load()) {
    if (work && !m_Paused.load()) RunPass();
    if (m_StopRequested.load()) break;
    bool frameWanted = FrameWanted();
    const auto now = clock->Now();
    if (frameWanted && now - m_LastFrame >= kFrameInterval) {
      PrepareAndPostFrame();
      // The next frame falls due one interval after this one was due, not after it was ready: time
      // that passed while the frame was made (a frozen test clock moved on meanwhile) counts.
      m_LastFrame = now;
      // Asked again because the frame may have met the wish. A stale true would wake the thread
      // after one interval for nothing instead of letting it sleep until signalled.
      frameWanted = FrameWanted();
    }
    std::unique_lock lock(m_WakeLock);
    const auto woken = [&] { return m_WakePending || m_StopRequested.load(); };
    if (frameWanted) {
      platform::WaitUntil(m_WakeCv, lock, m_LastFrame + kFrameInterval, woken);
    } else {
      m_WakeCv.wait(lock, woken);
    }
    // Tells a signal from a deadline: after a mere timeout this is false, and the next turn makes
    // a frame without a pass. Reading and clearing under the lock keeps a signal that arrives
    // later for the next turn.
    work = m_WakePending;
    m_WakePending = false;
  }
}

// Reacts to a change of the measuring state first, then processes and hands over series under the
// list lock, and calls the sinks' AfterPass last with no lock held.
void TChartThread::RunPass() {
  const int measuring = m_Measuring.load();
  // m_LastMeasuring starts at -1, so the first pass reacts even when the state is 0.
  if (measuring != m_LastMeasuring) {
    m_LastMeasuring = measuring;
    // This stays outside the m_InPass section. The reaction may need the GUI thread, and a Pause
    // called there would wait for the pass while the pass waited for it.
    ReactToMeasuring(measuring);
    if (m_StopRequested.load()) return;
  }
  {
    std::lock_guard lock(m_PassLock);
    // Pause may have come since Execute looked, so the flag is tested again under the lock that
    // Pause holds while setting it.
    if (m_Paused.load()) return;
    m_InPass = true;
  }
  double xMin, xMax;
  {
    std::lock_guard lock(m_RangeLock);
    xMin = m_XMin;
    xMax = m_XMax;
  }
  // The members start as 1 and 0, which reads as unset. RefreshSeries may fill in the local
  // copies, and the test after the loop detects that.
  const bool unset = xMin > xMax;
  // Read once, so the whole pass follows one answer even if the option is switched meanwhile.
  const bool publish = !m_MeasurementDelays.load();
  const TChartPassPolicy& policy = m_Setup.Policy;
  if (policy.RamanRecords) {
    // One lock over processing and output, as below.
    TSeriesListLock lock(m_List);
    // This branch feeds the two sinks and sends nothing to the result publisher.
    do {
      m_List.RefreshSeries(xMin, xMax);
      OutputNewLiveSpectra();
    } while (m_List.AdvancePending(m_MeasureMode.load()) && !m_StopRequested.load());
  } else {
    // One lock over processing and publishing: new device data copied in between would mark the
    // series changed and its processed spectrum would never be published.
    TSeriesListLock lock(m_List);
    do {
      m_List.RefreshSeries(xMin, xMax);
      // Comes after the refresh because Publish skips a series still marked Changed.
      if (publish) Publish();
    } while (m_List.AdvancePending(m_MeasureMode.load()) && !m_StopRequested.load());
  }
  // A range found by this pass is adopted just once, as the data range and as the default axis. If
  // the policy does not want that, the members stay unset and the next pass starts unset again.
  if (unset && xMin <= xMax && policy.DataRangeIsDefault) {
    {
      std::lock_guard lock(m_RangeLock);
      m_XMin = xMin;
      m_XMax = xMax;
    }
    // Called after the block above because SetDefaultXRange takes m_RangeLock itself, and that
    // mutex is not recursive.
    SetDefaultXRange(xMin, xMax);
    m_AxisUpdatePending.store(true);
  }
  m_PassCount.fetch_add(1);
  {
    std::lock_guard lock(m_PassLock);
    // Pause can return from here on, so the AfterPass calls below may still be running when it
    // does.
    m_InPass = false;
  }
  m_PassCv.notify_all();
  if (publish) {
    if (m_Setup.LiveOutput) m_Setup.LiveOutput->AfterPass();
    if (m_Setup.PeriodicSave) m_Setup.PeriodicSave->AfterPass();
  }
}

// The reaction runs on the GUI thread (it may show messages); the chart thread waits for it, but a
// stop or a detached view ends the wait. Without a view there is nothing to show and the sinks are
// told from here.
void TChartThread::ReactToMeasuring(int state) {
  std::unique_lock lock(m_MailLock);
  if (!m_DrainTarget) {
    // RunReaction takes m_MailLock itself, so it must be released before the direct call.
    lock.unlock();
    RunReaction(state);
    return;
  }
  m_ReactionState = state;
  // Cleared before the request is queued; a true left from the previous reaction would end the
  // wait at once.
  m_ReactionDone = false;
  InvokeDrainLocked();
  m_ReactionCv.wait(lock, [&] { return m_ReactionDone || m_StopRequested.load() || !m_DrainTarget; });
}

// Any state other than 0 starts the sinks, and 0 stops them. Runs on the GUI thread through Drain,
// or on the chart thread when no drain target is attached, so the view may be null throughout.
void TChartThread::RunReaction(int state) {
  TChartView* view = nullptr;
  {
    std::lock_guard lock(m_MailLock);
    view = m_View;
  }
  auto* live = m_Setup.LiveOutput;
  auto* periodic = m_Setup.PeriodicSave;
  // Stored before acting, because Stop reads it to decide whether live output has to be stopped.
  m_LastActedState.store(state);
  if (state != 0) {
    const bool outputs = (periodic && periodic->HasOutputs()) || (live && live->AnyOutputActive());
    if (m_MeasurementDelays.load() && outputs) {
      if (view) view->ShowUserMessage(kDelayedOutputNote);
      // Nothing was started, so nothing needs stopping at the end.
      m_LastActedState.store(0);
      return;
    }
    if (live) {
      // A missing workbook leads to a message, not to a refusal: StartOutput follows either way.
      if (!live->CheckExistingFile() && view) {
        view->ShowUserMessage("The Excel file \"" + live->GetFileName() +
                              "\" does not exist.\rA new Excel sheet will be created instead.");
      }
      live->StartOutput();
    }
    if (periodic) {
      periodic->MeasurementStarted();
      // The check for a message already showing keeps a second start from opening another one.
      if (periodic->HasOutputs() && view && !view->SaveMessageShowing()) {
        view->ShowSaveMessage(kSaveMessageText);
        m_SaveMessageShown = true;
      }
    }
    return;
  }
  // Also reached without a start before it, for instance on a first pass with state 0, so the
  // sinks must accept a stop while idle.
  if (live) live->StopOutput();
  if (periodic) periodic->MeasurementStopped();
  if (view) view->ReleaseSaveMessage();
  m_SaveMessageShown = false;
}

void TChartThread::Publish() {
  // RunPass already holds this lock, so the list's lock has to be re-entrant.
  TSeriesListLock lock(m_List);
  const bool measuring = m_Measuring.load() > 0;
  // Scan mode 1 counts as well, so a single scan reaches the sinks although no measurement is
  // running.
  const bool feed = measuring || m_ScanMode.load() == 1;
  auto* live = m_Setup.LiveOutput;
  auto* periodic = m_Setup.PeriodicSave;
  const std::string defaultPath = DefaultPath();
  const auto output = [&](const TSeriesInfo& s) {
    if (live) live->OutputScan(s.Key, defaultPath);
    if (periodic) periodic->SaveSeriesIfDue(s.Key);
  };
  for (TSeriesInfo* s : m_List.Items()) {
    if (s->Kind == TSeriesKind::skMergedLive) {
      // A merged series is never "unchanged": its new data show only as a cleared Published.
      if (!s->Published && measuring) {
        output(*s);
        s->Published = true;
      }
      continue;
    }
    // A Changed series has not been processed yet and is left for a later round.
    if (s->Published || s->Changed) continue;
    PublishValues(*s);
    // The host has received the values by now in any case; the sinks get just live series that are
    // active while feeding is on.
    if (s->Kind == TSeriesKind::skLive && feed && s->Active) output(*s);
    // Set even when the sinks were passed over, so a spectrum that arrived while idle is not
    // written when a measurement starts later.
    s->Published = true;
  }
}

// Each live spectrum goes to live output and periodic saving once: the sinks decide whether they
// write it (measuring, interval, scans).
void TChartThread::OutputNewLiveSpectra() {
  auto* live = m_Setup.LiveOutput;
  auto* periodic = m_Setup.PeriodicSave;
  const std::string defaultPath = DefaultPath();
  for (TSeriesInfo* s : m_List.Items()) {
    if (s->Kind != TSeriesKind::skLive || s->Published || s->Changed) continue;
    if (live) live->OutputScan(s->Key, defaultPath);
    if (periodic) periodic->SaveSeriesIfDue(s->Key);
    // Set even when there are no sinks, because FetchRamanSpectrum queues new spectra behind one
    // that is not published.
    s->Published = true;
  }
}

// Turns a series into the record its result type calls for. The host tells results apart by form
// instance and series Id.
void TChartThread::PublishValues(TSeriesInfo& s) {
  const int32_t type = SeriesResultType(s);
  if (!m_Setup.Publisher || type == 0) return;
  TResultInfo info;
  info.type = type;
  info.formInstance = m_Setup.FormInstance;
  info.key = s.Id;
  if (type == LUMETRA_RESULT_SPECTRUM) {
    const TSpectrumView view(s.Spectrum);
    m_Setup.Publisher->UpdateResult(info, &view.Record());
    return;
  }
  // An integral carries four values, as its factor goes along, so it needs the larger record.
  if (type == LUMETRA_RESULT_INTEGRAL) {
    LumetraResultValue40 v{};
    v.Value0 = s.MeasureMode;
    v.Values[0] = s.Value;
    v.Values[1] = s.Factor;
    v.Values[2] = s.X1;
    v.Values[3] = s.X2;
    m_Setup.Publisher->UpdateResult(info, &v);
    return;
  }
  LumetraResultValue32 v{};
  v.Value0 = s.MeasureMode;
  if (type == LUMETRA_RESULT_AVERAGE) {
    v.Values[0] = s.Value;
    v.Values[1] = s.X1;
    v.Values[2] = s.X2;
  } else {
    // FWHM, peak and valley results share this order: height, position, width.
    v.Values[0] = s.PeakY;
    v.Values[1] = s.PeakX;
    v.Values[2] = s.Width;
  }
  m_Setup.Publisher->UpdateResult(info, &v);
}

// ---- frames -------------------------------------------------------------------------------------

bool TChartThread::FrameWanted() {
  // The pending flags are left alone while hidden, so the first frame after the chart is shown
  // again still picks them up.
  if (m_ChartHidden.load()) return false;
  return m_AxisUpdatePending.load() || m_List.RedrawWanted();
}

void TChartThread::PrepareAndPostFrame() {
  TChartFrame f;
  f.Sequence = ++m_FrameSequence;
  f.InvertXAxis = m_InvertXAxis.load();
  // Read once, so curves and axis limits of one frame use the same unit.
  const bool wavenumbers = m_Wavenumbers.load();
  const TChartPassPolicy& policy = m_Setup.Policy;
  {
    TSeriesListLock lock(m_List);
    m_List.NeedsRedraw();
    auto* periodic = m_Setup.PeriodicSave;
    if (periodic && periodic->HasOutputs()) f.SavedFiles = periodic->SavedFiles();
    const auto& items = m_List.Items();
    for (TSeriesInfo* s : items) {
      if (!s->Redraw) continue;
      s->Redraw = false;
      if (IsCurveKind(s->Kind)) {
        TFrameCurve c;
        c.Id = s->Id;
        c.Kind = s->Kind;
        c.Active = s->Active;
        c.Colour = s->Colour;
        c.LineWidth = s->LineWidth;
        c.Title = s->Title;
        const int last = s->Curve().Last();
        if (s->Count > 0) {
          // First may be negative and is raised to 0; last is inclusive. An empty series still
          // sends its curve, without points.
          for (int i = std::max(s->First, 0); i <= last; ++i) {
            const double x = wavenumbers ? WavelengthToWavenumber(s->X[i]) : s->X[i];
            // The lowest-x test applies to the converted value, so on a wavenumber axis it
            // compares wavenumbers. A rejected point drops both coordinates, which keeps X and Y
            // the same length.
            if (!std::isfinite(x) || !std::isfinite(s->Y[i]) || x <= policy.LowestDrawnX) continue;
            c.X.push_back(x);
            c.Y.push_back(s->Y[i]);
          }
        }
        f.Curves.push_back(std::move(c));
      } else if (IsMarkerKind(s->Kind)) {
        if (s->Kind == TSeriesKind::skPeak && (!s->Parent || s->Parent->Count <= 0)) continue;
        f.Markers.push_back(MarkerFrame(*s, items));
      }
    }
    // Must come before the axes are filled in: if it moves the Y range it sets
    // m_AxisUpdatePending, and the new limits then travel in the same frame as the curves.
    if (m_AutoScaleY.load()) AutoScale(items);
  }
  // Tests and clears in one step, so a request arriving just afterwards is kept for the next
  // frame.
  if (m_AxisUpdatePending.exchange(false)) {
    f.HasAxes = true;
    auto& a = f.Axes;
    a.YMin = GetYMin();
    a.YMax = GetYMax();
    Ordered(a.YMin, a.YMax);
    // A title from the policy also means the limits are used as stored, without conversion to
    // wavenumbers.
    if (!policy.BottomTitle.empty()) {
      a.BottomTitle = policy.BottomTitle;
      a.XMin = GetXMin();
      a.XMax = GetXMax();
    } else if (wavenumbers) {
      a.BottomTitle = "Wavenumber [cm-1]";
      a.XMin = WavelengthToWavenumber(GetXMin());
      a.XMax = WavelengthToWavenumber(GetXMax());
    } else {
      a.BottomTitle = "Wavelength [nm]";
      a.XMin = GetXMin();
      a.XMax = GetXMax();
    }
    // Wavenumbers fall as wavelengths rise: 200 to 1000 nm converts to 50000 to 10000 cm-1, and
    // the limits are swapped here.
    Ordered(a.XMin, a.XMax);
    a.LeftTitle = LeftAxisTitle(m_MeasureMode.load(), m_DisplayPhotons.load());
  }
  Post(std::move(f));
}

TFrameMarker TChartThread::MarkerFrame(const TSeriesInfo& s, const std::vector<TSeriesInfo*>& items) const {
  TFrameMarker m;
  m.Id = s.Id;
  m.Kind = s.Kind;
  m.ParentId = s.Parent ? s.Parent->Id : -1;
  m.Colour = s.Parent ? s.Parent->Colour : s.Colour;
  m.Active = s.Active;
  if (m_Setup.Policy.RamanLabels) return RamanMarkerFrame(s, items, std::move(m));
  for (const TSeriesInfo* other : items) {
    // Counting stops at the marker itself, so StackIndex is the number of active integral, average
    // and peak markers ahead of it in the list. With two of them ahead it is 2. A peak that was
    // not found still takes up a level.
    if (other == &s) break;
    const bool stacks = other->Kind == TSeriesKind::skIntegral || other->Kind == TSeriesKind::skAverage ||
                        other->Kind == TSeriesKind::skPeak;
    if (stacks && other->Active) ++m.StackIndex;
  }
  switch (s.Kind) {
    case TSeriesKind::skFwhm: {
      m.HasBand = true;
      if (!s.Found) break;
      // On a wavenumber axis the low end of the axis is the wavenumber of the longest wavelength.
      const double axisLow = s.WavenumberAxis ? WavelengthToWavenumber(GetXMax()) : GetXMin();
      // Written as a negated comparison so that a NaN position also counts as not being to the
      // right of the axis start.
      if (!(s.RightX > axisLow)) {
        m.Unchanged = true;
        break;
      }
      m.Visible = true;
      m.Text = Format(s.RamanAxis || s.WavenumberAxis ? "%4.2f cm-1" : "%4.2f nm", s.Width);
      PlaceFwhm(m, s);
      m.BandTop = s.PeakY;
      break;
    }
    case TSeriesKind::skIntegral:
    case TSeriesKind::skAverage:
      m.Visible = true;
      m.Text = Format(s.Kind == TSeriesKind::skIntegral ? "Integral =%4.2f" : "Average = %4.2f", s.Value);
      m.AnchorX = m.FallbackAnchorX = s.X1;
      m.Stacked = true;
      m.HasBand = true;
      m.BandLeft = s.X1;
      m.BandRight = s.X2;
      break;
    case TSeriesKind::skPeak: {
      m.HasCursor = true;
      if (!s.Found) break;
      m.Visible = true;
      char text[160];
      // A peak at 656.3 nm with height 1200 reads "Peak = 656.30 nm (1200.00)".
      std::snprintf(text, sizeof text, "%s = %4.2f %s (%4.2f)", s.PeakMode ? "Peak" : "Valley", s.PeakX,
                    s.WavenumberAxis ? "cm-1" : "nm", s.PeakY);
      m.Text = text;
      m.AnchorX = m.FallbackAnchorX = s.PeakX;
      m.Stacked = true;
      break;
    }
    default:
      break;
  }
  return m;
}

// Takes over the marker with identity and colour already filled in and adds the Raman window's own
// label rules: the integral label sits at the right end of its range, and a peak label leaves out
// the height.
TFrameMarker TChartThread::RamanMarkerFrame(const TSeriesInfo& s, const std::vector<TSeriesInfo*>& items,
                                            TFrameMarker m) const {
  const char* unit = s.RamanAxis ? "/cm" : " nm";
  switch (s.Kind) {
    case TSeriesKind::skFwhm: {
      m.HasBand = true;
      m.Height = TLabelHeight::AboveAnchor;
      // Labels of later FWHM markers stack 18 pixels higher each.
      for (const TSeriesInfo* other : items) {
        if (other == &s) break;
        // Only markers that were found take up a level here, so a missing one leaves no gap in the
        // stack.
        if (other->Kind == TSeriesKind::skFwhm && other->Active && other->Found) ++m.StackIndex;
      }
      if (!s.Found) break;
      m.Visible = true;
      // The unit becomes part of the format string, so it must not contain a percent sign. A width
      // of 12.5 on a Raman axis gives "12.50/cm".
      m.Text = Format((std::string("%4.2f") + unit).c_str(), s.Width);
      PlaceFwhm(m, s);
      break;
    }
    case TSeriesKind::skIntegral:
      m.Visible = true;
      m.Text = Format("Integral =%4.2f", s.Value);
      m.AnchorX = m.FallbackAnchorX = s.X2;
      m.Height = TLabelHeight::AxisTop;
      m.HasBand = true;
      m.BandLeft = s.X1;
      m.BandRight = s.X2;
      break;
    case TSeriesKind::skPeak: {
      m.HasCursor = true;
      m.Height = TLabelHeight::PeakHeight;
      if (!s.Found) break;
      m.Visible = true;
      m.Text = Format((std::string(s.PeakMode ? "Peak = %4.2f" : "Valley = %4.2f") + unit).c_str(), s.PeakX);
      m.AnchorX = m.FallbackAnchorX = s.PeakX;
      break;
    }
    default:
      // Averages and other kinds are not drawn by this window.
      break;
  }
  return m;
}

void TChartThread::AutoScale(const std::vector<TSeriesInfo*>& items) {
  double xMin, xMax;
  {
    std::lock_guard lock(m_RangeLock);
    xMin = m_XMin;
    xMax = m_XMax;
  }
  // The start values are inside out so that the first series in range replaces both.
  double top = -1e7;
  double bottom = 1e7;
  bool any = false;
  for (const TSeriesInfo* s : items) {
    // A series without a point in the range would turn the range inside out.
    if (!IsCurveKind(s->Kind) || !s->Active || !s->HasPointInRange(xMin, xMax)) continue;
    top = std::max(top, s->MaxInRange(xMin, xMax));
    bottom = std::min(bottom, s->MinInRange(xMin, xMax));
    any = true;
  }
  // With no data in range, or nothing but values within 1e-7 of zero, the current axis is kept.
  if (!any || (std::fabs(top) <= 1e-7 && std::fabs(bottom) <= 1e-7)) return;
  // The same headroom as the window's "Auto Scale Y-Axis" button.
  const auto range = AutoScaleYRange(lumetra8::TRange{bottom, top}, m_LeftAxisLog.load());
  if (!range) return;
  const double curMin = GetYMin();
  const double curMax = GetYMax();
  // Small changes are ignored so the axis does not jitter with every scan. With limits of -200 and
  // 70000, the minimum must move by more than 40 or the maximum by more than 7000: 75000 changes
  // nothing, 78000 does. Once either passes its threshold, both limits are set.
  if (std::fabs(range->Min - curMin) > 0.2 * std::fabs(curMin) ||
      std::fabs(range->Max - curMax) > 0.1 * std::fabs(curMax)) {
    SetYMin(range->Min);
    SetYMax(range->Max);
    m_AxisUpdatePending.store(true);
  }
}

// ---- device data --------------------------------------------------------------------------------

void TChartThread::Wake(int32_t deviceId) {
  RefreshFromDevices(deviceId);
  EnsureStarted();
  Notify();
}

// Called with the series list and the device store locked. Data stamps tell whether the device
// holds a scan this series has not taken yet.
void TChartThread::FetchRamanSpectrum(TSeriesInfo& s, TDevice& entry) {
  const uint32_t stamp = entry.DataStamp();
  if (stamp == s.DataStamp) return;
  const auto mark = [&](PlugSpectrumType& record) {
    entry.GetSpectrum(record);
    record.Raman = 1;
    record.LaserWavelength = s.LaserWavelength;
    if (record.MeasType == 4) entry.GetIntensityCalibration(record);
  };
  if (!s.Published || !s.Pending.empty()) {
    // The previous spectrum is not output yet: this one queues behind it, as in the spectrum window.
    const uint32_t lastQueued = s.Pending.empty() ? s.DataStamp : s.Pending.back().DataStamp;
    // Wake can come more than once for the same scan; comparing with the newest queued stamp keeps
    // it from being queued twice.
    if (stamp == lastQueued) return;
    // When the queue is full, the newest entry gives way and the older ones stay. With a limit of
    // two and 6 and 7 waiting, stamp 8 leaves 6 and 8.
    if (s.Pending.size() >= kMaxPendingSpectra) s.Pending.pop_back();
    auto& next = s.Pending.emplace_back();
    next.DataStamp = stamp;
    next.ShowIfUnmerged = entry.Active() && !entry.Multiplexed();
    next.Spectrum.Comment = s.Spectrum.Comment;
    mark(next.Spectrum);
    return;
  }
  s.DataStamp = stamp;
  s.Published = false;
  mark(s.Spectrum);
}

void TChartThread::RefreshFromDevices(int32_t deviceId) {
  // Scans that arrive during a pause are not lost for good: the stamp still differs afterwards, so
  // the next refresh takes the device's current data.
  if (deviceId < 0 || m_Paused.load()) return;
  TSeriesListLock lock(m_List);
  TDevices* devices = m_List.Devices();
  if (m_Setup.Policy.RamanRecords) {
    for (TSeriesInfo* s : m_List.Items()) {
      if (s->Kind == TSeriesKind::skFile) {
        m_List.MarkChanged(s);
        continue;
      }
      if (s->Kind != TSeriesKind::skLive || (deviceId != 0 && deviceId != s->DeviceId)) continue;
      if (devices) {
        devices->Lock();
        if (TDevicePtr entry = devices->FindById(s->DeviceId)) FetchRamanSpectrum(*s, *entry);
        devices->Unlock();
      }
      // Done even without new data, so a change of measure mode reprocesses the spectrum already
      // held.
      s->Spectrum.MeasType = uint8_t(m_MeasureMode.load());
      m_List.MarkChanged(s);
    }
    return;
  }
  const bool wavenumbers = m_Wavenumbers.load();
  const int mode = m_MeasureMode.load();
  // While measurement delays hold publishing back, a series keeps only its latest scan: a queue would
  // be published whole by the first pass after the delays, and what that run saves would depend on
  // how many passes happened to drain it before.
  const bool heldBack = m_MeasurementDelays.load();
  for (TSeriesInfo* s : m_List.Items()) {
    s->WavenumberAxis = wavenumbers;
    switch (s->Kind) {
      case TSeriesKind::skLive: {
        if (deviceId != 0 && deviceId != s->DeviceId) break;
        if (devices) {
          devices->Lock();
          if (TDevicePtr entry = devices->FindById(s->DeviceId)) {
            const uint32_t stamp = entry->DataStamp();
            const bool show = entry->Active() && !entry->Multiplexed();
            if (heldBack) s->Pending.clear();
            if (stamp != s->DataStamp && !heldBack && (!s->Published || !s->Pending.empty())) {
              // The previous spectrum still waits to be published: this one queues behind it, so a
              // busy chart thread loses none (the newest replaces the last when the queue is full).
              const uint32_t lastQueued = s->Pending.empty() ? s->DataStamp : s->Pending.back().DataStamp;
              if (stamp != lastQueued) {
                if (s->Pending.size() >= kMaxPendingSpectra) s->Pending.pop_back();
                auto& next = s->Pending.emplace_back();
                next.DataStamp = stamp;
                next.ShowIfUnmerged = show;
                next.Spectrum.Comment = s->Spectrum.Comment;
                entry->GetSpectrum(next.Spectrum);
              }
              // The store is locked by hand, so this early exit has to unlock it. It also skips
              // MarkChanged, leaving the spectrum still to be published as it is.
              devices->Unlock();
              break;
            }
            if (stamp != s->DataStamp) {
              s->Published = false;
              s->DataStamp = stamp;
            }
            // Noted before the copy below overwrites the group name. A series that has just left
            // its merge group is shown again if its device is active and not multiplexed.
            const bool wasMerged = !FixedText(s->Spectrum.MergeGroupName).empty();
            // Copied even when the stamp is the same, so changes other than a new scan, such as
            // the merge group, also arrive.
            entry->GetSpectrum(s->Spectrum);
            if (wasMerged && FixedText(s->Spectrum.MergeGroupName).empty() && show) s->SetShown(true);
          }
          devices->Unlock();
        }
        s->Spectrum.MeasType = uint8_t(mode);
        m_List.MarkChanged(s);
        break;
      }
      case TSeriesKind::skFile:
        m_List.MarkChanged(s);
        break;
      case TSeriesKind::skMergedLive:
        m_List.RequestRedraw();
        break;
      default:
        break;
    }
  }
}

void TChartThread::UpdateDeviceVisibility() {
  {
    TSeriesListLock lock(m_List);
    TDevices* devices = m_List.Devices();
    if (!devices) return;
    devices->Lock();
    for (TSeriesInfo* s : m_List.Items()) {
      if (s->Kind != TSeriesKind::skLive) continue;
      TDevicePtr entry = devices->FindById(s->DeviceId);
      if (entry && entry->TakeVisibilityChanged()) {
        s->SetActive(entry->Active() && !entry->Multiplexed());
        s->Redraw = true;
      }
    }
    devices->Unlock();
  }
  // Signalled after the list lock is released, so the woken thread does not run straight into it.
  if (Running()) Notify();
}

void TChartThread::ReloadFiles() {
  if (m_Paused.load()) return;
  TSeriesListLock lock(m_List);
  for (TSeriesInfo* s : m_List.Items()) {
    // Just marks the series; nothing is woken from here.
    if (s->Kind == TSeriesKind::skFile) s->Reload = true;
  }
}

// ---- settings -----------------------------------------------------------------------------------

void TChartThread::SetMeasureMode(int mode) {
  // RunPass holds this lock through its whole loop, so the mode cannot change between refreshing
  // and publishing a spectrum.
  TSeriesListLock lock(m_List);
  m_MeasureMode.store(mode);
}

void TChartThread::SetMeasuring(int state) {
  // If the thread has not started yet, the state is kept and its first pass acts on it.
  m_Measuring.store(state);
  if (Running()) Notify();
}

// These setters do not wake the thread, unlike SetDisplayPhotons or SetChartHidden. A change that
// must show at once needs a Wake or RequestAxisUpdate after it.
void TChartThread::SetWavenumbers(bool on) { m_Wavenumbers.store(on); }
void TChartThread::SetInvertXAxis(bool on) { m_InvertXAxis.store(on); }
void TChartThread::SetScanMode(int mode) { m_ScanMode.store(mode); }
void TChartThread::SetMeasurementDelays(bool on) { m_MeasurementDelays.store(on); }
void TChartThread::SetLeftAxisLogarithmic(bool on) { m_LeftAxisLog.store(on); }

void TChartThread::SetDefaultPath(const std::string& folder) {
  std::lock_guard lock(m_DefaultPathLock);
  m_DefaultPath = folder;
}

std::string TChartThread::DefaultPath() const {
  std::lock_guard lock(m_DefaultPathLock);
  return m_DefaultPath;
}

void TChartThread::SetDisplayPhotons(bool on) {
  m_DisplayPhotons.store(on);
  m_List.SetDisplayPhotons(on);
  // The left title of mode 4 depends on this setting, so the axes have to be sent again.
  m_AxisUpdatePending.store(true);
  if (Running()) Notify();
}

void TChartThread::SetChartHidden(bool hidden) {
  m_ChartHidden.store(hidden);
  if (Running()) Notify();
}

void TChartThread::SetAutoScaleY(bool on) {
  m_AutoScaleY.store(on);
  RequestAxisUpdate();
}

void TChartThread::RequestAxisUpdate() {
  m_AxisUpdatePending.store(true);
  // Goes through Wake, so it starts the thread if needed, where SetChartHidden and its like signal
  // just a running one.
  Wake(0);
}

void TChartThread::SetXRange(double xMin, double xMax) {
  {
    std::lock_guard lock(m_RangeLock);
    // Kept at float precision: 200.1 becomes about 200.100006. A minimum above the maximum marks
    // the range as unset again.
    m_XMin = float(xMin);
    m_XMax = float(xMax);
  }
  m_List.RequestRedraw();
  if (Running()) Notify();
}

double TChartThread::GetRange(TRange which) const {
  std::lock_guard lock(m_RangeLock);
  const int slot = Slot(m_MeasureMode.load(), m_Setup.Policy.RangeRowPerMode);
  switch (which) {
    case TRange::XMin:
      return m_RangeXMin[slot];
    case TRange::XMax:
      return m_RangeXMax[slot];
    case TRange::YMin:
      return m_RangeYMin[slot];
    case TRange::YMax:
      return m_RangeYMax[slot];
  }
  return 0;
}

void TChartThread::SetRange(TRange which, double v) {
  std::lock_guard lock(m_RangeLock);
  const int mode = m_MeasureMode.load();
  const auto store = [&](int slot) {
    switch (which) {
      case TRange::XMin:
        m_RangeXMin[slot] = v;
        break;
      case TRange::XMax:
        m_RangeXMax[slot] = v;
        break;
      case TRange::YMin:
        m_RangeYMin[slot] = v;
        break;
      case TRange::YMax:
        m_RangeYMax[slot] = v;
        break;
    }
  };
  // Without a row per mode, modes 0 and 1 write rows 0 and 1 together. A maximum of 50000 set in
  // mode 1 is therefore what mode 0 reads back from row 0.
  if (mode > 1 || m_Setup.Policy.RangeRowPerMode) {
    store(Slot(mode, m_Setup.Policy.RangeRowPerMode));
  } else {
    store(0);
    store(1);
  }
}

double TChartThread::GetXMin() const { return GetRange(TRange::XMin); }
double TChartThread::GetXMax() const { return GetRange(TRange::XMax); }
double TChartThread::GetYMin() const { return GetRange(TRange::YMin); }
double TChartThread::GetYMax() const { return GetRange(TRange::YMax); }
void TChartThread::SetXMin(double v) { SetRange(TRange::XMin, v); }
void TChartThread::SetXMax(double v) { SetRange(TRange::XMax, v); }
void TChartThread::SetYMin(double v) { SetRange(TRange::YMin, v); }
void TChartThread::SetYMax(double v) { SetRange(TRange::YMax, v); }

// The columns follow the measure mode, so mode 3, transmittance, gets -5 to 105. The X limits keep
// their values, but clearing the set marks lets the next SetDefaultXRange replace them.
void TChartThread::ResetAxisRanges() {
  static constexpr double kYMin[kRangeSlots] = {-200, -200, -0.2, -5, -5, -5, -5, 0};
  static constexpr double kYMax[kRangeSlots] = {70000, 70000, 5, 105, 1000, 105, 105, 0};
  std::lock_guard lock(m_RangeLock);
  for (int i = 0; i < kRangeSlots; ++i) {
    m_RangeYMin[i] = kYMin[i];
    m_RangeYMax[i] = kYMax[i];
    m_RangeXSet[i] = false;
  }
}

// Zeroes the limits but leaves the set marks, so defaults are not filled in again until
// ResetAxisRanges clears those.
void TChartThread::ClearXRanges() {
  std::lock_guard lock(m_RangeLock);
  for (int i = 0; i < kRangeSlots; ++i) m_RangeXMin[i] = m_RangeXMax[i] = 0;
}

// Each row accepts a default once: after 200 to 1100, a later 300 to 900 changes nothing. Empty,
// reversed, non-positive and NaN ranges are refused.
void TChartThread::SetDefaultXRange(double xMin, double xMax) {
  if (!(xMin > 0 && xMax > 0 && xMin < xMax)) return;
  std::lock_guard lock(m_RangeLock);
  for (int i = 0; i < kRangeSlots; ++i) {
    if (m_RangeXSet[i]) continue;
    m_RangeXMin[i] = xMin;
    m_RangeXMax[i] = xMax;
    m_RangeXSet[i] = true;
  }
}

// Uses the same mode numbers as the range tables. The photon setting affects mode 4 alone, and a
// mode outside 0 to 6 gives an empty title.
std::string TChartThread::LeftAxisTitle(int mode, bool displayPhotons) {
  switch (mode) {
    case 0:
      return "Scope [ADC Counts]";
    case 1:
      return "Scope Corrected for Dark [ADC Counts]";
    case 2:
      return "Absorbance [A.U.]";
    case 3:
      return "Transmittance [%]";
    case 4:
      return displayPhotons ? "Photon Counts [\u00b5Mol/s/m\u00b2/nm]" : "Intensity [(uW/cm2)/nm]";
    case 5:
      return "Reflectance [%]";
    case 6:
      return "Relative Irradiance [%]";
    default:
      return {};
  }
}

}  // namespace lumetra8
