/*
 * Works out the values and HTML texts the device panels show, without touching a widget. For a
 * spectrometer, TakeSpectrometerSnapshot copies the device's state into a plain struct, and
 * SpectrometerStatusText or SimulatedStatusText turns that struct into text, so the formatting
 * itself does not reach the device. After a drag, PanelSerialsByTop turns the panels' tops into a
 * list of serials, which ApplyPanelOrder writes to the devices as positions. BarTopValue makes a
 * cycle time usable as a progress bar's maximum. No function here keeps state of its own between
 * calls.
 */
#include "settings/PanelLogic.h"

#include <QString>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>

#include "devices/DeviceManager.h"
#include "devices/HWDevice.h"
#include "devices/MultiplexerBase.h"
#include "devices/ScopeDeviceBase.h"
#include "devices/SimDevice.h"
#include "SharedSource/OptionsRecord.h"
#include "SharedSource/TextHelpers.h"

namespace lumetra8 {
namespace {

// The format must hold exactly one floating-point conversion, as one double is all that is passed.
// Output beyond 63 characters is cut.
std::string Printf(const char* format, double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

// Removes every "dev", any case.
std::string WithoutDev(const std::string& name) {
  std::string result;
  // The search runs on a lower-case copy while the kept characters come from the original, so
  // "DEV12Ab" gives "12Ab" with its case intact. Both strings must be equally long for i to mean
  // the same place in each.
  const std::string lower = LowerAscii(name);
  for (size_t i = 0; i < name.size();) {
    if (lower.compare(i, 3, "dev") == 0) {
      // The scan goes on behind the match and does not look back: "dedevv" becomes "dev", not an
      // empty string.
      i += 3;
    } else {
      result += name[i++];
    }
  }
  return result;
}

}  // namespace

// --- Panel order ------------------------------------------------------------------------------------

std::vector<std::string> PanelSerialsByTop(std::vector<TPanelTop> panels) {
  for (TPanelTop& panel : panels) {
    panel.Name = WithoutDev(panel.Name);
    if (panel.Name.size() > 255) panel.Name.resize(255);
  }
  // Ascending tops; equal tops keep their order.
  std::stable_sort(panels.begin(), panels.end(), [](const TPanelTop& a, const TPanelTop& b) { return a.Top < b.Top; });
  std::vector<std::string> serials;
  serials.reserve(panels.size());
  for (const TPanelTop& panel : panels) serials.push_back(panel.Name);
  return serials;
}

// With serials A, B, C and no device for B, A gets 1 and C gets 3. Devices whose serial is not in
// the list keep the PanelPos they had.
void ApplyPanelOrder(TDeviceManager& manager, const std::vector<std::string>& serials) {
  int32_t number = 1;
  for (const std::string& serial : serials) {
    if (TDeviceBase* device = manager.FindDeviceBySerial(serial)) device->PanelPos = number;
    ++number;
  }
}

// --- Status text --------------------------------------------------------------------------------------

std::string DarkCheckText(int32_t code) {
  switch (code) {
    case 0:
      return "<FONT color=\"clgreen\"> DARK_OK</FONT>";
    case 1:
      return "<FONT color=\"clred\"> SAVE_DARK!</FONT>";
    case 2:
      return "<FONT color=\"clred\"> DYNAMIC_DARK!</FONT>";
    case 3:
      return "<FONT color=\"clblue\"> SAVE_DARK!</FONT>";
    case 4:
      return "<FONT color=\"clblue\"> WARNING_4</FONT>";
    default:
      return {};
  }
}

std::string DarkCheckHint(int32_t code) {
  switch (code) {
    case 0:
      return "No Errors";
    case 1:
      return "Dark is not up to date";
    case 2:
      return "Dynamic Dark is switched off";
    case 3:
      return "Dark may not be up to date, e.g. Integration time has changed";
    case 4:
      return "Reference may not be up to date";
    default:
      // SpectrometerStatusText stores this as a set but empty hint, which clears the label's hint;
      // that is not the same as leaving the hint unset.
      return {};
  }
}

TStatusText SpectrometerStatusText(const TSpectrometerSnapshot& s) {
  TStatusText status;
  std::string& html = status.Html;
  if (s.LeftOutOfRun) html += "<FONT color=\"clred\">Left out of this run</FONT> ";
  if (s.Saturated) html += "<FONT color=\"clred\">Saturated</FONT>";
  if (s.ScanMode == kScanModeDynamicStoreToRam) {
    // The 100.0 makes the division floating point: 50 of 200 scans give 25.0. A total of 0 counts
    // as 0 percent instead of dividing by zero.
    const double used = s.DstrTotal == 0 ? 0.0 : s.DstrUsed * 100.0 / s.DstrTotal;
    html += Printf("DSTR buffer: %3.1f", used) + "% ";
    if (s.DstrOverflow) html += "<FONT color=\"clred\">Overflow</FONT>";
  }
  if (s.DarkChecked) {
    html += DarkCheckText(s.DarkCode);
    status.Hint = DarkCheckHint(s.DarkCode);
  }
  if (s.CustomReflectance) html += " CR";
  html += "<BR>";
  if (s.ShowScanCounter) html += "Measurements: " + std::to_string(s.ScanCounter) + "<BR>";
  if (s.ShowTemperature) {
    char buffer[96];
    // The literal is split after the two UTF-8 bytes of the degree sign because C is a hex digit
    // and would otherwise be read as part of the escape.
    std::snprintf(buffer, sizeof buffer,
                  "Detector Temp [\xC2\xB0"
                  "C]: %5.1f (%5.1f)<BR>",
                  static_cast<double>(s.DetectorTemperature), static_cast<double>(s.CoolingSetPoint));
    html += buffer;
  }
  return status;
}

TStatusText SimulatedStatusText(const TSpectrometerSnapshot& s) {
  TStatusText status;
  if (s.Saturated) status.Html += "<FONT color=\"clred\">Saturated</FONT>";
  if (s.CustomReflectance) status.Html += " CR";
  status.Html += "<BR>";
  if (s.ShowScanCounter) status.Html += "Measurements: " + std::to_string(s.ScanCounter) + "<BR>";
  return status;
}

TSpectrometerSnapshot TakeSpectrometerSnapshot(TScopeDeviceBase& device, int32_t scanMode,
                                               const IndicatorFlags& flags) {
  TSpectrometerSnapshot s;
  s.LeftOutOfRun = device.m_LeftOutOfRun;
  s.Saturated = device.m_Spectrum.Saturated != 0;
  s.ScanMode = scanMode;
  s.DstrTotal = device.m_DstrStatus.m_TotalScans;
  s.DstrUsed = device.m_DstrStatus.m_UsedScans;
  s.DstrOverflow = device.m_DstrStatus.m_Overflow != 0;
  if (device.m_ScansReceived >= 1 && device.m_StrayLight.SLSAvailable != 0 && device.m_StrayLight.SLSEnabled != 0) {
    // The check runs before DarkStatus is read, so the code reflects the device as it is now and
    // not an earlier check.
    device.CheckDarkState();
    s.DarkChecked = true;
    s.DarkCode = device.m_StrayLight.DarkStatus;
  }
  s.CustomReflectance = device.m_Spectrum.CustomReflectance != 0;
  s.ShowScanCounter = flags.ScanCounter();
  s.ScanCounter = device.m_ScansReceived;
  const bool cooled = device.m_DeviceConfig->m_TecEnable != 0;
  if (flags.DetectorTemperature() && device.Kind == kDeviceKindLibrarySpectrometer && cooled) {
    s.ShowTemperature = true;
    // The detector is asked only when its line will be shown. A device of this kind that is not a
    // THWDevice still gets the line, with the temperature left at 0.
    if (auto* hw = dynamic_cast<THWDevice*>(&device)) s.DetectorTemperature = hw->GetDetectorTemperature();
    s.CoolingSetPoint = device.m_DeviceConfig->m_TecSetpoint;
  }
  return s;
}

int32_t StatusLineCount(const IndicatorFlags& flags, bool coolingEnabled) {
  int32_t lines = flags.ScanCounter() ? 2 : 1;
  if (flags.DetectorTemperature() && coolingEnabled) ++lines;
  return lines;
}

// --- Progress bar -------------------------------------------------------------------------------------

int32_t BarTopValue(double cycleMs) {
  if (!(cycleMs > 0)) return 0;  // also NaN
  // Halves round away from zero, so 999.5 becomes 1000, while 0.4 becomes 0. The limit is tested
  // on the double, because converting a value beyond the int range is undefined behaviour.
  const double rounded = std::round(cycleMs);
  return rounded >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<int32_t>(rounded);
}

// --- Cycle times --------------------------------------------------------------------------------------

double SpectrometerCycleTime(TScopeDeviceBase& device, int32_t scanMode, int32_t storeToRamScans) {
  if (scanMode == kScanModeStoreToRam)
    return static_cast<double>(device.m_ActiveConfig.m_NrAverages) * device.m_ActiveConfig.m_IntegrationTime *
           storeToRamScans;
  return device.GetCycleTime();
}

double SimulatedCycleTime(TScopeDeviceBase& device) {
  // Averages play no part in this product: 500 scans of 2 ms make 1000 ms.
  if (device.m_ActiveConfig.m_StoreToRam != 0)
    return static_cast<double>(device.m_ActiveConfig.m_StoreToRam) * device.m_ActiveConfig.m_IntegrationTime;
  return device.GetCycleTime();
}

double MultiplexerCycleTime(const TMultiplexerBase& multiplexer) {
  double longest = 0;
  for (int32_t i = 0; i < multiplexer.CommonChannelCount(); ++i) {
    // A channel that yields null is passed over. The maximum is taken, not the sum: 10 x 20 ms and
    // 4 x 100 ms give 400.
    if (TScopeDeviceBase* scope = multiplexer.GetCommonChannelDevice(i)) {
      longest = std::max(
          longest, static_cast<double>(scope->m_ActiveConfig.m_NrAverages) * scope->m_ActiveConfig.m_IntegrationTime);
    }
  }
  return longest;
}

int32_t StoreToRamScansOf(TDeviceBase& device) {
  if (auto* hw = dynamic_cast<THWDevice*>(&device)) return hw->StoreToRamSize;
  if (auto* sim = dynamic_cast<TSimDevice*>(&device)) return sim->StoreToRamSize;
  return 0;
}

// --- Countdown ------------------------------------------------------------------------------------------

std::string CountdownText(bool sequencerOn, bool running, uint32_t remainingMs) {
  // remainingMs counts only while the sequencer is on and a round runs. Whole seconds are cut, not
  // rounded, so 2999 ms shows as 2 Seconds.
  if (!sequencerOn || !running) return "Time to next switch: ---";
  if (remainingMs < 1000) return "Time to next switch: &lt;1 Seconds";
  return "Time to next switch: " + std::to_string(remainingMs / 1000) + " Seconds";
}

std::string SettlingText(uint32_t remainingMs) {
  if (remainingMs < 1000) return "Settling: &lt;1 Seconds";
  return "Settling: " + std::to_string(remainingMs / 1000) + " Seconds";
}

// --- Set All ----------------------------------------------------------------------------------------------

bool SetAllReaches(DeviceKind kind, TSetAllValue value) {
  switch (value) {
    case TSetAllValue::IntegrationTime:
    case TSetAllValue::Averages:
      return kind == kDeviceKindLibrarySpectrometer || kind == kDeviceKindMultiplexChannel ||
             kind == kDeviceKindSimulatedSpectrometer;
    case TSetAllValue::StoreToRamScans:
      return kind == kDeviceKindLibrarySpectrometer || kind == kDeviceKindSimulatedSpectrometer;
  }
  return false;
}

bool SetStoreToRamScans(TDeviceBase& device, int32_t scans) {
  if (auto* hw = dynamic_cast<THWDevice*>(&device)) return hw->SetStoreToRamSize(scans);
  // Clamping comes before the narrowing cast: 70000 is stored as 65535, where the cast alone would
  // leave 4464, and 0 or less becomes 1. The result is true even when the count was changed this
  // way.
  if (auto* sim = dynamic_cast<TSimDevice*>(&device)) {
    // The simulated device's own count, written directly: it raises no event.
    sim->StoreToRamSize = static_cast<uint16_t>(std::clamp(scans, 1, 65535));
    return true;
  }
  return false;
}

// --- Lines of the info panel -------------------------------------------------------------------------

std::string IntegrationTimeLine(float ms) {
  // One row selects unit, decimals and factor, so the number and its unit belong to the same
  // range. Two decimals, for instance, build the format "%.2f".
  const int row = IntTimeRangeIndex(ms);
  const std::string format = "%." + std::to_string(IntTimeRangeDecimals(row)) + "f";
  return "Integration Time" + IntTimeRangeUnit(row) + ": <a href=\"editint\">" +
         Printf(format.c_str(), static_cast<double>(ms) * IntTimeRangeFactor(row)) + "</a>";
}

std::string AveragingLine(uint32_t averages) {
  return "Averaging: <a href=\"editAverages\">" + std::to_string(averages) + "</a>";
}

std::string StoreToRamLine(int32_t scans) {
  return "StoreToRam Scans: <a href=\"editStoreToRam\">" + std::to_string(scans) + "</a>";
}

std::string CaptionHtml(TDeviceBase& device) {
  const std::string name = QString::fromStdString(device.FriendlyNameText()).toHtmlEscaped().toStdString();
  if (!device.IsSpectrometer) return "<b>" + name + "  <FONT face=\"Terminal\"></FONT></b>";
  uint32_t color = 0;
  if (auto* scope = dynamic_cast<TScopeDeviceBase*>(&device)) color = scope->LineColor;
  // Line colours keep red in the low byte and blue in the high one.
  char rgb[8];
  // Each part is masked to one byte, so six digits and the terminator fit the buffer. The value
  // 0xFF8000 has 00 in its low byte, 80 in the middle and FF on top, and becomes "0080ff".
  std::snprintf(rgb, sizeof rgb, "%.2x%.2x%.2x", color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF);
  // The bar of the line colour: a run of blanks on that background.
  return "<b>" + name + "  <span style=\"background-color:#" + rgb + "; color:#" + rgb +
         "\">&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;</span></b>";
}

}  // namespace lumetra8
