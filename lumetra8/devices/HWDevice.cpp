/*
 * Drives one spectrometer through the OSP library: it opens and closes the handle, reads and
 * writes the board's configuration block, loads and saves the settings, and runs scans. A scan
 * starts in StartMeasurement, comes back as a WM_MEAS_READY message in WndMethod, is read and
 * corrected in m_MeasData by HandleMeasReady and is announced by OnDataReady; ValidateScopeData
 * then hands it on. Working() holds the settings as set, m_ActiveConfig the copy sent to the
 * library, and m_MeasData.MeasConfig the one the rows on hand were measured with. Activate must
 * have read the block first, since pixel count, wavelengths and time limits come from it. m_Lock
 * guards the handle and the shared state, and errors met while it is held are passed to
 * m_Lock.Tell, so that handlers run after the hold.
 */
#include "devices/HWDevice.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <utility>
#include <vector>

#include "clock/Clock.h"
#include "SharedSource/DebugLog.h"
#include "devices/DeviceFiles.h"
#include "devices/HWDeviceFiles.h"
#include "devices/ProgramServices.h"
#include "SharedSource/NestedWait.h"
#include "SharedSource/ReflectanceStandard.h"
#include "devices/SensorDb.h"
#include "SharedSource/spectrum/SpectrumConversions.h"
#include "files/SpectrumFileIO.h"
#include "SharedSource/UserMessages.h"
#include "SharedSource/Windows1252.h"
#include "SharedSource/XMLLib.h"
#include "winmsg.h"

