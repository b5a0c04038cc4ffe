/*
 * Turns a device error code into user text, records it in the logs and remembers which errors the
 * user no longer wants to see. A fixed table gives each known code its name, its message and
 * whether the message is translated. Report composes the text, writes it to the logs and then
 * looks up the stored choice; Suppress is the other half, writing the function and error name that
 * IsSuppressed later looks for. Paths are worked out at each use and the choices are read from
 * disk each time, so no call has to come first and nothing is cached.
 */
#include "devices/ErrorReport.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <optional>

#include "atomicfile/AtomicFile.h"
#include "SharedSource/DateTimeValue.h"
#include "SharedSource/DebugLog.h"
#include "devices/DeviceFiles.h"
#include "ini/IniFile.h"
#include "devices/ProgramServices.h"
#include "profile/UserProfile.h"
#include "SharedSource/Windows1252.h"

namespace lumetra8 {

namespace {

// The views point at string literals, so the names and messages handed out by the lookups stay
// valid for the whole run.
struct TErrorEntry {
  int32_t Code;
  // Also the key under which a suppression is stored: changing the wording of a name orphans the
  // choices users have already saved for it.
  std::string_view Name;
  // Empty: the name stands for the message.
  std::string_view Message;
  // When false, the message is shown as it stands here and the translator is never asked for it.
  bool Translatable;
};

// The device library's codes, and the program's own -40 to -43 with a message but no name; -116 has a
// name but no message.
constexpr std::array<TErrorEntry, 46> kErrorTable{{
    {0, "ERR_SUCCESS (0)", "Operation succeeded", true},
    {-1, "ERR_INVALID_PARAMETER (-1)", "Function called with invalid parameter value", true},
    {-2, "ERR_OPERATION_NOT_SUPPORTED (-2)", "Operation not supported on available hardware", true},
    {-3, "ERR_DEVICE_NOT_FOUND (-3)", "Opening communication failed or communication timed out", true},
    {-4, "ERR_INVALID_DEVICE_ID (-4)", "Invalid device handle", true},
    {-5, "ERR_OPERATION_PENDING (-5)", "Result of previous measurement not received yet", true},
    {-6, "ERR_TIMEOUT (-6)", "No answer received from device", true},
    {-7, "ERR_INVALID_PASSWORD (-7)", "Invalid password", true},
    {-8, "ERR_INVALID_MEAS_DATA (-8)", "Invalid measurement data", true},
    {-9, "ERR_INVALID_SIZE (-9)", "Allocated buffer is too small", true},
    {-10, "ERR_INVALID_PIXEL_RANGE (-10)", "Wrong start or stop wavelength or combination of wavelength specified ",
     true},
    {-11, "ERR_INVALID_INT_TIME (-11)", "Invalid integration time", true},
    {-12, "ERR_INVALID_COMBINATION (-12)", "Invalid combination of measurement parameters", true},
    {-13, "ERR_INVALID_CONFIGURATION (-13)", "Invalid EEPROM configuration", true},
    {-14, "ERR_NO_MEAS_BUFFER_AVAIL (-14)", "No measurement buffers available", true},
    {-15, "ERR_UNKNOWN (-15)", "Unknown error from spectrometer", true},
    {-16, "ERR_COMMUNICATION (-16)", "Error in communication", true},
    {-17, "ERR_NO_SPECTRA_IN_RAM (-17)", "No more spectra available in RAM", true},
    {-18, "ERR_INVALID_DLL_VERSION (-18)", "Invalid DLL version information", true},
    {-19, "ERR_NO_MEMORY (-19)", "Memory allocation error", true},
    {-20, "ERR_DLL_INITIALISATION (-20)", "DLL is not initialized", true},
    {-21, "ERR_INVALID_STATE (-21)", "Spectrometer in invalid state", true},
    {-22, "ERR_INVALID_REPLY (-22)", "Reply is not a recognized protocol message", false},
    {-40, kErrorNameNotFound, "StoreToRam count mismatch", false},
    {-41, kErrorNameNotFound, "The interrupted measurement gave no result in time", false},
    {-42, kErrorNameNotFound, "The accessory did not reach the step's position: the step is not measured", false},
    {-43, kErrorNameNotFound, "No step of the sequence can be reached: the measurement stops", false},
    {-100, "ERR_INVALID_PARAMETER_NR_PIXELS (-100)", "Invalid number of pixels in device data", true},
    {-101, "ERR_INVALID_PARAMETER_ADC_GAIN (-101)", "ADC gain setting out of range", true},
    {-102, "ERR_INVALID_PARAMETER_ADC_OFFSET (-102)", "ADC offset setting out of range", true},
    {-110, "ERR_INVALID_MEASPARAM_AVG_SAT2 (-110)", "Saturation detection used is incompatible with averaging", true},
    {-111, "ERR_INVALID_MEASPARAM_AVG_RAM (-111)", "Averaging use is incompatible with StoreToRam", true},
    {-112, "ERR_INVALID_MEASPARAM_SYNC_RAM (-112)", "Synchronize setting is incompatible with StoreToRam", true},
    {-113, "ERR_INVALID_MEASPARAM_LEVEL_RAM (-113)", "Level Triggering is incompatible with StoreToRam", true},
    {-114, "ERR_INVALID_MEASPARAM_SAT2_RAM (-114)", "Saturation detection used is incompatible with StoreToRam", true},
    {-115, "ERR_INVALID_MEASPARAM_FWVER_RAM (-115)", "StoreToRam needs firmware version 0.20.0.0 or later", true},
    {-116, "ERR_INVALID_MEASPARAM_DYNDARK (-116)", "", false},
    {-120, "ERR_NOT_SUPPORTED_BY_SENSOR_TYPE (-120)", "Not supported by sensor type", false},
    {-121, "ERR_NOT_SUPPORTED_BY_FW_VER (-121)", "Not supported by firmware version", false},
    {-122, "ERR_NOT_SUPPORTED_BY_FPGA_VER (-122)", "Not supported by FPGA version", false},
    {-140, "ERR_SL_CALIBRATION_NOT_AVAILABLE (-140)", "Stray light calibration not available", false},
    {-141, "ERR_SL_STARTPIXEL_NOT_IN_RANGE (-141)", "Stray light start pixel not in range", false},
    {-142, "ERR_SL_ENDPIXEL_NOT_IN_RANGE (-142)", "Stray light end pixel not in range", false},
    {-143, "ERR_SL_STARTPIX_GT_ENDPIX (-143)", "Stray light start pixel greater then end pixel", false},
    {-144, "ERR_SL_MFACTOR_OUT_OF_RANGE (-144)", "Stray light multiplication factor out of range", false},
    {-200, "ERR_DEVICE_WILL_NOT ACTIVATE (-200)", "The device was not able to activate, check communications, please",
     true},
}};

// Searches by value because the codes have gaps, such as -22 to -40; null means the code is not
// listed, and each caller has its own fallback for that.
const TErrorEntry* FindEntry(int32_t code) {
  const auto it = std::find_if(kErrorTable.begin(), kErrorTable.end(),
                               [code](const TErrorEntry& entry) { return entry.Code == code; });
  return it == kErrorTable.end() ? nullptr : &*it;
}

// The error log holds at most this many characters of the computer and the user name.
constexpr size_t kMaxNameLength = 256;

std::string ComputerName() {
  std::array<char, kMaxNameLength + 1> name{};
  // One byte less than the array is offered, so the zeroed last byte still ends the string if a
  // long host name is cut without a terminator. On failure the name is empty.
  if (::gethostname(name.data(), name.size() - 1) != 0) return {};
  return std::string(name.data());
}

std::string UserName() {
  std::string name;
  // Holds the strings that the passwd entry points to, so the name must be copied out before this
  // function returns.
  std::array<char, 4096> buffer{};
  passwd entry{};
  passwd* found = nullptr;
  // A return of 0 with a null result means that the user has no entry, so both are checked. In
  // that case, or when the entry does not fit the buffer, the USER variable is the fallback;
  // without it the name stays empty.
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_name != nullptr)
    name = found->pw_name;
  else if (const char* user = std::getenv("USER"))
    name = user;
  return name.substr(0, kMaxNameLength);
}

// One line of the log stays one line: the text's line breaks become blanks.
std::string OneLine(std::string_view text) {
  std::string line(text);
  // Each character is replaced by itself, so a CR LF pair leaves two blanks and the length does
  // not change.
  std::replace(line.begin(), line.end(), '\r', ' ');
  std::replace(line.begin(), line.end(), '\n', ' ');
  return line;
}

}  // namespace

