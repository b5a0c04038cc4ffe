/*
 * Runs the child with its standard input and output on two pipes: a command goes out as one line
 * through m_In and its answer comes back through m_Out. Answers carry no mark of their command, so
 * a Send must be matched by an Answer before the next Ask, which would otherwise read the earlier
 * reply. After Kill, m_Pid is -1 and further requests return at once.
 */
#include "QuorixUserProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <vector>

namespace quorix::test {

QuorixUserProcess::QuorixUserProcess(const std::map<std::string, std::string>& env) {
  int in[2], out[2];
  // Not inherited by the other children the test may start meanwhile.
  if (::pipe2(in, O_CLOEXEC) != 0) return;
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return;
  }
  std::vector<std::string> variables;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string variable = *e;
    // An inherited variable that env also names is left out, so the child sees that name once,
    // with env's value.
    if (!env.contains(variable.substr(0, variable.find('=')))) variables.push_back(variable);
  }
  for (const auto& [name, value] : env) variables.push_back(name + "=" + value);
  // These pointers lead into the strings of variables, which must stay unchanged until the spawn
  // is done.
  std::vector<char*> envp;
  for (auto& v : variables) envp.push_back(v.data());
  envp.push_back(nullptr);
  std::string path = QUORIX_USER_PATH;
  char* argv[] = {path.data(), nullptr};
  // posix_spawn rather than fork: the test process already runs threads.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The duplicates lose close-on-exec, so they survive the exec while the pipe's original ends
  // close in the child.
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  if (::posix_spawn(&m_Pid, argv[0], &actions, nullptr, argv, envp.data()) != 0) m_Pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  m_In = in[1];
  m_Out = out[0];
}

QuorixUserProcess::~QuorixUserProcess() {
  Kill();
  if (m_Out >= 0) ::close(m_Out);
}

std::string QuorixUserProcess::Ask(const std::string& command) {
  if (m_Pid <= 0 || m_In < 0) return "not running";
  if (!Send(command)) return "not written";
  return Answer();
}

bool QuorixUserProcess::Send(const std::string& command) {
  if (m_Pid <= 0 || m_In < 0) return false;
  const std::string line = command + "\n";
  return ::write(m_In, line.data(), line.size()) == static_cast<ssize_t>(line.size());
}

std::string QuorixUserProcess::Answer() {
  if (m_Pid <= 0) return "not running";
  std::string answer;
  // One deadline covers the whole call: after 12 s of the library's own lines, poll waits at most
  // 18 s more.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (char c;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    pollfd p{m_Out, POLLIN, 0};
    if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) return "no answer: " + answer;
    // Read byte by byte, so nothing beyond the newline is taken from the next answer.
    if (::read(m_Out, &c, 1) != 1) return "ended: " + answer;
    if (c != '\n') {
      answer += c;
      continue;
    }
    // Lines of the library's own come between.
    if (answer.rfind("= ", 0) == 0) return answer.substr(2);
    answer.clear();
  }
}

void QuorixUserProcess::Kill() {
  if (m_In >= 0) ::close(m_In);
  m_In = -1;
  if (m_Pid <= 0) return;
  ::kill(m_Pid, SIGKILL);
  ::waitpid(m_Pid, nullptr, 0);
  m_Pid = -1;
}

}  // namespace quorix::test
