#include "main/MainWindow.h"

#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QDockWidget>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <cstring>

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
#include "devices/DeviceManager.h"
#include "main/HostApplications.h"
#include "main/MainProgramServices.h"
#include "main/MaintenanceFiles.h"
#include "main/OspToolBarButton.h"
#include "devices/ScopeDeviceBase.h"
#include "main/SmallDialogs.h"
#include "main/SpectrometerSelectionFrm.h"
#include "SharedSource/UserMessages.h"
#include "spectrum/WorkbookSaving.h"
#include "host/PlugInManager.h"
#include "profile/UserProfile.h"
#include "spectrum/WorkbookSaving.h"
#include "quorix.h"

namespace lumetra8 {

namespace {

QString WithoutAmpersands(QString text) { return text.remove(QLatin1Char('&')); }

// How a spectrometer is named in the sync-master menu: its friendly name, or its serial when it has
// none (a nameless item could not be told from another). An "&" in the name is shown, not taken for a
// shortcut.
QString MasterItemName(const TDeviceBase& device) {
  std::string name = device.FriendlyNameText();
  if (name.empty()) name = device.Serial();
  return QString::fromStdString(name).replace(QLatin1Char('&'), QStringLiteral("&&"));
}

}  // namespace

TOSPMain::TOSPMain(TMainProgramServices& services, TMainWindowParts parts)
    : m_services(services), m_parts(std::move(parts)) {
  setObjectName(QStringLiteral("OSPMain"));
  BuildWindow();
}

TOSPMain::~TOSPMain() {
  FormClose();
  // The application manager subscribes to the device manager: it goes before the device manager's exit.
  TPlugInManager::DestroyInstance();
  if (m_parts.FreeUsbComponent) m_parts.FreeUsbComponent();
}

QAction* TOSPMain::AddScanMode(const QString& caption, const QString& name, int32_t mode) {
  QAction* item = m_scanMenu->addAction(caption);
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
  m_pager = new TApplicationPager(this);
  setCentralWidget(m_pager);

  BuildLeftPanel();

  // Home toolbar.
  auto* home = addToolBar(tr("Home"));
  home->setObjectName(QStringLiteral("HomeToolBar"));
  home->setMovable(false);
  BuildStartStopButton(home);
  BuildMeasureButtons(home);
  BuildIndicatorsButton(home);

  BuildApplicationsToolBar();
  BuildQuickAccessToolBar(home);
  BuildRibbonLogo(home);

  BuildFileMenu();
  // View menu: arrangement of the application windows.
  QMenu* view = menuBar()->addMenu(tr("&View"));
  BuildHelpMenu();
  BuildViewMenu(view);

  m_deleteOldLogs.setInterval(100);
  m_deleteOldLogs.setSingleShot(true);
  connect(&m_deleteOldLogs, &QTimer::timeout, this, [this] { DeleteOldLogsTimer(); });
}

void TOSPMain::BuildLeftPanel() {
  // Left panel: the experiment panel above the device side panels.
  auto* dock = new QDockWidget(tr("Spectrometers"), this);
  dock->setObjectName(QStringLiteral("LeftPanel"));
  dock->setFeatures(QDockWidget::NoDockWidgetFeatures);
  m_leftPanel = new QWidget(dock);
  m_leftLayout = new QVBoxLayout(m_leftPanel);
  m_leftLayout->setContentsMargins(2, 2, 2, 2);
  dock->setWidget(m_leftPanel);
  dock->setMinimumWidth(280);
  addDockWidget(Qt::LeftDockWidgetArea, dock);
}

void TOSPMain::BuildStartStopButton(QToolBar* home) {
  m_startStop = new QToolButton(home);
  m_startStop->setObjectName(QStringLiteral("StartStopBtn"));
  m_startStop->setText(tr("Start"));
  m_startStop->setToolTip(tr("Start/Stop all spectrometers"));
  m_startStop->setShortcut(QKeySequence(Qt::Key_F2));
  m_startStop->setPopupMode(QToolButton::MenuButtonPopup);
  m_scanMenu = new QMenu(m_startStop);
  m_scanMenu->setObjectName(QStringLiteral("ScanModeMenu"));
  m_single = AddScanMode(tr("Single Measurement"), QStringLiteral("ScanSingle"), kScanModeSingle);
  m_continuous = AddScanMode(tr("Continuous"), QStringLiteral("ScanContinuous"), kScanModeContinuous);
  m_storeToRam = AddScanMode(tr("Store to Ram"), QStringLiteral("ScanStoreToRam"), kScanModeStoreToRam);
  m_dynamicStoreToRam =
      AddScanMode(tr("Dynamic Store to Ram"), QStringLiteral("ScanDynamicStoreToRam"), kScanModeDynamicStoreToRam);
  m_libs = AddScanMode(tr("L.I.B.S."), QStringLiteral("ScanLibs"), kScanModeLibs);
  m_libs->setEnabled(false);
  m_continuous->setChecked(true);
  m_scanMenu->addSeparator();
  m_autoSave = m_scanMenu->addAction(tr("AutoSave Spectra Enabled"));
  m_autoSave->setObjectName(QStringLiteral("AutoSaveEnabled"));
  m_autoSave->setCheckable(true);
  connect(m_autoSave, &QAction::triggered, this, [this] { AutoSaveClick(); });
  connect(m_scanMenu, &QMenu::aboutToShow, this, [this] { ScanModeMenuPopup(); });
  m_startStop->setMenu(m_scanMenu);
  connect(m_startStop, &QToolButton::clicked, this, [this] { StartStopBtnClick(); });
  home->addWidget(m_startStop);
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
  m_syncMaster = new QToolButton(home);
  m_syncMaster->setObjectName(QStringLiteral("SyncMasterBtn"));
  m_syncMaster->setText(tr("No Sync"));
  m_syncMaster->setToolTip(tr("Assign which spectrometer is the master in a synchronized setup"));
  m_syncMaster->setPopupMode(QToolButton::InstantPopup);
  m_syncMenu = new QMenu(m_syncMaster);
  m_syncMenu->setObjectName(QStringLiteral("SyncMasterMenu"));
  m_syncMaster->setMenu(m_syncMenu);
  m_syncMaster->setEnabled(false);
  home->addWidget(m_syncMaster);
  addButton(tr("Options"), QStringLiteral("OptionsBtn"), tr("Set program options"), [this] { ShowOptions(); });
  BuildToolsButton(home);
}

void TOSPMain::BuildIndicatorsButton(QToolBar* home) {
  m_indicatorsButton = new QToolButton(home);
  m_indicatorsButton->setObjectName(QStringLiteral("IndicatorsBtn"));
  m_indicatorsButton->setText(tr("Set Panel Indicators"));
  m_indicatorsButton->setPopupMode(QToolButton::InstantPopup);
  m_indicatorMenu = new QMenu(m_indicatorsButton);
  int tag = 0;
  for (const QString& caption : {tr("Progress Bar"), tr("Scan Counter"), tr("Detector Temp and Setpoint")}) {
    QAction* item = m_indicatorMenu->addAction(caption);
    item->setCheckable(true);
    item->setChecked(true);
    item->setData(tag++);
    connect(item, &QAction::triggered, this, [this, item] { IndicatorChangeClick(item); });
  }
  m_indicatorsButton->setMenu(m_indicatorMenu);
  home->addWidget(m_indicatorsButton);
}

void TOSPMain::BuildFileMenu() {
  QMenu* file = menuBar()->addMenu(tr("&File"));
  file->setObjectName(QStringLiteral("FileMenu"));
  file->addAction(tr("New Experiment"), this, [this] { NewExperimentClick(); });
  file->addAction(tr("Load Experiment"), this, [this] { LoadExperimentClick(); });
  file->addAction(tr("Save Experiment"), this, [this] { SaveExperimentClick(); });
  QAction* select = file->addAction(tr("Select Spectrometers"), this, [this] { SelectSpectrometersClick(); });
  select->setObjectName(QStringLiteral("SelectSpectrometersAction"));
  QAction* convertNor7 =
      file->addAction(tr("Convert from Lumetra 7 to Lumetra 8"), this, [this] { ConvertNor7Click(); });
  convertNor7->setObjectName(QStringLiteral("ConvertNor7Action"));
  convertNor7->setToolTip(tr("Convert multiple spectra to the new format"));
  QMenu* convert = file->addMenu(tr("Convert File To"));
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
  QAction* plugInTools = file->addAction(tr("Tools for Plug In Accessories"), this, [this] { ShowPlugInTools(); });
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
  m_helpMenu = help;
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
  view->addAction(tr("Tile Horizontally"), this, [this] { TileHorizontallyClick(); });
  view->addAction(tr("Tile Vertically"), this, [this] { TileVerticallyClick(); });
  view->addAction(tr("Tile in Grid"), this, [this] { TileInGridClick(); });
  view->addAction(tr("Dock All"), this, [this] { DockAllClick(); });
}

// ---- the Home row's and the menus' handlers -------------------------------------------------------------

void TOSPMain::SaveAllDarkClick() {
  WriteDebugLog("USER ACTION: SAVE ALL DARK CLICKED");
  GetDeviceManager().SaveAllDark();
}

void TOSPMain::SaveAllReferenceClick() {
  WriteDebugLog("USER ACTION: SAVE ALL REFERENCE CLICKED");
  GetDeviceManager().SaveAllReference();
}

void TOSPMain::AutoConfigureAllClick() {
  WriteDebugLog("USER ACTION: AUTO CONFIGURE ALL BUTTON CLICKED");
  GetDeviceManager().AutoConfigureAll();
}

void TOSPMain::NewExperimentClick() {
  if (m_session) m_session->NewExperiment();
}

void TOSPMain::LoadExperimentClick() {
  if (m_session) m_session->ShowLoadDialog();
}

void TOSPMain::SaveExperimentClick() {
  WriteDebugLog("USER ACTION: SAVE EXPERIMENT CLICKED");
  if (m_session) m_session->ShowSaveDialog();
}

void TOSPMain::SelectSpectrometersClick() {
  if (!m_settings) return;
  GetDeviceManager().StopMeasuring(0, true);
  TSpectrometerSelectionFrm dialog(*m_settings, this);
  dialog.exec();
}

void TOSPMain::AboutClick() {
  WriteDebugLog("USER ACTION: ABOUT CLICKED");
  ShowAbout();
}

void TOSPMain::CheckForUpdateClick() {
  WriteDebugLog("USER ACTION: CHECK FOR UPDATE CLICKED");
  if (m_update != nullptr) m_update->exec();
}

void TOSPMain::ErrorSuppressionClick() {
  TEditErrorReportingForm editor(platform::SettingsDir() / "Errors.ini", this);
  editor.FormShow();
  editor.exec();
}

void TOSPMain::ReportIssueClick() {
  if (m_report != nullptr) m_report->show();
}

void TOSPMain::RemoveXmlFilesClick() {
  WriteDebugLog("USER ACTION: REMOVE XML FILES CLICKED");
  TMoveXmlFrm dialog(m_services.Options().RemoveXmlFilesOnExit, this);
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
  if (m_created) return;
  m_created = true;
  LoadRibbonLogo();
  m_services.Window = this;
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
  applications.SetTabPager(m_pager);
  TDelegateList::AddNotify(applications.OnInstallationChanged,
                           TNotifyEvent(this, &TOSPMain::RebuildApplicationButtons));
  m_report = new TReportIssueFrm(QStringLiteral("%1.%2.%3.%4")
                                     .arg(VersionMajor)
                                     .arg(VersionMinor)
                                     .arg(VersionRelease)
                                     .arg(VersionBuild)
                                     .toStdString(),
                                 this);
  m_services.IssueLogWake = [this] { TakeIssueLogLines(); };

  m_hostApplications = std::make_unique<THostApplications>(applications);
  m_session = new TAppSession(m_leftPanel, m_hostApplications.get());
  m_session->setObjectName(QStringLiteral("ExperimentPanel"));
  m_settings = std::make_unique<TXMLApplicationSettings>(*m_session);
  m_services.Panel = m_session;
  m_services.Settings = m_settings.get();
  m_settings->Hooks.SetAutoSaveCount = [](int32_t count) { GetDeviceManager().SetAutoSaveCount(count); };
  m_settings->Hooks.LoadIssueReport = [this](const std::filesystem::path& file, const std::string& root,
                                             const std::string& path) {
    m_report->LoadSettingsFromXML(file, root, path);
  };
  m_settings->Hooks.SaveIssueReport = [this](const std::filesystem::path& file, const std::string& root,
                                             const std::string& path) {
    m_report->SaveSettingsToXML(file, root, path);
    return true;
  };
  m_session->WriteDebugReport = [this](const std::filesystem::path& file) {
    if (m_report->LogChanged()) m_report->SaveLogAsHtml(file);
  };
  m_session->ShowIssueReport = [this] { m_report->show(); };
  if (m_parts.SpectrometerSettings) m_services.SpectrometerSettings = m_parts.SpectrometerSettings;
  TDelegateList::AddValue(m_settings->AutoSaveChanged, TValueEvent(this, &TOSPMain::AutoSaveChanged));
  m_settings->Pager = m_pager;
  const std::filesystem::path folder = platform::SettingsDir(true);
  m_settings->SetDataFolder(folder.string());
  m_settings->SampleFilesFolder = platform::ProgramResourceDir();
  m_settings->LoadApplicationFile(folder / "appsettings.xml");

  m_update = new TCheckForUpdateFrm(folder / "appsettings.xml",
                                    {VersionMajor, VersionMinor, VersionRelease, VersionBuild}, this);
  m_update->CheckAtStartup();

  applications.Discover();

  if (m_parts.MakeDevicePanels) m_devicePanels = m_parts.MakeDevicePanels(m_leftPanel);
  m_leftLayout->addWidget(m_session);
  if (m_devicePanels != nullptr) {
    m_leftLayout->addWidget(m_devicePanels, 1);
    if (m_parts.SetIndicators)
      m_parts.SetIndicators(m_devicePanels, {m_settings->Indicators[TXMLApplicationSettings::ProgressBar],
                                             m_settings->Indicators[TXMLApplicationSettings::ScanCounter],
                                             m_settings->Indicators[TXMLApplicationSettings::TECvalues]});
  } else {
    m_leftLayout->addStretch(1);
  }

  TDelegateList::AddNotify(manager.OnDeviceListChanged, TNotifyEvent(this, &TOSPMain::DeviceListChanged));
  TDelegateList::AddNotify(manager.OnMeasuringChanged, TNotifyEvent(this, &TOSPMain::MeasuringStateChanged));
  TDelegateList::AddValue(manager.OnScanModeChanged, TValueEvent(this, &TOSPMain::ScanModeChanged));
  manager.UpdateDeviceList();

  uintptr_t usbWindow = 0;
  if (m_parts.MakeUsbComponent)
    usbWindow = m_parts.MakeUsbComponent(
        this, [this] { UsbArrival(); }, [this] { UsbRemoval(); });

  m_settings->LoadApplicationSettings(m_session->ExperimentFilePath());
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
  m_syncTimer.Kick();
}

void TOSPMain::FormShow() {
  m_dynamicStoreToRam->setVisible(false);
  ReadButtonIni();
  UpdateIndicatorMenu();
  if (m_settings) m_settings->ReapplyAutoSaveSpectra();
  TPlugInManager::GetInstance().StartApplication(QStringLiteral("Spectrum"), QString(), nullptr);
  if (m_services.Options().DeleteOldLogs) m_deleteOldLogs.start();
}

bool TOSPMain::event(QEvent* event) {
  if (event->type() == QEvent::WindowActivate && m_maximiseOnActivation && m_created) {
    m_maximiseOnActivation = false;
    setWindowState(windowState() | Qt::WindowMaximized);
  }
  return QMainWindow::event(event);
}

void TOSPMain::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange) RetranslateUi();
  QMainWindow::changeEvent(event);
}

