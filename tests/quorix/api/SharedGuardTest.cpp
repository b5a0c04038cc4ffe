// The guard every program that uses the device library shares ("OSPSemaphore", a lock file in the
// runtime folder), seen from outside as lumetra8's start sees it: held by another program, quorix-user
// linked to libquorix.so, from its OSP_Init to its OSP_Done, and by nothing once that program has died.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "instancelock/InstanceLock.h"
#include "support/EnvironmentGuard.h"
#include "support/QuorixUserProcess.h"
#include "support/TempFolder.h"

namespace quorix::test {
namespace {

using platform::TInstanceLock;
using platform::TInstanceLockResult;

class SharedGuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(m_Runtime);
    std::filesystem::permissions(m_Runtime, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
    std::filesystem::create_directories(m_Profile);
  }
  std::map<std::string, std::string> Environment() const {
    return {{"XDG_RUNTIME_DIR", m_Runtime.string()}, {"USERPROFILE", m_Profile.string()}};
  }
  // What lumetra8's start asks: whether the guard can be taken alone now. Let go again at once.
  static bool NobodyHoldsIt() {
    TInstanceLock probe;
    const TInstanceLockResult result = probe.Acquire("OSPSemaphore");
    EXPECT_NE(result, TInstanceLockResult::Failed) << probe.Error();
    return result == TInstanceLockResult::Acquired;
  }
  std::string LibraryLog() const {
    std::ifstream in(m_Profile / "quorix.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  support::TempFolder m_Temp{"quorix-guard"};
  const std::filesystem::path m_Runtime = m_Temp / "runtime";
  const std::filesystem::path m_Profile = m_Temp / "profile";
  support::EnvironmentGuard m_RuntimeOfTheTest{"XDG_RUNTIME_DIR", m_Runtime.string()};
};

TEST_F(SharedGuardTest, HeldFromOspInitToOspDoneAndNoLongerThanTheProgramLives) {
  QuorixUserProcess user(Environment());
  ASSERT_TRUE(user.Started());
  EXPECT_TRUE(NobodyHoldsIt()) << "loading the library takes nothing";
  const struct {
    const char* Command;  // nullptr: the program is killed
    const char* Answer;
    bool Held;
  } steps[] = {
      {"init 1", "0", true}, {"init 1", "0", true},      // a second OSP_Init keeps it
      {"done", "0", false},                              // one OSP_Done lets it go
      {"done", "0", false},                              // a second changes nothing
      {"init 1", "0", true}, {nullptr, nullptr, false},  // a program that crashed holds nothing
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.Command != nullptr ? step.Command : "killed");
    if (step.Command != nullptr)
      EXPECT_EQ(user.Ask(step.Command), step.Answer);
    else
      user.Kill();
    EXPECT_EQ(NobodyHoldsIt(), !step.Held);
  }
}

// lumetra8 takes the guard alone while nobody holds it, then lets the programs that use the library share
// it: one that calls OSP_Init then joins and holds it past lumetra8's end. The guard held alone by another
// refuses no OSP_Init: the library says so in its log and joins at a later OSP_Init.
TEST_F(SharedGuardTest, JoinsBesideAProgramThatLetsOthersShareAndRefusesNoInit) {
  QuorixUserProcess user(Environment());
  ASSERT_TRUE(user.Started());
  ASSERT_EQ(user.Ask("log"), "1");
  {
    TInstanceLock alone;
    ASSERT_EQ(alone.Acquire("OSPSemaphore"), TInstanceLockResult::Acquired);
    EXPECT_EQ(user.Ask("init 1"), "0");
  }
  EXPECT_TRUE(NobodyHoldsIt()) << "it could not join";

  TInstanceLock program;
  ASSERT_EQ(program.Acquire("OSPSemaphore"), TInstanceLockResult::Acquired);
  ASSERT_TRUE(program.LetOthersShare()) << program.Error();
  EXPECT_EQ(user.Ask("init 1"), "0");
  program.Release();
  EXPECT_FALSE(NobodyHoldsIt());
  EXPECT_EQ(user.Ask("done"), "0");
  EXPECT_TRUE(NobodyHoldsIt());
  const std::string log = LibraryLog();
  EXPECT_NE(log.find("OSP_Init > ERROR: OSPSemaphore is held by another program alone and cannot be shared"),
            std::string::npos)
      << log;
}

}  // namespace
}  // namespace quorix::test