std::string_view DeviceErrorName(int32_t code) {
  const TErrorEntry* entry = FindEntry(code);
  return entry != nullptr ? entry->Name : kErrorNameNotFound;
}

// For example, -16 gives "Error in communication", -116 has an empty message and gives its name,
// and -999 gives "Not Found".
std::string_view DeviceErrorMessage(int32_t code) {
  const TErrorEntry* entry = FindEntry(code);
  if (entry == nullptr) return kErrorNameNotFound;
  return entry->Message.empty() ? entry->Name : entry->Message;
}

bool DeviceErrorMessageTranslatable(int32_t code) {
  const TErrorEntry* entry = FindEntry(code);
  return entry != nullptr && entry->Translatable;
}

// Compares the name, not the presence in the table: -40 to -43 are listed but share one name, so a
// choice stored for one of them would silence the others in that function too.
bool DeviceErrorSuppressible(int32_t code) { return DeviceErrorName(code) != kErrorNameNotFound; }

TErrorReport::TErrorReport(std::filesystem::path folder, TTranslate translate)
    : m_Folder(std::move(folder)), m_Translate(std::move(translate)) {}

std::filesystem::path TErrorReport::Folder() const { return m_Folder.empty() ? platform::SettingsDir() : m_Folder; }

std::filesystem::path TErrorReport::ErrorsIniPath() const { return FindFileIgnoringCase(Folder(), kErrorsIniName); }