void TOSPMain::RetranslateUi() {
  m_startStop->setToolTip(tr("Start/Stop all spectrometers"));
  m_single->setText(tr("Single Measurement"));
  m_continuous->setText(tr("Continuous"));
  m_storeToRam->setText(tr("Store to Ram"));
  m_dynamicStoreToRam->setText(tr("Dynamic Store to Ram"));
  m_libs->setText(tr("L.I.B.S."));
  m_autoSave->setText(tr("AutoSave Spectra Enabled"));
  m_indicatorsButton->setText(tr("Set Panel Indicators"));
  RetranslateToolBars();
  if (m_created && !m_closed)
    UpdateStartStopButton();
  else
    m_startStop->setText(tr("Start"));
}

void TOSPMain::closeEvent(QCloseEvent* event) {
  FormClose();
  event->accept();
}

void TOSPMain::FormClose() {
  if (m_closed || !m_created) return;
  m_closed = true;
  m_services.SetTerminating();
  WriteDebugLog("USER ACTION: CLOSING LUMETRA");
  m_syncTimer.Stop();
  m_deleteOldLogs.stop();
  TDeviceManager& manager = GetDeviceManager();
  TDelegateList::RemoveValue(manager.OnScanModeChanged, TValueEvent(this, &TOSPMain::ScanModeChanged));
  TDelegateList::RemoveNotify(manager.OnMeasuringChanged, TNotifyEvent(this, &TOSPMain::MeasuringStateChanged));
  manager.StopMeasuring(0, true);
  TDelegateList::RemoveNotify(manager.OnDeviceListChanged, TNotifyEvent(this, &TOSPMain::DeviceListChanged));
  TDelegateList::RemoveValue(m_settings->AutoSaveChanged, TValueEvent(this, &TOSPMain::AutoSaveChanged));

  if (!m_settings->NoExperiment &&
      m_services.AskUser("Do you want to save this experiment", TMsgDlgType::Information, mbYes | mbNo) == mbYes)
    m_session->SaveExperiment();
  m_settings->SaveAll(true);
  const std::filesystem::path dataFolder = m_settings->DataFolder;
  m_session->ClosePanel();
  m_services.Panel = nullptr;
  m_services.Settings = nullptr;
  m_settings.reset();
  delete m_devicePanels;
  m_devicePanels = nullptr;
  // Its pages hold windows of the applications: they are closed while the applications are there.
  delete m_plugInTools;
  if (TPlugInManager* applications = TPlugInManager::Instance()) {
    applications->SaveOptions();
    applications->CloseAllForms();
    TDelegateList::RemoveNotify(applications->OnInstallationChanged,
                                TNotifyEvent(this, &TOSPMain::RebuildApplicationButtons));
  }
  DestroyApplicationButtons();
  // The windows that wrote workbooks are gone, their live outputs saved: what nobody saved is offered.
  OfferUnsavedWorkbooks(this, dataFolder);
  if (m_services.Options().RemoveXmlFilesOnExit) MoveXMLFiles(platform::SettingsDir(), XmlFolderStamp());
  m_services.IssueLogWake = nullptr;
  // No transfer outlives the window: the workers are aborted and joined now.
  delete m_update;
  m_update = nullptr;
}

