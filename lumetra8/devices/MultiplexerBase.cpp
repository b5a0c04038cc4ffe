#include "devices/MultiplexerBase.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <utility>

#include "clock/Clock.h"
#include "SharedSource/DebugLog.h"
#include "devices/DeviceFiles.h"
#include "SharedSource/GuiHelpers.h"
#include "devices/MultiplexerHost.h"
#include "devices/ScopeDeviceBase.h"
#include "SharedSource/XMLLib.h"

namespace lumetra8 {

namespace {

// Waits for a move or a step delay give up this long after the step's own delay: a wait the GUI
// thread sits in must end even when an accessory never reports.
constexpr int kStepWaitMarginMs = 60000;

void StoreFriendlyName(OspIdentityType& identity, const std::string& name) {
  std::memset(identity.m_UserFriendlyName, 0, sizeof identity.m_UserFriendlyName);
  std::memcpy(identity.m_UserFriendlyName, name.data(), std::min(name.size(), sizeof identity.m_UserFriendlyName));
}

}  // namespace

TMultiplexerBase::TMultiplexerBase(const OspIdentityType& identity, DeviceKind kind) : TDeviceBase(identity, kind) {
  IsMultiplexer = true;
  Identity.m_Status = 1;
}

TMultiplexerBase::~TMultiplexerBase() = default;

uint32_t TMultiplexerBase::TickCount() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(platform::CurrentClock()->Now()).count();
  return static_cast<uint32_t>(static_cast<uint64_t>(ms));
}

// --- Virtual operations ---

void TMultiplexerBase::StopMeasurement() {
  TDeviceBase::StopMeasurement();
  m_sequenceRunning = false;
}

void TMultiplexerBase::SetCurrentChannel(int32_t position) { m_currentPosition = position; }

void TMultiplexerBase::SetSettlingTime(int32_t ms) { m_settlingTime = ms; }

void TMultiplexerBase::SetCommonChannelDevice(int32_t index, TScopeDeviceBase* device) {
  if (index < 0 || index >= m_commonCount) return;
  m_commonDevices[index] = device;
  m_commonSerials[index] = device ? device->Serial() : std::string();
  if (auto* host = MultiplexerHost()) host->UpdateMultiplexedList();
  TDelegateList::InvokeNotify(OnStatusChanged, this);
}

bool TMultiplexerBase::IsMoving() { return false; }
void TMultiplexerBase::SetDefaultSequence(bool) {}
bool TMultiplexerBase::IsDefaultSequence() { return false; }
void TMultiplexerBase::EnterDarkPosition() {}
void TMultiplexerBase::LeaveDarkPosition() {}

// --- Channels ---

void TMultiplexerBase::SetSelectableChannelCount(int32_t n) {
  n = std::clamp(n, 0, kMaxMultiplexerChannels);
  if (n == m_selectableCount && m_channelNames.size() == static_cast<size_t>(n) + 1) return;
  m_selectableCount = n;
  m_channelNames.resize(static_cast<size_t>(n) + 1);
  m_usedCount = std::min(m_usedCount, n);
  TDelegateList::InvokeNotify(OnSelectableChannelsChanged, this);
}

void TMultiplexerBase::SetUsedChannelCount(int32_t n) {
  n = std::clamp(n, 0, m_selectableCount);
  if (n == m_usedCount) return;
  m_usedCount = n;
  TDelegateList::InvokeNotify(OnSelectableChannelsChanged, this);
}

void TMultiplexerBase::SetUseAllSelectableChannels(bool flag) {
  if (flag == m_useAll) return;
  m_useAll = flag;
  TDelegateList::InvokeNotify(OnChannelNamesChanged, this);
  if (!flag) TDelegateList::InvokeNotify(OnSelectableChannelsChanged, this);
}

void TMultiplexerBase::SetChannelName(int32_t index, const std::string& name) {
  if (index >= 0 && static_cast<size_t>(index) < m_channelNames.size()) m_channelNames[index] = name;
  TDelegateList::InvokeNotify(OnChannelNamesChanged, this);
}

void TMultiplexerBase::GetChannelName(int32_t index, std::string& name) const {
  if (index > m_selectableCount || index < 0 || static_cast<size_t>(index) >= m_channelNames.size()) {
    name = "Channel " + std::to_string(index + 1);
    return;
  }
  name = m_channelNames[index];
}

