// The main window over the real device manager and application manager, offscreen: demo mode in an
// empty profile with the stand-in spectrum window in the pager, and emulated USB boards that
// synchronise: the sync-master menu, a chosen master reaching the boards at once, "No Hardware
// Synchronization" freeing them, the Start/Stop button following the manager, a removed board leaving
// the list.
#include "support/RunInside.h"
#include "MainWindowTestSupport.h"

#include "apps/colour/Cooreftableform.h"
#include "history/HistoryIrradiance.h"
#include "history/HistorySettingsDialogs.h"

#include <QActionGroup>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QPushButton>
#include <QSpinBox>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <QTranslator>

#include <signal.h>

#include <map>
#include <regex>
#include <set>

#include "devices/ErrorReport.h"
#include "devices/HWDevice.h"
#include "devices/TimedMeasuring.h"
#include "main/ApplicationSettings.h"
#include "main/EndSignals.h"
#include "SharedSource/GuiHelpers.h"
#include "SharedSource/NestedWait.h"
#include "protocol/CommandTable.h"
#include "main/SmallDialogs.h"
#include "main/SpectrometerSelectionFrm.h"
#include "settings/OptionsForm.h"
#include "excel/Excel.h"
#include "files/SpectrumFileIO.h"
#include "main/AppSession.h"

