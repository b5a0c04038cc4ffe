// The device manager's timed measuring: measurement-delay steps, LIBS series paced by a timer or by the
// laser, and the automatic saving of merged spectra at a first delay and then at fixed intervals.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <utility>

#include "SharedSource/ClockTicks.h"
#include "SharedSource/DateTimeValue.h"
#include "SharedSource/DebugLog.h"
#include "SharedSource/FileNames.h"
#include "devices/DeviceManager.h"
#include "devices/HWDevice.h"
#include "devices/MeasDataProcesser.h"
#include "devices/ProgramServices.h"
#include "devices/ScopeDeviceBase.h"
#include "files/SpectrumFileIO.h"
#include "SharedSource/UserMessages.h"
#include "SharedSource/WallClock.h"
#include "SharedSource/Windows1252.h"

namespace lumetra8 {

namespace {

// OnDeviceStatus flag that announces a new automatic-save count (device nil).
constexpr int32_t kStatusAutoSaveCount = 0x40000;
constexpr uint8_t kLinkMaster = 1;
constexpr uint8_t kLibsModeLaserTriggers = 1;
constexpr uint8_t kLibsModePrescan = 2;

int64_t ClockMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(platform::CurrentClock()->Now()).count();
}

int32_t Milliseconds(float seconds) { return static_cast<int32_t>(std::lround(double{seconds} * 1000.0)); }

}  // namespace

TTimedSettings EffectiveTimedSettings(const OptionsRecordType& options) {
  TTimedSettings timed;
  timed.DelaysEnabled = options.DelaysEnabled;
  timed.NrSteps = std::max(ClampDelayNrSteps(options.DelaysNrSteps), 1);
  for (int32_t k = 0; k < timed.NrSteps; ++k) {
    TDelayStep step = options.DelaySteps[static_cast<size_t>(k)];
    // A timer of 0 ms never ticks and a step of no measurements never ends.
    step.Delay = std::max(step.Delay, 1);
    step.NrMeasurements = std::max(step.NrMeasurements, 1);
    timed.Steps[static_cast<size_t>(k)] = step;
  }
  timed.UseLoops = options.DelaysUseLoops;
  timed.InfiniteLoops = options.DelaysInfiniteLoops;
  timed.NrLoops = options.DelaysNrLoops;
  timed.IncludeIntegrationTime = options.DelaysIncludeIntegrationTime;
  timed.Libs = options.LibsOptions;
  timed.Libs.Interval = std::max(timed.Libs.Interval, 1);
  timed.Libs.NrMeasurements = std::max(timed.Libs.NrMeasurements, 1);
  timed.Libs.NrAverages = std::max(timed.Libs.NrAverages, 1);
  return timed;
}

void TDeviceManager::RestorePower() {
  m_Power.RestorePowerSaving();
  if (RestorePowerSettings) RestorePowerSettings();
}

void TDeviceManager::DataProcessed(void* sender, int32_t code) { TDelegateList::InvokeValue(OnNewData, sender, code); }

// --- Automatic saving ---------------------------------------------------------------------------------

void TDeviceManager::SetAutoSaveCount(int32_t count) {
  const OptionsRecordType& options = ProgramServices().Options();
  m_FirstSaveDelayMs = options.SaveAsFastAsPossible ? 0 : Milliseconds(options.SaveDelayBeforeFirst);
  m_SaveIntervalMs = options.SaveAsFastAsPossible ? 0 : Milliseconds(options.SaveDelayBetween);
  m_AutoSaveCount = count;
  m_MergedAutoSaveState = count > 0 ? 1 : 0;
  m_MergedAutoSavesDone = 0;
  m_MergedAutoSaveTotal = count;
  m_MergedSaveFailureReported = false;
  TDelegateList::InvokeStatus(OnDeviceStatus, nullptr, kStatusAutoSaveCount, count);
  TDelegateList::InvokeValue(OnAutoSaveCountChanged, this, count);
  for (TScopeDeviceBase* scope : Scopes())
    if (scope->IsActive()) scope->SetAutoSaveCount(count);
}

void TDeviceManager::StoreProgress(void*, int32_t remaining) {
  // The count follows the first device that reaches each lower value.
  if (remaining > m_AutoSaveCount + 2) m_AutoSaveCount = remaining - 1;
  if (remaining == m_AutoSaveCount - 1) {
    TDelegateList::InvokeValue(OnAutoSaveCountChanged, this, remaining);
    m_AutoSaveCount = remaining;
  }
}

