#include "apps/thinfilm/ThinCalc.h"

namespace lumetra8::thinfilm {

TThinCalc::TThinCalc(std::function<void()> notify)
    : m_Notify(std::move(notify)), m_Record(std::make_unique<thinvaluestype>()) {
  m_Fit.SetStopFlag(&m_Stop);
  m_Thread = std::thread([this] { Loop(); });
}

TThinCalc::~TThinCalc() { Stop(); }

void TThinCalc::Stop() {
  {
    std::lock_guard lock(m_Mutex);
    m_Stop.store(true);
  }
  m_Wake.notify_all();
  if (m_Thread.joinable()) m_Thread.join();
}

bool TThinCalc::LoadRecord(const thinvaluestype& window, const std::string& deviceName, const std::string& serial) {
  if (m_Stop.load()) return false;
  bool expected = false;
  if (!m_Work.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) return false;
  {
    std::lock_guard lock(m_Mutex);
    thinvaluestype& r = *m_Record;
    // The results are the thread's own: the run before's stay when this one gives none.
    const float thickness = r.thickness, fitquality = r.fitquality;
    const double spread = r.spread, prevSpread = r.prev_spread;
    TPixelArray model = r.model_refl;
    r = window;
    r.thickness = thickness;
    r.fitquality = fitquality;
    r.spread = spread;
    r.prev_spread = prevSpread;
    r.model_refl = model;
    m_DeviceName = deviceName;
    m_Serial = serial;
    m_Pending = true;
  }
  m_Wake.notify_one();
  return true;
}

std::optional<TThinResult> TThinCalc::TakeResult() {
  std::lock_guard lock(m_Mutex);
  std::optional<TThinResult> result = std::move(m_Mailbox);
  m_Mailbox.reset();
  return result;
}

void TThinCalc::Loop() {
  for (;;) {
    std::string deviceName, serial;
    {
      std::unique_lock lock(m_Mutex);
      m_Wake.wait(lock, [this] { return m_Pending || m_Stop.load(); });
      if (m_Stop.load()) return;
      m_Pending = false;
      deviceName = m_DeviceName;
      serial = m_Serial;
    }
    TThinResult result;
    TSearchChange change = TSearchChange::None;
    result.HasResult = m_Fit.Run(*m_Record, change);
    if (m_Stop.load()) return;
    result.Change = change;
    result.MatchDone = m_Fit.MatchDone();
    result.Messages = m_Fit.Messages();
    if (result.MatchDone) {
      result.Scanned.reserve(m_Fit.Scanned().size());
      for (int d : m_Fit.Scanned()) result.Scanned.emplace_back(d, m_Fit.FitqAt()[size_t(d)]);
    }
    result.Record = std::make_shared<const thinvaluestype>(*m_Record);
    result.DeviceName = std::move(deviceName);
    result.Serial = std::move(serial);
    {
      std::lock_guard lock(m_Mutex);
      m_Mailbox = std::move(result);
    }
    if (m_Notify) m_Notify();
  }
}

}  // namespace lumetra8::thinfilm
