/*
 * Builds and runs the settings dialog of one spectrometer: the constructor creates the pages,
 * AssignDevice binds a device and fills the controls, and OKBtnClick checks the entries, writes
 * them through ApplyToDevice and closes. Some controls, such as the light source switches and the
 * line colour, act on the device at once, so Cancel does not take them back. Messages and device
 * calls can let the device be deleted meanwhile; DeviceDeleting then clears m_Device, which is why
 * handlers test it again. m_Loading and m_Applying separate the program's own changes from the
 * user's.
 */
#include "settings/SettingsForm.h"
#include "SharedSource/BusyWait.h"
#include "SharedSource/ChartAxes.h"
#include "SharedSource/ReplaceQuestion.h"

#include <QApplication>
#include <QButtonGroup>
#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QValueAxis>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <vector>

#include "SharedSource/DebugLog.h"
#include "SharedSource/NumberFields.h"
#include "devices/DeviceManager.h"
#include "settings/ExplainFrm.h"
#include "SharedSource/FileNames.h"
#include "SharedSource/GuiHelpers.h"
#include "SharedSource/NestedWait.h"
#include "devices/HWDevice.h"
#include "settings/IrradCalFrm.h"
#include "SharedSource/NumberText.h"
#include "SharedSource/PixelMath.h"
#include "devices/ProgramServices.h"
#include "settings/ReflectanceGrid.h"
#include "settings/SettingsFileDialogs.h"
#include "settings/SpectrometerSettingsRules.h"
#include "SharedSource/QtText.h"
#include "SharedSource/UserMessages.h"
#include "files/SpectrumFileIO.h"
#include "files/SpectrumFileNames.h"

namespace lumetra8 {

namespace {

// The decimals come before the range because QDoubleSpinBox rounds its limits and values to them:
// at the default of two decimals, 0.021 would be held as 0.02.
QDoubleSpinBox* DoubleEdit(const char* name, int decimals, double minimum, double maximum, double step = 1) {
  auto* edit = Named(NewNumberField(), name);
  edit->setDecimals(decimals);
  edit->setRange(minimum, maximum);
  edit->setSingleStep(step);
  return edit;
}

QSpinBox* IntEdit(const char* name, int minimum, int maximum) {
  auto* edit = Named(NewIntField(), name);
  edit->setRange(minimum, maximum);
  return edit;
}

// A radio group: buttons named "<group>_<index>", in a group box laid out top to bottom.
QButtonGroup* RadioGroup(QWidget* owner, QGroupBox* box, const char* name, const QStringList& items) {
  // The button ids are the item positions, so Select and Selected work with plain indexes. Code
  // elsewhere relies on the order of the items: id 1 is "Generic XE" in the xenon group and fit
  // order 3 in the fit group.
  auto* group = new QButtonGroup(owner);
  group->setObjectName(name);
  auto* layout = new QVBoxLayout(box);
  for (int i = 0; i < items.size(); ++i) {
    auto* button = new QRadioButton(items[i]);
    button->setObjectName(QString("%1_%2").arg(name).arg(i));
    group->addButton(button, i);
    layout->addWidget(button);
  }
  return group;
}

// An index without a button leaves the choice as it is. Checking a button this way emits no
// idClicked, so the handlers that react to the user's click do not run.
void Select(QButtonGroup* group, int index) {
  if (QAbstractButton* b = group->button(index)) b->setChecked(true);
}

// checkedId() is -1 while no button is checked; that reads as the first choice, so the result can
// be used as an index or stored as an unsigned value.
int Selected(const QButtonGroup* group) { return std::max(group->checkedId(), 0); }

// The free-standing dialogs, one per device.
std::map<const TScopeDeviceBase*, QPointer<TSettingsForm>>& OpenForms() {
  // The device's address serves as the key only and is not followed. A QPointer turns null when
  // its form is deleted, and the handler connected in ShowSpectrometerSettingsDialog then removes
  // the entry.
  static std::map<const TScopeDeviceBase*, QPointer<TSettingsForm>> forms;
  return forms;
}

}  // namespace

// --- Construction ------------------------------------------------------------------------------------

TSettingsForm::TSettingsForm(QWidget* parent) : QDialog(parent), m_Irrad(std::make_unique<TIrrad>()) {
  setObjectName("SettingsForm");
  setWindowTitle(tr("Spectrometer Settings"));
  auto* layout = new QVBoxLayout(this);
  PageControl1 = Named(new QTabWidget, "PageControl1");
  layout->addWidget(PageControl1);
  BuildMeasurementPage();
  BuildDigitalIoPage();
  BuildWaveCoefPage();
  BuildLightSourcesPage();
  BuildIrradiancePage();
  BuildReflectancePage();
  BuildRestorePage();
  PageControl1->setCurrentIndex(0);

  auto* buttons = new QHBoxLayout;
  WaitingLbl = Named(new QLabel, "WaitingLbl");
  WaitingLbl->hide();
  buttons->addWidget(WaitingLbl);
  buttons->addStretch();
  OKBtn = Named(new QPushButton(tr("OK")), "OKBtn");
  CancelBtn = Named(new QPushButton(tr("Cancel")), "CancelBtn");
  // No button takes Enter from the edits (keyPressEvent decides what Enter does).
  OKBtn->setDefault(false);
  OKBtn->setAutoDefault(false);
  CancelBtn->setAutoDefault(false);
  buttons->addWidget(OKBtn);
  buttons->addWidget(CancelBtn);
  layout->addLayout(buttons);
  connect(OKBtn, &QPushButton::clicked, this, &TSettingsForm::OKBtnClick);
  connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);

  // Connected after the pages exist, because QTabWidget also emits currentChanged when the first
  // page is added. The pages are told apart by object name, so a renamed sheet must be renamed
  // here as well, or its refresh no longer runs.
  connect(PageControl1, &QTabWidget::currentChanged, this, [this](int index) {
    const QString page = PageControl1->widget(index)->objectName();
    if (page == "WaveCoefSheet") WaveCoefSheetShow();
    if (page == "LightSourcesSheet") LightSourcesSheetShow();
    if (page == "IrradianceSheet") IrradianceSheetShow();
  });

  if (HasDeviceManager()) {
    // The manager is the source of the news that a device goes away, on which the clearing of
    // m_Device rests. m_SubscribedToManager records that the subscription was made, so that the
    // destructor does not remove one that never existed.
    TDelegateList::AddNotify(GetDeviceManager().OnDeviceDeleting, TNotifyEvent(this, &TSettingsForm::DeviceDeleting));
    m_SubscribedToManager = true;
  }
  // Push buttons in a QDialog are auto-default from the start, and Enter in an edit would click
  // one of them. This sweep runs after all pages are built and so reaches the buttons that did not
  // switch it off themselves.
  for (QPushButton* button : findChildren<QPushButton*>()) button->setAutoDefault(false);
}

void TSettingsForm::keyPressEvent(QKeyEvent* event) {
  // Enter has three outcomes here: in one of the six measurement edits it acts as OK, on a focused
  // button it presses that button, and anywhere else it is swallowed. Other keys, Escape among
  // them, keep QDialog's behaviour.
  if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) {
    QDialog::keyPressEvent(event);
    return;
  }
  QWidget* focus = focusWidget();
  const QWidget* const applying[] = {IntTimeEdt,  NumAveragesEdt, SmoothPixelEdt,
                                     StartWavEdt, StopWavEdt,     StoreToRamEdt};
  if (std::find(std::begin(applying), std::end(applying), focus) != std::end(applying)) {
    OKBtnClick();
    return;
  }
  if (auto* button = qobject_cast<QPushButton*>(focus)) {
    button->click();
    return;
  }
  // The edit has taken its value when it saw the key.
  event->accept();
}

TSettingsForm::~TSettingsForm() {
  // Touches no device beyond unsubscribing from the one still bound (a deleted device was let go of in
  // DeviceDeleting).
  if (m_SubscribedToManager && HasDeviceManager())
    TDelegateList::RemoveNotify(GetDeviceManager().OnDeviceDeleting,
                                TNotifyEvent(this, &TSettingsForm::DeviceDeleting));
  // Takes the form's handler off the device's OnParametersChanged list; a device that outlives the
  // form would otherwise call into freed memory at its next change.
  Unbind();
  // The dialog's base deletes the edits after this body: an edit that reports losing its focus then
  // must not reach a member of a form that is gone.
  for (QObject* child : findChildren<QObject*>()) child->disconnect(this);
}

void TSettingsForm::BuildMeasurementPage() {
  auto* page = Named(new QWidget, "MeasurementSheet");
  auto* layout = new QGridLayout(page);

  auto* info = Named(new QGroupBox(tr("Spectrometer")), "SpecInfoBox");
  auto* infoLayout = new QGridLayout(info);
  SerialLbl = Named(new QLabel, "SerialLbl");
  FriendlyEdt = Named(new QLineEdit, "FriendlyEdt");
  FriendlyEdt->setMaxLength(64);
  WavRangeLbl = Named(new QLabel, "WavRangeLbl");
  PixelsLbl = Named(new QLabel, "PixelsLbl");
  DetectorLbl = Named(new QLabel, "DetectorLbl");
  DevGraphColor = Named(new QPushButton, "DevGraphColor");
  connect(DevGraphColor, &QPushButton::clicked, this, &TSettingsForm::DevGraphColorSelect);
  const std::pair<QString, QWidget*> infoRows[] = {
      {tr("Serial number:"), SerialLbl}, {tr("Friendly name:"), FriendlyEdt}, {tr("Wavelength range:"), WavRangeLbl},
      {tr("Total pixels:"), PixelsLbl},  {tr("Detector type:"), DetectorLbl}, {tr("Graph colour:"), DevGraphColor}};
  int row = 0;
  for (const auto& [text, widget] : infoRows) {
    infoLayout->addWidget(new QLabel(text), row, 0);
    infoLayout->addWidget(widget, row++, 1);
  }
  layout->addWidget(info, 0, 0);

  auto* meas = Named(new QGroupBox(tr("Measurement Settings")), "MeasSettingsBox");
  auto* m = new QGridLayout(meas);
  Label3 = Named(new QLabel(tr("Integration Time [ms]")), "Label3");
  IntTimeEdt = DoubleEdit("IntTimeEdt", 3, 0, 1e9);
  // editingFinished comes on Enter and on loss of focus, not with each digit, so a half-typed time
  // is not measured against the xenon limit.
  connect(IntTimeEdt, &QDoubleSpinBox::editingFinished, this, &TSettingsForm::IntTimeEdtExit);
  // The device counts averages in 32 bits unsigned, while a spin box holds an int; the maximum is
  // therefore 2147483647, and the fill methods cap larger counts to it.
  NumAveragesEdt = IntEdit("NumAveragesEdt", 1, 2147483647);
  // A text edit rather than a spin box: its content can fail to convert, which is why
  // ApplyToDevice passes it through CheckApplyInput before it writes anything.
  SmoothPixelEdt = Named(NumberText(new QLineEdit, true), "SmoothPixelEdt");
  // Wide provisional limits. AssignDevice narrows both wavelength edits to the range of the bound
  // spectrometer, and the min and max buttons read the limits from there.
  StartWavEdt = DoubleEdit("StartWavEdt", 2, 0, 1e6);
  StopWavEdt = DoubleEdit("StopWavEdt", 2, 0, 1e6);
  auto* minButton = Named(new QPushButton(tr("min")), "ForceMinStartWl");
  auto* maxButton = Named(new QPushButton(tr("max")), "forceMaxStopWl");
  minButton->setAutoDefault(false);
  maxButton->setAutoDefault(false);
  connect(minButton, &QPushButton::clicked, this, &TSettingsForm::ForceMinStartWlClick);
  connect(maxButton, &QPushButton::clicked, this, &TSettingsForm::ForceMaxStopWlClick);
  SatDetCombo = Named(new QComboBox, "SatDetCombo");
  DarkCorrLabel = Named(new QLabel(tr("Dynamic dark correction")), "DarkCorrLabel");
  DarkCorrEnableCheckBox = Named(new QCheckBox, "DarkCorrEnableCheckBox");
  StoreToRamEdt = IntEdit("StoreToRamEdt", 1, 65535);
  PreScanEnabledCheckBox = Named(new QCheckBox(tr("Prescan")), "PreScanEnabledCheckBox");
  SensitiveLbl = Named(new QLabel(tr("Sensitivity")), "SensitiveLbl");
  SensitiveCombo = Named(new QComboBox, "SensitiveCombo");
  SensitiveCombo->addItems({tr("Low Noise"), tr("High Sensitivity")});
  row = 0;
  m->addWidget(Label3, row, 0);
  m->addWidget(IntTimeEdt, row++, 1);
  m->addWidget(new QLabel(tr("Number of Averages")), row, 0);
  m->addWidget(NumAveragesEdt, row++, 1);
  m->addWidget(new QLabel(tr("Smoothing Pixels")), row, 0);
  m->addWidget(SmoothPixelEdt, row++, 1);
  m->addWidget(new QLabel(tr("Start Wavelength [nm]")), row, 0);
  m->addWidget(StartWavEdt, row, 1);
  m->addWidget(minButton, row++, 2);
  m->addWidget(new QLabel(tr("Stop Wavelength [nm]")), row, 0);
  m->addWidget(StopWavEdt, row, 1);
  m->addWidget(maxButton, row++, 2);
  m->addWidget(new QLabel(tr("Saturation Detection")), row, 0);
  m->addWidget(SatDetCombo, row++, 1);
  m->addWidget(DarkCorrLabel, row, 0);
  m->addWidget(DarkCorrEnableCheckBox, row++, 1);
  m->addWidget(new QLabel(tr("StoreToRam Scans")), row, 0);
  m->addWidget(StoreToRamEdt, row++, 1);
  m->addWidget(PreScanEnabledCheckBox, row++, 1);
  m->addWidget(SensitiveLbl, row, 0);
  m->addWidget(SensitiveCombo, row++, 1);
  layout->addWidget(meas, 0, 1, 2, 1);

  GroupBoxTEX = Named(new QGroupBox(tr("Detector Thermo Electric Cooling Settings")), "GroupBoxTEX");
  auto* tex = new QHBoxLayout(GroupBoxTEX);
  // The lower limit of -100 stands only until a device is bound; AssignDevice replaces it with
  // that device's own minimum setpoint.
  TECSetPointEdt = DoubleEdit("TECSetPointEdt", 1, -100, 100.0, 0.1);
  tex->addWidget(new QLabel(tr("Setpoint [°C]")));
  tex->addWidget(TECSetPointEdt);
  layout->addWidget(GroupBoxTEX, 1, 0);

  SLSSettings = Named(new QGroupBox(tr("Stray Light Correction Settings")), "SLSSettings");
  auto* sls = new QHBoxLayout(SLSSettings);
  MultFactEdt = DoubleEdit("MultFactEdt", 3, 0, 1000, 0.1);
  SLSEnableCheckBox = Named(new QCheckBox(tr("Enabled")), "SLSEnableCheckBox");
  sls->addWidget(new QLabel(tr("Multiplication factor")));
  sls->addWidget(MultFactEdt);
  sls->addWidget(SLSEnableCheckBox);
  layout->addWidget(SLSSettings, 2, 0);

  PageControl1->addTab(page, tr("Measurement Settings"));
}

