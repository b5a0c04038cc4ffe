/*
 * Computes limits, timings and corrections that depend on a spectrometer's board and detector,
 * from values handed in and without touching a device. ShortestIntegrationTime relies on
 * FastReadoutTime for the fast detectors on the larger boards, and NonLinearityFitOf unpacks the
 * coefficients that CorrectNonLinearity evaluates pixel by pixel. AutoConfigureStep makes one move
 * of a search: the caller measures, passes in the peak, uses the returned time for the next scan
 * and calls again with the same state until the step is done. Nothing is remembered here between
 * calls; the search's progress lives in the caller's state record.
 */
#include "devices/HWDeviceRules.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "SharedSource/records/CorrectionSettings.h"

namespace lumetra8 {

// Type 1 gives "0667" and type 4 "0670", so the codes "0668" and "0669" tested elsewhere are types
// 2 and 3. The range check also keeps the text at four digits, well inside the buffer.
std::string BoardCodeOf(int32_t deviceType) {
  if (deviceType < 1 || deviceType > 4) return {};
  char code[8];
  std::snprintf(code, sizeof code, "%04d", 666 + deviceType);
  return code;
}

std::string BoardTypeName(int32_t deviceType) {
  switch (deviceType) {
    case 1:
      return "DU4100";
    case 2:
      return "QB4050";
    case 3:
      return "VE4300";
    case 4:
      return "ZO4200";
    default:
      return "Unknown";
  }
}

// 0x01026402 becomes {1, 2, 100, 2}; the byte at index 2, here 100, is the one FastReadoutTime
// reads.
TVersionBytes VersionBytes(uint32_t word) {
  return {static_cast<uint8_t>(word >> 24), static_cast<uint8_t>(word >> 16), static_cast<uint8_t>(word >> 8),
          static_cast<uint8_t>(word)};
}

namespace {

std::string VersionText(const TVersionBytes& v) {
  char text[32];
  std::snprintf(text, sizeof text, "%d.%d.%d.%d", v[0], v[1], v[2], v[3]);
  return text;
}

}  // namespace

// The third version byte encodes the readout time: 100..204 stands for 0.00..1.04 ms. When the
// byte is outside that range, or FPGA and firmware disagree on it, the default of 1.05 ms is
// returned without a message.
TFastReadout FastReadoutTime(const TVersionBytes& fpga, const TVersionBytes& firmware, uint16_t pixelCount,
                             const std::string& friendlyId) {
  TFastReadout result;
  const int n = fpga[2];
  if (n < 100 || n > 204 || n != firmware[2]) return result;
  // The firmware's fast readout is built for one pixel count: its time must match that count's.
  const double x = (n - 100) / 100.0;
  // For 2048 pixels this is (2088 / 2 + 4) / 1000 = 1.048 ms. Version byte 204 gives 1.04, which
  // is 0.008 away and accepted. The tiny extra in the tolerance keeps a difference of exactly 0.01
  // from failing through rounding.
  const double expected = ((pixelCount + 40) / 2.0 + 4) / 1000.0;
  if (std::fabs(x - expected) <= 0.01 + 1e-9) {
    result.ms = static_cast<float>(x);
    return result;
  }
  // On a mismatch the time stays at the default 1.05 ms; the message is the only sign of it.
  result.message =
      "Fast Readout firmware and FPGA version loaded, but Nr of Pixels \n"
      "setting does not match for channel \n" +
      friendlyId + "\n" + "Please contact Quelmar about how this problem can be solved. \n" + "Current settings: \n" +
      "FPGA version     = " + VersionText(fpga) + "\n" + "Firmware version = " + VersionText(firmware) + "\n" +
      "Nr of Pixels     = " + std::to_string(pixelCount);
  return result;
}

// The detector sets a first limit, which the strobe can only raise: 10 flashes at a limit of 1000
// Hz need 10 ms. A frequency limit of 0 skips the strobe test and so avoids a division by zero.
TFastReadout ShortestIntegrationTime(const TShortestTimeInput& in) {
  const bool smallBoard = in.boardCode == "0668" || in.boardCode == "0669";
  TFastReadout result;
  switch (in.detectorType) {
    case 3:
    case 10:
      if (smallBoard)
        result.ms = 1.05f;
      else
        result = FastReadoutTime(in.fpga, in.firmware, in.pixelCount, in.friendlyId);
      break;
    case 4:
      result.ms = smallBoard || in.firmware[1] > 24 ? 0.01f : 0.52f;
      break;
    default:
      result.ms = in.sensorLowest;
  }
  // A pulsed lamp cannot flash faster than its limit: the strobe's flashes must fit the time.
  if (in.strobe != 0 && in.frequencyLimit > 0)
    result.ms = std::max(result.ms, static_cast<float>(in.strobe * 1000.0 / in.frequencyLimit));
  return result;
}

double ReadoutTime(uint8_t detectorType, double it) {
  switch (detectorType) {
    case 1:
      return 0.6;
    case 2:
      return 2.2;
    case 3:
    case 10:
      return 1.11;
    case 4:
      return 1.1;
    // The factor counts whole exposures: an exposure of 1 ms gives trunc(4.6961) = 4, so 4 ms, and
    // 2 ms gives trunc(2.848) = 2, again 4 ms. Zero or negative times take the fixed value and
    // never reach the division.
    case 5:
      // Short exposures wait for the sensor's fixed readout frame.
      if (it < 3.71 && it > 0) return it * std::trunc((it + 3.6961) / it);
      return 3.71;
    case 6:
      return 0.14;
    case 7:
      return 0.17;
    case 8:
      return 1.2;
    case 9:
      return 2.17;
    default:
      return 0;
  }
}

uint32_t ClampPwmFrequency(uint32_t hz) { return std::clamp<uint32_t>(hz, 500, 300000); }
// The minimum is taken before narrowing to eight bits: 300 gives 100, where a bare cast would wrap
// to 44.
uint8_t ClampPwmDutyCycle(uint32_t percent) { return static_cast<uint8_t>(std::min<uint32_t>(percent, 100)); }

// Horner's scheme, starting at the highest coefficient: fit {1, 2, 0, 0, 0} at v = 3 ends as 2 * 3
// + 1 = 7.
double Polynomial5(const std::array<float, 5>& fit, double v) {
  double result = 0;
  for (int i = 4; i >= 0; --i) result = result * v + fit[i];
  return result;
}

TNonLinearityFit NonLinearityFitOf(const DeviceConfigType& config) {
  TNonLinearityFit fit;
  // The block is packed: copy the doubles out by byte offset instead of addressing them.
  const uint8_t* detector = reinterpret_cast<const uint8_t*>(&config) + offsetof(DeviceConfigType, m_Detector);
  // The sizes are written out here and not taken from the fields, so a changed type or length in
  // DetectorType must be repeated in these copies.
  std::memcpy(fit.c.data(), detector + offsetof(DetectorType, m_NonLinearityFit), sizeof(double) * 8);
  std::memcpy(&fit.lowCounts, detector + offsetof(DetectorType, m_NonLinearityLowCounts), sizeof(double));
  std::memcpy(&fit.highCounts, detector + offsetof(DetectorType, m_NonLinearityHighCounts), sizeof(double));
  return fit;
}

namespace {

double Evaluate(const TNonLinearityFit& fit, double x) {
  double y = 0;
  for (int i = 7; i >= 0; --i) y = y * x + fit.c[i];
  return y;
}

}  // namespace

void CorrectNonLinearity(std::span<double> scan, std::span<const double> dark, const TNonLinearityFit& fit, int first,
                         int last) {
  // Outside lowCounts..highCounts the factor is held at the value of the nearer end, because a
  // polynomial of degree seven can run off quickly beyond its fitted range.
  const double low = Evaluate(fit, fit.lowCounts);
  const double high = Evaluate(fit, fit.highCounts);
  // An empty scan or dark makes this -1, and the loop does not run.
  const int end = std::min<int>({last, static_cast<int>(scan.size()) - 1, static_cast<int>(dark.size()) - 1});
  for (int p = std::max(first, 0); p <= end; ++p) {
    // The fit was made on counts of the 16-bit converter: a quarter of the 18-bit value.
    const double x = (scan[p] - dark[p]) * 0.25;
    const double y = x < fit.lowCounts ? low : x > fit.highCounts ? high : Evaluate(fit, x);
    if (std::fabs(y) > 0.0001) scan[p] /= y;
  }
}

namespace {

std::string TwoDecimals(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", v);
  return text;
}

}  // namespace

// Tests the two time limits first, then the target window, and only then picks a new time. A
// search that ends in those tests leaves averages at 0, meaning unchanged. A new search needs a
// fresh state, since both the iteration count and the remembered peak steer later steps.
TAutoConfigureStep AutoConfigureStep(TAutoConfigureState& state, const TAutoConfigureInput& in,
                                     const std::string& friendlyName) {
  TAutoConfigureStep step;
  state.iteration += 1;
  // The window the peak must reach widens the longer the search takes.
  double lower = 56000, upper = 60000;
  if (state.iteration > 5) lower = 52000;
  // Later lines override earlier ones: try 12 accepts 48000..62000, and try 25 accepts
  // 40000..62000, because the upper bound set here stays.
  if (state.iteration > 10) lower = 48000, upper = 62000;
  if (state.iteration > 20) lower = 40000;
  if (state.iteration > 30) lower = 32000;

  double it = in.integrationTime;
  double peak = in.peak;
  if (it <= in.shortest + 0.0001 && (peak > 64000 || in.saturated)) {
    step.done = true;
    it = in.shortest;
    step.message = "Integration time for " + friendlyName + " has been set to the minimum which is " +
                   TwoDecimals(in.shortest) + " msec";
  } else if (it >= in.longest - 0.0001 && peak < 56000) {
    step.done = true;
    it = in.longest;
    step.message = "Integration time for " + friendlyName + " has been set to the maximum which is " +
                   TwoDecimals(in.longest) + " msec";
  } else if (lower < peak && peak < upper && !in.saturated) {
    step.done = true;
  }

  if (!step.done) {
    // A clipped peak says nothing about how far the light is over range, so the time is cut to a
    // third instead of scaled. The peak is remembered for later steps, and a search still clipping
    // after 40 tries is ended.
    if (in.saturated || peak > 64000) {
      state.rememberedPeak = static_cast<float>(peak);
      it = std::max(it / 3, in.shortest);
      step.done = state.iteration > 40;
    } else if (peak < 4000) {
      it = std::min(it * 5, in.longest);
    } else {
      double target = 58000;
      const double dark = in.darkLevel ? in.darkLevel() : 0;
      // Handles detectors that saturate below 64000: a remembered peak of 50000 lowers the target
      // to 45000. A current peak already above that ends the search.
      if (state.rememberedPeak > 0 && state.rememberedPeak <= 64000) {
        // Below a saturated try, aim a tenth under the peak it saw.
        target = state.rememberedPeak - state.rememberedPeak / 10;
        if (target < peak) {
          peak = target;
          step.done = true;
        }
      }
      // With no dark level, a peak of 29000 at 10 ms and a target of 58000 gives 20 ms.
      if (peak != 0) it = std::clamp((target - dark) * it / peak, in.shortest, in.longest);
    }
    // Fills the configured total time with scans: 500 ms at 20 ms each gives 25 averages. At 2 ms
    // the 250 is cut to 100, and at 2000 ms the rounded 0 is raised to 1.
    const double averages = it > 0 ? std::nearbyint(in.autoConfIntTimeMs / it) : 100;
    step.averages = static_cast<int>(std::clamp(averages, 1.0, 100.0));
  }
  step.integrationTime = it;
  return step;
}

// The minimum is taken while the value is still unsigned, so a huge count cannot turn negative in
// the cast.
int PixelLimit(uint32_t pixelCount) { return static_cast<int>(std::min<uint32_t>(pixelCount, kMaxPixels)); }

bool MeasConfigFits(const MeasConfigType& meas, uint32_t pixelCount) {
  const uint16_t first = meas.m_StartPixel, last = meas.m_StopPixel;
  return first <= last && last < PixelLimit(pixelCount);
}

}  // namespace lumetra8
