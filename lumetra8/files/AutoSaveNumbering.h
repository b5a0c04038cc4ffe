#pragma once
// Numbers of automatic saves: the first number whose name is free in a folder, without probing every
// earlier name. The names of a folder are listed once and kept; the list is trusted while the folder's
// modification time is the one seen after this object's own last save there, and listed again when
// anything else changed the folder (a deleted file frees its number again).

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <unordered_set>

namespace lumetra8 {

class TAutoSaveNumbering {
 public:
  using TNameOf = std::function<std::string(int number)>;
  static constexpr int kHighestNumber = 999999;

  // The first number 1..kHighestNumber whose name (nameOf(number), a file name without folder) is
  // not taken in the folder; 0 when every number is taken or the folder cannot be listed.
  int FirstFree(const std::filesystem::path& folder, const std::string& series, const TNameOf& nameOf);
  // Records that a name now exists in the folder (after a save), with the folder's new state.
  void Taken(const std::filesystem::path& folder, const std::string& name);

 private:
  struct TFolderState {
    uint64_t Device = 0;
    uint64_t Inode = 0;
    timespec Modified{};
    std::unordered_set<std::string> Names;
    std::map<std::string, int> NextOfSeries;  // no number below it is free
  };
  static bool StatFolder(const std::filesystem::path& folder, TFolderState& state);
  static bool SameState(const TFolderState& a, const TFolderState& b);
  bool Refresh(const std::filesystem::path& folder, TFolderState& state);

  std::mutex m_Lock;
  std::map<std::string, TFolderState> m_Folders;
};

}  // namespace lumetra8
