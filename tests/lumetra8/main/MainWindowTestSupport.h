/*
 * Sets up the surroundings a main-window test runs in and takes them down again. SetUp installs
 * the process-wide hooks (program services, message sink, USB bus factory, form and application
 * registrations) before it constructs the device manager, and TearDown undoes them once window and
 * manager are gone. The window is built only when a test calls Start, so boards can be plugged in
 * beforehand. The helpers that look up menus and buttons search that window by object name and
 * therefore need Start first.
 */
#pragma once
// The main window over the real device manager and application manager, offscreen, in a temporary
// USERPROFILE with an emulated USB bus: what the main window's tests stand on.
#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QApplication>
#include <QElapsedTimer>
#include <QMenu>
#include <QRegularExpression>
#include <QTabWidget>
#include <QToolButton>
#include <QTranslator>

#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "lumetra8/SharedSource/DebugLogCapture.h"
#include "lumetra8/SharedSource/GuiTestSupport.h"
#include "lumetra8/SharedSource/TempDir.h"
#include "devices/DeviceManager.h"
#include "SharedSource/DebugLog.h"
#include "quorix/api/ExportTestSupport.h"
#include "main/MainProgramServices.h"
#include "main/MainWindow.h"
#include "main/MainWindowPartsDefault.h"
#include "devices/ScopeDeviceBase.h"
#include "main/StandInSpectrum.h"
#include "SharedSource/UserMessages.h"
#include "main/WelcomeFrm.h"
#include "main/ProgramStart.h"
#include "usb/UsbBusProvider.h"
#include "host/BuiltInApplications.h"
#include "host/BuiltInEntryTables.h"
#include "host/FormFactory.h"
#include "host/PlugInInfo.h"
#include "host/PlugInManager.h"
#include "quorix.h"
#include "usbemu/EmulatedUsbBus.h"

