#include "calculations/colour/ColourValues.h"

#include <cmath>

#include "calculations/colour/ColourMath.h"
#include "chromcore/Chromcore.h"

namespace lumetra8::colour {

std::optional<std::array<float, 8>> TryColourValues(const PlugSpectrumType& record, int observer, int illuminant) {
  TVisibleSamples samples{};
  if (record.ScanCount > 0) samples = ResampleVisibleSpectrum(record);
  std::array<float, 8> v{};
  const auto call = observer == 1 ? &chromcore::Chromcore_GetAll_10 : &chromcore::Chromcore_GetAllParam;
  if (call(samples.data(), illuminant, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7]) != 0)
    return std::nullopt;
  return v;
}

std::string ColourFailureReason(const PlugSpectrumType& record, int observer, int illuminant) {
  if (const std::string tables = chromcore::TablesError(observer == 1 ? 1 : 0, illuminant); !tables.empty())
    return "The color tables cannot be used: " + tables;
  const TVisibleSamples samples = record.ScanCount > 0 ? ResampleVisibleSpectrum(record) : TVisibleSamples{};
  for (float v : samples)
    if (!std::isfinite(v)) return "The spectrum holds a value that is not a number between 380 and 780 nm.";
  return "The color library could not compute this spectrum.";
}

}  // namespace lumetra8::colour