namespace lumetra8::test {
namespace {

TEST_F(MainWindowTest, AnEmptyProfileRunsTheSimulatedSpectrometerAndSavesAtClose) {
  Start();
  EXPECT_EQ(m_Messages->UserMessages(),
            (std::vector<std::string>{"No spectrometers found, Lumetra will continue in demo mode."}));
  EXPECT_EQ(m_Window->findChild<TWelcomeF*>(), nullptr) << "the splash is gone once the window is made";
  ASSERT_TRUE(HasSimulated());
  QTabWidget* pager = m_Window->Pager();
  ASSERT_EQ(pager->count(), 1);
  EXPECT_EQ(pager->widget(0)->objectName(), "StandInSpectrum");

  EXPECT_EQ(StartStop().text(), "Start");
  StartStop().click();
  ASSERT_TRUE(WaitFor([&] { return m_Rounds >= 2; }));
  m_Window->SyncUITimer();
  EXPECT_TRUE(m_Manager->Measuring());
  EXPECT_EQ(StartStop().text(), "Stop");
  StartStop().click();
  ASSERT_TRUE(WaitFor([&] { return !m_Manager->Measuring(); }));
  m_Window->SyncUITimer();
  EXPECT_EQ(StartStop().text(), "Start");

  m_Window->close();
  EXPECT_TRUE(std::filesystem::exists(m_SettingsDir / "appsettings.xml"));
  EXPECT_TRUE(std::filesystem::exists(m_SettingsDir / "New Experiment.ses.xml"));
}

// An experiment saved under the name it starts with lies in the settings folder as the working state,
// and its device file is read before the default one at every start: a close that saves the working
// state keeps it in step, so a spectrometer's later settings are not lost at the next start.
TEST_F(MainWindowTest, SettingsChangedAfterTheWorkingStateWasSavedAsAnExperimentSurviveTheClose) {
  Plug("KEEP00001");
  Start();
  auto* board = dynamic_cast<TScopeDeviceBase*>(m_Manager->FindDeviceBySerial("KEEP00001"));
  ASSERT_NE(board, nullptr);
  board->SetIntegrationTime(10);
  ASSERT_TRUE(m_Window->Session()->SaveExperiment());
  ASSERT_TRUE(std::filesystem::exists(m_SettingsDir / "New Experiment_DeviceList.Xml"));
  board->SetIntegrationTime(37);
  m_Window->close();
  m_Window.reset();

  Start();
  board = dynamic_cast<TScopeDeviceBase*>(m_Manager->FindDeviceBySerial("KEEP00001"));
  ASSERT_NE(board, nullptr);
  EXPECT_FLOAT_EQ(board->GetIntegrationTime(), 37);

  // Without such a file, a close makes none.
  std::filesystem::remove(m_SettingsDir / "New Experiment_DeviceList.Xml");
  m_Window->close();
  m_Window.reset();
  EXPECT_FALSE(std::filesystem::exists(m_SettingsDir / "New Experiment_DeviceList.Xml"));
  EXPECT_TRUE(std::filesystem::exists(m_SettingsDir / "DeviceList.Xml"));
}

// The history channels' dialog gets the irradiance names and the colour table of the applications.
TEST_F(MainWindowTest, HistoryDialogsGetTheApplicationsNamesAndColourTable) {
  const THistoryServices services = ProgramHistoryServices();
  const std::vector<std::string> names = HistoryIrradianceNames(services);
  ASSERT_EQ(names.size(), size_t(THistoryIrradianceParameters::kCount));
  EXPECT_EQ(names[0], "SmallX");
  const THistoryColourTable& table = services.ColourTable;
  ASSERT_TRUE(table.Pick && table.TableFile && table.SetTableFile);
  table.SetTableFile("mine.pct");
  EXPECT_EQ(table.TableFile(), "mine.pct");
  AnswerNextModal<colour::Tcooreftableform>([](colour::Tcooreftableform* form) { form->reject(); });
  EXPECT_FALSE(table.Pick(nullptr).has_value()) << "cancelled";
}

// The Start button follows a measurement that ends without its event (a settings change stops it
// quietly); at rest nothing is polled.
TEST_F(MainWindowTest, TheStartButtonIsKeptInStepOnlyWhileMeasuring) {
  Start();
  EXPECT_TRUE(WaitFor([&] { return !m_Window->SyncTicking(); }, 3000));
  StartStop().click();
  ASSERT_TRUE(WaitFor([&] { return m_Rounds >= 2; }));
  EXPECT_TRUE(m_Window->SyncTicking());
  EXPECT_EQ(StartStop().text(), "Stop");
  TDeviceManagerInside::StopUntold(*m_Manager);
  EXPECT_TRUE(WaitFor([&] { return StartStop().text() == "Start"; }, 3000));
  EXPECT_TRUE(WaitFor([&] { return !m_Window->SyncTicking(); }, 3000));
}

TEST_F(MainWindowTest, AChosenMasterReachesTheBoardsAtOnceAndNoSynchronizationFreesEveryBoard) {
  // One board without a friendly name, one whose name holds an "&", one plain.
  boardemu::BoardOptions nameless = quorix::test::Board(boardemu::Variant::Usb4200, "SYNCA0001", 2048);
  nameless.friendlyName.clear();
  boardemu::BoardOptions named = quorix::test::Board(boardemu::Variant::Usb4200, "SYNCB0002", 2048);
  named.friendlyName = "Lamp & fibre";
  usbemu::EmulatedUsbDevice& a = m_Bus->Plug(nameless);
  usbemu::EmulatedUsbDevice& b = m_Bus->Plug(named);
  usbemu::EmulatedUsbDevice& c = Plug("SYNCC0003");
  Start();
  EXPECT_TRUE(m_Messages->UserMessages().empty());
  EXPECT_FALSE(HasSimulated());
  ASSERT_EQ(m_Manager->DeviceCount(), 3);
  ASSERT_NE(m_Window->DevicePanels(), nullptr);
  EXPECT_NE(m_Window->DevicePanels()->findChild<QWidget*>("devSYNCA0001"), nullptr);
  EXPECT_NE(m_Window->DevicePanels()->findChild<QWidget*>("devSYNCB0002"), nullptr);
  QToolButton& button = *m_Window->findChild<QToolButton*>("SyncMasterBtn");
  EXPECT_TRUE(button.isEnabled());
  EXPECT_EQ(button.text(), "No Sync");
  EXPECT_EQ(CheckedSyncItems(), (std::vector<QString>{"NoSync"}));

  // Each item shows its spectrometer's friendly name (the serial when it has none) and finds its
  // spectrometer by the device id it carries.
  std::map<std::string, std::string> shown;
  for (QAction* item : MasterItems()) {
    TDeviceBase* device = m_Manager->FindDeviceById(static_cast<uintptr_t>(item->data().toULongLong()));
    ASSERT_NE(device, nullptr) << item->text().toStdString();
    shown[device->Serial()] = item->text().toStdString();
  }
  EXPECT_EQ(shown, (std::map<std::string, std::string>{{"SYNCA0001", "Master: SYNCA0001"},
                                                       {"SYNCB0002", "Master: Lamp && fibre"},
                                                       {"SYNCC0003", "Master: Board SYNCC0003"}}));

  const auto syncModes = [&] {
    return std::vector<int>{a.Board().SyncMode(), b.Board().SyncMode(), c.Board().SyncMode()};
  };
  const auto masterOf = [&](int i) { return static_cast<TScopeDeviceBase*>(m_Manager->GetDevice(i))->MasterIdentity; };
  DebugLogCapture log;
  MasterItem("SYNCB0002")->trigger();
  EXPECT_EQ(syncModes(), (std::vector<int>{0, 1, 0})) << "the master is handed on at once, not at the next Start";
  EXPECT_TRUE(m_Manager->Synchronised());
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(masterOf(i), m_Manager->GetDevice(i)->Serial() == "SYNCB0002" ? "" : "SYNCB0002") << i;
  EXPECT_EQ(button.text(), "Synched");
  EXPECT_FALSE(m_Window->findChild<QAction*>("ScanStoreToRam")->isEnabled());
  EXPECT_FALSE(m_Window->findChild<QAction*>("ScanDynamicStoreToRam")->isEnabled());
  EXPECT_EQ(CheckedSyncItems(), (std::vector<QString>{"SyncMasterSYNCB0002"}));
  const std::string lines = log.Text();
  const auto on = lines.find("USER ACTION: SYNC MODE: turned ON");
  ASSERT_NE(on, std::string::npos) << lines;
  EXPECT_NE(lines.find("sync master is now: SYNCB0002", on), std::string::npos) << lines;

  // The list is made anew (the menu remembers B), then C is chosen: the next Start keeps C. However
  // often the menu is made, it keeps one group for its items.
  for (int i = 0; i < 3; ++i) m_Manager->SortAndUpdateList();
  EXPECT_EQ(CheckedSyncItems(), (std::vector<QString>{"SyncMasterSYNCB0002"}));
  EXPECT_EQ(m_Window->findChildren<QActionGroup*>().size(), 1);
  MasterItem("SYNCC0003")->trigger();
  EXPECT_EQ(syncModes(), (std::vector<int>{0, 0, 1}));
  StartStop().click();
  EXPECT_TRUE(m_Manager->Measuring());
  EXPECT_EQ(syncModes(), (std::vector<int>{0, 0, 1})) << "Start hands on the master chosen last";
  EXPECT_FALSE(button.isEnabled()) << "no master is chosen while measuring";

  // A stop the window was not told of: the button follows at the timer's next tick.
  TDeviceManagerInside::StopUntold(*m_Manager);
  ASSERT_TRUE(WaitFor([&] { return !m_Manager->Measuring(); }));
  m_Window->SyncUITimer();
  EXPECT_EQ(StartStop().text(), "Start");
  EXPECT_TRUE(button.isEnabled());

  // "No Hardware Synchronization" frees every board at once, and the next Start brings no master back.
  m_Window->findChild<QAction*>("NoSync")->trigger();
  EXPECT_EQ(syncModes(), (std::vector<int>{0, 0, 0}));
  EXPECT_FALSE(m_Manager->Synchronised());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(masterOf(i), "") << i;
  EXPECT_EQ(button.text(), "No Sync");
  EXPECT_TRUE(m_Window->findChild<QAction*>("ScanStoreToRam")->isEnabled());
  EXPECT_EQ(CheckedSyncItems(), (std::vector<QString>{"NoSync"}));
  EXPECT_NE(log.Text().find("USER ACTION: SYNC MODE: turned OFF"), std::string::npos);
  StartStop().click();
  EXPECT_EQ(syncModes(), (std::vector<int>{0, 0, 0}));
  TDeviceManagerInside::StopUntold(*m_Manager);
  ASSERT_TRUE(WaitFor([&] { return !m_Manager->Measuring(); }));
  m_Window->SyncUITimer();

  // Choosing "Store to Ram" takes the sync-master button away at once.
  m_Window->findChild<QAction*>("ScanStoreToRam")->trigger();
  EXPECT_FALSE(button.isEnabled());
  m_Window->findChild<QAction*>("ScanContinuous")->trigger();
  EXPECT_TRUE(button.isEnabled());

  // Dynamic store to RAM needs every spectrometer on a board that has it.
  auto code = [&](int i) -> std::string& {
    return static_cast<TScopeDeviceBase*>(m_Manager->GetDevice(i))->m_BoardCode;
  };
  code(0) = "0669";
  code(1) = "0670";
  code(2) = "0669";
  EXPECT_TRUE(m_Window->CanUseDynamicStoreToRam());
  code(1) = "0667";
  EXPECT_FALSE(m_Window->CanUseDynamicStoreToRam());
}

TEST_F(MainWindowTest, AMasterItemWhoseSpectrometerCannotTakeTheRoleLeavesEveryBoardStandAlone) {
  usbemu::EmulatedUsbDevice& a = Plug("SYNCA0001");
  usbemu::EmulatedUsbDevice& b = Plug("SYNCB0002");
  Start();
  ASSERT_EQ(m_Manager->DeviceCount(), 2);
  MasterItem("SYNCA0001")->trigger();
  ASSERT_EQ(a.Board().SyncMode(), 1);
  QAction* itemB = MasterItem("SYNCB0002");

  // B drops out of activity after the menu was made: choosing it must not claim a synchronisation.
  TDeviceBase* deviceB = m_Manager->FindDeviceBySerial("SYNCB0002");
  ASSERT_NE(deviceB, nullptr);
  deviceB->Deactivate();
  itemB->trigger();
  EXPECT_FALSE(m_Manager->Synchronised());
  EXPECT_EQ(a.Board().SyncMode(), 0);
  EXPECT_EQ(b.Board().SyncMode(), 0);
  QToolButton& button = *m_Window->findChild<QToolButton*>("SyncMasterBtn");
  EXPECT_EQ(button.text(), "No Sync");
  EXPECT_TRUE(m_Window->findChild<QAction*>("ScanStoreToRam")->isEnabled());
  EXPECT_EQ(CheckedSyncItems(), (std::vector<QString>{"NoSync"}));
  StartStop().click();
  EXPECT_EQ(a.Board().SyncMode(), 0) << "Start brings back no master the menu has given up";
  TDeviceManagerInside::StopUntold(*m_Manager);
  ASSERT_TRUE(WaitFor([&] { return !m_Manager->Measuring(); }));
}

TEST_F(MainWindowTest, WithAtMostOneDeviceOnlyNoHardwareSynchronizationIsChecked) {
  usbemu::EmulatedUsbDevice& a = Plug("SYNCA0001");
  usbemu::EmulatedUsbDevice& b = Plug("SYNCB0002");
  Start();
  MasterItem("SYNCB0002")->trigger();
  ASSERT_EQ(b.Board().SyncMode(), 1);

  // The master leaves: the one board left is stand-alone and the menu offers no choice.
  m_Bus->Unplug(b);
  m_Window->UsbRemoval();
  ASSERT_EQ(m_Manager->DeviceCount(), 1);
  EXPECT_EQ(a.Board().SyncMode(), 0);
  EXPECT_FALSE(m_Manager->Synchronised());
  EXPECT_EQ(CheckedSyncItems(), (std::vector<QString>{"NoSync"}));
  QToolButton& button = *m_Window->findChild<QToolButton*>("SyncMasterBtn");
  EXPECT_FALSE(button.isEnabled());
  EXPECT_EQ(button.text(), "No Sync");

  // Even when the one device remembers a master of its own, only "No Hardware Synchronization" shows
  // checked.
  static_cast<TScopeDeviceBase*>(m_Manager->GetDevice(0))->MasterIdentity = "SYNCA0001";
  m_Manager->SortAndUpdateList();
  ASSERT_NE(MasterItem("SYNCA0001"), nullptr);
  EXPECT_EQ(CheckedSyncItems(), (std::vector<QString>{"NoSync"}));

  // No spectrometer at all: the same.
  m_Bus->Unplug(a);
  m_Window->UsbRemoval();
  EXPECT_TRUE(MasterItems().empty());
  EXPECT_EQ(CheckedSyncItems(), (std::vector<QString>{"NoSync"}));
}

TEST_F(MainWindowTest, TheLanguageFileOfTheSettingsFolderTranslatesTheWindowAndACorruptOneLeavesEnglish) {
  const char* qm = std::getenv("LUMETRA_TEST_QM");
  if (qm == nullptr) GTEST_SKIP() << "no lrelease to compile the language file";
  WriteBytes(m_SettingsDir / "appsettings.xml",
             "<OSP_DEFAULT_APPLICATION_SETTINGS><Version>8.1</Version><Program><Language>xx</Language></Program>"
             "</OSP_DEFAULT_APPLICATION_SETTINGS>");
  std::filesystem::copy_file(qm, m_SettingsDir / "lumetra8_xx.qm");
  {
    QTranslator translator;
    ASSERT_TRUE(InstallLocaliser(translator, m_SettingsDir));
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
  WriteBytes(m_SettingsDir / "lumetra8_xx.qm", std::string(64, '\x5a'));
  QTranslator corrupt;
  EXPECT_FALSE(InstallLocaliser(corrupt, m_SettingsDir));
}

TEST_F(MainWindowTest, TheSplashListsEachSpectrometerOnce) {
  TWelcomeF splash(QStringLiteral("Lumetra 8  8.1.0.0  comment"));
  splash.FormShow();
  EXPECT_EQ(splash.SecondLine()->text(), "Searching for connected spectrometers");
  m_Manager->UpdateDeviceList();
  EXPECT_EQ(splash.SecondLine()->text(), "No spectrometers found");
  Plug("SPLASH001");
  Plug("SPLASH002");
  m_Manager->UpdateDeviceList();
  m_Manager->UpdateDeviceList();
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
  auto* libs = m_Window->findChild<QAction*>("ScanLibs");
  auto* continuous = m_Window->findChild<QAction*>("ScanContinuous");
  auto* autoSave = m_Window->findChild<QAction*>("AutoSaveEnabled");
  ASSERT_TRUE(libs && continuous && autoSave);
  libs->setChecked(true);
  QString opened;
  AnswerNextModal<TOptionsForm>([&](TOptionsForm* form) {
    opened = form->CurrentPage();
    form->findChild<QSpinBox*>("AutoConfIntTimeEdt")->setValue(777);
    form->findChild<QPushButton*>("okbtn")->click();
  });
  m_Window->findChild<QToolButton*>("OptionsBtn")->click();
  EXPECT_EQ(opened, "SaveOptionsSheet");
  EXPECT_EQ(m_Services->Options().AutoConfIntTime, 777);
  // Only the simulated spectrometer: LIBS is off, so its scan mode falls back to continuous.
  EXPECT_FALSE(m_Services->Options().LibsOptions.Enabled);
  EXPECT_FALSE(libs->isChecked());
  EXPECT_TRUE(continuous->isChecked());

  // Switching automatic saving on opens the periodic-saving page with the box ticked; OK switches it on.
  ASSERT_FALSE(m_Window->Settings()->IsAutoSaveSpectra());
  bool ticked = false;
  AnswerNextModal<TOptionsForm>([&](TOptionsForm* form) {
    opened = form->CurrentPage();
    ticked = form->findChild<QCheckBox*>("AutoSaveEnabled")->isChecked();
    form->findChild<QPushButton*>("okbtn")->click();
  });
  autoSave->trigger();
  EXPECT_EQ(opened, "SavePeriodicallySheet");
  EXPECT_TRUE(ticked);
  EXPECT_TRUE(m_Window->Settings()->IsAutoSaveSpectra());
  EXPECT_TRUE(autoSave->isChecked());
  // Switching it off needs no dialog; the next opening is on the save options again.
  autoSave->trigger();
  EXPECT_FALSE(m_Window->Settings()->IsAutoSaveSpectra());
  EXPECT_FALSE(autoSave->isChecked());
  AnswerNextModal<TOptionsForm>([&](TOptionsForm* form) {
    opened = form->CurrentPage();
    form->findChild<QPushButton*>("BitBtn1")->click();
  });
  m_Window->findChild<QToolButton*>("OptionsBtn")->click();
  EXPECT_EQ(opened, "SaveOptionsSheet");
  EXPECT_FALSE(m_Window->Settings()->IsAutoSaveSpectra());
}

// Cancel in the global options changes nothing of the measurement delays, as it changes nothing else:
// steps added and retyped, loops and integration times switched on, all cancelled, and the next Start
// runs the programme that was stored before. OK stores what was entered.
TEST_F(MainWindowTest, CancelInTheGlobalOptionsLeavesTheMeasurementDelaysAsTheyWere) {
  Start();
  OptionsRecordType& options = m_Services->Options();
  options.DelaysEnabled = true;
  options.DelaysNrSteps = 1;
  options.DelaySteps[0] = {250, 50.0f, 2};
  options.DelaysUseLoops = false;
  options.DelaysIncludeIntegrationTime = false;
  const auto edit = [&](TOptionsForm* form) {
    ASSERT_TRUE(form->SelectPage("tabDelays"));
    form->findChild<QPushButton*>("btnAddDelayStep")->click();
    auto* delay = form->findChild<QSpinBox*>("StepDelay0");
    ASSERT_NE(delay, nullptr);
    delay->selectAll();
    QTest::keyClicks(delay, "17");
    // The field takes the number when its editing ends (here: the dialog's button).
    ASSERT_EQ(delay->cleanText(), "17");
    form->findChild<QCheckBox*>("chkUseDelayLoops")->click();
    form->findChild<QCheckBox*>("chkIncludeIntegrationTime")->click();
  };
  AnswerNextModal<TOptionsForm>([&](TOptionsForm* form) {
    edit(form);
    form->findChild<QPushButton*>("BitBtn1")->click();
  });
  m_Window->findChild<QToolButton*>("OptionsBtn")->click();
  EXPECT_TRUE(options.DelaysEnabled);
  EXPECT_EQ(options.DelaysNrSteps, 1);
  EXPECT_EQ(options.DelaySteps[0].Delay, 250);
  EXPECT_EQ(options.DelaySteps[0].NrMeasurements, 2);
  EXPECT_FALSE(options.DelaysUseLoops);
  EXPECT_FALSE(options.DelaysIncludeIntegrationTime);

  StartStop().click();
  const TTimedSettings run = m_Manager->TimedSettings();
  StartStop().click();
  ASSERT_TRUE(WaitFor([&] { return !m_Manager->Measuring(); }));
  EXPECT_TRUE(run.DelaysEnabled);
  EXPECT_EQ(run.NrSteps, 1);
  EXPECT_EQ(run.Steps[0].Delay, 250);
  EXPECT_FALSE(run.UseLoops);
  EXPECT_FALSE(run.IncludeIntegrationTime);

  AnswerNextModal<TOptionsForm>([&](TOptionsForm* form) {
    edit(form);
    form->findChild<QPushButton*>("okbtn")->click();
  });
  m_Window->findChild<QToolButton*>("OptionsBtn")->click();
  EXPECT_EQ(options.DelaysNrSteps, 2);
  EXPECT_EQ(options.DelaySteps[0].Delay, 17);
  EXPECT_TRUE(options.DelaysUseLoops);
  EXPECT_TRUE(options.DelaysIncludeIntegrationTime);
}

// The store-to-RAM files of automatic saving in the output folder when a new result is handed on.
struct TStoreToRamFilesAtNewData {
  std::filesystem::path Folder;
  int Results = 0;
  std::vector<std::filesystem::path> AtFirstResult;
  void NewData(void*, int32_t) {
    if (Results++ > 0) return;
    for (const auto& entry : std::filesystem::directory_iterator(Folder))
      if (entry.path().extension() == ".str8") AtFirstResult.push_back(entry.path());
  }
};

// A Single scan saved automatically as store-to-RAM is a series of one: its file is on disk, whole and
// readable, once the scan has come, before anything else happens (another Start, a close), so a crash
// after it loses nothing that was counted as saved.
TEST_F(MainWindowTest, ASingleScanSavedAsStoreToRamIsOnDiskAsSoonAsItsScanCame) {
  Start();
  AnswerNextModal<TOptionsForm>([&](TOptionsForm* form) {
    for (const char* box : {"SaveAsSTRChk", "SaveAsFastAsPossChk"})
      if (!form->findChild<QCheckBox*>(box)->isChecked()) form->findChild<QCheckBox*>(box)->click();
    form->findChild<QPushButton*>("okbtn")->click();
  });
  m_Window->findChild<QAction*>("AutoSaveEnabled")->trigger();
  ASSERT_TRUE(m_Services->Options().SaveScansAsSTR);
  ASSERT_TRUE(m_Window->Settings()->IsAutoSaveSpectra());
  TStoreToRamFilesAtNewData files;
  files.Folder = m_Services->SpectrumFiles().GetOutputFolder();
  ASSERT_TRUE(std::filesystem::is_directory(files.Folder)) << files.Folder;
  TDelegateList::AddValue(m_Manager->OnNewData, TValueEvent(&files, &TStoreToRamFilesAtNewData::NewData));
  m_Window->findChild<QToolButton*>("SingleBtn")->click();
  const bool came = WaitFor([&] { return files.Results >= 1 && !m_Manager->Measuring(); });
  TDelegateList::RemoveValue(m_Manager->OnNewData, TValueEvent(&files, &TStoreToRamFilesAtNewData::NewData));
  ASSERT_TRUE(came);
  EXPECT_EQ(files.Results, 1);
  ASSERT_EQ(files.AtFirstResult.size(), 1u) << "no store-to-RAM file when the scan was handed on";
  StoreToRamArrayType burst;
  ASSERT_TRUE(TSpectrumFileIO::LoadStoreToRam(files.AtFirstResult[0].string(), burst));
  ASSERT_EQ(burst.ScanCount, 1u);
  ASSERT_EQ(burst.Scans.size(), 1u);
  auto* device = dynamic_cast<TScopeDeviceBase*>(m_Manager->GetDevice(0));
  ASSERT_NE(device, nullptr);
  const PlugSpectrumType& spectrum = device->m_Spectrum;
  ASSERT_GT(spectrum.PixelCount, 0u);
  ASSERT_EQ(burst.Scans[0].size(), size_t(spectrum.PixelCount));
  for (size_t p = 0; p < burst.Scans[0].size(); p += 97)
    EXPECT_FLOAT_EQ(float(burst.Scans[0][p]), float(spectrum.Scans.back()[p])) << "pixel " << p;
}

// The experiment panel's line of automatic saving says what is true of the run: a store-to-RAM series
// saved whole while measuring goes on leaves nothing logged until the next start, so the line goes; once
// the run has ended it waits for the next start again, automatic saving being still on.
TEST_F(MainWindowTest, TheLoggingLineGoesWhenTheSeriesIsSavedAndComesBackWhenTheRunEnds) {
  Start();
  AnswerNextModal<TOptionsForm>([&](TOptionsForm* form) {
    for (const char* box : {"SaveAsSTRChk", "SaveAsFastAsPossChk"})
      if (!form->findChild<QCheckBox*>(box)->isChecked()) form->findChild<QCheckBox*>(box)->click();
    auto* count = form->findChild<QSpinBox*>("ScansToSaveEdt");
    count->setFocus();
    count->selectAll();
    QTest::keyClicks(count, QStringLiteral("3"));
    form->findChild<QPushButton*>("okbtn")->click();
  });
  m_Window->findChild<QAction*>("AutoSaveEnabled")->trigger();
  ASSERT_EQ(m_Services->Options().NumberOfScansToSave, 3);
  TAppSession& panel = *m_Window->Session();
  const QStringList waiting{"Logging active (wait on start measurement)"};
  EXPECT_EQ(panel.StatusTexts(), waiting);
  const std::filesystem::path folder = m_Services->SpectrumFiles().GetOutputFolder();
  const auto seriesFiles = [&] {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
      if (entry.path().extension() == ".str8") files.push_back(entry.path());
    return files;
  };
  m_Window->findChild<QAction*>("ScanContinuous")->trigger();
  StartStop().click();
  ASSERT_TRUE(WaitFor([&] { return seriesFiles().size() == 1 && m_Rounds > 3; })) << m_Rounds;
  ASSERT_TRUE(m_Manager->RunUnderWay());
  EXPECT_EQ(panel.StatusTexts(), QStringList{});
  StoreToRamArrayType series;
  ASSERT_TRUE(TSpectrumFileIO::LoadStoreToRam(seriesFiles()[0].string(), series));
  EXPECT_EQ(series.ScanCount, 3u);
  StartStop().click();
  ASSERT_TRUE(WaitFor([&] { return !m_Manager->RunUnderWay(); }));
  EXPECT_EQ(panel.StatusTexts(), waiting);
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
  m_Window->close();
  EXPECT_EQ(asked, "UnsavedWorkbookQuestion");
  book.Close();
}

TEST(MoveXmlFrm, TheBoxTakesTheSwitchOnShowOkStoresItAndEscapeDoesNot) {
  EnsureQApplication();
  bool removeOnExit = false;
  TMoveXmlFrm dialog(removeOnExit);
  EXPECT_EQ(dialog.windowTitle(), "XML Files");
  QCheckBox& box = *dialog.findChild<QCheckBox*>("RemoveXmlOnExit");
  EXPECT_EQ(box.text(), "Remove XML Files on Exit");

  const struct {
    bool before;
    bool ticked;
    bool ok;
    bool after;
  } cases[] = {{false, true, false, false},
               {false, true, true, true},
               {true, false, false, true},
               {true, false, true, false},
               {true, true, true, true}};
  for (const auto& c : cases) {
    // The dialog is used again: its box shows the switch as it is at each showing.
    removeOnExit = c.before;
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    EXPECT_EQ(box.isChecked(), c.before);
    box.setChecked(c.ticked);
    if (c.ok)
      dialog.findChild<QPushButton*>("OkBtn")->click();
    else
      QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), c.ok ? QDialog::Accepted : QDialog::Rejected);
    EXPECT_EQ(removeOnExit, c.after) << c.before << c.ticked << c.ok;
  }
}

// The XML files of the settings folder, by name, and the "oldxmlfiles_" folders beside them.
std::pair<std::set<std::string>, std::vector<std::filesystem::path>> XmlFilesAndStores(
    const std::filesystem::path& folder) {
  std::set<std::string> files;
  std::vector<std::filesystem::path> stores;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_directory() && name.starts_with("oldxmlfiles_")) stores.push_back(entry.path());
    if (entry.is_regular_file() && QString::fromStdString(name).endsWith(".xml", Qt::CaseInsensitive))
      files.insert(name);
  }
  return {files, stores};
}