void TSettingsForm::BuildDigitalIoPage() {
  auto* page = Named(new QWidget, "DigitalIOSheet");
  auto* layout = new QVBoxLayout(page);
  auto* save = new QGroupBox(tr("Save Spectra on Digital Input"));
  auto* grid = new QGridLayout(save);
  lblIOConnector = Named(new QLabel(tr("I/O pin #")), "lblIOConnector");
  grid->addWidget(lblIOConnector, 0, 1);
  // combo and label are references to the form's member pointers, so the loop below fills the
  // members themselves. line is the input number that IoOptionChanged checks for a conflict: 1 for
  // spectrum, 2 for reference and 0 for dark.
  struct {
    QComboBox*& combo;
    QLabel*& label;
    const char *comboName, *labelName;
    QString what;
    int line;
  } rows[] = {
      {SaveOnPinSaveSpectrum, PinSpectrumLbl, "SaveOnPinSaveSpectrum", "PinSpectrumLbl", tr("Spectrum"), 1},
      {SaveOnPinSaveReference, PinReferenceLbl, "SaveOnPinSaveReference", "PinReferenceLbl", tr("Reference"), 2},
      {SaveOnPinSaveDark, PinDarkLbl, "SaveOnPinSaveDark", "PinDarkLbl", tr("Dark"), 0}};
  int row = 1;
  for (auto& r : rows) {
    r.combo = Named(new QComboBox, r.comboName);
    r.combo->addItems({tr("None"), tr("Device: Save %1").arg(r.what), tr("All Dev: Save %1").arg(r.what)});
    r.label = Named(new QLabel, r.labelName);
    grid->addWidget(r.combo, row, 0);
    grid->addWidget(r.label, row++, 1);
    // The lambda needs copies: r refers into the local rows array, which is gone by the time the
    // user picks an entry.
    QComboBox* combo = r.combo;
    const int line = r.line;
    // activated comes only from the user's choice. Setting the index in AssignDevice, or back to 0
    // after a conflict, does not run the check again. Index 0 is "None", which cannot conflict.
    connect(combo, &QComboBox::activated, this, [this, combo, line](int index) {
      if (index != 0) IoOptionChanged(line, combo);
    });
  }
  layout->addWidget(save);
  auto* shutter = new QGroupBox(tr("Shutter control"));
  auto* s = new QVBoxLayout(shutter);
  TriggerOnDarkChkbox = Named(new QCheckBox(tr("TTL Shutter on Save Dark:")), "TriggerOnDarkChkbox");
  ShutExceptMeasChkBox = Named(new QCheckBox(tr("TTL Close Shutter Except when Measuring:")), "ShutExceptMeasChkBox");
  for (QCheckBox* box : {TriggerOnDarkChkbox, ShutExceptMeasChkBox}) {
    s->addWidget(box);
    connect(box, &QCheckBox::clicked, this, [this, box](bool checked) {
      if (checked) IoOptionChanged(3, box);
    });
  }
  layout->addWidget(shutter);
  layout->addStretch();
  PageControl1->addTab(page, tr("Digital IO"));
}

void TSettingsForm::BuildWaveCoefPage() {
  auto* page = Named(new QWidget, "WaveCoefSheet");
  auto* layout = new QGridLayout(page);
  auto* coefBox = new QGroupBox(tr("Wavelength Coefficients"));
  auto* c = new QGridLayout(coefBox);
  const char* names[5] = {"InterceptEdt", "FirstCoefEdt", "SecondCoefEdt", "ThirdCoefEdt", "FourthCoefEdt"};
  const QString labels[5] = {tr("Intercept"), tr("First Coefficient"), tr("Second Coefficient"),
                             tr("Third Coefficient"), tr("Fourth Coefficient")};
  for (int i = 0; i < 5; ++i) {
    CoefEdits[size_t(i)] = Named(NumberText(new QLineEdit, false), names[i]);
    c->addWidget(new QLabel(labels[i]), i, 0);
    c->addWidget(CoefEdits[size_t(i)], i, 1);
  }
  RestoreBtn = Named(new QPushButton(tr("Restore Factory Wavelength Coefficient Settings")), "RestoreBtn");
  CalibrateBtn = Named(new QPushButton(tr("Calibrate")), "CalibrateBtn");
  c->addWidget(RestoreBtn, 5, 0, 1, 2);
  c->addWidget(CalibrateBtn, 6, 0, 1, 2);
  connect(RestoreBtn, &QPushButton::clicked, this, &TSettingsForm::RestoreBtnClick);
  connect(CalibrateBtn, &QPushButton::clicked, this, &TSettingsForm::CalibrateBtnClick);
  layout->addWidget(coefBox, 0, 0);

  auto* sets = Named(new QGroupBox(tr("Load or Save Calibration Sets")), "GroupBox7");
  auto* g = new QGridLayout(sets);
  for (int i = 0; i < 4; ++i) {
    WLSetEdits[size_t(i)] = Named(new QLineEdit, QString("WLSetEdit%1").arg(i + 1).toLatin1().constData());
    SetWlSets[size_t(i)] = Named(new QPushButton(tr("Load")), QString("SetWlSet%1").arg(i + 1).toLatin1().constData());
    SaveWlSets[size_t(i)] =
        Named(new QPushButton(tr("Save")), QString("SaveWlSet%1").arg(i + 1).toLatin1().constData());
    SetWlSets[size_t(i)]->setAutoDefault(false);
    SaveWlSets[size_t(i)]->setAutoDefault(false);
    g->addWidget(WLSetEdits[size_t(i)], i, 0);
    g->addWidget(SetWlSets[size_t(i)], i, 1);
    g->addWidget(SaveWlSets[size_t(i)], i, 2);
    // The tags run from 1 to 4 like the widget names; SetWlSetClick and SaveWlSetClick subtract 1
    // to get the set's index on the device.
    connect(SetWlSets[size_t(i)], &QPushButton::clicked, this, [this, i] { SetWlSetClick(i + 1); });
    connect(SaveWlSets[size_t(i)], &QPushButton::clicked, this, [this, i] { SaveWlSetClick(i + 1); });
  }
  layout->addWidget(sets, 1, 0);

  CalibrateBox = Named(new QGroupBox(tr("Perform New Calibration")), "CalibrateBox");
  auto* cb = new QGridLayout(CalibrateBox);
  Edit1 = Named(NumberText(new QLineEdit("5"), true), "Edit1");
  cb->addWidget(new QLabel(tr("# Peaks")), 0, 0);
  cb->addWidget(Edit1, 0, 1);
  auto* fitBox = new QGroupBox(tr("Max Fit Order"));
  // The choices "2" and "3" have the ids 0 and 1. It is the id, not the order, that
  // CalculateBtnClick hands to the calculation.
  FitOrderGrp = RadioGroup(this, fitBox, "FitOrderGrp", {"2", "3"});
  cb->addWidget(fitBox, 1, 0);
  auto* litBox = new QGroupBox(tr("Standard Peaks"));
  rglitpeaks = RadioGroup(this, litBox, "rglitpeaks", {tr("Default"), tr("Read from File")});
  Select(rglitpeaks, 0);
  connect(rglitpeaks, &QButtonGroup::idClicked, this, &TSettingsForm::RglitpeaksClick);
  cb->addWidget(litBox, 1, 1);
  Chk2nd = Named(new QCheckBox(tr("Include 2nd Order Peaks")), "Chk2nd");
  cb->addWidget(Chk2nd, 2, 0, 1, 2);
  FindPeaksBtn = Named(new QPushButton(tr("Find Peaks")), "FindPeaksBtn");
  SortWavBtn = Named(new QPushButton(tr("Sort by Wavelength")), "SortWavBtn");
  CalculateBtn = Named(new QPushButton(tr("Calculate")), "CalculateBtn");
  for (QPushButton* b : {FindPeaksBtn, SortWavBtn, CalculateBtn, RestoreBtn, CalibrateBtn}) b->setAutoDefault(false);
  cb->addWidget(FindPeaksBtn, 3, 0);
  cb->addWidget(SortWavBtn, 3, 1);
  cb->addWidget(CalculateBtn, 4, 0);
  connect(FindPeaksBtn, &QPushButton::clicked, this, &TSettingsForm::FindPeaksBtnClick);
  connect(SortWavBtn, &QPushButton::clicked, this, &TSettingsForm::SortWavBtnClick);
  connect(CalculateBtn, &QPushButton::clicked, this, &TSettingsForm::CalculateBtnClick);
  AdvStringGrid1 = Named(new QTableWidget(kCalibrationRows, 3), "AdvStringGrid1");
  AdvStringGrid1->setHorizontalHeaderLabels({tr("Present λ"), tr("Standard λ"), tr("Δλ")});
  for (int column = 0; column < 3; ++column) AdvStringGrid1->setColumnWidth(column, 70);
  AdvStringGrid1->setMinimumWidth(260);
  // cellChanged also fires when the program sets an item, so FillCalibrationGrid blocks the grid's
  // signals while it writes.
  connect(AdvStringGrid1, &QTableWidget::cellChanged, this, &TSettingsForm::CalibrationCellChanged);
  // Only the middle column, the standard wavelength, takes input; a press on either other column
  // is answered with a message.
  connect(AdvStringGrid1, &QTableWidget::cellPressed, this, [](int, int column) {
    if (column != 1) ShowUserMessage("Please edit the\rcentral column only!");
  });
  cb->addWidget(AdvStringGrid1, 0, 2, 6, 1);
  // The calibration part stays hidden until the Calibrate button starts a calibration and fills
  // its grid.
  CalibrateBox->setVisible(false);
  layout->addWidget(CalibrateBox, 0, 1, 2, 1);
  PageControl1->addTab(page, tr("Wavelength Coefficients"));
}

