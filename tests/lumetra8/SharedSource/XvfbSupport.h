#pragma once
// A display of the test's own: an X server started with `Xvfb -displayfd` on a free display number
// before the QApplication exists, with DISPLAY, QT_QPA_PLATFORM=xcb (over the offscreen platform the
// GUI tests get) and software OpenGL set for the process. The server dies with the test: it is killed
// and reaped when the object goes, and the kernel ends it should the test itself die first.
//
// Its one screen is 1280x1024 at 24 bits unless `screen` ("WIDTHxHEIGHTxDEPTH") says otherwise.
//
// With TWindowManager::Openbox a window manager runs on it as on a desktop (placing, focus, activation,
// closing through the frame), started before the constructor returns and ready once it has claimed the
// screen; the test then asks it to activate or close a window as a user does (wmctrl sends it the
// requests: _NET_ACTIVE_WINDOW, _NET_CLOSE_WINDOW).
//
// Make one static object per test executable, so that it starts before main.

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace lumetra8::test {

enum class TWindowManager { None, Openbox };

// Runs a program with the given arguments, its output discarded; its exit code (-1 when it could not
// run or did not exit by itself).
inline int RunQuietly(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    const int devnull = ::open("/dev/null", O_RDWR);
    ::dup2(devnull, 1);
    ::dup2(devnull, 2);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

class TXvfbServer {
 public:
  explicit TXvfbServer(TWindowManager manager = TWindowManager::None, const char* screen = "1280x1024x24") {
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
      ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen, "-nolisten", "tcp", "-noreset",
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
    if (manager == TWindowManager::Openbox) StartOpenbox();
  }
  ~TXvfbServer() { Stop(); }
  TXvfbServer(const TXvfbServer&) = delete;
  TXvfbServer& operator=(const TXvfbServer&) = delete;

  // ":N", or empty when no server could be started.
  const std::string& Display() const { return m_Display; }
  // Whether the window manager asked for runs and has claimed the screen.
  bool WindowManagerReady() const { return m_ManagerReady; }

  // Asks the window manager to activate (raise and focus) or to close the top-level window with that X
  // id, as a click on it or on its frame's close button does; false when the request could not be sent.
  bool ActivateWindow(unsigned long id) const { return Wmctrl("-a", id); }
  bool CloseWindow(unsigned long id) const { return Wmctrl("-c", id); }

 private:
  bool Wmctrl(const char* request, unsigned long id) const {
    char window[32];
    std::snprintf(window, sizeof window, "0x%lx", id);
    return m_ManagerReady && RunQuietly({"wmctrl", "-i", request, window}) == 0;
  }

  void StartOpenbox() {
    const pid_t parent = ::getpid();
    m_ManagerPid = ::fork();
    if (m_ManagerPid == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(1);
      const int devnull = ::open("/dev/null", O_RDWR);
      ::dup2(devnull, 1);
      ::dup2(devnull, 2);
      ::execlp("openbox", "openbox", "--sm-disable", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    if (m_ManagerPid < 0) return;
    // Ready once it names itself on the root window (_NET_SUPPORTING_WM_CHECK), which it does after it
    // has taken the screen: the program's windows are then mapped under it, as on a desktop.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(m_ManagerPid, &status, WNOHANG) == m_ManagerPid) {
        m_ManagerPid = -1;
        return;
      }
      if (RunQuietly({"wmctrl", "-m"}) == 0) {
        m_ManagerReady = true;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  void Stop() {
    if (m_ManagerPid > 0) {
      ::kill(m_ManagerPid, SIGTERM);
      ::waitpid(m_ManagerPid, nullptr, 0);
      m_ManagerPid = -1;
    }
    if (m_Pid <= 0) return;
    ::kill(m_Pid, SIGTERM);
    int status = 0;
    ::waitpid(m_Pid, &status, 0);
    m_Pid = -1;
  }

  pid_t m_Pid = -1;
  std::string m_Display;
  pid_t m_ManagerPid = -1;
  bool m_ManagerReady = false;
};

}  // namespace lumetra8::test
