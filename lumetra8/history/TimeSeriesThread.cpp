#include "history/TimeSeriesThread.h"

#include <pthread.h>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "SharedSource/DebugLog.h"
#include "SharedSource/NumberText.h"
#include "SharedSource/spectrum/SpectrumConversions.h"
#include "clock/Clock.h"
#include "history/HistoryOutputs.h"
#include "host/Devices.h"

namespace lumetra8 {

namespace {

int64_t ClockNs() { return platform::CurrentClock()->Now().count(); }

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::string StatusText(double x, double value) {
  char text[96];
  if (std::isfinite(value))
    std::snprintf(text, sizeof text, "Last point: x: %4.2f y: %7.5f", x, value);
  else
    std::snprintf(text, sizeof text, "Last point: x: %4.2f y: N.A.", x);
  return text;
}

}  // namespace

TTimeSeriesThread::TTimeSeriesThread(TDevices* devices, THistoryOutputs* outputs,
                                     std::shared_ptr<const THistoryServices> services)
    : m_Devices(devices),
      m_Outputs(outputs),
      m_Services(services ? std::move(services) : std::make_shared<const THistoryServices>()) {
  m_StartNs = ClockNs();
  m_Thread = std::thread([this] { Loop(); });
  pthread_setname_np(m_Thread.native_handle(), "time series");
}

TTimeSeriesThread::~TTimeSeriesThread() { Stop(); }

void TTimeSeriesThread::SetWake(std::function<void()> wake) {
  std::lock_guard lock(m_Lock);
  m_Wake = std::move(wake);
}

void TTimeSeriesThread::Reset() {
  std::lock_guard lock(m_Lock);
  ++m_Run;
  m_StartNs = ClockNs();
  m_LastRowMs = 0;
  // A function that keeps its value (no device, an empty or failing formula, a pushed spectrum) starts
  // from nothing, as in a new window: never from the last value of the run before, of another function.
  m_Value = 0;
  m_Time = THistoryTimePoint{};
  m_Mailbox.clear();
  m_ShownThisRun.clear();
}

bool TTimeSeriesThread::TryStartPass(THistoryPassInputs inputs) {
  {
    std::lock_guard lock(m_Lock);
    if (!m_Busy && !m_Stopping) {
      m_Busy = true;
      m_Pending = std::move(inputs);
      m_Changed.notify_all();
      return true;
    }
  }
  ++m_Dropped;
  return false;
}

std::vector<THistoryPoint> TTimeSeriesThread::TakePoints() {
  std::lock_guard lock(m_Lock);
  std::vector<THistoryPoint> points = std::move(m_Mailbox);
  m_Mailbox.clear();
  // A point of an earlier run came from a pass that ran across a Reset.
  std::erase_if(points, [&](const THistoryPoint& p) { return p.Run != m_Run; });
  return points;
}

double TTimeSeriesThread::LastValue() const {
  std::lock_guard lock(m_Lock);
  return m_Value;
}

uint64_t TTimeSeriesThread::Run() const {
  std::lock_guard lock(m_Lock);
  return m_Run;
}

bool TTimeSeriesThread::Busy() const {
  std::lock_guard lock(m_Lock);
  return m_Busy;
}

bool TTimeSeriesThread::WaitIdle(int timeoutMs) const {
  std::unique_lock lock(m_Lock);
  return m_Changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return !m_Busy; });
}

void TTimeSeriesThread::Stop() {
  {
    std::lock_guard lock(m_Lock);
    m_Stopping = true;
    m_Changed.notify_all();
  }
  if (m_Thread.joinable()) m_Thread.join();
}

void TTimeSeriesThread::Loop() {
  for (;;) {
    THistoryPassInputs inputs;
    {
      std::unique_lock lock(m_Lock);
      m_Changed.wait(lock, [&] { return m_Pending.has_value() || (m_Stopping && !m_Busy); });
      if (!m_Pending) break;
      inputs = std::move(*m_Pending);
      m_Pending.reset();
    }
    THistoryPoint point = Pass(inputs);
    std::function<void()> wake;
    {
      std::lock_guard lock(m_Lock);
      if (point.Run == m_Run) {
        if (m_Mailbox.size() >= kHistoryMailboxLimit) m_Mailbox.erase(m_Mailbox.begin());
        m_Mailbox.push_back(std::move(point));
      }
      m_Busy = false;
      wake = m_Wake;
      m_Changed.notify_all();
    }
    if (wake) wake();
  }
  // The script runner is bound to this thread: it ends here.
  m_Script.reset();
}

void TTimeSeriesThread::Report(THistoryPoint& point, const std::string& text, bool scriptError) {
  WriteDebugLog("History channel: " + text);
  std::lock_guard lock(m_Lock);
  if (point.Run == m_Run && m_ShownThisRun.insert(text).second)
    (scriptError ? point.ScriptErrors : point.Messages).push_back(text);
}

