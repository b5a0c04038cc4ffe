/*
 * Makes the folder with mkdtemp, which picks an unused name and creates it in one step, and
 * deletes the whole tree in the destructor.
 */
#include "support/TempFolder.h"

#include <stdlib.h>

#include <algorithm>
#include <stdexcept>
#include <system_error>

namespace support {

TempFolder::TempFolder(const std::string& prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  // mkdtemp replaces the X's in place, so pattern then holds the real path.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a temporary folder " + pattern);
  m_Path = pattern;
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(m_Path, ignored);
}

std::vector<std::string> TempFolder::Files() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(m_Path))
    names.push_back(entry.path().filename().string());
  // directory_iterator gives no particular order.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace support