TEST_F(MainWindowTest, RemoveXmlFilesFromTheHelpMenuMakesTheCloseMoveTheSettingsFilesAway) {
  Start();
  WriteBytes(m_SettingsDir / "Mine_DeviceList.Xml", "<DeviceList/>");
  QAction& item = *m_Window->findChild<QAction*>("RemoveXmlAction");
  EXPECT_FALSE(item.isCheckable());

  // Escape leaves the switch off; OK with the box ticked turns it on; the next opening shows it on.
  const auto answer = [&](bool tick, bool ok) {
    bool shownChecked = false;
    bool answered = false;
    AnswerNextModal<TMoveXmlFrm>([&, tick, ok](TMoveXmlFrm* dialog) {
      shownChecked = dialog->RemoveOnExit()->isChecked();
      dialog->RemoveOnExit()->setChecked(tick);
      if (ok)
        dialog->findChild<QPushButton*>("OkBtn")->click();
      else
        QTest::keyClick(dialog, Qt::Key_Escape);
      answered = true;
    });
    item.trigger();
    EXPECT_TRUE(answered);
    return shownChecked;
  };
  EXPECT_FALSE(answer(true, false));
  EXPECT_FALSE(m_Services->Options().RemoveXmlFilesOnExit);
  EXPECT_FALSE(answer(true, true));
  EXPECT_TRUE(m_Services->Options().RemoveXmlFilesOnExit);
  EXPECT_TRUE(answer(true, false));
  EXPECT_TRUE(m_Services->Options().RemoveXmlFilesOnExit);

  // Loading an experiment reads the options anew: the switch of this run stays.
  m_Window->Settings()->LoadApplicationSettings(m_SettingsDir / "New Experiment.ses.xml");
  EXPECT_TRUE(m_Services->Options().RemoveXmlFilesOnExit);

  m_Window->close();
  const auto [left, stores] = XmlFilesAndStores(m_SettingsDir);
  EXPECT_TRUE(left.empty()) << *left.begin();
  ASSERT_EQ(stores.size(), 1u);
  const auto [moved, inner] = XmlFilesAndStores(stores[0]);
  for (const char* name : {"appsettings.xml", "New Experiment.ses.xml", "Mine_DeviceList.Xml"})
    EXPECT_EQ(moved.count(name), 1u) << name;
  EXPECT_EQ(ReadBytes(stores[0] / "Mine_DeviceList.Xml"), "<DeviceList/>");
}

