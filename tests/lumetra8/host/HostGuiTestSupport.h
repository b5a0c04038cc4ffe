#pragma once
// What the application-manager tests stand on: a QApplication (offscreen), a temporary USERPROFILE
// whose settings folder holds the test application libraries, the real device manager with simulated
// spectrometers, the five core applications registered with test window classes for "Spectrum" and
// "FWHM", a pager, and an application manager made last and freed first.

#include <gtest/gtest.h>

#include <QApplication>
#include <QTabWidget>
#include <QThread>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "devices/DeviceManager.h"
#include "lumetra8/devices/DeviceTestSupport.h"
#include "lumetra8/SharedSource/GuiTestSupport.h"
#include "lumetra8/devices/TestScope.h"
#include "SharedSource/UserMessages.h"
#include "SharedSource/XMLLib.h"
#include "host/BuiltInApplications.h"
#include "host/BuiltInEntryTables.h"
#include "host/FormFactory.h"
#include "host/NorPlugInForm.h"
#include "host/PlugBase.h"
#include "host/PlugInInfo.h"
#include "host/PlugInManager.h"
#include "support/FileSizeLimit.h"

namespace lumetra8::test {

// Form ids that reached an after-load call, in call order (all applications).
inline std::vector<int32_t>& AfterLoadCalls() {
  static std::vector<int32_t> calls;
  return calls;
}

// A window that records what its host object tells it.
class TTestWindow : public TNorPlugInForm {
 public:
  explicit TTestWindow(TPlugBase& host) : TNorPlugInForm(&host) { setObjectName("testWindow"); }

  void MeasurementArrived(int32_t deviceId, int32_t status) override { Arrived.push_back({deviceId, status}); }
  void ResultPushed(const TResultRecord&, const void* value) override {
    ++Pushed;
    PushedOnGuiThread = PushedOnGuiThread && QThread::currentThread() == qApp->thread();
    if (value != nullptr) LastPushed = *static_cast<const double*>(value);
  }
  void ResultListChanged() override { ResultCounts.push_back(Host->PublishedResults().size()); }
  void UpdateDeviceList() override { ++DeviceListUpdates; }
  void MeasStatusChanged(int32_t status) override { MeasStatus.push_back(status); }
  void DeviceAppearanceChanged() override { ++AppearanceChanges; }
  void DeviceChanged(int32_t deviceId) override { Changed.push_back(deviceId); }
  void SetDocked(bool docked) override { DockedCalls.push_back(docked); }
  void SaveSession(const TSessionLocation& location) override {
    TNorPlugInForm::SaveSession(location);
    TXMLLib xml;
    xml.Open(location.File);
    xml.SelectSection(location.Root);
    xml.WriteString(WithTrailingBackslash(location.Path) + "Setting", Setting);
    xml.Save();
  }
  void LoadSession(const TSessionLocation& location) override {
    TNorPlugInForm::LoadSession(location);
    TXMLLib xml;
    xml.Open(location.File);
    xml.SelectSection(location.Root);
    Setting = xml.ReadString(WithTrailingBackslash(location.Path) + "Setting", "");
    LoadedFrom = location.Path;
  }
  void ProcessSessionData() override { AfterLoadCalls().push_back(FormId); }

