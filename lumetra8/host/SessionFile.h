#pragma once
// A window's part of a session file, open on its root element: what every window's SaveSession and
// LoadSession start from.

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "SharedSource/DebugLog.h"
#include "SharedSource/UserMessages.h"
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

// Saves a window's part of a session file. The experiment is reported saved whatever a window's own
// save gave, so a window whose keys could not be written says so itself; false then.
inline bool SaveSessionPart(TXMLLib& xml, const TSessionLocation& location, const std::string& window) {
  if (xml.Save()) return true;
  WriteDebugLog(window + ": session not saved: " + xml.LastError());
  ShowUserMessage("The settings of the " + window + " window could not be saved to " + location.File + ": " +
                  xml.LastError());
  return false;
}

}  // namespace lumetra8
