/*
 * Gives a device its hidden message window, its active and multiplexed states with their status
 * events, and its element in an XML settings file. Window messages go through HandleWindowMessage
 * to the virtual WndMethod until MarkRemoved cuts them off. Activation loads the settings through
 * the virtual LoadSettingsFromXML, so derived classes can add their own keys. Failed writes are
 * logged, and the first is kept until TakeSettingsNotSaved collects it.
 */
#include "devices/DeviceBase.h"

#include <filesystem>
#include <utility>

#include "SharedSource/DebugLog.h"
#include "SharedSource/FileNames.h"
#include "devices/DeviceFiles.h"
#include "SharedSource/QtMessageWindow.h"
#include "SharedSource/Windows1252.h"
#include "SharedSource/XMLLib.h"

namespace lumetra8 {

namespace {

// The experiment's own device settings file when it exists, else the default one.
std::filesystem::path DeviceListToRead() {
  // With `ec` the check does not throw: an error counts as a missing file, and the default one is
  // read.
  const auto experimentFile = ExperimentDeviceListFile();
  std::error_code ec;
  return std::filesystem::exists(experimentFile, ec) ? experimentFile : DefaultDeviceListFile();
}

}  // namespace

TDeviceBase::TDeviceBase(const OspIdentityType& identity, DeviceKind kind) : Kind(kind), Identity(identity) {
  AssertGuiThread("TDeviceBase::TDeviceBase");
  m_Window = std::make_unique<TQtMessageWindow>(
      [this](uint32_t message, uintptr_t wParam, intptr_t lParam) { HandleWindowMessage(message, wParam, lParam); });
  DeviceId = m_Window->Handle();
}

TDeviceBase::~TDeviceBase() {
  // The window goes first: once it is gone no message can reach a half-destroyed device.
  m_Window.reset();
}

void TDeviceBase::HandleWindowMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  AssertGuiThread("TDeviceBase::WndMethod");
  // What was posted before the removal finds a device that no longer handles anything.
  if (m_Removed) return;
  // The handler works on a local message; what it leaves in Result goes no further.
  TMessage msg{message, wParam, lParam, 0};
  WndMethod(msg);
}

void TDeviceBase::WndMethod(TMessage&) {}

bool TDeviceBase::IsActive() { return Active; }

// Listeners are told once, after the settings are loaded. Multiplexed is therefore cleared
// directly, since SetMultiplexed would raise an event of its own before the load. On a device
// already active this neither reloads nor notifies.
void TDeviceBase::Activate() {
  AssertGuiThread("TDeviceBase::Activate");
  if (IsActive()) return;
  SetActive(true);
  Multiplexed = false;
  LoadFromDeviceList();
  TDelegateList::InvokeNotify(OnStatusChanged, this);
}

void TDeviceBase::Deactivate() {
  AssertGuiThread("TDeviceBase::Deactivate");
  if (!IsActive()) return;
  SetActive(false);
  TDelegateList::InvokeNotify(OnStatusChanged, this);
}

void TDeviceBase::StopMeasurement() {}

void TDeviceBase::ReleaseHardware() {}

void TDeviceBase::MarkRemoved() {
  if (m_Removed) return;
  // Runs before the flag is set, so an override still sees Removed() as false while it lets go of
  // the hardware.
  ReleaseHardware();
  m_Removed = true;
}

// Sets the flag alone; Activate and Deactivate raise the status event themselves.
void TDeviceBase::SetActive(bool flag) { Active = flag; }

void TDeviceBase::SetMultiplexed(bool flag) {
  if (flag == Multiplexed) return;
  Multiplexed = flag;
  TDelegateList::InvokeNotify(OnStatusChanged, this);
}

std::string TDeviceBase::Serial() const { return IdentitySerial(Identity); }

std::string TDeviceBase::FriendlyNameText() const { return FixedTextToUtf8(Identity.m_UserFriendlyName); }

