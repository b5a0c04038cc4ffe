// The real program over a long run: four quorix-emu boards over Ethernet (loopback, so run it in a
// network namespace: scripts/in-netns.sh build/bench/soak/bench_soak [minutes]), chosen in
// "Select Spectrometers", every application open on them, measuring continuously for 10 minutes
// (or the minutes given, fractions allowed), on an Xvfb of its own with a fresh profile. The program is
// driven through its scenario socket (LUMETRA_SCENARIO), as the scenario test drives it.
//
// It prints, with the goals:
//  - per board: spectra delivered (rounds in which the program had a new result of the board, as the
//    device manager hands them to the windows) and scans received by the program, over the scans the
//    emulator sent (its own count, asked with SIGUSR1 once measuring has stopped); goal 1.0;
//  - the longest GUI-thread stall: the longest round trip of a ping answered on the GUI thread, sent
//    every 100 ms while measuring; goal under 0.5 s;
//  - resident memory (VmRSS) at minute 1 (at half the run for runs of 2 minutes or less) and at the
//    end of measuring; goal: growth under 10 %;
//  - wakeups per second at rest: voluntary and involuntary context switches of all the program's
//    threads (/proc/<pid>/task/*/status) over 10 s, starting 5 s after measuring stopped, with nothing
//    sent to the program meanwhile; goal at most 2 per second. The threads that woke go to stderr.
// Exit code 0 when the run went through (whether the goals were met or not is in the figures), 1 when
// it could not be done.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "lumetra8/SharedSource/XvfbSupport.h"
#include "bench/ProcessWakeups.h"
#include "support/EmulatorProcess.h"
#include "lumetra8/main/ScenarioDriver.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using lumetra8::bench::OnlyLoopback;
using lumetra8::bench::ResidentKiB;
using lumetra8::bench::WakeupsPerSecond;
using lumetra8::test::TScenarioProgram;

constexpr int kBoards = 4;
constexpr auto kHang = 5s;

// Ends the run (the boards and the program go with the stack); the program's last output is told.
[[noreturn]] void Fail(const std::string& why, TScenarioProgram* program = nullptr) {
  std::string text = why;
  if (program != nullptr) {
    const std::string log = program->Log();
    text += "\n--- the program's output (end) ---\n" + log.substr(log.size() > 3000 ? log.size() - 3000 : 0);
  }
  throw std::runtime_error(text);
}

// One emulated board, which tells the scans it sent.
struct TBoard {
  TBoard(const std::string& serial, const std::string& address) : Serial(serial), Process(serial, address) {}
  std::string Serial;
  quorix::test::EmulatorProcess Process;
};

// Drives the program; every command must be answered within the hang limit.
class TDriver {
 public:
  explicit TDriver(TScenarioProgram& program) : m_Program(program) {}
  std::string Do(const std::string& step, const std::string& command) {
    const auto answer = m_Program.Command(command, kHang);
    if (!answer)
      Fail("no answer from the GUI thread within 5 s at step \"" + step + "\" (" + command + ")", &m_Program);
    return *answer;
  }
  // Repeats the command until it answers "ok" (a button still disabled, a dialog not yet there).
  void Until(const std::string& step, const std::string& command, std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
    for (std::string answer; (answer = Do(step, command)) != "ok";) {
      AnswerMessages(step);
      if (Clock::now() > deadline) Fail("step \"" + step + "\": " + command + " -> " + answer, &m_Program);
      std::this_thread::sleep_for(100ms);
    }
  }
  // Waits for the condition, answering OK to any message box meanwhile.
  void WaitFor(const std::string& step, const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
    while (!done()) {
      AnswerMessages(step);
      if (Clock::now() > deadline) Fail("step \"" + step + "\" did not finish in time", &m_Program);
      std::this_thread::sleep_for(100ms);
    }
  }
  void AnswerMessages(const std::string& step) {
    const std::string modal = Do(step, "modal");
    if (modal.rfind("QMessageBox", 0) != 0) return;
    std::fprintf(stderr, "  message at \"%s\": %s\n", step.c_str(), modal.c_str());
    Do(step, "answer OK");
  }
  std::map<std::string, std::pair<long, long>> Devices(const std::string& step) {
    std::map<std::string, std::pair<long, long>> devices;
    std::istringstream words(Do(step, "devices"));
    for (std::string word; words >> word;) {
      const size_t equals = word.find('='), slash = word.find('/');
      if (equals == std::string::npos || slash == std::string::npos) continue;
      devices[word.substr(0, equals)] = {std::atol(word.c_str() + equals + 1), std::atol(word.c_str() + slash + 1)};
    }
    return devices;
  }

 private:
  TScenarioProgram& m_Program;
};

}  // namespace