namespace lumetra8 {

namespace {

// Posted to the device's own window at a stop, behind any result the library queued before it.
constexpr uint32_t WM_MEAS_STOP_FENCE = 0x8121;

// Builds the text in a fixed buffer of 512 bytes, so anything past 511 characters is cut off. The
// arguments go through C varargs: a std::string must be passed as c_str(), and the types must
// match the format.
template <typename... A>
std::string Format(const char* format, A... args) {
  char text[512];
  std::snprintf(text, sizeof text, format, args...);
  return text;
}

// Callers use differences of this value only, to judge the age of a cached temperature, so its
// starting point does not matter.
int64_t ClockMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(platform::CurrentClock()->Now()).count();
}

// Gives a view of the value's own bytes, not a copy: ReadBinary fills the variable through it, and
// the variable must outlive the span.
template <typename T>
std::span<std::byte> BytesOf(T& value) {
  return std::as_writable_bytes(std::span<T, 1>(&value, 1));
}

// The read-only counterpart of BytesOf, for writing a value to the settings file or dumping it in
// hex.
template <typename T>
std::span<const std::byte> ConstBytesOf(const T& value) {
  return std::as_bytes(std::span<const T, 1>(&value, 1));
}

// The fit arrays of the packed block are copied out by byte offset, never addressed as float arrays.
std::array<float, 5> FitAt(const DeviceConfigType& block, std::size_t offset) {
  std::array<float, 5> fit;
  // A float inside a packed structure may start at an odd address. memcpy has no alignment demand,
  // while reading through a float pointer into the block would be undefined.
  std::memcpy(fit.data(), reinterpret_cast<const uint8_t*>(&block) + offset, sizeof fit);
  return fit;
}

std::array<float, 5> WavelengthFit(const DeviceConfigType& block) {
  return FitAt(block, offsetof(DeviceConfigType, m_Detector) + offsetof(DetectorType, m_WavelengthFit));
}

// Changes only the block it is given, in memory. The board learns of it when that block is passed
// to OSP_SetParameter.
void SetWavelengthFit(DeviceConfigType& block, const std::array<float, 5>& fit) {
  std::memcpy(reinterpret_cast<uint8_t*>(&block) + offsetof(DeviceConfigType, m_Detector) +
                  offsetof(DetectorType, m_WavelengthFit),
              fit.data(), sizeof fit);
}

// The fits lie one behind the other, five floats each: index 2 starts 2 * 5 * 4 = 40 bytes into
// m_TemperatureFit. The index is not checked.
std::array<float, 5> TemperatureFit(const DeviceConfigType& block, int index) {
  return FitAt(block, offsetof(DeviceConfigType, m_TemperatureFit) + index * 5 * sizeof(float));
}

// One entry of the stray-light table serves as a mark that the table is filled. Both sides are
// rounded to whole numbers, so a small float difference does not hide the mark.
bool HasStrayLightMarker(const DeviceConfigType& block) {
  return std::lround(block.m_StrayLightTable[STRAYLIGHT_MARKER_ENTRY]) == std::lround(STRAYLIGHT_MARKER_VALUE);
}

// Each caller owns its block. All bytes start at zero, so what a read leaves untouched is zero and
// not a chance value.
std::unique_ptr<DeviceConfigType> NewBlock() {
  auto block = std::make_unique<DeviceConfigType>();
  std::memset(block.get(), 0, sizeof *block);
  return block;
}

// The text needs no terminator: strnlen stops at the first zero byte or at size. Only blanks are
// trimmed; "  AB1 " has its first other character at 2 and its last at 4, so three characters,
// "AB1", are returned. A text of blanks alone gives an empty string.
std::string TrimmedText(const char* text, std::size_t size) {
  std::string s(text, strnlen(text, size));
  const auto first = s.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

// Both names are looked up in the data folder by ApplyDefaultReflectance, which writes the file
// there when it is missing.
constexpr const char* kDefaultWhiteStandard = "Default2.wst";
constexpr const char* kDefaultDarkStandard = "Default2.dst";

}  // namespace

// --- Life cycle ------------------------------------------------------------------------------------

THWDevice::THWDevice(const OspIdentityType& identity)
    : TScopeDeviceBase(identity, kDeviceKindLibrarySpectrometer), m_Sensor(std::make_unique<TSensorInformation>()) {
  // This new object does not hold the spectrometer yet, whatever the library last reported.
  if (Identity.m_Status == USB_IN_USE_BY_APPLICATION) Identity.m_Status = USB_IN_USE_BY_OTHER;
}

// The call below names its class because a destructor does not dispatch to a derived override:
// that part of the object is already gone.
THWDevice::~THWDevice() {
  // The library would keep a spectrometer that is never deactivated in use until the program ends.
  // The device manager has removed its subscriptions already: nothing is raised here.
  THWDevice::ReleaseHardware();
}

// Closes the handle whatever state the device is in. Unlike Deactivate it ignores the library's
// answers and leaves Identity.m_Status as it is. A second call finds kNoHandle, skips the library
// and merely resets the flags again.
void THWDevice::ReleaseHardware() {
  std::lock_guard lock(m_Lock);
  if (m_Handle != kNoHandle) {
    WriteDebugLog(LogPrefix() + " - THWDevice.ReleaseHardware > OSP_Deactivate");
    OSP_StopMeasure(m_Handle);
    OSP_Deactivate(m_Handle);
    m_Handle = kNoHandle;
  }
  m_Measuring = false;
  m_MeasurementDone = true;
  m_InterruptRequested = false;
  m_RestartAfterInterrupt = false;
  SetActive(false);
}

TSensorInformation& THWDevice::Sensor() { return *m_Sensor; }

std::string THWDevice::LogPrefix() const { return FriendlyNameText(); }

void THWDevice::Log(const std::string& text) const { WriteDebugLog(LogPrefix() + text); }

// Keeps the code in m_LastResult on success too, so a later reader such as RestoreFactorySettings
// sees the outcome of the latest checked call and not an old error. On failure it also tells the
// error, so callers just return.
bool THWDevice::Check(int32_t result, const char* exportName) {
  m_LastResult = result;
  if (result == ERR_SUCCESS) return true;
  TellError(result, exportName);
  return false;
}

// The error is handed to the lock and raised when the hold ends, because handlers may call back
// into this device. The text is moved into the lambda: the caller's string is gone by then.
void THWDevice::TellError(int32_t code, std::string text) {
  m_Lock.Tell([this, code, text = std::move(text)] { RaiseError(code, text); });
}

// Judged by the configuration of the last start, not by Working(), which may have been edited
// since.
bool THWDevice::WaitingForTrigger() { return m_ActiveConfig.m_TriggerMode != 0 && !IsMeasurementComplete(); }

// --- Activation ------------------------------------------------------------------------------------

void THWDevice::Activate() {
  // An active device keeps its handle: nothing is reset before this check.
  const uint8_t status = Identity.m_Status;
  // The search counts for this activation only, even one that stops here: a later one searches anew.
  const bool searched = std::exchange(NetworkSearched, false);
  // Activation starts from an unknown or available status only. A device in use, here or
  // elsewhere, returns without an error and without OnStatusChanged.
  if (IsActive() || (status != UNKNOWN && status != USB_AVAILABLE && status != ETH_AVAILABLE)) return;
  m_Handle = OpenDevice(searched);
  // A usable handle lies from 0 up to, but not including, kNoHandle. A negative answer is the
  // library's own error code and is kept as the reason; an answer of kNoHandle or above carries
  // none, so the general code stands in. The reason must be taken before the handle is reset.
  if (m_Handle < 0 || m_Handle >= kNoHandle) {
    m_ActivationFailure = m_Handle < 0 ? m_Handle : ERR_DEVICE_WILL_NOT_ACTIVATE;
    m_Handle = kNoHandle;
    Log(Format(" %s failed: %d", m_ActivationFunction, m_ActivationFailure));
    RaiseError(ERR_DEVICE_WILL_NOT_ACTIVATE, "OSP_Activate");
    SetActive(false);
  } else {
    m_ActivationFailure = 0;
    uint32_t request = 0, response = 0;
    // Bits 15 and 16 of the answer are read as one number, and only the value 2 brings the
    // message: 0x10000 >> 15 is 2, while 0x18000 >> 15 is 3 and passes. A failed heartbeat is
    // ignored.
    if (OSP_Heartbeat(m_Handle, &request, &response) == ERR_SUCCESS && ((response >> 15) & 3u) == 2)
      ShowUserMessage("Device Configuration Error in: " + Serial());
    // Set before the reads that follow, because GetAnalogIn and ShortestIntegrationTime answer 0
    // for an inactive device.
    SetActive(true);
    m_ConnectionLost = false;
    // Its wavelengths, pixel count and limits all come from the block: a board whose block cannot be
    // read is not used with an empty one.
    if (const int32_t read = ReadDeviceConfigAtActivation(); read != ERR_SUCCESS) {
      // The handle is closed again here. This path leaves early, so it must raise OnStatusChanged
      // itself.
      AbandonActivation(read, "OSP_GetParameter");
      TDelegateList::InvokeNotify(OnStatusChanged, this);
      return;
    }
    ReadVersions();
    ReadDeviceType();
    // For detector types other than 3 and 10 the delay and laser fields are cleared. This has to
    // come before the copy into m_ActiveConfig below, or the old values would stay in it.
    if (DetectorType() != 3 && DetectorType() != 10) {
      Working().m_IntegrationDelay = 0;
      Working().m_LaserDelay = 0;
      Working().m_LaserWidth = 0;
    }
    // The name takes 20 characters at most here; the 21st byte stays zero.
    char name[21] = {};
    OSP_GetDetectorName(m_Handle, DetectorType(), name);
    Log(Format(" %s: %s", "SensorType", TrimmedText(name, 20).c_str()));
    m_ActiveConfig = Working();
    // Storing to RAM is chosen at each start from the scan mode, so the stored value must not
    // carry over.
    m_ActiveConfig.m_StoreToRam = 0;
    UseHighResAdc();
    // Asked again because ReadVersions makes the device inactive when the version numbers cannot
    // be read; the settings are then not loaded.
    if (IsActive()) {
      LoadDeviceSettings();
      // The Ethernet states lie above USB_IN_USE_BY_OTHER, so one comparison tells the kind of
      // connection. An unknown status becomes a USB one.
      Identity.m_Status =
          Identity.m_Status > USB_IN_USE_BY_OTHER ? ETH_IN_USE_BY_APPLICATION : USB_IN_USE_BY_APPLICATION;
      // Copied after the status has changed, so that the record carries the in-use state.
      m_MeasData.Identity = Identity;
      m_MeasData.PixelCount = m_DeviceConfig->m_Detector.m_NrPixels;
      m_MeasData.MeasConfig = Working();
      SetPrescanMode(DetectorType() == 5);
      SetSensitivityMode(SenseMode);
      m_MeasData.DetectorTemp = GetDetectorTemperature();
      m_MeasData.BoardTemp = GetBoardTemperature();
      ValidateScopeData(0);
    }
    // Comes last because it depends on the versions and board code read above, and on the strobe
    // setting and pixel count of the loaded configuration.
    m_MinIntegrationTime = ShortestIntegrationTime();
    m_MaxIntegrationTime = Sensor().GetHighestIntegrationTime(DetectorType());
  }
  TDelegateList::InvokeNotify(OnStatusChanged, this);
}

// Returns the handle, or the library's negative code. The status decides between the Ethernet and
// the USB call, and m_ActivationFunction keeps the name of the one used for the failure report.
// With `searched` set, the network search is skipped because it has been made already.
int32_t THWDevice::OpenDevice(bool searched) {
  OspIdentityType identity = Identity;
  if (Identity.m_Status == ETH_AVAILABLE) {
    if (!searched) {
      Log(" OSP_Init(256)");
      // A failed search answers a negative code: the list is then empty and the activation goes on.
      const int32_t found = OSP_Init(256);
      std::vector<EthDeviceType> list(static_cast<std::size_t>(std::max(found, 0)));
      uint32_t required = 0;
      Log(" OSP_UpdateETHDevices");
      if (!list.empty())
        OSP_UpdateETHDevices(static_cast<uint32_t>(list.size() * sizeof(EthDeviceType)), &required, list.data());
    }
    Log(" OSP_ActivateConn");
    // Cleared before the call: HandleConnStatus takes a "connecting" report for a lost link only
    // once state 1 or 2 has set this.
    m_LinkUp = false;
    m_ActivationFunction = "OSP_ActivateConn";
    return OSP_ActivateConn(&identity, DeviceId);
  }
  Log(" OSP_Activate");
  m_ActivationFunction = "OSP_Activate";
  return OSP_Activate(&identity);
}

// Reads two sets of version numbers. The first is needed: its failure makes the device inactive,
// which Activate checks later. The second is optional and counts as zero when the board does not
// answer it. Both are logged before the error is raised.
void THWDevice::ReadVersions() {
  uint32_t hardware = 0, fpga = 0, firmware = 0;
  const int32_t result = OSP_GetVersionNumbers(Identity, &hardware, &fpga, &firmware);
  m_Hardware = VersionBytes(hardware);
  m_Fpga = VersionBytes(fpga);
  m_Firmware = VersionBytes(firmware);
  const std::string name = LogPrefix();
  for (const auto& [text, v] : {std::pair{"FPGA Version", m_Fpga}, std::pair{"Firmware Version", m_Firmware},
                                std::pair{"Hardware Version", m_Hardware}})
    WriteDebugLog(Format("%s %s: %d.%d.%d.%d", name.c_str(), text, v[0], v[1], v[2], v[3]));
  uint32_t usb = 0, second = 0, third = 0;
  if (OSP_GetExtendedVersion(Identity, &usb, &second, &third) != ERR_SUCCESS) usb = 0;
  m_UsbController = VersionBytes(usb);
  // The third part is made of two bytes, high one first: the bytes 1, 3, 1, 4 are logged as
  // 1.3.260, since 1 * 256 + 4 = 260.
  WriteDebugLog(Format("%s %s: %d.%d.%d", name.c_str(), "FX3 Version", m_UsbController[0], m_UsbController[1],
                       (m_UsbController[2] << 8) | m_UsbController[3]));
  if (result != ERR_SUCCESS) {
    m_LastResult = result;
    RaiseError(result, "OSP_GetVersionNumbers");
    SetActive(false);
  }
}

// Fills two values used later: m_BoardCode selects the temperature channels and enters the
// shortest integration time, and m_DeviceType decides whether RestoreFactorySettings sends a
// reset.
void THWDevice::ReadDeviceType() {
  int32_t type = 0;
  OSP_GetDeviceType(m_Handle, &type);
  m_DeviceType = static_cast<uint8_t>(type);
  m_BoardCode = BoardCodeOf(type);
  const std::string name = LogPrefix();
  WriteDebugLog(Format("%s %s: %s", name.c_str(), "OSP_GetDeviceType", BoardTypeName(type).c_str()));
  WriteDebugLog(Format("%s %s: %s", name.c_str(), "SerialNr", Serial().c_str()));
}

// The measurement is stopped first, while the handle is still valid. The status is remembered at
// the start so that a USB device becomes available on USB again and a network device on Ethernet.
// The event comes last, when handle, flags and status agree.
void THWDevice::Deactivate() {
  const uint8_t status = Identity.m_Status;
  if (!IsActive() || (status != USB_IN_USE_BY_APPLICATION && status != ETH_IN_USE_BY_APPLICATION)) return;
  StopMeasurement();
  {
    std::lock_guard lock(m_Lock);
    Log(" OSP_Deactivate");
    OSP_Deactivate(m_Handle);
    m_Handle = kNoHandle;
  }
  SetActive(false);
  m_ConnectionLost = false;
  Identity.m_Status = status == USB_IN_USE_BY_APPLICATION ? USB_AVAILABLE : ETH_AVAILABLE;
  TDelegateList::InvokeNotify(OnStatusChanged, this);
}

void THWDevice::ShowSettingsDialog() { ProgramServices().ShowSpectrometerSettings(*this, true); }

// --- Configuration block ---------------------------------------------------------------------------

int32_t THWDevice::ReadParameter(DeviceConfigType& block) {
  uint32_t required = 0;
  int32_t result = OSP_GetParameter(m_Handle, sizeof block, &required, &block);
  // Asked once more for this one error; the second answer stands, whatever it is.
  if (result == ERR_INVALID_SIZE) result = OSP_GetParameter(m_Handle, sizeof block, &required, &block);
  return result;
}

// Tells the error when the read fails. ReadParameter alone stays silent, which the activation uses
// to report just once, after its last attempt.
bool THWDevice::GetParameterWithRetry(DeviceConfigType& block) {
  return Check(ReadParameter(block), "OSP_GetParameter");
}

// Makes two attempts, each of which may ask the library twice (see ReadParameter), so up to four
// calls. The lock is released between attempts. A failure is logged and returned, not raised:
// Activate passes the code to AbandonActivation.
int32_t THWDevice::ReadDeviceConfigAtActivation() {
  int32_t result = ERR_SUCCESS;
  for (int attempt = 1; attempt <= 2; ++attempt) {
    std::lock_guard lock(m_Lock);
    auto block = NewBlock();
    result = ReadParameter(*block);
    if (result == ERR_SUCCESS) {
      TakeDeviceConfigLocked(*block);
      return result;
    }
    Log(Format(" OSP_GetParameter failed at activation (attempt %d): %d", attempt, result));
  }
  return result;
}

// Undoes an activation whose handle was already open. The error is raised after the lock is
// released and the device is inactive, so a handler sees the final state; the caller raises
// OnStatusChanged.
void THWDevice::AbandonActivation(int32_t code, const char* function) {
  m_ActivationFailure = code;
  m_ActivationFunction = function;
  m_LastResult = code;
  {
    std::lock_guard lock(m_Lock);
    Log(" OSP_Deactivate");
    OSP_Deactivate(m_Handle);
    m_Handle = kNoHandle;
  }
  SetActive(false);
  RaiseError(code, function);
}

void THWDevice::ReadDeviceConfig() {
  Guarded([this] { ReadDeviceConfigUnguarded(); });
}

// The form without Guarded, called by RestoreFactorySettings as one of its steps and by
// ReadDeviceConfig from inside its guard.
void THWDevice::ReadDeviceConfigUnguarded() {
  if (!IsActive()) return;
  std::lock_guard lock(m_Lock);
  // Read into a block of its own: a failed read leaves the working block as it was.
  auto block = NewBlock();
  if (!GetParameterWithRetry(*block)) return;
  TakeDeviceConfigLocked(*block);
}

// The caller holds m_Lock. Two copies are kept: m_DeviceConfig, which the setters change, and
// m_DeviceConfigAsRead, which stays as the board gave it.
void THWDevice::TakeDeviceConfigLocked(const DeviceConfigType& block) {
  *m_DeviceConfig = block;
  *m_DeviceConfigAsRead = block;
  // From now on SaveSettingsToXML may write and the stored wavelengths can be compared with the
  // block.
  m_ConfigRead = true;
  WriteBackups();
}

// A backup that cannot be written is logged and nothing more: the block read from the board stays
// in use.
void THWDevice::WriteBackups() {
  std::string error;
  if (!WriteConfigBackups(ProgramServices().ExperimentFolder(), Serial(), *m_DeviceConfigAsRead, *m_DeviceConfig,
                          &error))
    Log(" - THWDevice.ReadDeviceConfig > backup not written: " + error);
}

// Sets the coefficients in both records before the wavelengths are recomputed, so the two cannot
// differ. The configuration block is not changed here; the callers see to it.
void THWDevice::TakeWavelengthCoefficients(const float (&fit)[5]) {
  for (int i = 0; i < 5; ++i) {
    m_MeasData.WavelengthCoefficients[i] = fit[i];
    m_Spectrum.WavelengthCoefficients[i] = fit[i];
  }
  RecomputeWavelengths();
}

bool THWDevice::RestoreFactorySettings() {
  // The stored entry and the name change only once the board has taken its factory settings and
  // answered with them: a board that is gone (or goes now) keeps both for the next run.
  if (!IsActive() || Removed()) return false;
  // A board of type 1 is not sent the reset; the remaining steps apply to it as well.
  if (m_DeviceType != 1) {
    std::lock_guard lock(m_Lock);
    if (!Check(OSP_ResetParameter(m_Handle), "OSP_ResetParameter")) return false;
  }
  {
    std::lock_guard lock(m_Lock);
    // This read only proves that the board answers after the reset. The block is thrown away, and
    // ReadDeviceConfigUnguarded reads it again below.
    auto block = NewBlock();
    if (!GetParameterWithRetry(*block)) return false;
  }
  // Checked a second time, as the device may have gone while the library calls ran and their
  // errors were handled.
  if (!IsActive() || Removed()) return false;
  RemoveFromDeviceList();
  LoadDeviceSettings();
  ReadDeviceConfigUnguarded();
  m_ActiveConfig = Working();
  // LoadDeviceSettings above still worked on the block from before the reset. The coefficients and
  // the name are therefore taken again from the block just read.
  const std::array<float, 5> fit = WavelengthFit(*m_DeviceConfig);
  float values[5];
  std::copy(fit.begin(), fit.end(), values);
  TakeWavelengthCoefficients(values);
  SetFriendlyName(FixedTextToUtf8(m_DeviceConfig->m_UserFriendlyName));
  // ReadDeviceConfigUnguarded returns nothing; a failure of its read shows only in m_LastResult.
  return m_LastResult == ERR_SUCCESS;
}

// Takes just the five coefficients out of a fresh block, so other settings changed in the working
// block but not yet stored are kept.
void THWDevice::ReadWavelengthCalibration() {
  Guarded([this] {
    auto block = NewBlock();
    if (!GetParameterWithRetry(*block)) return;
    const std::array<float, 5> fit = WavelengthFit(*block);
    SetWavelengthFit(*m_DeviceConfig, fit);
    float values[5];
    std::copy(fit.begin(), fit.end(), values);
    TakeWavelengthCoefficients(values);
  });
}

// Reads the board's block, replaces the fit and writes the block back. The working block is not
// used for this, because its unsaved changes would reach the board too. The coefficients are
// narrowed to float, the type the block stores.
void THWDevice::StoreWavelengthCalibration(const std::array<double, 5>& coefficients) {
  Guarded([&] {
    auto block = NewBlock();
    if (!GetParameterWithRetry(*block)) return;
    std::array<float, 5> fit;
    for (int i = 0; i < 5; ++i) fit[i] = static_cast<float>(coefficients[i]);
    SetWavelengthFit(*block, fit);
    if (Check(OSP_SetParameter(m_Handle, block.get()), "OSP_SetParameter"))
      m_Lock.Tell([] { ShowUserMessage("Wavelength Calibration successfully stored in EEProm"); });
  });
}

// Changes the calibration in this run only and writes nothing to the board. The records keep the
// full double values; the working block gets them rounded to float.
void THWDevice::SetWavelengthCoefficients(const std::array<double, 5>& coefficients) {
  std::array<float, 5> fit;
  for (int i = 0; i < 5; ++i) {
    m_MeasData.WavelengthCoefficients[i] = coefficients[i];
    m_Spectrum.WavelengthCoefficients[i] = coefficients[i];
    fit[i] = static_cast<float>(coefficients[i]);
  }
  RecomputeWavelengths();
  SetWavelengthFit(*m_DeviceConfig, fit);
}

// Copies the board's intensity calibration into the working block, both records and
// m_CalibrationFactors. True only when the guarded call ran, the read succeeded and the block held
// a calibration.
bool THWDevice::ReadIntensityCalibration() {
  bool found = false;
  const bool done = Guarded([&] {
    auto block = NewBlock();
    uint32_t required = 0;
    if (!Check(OSP_GetParameter(m_Handle, sizeof *block, &required, block.get()), "OSP_GetParameter")) return;
    const float time = block->m_IntensityCalib.m_CalibIntegrationTime;
    // A time of 0.001 or less, or a diameter of 1 or less, means that no calibration is stored. A
    // zeroed block is turned away here, before the present calibration is touched.
    if (time <= 0.001f || block->m_IntensityCalibDiameter <= 1) return;
    DeviceConfigType& working = *m_DeviceConfig;
    working.m_IntensityCalib.m_CalibIntegrationTime = time;
    working.m_IntensityCalibType = block->m_IntensityCalibType;
    working.m_IntensityCalibDiameter = block->m_IntensityCalibDiameter;
    working.m_IntensityCalib.m_SmoothPixels = block->m_IntensityCalib.m_SmoothPixels;
    // The pixel count comes from the board, while the arrays hold kMaxPixels entries, so it is
    // limited before the loop.
    const int32_t n = std::min<int32_t>(block->m_Detector.m_NrPixels, kMaxPixels);
    if (m_Spectrum.IrradianceCal.size() < static_cast<std::size_t>(n)) m_Spectrum.IrradianceCal.resize(n);
    for (int32_t p = 0; p < n; ++p) {
      const float factor = block->m_IntensityCalib.m_CalibFactors[p];
      working.m_IntensityCalib.m_CalibFactors[p] = factor;
      m_MeasData.IrradianceCal[p] = factor;
      m_Spectrum.IrradianceCal[p] = factor;
      m_CalibrationFactors[p] = factor;
    }
    m_MeasData.IrradCalIntTime = m_Spectrum.IrradCalIntTime = time;
    m_MeasData.Diameter = m_Spectrum.Diameter = block->m_IntensityCalibDiameter;
    m_CalibrationPresent = true;
    m_CalibrationSmoothing = block->m_IntensityCalib.m_SmoothPixels;
    // The smoothing belongs to the calibration: it goes into both configurations so that scans are
    // smoothed as the calibration was.
    Working().m_SmoothPixels = m_CalibrationSmoothing;
    m_ActiveConfig.m_SmoothPixels = m_CalibrationSmoothing;
    found = true;
  });
  if (!done || !found) return false;
  // Raised after the guarded part has ended, when all copies agree.
  TDelegateList::InvokeValue(OnParametersChanged, this, kParamsMeasurement);
  return true;
}

// Like StoreWavelengthCalibration it changes a fresh copy of the board's block and writes that
// back. The working block and the records are left alone. True only when the board accepted the
// write.
bool THWDevice::StoreIntensityCalibration(uint8_t type, uint32_t diameter, std::span<const double> factors,
                                          uint16_t smoothingPixels, float integrationTime) {
  bool stored = false;
  Guarded([&] {
    auto block = NewBlock();
    if (!GetParameterWithRetry(*block)) return;
    block->m_IntensityCalib.m_CalibIntegrationTime = integrationTime;
    block->m_IntensityCalibDiameter = diameter;
    block->m_IntensityCalib.m_SmoothPixels = smoothingPixels;
    // The shortest of the three counts wins. With 2048 pixels and 2000 factors, 2000 are replaced
    // and the last 48 keep what the board held.
    const std::size_t n = std::min<std::size_t>({block->m_Detector.m_NrPixels, kMaxPixels, factors.size()});
    for (std::size_t p = 0; p < n; ++p) block->m_IntensityCalib.m_CalibFactors[p] = static_cast<float>(factors[p]);
    // Ten is added when stray-light correction was on, so the stored type also tells how the
    // calibration was made: type 2 is stored as 12.
    block->m_IntensityCalibType = static_cast<uint8_t>(StrayLightActive() ? type + 10 : type);
    stored = Check(OSP_SetParameter(m_Handle, block.get()), "OSP_SetParameter");
  });
  return stored;
}

// Does nothing without cooling enabled or when the setpoint is unchanged, which spares the board a
// write. The new value goes into a fresh copy of the board's block, so unsaved changes of the
// working block are not written along with it.
void THWDevice::SetTecSetpoint(float celsius) {
  if (m_DeviceConfig->m_TecEnable == 0 || m_DeviceConfig->m_TecSetpoint == celsius) return;
  Guarded([&] {
    auto block = NewBlock();
    if (!GetParameterWithRetry(*block)) return;
    block->m_TecSetpoint = celsius;
    m_DeviceConfig->m_TecSetpoint = celsius;
    Check(OSP_SetParameter(m_Handle, block.get()), "OSP_SetParameter");
  });
}

void THWDevice::SetDeviceConfig(const DeviceConfigType& config) {
  TScopeDeviceBase::SetDeviceConfig(config);
  TDelegateList::InvokeValue(OnParametersChanged, this, kParamsMeasurement);
}

// --- Settings ----------------------------------------------------------------------------------------

void THWDevice::LoadDeviceSettings() {
  // A settings file written while only other spectrometers were listed (or by an older version) holds
  // nothing this one reads: it starts from its defaults, as without a file, and so from the
  // wavelengths of its own block.
  if (!StoredInDeviceList()) RestoreDefaults();
  // Stored values replace the defaults set above. The wavelengths are computed after this, because
  // the entry may hold coefficients of its own.
  LoadFromDeviceList();
  RecomputeWavelengths();
  m_Spectrum.WavelengthCoefficients = m_MeasData.WavelengthCoefficients;

  const std::filesystem::path calibration = IrradianceCalibrationPath(ProgramServices().ExperimentFolder(), Serial());
  // Reads into the working block, so the factors copied further down are those of the file when it
  // was taken, and the board's otherwise.
  switch (ReadIrradianceCalibrationFile(calibration, *m_DeviceConfig)) {
    case TCalibrationFileResult::WrongSize:
      Log(" - THWDevice.LoadDeviceSettings > " + calibration.string() + " ignored: not " +
          std::to_string(kIrradianceCalibrationSize) + " bytes");
      break;
    case TCalibrationFileResult::Unreadable:
      Log(" - THWDevice.LoadDeviceSettings > " + calibration.string() + " could not be read");
      break;
    default:
      break;
  }

  // The first flag says whether the detector has dynamic dark, the second whether that is fixed.
  // Fixed means the stored choice is overruled: {true, true} switches the correction on, {false,
  // true} off, and a second flag of false keeps what was loaded.
  const std::array<bool, 2> dynamicDark = HasDynamicDark();
  if (dynamicDark[1]) Working().m_DarkCorrectionEnable = dynamicDark[0] ? 1 : 0;
  m_ActiveConfig = Working();
  ApplyDefaultReflectance();

  const DeviceConfigType& block = *m_DeviceConfig;
  // The same limits as in ReadIntensityCalibration decide whether the block holds a calibration at
  // all.
  if (block.m_IntensityCalib.m_CalibIntegrationTime > 0.001f && block.m_IntensityCalibDiameter > 1) {
    m_MeasData.IrradCalIntTime = block.m_IntensityCalib.m_CalibIntegrationTime;
    m_MeasData.Diameter = block.m_IntensityCalibDiameter;
    const int32_t n = PixelLimit();
    for (int32_t p = 0; p < n; ++p) m_CalibrationFactors[p] = block.m_IntensityCalib.m_CalibFactors[p];
    m_CalibrationSmoothing = block.m_IntensityCalib.m_SmoothPixels;
    m_ActiveConfig.m_SmoothPixels = m_CalibrationSmoothing;
    m_CalibrationPresent = true;
  }
  ApplyPwm();
  SetDigitalOut(3, !ShutExceptWhenMeasuring);
  // Raised last, so that listeners read a complete set of settings.
  TDelegateList::InvokeValue(OnParametersChanged, this, kParamsGeneral);
}

// Uses the user's reflectance tables when they load, and otherwise an ideal standard: white
// reflects everything, dark nothing. White and dark are decided separately.
void THWDevice::ApplyDefaultReflectance() {
  const std::filesystem::path dataFolder = ProgramServices().SpectrumFiles().GetDataFolder();
  const int32_t n = PixelLimit();
  if (LoadWhiteReflectanceFile()) {
    ComputeWhiteReflectance();
  } else {
    // The spectrum holds percent and the measurement record a factor: 100 and 1.0 stand for the
    // same white.
    m_Spectrum.WhiteReflectance.fill(100);
    std::fill_n(m_MeasData.WhiteReflectanceFactor.begin(), n, 1.0);
    // The user may have edited an existing default table: only a missing one is written.
    const std::filesystem::path file = FindFileIgnoringCase(dataFolder, kDefaultWhiteStandard);
    // With an error code the check does not throw. A folder that cannot be examined counts as one
    // without the file.
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) TScopeDeviceBase::SaveWhiteReflectanceFile(file.string());
  }
  if (LoadDarkReflectanceFile()) {
    ComputeDarkReflectance();
  } else {
    m_Spectrum.DarkReflectance.fill(0);
    std::fill_n(m_MeasData.DarkReflectanceFactor.begin(), n, 0.0);
    const std::filesystem::path file = FindFileIgnoringCase(dataFolder, kDefaultDarkStandard);
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) TScopeDeviceBase::SaveDarkReflectanceFile(file.string());
  }
}

