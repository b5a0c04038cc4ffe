#pragma once
// Starts quorix-emu as a child process for a test, waits for its "ready" line and ends it again.

#include <sys/types.h>

#include <string>
#include <vector>

namespace quorix::test {

class EmulatorProcess {
 public:
  // serial and address, then any further options of the command line.
  EmulatorProcess(const std::string& serial, const std::string& address, std::vector<std::string> extra = {});
  ~EmulatorProcess();
  EmulatorProcess(const EmulatorProcess&) = delete;
  EmulatorProcess& operator=(const EmulatorProcess&) = delete;

  bool Ready() const { return ready_; }
  const std::string& ReadyLine() const { return readyLine_; }
  // A switched-off board: the process is frozen (SIGSTOP) and thawed again (SIGCONT).
  void Freeze();
  void Thaw();
  // Ends the process at once (SIGKILL), as a board pulled from the network.
  void Kill();

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
  std::string readyLine_;
};

}  // namespace quorix::test
