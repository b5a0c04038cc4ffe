#pragma once
// What the accessory setup frames decide, without widgets: which spectrometers they offer, binding an
// accessory to a spectrometer chosen by serial, the motorised multiplexer's channel limit and
// connection, the dual-shutter switch's first output, and the timing of the switches that serve drift
// correction. The frames show and edit; these decide. GUI thread only.
//
// Choices are held by serial and looked up again at each use: a spectrometer can be unplugged while
// a frame is open.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "devices/DeviceBase.h"

namespace lumetra8 {

class TDeviceManager;
class TMultiplexerBase;
class TMuxDeviceFOM;
class TMuxDeviceFOS_DualShutter;
class TScopeDeviceBase;

// --- Spectrometers offered --------------------------------------------------------------------------

struct TSpectrometerChoice {
  std::string Serial;
  std::string Name;
};
// Hardware and simulated spectrometers, in the manager's order, by friendly name.
std::vector<TSpectrometerChoice> SpectrometerChoices(TDeviceManager& manager);
// The entry whose serial matches; -1 for none (or an empty serial).
int32_t ChoiceIndexOf(const std::vector<TSpectrometerChoice>& choices, const std::string& serial);

// Binds the spectrometer with the serial to a common channel (an empty serial unbinds it) and lets the
// manager rebuild its list. False, nothing changed, when the spectrometer has gone or the channel does
// not exist.
bool BindCommonChannel(TDeviceManager& manager, TMultiplexerBase& mux, int32_t channel, const std::string& serial);
// The serial of the spectrometer on a common channel; empty when none is bound.
std::string CommonChannelSpectrometer(const TMultiplexerBase& mux, int32_t channel);
// The spectrometer whose outputs drive a fibre or dual-shutter switch; empty when none is set or it is
// no longer listed.
std::string SwitchParentSerial(const TMultiplexerBase& mux);
// Sets that spectrometer of a fibre or dual-shutter switch; false when it has gone or `mux` is neither.
bool SetSwitchParent(TDeviceManager& manager, TMultiplexerBase& mux, const std::string& serial);

// The spectrometer on common channel 0 closes its shutter when a dark spectrum is saved.
bool ShutterOnSaveDark(const TMultiplexerBase& mux);
// Sets that flag; false when no spectrometer is bound.
bool SetShutterOnSaveDark(TMultiplexerBase& mux, bool on);

// --- Motorised multiplexer ----------------------------------------------------------------------------

// The choices of "Number of Common Channels:".
inline constexpr std::array<int32_t, 4> kCommonChannelChoices{0, 1, 2, 4};
// The item showing a count; -1 when no item does.
int32_t CommonChannelItem(int32_t count);
// Sets the count of item `item`; "0" (and an item outside) changes nothing: false.
bool ApplyCommonChannelItem(TMultiplexerBase& mux, int32_t item);

inline constexpr const char* kSequenceOutsideLimitQuestion =
    "Current FOM sequence has channels outside the range selected now.\r"
    "If you proceed, you will need to update the sequence channels. Proceed anyway?";
// The sequence goes to a channel beyond a limit of `count` channels.
bool SequenceOutsideLimit(const TMultiplexerBase& mux, int32_t count);

// What the channel use was when the active multiplexer was last shown; the channel devices are rebuilt
// only when it changed.
struct TChannelUse {
  bool Known = false;
  bool UseAll = true;
  int32_t Used = 0;
};
TChannelUse ChannelUseOf(const TMultiplexerBase& mux);
bool ChannelUseChanged(const TChannelUse& seen, const TMultiplexerBase& mux);

inline constexpr int32_t kMinComPort = 1;
inline constexpr int32_t kMaxComPort = 255;
// The connection type (0 USB, 1 RS-232) and the RS-232 port, taken at the next activation. The
// activation reads both from the device's stored settings, so they are stored there as well.
void ApplyConnectionType(TMuxDeviceFOM& fom, int32_t type);
void ApplyConnectionPort(TMuxDeviceFOM& fom, int32_t port);

// --- Dual-shutter switch ------------------------------------------------------------------------------

// The board whose outputs DO1..DO5 the dual-shutter switch can use.
inline constexpr const char* kCompactBoardCode = "0668";
bool IsCompactBoard(const TDeviceBase* device);
// Outputs of the first shutter: DO1..DO4 are 0..3 (DO4 at first); DO5 (4) is the second shutter's.
inline constexpr int32_t kShutterOutputChoices = 4;
inline constexpr int32_t kDefaultShutterOutput = 3;
inline constexpr int32_t kSecondShutterOutput = 4;
// Any other board drives the first shutter on output 7.
inline constexpr int32_t kOtherBoardShutterOutput = 7;
// Why output 0..4 may be in use on the spectrometer.
std::string ShutterOutputReason(int32_t output);
// The refusal of an output that is in use.
std::string ShutterOutputRefusal(int32_t output);
// The warning when the second shutter's output also serves the light source or laser.
std::string SecondShutterWarning();
// The spectrometer (a hardware one) already uses the output for another option.
bool OutputInUse(TDeviceBase* parent, int32_t output);
// Puts the first shutter on `output` of its parent unless the parent uses it: empty when applied,
// else the refusal (nothing changed). A parent that is not a hardware spectrometer uses no output.
std::string ApplyShutterOutput(TDeviceManager& manager, TMuxDeviceFOS_DualShutter& shutter, int32_t output);

// --- Absorbance switch, beam combiner, beam splitter -------------------------------------------------

inline constexpr int32_t kMinSwitchSeconds = 1;
inline constexpr int32_t kMaxSwitchSeconds = 65535;
inline constexpr int32_t kDefaultSwitchSeconds = 60;
// The reference is measured once, then channel 1 for the delay of step 1: the switch time.
inline constexpr int32_t kSwitchTimeStep = 1;

struct TSwitchTiming {
  bool Auto = false;
  // The switch time in seconds; only meaningful when `Known`.
  int32_t Seconds = kDefaultSwitchSeconds;
  bool Known = false;
};
// What the frame shows: the absorbance switch is automatic while its sequencer runs and shows the time
// only then; the beam devices are automatic when the sequencer runs their default sequence and always
// show the time.
TSwitchTiming ReadSwitchTiming(TMultiplexerBase& mux);
// The absorbance switch takes both at once: its default sequence on or off, and the switch time.
void ApplyAbsorbanceSwitching(TMultiplexerBase& mux, bool autoSwitch, int32_t seconds);
// Automatic switching of a beam device every `seconds` (or of the absorbance switch's time alone).
void ApplyAutoSwitching(TMultiplexerBase& mux, int32_t seconds);

}  // namespace lumetra8