// Places the table on this device's pixels by way of the wavelength coefficients, which therefore
// have to be set first; LoadDeviceSettings sees to that order.
void THWDevice::ComputeWhiteReflectance() {
  ApplyWhiteStandardTable(PixelLimit(), m_MeasData.WavelengthCoefficients, m_MeasData.WhiteReflectanceFactor,
                          m_Spectrum.WhiteReflectance);
}

void THWDevice::ComputeDarkReflectance() {
  ApplyDarkStandardTable(PixelLimit(), m_MeasData.WavelengthCoefficients, m_MeasData.DarkReflectanceFactor,
                         m_Spectrum.DarkReflectance);
}

// Makes the working settings active, then saves them to the device list and the calibration
// factors to a file of their own. What either could not store is gathered into one message.
void THWDevice::ApplySettings(bool useDefaultFile) {
  m_ActiveConfig = Working();
  // The result is dropped on purpose: it clears failures noted earlier, so that the second call
  // returns those of this save alone.
  TakeSettingsNotSaved();
  SaveToDeviceList(useDefaultFile);
  std::string notSaved = TakeSettingsNotSaved();
  const auto calibrationFile = IrradianceCalibrationPath(ProgramServices().ExperimentFolder(), Serial());
  std::string error;
  if (!WriteIrradianceCalibrationFile(calibrationFile, *m_DeviceConfig, &error)) {
    Log(" - THWDevice.ApplySettings > calibration file not written: " + error);
    // A line break goes in only when the device list has already reported something.
    notSaved += (notSaved.empty() ? "" : "\n") + ("\"" + calibrationFile.string() + "\": " + error);
  }
  // The settings hold in this run; what the files did not take is gone at the next start, so the user
  // who applied them hears of it.
  if (!notSaved.empty())
    ReportSaveFailure("The settings of " + GetFriendlyName() + " could not be saved:\n" + notSaved);
  // The strobe setting enters the shortest time, and m_ActiveConfig was renewed above, so the
  // limits have to follow.
  m_MinIntegrationTime = ShortestIntegrationTime();
  m_MaxIntegrationTime = Sensor().GetHighestIntegrationTime(DetectorType());
}

