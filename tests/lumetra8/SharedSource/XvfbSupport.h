#pragma once
// A display of the test's own: an X server started with `Xvfb -displayfd` on a free display number
// before the QApplication exists, with DISPLAY, QT_QPA_PLATFORM=xcb (over the offscreen platform the
// GUI tests get) and software OpenGL set for the process. The server dies with the test: it is killed
// and reaped when the object goes, and the kernel ends it should the test itself die first.
//
// Make one static object per test executable, so that it starts before main.

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace lumetra8::test {

class TXvfbServer {
 public:
  TXvfbServer() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    const pid_t parent = ::getpid();
    m_Pid = ::fork();
    if (m_Pid == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(1);
      ::close(fds[0]);
      // The write end must survive the exec: Xvfb writes the display number into it.
      const int out = ::dup(fds[1]);
      const std::string fd = std::to_string(out);
      const int devnull = ::open("/dev/null", O_RDWR);
      ::dup2(devnull, 1);
      ::dup2(devnull, 2);
      ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset",
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    if (m_Pid < 0) {
      ::close(fds[0]);
      return;
    }
    std::string number;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (number.empty()) {
      Stop();
      return;
    }
    m_Display = ":" + number;
    ::setenv("DISPLAY", m_Display.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  }
  ~TXvfbServer() { Stop(); }
  TXvfbServer(const TXvfbServer&) = delete;
  TXvfbServer& operator=(const TXvfbServer&) = delete;

  // ":N", or empty when no server could be started.
  const std::string& Display() const { return m_Display; }

 private:
  void Stop() {
    if (m_Pid <= 0) return;
    ::kill(m_Pid, SIGTERM);
    int status = 0;
    ::waitpid(m_Pid, &status, 0);
    m_Pid = -1;
  }

  pid_t m_Pid = -1;
  std::string m_Display;
};

}  // namespace lumetra8::test
