/*
 * Refreshes the device panels from timers on the GUI thread. Each ticker hands its timer two
 * callbacks: Tick, which works out the bar and texts and passes them to a TTickerView, and Busy,
 * which tells whether there is still something to follow. Start and the methods that change a
 * round end in Kick, which does nothing once the ticker is stopped. The spectrometer ticker slows
 * down while only the detector temperature is watched, and the simulated one reuses it with its
 * own status text and bar rule. The multiplexer ticker follows a round of the sequencer with a
 * countdown.
 */
#include "settings/PanelTickers.h"

#include <algorithm>
#include <chrono>

#include "clock/Clock.h"
#include "devices/DeviceFiles.h"
#include "devices/DeviceManager.h"
#include "devices/MultiplexerBase.h"
#include "devices/MuxSwitchBase.h"
#include "devices/ScopeDeviceBase.h"

namespace lumetra8 {

int64_t PanelClockMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(platform::CurrentClock()->Now()).count();
}

// --- Spectrometer ticker ------------------------------------------------------------------------------

TSpectrometerThread::TSpectrometerThread(TScopeDeviceBase& device, TTickerView& view)
    : m_Device(&device),
      m_View(view),
      m_Timer(
          kIntervalMs, [this] { Tick(); }, [this] { return Busy(); }) {}

TSpectrometerThread::~TSpectrometerThread() { Stop(); }

void TSpectrometerThread::Start() {
  m_Stopped = false;
  m_Passes = 0;
  Kick();
}

// Dropping the device pointer makes this final: Start does not set it again, so Busy then gives
// false and Tick returns early. The timer is stopped first because its callbacks use the device.
void TSpectrometerThread::Stop() {
  m_Stopped = true;
  m_Timer.Stop();
  m_Device = nullptr;
}

void TSpectrometerThread::Kick() {
  if (m_Stopped) return;
  // Back from a temperature-only rest: the bar and counters move every interval again.
  if (m_Timer.Interval() != kIntervalMs && (m_Measuring || m_RefreshRequested)) {
    m_Timer.Stop();
    m_Timer.SetInterval(kIntervalMs);
  }
  m_Timer.Kick();
}

bool TSpectrometerThread::Busy() const {
  return !m_Stopped && m_Device != nullptr && (m_Measuring || m_RefreshRequested || TemperatureWatched());
}

// These are the conditions under which TakeSpectrometerSnapshot shows the temperature line, so the
// two must change together.
bool TSpectrometerThread::TemperatureWatched() const {
  return m_Device != nullptr && m_Indicators.DetectorTemperature() &&
         m_Device->Kind == kDeviceKindLibrarySpectrometer && m_Device->m_DeviceConfig->m_TecEnable != 0;
}

int32_t TSpectrometerThread::ScanMode() const {
  return HasDeviceManager() ? GetDeviceManager().ScanMode() : (m_Device ? m_Device->m_ScanMode : 0);
}

void TSpectrometerThread::Tick() {
  AssertGuiThread("TSpectrometerThread::Tick");
  if (m_Stopped || m_Device == nullptr) return;
  UpdateProgress();
  // A tick of the slow rest stands for the ten short ones a refresh waited for.
  const bool slow = m_Timer.Interval() == kTemperatureIntervalMs;
  // At the short interval an unrequested refresh comes on every tenth pass after the last one: the
  // count restarts at 0, is raised to 1 in the same pass and is found at 10 ten passes later. With
  // the temperature indicator off, only a request renews the status.
  if (m_RefreshRequested || (m_Indicators.DetectorTemperature() && (slow || m_Passes > 9))) {
    const TStatusText status = BuildStatus();
    m_StatusText = status.Html;
    m_View.ShowStatus(status.Html, status.Hint);
    m_RefreshRequested = false;
    m_Passes = 0;
  }
  ++m_Passes;
  m_Timer.SetInterval(!m_Measuring && TemperatureWatched() ? kTemperatureIntervalMs : kIntervalMs);
}

bool TSpectrometerThread::BarShown(int32_t topValue, int32_t scanMode) const {
  return topValue > 999 || scanMode == kScanModeStoreToRam;
}

