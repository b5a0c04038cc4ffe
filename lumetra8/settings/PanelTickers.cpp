#include "settings/PanelTickers.h"

#include <algorithm>
#include <chrono>

#include "clock/Clock.h"
#include "devices/DeviceFiles.h"
#include "devices/DeviceManager.h"
#include "devices/MultiplexerBase.h"
#include "devices/ScopeDeviceBase.h"

namespace lumetra8 {

int64_t PanelClockMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(platform::CurrentClock()->Now()).count();
}

// --- Spectrometer ticker ------------------------------------------------------------------------------

TSpectrometerThread::TSpectrometerThread(TScopeDeviceBase& device, TTickerView& view)
    : m_device(&device),
      m_view(view),
      m_timer(
          kIntervalMs, [this] { Tick(); }, [this] { return Busy(); }) {}

TSpectrometerThread::~TSpectrometerThread() { Stop(); }

void TSpectrometerThread::Start() {
  m_stopped = false;
  m_passes = 0;
  Kick();
}

void TSpectrometerThread::Stop() {
  m_stopped = true;
  m_timer.Stop();
  m_device = nullptr;
}

void TSpectrometerThread::Kick() {
  if (m_stopped) return;
  // Back from a temperature-only rest: the bar and counters move every interval again.
  if (m_timer.Interval() != kIntervalMs && (m_measuring || m_refreshRequested)) {
    m_timer.Stop();
    m_timer.SetInterval(kIntervalMs);
  }
  m_timer.Kick();
}

bool TSpectrometerThread::Busy() const {
  return !m_stopped && m_device != nullptr && (m_measuring || m_refreshRequested || TemperatureWatched());
}

bool TSpectrometerThread::TemperatureWatched() const {
  return m_device != nullptr && m_indicators.DetectorTemperature() &&
         m_device->Kind == kDeviceKindLibrarySpectrometer && m_device->m_DeviceConfig->m_TecEnable != 0;
}

int32_t TSpectrometerThread::ScanMode() const {
  return HasDeviceManager() ? GetDeviceManager().ScanMode() : (m_device ? m_device->m_ScanMode : 0);
}

void TSpectrometerThread::Tick() {
  AssertGuiThread("TSpectrometerThread::Tick");
  if (m_stopped || m_device == nullptr) return;
  UpdateProgress();
  // A tick of the slow rest stands for the ten short ones a refresh waited for.
  const bool slow = m_timer.Interval() == kTemperatureIntervalMs;
  if (m_refreshRequested || (m_indicators.DetectorTemperature() && (slow || m_passes > 9))) {
    const TStatusText status = BuildStatus();
    m_statusText = status.Html;
    m_view.ShowStatus(status.Html, status.Hint);
    m_refreshRequested = false;
    m_passes = 0;
  }
  ++m_passes;
  m_timer.SetInterval(!m_measuring && TemperatureWatched() ? kTemperatureIntervalMs : kIntervalMs);
}

bool TSpectrometerThread::BarShown(int32_t topValue, int32_t scanMode) const {
  return topValue > 999 || scanMode == kScanModeStoreToRam;
}

void TSpectrometerThread::UpdateProgress() {
  m_bar.Maximum = BarTopValue(m_cycleTime);
  if (BarShown(m_bar.Maximum, ScanMode()) && m_indicators.ProgressBar()) {
    m_bar.Visible = true;
    if (m_measuring) {
      const int64_t elapsed = PanelClockMs() - m_device->m_StartTick;
      m_bar.Position =
          elapsed + 100 > m_bar.Maximum ? m_bar.Maximum : static_cast<int32_t>(std::max<int64_t>(elapsed, 0));
    } else if (m_bar.Position > 0) {
      m_bar.Position = 0;
    }
  } else {
    m_bar.Visible = false;
  }
  m_view.ShowBar(m_bar);
}

TStatusText TSpectrometerThread::BuildStatus() {
  return SpectrometerStatusText(TakeSpectrometerSnapshot(*m_device, ScanMode(), m_indicators));
}

// --- Simulated spectrometer ticker ------------------------------------------------------------------

TStatusText TSimDevicePanelThread::BuildStatus() {
  return SimulatedStatusText(TakeSpectrometerSnapshot(*m_device, ScanMode(), Indicators()));
}

bool TSimDevicePanelThread::BarShown(int32_t topValue, int32_t) const { return topValue > 999; }

// --- Multiplexer ticker -----------------------------------------------------------------------------

TMultiplexerThread::TMultiplexerThread(TMultiplexerBase& multiplexer, TTickerView& view)
    : m_multiplexer(multiplexer),
      m_view(view),
      m_timer(
          kIntervalMs, [this] { Tick(); }, [this] { return Busy(); }) {}

TMultiplexerThread::~TMultiplexerThread() { Stop(); }

void TMultiplexerThread::Start() {
  m_stopped = false;
  Kick();
}

void TMultiplexerThread::Stop() {
  m_stopped = true;
  m_timer.Stop();
}

void TMultiplexerThread::Kick() {
  if (!m_stopped) m_timer.Kick();
}

// The countdown and the bar move only during a round; at rest they show "---" and stand still.
bool TMultiplexerThread::Busy() const { return !m_stopped && m_running; }

void TMultiplexerThread::SetCycleTime(double ms) {
  m_cycleTime = ms;
  m_bar.Maximum = BarTopValue(ms);
  Kick();
}

void TMultiplexerThread::StartRound() {
  m_startTick = PanelClockMs();
  m_position = 0;
  m_running = true;
  Kick();
}

void TMultiplexerThread::StopRound() {
  m_position = 0;
  m_running = false;
  Kick();
}

void TMultiplexerThread::RestartRound() {
  m_bar.Maximum = BarTopValue(m_cycleTime);
  m_position = m_bar.Maximum;
  m_startTick = PanelClockMs();
  Kick();
}

void TMultiplexerThread::Tick() {
  AssertGuiThread("TMultiplexerThread::Tick");
  if (m_stopped) return;
  m_view.ShowCountdown(CountdownText(m_multiplexer.SequencerEnabled(), m_running, m_multiplexer.RemainingStepDelay()));
  m_bar.Position = static_cast<int32_t>(std::clamp<int64_t>(m_position, 0, m_bar.Maximum));
  if (m_running) m_position = PanelClockMs() - m_startTick;
  m_bar.Visible = m_cycleTime >= 1000;
  m_view.ShowBar(m_bar);
}

}  // namespace lumetra8