void THWDevice::SaveSettingsToXML(const std::string& fileName, const std::string& root, const std::string& node) {
  // A spectrometer that never activated holds nothing of its own: what the file holds for it stays.
  if (!m_ConfigRead) {
    Log(" - THWDevice.SaveSettingsToXML > never activated, the stored settings are kept");
    return;
  }
  TScopeDeviceBase::SaveSettingsToXML(fileName, root, node);
  // Opened after the base class has written its keys, so that this pass adds to them.
  TXMLLib xml;
  xml.Open(fileName);
  xml.SelectSection(root);
  auto key = [&](const char* name) { return NodePath(node, name); };
  // The structure is stored as raw bytes; LoadSettingsFromXML reads it back into the same
  // structure, so a change of its layout changes what old entries mean.
  xml.WriteBinary(key("MeasureParameters"), ConstBytesOf(Working()));
  const uint8_t detector = DetectorType();
  xml.WriteBinary(key("Detector"), ConstBytesOf(detector));
  xml.WriteFloat(key("ColorTemperature"), GetColorTemperature());
  xml.WriteInteger(key("Frequency"), static_cast<int32_t>(Frequency));
  xml.WriteInteger(key("DutyCycle"), DutyCycle);
  xml.WriteInteger(key("StoreToRamSize"), StoreToRamSize);
  xml.WriteInteger(key("CustomReflectance"), GetCustomReflectance());
  const char* coefficientKeys[5] = {"Wavelength\\Intercept", "Wavelength\\FirstCoefficient",
                                    "Wavelength\\SecondCoefficient", "Wavelength\\ThirdCoefficient",
                                    "Wavelength\\FourthCoefficient"};
  for (int i = 0; i < 5; ++i) xml.WriteFloat(key(coefficientKeys[i]), m_MeasData.WavelengthCoefficients[i]);
  xml.WriteBinary(key("DigitalInOpts"), std::as_bytes(std::span(DigitalInOpts)));
  xml.WriteBinary(key("DriftOpts"), std::as_bytes(std::span(DriftOpts)));
  xml.WriteBool(key("PreScan"), PreScan);
  xml.WriteInteger(key("SenseMode"), SenseMode);
  xml.WriteBool(key("SLSEnabled"), m_StrayLight.SLSEnabled != 0);
  xml.WriteFloat(key("SLSMultiFact"), m_StrayLight.SLSMultiFact);
  // A failed save is noted under the file's name, and ApplySettings collects it from there for its
  // message.
  if (!xml.Save()) SettingsNotSaved(fileName, xml.LastError());
}

void THWDevice::LoadSettingsFromXML(const std::string& fileName, const std::string& root, const std::string& node) {
  TScopeDeviceBase::LoadSettingsFromXML(fileName, root, node);
  std::error_code ec;
  if (!std::filesystem::exists(fileName, ec)) return;
  TXMLLib xml;
  xml.Open(fileName);
  xml.SelectSection(root);
  auto key = [&](const char* name) { return NodePath(node, name); };
  // An entry without a version counts as 8.0. Any version but 8.1 has only its base settings read,
  // and the device's own values stay as they were.
  if (xml.ReadString(key("version"), "8.0") != "8.1") return;

  // Starts as a copy of the working configuration; the working one is replaced only by a complete
  // read that passes the check.
  MeasConfigType stored = Working();
  if (xml.ReadBinary(key("MeasureParameters"), BytesOf(stored))) {
    // A configuration for another detector would send loops past its pixels.
    if (MeasConfigFits(stored, m_DeviceConfig->m_Detector.m_NrPixels))
      Working() = stored;
    else
      Log(" - THWDevice.LoadSettingsFromXML > MeasureParameters do not fit the detector, not taken");
  }
  // The time also has a key of its own, which wins over the one inside the binary configuration;
  // without the key the value just loaded stays.
  Working().m_IntegrationTime = static_cast<float>(xml.ReadFloat(key("IntegrationTime"), Working().m_IntegrationTime));
  uint8_t detector = DetectorType();
  if (xml.ReadBinary(key("Detector"), BytesOf(detector))) m_DeviceConfig->m_Detector.m_SensorType = detector;
  SetColorTemperature(static_cast<float>(xml.ReadFloat(key("ColorTemperature"), 2850)));
  Frequency = static_cast<uint32_t>(std::max(xml.ReadInteger(key("Frequency"), 500), 0));
  // Limited before it is narrowed to a byte: 300 becomes 255, where a plain cast would give 44.
  DutyCycle = static_cast<uint8_t>(std::clamp(xml.ReadInteger(key("DutyCycle"), 100), 0, 255));
  const int32_t storeToRam = xml.ReadInteger(key("StoreToRamSize"), 1);
  if (!SetStoreToRamSize(storeToRam))
    Log(" - THWDevice.LoadSettingsFromXML > StoreToRamSize " + std::to_string(storeToRam) + " not taken");
  SetCustomReflectance(static_cast<uint8_t>(xml.ReadInteger(key("CustomReflectance"), 0)));

  const std::array<float, 5> fit = WavelengthFit(*m_DeviceConfig);
  const char* coefficientKeys[5] = {"Wavelength\\Intercept", "Wavelength\\FirstCoefficient",
                                    "Wavelength\\SecondCoefficient", "Wavelength\\ThirdCoefficient",
                                    "Wavelength\\FourthCoefficient"};
  // Each missing key falls back on the same coefficient of the board's block, so an entry without
  // calibration yields the board's wavelengths.
  for (int i = 0; i < 5; ++i) m_MeasData.WavelengthCoefficients[i] = xml.ReadFloat(key(coefficientKeys[i]), fit[i]);
  m_Spectrum.WavelengthCoefficients = m_MeasData.WavelengthCoefficients;
  CheckStoredWavelengthCalibration();

  xml.ReadBinary(key("DigitalInOpts"), std::as_writable_bytes(std::span(DigitalInOpts)));
  xml.ReadBinary(key("DriftOpts"), std::as_writable_bytes(std::span(DriftOpts)));
  PreScan = xml.ReadBool(key("PreScan"), true);
  SetSensitivityMode(xml.ReadInteger(key("SenseMode"), SensitivityControl()));
  m_StrayLight.SLSAvailable = HasStrayLightMarker(*m_DeviceConfig) ? 1 : 0;
  // Without a stored choice the correction is on exactly when the block carries the stray-light
  // mark.
  m_StrayLight.SLSEnabled = xml.ReadBool(key("SLSEnabled"), m_StrayLight.SLSAvailable != 0) ? 1 : 0;
  m_StrayLight.SLSMultiFact = static_cast<float>(xml.ReadFloat(key("SLSMultiFact"), 1));
  m_MeasData.StrayLight = m_StrayLight;

  // The base's trigger and other keys apply on top of the stored measurement configuration.
  TScopeDeviceBase::LoadSettingsFromXML(fileName, root, node);
}

// Warns, at most once per device object, when the intercept in use differs from the one in the
// block. The test is marked as done before it runs, so further loads of the settings stay quiet.
void THWDevice::CheckStoredWavelengthCalibration() {
  // Before the configuration was read there is nothing to compare with: the check waits for it.
  if (m_WavelengthCheckDone || !m_ConfigRead) return;
  m_WavelengthCheckDone = true;
  double sum = 0;
  for (const TSaveWavelength& set : m_CalibrationSets) sum += set.Fit[0];
  // Both values are compared as text with six decimals, because one is a double from the file and
  // the other a float: 350.1234561 and 350.1234564 both read 350.123456 and count as equal.
  const std::string working = Format("%10.6f", m_MeasData.WavelengthCoefficients[0]);
  const std::string eeprom = Format("%10.6f", static_cast<double>(WavelengthFit(*m_DeviceConfig)[0]));
  // A sum other than zero means that calibration sets are stored; a difference then brings no
  // message.
  if (sum != 0 || working == eeprom) return;
  const std::string friendlyId = FixedTextToUtf8(m_DeviceConfig->m_UserFriendlyName);
  ShowUserMessage("Your XML settings do not match the\nwavelength calibration settings in Eeprom\nfor spectrometer: " +
                  friendlyId + "!\nPlease restore your factory wavelength\ncoefficient settings!");
}

// The base's defaults come first and this device's values on top. The coefficients and the
// stray-light flags are taken from the block, so their defaults are those of the individual board.
void THWDevice::RestoreDefaults() {
  TScopeDeviceBase::RestoreDefaults();
  SetColorTemperature(2850);
  Frequency = 500;
  DutyCycle = 0;
  StoreToRamSize = 1;
  ExternalTrigger = false;
  SenseMode = SensitivityControl();
  const std::array<float, 5> fit = WavelengthFit(*m_DeviceConfig);
  for (int i = 0; i < 5; ++i) m_MeasData.WavelengthCoefficients[i] = fit[i];
  m_Spectrum.WavelengthCoefficients = m_MeasData.WavelengthCoefficients;
  m_StrayLight.SLSAvailable = m_StrayLight.SLSEnabled = HasStrayLightMarker(*m_DeviceConfig) ? 1 : 0;
  m_StrayLight.SLSMultiFact = 1;
  m_MeasData.StrayLight = m_StrayLight;
}