// The board refuses the next scan, saying its previous one still runs. Once: the scan is asked for
// again and measuring goes on. Twice in a row: the board is left out, and with no other board measuring
// stops, the window shows it, and the user is told which spectrometer and why in a note that does not
// wait.
TEST_F(MainWindowTest, AScanTheBoardRefusesIsAskedForAgainAndAStopIsTold) {
  usbemu::EmulatedUsbDevice& usb = Plug("REFUSE001");
  Start();
  auto* device = dynamic_cast<THWDevice*>(m_Manager->FindDeviceBySerial("REFUSE001"));
  ASSERT_NE(device, nullptr);
  StartStop().click();
  ASSERT_TRUE(WaitFor([&] { return m_Rounds >= 2; })) << device->MeasuringState();
  ASSERT_EQ(m_Manager->ScanMode(), kScanModeContinuous);

  const auto refusal = boardemu::Fault::NegativeAnswer(quorix::command::kSetStartMeasurement, 5);
  usb.Board().InjectFault(refusal);
  const int rounds = m_Rounds;
  ASSERT_TRUE(WaitFor([&] { return m_Rounds >= rounds + 3; })) << device->MeasuringState();
  EXPECT_NE(device->MeasuringState().find("scans the library refused 1 (last: OSP_Measure -5)"), std::string::npos)
      << device->MeasuringState();
  EXPECT_TRUE(m_Manager->Measuring());
  EXPECT_TRUE(m_Messages->TimedMessages().empty()) << m_Messages->TimedMessages().front().Text;

  usb.Board().InjectFault(refusal.Times(2));
  ASSERT_TRUE(WaitFor([&] { return !m_Manager->Measuring(); })) << device->MeasuringState();
  EXPECT_EQ(StartStop().text(), "Start");
  EXPECT_TRUE(m_Messages->UserMessages().empty()) << m_Messages->UserMessages().front();
  const std::vector<TimedMessage> notes = m_Messages->TimedMessages();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].Text, "Spectrometer " + device->GetFriendlyName() +
                               " (REFUSE001) is left out until the next Start: OSP_Measure answered -5, Result of "
                               "previous measurement not received yet.\nNo spectrometer is left measuring: "
                               "measuring has stopped.");
}