std::filesystem::path TErrorReport::ErrorLogPath() const { return FindFileIgnoringCase(Folder(), kErrorLogName); }

std::string TErrorReport::Translate(std::string_view text) const {
  // Calling an empty std::function throws, hence the test.
  return m_Translate ? m_Translate(text) : std::string(text);
}

std::string TErrorReport::ErrorText(std::string_view friendlyName, std::string_view function, int32_t code) const {
  const std::string_view fixed = DeviceErrorMessage(code);
  const std::string message = DeviceErrorMessageTranslatable(code) ? Translate(fixed) : std::string(fixed);
  // The patterns are the translatable texts; the names are filled in after translation.
  std::string spectrometer = Translate("Spectrometer: %s");
  std::string errorIn = Translate("Error in %s");
  // Replaces the first "%s" only and does not scan the inserted value again. A translation that
  // has lost its "%s" is used as it is, without the name.
  const auto fill = [](std::string pattern, std::string_view value) {
    const size_t at = pattern.find("%s");
    return at == std::string::npos ? pattern : pattern.replace(at, 2, value);
  };
  // For "S1", "Measure" and -16 without a translator, the four parts are "Spectrometer: S1",
  // "Error in Measure", "Error in communication" and "code:-16".
  return fill(std::move(spectrometer), friendlyName) + "\r" + fill(std::move(errorIn), function) + "\r" + message +
         "\r" + "code:" + std::to_string(code);
}

bool TErrorReport::IsSuppressed(std::string_view function, int32_t code) const {
  if (!DeviceErrorSuppressible(code)) return false;
  // A missing key counts as 0, not suppressed; any other number than 0 suppresses.
  return platform::ini::IniFile::Load(ErrorsIniPath()).GetInt(function, DeviceErrorName(code), 0) != 0;
}

bool TErrorReport::Suppress(std::string_view function, int32_t code) {
  if (!DeviceErrorSuppressible(code)) return false;
  const std::filesystem::path path = ErrorsIniPath();
  // A file that exists and cannot be read is left alone rather than replaced by this one choice.
  std::optional<platform::ini::IniFile> ini = platform::ini::IniFile::TryLoad(path);
  // The change is made in the loaded copy, so the other stored choices are kept when the file is
  // saved.
  if (!ini || !ini->Set(function, DeviceErrorName(code), "1")) {
    WriteDebugLog("TErrorform: the choice for " + std::string(function) + " is not stored in " + path.string());
    return false;
  }
  std::error_code error;
  // The error code is not looked at here: if the folder cannot be made, the save below fails and
  // its result tells the caller.
  std::filesystem::create_directories(path.parent_path(), error);
  return ini->Save(path);
}

std::string TErrorReport::ErrorLogLine(std::string_view text) {
  // The line breaks are removed from the text before the closing CR LF is added; the other order
  // would lose the line end. An empty computer or user name leaves two blanks in a row.
  const std::string line = FormatDateTime("dd/mm/yyyy hh:nn:ss", NowDateTime()) + " " + ComputerName() + " " +
                           UserName() + " " + OneLine(text) + "\r\n";
  // Converted last, so that the computer and user names are in the same encoding as the text.
  return Utf8ToWin1252(line);
}

bool TErrorReport::AppendErrorLog(std::string_view line) {
  // Done before the file is tried, so the issue log has the line even when the write fails. It
  // gets the bare line, without the date and names added for the file.
  if (HasProgramServices()) ProgramServices().AddIssueLogLine(std::string(line));
  const std::filesystem::path path = ErrorLogPath();
  std::error_code error;
  std::filesystem::create_directories(path.parent_path(), error);
  // Never through a link planted at its name, nor into anything but a regular file.
  if (platform::WriteLogFile(path, ErrorLogLine(line), platform::TLogStart::Append)) return true;
  WriteDebugLog("TErrorform: " + path.string() + " cannot be written");
  return false;
}

TErrorReport::TOutcome TErrorReport::Report(std::string_view friendlyName, std::string_view function, int32_t code) {
  TOutcome outcome;
  // The outcome is then an empty text and not suppressed.
  if (code >= 0) return outcome;
  outcome.Text = ErrorText(friendlyName, function, code);
  const std::string line = OneLine(outcome.Text);
  // A failed write does not stop the report: the line still goes to the debug log next, and the
  // outcome is returned as usual.
  AppendErrorLog(line);
  WriteDebugLog(line);
  // Asked only after logging, so a suppressed error is still recorded; the choice affects only
  // what the caller shows.
  outcome.Suppressed = IsSuppressed(function, code);
  return outcome;
}

}  // namespace lumetra8
