#pragma once
// Starts quorix-emu as a child process for a test, waits for its "ready" line and ends it again.
// Its standard output stays open, so that it can be asked what it has sent.

#include <sys/types.h>

#include <cstdint>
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

  bool Ready() const { return m_Ready; }
  const std::string& ReadyLine() const { return m_ReadyLine; }
  // The scans the board has sent so far (its own count, asked with SIGUSR1); -1 when it does not say.
  long ScansSent();
  // A digital output of the board as it holds it now (0 or 1); -1 when it does not say.
  int DigitalOutput(int output);
  // A switched-off board: the process is frozen (SIGSTOP) and thawed again (SIGCONT).
  void Freeze();
  void Thaw();
  // Ends the process at once (SIGKILL), as a board pulled from the network.
  void Kill();

 private:
  // The next line the emulator prints, or what came of it within `limitMs`.
  std::string ReadLine(int limitMs);
  // The board's report (SIGUSR1): "scans sent N outputs D...", or what came instead.
  std::string Report();

  pid_t m_Pid = -1;
  int m_Out = -1;
  bool m_Ready = false;
  std::string m_ReadyLine;
};

// Another program listening on a TCP port of every address (by default the measurement port the library
// opens for a search), so that the library's search fails as it does beside such a program. The port is
// given back by Release or with the object.
class HeldPort {
 public:
  explicit HeldPort(uint16_t port = 2400);
  ~HeldPort() { Release(); }
  HeldPort(const HeldPort&) = delete;
  HeldPort& operator=(const HeldPort&) = delete;

  bool Held() const { return m_Fd >= 0; }
  void Release();

 private:
  int m_Fd = -1;
};

}  // namespace quorix::test
