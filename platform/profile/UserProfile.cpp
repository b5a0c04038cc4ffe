#include "UserProfile.h"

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
    std::filesystem::create_directories(dir, ec);
  }
  return dir;
}

}  // namespace platform