std::string TDeviceBase::SettingsNode() const { return DeviceElementName(Serial()); }

void TDeviceBase::RaiseError(int32_t code, const std::string& text) {
  TDelegateList::Invoke(OnError, static_cast<void*>(this), code, text);
}

// "Serial_A1" and "version" give "Serial_A1\version"; an empty node gives "version", and a node
// already ending in a backslash gets no second one.
std::string TDeviceBase::NodePath(const std::string& node, const std::string& key) {
  if (node.empty() || node.back() == '\\') return node + key;
  return node + '\\' + key;
}

void TDeviceBase::LoadFromDeviceList() {
  LoadSettingsFromXML(DeviceListToRead().string(), kDeviceListRoot, SettingsNode());
}

// Looks in the same file as LoadFromDeviceList. A missing version reads as empty text and so gives
// false, like any version other than 8.1.
bool TDeviceBase::StoredInDeviceList() const {
  const std::string file = DeviceListToRead().string();
  if (!FileExists(file)) return false;
  TXMLLib xml;
  xml.Open(file);
  xml.SelectSection(kDeviceListRoot);
  // Only settings of the current version are read.
  return xml.ReadString(NodePath(SettingsNode(), "version"), "") == "8.1";
}

// Unlike reading, writing does not fall back to the default file: `useDefaultFile` alone decides.
// The base level writes only to a file that already exists.
void TDeviceBase::SaveToDeviceList(bool useDefaultFile) {
  const auto file = useDefaultFile ? DefaultDeviceListFile() : ExperimentDeviceListFile();
  SaveSettingsToXML(file.string(), kDeviceListRoot, SettingsNode());
}

// Only the default file loses the element; the experiment's own file is left as it is.
void TDeviceBase::RemoveFromDeviceList() {
  RemoveSettingsFromXML(DefaultDeviceListFile().string(), kDeviceListRoot, SettingsNode());
}

void TDeviceBase::RemoveSettingsFromXML(const std::string& fileName, const std::string& root, const std::string& node) {
  WriteDebugLog("TDeviceBase.RemoveSettingsFromXML > " + fileName);
  if (!FileExists(fileName)) return;
  TXMLLib xml;
  xml.Open(fileName);
  xml.SelectSection(root);
  xml.DeleteValue(node);
  xml.Save();
}

void TDeviceBase::SaveSettingsToXML(const std::string& fileName, const std::string& root, const std::string& node) {
  if (!FileExists(fileName)) return;
  TXMLLib xml;
  xml.Open(fileName);
  xml.SelectSection(root);
  xml.WriteInteger(NodePath(node, "PanelPos"), PanelPos);
  // A failed save raises no error event: the cause is kept for whoever asks with
  // TakeSettingsNotSaved.
  if (!xml.Save()) SettingsNotSaved(fileName, xml.LastError());
}

void TDeviceBase::SettingsNotSaved(const std::string& fileName, const std::string& why) {
  WriteDebugLog(FriendlyNameText() + " - settings not saved to " + fileName + ": " + why);
  // The first failure names the cause; the levels after it fail for the same reason.
  if (m_SettingsNotSaved.empty()) m_SettingsNotSaved = "\"" + fileName + "\": " + why;
}

// Handing the text over empties it, so the next failure counts as the first again.
std::string TDeviceBase::TakeSettingsNotSaved() { return std::exchange(m_SettingsNotSaved, {}); }

void TDeviceBase::LoadSettingsFromXML(const std::string& fileName, const std::string& root, const std::string& node) {
  WriteDebugLog("TDeviceBase.LoadSettingsFromXML > " + fileName);
  // A missing file leaves PanelPos as it was, whereas a file without the key sets it to 0, not
  // placed.
  if (!FileExists(fileName)) return;
  TXMLLib xml;
  xml.Open(fileName);
  xml.SelectSection(root);
  PanelPos = xml.ReadInteger(NodePath(node, "PanelPos"), 0);
}

}  // namespace lumetra8
