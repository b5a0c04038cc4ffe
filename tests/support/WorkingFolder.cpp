#include "support/WorkingFolder.h"

#include <cstdio>
#include <system_error>

namespace support {

WorkingFolder::WorkingFolder(const std::filesystem::path& folder) : m_Before(std::filesystem::current_path()) {
  std::filesystem::current_path(folder);
}

WorkingFolder::~WorkingFolder() {
  std::error_code error;
  std::filesystem::current_path(m_Before, error);
  // Said, not thrown: a destructor may run while an exception unwinds.
  if (error) std::fprintf(stderr, "cannot go back to %s: %s\n", m_Before.c_str(), error.message().c_str());
}

}  // namespace support
