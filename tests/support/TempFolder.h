#pragma once
// A fresh folder of its own for one test (or one fixture), removed with everything in it when the
// object goes. Its name is unique on the machine, so tests running at once never share one.

#include <filesystem>
#include <string>
#include <vector>

namespace support {

class TempFolder {
 public:
  // `prefix` names the folder's owner in its name, for whoever finds one left behind.
  explicit TempFolder(const std::string& prefix = "lumetra-test");
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return m_Path; }
  std::filesystem::path operator/(const std::string& name) const { return m_Path / name; }
  // Names of the files in the folder, sorted.
  std::vector<std::string> Files() const;

 private:
  std::filesystem::path m_Path;
};

}  // namespace support