bool TDeviceManager::SetAutoSaveFolder(bool check) {
  const OptionsRecordType& options = ProgramServices().Options();
  std::string folder = options.SavePeriodicallyFolder;
  if (options.SavePSubFolder) folder += "log_" + FormatDateTime("ddmmmyy_hhnnss", NowDateTime());
  std::error_code ec;
  if (check &&
      (options.SavePeriodicallyFolder.empty() || !std::filesystem::is_directory(options.SavePeriodicallyFolder, ec)))
    return false;
  ProgramServices().SpectrumFiles().SetOutputFolder(folder);
  return true;
}

bool TDeviceManager::AllMerged() {
  for (TScopeDeviceBase* scope : Scopes())
    if (!scope->MergeEnabled) return false;
  return true;
}

bool TDeviceManager::AnyMerged() {
  for (TScopeDeviceBase* scope : Scopes())
    if (scope->MergeEnabled) return true;
  return false;
}

// Beside devices that save by themselves, which then drive the count, merged groups save as
// often as asked without touching it.
void TDeviceManager::AutoSaveStep() {
  const int64_t now = ClockMs();
  if (m_MergedAutoSaveState == 1) {
    if (now < m_StartTick + m_FirstSaveDelayMs) return;
  } else if (m_MergedAutoSaveState == 2) {
    if (m_MergedAutoSavesDone >= m_MergedAutoSaveTotal) {
      m_MergedAutoSaveState = 0;
      return;
    }
    if (now < m_StartTick + m_FirstSaveDelayMs + int64_t{m_MergedAutoSavesDone} * m_SaveIntervalMs) return;
  } else {
    return;
  }
  // Only a save that reached the disk counts; a failed one is tried again with the next round.
  if (!SaveMergedSpectra()) return;
  m_MergedAutoSaveState = 2;
  ++m_MergedAutoSavesDone;
  if (!AllMerged()) return;
  const int32_t remaining = m_MergedAutoSaveTotal - m_MergedAutoSavesDone;
  if (remaining <= 0) {
    // The last save: a single-mode run, which restarts while a count runs, ends with it.
    m_MergedAutoSaveState = 0;
    m_AutoSaveCount = 0;
  }
  TDelegateList::InvokeValue(OnAutoSaveCountChanged, this, remaining);
}

bool TDeviceManager::SaveMergedSpectra() {
  // The records as the round's validation left them (a LIBS series: its averages); validating again
  // here would run the devices' countdowns and input actions twice.
  std::vector<PlugSpectrumType> sets(m_Devices.size());
  for (size_t i = 0; i < m_Devices.size(); ++i) {
    TDeviceBase& device = *m_Devices[i].Device;
    if (!device.IsSpectrometer || device.IsMultiplexChannel) continue;
    auto& scope = static_cast<TScopeDeviceBase&>(device);
    if (!scope.MergeEnabled) continue;  // saved by itself
    sets[i] = scope.m_Spectrum;
    CopyToFixedText(scope.MergeGroupName, sets[i].MergeGroupName);
  }
  TSpectrumFileIO& files = ProgramServices().SpectrumFiles();
  const DateTimeParts now = DecodeDateTime(WallClockNow());
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "log%2.2d%2.2d%2.2d%3.3d", now.Hour, now.Minute, now.Second, now.Millisecond);
  // Saves within one millisecond (or at the same time of another day) would share the name: a later
  // one takes the next free name and never replaces an earlier file.
  const TFreeName name{.Folder = files.GetOutputFolder(), .Stem = stamp, .Extension = ".raw8"};
  std::string fileName;
  const TFileResult result =
      files.SaveSpectrumSetUnderFreeName(name, static_cast<int>(sets.size()) - 1, sets, fileName);
  if (result) return true;
  WriteDebugLog("TDeviceManager.SaveMergedSpectra > " + result.Message);
  if (!std::exchange(m_MergedSaveFailureReported, true))
    ReportAutoSaveFailure("merged spectra " + fileName + ": " + result.Message);
  return false;
}

// --- Measurement delays -------------------------------------------------------------------------------

void TDeviceManager::StartDelayTimer(bool flag) {
  m_Run.DelayRoundFirst = flag;
  ArmDeadline(TDeadline::ProgrammeDelay,
              static_cast<uint32_t>(m_Timed.Steps[static_cast<size_t>(m_Run.Programme.StepIndex)].Delay));
  SetRunState(TRunState::StepDelay);
}

void TDeviceManager::DelayTimerTick() {
  DisarmDeadline(TDeadline::ProgrammeDelay);
  if (m_Run.State == TRunState::StepDelay) SetRunState(TRunState::BetweenRounds);
  BeginRound(m_Run.Start, m_Run.DelayRoundFirst, false);
}