namespace lumetra8::test {

// The names of the applications that open a window, each installed first (as a user does before
// opening one).
inline std::vector<QString> InstalledApplicationsWithWindows() {
  TPlugInManager& applications = TPlugInManager::GetInstance();
  std::vector<QString> names;
  for (int i = 0; i < applications.ApplicationCount(); ++i) {
    TPlugInInfo* app = applications.GetApplication(i);
    if (!app->HasForm()) continue;
    if (!applications.IsInstalled(app->FileName())) {
      // A failed install is recorded as a test failure without stopping the loop, so the
      // application's name is still listed.
      EXPECT_EQ(applications.Install(app->FileName()), "");
    }
    names.push_back(app->Name());
  }
  return names;
}

// The names of the applications started, in order, as the manager's start event reports them.
struct StartRecorder {
  std::vector<std::string> Names;
  void Started(void*, const std::string& name) { Names.push_back(name); }
};

class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureQApplication();
    // Set before the services and the device manager are built, so that a profile lookup during
    // their construction already finds the temporary directory.
    m_Profile = std::make_unique<EnvGuard>("USERPROFILE", m_Dir.path().string());
    m_SettingsDir = m_Dir.path() / "Quelmar" / "Lumetra8";
    std::filesystem::create_directories(m_SettingsDir);
    m_Services = std::make_shared<TMainProgramServices>(m_SettingsDir.string() + "/");
    m_Services->AnswerNo = true;
    SetProgramServices(m_Services);
    m_Messages = std::make_shared<TRecordingMessageSink>();
    m_PreviousSink = SetUserMessageSink(m_Messages);
    m_Bus = std::make_unique<usbemu::EmulatedUsbBus>();
    usbemu::EmulatedUsbBus* bus = m_Bus.get();
    // The shared_ptr has a deleter that does nothing, because m_Bus owns the bus. Releasing the
    // last copy leaves the bus alive, but no copy may be used after m_Bus is reset.
    quorix::SetUsbBusFactory([bus] { return std::shared_ptr<quorix::UsbBus>(bus, [](quorix::UsbBus*) {}); });
    RegisterBuiltInApplications();
    RegisterStandInSpectrumWindow();
    m_Manager = std::make_unique<TDeviceManager>();
    m_Manager->SimulatedDeviceSeed = 7;
    TDelegateList::AddValue(m_Manager->OnNewData, TValueEvent(this, &MainWindowTest::NewData));
  }
  void TearDown() override {
    // The window goes first because it was built on *m_Services and works with the devices that
    // are torn down below.
    m_Window.reset();
    for (int i = 0; i < 5; ++i) {
      QCoreApplication::processEvents();
      // Outside a running event loop, processEvents leaves deleteLater objects pending, so their
      // deletion is forced here. Several rounds let events posted by one round be handled in the
      // next.
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Must precede the manager's reset, since the event list is a member of the manager. The
    // object and method pair matches the one added in SetUp.
    TDelegateList::RemoveValue(m_Manager->OnNewData, TValueEvent(this, &MainWindowTest::NewData));
    m_Manager.reset();
    OSP_Done();
    // Drops the lambda holding the raw bus pointer before the bus itself is destroyed.
    quorix::SetUsbBusFactory({});
    m_Bus.reset();
    UnregisterFormClass(kSpectrumFormClass);
    ClearBuiltInApplications();
    SetUserMessageSink(m_PreviousSink);
    SetProgramServices(nullptr);
  }
  void Start() {
    m_Window = std::make_unique<TOSPMain>(*m_Services, DefaultMainWindowParts());
    m_Window->Create();
    m_Window->show();
    m_Window->FormShow();
  }
  usbemu::EmulatedUsbDevice& Plug(const std::string& serial) {
    return m_Bus->Plug(quorix::test::Board(boardemu::Variant::Usb4200, serial, 2048));
  }
  void NewData(void*, int32_t) { ++m_Rounds; }
  QToolButton& StartStop() { return *m_Window->findChild<QToolButton*>("StartStopBtn"); }
  std::vector<QAction*> MasterItems() {
    std::vector<QAction*> items;
    for (QAction* item : m_Window->findChild<QMenu*>("SyncMasterMenu")->actions())
      if (item->text().startsWith("Master: ")) items.push_back(item);
    return items;
  }
  // The object name is the prefix plus the serial, so serial "A1" finds "SyncMasterA1". Returns
  // null when the menu has no such item.
  QAction* MasterItem(const std::string& serial) {
    return m_Window->findChild<QMenu*>("SyncMasterMenu")
        ->findChild<QAction*>(QStringLiteral("SyncMaster") + QString::fromStdString(serial));
  }
  // The object names of the checked items of the sync-master menu, in menu order.
  std::vector<QString> CheckedSyncItems() {
    std::vector<QString> names;
    for (QAction* item : m_Window->findChild<QMenu*>("SyncMasterMenu")->actions())
      if (item->isChecked()) names.push_back(item->objectName());
    return names;
  }
  bool HasSimulated() {
    for (int32_t i = 0; i < m_Manager->DeviceCount(); ++i)
      if (m_Manager->GetDevice(i)->Kind == kDeviceKindSimulatedSpectrometer) return true;
    return false;
  }

  // Members are destroyed in reverse order, so the directory outlives everything declared below
  // it.
  TempDir m_Dir;
  std::unique_ptr<EnvGuard> m_Profile;
  std::filesystem::path m_SettingsDir;
  std::shared_ptr<TMainProgramServices> m_Services;
  std::shared_ptr<TRecordingMessageSink> m_Messages;
  std::shared_ptr<TUserMessageSink> m_PreviousSink;
  std::unique_ptr<usbemu::EmulatedUsbBus> m_Bus;
  std::unique_ptr<TDeviceManager> m_Manager;
  std::unique_ptr<TOSPMain> m_Window;
  // Counts OnNewData events from SetUp on; nothing here resets it, so compare against an earlier
  // reading.
  int m_Rounds = 0;
};

}  // namespace lumetra8::test
