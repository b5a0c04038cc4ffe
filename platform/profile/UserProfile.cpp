/*
 * Finds the folders for settings and for the program's own resources. File system errors land in
 * an error_code instead of being thrown, and the lookups fall back to "." or an empty path.
 */
#include "profile/UserProfile.h"

#include <cstdlib>
#include <system_error>

namespace platform {

namespace {
const char* NonEmptyEnv(const char* name) {
  const char* value = std::getenv(name);
  return (value != nullptr && *value != '\0') ? value : nullptr;
}
}  // namespace

std::filesystem::path UserProfileDir() {
  if (const char* profile = NonEmptyEnv("USERPROFILE")) return profile;
  if (const char* home = NonEmptyEnv("HOME")) return home;
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  return ec ? std::filesystem::path(".") : cwd;
}

std::filesystem::path SettingsDir(bool create) {
  auto dir = UserProfileDir() / "Quelmar" / "Lumetra8";
  if (create) {
    std::error_code ec;
    // A failure to create the folder is dropped: the caller gets the path either way and notices
    // only when it uses it.
    std::filesystem::create_directories(dir, ec);
  }
  return dir;
}

}  // namespace platform

namespace platform {

std::filesystem::path ProgramDir() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : exe.parent_path();
}

std::filesystem::path ProgramResourceDir() {
  const auto dir = ProgramDir();
  if (dir.empty()) return {};
  // Works on the text alone, so the folder need not exist: /opt/app/bin gives
  // /opt/app/share/lumetra8.
  return (dir / ".." / "share" / "lumetra8").lexically_normal();
}

}  // namespace platform
