#pragma once
// The process's working folder changed for a test and changed back when the guard goes, however the
// test ends: a failed assertion returns early, and the folder entered is often a temporary one that
// is removed next, which would leave every later test of the process in a folder that no longer exists.

#include <filesystem>

namespace support {

class WorkingFolder {
 public:
  // Enters `folder`; throws as std::filesystem::current_path does when it cannot.
  explicit WorkingFolder(const std::filesystem::path& folder);
  ~WorkingFolder();
  WorkingFolder(const WorkingFolder&) = delete;
  WorkingFolder& operator=(const WorkingFolder&) = delete;

  // The folder the guard goes back to.
  const std::filesystem::path& Before() const { return m_Before; }

 private:
  std::filesystem::path m_Before;
};

}  // namespace support
