#include "main/MainWindow.h"

#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QDockWidget>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

#include <cstring>
#include <optional>
#include <utility>

#include "main/AboutBox.h"
#include "main/ApplicationPager.h"
#include "main/AppSession.h"
#include "main/CheckForUpdateFrm.h"
#include "spectrum/ConvertFileFrm.h"
#include "spectrum/ConverterFrm.h"
#include "files/excel/ExcelShared.h"
#include "main/ReportIssueFrm.h"
#include "main/WelcomeFrm.h"
#include "main/ApplicationSettings.h"
#include "SharedSource/DebugLog.h"
#include "SharedSource/GuiHelpers.h"
#include "SharedSource/NestedWait.h"
#include "devices/DeviceManager.h"
#include "main/HostApplications.h"
#include "main/MainProgramServices.h"
#include "main/MaintenanceFiles.h"
#include "main/OspToolBarButton.h"
#include "devices/ScopeDeviceBase.h"
#include "main/SmallDialogs.h"
#include "main/SpectrometerSelectionFrm.h"
#include "SharedSource/QtText.h"
#include "SharedSource/UserMessages.h"
#include "spectrum/WorkbookSaving.h"
#include "host/NorPlugInForm.h"
#include "host/PlugInManager.h"
#include "profile/UserProfile.h"
#include "spectrum/WorkbookSaving.h"
#include "quorix.h"

namespace lumetra8 {

namespace {

// How a spectrometer is named in the sync-master menu: its friendly name, or its serial when it has
// none (a nameless item could not be told from another). An "&" in the name is shown, not taken for a
// shortcut.
QString MasterItemName(const TDeviceBase& device) {
  std::string name = device.FriendlyNameText();
  if (name.empty()) name = device.Serial();
  return QString::fromStdString(name).replace(QLatin1Char('&'), QStringLiteral("&&"));
}

// Takes the one press of `key` that reaches `menu` before the event loop runs again, and the repeats of
// that key while it is held; lets every other key through. A menu opened on the ShortcutOverride of Alt
// and its letter gets the same press next (an open menu takes every key), where the letter would choose
// the menu's item of that letter; so would each repeat of the key held past the keyboard's repeat delay.
// An X server's repeat comes as a release and at once a press of the same time, which Qt marks a repeat
// only when it reads both together; the press of a key pressed again comes later than its release.
class TOpeningKeyEater final : public QObject {
 public:
  TOpeningKeyEater(QMenu& menu, QKeyCombination key) : QObject(&menu), m_Key(key) {
    menu.installEventFilter(this);
    connect(&menu, &QMenu::aboutToHide, this, [this] { Done(); });
    // The press follows its ShortcutOverride at once: one that never comes is not waited for.
    QTimer::singleShot(0, this, [this] {
      if (!m_Held) Done();
    });
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (m_Done || (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease)) return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    const bool ofTheKey = key->key() == m_Key.key();
    // The key's release just before, if this is its press.
    const std::optional<quint64> releasedAt = std::exchange(m_ReleasedAt, std::nullopt);
    if (event->type() == QEvent::KeyRelease) {
      if (ofTheKey) m_ReleasedAt = key->timestamp();
      return false;
    }
    if (!m_Held) {
      m_Held = key->keyCombination() == m_Key;
      if (!m_Held) Done();
      return m_Held;
    }
    if (ofTheKey && (key->isAutoRepeat() || key->timestamp() == releasedAt)) return true;
    // Another key, or the key pressed anew.
    Done();
    return false;
  }

 private:
  void Done() {
    m_Done = true;
    deleteLater();
  }