// The status text of a spectrometer's side panel.
std::string PanelStatus(TOSPMain& window, const std::string& serial) {
  QWidget* panel = window.findChild<QWidget*>(QString::fromStdString("dev" + serial));
  QLabel* status = panel != nullptr ? panel->findChild<QLabel*>("StatusLabel") : nullptr;
  return status != nullptr ? status->property("statusHtml").toString().toStdString() : std::string();
}

// Beside a board that measures, one that refuses every scan is left out of the run after its one retry:
// the other measures on round after round, the user is told once in a note that does not wait (no box
// per round, none inside another), the refused board's panel says it is out until the run ends, and the
// next Start asks it again.
TEST_F(MainWindowTest, ABoardThatKeepsRefusingIsLeftOutAndTheOtherMeasuresOn) {
  Plug("MEASURE01");
  usbemu::EmulatedUsbDevice& refusing = Plug("REFUSE002");
  Start();
  auto* measuring = dynamic_cast<THWDevice*>(m_Manager->FindDeviceBySerial("MEASURE01"));
  auto* refused = dynamic_cast<THWDevice*>(m_Manager->FindDeviceBySerial("REFUSE002"));
  ASSERT_NE(measuring, nullptr);
  ASSERT_NE(refused, nullptr);
  StartStop().click();
  ASSERT_TRUE(WaitFor([&] { return m_Rounds >= 2; })) << refused->MeasuringState();

  refusing.Board().InjectFault(
      boardemu::Fault::NegativeAnswer(quorix::command::kSetStartMeasurement, 5).Times(1000000));
  ASSERT_TRUE(WaitFor([&] { return refused->m_LeftOutOfRun; })) << refused->MeasuringState();
  const int32_t refusedScans = refused->m_ScansReceived;
  const int rounds = m_Rounds;
  ASSERT_TRUE(WaitFor([&] { return m_Rounds >= rounds + 20; })) << measuring->MeasuringState();
  EXPECT_TRUE(m_Manager->Measuring());
  EXPECT_EQ(StartStop().text(), "Stop");
  EXPECT_EQ(refused->m_ScansReceived, refusedScans) << "not asked again in this run";
  // Started once and asked once more, then no more.
  EXPECT_NE(refused->MeasuringState().find(
                "scans the library refused 1 (last: OSP_Measure -5), last start failed: OSP_Measure -5"),
            std::string::npos)
      << refused->MeasuringState();
  EXPECT_TRUE(WaitFor(
      [&] { return PanelStatus(*m_Window, "REFUSE002").find("Left out of this run") != std::string::npos; }, 3000))
      << PanelStatus(*m_Window, "REFUSE002");
  EXPECT_EQ(PanelStatus(*m_Window, "MEASURE01").find("Left out"), std::string::npos);
  EXPECT_TRUE(m_Messages->UserMessages().empty())
      << m_Messages->UserMessages().size() << " boxes, the first: " << m_Messages->UserMessages().front();
  const std::vector<TimedMessage> notes = m_Messages->TimedMessages();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].Text, "Spectrometer " + refused->GetFriendlyName() +
                               " (REFUSE002) is left out until the next Start: OSP_Measure answered -5, Result of "
                               "previous measurement not received yet.\nThe other spectrometers measure on.");
  EXPECT_EQ(notes[0].Buttons, uint32_t{mbOK}) << "it stays until read";

  // Stop, and Start again once the board answers: both boards measure. The run is over once stopped,
  // and so is the board's place out of it.
  StartStop().click();
  ASSERT_TRUE(WaitFor([&] { return !m_Manager->Measuring(); }));
  EXPECT_FALSE(refused->m_LeftOutOfRun);
  EXPECT_TRUE(WaitFor([&] { return PanelStatus(*m_Window, "REFUSE002").find("Left out") == std::string::npos; }, 3000))
      << "after the stop: " << PanelStatus(*m_Window, "REFUSE002");
  refusing.Board().ClearFaults();
  StartStop().click();
  ASSERT_TRUE(WaitFor([&] { return refused->m_ScansReceived >= 3 && measuring->m_ScansReceived >= 3; }))
      << refused->MeasuringState();
  EXPECT_FALSE(refused->m_LeftOutOfRun);
  EXPECT_TRUE(WaitFor([&] { return PanelStatus(*m_Window, "REFUSE002").find("Left out") == std::string::npos; }, 3000))
      << PanelStatus(*m_Window, "REFUSE002");
  EXPECT_EQ(m_Messages->TimedMessages().size(), 1u);
}

