#pragma once
// What stands behind the device error dialog, without any widget: the table of the device library's
// codes (name and message), the user's "do not show this error again" choices in "Errors.ini" (section
// = the function that failed, key = the error's name, value 1), and the error log "Errorlog.txt"
// (Windows-1252, CR LF, one line per error: date and time, computer name, user name, error text). Both
// files lie in the settings folder. The error-suppression editor reads and writes the same choices
// through this class.
//
// GUI thread, or any single thread: nothing here is shared.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace lumetra8 {

// The name of codes outside the table, and of -40; an error of that name cannot be suppressed.
inline constexpr std::string_view kErrorNameNotFound = "Not Found";

// The error's name ("ERR_COMMUNICATION (-16)"), its key in "Errors.ini"; "Not Found" outside the table.
std::string_view DeviceErrorName(int32_t code);
// The error's message, untranslated: "Not Found" outside the table, the name for a code without a
// message of its own (-116).
std::string_view DeviceErrorMessage(int32_t code);
// True when the message is one of the program's translatable texts.
bool DeviceErrorMessageTranslatable(int32_t code);
// False for every code whose name is "Not Found" (-40 and codes outside the table).
bool DeviceErrorSuppressible(int32_t code);

class TErrorReport {
 public:
  // Turns a translatable text into the user's language; none: the text unchanged.
  using TTranslate = std::function<std::string(std::string_view)>;

  static constexpr const char* kErrorsIniName = "Errors.ini";
  static constexpr const char* kErrorLogName = "Errorlog.txt";

  // `folder`: where both files lie; empty: the settings folder (looked up at every use).
  explicit TErrorReport(std::filesystem::path folder = {}, TTranslate translate = {});

  std::filesystem::path ErrorsIniPath() const;
  std::filesystem::path ErrorLogPath() const;

  // "Spectrometer: <name>", "Error in <function>", the message and "code:<code>", separated by CR.
  std::string ErrorText(std::string_view friendlyName, std::string_view function, int32_t code) const;

  // True when the user asked not to see this error of this function again.
  bool IsSuppressed(std::string_view function, int32_t code) const;
  // Stores that choice. False, and nothing written, for an error that cannot be suppressed, a
  // function name that cannot be an INI section, or a file that cannot be read or written.
  bool Suppress(std::string_view function, int32_t code);

  // Adds the line to the issue report's log and appends it, with date, time, computer and user, to
  // "Errorlog.txt" in one write (created when missing; never rewritten). False when the log file
  // could not be written (the line is then in the debug log only).
  bool AppendErrorLog(std::string_view line);

  struct TOutcome {
    bool Suppressed = false;
    // The error text (parts separated by CR).
    std::string Text;
  };
  // Writes the error, its CRs turned into blanks, to the error log and the debug log and tells
  // whether it is suppressed. Nothing for a code of 0 or above.
  TOutcome Report(std::string_view friendlyName, std::string_view function, int32_t code);

  // The error log's line for `text` at the current time: "dd/mm/yyyy hh:nn:ss computer user text"
  // + CR LF, in Windows-1252.
  static std::string ErrorLogLine(std::string_view text);

 private:
  std::string Translate(std::string_view text) const;
  std::filesystem::path Folder() const;

  std::filesystem::path m_Folder;
  TTranslate m_Translate;
};

}  // namespace lumetra8