void TSettingsForm::BuildLightSourcesPage() {
  auto* page = Named(new QWidget, "LightSourcesSheet");
  auto* layout = new QGridLayout(page);
  auto* connected = new QGroupBox(tr("Connected Light Sources"));
  auto* c = new QVBoxLayout(connected);
  NORLED = Named(new QCheckBox(tr("NORLight-LED")), "NORLED");
  NORXE = Named(new QCheckBox(tr("Xenon Light Source")), "NORXE");
  NORLaser = Named(new QCheckBox(tr("Laser Control")), "NORLaser");
  NorLightHal = Named(new QCheckBox(tr("NORLight HAL")), "NorLightHal");
  NorLightCal = Named(new QCheckBox(tr("NORLight CAL")), "NorLightCal");
  for (QCheckBox* box : {NORLED, NORXE, NORLaser, NorLightHal, NorLightCal}) c->addWidget(box);
  layout->addWidget(connected, 0, 0, 3, 1);

  GroupBoxLED = Named(new QGroupBox(tr("NorLight-LED settings ")), "GroupBoxLED");
  auto* led = new QGridLayout(GroupBoxLED);
  FrequencyEdt = IntEdit("FrequencyEdt", 500, 300000);
  DutyCycleEdt = IntEdit("DutyCycleEdt", 0, 100);
  InfoBtn1 = Named(new QPushButton("?"), "InfoBtn1");
  led->addWidget(new QLabel(tr("Frequency (500 - 300000) [Hz]:")), 0, 0);
  led->addWidget(FrequencyEdt, 0, 1);
  led->addWidget(new QLabel(tr("PWM Duty Cycle (0-100) [%]:")), 1, 0);
  led->addWidget(DutyCycleEdt, 1, 1);
  led->addWidget(InfoBtn1, 0, 2);
  layout->addWidget(GroupBoxLED, 0, 1);

  GroupBoxXE = Named(new QGroupBox(tr("Xenon Light Source settings ")), "GroupBoxXE");
  auto* xe = new QGridLayout(GroupBoxXE);
  FlashesPerScanEdt = IntEdit("FlashesPerScanEdt", 0, 1000000);
  MinXEIntTime = Named(new QLabel, "MinXEIntTime");
  QFont bold = MinXEIntTime->font();
  bold.setBold(true);
  MinXEIntTime->setFont(bold);
  // 0 is allowed as a limit, so code that divides by it, as IntTimeEdtExit and
  // LightSourcesSheetShow do, first tests that it is above 0.
  FrequencyLimitEdt = DoubleEdit("FrequencyLimitEdt", 1, 0, 100000);
  auto* kind = new QGroupBox;
  XeLightSourceGrp = RadioGroup(this, kind, "XeLightSourceGrp", {tr("NorLight-XE"), tr("Generic XE")});
  InfoBtn2 = Named(new QPushButton("?"), "InfoBtn2");
  xe->addWidget(new QLabel(tr("Flashes per scan:")), 0, 0);
  xe->addWidget(FlashesPerScanEdt, 0, 1);
  xe->addWidget(new QLabel(tr("Minimum integration time [ms]:")), 1, 0);
  xe->addWidget(MinXEIntTime, 1, 1);
  xe->addWidget(new QLabel(tr("Frequency limit [Hz]:")), 2, 0);
  xe->addWidget(FrequencyLimitEdt, 2, 1);
  xe->addWidget(kind, 3, 0, 1, 2);
  xe->addWidget(InfoBtn2, 0, 2);
  layout->addWidget(GroupBoxXE, 1, 1);

  GroupBoxLIBS = Named(new QGroupBox(tr("Laser Control")), "GroupBoxLIBS");
  auto* libs = new QGridLayout(GroupBoxLIBS);
  // The arrows step by one timer tick, so stepping moves between values that the device can hold.
  // Typed values in between are rounded by the exit handlers.
  IntDelayEdt = DoubleEdit("IntDelayEdt", 3, kIntDelayMinimum, kIntDelayMaximum, kTickMicroseconds);
  LaserDelayEdt = DoubleEdit("LaserDelayEdt", 3, 0, kLaserDelayMaximum, kTickMicroseconds);
  LaserWidthEdt = DoubleEdit("LaserWidthEdt", 3, 0, kLaserWidthMaximum, kTickMicroseconds);
  // Below-minimum values are caught by the exit handler with its warning, not clamped silently.
  IntDelayEdt->setMinimum(-1e9);
  libs->addWidget(new QLabel(tr("Integration Delay [µs]:")), 0, 0);
  libs->addWidget(IntDelayEdt, 0, 1);
  libs->addWidget(new QLabel(tr("Laser Delay [µs]:")), 1, 0);
  libs->addWidget(LaserDelayEdt, 1, 1);
  libs->addWidget(new QLabel(tr("Laser Pulse Width [µs]:")), 2, 0);
  libs->addWidget(LaserWidthEdt, 2, 1);
  layout->addWidget(GroupBoxLIBS, 2, 1);

  GroupBoxNorLightHal = Named(new QGroupBox(tr("NORLight HAL-S / HAL-M / HAL-L")), "GroupBoxNorLightHal");
  auto* hal = new QVBoxLayout(GroupBoxNorLightHal);
  NorLightHalEnabled = Named(new QCheckBox(tr("Light source enabled")), "NorLightHalEnabled");
  NorLightIntensityMode = Named(new QComboBox, "NorLightIntensityMode");
  NorLightIntensityMode->addItems({tr("Long life"), tr("Normal"), tr("High intensity")});
  NorLightIntensityMode->setCurrentIndex(1);
  hal->addWidget(NorLightHalEnabled);
  hal->addWidget(NorLightIntensityMode);
  layout->addWidget(GroupBoxNorLightHal, 3, 1);
  GroupBoxNorLightCal = Named(new QGroupBox(tr("NORLight CAL-2000")), "GroupBoxNorLightCal");
  auto* cal = new QVBoxLayout(GroupBoxNorLightCal);
  NorLightCalEnabled = Named(new QCheckBox(tr("Light source enabled")), "NorLightCalEnabled");
  cal->addWidget(NorLightCalEnabled);
  layout->addWidget(GroupBoxNorLightCal, 4, 1);

  // Matches the check boxes, which start unchecked. The toggled connections below report changes
  // only and would not hide a box at the start.
  for (QGroupBox* box : {GroupBoxLED, GroupBoxXE, GroupBoxLIBS, GroupBoxNorLightHal, GroupBoxNorLightCal})
    box->setVisible(false);
  // toggled also fires when the program changes the box, so the settings groups follow the states
  // that showEvent and UpdateLaserAvailability set, not just the user's clicks.
  connect(NORLED, &QCheckBox::toggled, GroupBoxLED, &QWidget::setVisible);
  connect(NORXE, &QCheckBox::toggled, GroupBoxXE, &QWidget::setVisible);
  connect(NORLaser, &QCheckBox::toggled, GroupBoxLIBS, &QWidget::setVisible);
  // Bound to clicked, not to toggled: NORXEClick resets the flash settings on the device, which
  // must happen when the user switches the xenon source off but not when showEvent sets the box.
  connect(NORXE, &QCheckBox::clicked, this, &TSettingsForm::NORXEClick);
  // A click on the outer box does three things: it shows the group, sets the inner "enabled" box
  // to the same state and drives the output. setChecked emits no clicked signal, so the handler of
  // the inner box is called by hand.
  connect(NorLightHal, &QCheckBox::clicked, this, [this](bool checked) {
    GroupBoxNorLightHal->setVisible(checked);
    NorLightHalEnabled->setChecked(checked);
    NorLightHalEnabledClick();
  });
  connect(NorLightCal, &QCheckBox::clicked, this, [this](bool checked) {
    GroupBoxNorLightCal->setVisible(checked);
    NorLightCalEnabled->setChecked(checked);
    NorLightCalEnabledClick();
  });
  connect(NorLightHalEnabled, &QCheckBox::clicked, this, &TSettingsForm::NorLightHalEnabledClick);
  connect(NorLightCalEnabled, &QCheckBox::clicked, this, &TSettingsForm::NorLightCalEnabledClick);
  connect(NorLightIntensityMode, &QComboBox::activated, this, &TSettingsForm::NorLightIntensityModeChange);
  connect(XeLightSourceGrp, &QButtonGroup::idClicked, this, &TSettingsForm::XeLightSourceGrpClick);
  connect(FrequencyLimitEdt, &QDoubleSpinBox::editingFinished, this, &TSettingsForm::FrequencyLimitEdtExit);
  // valueChanged also fires on the program's own setValue. Without the m_Loading test, filling the
  // dialog would write the count back to the device and could raise the xenon warning.
  connect(FlashesPerScanEdt, &QSpinBox::valueChanged, this, [this] {
    if (!m_Loading) FlashesPerScanEdtChange();
  });
  connect(IntDelayEdt, &QDoubleSpinBox::editingFinished, this, &TSettingsForm::IntDelayEdtExit);
  connect(LaserDelayEdt, &QDoubleSpinBox::editingFinished, this, &TSettingsForm::LaserDelayEdtExit);
  connect(LaserWidthEdt, &QDoubleSpinBox::editingFinished, this, &TSettingsForm::LaserWidthEdtExit);
  connect(InfoBtn1, &QPushButton::clicked, this, [this] { InfoBtnClick(0); });
  connect(InfoBtn2, &QPushButton::clicked, this, [this] { InfoBtnClick(1); });
  for (QPushButton* b : {InfoBtn1, InfoBtn2}) b->setAutoDefault(false);
  PageControl1->addTab(page, tr("Light Sources Control"));
}

void TSettingsForm::BuildIrradiancePage() {
  auto* page = Named(new QWidget, "IrradianceSheet");
  auto* layout = new QGridLayout(page);
  SLSCorrectedLbl = Named(new QLabel, "SLSCorrectedLbl");
  layout->addWidget(SLSCorrectedLbl, 0, 0, 1, 2);
  auto* colour = Named(new QGroupBox(tr("Color Temperature of attached lightsource")), "GroupBox1");
  auto* c = new QHBoxLayout(colour);
  ColorTempEdt = DoubleEdit("ColorTempEdt", 0, 0, 1000000);
  c->addWidget(new QLabel(tr("Color Temperature [K]")));
  c->addWidget(ColorTempEdt);
  layout->addWidget(colour, 1, 0);
  auto* load = Named(new QGroupBox(tr("Load Intensity Calibration")), "GroupBox3");
  auto* l = new QVBoxLayout(load);
  btnLoadCalibrationFromFile = Named(new QPushButton(tr("&Load from File")), "btnLoadCalibrationFromFile");
  btnReadFromEeprom = Named(new QPushButton(tr("Load from &Eeprom")), "btnReadFromEeprom");
  PerformCalibrationBtn = Named(new QPushButton(tr("&Perform Intensity Calibration")), "PerformCalibrationBtn");
  for (QPushButton* b : {btnLoadCalibrationFromFile, btnReadFromEeprom, PerformCalibrationBtn}) {
    b->setAutoDefault(false);
    l->addWidget(b);
  }
  connect(btnLoadCalibrationFromFile, &QPushButton::clicked, this, &TSettingsForm::BtnLoadCalibrationFromFileClick);
  connect(btnReadFromEeprom, &QPushButton::clicked, this, &TSettingsForm::BtnReadFromEepromClick);
  connect(PerformCalibrationBtn, &QPushButton::clicked, this, &TSettingsForm::PerformCalibrationBtnClick);
  layout->addWidget(load, 2, 0);
  auto* inUse = Named(new QGroupBox(tr(" Intensity Calibration in Use")), "GroupBox2");
  auto* u = new QGridLayout(inUse);
  IrrIntTimeLbl = Named(new QLabel, "IrrIntTimeLbl");
  IrrFiberDiaLbl = Named(new QLabel, "IrrFiberDiaLbl");
  IrrSmoothPixLbl = Named(new QLabel, "IrrSmoothPixLbl");
  u->addWidget(new QLabel(tr("Integration time [ms]:")), 0, 0);
  u->addWidget(IrrIntTimeLbl, 0, 1);
  u->addWidget(new QLabel(tr("Fibre diameter [µm]:")), 1, 0);
  u->addWidget(IrrFiberDiaLbl, 1, 1);
  u->addWidget(new QLabel(tr("Smoothing pixels:")), 2, 0);
  u->addWidget(IrrSmoothPixLbl, 2, 1);
  layout->addWidget(inUse, 3, 0);

  // The order matters to Qt Charts: the series and both axes must belong to the chart before
  // attachAxis links them. The ranges set here are only the picture of an empty chart;
  // DrawTransferFunction fits them once there are points.
  auto* chart = new QChart;
  Series3 = new QLineSeries;
  Series3->setObjectName("Series3");
  chart->addSeries(Series3);
  auto* x = new QValueAxis;
  x->setTitleText(tr("Wavelength [nm]"));
  auto* y = new QValueAxis;
  y->setTitleText(tr("Transfer Function [(uW/cm2)/counts]"));
  chart->addAxis(x, Qt::AlignBottom);
  chart->addAxis(y, Qt::AlignLeft);
  SetAxisRange(x, 200, 1100);
  SetAxisRange(y, 0, 1);
  FitTicksToPlotArea(chart);
  Series3->attachAxis(x);
  Series3->attachAxis(y);
  chart->legend()->hide();
  ChartCounts = Named(new QChartView(chart), "ChartCounts");
  ChartCounts->setMinimumSize(400, 250);
  layout->addWidget(ChartCounts, 1, 1, 3, 1);
  PageControl1->addTab(page, tr("Irradiance"));
}