void TSpectrometerThread::UpdateProgress() {
  m_Bar.Maximum = BarTopValue(m_CycleTime);
  if (BarShown(m_Bar.Maximum, ScanMode()) && m_Indicators.ProgressBar()) {
    m_Bar.Visible = true;
    if (m_Measuring) {
      // The bar jumps to full within the last 100 ms: with a maximum of 2000, 1900 is shown as it
      // is and 1901 as 2000. A start tick that lies ahead of the clock counts as 0.
      const int64_t elapsed = PanelClockMs() - m_Device->m_StartTick;
      m_Bar.Position =
          elapsed + 100 > m_Bar.Maximum ? m_Bar.Maximum : static_cast<int32_t>(std::max<int64_t>(elapsed, 0));
    } else if (m_Bar.Position > 0) {
      m_Bar.Position = 0;
    }
  } else {
    m_Bar.Visible = false;
  }
  m_View.ShowBar(m_Bar);
}

TStatusText TSpectrometerThread::BuildStatus() {
  return SpectrometerStatusText(TakeSpectrometerSnapshot(*m_Device, ScanMode(), m_Indicators));
}

// --- Simulated spectrometer ticker ------------------------------------------------------------------

TStatusText TSimDevicePanelThread::BuildStatus() {
  return SimulatedStatusText(TakeSpectrometerSnapshot(*m_Device, ScanMode(), Indicators()));
}

bool TSimDevicePanelThread::BarShown(int32_t topValue, int32_t) const { return topValue > 999; }

// --- Multiplexer ticker -----------------------------------------------------------------------------

TMultiplexerThread::TMultiplexerThread(TMultiplexerBase& multiplexer, TTickerView& view)
    : m_Multiplexer(multiplexer),
      m_View(view),
      m_Timer(
          kIntervalMs, [this] { Tick(); }, [this] { return Busy(); }) {}

TMultiplexerThread::~TMultiplexerThread() { Stop(); }

void TMultiplexerThread::Start() {
  m_Stopped = false;
  Kick();
}

void TMultiplexerThread::Stop() {
  m_Stopped = true;
  m_Timer.Stop();
}

void TMultiplexerThread::Kick() {
  if (!m_Stopped) m_Timer.Kick();
}

// The countdown and the bar move only during a round; at rest they show "---" and stand still.
bool TMultiplexerThread::Busy() const { return !m_Stopped && m_Running; }

void TMultiplexerThread::SetCycleTime(double ms) {
  m_CycleTime = ms;
  m_Bar.Maximum = BarTopValue(ms);
  Kick();
}

void TMultiplexerThread::StartRound() {
  m_StartTick = PanelClockMs();
  m_Position = 0;
  m_Running = true;
  Kick();
}

// m_Running is cleared before Kick, so a pass that follows shows the countdown as "---" and the
// bar at 0.
void TMultiplexerThread::StopRound() {
  m_Position = 0;
  m_Running = false;
  Kick();
}

// Tick draws m_Position before it recomputes it, so the maximum set here shows a full bar for one
// pass before the bar follows the new start tick.
void TMultiplexerThread::RestartRound() {
  m_Bar.Maximum = BarTopValue(m_CycleTime);
  m_Position = m_Bar.Maximum;
  m_StartTick = PanelClockMs();
  Kick();
}

void TMultiplexerThread::Tick() {
  AssertGuiThread("TMultiplexerThread::Tick");
  if (m_Stopped) return;
  // A move's settling holds up the sequence: its position and the time it has left, not the step's delay, which
  // ran out while it settled.
  const auto* switched = dynamic_cast<const TMuxSwitchBase*>(&m_Multiplexer);
  // A multiplexer that is not a TMuxSwitchBase has no settling to report and goes on to the
  // countdown.
  if (const auto settling = switched != nullptr ? switched->SettlingNow() : std::nullopt; settling && m_Running) {
    m_View.ShowSettlingPosition(settling->Position);
    m_View.ShowCountdown(SettlingText(settling->RemainingMs));
  } else {
    m_View.ShowCountdown(
        CountdownText(m_Multiplexer.SequencerEnabled(), m_Running, m_Multiplexer.RemainingStepDelay()));
  }
  m_Bar.Position = static_cast<int32_t>(std::clamp<int64_t>(m_Position, 0, m_Bar.Maximum));
  if (m_Running) m_Position = PanelClockMs() - m_StartTick;
  // Tested on the unrounded time: 999.7 ms gives a maximum of 1000 but no visible bar.
  m_Bar.Visible = m_CycleTime >= 1000;
  m_View.ShowBar(m_Bar);
}

}  // namespace lumetra8
