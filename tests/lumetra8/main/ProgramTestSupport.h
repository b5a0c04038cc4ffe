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
#include "lumetra8/SharedSource/XvfbSupport.h"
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
    ASSERT_NO_FATAL_FAILURE(Launch(root, std::move(env)));
    ASSERT_TRUE(Until([&] { return Do("modal").find("demo mode") != std::string::npos; }, 60s));
    ASSERT_EQ(Do("answer OK"), "ok");
    ASSERT_NO_FATAL_FAILURE(WaitForTheWindow());
  }
  // The same on a profile whose spectrometers the program finds as it starts: no demo mode.
  void StartWithSpectrometers(const std::filesystem::path& root, std::map<std::string, std::string> env = {}) {
    ASSERT_NO_FATAL_FAILURE(Launch(root, std::move(env)));
    ASSERT_NO_FATAL_FAILURE(WaitForTheWindow());
  }
  // The program's answer, or "no answer to <command>" when the GUI thread did not give one in time.
  std::string Do(const std::string& command) {
    using namespace std::chrono_literals;
    return m_Program->Command(command, Scaled(5s)).value_or("no answer to " + command);
  }
  bool Until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + Scaled(limit);
    while (!done()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
  }
  // Asks the window manager of `server` to give the window with that X id the focus, as a click on it
  // does, and waits until the program sees it active.
  void Activate(const TXvfbServer& server, const std::string& id) {
    using namespace std::chrono_literals;
    ASSERT_EQ(id.rfind("0x", 0), 0u) << id;
    ASSERT_TRUE(server.ActivateWindow(std::stoul(id, nullptr, 16))) << "wmctrl could not ask to activate " << id;
    std::string active;
    ASSERT_TRUE(Until([&] { return (active = Do("active")) == id; }, 10s)) << id << " is not active: " << active;
  }
  // Types `text` through the X server (xdotool) into the widget of that name in the top-level window of
  // that name, as a user does at the keyboard: the window activated, the widget given the focus and,
  // with `replace`, what it held selected first.
  void TypeInto(const TXvfbServer& server, const std::string& window, const std::string& widget,
                const std::string& text, bool replace) {
    using namespace std::chrono_literals;
    std::string id;
    ASSERT_TRUE(Until([&] { return (id = Do("winid " + window)).rfind("0x", 0) == 0; }, 10s)) << window << ": " << id;
    ASSERT_NO_FATAL_FAILURE(Activate(server, id));
    ASSERT_EQ(Do("focus " + widget), "ok");
    if (replace) {
      ASSERT_EQ(RunQuietly({"xdotool", "key", "ctrl+a"}), 0);
    }
    ASSERT_EQ(RunQuietly({"xdotool", "type", text}), 0);
  }
  void Launch(const std::filesystem::path& root, std::map<std::string, std::string> env) {
    using namespace std::chrono_literals;
    m_Program = std::make_unique<TScenarioProgram>(m_Exe, root, std::move(env));
    std::string error;
    ASSERT_TRUE(m_Program->Start(Scaled(60s), error)) << error;
  }
  void WaitForTheWindow() {
    using namespace std::chrono_literals;
    ASSERT_TRUE(Until([&] { return Do("shown frmMDIChild") == "yes" && Do("modal") == "none"; }, 30s)) << Do("modal");
  }
  static std::chrono::milliseconds Scaled(std::chrono::milliseconds limit) {
    return std::chrono::milliseconds(static_cast<long>(static_cast<double>(limit.count()) * ScenarioSlowdown()));
  }

  TempDir m_Dir;
  std::string m_Exe;
  std::unique_ptr<TScenarioProgram> m_Program;
};

}  // namespace lumetra8::test