// At the first round the same holds, also when the user asked not to see that error again: Start does
// not turn back without a word.
TEST_F(MainWindowTest, AStartTheOnlyBoardRefusesEndsWithTheReasonToldEvenWithTheErrorSwitchedOff) {
  usbemu::EmulatedUsbDevice& usb = Plug("REFUSE003");
  Start();
  auto* device = dynamic_cast<THWDevice*>(m_Manager->FindDeviceBySerial("REFUSE003"));
  ASSERT_NE(device, nullptr);
  ASSERT_TRUE(TErrorReport().Suppress("OSP_Measure", -5));
  usb.Board().InjectFault(boardemu::Fault::NegativeAnswer(quorix::command::kSetStartMeasurement, 5).Times(1000000));
  StartStop().click();
  ASSERT_TRUE(WaitFor([&] { return !m_Messages->TimedMessages().empty(); })) << device->MeasuringState();
  EXPECT_FALSE(m_Manager->Measuring());
  m_Window->SyncUITimer();
  EXPECT_EQ(StartStop().text(), "Start");
  EXPECT_TRUE(m_Messages->UserMessages().empty()) << m_Messages->UserMessages().front();
  const std::vector<TimedMessage> notes = m_Messages->TimedMessages();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_NE(notes[0].Text.find("(REFUSE003) is left out until the next Start: OSP_Measure answered -5"),
            std::string::npos)
      << notes[0].Text;
  EXPECT_NE(notes[0].Text.find("measuring has stopped"), std::string::npos) << notes[0].Text;
}

