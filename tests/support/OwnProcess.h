#pragma once
// A test that stands on what its process keeps for the rest of its life (what the program does once per
// run, a library that keeps the folder of its first use) runs its body in a process of its own: the test
// program started anew with that test alone and once, whatever repetition or order its caller asked for.
// The test's failures in that process are printed with the test's own:
//
//   if (!support::InOwnProcess()) {
//     const auto run = support::RunInOwnProcess();
//     EXPECT_EQ(run.Status, 0) << run.Output;
//     return;
//   }
//   ... the test's body ...

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/EnvironmentGuard.h"

namespace support {

inline constexpr const char* kOwnProcessVariable = "LUMETRA_TEST_OWN_PROCESS";

// True in the process RunInOwnProcess started.
inline bool InOwnProcess() { return std::getenv(kOwnProcessVariable) != nullptr; }

struct OwnProcessRun {
  int Status = -1;  // as pclose gives it: 0 when every check held
  std::string Output;
};

// Runs the current test alone, once, in a new process of this test program; its status and all it printed.
inline OwnProcessRun RunInOwnProcess() {
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string command = "'" + std::filesystem::read_symlink("/proc/self/exe").string() +
                              "' --gtest_repeat=1 --gtest_filter=" + test->test_suite_name() + "." + test->name() +
                              " 2>&1";
  const EnvironmentGuard ownProcess(kOwnProcessVariable, "1");
  OwnProcessRun run;
  std::FILE* output = ::popen(command.c_str(), "r");
  if (output == nullptr) return run;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, output)) > 0;) run.Output.append(buffer, n);
  run.Status = ::pclose(output);
  return run;
}

}  // namespace support