void TOSPMain::ConvertNor7Click() {
  WriteDebugLog("USER ACTION: CONVERT FROM LUMETRA 7 CLICKED");
  TNORConvertForm* converter = TNORConvertForm::CreateGlobalInstance(this);
  converter->SetFolder(m_settings ? m_settings->Nor7Folder : std::string());
  converter->Execute();
  if (m_settings) m_settings->Nor7Folder = converter->GetFolder();
}

void TOSPMain::ConvertFileClick(TConvertTarget target) {
  if (m_convertFile == nullptr) {
    m_convertFile = new TConvertFrm(this);
    m_convertFile->ExportOptions = [this] { return m_services.Options(); };
  }
  if (m_settings) m_convertFile->DataFolder = m_settings->DataFolder;
  switch (target) {
    case TConvertTarget::Ascii:
      WriteDebugLog("USER ACTION: CONVERT TO ASCII CLICKED");
      return m_convertFile->ShowToAscii();
    case TConvertTarget::Excel:
      WriteDebugLog("USER ACTION: CONVERT TO EXCEL CLICKED");
      if (!IsExcelAvailable()) {
        QMessageBox::information(this, tr("Convert file to Excel error"),
                                 tr("Excel application could not be found, Excel needs to be installed."));
        return;
      }
      return m_convertFile->ShowToExcel();
    case TConvertTarget::Jcamp:
      WriteDebugLog("USER ACTION: CONVERT TO JCAMP CLICKED");
      return m_convertFile->ShowToJcamp();
    case TConvertTarget::Grams:
      WriteDebugLog("USER ACTION: CONVERT TO GRAMS CLICKED");
      return m_convertFile->ShowToGrams();
  }
}