void TSettingsForm::BuildReflectancePage() {
  auto* page = Named(new QWidget, "CustReflecSheet");
  auto* layout = new QGridLayout(page);
  auto* box = new QGroupBox(tr("Custom Reflectance Standards"));
  CustomReflectanceRgrp = RadioGroup(this, box, "CustomReflectanceRgrp", {tr("Disable"), tr("Enable")});
  layout->addWidget(box, 0, 0, 1, 2);
  // grid refers to the form's member pointer, so the loop stores each table in its member while
  // building the white and the dark side with the same code.
  struct {
    bool white;
    QTableWidget*& grid;
    const char *gridName, *load, *save, *deflt;
    QString title, heading;
  } sides[] = {{true, WhiteReflectanceGrid, "WhiteReflectanceGrid", "LoadWhiteButton", "SaveWhiteButton",
                "DefaultWhiteButton", tr("Custom White Reflection Standard"), tr("% Reflectance")},
               {false, DarkGrid, "DarkGrid", "LoadDarkBtn", "SaveDarkBtn", "DefaultDarkButton",
                tr("Custom Dark Standard"), tr("Dark Correction Value")}};
  int column = 0;
  for (auto& side : sides) {
    auto* group = new QGroupBox(side.title);
    auto* g = new QGridLayout(group);
    side.grid = Named(new QTableWidget(kReflectanceTableLength, 2), side.gridName);
    side.grid->setHorizontalHeaderLabels({tr("Wavelength [nm]"), side.heading});
    side.grid->setColumnWidth(0, 130);
    side.grid->setColumnWidth(1, 130);
    g->addWidget(side.grid, 0, 0, 1, 3);
    // Copied for the lambda below, since side refers into a local array that ends with this
    // method. The captured i tells the three buttons apart: 0 loads, 1 saves and 2 restores the
    // default.
    const bool white = side.white;
    const char* names[3] = {side.load, side.save, side.deflt};
    const QString texts[3] = {tr("Load"), tr("Save"), tr("Default")};
    for (int i = 0; i < 3; ++i) {
      auto* b = Named(new QPushButton(texts[i]), names[i]);
      b->setAutoDefault(false);
      g->addWidget(b, 1, i);
      connect(b, &QPushButton::clicked, this, [this, white, i] {
        if (i == 0) LoadReflectanceClick(white);
        if (i == 1) SaveReflectanceClick(white);
        if (i == 2) DefaultReflectanceClick(white);
      });
    }
    layout->addWidget(group, 1, column++);
  }
  PageControl1->addTab(page, tr("Custom Reflectance"));
}

void TSettingsForm::BuildRestorePage() {
  auto* page = Named(new QWidget, "RestoreFactSheet");
  auto* layout = new QVBoxLayout(page);
  RestoreAllBtn = Named(new QPushButton(tr("Restore ALL Factory Settings")), "RestoreAllBtn");
  RestoreAllBtn->setAutoDefault(false);
  connect(RestoreAllBtn, &QPushButton::clicked, this, &TSettingsForm::RestoreAllBtnClick);
  layout->addWidget(RestoreAllBtn);
  layout->addStretch();
  PageControl1->addTab(page, tr("Restore Factory Settings"));
}

// --- Binding -------------------------------------------------------------------------------------------

void TSettingsForm::Unbind() {
  // Does nothing without a device, so DeviceDeleting and the destructor may both call it. The
  // handler is removed while the pointer still holds, and m_Irrad gives up its own pointer to the
  // same device.
  if (!m_Device) return;
  TDelegateList::RemoveValue(m_Device->OnParametersChanged, TValueEvent(this, &TSettingsForm::DeviceParametersChanged));
  m_Device = nullptr;
  m_Irrad->SetDevice(nullptr);
}

void TSettingsForm::DeviceDeleting(void* sender) {
  // The sender arrives as an untyped address. The device is converted to its TDeviceBase part
  // before comparing, since with several base classes that part may lie at another address than
  // the THWDevice itself. Other devices' deletions are ignored.
  if (!m_Device || sender != static_cast<TDeviceBase*>(m_Device)) return;
  WriteDebugLog("TSettingsForm.DeviceDeleting > closing the settings of " + m_Device->FriendlyNameText());
  // The calibration window holds the device as well and is told first, while this form is still
  // bound.
  if (m_IrradCal) m_IrradCal->DeviceDeleting(sender);
  Unbind();
  // A form shown modally lives on the stack of ShowSpectrometerSettingsDialog: it may end its
  // exec() through reject() but must not be deleted. A free-standing form is on the heap and has
  // no owner waiting for it.
  if (isModal() && isVisible()) {
    reject();
  } else {
    // A handler of this form may be waiting further up the stack (a question, a file dialog): the form
    // is freed once it has returned.
    hide();
    TNestedWait::DeferDeleteLater(this);
  }
}

void TSettingsForm::AssignDevice(THWDevice& device) {
  // Assigning the same device again skips the subscription, which would otherwise be entered twice
  // and refill the edits twice for each change.
  if (m_Device != &device) {
    Unbind();
    m_Device = &device;
    TDelegateList::AddValue(device.OnParametersChanged, TValueEvent(this, &TSettingsForm::DeviceParametersChanged));
  }
  m_Irrad->SetDevice(&device);
  // From here to the end of the method the values come from the device. The flag keeps the flash
  // count's valueChanged handler from treating them as the user's input.
  m_Loading = true;
  FriendlyEdt->setText(Q(device.GetFriendlyName()));
  setWindowTitle(tr("Settings for spectrometer ") + Q(device.GetFriendlyName()) + " - (" + Q(device.Serial()) + ")");
  DetectorLbl->setText(Q(device.GetSensorName()));
  const int pixels = device.m_DeviceConfig->m_Detector.m_NrPixels;
  PixelsLbl->setText(QString::number(pixels));
  SerialLbl->setText(Q(device.Serial()));
  // Pixels count from 0, so the range runs from pixel 0 to pixels - 1: with 2048 pixels the last
  // one evaluated is 2047.
  const std::array<double, 5>& fit = device.m_Spectrum.WavelengthCoefficients;
  WavRangeLbl->setText(
      QString("%1 to %2")
          .arg(Q(FormatFixed(EvaluatePolynomial5(fit, 0), 1, UserDecimalSeparator())), -5)
          .arg(Q(FormatFixed(EvaluatePolynomial5(fit, float(pixels - 1)), 1, UserDecimalSeparator())), -5));

  // The wavelength range the spectrometer allows, from the configuration it last gave.
  const MeasConfigType& asRead = device.m_DeviceConfigAsRead->m_MeasConfig;
  const double low = WavelengthOfPixel(asRead.m_StartPixel), high = WavelengthOfPixel(asRead.m_StopPixel);
  // The limits are sorted because a spin box needs its minimum first, while the coefficients
  // decide whether the wavelength rises or falls with the pixel.
  for (QDoubleSpinBox* edit : {StartWavEdt, StopWavEdt}) edit->setRange(std::min(low, high), std::max(low, high));
  m_Unit = IntTimeRangeIndex(device.m_ActiveConfig.m_IntegrationTime);
  // Uses the m_Unit set just before. The room must be in place before LoadFromDevice sets the
  // time, since a spin box cuts a value that lies outside its range.
  SetIntegrationTimeRoom();
  TECSetPointEdt->setRange(device.MinTecSetpoint(), 100.0);

  PreScanEnabledCheckBox->setVisible(device.HasPrescan());
  // A negative answer means that the device has no sensitivity choice; both the combo and its
  // label go.
  const bool sensitivity = device.SensitivityControl() >= 0;
  SensitiveCombo->setVisible(sensitivity);
  SensitiveLbl->setVisible(sensitivity);
  // Two separate answers: the first decides whether the dark correction box is shown, the second,
  // used in LoadFromDevice, whether it is greyed.
  const std::array<bool, 2> dynamicDark = device.HasDynamicDark();
  DarkCorrLabel->setVisible(dynamicDark[0]);
  DarkCorrEnableCheckBox->setVisible(dynamicDark[0]);
  // The marker is stored among the table's numbers, so it is rounded before the comparison:
  // 12345.2 still counts. Without the marker the stray light group stays hidden.
  SLSSettings->setVisible(std::lround(device.m_DeviceConfig->m_StrayLightTable[STRAYLIGHT_MARKER_ENTRY]) == 12345);
  GroupBoxTEX->setVisible(device.m_DeviceConfig->m_TecEnable != 0);

  ShowIntensityCalibrationInfo();
  // Emptied before filling, because the same form can be given a device again and the entries
  // would pile up. This must come before LoadFromDevice, which selects one of the two.
  SatDetCombo->clear();
  SatDetCombo->addItems({tr("Disabled"), tr("Enabled")});
  UpdateLaserAvailability();
  const TPinSelection pins = PinSelectionOf(device.DigitalInOpts);
  SaveOnPinSaveSpectrum->setCurrentIndex(pins.Spectrum);
  SaveOnPinSaveReference->setCurrentIndex(pins.Reference);
  SaveOnPinSaveDark->setCurrentIndex(pins.Dark);
  // Comes last, after the edits have their ranges: setValue on an edit that still has an older,
  // narrower range would store a cut value.
  LoadFromDevice();
  m_Loading = false;
}

double TSettingsForm::WavelengthOfPixel(int pixel) const {
  if (!m_Device) return 0;
  return EvaluatePolynomial5(m_Device->m_Spectrum.WavelengthCoefficients, float(pixel));
}

// The number shown is the time in ms times this factor, and reading the edit divides by it again.
// With a factor of 0.001, 2500 ms shows as 2.5.
double TSettingsForm::DisplayFactor() const { return IntTimeRangeFactor(m_Unit); }

void TSettingsForm::SetIntegrationTimeRoom() {
  // The edit takes times beyond the device's limits, so that OK can say which limit was passed
  // instead of the edit silently clamping what was typed.
  if (m_Device) IntTimeEdt->setRange(0, 10.0 * m_Device->m_MaxIntegrationTime * DisplayFactor());
}

void TSettingsForm::ShowIntegrationTime(float ms) {
  // Each step builds on the one before: the time picks the unit, the unit the label, decimals and
  // range, and only then is the value set. With a device maximum of 10000 ms, the range in seconds
  // ends at 100; a time of 500 ms set before the range changed would be cut to 100.
  m_Unit = IntTimeRangeIndex(ms);
  Label3->setText(tr("Integration Time") + Q(IntTimeRangeUnit(m_Unit)));
  IntTimeEdt->setDecimals(IntTimeRangeDecimals(m_Unit));
  SetIntegrationTimeRoom();
  IntTimeEdt->setValue(double(ms) * DisplayFactor());
}

void TSettingsForm::ShowCoefficients(const std::array<double, 5>& coefficients) {
  for (size_t i = 0; i < 5; ++i) CoefEdits[i]->setText(Q(FormatCoefficient(coefficients[i])));
}

void TSettingsForm::ShowStartStopOfEditedPixels() {
  // The pixels are the stored quantity and the wavelengths are computed from them, so the same
  // pixels show other wavelengths after the coefficients change. The caller must have tested
  // m_Device.
  StartWavEdt->setValue(WavelengthOfPixel(m_Device->m_ActiveConfig.m_StartPixel));
  StopWavEdt->setValue(WavelengthOfPixel(m_Device->m_ActiveConfig.m_StopPixel));
}

void TSettingsForm::SetLineColorButton(uint32_t color) {
  // The property keeps the raw colour value on the button, next to the style sheet that only
  // paints it.
  DevGraphColor->setProperty("lineColor", QVariant::fromValue(color));
  DevGraphColor->setStyleSheet(QString("background-color: %1").arg(ColourOfWindowsValue(color).name()));
}