std::string TMultiplexerBase::ChannelName(int32_t index) const {
  std::string name;
  GetChannelName(index, name);
  return name;
}

void TMultiplexerBase::SetCommonChannelCount(int32_t n) {
  n = std::clamp(n, 0, kMaxMultiplexerChannels);
  if (n == m_commonCount) return;
  m_commonCount = n;
  m_commonDevices.assign(static_cast<size_t>(n), nullptr);
  m_commonSerials.resize(static_cast<size_t>(n));
  if (n > 0) {
    SetSelectableChannelCount(kMaxMultiplexerChannels / n);
    if (auto* host = MultiplexerHost()) host->UpdateMultiplexedList();
  }
  TDelegateList::InvokeValue(OnCommonChannelsChanged, this, n);
}

TScopeDeviceBase* TMultiplexerBase::GetCommonChannelDevice(int32_t index) const {
  if (index < 0 || index >= m_commonCount) return nullptr;
  return m_commonDevices[index];
}

std::string TMultiplexerBase::CommonChannelSerial(int32_t index) const {
  if (index < 0 || index >= m_commonCount) return {};
  return m_commonSerials[index];
}

void TMultiplexerBase::ResolveCommonChannelDevices() {
  auto* host = MultiplexerHost();
  for (int32_t j = 0; j < m_commonCount; ++j) {
    TDeviceBase* found = host && !m_commonSerials[j].empty() ? host->FindDeviceBySerial(m_commonSerials[j]) : nullptr;
    m_commonDevices[j] = dynamic_cast<TScopeDeviceBase*>(found);
  }
}

void TMultiplexerBase::ReleaseCommonChannelDevice(const OspIdentityType& identity) {
  const std::string serial = IdentitySerial(identity);
  for (int32_t j = 0; j < m_commonCount; ++j) {
    if (m_commonSerials[j] == serial) m_commonDevices[j] = nullptr;
  }
}

// --- Sequencer ---

void TMultiplexerBase::AddSequenceStep() {
  TSequenceStep step;
  step.Position = 0;
  step.Measurements = 1;
  step.Averages = 1;
  step.SettlingTime = 200;
  step.Delay = 1000;
  m_steps.push_back(step);
}

void TMultiplexerBase::DeleteSequenceStep(int32_t index) {
  if (!StepIndexValid(index)) return;
  m_steps.erase(m_steps.begin() + index);
}

void TMultiplexerBase::MoveSequenceStep(int32_t index, bool up) {
  if (up && index > 0 && index < StepCount()) {
    std::swap(m_steps[index], m_steps[index - 1]);
  } else if (!up && index >= 0 && index + 1 < StepCount()) {
    std::swap(m_steps[index], m_steps[index + 1]);
  }
}

void TMultiplexerBase::GetSequenceStep(int32_t index, TSequenceStep& step) const {
  if (StepIndexValid(index)) {
    step = m_steps[index];
    return;
  }
  step.Position = 0;
  step.Measurements = 0;
  step.Averages = 0;
  step.SettlingTime = 0;
}

void TMultiplexerBase::SetStepPosition(int32_t index, int32_t position) {
  if (StepIndexValid(index)) m_steps[index].Position = position;
}

void TMultiplexerBase::SetStepMeasurements(int32_t index, int32_t n) {
  if (StepIndexValid(index)) m_steps[index].Measurements = n == 0 ? 1 : n;
}

void TMultiplexerBase::SetStepAverages(int32_t index, int32_t n) {
  if (StepIndexValid(index)) m_steps[index].Averages = n;
}

void TMultiplexerBase::SetStepSettlingTime(int32_t index, int32_t ms) {
  if (StepIndexValid(index)) m_steps[index].SettlingTime = std::max(ms, 50);
}

void TMultiplexerBase::SetStepDelay(int32_t index, int32_t ms) {
  if (StepIndexValid(index)) m_steps[index].Delay = std::max(ms, 150);
}

int32_t TMultiplexerBase::GetStepDelay(int32_t index) const {
  return StepIndexValid(index) ? m_steps[index].Delay : 1000;
}

int32_t TMultiplexerBase::HighestStepPosition() const {
  int32_t highest = 0;
  for (const auto& step : m_steps) highest = std::max(highest, step.Position);
  return highest;
}

void TMultiplexerBase::SetSequencerEnabled(bool flag) {
  m_sequencerEnabled = flag;
  TDelegateList::InvokeNotify(OnStatusChanged, this);
}

