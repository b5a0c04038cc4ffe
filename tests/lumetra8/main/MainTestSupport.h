#pragma once
// What the tests of the application settings and experiments stand on: a QApplication, a temporary
// USERPROFILE with its settings folder, program services that take the experiment's name and folder from
// the panel (as the main window's do), the real device manager over an emulated USB bus with no board,
// and an application manager that records what it is asked and writes a window section of its own.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lumetra8/SharedSource/GuiTestSupport.h"
#include "lumetra8/SharedSource/TempDir.h"
#include "main/AppSession.h"
#include "main/ApplicationSettings.h"
#include "clock/Clock.h"
#include "devices/DeviceManager.h"
#include "main/ExperimentApplications.h"
#include "main/ExperimentFile.h"
#include "devices/ProgramServices.h"
#include "devices/SimDevice.h"
#include "files/SpectrumFileIO.h"
#include "SharedSource/UserMessages.h"
#include "SharedSource/XMLLib.h"
#include "usb/UsbBusProvider.h"
#include "quorix.h"
#include "usbemu/EmulatedUsbBus.h"

namespace lumetra8::test {

inline OspIdentityType Identity(const std::string& serial, const std::string& name) {
  OspIdentityType identity{};
  std::memcpy(identity.m_SerialNumber, serial.data(), std::min(serial.size(), sizeof identity.m_SerialNumber));
  std::memcpy(identity.m_UserFriendlyName, name.data(), std::min(name.size(), sizeof identity.m_UserFriendlyName - 1));
  return identity;
}

// Records the calls; SaveSession writes "plugins\PluginNumber" (or a default section) the way the real
// manager does, so that what the applications stored can be seen in the file.
class TRecordingApplications : public TExperimentApplications {
 public:
  void SetSettingsRoot(const std::string& root) override { Roots.push_back(root); }
  void SetSettingsFile(const std::string& file) override { SettingsFiles.push_back(file); }
  void SetExperimentName(const std::string& name) override { Names.push_back(name); }
  void SetDefaultPath(const std::string& folder) override { Paths.push_back(folder); }
  bool SaveSession(bool defaultVariant, const std::string& file, const std::string& root,
                   const std::string& node) override {
    Saves.push_back({defaultVariant, file, node});
    if (FailSave) return false;
    TXMLLib xml;
    xml.Open(file);
    xml.SelectSection(root);
    if (defaultVariant) {
      xml.WriteString(node + "\\Spectrum_default\\Caption", "Spectrum 1");
    } else {
      xml.WriteInteger(node + "\\PluginNumber", static_cast<int32_t>(Windows.size()));
      for (std::size_t i = 0; i < Windows.size(); ++i) {
        const std::string plug = node + "\\Plug" + std::to_string(i + 1);
        xml.WriteString(plug + "\\PlugName", Windows[i].first);
        xml.WriteInteger(plug + "\\NumberOfForms", 1);
        xml.WriteString(plug + "\\Form1\\Caption", Windows[i].second);
      }
    }
    return xml.Save();
  }
  void LoadSession(const std::string& file, const std::string& root, const std::string& node, QTabWidget*) override {
    Loads.push_back({false, file, node});
    TXMLLib xml;
    xml.Open(file);
    xml.SelectSection(root);
    if (xml.ReadString("Version", "8.0") != "8.1") return;
    Windows.clear();
    const int count = xml.ReadInteger(node + "\\PluginNumber", 0);
    for (int n = 1; n <= count && n <= 64; ++n) {
      const std::string plug = node + "\\Plug" + std::to_string(n);
      Windows.emplace_back(xml.ReadString(plug + "\\PlugName", ""), xml.ReadString(plug + "\\Form1\\Caption", ""));
    }
  }