void TDeviceManager::ApplyStepIntegrationTimes(uint64_t run, int32_t step) {
  if (!m_Timed.IncludeIntegrationTime) return;
  const float time = m_Timed.Steps[static_cast<size_t>(step)].IntegrationTime;
  for (TScopeDeviceBase* scope : Scopes())
    // Only while the run's user's time is kept to be given back: a stop during an earlier board's setting (it
    // waits between scans) has given it back already, and a step's time set after that would stay.
    if (run == m_Run.Start && m_SavedIntegrationTimes.count(scope->DeviceId) != 0) scope->SetIntegrationTime(time);
}

void TDeviceManager::SaveIntegrationTimesForSteps(uint64_t run) {
  m_SavedIntegrationTimes.clear();
  if (!m_Timed.DelaysEnabled || !m_Timed.IncludeIntegrationTime) return;
  for (TScopeDeviceBase* scope : Scopes()) m_SavedIntegrationTimes[scope->DeviceId] = scope->GetIntegrationTime();
  ApplyStepIntegrationTimes(run, 0);
}

void TDeviceManager::RestoreIntegrationTimes() {
  if (!m_Timed.DelaysEnabled || !m_Timed.IncludeIntegrationTime) return;
  // Once, and taken before the first board's is set (that lets events through): a later stop must not undo what
  // the user set since.
  const std::map<uintptr_t, float> saved = std::exchange(m_SavedIntegrationTimes, {});
  for (const auto& [id, time] : saved)
    if (TScopeDeviceBase* scope = AsScope(FindDeviceById(id))) scope->SetIntegrationTime(time);
}

void TDeviceManager::AdvanceDelayStep(uint64_t run) {
  // The measurements of one step follow each other without delay.
  if (++m_Run.Programme.StepMeasurements !=
      m_Timed.Steps[static_cast<size_t>(m_Run.Programme.StepIndex)].NrMeasurements) {
    BeginRound(run, false, false);
    return;
  }
  ++m_Run.Programme.StepIndex;
  m_Run.Programme.StepMeasurements = 0;
  if (m_Run.Programme.StepIndex < m_Timed.NrSteps) {
    ApplyStepIntegrationTimes(run, m_Run.Programme.StepIndex);
    BeginRound(run, false, true);
    return;
  }
  if (m_Timed.UseLoops) {
    ++m_Run.Programme.LoopsDone;
    m_Run.Programme.StepIndex = 0;
    if (m_Timed.InfiniteLoops || m_Run.Programme.LoopsDone < m_Timed.NrLoops) {
      ApplyStepIntegrationTimes(run, 0);
      BeginRound(run, false, true);
      return;
    }
  }
  StopMeasuring(0, true);
}

// --- LIBS ---------------------------------------------------------------------------------------------

void TDeviceManager::LibsTimerTick() {
  if (m_ScanMode == kScanModeLibs && (m_Run.Libs.Phase == 2 || m_Run.Libs.Phase == 3))
    BeginRound(m_Run.Start, false, false);
}

float TDeviceManager::LibsIntegrationDelayExtra(TScopeDeviceBase& scope) {
  if (m_Timed.Libs.Mode != kLibsModePrescan) return 0;
  const float extra = m_Timed.Libs.PreScanDelay - 1000.0f * SyncCycleRemainder(scope.GetIntegrationTime());
  return std::max(extra, 0.0f);
}

void TDeviceManager::PrepareLibsDevice(TScopeDeviceBase& scope) {
  const TLibsOptions& libs = m_Timed.Libs;
  if (libs.Mode == kLibsModeLaserTriggers || libs.Mode == kLibsModePrescan || libs.ExtTrigger != 0) {
    scope.SetExternalTrigger(true);
  } else {
    ArmDeadline(TDeadline::LibsShot, static_cast<uint32_t>(libs.Interval));
  }
  if (libs.Mode == 0) {
    MeasConfigType& working = scope.m_DeviceConfig->m_MeasConfig;
    working.m_LaserDelay = static_cast<uint32_t>(MicrosecondsToClockTicks(libs.LaserDelay));
    working.m_LaserWidth = static_cast<uint32_t>(MicrosecondsToClockTicks(libs.LaserWidth));
  }
  if (libs.AutoSave) {
    SetAutoSaveCount(libs.NrMeasurements);
    SetAutoSaveFolder(false);
  }
}