  const QKeyCombination m_Key;
  bool m_Held = false;  // its press taken: what follows of the key are its repeats
  bool m_Done = false;
  std::optional<quint64> m_ReleasedAt;  // the time of the key's release when that was the last key event
};

}  // namespace

TOSPMain::TOSPMain(TMainProgramServices& services, TMainWindowParts parts)
    : m_Services(services), m_Parts(std::move(parts)) {
  setObjectName(QStringLiteral("OSPMain"));
  BuildWindow();
}

TOSPMain::~TOSPMain() {
  FormClose();
  // The application manager subscribes to the device manager: it goes before the device manager's exit.
  TPlugInManager::DestroyInstance();
  if (m_Parts.FreeUsbComponent) m_Parts.FreeUsbComponent();
}

QAction* TOSPMain::AddScanMode(const QString& caption, const QString& name, int32_t mode) {
  QAction* item = m_ScanMenu->addAction(caption);
  item->setObjectName(name);
  item->setCheckable(true);
  item->setData(mode);
  connect(item, &QAction::triggered, this, [this, item] { SetScanModeClick(item); });
  return item;
}

void TOSPMain::BuildWindow() {
  setWindowTitle(QStringLiteral("Lumetra 8"));
  resize(1200, 800);

  // The pager: every docked application window is a page.
  m_Pager = new TApplicationPager(this);
  setCentralWidget(m_Pager);

  BuildLeftPanel();

  // Home toolbar.
  auto* home = addToolBar(tr("Home"));
  home->setObjectName(QStringLiteral("HomeToolBar"));
  home->setMovable(false);
  m_HomeBar = home;
  BuildStartStopButton(home);
  BuildMeasureButtons(home);
  BuildIndicatorsButton(home);

  BuildRibbonMenuItems();
  BuildApplicationsToolBar();
  BuildQuickAccessToolBar(home);
  BuildRibbonLogo(home);

  BuildFileMenu();
  // View menu: arrangement of the application windows.
  QMenu* view = menuBar()->addMenu(tr("&View"));
  BuildHelpMenu();
  BuildViewMenu(view);

  qApp->installEventFilter(this);

  m_DeleteOldLogs.setInterval(100);
  m_DeleteOldLogs.setSingleShot(true);
  connect(&m_DeleteOldLogs, &QTimer::timeout, this, [this] { DeleteOldLogsTimer(); });
}

void TOSPMain::BuildLeftPanel() {
  // Left panel: the experiment panel above the device side panels.
  auto* dock = new QDockWidget(tr("Spectrometers"), this);
  m_LeftDock = dock;
  dock->setObjectName(QStringLiteral("LeftPanel"));
  dock->setFeatures(QDockWidget::NoDockWidgetFeatures);
  m_LeftPanel = new QWidget(dock);
  m_LeftLayout = new QVBoxLayout(m_LeftPanel);
  m_LeftLayout->setContentsMargins(2, 2, 2, 2);
  dock->setWidget(m_LeftPanel);
  dock->setMinimumWidth(280);
  addDockWidget(Qt::LeftDockWidgetArea, dock);
}

void TOSPMain::BuildStartStopButton(QToolBar* home) {
  m_StartStop = new QToolButton(home);
  m_StartStop->setObjectName(QStringLiteral("StartStopBtn"));
  m_StartStop->setText(tr("Start"));
  m_StartStop->setToolTip(tr("Start/Stop all spectrometers"));
  BuildStartStopKey();
  m_StartStop->setPopupMode(QToolButton::MenuButtonPopup);
  m_ScanMenu = new QMenu(m_StartStop);
  m_ScanMenu->setObjectName(QStringLiteral("ScanModeMenu"));
  m_Single = AddScanMode(tr("Single Measurement"), QStringLiteral("ScanSingle"), kScanModeSingle);
  m_Continuous = AddScanMode(tr("Continuous"), QStringLiteral("ScanContinuous"), kScanModeContinuous);
  m_StoreToRam = AddScanMode(tr("Store to Ram"), QStringLiteral("ScanStoreToRam"), kScanModeStoreToRam);
  m_DynamicStoreToRam =
      AddScanMode(tr("Dynamic Store to Ram"), QStringLiteral("ScanDynamicStoreToRam"), kScanModeDynamicStoreToRam);
  m_Libs = AddScanMode(tr("L.I.B.S."), QStringLiteral("ScanLibs"), kScanModeLibs);
  m_Libs->setEnabled(false);
  m_Continuous->setChecked(true);
  m_ScanMenu->addSeparator();
  m_AutoSave = m_ScanMenu->addAction(tr("AutoSave Spectra Enabled"));
  m_AutoSave->setObjectName(QStringLiteral("AutoSaveEnabled"));
  m_AutoSave->setCheckable(true);
  connect(m_AutoSave, &QAction::triggered, this, [this] { AutoSaveClick(); });
  connect(m_ScanMenu, &QMenu::aboutToShow, this, [this] { ScanModeMenuPopup(); });
  m_StartStop->setMenu(m_ScanMenu);
  connect(m_StartStop, &QToolButton::clicked, this, [this] { StartStopBtnClick(); });
  home->addWidget(m_StartStop);
}

void TOSPMain::BuildStartStopKey() {
  // F2 belongs to the window, not to the button: every caption the button is given (Start, Stop)
  // replaces the button's shortcut with the caption's mnemonic. It is taken wherever the user works
  // beside the main window (the chart, the left panel, a docked page, an application window of its
  // own); windows of another kind keep the key for themselves.
  m_StartStopKey = new QAction(this);
  m_StartStopKey->setObjectName(QStringLiteral("StartStopKey"));
  m_StartStopKey->setShortcut(QKeySequence(Qt::Key_F2));
  m_StartStopKey->setShortcutContext(Qt::ApplicationShortcut);
  m_StartStopKey->setEnabled(false);
  addAction(m_StartStopKey);
  connect(m_StartStopKey, &QAction::triggered, this, [this] {
    if (m_StartStop->isEnabled()) StartStopBtnClick();
  });
  connect(qApp, &QGuiApplication::focusWindowChanged, this, [this](QWindow* focus) {
    const QWidget* window = nullptr;
    for (QWidget* candidate : QApplication::topLevelWidgets())
      if (focus != nullptr && candidate->windowHandle() == focus) window = candidate;
    m_StartStopKey->setEnabled(TakesStartStopKey(window));
  });
}

bool TOSPMain::TakesStartStopKey(const QWidget* window) const {
  if (window == nullptr) return false;
  if (window == this || qobject_cast<const TNorPlugInForm*>(window) != nullptr) return true;
  // A tool window that goes with the main window (a quick editor of the left panel).
  return window->windowType() == Qt::Tool && window->parentWidget() != nullptr &&
         window->parentWidget()->window() == this;
}

void TOSPMain::BuildMeasureButtons(QToolBar* home) {
  const auto addButton = [&](const QString& caption, const QString& name, const QString& hint, auto handler) {
    auto* button = new QToolButton(home);
    button->setObjectName(name);
    button->setText(caption);
    button->setToolTip(hint);
    connect(button, &QToolButton::clicked, this, handler);
    home->addWidget(button);
    return button;
  };
  addButton(tr("Single"), QStringLiteral("SingleBtn"), tr("Single Scanning Mode"), [this] { SingleScanClick(); });
  addButton(tr("Dark"), QStringLiteral("DarkBtn"), tr("Save the dark measurement for all spectrometers"),
            [this] { SaveAllDarkClick(); });
  addButton(tr("Reference"), QStringLiteral("ReferenceBtn"), tr("Save the reference measurement for all spectrometers"),
            [this] { SaveAllReferenceClick(); });
  addButton(tr("Auto Configure"), QStringLiteral("AutoConfigureBtn"),
            tr("Autoconfigure the integration time for all spectrometers"), [this] { AutoConfigureAllClick(); });
  m_SyncMaster = new QToolButton(home);
  m_SyncMaster->setObjectName(QStringLiteral("SyncMasterBtn"));
  m_SyncMaster->setText(tr("No Sync"));
  m_SyncMaster->setToolTip(tr("Assign which spectrometer is the master in a synchronized setup"));
  m_SyncMaster->setPopupMode(QToolButton::InstantPopup);
  m_SyncMenu = new QMenu(m_SyncMaster);
  m_SyncMenu->setObjectName(QStringLiteral("SyncMasterMenu"));
  m_SyncMaster->setMenu(m_SyncMenu);
  m_SyncMaster->setEnabled(false);
  home->addWidget(m_SyncMaster);
  addButton(tr("Options"), QStringLiteral("OptionsBtn"), tr("Set program options"), [this] { ShowOptions(); });
  BuildToolsButton(home);
}

void TOSPMain::BuildIndicatorsButton(QToolBar* home) {
  m_IndicatorsButton = new QToolButton(home);
  m_IndicatorsButton->setObjectName(QStringLiteral("IndicatorsBtn"));
  m_IndicatorsButton->setText(tr("Set Panel Indicators"));
  m_IndicatorsButton->setPopupMode(QToolButton::InstantPopup);
  m_IndicatorMenu = new QMenu(m_IndicatorsButton);
  int tag = 0;
  for (const QString& caption : {tr("Progress Bar"), tr("Scan Counter"), tr("Detector Temp and Setpoint")}) {
    QAction* item = m_IndicatorMenu->addAction(caption);
    item->setCheckable(true);
    item->setChecked(true);
    item->setData(tag++);
    connect(item, &QAction::triggered, this, [this, item] { IndicatorChangeClick(item); });
  }
  m_IndicatorsButton->setMenu(m_IndicatorMenu);
  home->addWidget(m_IndicatorsButton);
}

void TOSPMain::BuildFileMenu() {
  // With the menu open, the underlined key of an item chooses it (N, L, S, 7, C, T).
  QMenu* file = menuBar()->addMenu(tr("&File"));
  file->setObjectName(QStringLiteral("FileMenu"));
  file->addAction(tr("&New Experiment"), this, [this] { NewExperimentClick(); })
      ->setObjectName(QStringLiteral("NewExperimentAction"));
  file->addAction(tr("&Load Experiment"), this, [this] { LoadExperimentClick(); })
      ->setObjectName(QStringLiteral("LoadExperimentAction"));
  file->addAction(tr("&Save Experiment"), this, [this] { SaveExperimentClick(); })
      ->setObjectName(QStringLiteral("SaveExperimentAction"));
  QAction* select = file->addAction(tr("Select Spectrometers"), this, [this] { SelectSpectrometersClick(); });
  select->setObjectName(QStringLiteral("SelectSpectrometersAction"));
  QAction* convertNor7 =
      file->addAction(tr("Convert from Lumetra &7 to Lumetra 8"), this, [this] { ConvertNor7Click(); });
  convertNor7->setObjectName(QStringLiteral("ConvertNor7Action"));
  convertNor7->setToolTip(tr("Convert multiple spectra to the new format"));
  QMenu* convert = file->addMenu(tr("&Convert File To"));
  convert->setObjectName(QStringLiteral("ConvertFileMenu"));
  convert->menuAction()->setObjectName(QStringLiteral("ConvertFileAction"));
  convert->setToolTip(tr("Convert a spectrum to other formats"));
  const struct {
    const char* caption;
    const char* name;
    TConvertTarget target;
  } targets[] = {{"ASCII", "ConvertAsciiAction", TConvertTarget::Ascii},
                 {"Excel", "ConvertExcelAction", TConvertTarget::Excel},
                 {"JCAMP (DX)", "ConvertJcampAction", TConvertTarget::Jcamp},
                 {"GRAMS (SPC)", "ConvertGramsAction", TConvertTarget::Grams}};
  for (const auto& t : targets) {
    QAction* item = convert->addAction(tr(t.caption), this, [this, target = t.target] { ConvertFileClick(target); });
    item->setObjectName(QString::fromLatin1(t.name));
    if (t.target == TConvertTarget::Excel) item->setEnabled(IsExcelAvailable());
  }
  QAction* plugInTools = file->addAction(tr("&Tools for Plug In Accessories"), this, [this] { ShowPlugInTools(); });
  plugInTools->setObjectName(QStringLiteral("PlugInToolsAction"));
  plugInTools->setToolTip(tr("Utilities to install plug-in applications"));
  file->addSeparator();
  QAction* about = file->addAction(tr("&About"), this, [this] { AboutClick(); });
  about->setObjectName(QStringLiteral("FileAboutAction"));
  about->setToolTip(tr("Show info about your hardware and software environment"));
  QAction* exit = file->addAction(tr("E&xit"), this, [this] { close(); });
  exit->setObjectName(QStringLiteral("ExitAction"));
  exit->setToolTip(tr("Exits the application"));
  file->setToolTipsVisible(true);
}

void TOSPMain::BuildHelpMenu() {
  QMenu* help = menuBar()->addMenu(tr("&Help"));
  help->setObjectName(QStringLiteral("HelpMenu"));
  m_HelpMenu = help;
  AddHelpLinks(help);
  const auto addHelp = [&](const QString& caption, const char* name, auto handler) {
    help->addAction(caption, this, handler)->setObjectName(QLatin1String(name));
  };
  addHelp(tr("&About Lumetra"), "AboutAction", [this] { AboutClick(); });
  addHelp(tr("Check for &Update"), "CheckForUpdateAction", [this] { CheckForUpdateClick(); });
  addHelp(tr("&Release Notes"), "ReleaseNotesAction", [this] { ShowReleaseNotes(); });
  addHelp(tr("Error Suppressing Settings"), "ErrorSuppressionAction", [this] { ErrorSuppressionClick(); });
  addHelp(tr("Report Issue"), "ReportIssueAction", [this] { ReportIssueClick(); });
  QAction* removeXml = help->addAction(tr("Re&move XML Files"), this, [this] { RemoveXmlFilesClick(); });
  removeXml->setObjectName(QStringLiteral("RemoveXmlAction"));
}

void TOSPMain::BuildViewMenu(QMenu* view) {
  view->setObjectName(QStringLiteral("ViewMenu"));
  view->addAction(tr("Tile Horizontally"), this, [this] { TileHorizontallyClick(); })
      ->setObjectName(QStringLiteral("TileHorizontallyAction"));
  view->addAction(tr("Tile Vertically"), this, [this] { TileVerticallyClick(); })
      ->setObjectName(QStringLiteral("TileVerticallyAction"));
  view->addAction(tr("Tile in Grid"), this, [this] { TileInGridClick(); })
      ->setObjectName(QStringLiteral("TileInGridAction"));
  view->addAction(tr("Dock All"), this, [this] { DockAllClick(); })->setObjectName(QStringLiteral("DockAllAction"));
}

// ---- the Home row's and the menus' handlers -------------------------------------------------------------

void TOSPMain::SaveAllDarkClick() {
  WriteDebugLog("USER ACTION: SAVE ALL DARK CLICKED");
  GetDeviceManager().Ask({TRunCommand::SaveDark});
}

void TOSPMain::SaveAllReferenceClick() {
  WriteDebugLog("USER ACTION: SAVE ALL REFERENCE CLICKED");
  GetDeviceManager().Ask({TRunCommand::SaveReference});
}

void TOSPMain::AutoConfigureAllClick() {
  WriteDebugLog("USER ACTION: AUTO CONFIGURE ALL BUTTON CLICKED");
  GetDeviceManager().Ask({TRunCommand::AutoConfigure});
}

void TOSPMain::NewExperimentClick() {
  if (m_Session) m_Session->NewExperiment();
}

void TOSPMain::LoadExperimentClick() {
  if (m_Session) m_Session->ShowLoadDialog();
}

void TOSPMain::SaveExperimentClick() {
  WriteDebugLog("USER ACTION: SAVE EXPERIMENT CLICKED");
  if (m_Session) m_Session->ShowSaveDialog();
}

void TOSPMain::SelectSpectrometersClick() {
  WriteDebugLog("USER ACTION: SELECT SPECTROMETERS CLICKED");
  if (!m_Settings) return;
  // Chosen with the run ended, which goes on after it on the spectrometers chosen: a press while the dialog is
  // open is a Stop of that run.
  GetDeviceManager().Ask({TRunCommand::SelectSpectrometers, 0, {}, [this] {
                            TSpectrometerSelectionFrm dialog(*m_Settings, this);
                            dialog.exec();
                          }});
}

void TOSPMain::AboutClick() {
  WriteDebugLog("USER ACTION: ABOUT CLICKED");
  ShowAbout();
}

void TOSPMain::CheckForUpdateClick() {
  WriteDebugLog("USER ACTION: CHECK FOR UPDATE CLICKED");
  if (m_Update != nullptr) m_Update->exec();
}

void TOSPMain::ErrorSuppressionClick() {
  TEditErrorReportingForm editor(platform::SettingsDir() / "Errors.ini", this);
  editor.FormShow();
  editor.exec();
}

void TOSPMain::ReportIssueClick() {
  if (m_Report != nullptr) m_Report->show();
}

void TOSPMain::RemoveXmlFilesClick() {
  WriteDebugLog("USER ACTION: REMOVE XML FILES CLICKED");
  TMoveXmlFrm dialog(m_Services.Options().RemoveXmlFilesOnExit, this);
  dialog.exec();
}

void TOSPMain::TileHorizontallyClick() {
  WriteDebugLog("USER ACTION: TILE HORIZONTAL BUTTON CLICKED");
  TPlugInManager::GetInstance().ArrangeStacked();
}

void TOSPMain::TileVerticallyClick() {
  WriteDebugLog("USER ACTION: TILE VERTICAL BUTTON CLICKED");
  TPlugInManager::GetInstance().ArrangeSideBySide();
}

void TOSPMain::TileInGridClick() {
  WriteDebugLog("USER ACTION: TILE BUTTON CLICKED");
  TPlugInManager::GetInstance().ArrangeGrid();
}

void TOSPMain::DockAllClick() {
  WriteDebugLog("USER ACTION: CASCADE BUTTON CLICKED");
  TPlugInManager::GetInstance().DockAll();
}

void TOSPMain::Create() {
  if (m_Created) return;
  m_Created = true;
  LoadRibbonLogo();
  m_Services.Window = this;
  TDeviceManager& manager = GetDeviceManager();
  auto splash = std::make_unique<TWelcomeF>(QStringLiteral("Lumetra 8  %1.%2.%3.%4  %5")
                                                .arg(VersionMajor)
                                                .arg(VersionMinor)
                                                .arg(VersionRelease)
                                                .arg(VersionBuild)
                                                .arg(QString::fromStdString(VersionComment)),
                                            this);
  splash->FormShow();
  WaitProcessingMessages(10);
  setWindowTitle(QStringLiteral("Lumetra 8  %1.%2.%3.%4")
                     .arg(VersionMajor)
                     .arg(VersionMinor)
                     .arg(VersionRelease)
                     .arg(VersionBuild));

  TPlugInManager& applications = TPlugInManager::GetInstance();
  applications.SetTabPager(m_Pager);
  TDelegateList::AddNotify(applications.OnInstallationChanged,
                           TNotifyEvent(this, &TOSPMain::RebuildApplicationButtons));
  m_Report = new TReportIssueFrm(QStringLiteral("%1.%2.%3.%4")
                                     .arg(VersionMajor)
                                     .arg(VersionMinor)
                                     .arg(VersionRelease)
                                     .arg(VersionBuild)
                                     .toStdString(),
                                 this);
  m_Services.IssueLogWake = [this] { TakeIssueLogLines(); };

  m_HostApplications = std::make_unique<THostApplications>(applications);
  m_Session = new TAppSession(m_LeftPanel, m_HostApplications.get());
  m_Session->setObjectName(QStringLiteral("ExperimentPanel"));
  m_Settings = std::make_unique<TXMLApplicationSettings>(*m_Session);
  m_Services.Panel = m_Session;
  m_Services.Settings = m_Settings.get();
  m_Settings->Hooks.SetAutoSaveCount = [](int32_t count) { GetDeviceManager().SetAutoSaveCount(count); };
  m_Settings->Hooks.LoadIssueReport = [this](const std::filesystem::path& file, const std::string& root,
                                             const std::string& path) {
    m_Report->LoadSettingsFromXML(file, root, path);
  };
  m_Settings->Hooks.SaveIssueReport = [this](const std::filesystem::path& file, const std::string& root,
                                             const std::string& path) {
    m_Report->SaveSettingsToXML(file, root, path);
    return true;
  };
  m_Session->WriteDebugReport = [this](const std::filesystem::path& file) {
    if (m_Report->LogChanged()) m_Report->SaveLogAsHtml(file);
  };
  m_Session->ShowIssueReport = [this] { m_Report->show(); };
  if (m_Parts.SpectrometerSettings) m_Services.SpectrometerSettings = m_Parts.SpectrometerSettings;
  TDelegateList::AddValue(m_Settings->AutoSaveChanged, TValueEvent(this, &TOSPMain::AutoSaveChanged));
  m_Settings->Pager = m_Pager;
  const std::filesystem::path folder = platform::SettingsDir(true);
  m_Settings->SetDataFolder(folder.string());
  m_Settings->SampleFilesFolder = platform::ProgramResourceDir();
  m_Settings->LoadApplicationFile(folder / "appsettings.xml");

  m_Update = new TCheckForUpdateFrm(folder / "appsettings.xml",
                                    {VersionMajor, VersionMinor, VersionRelease, VersionBuild}, this);
  m_Update->CheckAtStartup();

  applications.Discover();

  if (m_Parts.MakeDevicePanels) m_DevicePanels = m_Parts.MakeDevicePanels(m_LeftPanel);
  m_LeftLayout->addWidget(m_Session);
  if (m_DevicePanels != nullptr) {
    m_LeftLayout->addWidget(m_DevicePanels, 1);
    if (m_Parts.SetIndicators)
      m_Parts.SetIndicators(m_DevicePanels, {m_Settings->Indicators[TXMLApplicationSettings::ProgressBar],
                                             m_Settings->Indicators[TXMLApplicationSettings::ScanCounter],
                                             m_Settings->Indicators[TXMLApplicationSettings::TECvalues]});
  } else {
    m_LeftLayout->addStretch(1);
  }

  TDelegateList::AddNotify(manager.OnDeviceListChanged, TNotifyEvent(this, &TOSPMain::DeviceListChanged));
  TDelegateList::AddNotify(manager.OnMeasuringChanged, TNotifyEvent(this, &TOSPMain::MeasuringStateChanged));
  TDelegateList::AddNotify(manager.OnStartBegun, TNotifyEvent(this, &TOSPMain::StartBegun));
  TDelegateList::AddValue(manager.OnScanModeChanged, TValueEvent(this, &TOSPMain::ScanModeChanged));
  manager.UpdateDeviceList();

  uintptr_t usbWindow = 0;
  if (m_Parts.MakeUsbComponent)
    usbWindow = m_Parts.MakeUsbComponent(
        this, [this] { UsbArrival(); }, [this] { UsbRemoval(); });

  m_Settings->LoadApplicationSettings(m_Session->ExperimentFilePath());
  WaitProcessingMessages(390);
  manager.AddSimulatedDeviceIfEmpty();
  WaitProcessingMessages(300);
  splash.reset();

  WriteDebugLog(QStringLiteral("Lumetra Version: %1.%2.%3.%4")
                    .arg(VersionMajor)
                    .arg(VersionMinor)
                    .arg(VersionRelease)
                    .arg(VersionBuild)
                    .toStdString());
  char version[16] = {};
  OSP_GetDLLVersion(version);
  version[sizeof version - 1] = '\0';
  WriteDebugLog(std::string("OSP_GetDLLVersion: ") + version);
  // The library keeps one notification window per device: it is the USB component's, so that the main
  // window does not take its notices away.
  if (usbWindow != 0) {
    WriteDebugLog("OSP_Register");
    if (!OSP_Register(usbWindow)) QMessageBox::critical(this, QStringLiteral("Lumetra 8"), tr("Error in OSP_Register"));
  }
  InitMenus();
  UpdateStartStopButton();
  m_SyncTimer.Kick();
}

void TOSPMain::FormShow() {
  m_DynamicStoreToRam->setVisible(false);
  ReadButtonIni();
  UpdateIndicatorMenu();
  if (m_Settings) m_Settings->ReapplyAutoSaveSpectra();
  TPlugInManager::GetInstance().StartApplication(QStringLiteral("Spectrum"), QString(), nullptr);
  if (m_Services.Options().DeleteOldLogs) m_DeleteOldLogs.start();
}

bool TOSPMain::event(QEvent* event) {
  if (event->type() == QEvent::WindowActivate && m_MaximiseOnActivation && m_Created) {
    m_MaximiseOnActivation = false;
    setWindowState(windowState() | Qt::WindowMaximized);
  }
  // The key of one of the window's menus (Alt+F, Alt+V, Alt+H) opens that menu, also while a docked page
  // has a ribbon tab of the same key (the spectrum window's "&File" and "&Home"): two shortcuts of one key
  // would take turns. Taken before any shortcut is looked up, the key is the menu's alone.
  if (event->type() == QEvent::ShortcutOverride && OpenMenuOfKey(*static_cast<QKeyEvent*>(event))) {
    event->accept();
    return true;
  }
  return QMainWindow::event(event);
}

bool TOSPMain::eventFilter(QObject* watched, QEvent* event) {
  // The menus' keys reach the application windows floating over the main window as they reach a page:
  // the user works in them beside the main window, whose menus hold the commands that arrange them.
  if (event->type() == QEvent::ShortcutOverride && watched->isWidgetType()) {
    const QWidget* window = static_cast<QWidget*>(watched)->window();
    if (window != this && qobject_cast<const TNorPlugInForm*>(window) != nullptr && window->parentWidget() == this &&
        OpenMenuOfKey(*static_cast<QKeyEvent*>(event))) {
      event->accept();
      return true;
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

bool TOSPMain::OpenMenuOfKey(const QKeyEvent& key) {
  if (key.modifiers() != Qt::AltModifier) return false;
  const QKeySequence pressed(key.keyCombination());
  for (QAction* menu : menuBar()->actions()) {
    if (!menu->isVisible() || !menu->isEnabled() || QKeySequence::mnemonic(menu->text()) != pressed) continue;
    // Opened without a key of its own: a key sent to the menu bar would be looked up as a shortcut again.
    menuBar()->setActiveAction(menu);
    // The press itself comes next, to the menu now open: it opened the menu and chooses nothing there.
    if (menu->menu() != nullptr) new TOpeningKeyEater(*menu->menu(), key.keyCombination());
    return true;
  }
  return false;
}

void TOSPMain::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange) RetranslateUi();
  QMainWindow::changeEvent(event);
}

void TOSPMain::RetranslateUi() {
  m_StartStop->setToolTip(tr("Start/Stop all spectrometers"));
  m_Single->setText(tr("Single Measurement"));
  m_Continuous->setText(tr("Continuous"));
  m_StoreToRam->setText(tr("Store to Ram"));
  m_DynamicStoreToRam->setText(tr("Dynamic Store to Ram"));
  m_Libs->setText(tr("L.I.B.S."));
  m_AutoSave->setText(tr("AutoSave Spectra Enabled"));
  m_IndicatorsButton->setText(tr("Set Panel Indicators"));
  RetranslateToolBars();
  if (m_Created && !m_Closed)
    UpdateStartStopButton();
  else
    m_StartStop->setText(tr("Start"));
}

void TOSPMain::closeEvent(QCloseEvent* event) {
  // The user may still choose to stay: nothing of the close is done before.
  if (!m_Closed && m_Created && !SettleExperimentBeforeClose(true)) {
    WriteDebugLog("USER ACTION: CLOSING LUMETRA CANCELLED");
    event->ignore();
    return;
  }
  FormClose();
  event->accept();
  emit Closed();
}

namespace {

enum class TAfterFailedSave { SaveElsewhere, CloseWithoutSaving, Stay };

// The experiment could not be written at the close (the reason was said): where it goes now.
TAfterFailedSave AskAfterFailedSave(QWidget* owner, bool mayStay, bool unattended) {
  const QString text = TOSPMain::tr("The experiment was not saved.") + "\n" +
                       (mayStay ? TOSPMain::tr("Save it elsewhere, close without saving it, or cancel the close?")
                                : TOSPMain::tr("Save it elsewhere, or close without saving it?"));
  WriteDebugLog("USER QUESTION: " + text.toStdString());
  // Nobody answers: the answer that replaces nothing; the working state is saved all the same.
  if (unattended) return TAfterFailedSave::CloseWithoutSaving;
  QMessageBox box(QMessageBox::Warning, QStringLiteral("Lumetra 8"), text, QMessageBox::NoButton, owner);
  box.setObjectName(QStringLiteral("ExperimentNotSavedQuestion"));
  box.setTextFormat(Qt::PlainText);
  QPushButton* elsewhere = box.addButton(TOSPMain::tr("Save Elsewhere..."), QMessageBox::AcceptRole);
  elsewhere->setObjectName(QStringLiteral("SaveElsewhereBtn"));
  QPushButton* discard = box.addButton(TOSPMain::tr("Close Without Saving"), QMessageBox::DestructiveRole);
  discard->setObjectName(QStringLiteral("CloseWithoutSavingBtn"));
  QPushButton* stay = nullptr;
  if (mayStay) {
    stay = box.addButton(QMessageBox::Cancel);
    stay->setObjectName(QStringLiteral("CancelBtn"));
  }
  // Enter and Escape lose nothing.
  box.setDefaultButton(elsewhere);
  box.setEscapeButton(stay != nullptr ? static_cast<QAbstractButton*>(stay) : elsewhere);
  box.exec();
  if (box.clickedButton() == discard) return TAfterFailedSave::CloseWithoutSaving;
  if (stay != nullptr && box.clickedButton() == stay) return TAfterFailedSave::Stay;
  return TAfterFailedSave::SaveElsewhere;
}

}  // namespace

bool TOSPMain::SettleExperimentBeforeClose(bool mayStay) {
  if (m_ExperimentSettled || !m_Settings || !m_Session) return true;
  const auto settled = [this] {
    m_ExperimentSettled = true;
    return true;
  };
  // Unasked, the experiment's file stays as it was saved; the working state is saved all the same.
  if (m_Settings->NoExperiment || TNestedWait::EndAsked()) return settled();
  if (m_Services.AskUser("Do you want to save this experiment", TMsgDlgType::Information, mbYes | mbNo) != mbYes)
    return settled();
  if (m_Session->SaveExperiment()) return settled();
  for (;;) {
    // A signal came meanwhile: nobody is there to answer any more.
    if (TNestedWait::EndAsked()) return settled();
    const TAfterFailedSave choice = AskAfterFailedSave(this, mayStay, m_Services.AnswerNo);
    // The question closed by the end, not answered: the answer that replaces nothing.
    if (TNestedWait::EndAsked()) return settled();
    switch (choice) {
      case TAfterFailedSave::SaveElsewhere:
        WriteDebugLog("USER ACTION: SAVE EXPERIMENT ELSEWHERE AT CLOSE");
        if (m_Session->ShowSaveDialog()) return settled();
        break;
      case TAfterFailedSave::CloseWithoutSaving:
        WriteDebugLog("USER ACTION: CLOSE WITHOUT SAVING THE EXPERIMENT");
        return settled();
      case TAfterFailedSave::Stay:
        return false;
    }
  }
}

void TOSPMain::FormClose() {
  if (m_Closed || !m_Created) return;
  m_Closed = true;
  WriteDebugLog("USER ACTION: CLOSING LUMETRA");
  m_SyncTimer.Stop();
  m_DeleteOldLogs.stop();
  TDeviceManager& manager = GetDeviceManager();
  TDelegateList::RemoveValue(manager.OnScanModeChanged, TValueEvent(this, &TOSPMain::ScanModeChanged));
  TDelegateList::RemoveNotify(manager.OnMeasuringChanged, TNotifyEvent(this, &TOSPMain::MeasuringStateChanged));
  TDelegateList::RemoveNotify(manager.OnStartBegun, TNotifyEvent(this, &TOSPMain::StartBegun));
  manager.Ask({TRunCommand::Close});
  TDelegateList::RemoveNotify(manager.OnDeviceListChanged, TNotifyEvent(this, &TOSPMain::DeviceListChanged));
  TDelegateList::RemoveValue(m_Settings->AutoSaveChanged, TValueEvent(this, &TOSPMain::AutoSaveChanged));

  // Asked already when the close came through the window's close; the working state is saved below.
  SettleExperimentBeforeClose(false);
  m_Settings->SaveAll(true);
  const std::filesystem::path dataFolder = m_Settings->DataFolder;
  m_Session->ClosePanel();
  m_Services.Panel = nullptr;
  m_Services.Settings = nullptr;
  m_Settings.reset();
  delete m_DevicePanels;
  m_DevicePanels = nullptr;
  // Its pages hold windows of the applications: they are closed while the applications are there.
  delete m_PlugInTools;
  if (TPlugInManager* applications = TPlugInManager::Instance()) {
    applications->SaveOptions();
    applications->CloseAllForms();
    TDelegateList::RemoveNotify(applications->OnInstallationChanged,
                                TNotifyEvent(this, &TOSPMain::RebuildApplicationButtons));
  }
  DestroyApplicationButtons();
  // The windows that wrote workbooks are gone, their live outputs saved: what nobody saved is offered.
  OfferUnsavedWorkbooks(this, dataFolder, platform::excel::Application::Shared(),
                        [] { return TNestedWait::EndAsked(); });
  if (m_Services.Options().RemoveXmlFilesOnExit) MoveXMLFiles(platform::SettingsDir(), XmlFolderStamp());
  m_Services.IssueLogWake = nullptr;
  // No transfer outlives the window: the workers are aborted and joined now.
  delete m_Update;
  m_Update = nullptr;
}

void TOSPMain::ConvertNor7Click() {
  WriteDebugLog("USER ACTION: CONVERT FROM LUMETRA 7 CLICKED");
  TNORConvertForm* converter = TNORConvertForm::CreateGlobalInstance(this);
  converter->SetFolder(m_Settings ? m_Settings->Nor7Folder : std::string());
  converter->Execute();
  if (m_Settings) m_Settings->Nor7Folder = converter->GetFolder();
}

void TOSPMain::ConvertFileClick(TConvertTarget target) {
  if (m_ConvertFile == nullptr) {
    m_ConvertFile = new TConvertFrm(this);
    m_ConvertFile->ExportOptions = [this] { return m_Services.Options(); };
  }
  if (m_Settings) m_ConvertFile->DataFolder = m_Settings->DataFolder;
  switch (target) {
    case TConvertTarget::Ascii:
      WriteDebugLog("USER ACTION: CONVERT TO ASCII CLICKED");
      return m_ConvertFile->ShowToAscii();
    case TConvertTarget::Excel:
      WriteDebugLog("USER ACTION: CONVERT TO EXCEL CLICKED");
      if (!IsExcelAvailable()) {
        QMessageBox::information(this, tr("Convert file to Excel error"),
                                 tr("Excel application could not be found, Excel needs to be installed."));
        return;
      }
      return m_ConvertFile->ShowToExcel();
    case TConvertTarget::Jcamp:
      WriteDebugLog("USER ACTION: CONVERT TO JCAMP CLICKED");
      return m_ConvertFile->ShowToJcamp();
    case TConvertTarget::Grams:
      WriteDebugLog("USER ACTION: CONVERT TO GRAMS CLICKED");
      return m_ConvertFile->ShowToGrams();
  }
}

void TOSPMain::ShowAbout() {
  TAboutBox about(*this, this);
  about.exec();
}

// --- Commands ---------------------------------------------------------------------------------------

int32_t TOSPMain::CheckedScanMode() const {
  for (QAction* item : {m_Single, m_Continuous, m_StoreToRam, m_DynamicStoreToRam, m_Libs})
    if (item->isChecked()) return item->data().toInt();
  return kScanModeContinuous;
}

void TOSPMain::ShowStrayLightAdvice() {
  TDeviceManager& manager = GetDeviceManager();
  for (int32_t i = 0; i < manager.DeviceCount(); ++i) {
    TDeviceBase* device = manager.GetDevice(i);
    if (device == nullptr || !device->IsSpectrometer) continue;
    const StrayLightSettings& sls = static_cast<TScopeDeviceBase*>(device)->m_StrayLight;
    if (sls.SLSAvailable != 0 && sls.SLSEnabled != 0) {
      ShowUserMessage(
          "The Stray Light Correction feature requires taking a fresh dark reading during each session for best "
          "results! ");
      m_StrayLightAdviceShown = true;
      return;
    }
  }
}

void TOSPMain::StartStopBtnClick() {
  TDeviceManager& manager = GetDeviceManager();
  // A start still waiting for its first round (its shutters settling) is stopped as a measurement is.
  const bool stops = manager.RunUnderWay();
  WriteDebugLog(stops ? "USER ACTION: STOP button clicked" : "USER ACTION: START button clicked");
  if (!m_StrayLightAdviceShown) ShowStrayLightAdvice();
  // The mode and the save count are the start's: a press that is a Stop, or a start taken back, leaves them.
  TStartChoice choice{CheckedScanMode(), std::nullopt};
  if (m_AutoSave->isChecked())
    choice.SaveCount = *choice.ScanMode == kScanModeSingle ? 1 : m_Services.Options().NumberOfScansToSave;
  if (!m_PendingSyncMaster.empty()) {
    manager.AssignMaster(m_PendingSyncMaster);
    m_PendingSyncMaster.clear();
  }
  manager.Ask({TRunCommand::StartStop, 0, choice});
  UpdateStartStopButton();
}

void TOSPMain::SingleScanClick() {
  WriteDebugLog("USER ACTION: SINGLE SCAN BUTTON CLICKED");
  const bool save = m_AutoSave->isChecked() && m_Services.Options().NumberOfScansToSave != 0;
  GetDeviceManager().Ask({TRunCommand::Single, 0, {std::nullopt, save ? 1 : 0}});
  UpdateStartStopButton();
}

void TOSPMain::SetScanModeClick(QAction* item) {
  WriteDebugLog("USER ACTION: MEASUREMENT MODE CHANGED INTO " + WithoutAmpersands(item->text()).toStdString());
  for (QAction* mode : {m_Single, m_Continuous, m_StoreToRam, m_DynamicStoreToRam, m_Libs})
    mode->setChecked(mode == item);
  TDeviceManager& manager = GetDeviceManager();
  manager.SetScanMode(item->data().toInt());
  for (int32_t i = 0; i < manager.DeviceCount(); ++i) {
    TDeviceBase* device = manager.GetDevice(i);
    if (device != nullptr && device->IsSpectrometer)
      static_cast<TScopeDeviceBase*>(device)->m_ScanMode = manager.ScanMode();
  }
}

void TOSPMain::ScanModeMenuPopup() {
  TDeviceManager& manager = GetDeviceManager();
  m_DynamicStoreToRam->setEnabled(CanUseDynamicStoreToRam() && !manager.RunUnderWay());
  m_Libs->setEnabled(m_Services.Options().LibsOptions.Enabled != 0);
  if (manager.HasConnectedMaster()) {
    m_SyncMaster->setText(tr("Synched"));
    m_StoreToRam->setEnabled(false);
    m_DynamicStoreToRam->setEnabled(false);
  }
}

bool TOSPMain::CanUseDynamicStoreToRam() const {
  TDeviceManager& manager = GetDeviceManager();
  for (int32_t i = 0; i < manager.DeviceCount(); ++i) {
    TDeviceBase* device = manager.GetDevice(i);
    if (device == nullptr || !device->IsSpectrometer) continue;
    const std::string& code = static_cast<TScopeDeviceBase*>(device)->m_BoardCode;
    if (code != "0669" && code != "0670") return false;
  }
  return true;
}

void TOSPMain::UpdateStartStopButton() {
  // What a press does now: a start waiting for its first round is stopped by it, as a measurement is.
  const bool measuring = GetDeviceManager().RunUnderWay();
  const QString caption = measuring ? tr("Stop") : tr("Start");
  m_StartStop->setText(caption);
  m_StartStopKey->setText(caption);
  m_StartStop->setProperty("measuring", measuring);
  for (QAction* mode : {m_Single, m_Continuous, m_StoreToRam, m_DynamicStoreToRam, m_Libs})
    if (mode != m_Libs) mode->setEnabled(!measuring);
  m_SyncMaster->setEnabled(!measuring && !m_StoreToRam->isChecked() && GetDeviceManager().SyncCapableCount() > 1);
  m_IndicatorsButton->setEnabled(!measuring);
  UpdateQuickAccessStartStop();
}

void TOSPMain::SyncUITimer() {
  const bool measuring = GetDeviceManager().RunUnderWay();
  if (m_StartStop->property("measuring").toBool() != measuring) UpdateStartStopButton();
  TakeIssueLogLines();
}

void TOSPMain::InitMenus() {
  TDeviceManager& manager = GetDeviceManager();
  m_SyncMenu->clear();
  if (m_SyncGroup == nullptr) m_SyncGroup = new QActionGroup(m_SyncMenu);
  QActionGroup* group = m_SyncGroup;
  QAction* none = m_SyncMenu->addAction(tr("No Hardware Synchronization"));
  none->setObjectName(QStringLiteral("NoSync"));
  none->setCheckable(true);
  none->setData(QVariant::fromValue<qulonglong>(0));
  group->addAction(none);
  connect(none, &QAction::triggered, this, [this, none] { AssignMaster(none); });
  if (manager.HasConnectedMaster()) {
    m_SyncMaster->setText(tr("Synched"));
    m_StoreToRam->setEnabled(false);
    m_DynamicStoreToRam->setEnabled(false);
  } else {
    m_SyncMaster->setText(tr("No Sync"));
    none->setChecked(true);
  }
  m_PendingSyncMaster.clear();
  for (int32_t i = 0; i < manager.DeviceCount(); ++i) {
    TDeviceBase* device = manager.GetDevice(i);
    if (device == nullptr || device->Kind != kDeviceKindLibrarySpectrometer || !device->IsActive()) continue;
    const std::string serial = device->Serial();
    QAction* item = m_SyncMenu->addAction(QStringLiteral("Master: ") + MasterItemName(*device));
    item->setObjectName(QStringLiteral("SyncMaster") + QString::fromStdString(serial));
    item->setCheckable(true);
    item->setData(QVariant::fromValue<qulonglong>(device->DeviceId));
    group->addAction(item);
    if (manager.IsMasterSerial(serial)) {
      item->setChecked(true);
      m_PendingSyncMaster = serial;
    }
    connect(item, &QAction::triggered, this, [this, item] { AssignMaster(item); });
  }
  m_SyncMaster->setEnabled(!manager.RunUnderWay() && !m_StoreToRam->isChecked() && manager.SyncCapableCount() > 1);
  // A single device has nothing to synchronise with, whatever master it remembers.
  if (manager.DeviceCount() <= 1) none->setChecked(true);
}

void TOSPMain::AssignMaster(QAction* item) {
  TDeviceManager& manager = GetDeviceManager();
  const auto id = static_cast<uintptr_t>(item->data().toULongLong());
  bool synchronised = false;
  if (id != 0) {
    WriteDebugLog("USER ACTION: SYNC MODE: turned ON");
    TDeviceBase* device = manager.FindDeviceById(id);
    if (device == nullptr) {
      // The spectrometer left after the menu was made: the menu is made anew from the list as it is
      // now, once this item's signal is done with it.
      QMetaObject::invokeMethod(
          this, [this] { InitMenus(); }, Qt::QueuedConnection);
      return;
    }
    const std::string serial = device->Serial();
    WriteDebugLog("sync master is now: " + serial);
    manager.AssignMaster(serial);
    // A spectrometer that cannot take the role leaves every device stand-alone: the menu says so.
    synchronised = manager.Synchronised();
    // The next Start hands on the master chosen now, not the one the menu found when it was made.
    m_PendingSyncMaster = synchronised ? serial : std::string();
  } else {
    WriteDebugLog("USER ACTION: SYNC MODE: turned OFF");
  }
  if (synchronised) {
    m_SyncMaster->setText(tr("Synched"));
    m_StoreToRam->setEnabled(false);
    m_DynamicStoreToRam->setEnabled(false);
  } else {
    m_SyncMaster->setText(tr("No Sync"));
    if (id == 0) manager.AssignMaster(std::string());
    m_PendingSyncMaster.clear();
    m_StoreToRam->setEnabled(true);
    if (CanUseDynamicStoreToRam()) m_DynamicStoreToRam->setEnabled(true);
  }
  QAction* checked = item;
  if (!synchronised && id != 0) checked = m_SyncMenu->findChild<QAction*>(QStringLiteral("NoSync"));
  for (QAction* other : m_SyncMenu->actions()) other->setChecked(other == checked);
}

void TOSPMain::CheckScanMode(int32_t mode) {
  for (QAction* item : {m_Single, m_Continuous, m_StoreToRam, m_DynamicStoreToRam, m_Libs})
    item->setChecked(item->data().toInt() == mode);
}

void TOSPMain::IndicatorChangeClick(QAction* item) {
  WriteDebugLog("USER ACTION: PANEL INDICATOR CLICKED");
  if (!m_Settings) return;
  static constexpr int kIndex[] = {TXMLApplicationSettings::ProgressBar, TXMLApplicationSettings::ScanCounter,
                                   TXMLApplicationSettings::TECvalues};
  const int tag = item->data().toInt();
  if (tag < 0 || tag > 2) return;
  m_Settings->Indicators[kIndex[tag]] = item->isChecked();
  if (m_DevicePanels != nullptr && m_Parts.SetIndicators)
    m_Parts.SetIndicators(m_DevicePanels, {m_Settings->Indicators[kIndex[0]], m_Settings->Indicators[kIndex[1]],
                                           m_Settings->Indicators[kIndex[2]]});
}

void TOSPMain::UpdateIndicatorMenu() {
  if (!m_Settings) return;
  static constexpr int kIndex[] = {TXMLApplicationSettings::ProgressBar, TXMLApplicationSettings::ScanCounter,
                                   TXMLApplicationSettings::TECvalues};
  const auto items = m_IndicatorMenu->actions();
  for (int i = 0; i < items.size() && i < 3; ++i) items[i]->setChecked(m_Settings->Indicators[kIndex[i]]);
}

void TOSPMain::DeleteOldLogsTimer() {
  WriteDebugLog("Deleting old log files...");
  DeleteOldLogFiles(platform::UserProfileDir(), TLogFolderKind::Profile);
  DeleteOldLogFiles(platform::SettingsDir(), TLogFolderKind::Settings);
  WriteDebugLog("Old log files deleted");
}

void TOSPMain::ShowOptions() {
  WriteDebugLog("USER ACTION: OPTIONS BUTTON CLICKED");
  if (!m_Parts.ShowOptions) {
    ShowUserMessage("The options dialog is not available in this build.");
    return;
  }
  m_Parts.ShowOptions(this);
  if (m_Libs->isChecked() && m_Services.Options().LibsOptions.Enabled == 0) {
    m_Libs->setChecked(false);
    m_Continuous->setChecked(true);
  }
}

void TOSPMain::AutoSaveClick() {
  WriteDebugLog("USER ACTION: AUTO-SAVE CLICKED");
  if (!m_Settings) return;
  // The item follows the settings' event; the click only asks for the change.
  const bool wasOn = m_Settings->IsAutoSaveSpectra();
  m_AutoSave->setChecked(wasOn);
  // Switching on goes through the periodic-saving page of the options, where what is saved is set up.
  if (!wasOn && m_Parts.ShowAutoSaveOptions) {
    m_Parts.ShowAutoSaveOptions(this);
    return;
  }
  m_Settings->SetAutoSaveSpectra(!wasOn);
}

void TOSPMain::UsbArrival() {
  if (m_UsbRebuilding) return;
  m_UsbRebuilding = true;
  // The list rebuilt with the run ended: a start asked meanwhile begins on the new list.
  GetDeviceManager().Ask({TRunCommand::BoardArrives});
  m_UsbRebuilding = false;
}

void TOSPMain::UsbRemoval() {
  if (m_UsbRebuilding) return;
  m_UsbRebuilding = true;
  GetDeviceManager().Ask({TRunCommand::BoardGone});
  m_UsbRebuilding = false;
}

// --- Events ----------------------------------------------------------------------------------------

void TOSPMain::DeviceListChanged(void*) { InitMenus(); }

void TOSPMain::MeasuringStateChanged(void*) {
  UpdateStartStopButton();
  if (!m_Closed) m_SyncTimer.Kick();
}

// The measuring event comes with the start's first round: until then the button follows the start itself.
void TOSPMain::StartBegun(void* sender) { MeasuringStateChanged(sender); }

bool TOSPMain::SyncBusy() const {
  return !m_Closed && HasDeviceManager() &&
         (GetDeviceManager().RunUnderWay() || m_StartStop->property("measuring").toBool());
}

void TOSPMain::ScanModeChanged(void*, int32_t mode) {
  CheckScanMode(mode);
  m_SyncMaster->setEnabled(!m_StoreToRam->isChecked() && GetDeviceManager().SyncCapableCount() > 1 &&
                           !GetDeviceManager().RunUnderWay());
}

void TOSPMain::AutoSaveChanged(void*, int32_t value) { m_AutoSave->setChecked(value >= 0); }

void TOSPMain::TakeIssueLogLines() {
  for (const std::string& line : m_Services.TakeIssueLogLines())
    if (m_Report != nullptr) m_Report->AddLogLine(line);
}

}  // namespace lumetra8
