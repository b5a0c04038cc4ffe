// What a running program costs at rest, read from /proc: wakeups per second of all its threads and
// its resident memory, and whether this process sees only loopback. Shared by the benchmarks that start
// the real program.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

namespace lumetra8::bench {

struct TThreadCount {
  std::string Name;
  long Switches = 0;
};

// Context switches of every thread of the process, by thread id: the voluntary ones (a thread that
// slept and woke), and with `involuntary` also those where the scheduler took the core away.
inline std::map<int, TThreadCount> Switches(pid_t pid, bool involuntary) {
  std::map<int, TThreadCount> counts;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    TThreadCount count;
    std::ifstream comm(task.path() / "comm");
    std::getline(comm, count.Name);
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) count.Switches += std::atol(line.c_str() + 24);
      if (involuntary && line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
        count.Switches += std::atol(line.c_str() + 27);
    }
    counts[std::atoi(task.path().filename().c_str())] = count;
  }
  return counts;
}

// Wakeups per second of the whole process over `seconds`; the threads that woke go to stderr.
inline double WakeupsPerSecond(pid_t pid, int seconds, const char* phase, bool involuntary) {
  const auto before = Switches(pid, involuntary);
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const auto after = Switches(pid, involuntary);
  long total = 0;
  for (const auto& [tid, count] : after) {
    const auto it = before.find(tid);
    const long woke = count.Switches - (it == before.end() ? 0 : it->second.Switches);
    total += woke;
    if (woke > 0)
      std::fprintf(stderr, "  %s: thread %d (%s) %.2f/s\n", phase, tid, count.Name.c_str(), double(woke) / seconds);
  }
  return double(total) / seconds;
}

// Resident memory of the process in KiB, -1 when it cannot be read.
inline long ResidentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

// The benchmarks start a program that searches the network, so they run in a namespace of their own.
// /proc/self/net/dev belongs to this process's network namespace (/sys/class/net to the mount's).
inline bool OnlyLoopback() {
  std::ifstream devices("/proc/self/net/dev");
  int interfaces = 0;
  for (std::string line; std::getline(devices, line);) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;  // the two header lines
    const size_t start = line.find_first_not_of(' ');
    if (line.substr(start, colon - start) != "lo") return false;
    ++interfaces;
  }
  return interfaces == 1;
}

}  // namespace lumetra8::bench
