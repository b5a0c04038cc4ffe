#include "UserProfile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace {

class EnvGuard {
 public:
  explicit EnvGuard(const char* name) : name_(name) {
    if (const char* v = std::getenv(name)) saved_ = v, had_ = true;
  }
  ~EnvGuard() { had_ ? setenv(name_, saved_.c_str(), 1) : unsetenv(name_); }

 private:
  const char* name_;
  std::string saved_;
  bool had_ = false;
};

TEST(UserProfile, PrefersUserProfileThenHome) {
  EnvGuard profile("USERPROFILE"), home("HOME");
  setenv("USERPROFILE", "/tmp/profile-a", 1);
  setenv("HOME", "/tmp/home-b", 1);
  EXPECT_EQ(platform::UserProfileDir(), "/tmp/profile-a");
  setenv("USERPROFILE", "", 1);  // empty counts as unset
  EXPECT_EQ(platform::UserProfileDir(), "/tmp/home-b");
  unsetenv("USERPROFILE");
  unsetenv("HOME");
  EXPECT_EQ(platform::UserProfileDir(), std::filesystem::current_path());
}

TEST(UserProfile, SettingsFolderIsCreatedOnRequest) {
  EnvGuard profile("USERPROFILE");
  auto root = std::filesystem::temp_directory_path() / ("lumetra-profile-" + std::to_string(getpid()));
  std::filesystem::remove_all(root);
  setenv("USERPROFILE", root.c_str(), 1);
  auto dir = platform::SettingsDir();
  EXPECT_EQ(dir, root / "Quelmar" / "Lumetra8");
  EXPECT_FALSE(std::filesystem::exists(dir));
  platform::SettingsDir(true);
  EXPECT_TRUE(std::filesystem::is_directory(dir));
  std::filesystem::remove_all(root);
}

}  // namespace
