#include "settings/OptionsForm.h"

#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHideEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStyle>
#include <QTableWidget>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <climits>
#include <utility>

#include "SharedSource/DebugLog.h"
#include "devices/DeviceManager.h"
#include "settings/DevicesFrm.h"
#include "settings/OptionFrames.h"
#include "settings/OptionsDialogRules.h"
#include "settings/OptionsHost.h"
#include "devices/ProgramServices.h"
#include "devices/ScopeDeviceBase.h"
#include "files/SpectrumFileIO.h"
#include "SharedSource/UserMessages.h"
#include "quorix.h"

namespace lumetra8 {

namespace {

struct TPageRow {
  const char* Caption;
  const char* Page;
  QStyle::StandardPixmap Icon;
};

// The pages with a button, in tool-bar order.
constexpr std::array<TPageRow, 14> kPageTable{{
    {"AutoConfigure Options", "AutoConfIntTimeSheet", QStyle::SP_BrowserReload},
    {"Electronic Optical accessories", "DeviceList", QStyle::SP_DriveNetIcon},
    {"Merge Channel Settings", "MergeSettingsSheet", QStyle::SP_FileDialogListView},
    {"Laser Induced Breakdown Spectroscopy", "LIBSSheet", QStyle::SP_MediaSeekForward},
    {"Use Non-Linearity Correction", "NonLinearitySheet", QStyle::SP_FileDialogContentsView},
    {"External Trigger Settings", "ExternalTriggerSheet", QStyle::SP_MediaPlay},
    {"Correct for Drift Channel", "CorrectDriftChannelSheet", QStyle::SP_ArrowRight},
    {"Save Spectra Periodically", "SavePeriodicallySheet", QStyle::SP_DialogSaveButton},
    {"USB vs Ethernet", "CommSelection", QStyle::SP_DriveHDIcon},
    {"Windows Options", "WindowsOptionsSheet", QStyle::SP_ComputerIcon},
    {"Look and Feel", "LookAndFeel", QStyle::SP_DesktopIcon},
    {"Export Options", "TabSheet1", QStyle::SP_FileIcon},
    {"Measurement delays", "tabDelays", QStyle::SP_MediaPause},
    {"Save Options", "SaveOptionsSheet", QStyle::SP_DriveFDIcon},
}};
constexpr int kLibsRow = 3;

constexpr const char* kDelaysPage = "tabDelays";
constexpr const char* kDeviceListPage = "DeviceList";

// Delays in microseconds that a board can time: 32-bit counts of 1/48 µs.
constexpr double kTickUs = 0.020833333;
constexpr double kMaxTickDelayUs = 89478485.29166;

enum TStepAction { kStepDelete = 0, kStepUp, kStepDown };

TFolderDialogHook& FolderDialogHook() {
  static TFolderDialogHook hook;
  return hook;
}

QSpinBox* NewSpin(QWidget* parent, const char* name, int low, int high) {
  auto* spin = new QSpinBox(parent);
  spin->setObjectName(name);
  spin->setRange(low, high);
  return spin;
}

QDoubleSpinBox* NewFloat(QWidget* parent, const char* name, double low, double high, int decimals, double step) {
  auto* spin = new QDoubleSpinBox(parent);
  spin->setObjectName(name);
  spin->setDecimals(decimals);
  spin->setRange(low, high);
  spin->setSingleStep(step);
  return spin;
}

QCheckBox* NewCheck(QWidget* parent, const char* name, const QString& caption) {
  auto* box = new QCheckBox(caption, parent);
  box->setObjectName(name);
  return box;
}

}  // namespace

TFolderDialogHook SetOptionsFolderDialogHook(TFolderDialogHook hook) {
  return std::exchange(FolderDialogHook(), std::move(hook));
}

// --- Creation ----------------------------------------------------------------------------------------

TOptionsForm::TOptionsForm(TDeviceManager& manager, TOptionsHost& host, QWidget* parent)
    : QDialog(parent), m_manager(manager), m_host(host) {
  setObjectName("OptionsForm");
  setWindowTitle("Global options");
  m_toolBar = new QToolBar(this);
  m_toolBar->setObjectName("NavigationBar");
  m_toolBar->setOrientation(Qt::Vertical);
  m_toolBar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  m_toolBar->setContentsMargins(4, 4, 4, 4);
  m_pageButtons = new QButtonGroup(this);
  m_pageButtons->setExclusive(true);
  m_pages = new QStackedWidget(this);
  m_pages->setObjectName("PageControl");
  BuildPages();

  auto* ok = new QPushButton("OK", this);
  ok->setObjectName("okbtn");
  ok->setDefault(true);
  auto* cancel = new QPushButton("Cancel", this);
  cancel->setObjectName("BitBtn1");
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  auto* body = new QHBoxLayout;
  body->addWidget(m_toolBar);
  body->addWidget(m_pages, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(body, 1);
  layout->addLayout(buttons);
  connect(ok, &QPushButton::clicked, this, [this] { okbtnClick(); });
  connect(cancel, &QPushButton::clicked, this, [this] { BitBtn1Click(); });
  resize(860, 600);
}

TOptionsForm::~TOptionsForm() {
  if (m_subscribed)
    TDelegateList::RemoveValue(m_host.AutoSaveChanged(), TValueEvent(this, &TOptionsForm::OnAutoSaveChanged));
}

OptionsRecordType& TOptionsForm::Options() const { return ProgramServices().Options(); }

QWidget* TOptionsForm::AddPage(const QString& name) {
  auto* page = new QWidget(m_pages);
  page->setObjectName(name);
  m_pages->addWidget(page);
  return page;
}

void TOptionsForm::BuildPages() {
  // Shown when the initial page has no button.
  AddPage("EmptyPage");
  BuildAutoConfigurePage();
  BuildDeviceListPage();
  BuildMergePage();
  BuildLibsPage();
  BuildNonLinearityPage();
  BuildTriggerPage();
  BuildDriftPage();
  BuildSavePeriodicallyPage();
  BuildCommPage();
  BuildWindowsPage();
  BuildLookAndFeelPage();
  BuildExportPage();
  BuildDelaysPage();
  BuildSaveOptionsPage();
  BuildHiddenPages();
}

QWidget* TOptionsForm::BuildAutoConfigurePage() {
  QWidget* page = AddPage("AutoConfIntTimeSheet");
  m_autoConfIntTime = NewSpin(page, "AutoConfIntTimeEdt", 10, 6000000);
  m_autoConfIntTime->setValue(500);
  auto* form = new QFormLayout(page);
  form->addRow("Target Cycle Time [ms]", m_autoConfIntTime);
  return page;
}

QWidget* TOptionsForm::BuildDeviceListPage() {
  QWidget* page = AddPage(kDeviceListPage);
  m_deviceListGroup = new QGroupBox("Electronic Optical accessories", page);
  m_deviceListGroup->setObjectName("DeviceListGroup");
  m_devicesFrame = new TDevicesFrm(m_manager, m_deviceListGroup);
  auto* inner = new QVBoxLayout(m_deviceListGroup);
  inner->addWidget(m_devicesFrame);
  auto* layout = new QVBoxLayout(page);
  layout->addWidget(m_deviceListGroup);
  return page;
}

QWidget* TOptionsForm::BuildMergePage() {
  QWidget* page = AddPage("MergeSettingsSheet");
  m_mergeFrame = new TMergeSetupFrm(m_manager, ProgramMergeGroups(), page);
  auto* layout = new QVBoxLayout(page);
  layout->addWidget(m_mergeFrame);
  return page;
}

QWidget* TOptionsForm::BuildLibsPage() {
  QWidget* page = AddPage("LIBSSheet");
  m_enableLibs = NewCheck(page, "EnableLIBS", "Enable L.I.B.S.");

  m_libsModeGroup = new QGroupBox("Mode", page);
  m_libsModeGroup->setObjectName("LibsMode");
  static const std::array<const char*, 3> kModeNames{"HardwareMode0", "HardwareMode1", "HardwareMode2"};
  static const std::array<const char*, 3> kModeCaptions{"Spectrometer Triggers Laser", "Laser Triggers Spectrometer",
                                                        "Laser Triggers PreScan Spectrometer"};
  auto* modes = new QVBoxLayout(m_libsModeGroup);
  for (std::size_t i = 0; i < 3; ++i) {
    m_libsMode[i] = new QRadioButton(kModeCaptions[i], m_libsModeGroup);
    m_libsMode[i]->setObjectName(kModeNames[i]);
    modes->addWidget(m_libsMode[i]);
    connect(m_libsMode[i], &QRadioButton::clicked, this, [this] { LibsModeClick(); });
  }

  m_libsMeasurementGroup = new QGroupBox("Measurement", page);
  m_libsMeasurementGroup->setObjectName("LibsMeasurement");
  m_libsNrMeas = NewSpin(m_libsMeasurementGroup, "LIBSnrMeas", 1, 1000000);
  m_libsNrAvgs = NewSpin(m_libsMeasurementGroup, "LibsnrAvgs", 1, 256);
  m_libsExtTrigger = new QComboBox(m_libsMeasurementGroup);
  m_libsExtTrigger->setObjectName("LibsExtTrigger");
  m_libsExtTrigger->addItems({"Off", "First ", "All"});
  m_libsVarInt = NewCheck(m_libsMeasurementGroup, "libsVarInt", "Variable");
  m_libsFirstDelayLabel = new QLabel("Fixed Delay [µs]", m_libsMeasurementGroup);
  m_libsFirstDelayLabel->setObjectName("LibsFirstDelayLabel");
  m_libsFirstDelay = NewFloat(m_libsMeasurementGroup, "LibsFirstDelay", -kTickUs, kMaxTickDelayUs, 3, kTickUs);
  m_libsLastDelayLabel = new QLabel("Final [µs]", m_libsMeasurementGroup);
  m_libsLastDelay = NewFloat(m_libsMeasurementGroup, "LibsLastDelay", -kTickUs, kMaxTickDelayUs, 3, kTickUs);
  m_libsAutoSave = NewCheck(m_libsMeasurementGroup, "LibsAutoSave",
                            "AutoSave Measurements (Save Spectra Periodically settings will apply)");
  auto* measurement = new QFormLayout(m_libsMeasurementGroup);
  measurement->addRow("Number of measurements", m_libsNrMeas);
  measurement->addRow("Averages", m_libsNrAvgs);
  measurement->addRow("External Trigger options", m_libsExtTrigger);
  measurement->addRow(m_libsVarInt);
  measurement->addRow(m_libsFirstDelayLabel, m_libsFirstDelay);
  measurement->addRow(m_libsLastDelayLabel, m_libsLastDelay);
  measurement->addRow(m_libsAutoSave);

  m_mode0Group = new QGroupBox("Spectrometer Triggers Laser", page);
  m_mode0Group->setObjectName("LibsMode0Group");
  m_libsInterval = NewSpin(m_mode0Group, "LibsInterval", 10, 6000000);
  m_libsLaserWidth = NewFloat(m_mode0Group, "LibsLaserWidth", 0.0, 1365.3125, 2, 0.0208333);
  m_libsLaserDelay = NewFloat(m_mode0Group, "LibsLaserDelay", 0.0, kMaxTickDelayUs, 2, 0.0208333);
  auto* mode0 = new QFormLayout(m_mode0Group);
  mode0->addRow("Interval between scans [ms]", m_libsInterval);
  mode0->addRow("Pulse Width [µs]", m_libsLaserWidth);
  mode0->addRow("Laser Delay [µs]", m_libsLaserDelay);

  m_mode2Group = new QGroupBox("Laser Triggers PreScan Spectrometer", page);
  m_mode2Group->setObjectName("LibsMode2Group");
  m_preScanDelay = NewFloat(m_mode2Group, "PreScanDelay", 3696.1, kMaxTickDelayUs, 3, kTickUs);
  auto* mode2 = new QFormLayout(m_mode2Group);
  mode2->addRow("Laser delay after triggering spectrometer[us]", m_preScanDelay);

  auto* layout = new QVBoxLayout(page);
  layout->addWidget(m_enableLibs);
  auto* row = new QHBoxLayout;
  row->addWidget(m_libsModeGroup);
  row->addWidget(m_libsMeasurementGroup, 1);
  layout->addLayout(row);
  layout->addWidget(m_mode0Group);
  layout->addWidget(m_mode2Group);
  layout->addStretch();

  connect(m_enableLibs, &QCheckBox::clicked, this, [this] { EnableLIBSClick(true); });
  connect(m_libsVarInt, &QCheckBox::clicked, this, [this] { libsVarIntClick(); });
  return page;
}

QWidget* TOptionsForm::BuildNonLinearityPage() {
  QWidget* page = AddPage("NonLinearitySheet");
  m_useNonLinearity = NewCheck(page, "UseNonLinearityCorrectionChk", "Use Non-linearity Correction");
  m_nlLabel = new QLabel("No devices were found that support Non-linearity correction", page);
  m_nlLabel->setObjectName("NLLabel");
  auto* layout = new QVBoxLayout(page);
  layout->addWidget(m_useNonLinearity);
  layout->addWidget(m_nlLabel);
  layout->addStretch();
  return page;
}

QWidget* TOptionsForm::BuildTriggerPage() {
  QWidget* page = AddPage("ExternalTriggerSheet");
  m_sstChk = NewCheck(page, "SSTChk", "Enable 'Single Scan Trigger' for StoreToRam Measurements (TRV only)");
  auto* note = new QLabel(
      "The number(s) you enter below for 'Scans per Trigger' has/have no effect when the spectrometers are "
      "synchronized. This applies to both hardware and software synchronization.",
      page);
  note->setObjectName("Label18");
  note->setWordWrap(true);
  auto* scroll = new QScrollArea(page);
  scroll->setObjectName("TriggerScrollBox");
  scroll->setWidgetResizable(true);
  m_triggerBox = new QWidget(scroll);
  m_triggerBox->setObjectName("TriggerFrames");
  m_triggerLayout = new QVBoxLayout(m_triggerBox);
  m_triggerLayout->setContentsMargins(2, 4, 2, 2);
  m_triggerLayout->addStretch();
  scroll->setWidget(m_triggerBox);
  auto* layout = new QVBoxLayout(page);
  layout->addWidget(m_sstChk);
  layout->addWidget(note);
  layout->addWidget(scroll, 1);
  connect(m_sstChk, &QCheckBox::clicked, this, [this] { SSTChkClick(); });
  return page;
}

QWidget* TOptionsForm::BuildDriftPage() {
  QWidget* page = AddPage("CorrectDriftChannelSheet");
  m_driftFrame = new TDriftCorrectionFrame(m_manager, page);
  auto* layout = new QVBoxLayout(page);
  layout->addWidget(m_driftFrame);
  return page;
}

QWidget* TOptionsForm::BuildSavePeriodicallyPage() {
  QWidget* page = AddPage("SavePeriodicallySheet");
  m_saveAsFast = NewCheck(page, "SaveAsFastAsPossChk", "Save as Fast as Possible");
  m_delayBeforeFirstLabel = new QLabel("Time delay before first scan [sec]:", page);
  m_delayBeforeFirst = NewFloat(page, "DelayBeforeFirstEdt", 0.0, 1.0e6, 3, 0.1);
  m_delayBetweenLabel = new QLabel("Time delay between scans [sec]:", page);
  m_delayBetween = NewFloat(page, "DelayBetweenEdt", 0.0, 1.0e6, 3, 0.1);
  m_scansToSave = NewSpin(page, "ScansToSaveEdt", 1, INT_MAX);
  m_saveAsStr = NewCheck(page, "SaveAsSTRChk", "Save spectra as a single file (.str) for use in 3-D mode");
  m_autoSaveEnabled = NewCheck(page, "AutoSaveEnabled", "Auto save enabled");
  m_savePFolder = new QLineEdit(page);
  m_savePFolder->setObjectName("SavePFolder");
  auto* choose = new QToolButton(page);
  choose->setObjectName("selectsavepfolder");
  choose->setText("...");
  m_savePSubFolder = NewCheck(page, "SavePSubFolder", "Create subfolder (log_yymmdd_hhmmss)");
  auto* note = new QLabel("Save periodically will only save raw files", page);
  auto* form = new QFormLayout;
  form->addRow(m_saveAsFast);
  form->addRow(m_delayBeforeFirstLabel, m_delayBeforeFirst);
  form->addRow(m_delayBetweenLabel, m_delayBetween);
  form->addRow("Number of scans to save:", m_scansToSave);
  form->addRow(m_saveAsStr);
  form->addRow(m_autoSaveEnabled);
  auto* folder = new QHBoxLayout;
  folder->addWidget(m_savePFolder, 1);
  folder->addWidget(choose);
  form->addRow("Folder", folder);
  form->addRow(m_savePSubFolder);
  form->addRow(note);
  auto* layout = new QVBoxLayout(page);
  layout->addLayout(form);
  layout->addStretch();
  connect(m_saveAsFast, &QCheckBox::clicked, this, [this] { SaveAsFastAsPossChkClick(); });
  connect(choose, &QToolButton::clicked, this, [this] { selectsavepfolderClick(); });
  connect(m_savePSubFolder, &QCheckBox::clicked, this, [this](bool on) { Options().SavePSubFolder = on; });
  return page;
}

QWidget* TOptionsForm::BuildCommPage() {
  QWidget* page = AddPage("CommSelection");
  m_commSelection =
      new TRadioGroup("CommSelectionRGrp", "Select Communications Interface", {"USB", "Ethernet / USB"}, page);
  auto* layout = new QVBoxLayout(page);
  layout->addWidget(m_commSelection);
  layout->addStretch();
  return page;
}

QWidget* TOptionsForm::BuildWindowsPage() {
  QWidget* page = AddPage("WindowsOptionsSheet");
  m_disableScreenSaver = NewCheck(page, "DisableScreenSaverCheck", "Disable screensaver during measurement");
  m_disablePowerManagement =
      NewCheck(page, "DisablePowerManagementCheck", "Disable power management during measurement");
  auto* layout = new QVBoxLayout(page);
  layout->addWidget(m_disableScreenSaver);
  layout->addWidget(m_disablePowerManagement);
  layout->addStretch();
  return page;
}

QWidget* TOptionsForm::BuildLookAndFeelPage() {
  QWidget* page = AddPage("LookAndFeel");
  m_lineWidth = NewSpin(page, "LineWidth", 0, 9);
  auto* row = new QHBoxLayout;
  row->addWidget(new QLabel("Set default spectral line width to", page));
  row->addWidget(m_lineWidth);
  row->addWidget(new QLabel("upon restart of Lumetra (zero value means no change)  ", page));
  row->addStretch();
  auto* layout = new QVBoxLayout(page);
  layout->addLayout(row);
  layout->addStretch();
  return page;
}

QWidget* TOptionsForm::BuildExportPage() {
  QWidget* page = AddPage("TabSheet1");
  m_waveNrDec = NewSpin(page, "WaveNrDec", 0, 15);
  m_measNrDec = NewSpin(page, "MeasNrDec", 0, 15);
  auto* form = new QFormLayout(page);
  form->addRow("Wavelength Decimals", m_waveNrDec);
  form->addRow("Measurement Decimals", m_measNrDec);
  return page;
}

QWidget* TOptionsForm::BuildDelaysPage() {
  QWidget* page = AddPage(kDelaysPage);
  m_delaysGroup = new QGroupBox("Measurement delays", page);
  m_delaysGroup->setObjectName("grpDelays");
  m_useDelays = NewCheck(m_delaysGroup, "chkUseDelays", "Use measurement delays");
  m_useDelayLoops = NewCheck(m_delaysGroup, "chkUseDelayLoops", "Repeat the steps");
  m_delayLoops = new TRadioGroup("grpDelayLoops", QString(), {"Forever", "Fixed number of times:"}, m_delaysGroup);
  m_delayNrLoops = NewSpin(m_delaysGroup, "edtDelaysNrLoops", 1, INT_MAX);
  m_includeIntegrationTime = NewCheck(m_delaysGroup, "chkIncludeIntegrationTime", "Set Integration Time");
  m_stepsGroup = new QGroupBox("Steps", m_delaysGroup);
  m_stepsGroup->setObjectName("grpDelaySteps");
  m_delayGrid = new QTableWidget(0, 5, m_stepsGroup);
  m_delayGrid->setObjectName("gridDelaySteps");
  m_delayGrid->verticalHeader()->hide();
  m_delayGrid->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  m_addDelayStep = new QPushButton("Add Step", m_stepsGroup);
  m_addDelayStep->setObjectName("btnAddDelayStep");
  m_clearDelaySteps = new QPushButton("Clear", m_stepsGroup);
  m_clearDelaySteps->setObjectName("btnClearDelaySteps");
  auto* stepButtons = new QHBoxLayout;
  stepButtons->addWidget(m_addDelayStep);
  stepButtons->addWidget(m_clearDelaySteps);
  stepButtons->addStretch();
  auto* steps = new QVBoxLayout(m_stepsGroup);
  steps->addWidget(m_delayGrid, 1);
  steps->addLayout(stepButtons);
  auto* loops = new QHBoxLayout;
  loops->addWidget(m_delayLoops);
  loops->addWidget(m_delayNrLoops);
  loops->addStretch();
  auto* inner = new QVBoxLayout(m_delaysGroup);
  inner->addWidget(m_useDelays);
  inner->addWidget(m_useDelayLoops);
  inner->addLayout(loops);
  inner->addWidget(m_includeIntegrationTime);
  inner->addWidget(m_stepsGroup, 1);
  auto* layout = new QVBoxLayout(page);
  layout->addWidget(m_delaysGroup);
  connect(m_useDelays, &QCheckBox::clicked, this, [this] { chkUseDelaysClick(); });
  connect(m_useDelayLoops, &QCheckBox::clicked, this, [this] { chkUseDelayLoopsClick(); });
  connect(m_delayLoops, &TRadioGroup::Clicked, this, [this] { grpDelayLoopsClick(); });
  connect(m_includeIntegrationTime, &QCheckBox::clicked, this, [this] { chkIncludeIntegrationTimeClick(); });
  connect(m_addDelayStep, &QPushButton::clicked, this, [this] { btnAddDelayStepClick(); });
  connect(m_clearDelaySteps, &QPushButton::clicked, this, [this] { btnClearDelayStepsClick(); });
  return page;
}

QWidget* TOptionsForm::BuildSaveOptionsPage() {
  QWidget* page = AddPage("SaveOptionsSheet");
  m_suppressSaveComments = NewCheck(page, "SuppressSaveCommentsChk", "Suppress Save Comments Dialog");
  m_commentPerSpectra = NewCheck(page, "CommentPerSpectra", "Comment input per Spectra");
  m_autoIncFileName = NewCheck(page, "AutoIncFileNameChk", "Auto Increment Filename");
  m_autoNameGroup =
      new TCheckGroup("AutoNameCheckGrp", "Auto Name Options",
                      {"Experiment Name", "Plugin Caption", "User defined", "Add Date Stamp", "Add Time Stamp"}, page);
  m_autoNameUserEdit = new QLineEdit(page);
  m_autoNameUserEdit->setObjectName("AutoNameUserEdit");
  m_autoNameUserEdit->setMaxLength(static_cast<int>(TFileNameOptions::kFixedTextLength));
  m_suppressAsciiHeader = NewCheck(page, "SuppressASCIIHeaderChk", "Suppress ASCII Header");
  m_equidistant = NewCheck(page, "EquidistantChk", "Save to ASCII in Equidistant Format");
  m_dxEquidist = NewCheck(page, "DXEquidistChk", "Save to JCAMP-DX in Equidistant Format");
  m_spcEquidist = NewCheck(page, "SPCEquidistChk", "Save to GRAMS SPC in Equidistant Format");
  m_startWavEqui = NewFloat(page, "StartWavEquiEdt", 0.0, 100000.0, 1, 0.1);
  m_stopWavEqui = NewFloat(page, "StopWavEquiEdt", 0.0, 100000.0, 1, 0.1);
  m_intervalEqui = NewFloat(page, "IntervalEquiEdt", 0.01, 100.0, 2, 0.01);
  m_intervalEqui->setValue(1.0);
  m_saveLogs = NewCheck(page, "SaveLogsChk", "Save log information");
  m_deleteOldLogs = NewCheck(page, "chkDeleteOldLogs", "Delete logs older than 1 month on startup");

  auto* names = new QVBoxLayout;
  names->addWidget(m_autoIncFileName);
  names->addWidget(m_autoNameGroup);
  names->addWidget(m_autoNameUserEdit);
  auto* grid = new QFormLayout;
  grid->addRow(m_equidistant);
  grid->addRow(m_dxEquidist);
  grid->addRow(m_spcEquidist);
  grid->addRow("Start Wavelength [nm]", m_startWavEqui);
  grid->addRow("Stop Wavelength [nm]", m_stopWavEqui);
  grid->addRow("Distance between Data Points [nm]", m_intervalEqui);
  auto* left = new QVBoxLayout;
  left->addWidget(m_suppressSaveComments);
  left->addWidget(m_commentPerSpectra);
  left->addLayout(names);
  left->addStretch();
  auto* right = new QVBoxLayout;
  right->addWidget(m_suppressAsciiHeader);
  right->addLayout(grid);
  right->addWidget(m_saveLogs);
  right->addWidget(m_deleteOldLogs);
  right->addStretch();
  auto* layout = new QHBoxLayout(page);
  layout->addLayout(left, 1);
  layout->addLayout(right, 1);

  connect(m_suppressSaveComments, &QCheckBox::clicked, this, [this] { SuppressSaveCommentsChkClick(); });
  connect(m_autoIncFileName, &QCheckBox::clicked, this, [this] { AutoIncFileNameChkClick(); });
  connect(m_autoNameGroup, &TCheckGroup::Clicked, this,
          [this](int item, bool checked) { AutoNameCheckGrpCheckBoxClick(item, checked); });
  connect(m_equidistant, &QCheckBox::clicked, this, [this] { EquidistantChkClick(); });
  connect(m_saveLogs, &QCheckBox::clicked, this, [this](bool on) { Options().SaveLogInfo = on; });
  connect(m_deleteOldLogs, &QCheckBox::clicked, this, [this](bool on) { Options().DeleteOldLogs = on; });
  return page;
}

void TOptionsForm::BuildHiddenPages() {
  QWidget* integrals = AddPage("IntegralsSheet");
  m_integrals = NewCheck(integrals, "IntegralsChk", "Calculate Integrals");
  (new QVBoxLayout(integrals))->addWidget(m_integrals);

  QWidget* digitalIn = AddPage("SaveOnDIGInSheet");
  m_selectGlobalDigitalIn = new QComboBox(digitalIn);
  m_selectGlobalDigitalIn->setObjectName("SelectGlobalDigitalIn");
  m_digInFrame = new TDigInFrame(m_manager, digitalIn);
  auto* layout = new QVBoxLayout(digitalIn);
  layout->addWidget(m_selectGlobalDigitalIn);
  layout->addWidget(m_digInFrame);
  connect(m_selectGlobalDigitalIn, &QComboBox::currentIndexChanged, this,
          [this](int index) { SelectGlobalDigitalInChange(index); });

  AddPage("CorrectDriftFOSSheet");
  AddPage("BatteryVoltageSheet");
  AddPage("MultiplexerSheet");
}

// --- Navigation --------------------------------------------------------------------------------------

void TOptionsForm::AddPageButton(int tableIndex) {
  const TPageRow& row = kPageTable[static_cast<std::size_t>(tableIndex)];
  const QString caption = row.Caption;
  for (const TOptionsClass& entry : m_navigation) {
    if (entry.Button->text() == caption) return;
  }
  auto* button = new QToolButton(m_toolBar);
  button->setObjectName(QStringLiteral("Btn") + row.Page);
  button->setText(caption);
  button->setIcon(style()->standardIcon(row.Icon));
  button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  button->setCheckable(true);
  button->setMinimumHeight(25);
  button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  m_pageButtons->addButton(button);
  // Keep the table's order when a button comes later than the others (LIBS with the first board).
  const auto next = std::find_if(m_navigation.begin(), m_navigation.end(),
                                 [&](const TOptionsClass& entry) { return entry.TableIndex > tableIndex; });
  QAction* action =
      next == m_navigation.end() ? m_toolBar->addWidget(button) : m_toolBar->insertWidget(next->Action, button);
  const QString page = row.Page;
  connect(button, &QToolButton::clicked, this, [this, page] { PageButtonClick(page); });
  m_navigation.insert(next, TOptionsClass{page, tableIndex, button, action});
}

void TOptionsForm::PageButtonClick(const QString& pageName) {
  auto* page = m_pages->findChild<QWidget*>(pageName, Qt::FindDirectChildrenOnly);
  if (page == nullptr) return;
  for (const TOptionsClass& entry : m_navigation) {
    if (entry.Page == pageName) entry.Button->setChecked(true);
  }
  // The trigger frames decide whether the delays may be used.
  if (pageName == kDelaysPage) RefreshDelaysPage();
  m_pages->setCurrentWidget(page);
  if (pageName == kDeviceListPage) m_devicesFrame->Refresh();
}

bool TOptionsForm::SelectPage(const QString& pageName) {
  const auto it = std::find_if(m_navigation.begin(), m_navigation.end(),
                               [&](const TOptionsClass& entry) { return entry.Page == pageName; });
  if (it == m_navigation.end()) return false;
  PageButtonClick(pageName);
  return true;
}

QString TOptionsForm::CurrentPage() const {
  QWidget* page = m_pages->currentWidget();
  return page == nullptr || page->objectName() == "EmptyPage" ? QString() : page->objectName();
}

QStringList TOptionsForm::ButtonPages() const {
  QStringList pages;
  for (const TOptionsClass& entry : m_navigation) pages << entry.Page;
  return pages;
}

// --- Showing -----------------------------------------------------------------------------------------

void TOptionsForm::InitAutoSaveEnabled(bool enabled) { m_autoSavePreset = enabled; }

void TOptionsForm::showEvent(QShowEvent* event) {
  if (!m_subscribed) {
    TDelegateList::AddValue(m_host.AutoSaveChanged(), TValueEvent(this, &TOptionsForm::OnAutoSaveChanged));
    m_subscribed = true;
  }
  QDialog::showEvent(event);
  if (!event->spontaneous()) FormShow();
}

void TOptionsForm::hideEvent(QHideEvent* event) {
  // Subscribed only while shown: the host's list may go before the dialog does.
  if (m_subscribed) {
    TDelegateList::RemoveValue(m_host.AutoSaveChanged(), TValueEvent(this, &TOptionsForm::OnAutoSaveChanged));
    m_subscribed = false;
  }
  QDialog::hideEvent(event);
}

void TOptionsForm::OnAutoSaveChanged(void*, int32_t value) { m_autoSaveEnabled->setChecked(value >= 0); }

void TOptionsForm::FormShow() {
  OptionsRecordType& o = Options();
  for (int i = 0; i < static_cast<int>(kPageTable.size()); ++i) {
    if (i != kLibsRow) {
      AddPageButton(i);
    } else if (m_manager.HasHardwareDevice()) {
      AddPageButton(i);
    } else {
      o.LibsOptions.Enabled = false;
    }
  }
  const bool singleScanBoard = HasSingleScanTriggerBoard(m_manager);
  m_sstChk->setEnabled(singleScanBoard);
  if (!singleScanBoard) m_sstChk->setChecked(false);
  BuildTriggerFrames();
  if (o.SavePeriodicallyFolder.empty() && HasProgramServices())
    o.SavePeriodicallyFolder = ProgramServices().SpectrumFiles().GetDataFolder();
  RefreshControls();
  FillDigitalInList();
  if (!SelectPage(InitialPage)) {
    m_pageButtons->setExclusive(false);
    for (QAbstractButton* button : m_pageButtons->buttons()) button->setChecked(false);
    m_pageButtons->setExclusive(true);
    m_pages->setCurrentIndex(0);
  }
}

void TOptionsForm::BuildTriggerFrames() {
  FreeTriggerFrames();
  for (int32_t i = 0; i < m_manager.DeviceCount(); ++i) {
    TDeviceBase* device = m_manager.GetDevice(i);
    if (device == nullptr || !WantsTriggerFrame(*device)) continue;
    auto* frame = new TExternalTriggerFrame(m_manager, m_triggerBox);
    frame->BindDevice(static_cast<const TScopeDeviceBase&>(*device));
    // Before the stretch that keeps the frames at the top.
    m_triggerLayout->insertWidget(m_triggerLayout->count() - 1, frame);
    m_triggerFrames.push_back(frame);
  }
}

void TOptionsForm::FreeTriggerFrames() {
  for (TExternalTriggerFrame* frame : m_triggerFrames) {
    m_triggerLayout->removeWidget(frame);
    delete frame;
  }
  m_triggerFrames.clear();
}

void TOptionsForm::FillDigitalInList() {
  QSignalBlocker block(m_selectGlobalDigitalIn);
  m_selectGlobalDigitalIn->clear();
  m_digitalInSerials.clear();
  for (int32_t i = 0; i < m_manager.DeviceCount(); ++i) {
    TDeviceBase* device = m_manager.GetDevice(i);
    if (device == nullptr || !IsSpectrometerKind(device->Kind)) continue;
    m_selectGlobalDigitalIn->addItem(QString::fromStdString(static_cast<TScopeDeviceBase&>(*device).GetFriendlyName()));
    m_digitalInSerials.push_back(device->Serial());
  }
  m_selectGlobalDigitalIn->setCurrentIndex(-1);
}

void TOptionsForm::SelectGlobalDigitalInChange(int index) {
  if (index < 0 || index >= static_cast<int>(m_digitalInSerials.size())) return;
  if (TDeviceBase* device =
          THeldDevice(m_digitalInSerials[static_cast<std::size_t>(index)]).Resolve(m_manager, "Digital input"))
    m_digInFrame->SetDevice(*device);
}

// --- Record to controls ------------------------------------------------------------------------------

void TOptionsForm::RefreshControls() {
  OptionsRecordType& o = Options();
  m_autoSaveEnabled->setChecked(m_autoSavePreset ? *m_autoSavePreset : m_host.IsAutoSaveSpectra());
  m_autoSavePreset.reset();

  m_autoConfIntTime->setValue(o.AutoConfIntTime);
  m_saveAsFast->setChecked(o.SaveAsFastAsPossible);
  m_delayBeforeFirst->setValue(o.SaveDelayBeforeFirst);
  m_delayBetween->setValue(o.SaveDelayBetween);
  SaveAsFastAsPossChkClick();
  m_saveAsStr->setChecked(o.SaveScansAsSTR);
  m_savePFolder->setText(QString::fromStdString(o.SavePeriodicallyFolder));
  m_savePSubFolder->setChecked(o.SavePSubFolder);

  const TLibsOptions& libs = o.LibsOptions;
  m_enableLibs->setChecked(libs.Enabled);
  m_libsInterval->setValue(libs.Interval);
  m_libsLaserWidth->setValue(libs.LaserWidth);
  m_libsLaserDelay->setValue(libs.LaserDelay);
  m_libsExtTrigger->setCurrentIndex(std::min<int>(libs.ExtTrigger, 2));
  m_preScanDelay->setValue(libs.PreScanDelay);
  m_libsNrMeas->setValue(libs.NrMeasurements);
  m_libsNrAvgs->setValue(libs.NrAverages);
  m_libsVarInt->setChecked(libs.VariableIntegration);
  m_libsFirstDelay->setValue(libs.FirstDelay);
  m_libsLastDelay->setValue(libs.LastDelay);
  m_libsAutoSave->setChecked(libs.AutoSave);

  m_suppressSaveComments->setChecked(o.SuppressSaveComments);
  m_commentPerSpectra->setChecked(o.CommentPerSavedSpectra);
  SuppressSaveCommentsChkClick();
  m_autoIncFileName->setChecked(o.AutoIncrementFilename);
  m_suppressAsciiHeader->setChecked(o.SuppressAsciiHeader);
  m_equidistant->setChecked(o.SaveASCIIEquidist);
  m_dxEquidist->setChecked(o.SaveJCAMPDXEquidist);
  m_spcEquidist->setChecked(o.SaveGRAMSSPCEquidist);
  m_startWavEqui->setValue(o.StartWavEqui);
  m_stopWavEqui->setValue(o.StopWavEqui);
  m_intervalEqui->setValue(o.IntervalEqui);
  EquidistantChkClick();
  m_saveLogs->setChecked(o.SaveLogInfo);
  m_deleteOldLogs->setChecked(o.DeleteOldLogs);

  m_sstChk->setChecked(o.SingleScanTrigger && m_sstChk->isEnabled());
  m_commSelection->SetItemIndex(std::clamp(o.CommInterfaceOption, 0, 1));
  m_disableScreenSaver->setChecked(o.DisableScreenSaver);
  m_disablePowerManagement->setChecked(o.DisablePowerManagement);
  m_waveNrDec->setValue(o.WavelengthNrDecimals);
  m_measNrDec->setValue(o.MeasurementNrDecimals);
  m_integrals->setChecked(o.CalculateIntegrals);
  SetScansToSave(o.NumberOfScansToSave);
  SetNonLinearityOption(o.UseNonLinearityCorrection);

  RefreshDelaysPage();
  m_nameOptions = o.AutoNameOptions;
  RefreshNameOptions();

  UpdateLibsModeButtons();
  const std::array<bool, 3> available = AvailableLibsModes(m_manager);
  if (available[0] || available[1] || available[2]) {
    m_enableLibs->setEnabled(true);
    SetLibsMode(libs.Mode);
    EnableLIBSClick(false);
    libsVarIntClick();
  } else {
    m_enableLibs->setChecked(false);
    m_enableLibs->setEnabled(false);
    EnableLIBSClick(false);
  }

  m_driftFrame->Refresh();
  m_mergeFrame->Refresh();
  SetTriggerFramesEnabled(!m_enableLibs->isChecked());
}

void TOptionsForm::RefreshNameOptions() {
  for (int item = kNameExperiment; item <= kNameTime; ++item)
    m_autoNameGroup->SetChecked(item, NameOptionItem(m_nameOptions, item));
  m_autoNameUserEdit->setText(QString::fromStdString(m_nameOptions.FixedTextUtf8()));
  AutoIncFileNameChkClick();
}

void TOptionsForm::SetScansToSave(int32_t count) {
  Options().NumberOfScansToSave = std::max(count, 1);
  m_scansToSave->setValue(Options().NumberOfScansToSave);
}

void TOptionsForm::SetNonLinearityOption(bool flag) {
  const bool capable = AnyNonLinearityCapable(m_manager);
  m_nlLabel->setVisible(!capable);
  Options().UseNonLinearityCorrection = NonLinearityOption(flag, capable);
  m_useNonLinearity->setChecked(flag);
  m_useNonLinearity->setEnabled(capable);
}

bool TOptionsForm::AnyTriggerEnabled() const {
  return std::any_of(m_triggerFrames.begin(), m_triggerFrames.end(),
                     [](const TExternalTriggerFrame* frame) { return frame->TriggerEnabled(); });
}

void TOptionsForm::SetTriggerFramesEnabled(bool enabled) {
  for (TExternalTriggerFrame* frame : m_triggerFrames) frame->SetEnabledState(enabled, m_sstChk->isChecked());
}

// --- LIBS --------------------------------------------------------------------------------------------

void TOptionsForm::UpdateLibsModeButtons() {
  const std::array<bool, 3> available = AvailableLibsModes(m_manager);
  for (std::size_t i = 0; i < 3; ++i) m_libsMode[i]->setEnabled(available[i]);
}

void TOptionsForm::SetLibsMode(uint8_t mode) {
  for (QRadioButton* button : m_libsMode) {
    button->setAutoExclusive(false);
    button->setChecked(false);
    button->setAutoExclusive(true);
  }
  const int32_t button = LibsModeButtonFor(mode, AvailableLibsModes(m_manager));
  if (button >= 0) m_libsMode[button]->setChecked(true);
}

uint8_t TOptionsForm::GetLibsMode() const {
  std::array<bool, 3> ticked{};
  std::array<bool, 3> enabled{};
  for (std::size_t i = 0; i < 3; ++i) {
    ticked[i] = m_libsMode[i]->isChecked();
    enabled[i] = m_libsMode[i]->isEnabled();
  }
  return LibsModeFromButtons(ticked, enabled);
}

void TOptionsForm::EnableLIBSClick(bool warn) {
  const bool on = m_enableLibs->isChecked();
  if (warn && on && m_manager.HasDualShutterOnCompactBoard()) {
    ProgramServices().AskUser(std::string("A ") + kDeviceKindNames[kDeviceKindDualShutterSwitch] +
                                  " is bound to a spectrometer with the compact board. L.I.B.S. measurements with "
                                  "this combination can behave unexpectedly; the manual tells more.",
                              TMsgDlgType::Warning, mbOK);
  }
  m_libsModeGroup->setEnabled(on);
  m_libsMeasurementGroup->setEnabled(on);
  m_mode0Group->setEnabled(on);
  m_mode2Group->setEnabled(on);
  SetTriggerFramesEnabled(!on);
  LibsModeClick();
}

void TOptionsForm::LibsModeClick() {
  m_mode0Group->hide();
  m_mode2Group->hide();
  if (!m_enableLibs->isChecked()) return;
  const uint8_t mode = GetLibsMode();
  if (mode == 0) m_mode0Group->show();
  if (mode == 2) m_mode2Group->show();
}

void TOptionsForm::libsVarIntClick() {
  const bool variable = m_libsVarInt->isChecked();
  m_libsFirstDelayLabel->setText(variable ? "1st Integra. Delay [µs]" : "Fixed Delay [µs]");
  m_libsLastDelayLabel->setVisible(variable);
  m_libsLastDelay->setVisible(variable);
}

void TOptionsForm::SSTChkClick() { SetTriggerFramesEnabled(!m_enableLibs->isChecked()); }

// --- Other live controls -----------------------------------------------------------------------------

void TOptionsForm::EquidistantChkClick() {
  const bool on = m_equidistant->isChecked();
  m_startWavEqui->setEnabled(on);
  m_stopWavEqui->setEnabled(on);
  m_intervalEqui->setEnabled(on);
}

void TOptionsForm::SaveAsFastAsPossChkClick() {
  const bool delays = !m_saveAsFast->isChecked();
  for (QWidget* control : std::initializer_list<QWidget*>{m_delayBeforeFirstLabel, m_delayBeforeFirst,
                                                          m_delayBetweenLabel, m_delayBetween})
    control->setEnabled(delays);
}

void TOptionsForm::SuppressSaveCommentsChkClick() {
  m_commentPerSpectra->setEnabled(!m_suppressSaveComments->isChecked());
}

void TOptionsForm::AutoIncFileNameChkClick() {
  const bool on = m_autoIncFileName->isChecked();
  m_autoNameGroup->setVisible(on);
  m_autoNameUserEdit->setVisible(on);
}

void TOptionsForm::AutoNameCheckGrpCheckBoxClick(int item, bool checked) {
  ClickNameOptionItem(m_nameOptions, item, checked);
  for (int i = kNameExperiment; i <= kNameTime; ++i) m_autoNameGroup->SetChecked(i, NameOptionItem(m_nameOptions, i));
}

void TOptionsForm::selectsavepfolderClick() {
  std::optional<QString> folder;
  if (FolderDialogHook()) {
    folder = FolderDialogHook()(m_savePFolder->text());
  } else {
    const QString chosen = QFileDialog::getExistingDirectory(this, "Select folder", m_savePFolder->text());
    if (!chosen.isEmpty()) folder = chosen;
  }
  if (!folder || folder->isEmpty()) return;
  QString text = *folder;
  if (!text.endsWith('/')) text += '/';
  m_savePFolder->setText(text);
}

// --- Measurement delays ------------------------------------------------------------------------------

void TOptionsForm::RefreshDelaysPage() {
  const OptionsRecordType& o = Options();
  const bool triggered = AnyTriggerEnabled();
  m_delaysGroup->setEnabled(!triggered);
  m_useDelays->setEnabled(!triggered);
  m_useDelays->setChecked(o.DelaysEnabled && !triggered);
  m_useDelayLoops->setChecked(o.DelaysUseLoops);
  m_includeIntegrationTime->setChecked(o.DelaysIncludeIntegrationTime);
  m_delayLoops->SetItemIndex(o.DelaysInfiniteLoops ? 0 : 1);
  m_delayNrLoops->setValue(std::max(o.DelaysNrLoops, 1));
  RebuildDelayGrid();
  const bool on = m_useDelays->isChecked();
  m_includeIntegrationTime->setEnabled(on);
  m_useDelayLoops->setEnabled(on);
  m_stepsGroup->setEnabled(on);
  m_delayGrid->setEnabled(on);
  m_addDelayStep->setEnabled(on && CanAddDelayStep(o));
  m_delayLoops->setEnabled(on && m_useDelayLoops->isChecked());
  m_delayNrLoops->setEnabled(on && m_useDelayLoops->isChecked() && m_delayLoops->ItemIndex() == 1);
}

void TOptionsForm::RebuildDelayGrid() {
  OptionsRecordType& o = Options();
  const bool withTime = o.DelaysIncludeIntegrationTime;
  const int steps = ClampDelayNrSteps(o.DelaysNrSteps);
  // Rows leave through the view, which frees their editors after this handler has returned.
  m_delayGrid->setRowCount(0);
  QStringList headers{"Delay [ms]"};
  if (withTime) headers << "Integration Time [ms]";
  headers << "Number of Measurements"
          << ""
          << ""
          << "";
  m_delayGrid->setColumnCount(static_cast<int>(headers.size()));
  m_delayGrid->setHorizontalHeaderLabels(headers);
  m_delayGrid->setRowCount(steps);
  const int buttons = withTime ? 3 : 2;
  for (int row = 0; row < steps; ++row) {
    const TDelayStep& step = o.DelaySteps[static_cast<std::size_t>(row)];
    const QString n = QString::number(row);
    auto* delay = new QSpinBox;
    delay->setObjectName("StepDelay" + n);
    delay->setRange(0, kMaxDelayStepMs);
    delay->setValue(step.Delay);
    m_delayGrid->setCellWidget(row, 0, delay);
    connect(delay, &QSpinBox::valueChanged, this, [this, row](int ms) { SetDelayStepDelay(Options(), row, ms); });
    if (withTime) {
      auto* time = new QDoubleSpinBox;
      time->setObjectName("StepIntTime" + n);
      time->setDecimals(3);
      time->setRange(kMinDelayStepIntegrationMs, 1.0e9);
      time->setValue(step.IntegrationTime);
      m_delayGrid->setCellWidget(row, 1, time);
      connect(time, &QDoubleSpinBox::valueChanged, this,
              [this, row](double ms) { SetDelayStepIntegrationTime(Options(), row, ms); });
    }
    auto* count = new QSpinBox;
    count->setObjectName("StepMeas" + n);
    count->setRange(1, INT_MAX);
    count->setValue(std::max(step.NrMeasurements, 1));
    m_delayGrid->setCellWidget(row, buttons - 1, count);
    connect(count, &QSpinBox::valueChanged, this,
            [this, row](int value) { SetDelayStepMeasurements(Options(), row, value); });
    const auto addButton = [&](int column, const char* caption, const QString& name, int action) {
      auto* button = new QPushButton(caption);
      button->setObjectName(name + n);
      m_delayGrid->setCellWidget(row, column, button);
      connect(button, &QPushButton::clicked, this, [this, row, action] { gridDelayStepsButtonClick(row, action); });
    };
    addButton(buttons, "Delete", "StepDelete", kStepDelete);
    if (row >= 1) addButton(buttons + 1, "up", "StepUp", kStepUp);
    if (row + 1 < steps) addButton(buttons + 2, "down", "StepDown", kStepDown);
  }
}

void TOptionsForm::gridDelayStepsButtonClick(int row, int action) {
  OptionsRecordType& o = Options();
  switch (action) {
    case kStepDelete:
      DeleteDelayStep(o, row);
      m_addDelayStep->setEnabled(m_useDelays->isChecked() && CanAddDelayStep(o));
      break;
    case kStepUp:
      MoveDelayStepUp(o, row);
      break;
    case kStepDown:
      MoveDelayStepDown(o, row);
      break;
    default:
      return;
  }
  RebuildDelayGrid();
}

void TOptionsForm::btnAddDelayStepClick() {
  OptionsRecordType& o = Options();
  if (!AddDelayStep(o)) return;
  RebuildDelayGrid();
  if (!CanAddDelayStep(o)) m_addDelayStep->setEnabled(false);
}

void TOptionsForm::btnClearDelayStepsClick() {
  ClearDelaySteps(Options());
  RebuildDelayGrid();
  m_addDelayStep->setEnabled(m_useDelays->isChecked());
}

void TOptionsForm::chkIncludeIntegrationTimeClick() {
  Options().DelaysIncludeIntegrationTime = m_includeIntegrationTime->isChecked();
  RebuildDelayGrid();
}

void TOptionsForm::chkUseDelaysClick() {
  Options().DelaysEnabled = m_useDelays->isChecked();
  RefreshDelaysPage();
}

void TOptionsForm::chkUseDelayLoopsClick() {
  Options().DelaysUseLoops = m_useDelayLoops->isChecked();
  RefreshDelaysPage();
}

void TOptionsForm::grpDelayLoopsClick() {
  Options().DelaysInfiniteLoops = m_delayLoops->ItemIndex() == 0;
  RefreshDelaysPage();
}

// --- OK and Cancel -----------------------------------------------------------------------------------

void TOptionsForm::okbtnClick() {
  OptionsRecordType& o = Options();
  o.AutoIncrementFilename = m_autoIncFileName->isChecked();
  o.SuppressSaveComments = m_suppressSaveComments->isChecked();
  o.CommentPerSavedSpectra = m_commentPerSpectra->isChecked();
  o.SuppressAsciiHeader = m_suppressAsciiHeader->isChecked();
  o.SaveASCIIEquidist = m_equidistant->isChecked();
  o.StartWavEqui = static_cast<float>(m_startWavEqui->value());
  o.StopWavEqui = static_cast<float>(m_stopWavEqui->value());
  o.IntervalEqui = static_cast<float>(m_intervalEqui->value());
  o.SaveJCAMPDXEquidist = m_dxEquidist->isChecked();
  o.SaveGRAMSSPCEquidist = m_spcEquidist->isChecked();
  o.SaveAsFastAsPossible = m_saveAsFast->isChecked();
  o.SaveDelayBeforeFirst = static_cast<float>(m_delayBeforeFirst->value());
  o.SaveScansAsSTR = m_saveAsStr->isChecked();
  o.SaveDelayBetween = static_cast<float>(m_delayBetween->value());
  o.SaveLogInfo = m_saveLogs->isChecked();
  o.DeleteOldLogs = m_deleteOldLogs->isChecked();

  // A folder that is not there is refused; the rest of OK goes on.
  if (!ApplySaveFolder(o, m_savePFolder->text().toStdString())) ShowUserMessage("Directory does not exist!");

  o.CalculateIntegrals = m_integrals->isChecked();
  o.DisableScreenSaver = m_disableScreenSaver->isChecked();
  o.DisablePowerManagement = m_disablePowerManagement->isChecked();
  o.CommInterfaceOption = std::max(m_commSelection->ItemIndex(), 0);
  o.SingleScanTrigger = m_sstChk->isChecked();

  o.WavelengthNrDecimals = m_waveNrDec->value();
  o.MeasurementNrDecimals = m_measNrDec->value();
  o.AutoConfIntTime = m_autoConfIntTime->value();

  m_host.SetAutoSaveSpectra(m_autoSaveEnabled->isChecked());

  o.DelaysNrLoops = m_delayNrLoops->value();
  o.DelaysEnabled = DelaysEnabledAfterOk(m_useDelays->isChecked(), AnyTriggerEnabled());

  if (m_lineWidth->value() >= 1) m_host.SaveLineWidth(m_lineWidth->value());

  o.AutoNameOptions.UseName = m_autoNameGroup->Checked(kNameExperiment);
  o.AutoNameOptions.UseCaption = m_autoNameGroup->Checked(kNameCaption);
  o.AutoNameOptions.UseFixedText = m_autoNameGroup->Checked(kNameUserText);
  o.AutoNameOptions.SetFixedText(m_autoNameUserEdit->text().toStdString());
  o.AutoNameOptions.AddDate = m_autoNameGroup->Checked(kNameDate);
  o.AutoNameOptions.AddTime = m_autoNameGroup->Checked(kNameTime);

  TLibsOptions& libs = o.LibsOptions;
  libs.Enabled = m_enableLibs->isChecked();
  libs.NrMeasurements = m_libsNrMeas->value();
  libs.NrAverages = m_libsNrAvgs->value();
  libs.Mode = GetLibsMode();
  libs.Interval = m_libsInterval->value();
  libs.AutoSave = m_libsAutoSave->isChecked();
  libs.VariableIntegration = m_libsVarInt->isChecked();
  libs.FirstDelay = static_cast<float>(m_libsFirstDelay->value());
  libs.LastDelay = static_cast<float>(m_libsLastDelay->value());
  libs.ExtTrigger = static_cast<uint8_t>(std::max(m_libsExtTrigger->currentIndex(), 0));
  libs.LaserWidth = static_cast<float>(m_libsLaserWidth->value());
  libs.LaserDelay = static_cast<float>(m_libsLaserDelay->value());
  libs.PreScanDelay = static_cast<float>(m_preScanDelay->value());

  m_digInFrame->Button1Click();

  SetScansToSave(m_scansToSave->value());
  SetNonLinearityOption(m_useNonLinearity->isChecked());

  // Each frame looks its spectrometer up again: one unplugged while the dialog was open is skipped.
  for (TExternalTriggerFrame* frame : m_triggerFrames) frame->ApplyToDevice();
  FreeTriggerFrames();

  m_host.SendOptions(o);
  WriteDebugLog(o.SaveLogInfo ? "OSP_EnableLogging(true)" : "OSP_EnableLogging(false)");
  OSP_EnableLogging(o.SaveLogInfo ? 1 : 0);
  accept();
}

void TOptionsForm::BitBtn1Click() { reject(); }

}  // namespace lumetra8
