/*
 * Turns one spectrum record and one settings copy into colour values, reference differences, a
 * display colour and a plane image, and runs that work on a worker thread. ComputeColour needs no
 * shared state, as all it reads comes in as arguments. TColorCalc wraps the worker: Submit and
 * Recompute feed it input, the hook announces the end, and TakeResults collects the outcome and
 * frees the worker for the next turn.
 */
#include "apps/colour/ColorCalc.h"

#include <cmath>
#include <limits>

namespace lumetra8::colour {

TColourResults ComputeColour(const PlugSpectrumType& record, const colorsettings& settings) {
  TColourResults r;
  r.Settings = settings;
  r.Serial = FixedText(record.Identity.m_SerialNumber, sizeof record.Identity.m_SerialNumber);
  // The observer and illuminant of this copy, never the dialog's, so the values and their labels agree.
  const TColourOutcome outcome = ColourValues(record, settings.observer, settings.illuminant);
  r.Computed = outcome.Values.has_value();
  // A record without scans is no measurement yet: nothing to tell.
  if (record.ScanCount > 0) r.Failure = outcome.Failure;
  r.Warning = outcome.Warning;
  if (!r.Computed) {
    // Nothing here may pass for a colour: NaN in every value, no sample colour and no plane.
    for (auto& parameter : r.Settings.parameters) parameter.Value = std::numeric_limits<double>::quiet_NaN();
    return r;
  }
  const std::array<float, 8>& v = *outcome.Values;
  const float L = v[0], a = v[1], b = v[2];
  auto& p = r.Settings.parameters;
  p[kL].Value = L;
  p[kA].Value = a;
  p[kB].Value = b;
  p[kH].Value = v[3];
  p[kC].Value = v[4];
  p[kX].Value = v[5];
  p[kY].Value = v[6];
  p[kZ].Value = v[7];
  // The reference is narrowed to float before subtracting, so both sides have the same precision.
  // Differences of 3, 4 and 0 give a kDE of 5.
  const float dL = L - static_cast<float>(settings.LRef);
  const float da = a - static_cast<float>(settings.aRef);
  const float db = b - static_cast<float>(settings.bRef);
  p[kDL].Value = dL;
  p[kDa].Value = da;
  p[kDb].Value = db;
  p[kDE].Value = static_cast<float>(std::sqrt(double(dL) * dL + double(da) * da + double(db) * db));
  r.Sample = LabToColor(L, a, b);
  // 200 x 200 pixels of 3 bytes make 120000 bytes, exactly what the loops below write through the
  // raw pointer.
  r.Plane.resize(size_t(kPlaneSize) * kPlaneSize * 3);
  uint8_t* pixel = r.Plane.data();
  for (int row = 0; row < kPlaneSize; ++row) {
    for (int column = 0; column < kPlaneSize; ++column) {
      // Row 40, column 150 shows a* = 50 and b* = 60; rows count downwards while b* grows upwards.
      const TPackedColour c = LabToColor(L, column - kPlaneSize / 2, kPlaneSize / 2 - row);
      *pixel++ = static_cast<uint8_t>(c & 0xFF);
      *pixel++ = static_cast<uint8_t>((c >> 8) & 0xFF);
      *pixel++ = static_cast<uint8_t>((c >> 16) & 0xFF);
    }
  }
  return r;
}

TColorCalc::TColorCalc(TDisplayHook displayHook)
    : m_Worker(
          TCalcHandOver::Turns,
          [](const TColourInput& input, const std::atomic<bool>&) {
            return ComputeColour(input.Record, input.Settings);
          },
          std::move(displayHook)) {}

bool TColorCalc::Submit(const PlugSpectrumType& record, const colorsettings& settings) {
  // Checked first so that a skipped spectrum is not copied.
  if (m_Worker.Busy() || m_Worker.Stopped()) return false;
  return m_Worker.Offer(TColourInput{record, settings});
}

void TColorCalc::Recompute(const colorsettings& settings, std::optional<PlugSpectrumType> record) {
  // Settings and record change in one step, so a new record is never paired with old settings.
  m_Worker.Amend([&](TColourInput& input) {
    input.Settings = settings;
    if (record) input.Record = std::move(*record);
  });
}

TColourResults TColorCalc::TakeResults() {
  // Without results the caller gets a default object, whose Computed is false.
  const auto results = m_Worker.Release();
  return results ? *results : TColourResults{};
}

TColourResults TColorCalc::Results() const {
  const auto results = m_Worker.Latest();
  return results ? *results : TColourResults{};
}

PlugSpectrumType TColorCalc::Record() const {
  const auto input = m_Worker.Current();
  return input ? input->Record : PlugSpectrumType{};
}

}  // namespace lumetra8::colour
