// The guard every program that uses the device library shares ("OSPSemaphore", a lock file in the
// runtime folder), seen from outside as lumetra8's start sees it: held by another program, quorix-user
// linked to libquorix.so, from its OSP_Init to its OSP_Done, and by nothing once that program has died.
// Run in a network namespace of its own: a failed init is made by taking the measurement port.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "instancelock/InstanceLock.h"
#include "support/EnvironmentGuard.h"
#include "support/QuorixUserProcess.h"
#include "support/TempFolder.h"
#include "support/WaitUntil.h"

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
// it: one that calls OSP_Init then joins and holds it past lumetra8's end.
TEST_F(SharedGuardTest, JoinsBesideAProgramThatLetsOthersShare) {
  QuorixUserProcess user(Environment());
  ASSERT_TRUE(user.Started());
  TInstanceLock program;
  ASSERT_EQ(program.Acquire("OSPSemaphore"), TInstanceLockResult::Acquired);
  ASSERT_EQ(program.LetOthersShare(), TInstanceLockResult::Acquired) << program.Error();
  EXPECT_EQ(user.Ask("init 1"), "0");
  program.Release();
  EXPECT_FALSE(NobodyHoldsIt());
  EXPECT_EQ(user.Ask("done"), "0");
  EXPECT_TRUE(NobodyHoldsIt());
}

// An OSP_Init that comes while lumetra8's start holds the guard alone, before it lets others share it,
// waits for the share and joins then: it never goes on without the guard, which would leave the boards in
// use where the next start cannot see it.
TEST_F(SharedGuardTest, AnInitWhileTheGuardIsHeldAloneWaitsForTheShareAndJoins) {
  QuorixUserProcess user(Environment());
  ASSERT_TRUE(user.Started());
  ASSERT_EQ(user.Ask("log"), "1");
  TInstanceLock program;
  ASSERT_EQ(program.Acquire("OSPSemaphore"), TInstanceLockResult::Acquired);
  ASSERT_TRUE(user.Send("init 1"));
  ASSERT_TRUE(support::WaitUntil([&] { return LibraryLog().find("waiting until it is shared") != std::string::npos; }))
      << LibraryLog();
  ASSERT_EQ(program.LetOthersShare(), TInstanceLockResult::Acquired) << program.Error();
  EXPECT_EQ(user.Answer(), "0");
  program.Release();
  EXPECT_FALSE(NobodyHoldsIt()) << "the init went on without the guard";
  EXPECT_EQ(user.Ask("done"), "0");
  EXPECT_TRUE(NobodyHoldsIt());
}

// Held alone for longer than a start takes, the guard refuses the init: the library stays not initialised
// and holds nothing, and its log says why. The guard let go, the next OSP_Init joins.
TEST_F(SharedGuardTest, AnInitWhileTheGuardStaysHeldAloneIsRefused) {
  QuorixUserProcess user(Environment());
  ASSERT_TRUE(user.Started());
  ASSERT_EQ(user.Ask("log"), "1");
  {
    TInstanceLock alone;
    ASSERT_EQ(alone.Acquire("OSPSemaphore"), TInstanceLockResult::Acquired);
    EXPECT_EQ(user.Ask("init 1"), "-20");
  }
  EXPECT_TRUE(NobodyHoldsIt());
  EXPECT_EQ(user.Ask("count"), "-20") << "not initialised";
  EXPECT_EQ(user.Ask("init 1"), "0");
  EXPECT_FALSE(NobodyHoldsIt());
  EXPECT_EQ(user.Ask("done"), "0");
  const std::string log = LibraryLog();
  EXPECT_NE(log.find("OSP_Init > ERROR: OSPSemaphore is held by another program alone; the library is not initialised"),
            std::string::npos)
      << log;
}

// A program whose OSP_Init failed (the measurement port is taken here, so the Ethernet search fails) holds
// no board and is not bound to call OSP_Done: it holds no guard, and lumetra8 may start. Once an init has
// succeeded, a later one that fails keeps the guard until OSP_Done.
TEST_F(SharedGuardTest, AFailedInitHoldsNothingUnlessAnEarlierOneSucceeded) {
  const int port = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(port, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(2400);
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  ASSERT_EQ(::bind(port, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
  ASSERT_EQ(::listen(port, 1), 0);

  QuorixUserProcess user(Environment());
  ASSERT_TRUE(user.Started());
  const struct {
    const char* Command;
    const char* Answer;
    bool Held;
  } steps[] = {
      {"init 256", "-16", false},                             // failed first: nothing held
      {"init 1", "0", true},      {"init 256", "-16", true},  // an init that succeeded stands until OSP_Done
      {"done", "0", false},       {"init 256", "-16", false},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.Command);
    EXPECT_EQ(user.Ask(step.Command), step.Answer);
    EXPECT_EQ(NobodyHoldsIt(), !step.Held);
  }
  ::close(port);
}

}  // namespace
}  // namespace quorix::test
