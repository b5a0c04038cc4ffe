#pragma once
// A window's part of a session file, open on its root element: what every window's SaveSession and
// LoadSession start from.

#include <filesystem>
#include <optional>
#include <system_error>

#include "SharedSource/XMLLib.h"
#include "host/SessionLocation.h"

namespace lumetra8 {

// The session file open on its root; nothing when there is no file.
inline std::optional<TXMLLib> OpenSessionFile(const TSessionLocation& location) {
  const std::filesystem::path file = std::filesystem::u8path(location.File);
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return std::nullopt;
  std::optional<TXMLLib> xml(std::in_place);
  xml->Open(file);
  xml->SelectSection(location.Root);
  return xml;
}

}  // namespace lumetra8
