/*
 * Describes a two-position switch as a filled-in record, which the constructor passes with the
 * position names to the shared switch base.
 */
#include "devices/MuxDeviceABSORB.h"

namespace lumetra8 {

namespace {

TMuxSwitchBase::TMember Member() {
  TMuxSwitchBase::TMember member{};
  member.ClassName = "TMuxDeviceABSORB";
  member.Scheme = TMuxSwitchBase::TOutputScheme::Absorbance;
  // Positions count from 1, so the name list holds three entries: index 0 is the unknown position.
  member.Selectable = 2;
  member.ControlledByParent = false;
  member.InterruptsMeasurement = true;
  member.HasDarkPosition = false;
  member.HasDefaultSequence = true;
  member.NegativePositionIsError = false;
  member.LogsSettings = false;
  member.NamesPositionZeroDark = false;
  member.OutputsOffAtDestruction = false;
  member.HasSequencer = false;
  member.DriftCorrectionSwitch = true;
  member.Behaviour.positionBeforeSettling = true;
  // With no spectrometer to switch the output, no position counts as reached.
  member.Behaviour.takesPositionWithoutController = false;
  return member;
}

}  // namespace

TMuxDeviceABSORB::TMuxDeviceABSORB(const OspIdentityType& identity)
    : TMuxSwitchBase(identity, kDeviceKindAbsorbanceSwitch, Member(), {"Unknown", "Channel 1", "Channel 2"}) {}

}  // namespace lumetra8
