#include "devices/MuxDeviceBeamCombiner.h"

namespace lumetra8 {

namespace {

TMuxSwitchBase::TMember Member() {
  TMuxSwitchBase::TMember member{};
  member.ClassName = "TMuxDeviceBeamCombiner";
  member.Scheme = TMuxSwitchBase::TOutputScheme::TwoShutters;
  member.Selectable = 3;
  member.ControlledByParent = false;
  member.InterruptsMeasurement = true;
  member.HasDarkPosition = true;
  member.HasDefaultSequence = true;
  member.NegativePositionIsError = true;
  member.LogsSettings = true;
  member.NamesPositionZeroDark = true;
  member.OutputsOffAtDestruction = true;
  member.HasSequencer = true;
  member.DriftCorrectionSwitch = true;
  member.Behaviour.positionBeforeSettling = true;
  // Without a spectrometer to switch its shutters it reaches no position: a run would record each as measured.
  member.Behaviour.takesPositionWithoutController = false;
  return member;
}

}  // namespace

TMuxDeviceBeamCombiner::TMuxDeviceBeamCombiner(const OspIdentityType& identity)
    : TMuxSwitchBase(identity, kDeviceKindBeamCombiner, Member(), {"Dark", "Channel 1", "Channel 2", "Both Channels"}) {
}

}  // namespace lumetra8
