// The main window over the real device manager and application manager, offscreen: demo mode in an
// empty profile with the stand-in spectrum window in the pager, and two emulated USB boards that
// synchronise: the sync-master menu, the chosen master reaching the boards at the next Start, the
// Start/Stop button following the manager, a removed board leaving the list.
#include "MainWindowTestSupport.h"

#include <QCheckBox>
#include <QPushButton>
#include <QSpinBox>
#include <QLabel>
#include <QMessageBox>
#include <QRegularExpression>
#include <QTranslator>

#include <map>

#include "main/ApplicationSettings.h"
#include "settings/OptionsForm.h"
#include "excel/Excel.h"

namespace lumetra8::test {
namespace {

TEST_F(MainWindowTest, AnEmptyProfileRunsTheSimulatedSpectrometerAndSavesAtClose) {
  Start();
  EXPECT_EQ(m_messages->UserMessages(),
            (std::vector<std::string>{"No spectrometers found, Lumetra will continue in demo mode."}));
  EXPECT_EQ(m_window->findChild<TWelcomeF*>(), nullptr) << "the splash is gone once the window is made";
  ASSERT_TRUE(HasSimulated());
  QTabWidget* pager = m_window->Pager();
  ASSERT_EQ(pager->count(), 1);
  EXPECT_EQ(pager->widget(0)->objectName(), "StandInSpectrum");

  EXPECT_EQ(StartStop().text(), "Start");
  StartStop().click();
  ASSERT_TRUE(WaitFor([&] { return m_rounds >= 2; }));
  m_window->SyncUITimer();
  EXPECT_TRUE(m_manager->Measuring());
  EXPECT_EQ(StartStop().text(), "Stop");
  StartStop().click();
  ASSERT_TRUE(WaitFor([&] { return !m_manager->Measuring(); }));
  m_window->SyncUITimer();
  EXPECT_EQ(StartStop().text(), "Start");

  m_window->close();
  EXPECT_TRUE(std::filesystem::exists(m_settingsDir / "appsettings.xml"));
  EXPECT_TRUE(std::filesystem::exists(m_settingsDir / "New Experiment.ses.xml"));
}

TEST_F(MainWindowTest, TwoSynchronisingBoardsGetTheChosenMasterAtTheNextStart) {
  // One board without a friendly name, one whose name holds an "&".
  boardemu::BoardOptions nameless = quorix::test::Board(boardemu::Variant::Usb4200, "SYNCA0001", 2048);
  nameless.friendlyName.clear();
  boardemu::BoardOptions named = quorix::test::Board(boardemu::Variant::Usb4200, "SYNCB0002", 2048);
  named.friendlyName = "Lamp & fibre";
  usbemu::EmulatedUsbDevice& first = m_bus->Plug(nameless);
  usbemu::EmulatedUsbDevice& second = m_bus->Plug(named);
  Start();
  EXPECT_TRUE(m_messages->UserMessages().empty());
  EXPECT_FALSE(HasSimulated());
  ASSERT_EQ(m_manager->DeviceCount(), 2);
  ASSERT_NE(m_window->DevicePanels(), nullptr);
  EXPECT_NE(m_window->DevicePanels()->findChild<QWidget*>("devSYNCA0001"), nullptr);
  EXPECT_NE(m_window->DevicePanels()->findChild<QWidget*>("devSYNCB0002"), nullptr);
  std::vector<QAction*> masters = MasterItems();
  ASSERT_EQ(masters.size(), 2u);
  EXPECT_TRUE(m_window->findChild<QToolButton*>("SyncMasterBtn")->isEnabled());

  // Each item shows its spectrometer's friendly name (the serial when it has none) and chooses it by
  // its serial.
  std::map<QString, QString> shown;
  for (QAction* item : masters) shown[item->data().toString()] = item->text();
  EXPECT_EQ(shown,
            (std::map<QString, QString>{{"SYNCA0001", "Master: SYNCA0001"}, {"SYNCB0002", "Master: Lamp && fibre"}}));
  QAction* chosen = masters[1]->data().toString() == "SYNCB0002" ? masters[1] : masters[0];
  chosen->trigger();
  EXPECT_EQ(second.Board().SyncMode(), 0) << "the master is handed on only at the next Start";
  StartStop().click();
  EXPECT_EQ(second.Board().SyncMode(), 1);
  EXPECT_EQ(first.Board().SyncMode(), 0);

  // A stop the window was not told of: the button follows at the timer's next tick.
  m_manager->StopMeasuring(0, false);
  ASSERT_TRUE(WaitFor([&] { return !m_manager->Measuring(); }));
  m_window->SyncUITimer();
  EXPECT_EQ(StartStop().text(), "Start");

  // Dynamic store to RAM needs every spectrometer on a board that has it.
  auto code = [&](int i) -> std::string& {
    return static_cast<TScopeDeviceBase*>(m_manager->GetDevice(i))->m_BoardCode;
  };
  code(0) = "0669";
  code(1) = "0670";
  EXPECT_TRUE(m_window->CanUseDynamicStoreToRam());
  code(1) = "0667";
  EXPECT_FALSE(m_window->CanUseDynamicStoreToRam());

  m_bus->Unplug(first);
  m_window->UsbRemoval();
  EXPECT_EQ(m_manager->DeviceCount(), 1);
  EXPECT_TRUE(MasterItems().empty()) << "one device: no synchronisation to choose";
}

TEST_F(MainWindowTest, TheLanguageFileOfTheSettingsFolderTranslatesTheWindowAndACorruptOneLeavesEnglish) {
  const char* qm = std::getenv("LUMETRA_TEST_QM");
  if (qm == nullptr) GTEST_SKIP() << "no lrelease to compile the language file";
  WriteBytes(m_settingsDir / "appsettings.xml",
             "<OSP_DEFAULT_APPLICATION_SETTINGS><Version>8.1</Version><Program><Language>xx</Language></Program>"
             "</OSP_DEFAULT_APPLICATION_SETTINGS>");
  std::filesystem::copy_file(qm, m_settingsDir / "lumetra8_xx.qm");
  {
    QTranslator translator;
    ASSERT_TRUE(InstallLocaliser(translator, m_settingsDir));
    Start();
    EXPECT_EQ(StartStop().text(), "Beginnen");
    EXPECT_EQ(StartStop().toolTip(), "Alle Spektrometer starten oder anhalten");
    TWelcomeF splash(QStringLiteral("Lumetra 8"));
    splash.FormShow();
    EXPECT_EQ(splash.SecondLine()->text(), "Suche nach angeschlossenen Spektrometern");
    QCoreApplication::removeTranslator(&translator);
    QCoreApplication::processEvents();
    EXPECT_EQ(StartStop().text(), "Start") << "a language change makes the window read its texts again";
  }
  WriteBytes(m_settingsDir / "lumetra8_xx.qm", std::string(64, '\x5a'));
  QTranslator corrupt;
  EXPECT_FALSE(InstallLocaliser(corrupt, m_settingsDir));
}

TEST_F(MainWindowTest, TheSplashListsEachSpectrometerOnce) {
  TWelcomeF splash(QStringLiteral("Lumetra 8  8.1.0.0  comment"));
  splash.FormShow();
  EXPECT_EQ(splash.SecondLine()->text(), "Searching for connected spectrometers");
  m_manager->UpdateDeviceList();
  EXPECT_EQ(splash.SecondLine()->text(), "No spectrometers found");
  Plug("SPLASH001");
  Plug("SPLASH002");
  m_manager->UpdateDeviceList();
  m_manager->UpdateDeviceList();
  EXPECT_FALSE(splash.SecondLine()->isVisible());
  ASSERT_NE(splash.DeviceLine("SPLASH001"), nullptr);
  ASSERT_NE(splash.DeviceLine("SPLASH002"), nullptr);
  EXPECT_TRUE(splash.DeviceLine("SPLASH001")->text().startsWith("Serialnr: SPLASH001 Status: "));
  EXPECT_EQ(splash.findChildren<QLabel*>(QRegularExpression("^lbl")).size(), 2);
  EXPECT_EQ(splash.DeviceLine("SPLASH001")->textFormat(), Qt::PlainText);
  EXPECT_EQ(WelcomeStatusWord(7), "");
  EXPECT_EQ(WelcomeStatusWord(5), "Activated");
}

TEST_F(MainWindowTest, OptionsOpenModallyAndTheAutoSaveSwitchTurnsOnThroughTheirSavingPage) {
  Start();
  auto* libs = m_window->findChild<QAction*>("ScanLibs");
  auto* continuous = m_window->findChild<QAction*>("ScanContinuous");
  auto* autoSave = m_window->findChild<QAction*>("AutoSaveEnabled");
  ASSERT_TRUE(libs && continuous && autoSave);
  libs->setChecked(true);
  QString opened;
  AnswerNextModal<TOptionsForm>([&](TOptionsForm* form) {
    opened = form->CurrentPage();
    form->findChild<QSpinBox*>("AutoConfIntTimeEdt")->setValue(777);
    form->findChild<QPushButton*>("okbtn")->click();
  });
  m_window->findChild<QToolButton*>("OptionsBtn")->click();
  EXPECT_EQ(opened, "SaveOptionsSheet");
  EXPECT_EQ(m_services->Options().AutoConfIntTime, 777);
  // Only the simulated spectrometer: LIBS is off, so its scan mode falls back to continuous.
  EXPECT_FALSE(m_services->Options().LibsOptions.Enabled);
  EXPECT_FALSE(libs->isChecked());
  EXPECT_TRUE(continuous->isChecked());

  // Switching automatic saving on opens the periodic-saving page with the box ticked; OK switches it on.
  ASSERT_FALSE(m_window->Settings()->IsAutoSaveSpectra());
  bool ticked = false;
  AnswerNextModal<TOptionsForm>([&](TOptionsForm* form) {
    opened = form->CurrentPage();
    ticked = form->findChild<QCheckBox*>("AutoSaveEnabled")->isChecked();
    form->findChild<QPushButton*>("okbtn")->click();
  });
  autoSave->trigger();
  EXPECT_EQ(opened, "SavePeriodicallySheet");
  EXPECT_TRUE(ticked);
  EXPECT_TRUE(m_window->Settings()->IsAutoSaveSpectra());
  EXPECT_TRUE(autoSave->isChecked());
  // Switching it off needs no dialog; the next opening is on the save options again.
  autoSave->trigger();
  EXPECT_FALSE(m_window->Settings()->IsAutoSaveSpectra());
  EXPECT_FALSE(autoSave->isChecked());
  AnswerNextModal<TOptionsForm>([&](TOptionsForm* form) {
    opened = form->CurrentPage();
    form->findChild<QPushButton*>("BitBtn1")->click();
  });
  m_window->findChild<QToolButton*>("OptionsBtn")->click();
  EXPECT_EQ(opened, "SaveOptionsSheet");
  EXPECT_FALSE(m_window->Settings()->IsAutoSaveSpectra());
}

TEST_F(MainWindowTest, AWorkbookAnExportLeftUnsavedIsOfferedAtClose) {
  Start();
  platform::excel::Application& host = platform::excel::Application::Shared();
  const platform::excel::Workbook book = host.Workbooks().Add();
  host.ActiveSheet().Cells(1, 1).SetValue(1.0);
  ASSERT_EQ(host.UnsavedWorkbooks().size(), 1u);
  QString asked;
  AnswerNextModal<QMessageBox>([&](QMessageBox* box) {
    asked = box->objectName();
    box->done(QMessageBox::No);
  });
  m_window->close();
  EXPECT_EQ(asked, "UnsavedWorkbookQuestion");
  book.Close();
}

}  // namespace
}  // namespace lumetra8::test
