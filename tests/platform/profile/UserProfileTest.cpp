/*
 * Checks that the profile folder comes from USERPROFILE, then HOME, then the current directory,
 * and that asking for the settings path creates no folder unless the argument is true.
 */
#include "profile/UserProfile.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/EnvironmentGuard.h"
#include "support/TempFolder.h"

namespace {

TEST(UserProfile, PrefersUserProfileThenHome) {
  support::EnvironmentGuard profile("USERPROFILE"), home("HOME");
  profile.Set("/tmp/profile-a");
  home.Set("/tmp/home-b");
  EXPECT_EQ(platform::UserProfileDir(), "/tmp/profile-a");
  profile.Set("");  // empty counts as unset
  EXPECT_EQ(platform::UserProfileDir(), "/tmp/home-b");
  // Both names are now absent rather than empty, which leaves the current directory as the last
  // resort.
  profile.Unset();
  home.Unset();
  EXPECT_EQ(platform::UserProfileDir(), std::filesystem::current_path());
}

TEST(UserProfile, SettingsFolderIsCreatedOnRequest) {
  support::TempFolder folder("lumetra-profile");
  // A profile folder that does not exist yet: the settings folder appears only on request.
  const auto root = folder / "profile";
  support::EnvironmentGuard profile("USERPROFILE", root.string());
  auto dir = platform::SettingsDir();
  EXPECT_EQ(dir, root / "Quelmar" / "Lumetra8");
  // The path must be known while nothing exists on disk.
  EXPECT_FALSE(std::filesystem::exists(dir));
  platform::SettingsDir(true);
  EXPECT_TRUE(std::filesystem::is_directory(dir));
}

}  // namespace