void TOSPMain::ShowAbout() {
  TAboutBox about(*this, this);
  about.exec();
}

// --- Commands ---------------------------------------------------------------------------------------

int32_t TOSPMain::CheckedScanMode() const {
  for (QAction* item : {m_single, m_continuous, m_storeToRam, m_dynamicStoreToRam, m_libs})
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
      m_strayLightAdviceShown = true;
      return;
    }
  }
}

void TOSPMain::StartStopBtnClick() {
  TDeviceManager& manager = GetDeviceManager();
  WriteDebugLog(manager.Measuring() ? "USER ACTION: STOP button clicked" : "USER ACTION: START button clicked");
  if (!m_strayLightAdviceShown) ShowStrayLightAdvice();
  manager.SetScanMode(CheckedScanMode());
  if (m_autoSave->isChecked() && !manager.Measuring())
    manager.SetAutoSaveCount(manager.ScanMode() == kScanModeSingle ? 1 : m_services.Options().NumberOfScansToSave);
  if (!m_pendingSyncMaster.empty()) {
    manager.AssignMaster(m_pendingSyncMaster);
    m_pendingSyncMaster.clear();
  }
  manager.StartStopMeasuring();
  m_indicatorsButton->setEnabled(!manager.Measuring());
  UpdateStartStopButton();
}