// --- Configuration in the base's copies ------------------------------------------------------------

float THWDevice::GetIntegrationTime() { return Working().m_IntegrationTime; }

void THWDevice::SetIntegrationTime(float ms) {
  TScopeDeviceBase::SetIntegrationTime(ms);
  // Both limits are valid values themselves. Outside them the working configuration keeps its
  // former time and no error is raised.
  if (ms < m_MinIntegrationTime || ms > m_MaxIntegrationTime) return;
  // Between scans, in turn with every other change of this device: a change that arrives during the wait
  // (the next key of the value being typed) is made after this one, also when this call's wait returns
  // later, so the value typed last is the one the next start reads. Not refused while a hardware trigger
  // waits, as the calls to the board are: it only changes what the next start sends.
  BetweenScans([this, ms] {
    {
      // StartMeasurement copies Working() under the same lock, so a start sees either the old or
      // the new time.
      std::lock_guard lock(m_Lock);
      Working().m_IntegrationTime = ms;
    }
    // Outside the lock: the events handled here reach the device manager.
    TNestedWait::ProcessEvents();
  });
}

uint32_t THWDevice::GetAverages() { return Working().m_NrAverages; }

void THWDevice::SetAverages(uint32_t n) {
  TScopeDeviceBase::SetAverages(n);
  // Zero scans cannot be averaged, so the working value stays and no event is raised.
  if (n == 0) return;
  Working().m_NrAverages = n;
  TDelegateList::InvokeValue(OnParametersChanged, this, kParamsMeasurement);
}

uint16_t THWDevice::GetSmoothingPixels() { return Working().m_SmoothPixels; }

void THWDevice::SetSmoothingPixels(uint16_t n) {
  TScopeDeviceBase::SetSmoothingPixels(n);
  Working().m_SmoothPixels = n;
  TDelegateList::InvokeValue(OnParametersChanged, this, kParamsMeasurement);
}

// Both counts run on through a continuous series: with 3 requested and 2 received a scan is still
// due, with 3 received none is. A negative request is never complete.
bool THWDevice::IsMeasurementComplete() { return m_ScansRequested >= 0 && m_ScansReceived >= m_ScansRequested; }

// The working configuration follows only when the base has accepted the new one.
bool THWDevice::SetMeasConfig(const MeasConfigType& config) {
  if (!TScopeDeviceBase::SetMeasConfig(config)) return false;
  Working() = config;
  return true;
}

void THWDevice::SetStrayLightSettings(const StrayLightSettings& settings) {
  TScopeDeviceBase::SetStrayLightSettings(settings);
  // A reference measured under the former settings does not fit scans corrected in another way, so
  // it drops from measured to loaded, and listeners are told.
  if (m_ReferenceState == kReferenceMeasured) {
    SetReferenceState(kReferenceLoaded);
    TDelegateList::InvokeNotify(OnReferenceChanged, this);
  }
  TDelegateList::InvokeValue(OnParametersChanged, this, kParamsMeasurement);
}

NonLinearitySettings THWDevice::GetNonLinearityOptions() { return TScopeDeviceBase::GetNonLinearityOptions(); }

// The three settings come packed in one number, lowest byte first: 0x00020101 means available 1,
// enabled 1, option 2.
void THWDevice::SetNonLinearityOptions(int32_t packed) {
  const auto byte = [&](int i) { return static_cast<uint8_t>(static_cast<uint32_t>(packed) >> (8 * i)); };
  if (byte(1) == m_NonLinearity.NLEnabled) return;
  m_NonLinearity.NLAvailable = byte(0);
  m_NonLinearity.NLEnabled = byte(1);
  m_NonLinearity.NLOption = byte(2);
  double c0;
  // The coefficient is a double inside a packed block, so it is copied out by offset as the float
  // fits are.
  std::memcpy(&c0,
              reinterpret_cast<const uint8_t*>(m_DeviceConfig.get()) + offsetof(DeviceConfigType, m_Detector) +
                  offsetof(::DetectorType, m_NonLinearityFit),
              sizeof c0);
  // The block has the last word on availability, over the byte passed in: a first coefficient of
  // at most 0.1 in size counts as no fit.
  m_NonLinearity.NLAvailable = std::fabs(c0) > 0.1 ? 1 : 0;
  m_MeasData.NonLinearity = m_NonLinearity;
}

// --- Sensor table -------------------------------------------------------------------------------------

std::string THWDevice::GetSensorName() { return Sensor().GetSensorName(DetectorType()); }

// The order of the pair matters to the callers: first whether the detector has dynamic dark, then
// whether that is fixed.
std::array<bool, 2> THWDevice::HasDynamicDark() {
  const TDynamicDarkInfo info = Sensor().GetDynamicDark(DetectorType());
  return {info.DynamicDark, info.FixedDynDark};
}

bool THWDevice::HasPrescan() { return Sensor().HasPreScan(DetectorType()); }
int32_t THWDevice::SensitivityControl() { return Sensor().GetSensitivityControl(DetectorType()); }
float THWDevice::MinTecSetpoint() { return Sensor().GetMinTecSetpoint(DetectorType()); }
bool THWDevice::LibsControlsLaser() { return Sensor().LibsControlsLaser(DetectorType()); }
bool THWDevice::LibsFollowsLaser() { return Sensor().LibsFollowsLaser(DetectorType()); }
bool THWDevice::LibsFollowsPrescan() { return Sensor().LibsFollowsPrescan(DetectorType()); }

// Gathers what the calculation needs from the block, the versions and the sensor table. Without an
// active device the answer is 0. The strobe is taken from m_ActiveConfig, so that copy must be
// current before the call.
float THWDevice::ShortestIntegrationTime() {
  if (!IsActive()) return 0;
  TShortestTimeInput in;
  in.detectorType = DetectorType();
  in.boardCode = m_BoardCode;
  in.fpga = m_Fpga;
  in.firmware = m_Firmware;
  in.pixelCount = m_DeviceConfig->m_Detector.m_NrPixels;
  in.friendlyId = FixedTextToUtf8(m_DeviceConfig->m_UserFriendlyName);
  in.sensorLowest = Sensor().GetLowestIntegrationTime(DetectorType());
  in.strobe = m_ActiveConfig.m_StrobeControl;
  in.frequencyLimit = FrequencyLimit;
  // The namespace is written out because the member function of the same name hides the free one.
  const TFastReadout result = lumetra8::ShortestIntegrationTime(in);
  if (!result.message.empty()) ShowUserMessage(result.message);
  return result.ms;
}

// --- Measuring ---------------------------------------------------------------------------------------

int32_t THWDevice::StartMeasurement(int32_t scanMode, int32_t nrOfScans) {
  // Kept because a scan that continues a series goes on counting its time from the first start;
  // the cases below put it back.
  const TDateTime previousStart = m_StartTime;
  m_StartRefusal = {};
  if (TScopeDeviceBase::StartMeasurement(scanMode, nrOfScans) < 0) return -3;
  Log(" - THWDevice.StartMeasurement");
  // A unique_lock, because the failure paths release it before they raise their error.
  std::unique_lock lock(m_Lock);
  m_ActiveConfig = Working();
  m_ActiveConfig.m_StoreToRam = 0;
  // OSP_Measure takes a 16-bit count in which -1 and -2 select other modes.
  const int32_t triggered = std::clamp(nrOfScans, 1, 32767);
  int32_t toMeasure = 0;
  switch (scanMode) {
    case kScanModeSingle:
      // A single run counts from zero. A continuous one keeps its count, and a count above zero
      // marks a start that continues the series.
      m_ScansReceived = 0;
      toMeasure = ExternalTrigger ? triggered : 1;
      break;
    case kScanModeContinuous:
      if (m_ScansReceived != 0) m_StartTime = previousStart;
      toMeasure = ExternalTrigger ? triggered : 1;
      break;
    case kScanModeStoreToRam:
      m_ActiveConfig.m_StoreToRam = StoreToRamSize;
      m_Lock.Tell([this] { TDelegateList::InvokeStatus(OnDeviceStatus, this, kStatusStoreToRamRunning, 1); });
      // One request covers all stored scans: the library announces them with a single message that
      // carries their number.
      toMeasure = 1;
      break;
    case kScanModeLibs:
      if (m_ScansReceived != 0) m_StartTime = previousStart;
      m_ActiveConfig.m_NrAverages = 1;
      toMeasure = 1;
      break;
    case kScanModeDynamicStoreToRam:
      m_ScansReceived = 0;
      m_ActiveConfig.m_StoreToRam = StoreToRamSize;
      // Here each stored scan is counted on its own, so as many results are expected as scans are
      // asked for.
      toMeasure = StoreToRamSize;
      break;
    default:
      toMeasure = 0;
  }
  m_ScansToMeasure = toMeasure;

  // The library receives a pointer to the configuration and may alter it. The pixel range is
  // remembered and put back after the call.
  m_FirstPixel = m_ActiveConfig.m_StartPixel;
  m_LastPixel = m_ActiveConfig.m_StopPixel;
  int32_t prepared = OSP_PrepareMeasure(m_Handle, &m_ActiveConfig);
  // An earlier run is still going in the library. It is stopped and the call made once more; the
  // second answer is final.
  if (prepared == ERR_OPERATION_PENDING) {
    NoteRefusal(prepared, "OSP_PrepareMeasure");
    StopLibraryRun();
    prepared = OSP_PrepareMeasure(m_Handle, &m_ActiveConfig);
  }
  m_LastResult = prepared;
  LogConfiguration();
  m_ActiveConfig.m_StartPixel = m_FirstPixel;
  m_ActiveConfig.m_StopPixel = m_LastPixel;
  // Results are read by this snapshot, because Working() may be changed while the scan is running.
  m_MeasData.MeasConfig = m_ActiveConfig;
  m_MeasData.StrayLight = m_StrayLight;
  m_NonLinearity.NLEnabled = ProgramServices().Options().UseNonLinearityCorrection ? 1 : 0;
  m_MeasData.NonLinearity = m_NonLinearity;
  if (prepared != ERR_SUCCESS) {
    // Equal counts make IsMeasurementComplete true, so nobody waits for a scan that did not start.
    m_ScansRequested = m_ScansReceived = 0;
    m_StartRefusal = {prepared, "OSP_PrepareMeasure"};
    lock.unlock();
    RaiseError(prepared, "OSP_PrepareMeasure");
    return prepared;
  }
  OSP_SetDstrStatus(m_Handle, scanMode == kScanModeDynamicStoreToRam ? DeviceId : 0);
  if (DeviceLinkMode != 2 && m_ActiveConfig.m_TriggerMode != 0)
    m_Lock.Tell([this] { TDelegateList::InvokeStatus(OnDeviceStatus, this, kStatusWaitingForTrigger, 1); });
  // Added to what has arrived already: in the third start of a continuous series 2 are received
  // and 1 is asked for, so 3 are requested and the series is complete at the third result.
  m_ScansRequested = toMeasure + m_ScansReceived;
  // These flags are set before OSP_Measure, as a result may follow at once. In particular,
  // HandleMeasReady would throw the result away while m_StopRequested is still set.
  m_Measuring = true;
  m_MeasurementDone = false;
  m_StopRequested = false;
  m_ResultSinceStart = false;
  const int16_t count =
      scanMode == kScanModeDynamicStoreToRam ? int16_t{-2} : static_cast<int16_t>(std::min(toMeasure, 32767));
  int32_t result = OSP_Measure(m_Handle, DeviceId, count);
  if (result == ERR_OPERATION_PENDING) {
    NoteRefusal(result, "OSP_Measure");
    StopLibraryRun();
    result = OSP_Measure(m_Handle, DeviceId, count);
  }
  m_LastResult = result;
  WriteDebugLog(Format("%s: %d", "OSP_Measure", toMeasure));
  // Takes back the flags set ahead of the call, or the device would seem to be measuring.
  if (result != ERR_SUCCESS) {
    Log(" - THWDevice.StartMeasurement > ERROR: OSP_Measure call FAILED");
    m_MeasurementDone = true;
    m_Measuring = false;
    m_ScansRequested = m_ScansReceived = 0;
    m_StartRefusal = {result, "OSP_Measure"};
    lock.unlock();
    RaiseError(result, "OSP_Measure");
    return result;
  }
  return toMeasure < 0 ? 1 : toMeasure;
}

