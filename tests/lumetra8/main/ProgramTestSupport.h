#pragma once
// A fixture for tests of the real lumetra8 program on an X server of the test's own: the program on a
// fresh profile, driven through its scenario socket, with every limit scaled for the sanitizer builds.
// The test makes its X server (TXvfbServer) as a static object of its own, before main.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "lumetra8/SharedSource/TempDir.h"
#include "lumetra8/main/ScenarioDriver.h"

namespace lumetra8::test {

class ProgramOnDisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* exe = std::getenv("LUMETRA8_EXE");
    ASSERT_NE(exe, nullptr) << "LUMETRA8_EXE names the program";
    m_Exe = exe;
  }
  void TearDown() override {
    if (HasFailure() && m_Program) std::cerr << "--- the program's output ---\n" << m_Program->Log() << "\n";
    m_Program.reset();
  }

  // Starts the program on the profile below `root` (with `env` set on top of the test's), answers the
  // demo-mode message and waits for its window.
  void Start(const std::filesystem::path& root, std::map<std::string, std::string> env = {}) {
    using namespace std::chrono_literals;
    m_Program = std::make_unique<TScenarioProgram>(m_Exe, root, std::move(env));
    std::string error;
    ASSERT_TRUE(m_Program->Start(Scaled(60s), error)) << error;
    ASSERT_TRUE(Until([&] { return Do("modal").find("demo mode") != std::string::npos; }, 60s));
    ASSERT_EQ(Do("answer OK"), "ok");
    ASSERT_TRUE(Until([&] { return Do("shown frmMDIChild") == "yes" && Do("modal") == "none"; }, 30s));
  }
  // The program's answer, or "no answer" when the GUI thread did not give one in time.
  std::string Do(const std::string& command) {
    using namespace std::chrono_literals;
    return m_Program->Command(command, Scaled(5s)).value_or("no answer");
  }
  bool Until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + Scaled(limit);
    while (!done()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
  }
  static std::chrono::milliseconds Scaled(std::chrono::milliseconds limit) {
    return std::chrono::milliseconds(static_cast<long>(static_cast<double>(limit.count()) * ScenarioSlowdown()));
  }

  TempDir m_Dir;
  std::string m_Exe;
  std::unique_ptr<TScenarioProgram> m_Program;
};

}  // namespace lumetra8::test