void TOSPMain::SingleScanClick() {
  WriteDebugLog("USER ACTION: SINGLE SCAN BUTTON CLICKED");
  TDeviceManager& manager = GetDeviceManager();
  if (m_autoSave->isChecked() && !manager.Measuring() && m_services.Options().NumberOfScansToSave != 0)
    manager.SetAutoSaveCount(1);
  manager.SetScanMode(kScanModeSingle);
  manager.StartStopMeasuring();
  UpdateStartStopButton();
}

void TOSPMain::SetScanModeClick(QAction* item) {
  WriteDebugLog("USER ACTION: MEASUREMENT MODE CHANGED INTO " + WithoutAmpersands(item->text()).toStdString());
  for (QAction* mode : {m_single, m_continuous, m_storeToRam, m_dynamicStoreToRam, m_libs})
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
  m_dynamicStoreToRam->setEnabled(CanUseDynamicStoreToRam() && !manager.Measuring());
  m_libs->setEnabled(m_services.Options().LibsOptions.Enabled != 0);
  if (manager.HasConnectedMaster()) {
    m_syncMaster->setText(tr("Synched"));
    m_storeToRam->setEnabled(false);
    m_dynamicStoreToRam->setEnabled(false);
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
  const bool measuring = GetDeviceManager().Measuring();
  m_startStop->setText(measuring ? tr("Stop") : tr("Start"));
  m_startStop->setProperty("measuring", measuring);
  for (QAction* mode : {m_single, m_continuous, m_storeToRam, m_dynamicStoreToRam, m_libs})
    if (mode != m_libs) mode->setEnabled(!measuring);
  m_syncMaster->setEnabled(!measuring && !m_storeToRam->isChecked() && GetDeviceManager().SyncCapableCount() > 1);
  m_indicatorsButton->setEnabled(!measuring);
  UpdateQuickAccessStartStop();
}

void TOSPMain::SyncUITimer() {
  const bool measuring = GetDeviceManager().Measuring();
  if (m_startStop->property("measuring").toBool() != measuring) UpdateStartStopButton();
  TakeIssueLogLines();
}

void TOSPMain::InitMenus() {
  TDeviceManager& manager = GetDeviceManager();
  m_syncMenu->clear();
  if (m_syncGroup == nullptr) m_syncGroup = new QActionGroup(m_syncMenu);
  QActionGroup* group = m_syncGroup;
  QAction* none = m_syncMenu->addAction(tr("No Hardware Synchronization"));
  none->setObjectName(QStringLiteral("NoSync"));
  none->setCheckable(true);
  none->setData(QVariant::fromValue<qulonglong>(0));
  group->addAction(none);
  connect(none, &QAction::triggered, this, [this, none] { AssignMaster(none); });
  if (manager.HasConnectedMaster()) {
    m_syncMaster->setText(tr("Synched"));
    m_storeToRam->setEnabled(false);
    m_dynamicStoreToRam->setEnabled(false);
  } else {
    m_syncMaster->setText(tr("No Sync"));
    none->setChecked(true);
  }
  m_pendingSyncMaster.clear();
  for (int32_t i = 0; i < manager.DeviceCount(); ++i) {
    TDeviceBase* device = manager.GetDevice(i);
    if (device == nullptr || device->Kind != kDeviceKindLibrarySpectrometer || !device->IsActive()) continue;
    const std::string serial = device->Serial();
    QAction* item = m_syncMenu->addAction(QStringLiteral("Master: ") + MasterItemName(*device));
    item->setObjectName(QStringLiteral("SyncMaster") + QString::fromStdString(serial));
    item->setCheckable(true);
    item->setData(QVariant::fromValue<qulonglong>(device->DeviceId));
    group->addAction(item);
    if (manager.IsMasterSerial(serial)) {
      item->setChecked(true);
      m_pendingSyncMaster = serial;
    }
    connect(item, &QAction::triggered, this, [this, item] { AssignMaster(item); });
  }
  m_syncMaster->setEnabled(!manager.Measuring() && !m_storeToRam->isChecked() && manager.SyncCapableCount() > 1);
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
    m_pendingSyncMaster = synchronised ? serial : std::string();
  } else {
    WriteDebugLog("USER ACTION: SYNC MODE: turned OFF");
  }
  if (synchronised) {
    m_syncMaster->setText(tr("Synched"));
    m_storeToRam->setEnabled(false);
    m_dynamicStoreToRam->setEnabled(false);
  } else {
    m_syncMaster->setText(tr("No Sync"));
    if (id == 0) manager.AssignMaster(std::string());
    m_pendingSyncMaster.clear();
    m_storeToRam->setEnabled(true);
    if (CanUseDynamicStoreToRam()) m_dynamicStoreToRam->setEnabled(true);
  }
  QAction* checked = item;
  if (!synchronised && id != 0) checked = m_syncMenu->findChild<QAction*>(QStringLiteral("NoSync"));
  for (QAction* other : m_syncMenu->actions()) other->setChecked(other == checked);
}