// File > Select Spectrometers is a "USER ACTION" line of the log, as every command of the main window, and so is
// the dialog's Cancel that closes it.
TEST_F(MainWindowTest, SelectSpectrometersIsAUserActionOfTheLog) {
  Start();
  DebugLogCapture log;
  bool answered = false;
  AnswerNextModal<TSpectrometerSelectionFrm>([&](TSpectrometerSelectionFrm* dialog) {
    ASSERT_TRUE(WaitFor([&] { return !dialog->Busy(); }));
    dialog->findChild<QPushButton*>("CancelBtn")->click();
    answered = true;
  });
  auto* select = m_Window->findChild<QAction*>("SelectSpectrometersAction");
  ASSERT_NE(select, nullptr);
  select->trigger();
  ASSERT_TRUE(answered);
  const std::string text = log.Text();
  const size_t opened = text.find("USER ACTION: SELECT SPECTROMETERS CLICKED\n");
  ASSERT_NE(opened, std::string::npos) << text;
  EXPECT_NE(text.find("USER ACTION: SELECT SPECTROMETERS CANCEL CLICKED\n", opened), std::string::npos) << text;
}

// The presses of the Start/Stop button the debug log names, in order ("START", "STOP").
std::vector<std::string> StartStopPresses(const std::string& log) {
  std::vector<std::string> presses;
  static const std::regex press(R"(USER ACTION: (START|STOP) button clicked)");
  for (std::sregex_iterator it(log.begin(), log.end(), press), end; it != end; ++it) presses.push_back((*it)[1]);
  return presses;
}

// A double click on Start with two boards shut except while measuring: the second press comes while the first
// board's shutter settles. From the first press the button (the quick-access one, F2's action) reads Stop, while
// the window still waits for the first round to hear of measuring; the second press is the Stop it reads, named
// so in the log, and ends the start at once: a third press right after it starts anew and measures.
TEST_F(MainWindowTest, ADoubleClickOnStartWithShutteredBoardsStopsTheStartItBegan) {
  Plug("SHUT00001");
  Plug("SHUT00002");
  Start();
  for (const char* serial : {"SHUT00001", "SHUT00002"}) {
    auto* device = dynamic_cast<THWDevice*>(m_Manager->FindDeviceBySerial(serial));
    ASSERT_NE(device, nullptr) << serial;
    device->ShutExceptWhenMeasuring = true;
  }
  struct TMeasuringEvents {
    int Count = 0;
    void Changed(void*) { ++Count; }
  } told;
  TDelegateList::AddNotify(m_Manager->OnMeasuringChanged, TNotifyEvent(&told, &TMeasuringEvents::Changed));
  auto* key = m_Window->findChild<QAction*>("StartStopKey");
  auto* quickAccess = m_Window->findChild<QToolButton*>("QATStartStopBtn");
  ASSERT_NE(key, nullptr);
  ASSERT_NE(quickAccess, nullptr);
  const auto captions = [&] {
    return StartStop().text().toStdString() + "/" + quickAccess->text().toStdString() + "/" + key->text().toStdString();
  };
  const auto press = [&] { QTest::mouseClick(&StartStop(), Qt::LeftButton, {}, QPoint(4, StartStop().height() / 2)); };
  DebugLogCapture log;
  struct TSeen {
    std::string Settling, Stopped;
    int Told = -1;
    bool Again = false;
  };
  auto seen = std::make_shared<TSeen>();
  QMetaObject::invokeMethod(
      m_Window.get(),
      [&, seen] {
        seen->Settling = captions();
        seen->Told = told.Count;
        press();
        seen->Stopped = captions();
        QMetaObject::invokeMethod(
            m_Window.get(),
            [&, seen] {
              press();
              seen->Again = true;
            },
            Qt::QueuedConnection);
      },
      Qt::QueuedConnection);
  press();
  ASSERT_TRUE(WaitFor([&] { return !seen->Settling.empty(); }))
      << "the second press did not come while the shutter settled";
  EXPECT_EQ(seen->Settling, "Stop/Stop/Stop") << "a start under way reads Stop";
  EXPECT_EQ(seen->Told, 0) << "the window hears of measuring with the first round, not before";
  EXPECT_EQ(seen->Stopped, "Start/Start/Start");
  ASSERT_TRUE(WaitFor([&] { return seen->Again; }));
  ASSERT_TRUE(WaitFor([&] { return m_Rounds >= 2; })) << "the third press did not start measuring";
  EXPECT_EQ(captions(), "Stop/Stop/Stop");
  press();
  EXPECT_FALSE(m_Manager->RunUnderWay());
  EXPECT_EQ(captions(), "Start/Start/Start");
  EXPECT_EQ(StartStopPresses(log.Text()), (std::vector<std::string>{"START", "STOP", "START", "STOP"}));
  TDelegateList::RemoveNotify(m_Manager->OnMeasuringChanged, TNotifyEvent(&told, &TMeasuringEvents::Changed));
}