  struct Call {
    bool DefaultVariant;
    std::string File;
    std::string Node;
  };
  std::vector<std::string> Roots, SettingsFiles, Names, Paths;
  std::vector<Call> Saves, Loads;
  // The open windows: (application, caption).
  std::vector<std::pair<std::string, std::string>> Windows;
  bool FailSave = false;
};

// The main window's services: the experiment's identity comes from the panel, the Ethernet list and the
// scan mode from the application settings.
class TSessionServices : public TMemoryProgramServices {
 public:
  TAppSession* Panel = nullptr;
  TXMLApplicationSettings* Settings = nullptr;
  std::string ExperimentFolder() override {
    return Panel != nullptr ? Panel->ExperimentFolder() : ExperimentFolderValue;
  }
  std::string ExperimentName() override { return Panel != nullptr ? Panel->ExperimentName() : ExperimentNameValue; }
  bool HasEthernetSerial(const std::string& serial) override {
    return Settings != nullptr && Settings->HasEthernetSerial(serial);
  }
  int32_t StoredScanMode() override { return Settings != nullptr ? Settings->MeasureMode : ScanMode; }
  void StoreScanMode(int32_t mode) override {
    if (Settings != nullptr) Settings->MeasureMode = mode;
  }
};

class MainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureQApplication();
    m_Profile = std::make_unique<EnvGuard>("USERPROFILE", m_Dir.path().string());
    m_SettingsDir = m_Dir.path() / "Quelmar" / "Lumetra8";
    std::filesystem::create_directories(m_SettingsDir);
    m_Services = std::make_shared<TSessionServices>();
    m_Services->ExperimentFolderValue = m_SettingsDir.string() + "/";
    m_Services->Files->SetDataFolder(m_SettingsDir.string() + "/");
    m_Services->Files->SetOutputFolder(m_SettingsDir.string() + "/");
    SetProgramServices(m_Services);
    m_Clock = std::make_shared<platform::ManualClock>(std::chrono::hours(1));
    platform::SetClock(m_Clock);
    m_Messages = std::make_shared<TRecordingMessageSink>();
    m_PreviousSink = SetUserMessageSink(m_Messages);
    m_Bus = std::make_unique<usbemu::EmulatedUsbBus>();
    usbemu::EmulatedUsbBus* bus = m_Bus.get();
    quorix::SetUsbBusFactory([bus] { return std::shared_ptr<quorix::UsbBus>(bus, [](quorix::UsbBus*) {}); });
    m_Manager = std::make_unique<TDeviceManager>();
    m_Manager->SimulatedDeviceSeed = 7;
    StartProgram();
  }
  void TearDown() override {
    StopProgram();
    m_Manager.reset();
    OSP_Done();
    quorix::SetUsbBusFactory({});
    m_Bus.reset();
    SetUserMessageSink(m_PreviousSink);
    QCoreApplication::processEvents();
    SetProgramServices(nullptr);
    platform::SetClock(nullptr);
  }

  // The main window's start: panel, settings, "appsettings.xml", then the working state.
  void StartProgram(bool loadWorkingState = true) {
    m_Panel = std::make_unique<TAppSession>(nullptr, m_ApplicationsInUse);
    m_Settings = std::make_unique<TXMLApplicationSettings>(*m_Panel);
    m_Services->Panel = m_Panel.get();
    m_Services->Settings = m_Settings.get();
    m_Settings->SetDataFolder(m_SettingsDir.string());
    m_Settings->LoadApplicationFile(m_SettingsDir / "appsettings.xml");
    if (loadWorkingState) m_Settings->LoadApplicationSettings(m_Panel->ExperimentFilePath());
  }
  void StopProgram() {
    m_Services->Panel = nullptr;
    m_Services->Settings = nullptr;
    m_Settings.reset();
    m_Panel.reset();
  }

  std::filesystem::path Settings(const std::string& name) const { return m_SettingsDir / name; }
  std::string Read(const std::filesystem::path& file, const std::string& key) {
    TXMLLib xml;
    xml.Open(file);
    xml.SelectSection(kSettingsRoot);
    return xml.ReadString(key, "<missing>");
  }
  std::vector<std::string> UserMessages() const { return m_Messages->UserMessages(); }
  // Names of the files in a folder, sorted.
  static std::vector<std::string> FilesIn(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  TSimDevice& AddSim(const std::string& serial, const std::string& name) {
    TDeviceBase* device =
        m_Manager->AddDeviceAndUpdate(kDeviceKindSimulatedSpectrometer, Identity(serial, name), nullptr, 0);
    EXPECT_NE(device, nullptr);
    return static_cast<TSimDevice&>(*device);
  }

  TempDir m_Dir;
  std::unique_ptr<EnvGuard> m_Profile;
  std::filesystem::path m_SettingsDir;
  std::shared_ptr<TSessionServices> m_Services;
  std::shared_ptr<platform::ManualClock> m_Clock;
  std::shared_ptr<TRecordingMessageSink> m_Messages;
  std::shared_ptr<TUserMessageSink> m_PreviousSink;
  std::unique_ptr<usbemu::EmulatedUsbBus> m_Bus;
  std::unique_ptr<TDeviceManager> m_Manager;
  TRecordingApplications m_Applications;
  // What the panel is made with: the recorder, or a fixture's own.
  TExperimentApplications* m_ApplicationsInUse = &m_Applications;
  std::unique_ptr<TAppSession> m_Panel;
  std::unique_ptr<TXMLApplicationSettings> m_Settings;
};

}  // namespace lumetra8::test
