#include "devices/MultiplexChannel.h"

#include <utility>
#include <algorithm>

#include "SharedSource/DebugLog.h"
#include "devices/MultiplexerBase.h"
#include "devices/MultiplexerHost.h"
#include "devices/ProgramServices.h"
#include "SharedSource/spectrum/SpectrumConversions.h"
#include "files/SpectrumFileIO.h"

namespace lumetra8 {

namespace {
// Rounds on the channel's own position before a requested dark or reference is stored: the
// multiplexer and the light have settled by then.
constexpr int32_t kSaveRounds = 3;
constexpr int32_t kDetachedCycleTime = 999;

// A failed save is said on screen (and logged) as the spectrometer's own save says it.
bool SavedOrReported(const TFileResult& result, const std::string& what) {
  if (result) return true;
  ReportSaveFailure(what + " could not be saved: " + result.Message);
  return false;
}
}  // namespace

TMultiplexChannel::TMultiplexChannel(const OspIdentityType& identity)
    : TScopeDeviceBase(identity, kDeviceKindMultiplexChannel) {
  IsMultiplexChannel = true;
}

TMultiplexChannel::~TMultiplexChannel() { Listen(false); }

void TMultiplexChannel::Listen(bool on) {
  if (m_Physical == nullptr) return;
  const TNotifyEvent status(this, &TMultiplexChannel::PhysicalStatusChanged);
  const TValueEvent parameters(this, &TMultiplexChannel::PhysicalParametersChanged);
  if (on) {
    TDelegateList::AddNotify(m_Physical->OnStatusChanged, status);
    TDelegateList::AddValue(m_Physical->OnParametersChanged, parameters);
  } else {
    TDelegateList::RemoveNotify(m_Physical->OnStatusChanged, status);
    TDelegateList::RemoveValue(m_Physical->OnParametersChanged, parameters);
  }
}

void TMultiplexChannel::SetPhysicalDevice(TScopeDeviceBase* device) {
  if (m_Physical != nullptr && device == nullptr) Listen(false);
  if (device == nullptr || device == m_Physical) {
    m_Physical = device;
    return;
  }
  if (m_Physical != nullptr) Listen(false);
  m_Physical = device;
  Listen(true);
  AppendSpectrumScans(device->m_Spectrum, 0, m_Spectrum);
  m_ActiveConfig = device->m_ActiveConfig;
  *m_DeviceConfig = *device->m_DeviceConfig;
  m_MinIntegrationTime = device->m_MinIntegrationTime;
  m_MaxIntegrationTime = device->m_MaxIntegrationTime;
  // The record carries the channel's own identity, whatever it was copied from.
  m_Spectrum.Identity = Identity;
  NotifyParametersChanged();
}

void TMultiplexChannel::PhysicalStatusChanged(void*) {
  SetActive(m_Physical != nullptr && m_Physical->IsActive());
  TDelegateList::InvokeNotify(OnStatusChanged, this);
}

void TMultiplexChannel::PhysicalParametersChanged(void*, int32_t) {
  if (m_Physical == nullptr) return;
  SetMeasConfig(m_Physical->m_MeasData.MeasConfig);
  TDelegateList::InvokeValue(OnParametersChanged, this, 2);
}

bool TMultiplexChannel::IsActive() { return m_Physical != nullptr && m_Physical->IsActive(); }

void TMultiplexChannel::Activate() {
  SetActive(true);
  Multiplexed = false;
  NotifyParametersChanged();
  TDelegateList::InvokeNotify(OnStatusChanged, this);
}

int32_t TMultiplexChannel::GetCycleTime() { return m_Physical ? m_Physical->GetCycleTime() : kDetachedCycleTime; }

void TMultiplexChannel::ApplyChannelConfig(int32_t position) {
  if (m_Physical != nullptr && position == ChannelPosition) m_Physical->SetMeasConfig(m_ActiveConfig);
}

int32_t TMultiplexChannel::StartMeasurement(int32_t scanMode, int32_t nrOfScans) {
  TScopeDeviceBase::StartMeasurement(scanMode, nrOfScans);
  return -1;
}

void TMultiplexChannel::CopyScanFromPhysical() {
  const PlugSpectrumType& src = m_Physical->m_Spectrum;
  PlugSpectrumType& dst = m_Spectrum;
  dst.ScanCount = src.ScanCount;
  dst.Reserved5 = src.Reserved5;
  dst.MeasConfig = src.MeasConfig;
  dst.SaveDate = src.SaveDate;
  dst.DetectorTemp = src.DetectorTemp;
  dst.BoardTemp = src.BoardTemp;
  dst.ExtraReading = src.ExtraReading;
  dst.ColorTemperature = src.ColorTemperature;
  dst.IrradCalIntTime = src.IrradCalIntTime;
  dst.Diameter = src.Diameter;
  dst.CustomReflectance = src.CustomReflectance;
  dst.Saturated = src.Saturated;
  dst.WavelengthCoefficients = src.WavelengthCoefficients;
  dst.Comment = src.Comment;
  dst.MergeGroupName = src.MergeGroupName;
  dst.PixelCount = src.PixelCount;
  // Grown as needed, never shrunk: readers may hold on to the longer rows.
  if (dst.TimeStamps.size() < src.ScanCount) dst.TimeStamps.resize(src.ScanCount);
  if (dst.Scans.size() < src.ScanCount) dst.Scans.resize(src.ScanCount);
  for (uint32_t row = 0; row < src.ScanCount && row < src.Scans.size(); ++row) {
    if (row < src.TimeStamps.size()) dst.TimeStamps[row] = src.TimeStamps[row];
    auto& to = dst.Scans[row];
    const auto& from = src.Scans[row];
    if (to.size() < from.size()) to.resize(from.size());
    std::copy(from.begin(), from.end(), to.begin());
  }
}

void TMultiplexChannel::ValidateScopeData(int32_t position) {
  // A round brings something new only to the channel the multiplexer stands on, and only when its
  // spectrometer read the scan: every other channel's record is the one handed on before, and handing
  // it on again would be taken for a new spectrum.
  m_ResultIsNew = position == ChannelPosition && m_Physical != nullptr && m_Physical->m_ResultIsNew;
  if (!m_ResultIsNew) return;
  CopyScanFromPhysical();
  m_Spectrum.Spare1 = 0;
  AutoSaveStep();
  ++m_ScansReceived;
  TDelegateList::InvokeNotify(OnDataReady, this);
  if (m_ReferenceCountdown > 0 && --m_ReferenceCountdown == 0) CompleteReferenceSave();
  if (m_DarkCountdown > 0 && --m_DarkCountdown == 0) {
    CompleteDarkSave();
    if (Multiplexer) Multiplexer->LeaveDarkPosition();
  }
}

void TMultiplexChannel::SaveDark(int32_t position) {
  if (m_Physical == nullptr || Multiplexer == nullptr) return;
  // Armed before the move is asked: a move that ends elsewhere at once gives it up.
  m_DarkPosition = position;
  m_DarkCountdown = kSaveRounds;
  m_DarkSaveArmed = true;
  if (!Multiplexer->MoveWithSequencerPaused(position, DeviceId)) {
    SaveMoveFailed(position);
    return;
  }
  if (!m_DarkSaveArmed) return;
  Multiplexer->EnterDarkPosition();
  m_Physical->SetShutterIfAvailable(false);
  m_DarkShut = true;
}

bool TMultiplexChannel::GiveUpSaves() {
  bool any = false;
  if (std::exchange(m_DarkSaveArmed, false)) {
    any = true;
    m_DarkCountdown = 0;
    m_DarkShut = false;
    if (Multiplexer) {
      Multiplexer->LeaveDarkPosition();
      Multiplexer->RestoreSequencer();
    }
    // A shutter shut except when measuring stays shut now the run has ended; one shut for the dark alone opens.
    if (m_Physical != nullptr && !m_Physical->ShutExceptWhenMeasuring) m_Physical->SetShutterIfAvailable(true);
  }
  if (std::exchange(m_ReferenceSaveArmed, false)) {
    any = true;
    m_ReferenceCountdown = 0;
    if (Multiplexer) Multiplexer->RestoreSequencer();
  }
  return any;
}

void TMultiplexChannel::SaveMoveFailed(int32_t position) {
  std::string what;
  if (m_DarkSaveArmed && m_DarkPosition == position) {
    m_DarkSaveArmed = false;
    m_DarkCountdown = 0;
    what = "dark";
    if (Multiplexer) {
      if (m_DarkShut) Multiplexer->LeaveDarkPosition();
      Multiplexer->RestoreSequencer();
    }
    // The light comes back for the run's next rounds; at rest a shutter shut except when measuring stays shut.
    const auto* host = MultiplexerHost();
    const bool measuring = host != nullptr && host->RunUnderWay();
    if (std::exchange(m_DarkShut, false) && m_Physical != nullptr &&
        (measuring || !m_Physical->ShutExceptWhenMeasuring))
      m_Physical->SetShutterIfAvailable(true);
  }
  if (m_ReferenceSaveArmed && m_ReferencePosition == position) {
    m_ReferenceSaveArmed = false;
    m_ReferenceCountdown = 0;
    what += what.empty() ? "reference" : " and reference";
    if (Multiplexer) Multiplexer->RestoreSequencer();
  }
  if (what.empty()) return;
  const std::string accessory =
      Multiplexer != nullptr ? "\"" + Multiplexer->FriendlyNameText() + "\"" : "The multiplexer";
  const std::string text = "The " + what + " spectrum of " + GetFriendlyName() + " was not taken: " + accessory +
                           " did not reach position " + std::to_string(position) + ". Save it again.";
  WriteDebugLog(GetFriendlyName() + " - TMultiplexChannel.SaveMoveFailed > " + text);
  ShowMeasuringNote(text, TMsgDlgType::Warning);
}

void TMultiplexChannel::CompleteDarkSave() {
  if (!m_DarkSaveArmed || m_Physical == nullptr || Multiplexer == nullptr) return;
  m_DarkSaveArmed = false;
  PlugSpectrumType& record = m_Spectrum;
  if (record.ScanCount > 0 && record.ScanCount <= record.Scans.size()) {
    const auto& last = record.Scans[record.ScanCount - 1];
    const size_t n = std::min<size_t>(record.PixelCount, last.size());
    if (record.Dark.size() < n) record.Dark.resize(n);
    std::copy_n(last.begin(), n, record.Dark.begin());
  }
  const bool saved = HasProgramServices() && SavedOrReported(ProgramServices().SpectrumFiles().SaveDark(record),
                                                             "The dark spectrum of " + GetFriendlyName());
  SetDarkState(saved ? kDarkSaved : kDarkNone);
  TDelegateList::InvokeNotify(OnDarkChanged, this);
  Multiplexer->RestoreSequencer();
  m_DarkShut = false;
  m_Physical->SetShutterIfAvailable(true);
}

void TMultiplexChannel::SaveReference(int32_t position) {
  if (m_Physical == nullptr || Multiplexer == nullptr) return;
  m_ReferencePosition = position;
  m_ReferenceCountdown = kSaveRounds;
  m_ReferenceSaveArmed = true;
  if (!Multiplexer->MoveWithSequencerPaused(position, DeviceId)) SaveMoveFailed(position);
}

void TMultiplexChannel::CompleteReferenceSave() {
  if (!m_ReferenceSaveArmed || m_Physical == nullptr || Multiplexer == nullptr) return;
  m_ReferenceSaveArmed = false;
  PlugSpectrumType& record = m_Spectrum;
  if (record.ScanCount > 0 && record.ScanCount <= record.Scans.size()) {
    const auto& last = record.Scans[record.ScanCount - 1];
    const size_t n = std::min<size_t>(record.PixelCount, last.size());
    if (record.Reference.size() < n) record.Reference.resize(n);
    std::copy_n(last.begin(), n, record.Reference.begin());
  }
  const bool saved = HasProgramServices() && SavedOrReported(ProgramServices().SpectrumFiles().SaveReference(record),
                                                             "The reference spectrum of " + GetFriendlyName());
  SetReferenceState(saved ? kReferenceMeasured : kReferenceNone);
  Multiplexer->RestoreSequencer();
  TDelegateList::InvokeNotify(OnReferenceChanged, this);
}

bool TMultiplexChannel::StartAutoConfigure(int32_t position) {
  // One pause for as long as it tunes: a second ask while it does takes none of its own, which nothing would give
  // back.
  if (Multiplexer != nullptr && !m_AutoConfigurePause) {
    m_AutoConfigurePause = true;
    Multiplexer->MoveWithSequencerPaused(position);
  }
  if (m_Physical) {
    m_SavedSmoothing = m_ActiveConfig.m_SmoothPixels;
    m_ActiveConfig.m_SmoothPixels = 0;
    m_Physical->m_AutoConfigureIteration = 0;
    m_Physical->m_AutoConfigurePeak = 0;
  }
  TScopeDeviceBase::StartAutoConfigure(position);
  // Not begun (no spectrometer behind it, or an inactive one): nothing will end it.
  if (m_Physical == nullptr || !m_AutoConfiguring) GiveBackAutoConfigurePause();
  return m_Physical != nullptr;
}

bool TMultiplexChannel::AutoConfigureStep() {
  if (m_Physical == nullptr) return false;
  const bool answer = m_Physical->AutoConfigureStep();
  m_ActiveConfig.m_IntegrationTime = m_Physical->m_ActiveConfig.m_IntegrationTime;
  m_ActiveConfig.m_NrAverages = m_Physical->m_ActiveConfig.m_NrAverages;
  NotifyParametersChanged();
  return answer;
}

void TMultiplexChannel::StopAutoConfigure() {
  TScopeDeviceBase::StopAutoConfigure();
  m_ActiveConfig.m_SmoothPixels = m_SavedSmoothing;
  m_MeasData.MeasConfig.m_SmoothPixels = m_SavedSmoothing;
  GiveBackAutoConfigurePause();
}

void TMultiplexChannel::StopMeasurement() {
  TScopeDeviceBase::StopMeasurement();
  // No auto-configure outlives a stop, also when the spectrometer behind the channel has gone inactive meanwhile
  // (the stop of an inactive device stops nothing of it).
  if (m_AutoConfiguring) StopAutoConfigure();
  GiveBackAutoConfigurePause();
}

void TMultiplexChannel::GiveBackAutoConfigurePause() {
  if (std::exchange(m_AutoConfigurePause, false) && Multiplexer != nullptr) Multiplexer->RestoreSequencer();
}

}  // namespace lumetra8
