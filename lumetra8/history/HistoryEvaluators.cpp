#include "history/HistoryEvaluators.h"

#include <cmath>

#include "SharedSource/PixelMath.h"
#include "host/Devices.h"

namespace lumetra8 {

namespace {
// Spectra of finished evaluations, kept by each thread for the next: a formula of three devices took
// and gave back some 400 KB per pass, and the allocator handed that back to the system each time,
// which stops every processor for a moment (the formula channel is triggered by every device).
thread_local std::vector<std::unique_ptr<THistorySpectrum>> t_Spare;
}  // namespace

THistoryExpressionContext::~THistoryExpressionContext() {
  for (auto& [index, spectrum] : m_Read)
    if (spectrum && t_Spare.size() < 16) t_Spare.push_back(std::move(spectrum));
}

const THistorySpectrum* THistoryExpressionContext::Device(double n) const {
  if (m_Devices == nullptr || !std::isfinite(n)) return nullptr;
  const double rounded = std::nearbyint(n);  // the default rounding mode: ties to even
  if (rounded < 1 || rounded > 1e6) return nullptr;
  const int index = int(rounded) - 1;
  auto& slot = m_Read[index];
  if (!slot) {
    const TDevicePtr device = m_Devices->GetItem(index);
    if (!device) return nullptr;
    if (t_Spare.empty()) {
      slot = std::make_unique<THistorySpectrum>();
    } else {
      slot = std::move(t_Spare.back());
      t_Spare.pop_back();
    }
    LoadHistorySpectrum(*device, m_Mode, *slot);
  }
  return slot.get();
}

double HistoryLog(double x) { return std::log(x); }

double HistoryDetTemp(const THistoryExpressionContext& context, double n) {
  const auto* d = context.Device(n);
  return d != nullptr ? double(d->Spectrum.DetectorTemp) : 0;
}

double HistoryBrdTemp(const THistoryExpressionContext& context, double n) {
  const auto* d = context.Device(n);
  return d != nullptr ? double(d->Spectrum.BoardTemp) : 0;
}

double HistoryM(const THistoryExpressionContext& context, double n, double w) {
  const auto* d = context.Device(n);
  if (d == nullptr || !d->HasScans()) return 0;
  const auto& wl = d->Spectrum.Wavelength;
  int status = 0;
  const float p = FindFractionalPixel(wl, d->First, std::min<int>(d->Last, int(wl.size()) - 1), status, w);
  if (status < 0) return 0;
  return InterpolateAtPixel(d->Values, status, p);
}

double HistoryWavVal(const THistoryExpressionContext& context, double n, double w) { return HistoryM(context, n, w); }

}  // namespace lumetra8
