#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <fstream>
#include <string>
#include <vector>

#include "log/LibraryLog.h"
#include "quorix.h"
#include "support/EnvironmentGuard.h"
#include "support/TempFolder.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> Messages(const fs::path& file) {
  std::vector<std::string> messages;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    const auto dash = line.find(") - ");
    messages.push_back(dash == std::string::npos ? line : line.substr(dash + 4));
  }
  return messages;
}

// The process's log lies in the USERPROFILE of its first use and stays there, so this program points it
// at a folder of its own before then, kept for the whole process (every repetition of the tests). Each
// test ends the library's session as a caller does (OSP_Done): the next begins its log anew.
class LogExports : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (m_Folder) return;
    m_Folder = std::make_unique<support::TempFolder>("quorix-profile");
    m_Profile = m_Folder->path();
    m_UserProfile = std::make_unique<support::EnvironmentGuard>("USERPROFILE", m_Profile.string());
  }
  void TearDown() override { OSP_Done(); }
  static std::unique_ptr<support::TempFolder> m_Folder;
  static std::unique_ptr<support::EnvironmentGuard> m_UserProfile;
  static fs::path m_Profile;
};
std::unique_ptr<support::TempFolder> LogExports::m_Folder;
std::unique_ptr<support::EnvironmentGuard> LogExports::m_UserProfile;
fs::path LogExports::m_Profile;

TEST_F(LogExports, EnableLoggingWritesItsNameAndTheVersionToTheProfileLog) {
  auto& log = quorix::LibraryLog::Instance();
  EXPECT_EQ(log.Path(), m_Profile / "quorix.log");
  EXPECT_TRUE(OSP_EnableLogging(1));
  log.Flush();
  const auto messages = Messages(m_Profile / "quorix.log");
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_NE(messages[0].find("NEW LOG SESSION"), std::string::npos);
  EXPECT_EQ(messages[1], "OSP_EnableLogging");
  EXPECT_EQ(messages[2], "OSP_GetDLLVersion: 9.14.0.0");

  EXPECT_TRUE(OSP_EnableLogging(0));
  char version[16] = {};
  EXPECT_EQ(OSP_GetDLLVersion(version), ERR_SUCCESS);
  EXPECT_STREQ(version, "9.14.0.0");
  EXPECT_EQ(OSP_GetDLLVersion(nullptr), ERR_INVALID_PARAMETER);
  log.Flush();
  EXPECT_EQ(Messages(m_Profile / "quorix.log").size(), 3u) << "switched off: nothing more";
}

}  // namespace
