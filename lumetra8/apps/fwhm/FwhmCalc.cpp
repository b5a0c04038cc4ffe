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
// How far above the line under a peak, in noise deviations, its pixels weigh in its centroid.
constexpr double kCentroidNoiseLevels = 5;

// The pixels searched: the measurement's start pixel to its stop pixel, within the buffers and the scan.
struct TSearched {
  int First = 0;
  int Last = -1;  // below First: nothing searched
};

// Both half-maximum crossings lie within the searched pixels: before the first and past the last the
// buffer holds zeros, so a crossing found there is the end of the data, not the peak's flank.
bool HalfMaximaInside(const evalcore::TPeakRecord& peak, const TSearched& searched) {
  return searched.Last >= searched.First + 1 && peak.LeftHalfMax >= static_cast<float>(searched.First) &&
         peak.RightHalfMax <= static_cast<float>(searched.Last);
}

std::string Formatted(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// The centroid of a listed peak, of its counts above the straight line between the counts at its two
// bounds: a dark offset or a sloping background would otherwise weigh every pixel of the range and
// pull the centroid towards the middle of the range (an offset of 10 counts moved a peak's centroid by
// 100 nm). What falls below that line weighs nothing, and so does the noise beyond the peak's flanks:
// only the pixels around the top that stand above the line by more than the noise weigh (the line
// runs through the lowest noise at the bounds, so the noise between would weigh like an offset).
// Nothing for a peak whose half maximum lies beyond the searched pixels: its flank is cut, so its
// centroid is unknown.
template <class Lambda>
std::optional<double> Centroid(ospirrad::IrradSpectrumRecord& block, const std::vector<float>& counts,
                               const evalcore::TPeakRecord& peak, const TSearched& searched, const Lambda& lambda) {
  if (!HalfMaximaInside(peak, searched)) return std::nullopt;
  // Bounds beyond the searched pixels (the unused ends of the buffer) end at the first or last one.
  const int left = std::clamp(peak.LeftBound, searched.First, searched.Last);
  const int right = std::clamp(peak.RightBound, searched.First, searched.Last);
  if (right <= left) return std::nullopt;
  const double a = counts[size_t(left)], b = counts[size_t(right)];
  const auto above = [&](int i) { return double(counts[size_t(i)]) - (a + (b - a) * (i - left) / (right - left)); };
  // The search's own noise: its quality is the prominence over the noise.
  const double noise = peak.Quality > 0 ? double(peak.Prominence) / double(peak.Quality) : 1.0;
  const double level = kCentroidNoiseLevels * (std::isfinite(noise) ? noise : 1.0);
  const int top = std::clamp(static_cast<int>(std::lround(peak.Position)), left, right);
  int from = top, to = top;
  while (from > left && above(from - 1) > level) --from;
  while (to < right && above(to + 1) > level) ++to;
  for (int i = left; i <= right; ++i) block.Y[i] = i >= from && i <= to ? std::max(0.0, above(i)) : 0.0;
  double o1 = 0, o2 = 0, o3 = 0, o4 = 0, o5 = 0, centroid = 0, o7 = 0;
  const int16_t status =
      ospirrad::Radio_GetPeak(block, lambda(static_cast<float>(left)), lambda(static_cast<float>(right)),
                              kCentroidSteps, &o1, &o2, &o3, &o4, &o5, &centroid, &o7);
  for (int i = left; i <= right; ++i) block.Y[i] = counts[size_t(i)];
  // A range without a centroid must not show a made-up one.
  if (status < 0 || !std::isfinite(centroid)) return std::nullopt;
  return centroid;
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
  // The pixels before the start pixel were not measured: the device leaves them zero (or as an earlier
  // measurement left them), so they are searched as little as those past the stop pixel.
  TSearched searched;
  if (spectrum.ScanCount >= 1 && spectrum.Scans.size() >= spectrum.ScanCount && stop > 0) {
    const std::vector<double>& scan = spectrum.Scans[spectrum.ScanCount - 1];
    searched.First = spectrum.MeasConfig.m_StartPixel;
    searched.Last = std::min({stop, kFwhmPixels - 1, static_cast<int>(scan.size()) - 1});
    for (int i = searched.First; i <= searched.Last; ++i) {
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
    if (HalfMaximaInside(peak, searched))
      result.Fwhm = static_cast<float>(lambda(peak.RightHalfMax) - lambda(peak.LeftHalfMax));
    result.Centroid = Centroid(*block, counts, peak, searched, lambda);
    results.push_back(result);
  }
  return results;
}

std::array<std::string, kFwhmColumns> ResultCells(const TFwhmResult& result) {
  return {Formatted("%7.3f", result.PeakWavelength), Formatted("%7.1f", result.Intensity),
          result.Fwhm ? Formatted("%7.3f", *result.Fwhm) : std::string(kFwhmNotAvailable),
          result.Centroid ? Formatted("%7.3f", *result.Centroid) : std::string()};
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

TCalcFwhm::TCalcFwhm()
    : m_Worker(TCalcHandOver::Latest,
               [this](const int& maxPeaks, const std::atomic<bool>&) { return Search(maxPeaks); }) {}

void TCalcFwhm::SetDevice(TDevicePtr device) {
  std::lock_guard lock(m_Lock);
  m_Device = std::move(device);
}

TDevicePtr TCalcFwhm::Device() const {
  std::lock_guard lock(m_Lock);
  return m_Device;
}

bool TCalcFwhm::Start(int maxPeaks) { return Device() && m_Worker.Post(maxPeaks); }

std::optional<std::vector<TFwhmResult>> TCalcFwhm::TakeResults() {
  const auto results = m_Worker.Take();
  if (!results) return std::nullopt;
  return *results;
}

std::vector<TFwhmResult> TCalcFwhm::Search(int maxPeaks) {
  const TDevicePtr device = Device();
  if (!device) return {};
  device->GetSpectrum(m_Spectrum);
  return SearchPeaks(m_Spectrum, maxPeaks);
}

}  // namespace lumetra8::fwhm
