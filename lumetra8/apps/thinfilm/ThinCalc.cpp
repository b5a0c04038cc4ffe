/*
 * Runs the thin-film fit on a worker and hands its results back by polling. LoadRecord offers a
 * copy of the window's record, Calculate fits it on the worker, and TakeResult fetches the
 * outcome. m_Record and m_Fit persist between runs and belong to Calculate, so other methods must
 * not touch them.
 */
#include "apps/thinfilm/ThinCalc.h"

namespace lumetra8::thinfilm {

TThinCalc::TThinCalc(std::function<void()> notify)
    : m_Record(std::make_unique<thinvaluestype>()),
      m_Worker(
          TCalcHandOver::Turns,
          [this](const TInput& input, const std::atomic<bool>& stop) { return Calculate(input, stop); },
          std::move(notify)) {}

// Returns false when the spectrum is not taken, for instance while a run is still going; it is not
// queued here for later.
bool TThinCalc::LoadRecord(const thinvaluestype& window, const std::string& deviceName, const std::string& serial) {
  // Checked first so that a skipped spectrum is not copied.
  if (m_Worker.Busy() || m_Worker.Stopped()) return false;
  auto input = std::make_shared<TInput>();
  input->Window = window;
  input->DeviceName = deviceName;
  input->Serial = serial;
  return m_Worker.Offer(std::move(input));
}

std::optional<TThinResult> TThinCalc::TakeResult() {
  const auto result = m_Worker.Take();
  if (!result) return std::nullopt;
  return *result;
}

TThinResult TThinCalc::Calculate(const TInput& input, const std::atomic<bool>& stop) {
  thinvaluestype& r = *m_Record;
  // The results are the thread's own: the run before's stay when this one gives none.
  const float thickness = r.thickness, fitquality = r.fitquality;
  const double spread = r.spread, prevSpread = r.prev_spread;
  TPixelArray model = r.model_refl;
  // This assignment overwrites the whole record, so the result fields saved above must be put back
  // after it.
  r = input.Window;
  r.thickness = thickness;
  r.fitquality = fitquality;
  r.spread = spread;
  r.prev_spread = prevSpread;
  r.model_refl = model;

  m_Fit.SetStopFlag(&stop);
  TThinResult result;
  TSearchChange change = TSearchChange::None;
  result.HasResult = m_Fit.Run(r, change);
  // Abandoned: the worker drops what a stopped run returns.
  if (stop.load()) return result;
  result.Change = change;
  result.MatchDone = m_Fit.MatchDone();
  result.Messages = m_Fit.Messages();
  if (result.MatchDone) {
    result.Scanned.reserve(m_Fit.Scanned().size());
    for (int d : m_Fit.Scanned()) result.Scanned.emplace_back(d, m_Fit.FitqAt()[size_t(d)]);
  }
  // A copy, because the next run overwrites m_Record while the receiver may still be reading this
  // result.
  result.Record = std::make_shared<const thinvaluestype>(r);
  result.DeviceName = input.DeviceName;
  result.Serial = input.Serial;
  return result;
}

}  // namespace lumetra8::thinfilm