void TOSPMain::CheckScanMode(int32_t mode) {
  for (QAction* item : {m_single, m_continuous, m_storeToRam, m_dynamicStoreToRam, m_libs})
    item->setChecked(item->data().toInt() == mode);
}

void TOSPMain::IndicatorChangeClick(QAction* item) {
  WriteDebugLog("USER ACTION: PANEL INDICATOR CLICKED");
  if (!m_settings) return;
  static constexpr int kIndex[] = {TXMLApplicationSettings::ProgressBar, TXMLApplicationSettings::ScanCounter,
                                   TXMLApplicationSettings::TECvalues};
  const int tag = item->data().toInt();
  if (tag < 0 || tag > 2) return;
  m_settings->Indicators[kIndex[tag]] = item->isChecked();
  if (m_devicePanels != nullptr && m_parts.SetIndicators)
    m_parts.SetIndicators(m_devicePanels, {m_settings->Indicators[kIndex[0]], m_settings->Indicators[kIndex[1]],
                                           m_settings->Indicators[kIndex[2]]});
}

void TOSPMain::UpdateIndicatorMenu() {
  if (!m_settings) return;
  static constexpr int kIndex[] = {TXMLApplicationSettings::ProgressBar, TXMLApplicationSettings::ScanCounter,
                                   TXMLApplicationSettings::TECvalues};
  const auto items = m_indicatorMenu->actions();
  for (int i = 0; i < items.size() && i < 3; ++i) items[i]->setChecked(m_settings->Indicators[kIndex[i]]);
}

