#pragma once
// What every device-layer test stands on: one QCoreApplication for the process (made by DeviceTestMain),
// a temporary USERPROFILE per test, in-memory program services whose experiment and data folders lie in
// it, and a ManualClock that only the test moves.

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <filesystem>
#include <memory>
#include <string>

#include "lumetra8/SharedSource/TempDir.h"
#include "clock/Clock.h"
#include "devices/ClockTimer.h"
#include "devices/ProgramServices.h"
#include "files/SpectrumFileIO.h"

namespace lumetra8::test {

class DeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_Profile = std::make_unique<EnvGuard>("USERPROFILE", m_Dir.path().string());
    m_Settings = m_Dir.path() / "Quelmar" / "Lumetra8";
    std::filesystem::create_directories(m_Settings);
    m_Services = std::make_shared<TMemoryProgramServices>();
    m_Services->ExperimentFolderValue = m_Settings.string() + "/";
    m_Services->Files->SetDataFolder(m_Settings.string() + "/");
    m_Services->Files->SetOutputFolder(m_Settings.string() + "/");
    SetProgramServices(m_Services);
    m_Clock = std::make_shared<platform::ManualClock>(std::chrono::hours(1));
    platform::SetClock(m_Clock);
  }
  void TearDown() override {
    QCoreApplication::processEvents();
    SetProgramServices(nullptr);
    platform::SetClock(nullptr);
  }

  const std::filesystem::path& Settings() const { return m_Settings; }
  TMemoryProgramServices& Services() { return *m_Services; }
  platform::ManualClock& Clock() { return *m_Clock; }

  TempDir m_Dir;
  std::unique_ptr<EnvGuard> m_Profile;
  std::filesystem::path m_Settings;
  std::shared_ptr<TMemoryProgramServices> m_Services;
  std::shared_ptr<platform::ManualClock> m_Clock;
};

}  // namespace lumetra8::test