// Keeps the number of refusals and the latest one for MeasuringState. No error is raised, because
// the start is tried again.
void THWDevice::NoteRefusal(int32_t code, const char* exportName) {
  ++m_Refusals;
  m_LastRefusal = {code, exportName};
  Log(
      Format(" - THWDevice.StartMeasurement > %s refused the scan (%d): the library still runs an earlier one, "
             "which is stopped and the scan asked for again",
             exportName, code));
}

void THWDevice::StopLibraryRun() {
  // The stop returns once every result of the stopped run has been posted: the fence behind them drops
  // them, so none is taken for the scan asked for next. A stop that fails shows in the start after it.
  const int32_t stopped = OSP_StopMeasure(m_Handle);
  if (stopped != ERR_SUCCESS) Log(Format(" - THWDevice.StopLibraryRun > OSP_StopMeasure: %d", stopped));
  // Counted only if the message was posted: a fence that never arrives would keep the count above
  // zero, and all later results would be discarded. With the queue old result, fence, new result,
  // the count of 1 drops the first, the fence lowers it to 0 and the new result is taken.
  if (winmsg_PostMessage(DeviceId, WM_MEAS_STOP_FENCE, 0, m_Handle)) ++m_StopFences;
}

// Describes the state in one line for diagnosis. The last refusal and the last failed start appear
// only if there was one.
std::string THWDevice::MeasuringState() {
  std::string text = Format("%s (%s): ", FriendlyNameText().c_str(), Serial().c_str());
  text += Format("active %s, measuring %s, stop requested %s, stop fences %d, scans requested %d, received %d",
                 IsActive() ? "yes" : "no", m_Measuring ? "yes" : "no", m_StopRequested ? "yes" : "no", m_StopFences,
                 m_ScansRequested, m_ScansReceived);
  text += Format(", scans the library refused %d", m_Refusals);
  if (m_Refusals > 0) text += Format(" (last: %s %d)", m_LastRefusal.Function, m_LastRefusal.Code);
  if (m_StartRefusal.Code != 0)
    text += Format(", last start failed: %s %d", m_StartRefusal.Function, m_StartRefusal.Code);
  return text;
}

// Called right after OSP_PrepareMeasure and before the pixel range is put back, so it shows the
// configuration as the library left it.
void THWDevice::LogConfiguration() {
  const MeasConfigType& c = m_ActiveConfig;
  std::string hex;
  for (std::byte b : ConstBytesOf(c)) hex += Format("%2.2x", static_cast<unsigned>(b));
  const std::string name = LogPrefix();
  const char* n = name.c_str();
  WriteDebugLog(Format("%s - %s: %s", n, "OSP_PrepareMeasure", hex.c_str()));
  WriteDebugLog(Format("%s - %s: %7.3f ms", n, "Integration Time", static_cast<double>(c.m_IntegrationTime)));
  WriteDebugLog(Format("%s - %s: %u", n, "Averages", static_cast<unsigned>(c.m_NrAverages)));
  // The raw bytes serve as the comparison: a repeated start with the same configuration logs just
  // the three lines above, and the full list follows a change.
  if (hex == m_LastConfigText) return;
  auto u = [&](const char* what, unsigned v) { WriteDebugLog(Format("%s - %s: %u", n, what, v)); };
  u("Integration Delay", c.m_IntegrationDelay);
  u("Start pixel", c.m_StartPixel);
  u("Stop pixel", c.m_StopPixel);
  u("Dark correction enabled", c.m_DarkCorrectionEnable);
  WriteDebugLog(Format("%s - %s: %d", n, "Dynamic Dark", static_cast<int>(c.m_DarkCorrectionEnable)));
  WriteDebugLog(
      Format("%s - %s: %u%%", n, "Dark correction forget percentage", static_cast<unsigned>(c.m_DarkForgetPercentage)));
  u("Smoothing nr px", c.m_SmoothPixels);
  u("Smoothing model", c.m_SmoothModel);
  u("Saturation detection", c.m_SaturationDetection);
  const char* mode = c.m_TriggerMode == 0   ? "Trigger mode: software"
                     : c.m_TriggerMode == 1 ? "Trigger mode: hardware"
                                            : "Trigger mode: single scan";
  WriteDebugLog(Format("%s - %s", n, mode));
  WriteDebugLog(Format("%s - %s", n, c.m_TriggerSource == 0 ? "Trigger source: external" : "Trigger source: sync"));
  WriteDebugLog(Format("%s - %s", n, c.m_TriggerSourceType == 0 ? "Triggers on: edge" : "Triggers on: level"));
  u("Strobe control", c.m_StrobeControl);
  u("Laser delay", c.m_LaserDelay);
  u("Laser width", c.m_LaserWidth);
  WriteDebugLog(Format("%s - %s: %7.3f", n, "Laser wavelength", static_cast<double>(c.m_LaserWavelength)));
  u("StoreToRam number of scans", c.m_StoreToRam);
  m_LastConfigText = hex;
}

// Stops the library and marks what is still queued as outdated. m_Measuring is read for the fence
// before it is cleared, so an idle device posts none. The base's part runs in any case and outside
// the lock.
void THWDevice::StopMeasurement() {
  if (IsActive()) {
    std::lock_guard lock(m_Lock);
    WriteDebugLog("OSP_StopMeasure(" + std::to_string(m_Handle) + ")");
    Check(OSP_StopMeasure(m_Handle), "OSP_StopMeasure");
    // A scan on its way may already have its result queued; a start right after this stop must not
    // take that result for its own (it would start the next scan while its own is still running).
    if (m_Measuring && winmsg_PostMessage(DeviceId, WM_MEAS_STOP_FENCE, 0, m_Handle)) ++m_StopFences;
    m_MeasurementDone = true;
    m_InterruptRequested = false;
    m_StopRequested = true;
    m_Measuring = false;
  }
  TScopeDeviceBase::StopMeasurement();
}

void THWDevice::WndMethod(TMessage& message) {
  switch (message.Msg) {
    case WM_CONN_STATUS:
      Log(" - THWDevice.WndMethod > WM_CONN_STATUS received");
      HandleConnStatus(static_cast<int32_t>(message.WParam));
      message.Result = 0;
      break;
    case WM_DSTR_CHANGED:
      // A notice for a handle that has been closed since is ignored.
      if (static_cast<int32_t>(message.LParam) == m_Handle) {
        std::lock_guard lock(m_Lock);
        OSP_GetDstrStatus(m_Handle, &m_DstrStatus);
      }
      message.Result = 0;
      break;
    case WM_MEAS_READY:
      HandleMeasReady(message);
      break;
    case WM_MEAS_STOP_FENCE:
      // The results queued ahead of this message have been dropped by now. The check keeps the
      // count from going below zero.
      if (m_StopFences > 0) --m_StopFences;
      message.Result = 0;
      break;
    default:
      TScopeDeviceBase::WndMethod(message);
  }
}

// Follows the state of the network link. Only states that change whether the device is active
// raise OnStatusChanged; state 2 just notes that the link is up.
void THWDevice::HandleConnStatus(int32_t state) {
  const std::string serial = Serial();
  switch (state) {
    case 0:
      // The library also reports "connecting" while it builds the first link of an activation:
      // only a link that was up can be lost.
      if (!IsActive() || !m_LinkUp) return;
      m_LinkUp = false;
      m_ConnectionLost = true;
      ShowConnectionMessage(Format("Spectrometer with serial number %s was", serial.c_str()) +
                            "\ndisconnected due to a communication problem");
      SetActive(false);
      TDelegateList::InvokeNotify(OnStatusChanged, this);
      break;
    case 1:
      m_LinkUp = true;
      m_ConnectionLost = false;
      // The device was active already, so there is no change to announce.
      if (IsActive()) return;
      ShowConnectionMessage(Format("Spectrometer with serial number %s", serial.c_str()) + "\nwas connected");
      SetActive(true);
      TDelegateList::InvokeNotify(OnStatusChanged, this);
      break;
    case 2:  // up, without the board's supervision
      m_LinkUp = true;
      break;
    case 3:
      // State 0 may have noted the loss and made the device inactive before this: the "or" keeps
      // that note. It has to be evaluated before SetActive(false) below.
      m_ConnectionLost = m_ConnectionLost || IsActive();
      m_LinkUp = false;
      SetActive(false);
      TDelegateList::InvokeNotify(OnStatusChanged, this);
      break;
    default:
      break;
  }
}

void THWDevice::ShowConnectionMessage(const std::string& text) {
  ShowTimedMessage(text, TMsgDlgType::Information, 0, 5000, 400 + m_MessageOffsetY, 400 + m_MessageOffsetX);
  // Successive messages step aside so that they do not cover each other.
  m_MessageOffsetX += 30;
  m_MessageOffsetY += 30;
  // Both offsets grow together by 30: 0, 30 and so on up to 390. The next step gives 420, which
  // goes back to 0, so fourteen places are used in turn.
  if (m_MessageOffsetX > 400) m_MessageOffsetX = 0;
  if (m_MessageOffsetY > 400) m_MessageOffsetY = 0;
}