void TOSPMain::DeleteOldLogsTimer() {
  WriteDebugLog("Deleting old log files...");
  DeleteOldLogFiles(platform::UserProfileDir(), TLogFolderKind::Profile);
  DeleteOldLogFiles(platform::SettingsDir(), TLogFolderKind::Settings);
  WriteDebugLog("Old log files deleted");
}

void TOSPMain::ShowOptions() {
  WriteDebugLog("USER ACTION: OPTIONS BUTTON CLICKED");
  if (!m_parts.ShowOptions) {
    ShowUserMessage("The options dialog is not available in this build.");
    return;
  }
  m_parts.ShowOptions(this);
  if (m_libs->isChecked() && m_services.Options().LibsOptions.Enabled == 0) {
    m_libs->setChecked(false);
    m_continuous->setChecked(true);
  }
}

void TOSPMain::AutoSaveClick() {
  WriteDebugLog("USER ACTION: AUTO-SAVE CLICKED");
  if (!m_settings) return;
  // The item follows the settings' event; the click only asks for the change.
  const bool wasOn = m_settings->IsAutoSaveSpectra();
  m_autoSave->setChecked(wasOn);
  // Switching on goes through the periodic-saving page of the options, where what is saved is set up.
  if (!wasOn && m_parts.ShowAutoSaveOptions) {
    m_parts.ShowAutoSaveOptions(this);
    return;
  }
  m_settings->SetAutoSaveSpectra(!wasOn);
}

