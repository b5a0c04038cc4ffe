// The real lumetra8 program, started as a child process with a fresh profile in this test's own network
// namespace: the unattended run measures the simulated spectrometer and writes both settings files; the
// instance guards refuse a second start while another process holds either one, and a holder killed
// with SIGKILL blocks nothing.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "lumetra8/SharedSource/TempDir.h"
#include "instancelock/InstanceLock.h"

namespace lumetra8::test {
namespace {

struct RunResult {
  int ExitCode = -1;
  std::string Stderr;
};

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* exe = std::getenv("LUMETRA8_EXE");
    ASSERT_NE(exe, nullptr) << "LUMETRA8_EXE names the program";
    m_exe = exe;
    std::filesystem::create_directories(m_dir / "profile");
    std::filesystem::create_directories(m_dir / "runtime");
    std::filesystem::permissions(m_dir / "runtime", std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
  }

  std::filesystem::path SettingsFolder() const { return m_dir / "profile" / "Quelmar" / "Lumetra8"; }

  // Runs the program to its end with the test's profile and runtime folder.
  RunResult Run(int rounds) {
    const auto errors = m_dir / "stderr.txt";
    const pid_t child = fork();
    if (child == 0) {
      setenv("USERPROFILE", (m_dir / "profile").c_str(), 1);
      setenv("HOME", (m_dir / "profile").c_str(), 1);
      setenv("XDG_RUNTIME_DIR", (m_dir / "runtime").c_str(), 1);
      setenv("QT_QPA_PLATFORM", "offscreen", 1);
      setenv("LUMETRA_SELF_TEST", std::to_string(rounds).c_str(), 1);
      if (std::freopen(errors.c_str(), "w", stderr) == nullptr) _exit(120);
      execl(m_exe.c_str(), m_exe.c_str(), static_cast<char*>(nullptr));
      _exit(121);
    }
    int status = 0;
    waitpid(child, &status, 0);
    RunResult result;
    result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.Stderr = ReadBytes(errors);
    return result;
  }

  // A child process that takes the guard and holds it until killed.
  pid_t HoldGuard(const std::string& name) {
    std::array<int, 2> ready{};
    if (pipe(ready.data()) != 0) return -1;
    const pid_t child = fork();
    if (child == 0) {
      close(ready[0]);
      setenv("XDG_RUNTIME_DIR", (m_dir / "runtime").c_str(), 1);
      platform::TInstanceLock lock;
      const char answer = lock.Acquire(name) == platform::TInstanceLockResult::Acquired ? '1' : '0';
      if (write(ready[1], &answer, 1) != 1) _exit(1);
      for (;;) pause();
    }
    close(ready[1]);
    char answer = 0;
    const bool ok = read(ready[0], &answer, 1) == 1 && answer == '1';
    close(ready[0]);
    if (!ok) {
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
      return -1;
    }
    return child;
  }
  static void Kill(pid_t child) {
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
  }

  TempDir m_dir;
  std::string m_exe;
};

TEST_F(ProgramTest, AFreshProfileRunsInDemoModeMeasuresAndSavesBothSettingsFiles) {
  const RunResult run = Run(3);
  EXPECT_EQ(run.ExitCode, 0) << run.Stderr;
  EXPECT_NE(run.Stderr.find("No spectrometers found, Lumetra will continue in demo mode."), std::string::npos)
      << run.Stderr;
  EXPECT_NE(run.Stderr.find("self-test: 3 rounds of new data"), std::string::npos) << run.Stderr;
  EXPECT_TRUE(std::filesystem::exists(SettingsFolder() / "appsettings.xml"));
  EXPECT_TRUE(std::filesystem::exists(SettingsFolder() / "New Experiment.ses.xml"));
}

TEST_F(ProgramTest, WithTheLibraryLogOnNoThreadOutlivesTheEnd) {
  ASSERT_EQ(Run(1).ExitCode, 0);
  // The options live in the experiment, which the next start loads.
  const auto settings = SettingsFolder() / "New Experiment.ses.xml";
  std::string text = ReadBytes(settings);
  const std::string off = "<SaveLogInfo>0</SaveLogInfo>";
  const auto at = text.find(off);
  ASSERT_NE(at, std::string::npos) << text;
  text.replace(at, off.size(), "<SaveLogInfo>1</SaveLogInfo>");
  WriteBytes(settings, text);

  const RunResult run = Run(2);
  EXPECT_EQ(run.ExitCode, 0) << run.Stderr;
  EXPECT_EQ(run.Stderr.find("thread left running"), std::string::npos) << run.Stderr;
  const std::string log = ReadBytes(m_dir / "profile" / "quorix.log");
  EXPECT_NE(log.find("OSP_Done"), std::string::npos) << "the writer wrote everything before it ended";
}

TEST_F(ProgramTest, EitherGuardHeldElsewhereRefusesTheStartUntilItsHolderIsKilled) {
  const std::vector<std::pair<std::string, std::string>> guards{
      {"Lumetra8Semaphore", "Lumetra8 is already running!"},
      {"OSPSemaphore", "Another program using the Quorix DLL is already running!"}};
  for (const auto& [name, message] : guards) {
    SCOPED_TRACE(name);
    std::filesystem::remove_all(m_dir / "profile" / "Quelmar");
    const pid_t holder = HoldGuard(name);
    ASSERT_GT(holder, 0);
    const RunResult refused = Run(1);
    EXPECT_EQ(refused.ExitCode, 1);
    EXPECT_NE(refused.Stderr.find(message), std::string::npos) << refused.Stderr;
    // No window was made: nothing was saved.
    EXPECT_FALSE(std::filesystem::exists(SettingsFolder() / "appsettings.xml"));
    Kill(holder);
    const RunResult started = Run(1);
    EXPECT_EQ(started.ExitCode, 0) << started.Stderr;
    EXPECT_TRUE(std::filesystem::exists(SettingsFolder() / "appsettings.xml"));
  }
}

}  // namespace
}  // namespace lumetra8::test
