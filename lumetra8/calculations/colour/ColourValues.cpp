/*
 * Turns the last scan of a spectrum record into eight colour values, or into a sentence telling
 * the user why there are none. The scan is resampled to 81 reflectance samples and tested for
 * usable pixels and sufficient coverage before the colour library is called. Each refusal returns
 * early with Failure set and Values empty, while Warning only ever accompanies values.
 */
#include "calculations/colour/ColourValues.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "calculations/colour/ColourMath.h"
#include "chromcore/Chromcore.h"

namespace lumetra8::colour {

namespace {

std::string Range(double from, double to, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f - %.*f nm", decimals, from, decimals, to);
  return text;
}

// Index of a wavelength among the 5 nm samples that begin at 380 nm: 400 nm gives 20 / 5 = 4 and
// 700 nm gives 320 / 5 = 64.
int SampleIndex(double nm) { return int(std::lround((nm - kColourFromNm) / 5)); }

}  // namespace

TColourOutcome ColourValues(const PlugSpectrumType& record, int observer, int illuminant) {
  TColourOutcome outcome;
  if (record.ScanCount == 0) {
    outcome.Failure = "The spectrum holds no scan to compute a color from.";
    return outcome;
  }
  const TVisibleResampling samples = ResampleVisible(record);
  if (!samples.Processed) {
    // From and To are filled only for a usable pixel range, so both still at 0 tells a range
    // failure from a scan that was refused.
    outcome.Failure = samples.From == 0 && samples.To == 0
                          ? "The spectrum's measured pixels lie outside its arrays: no color can be computed."
                          : "The last scan of the spectrum cannot be read as reflectance: no color can be computed.";
    return outcome;
  }
  // Zeros where the spectrometer does not see would pass for a black object: a spectrum that misses
  // part of the visible range gives no colour at all.
  const std::string covered = "The spectrometer covers " + Range(samples.From, samples.To, 1);
  if (samples.FirstMeasured < 0 || samples.FirstMeasured > SampleIndex(kColourNeededFromNm) ||
      samples.LastMeasured < SampleIndex(kColourNeededToNm)) {
    outcome.Failure = covered + "; the color values need at least " + Range(kColourNeededFromNm, kColourNeededToNm, 0) +
                      ". The color is not available.";
    return outcome;
  }
  std::array<float, 8> v{};
  const auto call = observer == 1 ? &chromcore::Chromcore_GetAll_10 : &chromcore::Chromcore_GetAllParam;
  if (call(samples.Samples.data(), illuminant, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7]) != 0) {
    // Looks for the cause only after a failed call. Table errors are asked for first, so they win
    // over a bad sample when both are present.
    if (const std::string tables = chromcore::TablesError(observer == 1 ? 1 : 0, illuminant); !tables.empty())
      outcome.Failure = "The color tables cannot be used: " + tables;
    else if (std::any_of(samples.Samples.begin(), samples.Samples.end(), [](float s) { return !std::isfinite(s); }))
      outcome.Failure = "The spectrum holds a value that is not a number between 380 and 780 nm.";
    else
      outcome.Failure = "The color library could not compute this spectrum.";
    return outcome;
  }
  outcome.Values = v;
  if (samples.FirstMeasured > 0 || samples.LastMeasured < kVisibleSamples - 1)
    outcome.Warning = covered + ", not all of the " + Range(kColourFromNm, kColourToNm, 0) +
                      " the color values are computed over: the part it does not cover counts as 0.";
  return outcome;
}

}  // namespace lumetra8::colour