void TSettingsForm::LoadFromDevice() {
  // Fills the controls from the bound device and writes nothing back. It tests neither m_Device
  // nor m_Loading; AssignDevice sees to both before calling it.
  THWDevice& d = *m_Device;
  const MeasConfigType& edited = d.m_ActiveConfig;
  ShowStartStopOfEditedPixels();
  // Capped before the conversion to int: a count of 4294967295 would otherwise turn into -1, and
  // the edit would show its minimum of 1.
  NumAveragesEdt->setValue(int(std::min<uint32_t>(d.GetAverages(), 2147483647u)));
  SmoothPixelEdt->setText(QString::number(edited.m_SmoothPixels));
  SatDetCombo->setCurrentIndex(edited.m_SaturationDetection != 0 ? 1 : 0);
  DarkCorrEnableCheckBox->setChecked(edited.m_DarkCorrectionEnable == 1);
  TriggerOnDarkChkbox->setChecked(d.ShutTriggerOnSaveDark);
  ShutExceptMeasChkBox->setChecked(d.ShutExceptWhenMeasuring);
  TECSetPointEdt->setValue(d.m_DeviceConfig->m_TecSetpoint);
  PreScanEnabledCheckBox->setChecked(d.PreScan);
  // The clamp covers devices without the choice, whose mode may lie outside 0 and 1; the combo
  // then stands on its first entry.
  SensitiveCombo->setCurrentIndex(std::clamp(d.SenseMode, 0, 1));
  SetLineColorButton(d.LineColor);
  // A stored size of 0 shows as 1, the smallest value the edit takes.
  StoreToRamEdt->setValue(std::max<int>(d.StoreToRamSize, 1));
  DarkCorrEnableCheckBox->setEnabled(!d.HasDynamicDark()[1]);

  // This time comes from the device's configuration block, whereas the other measurement edits
  // show m_ActiveConfig. The flash maximum below is computed from the same value, so the two agree
  // with each other.
  const float t = d.m_DeviceConfig->m_MeasConfig.m_IntegrationTime;
  ShowIntegrationTime(t);

  Select(XeLightSourceGrp, std::clamp(d.XeDevice, 0, 1));
  // The maximum is set before the count, as it depends on the time and the frequency limit just
  // read. The floor of 0 keeps it from falling below the edit's minimum.
  FlashesPerScanEdt->setMaximum(std::max(MaxFlashes(t, d.FrequencyLimit), 0));
  FlashesPerScanEdt->setValue(d.FlashesPerScan);
  FrequencyLimitEdt->setValue(d.FrequencyLimit);
  // The limit is the user's to choose only for the generic source, index 1. For the other kind,
  // XeLightSourceGrpClick holds it at 100 Hz.
  FrequencyLimitEdt->setEnabled(d.XeDevice == 1);

  // The configuration holds the delays and the width in ticks and the edits show microseconds.
  // ApplyToDevice and the exit handlers convert back with the matching tick functions.
  IntDelayEdt->setValue(IntDelayMicroseconds(edited.m_IntegrationDelay));
  LaserDelayEdt->setValue(LaserMicroseconds(edited.m_LaserDelay));
  LaserWidthEdt->setValue(LaserMicroseconds(edited.m_LaserWidth));

  ShowCoefficients(d.m_Spectrum.WavelengthCoefficients);
  for (int s = 0; s < 4; ++s) WLSetEdits[size_t(s)]->setText(Q(d.GetCalibrationName(s)));
  DutyCycleEdt->setValue(d.DutyCycle);
  // Clamped while still unsigned and to the edit's own limits, so that a stored 0 shows as 500 and
  // a very large value cannot turn negative in the conversion.
  FrequencyEdt->setValue(int(std::clamp<uint32_t>(d.Frequency, 500, 300000)));
  ColorTempEdt->setValue(d.GetColorTemperature());
  Select(CustomReflectanceRgrp, d.GetCustomReflectance() != 0 ? 1 : 0);
  FillReflectanceGrid(true);
  FillReflectanceGrid(false);
  SLSEnableCheckBox->setChecked(d.m_StrayLight.SLSEnabled != 0);
  MultFactEdt->setValue(d.m_StrayLight.SLSMultiFact);
  FillPinLabels();
}

void TSettingsForm::FillPinLabels() {
  // The labels depend on the device type and on one byte of its hardware version. For a
  // combination without labels the three texts stay as they were.
  const std::optional<TPinLabels> labels = PinLabelsFor(m_Device->DeviceType(), m_Device->HardwareVersion()[3]);
  if (labels) {
    PinSpectrumLbl->setText(Q(labels->Spectrum));
    PinReferenceLbl->setText(Q(labels->Reference));
    PinDarkLbl->setText(Q(labels->Dark));
  }
  lblIOConnector->setText(tr("I/O pin #"));
}

void TSettingsForm::DeviceParametersChanged(void*, int32_t) {
  // While OK is being applied, the edits hold what the user typed and must not be overwritten with
  // the device's older values; the change is then ignored.
  if (!m_Device || m_Applying) return;
  const float t = m_Device->m_ActiveConfig.m_IntegrationTime;
  // The earlier value is kept and put back at the end rather than false being set, so a change
  // reported while the dialog is being filled does not end that loading early.
  const bool loading = std::exchange(m_Loading, true);
  ShowIntegrationTime(t);
  // As in LoadFromDevice, the maximum for the new time goes in before the count. A count above the
  // new maximum is cut by the spin box.
  FlashesPerScanEdt->setMaximum(std::max(MaxFlashes(t, m_Device->FrequencyLimit), 0));
  FlashesPerScanEdt->setValue(m_Device->FlashesPerScan);
  NumAveragesEdt->setValue(int(std::min<uint32_t>(m_Device->GetAverages(), 2147483647u)));
  SmoothPixelEdt->setText(QString::number(m_Device->m_ActiveConfig.m_SmoothPixels));
  m_Loading = loading;
}

void TSettingsForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  SLSCorrectedLbl->clear();
  if (!m_Device) {
    ReportError("Spectrometer not found!");
    return;
  }
  // Judged once, when the dialog appears. A run may still begin while it is open, so
  // RestoreAllBtnClick asks again.
  RestoreAllBtn->setEnabled(!Measuring());
  // The count shown now comes from the measurement configuration and replaces the one that
  // AssignDevice put in. m_Loading keeps this from being written back as the user's change.
  const bool loading = std::exchange(m_Loading, true);
  FlashesPerScanEdt->setValue(m_Device->m_ActiveConfig.m_StrobeControl);
  m_Loading = loading;
  // Whether a source is connected is not stored as such but derived: the LED from a duty cycle
  // other than 0, the xenon source from a flash count above 0, the laser from a pulse width above
  // 0. ApplyToDevice writes 0 for a source that is off, which is what makes this reading work.
  NORLED->setChecked(m_Device->DutyCycle != 0);
  NORXE->setChecked(FlashesPerScanEdt->value() > 0);
  UpdateLaserAvailability();
  // Must follow UpdateLaserAvailability, which decides whether the box is enabled at all; a
  // detector without laser control leaves it unchecked whatever width is stored.
  NORLaser->setChecked(NORLaser->isEnabled() && LaserWidthEdt->value() > 0);
}

bool TSettingsForm::Measuring() const { return HasDeviceManager() && GetDeviceManager().RunUnderWay(); }

void TSettingsForm::ReportError(const std::string& text) {
  // Logged before it is shown, so the log has the text even while the message still waits for the
  // user. Showing it can let other events run, so callers test m_Device afterwards.
  WriteDebugLog(text);
  ShowUserMessage(text);
}

// --- OK ----------------------------------------------------------------------------------------------

bool TSettingsForm::CheckIntegrationTime() {
  // A name of blanks only is replaced by the serial number, so that the device never gets an empty
  // friendly name from here.
  if (TrimBlanks(S(FriendlyEdt->text())).empty()) FriendlyEdt->setText(Q(m_Device->Serial()));
  // Back to milliseconds, the unit of the device's limits. The 0.0001 forgives what the edit's
  // rounding takes away: with a minimum of 1.05 ms, 1.04995 passes, while 1.0498 is reported.
  const double ms = IntTimeEdt->value() / DisplayFactor();
  if (ms + 0.0001 < m_Device->m_MinIntegrationTime) {
    // Copied before the message, since the device may be deleted while it is shown and the limit
    // is needed afterwards.
    const float lowest = m_Device->m_MinIntegrationTime;
    ReportError("Lowest allowed Integration Time is " + FormatFixed(lowest, 3, UserDecimalSeparator()) + " msec");
    IntTimeEdt->setValue(lowest * DisplayFactor());
  } else if (ms > m_Device->m_MaxIntegrationTime) {
    const float highest = m_Device->m_MaxIntegrationTime;
    ReportError("Highest allowed Integration Time is " + FormatFixedWidth(highest, 6, 0) + " msec");
    IntTimeEdt->setValue(highest * DisplayFactor());
  }
  // False only when the device has gone. A time outside the limits does not stop the OK: the edit
  // has been set to the limit, and that value is applied.
  return m_Device != nullptr;
}

void TSettingsForm::OKBtnClick() {
  TakeTypedNumbers(this);
  if (!m_Device) return;
  // Remembered before the command below, which stops the run and so changes the answer. It also
  // decides whether the dialog shows its waiting text afterwards.
  const bool underWay = HasDeviceManager() && GetDeviceManager().RunUnderWay();
  // The message about the time is a nested wait: the device may be gone after it.
  if (!CheckIntegrationTime()) return;
  // Stays false when the command ends without running the function; the dialog then remains open
  // as it does after a bad entry.
  bool applied = false;
  auto apply = [&] {
    applied = ApplyToDevice();
    // The board gone in the apply's waits: the run is not started again without it.
    if (!m_Device && underWay) GetDeviceManager().Ask({TRunCommand::Stop});
  };
  // The run stopped, the device written at rest and the run started again are one command, decided by the run, not
  // by the board (idle in a step delay or a LIBS interval): a press while the device is written is not a run begun in
  // its middle, and the time typed is the user's that the run's end keeps.
  // From the OK on, what the device tells of its changes does not refill the edits: the run's stop gives the board back
  // the time saved at the run's start, which would replace the time typed before it is applied.
  m_Applying = true;
  if (HasDeviceManager())
    GetDeviceManager().Ask({TRunCommand::ChangeSettings, 0, {}, apply});
  else
    apply();
  // Changes that the device reports from now on reach the edits again, which matters when the
  // dialog stays open because nothing was applied.
  m_Applying = false;
  if (!applied || !m_Device) return;  // nothing was applied: the user corrects the input
  {
    // Measuring, the output waits for the new run's first scan, which can take the new integration
    // time and more: the dialog says that it waits and closes itself when it ends. Meanwhile the
    // settings are greyed as OK and Cancel are, and the dialog cannot be shut: what is typed during the
    // wait would belong to no OK, and a dialog walked away from would still be waiting when opened again.
    std::optional<TBusyWait> waiting;
    if (underWay) {
      WaitingLbl->setText(tr("Waiting for the first scan with the new settings ..."));
      waiting.emplace(TBusyWaitParts{.Off = {OKBtn, CancelBtn, PageControl1}, .Word = WaitingLbl, .Window = this});
    }
    // The shutter as the run now needs it: open while a run measures (the restart has opened it), else shut when it
    // is shut except while measuring.
    const bool runs = HasDeviceManager() && GetDeviceManager().RunUnderWay();
    // Output 3 goes low in one case only: no run is under way and the option to shut except when
    // measuring is set. The run is asked about anew here, as the command may have ended without
    // restarting it.
    m_Device->SetDigitalOut(3, runs || !m_Device->ShutExceptWhenMeasuring);
  }
  accept();
}

