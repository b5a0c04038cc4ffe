/*
 * Sets up the common switch base for two shutters that open singly or together, and keeps the
 * parent and the first shutter's output in the settings file. Member() selects the TwoShutters
 * scheme, from which the base derives both outputs for a position. Loading and saving run the
 * base's part first and then add these two keys.
 */
#include "devices/MuxDeviceFOS_DualShutter.h"

#include <filesystem>

#include "SharedSource/XMLLib.h"

namespace lumetra8 {

namespace {

TMuxSwitchBase::TMember Member() {
  TMuxSwitchBase::TMember member{};
  member.ClassName = "TMuxDeviceFOS_DualShutter";
  member.Scheme = TMuxSwitchBase::TOutputScheme::TwoShutters;
  // Position 0, with both shutters closed, comes on top of the three: position 2 sets the first
  // output off and output 4 on, position 3 sets both on.
  member.Selectable = 3;
  member.ControlledByParent = true;
  member.InterruptsMeasurement = false;
  member.HasDarkPosition = true;
  member.HasDefaultSequence = false;
  member.NegativePositionIsError = false;
  member.LogsSettings = false;
  member.NamesPositionZeroDark = false;
  member.OutputsOffAtDestruction = true;
  member.HasSequencer = true;
  member.DriftCorrectionSwitch = false;
  member.Behaviour.positionBeforeSettling = false;
  member.Behaviour.takesPositionWithoutController = false;
  return member;
}

}  // namespace

TMuxDeviceFOS_DualShutter::TMuxDeviceFOS_DualShutter(const OspIdentityType& identity)
    : TMuxSwitchBase(identity, kDeviceKindDualShutterSwitch, Member(),
                     {"Dark", "Channel 1", "Channel 2", "Both Channels"}) {}

void TMuxDeviceFOS_DualShutter::LoadSettingsFromXML(const std::string& fileName, const std::string& root,
                                                    const std::string& node) {
  TMuxSwitchBase::LoadSettingsFromXML(fileName, root, node);
  const std::string path = KeyPrefix(node);
  TXMLLib xml;
  if (!OpenSettingsForReading(xml, fileName, root, path)) return;
  const std::string parent = xml.ReadString(path + "Parent", "");
  if (!parent.empty()) SetParentSerial(parent);
  // Read whether or not a parent is named. A file without the key gives output 3; the base's
  // initial 7 stays when the settings cannot be opened.
  SetChannel1Port(xml.ReadInteger(path + "channel1_ioport", 3));
}

void TMuxDeviceFOS_DualShutter::SaveSettingsToXML(const std::string& fileName, const std::string& root,
                                                  const std::string& node) {
  TMuxSwitchBase::SaveSettingsToXML(fileName, root, node);
  if (!HasParent()) return;
  const std::string path = KeyPrefix(node);
  TXMLLib xml;
  xml.Open(fileName);
  xml.SelectSection(root);
  xml.WriteString(path + "Parent", ParentSerial());
  xml.WriteInteger(path + "channel1_ioport", Channel1Port());
  xml.Save();
}

}  // namespace lumetra8