bool TDeviceManager::PrepareLibsCycle() {
  const TLibsOptions& libs = m_Timed.Libs;
  const auto isLibsDevice = [&](const TScopeDeviceBase& scope) {
    return scope.DeviceLinkMode == kLinkMaster || DeviceCount() == 1;
  };
  switch (m_Run.Libs.Phase) {
    case 0: {
      // The series counts hold whether or not a device paces it.
      m_Run.Libs.Cycles = libs.NrMeasurements;
      m_Run.Libs.CycleIndex = 0;
      m_Run.Libs.ShotsPerCycle = libs.NrAverages;
      m_Run.Libs.ShotCounter = 0;
      bool prepared = false;
      for (TScopeDeviceBase* scope : Scopes()) {
        if (!scope->IsActive()) continue;
        if (isLibsDevice(*scope)) PrepareLibsDevice(*scope);
        scope->m_DeviceConfig->m_MeasConfig.m_IntegrationDelay =
            static_cast<uint32_t>(DelayToClockTicks(libs.FirstDelay + LibsIntegrationDelayExtra(*scope)));
        if (libs.Mode == kLibsModePrescan && scope->Kind == kDeviceKindLibrarySpectrometer)
          static_cast<THWDevice&>(*scope).SetPrescanMode(true);
        prepared = true;
      }
      m_Run.Libs.Phase = LibsTimerRunning() ? 1 : 2;
      return prepared;
    }
    case 2:
      if (libs.Mode == 0 && libs.ExtTrigger == 1) {
        // Only the first shot waits for the trigger; the timer paces the others.
        for (TScopeDeviceBase* scope : Scopes())
          if (scope->IsActive() && isLibsDevice(*scope)) scope->SetExternalTrigger(false);
        ArmDeadline(TDeadline::LibsShot, static_cast<uint32_t>(libs.Interval));
      }
      return true;
    case 3:
      if (++m_Run.Libs.CycleIndex >= m_Run.Libs.Cycles) {
        m_Run.Libs.Phase = 0;
        return false;
      }
      if (libs.VariableIntegration) {
        const float step = (libs.LastDelay - libs.FirstDelay) / static_cast<float>(libs.NrMeasurements);
        for (TScopeDeviceBase* scope : Scopes())
          scope->m_DeviceConfig->m_MeasConfig.m_IntegrationDelay = static_cast<uint32_t>(DelayToClockTicks(
              libs.FirstDelay + step * static_cast<float>(m_Run.Libs.CycleIndex) + LibsIntegrationDelayExtra(*scope)));
      }
      m_Run.Libs.ShotCounter = 0;
      m_Run.Libs.Phase = LibsTimerRunning() ? 1 : 2;
      return true;
    default:
      // A start while the first shot runs ends the series.
      return false;
  }
}

void TDeviceManager::LibsShotDone(void* sender) {
  std::vector<THWDevice*> boards;
  for (TScopeDeviceBase* scope : Scopes())
    if (scope->Kind == kDeviceKindLibrarySpectrometer) boards.push_back(static_cast<THWDevice*>(scope));
  for (THWDevice* board : boards) board->AppendLibsScan(m_Run.Libs.ShotCounter, m_Run.Libs.CycleIndex);
  ++m_Run.Libs.ShotCounter;
  if (m_Run.Libs.ShotCounter >= m_Run.Libs.ShotsPerCycle) {
    for (THWDevice* board : boards) board->AverageLibsScans(m_Run.Libs.ShotsPerCycle, m_Run.Libs.CycleIndex + 1);
    if (AnyMerged()) AutoSaveStep();
    m_Run.Libs.Phase = 3;
    m_DataProcessor->Process(sender, 0);
    if (!LibsTimerRunning()) {
      BeginRound(m_Run.Start, false, false);
    } else if (m_Run.State == TRunState::Scanning || m_Run.State == TRunState::BetweenRounds) {
      SetRunState(TRunState::LibsInterval);
    }
    return;
  }
  if (LibsTimerRunning()) {
    m_Run.Libs.Phase = 2;
    SetRunState(TRunState::LibsInterval);
    return;
  }
  BeginRound(m_Run.Start, false, false);
}

void TDeviceManager::ResetLibs() {
  DisarmDeadline(TDeadline::LibsShot);
  if (m_ScanMode != kScanModeLibs) return;
  m_Run.Libs.Phase = 0;
  for (TScopeDeviceBase* scope : Scopes()) {
    if (!scope->IsActive()) continue;
    MeasConfigType& working = scope->m_DeviceConfig->m_MeasConfig;
    working.m_IntegrationDelay = 0;
    working.m_LaserDelay = 0;
    if (scope->DeviceLinkMode == kLinkMaster || DeviceCount() == 1) {
      working.m_LaserWidth = 0;
      scope->SetExternalTrigger(false);
    }
  }
}

}  // namespace lumetra8
