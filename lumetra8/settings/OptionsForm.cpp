/*
 * Builds the program's options dialog and moves settings between the shared options record and the
 * controls. The pages and their wiring are made once, in the constructor; each non-spontaneous
 * show adds the navigation buttons still lacking, rebuilds the trigger frames for the connected
 * spectrometers and loads the controls from the record. OK copies the controls back, applies the
 * trigger frames to the devices and hands the record to the host. Most edits wait in the controls
 * or in the working copies of the delay steps and name options, so Cancel drops them, but a few
 * handlers write to the record at once.
 */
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
#include "SharedSource/NumberFields.h"
#include "devices/DeviceManager.h"
#include "settings/DevicesFrm.h"
#include "settings/OptionFrames.h"
#include "settings/Options.h"
#include "settings/OptionsDialogRules.h"
#include "settings/OptionsHost.h"
#include "devices/ProgramServices.h"
#include "devices/ScopeDeviceBase.h"
#include "files/SpectrumFileIO.h"
#include "SharedSource/UserMessages.h"
#include "quorix.h"

namespace lumetra8 {

namespace {

// One navigation button. Page is the object name of a page made by AddPage and the key that
// PageButtonClick looks up, so both spellings have to agree. Caption also serves as a key:
// AddPageButton takes a second row with the same caption for a button that is already there.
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
// Index of the "LIBSSheet" row in kPageTable, counted from 0 (AutoConfIntTimeSheet 0, DeviceList
// 1, MergeSettingsSheet 2, LIBSSheet 3). FormShow holds this one button back until there is a
// hardware device, so a row inserted above it means changing this number too.
constexpr int kLibsRow = 3;

// PageButtonClick compares page names with these two to refresh the page on opening. They have to
// equal the Page texts of their rows in kPageTable; with a different spelling the page would still
// open, but without its refresh.
constexpr const char* kDelaysPage = "tabDelays";
constexpr const char* kDeviceListPage = "DeviceList";

// Delays in microseconds that a board can time: 32-bit counts of 1/48 µs.
constexpr double kTickUs = 0.020833333;
// In ticks this is 89478485.29166 × 48 ≈ 4294967294, one below the largest 32-bit count of
// 4294967295. It comes to about 89 seconds.
constexpr double kMaxTickDelayUs = 89478485.29166;

// Each button in the step grid carries one of these values, and gridDelayStepsButtonClick switches
// on it.
enum TStepAction { kStepDelete = 0, kStepUp, kStepDown };

// The static lives inside a function, so it is constructed at the first call and does not depend
// on the start-up order of other files. An empty hook means that the real folder dialog is used.
TFolderDialogHook& FolderDialogHook() {
  static TFolderDialogHook hook;
  return hook;
}

// QSpinBox keeps its value inside the range, also in a later setValue. A record value below the
// low limit is therefore shown as that limit, and OK stores what is shown: with a low of 10, a
// stored 3 becomes 10.
QSpinBox* NewSpin(QWidget* parent, const char* name, int low, int high) {
  auto* spin = NewIntField(parent);
  spin->setObjectName(name);
  spin->setRange(low, high);
  return spin;
}

// QDoubleSpinBox rounds its limits and its value to the given decimals. With 3 decimals a low of
// -0.020833333 becomes -0.021, and one step up from 0 gives 0.021.
QDoubleSpinBox* NewFloat(QWidget* parent, const char* name, double low, double high, int decimals, double step) {
  auto* spin = NewNumberField(parent);
  spin->setObjectName(name);
  spin->setDecimals(decimals);
  spin->setRange(low, high);
  spin->setSingleStep(step);
  return spin;
}

// A step's integration time goes to every spectrometer: no longer than the longest one of them takes.
double LongestStepIntegrationMs(TDeviceManager& manager) {
  double longest = 0;
  // The dynamic_cast drops devices that are no spectrometers, and an empty slot as well, since
  // casting a null pointer gives null.
  for (int32_t i = 0; i < manager.DeviceCount(); ++i)
    if (const auto* scope = dynamic_cast<const TScopeDeviceBase*>(manager.GetDevice(i)))
      longest = std::max(longest, double(scope->m_MaxIntegrationTime));
  // Without a spectrometer the longest time is still 0, which would put the field's upper limit
  // below its lower one; 1.0e9 stands in then. With two spectrometers that take 10000 and 600000
  // ms the result is 600000.
  return longest > kMinDelayStepIntegrationMs ? longest : 1.0e9;
}

QCheckBox* NewCheck(QWidget* parent, const char* name, const QString& caption) {
  auto* box = new QCheckBox(caption, parent);
  box->setObjectName(name);
  return box;
}

}  // namespace

// Returns the hook that was set before, so a caller can put it back afterwards. The hook is shared
// by the whole process, not kept per dialog; passing an empty one brings the real folder dialog
// back.
TFolderDialogHook SetOptionsFolderDialogHook(TFolderDialogHook hook) {
  return std::exchange(FolderDialogHook(), std::move(hook));
}

// --- Creation ----------------------------------------------------------------------------------------

TOptionsForm::TOptionsForm(TDeviceManager& manager, TOptionsHost& host, QWidget* parent)
    : QDialog(parent), m_Manager(manager), m_Host(host) {
  setObjectName("OptionsForm");
  setWindowTitle("Global options");
  m_ToolBar = new QToolBar(this);
  m_ToolBar->setObjectName("NavigationBar");
  m_ToolBar->setOrientation(Qt::Vertical);
  m_ToolBar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  m_ToolBar->setContentsMargins(4, 4, 4, 4);
  // Exclusive, so checking one navigation button unchecks the previous one. The same rule keeps
  // the last checked button from being unchecked by code, which FormShow has to work around.
  m_PageButtons = new QButtonGroup(this);
  m_PageButtons->setExclusive(true);
  m_Pages = new QStackedWidget(this);
  m_Pages->setObjectName("PageControl");
  // Needs m_Pages, because AddPage makes every page a child of it. The tool bar gets no buttons
  // here: FormShow adds them, since one of them depends on the connected devices.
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
  body->addWidget(m_ToolBar);
  body->addWidget(m_Pages, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(body, 1);
  layout->addLayout(buttons);
  connect(ok, &QPushButton::clicked, this, [this] { okbtnClick(); });
  connect(cancel, &QPushButton::clicked, this, [this] { BitBtn1Click(); });
  resize(860, 600);
}

// Needed when the dialog is destroyed while still visible. The base class destructor may hide the
// window, but by then the hideEvent of this class is no longer called, and the host's list would
// keep a delegate to a dead object. The host has to be alive at this point.
TOptionsForm::~TOptionsForm() {
  if (m_Subscribed)
    TDelegateList::RemoveValue(m_Host.AutoSaveChanged(), TValueEvent(this, &TOptionsForm::OnAutoSaveChanged));
}

// Gives the program's own record, not a copy, even from a const method. A write through it takes
// effect at once and is not undone by Cancel.
OptionsRecordType& TOptionsForm::Options() const { return ProgramServices().Options(); }

// The name is how PageButtonClick finds the page again, and the page has to be a direct child of
// m_Pages for that search. The pages get their indexes in the order of the calls.
QWidget* TOptionsForm::AddPage(const QString& name) {
  auto* page = new QWidget(m_Pages);
  page->setObjectName(name);
  m_Pages->addWidget(page);
  return page;
}

// EmptyPage has to stay first because FormShow falls back to index 0. The order of the other pages
// is free, as they are looked up by name.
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

// The 500 only fills the field until the first show, when RefreshControls puts in the stored
// value.
QWidget* TOptionsForm::BuildAutoConfigurePage() {
  QWidget* page = AddPage("AutoConfIntTimeSheet");
  m_AutoConfIntTime = NewSpin(page, "AutoConfIntTimeEdt", 10, 6000000);
  m_AutoConfIntTime->setValue(500);
  auto* form = new QFormLayout(page);
  form->addRow("Target Cycle Time [ms]", m_AutoConfIntTime);
  return page;
}

// RefreshControls leaves this frame alone; PageButtonClick refreshes it each time the page is
// opened.
QWidget* TOptionsForm::BuildDeviceListPage() {
  QWidget* page = AddPage(kDeviceListPage);
  m_DeviceListGroup = new QGroupBox("Electronic Optical accessories", page);
  m_DeviceListGroup->setObjectName("DeviceListGroup");
  m_DevicesFrame = new TDevicesFrm(m_Manager, m_DeviceListGroup);
  auto* inner = new QVBoxLayout(m_DeviceListGroup);
  inner->addWidget(m_DevicesFrame);
  auto* layout = new QVBoxLayout(page);
  layout->addWidget(m_DeviceListGroup);
  return page;
}

// The frame is given the program's merge groups directly. This class only creates and refreshes
// it, and okbtnClick collects nothing from it.
QWidget* TOptionsForm::BuildMergePage() {
  QWidget* page = AddPage("MergeSettingsSheet");
  m_MergeFrame = new TMergeSetupFrm(m_Manager, ProgramMergeGroups(), page);
  auto* layout = new QVBoxLayout(page);
  layout->addWidget(m_MergeFrame);
  return page;
}

QWidget* TOptionsForm::BuildLibsPage() {
  QWidget* page = AddPage("LIBSSheet");
  m_EnableLibs = NewCheck(page, "EnableLIBS", "Enable L.I.B.S.");

  m_LibsModeGroup = new QGroupBox("Mode", page);
  m_LibsModeGroup->setObjectName("LibsMode");
  // The position in these arrays is the slot in m_LibsMode that UpdateLibsModeButtons, SetLibsMode
  // and GetLibsMode work with, so the order must not change on its own.
  static const std::array<const char*, 3> kModeNames{"HardwareMode0", "HardwareMode1", "HardwareMode2"};
  static const std::array<const char*, 3> kModeCaptions{"Spectrometer Triggers Laser", "Laser Triggers Spectrometer",
                                                        "Laser Triggers PreScan Spectrometer"};
  auto* modes = new QVBoxLayout(m_LibsModeGroup);
  for (std::size_t i = 0; i < 3; ++i) {
    m_LibsMode[i] = new QRadioButton(kModeCaptions[i], m_LibsModeGroup);
    m_LibsMode[i]->setObjectName(kModeNames[i]);
    modes->addWidget(m_LibsMode[i]);
    // clicked comes from the user only; setChecked does not emit it. Code that ticks a mode, such
    // as SetLibsMode, therefore has to see to it that LibsModeClick runs afterwards.
    connect(m_LibsMode[i], &QRadioButton::clicked, this, [this] { LibsModeClick(); });
  }

  m_LibsMeasurementGroup = new QGroupBox("Measurement", page);
  m_LibsMeasurementGroup->setObjectName("LibsMeasurement");
  m_LibsNrMeas = NewSpin(m_LibsMeasurementGroup, "LIBSnrMeas", 1, 1000000);
  m_LibsNrAvgs = NewSpin(m_LibsMeasurementGroup, "LibsnrAvgs", 1, 256);
  m_LibsExtTrigger = new QComboBox(m_LibsMeasurementGroup);
  m_LibsExtTrigger->setObjectName("LibsExtTrigger");
  // The index of the chosen item is what goes into ExtTrigger, from 0 for "Off" to 2 for "All".
  // Reordering the items would change the meaning of stored options.
  m_LibsExtTrigger->addItems({"Off", "First ", "All"});
  m_LibsVarInt = NewCheck(m_LibsMeasurementGroup, "libsVarInt", "Variable");
  m_LibsFirstDelayLabel = new QLabel("Fixed Delay [µs]", m_LibsMeasurementGroup);
  m_LibsFirstDelayLabel->setObjectName("LibsFirstDelayLabel");
  // The lower limit is one tick below zero, so a small negative delay can be entered. With 3
  // decimals it shows as -0.021.
  m_LibsFirstDelay = NewFloat(m_LibsMeasurementGroup, "LibsFirstDelay", -kTickUs, kMaxTickDelayUs, 3, kTickUs);
  m_LibsLastDelayLabel = new QLabel("Final [µs]", m_LibsMeasurementGroup);
  m_LibsLastDelay = NewFloat(m_LibsMeasurementGroup, "LibsLastDelay", -kTickUs, kMaxTickDelayUs, 3, kTickUs);
  m_LibsAutoSave = NewCheck(m_LibsMeasurementGroup, "LibsAutoSave",
                            "AutoSave Measurements (Save Spectra Periodically settings will apply)");
  auto* measurement = new QFormLayout(m_LibsMeasurementGroup);
  measurement->addRow("Number of measurements", m_LibsNrMeas);
  measurement->addRow("Averages", m_LibsNrAvgs);
  measurement->addRow("External Trigger options", m_LibsExtTrigger);
  measurement->addRow(m_LibsVarInt);
  measurement->addRow(m_LibsFirstDelayLabel, m_LibsFirstDelay);
  measurement->addRow(m_LibsLastDelayLabel, m_LibsLastDelay);
  measurement->addRow(m_LibsAutoSave);

  m_Mode0Group = new QGroupBox("Spectrometer Triggers Laser", page);
  m_Mode0Group->setObjectName("LibsMode0Group");
  m_LibsInterval = NewSpin(m_Mode0Group, "LibsInterval", 10, 6000000);
  // In ticks of 1/48 µs the upper limit is 1365.3125 × 48 = 65535, far lower than that of the
  // delay fields. The field works with 2 decimals, so it stops at 1365.31.
  m_LibsLaserWidth = NewFloat(m_Mode0Group, "LibsLaserWidth", 0.0, 1365.3125, 2, 0.0208333);
  m_LibsLaserDelay = NewFloat(m_Mode0Group, "LibsLaserDelay", 0.0, kMaxTickDelayUs, 2, 0.0208333);
  auto* mode0 = new QFormLayout(m_Mode0Group);
  mode0->addRow("Interval between scans [ms]", m_LibsInterval);
  mode0->addRow("Pulse Width [µs]", m_LibsLaserWidth);
  mode0->addRow("Laser Delay [µs]", m_LibsLaserDelay);

  m_Mode2Group = new QGroupBox("Laser Triggers PreScan Spectrometer", page);
  m_Mode2Group->setObjectName("LibsMode2Group");
  // The delay cannot go below 3696.1. A record that holds 0 is shown as 3696.1, and OK then stores
  // that value even when the user never opened this page.
  m_PreScanDelay = NewFloat(m_Mode2Group, "PreScanDelay", 3696.1, kMaxTickDelayUs, 3, kTickUs);
  auto* mode2 = new QFormLayout(m_Mode2Group);
  mode2->addRow("Laser delay after triggering spectrometer[us]", m_PreScanDelay);

  auto* layout = new QVBoxLayout(page);
  layout->addWidget(m_EnableLibs);
  auto* row = new QHBoxLayout;
  row->addWidget(m_LibsModeGroup);
  row->addWidget(m_LibsMeasurementGroup, 1);
  layout->addLayout(row);
  layout->addWidget(m_Mode0Group);
  layout->addWidget(m_Mode2Group);
  layout->addStretch();

  // A click by the user passes true and may bring up the warning; RefreshControls passes false, so
  // opening the dialog does not.
  connect(m_EnableLibs, &QCheckBox::clicked, this, [this] { EnableLIBSClick(true); });
  connect(m_LibsVarInt, &QCheckBox::clicked, this, [this] { libsVarIntClick(); });
  return page;
}

// Whether the box can be used and whether the label is seen is settled in SetNonLinearityOption,
// which runs at every show.
QWidget* TOptionsForm::BuildNonLinearityPage() {
  QWidget* page = AddPage("NonLinearitySheet");
  m_UseNonLinearity = NewCheck(page, "UseNonLinearityCorrectionChk", "Use Non-linearity Correction");
  m_NlLabel = new QLabel("No devices were found that support Non-linearity correction", page);
  m_NlLabel->setObjectName("NLLabel");
  auto* layout = new QVBoxLayout(page);
  layout->addWidget(m_UseNonLinearity);
  layout->addWidget(m_NlLabel);
  layout->addStretch();
  return page;
}

QWidget* TOptionsForm::BuildTriggerPage() {
  QWidget* page = AddPage("ExternalTriggerSheet");
  m_SstChk = NewCheck(page, "SSTChk", "Enable 'Single Scan Trigger' for StoreToRam Measurements (TRV only)");
  auto* note = new QLabel(
      "The number(s) you enter below for 'Scans per Trigger' has/have no effect when the spectrometers are "
      "synchronized. This applies to both hardware and software synchronization.",
      page);
  note->setObjectName("Label18");
  note->setWordWrap(true);
  auto* scroll = new QScrollArea(page);
  scroll->setObjectName("TriggerScrollBox");
  // Lets the scroll area resize the inner widget, so the frames fill its width and the box grows
  // as BuildTriggerFrames adds them.
  scroll->setWidgetResizable(true);
  m_TriggerBox = new QWidget(scroll);
  m_TriggerBox->setObjectName("TriggerFrames");
  m_TriggerLayout = new QVBoxLayout(m_TriggerBox);
  m_TriggerLayout->setContentsMargins(2, 4, 2, 2);
  // This stretch has to stay the last item of the layout: BuildTriggerFrames inserts each frame
  // just before it.
  m_TriggerLayout->addStretch();
  scroll->setWidget(m_TriggerBox);
  auto* layout = new QVBoxLayout(page);
  layout->addWidget(m_SstChk);
  layout->addWidget(note);
  layout->addWidget(scroll, 1);
  connect(m_SstChk, &QCheckBox::clicked, this, [this] { SSTChkClick(); });
  return page;
}

QWidget* TOptionsForm::BuildDriftPage() {
  QWidget* page = AddPage("CorrectDriftChannelSheet");
  m_DriftFrame = new TDriftCorrectionFrame(m_Manager, page);
  auto* layout = new QVBoxLayout(page);
  layout->addWidget(m_DriftFrame);
  return page;
}

QWidget* TOptionsForm::BuildSavePeriodicallyPage() {
  QWidget* page = AddPage("SavePeriodicallySheet");
  m_SaveAsFast = NewCheck(page, "SaveAsFastAsPossChk", "Save as Fast as Possible");
  // The two delay labels are members because SaveAsFastAsPossChkClick greys them out together with
  // their fields.
  m_DelayBeforeFirstLabel = new QLabel("Time delay before first scan [sec]:", page);
  m_DelayBeforeFirst = NewFloat(page, "DelayBeforeFirstEdt", 0.0, 1.0e6, 3, 0.1);
  m_DelayBetweenLabel = new QLabel("Time delay between scans [sec]:", page);
  m_DelayBetween = NewFloat(page, "DelayBetweenEdt", 0.0, 1.0e6, 3, 0.1);
  // The minimum of 1 agrees with SetScansToSave, which raises anything lower to 1 in the record.
  m_ScansToSave = NewSpin(page, "ScansToSaveEdt", 1, INT_MAX);
  m_SaveAsStr = NewCheck(page, "SaveAsSTRChk", "Save spectra as a single file (.str) for use in 3-D mode");
  m_AutoSaveEnabled = NewCheck(page, "AutoSaveEnabled", "Auto save enabled");
  m_SavePFolder = new QLineEdit(page);
  m_SavePFolder->setObjectName("SavePFolder");
  auto* choose = new QToolButton(page);
  choose->setObjectName("selectsavepfolder");
  choose->setText("...");
  m_SavePSubFolder = NewCheck(page, "SavePSubFolder", "Create subfolder (log_yymmdd_hhmmss)");
  auto* note = new QLabel("Save periodically will only save raw files", page);
  auto* form = new QFormLayout;
  form->addRow(m_SaveAsFast);
  form->addRow(m_DelayBeforeFirstLabel, m_DelayBeforeFirst);
  form->addRow(m_DelayBetweenLabel, m_DelayBetween);
  form->addRow("Number of scans to save:", m_ScansToSave);
  form->addRow(m_SaveAsStr);
  form->addRow(m_AutoSaveEnabled);
  auto* folder = new QHBoxLayout;
  folder->addWidget(m_SavePFolder, 1);
  folder->addWidget(choose);
  form->addRow("Folder", folder);
  form->addRow(m_SavePSubFolder);
  form->addRow(note);
  auto* layout = new QVBoxLayout(page);
  layout->addLayout(form);
  layout->addStretch();
  connect(m_SaveAsFast, &QCheckBox::clicked, this, [this] { SaveAsFastAsPossChkClick(); });
  connect(choose, &QToolButton::clicked, this, [this] { selectsavepfolderClick(); });
  // Goes to the record at the click and is kept by Cancel. okbtnClick does not store it again, so
  // this connection is the only place where the dialog saves the setting.
  connect(m_SavePSubFolder, &QCheckBox::clicked, this, [this](bool on) { Options().SavePSubFolder = on; });
  return page;
}

QWidget* TOptionsForm::BuildCommPage() {
  QWidget* page = AddPage("CommSelection");
  // The position of the choice is the stored CommInterfaceOption: 0 for "USB", 1 for "Ethernet /
  // USB". RefreshControls clamps the stored number to these two.
  m_CommSelection =
      new TRadioGroup("CommSelectionRGrp", "Select Communications Interface", {"USB", "Ethernet / USB"}, page);
  auto* layout = new QVBoxLayout(page);
  layout->addWidget(m_CommSelection);
  layout->addStretch();
  return page;
}

QWidget* TOptionsForm::BuildWindowsPage() {
  QWidget* page = AddPage("WindowsOptionsSheet");
  m_DisableScreenSaver = NewCheck(page, "DisableScreenSaverCheck", "Disable screensaver during measurement");
  m_DisablePowerManagement =
      NewCheck(page, "DisablePowerManagementCheck", "Disable power management during measurement");
  auto* layout = new QVBoxLayout(page);
  layout->addWidget(m_DisableScreenSaver);
  layout->addWidget(m_DisablePowerManagement);
  layout->addStretch();
  return page;
}

QWidget* TOptionsForm::BuildLookAndFeelPage() {
  QWidget* page = AddPage("LookAndFeel");
  // RefreshControls does not load this field, so it starts at its lowest value and keeps what was
  // last entered for as long as the dialog object lives. At 0, okbtnClick leaves the stored width
  // alone.
  m_LineWidth = NewSpin(page, "LineWidth", 0, 9);
  auto* row = new QHBoxLayout;
  row->addWidget(new QLabel("Set default spectral line width to", page));
  row->addWidget(m_LineWidth);
  row->addWidget(new QLabel("upon restart of Lumetra (zero value means no change)  ", page));
  row->addStretch();
  auto* layout = new QVBoxLayout(page);
  layout->addLayout(row);
  layout->addStretch();
  return page;
}

QWidget* TOptionsForm::BuildExportPage() {
  QWidget* page = AddPage("TabSheet1");
  m_WaveNrDec = NewSpin(page, "WaveNrDec", 0, 15);
  m_MeasNrDec = NewSpin(page, "MeasNrDec", 0, 15);
  auto* form = new QFormLayout(page);
  form->addRow("Wavelength Decimals", m_WaveNrDec);
  form->addRow("Measurement Decimals", m_MeasNrDec);
  return page;
}

// The controls here edit m_DelaysDraft, not the record. Their handlers write the draft and then
// call RefreshDelaysPage or RebuildDelayGrid, which set up the dependent controls again from it.
QWidget* TOptionsForm::BuildDelaysPage() {
  QWidget* page = AddPage(kDelaysPage);
  m_DelaysGroup = new QGroupBox("Measurement delays", page);
  m_DelaysGroup->setObjectName("grpDelays");
  m_UseDelays = NewCheck(m_DelaysGroup, "chkUseDelays", "Use measurement delays");
  m_UseDelayLoops = NewCheck(m_DelaysGroup, "chkUseDelayLoops", "Repeat the steps");
  m_DelayLoops = new TRadioGroup("grpDelayLoops", QString(), {"Forever", "Fixed number of times:"}, m_DelaysGroup);
  m_DelayNrLoops = NewSpin(m_DelaysGroup, "edtDelaysNrLoops", 1, INT_MAX);
  m_IncludeIntegrationTime = NewCheck(m_DelaysGroup, "chkIncludeIntegrationTime", "Set Integration Time");
  m_StepsGroup = new QGroupBox("Steps", m_DelaysGroup);
  m_StepsGroup->setObjectName("grpDelaySteps");
  // The 5 columns are only a start: RebuildDelayGrid sets 5, or 6 when the integration time has a
  // column.
  m_DelayGrid = new QTableWidget(0, 5, m_StepsGroup);
  m_DelayGrid->setObjectName("gridDelaySteps");
  m_DelayGrid->verticalHeader()->hide();
  m_DelayGrid->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  m_AddDelayStep = new QPushButton("Add Step", m_StepsGroup);
  m_AddDelayStep->setObjectName("btnAddDelayStep");
  m_ClearDelaySteps = new QPushButton("Clear", m_StepsGroup);
  m_ClearDelaySteps->setObjectName("btnClearDelaySteps");
  auto* stepButtons = new QHBoxLayout;
  stepButtons->addWidget(m_AddDelayStep);
  stepButtons->addWidget(m_ClearDelaySteps);
  stepButtons->addStretch();
  auto* steps = new QVBoxLayout(m_StepsGroup);
  steps->addWidget(m_DelayGrid, 1);
  steps->addLayout(stepButtons);
  auto* loops = new QHBoxLayout;
  loops->addWidget(m_DelayLoops);
  loops->addWidget(m_DelayNrLoops);
  loops->addStretch();
  auto* inner = new QVBoxLayout(m_DelaysGroup);
  inner->addWidget(m_UseDelays);
  inner->addWidget(m_UseDelayLoops);
  inner->addLayout(loops);
  inner->addWidget(m_IncludeIntegrationTime);
  inner->addWidget(m_StepsGroup, 1);
  auto* layout = new QVBoxLayout(page);
  layout->addWidget(m_DelaysGroup);
  // RefreshDelaysPage sets these boxes with setChecked, which does not emit clicked, so refreshing
  // from inside a click handler does not run the handler again.
  connect(m_UseDelays, &QCheckBox::clicked, this, [this] { chkUseDelaysClick(); });
  connect(m_UseDelayLoops, &QCheckBox::clicked, this, [this] { chkUseDelayLoopsClick(); });
  connect(m_DelayLoops, &TRadioGroup::Clicked, this, [this] { grpDelayLoopsClick(); });
  connect(m_IncludeIntegrationTime, &QCheckBox::clicked, this, [this] { chkIncludeIntegrationTimeClick(); });
  connect(m_AddDelayStep, &QPushButton::clicked, this, [this] { btnAddDelayStepClick(); });
  connect(m_ClearDelaySteps, &QPushButton::clicked, this, [this] { btnClearDelayStepsClick(); });
  return page;
}

QWidget* TOptionsForm::BuildSaveOptionsPage() {
  QWidget* page = AddPage("SaveOptionsSheet");
  m_SuppressSaveComments = NewCheck(page, "SuppressSaveCommentsChk", "Suppress Save Comments Dialog");
  m_CommentPerSpectra = NewCheck(page, "CommentPerSpectra", "Comment input per Spectra");
  m_AutoIncFileName = NewCheck(page, "AutoIncFileNameChk", "Auto Increment Filename");
  // The items have to stand in the order of kNameExperiment to kNameTime, since those constants
  // are used as item indexes when the group is loaded, clicked and stored.
  m_AutoNameGroup =
      new TCheckGroup("AutoNameCheckGrp", "Auto Name Options",
                      {"Experiment Name", "Plugin Caption", "User defined", "Add Date Stamp", "Add Time Stamp"}, page);
  m_AutoNameUserEdit = new QLineEdit(page);
  m_AutoNameUserEdit->setObjectName("AutoNameUserEdit");
  m_AutoNameUserEdit->setMaxLength(static_cast<int>(TFileNameOptions::kFixedTextLength));
  m_SuppressAsciiHeader = NewCheck(page, "SuppressASCIIHeaderChk", "Suppress ASCII Header");
  m_Equidistant = NewCheck(page, "EquidistantChk", "Save to ASCII in Equidistant Format");
  m_DxEquidist = NewCheck(page, "DXEquidistChk", "Save to JCAMP-DX in Equidistant Format");
  m_SpcEquidist = NewCheck(page, "SPCEquidistChk", "Save to GRAMS SPC in Equidistant Format");
  m_StartWavEqui = NewFloat(page, "StartWavEquiEdt", 0.0, 100000.0, 1, 0.1);
  m_StopWavEqui = NewFloat(page, "StopWavEquiEdt", 0.0, 100000.0, 1, 0.1);
  // The lower limit of 0.01 keeps the distance between data points above zero.
  m_IntervalEqui = NewFloat(page, "IntervalEquiEdt", 0.01, 100.0, 2, 0.01);
  m_IntervalEqui->setValue(1.0);
  m_SaveLogs = NewCheck(page, "SaveLogsChk", "Save log information");
  m_DeleteOldLogs = NewCheck(page, "chkDeleteOldLogs", "Delete logs older than 1 month on startup");

  auto* names = new QVBoxLayout;
  names->addWidget(m_AutoIncFileName);
  names->addWidget(m_AutoNameGroup);
  names->addWidget(m_AutoNameUserEdit);
  auto* grid = new QFormLayout;
  grid->addRow(m_Equidistant);
  grid->addRow(m_DxEquidist);
  grid->addRow(m_SpcEquidist);
  grid->addRow("Start Wavelength [nm]", m_StartWavEqui);
  grid->addRow("Stop Wavelength [nm]", m_StopWavEqui);
  grid->addRow("Distance between Data Points [nm]", m_IntervalEqui);
  auto* left = new QVBoxLayout;
  left->addWidget(m_SuppressSaveComments);
  left->addWidget(m_CommentPerSpectra);
  left->addLayout(names);
  left->addStretch();
  auto* right = new QVBoxLayout;
  right->addWidget(m_SuppressAsciiHeader);
  right->addLayout(grid);
  right->addWidget(m_SaveLogs);
  right->addWidget(m_DeleteOldLogs);
  right->addStretch();
  auto* layout = new QHBoxLayout(page);
  layout->addLayout(left, 1);
  layout->addLayout(right, 1);

  connect(m_SuppressSaveComments, &QCheckBox::clicked, this, [this] { SuppressSaveCommentsChkClick(); });
  connect(m_AutoIncFileName, &QCheckBox::clicked, this, [this] { AutoIncFileNameChkClick(); });
  connect(m_AutoNameGroup, &TCheckGroup::Clicked, this,
          [this](int item, bool checked) { AutoNameCheckGrpCheckBoxClick(item, checked); });
  connect(m_Equidistant, &QCheckBox::clicked, this, [this] { EquidistantChkClick(); });
  // Written at once, and kept by Cancel: the log follows the record from the tick on.
  connect(m_SaveLogs, &QCheckBox::clicked, this, [this](bool on) {
    // The record is set before FollowSaveLogInfo is called.
    Options().SaveLogInfo = on;
    FollowSaveLogInfo(on);
  });
  // This one is also stored at the tick, so Cancel does not take it back.
  connect(m_DeleteOldLogs, &QCheckBox::clicked, this, [this](bool on) { Options().DeleteOldLogs = on; });
  return page;
}

// These pages have no row in kPageTable, so they get no button and SelectPage refuses them. Their
// controls still count: m_Integrals is loaded and stored like the others, and okbtnClick calls the
// digital input frame.
void TOptionsForm::BuildHiddenPages() {
  QWidget* integrals = AddPage("IntegralsSheet");
  m_Integrals = NewCheck(integrals, "IntegralsChk", "Calculate Integrals");
  (new QVBoxLayout(integrals))->addWidget(m_Integrals);

  QWidget* digitalIn = AddPage("SaveOnDIGInSheet");
  m_SelectGlobalDigitalIn = new QComboBox(digitalIn);
  m_SelectGlobalDigitalIn->setObjectName("SelectGlobalDigitalIn");
  m_DigInFrame = new TDigInFrame(m_Manager, digitalIn);
  auto* layout = new QVBoxLayout(digitalIn);
  layout->addWidget(m_SelectGlobalDigitalIn);
  layout->addWidget(m_DigInFrame);
  connect(m_SelectGlobalDigitalIn, &QComboBox::currentIndexChanged, this,
          [this](int index) { SelectGlobalDigitalInChange(index); });

  AddPage("CorrectDriftFOSSheet");
  AddPage("BatteryVoltageSheet");
  AddPage("MultiplexerSheet");
}

// --- Navigation --------------------------------------------------------------------------------------

void TOptionsForm::AddPageButton(int tableIndex) {
  const TPageRow& row = kPageTable[static_cast<std::size_t>(tableIndex)];
  const QString caption = row.Caption;
  // FormShow asks for the buttons at every show, and the ones from earlier shows are still in the
  // tool bar. The search by caption keeps them from being added twice.
  for (const TOptionsClass& entry : m_Navigation) {
    if (entry.Button->text() == caption) return;
  }
  auto* button = new QToolButton(m_ToolBar);
  button->setObjectName(QStringLiteral("Btn") + row.Page);
  button->setText(caption);
  button->setIcon(style()->standardIcon(row.Icon));
  button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  button->setCheckable(true);
  button->setMinimumHeight(25);
  button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  m_PageButtons->addButton(button);
  // Keep the table's order when a button comes later than the others (LIBS with the first board).
  const auto next = std::find_if(m_Navigation.begin(), m_Navigation.end(),
                                 [&](const TOptionsClass& entry) { return entry.TableIndex > tableIndex; });
  // QToolBar places a widget before an action, not before another widget, which is why each entry
  // keeps its QAction. If rows 0, 1, 2 and 4 to 13 are there and row 3 arrives, next is the entry
  // of row 4 and the new button goes in front of it.
  QAction* action =
      next == m_Navigation.end() ? m_ToolBar->addWidget(button) : m_ToolBar->insertWidget(next->Action, button);
  const QString page = row.Page;
  connect(button, &QToolButton::clicked, this, [this, page] { PageButtonClick(page); });
  // Inserted at the same place as in the tool bar. That keeps m_Navigation sorted by TableIndex,
  // which the search for next relies on.
  m_Navigation.insert(next, TOptionsClass{page, tableIndex, button, action});
}

// Serves both a click on a button and SelectPage. With an unknown name it does nothing, and the
// current page stays.
void TOptionsForm::PageButtonClick(const QString& pageName) {
  // Only the direct children are searched, so a control deeper inside a page cannot be taken for a
  // page of the same name.
  auto* page = m_Pages->findChild<QWidget*>(pageName, Qt::FindDirectChildrenOnly);
  if (page == nullptr) return;
  for (const TOptionsClass& entry : m_Navigation) {
    // A click has already checked its button, but a call from SelectPage has not. The exclusive
    // group then unchecks the previous one.
    if (entry.Page == pageName) entry.Button->setChecked(true);
  }
  // The trigger frames decide whether the delays may be used.
  if (pageName == kDelaysPage) RefreshDelaysPage();
  m_Pages->setCurrentWidget(page);
  if (pageName == kDeviceListPage) m_DevicesFrame->Refresh();
}

// Only a page that has a button can be chosen. For an empty name, a hidden page, or the LIBS page
// before its button exists, it returns false and changes nothing.
bool TOptionsForm::SelectPage(const QString& pageName) {
  const auto it = std::find_if(m_Navigation.begin(), m_Navigation.end(),
                               [&](const TOptionsClass& entry) { return entry.Page == pageName; });
  if (it == m_Navigation.end()) return false;
  PageButtonClick(pageName);
  return true;
}

// Returns an empty string for the empty page, so a caller never sees that internal name.
QString TOptionsForm::CurrentPage() const {
  QWidget* page = m_Pages->currentWidget();
  return page == nullptr || page->objectName() == "EmptyPage" ? QString() : page->objectName();
}

QStringList TOptionsForm::ButtonPages() const {
  QStringList pages;
  for (const TOptionsClass& entry : m_Navigation) pages << entry.Page;
  return pages;
}

// --- Showing -----------------------------------------------------------------------------------------

void TOptionsForm::InitAutoSaveEnabled(bool enabled) { m_AutoSavePreset = enabled; }

// Subscribing comes before FormShow, and m_Subscribed keeps a second show from adding the delegate
// twice. A spontaneous event comes from the window system, for instance when a minimised window is
// restored; running FormShow then would overwrite what the user has entered but not yet confirmed.
void TOptionsForm::showEvent(QShowEvent* event) {
  if (!m_Subscribed) {
    TDelegateList::AddValue(m_Host.AutoSaveChanged(), TValueEvent(this, &TOptionsForm::OnAutoSaveChanged));
    m_Subscribed = true;
  }
  QDialog::showEvent(event);
  if (!event->spontaneous()) FormShow();
}

void TOptionsForm::hideEvent(QHideEvent* event) {
  // Subscribed only while shown: the host's list may go before the dialog does.
  if (m_Subscribed) {
    // The delegate is built anew from the same object and method as in showEvent, and that pair is
    // what identifies the entry to remove.
    TDelegateList::RemoveValue(m_Host.AutoSaveChanged(), TValueEvent(this, &TOptionsForm::OnAutoSaveChanged));
    m_Subscribed = false;
  }
  QDialog::hideEvent(event);
}

// Zero and above tick the box, and a negative value clears it. This follows the host while the
// dialog is open, so it replaces a tick the user has set but not yet confirmed.
void TOptionsForm::OnAutoSaveChanged(void*, int32_t value) { m_AutoSaveEnabled->setChecked(value >= 0); }

// The order matters. SelectPage needs the buttons, RefreshControls needs the trigger frames and
// the enabled state of m_SstChk, and the default save folder has to be in the record before its
// text is copied to the field.
void TOptionsForm::FormShow() {
  OptionsRecordType& o = Options();
  for (int i = 0; i < static_cast<int>(kPageTable.size()); ++i) {
    if (i != kLibsRow) {
      AddPageButton(i);
    } else if (m_Manager.HasHardwareDevice()) {
      AddPageButton(i);
    } else {
      // Without a hardware device LIBS is switched off in the record itself, before
      // RefreshControls reads it. Cancel does not bring it back.
      o.LibsOptions.Enabled = false;
    }
  }
  const bool singleScanBoard = HasSingleScanTriggerBoard(m_Manager);
  m_SstChk->setEnabled(singleScanBoard);
  if (!singleScanBoard) m_SstChk->setChecked(false);
  BuildTriggerFrames();
  if (HasProgramServices()) DefaultEmptySaveFolder(o, ProgramServices().SpectrumFiles().GetDataFolder());
  RefreshControls();
  FillDigitalInList();
  if (!SelectPage(InitialPage)) {
    // An exclusive group does not let its checked button be unchecked, so the rule is lifted while
    // all buttons are cleared. Otherwise the button from the previous show would stay pressed
    // beside the empty page.
    m_PageButtons->setExclusive(false);
    for (QAbstractButton* button : m_PageButtons->buttons()) button->setChecked(false);
    m_PageButtons->setExclusive(true);
    m_Pages->setCurrentIndex(0);
  }
}

void TOptionsForm::BuildTriggerFrames() {
  // The devices may have changed since the last show, so the frames are made anew each time
  // instead of being updated.
  FreeTriggerFrames();
  for (int32_t i = 0; i < m_Manager.DeviceCount(); ++i) {
    TDeviceBase* device = m_Manager.GetDevice(i);
    if (device == nullptr || !WantsTriggerFrame(*device)) continue;
    auto* frame = new TExternalTriggerFrame(m_Manager, m_TriggerBox);
    // The static_cast is not checked at run time: it relies on WantsTriggerFrame accepting only
    // devices that are a TScopeDeviceBase.
    frame->BindDevice(static_cast<const TScopeDeviceBase&>(*device));
    // Before the stretch that keeps the frames at the top.
    m_TriggerLayout->insertWidget(m_TriggerLayout->count() - 1, frame);
    m_TriggerFrames.push_back(frame);
  }
}

// Clearing the list after the deletes makes a second call harmless; the frames may already be gone
// after OK, while after Cancel they stay until the next show. With the list empty,
// AnyTriggerEnabled has no choices to look at.
void TOptionsForm::FreeTriggerFrames() {
  for (TExternalTriggerFrame* frame : m_TriggerFrames) {
    m_TriggerLayout->removeWidget(frame);
    delete frame;
  }
  m_TriggerFrames.clear();
}

void TOptionsForm::FillDigitalInList() {
  // Adding the first item to an empty combo box makes it current and emits currentIndexChanged.
  // The blocker keeps SelectGlobalDigitalInChange from running while names and serial numbers are
  // out of step.
  QSignalBlocker block(m_SelectGlobalDigitalIn);
  m_SelectGlobalDigitalIn->clear();
  m_DigitalInSerials.clear();
  for (int32_t i = 0; i < m_Manager.DeviceCount(); ++i) {
    TDeviceBase* device = m_Manager.GetDevice(i);
    // A skipped device is left out of both lists, so an index in the combo box fits
    // m_DigitalInSerials, though not the device number in the manager.
    if (device == nullptr || !IsSpectrometerKind(device->Kind)) continue;
    m_SelectGlobalDigitalIn->addItem(QString::fromStdString(static_cast<TScopeDeviceBase&>(*device).GetFriendlyName()));
    m_DigitalInSerials.push_back(device->Serial());
  }
  // With nothing selected, choosing the first entry is a change too and reaches
  // SelectGlobalDigitalInChange.
  m_SelectGlobalDigitalIn->setCurrentIndex(-1);
}

void TOptionsForm::SelectGlobalDigitalInChange(int index) {
  // The combo box reports -1 when nothing is selected.
  if (index < 0 || index >= static_cast<int>(m_DigitalInSerials.size())) return;
  // The list holds serial numbers, not pointers, because a device may go while the dialog is open.
  // The device is looked up at the moment of choice, and a null result leaves the frame as it was.
  if (TDeviceBase* device =
          THeldDevice(m_DigitalInSerials[static_cast<std::size_t>(index)]).Resolve(m_Manager, "Digital input"))
    m_DigInFrame->SetDevice(*device);
}

// --- Record to controls ------------------------------------------------------------------------------

void TOptionsForm::RefreshControls() {
  OptionsRecordType& o = Options();
  // A value given through InitAutoSaveEnabled wins over the host's state for one show only. The
  // reset below makes the next show ask the host again.
  m_AutoSaveEnabled->setChecked(m_AutoSavePreset ? *m_AutoSavePreset : m_Host.IsAutoSaveSpectra());
  m_AutoSavePreset.reset();

  m_AutoConfIntTime->setValue(o.AutoConfIntTime);
  m_SaveAsFast->setChecked(o.SaveAsFastAsPossible);
  m_DelayBeforeFirst->setValue(o.SaveDelayBeforeFirst);
  m_DelayBetween->setValue(o.SaveDelayBetween);
  // Called by hand because setChecked does not emit clicked; without it the delay fields would
  // keep the enabled state of the previous show. The other click handlers called in this method
  // are there for the same reason.
  SaveAsFastAsPossChkClick();
  m_SaveAsStr->setChecked(o.SaveScansAsSTR);
  m_SavePFolder->setText(QString::fromStdString(o.SavePeriodicallyFolder));
  m_SavePSubFolder->setChecked(o.SavePSubFolder);

  const TLibsOptions& libs = o.LibsOptions;
  m_EnableLibs->setChecked(libs.Enabled);
  m_LibsInterval->setValue(libs.Interval);
  m_LibsLaserWidth->setValue(libs.LaserWidth);
  m_LibsLaserDelay->setValue(libs.LaserDelay);
  // A stored number above 2 selects the last item instead of an index the combo box does not have.
  m_LibsExtTrigger->setCurrentIndex(std::min<int>(libs.ExtTrigger, 2));
  m_PreScanDelay->setValue(libs.PreScanDelay);
  m_LibsNrMeas->setValue(libs.NrMeasurements);
  m_LibsNrAvgs->setValue(libs.NrAverages);
  m_LibsVarInt->setChecked(libs.VariableIntegration);
  m_LibsFirstDelay->setValue(libs.FirstDelay);
  m_LibsLastDelay->setValue(libs.LastDelay);
  m_LibsAutoSave->setChecked(libs.AutoSave);

  m_SuppressSaveComments->setChecked(o.SuppressSaveComments);
  m_CommentPerSpectra->setChecked(o.CommentPerSavedSpectra);
  SuppressSaveCommentsChkClick();
  m_AutoIncFileName->setChecked(o.AutoIncrementFilename);
  m_SuppressAsciiHeader->setChecked(o.SuppressAsciiHeader);
  m_Equidistant->setChecked(o.SaveASCIIEquidist);
  m_DxEquidist->setChecked(o.SaveJCAMPDXEquidist);
  m_SpcEquidist->setChecked(o.SaveGRAMSSPCEquidist);
  m_StartWavEqui->setValue(o.StartWavEqui);
  m_StopWavEqui->setValue(o.StopWavEqui);
  m_IntervalEqui->setValue(o.IntervalEqui);
  EquidistantChkClick();
  m_SaveLogs->setChecked(o.SaveLogInfo);
  m_DeleteOldLogs->setChecked(o.DeleteOldLogs);

  // Shown ticked only where a board supports it. The record keeps its own value until OK, which
  // then stores the box as it stands.
  m_SstChk->setChecked(o.SingleScanTrigger && m_SstChk->isEnabled());
  m_CommSelection->SetItemIndex(std::clamp(o.CommInterfaceOption, 0, 1));
  m_DisableScreenSaver->setChecked(o.DisableScreenSaver);
  m_DisablePowerManagement->setChecked(o.DisablePowerManagement);
  m_WaveNrDec->setValue(o.WavelengthNrDecimals);
  m_MeasNrDec->setValue(o.MeasurementNrDecimals);
  m_Integrals->setChecked(o.CalculateIntegrals);
  // This and the next call also write to the record, so a stored count of 0 turns into 1 just by
  // opening the dialog.
  SetScansToSave(o.NumberOfScansToSave);
  SetNonLinearityOption(o.UseNonLinearityCorrection);

  // The delay editor works on a copy that only OK stores: a programme the user cancelled never runs.
  m_DelaysDraft = o;
  RefreshDelaysPage();
  // A working copy like the draft above: clicks in the name group change only this one.
  m_NameOptions = o.AutoNameOptions;
  RefreshNameOptions();

  // Has to come before EnableLIBSClick, which ends in GetLibsMode and so depends on which mode
  // buttons are enabled.
  UpdateLibsModeButtons();
  const std::array<bool, 3> available = AvailableLibsModes(m_Manager);
  if (available[0] || available[1] || available[2]) {
    m_EnableLibs->setEnabled(true);
    SetLibsMode(libs.Mode);
    EnableLIBSClick(false);
    libsVarIntClick();
  } else {
    // No LIBS mode can be used with the connected devices, so the box is cleared and locked. The
    // record follows only at OK.
    m_EnableLibs->setChecked(false);
    m_EnableLibs->setEnabled(false);
    EnableLIBSClick(false);
  }

  m_DriftFrame->Refresh();
  m_MergeFrame->Refresh();
  SetTriggerFramesEnabled(!m_EnableLibs->isChecked());
}

void TOptionsForm::RefreshNameOptions() {
  for (int item = kNameExperiment; item <= kNameTime; ++item)
    m_AutoNameGroup->SetChecked(item, NameOptionItem(m_NameOptions, item));
  m_AutoNameUserEdit->setText(QString::fromStdString(m_NameOptions.FixedTextUtf8()));
  AutoIncFileNameChkClick();
}

// Writes the record first and shows the result, so field and record agree. Counts of 0 or -5 both
// become 1.
void TOptionsForm::SetScansToSave(int32_t count) {
  Options().NumberOfScansToSave = std::max(count, 1);
  m_ScansToSave->setValue(Options().NumberOfScansToSave);
}

void TOptionsForm::SetNonLinearityOption(bool flag) {
  const bool capable = AnyNonLinearityCapable(m_Manager);
  m_NlLabel->setVisible(!capable);
  // The record gets the result of NonLinearityOption, which also weighs whether a device is
  // capable, while the box shows the flag as it was passed in. Without a capable device the box is
  // locked and the label explains why.
  Options().UseNonLinearityCorrection = NonLinearityOption(flag, capable);
  m_UseNonLinearity->setChecked(flag);
  m_UseNonLinearity->setEnabled(capable);
}

bool TOptionsForm::AnyTriggerEnabled() const {
  std::vector<TTriggerChoice> choices;
  for (const TExternalTriggerFrame* frame : m_TriggerFrames) choices.push_back(frame->Choice());
  // The namespace has to be named: inside the class the plain name finds this method, which takes
  // no arguments and hides the free function.
  return lumetra8::AnyTriggerEnabled(choices);
}

void TOptionsForm::SetTriggerFramesEnabled(bool enabled) {
  // Every call passes the single scan state along, so the frames get both conditions together,
  // whichever of the two has changed.
  for (TExternalTriggerFrame* frame : m_TriggerFrames) frame->SetEnabledState(enabled, m_SstChk->isChecked());
}

// --- LIBS --------------------------------------------------------------------------------------------

void TOptionsForm::UpdateLibsModeButtons() {
  const std::array<bool, 3> available = AvailableLibsModes(m_Manager);
  for (std::size_t i = 0; i < 3; ++i) m_LibsMode[i]->setEnabled(available[i]);
}

void TOptionsForm::SetLibsMode(uint8_t mode) {
  for (QRadioButton* button : m_LibsMode) {
    // A checked radio button in an exclusive set ignores setChecked(false). Exclusivity is lifted
    // for a moment so the old choice can be cleared, which matters when no button fits the new
    // mode.
    button->setAutoExclusive(false);
    button->setChecked(false);
    button->setAutoExclusive(true);
  }
  const int32_t button = LibsModeButtonFor(mode, AvailableLibsModes(m_Manager));
  // A negative index means that no button fits this mode with the connected devices; all three
  // then stay unticked.
  if (button >= 0) m_LibsMode[button]->setChecked(true);
}

uint8_t TOptionsForm::GetLibsMode() const {
  std::array<bool, 3> ticked{};
  std::array<bool, 3> enabled{};
  for (std::size_t i = 0; i < 3; ++i) {
    ticked[i] = m_LibsMode[i]->isChecked();
    // isEnabled() also counts the surrounding group, not just the button itself. EnableLIBSClick
    // enables the group before it asks for the mode.
    enabled[i] = m_LibsMode[i]->isEnabled();
  }
  return LibsModeFromButtons(ticked, enabled);
}

void TOptionsForm::EnableLIBSClick(bool warn) {
  const bool on = m_EnableLibs->isChecked();
  // The message only informs: LIBS stays ticked whatever the user does with it.
  if (warn && on && m_Manager.HasDualShutterOnCompactBoard()) {
    ProgramServices().AskUser(std::string("A ") + kDeviceKindNames[kDeviceKindDualShutterSwitch] +
                                  " is bound to a spectrometer with the compact board. L.I.B.S. measurements with "
                                  "this combination can behave unexpectedly; the manual tells more.",
                              TMsgDlgType::Warning, mbOK);
  }
  m_LibsModeGroup->setEnabled(on);
  m_LibsMeasurementGroup->setEnabled(on);
  m_Mode0Group->setEnabled(on);
  m_Mode2Group->setEnabled(on);
  // LIBS and the external trigger settings exclude each other, so the trigger frames are released
  // only while LIBS is off.
  SetTriggerFramesEnabled(!on);
  LibsModeClick();
}

// Hides both groups first and then shows at most one. Mode 1 has no settings of its own, and with
// LIBS off neither group is seen.
void TOptionsForm::LibsModeClick() {
  m_Mode0Group->hide();
  m_Mode2Group->hide();
  if (!m_EnableLibs->isChecked()) return;
  const uint8_t mode = GetLibsMode();
  if (mode == 0) m_Mode0Group->show();
  if (mode == 2) m_Mode2Group->show();
}

// With a variable integration delay the two fields give a first and a final value. Otherwise only
// the first is used as a fixed delay and the second is hidden.
void TOptionsForm::libsVarIntClick() {
  const bool variable = m_LibsVarInt->isChecked();
  m_LibsFirstDelayLabel->setText(variable ? "1st Integra. Delay [µs]" : "Fixed Delay [µs]");
  m_LibsLastDelayLabel->setVisible(variable);
  m_LibsLastDelay->setVisible(variable);
}

void TOptionsForm::SSTChkClick() { SetTriggerFramesEnabled(!m_EnableLibs->isChecked()); }

// --- Other live controls -----------------------------------------------------------------------------

void TOptionsForm::EquidistantChkClick() {
  const bool on = m_Equidistant->isChecked();
  m_StartWavEqui->setEnabled(on);
  m_StopWavEqui->setEnabled(on);
  m_IntervalEqui->setEnabled(on);
}

void TOptionsForm::SaveAsFastAsPossChkClick() {
  const bool delays = !m_SaveAsFast->isChecked();
  // The list type is spelled out because labels and number fields are different pointer types,
  // from which the compiler could not deduce a common one.
  for (QWidget* control : std::initializer_list<QWidget*>{m_DelayBeforeFirstLabel, m_DelayBeforeFirst,
                                                          m_DelayBetweenLabel, m_DelayBetween})
    control->setEnabled(delays);
}

void TOptionsForm::SuppressSaveCommentsChkClick() {
  m_CommentPerSpectra->setEnabled(!m_SuppressSaveComments->isChecked());
}

// Hiding the name controls does not clear them; okbtnClick stores their state in either case.
void TOptionsForm::AutoIncFileNameChkClick() {
  const bool on = m_AutoIncFileName->isChecked();
  m_AutoNameGroup->setVisible(on);
  m_AutoNameUserEdit->setVisible(on);
}

void TOptionsForm::AutoNameCheckGrpCheckBoxClick(int item, bool checked) {
  ClickNameOptionItem(m_NameOptions, item, checked);
  // All items are loaded again, not only the clicked one, so the boxes show what
  // ClickNameOptionItem left in m_NameOptions even where that differs from the click.
  for (int i = kNameExperiment; i <= kNameTime; ++i) m_AutoNameGroup->SetChecked(i, NameOptionItem(m_NameOptions, i));
}

void TOptionsForm::selectsavepfolderClick() {
  std::optional<QString> folder;
  if (FolderDialogHook()) {
    folder = FolderDialogHook()(m_SavePFolder->text());
  } else {
    const QString chosen = QFileDialog::getExistingDirectory(this, "Select folder", m_SavePFolder->text());
    // QFileDialog returns an empty string when the user cancels. The folder then stays unset, and
    // the text in the field is kept.
    if (!chosen.isEmpty()) folder = chosen;
  }
  if (!folder || folder->isEmpty()) return;
  QString text = *folder;
  // The folder always ends in one slash: "/data/run" becomes "/data/run/", and "/data/run/" stays
  // as it is. Only the field changes here; the record follows at OK.
  if (!text.endsWith('/')) text += '/';
  m_SavePFolder->setText(text);
}

// --- Measurement delays ------------------------------------------------------------------------------

void TOptionsForm::RefreshDelaysPage() {
  const OptionsRecordType& o = m_DelaysDraft;
  const bool triggered = AnyTriggerEnabled();
  m_DelaysGroup->setEnabled(!triggered);
  m_UseDelays->setEnabled(!triggered);
  // While a trigger is enabled the box shows unticked, but the draft keeps its own DelaysEnabled.
  // When the trigger is switched off again and the page is reopened, the tick comes back.
  m_UseDelays->setChecked(o.DelaysEnabled && !triggered);
  m_UseDelayLoops->setChecked(o.DelaysUseLoops);
  m_IncludeIntegrationTime->setChecked(o.DelaysIncludeIntegrationTime);
  m_DelayLoops->SetItemIndex(o.DelaysInfiniteLoops ? 0 : 1);
  m_DelayNrLoops->setValue(std::max(o.DelaysNrLoops, 1));
  RebuildDelayGrid();
  const bool on = m_UseDelays->isChecked();
  m_IncludeIntegrationTime->setEnabled(on);
  m_UseDelayLoops->setEnabled(on);
  m_StepsGroup->setEnabled(on);
  m_DelayGrid->setEnabled(on);
  m_AddDelayStep->setEnabled(on && CanAddDelayStep(o));
  m_DelayLoops->setEnabled(on && m_UseDelayLoops->isChecked());
  // The count matters only for a fixed number of repeats, so all three conditions have to hold:
  // delays on, repeating on, and the second choice selected.
  m_DelayNrLoops->setEnabled(on && m_UseDelayLoops->isChecked() && m_DelayLoops->ItemIndex() == 1);
}

void TOptionsForm::RebuildDelayGrid() {
  OptionsRecordType& o = m_DelaysDraft;
  const bool withTime = o.DelaysIncludeIntegrationTime;
  // The clamped count limits the loop below, so a bad number in the record cannot index past
  // DelaySteps.
  const int steps = ClampDelayNrSteps(o.DelaysNrSteps);
  // Rows leave through the view, which frees their editors after this handler has returned.
  m_DelayGrid->setRowCount(0);
  QStringList headers{"Delay [ms]"};
  if (withTime) headers << "Integration Time [ms]";
  headers << "Number of Measurements"
          << ""
          << ""
          << "";
  m_DelayGrid->setColumnCount(static_cast<int>(headers.size()));
  m_DelayGrid->setHorizontalHeaderLabels(headers);
  m_DelayGrid->setRowCount(steps);
  // Column of the first button, with the measurement count just left of it. With the time column
  // the order is delay 0, time 1, count 2, buttons 3 to 5; without it, delay 0, count 1, buttons 2
  // to 4.
  const int buttons = withTime ? 3 : 2;
  for (int row = 0; row < steps; ++row) {
    const TDelayStep& step = o.DelaySteps[static_cast<std::size_t>(row)];
    const QString n = QString::number(row);
    auto* delay = NewIntField();
    delay->setObjectName("StepDelay" + n);
    delay->setRange(0, kMaxDelayStepMs);
    // Set before the signal is connected, so filling the grid does not write back to the draft.
    delay->setValue(step.Delay);
    m_DelayGrid->setCellWidget(row, 0, delay);
    // The row number is captured by value and is right only until steps are added, removed or
    // moved. Each such change therefore rebuilds the whole grid, which gives every editor its new
    // number.
    connect(delay, &QSpinBox::valueChanged, this, [this, row](int ms) { SetDelayStepDelay(m_DelaysDraft, row, ms); });
    if (withTime) {
      auto* time = NewNumberField();
      time->setObjectName("StepIntTime" + n);
      time->setDecimals(3);
      time->setRange(kMinDelayStepIntegrationMs, LongestStepIntegrationMs(m_Manager));
      time->setValue(step.IntegrationTime);
      m_DelayGrid->setCellWidget(row, 1, time);
      connect(time, &QDoubleSpinBox::valueChanged, this,
              [this, row](double ms) { SetDelayStepIntegrationTime(m_DelaysDraft, row, ms); });
    }
    auto* count = NewIntField();
    count->setObjectName("StepMeas" + n);
    count->setRange(1, INT_MAX);
    count->setValue(std::max(step.NrMeasurements, 1));
    m_DelayGrid->setCellWidget(row, buttons - 1, count);
    connect(count, &QSpinBox::valueChanged, this,
            [this, row](int value) { SetDelayStepMeasurements(m_DelaysDraft, row, value); });
    // The outer lambda may capture by reference because it runs only inside this loop pass. The
    // inner one outlives the pass and so takes row and action by value.
    const auto addButton = [&](int column, const char* caption, const QString& name, int action) {
      auto* button = new QPushButton(caption);
      button->setObjectName(name + n);
      m_DelayGrid->setCellWidget(row, column, button);
      connect(button, &QPushButton::clicked, this, [this, row, action] { gridDelayStepsButtonClick(row, action); });
    };
    addButton(buttons, "Delete", "StepDelete", kStepDelete);
    // The first row has no "up" and the last no "down". With three steps, row 0 gets "down", row 1
    // both and row 2 "up"; a single step gets only "Delete".
    if (row >= 1) addButton(buttons + 1, "up", "StepUp", kStepUp);
    if (row + 1 < steps) addButton(buttons + 2, "down", "StepDown", kStepDown);
  }
  // The columns took their widths as the rows came, before the editors and buttons were in them; the
  // buttons' columns have no caption to widen them.
  m_DelayGrid->resizeColumnsToContents();
}

void TOptionsForm::gridDelayStepsButtonClick(int row, int action) {
  OptionsRecordType& o = m_DelaysDraft;
  switch (action) {
    case kStepDelete:
      DeleteDelayStep(o, row);
      // Deleting a step can make room in a full list, so the add button is judged again.
      m_AddDelayStep->setEnabled(m_UseDelays->isChecked() && CanAddDelayStep(o));
      break;
    case kStepUp:
      MoveDelayStepUp(o, row);
      break;
    case kStepDown:
      MoveDelayStepDown(o, row);
      break;
    default:
      // An unknown action leaves both the draft and the grid as they are.
      return;
  }
  RebuildDelayGrid();
}

void TOptionsForm::btnAddDelayStepClick() {
  OptionsRecordType& o = m_DelaysDraft;
  // When no step could be added the grid needs no rebuild, and the values in its editors stay
  // untouched.
  if (!AddDelayStep(o)) return;
  RebuildDelayGrid();
  if (!CanAddDelayStep(o)) m_AddDelayStep->setEnabled(false);
}

void TOptionsForm::btnClearDelayStepsClick() {
  ClearDelaySteps(m_DelaysDraft);
  RebuildDelayGrid();
  m_AddDelayStep->setEnabled(m_UseDelays->isChecked());
}

void TOptionsForm::chkIncludeIntegrationTimeClick() {
  // Only the flag changes. The integration times stay in the draft's steps while their column is
  // hidden and show again when it returns.
  m_DelaysDraft.DelaysIncludeIntegrationTime = m_IncludeIntegrationTime->isChecked();
  RebuildDelayGrid();
}

void TOptionsForm::chkUseDelaysClick() {
  m_DelaysDraft.DelaysEnabled = m_UseDelays->isChecked();
  RefreshDelaysPage();
}

void TOptionsForm::chkUseDelayLoopsClick() {
  m_DelaysDraft.DelaysUseLoops = m_UseDelayLoops->isChecked();
  RefreshDelaysPage();
}

void TOptionsForm::grpDelayLoopsClick() {
  m_DelaysDraft.DelaysInfiniteLoops = m_DelayLoops->ItemIndex() == 0;
  RefreshDelaysPage();
}

// --- OK and Cancel -----------------------------------------------------------------------------------

void TOptionsForm::okbtnClick() {
  // Comes before the first value() is read, so whatever it changes in the number fields still
  // reaches the record.
  TakeTypedNumbers(this);
  // From here on the shared record is written field by field, with no way back if a later step
  // fails.
  OptionsRecordType& o = Options();
  o.AutoIncrementFilename = m_AutoIncFileName->isChecked();
  o.SuppressSaveComments = m_SuppressSaveComments->isChecked();
  o.CommentPerSavedSpectra = m_CommentPerSpectra->isChecked();
  o.SuppressAsciiHeader = m_SuppressAsciiHeader->isChecked();
  o.SaveASCIIEquidist = m_Equidistant->isChecked();
  o.StartWavEqui = static_cast<float>(m_StartWavEqui->value());
  o.StopWavEqui = static_cast<float>(m_StopWavEqui->value());
  o.IntervalEqui = static_cast<float>(m_IntervalEqui->value());
  o.SaveJCAMPDXEquidist = m_DxEquidist->isChecked();
  o.SaveGRAMSSPCEquidist = m_SpcEquidist->isChecked();
  o.SaveAsFastAsPossible = m_SaveAsFast->isChecked();
  o.SaveDelayBeforeFirst = static_cast<float>(m_DelayBeforeFirst->value());
  o.SaveScansAsSTR = m_SaveAsStr->isChecked();
  o.SaveDelayBetween = static_cast<float>(m_DelayBetween->value());
  o.SaveLogInfo = m_SaveLogs->isChecked();
  o.DeleteOldLogs = m_DeleteOldLogs->isChecked();

  // A folder that is not there is refused; the rest of OK goes on.
  if (!ApplySaveFolder(o, m_SavePFolder->text().toStdString())) ShowUserMessage("Directory does not exist!");

  o.CalculateIntegrals = m_Integrals->isChecked();
  o.DisableScreenSaver = m_DisableScreenSaver->isChecked();
  o.DisablePowerManagement = m_DisablePowerManagement->isChecked();
  // A group without a selection would give a negative index; 0 is stored then.
  o.CommInterfaceOption = std::max(m_CommSelection->ItemIndex(), 0);
  o.SingleScanTrigger = m_SstChk->isChecked();

  o.WavelengthNrDecimals = m_WaveNrDec->value();
  o.MeasurementNrDecimals = m_MeasNrDec->value();
  o.AutoConfIntTime = m_AutoConfIntTime->value();

  m_Host.SetAutoSaveSpectra(m_AutoSaveEnabled->isChecked());

  TakeDelayProgramme(o, m_DelaysDraft);
  // The handlers do not put the repeat count into the draft, so it is taken from its field, after
  // TakeDelayProgramme has run.
  o.DelaysNrLoops = m_DelayNrLoops->value();
  // AnyTriggerEnabled reads the trigger frames, so this has to come before FreeTriggerFrames
  // further down.
  o.DelaysEnabled = DelaysEnabledAfterOk(m_UseDelays->isChecked(), AnyTriggerEnabled());

  if (m_LineWidth->value() >= 1) m_Host.SaveLineWidth(m_LineWidth->value());

  // Stored from the boxes and the text field rather than from m_NameOptions, which does not follow
  // the typed text.
  o.AutoNameOptions.UseName = m_AutoNameGroup->Checked(kNameExperiment);
  o.AutoNameOptions.UseCaption = m_AutoNameGroup->Checked(kNameCaption);
  o.AutoNameOptions.UseFixedText = m_AutoNameGroup->Checked(kNameUserText);
  o.AutoNameOptions.SetFixedText(m_AutoNameUserEdit->text().toStdString());
  o.AutoNameOptions.AddDate = m_AutoNameGroup->Checked(kNameDate);
  o.AutoNameOptions.AddTime = m_AutoNameGroup->Checked(kNameTime);

  TLibsOptions& libs = o.LibsOptions;
  libs.Enabled = m_EnableLibs->isChecked();
  libs.NrMeasurements = m_LibsNrMeas->value();
  libs.NrAverages = m_LibsNrAvgs->value();
  libs.Mode = GetLibsMode();
  libs.Interval = m_LibsInterval->value();
  libs.AutoSave = m_LibsAutoSave->isChecked();
  libs.VariableIntegration = m_LibsVarInt->isChecked();
  libs.FirstDelay = static_cast<float>(m_LibsFirstDelay->value());
  libs.LastDelay = static_cast<float>(m_LibsLastDelay->value());
  // A combo box without a selection reports -1, which would turn into 255 in the unsigned byte; it
  // is stored as 0.
  libs.ExtTrigger = static_cast<uint8_t>(std::max(m_LibsExtTrigger->currentIndex(), 0));
  libs.LaserWidth = static_cast<float>(m_LibsLaserWidth->value());
  libs.LaserDelay = static_cast<float>(m_LibsLaserDelay->value());
  libs.PreScanDelay = static_cast<float>(m_PreScanDelay->value());

  // Runs the frame's own button handler, so the digital input settings are handled on OK although
  // their page has no button.
  m_DigInFrame->Button1Click();

  SetScansToSave(m_ScansToSave->value());
  SetNonLinearityOption(m_UseNonLinearity->isChecked());

  // Each frame looks its spectrometer up again: one unplugged while the dialog was open is skipped.
  for (TExternalTriggerFrame* frame : m_TriggerFrames) frame->ApplyToDevice();
  // Only after the frames have been applied; the next show builds new ones.
  FreeTriggerFrames();

  // Sent when every field of the record has been filled in, so the host does not see a mix of old
  // and new settings.
  m_Host.SendOptions(o);
  FollowSaveLogInfo(o.SaveLogInfo);
  WriteDebugLog(o.SaveLogInfo ? "OSP_EnableLogging(true)" : "OSP_EnableLogging(false)");
  // Called on every OK, whether or not the logging option was changed.
  OSP_EnableLogging(o.SaveLogInfo ? 1 : 0);
  accept();
}

// The draft and the name options need no reset here, because the next show copies both from the
// record again.
void TOptionsForm::BitBtn1Click() { reject(); }

}  // namespace lumetra8
