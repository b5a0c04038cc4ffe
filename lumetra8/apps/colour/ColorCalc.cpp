#include "apps/colour/ColorCalc.h"

#include <cmath>
#include <limits>

namespace lumetra8::colour {

TColourResults ComputeColour(const PlugSpectrumType& record, const colorsettings& settings) {
  TColourResults r;
  r.Settings = settings;
  r.Serial = FixedText(record.Identity.m_SerialNumber, sizeof record.Identity.m_SerialNumber);
  // The observer and illuminant of this copy, never the dialog's, so the values and their labels agree.
  const std::optional<std::array<float, 8>> values = TryColourValues(record, settings.observer, settings.illuminant);
  r.Computed = record.ScanCount > 0 && values.has_value();
  if (!values) r.Failure = ColourFailureReason(record, settings.observer, settings.illuminant);
  if (!r.Computed) {
    // Nothing here may pass for a colour: NaN in every value, no sample colour and no plane.
    for (auto& parameter : r.Settings.parameters) parameter.Value = std::numeric_limits<double>::quiet_NaN();
    return r;
  }
  const std::array<float, 8>& v = *values;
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
  const float dL = L - static_cast<float>(settings.LRef);
  const float da = a - static_cast<float>(settings.aRef);
  const float db = b - static_cast<float>(settings.bRef);
  p[kDL].Value = dL;
  p[kDa].Value = da;
  p[kDb].Value = db;
  p[kDE].Value = static_cast<float>(std::sqrt(double(dL) * dL + double(da) * da + double(db) * db));
  r.Sample = LabToColor(L, a, b);
  r.Plane.resize(size_t(kPlaneSize) * kPlaneSize * 3);
  uint8_t* pixel = r.Plane.data();
  for (int row = 0; row < kPlaneSize; ++row) {
    for (int column = 0; column < kPlaneSize; ++column) {
      const TPackedColour c = LabToColor(L, column - kPlaneSize / 2, kPlaneSize / 2 - row);
      *pixel++ = static_cast<uint8_t>(c & 0xFF);
      *pixel++ = static_cast<uint8_t>((c >> 8) & 0xFF);
      *pixel++ = static_cast<uint8_t>((c >> 16) & 0xFF);
    }
  }
  return r;
}

TColorCalc::TColorCalc(TDisplayHook displayHook) : m_DisplayHook(std::move(displayHook)) {
  m_Thread = std::thread([this] { Execute(); });
}

TColorCalc::~TColorCalc() { Close(); }

void TColorCalc::Close() {
  {
    std::lock_guard lock(m_Lock);
    m_Stop = true;
  }
  m_Wake.notify_all();
  if (m_Thread.joinable()) m_Thread.join();
}

void TColorCalc::StartLocked() {
  m_Work = true;
  m_Queued = true;
  m_Wake.notify_all();
}

bool TColorCalc::Submit(const PlugSpectrumType& record, const colorsettings& settings) {
  std::lock_guard lock(m_Lock);
  if (m_Work || m_Stop) return false;
  m_Record = record;
  m_Settings = settings;
  StartLocked();
  return true;
}

void TColorCalc::Recompute(const colorsettings& settings, std::optional<PlugSpectrumType> record) {
  std::lock_guard lock(m_Lock);
  if (m_Stop) return;
  if (m_Work) {
    m_PendingSettings = settings;
    if (record) m_PendingRecord = std::move(record);
    return;
  }
  if (record) m_Record = std::move(*record);
  m_Settings = settings;
  StartLocked();
}

TColourResults TColorCalc::TakeResults() {
  std::lock_guard lock(m_Lock);
  TColourResults results = m_Results;
  if (m_Queued) return results;  // the thread has not computed yet: the flag stays
  m_Work = false;
  if (m_PendingSettings && !m_Stop) {
    m_Settings = *m_PendingSettings;
    if (m_PendingRecord) m_Record = std::move(*m_PendingRecord);
    m_PendingSettings.reset();
    m_PendingRecord.reset();
    StartLocked();
  }
  return results;
}

TColourResults TColorCalc::Results() const {
  std::lock_guard lock(m_Lock);
  return m_Results;
}

PlugSpectrumType TColorCalc::Record() const {
  std::lock_guard lock(m_Lock);
  return m_Record;
}

bool TColorCalc::HasPending() const {
  std::lock_guard lock(m_Lock);
  return m_PendingSettings.has_value();
}

void TColorCalc::Execute() {
  for (;;) {
    PlugSpectrumType record;
    colorsettings settings;
    {
      std::unique_lock lock(m_Lock);
      m_Wake.wait(lock, [this] { return m_Queued || m_Stop; });
      if (m_Stop) return;
      // The record stays as it is until TakeResults: a copy keeps the lock short for saves.
      record = m_Record;
      settings = m_Settings;
    }
    TColourResults results = ComputeColour(record, settings);
    {
      std::lock_guard lock(m_Lock);
      m_Results = std::move(results);
      m_Queued = false;
      if (m_Stop) return;
    }
    if (m_DisplayHook) m_DisplayHook();
  }
}

}  // namespace lumetra8::colour
