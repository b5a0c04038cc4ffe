#pragma once
// The real lumetra8 program as a child process with a fresh profile and a private runtime folder,
// driven through its scenario socket (LUMETRA_SCENARIO): one command line, one answer line, each
// answered on the program's GUI thread. A command not answered within its limit means the GUI thread
// is stuck; the driver then says so and the caller names the step. Each command carries its number,
// which the program repeats before the answer: an answer that comes after its command gave up is passed
// over, never taken for the next command's. Used by the scenario test and the soak benchmark (no test
// framework here).

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace lumetra8::test {

class TScenarioProgram {
 public:
  using Clock = std::chrono::steady_clock;

  // `root` holds profile/, runtime/ and the program's stderr.txt; `env` is set on top of the own.
  TScenarioProgram(std::string exe, std::filesystem::path root, std::map<std::string, std::string> env = {})
      : m_Exe(std::move(exe)), m_Root(std::move(root)), m_Env(std::move(env)) {}
  ~TScenarioProgram() { Kill(); }
  TScenarioProgram(const TScenarioProgram&) = delete;
  TScenarioProgram& operator=(const TScenarioProgram&) = delete;

  // Starts the program and connects to its socket within `limit`; false with the reason in `error`.
  bool Start(std::chrono::milliseconds limit, std::string& error) {
    namespace fs = std::filesystem;
    fs::create_directories(m_Root / "profile");
    fs::create_directories(m_Root / "runtime");
    fs::permissions(m_Root / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    const fs::path socketPath = m_Root / "runtime" / "scenario.sock";
    const pid_t parent = ::getpid();
    m_Pid = ::fork();
    if (m_Pid < 0) {
      error = "fork failed";
      return false;
    }
    if (m_Pid == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(1);
      ::setenv("USERPROFILE", (m_Root / "profile").c_str(), 1);
      ::setenv("HOME", (m_Root / "profile").c_str(), 1);
      ::setenv("XDG_RUNTIME_DIR", (m_Root / "runtime").c_str(), 1);
      ::setenv("LUMETRA_SCENARIO", "scenario.sock", 1);
      ::unsetenv("LUMETRA_SELF_TEST");
      ::unsetenv("WAYLAND_DISPLAY");
      for (const auto& [name, value] : m_Env) ::setenv(name.c_str(), value.c_str(), 1);
      const int log = ::open((m_Root / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (log >= 0) {
        ::dup2(log, 1);
        ::dup2(log, 2);
      }
      ::execl(m_Exe.c_str(), m_Exe.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      if (!Running()) {
        error = "the program ended at its start (" + HowItEnded() + "): " + Log();
        return false;
      }
      if (Connect(socketPath)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    error = "the program offered no scenario socket within the limit";
    return false;
  }

  // The answer to one command, or nothing when none came within `limit` (or the connection broke).
  std::optional<std::string> Command(const std::string& line, std::chrono::milliseconds limit) {
    if (m_Fd < 0) return std::nullopt;
    const std::string number = "#" + std::to_string(++m_Commands) + " ";
    const std::string out = number + line + "\n";
    if (::send(m_Fd, out.data(), out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(out.size())) return std::nullopt;
    const auto deadline = Clock::now() + limit;
    for (;;) {
      if (std::optional<std::string> answer = TakeAnswer(number)) return answer;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return std::nullopt;
      pollfd p{m_Fd, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      char chunk[4096];
      const ssize_t n = ::recv(m_Fd, chunk, sizeof chunk, 0);
      if (n <= 0) {
        Disconnect();
        return std::nullopt;
      }
      m_Input.append(chunk, static_cast<size_t>(n));
    }
  }

  bool Running() {
    if (m_Pid <= 0) return false;
    int status = 0;
    if (::waitpid(m_Pid, &status, WNOHANG) == m_Pid) {
      m_Exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      m_Status = status;
      m_Pid = -1;
      return false;
    }
    return true;
  }

  // The exit code once the program ended within `limit`; nothing (and killed) otherwise.
  std::optional<int> WaitForEnd(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (Running()) {
      if (Clock::now() >= deadline) {
        Kill();
        return std::nullopt;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    Disconnect();
    return m_Exit;
  }

  void Kill() {
    Disconnect();
    if (m_Pid <= 0) return;
    ::kill(m_Pid, SIGKILL);
    ::waitpid(m_Pid, nullptr, 0);
    m_Pid = -1;
  }

  // How the program ended, once Running() has seen it end: "exit code N" or "signal N (name)".
  std::string HowItEnded() const {
    if (!m_Status) return m_Pid > 0 ? "still running" : "stopped by the test";
    if (WIFSIGNALED(*m_Status)) {
      const int signal = WTERMSIG(*m_Status);
      const char* name = ::strsignal(signal);
      return "signal " + std::to_string(signal) + " (" + (name != nullptr ? name : "?") + ")" +
             (WCOREDUMP(*m_Status) ? ", core dumped" : "");
    }
    return "exit code " + std::to_string(WEXITSTATUS(*m_Status));
  }

  // Waits until the program lets go of the connection (it closes its socket, or ends), answers still to
  // come discarded; false when it still holds it after `limit`.
  bool WaitForDisconnect(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (m_Fd >= 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      pollfd p{m_Fd, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      char chunk[4096];
      if (::recv(m_Fd, chunk, sizeof chunk, 0) <= 0) Disconnect();
    }
    return true;
  }

  // False once the connection broke (the program closed it, or died).
  bool Connected() const { return m_Fd >= 0; }
  pid_t Pid() const { return m_Pid; }
  // What the program wrote to stderr and stdout so far.
  std::string Log() const {
    std::ifstream in(m_Root / "stderr.txt", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

 private:
  bool Connect(const std::filesystem::path& path) {
    // Reached through a descriptor of its folder, as the program binds it: a folder far down (a long
    // TMPDIR) would not fit a socket's address.
    const int folder = ::open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return false;
    const std::string reached = "/proc/self/fd/" + std::to_string(folder) + "/" + path.filename().string();
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, reached.c_str(), sizeof address.sun_path - 1);
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(folder);
    if (!connected) {
      ::close(fd);
      return false;
    }
    m_Fd = fd;
    return true;
  }
  // The answer numbered `number` among the lines received, the lines before it dropped: answers to
  // earlier commands, come after those gave up.
  std::optional<std::string> TakeAnswer(const std::string& number) {
    for (size_t end; (end = m_Input.find('\n')) != std::string::npos;) {
      std::string line = m_Input.substr(0, end);
      m_Input.erase(0, end + 1);
      if (line.starts_with(number)) return line.substr(number.size());
    }
    return std::nullopt;
  }
  void Disconnect() {
    if (m_Fd >= 0) ::close(m_Fd);
    m_Fd = -1;
    m_Input.clear();
  }

  std::string m_Exe;
  std::filesystem::path m_Root;
  std::map<std::string, std::string> m_Env;
  pid_t m_Pid = -1;
  int m_Exit = -1;
  std::optional<int> m_Status;  // the wait status once the program ended by itself
  int m_Fd = -1;
  std::string m_Input;
  uint64_t m_Commands = 0;  // the number of the last command sent
};

// Every application the program brings, by the name of its host, and how the user opens it.
struct TScenarioApplication {
  const char* Name;
  const char* Command;
};
inline constexpr TScenarioApplication kScenarioApplications[] = {
    {"Spectrum", "click PlugInSpectrum"},
    {"Spectrum3D", "click PlugInSpectrum3D"},
    {"TimeSeries", "click PlugInTimeSeries"},
    {"Chemometry", "click PlugInChemometry"},
    {"Color", "click PlugInColor"},
    {"Irradiance", "click PlugInIrradiance"},
    {"Zerezudoru", "click PlugInZerezudoru"},
    {"Thinfilm", "click PlugInThinfilm"},
    {"FWHM", "trigger ToolFwhm"},
    {"Femto", "trigger ToolPeakTracing"},
};

// How much longer than a plain build the program may take to answer: LUMETRA_SCENARIO_SLOWDOWN
// (set for the sanitizer builds), else 1.
inline double ScenarioSlowdown() {
  const char* value = std::getenv("LUMETRA_SCENARIO_SLOWDOWN");
  const double factor = value != nullptr ? std::atof(value) : 1.0;
  return factor >= 1.0 ? factor : 1.0;
}

// Every ordered pair of distinct values 0..n-1 exactly once as neighbours: a walk through the
// complete directed graph that uses each edge once (n*(n-1)+1 values, starting and ending at 0).
inline std::vector<int> EveryOrderedPair(int n) {
  std::vector<std::vector<int>> next(static_cast<size_t>(n));
  for (int a = 0; a < n; ++a)
    for (int b = n - 1; b >= 0; --b)
      if (a != b) next[static_cast<size_t>(a)].push_back(b);
  std::vector<int> stack{0}, walk;
  while (!stack.empty()) {
    auto& out = next[static_cast<size_t>(stack.back())];
    if (out.empty()) {
      walk.push_back(stack.back());
      stack.pop_back();
    } else {
      stack.push_back(out.back());
      out.pop_back();
    }
  }
  return {walk.rbegin(), walk.rend()};
}

// The words of a hook answer made of "<serial>=<value>" pairs, by serial.
inline std::map<std::string, std::string> BySerial(const std::string& answer) {
  std::map<std::string, std::string> values;
  std::istringstream words(answer);
  for (std::string word; words >> word;)
    if (const size_t equals = word.find('='); equals != std::string::npos)
      values[word.substr(0, equals)] = word.substr(equals + 1);
  return values;
}

}  // namespace lumetra8::test
