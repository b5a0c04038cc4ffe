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
#include "quorix.h"
#include "usbemu/EmulatedUsbBus.h"

namespace lumetra8::test {

// The names of the applications started, in order, as the manager's start event reports them.
struct StartRecorder {
  std::vector<std::string> Names;
  void Started(void*, const std::string& name) { Names.push_back(name); }
};

// The debug log switched on from now until the end of the scope, started empty.
class DebugLogCapture {
 public:
  DebugLogCapture() {
    SetDebugLogEnabled(true);
    StartDebugLog();
  }
  ~DebugLogCapture() { SetDebugLogEnabled(false); }
  DebugLogCapture(const DebugLogCapture&) = delete;
  DebugLogCapture& operator=(const DebugLogCapture&) = delete;
  std::string Text() const {
    std::ifstream file(DebugLogPath(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
};

class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureQApplication();
    m_profile = std::make_unique<EnvGuard>("USERPROFILE", m_dir.path().string());
    m_settingsDir = m_dir.path() / "Quelmar" / "Lumetra8";
    std::filesystem::create_directories(m_settingsDir);
    m_services = std::make_shared<TMainProgramServices>(m_settingsDir.string() + "/");
    m_services->AnswerNo = true;
    SetProgramServices(m_services);
    m_messages = std::make_shared<TRecordingMessageSink>();
    m_previousSink = SetUserMessageSink(m_messages);
    m_bus = std::make_unique<usbemu::EmulatedUsbBus>();
    usbemu::EmulatedUsbBus* bus = m_bus.get();
    quorix::SetUsbBusFactory([bus] { return std::shared_ptr<quorix::UsbBus>(bus, [](quorix::UsbBus*) {}); });
    RegisterBuiltInApplications();
    RegisterStandInSpectrumWindow();
    m_manager = std::make_unique<TDeviceManager>();
    m_manager->SimulatedDeviceSeed = 7;
    TDelegateList::AddValue(m_manager->OnNewData, TValueEvent(this, &MainWindowTest::NewData));
  }
  void TearDown() override {
    m_window.reset();
    for (int i = 0; i < 5; ++i) {
      QCoreApplication::processEvents();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    TDelegateList::RemoveValue(m_manager->OnNewData, TValueEvent(this, &MainWindowTest::NewData));
    m_manager.reset();
    OSP_Done();
    quorix::SetUsbBusFactory({});
    m_bus.reset();
    UnregisterFormClass(kSpectrumFormClass);
    ClearBuiltInApplications();
    SetUserMessageSink(m_previousSink);
    SetProgramServices(nullptr);
  }
  void Start() {
    m_window = std::make_unique<TOSPMain>(*m_services, DefaultMainWindowParts());
    m_window->Create();
    m_window->show();
    m_window->FormShow();
  }
  usbemu::EmulatedUsbDevice& Plug(const std::string& serial) {
    return m_bus->Plug(quorix::test::Board(boardemu::Variant::Usb4200, serial, 2048));
  }
  void NewData(void*, int32_t) { ++m_rounds; }
  QToolButton& StartStop() { return *m_window->findChild<QToolButton*>("StartStopBtn"); }
  std::vector<QAction*> MasterItems() {
    std::vector<QAction*> items;
    for (QAction* item : m_window->findChild<QMenu*>("SyncMasterMenu")->actions())
      if (item->text().startsWith("Master: ")) items.push_back(item);
    return items;
  }
  QAction* MasterItem(const std::string& serial) {
    return m_window->findChild<QMenu*>("SyncMasterMenu")
        ->findChild<QAction*>(QStringLiteral("SyncMaster") + QString::fromStdString(serial));
  }
  // The object names of the checked items of the sync-master menu, in menu order.
  std::vector<QString> CheckedSyncItems() {
    std::vector<QString> names;
    for (QAction* item : m_window->findChild<QMenu*>("SyncMasterMenu")->actions())
      if (item->isChecked()) names.push_back(item->objectName());
    return names;
  }
  bool HasSimulated() {
    for (int32_t i = 0; i < m_manager->DeviceCount(); ++i)
      if (m_manager->GetDevice(i)->Kind == kDeviceKindSimulatedSpectrometer) return true;
    return false;
  }

  TempDir m_dir;
  std::unique_ptr<EnvGuard> m_profile;
  std::filesystem::path m_settingsDir;
  std::shared_ptr<TMainProgramServices> m_services;
  std::shared_ptr<TRecordingMessageSink> m_messages;
  std::shared_ptr<TUserMessageSink> m_previousSink;
  std::unique_ptr<usbemu::EmulatedUsbBus> m_bus;
  std::unique_ptr<TDeviceManager> m_manager;
  std::unique_ptr<TOSPMain> m_window;
  int m_rounds = 0;
};

}  // namespace lumetra8::test