void TOSPMain::UsbArrival() {
  if (m_usbRebuilding) return;
  m_usbRebuilding = true;
  GetDeviceManager().StopMeasuring(0, true);
  GetDeviceManager().UpdateDeviceList();
  m_usbRebuilding = false;
}

void TOSPMain::UsbRemoval() {
  if (m_usbRebuilding) return;
  m_usbRebuilding = true;
  GetDeviceManager().UpdateDeviceList();
  GetDeviceManager().StopMeasuring(0, true);
  m_usbRebuilding = false;
}

// --- Events ----------------------------------------------------------------------------------------

void TOSPMain::DeviceListChanged(void*) { InitMenus(); }

void TOSPMain::MeasuringStateChanged(void*) {
  UpdateStartStopButton();
  if (!m_closed) m_syncTimer.Kick();
}

bool TOSPMain::SyncBusy() const {
  return !m_closed && HasDeviceManager() &&
         (GetDeviceManager().Measuring() || m_startStop->property("measuring").toBool());
}

void TOSPMain::ScanModeChanged(void*, int32_t mode) {
  CheckScanMode(mode);
  m_syncMaster->setEnabled(!m_storeToRam->isChecked() && GetDeviceManager().SyncCapableCount() > 1 &&
                           !GetDeviceManager().Measuring());
}

void TOSPMain::AutoSaveChanged(void*, int32_t value) { m_autoSave->setChecked(value >= 0); }

void TOSPMain::TakeIssueLogLines() {
  for (const std::string& line : m_services.TakeIssueLogLines())
    if (m_report != nullptr) m_report->AddLogLine(line);
}

}  // namespace lumetra8