bool TSettingsForm::ApplyToDevice() {
  // The reference stays bound to the device even when m_Device is cleared. After each call that
  // can lose the device, m_Device is tested before d is used again.
  THWDevice& d = *m_Device;
  // Everything that can fail to convert is checked before anything reaches the device, so a bad entry
  // leaves the device as it was.
  TApplyInput input;
  for (size_t i = 0; i < 5; ++i) input.Coefficients[i] = S(CoefEdits[i]->text());
  input.StartWavelength = StartWavEdt->value();
  input.StopWavelength = StopWavEdt->value();
  input.SmoothingPixels = S(SmoothPixelEdt->text());
  std::string message;
  const std::optional<TCheckedApplyInput> checked = CheckApplyInput(input, message);
  if (!checked) {
    ReportError(message);
    return false;
  }

  // The configuration and the stray light settings are changed as copies and handed over whole
  // further down, so that the device never holds a half-changed set of them.
  MeasConfigType config = d.m_ActiveConfig;
  StrayLightSettings stray = d.m_StrayLight;
  d.SetStoreToRamSize(StoreToRamEdt->value());
  if (!m_Device) return false;

  const int pixels = d.m_DeviceConfig->m_Detector.m_NrPixels;
  int status = 0;
  // The length is held between 1 and kMaxPixels, so the search never gets an empty range or one
  // longer than the wavelength array allows.
  const std::span<const double> wavelengths(d.m_MeasData.Wavelength.data(), size_t(std::clamp(pixels, 1, kMaxPixels)));
  // The search gives a fractional pixel for a wavelength; it is rounded half to even, 100.5 to 100
  // and 101.5 to 102, and lround then only changes the type. The wavelengths searched are those of
  // the last measured data, before the new coefficients are set below.
  const long start =
      std::lround(RoundHalfEven(FindFractionalPixel(wavelengths, 0, pixels - 1, status, input.StartWavelength)));
  long stop = std::lround(RoundHalfEven(FindFractionalPixel(wavelengths, 0, pixels - 1, status, input.StopWavelength)));
  // status here belongs to the second search. When that search fails because the stop wavelength
  // lies beyond the last pixel, the last pixel is taken.
  if (status != 0 && input.StopWavelength > WavelengthOfPixel(pixels - 1)) stop = pixels - 1;
  // Clamped before the narrowing to 16 bits, where a negative pixel would wrap: -1 would become
  // 65535.
  config.m_StartPixel = uint16_t(std::max<long>(start, 0));
  config.m_StopPixel = uint16_t(std::clamp<long>(stop, 0, pixels - 1));

  // From the unit shown back to milliseconds. The value is within the device's limits by now,
  // because OKBtnClick ran CheckIntegrationTime first.
  config.m_IntegrationTime = float(IntTimeEdt->value() / DisplayFactor());
  config.m_IntegrationDelay = IntDelayTicks(IntDelayEdt->value());
  config.m_NrAverages = uint32_t(NumAveragesEdt->value());
  config.m_SmoothPixels = checked->SmoothingPixels;
  config.m_SmoothModel = 0;
  config.m_SaturationDetection = uint8_t(std::min(SatDetCombo->currentIndex(), 1));
  config.m_DarkCorrectionEnable = DarkCorrEnableCheckBox->isChecked() ? 1 : 0;
  config.m_DarkForgetPercentage = 100;
  d.SetDynamicDark(DarkCorrEnableCheckBox->isChecked());

  stray.SLSEnabled = SLSEnableCheckBox->isChecked() ? 1 : 0;
  stray.SLSMultiFact = float(MultFactEdt->value());

  // Without the xenon source all four of its settings return to their resting values, so that no
  // earlier flash count keeps firing or limiting the integration time. The resting frequency limit
  // is 100 Hz, as for the non-generic source.
  if (NORXE->isEnabled() && NORXE->isChecked()) {
    d.XeDevice = Selected(XeLightSourceGrp);
    d.FlashesPerScan = FlashesPerScanEdt->value();
    // The configuration holds the count in 16 bits while the edit allows up to 1000000: 70000 is
    // stored as 65535 instead of wrapping to 4464.
    config.m_StrobeControl = uint16_t(std::clamp(FlashesPerScanEdt->value(), 0, 65535));
    d.FrequencyLimit = float(FrequencyLimitEdt->value());
  } else {
    config.m_StrobeControl = 0;
    d.FlashesPerScan = 0;
    d.FrequencyLimit = 100.0f;
    d.XeDevice = 0;
  }
  config.m_LaserDelay = LaserTicks(LaserDelayEdt->value());
  // Width 0 means that the laser is off, and showEvent reads it that way. The delay is written in
  // both cases and so survives switching the laser off.
  config.m_LaserWidth = NORLaser->isEnabled() && NORLaser->isChecked() ? LaserTicks(LaserWidthEdt->value()) : 0;

  // Both the spectrum's own copy and the device's stored coefficients are set; the display
  // computes wavelengths from the first through WavelengthOfPixel.
  d.m_Spectrum.WavelengthCoefficients = checked->Coefficients;
  d.SetWavelengthCoefficients(checked->Coefficients);

  // The LED is switched off through its duty cycle alone; the frequency is kept, so that switching
  // it on again finds the earlier one.
  d.SetPwmDutyCycle(NORLED->isEnabled() && NORLED->isChecked() ? uint32_t(DutyCycleEdt->value()) : 0);
  d.SetPwmFrequency(uint32_t(FrequencyEdt->value()));

  // The grids are read before the two Compute calls below, which work on the tables just filled. A
  // cell that does not convert leaves its table entry unchanged.
  ReadWhiteGrid();
  ReadDarkGrid();
  d.SetColorTemperature(float(ColorTempEdt->value()));
  d.SetCustomReflectance(uint8_t(Selected(CustomReflectanceRgrp)));
  d.ComputeWhiteReflectance();
  d.ComputeDarkReflectance();

  // Hands over the whole configuration prepared above. It comes after the setters that work
  // outside it and before ApplySettings, which would otherwise still find the old measurement
  // settings.
  d.SetMeasConfig(config);
  d.SetStrayLightSettings(stray);
  d.SetPrescanMode(PreScanEnabledCheckBox->isChecked());
  d.SetSensitivityMode(SensitiveCombo->currentIndex());
  d.ShutTriggerOnSaveDark = TriggerOnDarkChkbox->isChecked();
  d.ShutExceptWhenMeasuring = ShutExceptMeasChkBox->isChecked();
  // The inverse of PinSelectionOf in AssignDevice: three combo positions become the device's input
  // actions, in the order spectrum, reference, dark.
  d.DigitalInOpts = PinActionsOf({SaveOnPinSaveSpectrum->currentIndex(), SaveOnPinSaveReference->currentIndex(),
                                  SaveOnPinSaveDark->currentIndex()});
  d.SetFriendlyName(std::string(TrimBlanks(S(FriendlyEdt->text()))));
  // Can take long enough for the device to disappear, hence the test that follows; the setpoint
  // and the notification come only with a device that is still there.
  d.ApplySettings(true);
  if (!m_Device) return false;
  d.SetTecSetpoint(float(TECSetPointEdt->value()));
  // Tells the other listeners of the new settings. This form is subscribed too but ignores the
  // call, because m_Applying is set during an OK. A listener could also cause the device to go, so
  // the result is judged afterwards.
  TDelegateList::InvokeValue(d.OnParametersChanged, &d, kParamsMeasurement);
  return m_Device != nullptr;
}

// --- Measurement page and I/O --------------------------------------------------------------------------

void TSettingsForm::IntTimeEdtExit() {
  if (!m_Device || m_Loading) return;
  const double ms = IntTimeEdt->value() / DisplayFactor();
  // The flashes need a minimum time at the highest rate allowed: 10 flashes at 100 Hz take 10 *
  // 1000 / 100 = 100 ms, so 50 ms is refused. With no strobe set, or a limit of 0, there is
  // nothing to check.
  if (m_Device->m_ActiveConfig.m_StrobeControl != 0 && m_Device->FrequencyLimit > 0 &&
      ms < double(m_Device->FlashesPerScan) * 1000.0 / m_Device->FrequencyLimit) {
    ReportError("This will exceed " + FormatFixedWidth(m_Device->FrequencyLimit, 4, 1) +
                "Hz on the Xenon Light Source!");
    if (!m_Device) return;
    // The refused time is replaced by the one the device has now, converted to the unit on
    // display.
    IntTimeEdt->setValue(m_Device->GetIntegrationTime() * DisplayFactor());
  }
}

void TSettingsForm::IntDelayEdtExit() {
  double value = IntDelayEdt->value();
  // The edit accepts values below the minimum so that this message can appear; a smaller value is
  // then raised to the minimum.
  if (value < kIntDelayMinimum) {
    ReportError("Changed integration delay to required minimum of -0.021");
    value = kIntDelayMinimum;
  }
  // The trip to ticks and back shows the user the delay the device will really use, as it can only
  // be a whole number of ticks.
  IntDelayEdt->setValue(IntDelayMicroseconds(IntDelayTicks(value)));
}

void TSettingsForm::LaserDelayEdtExit() {
  // Rounds to whole ticks like the integration delay. No minimum needs a message here, since the
  // edit itself stops at 0.
  LaserDelayEdt->setValue(LaserMicroseconds(LaserTicks(LaserDelayEdt->value())));
}

void TSettingsForm::LaserWidthEdtExit() {
  LaserWidthEdt->setValue(LaserMicroseconds(LaserTicks(LaserWidthEdt->value())));
}

void TSettingsForm::DevGraphColorSelect() {
  if (!m_Device) return;
  const std::optional<QColor> color = ChooseSettingsColor(this, ColourOfWindowsValue(m_Device->LineColor));
  // The device may have been unplugged while the colour dialog was open, so both the answer and
  // the device are tested.
  if (!color || !m_Device) return;
  // Takes effect at once and not with OK. The button then shows the colour read back from the
  // device.
  m_Device->SetLineColor(WindowsValueOfColour(*color));
  SetLineColorButton(m_Device->LineColor);
}

// The edit's limits are the wavelengths of the first and last pixel of the configuration last read
// from the device, set in AssignDevice.
void TSettingsForm::ForceMinStartWlClick() { StartWavEdt->setValue(StartWavEdt->minimum()); }
void TSettingsForm::ForceMaxStopWlClick() { StopWavEdt->setValue(StopWavEdt->maximum()); }

void TSettingsForm::IoOptionChanged(int line, QWidget* control) {
  if (!m_Device || !HasDeviceManager()) return;
  // Kind 0 means that no accessory uses the line; any other value is an index into the kind names,
  // used in the warning.
  const int32_t kind = GetDeviceManager().DualShutterUsingPort(line, m_Device->Identity);
  if (kind == 0) return;
  // One method serves both kinds of control, and only the cast that fits does anything. The option
  // is withdrawn before the message, so it is already off while the user reads. Neither call emits
  // clicked or activated, so this handler does not start again.
  if (auto* box = qobject_cast<QCheckBox*>(control)) box->setChecked(false);
  if (auto* combo = qobject_cast<QComboBox*>(control)) combo->setCurrentIndex(0);
  ShowUserMessage("Warning: the " + std::string(kDeviceKindNames[size_t(kind)]) +
                  " uses an I/O channel for shutter 1 that conflicts with this option.\r\nPlease select another I/O "
                  "channel before using this option.");
}

void TSettingsForm::RestoreAllBtnClick() {
  if (!m_Device) return;
  if (ProgramServices().AskUser("Do you want to restore ALL Spectrometer Settings\rfrom the Original Factory Settings?",
                                TMsgDlgType::Confirmation, mbOK | mbCancel) != mbOK ||
      !m_Device)
    return;
  // The button is disabled when the dialog opens during a run, but a run may have begun since,
  // also while the question was open.
  if (Measuring()) {
    ReportError("Please stop measuring first!");
    return;
  }
  if (!m_Device->RestoreFactorySettings()) {
    ReportError(
        "The factory settings could not be restored: the spectrometer did not confirm them.\r\n"
        "Its settings and name are left as they were.");
    return;
  }
  // The restore talks to the device, which may have gone by the time it returns.
  if (!m_Device) return;
  std::array<double, 5> block{};
  // Shows the coefficients from the configuration block that has just been restored, and the
  // wavelengths that now belong to the start and stop pixels.
  for (size_t i = 0; i < 5; ++i) block[i] = m_Device->m_DeviceConfig->m_Detector.m_WavelengthFit[i];
  ShowCoefficients(block);
  ShowStartStopOfEditedPixels();
  TDelegateList::InvokeValue(m_Device->OnParametersChanged, m_Device, kParamsMeasurement);
  // Closes without ApplyToDevice on purpose of order: the other edits still hold the settings from
  // before, and applying them would overwrite the restored ones.
  accept();
}

// --- Light sources ---------------------------------------------------------------------------------------

void TSettingsForm::NORXEClick() {
  // Checking the box needs nothing here, because the toggled connection shows the group and the
  // user then enters the flashes. Only unchecking resets the device.
  if (NORXE->isChecked() || !m_Device) return;
  // When the count was above 0, this fires valueChanged, and through UpdateXenonLimits the strobe
  // count in the measurement configuration becomes 0 as well. The lines below reset the values
  // held outside it.
  FlashesPerScanEdt->setValue(0);
  m_Device->FlashesPerScan = 0;
  m_Device->FrequencyLimit = 100.0f;
  m_Device->XeDevice = 0;
}

void TSettingsForm::NorLightHalEnabledClick() {
  // The output is inverted: a checked box writes false. NorLightCalEnabledClick drives the same
  // output 1, so whichever of the two boxes was clicked last decides its level.
  if (m_Device) m_Device->SetDigitalOut(1, !NorLightHalEnabled->isChecked());
}

void TSettingsForm::NorLightCalEnabledClick() {
  if (m_Device) m_Device->SetDigitalOut(1, !NorLightCalEnabled->isChecked());
}

void TSettingsForm::NorLightIntensityModeChange() {
  if (!m_Device) return;
  // Output 8 selects high intensity and output 5 long life; both low is normal.
  static constexpr std::array<std::pair<bool, bool>, 3> kOutputs{{{false, true}, {false, false}, {true, false}}};
  // The combo's order is long life, normal, high intensity: index 0 gives output 8 low and output
  // 5 high, index 2 the reverse. The clamp turns an index of -1, for no selection, into 0.
  const auto [out8, out5] = kOutputs[size_t(std::clamp(NorLightIntensityMode->currentIndex(), 0, 2))];
  // The function may run later than this method, so it captures the device itself and not the
  // form, whose m_Device may have changed or been cleared by then.
  THWDevice* device = m_Device;
  // Both outputs between the same two scans, after the changes asked for before this one.
  device->BetweenScans([device, out8, out5] {
    device->SetDigitalOut(8, out8);
    device->SetDigitalOut(5, out5);
  });
}

void TSettingsForm::XeLightSourceGrpClick() {
  if (!m_Device) return;
  // Changes the device at once. The generic source leaves the limit to the user, while the other
  // kind gets a fixed 100 Hz; edit and device are set together so that they cannot differ.
  m_Device->XeDevice = Selected(XeLightSourceGrp);
  if (m_Device->XeDevice == 1) {
    FrequencyLimitEdt->setEnabled(true);
  } else {
    FrequencyLimitEdt->setValue(100);
    m_Device->FrequencyLimit = 100.0f;
    FrequencyLimitEdt->setEnabled(false);
  }
  // The new limit can make the present flash count too fast for the integration time, so the check
  // runs again.
  UpdateXenonLimits();
}

void TSettingsForm::FrequencyLimitEdtExit() {
  if (!m_Device) return;
  m_Device->FrequencyLimit = float(FrequencyLimitEdt->value());
  UpdateXenonLimits();
}

void TSettingsForm::FlashesPerScanEdtChange() {
  if (!m_Device) return;
  // Reached only for changes by the user, because the connection drops those made while m_Loading
  // is set.
  m_Device->FlashesPerScan = FlashesPerScanEdt->value();
  UpdateXenonLimits();
}

