/*
 * Scales a spectrometer's newest scan by how far the light seen by its drift source has moved from
 * that source's reference. Process goes through the manager's devices; for each target with a
 * listed source, Init takes pointers into the source's spectrum and Apply walks the target's
 * pixels, looking up each wavelength in the source. Init must come first, and the source's record
 * must stay in place until Apply returns. Spare1 set to 1 marks a finished record, which Apply
 * then leaves alone. The processed event follows whether or not anything was corrected.
 */
#include "devices/MeasDataProcesser.h"

#include <algorithm>
#include <span>

#include "devices/DeviceManager.h"
#include "SharedSource/PixelMath.h"
#include "devices/ScopeDeviceBase.h"

namespace lumetra8 {

namespace {

// Differences of at most this many counts carry no signal to scale by.
constexpr float kLeastSignal = 0.001f;

// Value i of a table as the correction's single-precision arithmetic reads it; 0 outside the table.
float At(const std::vector<double>& table, int i) {
  return i >= 0 && static_cast<size_t>(i) < table.size() ? static_cast<float>(table[static_cast<size_t>(i)]) : 0.0f;
}

// Equal neighbours count as ordered, and so does a range with fewer than two entries.
bool NonDecreasing(const std::vector<double>& table, int first, int last) {
  last = std::min(last, static_cast<int>(table.size()) - 1);
  for (int i = std::max(first, 0); i < last; ++i)
    if (table[static_cast<size_t>(i) + 1] < table[static_cast<size_t>(i)]) return false;
  return true;
}

}  // namespace

void TDriftCorrection::Init(const PlugSpectrumType& source) {
  // Cleared first because the same object serves one source after another: after an early return
  // the pointers may still refer to the previous source, and this flag keeps Apply from using
  // them.
  m_Enabled = false;
  m_FirstPixel = source.MeasConfig.m_StartPixel;
  m_LastPixel = source.MeasConfig.m_StopPixel;
  if (source.Wavelength.empty() || source.ScanCount == 0 || source.Scans.size() < source.ScanCount) return;
  m_Enabled = true;
  m_Wavelengths = &source.Wavelength;
  // The newest scan is found through ScanCount, not the end of the vector, which may hold more
  // entries than are in use.
  m_LastScan = &source.Scans[source.ScanCount - 1];
  m_Reference = &source.Reference;
  m_Dark = &source.Dark;
  m_Ordered = NonDecreasing(source.Wavelength, m_FirstPixel, m_LastPixel);
  m_Cursor = m_FirstPixel;
  m_LastAsked = 0;
}

float TDriftCorrection::SourcePixel(double wavelength, int& status) {
  // A forward walk could step past a match in a table that falls somewhere, so an unordered one is
  // searched afresh for each wavelength.
  if (!m_Ordered) return FindFractionalPixel(*m_Wavelengths, m_FirstPixel, m_LastPixel, status, wavelength);
  // The walk only moves forward: a wavelength below the last one asked starts it again.
  if (wavelength < m_LastAsked) m_Cursor = m_FirstPixel;
  m_LastAsked = wavelength;
  return FindFractionalPixelFrom(*m_Wavelengths, m_FirstPixel, m_LastPixel, status, wavelength, m_Cursor);
}

void TDriftCorrection::Apply(PlugSpectrumType& target) {
  if (!m_Enabled || target.Wavelength.empty() || target.ScanCount == 0 || target.Scans.size() < target.ScanCount ||
      target.Spare1 == 1)
    return;
  const std::vector<double>& wavelengths = target.Wavelength;
  const int first = target.MeasConfig.m_StartPixel;
  const int last = std::min<int>(target.MeasConfig.m_StopPixel, static_cast<int>(wavelengths.size()) - 1);
  const float a = At(wavelengths, first);
  const float b = At(wavelengths, last);
  const float s0 = At(*m_Wavelengths, m_FirstPixel);
  const float s1 = At(*m_Wavelengths, m_LastPixel);
  if (b < s0 || a > b) return;
  // lo and hi bound the overlap: a target of 200..800 nm with a source of 300..1100 nm is
  // corrected between 300 and 800 nm.
  const float lo = std::max(a, s0);
  const float hi = std::min(b, s1);

  int status = 0;
  const float start = FindFractionalPixel(wavelengths, first, last, status, lo);
  if (status != 0) return;
  std::vector<double>& scan = target.Scans[target.ScanCount - 1];
  // Every table is read within its size: the walk reads raw values below these limits only.
  const int targetLimit = std::min({last, static_cast<int>(scan.size()) - 1, static_cast<int>(target.Dark.size()) - 1});
  const int sourceLimit = std::min({static_cast<int>(m_LastPixel), static_cast<int>(m_LastScan->size()) - 1,
                                    static_cast<int>(m_Reference->size()) - 1, static_cast<int>(m_Dark->size()) - 1});
  // Negative when one of the source's tables is empty; without this return the interpolation would
  // index before its start.
  if (sourceLimit < 0) return;
  const double* sourceScan = m_LastScan->data();
  const double* sourceReference = m_Reference->data();
  const double* sourceDark = m_Dark->data();
  // The walk is reset here as well as in Init, so one Init can serve several targets.
  m_Cursor = m_FirstPixel;
  m_LastAsked = 0;
  // The first pixel above lo, then every pixel below hi.
  for (int p = static_cast<int>(start) + 1; p <= last; ++p) {
    const float w = static_cast<float>(wavelengths[static_cast<size_t>(p)]);
    // Written as a negation so that a wavelength that is not a number also ends the loop.
    if (!(w < hi)) break;
    const float h = SourcePixel(w, status);
    if (status != 0) return;
    // A fractional pixel of 10.25 gives l = 10 and f = 0.25, a quarter of the way from pixel 10 to
    // 11. At the source's last usable pixel both neighbours are the same one, so nothing is read
    // beyond it.
    const int l = std::min(static_cast<int>(h), sourceLimit);
    const float f = h - static_cast<float>(static_cast<int>(h));
    const int next = std::min(l + 1, sourceLimit);
    const auto interpolate = [&](const double* table) {
      const float low = static_cast<float>(table[l]);
      return low + f * (static_cast<float>(table[next]) - low);
    };
    const float current = interpolate(sourceScan);
    const float ref = interpolate(sourceReference);
    const float dk = interpolate(sourceDark);
    if (p > targetLimit) continue;
    const float v = static_cast<float>(scan[static_cast<size_t>(p)]);
    const float d = static_cast<float>(target.Dark[static_cast<size_t>(p)]);
    // The correction works on signal above dark. With a source dark of 1000, reference 11000 and
    // current 9000, the factor is 10000 / 8000 = 1.25, so a target value of 5000 over a dark of
    // 1000 becomes 6000. Pixels with too little signal in any of the three stay as measured, which
    // also keeps the divisor above zero.
    if (current - dk > kLeastSignal && ref - dk > kLeastSignal && v - d > kLeastSignal)
      scan[static_cast<size_t>(p)] = d + (v - d) * (ref - dk) / (current - dk);
  }
  target.Spare1 = 1;
}

TMeasDataProcesser::TMeasDataProcesser(TDeviceManager& manager) : m_Manager(manager) {}

void TMeasDataProcesser::Process(void* sender, int32_t code) {
  if (m_Manager.DeviceCount() > 0 && code == 0) {
    for (int32_t i = 0; i < m_Manager.DeviceCount(); ++i) {
      TDeviceBase* device = m_Manager.GetDevice(i);
      if (!device->IsSpectrometer) continue;
      // The cast relies on the IsSpectrometer test just before it.
      auto& target = static_cast<TScopeDeviceBase&>(*device);
      // A spectrum corrected in an earlier round is not corrected again.
      if (target.DriftSourceIdentity.empty() || !target.m_ResultIsNew) continue;
      TDeviceBase* source = m_Manager.FindDeviceBySerial(target.DriftSourceIdentity);
      if (source == nullptr || !source->IsSpectrometer) continue;
      // Corrections run in list order, so a source that is itself a target earlier in the list is
      // used with its scan already corrected.
      m_DriftCorrection.Init(static_cast<TScopeDeviceBase&>(*source).m_Spectrum);
      m_DriftCorrection.Apply(target.m_Spectrum);
    }
  }
  // Outside the condition on purpose of the event's contract: listeners are told for nonzero codes
  // and an empty device list too.
  TDelegateList::InvokeValue(OnProcessed, sender, code);
}

}  // namespace lumetra8