// Takes one result message: 0 announces a single scan, a positive number that many stored scans, a
// negative one an error. The rows are read and corrected under the lock; counting and the event
// follow outside it. A failed result is still counted, so that a series goes on, but
// ValidateScopeData does not hand it on.
void THWDevice::HandleMeasReady(TMessage& message) {
  // The library sign-extends its result into the 64-bit parameter.
  const int32_t result = static_cast<int32_t>(message.WParam);
  // Results of another handle and communication errors end here without being counted.
  if (static_cast<int32_t>(message.LParam) != m_Handle || result == ERR_COMMUNICATION) {
    message.Result = 0;
    return;
  }
  Log(" - THWDevice.WndMethod > WM_MEAS_READY received");
  // Two marks are needed: m_StopRequested is cleared by the next start, while the fence count
  // still rejects old results queued before that start.
  if (m_StopRequested || m_StopFences > 0) {
    Log(" - THWDevice.WndMethod > WARNING: STOP requested, disgarding WM_MEAS_READY message!");
    return;
  }
  {
    // What the read raises is told when this hold ends, before the result is counted: a stop the error
    // brings about still finds the measurement running, and a stopped measurement counts no result.
    std::lock_guard lock(m_Lock);
    bool read = false;
    if (result < 0) {
      m_LastResult = result;
      TellError(result, "Message received");
    } else if (result == 0) {
      read = ReadOneScan();
    } else {
      read = ReadStoredScans(result);
    }
    // A row that was not read holds the last scan, corrected already: correcting it again would multiply
    // it, handing it on again would count it twice.
    m_ResultIsNew = read;
    if (read) CorrectScans();
  }
  m_Measuring = false;
  m_MeasurementDone = true;
  m_ResultSinceStart = true;
  message.Result = 0;
  // With nothing requested, the run was given up in the meantime, and no one expects this result.
  if (m_ScansRequested == 0) return;
  // Counted before the event, so that a listener asking IsMeasurementComplete has this scan
  // included.
  ++m_ScansReceived;
  TDelegateList::InvokeNotify(OnDataReady, this);
}

// The rows grow and are not cut back here, so their number may exceed the scans on hand; ScanCount
// tells how many are valid. Each row has room for kMaxPixels, so that it can be addressed by pixel
// number.
void THWDevice::EnsureScanRows(uint32_t count) {
  if (m_MeasData.TimeStamps.size() < count) m_MeasData.TimeStamps.resize(count);
  if (m_MeasData.Scans.size() < count) m_MeasData.Scans.resize(count);
  for (uint32_t i = 0; i < count; ++i)
    if (m_MeasData.Scans[i].size() < static_cast<std::size_t>(kMaxPixels)) m_MeasData.Scans[i].resize(kMaxPixels);
}

bool THWDevice::ReadOneScan() {
  m_MeasData.ScanCount = 1;
  EnsureScanRows(1);
  std::vector<double> values(kMaxPixels);
  uint32_t label = 0;
  if (!Check(OSP_GetScopeData(m_Handle, &label, values.data()), "OSP_GetScopeData")) return false;
  m_MeasData.TimeStamps[0] = label;
  const int32_t first = m_MeasData.MeasConfig.m_StartPixel;
  const int32_t last = std::min<int32_t>(m_MeasData.MeasConfig.m_StopPixel, PixelLimit() - 1);
  // The library packs its values from index 0, while the row is addressed by detector pixel: with
  // a start pixel of 100, values[0] belongs to pixel 100. Pixels outside the range keep what they
  // held.
  for (int32_t p = first; p <= last; ++p) m_MeasData.Scans[0][p] = values[p - first];
  return true;
}

// Reads all rows of a run stored in RAM. The number announced must equal the number configured,
// otherwise error -40 is told and nothing is read.
bool THWDevice::ReadStoredScans(int32_t count) {
  const uint16_t configured = m_MeasData.MeasConfig.m_StoreToRam;
  if (configured != count) {
    m_LastResult = -40;
    TellError(-40, "StoreToRam: the requested number of " + std::to_string(configured) +
                       " scans could not be retrieved. With the current settings the maximum number of scans is " +
                       std::to_string(count) + ".");
    return false;
  }
  m_MeasData.ScanCount = static_cast<uint32_t>(count);
  EnsureScanRows(static_cast<uint32_t>(count));
  const int32_t first = m_MeasData.MeasConfig.m_StartPixel;
  const int32_t last = std::min<int32_t>(m_MeasData.MeasConfig.m_StopPixel, PixelLimit() - 1);
  std::vector<double> values(kMaxPixels);
  uint32_t firstLabel = 0;
  bool all = true;
  for (int32_t i = 0; i < count; ++i) {
    uint32_t label = 0;
    if (!Check(OSP_GetScopeData(m_Handle, &label, values.data()), "OSP_GetScopeData")) {
      // One failed row makes the whole result count as not read, yet the remaining rows are still
      // fetched.
      all = false;
      continue;
    }
    // Stored scans count their time from the first one.
    if (i == 0) {
      firstLabel = label;
      label = 0;
    } else {
      // Unsigned arithmetic keeps the difference right when the counter wraps: from 0xFFFFFFF0 to
      // 0x10 it gives 32.
      label -= firstLabel;
    }
    m_MeasData.TimeStamps[i] = label;
    for (int32_t p = first; p <= last; ++p) m_MeasData.Scans[i][p] = values[p - first];
  }
  return all;
}

// Corrects the rows in place, in a fixed order: stray light, then non-linearity, then the ADC
// multiplier, so both corrections work on counts that are not yet scaled. The caller holds the
// lock and calls this only for rows freshly read.
void THWDevice::CorrectScans() {
  const DeviceConfigType& block = *m_DeviceConfig;
  m_MeasData.IrradCalIntTime = block.m_IntensityCalib.m_CalibIntegrationTime;
  m_MeasData.Diameter = block.m_IntensityCalibDiameter;
  const int32_t first = m_MeasData.MeasConfig.m_StartPixel;
  const int32_t last = std::min<int32_t>(m_MeasData.MeasConfig.m_StopPixel, PixelLimit() - 1);
  for (int32_t p = first; p <= last; ++p) m_MeasData.IrradianceCal[p] = block.m_IntensityCalib.m_CalibFactors[p];
  m_MeasData.BoardTemp = GetBoardTemperature();
  m_MeasData.DetectorTemp = GetDetectorTemperature();
  if (StrayLightActive()) CorrectStrayLight();
  if (ProgramServices().Options().UseNonLinearityCorrection && GetNonLinearityOptions().NLAvailable != 0)
    CorrectNonLinearity();
  ReadSaturation();
  if (m_AdcMultiplier > 1) {
    for (uint32_t s = 0; s < m_MeasData.ScanCount && s < m_MeasData.Scans.size(); ++s)
      for (int32_t p = first; p <= last; ++p) m_MeasData.Scans[s][p] *= m_AdcMultiplier;
  }
}

// The suppression works on counts without dark, so the dark is taken off first and put back after:
// a scan of 1200 with a dark of 200 goes in as 1000, and an answer of 980 is stored as 1180.
void THWDevice::CorrectStrayLight() {
  // True means that there is no usable dark, and the scans stay as they are.
  if (CheckDarkState()) return;
  const int32_t first = m_ActiveConfig.m_StartPixel;
  const int32_t last = std::min<int32_t>(m_ActiveConfig.m_StopPixel, PixelLimit() - 1);
  std::vector<double> in(kMaxPixels), out(kMaxPixels);
  for (uint32_t s = 0; s < m_MeasData.ScanCount && s < m_MeasData.Scans.size(); ++s) {
    std::vector<double>& scan = m_MeasData.Scans[s];
    // The library gets whole buffers, so pixels outside the measured range must be zero and not
    // left over from the previous row.
    std::fill(in.begin(), in.end(), 0.0);
    std::fill(out.begin(), out.end(), 0.0);
    for (int32_t p = first; p <= last; ++p) in[p] = scan[p] - m_MeasData.Dark[p];
    WriteDebugLog("OSP_SuppressStrayLight");
    // A row for which the library fails is left uncorrected; the others go on.
    if (OSP_SuppressStrayLight(m_Handle, m_StrayLight.SLSMultiFact, in.data(), out.data()) != ERR_SUCCESS) continue;
    for (int32_t p = first; p <= last; ++p) scan[p] = out[p] + m_MeasData.Dark[p];
  }
}

void THWDevice::CorrectNonLinearity() {
  // The fit holds for dark-corrected counts: without a dark it would scale the offset too.
  const bool dynamicDark = HasDynamicDark()[0] && Working().m_DarkCorrectionEnable != 0;
  // Either dark will do: the dynamic one, if the detector has it and it is switched on, or a saved
  // one.
  if (!dynamicDark && m_DarkState == kDarkNone) return;
  const TNonLinearityFit fit = NonLinearityFitOf(*m_DeviceConfig);
  const int32_t first = m_ActiveConfig.m_StartPixel;
  const int32_t last = std::min<int32_t>(m_ActiveConfig.m_StopPixel, PixelLimit() - 1);
  for (uint32_t s = 0; s < m_MeasData.ScanCount && s < m_MeasData.Scans.size(); ++s)
    lumetra8::CorrectNonLinearity(m_MeasData.Scans[s], m_MeasData.Dark, fit, first, last);
}

void THWDevice::ReadSaturation() {
  std::array<uint8_t, kMaxPixels> flags{};
  if (!Check(OSP_GetSaturatedPixels(m_Handle, flags.data()), "OSP_GetSaturatedPixels")) return;
  // The flags are packed from the start pixel like the scan values: pixels 100 to 199 give 99, and
  // flags 0 to 99 are tested. The lower limit of -1 makes the range empty for a reversed pixel
  // range, and the upper one keeps it inside the array.
  const int32_t span =
      std::clamp<int32_t>(m_MeasData.MeasConfig.m_StopPixel - m_MeasData.MeasConfig.m_StartPixel, -1, kMaxPixels - 1);
  m_MeasData.Saturated = std::any_of(flags.begin(), flags.begin() + span + 1, [](uint8_t f) { return f != 0; }) ? 1 : 0;
}

// Hands the corrected result to the base class, then does what hangs on an arrived scan: the
// countdown of a pending dark, the check of the digital inputs and the end of the waiting notices.
void THWDevice::ValidateScopeData(int32_t position) {
  Log(" - THWDevice.ValidateScopeData");
  if (!m_ResultIsNew) {
    Log(" - THWDevice.ValidateScopeData > the scan was not read: nothing new to hand on");
    return;
  }
  TScopeDeviceBase::ValidateScopeData(position);
  if (!IsActive()) return;
  if (m_DarkCountdown > 0) {
    // SaveDark sets 5, and each new scan lowers it by one. Four scans pass, and the fifth is saved
    // as the dark, so that scans begun before the light was shut are not used. The strobe is given
    // back only after that.
    if (m_DarkCountdown == 1) {
      m_DarkCountdown = -1;
      SaveDarkData(position);
      m_ActiveConfig.m_StrobeControl = m_RememberedStrobe;
      Working().m_StrobeControl = m_RememberedStrobe;
    } else {
      --m_DarkCountdown;
    }
  }
  if (std::any_of(DigitalInOpts.begin(), DigitalInOpts.end(), [](uint8_t o) { return o != 0; }))
    TDelegateList::InvokeValue(OnDigitalInputCheck, this, static_cast<int32_t>(DeviceId));
  if (DeviceLinkMode != 2 && m_MeasData.MeasConfig.m_TriggerMode != 0 && IsMeasurementComplete())
    TDelegateList::InvokeStatus(OnDeviceStatus, this, kStatusWaitingForTrigger, 0);
  if (m_ScanMode == kScanModeStoreToRam) TDelegateList::InvokeStatus(OnDeviceStatus, this, kStatusStoreToRamRunning, 0);
}

// Does not measure by itself: it marks the dark as pending, and ValidateScopeData saves one of the
// scans that follow.
void THWDevice::SaveDark(int32_t) {
  if (!IsActive()) {
    Log(" - THWDevice.SaveDark > SKIPPED (device not active)");
    return;
  }
  // A second request while one is pending must not overwrite the state remembered from before the
  // first.
  if (m_DarkState != kDarkPending) m_DarkStateBeforeSave = m_DarkState;
  SetDarkState(kDarkPending);
  TDelegateList::InvokeNotify(OnDarkChanged, this);
  Log(" - THWDevice.SaveDark");
  m_RememberedStrobe = m_ActiveConfig.m_StrobeControl;
  m_DarkCountdown = 5;
  if (ShutTriggerOnSaveDark) {
    m_ActiveConfig.m_StrobeControl = 0;
    // Also cleared in the working configuration, because each start copies it over m_ActiveConfig
    // and would switch the strobe on again.
    Working().m_StrobeControl = 0;
  }
}

