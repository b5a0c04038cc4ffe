#pragma once
// A window's part of a session file, open on its root element: what every window's SaveSession and
// LoadSession start from.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "SharedSource/XMLLib.h"
#include "host/SessionLocation.h"

namespace lumetra8 {

// What opening does when the file is not there.
enum class TMissingSession {
  Skip,  // nothing to read or write: the window keeps what it has
  Start  // a new document, written by Save (windows that keep their own defaults file)
};

// The session file open on its root; nothing when there is no file (unless `missing` starts one), no
// name, or a name that is no regular file: a folder is never read or moved aside as a damaged session.
inline std::optional<TXMLLib> OpenSessionFile(const TSessionLocation& location,
                                              TMissingSession missing = TMissingSession::Skip) {
  if (location.File.empty()) return std::nullopt;
  const std::filesystem::path file = std::filesystem::u8path(location.File);
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(file, ec);
  if (std::filesystem::exists(status)) {
    if (!std::filesystem::is_regular_file(status)) return std::nullopt;
  } else if (missing == TMissingSession::Skip) {
    return std::nullopt;
  }
  std::optional<TXMLLib> xml(std::in_place);
  xml->Open(file);
  xml->SelectSection(location.Root);
  return xml;
}

// Writes a window's part of a session file (`window`: its caption, as the user knows it). A part that
// cannot be written is told to the user with the window and the file; inside a TSessionSaveFailures it
// is gathered there instead, so that one save tells all its failures once.
bool SaveSessionFile(TXMLLib& xml, std::string_view window);
// The same for another file that a window keeps with its part (`file` could not be written for `why`).
void SessionPartNotSaved(std::string_view window, const std::filesystem::path& file, const std::string& why);

// The parts of one save (an experiment, a window's close) that could not be written. Gathered while it
// lives; what nobody took with Take() is told to the user in one message when it ends. GUI thread only.
class TSessionSaveFailures {
 public:
  TSessionSaveFailures();
  // A save whose windows write into `workFile`, a temporary that becomes `userFile` once all is written:
  // the failures name the file the user knows, never the temporary.
  TSessionSaveFailures(std::filesystem::path workFile, std::filesystem::path userFile);
  ~TSessionSaveFailures();
  TSessionSaveFailures(const TSessionSaveFailures&) = delete;
  TSessionSaveFailures& operator=(const TSessionSaveFailures&) = delete;

  // `what` failed for the reason `why`; a `what` already gathered (a window's position and its own keys
  // in the same file) is told once.
  void Add(std::string what, std::string why);
  bool Empty() const { return m_Failures.empty(); }
  // The failures as one text, for the caller's own message; none is then told at the end.
  std::string Take();

 private:
  TSessionSaveFailures* m_Outer;
  std::string m_WorkFile;
  std::string m_UserFile;
  std::vector<std::pair<std::string, std::string>> m_Failures;
};

}  // namespace lumetra8
