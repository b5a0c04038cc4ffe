/*
 * Holds the decisions behind the accessory setup frames as free functions that keep no state of
 * their own. A frame passes in the accessory and a serial, item or number; the function checks it,
 * looks the spectrometer up again through the manager where a serial is given, and only then
 * changes the accessory. Refused input is reported by false, -1 or a text, and numbers for ports
 * and times are brought into range. Connection changes are also written to the stored device list,
 * since activation reads from there.
 */
#include "settings/AccessoryFrameRules.h"

#include <algorithm>
#include <filesystem>

#include "SharedSource/DebugLog.h"
#include "devices/DeviceFiles.h"
#include "devices/DeviceManager.h"
#include "devices/HWDevice.h"
#include "devices/MultiplexerBase.h"
#include "devices/MuxDeviceFOM.h"
#include "devices/MuxDeviceFOS.h"
#include "devices/MuxDeviceFOS_DualShutter.h"
#include "settings/OptionsDialogRules.h"
#include "devices/ScopeDeviceBase.h"

namespace lumetra8 {
namespace {

bool OffersSpectrometer(const TDeviceBase& device) {
  return device.Kind == kDeviceKindLibrarySpectrometer || device.Kind == kDeviceKindSimulatedSpectrometer;
}

// The listed spectrometer with the serial; null (logged) when it has gone or is no spectrometer.
TScopeDeviceBase* ResolveSpectrometer(TDeviceManager& manager, const std::string& serial, const char* use) {
  // Only the serial is held, so the device is looked up afresh and a pointer from before a list
  // change is never used.
  TDeviceBase* device = THeldDevice(serial).Resolve(manager, use);
  if (device == nullptr || !OffersSpectrometer(*device)) return nullptr;
  // The kind check above is what permits this cast; a new kind added to OffersSpectrometer must
  // also derive from TScopeDeviceBase.
  return static_cast<TScopeDeviceBase*>(device);
}

TScopeDeviceBase* FirstCommonSpectrometer(const TMultiplexerBase& mux) {
  return mux.CommonChannelCount() > 0 ? mux.GetCommonChannelDevice(0) : nullptr;
}

// The activation reads the device's stored settings from the file LoadFromDeviceList reads; what the
// user chose goes there too, or the next activation would bring back the stored connection.
void StoreConnection(TMuxDeviceFOM& fom) {
  std::error_code ec;
  // With the error code overload a failed check does not throw; it gives false, so the argument
  // becomes true just as for a file that does not exist.
  fom.SaveToDeviceList(!std::filesystem::exists(ExperimentDeviceListFile(), ec));
}

}  // namespace

// --- Spectrometers offered --------------------------------------------------------------------------

std::vector<TSpectrometerChoice> SpectrometerChoices(TDeviceManager& manager) {
  std::vector<TSpectrometerChoice> choices;
  for (int32_t i = 0; i < manager.DeviceCount(); ++i) {
    const TDeviceBase* device = manager.GetDevice(i);
    if (device != nullptr && OffersSpectrometer(*device))
      choices.push_back({device->Serial(), device->FriendlyNameText()});
  }
  return choices;
}

int32_t ChoiceIndexOf(const std::vector<TSpectrometerChoice>& choices, const std::string& serial) {
  // An empty serial stands for no choice, so it must not match an entry whose own serial is empty.
  if (serial.empty()) return -1;
  for (std::size_t i = 0; i < choices.size(); ++i)
    if (choices[i].Serial == serial) return static_cast<int32_t>(i);
  return -1;
}

bool BindCommonChannel(TDeviceManager& manager, TMultiplexerBase& mux, int32_t channel, const std::string& serial) {
  if (channel < 0 || channel >= mux.CommonChannelCount()) return false;
  TScopeDeviceBase* spectrometer = nullptr;
  // An empty serial skips the lookup and leaves the pointer null, which unbinds the channel. A
  // serial that cannot be resolved returns before anything is set, so the old binding stays.
  if (!serial.empty()) {
    spectrometer = ResolveSpectrometer(manager, serial, "Accessory common channel");
    if (spectrometer == nullptr) return false;
  }
  mux.SetCommonChannelDevice(channel, spectrometer);
  manager.UpdateDeviceList();
  return true;
}

std::string CommonChannelSpectrometer(const TMultiplexerBase& mux, int32_t channel) {
  if (channel < 0 || channel >= mux.CommonChannelCount()) return {};
  const TScopeDeviceBase* device = mux.GetCommonChannelDevice(channel);
  return device != nullptr ? device->Serial() : std::string();
}

std::string SwitchParentSerial(const TMultiplexerBase& mux) {
  // Only these two kinds are cast to TMuxSwitchBase below; any other accessory has no parent to
  // report.
  if (mux.Kind != kDeviceKindInlineSwitch && mux.Kind != kDeviceKindDualShutterSwitch) return {};
  const TDeviceBase* parent = static_cast<const TMuxSwitchBase&>(mux).ControllingSpectrometer();
  return parent != nullptr ? parent->Serial() : std::string();
}

bool SetSwitchParent(TDeviceManager& manager, TMultiplexerBase& mux, const std::string& serial) {
  if (mux.Kind != kDeviceKindInlineSwitch && mux.Kind != kDeviceKindDualShutterSwitch) return false;
  TScopeDeviceBase* spectrometer = ResolveSpectrometer(manager, serial, "Accessory parent");
  if (spectrometer == nullptr) return false;
  // The two switch kinds have separate classes, each with its own SetParentDevice, so the cast has
  // to follow the kind.
  if (mux.Kind == kDeviceKindInlineSwitch)
    static_cast<TMuxDeviceFOS&>(mux).SetParentDevice(spectrometer);
  else
    static_cast<TMuxDeviceFOS_DualShutter&>(mux).SetParentDevice(spectrometer);
  return true;
}

bool ShutterOnSaveDark(const TMultiplexerBase& mux) {
  const TScopeDeviceBase* spectrometer = FirstCommonSpectrometer(mux);
  return spectrometer != nullptr && spectrometer->ShutTriggerOnSaveDark;
}

bool SetShutterOnSaveDark(TMultiplexerBase& mux, bool on) {
  // The flag belongs to the spectrometer, not to the multiplexer, so it is changed for whatever
  // else uses that spectrometer too.
  TScopeDeviceBase* spectrometer = FirstCommonSpectrometer(mux);
  if (spectrometer == nullptr) return false;
  spectrometer->ShutTriggerOnSaveDark = on;
  return true;
}

// --- Motorised multiplexer ----------------------------------------------------------------------------

int32_t CommonChannelItem(int32_t count) {
  // The result is a position in the list, not the count: 4 common channels give item 3, and 3
  // channels give -1.
  const auto it = std::find(kCommonChannelChoices.begin(), kCommonChannelChoices.end(), count);
  return it == kCommonChannelChoices.end() ? -1 : static_cast<int32_t>(it - kCommonChannelChoices.begin());
}

bool ApplyCommonChannelItem(TMultiplexerBase& mux, int32_t item) {
  // No multiplexer has no common channel: "0" is only what an unknown layout shows.
  if (item <= 0 || item >= static_cast<int32_t>(kCommonChannelChoices.size())) return false;
  mux.SetCommonChannelCount(kCommonChannelChoices[static_cast<std::size_t>(item)]);
  return true;
}

bool SequenceOutsideLimit(const TMultiplexerBase& mux, int32_t count) {
  const int32_t highest = mux.HighestStepPosition();
  // A highest position below 1 never counts as outside. With a highest position of 6, a limit of 4
  // gives true and a limit of 6 gives false.
  return highest >= 1 && count < highest;
}

TChannelUse ChannelUseOf(const TMultiplexerBase& mux) {
  return {true, mux.UseAllSelectableChannels(), mux.UsedChannelCount()};
}

bool ChannelUseChanged(const TChannelUse& seen, const TMultiplexerBase& mux) {
  // Without an earlier reading there is nothing to compare, so this reports no change.
  if (!seen.Known) return false;
  return seen.UseAll != mux.UseAllSelectableChannels() || seen.Used != mux.UsedChannelCount();
}

void ApplyConnectionType(TMuxDeviceFOM& fom, int32_t type) {
  // Every value other than 0 is taken as 1.
  fom.SetConnectionType(type == 0 ? 0 : 1);
  StoreConnection(fom);
}

void ApplyConnectionPort(TMuxDeviceFOM& fom, int32_t port) {
  // The clamp comes before the conversion to unsigned, so -1 becomes port 1 instead of a huge
  // number; 300 becomes 255.
  fom.SetConnectionPort(static_cast<uint32_t>(std::clamp(port, kMinComPort, kMaxComPort)));
  StoreConnection(fom);
}

// --- Dual-shutter switch ------------------------------------------------------------------------------

bool IsCompactBoard(const TDeviceBase* device) {
  // The order matters: null is ruled out first, then the spectrometer flag, and only then is the
  // cast made to read the board code.
  return device != nullptr && device->IsSpectrometer &&
         static_cast<const TScopeDeviceBase*>(device)->m_BoardCode == kCompactBoardCode;
}

std::string ShutterOutputReason(int32_t output) {
  static constexpr std::array<const char*, 5> kReasons{
      "Save Dark on I/O is enabled and/or external trigger is setup for the connected spectrometer.",
      "Save Spectrum on I/O is enabled and/or sync mode is enabled.",
      "Save Reference on I/O is enabled.",
      "TTL shutter on save dark is enabled.",
      "Lightsource strobe or laser output is enabled.",
  };
  if (output < 0 || output >= static_cast<int32_t>(kReasons.size())) return {};
  return kReasons[static_cast<std::size_t>(output)];
}

std::string ShutterOutputRefusal(int32_t output) {
  return "I/O channel for shutter 1 is unavailable:\r\n" + ShutterOutputReason(output) +
         "\r\nPlease select another I/O channel.";
}

std::string SecondShutterWarning() {
  return "Shutter channel 2 (DO5) is the output used for light source control and, on the second "
         "revision of the QB4050 board, for laser control.\r\nUsing the dual shutter switch with either "
         "option enabled can behave unexpectedly.";
}

bool OutputInUse(TDeviceBase* parent, int32_t output) {
  // The cast gives null both for a null parent and for one that is not a THWDevice, and either way
  // the output counts as free.
  auto* board = dynamic_cast<THWDevice*>(parent);
  return board != nullptr && board->IsOutputShared(output);
}

std::string ApplyShutterOutput(TDeviceManager& manager, TMuxDeviceFOS_DualShutter& shutter, int32_t output) {
  // Output 4 has a reason text but is refused here, because only 0 to 3 can be chosen for the
  // first shutter.
  if (output < 0 || output >= kShutterOutputChoices) return ShutterOutputRefusal(output);
  // The parent is resolved again from its serial. If that gives null, OutputInUse returns false
  // and the output is still set.
  TDeviceBase* parent = THeldDevice(SwitchParentSerial(shutter)).Resolve(manager, "Dual shutter output");
  if (OutputInUse(parent, output)) return ShutterOutputRefusal(output);
  shutter.SetChannel1Port(output);
  return {};
}

// --- Absorbance switch, beam combiner, beam splitter -------------------------------------------------

TSwitchTiming ReadSwitchTiming(TMultiplexerBase& mux) {
  TSwitchTiming timing;
  // The absorbance switch is judged by its sequencer alone. The other devices also need the
  // default sequence, so one running a custom sequence shows as not automatic, yet with a known
  // time.
  if (mux.Kind == kDeviceKindAbsorbanceSwitch) {
    timing.Auto = mux.SequencerEnabled();
    timing.Known = timing.Auto;
  } else {
    timing.Auto = mux.IsDefaultSequence() && mux.SequencerEnabled();
    timing.Known = true;
  }
  // Delays are kept in milliseconds and the division drops the rest: 60000 gives 60, and 1500
  // gives 1. When the time is not known, Seconds keeps its default.
  if (timing.Known) timing.Seconds = mux.GetStepDelay(kSwitchTimeStep) / 1000;
  return timing;
}

void ApplyAbsorbanceSwitching(TMultiplexerBase& mux, bool autoSwitch, int32_t seconds) {
  mux.SetDefaultSequence(autoSwitch);
  // Clamping before the multiplication keeps the product within int32_t: the largest value is
  // 65535 * 1000 = 65535000. A time of 0 becomes 1 second.
  mux.SetStepDelay(kSwitchTimeStep, std::clamp(seconds, kMinSwitchSeconds, kMaxSwitchSeconds) * 1000);
}

void ApplyAutoSwitching(TMultiplexerBase& mux, int32_t seconds) {
  // Zero or a negative time changes nothing, neither the sequence nor the delay.
  if (seconds <= 0) return;
  if (mux.Kind == kDeviceKindAbsorbanceSwitch) {
    // Passing the present sequencer state back in is meant to change the time only.
    ApplyAbsorbanceSwitching(mux, mux.SequencerEnabled(), seconds);
    return;
  }
  mux.SetDefaultSequence(true);
  // Only the upper limit is needed, as seconds is at least 1 here: 70000 is stored as 65535000
  // milliseconds.
  mux.SetStepDelay(kSwitchTimeStep, std::min(seconds, kMaxSwitchSeconds) * 1000);
}

}  // namespace lumetra8