void TMultiplexerBase::MoveWithSequencerPaused(int32_t position) {
  m_savedSequencerEnabled = m_sequencerEnabled;
  SetSequencerEnabled(false);
  SetCurrentChannel(position);
}

void TMultiplexerBase::RestoreSequencer() { SetSequencerEnabled(m_savedSequencerEnabled); }

uint32_t TMultiplexerBase::ElapsedInStep() const {
  // Unsigned difference: crosses the wrap of the 32-bit tick.
  return TickCount() - m_stepStart;
}

uint32_t TMultiplexerBase::RemainingStepDelay() const {
  uint32_t elapsed = ElapsedInStep();
  uint32_t delay = static_cast<uint32_t>(std::max(m_stepDelay, 0));
  return elapsed > delay ? 0 : delay - elapsed;
}

void TMultiplexerBase::WaitForStep(bool waitForDelay) {
  auto waiting = [&] {
    return !Removed() && m_sequenceRunning &&
           (IsMoving() || (waitForDelay && ElapsedInStep() < static_cast<uint32_t>(std::max(m_stepDelay, 0))));
  };
  if (!waiting()) return;
  const int bound = std::max(m_stepDelay, 0) + kStepWaitMarginMs;
  if (!WaitProcessingMessagesUntil([&] { return !waiting(); }, bound)) {
    WriteDebugLog(FriendlyNameText() + ": TMultiplexerBase.WaitForStep > gave up after " + std::to_string(bound) +
                  " ms");
  }
}

void TMultiplexerBase::StartSequenceStep() {
  if (!IsActive() || !m_sequenceRunning || !StepIndexValid(m_currentStep)) return;
  TSequenceStep& step = m_steps[m_currentStep];
  step.Counter = 1;
  m_stepStart = TickCount();
  m_stepDelay = step.Delay;
  SetSettlingTime(step.SettlingTime);
  SetCurrentChannel(step.Position);
}

void TMultiplexerBase::StartSequence() {
  if (!IsActive() || !m_sequencerEnabled) return;
  m_sequenceRunning = true;
  WaitForStep(false);
  m_currentStep = 0;
  StartSequenceStep();
  WaitForStep(false);
}

void TMultiplexerBase::NextSequenceStep() {
  if (!IsActive() || !m_sequencerEnabled || !m_sequenceRunning || !StepIndexValid(m_currentStep)) return;
  TSequenceStep& step = m_steps[m_currentStep];
  const int32_t m = step.Measurements;
  if (step.Counter < m || (m < 0 && RemainingStepDelay() > 0)) {
    ++step.Counter;
    return;
  }
  WaitForStep(true);
  m_currentStep = m_currentStep + 1 >= StepCount() ? 0 : m_currentStep + 1;
  StartSequenceStep();
  WaitForStep(false);
}

// --- Settings ---

std::string TMultiplexerBase::KeyPrefix(const std::string& node) {
  if (node.empty() || node.back() == '\\') return node;
  return node + "\\";
}

bool TMultiplexerBase::OpenSettingsForReading(TXMLLib& xml, const std::string& fileName, const std::string& root,
                                              const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::exists(fileName, ec)) return false;
  xml.Open(fileName);
  xml.SelectSection(root);
  return SettingsVersionAllows(xml, path);
}

bool TMultiplexerBase::SettingsVersionAllows(const TXMLLib& xml, const std::string& nodePath) {
  const std::string nodeVersion = xml.ReadString(nodePath + "version", "");
  if (!nodeVersion.empty()) return nodeVersion == "8.1";
  const std::string fileVersion = xml.ReadString("version", "");
  return fileVersion.empty() || fileVersion == "8.1";
}

void TMultiplexerBase::WriteSettingsVersion(TXMLLib& xml, const std::string& nodePath) {
  xml.WriteString(nodePath + "version", "8.1");
}

