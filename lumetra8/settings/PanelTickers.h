#pragma once
// The status tickers of the device panels. Each refreshes its panel's progress bar, status text or
// sequencer countdown every 100 ms from a timer on the GUI thread, so the device's counters,
// temperature and buffer figures and its dark check are read on the thread that writes them. They tick
// only while what they show can change (a measurement, a round, a countdown, a cooled detector's
// temperature) and rest otherwise; the events that change it kick them. Tests call Tick() directly.
// Elapsed times come from the platform clock.

#include <QObject>

#include <cstdint>
#include <optional>
#include <string>

#include "settings/PanelLogic.h"
#include "SharedSource/RestingTimer.h"

namespace lumetra8 {

class TMultiplexerBase;
class TScopeDeviceBase;

// What a ticker changes on its panel.
class TTickerView {
 public:
  virtual ~TTickerView() = default;
  virtual void ShowBar(const TBarState& bar) = 0;
  // Text of the status label; the hint changes only when given.
  virtual void ShowStatus(const std::string& html, const std::optional<std::string>& hint) {
    (void)html;
    (void)hint;
  }
  virtual void ShowCountdown(const std::string& text) { (void)text; }
  // The position an accessory's move settles at, shown as its channel while it settles.
  virtual void ShowSettlingPosition(int32_t position) { (void)position; }
};

// Milliseconds of the platform clock.
int64_t PanelClockMs();

// The spectrometer panel's ticker.
class TSpectrometerThread : public QObject {
  Q_OBJECT

 public:
  static constexpr int kIntervalMs = 100;
  // At rest only a cooled detector's temperature changes; it was refreshed every tenth tick anyway.
  static constexpr int kTemperatureIntervalMs = 1000;

  TSpectrometerThread(TScopeDeviceBase& device, TTickerView& view);
  ~TSpectrometerThread() override;

  void Start();
  // Stops ticking; the ticker touches neither device nor view afterwards.
  void Stop();
  // Whether the ticker is on (started and not stopped), ticking or resting.
  bool Running() const { return !m_Stopped; }
  // Whether its timer runs now: false at rest.
  bool Ticking() const { return m_Timer.Ticking(); }
  int Interval() const { return m_Timer.Interval(); }
  // One pass: the bar, then the status text when a refresh is due.
  void Tick();

  void RequestRefresh() {
    m_RefreshRequested = true;
    Kick();
  }
  bool RefreshRequested() const { return m_RefreshRequested; }
  void SetIndicators(const IndicatorFlags& flags) {
    m_Indicators = flags;
    Kick();
  }
  const IndicatorFlags& Indicators() const { return m_Indicators; }
  void SetCycleTime(double ms) {
    m_CycleTime = ms;
    Kick();
  }
  double CycleTime() const { return m_CycleTime; }
  void SetMeasuring(bool measuring) {
    m_Measuring = measuring;
    Kick();
  }
  bool Measuring() const { return m_Measuring; }
  void SetPosition(int32_t position) {
    m_Bar.Position = position;
    Kick();
  }
  const TBarState& Bar() const { return m_Bar; }
  const std::string& StatusText() const { return m_StatusText; }

 protected:
  virtual TStatusText BuildStatus();
  // Whether the bar shows for this top value and scan mode (the progress indicator aside).
  virtual bool BarShown(int32_t topValue, int32_t scanMode) const;
  // Whether the status shows a temperature that changes at rest.
  virtual bool TemperatureWatched() const;
  int32_t ScanMode() const;

  TScopeDeviceBase* m_Device;

 private:
  void UpdateProgress();
  void Kick();
  bool Busy() const;

  TTickerView& m_View;
  TRestingTimer m_Timer;
  bool m_RefreshRequested = true;
  bool m_Stopped = false;
  IndicatorFlags m_Indicators;
  std::string m_StatusText;
  bool m_Measuring = false;
  double m_CycleTime = 0;
  int32_t m_Passes = 0;
  TBarState m_Bar;
};

// The simulated spectrometer panel's ticker: another status text and bar condition.
class TSimDevicePanelThread : public TSpectrometerThread {
  Q_OBJECT

 public:
  using TSpectrometerThread::TSpectrometerThread;

 protected:
  TStatusText BuildStatus() override;
  bool BarShown(int32_t topValue, int32_t scanMode) const override;
  bool TemperatureWatched() const override { return false; }
};

// The accessory panel's ticker: the countdown to the next sequencer switch and the round's bar.
class TMultiplexerThread : public QObject {
  Q_OBJECT

 public:
  static constexpr int kIntervalMs = 100;

  TMultiplexerThread(TMultiplexerBase& multiplexer, TTickerView& view);
  ~TMultiplexerThread() override;

  void Start();
  void Stop();
  bool Ticking() const { return m_Timer.Ticking(); }
  void Tick();
  // The sequencer or its step delay changed: the countdown follows within one interval.
  void Kick();

  void SetCycleTime(double ms);
  double CycleTime() const { return m_CycleTime; }
  // Measuring started: a round from now; stopped: position 0, not running.
  void StartRound();
  void StopRound();
  // New data: the bar full for one refresh, the next round from now.
  void RestartRound();
  bool Running() const { return m_Running; }
  const TBarState& Bar() const { return m_Bar; }

 private:
  bool Busy() const;

  TMultiplexerBase& m_Multiplexer;
  TTickerView& m_View;
  TRestingTimer m_Timer;
  bool m_Stopped = false;
  double m_CycleTime = 0;
  int64_t m_StartTick = 0;
  int64_t m_Position = 0;
  bool m_Running = false;
  TBarState m_Bar;
};

}  // namespace lumetra8
