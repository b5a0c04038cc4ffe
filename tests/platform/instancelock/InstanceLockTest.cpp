#include "instancelock/InstanceLock.h"

#include "support/EnvironmentGuard.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;
using platform::TInstanceLock;
using platform::TInstanceLockResult;

namespace {

class InstanceLockTest : public ::testing::Test {
 protected:
  support::TempFolder m_Temp{"lumetra-lock"};
  const fs::path& m_Root = m_Temp.path();
  support::EnvironmentGuard m_Runtime{"XDG_RUNTIME_DIR", m_Root.string()};

  // A child that takes `name`, reports through a pipe and then waits to be killed.
  pid_t StartHolder(const std::string& name) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      TInstanceLock lock;
      const char ok = lock.Acquire(name) == TInstanceLockResult::Acquired ? 'y' : 'n';
      (void)!::write(fds[1], &ok, 1);
      for (;;) ::pause();
    }
    ::close(fds[1]);
    char ok = 0;
    EXPECT_EQ(::read(fds[0], &ok, 1), 1);
    ::close(fds[0]);
    EXPECT_EQ(ok, 'y');
    return pid;
  }
};

TEST_F(InstanceLockTest, HeldByAnotherProcessUntilItIsKilled) {
  const pid_t holder = StartHolder("Lumetra8Semaphore");
  TInstanceLock lock;
  EXPECT_EQ(lock.Acquire("Lumetra8Semaphore"), TInstanceLockResult::HeldElsewhere);
  EXPECT_FALSE(lock.Held());
  // The other guard is independent of this one.
  TInstanceLock other;
  EXPECT_EQ(other.Acquire("OSPSemaphore"), TInstanceLockResult::Acquired);

  ::kill(holder, SIGKILL);
  int status = 0;
  ::waitpid(holder, &status, 0);
  EXPECT_EQ(lock.Acquire("Lumetra8Semaphore"), TInstanceLockResult::Acquired);
  EXPECT_TRUE(fs::exists(m_Root / "Lumetra8Semaphore"));
}

TEST_F(InstanceLockTest, ReleasedGuardCanBeTakenAgain) {
  TInstanceLock first, second;
  ASSERT_EQ(first.Acquire("OSPSemaphore"), TInstanceLockResult::Acquired);
  // flock guards an open file description: a second open in the same process is refused too.
  EXPECT_EQ(second.Acquire("OSPSemaphore"), TInstanceLockResult::HeldElsewhere);
  first.Release();
  EXPECT_EQ(second.Acquire("OSPSemaphore"), TInstanceLockResult::Acquired);
}

// The device library's guard: programs that use the library share it, and a program that must run beside
// none of them takes it alone first, then lets them share it.
TEST_F(InstanceLockTest, SharersKeepOutOnlyWhoWantsItAloneAndTheOneAloneKeepsOutEveryone) {
  TInstanceLock alone, sharer, other, late;
  EXPECT_EQ(alone.LetOthersShare(), TInstanceLockResult::Failed) << "nothing held yet";
  EXPECT_FALSE(alone.Error().empty());
  ASSERT_EQ(alone.Acquire("OSPSemaphore"), TInstanceLockResult::Acquired);
  EXPECT_EQ(sharer.Share("OSPSemaphore"), TInstanceLockResult::HeldElsewhere);
  EXPECT_FALSE(sharer.Held());

  ASSERT_EQ(alone.LetOthersShare(), TInstanceLockResult::Acquired) << alone.Error();
  EXPECT_TRUE(alone.Held());
  EXPECT_EQ(sharer.Share("OSPSemaphore"), TInstanceLockResult::Acquired);
  EXPECT_EQ(other.Share("OSPSemaphore"), TInstanceLockResult::Acquired);
  EXPECT_EQ(late.Acquire("OSPSemaphore"), TInstanceLockResult::HeldElsewhere);

  // Whoever shares it keeps it from being taken alone, until the last sharer lets go.
  alone.Release();
  sharer.Release();
  EXPECT_EQ(late.Acquire("OSPSemaphore"), TInstanceLockResult::HeldElsewhere);
  other.Release();
  EXPECT_EQ(late.Acquire("OSPSemaphore"), TInstanceLockResult::Acquired);
}

TEST_F(InstanceLockTest, RefusesNamesThatLeaveTheFolder) {
  for (const char* name : {"", "../x", "a/b", ".", ".."}) {
    TInstanceLock lock;
    EXPECT_EQ(lock.Acquire(name), TInstanceLockResult::Failed) << name;
    EXPECT_FALSE(lock.Error().empty());
    EXPECT_EQ(lock.Share(name), TInstanceLockResult::Failed) << name;
  }
}

TEST_F(InstanceLockTest, FallsBackToAPrivateFolderWithoutRuntimeDir) {
  // The fallback's temporary folder is the test's own here, never the machine's /tmp, where the guards
  // of the program the user runs may be.
  ::unsetenv("XDG_RUNTIME_DIR");
  const fs::path expected = m_Root / ("lumetra8-" + std::to_string(::getuid()));
  std::string error;
  EXPECT_EQ(platform::InstanceLockDir(&error, m_Root), expected) << error;
  struct stat st {};
  ASSERT_EQ(::stat(expected.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A runtime folder that is not a folder is not used either.
  const auto file = m_Root / "not-a-folder";
  {
    std::FILE* f = std::fopen(file.c_str(), "w");
    std::fclose(f);
  }
  ::setenv("XDG_RUNTIME_DIR", file.c_str(), 1);
  EXPECT_EQ(platform::InstanceLockDir(&error, m_Root), expected);
}

TEST_F(InstanceLockTest, PrivateFolderIsMadeClosedAndAnOpenOneRefused) {
  const auto made = m_Root / "private";
  std::string error;
  ASSERT_EQ(platform::PrivateFolder(made, &error), made) << error;
  struct stat st {};
  ASSERT_EQ(::stat(made.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  const auto open = m_Root / "open";
  fs::create_directories(open);
  ::chmod(open.c_str(), 0755);
  EXPECT_TRUE(platform::PrivateFolder(open, &error).empty());
  EXPECT_NE(error.find("not a private folder"), std::string::npos);

  const auto link = m_Root / "link";
  fs::create_directory_symlink(made, link);
  EXPECT_TRUE(platform::PrivateFolder(link, &error).empty());
}

}  // namespace