void TMultiplexerBase::LoadSettingsFromXML(const std::string& fileName, const std::string& root,
                                           const std::string& node) {
  TDeviceBase::LoadSettingsFromXML(fileName, root, node);
  WriteDebugLog("TMultiplexerBase.LoadSettingsFromXML > " + fileName);
  const std::string path = KeyPrefix(node);
  TXMLLib xml;
  if (!OpenSettingsForReading(xml, fileName, root, path)) return;

  StoreFriendlyName(Identity, xml.ReadString(path + "UserFriendlyName", Serial()));
  m_sequencerEnabled = xml.ReadBool(path + "SequencerEnabled", m_sequencerEnabled);
  SetSelectableChannelCount(xml.ReadInteger(path + "SelectableChannels", m_selectableCount));
  for (int32_t i = 1; i <= m_selectableCount; ++i) {
    const std::string& current = m_channelNames[i];
    m_channelNames[i] =
        xml.ReadString(path + "Selectable" + std::to_string(i), current.empty() ? std::to_string(i) : current);
  }
  // Channel devices per common channel: never more than there are positions.
  m_usedCount = std::clamp(xml.ReadInteger(path + "UseSelectableChannels", m_selectableCount), 0, m_selectableCount);
  m_useAll = xml.ReadBool(path + "UseAllSelectableChannels", m_useAll);
  SetCommonChannelCount(xml.ReadInteger(path + "CommonChannels", m_commonCount));
  for (int32_t j = 0; j < m_commonCount; ++j) {
    m_commonSerials[j] = xml.ReadString(path + "Common" + std::to_string(j), "");
  }
  ResolveCommonChannelDevices();

  const int32_t count = std::clamp(xml.ReadInteger(path + "NrSequences", 0), 0, kMaxSequenceSteps);
  m_steps.assign(static_cast<size_t>(count), TSequenceStep{});
  for (int32_t j = 0; j < count; ++j) {
    const std::string n = std::to_string(j);
    TSequenceStep& step = m_steps[j];
    step.Position = xml.ReadInteger(path + "SequencePosition" + n, 1);
    step.Measurements = xml.ReadInteger(path + "SequenceMeasurements" + n, 1);
    step.Averages = xml.ReadInteger(path + "SequenceAverages" + n, 1);
    step.SettlingTime = xml.ReadInteger(path + "SequenceSettlingTime" + n, 100);
    step.Delay = xml.ReadInteger(path + "SequenceDelayTime" + n, 1000);
  }
  if (m_currentStep >= count) m_currentStep = 0;
}

void TMultiplexerBase::SaveSettingsToXML(const std::string& fileName, const std::string& root,
                                         const std::string& node) {
  TDeviceBase::SaveSettingsToXML(fileName, root, node);
  WriteDebugLog("TMultiplexerBase.SaveSettingsToXML > " + fileName);
  const std::string path = KeyPrefix(node);
  TXMLLib xml;
  xml.Open(fileName);
  xml.SelectSection(root);
  WriteSettingsVersion(xml, path);
  xml.WriteString(path + "UserFriendlyName", FriendlyNameText());
  xml.WriteInteger(path + "SelectableChannels", m_selectableCount);
  xml.WriteInteger(path + "UseSelectableChannels", m_usedCount);
  xml.WriteInteger(path + "CommonChannels", m_commonCount);
  xml.WriteBool(path + "SequencerEnabled", m_sequencerEnabled);
  xml.WriteBool(path + "UseAllSelectableChannels", m_useAll);
  if (m_commonCount > 0 && m_commonDevices.size() == static_cast<size_t>(m_commonCount)) {
    for (int32_t j = 0; j < m_commonCount; ++j) {
      xml.WriteString(path + "Common" + std::to_string(j), m_commonSerials[j]);
    }
  }
  if (m_selectableCount > 0 && m_channelNames.size() == static_cast<size_t>(m_selectableCount) + 1) {
    for (int32_t i = 1; i <= m_selectableCount; ++i) {
      xml.WriteString(path + "Selectable" + std::to_string(i), m_channelNames[i]);
    }
  }
  xml.WriteInteger(path + "NrSequences", StepCount());
  for (int32_t j = 0; j < StepCount(); ++j) {
    const std::string n = std::to_string(j);
    const TSequenceStep& step = m_steps[j];
    xml.WriteInteger(path + "SequencePosition" + n, step.Position);
    xml.WriteInteger(path + "SequenceMeasurements" + n, step.Measurements);
    xml.WriteInteger(path + "SequenceAverages" + n, step.Averages);
    xml.WriteInteger(path + "SequenceSettlingTime" + n, step.SettlingTime);
    xml.WriteInteger(path + "SequenceDelayTime" + n, step.Delay);
  }
  if (!xml.Save()) WriteDebugLog("TMultiplexerBase.SaveSettingsToXML > " + xml.LastError());
}

}  // namespace lumetra8