void TSettingsForm::UpdateXenonLimits() {
  if (!m_Device) return;
  // Changes one field of a copy, so the other measurement settings go back to the device as they
  // were.
  MeasConfigType config = m_Device->m_ActiveConfig;
  config.m_StrobeControl = uint16_t(std::clamp(FlashesPerScanEdt->value(), 0, 65535));
  m_Device->SetMeasConfig(config);
  const int flashes = FlashesPerScanEdt->value();
  const float limit = float(FrequencyLimitEdt->value());
  // Uses the edit's values, which the callers have just passed to the device, and shows the
  // shortest time that leaves room for all flashes; the device's own minimum goes in as well.
  m_XenonMinimum = XenonMinimumTime(NORXE->isChecked(), flashes, limit, m_Device->m_MinIntegrationTime);
  MinXEIntTime->setText(Q(FormatFixed(m_XenonMinimum, 2, UserDecimalSeparator())));
  if (ExceedsXenonLimit(flashes, m_Device->GetIntegrationTime(), m_Device->FrequencyLimit)) {
    ReportError("This will exceed " + FormatFixedWidth(m_Device->FrequencyLimit, 4, 1) +
                "Hz on the Xenon Light Source!");
    // The message may have let the device be deleted, so nothing below may run without this test.
    if (!m_Device) return;
    // Setting the count to 0 would fire valueChanged and enter this method again; m_Loading stops
    // that, and the rest of the reset is done here by hand.
    const bool loading = std::exchange(m_Loading, true);
    FlashesPerScanEdt->setValue(0);
    m_Loading = loading;
    m_Device->FlashesPerScan = 0;
    // The refused count must not stay in the configuration the device measures with.
    config.m_StrobeControl = 0;
    m_Device->SetMeasConfig(config);
    // Without flashes only the device's own minimum is left, and the label must say so instead of
    // keeping the time of the refused count.
    m_XenonMinimum = m_Device->m_MinIntegrationTime;
    MinXEIntTime->setText(Q(FormatFixed(m_XenonMinimum, 2, UserDecimalSeparator())));
  }
}

void TSettingsForm::UpdateLaserAvailability() {
  if (!m_Device) return;
  const bool capable = LaserCapableDetector(m_Device->m_DeviceConfig->m_Detector.m_SensorType);
  NORLaser->setEnabled(capable);
  // Unchecking also hides the laser group through the toggled signal, and ApplyToDevice then
  // writes a width of 0. For a capable detector the box keeps its state.
  if (!capable) NORLaser->setChecked(false);
}

void TSettingsForm::LightSourcesSheetShow() {
  if (!m_Device) return;
  const int flashes = FlashesPerScanEdt->value();
  const double limit = FrequencyLimitEdt->value();
  // Computed afresh when the page comes up, because flashes and limit may have been loaded without
  // UpdateXenonLimits running. 20 flashes at 100 Hz give 20 * 1000 / 100 = 200 ms; with the source
  // off, no flashes or a limit of 0, the device's minimum stands, which also avoids dividing by 0.
  m_XenonMinimum =
      NORXE->isChecked() && flashes > 0 && limit > 0 ? float(flashes * 1000.0 / limit) : m_Device->m_MinIntegrationTime;
  MinXEIntTime->setText(Q(FormatFixed(m_XenonMinimum, 2, UserDecimalSeparator())));
}

void TSettingsForm::InfoBtnClick(int topic) {
  WriteDebugLog("USER ACTION: SETTINGS INFO " + std::to_string(topic));
  // The one explanation window: a window of its own, so that it never goes with this form.
  TExplainFrm::Shared().ShowTopic(topic);
}

// --- Wavelength coefficients -----------------------------------------------------------------------------

void TSettingsForm::WaveCoefSheetShow() {
  if (!m_Device) return;
  // A set counts as stored when its intercept is above 0; the Load button of an empty set is
  // disabled, so its zeros cannot be loaded over the present coefficients.
  for (int s = 0; s < 4; ++s) SetWlSets[size_t(s)]->setEnabled(m_Device->GetCalibrationCoefficient(s, 0) > 0);
}

void TSettingsForm::SetWlSetClick(int tag) {
  if (!m_Device || tag <= 0) return;
  const int set = tag - 1;
  std::array<double, 5> c{};
  // The stored coefficients are put into the edits, where the user can still change them before OK
  // reads those edits again.
  for (int i = 0; i < 5; ++i) c[size_t(i)] = m_Device->GetCalibrationCoefficient(set, i);
  ShowCoefficients(c);
  m_Device->SelectCalibration(set);
}

void TSettingsForm::SaveWlSetClick(int tag) {
  if (!m_Device || tag <= 0) return;
  const int set = tag - 1;
  // All five texts are converted before the first is stored, so a bad entry leaves the set on the
  // device as it was, not half replaced.
  std::array<double, 5> values{};
  for (size_t i = 0; i < 5; ++i) {
    const std::optional<double> v = ParseUserNumber(S(CoefEdits[i]->text()));
    if (!v) {
      ReportError(NumberFormatError(i, S(CoefEdits[i]->text())));
      return;
    }
    values[i] = *v;
  }
  // A set is kept in float, so reading it back can give a slightly different number from the
  // double that was typed.
  for (int i = 0; i < 5; ++i) m_Device->SetCalibrationCoefficient(set, i, float(values[size_t(i)]));
  QLineEdit* name = WLSetEdits[size_t(set)];
  // The name is built from the typed text and the intercept just stored, so it must come after the
  // loop. The edit shows the result before it is saved, which keeps the two the same.
  name->setText(Q(CalibrationSetName(S(name->text()), m_Device->GetCalibrationCoefficient(set, 0))));
  // Enabled here directly, because WaveCoefSheetShow judges the sets only when the page is shown.
  SetWlSets[size_t(set)]->setEnabled(true);
  m_Device->SetCalibrationName(set, S(name->text()));
}

void TSettingsForm::RestoreBtnClick() {
  if (!m_Device) return;
  if (ProgramServices().AskUser("Do you want to restore the Wavelength Calibration\rCoefficients from the Original "
                                "Factory Settings?",
                                TMsgDlgType::Confirmation, mbOK | mbCancel) != mbOK ||
      !m_Device)
    return;
  // The pixel range is noted before the coefficients change. The same pixels then appear with the
  // wavelengths that the restored calibration gives them.
  const uint16_t start = m_Device->m_ActiveConfig.m_StartPixel, stop = m_Device->m_ActiveConfig.m_StopPixel;
  m_Device->ReadWavelengthCalibration();
  std::array<double, 5> block{};
  for (size_t i = 0; i < 5; ++i) block[i] = m_Device->m_DeviceConfig->m_Detector.m_WavelengthFit[i];
  ShowCoefficients(block);
  StartWavEdt->setValue(WavelengthOfPixel(start));
  StopWavEdt->setValue(WavelengthOfPixel(stop));
}

void TSettingsForm::CalibrateBtnClick() {
  if (!m_Device) return;
  CalibrateBox->setVisible(true);
  // Starts a fresh calibration up to the configured stop pixel. The peak count and the fit order
  // return to 5 and 3, the latter being index 1, so nothing remains on show from an earlier
  // attempt.
  m_Calibration.Start(m_Device->m_ActiveConfig.m_StopPixel);
  Edit1->setText("5");
  Select(FitOrderGrp, 1);
  FillCalibrationGrid();
}

void TSettingsForm::RglitpeaksClick(int index) {
  // Index 1 reads the lines from a file; index 0, below, returns to the built-in list.
  if (index == 1) {
    const std::optional<TFileChoice> choice =
        ChooseSettingsFile(this, {tr("Open line file"), Q(ProgramServices().LineFileFolder()), "Line files|*.*"});
    // Cancelling the file dialog goes back to the default lines and moves the radio button along.
    // Select emits no idClicked, so this handler is not entered again.
    if (!choice) {
      m_Calibration.UseDefaultLines();
      Select(rglitpeaks, 0);
      return;
    }
    if (TIrradResult read = m_Calibration.ReadLineFile(S(choice->FileName)); !read) {
      ReportError(read.Message);
      return;
    }
    // Reached only after a successful read, so the next file dialog opens in a folder that held a
    // usable line file.
    ProgramServices().SetLineFileFolder(
        WithTrailingSlash(std::filesystem::path(S(choice->FileName)).parent_path().string()));
    return;
  }
  Chk2nd->setChecked(false);
  Chk2nd->setEnabled(true);
  m_Calibration.UseDefaultLines();
}

void TSettingsForm::FillCalibrationGrid() {
  // Each setItem would otherwise fire cellChanged and, through CalibrationCellChanged, call this
  // method again without end. The blocker restores the signals when the method returns.
  const QSignalBlocker block(AdvStringGrid1);
  for (int row = 0; row < kCalibrationRows; ++row) {
    const TCalibrationRow& r = m_Calibration.Rows[size_t(row)];
    const std::string texts[3] = {r.Present, r.Standard, r.Delta};
    for (int column = 0; column < 3; ++column) {
      auto* item = new QTableWidgetItem(Q(texts[column]));
      // Present wavelength and difference are results, so their cells are made read-only; the
      // standard wavelength keeps the editable default.
      if (column != 1) item->setFlags(item->flags() & ~Qt::ItemIsEditable);
      AdvStringGrid1->setItem(row, column, item);
    }
    // The colour's enum value is the index, so this order must match that of the enum
    // StandardColour returns, and a new value there needs an entry here.
    static const QColor kColours[] = {Qt::white, QColor(0, 255, 0), Qt::yellow, Qt::red, Qt::blue};
    AdvStringGrid1->item(row, 1)->setBackground(kColours[int(m_Calibration.StandardColour(row))]);
  }
}

void TSettingsForm::CalibrationCellChanged(int row, int column) {
  // The other columns hold results and have nothing to take over from the grid.
  if (column != 1) return;
  m_Calibration.Rows[size_t(row)].Standard = S(AdvStringGrid1->item(row, 1)->text());
  // The calibration works out what the new standard means for the row, and the grid is then filled
  // again to show the changed difference and colour.
  m_Calibration.CellChanged(row);
  FillCalibrationGrid();
}

void TSettingsForm::FindPeaksBtnClick() {
  if (!m_Device) return;
  const TFindPeaksResult result = m_Calibration.FindPeaks(m_Device->m_Spectrum, S(Edit1->text()), Chk2nd->isChecked());
  // On an error the grid keeps showing the rows from before. Information, in contrast, is shown
  // and the found peaks are filled in after it.
  if (!result.Error.empty()) {
    ReportError(result.Error);
    return;
  }
  if (!result.Information.empty()) ShowUserMessage(result.Information);
  FillCalibrationGrid();
}

void TSettingsForm::SortWavBtnClick() {
  m_Calibration.SortByWavelength();
  FillCalibrationGrid();
}

void TSettingsForm::CalculateBtnClick() {
  if (!m_Device) return;
  // Only calculates: nothing is changed on the device until the user has confirmed the report
  // shown below.
  const TCalculation calc = m_Calibration.Calculate(Selected(FitOrderGrp));
  if (!calc.Error.empty()) {
    ReportError(calc.Error);
    return;
  }
  if (ProgramServices().AskUser(calc.Report, TMsgDlgType::Confirmation, mbOK | mbCancel) != mbOK || !m_Device) return;
  // The new calibration becomes the working one before the settings are stored, so the stored
  // wavelength keys hold it.
  m_Device->m_Spectrum.WavelengthCoefficients = calc.New;
  m_Device->SetWavelengthCoefficients(calc.New);
  m_Device->ApplySettings(true);
  // Runs after the device has the new coefficients and before the certificate is written. A
  // certificate that cannot be written is reported, but the calibration stays in force.
  m_Calibration.Accept(calc);
  const std::string folder = WithTrailingSlash(ProgramServices().SpectrumFiles().GetDataFolder());
  // One certificate per serial number, in the spectrum data folder.
  const std::string certificate = folder + FileNamePart(m_Device->Serial()) + ".rtf";
  if (TIrradResult written = m_Calibration.WriteCertificate(certificate, calc, m_Device->Serial(), NowDateTime());
      !written)
    ReportError(written.Message);
  // The settings were stored and a message may have been shown since the last test, so the device
  // is tested again before its coefficients are displayed.
  if (!m_Device) return;
  ShowCoefficients(m_Device->m_Spectrum.WavelengthCoefficients);
  FillCalibrationGrid();
}

// --- Intensity calibration ---------------------------------------------------------------------------------

void TSettingsForm::IrradianceSheetShow() { DrawTransferFunction(); }

