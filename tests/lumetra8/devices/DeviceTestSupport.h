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
    m_profile = std::make_unique<EnvGuard>("USERPROFILE", m_dir.path().string());
    m_settings = m_dir.path() / "Quelmar" / "Lumetra8";
    std::filesystem::create_directories(m_settings);
    m_services = std::make_shared<TMemoryProgramServices>();
    m_services->ExperimentFolderValue = m_settings.string() + "/";
    m_services->Files->SetDataFolder(m_settings.string() + "/");
    m_services->Files->SetOutputFolder(m_settings.string() + "/");
    SetProgramServices(m_services);
    m_clock = std::make_shared<platform::ManualClock>(std::chrono::hours(1));
    platform::SetClock(m_clock);
  }
  void TearDown() override {
    QCoreApplication::processEvents();
    SetProgramServices(nullptr);
    platform::SetClock(nullptr);
  }

  const std::filesystem::path& Settings() const { return m_settings; }
  TMemoryProgramServices& Services() { return *m_services; }
  platform::ManualClock& Clock() { return *m_clock; }

  TempDir m_dir;
  std::unique_ptr<EnvGuard> m_profile;
  std::filesystem::path m_settings;
  std::shared_ptr<TMemoryProgramServices> m_services;
  std::shared_ptr<platform::ManualClock> m_clock;
};

}  // namespace lumetra8::test