// The main window closed in a step delay whose step set the board's integration time, with a press of Start/Stop
// arriving in the close's own stop (giving the board its time back lets events through): the press is the last the
// window takes, and no run begins after the close; the board is back at the user's time.
TEST_F(MainWindowTest, APressInTheClosesOwnStopBeginsNoRunAfterIt) {
  Plug("CLOSE0001");
  Start();
  auto* board = dynamic_cast<THWDevice*>(m_Manager->FindDeviceBySerial("CLOSE0001"));
  ASSERT_NE(board, nullptr);
  board->SetIntegrationTime(50);
  OptionsRecordType& options = m_Services->Options();
  options.DelaysEnabled = true;
  options.DelaysIncludeIntegrationTime = true;
  options.DelaysNrSteps = 1;
  // Far longer than the test: the close comes in it.
  options.DelaySteps[0] = {600000, 20.0f, 1};
  options.DelaysUseLoops = true;
  options.DelaysInfiniteLoops = true;
  StartStop().click();
  ASSERT_TRUE(WaitFor([&] { return m_Manager->DelayTimerRunning(); })) << "the run did not reach its step delay";
  ASSERT_FLOAT_EQ(board->GetIntegrationTime(), 20.0f) << "the step set its time";
  DebugLogCapture log;
  bool pressedInTheClose = false;
  QMetaObject::invokeMethod(
      m_Window.get(),
      [&] {
        pressedInTheClose = m_Window->isVisible();
        StartStop().click();
      },
      Qt::QueuedConnection);
  m_Window->close();
  ASSERT_TRUE(pressedInTheClose) << "the press did not arrive in the close";
  EXPECT_EQ(StartStopPresses(log.Text()), std::vector<std::string>{"START"}) << "the press read Start in the stop";
  const int rounds = m_Rounds;
  QElapsedTimer pumped;
  pumped.start();
  while (pumped.elapsed() < 300) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_FALSE(m_Manager->RunUnderWay()) << "a run began after the close";
  EXPECT_EQ(m_Rounds, rounds);
  EXPECT_FLOAT_EQ(board->GetIntegrationTime(), 50.0f);
}

// The main window has closed, yet something still holds the program (here a window that stays open):
// a signal ends it, and what was still open goes with it.
TEST(EndSignalsTest, ASignalAfterTheMainWindowClosedEndsTheProgram) {
  EnsureQApplication();
  // As in the program, whose end is its own; no Quit of Qt's is left queued for the tests after this one.
  QApplication::setQuitOnLastWindowClosed(false);
  struct TRestore {
    ~TRestore() { QApplication::setQuitOnLastWindowClosed(true); }
  } restore;
  QWidget main;
  main.show();
  QPointer<QWidget> note = new QWidget;
  note->setAttribute(Qt::WA_DeleteOnClose);
  note->show();
  const TEndSignals endSignals(main);
  ASSERT_TRUE(endSignals.Installed());
  main.close();
  ASSERT_TRUE(note->isVisible());
  QTimer::singleShot(0, [] { ::raise(SIGTERM); });
  bool ended = true;
  // Only ends a test that failed; gone with the test.
  QTimer deadline;
  deadline.setSingleShot(true);
  QObject::connect(&deadline, &QTimer::timeout, [&ended] {
    ended = false;
    QCoreApplication::exit(1);
  });
  deadline.start(20000);
  EXPECT_EQ(QApplication::exec(), 0);
  EXPECT_TRUE(ended) << "the signal did not end the program";
  EXPECT_TRUE(note.isNull() || !note->isVisible()) << "the window still open did not go with the program";
  delete note.data();
}

// A wait of the program's own (a multiplexer's step delay, a move, a switch's answer: all wait through the
// pumped wait) gives up at the signal rather than hold the end for as long as it is bounded; the end is
// taken back with the signals' handling when it goes before the end has begun.
TEST(EndSignalsTest, ASignalEndsAWaitOfTheProgramsOwn) {
  EnsureQApplication();
  QApplication::setQuitOnLastWindowClosed(false);
  struct TRestore {
    ~TRestore() { QApplication::setQuitOnLastWindowClosed(true); }
  } restore;
  // Not left over from an end of a test before, a signal's or a program's end (EndProgram).
  ASSERT_FALSE(TNestedWait::EndAsked());
  QWidget main;
  main.show();
  {
    const TEndSignals endSignals(main);
    ASSERT_TRUE(endSignals.Installed());
    QTimer::singleShot(0, [] { ::raise(SIGTERM); });
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(WaitProcessingMessagesUntil([] { return false; }, 120000));
    EXPECT_LT(clock.elapsed(), 10000) << "the wait held the end";
    EXPECT_TRUE(TNestedWait::EndAsked());
    // Once the end has come, a wait does not begin.
    clock.restart();
    WaitProcessingMessages(120000);
    EXPECT_LT(clock.elapsed(), 10000);
  }
  EXPECT_FALSE(TNestedWait::EndAsked());
}

}  // namespace
}  // namespace lumetra8::test
