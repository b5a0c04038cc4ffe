#include "EmulatorProcess.h"

#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

namespace quorix::test {

EmulatorProcess::EmulatorProcess(const std::string& serial, const std::string& address,
                                 std::vector<std::string> extra) {
  std::vector<std::string> args = {QUORIX_EMU_PATH, "--serial", serial, "--bind", address};
  args.insert(args.end(), extra.begin(), extra.end());
  int out[2];
  if (::pipe(out) != 0) return;
  // posix_spawn rather than fork: the test process already runs threads.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, out[1]);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  if (::posix_spawn(&m_Pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) m_Pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  // The emulator prints exactly one line when it listens.
  char c;
  pollfd p{out[0], POLLIN, 0};
  while (::poll(&p, 1, 10000) > 0 && ::read(out[0], &c, 1) == 1 && c != '\n') m_ReadyLine += c;
  ::close(out[0]);
  m_Ready = m_ReadyLine.rfind("ready ", 0) == 0;
}

EmulatorProcess::~EmulatorProcess() { Kill(); }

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
  if (::bind(m_Fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0 || ::listen(m_Fd, 1) != 0) Release();
}

void HeldPort::Release() {
  if (m_Fd >= 0) ::close(m_Fd);
  m_Fd = -1;
}

}  // namespace quorix::test
