/*
 * Runs the emulator as a child process and controls it through signals and a pipe on its standard
 * output. The constructor returns once the ready line has come or the wait has failed. After that,
 * each report is one signal sent and one line read, from which the scan count and the outputs are
 * parsed. A process id of -1 means there is no child, and the signalling methods then do nothing.
 * HeldPort is independent of this and merely occupies a TCP port.
 */
#include "EmulatorProcess.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace quorix::test {

EmulatorProcess::EmulatorProcess(const std::string& serial, const std::string& address,
                                 std::vector<std::string> extra) {
  std::vector<std::string> args = {QUORIX_EMU_PATH, "--serial", serial, "--bind", address};
  args.insert(args.end(), extra.begin(), extra.end());
  int out[2];
  // Not inherited by the other children the test may start meanwhile.
  if (::pipe2(out, O_CLOEXEC) != 0) return;
  // posix_spawn rather than fork: the test process already runs threads.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The duplicate does not inherit close-on-exec, so the child keeps its standard output while
  // both original pipe ends close in it.
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  std::vector<char*> argv;
  // These pointers lead into the strings of args, which must not change until the spawn is done.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  if (::posix_spawn(&m_Pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) m_Pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  // With the parent's write end closed, a child that dies or never started gives end of file at
  // once instead of the full wait.
  m_Out = out[0];
  // The emulator prints exactly one line when it listens.
  m_ReadyLine = ReadLine(10000);
  m_Ready = m_ReadyLine.rfind("ready ", 0) == 0;
}

EmulatorProcess::~EmulatorProcess() {
  Kill();
  if (m_Out >= 0) ::close(m_Out);
}

// Reads single bytes so that nothing of a following line is swallowed. Timeout, end of file and
// errors return what has come so far, without a sign that the line is incomplete.
std::string EmulatorProcess::ReadLine(int limitMs) {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  for (char c;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    pollfd p{m_Out, POLLIN, 0};
    if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0 || ::read(m_Out, &c, 1) != 1 || c == '\n') return line;
    line += c;
  }
}

std::string EmulatorProcess::Report() {
  // A frozen child cannot answer, so the call then lasts the full five seconds.
  if (m_Pid <= 0 || m_Out < 0 || ::kill(m_Pid, SIGUSR1) != 0) return {};
  return ReadLine(5000);
}

long EmulatorProcess::ScansSent() {
  const std::string line = Report();
  // The prefix has 11 characters, and atol stops at the blank after the number: "scans sent 42
  // outputs 010" gives 42.
  return line.rfind("scans sent ", 0) == 0 ? std::atol(line.c_str() + 11) : -1;
}

int EmulatorProcess::DigitalOutput(int output) {
  const std::string line = Report();
  const std::string::size_type at = line.find(" outputs ");
  if (line.rfind("scans sent ", 0) != 0 || at == std::string::npos || output < 0) return -1;
  // " outputs " has 9 characters, and one digit per output follows: in "outputs 010", output 1
  // gives 1.
  const std::string::size_type digit = at + 9 + static_cast<std::string::size_type>(output);
  return digit < line.size() ? line[digit] - '0' : -1;
}

void EmulatorProcess::Freeze() {
  if (m_Pid > 0) ::kill(m_Pid, SIGSTOP);
}

void EmulatorProcess::Thaw() {
  if (m_Pid > 0) ::kill(m_Pid, SIGCONT);
}

void EmulatorProcess::Kill() {
  if (m_Pid <= 0) return;
  ::kill(m_Pid, SIGKILL);
  ::waitpid(m_Pid, nullptr, 0);
  // Forgetting the id makes a second Kill harmless and keeps signals from a process that later
  // gets the same number.
  m_Pid = -1;
}

HeldPort::HeldPort(uint16_t port) {
  m_Fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (m_Fd < 0) return;
  const int on = 1;
  ::setsockopt(m_Fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_port = htons(port);
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  // If either step fails the socket is closed, so Held() tells whether the port is really
  // occupied.
  if (::bind(m_Fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0 || ::listen(m_Fd, 1) != 0) Release();
}

void HeldPort::Release() {
  if (m_Fd >= 0) ::close(m_Fd);
  m_Fd = -1;
}

}  // namespace quorix::test
