#pragma once
// A window's part of a session file, open on its root element: what every window's SaveSession and
// LoadSession start from.

#include <filesystem>
#include <optional>
#include <system_error>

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

}  // namespace lumetra8
