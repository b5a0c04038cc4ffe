// Wakeups of the real program while it rests: started in demo mode with a fresh profile under an
// Xvfb of its own (the offscreen platform wakes differently), unattended (LUMETRA_SELF_TEST, every
// question answered No) with rests before and after a run of 500 simulated spectra
// (LUMETRA_SELF_TEST_REST). Over 10 s of each rest it counts the voluntary context switches of all
// the program's threads (/proc/<pid>/task/*/status) and reports them per second; the threads that
// woke are listed on stderr. Goal: at most 2 per second in both rests.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "bench/ProcessWakeups.h"

namespace {

using lumetra8::bench::OnlyLoopback;
using lumetra8::bench::WakeupsPerSecond;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kRestSeconds = 12;
constexpr int kCountSeconds = 10;
constexpr int kSpectra = 500;

// A child process's standard error, read line by line with a deadline.
class TLineReader {
 public:
  explicit TLineReader(int fd) : m_Fd(fd) {}
  // The next line holding `text`, or nothing by the deadline or at the end of the stream.
  std::optional<std::string> WaitFor(const std::string& text, Clock::time_point deadline) {
    for (;;) {
      for (size_t end; (end = m_Buffer.find('\n')) != std::string::npos;) {
        std::string line = m_Buffer.substr(0, end);
        m_Buffer.erase(0, end + 1);
        std::fprintf(stderr, "  | %s\n", line.c_str());
        if (line.find(text) != std::string::npos) return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return std::nullopt;
      pollfd p{m_Fd, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      char chunk[4096];
      const ssize_t n = read(m_Fd, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      m_Buffer.append(chunk, size_t(n));
    }
  }

 private:
  int m_Fd;
  std::string m_Buffer;
};

// An Xvfb of its own; the display number is the one it chose.
struct TXvfb {
  pid_t Pid = -1;
  int Display = -1;
  TXvfb() {
    int fds[2];
    if (pipe(fds) != 0) return;
    Pid = fork();
    if (Pid == 0) {
      close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1600x1000x24", "-nolisten", "tcp",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    pollfd p{fds[0], POLLIN, 0};
    char text[16] = {};
    if (poll(&p, 1, 10000) > 0 && read(fds[0], text, sizeof text - 1) > 0) Display = std::atoi(text);
    // Open until the server goes: it may write to it again.
    m_Fd = fds[0];
  }
  ~TXvfb() {
    if (Pid > 0) {
      kill(Pid, SIGTERM);
      waitpid(Pid, nullptr, 0);
    }
    if (m_Fd >= 0) close(m_Fd);
  }

 private:
  int m_Fd = -1;
};

void BM_IdleWakeups(benchmark::State& state) {
  if (!OnlyLoopback()) {
    state.SkipWithError("the program searches the network: run in a network namespace (scripts/in-netns.sh)");
    return;
  }
  for (auto _ : state) {
    TXvfb xvfb;
    if (xvfb.Display < 0) {
      state.SkipWithError("Xvfb did not start");
      return;
    }
    char folder[] = "/tmp/lumetra-idle-XXXXXX";
    if (mkdtemp(folder) == nullptr) {
      state.SkipWithError("no temporary folder");
      return;
    }
    const fs::path root = folder;
    fs::create_directories(root / "profile");
    fs::create_directories(root / "runtime");
    chmod((root / "runtime").c_str(), 0700);

    int errors[2];
    if (pipe(errors) != 0) {
      state.SkipWithError("no pipe");
      return;
    }
    const pid_t program = fork();
    if (program == 0) {
      close(errors[0]);
      dup2(errors[1], STDERR_FILENO);
      setenv("DISPLAY", (":" + std::to_string(xvfb.Display)).c_str(), 1);
      setenv("USERPROFILE", (root / "profile").c_str(), 1);
      setenv("HOME", (root / "profile").c_str(), 1);
      setenv("XDG_RUNTIME_DIR", (root / "runtime").c_str(), 1);
      setenv("LUMETRA_SELF_TEST", std::to_string(kSpectra).c_str(), 1);
      setenv("LUMETRA_SELF_TEST_REST", std::to_string(kRestSeconds).c_str(), 1);
      for (const char* name : {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY"}) unsetenv(name);
      execl(LUMETRA8_EXE, LUMETRA8_EXE, static_cast<char*>(nullptr));
      _exit(127);
    }
    close(errors[1]);
    TLineReader reader(errors[0]);
    const auto deadline = Clock::now() + std::chrono::seconds(180);
    std::optional<double> before, after;
    if (reader.WaitFor("window shown, resting", deadline)) {
      // A second for what the first paint leaves behind, then the count.
      std::this_thread::sleep_for(std::chrono::seconds(1));
      before = WakeupsPerSecond(program, kCountSeconds, "before", false);
      if (reader.WaitFor("stopped, resting", deadline)) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        after = WakeupsPerSecond(program, kCountSeconds, "after", false);
      }
    }
    // Let it finish; its exit code tells whether the run itself went well.
    while (reader.WaitFor("\n-never-", Clock::now() + std::chrono::seconds(30))) {}
    close(errors[0]);
    int status = 0;
    if (waitpid(program, &status, WNOHANG) == 0) {
      kill(program, SIGKILL);
      waitpid(program, &status, 0);
    }
    fs::remove_all(root);
    if (!before || !after) {
      state.SkipWithError("the program did not reach both rests (see its messages)");
      return;
    }
    state.counters["rest_before_per_s"] = *before;
    state.counters["rest_after_per_s"] = *after;
    state.counters["exit_code"] = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
}
BENCHMARK(BM_IdleWakeups)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
