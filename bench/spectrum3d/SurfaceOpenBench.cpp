// What opening the 3D view costs the GUI thread: the real program in demo mode on an Xvfb of its own
// with a window manager and Mesa's software OpenGL (what virtual machines and remote desktops have),
// opening the 3D window, waiting until its surface has drawn its first frame, closing it, and again.
// The program searches the network, so run it in a network namespace:
//   scripts/in-netns.sh build/bench/spectrum3d/bench_surface_open [openings, default 4]
// Under load as well, for example beside `stress-ng --cpu 8`.
//
// It prints, per opening: the time from the click until the surface has drawn (the 3D window is the
// page shown), the GUI thread's longest pause meanwhile (the longest round trip of a ping sent every
// 20 ms, each answered on the GUI thread) and the processor time the GUI thread spent. The first
// opening of a process also loads the driver and its compiler; the later ones show what each window
// costs on its own. Exit code 0 when the run went through, 1 when it could not be done.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "bench/ProcessWakeups.h"
#include "lumetra8/SharedSource/XvfbSupport.h"
#include "lumetra8/main/ScenarioDriver.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using lumetra8::bench::OnlyLoopback;
using lumetra8::test::TScenarioProgram;
using lumetra8::test::TWindowManager;
using lumetra8::test::TXvfbServer;

// Long enough for a first opening on a loaded machine; a limit only so that a stuck program ends the run.
constexpr auto kLimit = 120s;

[[noreturn]] void Fail(const std::string& why, TScenarioProgram& program) {
  const std::string log = program.Log();
  throw std::runtime_error(why + " (" + program.HowItEnded() + ")\n--- the program's output (end) ---\n" +
                           log.substr(log.size() > 3000 ? log.size() - 3000 : 0));
}

// The processor time a thread of the program has spent (user and system), from its /proc entry.
double ThreadSeconds(pid_t pid, pid_t tid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  unsigned long long user = 0, system = 0;
  // After the name: state is field 3; utime and stime are fields 14 and 15.
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) user = std::stoull(field);
    if (i == 15) system = std::stoull(field);
  }
  return static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

struct TOpening {
  double Seconds = 0;
  double LongestPause = 0;
  double GuiCpu = 0;
};

class TBench {
 public:
  explicit TBench(TScenarioProgram& program) : m_Program(program) {}

  std::string Do(const std::string& command) {
    const auto sent = Clock::now();
    const auto answer = m_Program.Command(command, std::chrono::duration_cast<std::chrono::milliseconds>(kLimit));
    if (!answer) Fail("no answer from the GUI thread to \"" + command + "\"", m_Program);
    m_Longest = std::max(m_Longest, std::chrono::duration<double>(Clock::now() - sent).count());
    return *answer;
  }
  void WaitFor(const std::string& what, const std::function<bool()>& done) {
    const auto deadline = Clock::now() + kLimit;
    while (!done()) {
      if (Clock::now() > deadline) Fail("no " + what + " within the limit", m_Program);
      Do("ping");
      std::this_thread::sleep_for(20ms);
    }
  }
  long Forms() { return std::atol(Do("forms Spectrum3D").c_str()); }

  TOpening Open() {
    const long before = Forms();
    m_Longest = 0;
    const double cpu = ThreadSeconds(m_Program.Pid(), m_Program.Pid());
    const auto start = Clock::now();
    if (const std::string answer = Do("click PlugInSpectrum3D"); answer != "ok")
      Fail("click PlugInSpectrum3D -> " + answer, m_Program);
    WaitFor("3D window", [&] { return Forms() > before; });
    WaitFor("first frame of the surface", [&] { return Do("exposed Chart_3D") == "yes"; });
    TOpening opening;
    opening.Seconds = std::chrono::duration<double>(Clock::now() - start).count();
    opening.LongestPause = m_Longest;
    opening.GuiCpu = ThreadSeconds(m_Program.Pid(), m_Program.Pid()) - cpu;
    if (Do("closeapp Spectrum3D " + std::to_string(before)) != "ok") Fail("the 3D window would not close", m_Program);
    WaitFor("closed 3D window", [&] { return Forms() == before; });
    return opening;
  }

 private:
  TScenarioProgram& m_Program;
  double m_Longest = 0;
};

int Bench(int argc, char** argv) {
  const int openings = argc > 1 ? std::max(1, std::atoi(argv[1])) : 4;
  if (!OnlyLoopback()) {
    std::fprintf(stderr, "bench_surface_open: the program searches the network: run in a network namespace\n");
    return 1;
  }
  const TXvfbServer server(TWindowManager::Openbox);
  if (server.Display().empty() || !server.WindowManagerReady()) {
    std::fprintf(stderr, "bench_surface_open: no Xvfb with openbox could be started\n");
    return 1;
  }
  const fs::path root = fs::temp_directory_path() / ("bench_surface_open." + std::to_string(::getpid()));
  int result = 0;
  {
    TScenarioProgram program(LUMETRA8_EXE, root);
    std::string error;
    if (!program.Start(60s, error)) throw std::runtime_error(error);
    TBench bench(program);
    bench.WaitFor("demo-mode message", [&] { return bench.Do("modal").find("demo mode") != std::string::npos; });
    bench.Do("answer OK");
    bench.WaitFor("spectrum window", [&] { return bench.Do("shown frmMDIChild") == "yes"; });
    std::printf("opening  drawn after [s]  longest GUI pause [s]  GUI thread CPU [s]\n");
    for (int i = 1; i <= openings; ++i) {
      const TOpening o = bench.Open();
      std::printf("%7d  %17.2f  %21.2f  %18.2f\n", i, o.Seconds, o.LongestPause, o.GuiCpu);
      std::fflush(stdout);
    }
    if (bench.Do("trigger ExitAction") != "ok" || program.WaitForEnd(60s) != 0) {
      std::fprintf(stderr, "bench_surface_open: the program did not end cleanly (%s)\n", program.HowItEnded().c_str());
      result = 1;
    }
  }
  std::error_code ec;
  fs::remove_all(root, ec);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Bench(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_surface_open: %s\n", e.what());
    return 1;
  }
}
