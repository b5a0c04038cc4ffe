/*
 * Sets up the common switch base for a fibre switch with one output, and keeps its parent in the
 * settings file. Member() fixes the traits the base works from, and the base does the switching.
 * Loading and saving run the base's part first and then add the parent's serial under the same key
 * prefix.
 */
#include "devices/MuxDeviceFOS.h"

#include <filesystem>

#include "SharedSource/XMLLib.h"

namespace lumetra8 {

namespace {

TMuxSwitchBase::TMember Member() {
  TMuxSwitchBase::TMember member{};
  member.ClassName = "TMuxDeviceFOS";
  member.Scheme = TMuxSwitchBase::TOutputScheme::OneOutput;
  // Positions 1 and 2 set output 7 on and off; index 0 has a name but no output in this scheme, so
  // CanReach(0) is false.
  member.Selectable = 2;
  member.ControlledByParent = true;
  member.InterruptsMeasurement = false;
  member.HasDarkPosition = false;
  member.HasDefaultSequence = false;
  member.NegativePositionIsError = false;
  member.LogsSettings = false;
  member.NamesPositionZeroDark = false;
  member.OutputsOffAtDestruction = false;
  member.HasSequencer = true;
  member.DriftCorrectionSwitch = false;
  member.Behaviour.positionBeforeSettling = false;
  member.Behaviour.takesPositionWithoutController = false;
  return member;
}

}  // namespace

TMuxDeviceFOS::TMuxDeviceFOS(const OspIdentityType& identity)
    : TMuxSwitchBase(identity, kDeviceKindInlineSwitch, Member(), {"Unknown", "Upper channel", "Lower channel"}) {}

void TMuxDeviceFOS::LoadSettingsFromXML(const std::string& fileName, const std::string& root, const std::string& node) {
  TMuxSwitchBase::LoadSettingsFromXML(fileName, root, node);
  const std::string path = KeyPrefix(node);
  TXMLLib xml;
  if (!OpenSettingsForReading(xml, fileName, root, path)) return;
  const std::string parent = xml.ReadString(path + "Parent", "");
  // A missing or empty key keeps the parent already set, since an empty serial would unbind it.
  if (!parent.empty()) SetParentSerial(parent);
}

void TMuxDeviceFOS::SaveSettingsToXML(const std::string& fileName, const std::string& root, const std::string& node) {
  TMuxSwitchBase::SaveSettingsToXML(fileName, root, node);
  if (!HasParent()) return;
  const std::string path = KeyPrefix(node);
  TXMLLib xml;
  xml.Open(fileName);
  xml.SelectSection(root);
  xml.WriteString(path + "Parent", ParentSerial());
  xml.Save();
}

}  // namespace lumetra8
