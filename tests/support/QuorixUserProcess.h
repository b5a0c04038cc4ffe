#pragma once
// Starts quorix-user (another program that uses the device library, QuorixUser.cpp) as a child process
// for a test and has it call the library's exports; ends it again with the object.

#include <sys/types.h>

#include <map>
#include <string>

namespace quorix::test {

class QuorixUserProcess {
 public:
  // `env` is set on top of the test's own environment (XDG_RUNTIME_DIR, USERPROFILE).
  explicit QuorixUserProcess(const std::map<std::string, std::string>& env = {});
  ~QuorixUserProcess();
  QuorixUserProcess(const QuorixUserProcess&) = delete;
  QuorixUserProcess& operator=(const QuorixUserProcess&) = delete;

  bool Started() const { return m_Pid > 0; }
  // The program's answer to one command line ("init 1", "done", "log"): the export's result, or what
  // came instead within 30 s. Lines the library itself writes to standard output are passed over.
  std::string Ask(const std::string& command);
  // Ask in two halves, for a test that acts while the export runs: the command is sent, then the answer
  // read (as Ask's). False when the line could not be sent.
  bool Send(const std::string& command);
  std::string Answer();
  // Ends the process at once (SIGKILL), as a program that crashed.
  void Kill();

 private:
  pid_t m_Pid = -1;
  int m_In = -1;
  int m_Out = -1;
};

}  // namespace quorix::test
