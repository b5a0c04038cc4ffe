/*
 * Describes a two-shutter accessory as a record of traits and hands it, with the position names,
 * to the shared switch base at construction.
 */
#include "devices/MuxDeviceBeamSplitter.h"

namespace lumetra8 {

namespace {

// The unnamed namespace keeps this function apart from the sibling devices' functions of the same
// name, which would otherwise clash at link time.
TMuxSwitchBase::TMember Member() {
  TMuxSwitchBase::TMember member{};
  member.ClassName = "TMuxDeviceBeamSplitter";
  member.Scheme = TMuxSwitchBase::TOutputScheme::TwoShutters;
  // Dark is not counted: two shutters give four combinations, positions 0 to 3, hence four names.
  member.Selectable = 3;
  member.ControlledByParent = false;
  member.InterruptsMeasurement = true;
  member.HasDarkPosition = true;
  member.HasDefaultSequence = true;
  member.NegativePositionIsError = true;
  member.LogsSettings = false;
  member.NamesPositionZeroDark = true;
  member.OutputsOffAtDestruction = true;
  member.HasSequencer = true;
  member.DriftCorrectionSwitch = true;
  member.Behaviour.positionBeforeSettling = true;
  member.Behaviour.takesPositionWithoutController = true;
  return member;
}

}  // namespace

TMuxDeviceBeamSplitter::TMuxDeviceBeamSplitter(const OspIdentityType& identity)
    : TMuxSwitchBase(identity, kDeviceKindBeamSplitter, Member(), {"Dark", "Channel 1", "Channel 2", "Both Channels"}) {
}

}  // namespace lumetra8