void TSettingsForm::DrawTransferFunction() {
  // Cleared before the device test, so that a dialog without a device shows an empty chart and not
  // the last curve.
  Series3->clear();
  if (!m_Device) return;
  QList<QPointF> points;
  // The factors lie unaligned in the packed block: each is copied out before it is used.
  const auto* factors = reinterpret_cast<const uint8_t*>(m_Device->m_DeviceConfig->m_IntensityCalib.m_CalibFactors);
  // Both ends are included, so pixel 4095 is the last whose factor is read, even if the
  // configuration names a higher stop pixel.
  const int stop = std::min<int>(m_Device->m_ActiveConfig.m_StopPixel, 4095);
  for (int p = m_Device->m_ActiveConfig.m_StartPixel; p <= stop; ++p) {
    float factor;
    std::memcpy(&factor, factors + size_t(p) * sizeof(float), sizeof factor);
    // The curve shows the reciprocal of the factor: 0.5 is drawn at 2. Factors at or next to 0, as
    // for pixels without calibration, are left out, since their reciprocal would be infinite or
    // would flatten the rest of the curve.
    if (std::fabs(factor) > 1e-10) points.append({WavelengthOfPixel(p), 1.0 / factor});
  }
  Series3->replace(points);
  if (points.isEmpty()) return;
  // Only the height needs a search. The points were added in pixel order, so the first and the
  // last already give the ends of the wavelength axis.
  auto [minY, maxY] = std::minmax_element(points.begin(), points.end(), [](auto& a, auto& b) { return a.y() < b.y(); });
  const auto axesX = ChartCounts->chart()->axes(Qt::Horizontal);
  const auto axesY = ChartCounts->chart()->axes(Qt::Vertical);
  if (!axesX.isEmpty()) SetAxisRange(qobject_cast<QValueAxis*>(axesX.first()), points.first().x(), points.last().x());
  // A flat curve or a single point has equal extremes and would give an axis without height; it
  // then spans 1, for example from 2 to 3.
  if (!axesY.isEmpty())
    SetAxisRange(qobject_cast<QValueAxis*>(axesY.first()), minY->y(),
                 maxY->y() > minY->y() ? maxY->y() : minY->y() + 1);
}

void TSettingsForm::ShowIntensityCalibrationInfo() {
  if (!m_Device) return;
  const DeviceConfigType& block = *m_Device->m_DeviceConfig;
  IrrIntTimeLbl->setText(Q(FormatFixed(block.m_IntensityCalib.m_CalibIntegrationTime, 2, UserDecimalSeparator())));
  IrrFiberDiaLbl->setText(QString::number(block.m_IntensityCalibDiameter));
  IrrSmoothPixLbl->setText(QString::number(block.m_IntensityCalib.m_SmoothPixels));
  // Also moves the calibration's smoothing into the edit of the measurement page, so after a
  // calibration is loaded the next OK measures with the same smoothing. In AssignDevice the later
  // LoadFromDevice replaces it with the configured value.
  SmoothPixelEdt->setText(QString::number(block.m_IntensityCalib.m_SmoothPixels));
}

void TSettingsForm::BtnLoadCalibrationFromFileClick() {
  if (!m_Device) return;
  const std::optional<TFileChoice> choice =
      ChooseSettingsFile(this, {tr("Open intensity calibration"), Q(ProgramServices().ExperimentFolder()),
                                "Intensity Calibration Files|*.fbr;*.dfr"});
  if (!choice || !m_Device) return;
  const std::string name = S(choice->FileName);
  if (!std::filesystem::exists(name)) {
    ShowUserMessage(name + " not found. No calibration loaded. ");
    return;
  }
  // The file is read into m_Irrad first. If that fails, the calibration on the device is left
  // alone.
  if (TIrradResult read = m_Irrad->ReadCalibrationFile(name); !read) {
    ReportError(read.Message);
    return;
  }
  SLSCorrectedLbl->setText(m_Irrad->StrayLightUsed ? tr("Stray Light Correction was used in this calibration")
                                                   : tr("Stray Light Correction was NOT used in this calibration"));
  // A mismatch only warns; the calibration is taken all the same once the message is closed,
  // provided the device is still there.
  if (m_Irrad->StrayLightUsed != (m_Device->m_StrayLight.SLSEnabled != 0))
    ReportError(
        "The Stray Light Correction settings of the Intensity Calibration must match the current Stray Light "
        "Correction settings!");
  if (!m_Device) return;
  std::vector<float> factors(m_Irrad->Factors().begin(), m_Irrad->Factors().end());
  // The chart and the labels below read the device's configuration block, not the file, so they
  // are updated after this call.
  m_Device->SetIntensityCalibration(m_Irrad->Diameter, uint16_t(m_Irrad->SmoothingPixels), factors,
                                    m_Irrad->IntegrationTime);
  DrawTransferFunction();
  ShowIntensityCalibrationInfo();
  ShowUserMessage("Calibration Accepted");
}

void TSettingsForm::BtnReadFromEepromClick() {
  if (!m_Device) return;
  const bool read = m_Device->ReadIntensityCalibration();
  if (!m_Device) return;  // unplugged while the spectrometer was asked
  if (!read) {
    ShowUserMessage("No intensity calibration found in the EEPROM!");
    return;
  }
  // A type of 10 or more marks a calibration made with stray light correction.
  const bool used = m_Device->m_DeviceConfig->m_IntensityCalibType >= 10;
  SLSCorrectedLbl->setText(used ? tr("Stray Light Correction was used in this calibration")
                                : tr("Stray Light Correction was NOT used in this calibration"));
  // The correction counts as active only if the device both has it and has it switched on.
  const bool active = m_Device->m_StrayLight.SLSAvailable != 0 && m_Device->m_StrayLight.SLSEnabled != 0;
  if (used != active)
    ReportError(
        "The Stray Light Correction settings of the Intensity Calibration must match the current Stray Light "
        "Correction settings!");
  // The warning may have cost the device, which is why it matters that this method and
  // DrawTransferFunction test m_Device themselves.
  ShowIntensityCalibrationInfo();
  DrawTransferFunction();
  ShowUserMessage("Calibration loaded from EEPROM!");
}

void TSettingsForm::PerformCalibrationBtnClick() {
  if (!m_Device) return;
  // Created at the first use and kept as a child of this form, so later calls reuse the window. It
  // gets the device anew each time, as the form may have been bound to another one since.
  if (!m_IrradCal) m_IrradCal = new TIrradCalFrm(this);
  m_IrradCal->AssignDevice(*m_Device);
  m_IrradCal->exec();
  // The device may have been deleted while the calibration window was open.
  if (!m_Device) return;
  ShowIntensityCalibrationInfo();
  DrawTransferFunction();
}

// --- Custom reflectance ------------------------------------------------------------------------------------

void TSettingsForm::FillReflectanceGrid(bool white) {
  if (!m_Device) return;
  QTableWidget* grid = white ? WhiteReflectanceGrid : DarkGrid;
  const auto& table = white ? m_Device->m_Spectrum.WhiteReflectance : m_Device->m_Spectrum.DarkReflectance;
  const std::vector<TReflectanceRow> rows = ReflectanceRowsOf(table);
  for (int row = 0; row < int(rows.size()); ++row) {
    // The table owns its items and deletes the one it replaces, so refilling the grid does not
    // leak.
    grid->setItem(row, 0, new QTableWidgetItem(Q(rows[size_t(row)].Wavelength)));
    grid->setItem(row, 1, new QTableWidgetItem(Q(rows[size_t(row)].Value)));
  }
}

static std::vector<TReflectanceRow> RowsOfGrid(const QTableWidget* grid) {
  // A cell that never got an item becomes an empty text, so each grid row still yields one entry
  // at its own position.
  std::vector<TReflectanceRow> rows(size_t(grid->rowCount()));
  for (int row = 0; row < grid->rowCount(); ++row) {
    const QTableWidgetItem* w = grid->item(row, 0);
    const QTableWidgetItem* v = grid->item(row, 1);
    rows[size_t(row)] = {w ? S(w->text()) : std::string(), v ? S(v->text()) : std::string()};
  }
  return rows;
}

int TSettingsForm::ReadWhiteGrid() {
  // Writes straight into the spectrum's table and returns the number of texts that did not
  // convert. Cells that did convert are stored even when others fail; without a device the result
  // is 0.
  return m_Device ? ReadReflectanceRows(RowsOfGrid(WhiteReflectanceGrid), m_Device->m_Spectrum.WhiteReflectance) : 0;
}

int TSettingsForm::ReadDarkGrid() {
  return m_Device ? ReadReflectanceRows(RowsOfGrid(DarkGrid), m_Device->m_Spectrum.DarkReflectance) : 0;
}

void TSettingsForm::LoadReflectanceClick(bool white) {
  if (!m_Device) return;
  const std::optional<TFileChoice> choice =
      ChooseSettingsFile(this, {tr("Open reflectance standard"), Q(ProgramServices().ExperimentFolder()),
                                white ? "wst files (*.wst)|*.WST" : "bst files (*.bst)|*.BST"});
  if (!choice || !m_Device) return;
  const std::string name = S(choice->FileName);
  const TStandardFileResult loaded =
      white ? m_Device->SetWhiteReflectanceFile(name) : m_Device->SetDarkReflectanceFile(name);
  // The file goes to the device first, and the grid is refilled only after success, so after a
  // failure it still shows the standard in use.
  if (!loaded) {
    ReportError("The file could not be read as a reflectance standard (" + loaded.Message +
                "). The previous standard is kept.");
    return;
  }
  FillReflectanceGrid(white);
}

void TSettingsForm::SaveReflectanceClick(bool white) {
  if (!m_Device) return;
  // Takes the grid into the table before saving, so the file holds what is on screen, edits
  // included. A single bad cell ends the save before a file is chosen.
  if ((white ? ReadWhiteGrid() : ReadDarkGrid()) != 0) {
    ReportError("Wrong Input!");
    return;
  }
  const std::optional<TFileChoice> choice =
      ChooseSettingsFile(this, {tr("Save reflectance standard"), Q(ProgramServices().ExperimentFolder()),
                                white ? "wst files (*.wst)|*.WST" : "bst files (*.bst)|*.BST", 1, true, true});
  if (!choice || !m_Device) return;
  std::string name = S(choice->FileName);
  const std::string extension = white ? ".WST" : ".BST";
  // The comparison ignores case, so "a.wst" and "a.WST" are both kept. toupper needs the unsigned
  // char, as a negative char is not a valid argument.
  std::string actual = std::filesystem::path(name).extension().string();
  std::transform(actual.begin(), actual.end(), actual.begin(), [](unsigned char c) { return char(std::toupper(c)); });
  if (actual != extension) {
    // The extension is appended, not exchanged: "a.txt" becomes "a.txt.wst".
    name += white ? ".wst" : ".bst";
    // The dialog asked about the name as typed; this is the file written.
    if (!AskReplaceFiles(this, tr("Save reflectance standard"), {Q(name)}) || !m_Device) return;
  }
  const bool saved = white ? m_Device->SaveWhiteReflectanceFile(name) : m_Device->SaveDarkReflectanceFile(name);
  if (!saved) ReportError(name + " could not be written.");
}

void TSettingsForm::DefaultReflectanceClick(bool white) {
  if (!m_Device) return;
  if (ProgramServices().AskUser(white ? "Do you really want to restore the white reference?"
                                      : "Do you really want to restore the dark reference?",
                                TMsgDlgType::Confirmation, mbOK | mbCancel) != mbOK ||
      !m_Device)
    return;
  auto& table = white ? m_Device->m_Spectrum.WhiteReflectance : m_Device->m_Spectrum.DarkReflectance;
  // The defaults are 100 % for each white entry and 0 for each dark one. Only the table and the
  // grid change here; the values derived from them are computed by ApplyToDevice.
  table.fill(white ? 100.0f : 0.0f);
  FillReflectanceGrid(white);
}

// --- Showing ---------------------------------------------------------------------------------------------

void ShowSpectrometerSettingsDialog(TScopeDeviceBase& device, bool modal, QWidget* parent) {
  // Only THWDevice has these settings; for other devices the call does nothing.
  auto* hw = dynamic_cast<THWDevice*>(&device);
  if (!hw) return;
  if (modal) {
    // On the stack, so it is gone when exec() returns. It is not entered in OpenForms, and
    // OpenSpectrometerSettings therefore does not find it.
    TSettingsForm form(parent);
    form.AssignDevice(*hw);
    form.exec();
    return;
  }
  // Looking up with [] creates an empty entry for a device without a form. The reference stays
  // valid while others come and go, since std::map does not move its elements.
  QPointer<TSettingsForm>& form = OpenForms()[&device];
  if (!form) {
    form = new TSettingsForm(parent);
    form->setAttribute(Qt::WA_DeleteOnClose, false);
    // When destroyed is emitted, the QPointer to the form is already null. The isNull test keeps
    // the entry if a new form for the same device has taken the place meanwhile. Only the key is
    // captured, as the device itself may be gone.
    QObject::connect(form, &QObject::destroyed, [key = &device] {
      auto& forms = OpenForms();
      if (auto it = forms.find(key); it != forms.end() && it->second.isNull()) forms.erase(it);
    });
  }
  // Runs for a form that is already open too: its controls are filled again from the device, which
  // replaces entries not yet confirmed with OK.
  form->AssignDevice(*hw);
  form->show();
  form->raise();
  form->activateWindow();
}

TSettingsForm* OpenSpectrometerSettings(const TScopeDeviceBase& device) {
  // Uses find so that asking does not add an entry. The result is null without an entry and also
  // when the form has been deleted.
  auto& forms = OpenForms();
  auto it = forms.find(&device);
  return it == forms.end() ? nullptr : it->second.data();
}

}  // namespace lumetra8
