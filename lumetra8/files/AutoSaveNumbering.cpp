/*
 * Answers from a cached listing of each folder. FirstFree compares the folder's device, inode and
 * modification time with the cached state, lists the folder again if they differ, and counts up
 * from the last number found for the series. Taken is called after a save, so that the folder's
 * own new time does not force another listing. Both hold the same mutex around the shared map.
 */
#include "files/AutoSaveNumbering.h"

#include <dirent.h>
#include <sys/stat.h>

namespace lumetra8 {

bool TAutoSaveNumbering::StatFolder(const std::filesystem::path& folder, TFolderState& state) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  state.Device = st.st_dev;
  state.Inode = st.st_ino;
  state.Modified = st.st_mtim;
  return true;
}

bool TAutoSaveNumbering::SameState(const TFolderState& a, const TFolderState& b) {
  return a.Device == b.Device && a.Inode == b.Inode && a.Modified.tv_sec == b.Modified.tv_sec &&
         a.Modified.tv_nsec == b.Modified.tv_nsec;
}

// Lists the folder again when it changed since it was last seen.
bool TAutoSaveNumbering::Refresh(const std::filesystem::path& folder, TFolderState& state) {
  TFolderState now;
  if (!StatFolder(folder, now)) return false;
  // A fresh entry has no names and is listed whatever its time; a real listing normally holds at
  // least "." and "..".
  if (SameState(now, state) && !state.Names.empty()) return true;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return false;
  while (const dirent* entry = ::readdir(dir)) now.Names.insert(entry->d_name);
  ::closedir(dir);
  // This also drops NextOfSeries, so counting restarts at 1 and finds numbers freed by deleted
  // files.
  state = std::move(now);
  return true;
}

int TAutoSaveNumbering::FirstFree(const std::filesystem::path& folder, const std::string& series,
                                  const TNameOf& nameOf) {
  std::lock_guard guard(m_Lock);
  TFolderState& state = m_Folders[folder.string()];
  if (!Refresh(folder, state)) {
    m_Folders.erase(folder.string());
    return 0;
  }
  int& next = state.NextOfSeries.try_emplace(series, 1).first->second;
  while (next <= kHighestNumber && state.Names.count(nameOf(next)) > 0) ++next;
  return next <= kHighestNumber ? next : 0;
}

void TAutoSaveNumbering::Taken(const std::filesystem::path& folder, const std::string& name) {
  std::lock_guard guard(m_Lock);
  auto it = m_Folders.find(folder.string());
  if (it == m_Folders.end()) return;
  it->second.Names.insert(name);
  // The folder's new time covers this save; a change by anyone else afterwards shows as a new time.
  if (!StatFolder(folder, it->second)) m_Folders.erase(it);
}

}  // namespace lumetra8
