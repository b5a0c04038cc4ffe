#pragma once
// The board- and detector-specific rules of a library spectrometer, free of the device object so that
// each can be checked on its own: board codes and names, integration-time limits, cycle time, the
// non-linearity correction, one auto-configuration step, PWM limits and the temperature polynomials.
// Plain C++, no Qt, no device library calls.

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "quorix.h"

namespace lumetra8 {

// Four-digit board code of a board type from OSP_GetDeviceType (1..4): 666 + type, which is also the
// board's USB product id in hexadecimal. Empty for other types.
std::string BoardCodeOf(int32_t deviceType);
// Name of the board type for the log: "DU4100", "QB4050", "VE4300", "ZO4200", else "Unknown".
std::string BoardTypeName(int32_t deviceType);

// A version word as the library reports it, major number in the top byte: bytes major first.
using TVersionBytes = std::array<uint8_t, 4>;
TVersionBytes VersionBytes(uint32_t word);

// The lowest time a fast-readout detector allows on the larger boards. `message` stays empty unless
// the fast-readout firmware does not fit the pixel count; it then holds the text for the user.
struct TFastReadout {
  float ms = 1.05f;
  std::string message;
};
TFastReadout FastReadoutTime(const TVersionBytes& fpga, const TVersionBytes& firmware, uint16_t pixelCount,
                             const std::string& friendlyId);

struct TShortestTimeInput {
  uint8_t detectorType = 0;
  std::string boardCode;
  TVersionBytes fpga{};
  TVersionBytes firmware{};
  uint16_t pixelCount = 0;
  std::string friendlyId;
  float sensorLowest = 2;    // the sensor table's lowest integration time
  uint16_t strobe = 0;       // strobe control of the active configuration (flashes per scan)
  float frequencyLimit = 0;  // highest flash rate of the lamp, Hz
};
// Shortest integration time (ms) of an active device; `message` as for FastReadoutTime.
TFastReadout ShortestIntegrationTime(const TShortestTimeInput& in);

// Readout time (ms) one scan adds to its integration time, by detector type.
double ReadoutTime(uint8_t detectorType, double workingIntegrationTime);

// Clamps the PWM output to what the boards accept: 500..300000 Hz, at most 100 %.
uint32_t ClampPwmFrequency(uint32_t hz);
uint8_t ClampPwmDutyCycle(uint32_t percent);

// fit0 + fit1 v + ... + fit4 v^4.
double Polynomial5(const std::array<float, 5>& fit, double v);

// The non-linearity fit of a device configuration.
struct TNonLinearityFit {
  std::array<double, 8> c{};
  double lowCounts = 0;
  double highCounts = 0;
};
TNonLinearityFit NonLinearityFitOf(const DeviceConfigType& config);
// Divides each value of pixels first..last (cut to the spans) by the fit at its dark-corrected value;
// factors within 0.0001 of 0 leave the value as measured.
void CorrectNonLinearity(std::span<double> scan, std::span<const double> dark, const TNonLinearityFit& fit, int first,
                         int last);

// One step of the automatic choice of integration time and averages.
struct TAutoConfigureState {
  int iteration = 0;
  float rememberedPeak = 0;
};
struct TAutoConfigureInput {
  double integrationTime = 0;  // working integration time, ms
  double shortest = 0;
  double longest = 0;
  double peak = -999;  // highest value of the working range in the last scan
  bool saturated = false;
  int autoConfIntTimeMs = 500;  // the option "Options\AutoConfIntTime"
  // Dark level under the peak; asked for only when the step needs it.
  std::function<double()> darkLevel;
};
struct TAutoConfigureStep {
  bool done = false;
  double integrationTime = 0;
  int averages = 0;     // 0: unchanged
  std::string message;  // information for the user, when the limits were reached
};
TAutoConfigureStep AutoConfigureStep(TAutoConfigureState& state, const TAutoConfigureInput& in,
                                     const std::string& friendlyName);

// True when a measurement configuration fits a detector of `pixelCount` pixels (and the 4096-value
// blocks): first <= last < min(pixelCount, 4096).
bool MeasConfigFits(const MeasConfigType& meas, uint32_t pixelCount);
// min(pixelCount, 4096): how far loops over per-pixel blocks may go.
int PixelLimit(uint32_t pixelCount);

}  // namespace lumetra8