THistoryPoint TTimeSeriesThread::Pass(THistoryPassInputs& inputs) {
  const auto began = std::chrono::steady_clock::now();
  THistoryPoint point;
  THCFRecord& f = inputs.Function;
  int64_t startNs = 0, lastRowMs = 0;
  {
    std::lock_guard lock(m_Lock);
    point.Run = m_Run;
    point.Time = m_Time;
    point.Value = m_Value;
    startNs = m_StartNs;
    lastRowMs = m_LastRowMs;
  }
  const double value = Compute(inputs, point);
  point.Value = value;

  // Elapsed time on the program's clock, so a change of the wall clock does not move the axis.
  const int64_t ms = std::llround(double(ClockNs() - startNs) / 1e6);
  point.Time = HistoryTimePoint(ms, f, point.Time);
  if (double(ms - lastRowMs) >= f.saveseconds * 1000) {
    lastRowMs = ms;
    THistoryRow row{.Save = !f.nosave,
                    .Backup = f.backup,
                    .Excel = f.exceloutput,
                    .Time = NowDateTime(),
                    .Seconds = double(ms) / 1000,
                    .Value = value,
                    .ElapsedMs = ms};
    if (m_Outputs != nullptr && (row.Save || row.Backup || row.Excel))
      for (const auto& message : m_Outputs->WriteOutputRow(row, UserDecimalSeparator())) Report(point, message);
  }
  point.Draw = std::isfinite(value) && !f.nographics;
  point.StatusText = StatusText(point.Time.X, value);
  point.PassMicroseconds =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - began).count();
  ++m_Passes;
  std::lock_guard lock(m_Lock);
  if (point.Run == m_Run) {
    m_Time = point.Time;
    m_LastRowMs = lastRowMs;
    m_Value = value;
  }
  return point;
}

double TTimeSeriesThread::Compute(THistoryPassInputs& inputs, THistoryPoint& point) {
  const THCFRecord& f = inputs.Function;
  const double previous = point.Value;
  TDevicePtr device;
  if (m_Devices != nullptr && !f.linkeddevice.empty()) device = m_Devices->FindBySerial(f.linkeddevice);

  switch (f.ftype) {
    case kHistoryIntegral:
    case kHistoryAverage: {
      if (!device) return previous;
      LoadHistorySpectrum(*device, f.mmode, m_Spectrum);
      const auto v = f.ftype == kHistoryIntegral ? IntegralValue(m_Spectrum, f.fromnm, f.tonm, f.mf)
                                                 : AverageValue(m_Spectrum, f.fromnm, f.tonm);
      return v.value_or(previous);
    }
    case kHistoryPeak:
      if (!device) return 0;
      LoadHistorySpectrum(*device, f.mmode, m_Spectrum);
      return PeakValue(m_Spectrum, f.fromnm, f.tonm, f.peakoutput);
    case kHistoryIrradiance: {
      if (!device) return 0;
      if (!m_Services->IrradianceValue) {
        Report(point, "Irradiance parameters are not available in this build.");
        return kNaN;
      }
      const THistoryComputedValue v = m_Services->IrradianceValue(*device, f);
      if (!v.Failure.empty()) Report(point, v.Failure);
      return v.Value;
    }
    case kHistoryColour: {
      if (!device) return 0;
      device->GetSpectrum(m_Spectrum.Spectrum);
      m_Spectrum.Spectrum.MeasType = f.mmode;
      if (!m_Services->ColourValues) {
        Report(point, "Colour parameters are not available in this build.");
        return kNaN;
      }
      // A spectrum that gives no colour is no point at 0: the value is NaN and the reason told.
      const colour::TColourOutcome outcome = m_Services->ColourValues(m_Spectrum.Spectrum, f.observer, f.illuminant);
      if (!outcome.Values) {
        Report(point, outcome.Failure);
        return kNaN;
      }
      if (!outcome.Warning.empty()) Report(point, outcome.Warning);
      return ColourParameter(*outcome.Values, f);
    }
    case kHistoryUserDefined: {
      if (f.udstring.empty()) return previous;
      const auto& factory = m_Services->Formulas;
      if (!factory) {
        Report(point, "User defined functions are not available in this build.");
        return kNaN;
      }
      std::string error;
      double value = kNaN;
      if (auto formula = factory(f.udstring)) {
        const THistoryExpressionContext context(m_Devices, f.mmode);
        value = formula->Evaluate(context, error);
      } else {
        error = "the formula cannot be read";
      }
      if (!error.empty()) {
        Report(point, error);
        return previous;
      }
      return value;
    }
    case kHistoryScript: {
      if (!m_Script) {
        if (m_Services->Scripts) m_Script = m_Services->Scripts();
      }
      if (!m_Script) {
        Report(point, "Script functions are not available in this build.");
        return kNaN;
      }
      std::string error;
      const double value = m_Script->Run(f.scriptfile, inputs.ChannelValues, error);
      if (!error.empty()) Report(point, error, m_Script->LastErrorIsScriptError());
      return value;
    }
    case kHistoryApplicationValue:
      if (inputs.PushedSpectrum) {
        AppendSpectrumScans(*inputs.PushedSpectrum, 0, m_Spectrum.Spectrum);
        point.Bands = Bands(m_Spectrum.Spectrum);
      }
      return inputs.PushedValue.value_or(previous);
    default:
      return 0;
  }
}

std::optional<THistoryBands> TTimeSeriesThread::Bands(const PlugSpectrumType& s) const {
  if (s.ScanCount == 0 || s.Scans.empty()) return std::nullopt;
  const auto& scan = s.Scans[s.ScanCount - 1];
  const int limit = int(std::min({s.Wavelength.size(), scan.size(), size_t(s.PixelCount)})) - 1;
  const int first = s.MeasConfig.m_StartPixel;
  const int last = std::min<int>(s.MeasConfig.m_StopPixel, limit);
  if (last < first) return std::nullopt;
  const double step = double(last - first + 1) / kHistoryBands;
  const auto pixel = [&](double offset) { return std::min(first + int(std::lround(offset)), last); };
  THistoryBands bands;
  const double w = s.Wavelength[size_t(pixel(step))] - s.Wavelength[size_t(first)];
  bands.PenWidth = std::max(1, int(std::ceil(w * 2)));
  for (int j = 0; j < kHistoryBands; ++j) {
    const int idx = pixel(j * step);
    bands.Wavelength[size_t(j)] = s.Wavelength[size_t(idx)];
    bands.Colour[size_t(j)] = ColourRamp(scan[size_t(idx)] / 65536);
  }
  return bands;
}

}  // namespace lumetra8
