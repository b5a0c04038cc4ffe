#pragma once
// What the device panels compute, below their widgets: the panel order after a drag, the status text
// and hint of a spectrometer from a snapshot of its state, the progress bar's state, cycle times, the
// sequencer countdown, the number of status lines, and which devices a "Set All" reaches.
//
// GUI thread: the snapshot reads the device and runs its dark check, which writes device state.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "devices/DeviceBase.h"

namespace lumetra8 {

class TDeviceManager;
class TMultiplexerBase;
class TScopeDeviceBase;

// The seven bytes of the indicator switches: byte 0 progress bar, byte 5 scan counter, byte 6 detector
// temperature; bytes 1 to 4 are not read by the panels. All on until the main window says otherwise.
struct IndicatorFlags {
  std::array<uint8_t, 7> Bytes{1, 1, 1, 1, 1, 1, 1};
  bool ProgressBar() const { return Bytes[0] != 0; }
  bool ScanCounter() const { return Bytes[5] != 0; }
  bool DetectorTemperature() const { return Bytes[6] != 0; }
  static IndicatorFlags Make(bool progressBar, bool scanCounter, bool temperature) {
    IndicatorFlags flags;
    flags.Bytes[0] = progressBar ? 1 : 0;
    flags.Bytes[5] = scanCounter ? 1 : 0;
    flags.Bytes[6] = temperature ? 1 : 0;
    return flags;
  }
};

// --- Panel order ------------------------------------------------------------------------------------

// One panel of the group as the drag handler notes it: its top and its object name.
struct TPanelTop {
  int Top = 0;
  std::string Name;
};

// The serials ("dev" removed from the names, any case, cut to 255 characters) ordered by top; equal tops
// keep their order.
std::vector<std::string> PanelSerialsByTop(std::vector<TPanelTop> panels);
// Gives the devices of the serials PanelPos 1, 2, ... in that order; an unknown serial is skipped but
// still uses its number.
void ApplyPanelOrder(TDeviceManager& manager, const std::vector<std::string>& serials);

// --- Status text --------------------------------------------------------------------------------------

// Text and hint of a dark-check code; an unknown code adds nothing and clears the hint.
std::string DarkCheckText(int32_t code);
std::string DarkCheckHint(int32_t code);

// What the status area of a spectrometer shows, read from the device at one moment.
struct TSpectrometerSnapshot {
  // The device manager left it out of the run.
  bool LeftOutOfRun = false;
  bool Saturated = false;
  int32_t ScanMode = 0;
  uint32_t DstrTotal = 0;
  uint32_t DstrUsed = 0;
  bool DstrOverflow = false;
  // The dark check ran (a scan was counted and stray-light correction is available and on), and its code.
  bool DarkChecked = false;
  int32_t DarkCode = 0;
  bool CustomReflectance = false;
  bool ShowScanCounter = false;
  int32_t ScanCounter = 0;
  // Detector temperature line: shown, kind 0 and cooling on.
  bool ShowTemperature = false;
  float DetectorTemperature = 0;
  float CoolingSetPoint = 0;
};

struct TStatusText {
  std::string Html;
  // Set only when the dark check ran: the label's hint then changes with the text.
  std::optional<std::string> Hint;
};

TStatusText SpectrometerStatusText(const TSpectrometerSnapshot& s);
// The simulated spectrometer shows no buffer, dark check or temperature.
TStatusText SimulatedStatusText(const TSpectrometerSnapshot& s);

// Reads the snapshot; runs the device's dark check when it applies.
TSpectrometerSnapshot TakeSpectrometerSnapshot(TScopeDeviceBase& device, int32_t scanMode, const IndicatorFlags& flags);

// Status lines of the info panel: 1, one more with the scan counter, one more with the temperature of a
// cooled detector.
int32_t StatusLineCount(const IndicatorFlags& flags, bool coolingEnabled);

// --- Progress bar -------------------------------------------------------------------------------------

struct TBarState {
  bool Visible = false;
  int32_t Maximum = 1000;
  int32_t Position = 0;
};

// A cycle time in ms rounded to whole ms and held inside the bar's integer range.
int32_t BarTopValue(double cycleMs);

// --- Cycle times (ms) ---------------------------------------------------------------------------------

// Store to RAM: edited averages x edited integration time x store-to-RAM scans; else the device's own.
double SpectrometerCycleTime(TScopeDeviceBase& device, int32_t scanMode, int32_t storeToRamScans);
// A store-to-RAM count in the edited configuration: that count x edited integration time; else the
// device's own.
double SimulatedCycleTime(TScopeDeviceBase& device);
// The largest edited averages x integration time over the spectrometers on the common channels; 0 for none.
double MultiplexerCycleTime(const TMultiplexerBase& multiplexer);

// The store-to-RAM scans of a library or simulated spectrometer; 0 for other devices.
int32_t StoreToRamScansOf(TDeviceBase& device);

// --- Countdown ------------------------------------------------------------------------------------------

std::string CountdownText(bool sequencerOn, bool running, uint32_t remainingMs);
// While an accessory's move settles: the settling left, which holds up the next switch.
std::string SettlingText(uint32_t remainingMs);

// --- Set All ----------------------------------------------------------------------------------------------

enum class TSetAllValue { IntegrationTime, Averages, StoreToRamScans };
// Integration time and averages reach kinds 0, 1 and 8; store-to-RAM scans kinds 0 and 8.
bool SetAllReaches(DeviceKind kind, TSetAllValue value);
// Sets the store-to-RAM scans of a library or simulated spectrometer; false for other devices.
bool SetStoreToRamScans(TDeviceBase& device, int32_t scans);

// --- Lines of the info panel -------------------------------------------------------------------------

std::string IntegrationTimeLine(float ms);
std::string AveragingLine(uint32_t averages);
std::string StoreToRamLine(int32_t scans);

// "<b>name  <FONT color=...>bar</FONT></b>" for spectrometer-like devices, the name alone for others;
// the name is escaped.
std::string CaptionHtml(TDeviceBase& device);

}  // namespace lumetra8
