#include "apps/fwhm/FwhmCalc.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "SharedSource/PixelMath.h"
#include "SharedSource/Windows1252.h"
#include "files/FileStreams.h"
#include "files/SpectrumFileNames.h"
#include "ospirrad/Ospirrad.h"

namespace lumetra8::fwhm {

namespace {

// Entries whose half-maximum position lies this close to pixel 0 were never given one.
constexpr float kNoHalfMax = 0.001f;
// Spline steps per pixel for the centroid.
constexpr int32_t kCentroidSteps = 10;

std::string Formatted(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

}  // namespace

bool CountsAsPeak(const evalcore::TPeakRecord& entry) {
  return entry.Quality > 1.0f && std::fabs(entry.LeftHalfMax) > kNoHalfMax &&
         std::fabs(entry.RightHalfMax) > kNoHalfMax;
}

std::vector<TFwhmResult> SearchPeaks(const PlugSpectrumType& spectrum, int maxPeaks) {
  maxPeaks = std::clamp(maxPeaks, 0, kFwhmRows);
  // The wavelength and counts the centroid reads: zero beyond the searched pixels, where the
  // irradiance library sees no spectrum.
  auto block = std::make_unique<ospirrad::IrradSpectrumRecord>();
  std::vector<float> counts(kFwhmPixels, 0.0f);
  const auto& c = spectrum.WavelengthCoefficients;
  const auto lambda = [&c](float pixel) { return EvaluatePolynomial5(c, pixel); };
  const int stop = spectrum.MeasConfig.m_StopPixel;
  if (spectrum.ScanCount >= 1 && spectrum.Scans.size() >= spectrum.ScanCount && stop > 0) {
    const std::vector<double>& scan = spectrum.Scans[spectrum.ScanCount - 1];
    const int last = std::min({stop, kFwhmPixels - 1, static_cast<int>(scan.size()) - 1});
    for (int i = 0; i <= last; ++i) {
      counts[i] = static_cast<float>(scan[i]);
      block->X[i] = lambda(static_cast<float>(i));
      block->Y[i] = counts[i];
    }
  }

  std::array<evalcore::TPeakRecord, evalcore::kPeakRecordCount> table{};
  // A failing search keeps what the table holds so far.
  if (evalcore::findpeaks(maxPeaks, kFwhmCeiling, counts.data(), table.data()) >= 0)
    evalcore::splinepeaks(maxPeaks, counts.data(), table.data());

  std::vector<TFwhmResult> results;
  for (int e = 0; e < maxPeaks; ++e) {
    const evalcore::TPeakRecord& peak = table[e];
    if (!CountsAsPeak(peak)) continue;
    TFwhmResult result;
    result.PeakWavelength = static_cast<float>(lambda(peak.Position));
    result.Intensity = peak.Intensity;
    result.Fwhm = static_cast<float>(lambda(peak.RightHalfMax) - lambda(peak.LeftHalfMax));
    double o1 = 0, o2 = 0, o3 = 0, o4 = 0, o5 = 0, centroid = 0, o7 = 0;
    const int16_t status = ospirrad::Radio_GetPeak(*block, lambda(static_cast<float>(peak.LeftBound)),
                                                   lambda(static_cast<float>(peak.RightBound)), kCentroidSteps, &o1,
                                                   &o2, &o3, &o4, &o5, &centroid, &o7);
    // A range without a centroid must not show a made-up one.
    if (status >= 0 && std::isfinite(centroid)) result.Centroid = centroid;
    results.push_back(result);
  }
  return results;
}

std::array<std::string, kFwhmColumns> ResultCells(const TFwhmResult& result) {
  return {Formatted("%7.3f", result.PeakWavelength), Formatted("%7.1f", result.Intensity),
          Formatted("%7.3f", result.Fwhm), result.Centroid ? Formatted("%7.3f", *result.Centroid) : std::string()};
}

std::string FwmText(const std::vector<std::array<std::string, kFwhmColumns>>& rows) {
  std::string text;
  for (const auto& row : rows) {
    if (row[0].empty()) break;
    text += row[0] + "     " + row[1] + "     " + row[2] + "     " + row[3] + "\r\n";
  }
  return Utf8ToWin1252(text);
}

bool WriteFwmFile(const std::filesystem::path& file, const std::string& text, std::string& error) {
  TAtomicFileWriter writer;
  if (writer.Open(file) && writer.Write(text.data(), text.size()) && writer.Commit()) return true;
  error = writer.Error();
  return false;
}

std::string ProposedFwmName(const std::string& deviceText) {
  std::string name = FileNamePart(deviceText) + ".fwm";
  const std::string extension = std::filesystem::path(name).extension().string();
  std::string upper = extension;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char ch) { return std::toupper(ch); });
  if (upper != ".FWM") name += ".fwm";
  return name;
}

std::string ChosenFwmName(const std::string& chosen) {
  if (std::filesystem::path(chosen).extension().string().find('.') == std::string::npos) return chosen + ".fwm";
  return chosen;
}

// ---- Worker ---------------------------------------------------------------------------------------

TCalcFwhm::TCalcFwhm() : m_Thread([this] { Run(); }) {}

TCalcFwhm::~TCalcFwhm() { Stop(); }

void TCalcFwhm::Stop() {
  {
    std::lock_guard lock(m_Lock);
    m_Stop = true;
    m_Work = false;
  }
  m_Wake.notify_all();
  if (m_Thread.joinable()) m_Thread.join();
}

void TCalcFwhm::SetDevice(TDevicePtr device) {
  std::lock_guard lock(m_Lock);
  m_Device = std::move(device);
}

TDevicePtr TCalcFwhm::Device() const {
  std::lock_guard lock(m_Lock);
  return m_Device;
}

bool TCalcFwhm::Start(int maxPeaks) {
  {
    std::lock_guard lock(m_Lock);
    if (!m_Device || m_Stop) return false;
    m_MaxPeaks = maxPeaks;
    m_Work = true;
  }
  m_Wake.notify_all();
  return true;
}

std::optional<std::vector<TFwhmResult>> TCalcFwhm::TakeResults() {
  std::lock_guard lock(m_Lock);
  std::optional<std::vector<TFwhmResult>> results = std::move(m_Mailbox);
  m_Mailbox.reset();
  return results;
}

bool TCalcFwhm::Busy() const {
  std::lock_guard lock(m_Lock);
  return m_Work || m_Running;
}

void TCalcFwhm::Run() {
  PlugSpectrumType spectrum;
  std::unique_lock lock(m_Lock);
  for (;;) {
    m_Wake.wait(lock, [this] { return m_Stop || m_Work; });
    if (m_Stop) return;
    m_Work = false;
    m_Running = true;
    const TDevicePtr device = m_Device;
    const int maxPeaks = m_MaxPeaks;
    lock.unlock();
    std::vector<TFwhmResult> results;
    if (device) {
      device->GetSpectrum(spectrum);
      results = SearchPeaks(spectrum, maxPeaks);
    }
    lock.lock();
    m_Running = false;
    if (!m_Stop) m_Mailbox = std::move(results);
  }
}

}  // namespace lumetra8::fwhm