int Soak(int argc, char** argv) {
  const double minutes = argc > 1 ? std::atof(argv[1]) : 10.0;
  if (minutes <= 0) Fail("usage: bench_soak [minutes, default 10]");
  if (!OnlyLoopback()) Fail("the program searches the network: run in a network namespace (scripts/in-netns.sh)");
  const lumetra8::test::TXvfbServer server;
  if (server.Display().empty()) Fail("Xvfb did not start");

  std::vector<std::unique_ptr<TBoard>> boards;
  for (int i = 0; i < kBoards; ++i) {
    boards.push_back(std::make_unique<TBoard>("SOAK00" + std::to_string(i + 1), "127.0.0." + std::to_string(i + 2)));
    if (!boards.back()->Process.Ready()) Fail("quorix-emu did not start");
  }

  char folder[] = "/tmp/lumetra-soak-XXXXXX";
  if (::mkdtemp(folder) == nullptr) Fail("no temporary folder");
  const fs::path root = folder;
  TScenarioProgram program(LUMETRA8_EXE, root);
  std::string error;
  if (!program.Start(60s, error)) Fail(error);
  TDriver drive(program);

  // A fresh profile starts in demo mode; then the four boards are chosen as a user chooses them.
  drive.WaitFor(
      "start", [&] { return drive.Do("start", "modal").find("demo mode") != std::string::npos; }, 60s);
  drive.Do("start", "answer OK");
  drive.Until("Select Spectrometers", "trigger SelectSpectrometersAction", 30s);
  drive.Until("Select Spectrometers: Update", "click UpdateEthBtn", 30s);
  drive.Until("Select Spectrometers: Select All", "click SelectAllEthBtn", 60s);
  drive.Until("Select Spectrometers: Apply", "click ApplyBtn", 30s);
  drive.WaitFor(
      "the boards", [&] { return drive.Devices("the boards").size() == kBoards; }, 120s);
  drive.WaitFor(
      "the boards", [&] { return drive.Do("the boards", "modal") == "none"; }, 60s);

  for (const auto& application : lumetra8::test::kScenarioApplications) {
    const std::string step = std::string("open ") + application.Name;
    const std::string forms = std::string("forms ") + application.Name;
    const long open = std::atol(drive.Do(step, forms).c_str());
    drive.Until(step, application.Command, 30s);
    drive.WaitFor(
        step, [&] { return std::atol(drive.Do(step, forms).c_str()) > open; }, 30s);
  }
  drive.Until("Start", "click StartStopBtn", 30s);
  drive.WaitFor(
      "Start", [&] { return drive.Do("Start", "measuring") == "yes"; }, 30s);
  std::fprintf(stderr, "bench_soak: measuring with %d boards and every application open for %.1f minutes\n", kBoards,
               minutes);

  const auto run = std::chrono::milliseconds(static_cast<long>(minutes * 60000));
  const auto firstMark = run > 120s ? std::chrono::milliseconds(60s) : run / 2;
  const auto start = Clock::now();
  double longestStall = 0;
  long firstResident = -1;
  while (Clock::now() - start < run) {
    const auto sent = Clock::now();
    if (!program.Command("ping", 600s)) Fail("the program stopped answering", &program);
    longestStall = std::max(longestStall, std::chrono::duration<double>(Clock::now() - sent).count());
    if (firstResident < 0 && Clock::now() - start >= firstMark) firstResident = ResidentKiB(program.Pid());
    std::this_thread::sleep_for(100ms);
  }
  const long lastResident = ResidentKiB(program.Pid());

  drive.Until("Stop", "click StartStopBtn", 30s);
  drive.WaitFor(
      "Stop", [&] { return drive.Do("Stop", "measuring") == "no"; }, 30s);
  std::this_thread::sleep_for(2s);
  const auto delivered = drive.Devices("Stop");
  std::printf("Soak: %d boards over Ethernet, every application open, measuring %.1f minutes\n", kBoards, minutes);
  std::printf("%-10s %10s %10s %10s %10s %10s\n", "board", "delivered", "received", "sent", "deliv/sent", "recv/sent");
  for (auto& board : boards) {
    const long sent = board->Process.ScansSent();
    const auto it = delivered.find(board->Serial);
    const long got = it == delivered.end() ? 0 : it->second.first;
    const long received = it == delivered.end() ? 0 : it->second.second;
    std::printf("%-10s %10ld %10ld %10ld %10.4f %10.4f\n", board->Serial.c_str(), got, received, sent,
                sent > 0 ? double(got) / sent : 0.0, sent > 0 ? double(received) / sent : 0.0);
  }
  std::printf("spectra shown per application:");
  for (const auto& application : lumetra8::test::kScenarioApplications)
    std::printf(" %s=%s", application.Name, drive.Do("Stop", std::string("spectra ") + application.Name).c_str());
  std::printf("\n");
  std::printf("longest GUI-thread stall: %.3f s (goal < 0.5 s)\n", longestStall);
  std::printf("resident memory: %.1f MiB at %.1f min, %.1f MiB at the end: %+.1f %% (goal < 10 %%)\n",
              firstResident / 1024.0, std::chrono::duration<double>(firstMark).count() / 60, lastResident / 1024.0,
              firstResident > 0 ? 100.0 * (lastResident - firstResident) / firstResident : 0.0);
  std::fflush(stdout);

  // At rest: nothing is sent to the program while its threads are counted; its running timers first.
  std::fprintf(stderr, "  timers at rest: %s\n", drive.Do("rest", "timers").c_str());
  std::this_thread::sleep_for(5s);
  const double wakeups = WakeupsPerSecond(program.Pid(), 10, "at rest", true);
  std::printf("wakeups at rest: %.2f per second (goal <= 2)\n", wakeups);
  std::fflush(stdout);

  drive.Do("Exit", "trigger ExitAction");
  const auto code = program.WaitForEnd(60s);
  if (!code) std::fprintf(stderr, "bench_soak: the program did not end after Exit\n");
  program.Kill();
  fs::remove_all(root);
  return 0;
}

int main(int argc, char** argv) {
  try {
    return Soak(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_soak: %s\n", e.what());
    return 1;
  }
}