// True means that no dark can be used. Besides the base's reasons, that is so for a detector with
// dynamic dark whose correction is switched off; status 2 is then noted in all three copies.
bool THWDevice::CheckDarkState() {
  if (TScopeDeviceBase::CheckDarkState()) return true;
  if (HasDynamicDark()[0] && Working().m_DarkCorrectionEnable == 0) {
    m_StrayLight.DarkStatus = m_MeasData.StrayLight.DarkStatus = m_Spectrum.StrayLight.DarkStatus = 2;
    return true;
  }
  return false;
}

// Smoothing is off during the search, so the peaks judged by AutoConfigureStep come from
// unsmoothed scans. StopAutoConfigure gives it back.
bool THWDevice::StartAutoConfigure(int32_t position) {
  m_SavedSmoothing = m_ActiveConfig.m_SmoothPixels;
  Working().m_SmoothPixels = 0;
  return TScopeDeviceBase::StartAutoConfigure(position);
}

void THWDevice::StopAutoConfigure() {
  // Only a running auto-configuration has a smoothing to give back: StopMeasurement calls this too.
  const bool wasRunning = m_AutoConfiguring;
  TScopeDeviceBase::StopAutoConfigure();
  if (wasRunning) Working().m_SmoothPixels = m_SavedSmoothing;
}

void THWDevice::CancelDark() {
  // Without a pending dark the remembered strobe is out of date and must not be restored.
  if (m_DarkState != kDarkPending) return;
  Log(" - THWDevice.CancelDark");
  m_ActiveConfig.m_StrobeControl = m_RememberedStrobe;
  Working().m_StrobeControl = m_RememberedStrobe;
  TScopeDeviceBase::CancelDark();
}

// Time and averages change under one hold of the lock, so that a start cannot pick up the new time
// with the old averages.
void THWDevice::SetTunedSetting(float ms, uint32_t averages) {
  {
    std::lock_guard lock(m_Lock);
    Working().m_IntegrationTime = ms;
    Working().m_NrAverages = averages;
  }
  TScopeDeviceBase::SetTunedSetting(ms, averages);
}

// One step per scan: the free function judges the newest peak and proposes the next time and
// averages. What it has to remember goes in and out through `state`, because the members keep it
// from scan to scan. True when the search is finished.
bool THWDevice::AutoConfigureStep() {
  TAutoConfigureState state{m_AutoConfigureIteration, m_AutoConfigurePeak};
  TAutoConfigureInput in;
  in.integrationTime = Working().m_IntegrationTime;
  in.shortest = m_MinIntegrationTime;
  in.longest = m_MaxIntegrationTime;
  in.peak = NewestScanPeak(Working().m_StartPixel, Working().m_StopPixel);
  in.saturated = m_Spectrum.Saturated != 0;
  in.autoConfIntTimeMs = ProgramServices().Options().AutoConfIntTime;
  // Passed as a function, so the board is asked for its dark pixels only if the step needs them.
  in.darkLevel = [this] {
    if (m_MeasData.MeasConfig.m_DarkCorrectionEnable == 0) return 0.0;
    std::lock_guard lock(m_Lock);
    // Cleared first: if the library fills in nothing, the loop ends at once and the level is 0.
    m_DarkPixelValues.fill(0);
    OSP_GetDarkPixelData(m_Handle, m_DarkPixelValues.data());
    double d = 0;
    // Stops at the first value that is not positive. This is a running mean and not a plain one:
    // 100 and then 200 give 50 and then 125, so later values weigh more.
    for (std::size_t i = 0; i < m_DarkPixelValues.size() && m_DarkPixelValues[i] > 0; ++i)
      d = (d + m_DarkPixelValues[i]) / 2;
    return d;
  };
  const TAutoConfigureStep step = lumetra8::AutoConfigureStep(state, in, GetFriendlyName());
  m_AutoConfigureIteration = state.iteration;
  m_AutoConfigurePeak = state.rememberedPeak;
  Working().m_IntegrationTime = static_cast<float>(step.integrationTime);
  // Zero means that the step leaves the averages as they are.
  if (step.averages > 0) Working().m_NrAverages = static_cast<uint32_t>(step.averages);
  if (!step.message.empty()) ShowUserMessage(step.message);
  // Copied at once, so that GetCycleTime already reckons with the new values.
  m_ActiveConfig.m_IntegrationTime = Working().m_IntegrationTime;
  m_ActiveConfig.m_NrAverages = Working().m_NrAverages;
  return step.done;
}

// Estimates the length of one result in whole milliseconds, rounded up. Ten averages of 5 ms with
// a readout of 2.3 ms give 52.3 and so 53; a prescan adds one more integration time, 57.3 and so
// 58. The prescan counts for the first result after a start and for each one of a continuous run.
int32_t THWDevice::GetCycleTime() {
  const double it = m_ActiveConfig.m_IntegrationTime;
  double ms = m_ActiveConfig.m_NrAverages * it + ReadoutTime(DetectorType(), Working().m_IntegrationTime);
  if (PreScan && (!m_ResultSinceStart || m_ScanMode == kScanModeContinuous)) ms += it;
  return static_cast<int32_t>(std::ceil(ms));
}

// --- LIBS and the manager's first record ---------------------------------------------------------

void THWDevice::AppendLibsScan(int32_t row, int32_t count) {
  if (row < 0) return;
  // The row is an index counted from 0: row 4 needs five rows. Earlier rows are kept, so the scans
  // of a series collect in m_Spectrum.
  const uint32_t rows = static_cast<uint32_t>(row) + 1;
  const std::size_t pixels = m_Spectrum.PixelCount;
  if (m_Spectrum.TimeStamps.size() < rows) m_Spectrum.TimeStamps.resize(rows);
  if (m_Spectrum.Scans.size() < rows) m_Spectrum.Scans.resize(rows);
  for (auto& scan : m_Spectrum.Scans)
    if (scan.size() < pixels) scan.resize(pixels);
  m_Spectrum.ScanCount = rows;
  // A LIBS start measures one scan, so the new data is in row 0 of the measurement record.
  if (!m_MeasData.TimeStamps.empty()) m_Spectrum.TimeStamps[row] = m_MeasData.TimeStamps[0];
  if (!m_MeasData.Scans.empty())
    std::copy_n(m_MeasData.Scans[0].begin(), std::min(pixels, m_MeasData.Scans[0].size()),
                m_Spectrum.Scans[row].begin());
  if (DeviceLinkMode != 2 && m_MeasData.MeasConfig.m_TriggerMode != 0)
    TDelegateList::InvokeStatus(OnDeviceStatus, this, kStatusWaitingForTrigger, 0);
  // Equal counts mark the measurement as complete; a count of 0 is taken as 1.
  m_ScansReceived = m_ScansRequested = count == 0 ? 1 : count;
}

// Replaces the collected rows by their mean in row 0 and drops the rest: 10, 20 and 30 at a pixel
// become 20. Without rows the record is only cut back, and the counts are set as complete.
void THWDevice::AverageLibsScans(int32_t rows, int32_t count) {
  // Limited to the rows that exist, since the number is also the divisor of the mean.
  rows = std::min<int32_t>(rows, static_cast<int32_t>(m_Spectrum.Scans.size()));
  if (rows > 0) {
    const int32_t first = m_MeasData.MeasConfig.m_StartPixel;
    const int32_t last = std::min<int32_t>(
        {m_MeasData.MeasConfig.m_StopPixel, PixelLimit() - 1, static_cast<int32_t>(m_Spectrum.Scans[0].size()) - 1});
    for (int32_t p = first; p <= last; ++p) {
      double sum = 0;
      for (int32_t r = 0; r < rows; ++r)
        sum += p < static_cast<int32_t>(m_Spectrum.Scans[r].size()) ? m_Spectrum.Scans[r][p] : 0;
      m_Spectrum.Scans[0][p] = sum / rows;
    }
  }
  m_Spectrum.ScanCount = 1;
  if (m_Spectrum.TimeStamps.size() > 1) m_Spectrum.TimeStamps.resize(1);
  if (m_Spectrum.Scans.size() > 1) m_Spectrum.Scans.resize(1);
  m_ScansReceived = m_ScansRequested = count;
  if (!MergeEnabled) AutoSaveStep();
}

// Fills the spectrum record from the measurement record and sets its scan count to 0, so that it
// carries the settings without claiming to hold a scan.
void THWDevice::InitSpectrumRecord() {
  m_MeasData.MeasConfig = Working();
  StoreToRamToSpectrum(m_MeasData, m_Spectrum);
  m_Spectrum.ScanCount = 0;
}

// --- Temperatures ---------------------------------------------------------------------------------

float THWDevice::GetAnalogIn(uint8_t channel) {
  if (!IsActive()) return 0;
  float value = 0;
  // CorrectScans reaches this through the temperatures while HandleMeasReady already holds the
  // lock, so m_Lock must allow a second hold by the same thread.
  std::lock_guard lock(m_Lock);
  const int32_t result = OSP_GetAnalogIn(m_Handle, channel, &value);
  WriteDebugLog(Format("OSP_GetAnalogIn on channel %d = %7.3f", channel, static_cast<double>(value)));
  // For channel 7 a failure is only visible in the log: no error is raised and m_LastResult stays
  // as it was.
  if (channel != 7) Check(result, "OSP_GetAnalogIn");
  return value;
}

// The board is asked at most about once a second; in between, the last value is returned, so a
// fast series of scans does not wait for the analog input each time.
float THWDevice::GetDetectorTemperature() {
  const int64_t now = ClockMs();
  // The absolute difference is used so that a clock set back by more than a second leads to a new
  // reading and not to a value kept for long.
  if (m_DetectorTempRead && std::llabs(now - m_DetectorTempAt) <= 1000) return m_DetectorTemp;
  const float v = GetAnalogIn(0);
  // The fit turns the reading of input 0 into degrees. Board 0668 uses the first set of
  // coefficients, other boards the third.
  m_DetectorTemp = static_cast<float>(Polynomial5(TemperatureFit(*m_DeviceConfig, m_BoardCode == "0668" ? 0 : 2), v));
  m_DetectorTempAt = now;
  m_DetectorTempRead = true;
  return m_DetectorTemp;
}

float THWDevice::GetBoardTemperature() {
  const int64_t now = ClockMs();
  if (m_BoardTempRead && std::llabs(now - m_BoardTempAt) <= 1000) return m_BoardTemp;
  // Board 0668 takes this temperature from input 0 and the others from input 6; both use the first
  // set of coefficients. On board 0668 detector and board temperature thus rest on the same input
  // and fit.
  const float v = GetAnalogIn(m_BoardCode == "0668" ? 0 : 6);
  m_BoardTemp = static_cast<float>(Polynomial5(TemperatureFit(*m_DeviceConfig, 0), v));
  m_BoardTempAt = now;
  m_BoardTempRead = true;
  return m_BoardTemp;
}

}  // namespace lumetra8