  struct TArrival {
    int32_t DeviceId, Status;
    bool operator==(const TArrival&) const = default;
  };
  std::vector<TArrival> Arrived;
  int Pushed = 0;
  bool PushedOnGuiThread = true;
  double LastPushed = 0;
  std::vector<size_t> ResultCounts;
  int DeviceListUpdates = 0;
  std::vector<int32_t> MeasStatus;
  int AppearanceChanges = 0;
  std::vector<int32_t> Changed;
  std::vector<bool> DockedCalls;
  std::string Setting;
  std::string LoadedFrom;
};

inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteFile(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

class HostGuiTest : public DeviceTest {
 protected:
  void SetUp() override {
    EnsureQApplication();
    DeviceTest::SetUp();
    // Each test is a run of the program: what a run tells once, it tells again.
    ForgetUserMessagesShownOnce();
    m_Plugins = Settings() / "plugins";
    std::filesystem::create_directories(m_Plugins);
    AfterLoadCalls().clear();
    RegisterBuiltInApplications();
    for (const char* cls : {"TfrmMDIChild", "TFWHMForm"})
      RegisterFormClass(cls, [](TPlugBase& host) { return new TTestWindow(host); });
    m_Devices = std::make_unique<TDeviceManager>();
    m_Devices->SimulatedDeviceSeed = 3;
    m_Pager = std::make_unique<QTabWidget>();
    m_Pager->resize(800, 500);
  }
  void TearDown() override {
    m_Manager.reset();
    m_Devices.reset();
    m_Pager.reset();
    // Closed windows are freed late; free them before the next test.
    ProcessPending();
    for (const char* cls : {"TfrmMDIChild", "TFWHMForm", "TTimeSeriesChild"}) UnregisterFormClass(cls);
    ClearBuiltInApplications();
    DeviceTest::TearDown();
  }

  void CopyPlugin(const char* file) {
    const std::filesystem::path source(file);
    std::filesystem::copy_file(source, m_Plugins / source.filename(),
                               std::filesystem::copy_options::overwrite_existing);
  }
  void WriteInstalled(const std::vector<std::string>& files) {
    std::string text = "[InstalledPlugIn]\n";
    for (const auto& f : files) text += f + "=Installed\n";
    WriteFile(Settings() / "ospapp.ini", text);
  }
  TPlugInManager& MakeManager() {
    m_Manager = std::make_unique<TPlugInManager>();
    m_Manager->SetTabPager(m_Pager.get());
    return *m_Manager;
  }
  // A manager whose default data folder is `dataFolder`.
  TPlugInManager& MakeManagerIn(const std::filesystem::path& dataFolder) {
    MakeManager();
    m_Manager->SetDefaultPath(QString::fromStdString(dataFolder.string() + "/"));
    return *m_Manager;
  }
  // What a restart of the program does to the applications: their windows saved into `session`, the
  // manager ended, and a new one in the same data folder restoring them.
  void RestartManager(const std::filesystem::path& session, const std::filesystem::path& dataFolder) {
    m_Manager->SaveSession(false, Plugins(session));
    m_Manager.reset();
    ProcessPending();
    MakeManagerIn(dataFolder);
    m_Manager->LoadSession(Plugins(session), m_Pager.get());
  }
  // Window `index` of the application, as the window class it is.
  template <class W>
  static W* AppWindow(const char* application, int index = 0) {
    TPlugBase* host = TPlugBase::Find(application);
    return host != nullptr ? dynamic_cast<W*>(host->FormAt(index)) : nullptr;
  }
  TDeviceBase& AddSim(const std::string& serial) {
    return *m_Devices->AddDeviceAndUpdate(kDeviceKindSimulatedSpectrometer, MakeIdentity(serial), nullptr, 0);
  }
  static int32_t IdOf(const TDeviceBase& d) { return static_cast<int32_t>(d.DeviceId); }

  int32_t Start(const char* name, const char* caption = "") {
    return m_Manager->StartApplication(QString::fromUtf8(name), QString::fromUtf8(caption), m_Pager.get());
  }
  static TPlugBase& Host(const char* name) {
    TPlugBase* host = TPlugBase::Find(name);
    EXPECT_NE(host, nullptr) << name;
    return *host;
  }
  static TTestWindow* Window(const char* name, int index) {
    TPlugBase* host = TPlugBase::Find(name);
    return host != nullptr ? dynamic_cast<TTestWindow*>(host->FormAt(index)) : nullptr;
  }
  // Runs the event loop until `done`; false after the window tests' limit of real time, which only ends
  // a hung test (a count of passes ended early whenever the thread that brings `done` about was slow).
  template <class F>
  static bool ProcessUntil(F done) {
    return WaitFor(done);
  }
  // Hands out what is queued now: posted messages and deferred deletions.
  static void ProcessPending() {
    for (int i = 0; i < 5; ++i) {
      QCoreApplication::processEvents(QEventLoop::AllEvents);
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
  }
  std::filesystem::path SessionFile(const std::string& name = "Run.ses.xml") {
    const auto file = Settings() / name;
    WriteFile(file,
              "<?xml version=\"1.0\" encoding=\"Windows-1252\"?>\n<OSP_DEFAULT_APPLICATION_SETTINGS>"
              "<Version>8.1</Version></OSP_DEFAULT_APPLICATION_SETTINGS>\n");
    return file;
  }
  TSessionLocation Plugins(const std::filesystem::path& file) {
    return TSessionLocation{.File = file.string(), .Root = "OSP_DEFAULT_APPLICATION_SETTINGS", .Path = "plugins"};
  }
  // Saves the window's part of a fresh session file while no file may grow beyond that file, as on a
  // full disk: true when the user was told, by the window's caption, that its settings could not be saved there.
  bool SessionNotSavedIsSaid(TNorPlugInForm& window, const TRecordingMessageSink& messages) {
    const std::filesystem::path session = SessionFile("Full.ses.xml");
    {
      support::FileSizeLimit full(std::filesystem::file_size(session));
      window.SaveSession(Plugins(session));
    }
    const std::string said =
        window.windowTitle().toStdString() + ": the settings could not be saved to " + session.string() + " (";
    for (const std::string& m : messages.UserMessages())
      if (m.rfind(said, 0) == 0) return true;
    return false;
  }

  std::filesystem::path m_Plugins;
  std::unique_ptr<TDeviceManager> m_Devices;
  std::unique_ptr<QTabWidget> m_Pager;
  std::unique_ptr<TPlugInManager> m_Manager;
};

}  // namespace lumetra8::test
