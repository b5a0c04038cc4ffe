/*
 * Runs the intensity calibration of one spectrometer in three dialogs that work on a single
 * TIrrad, owned by the main window. AssignDevice binds the device, loads the lamp table last used
 * with it and subscribes to its changes; it has to run before the window is shown. Start marks
 * dark and reference as outdated, and from then on each new scan, dark or reference leads to
 * RefreshStatus, which enables saving once lamp, dark and reference are all good. The save dialog
 * then takes a copy of the device's spectrum record, has the factors computed and hands them to a
 * file or the EEPROM and to the device itself. Closing the main window lets go of the device, so
 * the next use needs AssignDevice again.
 */
#include "settings/IrradCalFrm.h"
#include "SharedSource/ChartAxes.h"

#include <QButtonGroup>
#include <QChart>
#include <QChartView>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QValueAxis>
#include <cmath>
#include <filesystem>
#include <limits>

#include "SharedSource/DebugLog.h"
#include "SharedSource/NumberFields.h"
#include "devices/DeviceFiles.h"
#include "devices/DeviceManager.h"
#include "SharedSource/FileNames.h"
#include "SharedSource/GuiHelpers.h"
#include "devices/HWDevice.h"
#include "SharedSource/NumberText.h"
#include "SharedSource/PixelMath.h"
#include "devices/ProgramServices.h"
#include "settings/SettingsFileDialogs.h"
#include "settings/SpectrometerSettingsRules.h"
#include "SharedSource/QtText.h"
#include "SharedSource/UserMessages.h"
#include "SharedSource/XMLLib.h"
#include "files/SpectrumFileNames.h"

namespace lumetra8 {

namespace {

// Qt makes push buttons in a dialog auto-default; with that left on, Enter in an edit field would
// click one of them.
QPushButton* Button(const QString& text, const char* name) {
  auto* b = Named(new QPushButton(text), name);
  b->setAutoDefault(false);
  return b;
}

// For failures: the text goes to the debug log as well as to the user. Success messages go to the
// user alone.
void Report(const std::string& text) {
  WriteDebugLog(text);
  ShowUserMessage(text);
}

}  // namespace

// --- Lamp editor ---------------------------------------------------------------------------------------

TIrradLampFrm::TIrradLampFrm(QWidget* parent) : QDialog(parent) {
  setObjectName("IrradLampFrm");
  setWindowTitle(tr("View/Edit Lamp Calibration Data"));
  auto* layout = new QVBoxLayout(this);
  LampFileEdit = Named(new QLineEdit, "LampFileEdit");
  LampFileEdit->setReadOnly(true);
  StringGrid1 = Named(new QTableWidget(1, 2), "StringGrid1");
  StringGrid1->setHorizontalHeaderLabels({tr("Wavelength [nm]"), tr("Intensity [µW/cm²/nm]")});
  AdvGlowButton1 = Button(tr("Save As"), "AdvGlowButton1");
  CancelButton = Button(tr("Close"), "CancelButton");
  layout->addWidget(LampFileEdit);
  layout->addWidget(StringGrid1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(AdvGlowButton1);
  buttons->addWidget(CancelButton);
  layout->addLayout(buttons);
  connect(AdvGlowButton1, &QPushButton::clicked, this, &TIrradLampFrm::SaveAsClick);
  // Close does not read the grid back, so edited cells are dropped and the lamp table stays as it
  // was.
  connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

// Every show refills the grid from the lamp table, so edits left from an earlier, closed session
// do not come back.
void TIrradLampFrm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  FormShow();
}

// The owner sets Irrad before showing the window; without it the fields stay as they are.
void TIrradLampFrm::FormShow() {
  if (!Irrad) return;
  LampFileEdit->setText(Q(Irrad->LampFileName()));
  const int count = Irrad->LampPointCount();
  StringGrid1->clearContents();
  // One row more than there are points: the empty last row takes a new point and is also where
  // SaveAsClick stops reading. A table of 3 points gives 4 rows.
  StringGrid1->setRowCount(count + 1);
  const char separator = UserDecimalSeparator();
  for (int i = 0; i < count; ++i) {
    // Save As reads the table back: each cell shows its value whole.
    StringGrid1->setItem(i, 0, new QTableWidgetItem(Q(FormatFloatExactly(Irrad->LampWavelength(i), 2, separator))));
    StringGrid1->setItem(i, 1, new QTableWidgetItem(Q(FormatFloatExactly(Irrad->LampValue(i), 5, separator))));
  }
}

// Asks for the name, parses the grid, replaces the shared lamp table and then writes it. A wrong
// number returns before accept(), so the window stays open with the rows as typed and the table
// unchanged.
void TIrradLampFrm::SaveAsClick() {
  if (!Irrad) return;
  const std::optional<TFileChoice> choice = ChooseSettingsFile(
      this, {tr("Save File As...."), Q(ProgramServices().ExperimentFolder()), "Lamp Files|*.lmp", 1, true});
  if (choice) {
    std::string name = S(choice->FileName);
    // The extension is added before the test for an existing file, so that the overwrite question
    // is about the file really written: "lamp" is tested as "lamp.lmp".
    if (std::filesystem::path(name).extension().empty()) name += ".lmp";
    const bool exists = std::filesystem::exists(name);
    if (!exists ||
        ProgramServices().AskUser(name + " already exists. Overwrite?", TMsgDlgType::Warning, mbYes | mbNo) == mbYes) {
      // The table becomes exactly the rows down to the first empty wavelength: points of the old table
      // past the edited rows are not kept.
      std::vector<float> wavelengths, values;
      // The rows are collected in local vectors first. With 300 / 1.5 in the first row and 310 /
      // "x" in the second, nothing at all is taken over.
      for (int row = 0; row < StringGrid1->rowCount(); ++row) {
        const QTableWidgetItem* w = StringGrid1->item(row, 0);
        // A cell that was never filled has no item, so a null pointer counts as empty just like
        // blank text. Rows below the first empty wavelength are not looked at.
        if (!w || w->text().trimmed().isEmpty()) break;
        const QTableWidgetItem* v = StringGrid1->item(row, 1);
        const std::optional<double> wl = ParseUserNumber(S(w->text()));
        // An absent intensity next to a filled wavelength is wrong input, not the end of the
        // table.
        const std::optional<double> value = v ? ParseUserNumber(S(v->text())) : std::nullopt;
        if (!wl || !value) {
          Report("Wrong Input!");
          return;
        }
        wavelengths.push_back(float(*wl));
        values.push_back(float(*value));
      }
      // This is the calibration window's own table, so the edited points count there even if
      // writing the file fails afterwards.
      Irrad->SetLampPoints(wavelengths, values);
      if (TIrradResult written = Irrad->WriteLampFile(name); !written) Report(written.Message);
    }
  }
  accept();
}

// --- Save dialog ---------------------------------------------------------------------------------------

TSaveIrradFrm::TSaveIrradFrm(QWidget* parent) : QDialog(parent) {
  setObjectName("SaveIrradFrm");
  setWindowTitle(tr("Save Intensity Calibration"));
  auto* layout = new QVBoxLayout(this);
  auto* kind = new QGroupBox;
  auto* k = new QVBoxLayout(kind);
  RadioGroup1 = new QButtonGroup(this);
  RadioGroup1->setObjectName("RadioGroup1");
  const QString kinds[2] = {tr("Intensity Calibration performed with bare fiber"),
                            tr("Intensity Calibration performed with diffuser")};
  // The button ids carry meaning: 0 is bare fibre and 1 is diffuser. ChooseKind checks a button by
  // id, and both save methods read the kind back through checkedId().
  for (int i = 0; i < 2; ++i) {
    auto* b = new QRadioButton(kinds[i]);
    b->setObjectName(QString("RadioGroup1_%1").arg(i));
    RadioGroup1->addButton(b, i);
    k->addWidget(b);
  }
  layout->addWidget(kind);
  auto* info = new QGridLayout;
  // These texts stand only until SetIrrad, SetSpectrum and SetDiameter fill the fields.
  Edit4 = Named(new QLineEdit("example.lmp"), "Edit4");
  Edit3 = Named(new QLineEdit("3900"), "Edit3");
  Edit2 = Named(new QLineEdit("100"), "Edit2");
  Edit5 = Named(new QLineEdit("0"), "Edit5");
  const std::pair<QString, QLineEdit*> rows[] = {{tr("Lamp file"), Edit4},
                                                 {tr("Diameter [µm]"), Edit3},
                                                 {tr("Integration time [ms]"), Edit2},
                                                 {tr("Smoothing pixels"), Edit5}};
  int row = 0;
  for (const auto& [text, edit] : rows) {
    // The fields only display: the values saved come from m_Record and the TIrrad, never from
    // these texts.
    edit->setReadOnly(true);
    info->addWidget(new QLabel(text), row, 0);
    info->addWidget(edit, row++, 1);
  }
  layout->addLayout(info);
  AdvGlowButton1 = Button(tr("Save To File As..."), "AdvGlowButton1");
  AdvGlowButton2 = Button(tr("Save To EEPROM"), "AdvGlowButton2");
  CancelButton = Button(tr("Close"), "CancelButton");
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(AdvGlowButton1);
  buttons->addWidget(AdvGlowButton2);
  buttons->addWidget(CancelButton);
  layout->addLayout(buttons);
  connect(AdvGlowButton1, &QPushButton::clicked, this, &TSaveIrradFrm::SaveToFileClick);
  connect(AdvGlowButton2, &QPushButton::clicked, this, &TSaveIrradFrm::SaveToEepromClick);
  connect(CancelButton, &QPushButton::clicked, this, &TSaveIrradFrm::CloseClick);
}

// Call this before SetIrrad, which passes the device on to the TIrrad; ComputeFactors does nothing
// without one.
void TSaveIrradFrm::SetDevice(THWDevice* device) { m_Device = device; }

// The TIrrad is borrowed and has to outlive its use here. Its factors are computed at once from
// the record copy it holds at that moment; SetSpectrum and SetDiameter compute them anew.
void TSaveIrradFrm::SetIrrad(TIrrad* irrad) {
  m_Irrad = irrad;
  if (!m_Irrad) return;
  m_Irrad->SetDevice(m_Device);
  Edit4->setText(Q(m_Irrad->LampFileName()));
  m_Irrad->ComputeFactors();
}

// A diameter of 3000 checks the bare fibre, 3001 or the usual 3900 the diffuser. The user may
// choose otherwise, but the next SetSpectrum or SetDiameter sets the choice again.
void TSaveIrradFrm::ChooseKind() {
  // Up to 3 mm the light was taken with a bare fibre, above with a diffuser.
  if (QAbstractButton* b = RadioGroup1->button(m_Record.Diameter <= 3000 ? 0 : 1)) b->setChecked(true);
}

// Keeps two copies of the record: m_Record supplies the settings to be saved, the TIrrad's copy
// the spectra for the factors. The record's diameter replaces one set earlier, so a caller wanting
// another calls SetDiameter afterwards.
void TSaveIrradFrm::SetSpectrum(const PlugSpectrumType& record) {
  m_Record = PlugSpectrumType{};
  m_Record = record;
  if (m_Irrad) m_Irrad->SetSpectrum(record);
  ChooseKind();
  Edit2->setText(Q(FormatFixed(record.MeasConfig.m_IntegrationTime, 2, UserDecimalSeparator())));
  Edit3->setText(QString::number(record.Diameter));
  Edit5->setText(QString::number(record.MeasConfig.m_SmoothPixels));
  if (m_Irrad) {
    m_Irrad->SetDevice(m_Device);
    // The factors depend on the reference and dark of the record just copied, so older ones no
    // longer fit.
    m_Irrad->ComputeFactors();
  }
}

// The diameter is held in m_Record, in the TIrrad and in the TIrrad's record copy; all three are
// set here so that file, EEPROM and device get the same value.
void TSaveIrradFrm::SetDiameter(uint32_t micrometres) {
  m_Record.Diameter = micrometres;
  if (m_Irrad) {
    m_Irrad->Diameter = micrometres;
    m_Irrad->Spectrum().Diameter = micrometres;
  }
  ChooseKind();
  Edit3->setText(QString::number(micrometres));
  if (m_Irrad) {
    m_Irrad->SetDevice(m_Device);
    m_Irrad->ComputeFactors();
  }
}

// Brings the TIrrad's own fields in line with m_Record before a save.
void TSaveIrradFrm::CopySettingsToIrrad() {
  if (!m_Irrad) return;
  m_Irrad->IntegrationTime = m_Record.MeasConfig.m_IntegrationTime;
  m_Irrad->Diameter = m_Record.Diameter;
  m_Irrad->SmoothingPixels = m_Record.MeasConfig.m_SmoothPixels;
}

// Puts the calibration to use in the device. The device takes float factors, so the doubles are
// narrowed here, while the file and the EEPROM get them as doubles; the no-light factor 1e10 is
// well within float range.
void TSaveIrradFrm::InstallCalibration() {
  if (!m_Device || !m_Irrad) return;
  const std::vector<float> factors(m_Irrad->Factors().begin(), m_Irrad->Factors().end());
  m_Device->SetIntensityCalibration(m_Record.Diameter, m_Record.MeasConfig.m_SmoothPixels, factors,
                                    m_Record.MeasConfig.m_IntegrationTime);
}

// Writes the file if the user goes through with it, and installs the calibration in the device in
// any case, also after a cancelled choice or a failed write.
void TSaveIrradFrm::SaveToFileClick() {
  if (!m_Device || !m_Irrad) return;
  CopySettingsToIrrad();
  const bool diffuser = RadioGroup1->checkedId() == 1;
  const std::string folder = WithTrailingSlash(ProgramServices().ExperimentFolder());
  // The suggested name is the serial with the extension of the checked kind, and the matching
  // filter is preselected, counted from 1: 2 is the .dfr entry.
  TFileRequest request{tr("Save Intensity Calibration"),
                       Q(folder + FileNamePart(m_Device->Serial()) + (diffuser ? ".dfr" : ".fbr")),
                       "Fiber Calibration File|*.fbr|Diffusor Calibration File|*.dfr", diffuser ? 2 : 1, true};
  if (const std::optional<TFileChoice> choice = ChooseSettingsFile(this, request)) {
    std::string name = S(choice->FileName);
    // A name typed without extension gets the one of the checked kind; a typed extension stays,
    // even if it belongs to the other kind.
    if (std::filesystem::path(name).extension().empty()) name += diffuser ? ".dfr" : ".fbr";
    if (!std::filesystem::exists(name) ||
        ProgramServices().AskUser(name + " already exists. Overwrite?", TMsgDlgType::Warning, mbYes | mbNo) == mbYes) {
      if (TIrradResult written = m_Irrad->WriteCalibrationFile(name); written)
        ShowUserMessage("Calibration saved to file");
      else
        Report(written.Message);
    }
  }
  InstallCalibration();
}

void TSaveIrradFrm::SaveToEepromClick() {
  if (!m_Device || !m_Irrad) return;
  CopySettingsToIrrad();
  // checkedId() is -1 when no button is checked. The lower limit of 0 turns that into bare fibre;
  // cast directly, it would become 255.
  const bool stored = m_Device->StoreIntensityCalibration(
      uint8_t(std::max(RadioGroup1->checkedId(), 0)), m_Record.Diameter, m_Irrad->Factors(),
      m_Record.MeasConfig.m_SmoothPixels, m_Record.MeasConfig.m_IntegrationTime);
  // Installed whether or not the EEPROM took it, so the device can work with the new factors even
  // when storing failed.
  InstallCalibration();
  if (stored)
    ShowUserMessage("Calibration saved to EEPROM");
  else
    Report("The calibration could not be saved to the EEPROM!");
}

// Close installs the calibration too, without saving it anywhere. Leaving with Esc goes to
// reject() instead and installs nothing.
void TSaveIrradFrm::CloseClick() {
  InstallCalibration();
  accept();
}

// The pointers are cleared before the window closes, so nothing that runs during the closing can
// reach the device. The reject() also ends the exec() in SaveCalButtonClick.
void TSaveIrradFrm::DeviceDeleting() {
  m_Device = nullptr;
  if (m_Irrad) m_Irrad->SetDevice(nullptr);
  if (isVisible()) reject();
}

// --- Intensity calibration -------------------------------------------------------------------------

TIrradCalFrm::TIrradCalFrm(QWidget* parent) : QDialog(parent) {
  setObjectName("IrradCalFrm");
  setWindowTitle(tr("Intensity Calibration"));
  // Both windows are children of this one, so Qt deletes them with it; the same two objects serve
  // every opening.
  m_Lamp = new TIrradLampFrm(this);
  m_Save = new TSaveIrradFrm(this);
  auto* layout = new QGridLayout(this);
  auto* lamp = new QGroupBox(tr("Calibration lamp"));
  auto* l = new QHBoxLayout(lamp);
  edtLampFile = Named(new QLineEdit, "edtLampFile");
  edtLampFile->setReadOnly(true);
  SelectLampFileButton = Button(tr("&Select"), "SelectLampFileButton");
  ViewEditButton = Button(tr("&View/Edit Lamp Data"), "ViewEditButton");
  l->addWidget(edtLampFile);
  l->addWidget(SelectLampFileButton);
  l->addWidget(ViewEditButton);
  layout->addWidget(lamp, 0, 0, 1, 2);
  auto* diameter = new QGroupBox(tr("Cosine corrector or NorSphere sampleport diameter"));
  auto* d = new QHBoxLayout(diameter);
  edtDiameter = Named(NewIntField(), "edtDiameter");
  // Below 2 µm the device holds no diameter, and the dialog opens with the usual 3900 instead.
  edtDiameter->setRange(2, std::numeric_limits<int32_t>::max());
  edtDiameter->setValue(3900);
  d->addWidget(edtDiameter);
  d->addWidget(new QLabel(tr("micron")));
  layout->addWidget(diameter, 1, 0);

  StatusChkGroup = Named(new QGroupBox(tr("Status")), "StatusChkGroup");
  auto* s = new QGridLayout(StatusChkGroup);
  DarkOkLbl = Named(new QLabel, "DarkOkLbl");
  RefOkLbl = Named(new QLabel, "RefOkLbl");
  CalLampValidLbl = Named(new QLabel, "CalLampValidLbl");
  SaveDarkButton = Button(tr("Save Dark"), "SaveDarkButton");
  SaveRefButton = Button(tr("Save Reference"), "SaveRefButton");
  IntTimeEdt = Named(NewNumberField(), "IntTimeEdt");
  IntTimeEdt->setDecimals(3);
  IntTimeEdt->setRange(0, 1e7);
  NumAveragesEdt = Named(NewIntField(), "NumAveragesEdt");
  // The upper limit is the largest int; ShowEditedSettings cuts larger device values down to it.
  NumAveragesEdt->setRange(1, 2147483647);
  SmoothPixelEdt = Named(NewIntField(), "SmoothPixelEdt");
  // The range is that of uint16_t, so the cast in the change handler below loses nothing.
  SmoothPixelEdt->setRange(0, 65535);
  AdvGlowButton1 = Button(tr("Auto"), "AdvGlowButton1");
  AdvGlowButton1->setToolTip(tr("AutoConfigure"));
  s->addWidget(CalLampValidLbl, 0, 0, 1, 2);
  s->addWidget(DarkOkLbl, 1, 0);
  s->addWidget(SaveDarkButton, 1, 1);
  s->addWidget(RefOkLbl, 2, 0);
  s->addWidget(SaveRefButton, 2, 1);
  s->addWidget(new QLabel(tr("Integration time [ms]")), 3, 0);
  s->addWidget(IntTimeEdt, 3, 1);
  s->addWidget(new QLabel(tr("Averages")), 4, 0);
  s->addWidget(NumAveragesEdt, 4, 1);
  s->addWidget(new QLabel(tr("Smoothing")), 5, 0);
  s->addWidget(SmoothPixelEdt, 5, 1);
  s->addWidget(AdvGlowButton1, 6, 1);
  layout->addWidget(StatusChkGroup, 2, 0);

  StartCalibrationBtn = Button(tr("Start &Calibration"), "StartCalibrationBtn");
  SaveCalButton = Button(tr("Save Calibration"), "SaveCalButton");
  CancelButton = Button(tr("Close"), "CancelButton");
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(StartCalibrationBtn);
  buttons->addWidget(SaveCalButton);
  buttons->addWidget(CancelButton);
  layout->addLayout(buttons, 3, 0, 1, 2);

  auto* chart = new QChart;
  // Series1 takes the newest scan, Series2 the dark, Series3 the lamp table and Series4 the
  // reference.
  Series1 = new QLineSeries;
  Series2 = new QLineSeries;
  Series3 = new QLineSeries;
  Series4 = new QLineSeries;
  auto* x = new QValueAxis;
  auto* y = new QValueAxis;
  y->setTitleText(tr("Intensity [µW/cm²]"));
  chart->addAxis(x, Qt::AlignBottom);
  chart->addAxis(y, Qt::AlignLeft);
  // A starting range only: showEvent replaces it with the wavelengths of the device's active
  // pixels.
  SetAxisRange(x, 200, 1100);
  SetAxisRange(y, -200, 70000);
  FitTicksToPlotArea(chart);
  int n = 1;
  for (QLineSeries* series : {Series1, Series2, Series3, Series4}) {
    series->setObjectName(QString("Series%1").arg(n++));
    // A series has to be in the chart before an axis can be attached to it.
    chart->addSeries(series);
    series->attachAxis(x);
    series->attachAxis(y);
  }
  chart->legend()->hide();
  ChartCounts = Named(new QChartView(chart), "ChartCounts");
  ChartCounts->setMinimumSize(400, 250);
  layout->addWidget(ChartCounts, 1, 1, 2, 1);

  connect(StartCalibrationBtn, &QPushButton::clicked, this, &TIrradCalFrm::StartCalibrationBtnClick);
  connect(SelectLampFileButton, &QPushButton::clicked, this, &TIrradCalFrm::SelectLampFileButtonClick);
  connect(ViewEditButton, &QPushButton::clicked, this, &TIrradCalFrm::ViewEditButtonClick);
  connect(SaveCalButton, &QPushButton::clicked, this, &TIrradCalFrm::SaveCalButtonClick);
  // The settings a close leaves are the device's own: a number still being typed is one of them.
  connect(CancelButton, &QPushButton::clicked, this, [this] {
    TakeTypedNumbers(this);
    reject();
  });
  // The three measuring buttons only ask the device manager. The labels change later, when the
  // device reports its new dark or reference and RefreshStatus runs.
  connect(SaveDarkButton, &QPushButton::clicked, this, [this] {
    if (m_Device && HasDeviceManager()) GetDeviceManager().Ask({TRunCommand::SaveDark, m_Device->DeviceId});
  });
  connect(SaveRefButton, &QPushButton::clicked, this, [this] {
    if (m_Device && HasDeviceManager()) GetDeviceManager().Ask({TRunCommand::SaveReference, m_Device->DeviceId});
  });
  connect(AdvGlowButton1, &QPushButton::clicked, this, [this] {
    if (m_Device && HasDeviceManager()) GetDeviceManager().Ask({TRunCommand::AutoConfigure, m_Device->DeviceId});
  });
  // Two guards keep field and device from answering each other. m_Editing stops values that the
  // program put into the field from being sent back to the device. Unsubscribing during the call
  // stops the device's own change notice from running ShowEditedSettings, which would rewrite the
  // fields while the user is typing.
  connect(IntTimeEdt, &QDoubleSpinBox::valueChanged, this, [this](double v) {
    if (!m_Device || m_Editing) return;
    Subscribe(false);
    m_Device->SetIntegrationTime(float(v));
    Subscribe(true);
  });
  connect(NumAveragesEdt, &QSpinBox::valueChanged, this, [this](int v) {
    if (!m_Device || m_Editing) return;
    Subscribe(false);
    m_Device->SetAverages(uint32_t(v));
    Subscribe(true);
  });
  connect(SmoothPixelEdt, &QSpinBox::valueChanged, this, [this](int v) {
    if (!m_Device || m_Editing) return;
    Subscribe(false);
    m_Device->SetSmoothingPixels(uint16_t(v));
    Subscribe(true);
  });
  // The diameter reaches the device with each change; m_Editing is set while showEvent fills the
  // field.
  connect(edtDiameter, &QSpinBox::valueChanged, this, [this](int d) {
    if (m_Device && !m_Editing) m_Device->SetSampleDiameter(uint32_t(d));
  });
  if (HasDeviceManager())
    TDelegateList::AddValue(GetDeviceManager().OnNewData, TValueEvent(this, &TIrradCalFrm::NewData));
}

// The manager may already be gone at this point, hence the test. Unbind removes the device's
// delegates to this object, which would otherwise dangle; it does nothing if done() has already
// let go.
TIrradCalFrm::~TIrradCalFrm() {
  if (HasDeviceManager())
    TDelegateList::RemoveValue(GetDeviceManager().OnNewData, TValueEvent(this, &TIrradCalFrm::NewData));
  Unbind(false);
}

// Adds or removes the three device handlers as a set. Removal is given newly built delegates for
// the same object and methods, so both branches have to name the same pairs. It needs m_Device
// still set.
void TIrradCalFrm::Subscribe(bool on) {
  if (!m_Device) return;
  const TValueEvent parameters(this, &TIrradCalFrm::DeviceParametersChanged);
  const TNotifyEvent refresh(this, &TIrradCalFrm::DarkOrReferenceChanged);
  if (on) {
    TDelegateList::AddValue(m_Device->OnParametersChanged, parameters);
    TDelegateList::AddNotify(m_Device->OnDarkChanged, refresh);
    TDelegateList::AddNotify(m_Device->OnReferenceChanged, refresh);
  } else {
    TDelegateList::RemoveValue(m_Device->OnParametersChanged, parameters);
    TDelegateList::RemoveNotify(m_Device->OnDarkChanged, refresh);
    TDelegateList::RemoveNotify(m_Device->OnReferenceChanged, refresh);
  }
}

// A second device is ignored while one is bound. m_Device is set first because reading the lamp
// location needs its settings node, and LoadLamp ends in RefreshStatus, which returns at once
// without a device.
void TIrradCalFrm::AssignDevice(THWDevice& device) {
  if (m_Device) return;
  m_Device = &device;
  m_Irrad.SetDevice(&device);
  ReadLampLocation();
  edtLampFile->setText(Q(WithTrailingSlash(m_LampFolder) + m_LampFile));
  LoadLamp();
  Subscribe(true);
  ShowEditedSettings();
}

// Copies the device's settings into the fields. setValue runs the change handlers before it
// returns, so m_Editing has to stay set around all three calls; without it each field would write
// to the device.
void TIrradCalFrm::ShowEditedSettings() {
  if (!m_Device) return;
  m_Editing = true;
  IntTimeEdt->setValue(m_Device->GetIntegrationTime());
  // The count is unsigned in the device. 3000000000 would turn negative as an int, so it shows as
  // 2147483647.
  NumAveragesEdt->setValue(int(std::min<uint32_t>(m_Device->GetAverages(), 2147483647u)));
  SmoothPixelEdt->setValue(m_Device->GetSmoothingPixels());
  m_Editing = false;
}

// The experiment folder and an empty file name are set first and remain in force when the device
// list file or the entries are missing.
void TIrradCalFrm::ReadLampLocation() {
  m_LampFolder = ProgramServices().ExperimentFolder();
  m_LampFile.clear();
  const std::filesystem::path file = DefaultDeviceListFile();
  if (!std::filesystem::exists(file)) return;
  TXMLLib xml;
  xml.Open(file);
  xml.SelectSection(kDeviceListRoot);
  const std::string node = m_Device->SettingsNode();
  m_LampFolder = xml.ReadString(TDeviceBase::NodePath(node, "Irrad\\CalcLampFolder"), m_LampFolder);
  // Only the last part of the stored name is used: "lamps/a.lmp" gives "a.lmp". The folder comes
  // from its own entry.
  m_LampFile =
      std::filesystem::path(xml.ReadString(TDeviceBase::NodePath(node, "Irrad\\CalcLampFile"), "")).filename().string();
}

// Updates an existing device list file but never creates one. A failed save is logged without a
// message to the user.
void TIrradCalFrm::WriteLampLocation() {
  const std::filesystem::path file = DefaultDeviceListFile();
  if (!m_Device || !std::filesystem::exists(file)) return;
  TXMLLib xml;
  xml.Open(file);
  xml.SelectSection(kDeviceListRoot);
  const std::string node = m_Device->SettingsNode();
  xml.WriteString(TDeviceBase::NodePath(node, "Irrad\\CalcLampFolder"), m_LampFolder);
  xml.WriteString(TDeviceBase::NodePath(node, "Irrad\\CalcLampFile"), m_LampFile);
  if (!xml.Save()) WriteDebugLog("TIrradCalFrm.WriteLampLocation > " + file.string() + " could not be saved");
}

// Without a file name, or when it is not a regular file, the previous table stays. A table that
// was read but is not valid shows up through LampValid() in RefreshStatus.
void TIrradCalFrm::LoadLamp() {
  const std::string name = WithTrailingSlash(m_LampFolder) + m_LampFile;
  if (!m_LampFile.empty() && std::filesystem::is_regular_file(name)) m_Irrad.ReadLampFile(name);
  ShowLampData();
  RefreshStatus();
}

void TIrradCalFrm::ShowLampData() {
  QList<QPointF> points;
  for (int i = 0; i < m_Irrad.LampPointCount(); ++i) {
    const double w = m_Irrad.LampWavelength(i), v = m_Irrad.LampValue(i);
    // Points that are not finite are left out of the curve only; the table keeps them.
    if (std::isfinite(w) && std::isfinite(v)) points.append({w, v});
  }
  Series3->replace(points);
}

void TIrradCalFrm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (!m_Device) return;
  // Done before the field is filled, so that field and device start from the same diameter.
  if (m_Device->GetSampleDiameter() < 2) m_Device->SetSampleDiameter(3900);
  m_Editing = true;
  // Limited to the field's maximum while still unsigned, so the cast to int cannot turn negative.
  edtDiameter->setValue(int(std::min<uint32_t>(m_Device->GetSampleDiameter(), uint32_t(edtDiameter->maximum()))));
  m_Editing = false;
  setWindowTitle(tr("Intensity Calibration: ") + Q(m_Device->GetFriendlyName()));
  // The horizontal axis runs from the wavelength of the first active pixel to that of the last,
  // both computed from the device's wavelength polynomial.
  const auto& fit = m_Device->m_Spectrum.WavelengthCoefficients;
  const auto axesX = ChartCounts->chart()->axes(Qt::Horizontal);
  const auto axesY = ChartCounts->chart()->axes(Qt::Vertical);
  if (!axesX.isEmpty())
    SetAxisRange(qobject_cast<QValueAxis*>(axesX.first()),
                 EvaluatePolynomial5(fit, m_Device->m_ActiveConfig.m_StartPixel),
                 EvaluatePolynomial5(fit, m_Device->m_ActiveConfig.m_StopPixel));
  if (!axesY.isEmpty()) {
    SetAxisRange(qobject_cast<QValueAxis*>(axesY.first()), -200, 70000);
    axesY.first()->setTitleText(tr("Intensity [µW/cm²]"));
  }
  RefreshStatus();
  // Each showing starts at rest: the status group stays hidden and no measured curves are drawn
  // until Start is clicked.
  m_Calibrating = false;
  StartCalibrationBtn->setEnabled(true);
  StatusChkGroup->setVisible(false);
}

void TIrradCalFrm::StartCalibrationBtnClick() {
  if (!m_Device) return;
  // A number still being typed has to reach the device before the run starts, or dark and
  // reference would be measured with the old setting.
  TakeTypedNumbers(this);
  m_Calibrating = true;
  // The lamp curve is in irradiance units and the vertical axis now changes to counts.
  Series3->clear();
  // A new dark and reference must be taken with the settings of this calibration.
  m_Device->m_DarkState = kDarkLoaded;
  // RefreshStatus accepts only kDarkSaved and kReferenceMeasured, so these two states turn both
  // labels red and keep Save Calibration disabled until both spectra are taken again.
  m_Device->m_ReferenceState = kReferenceLoaded;
  StatusChkGroup->setVisible(true);
  StartCalibrationBtn->setEnabled(false);
  const auto axesY = ChartCounts->chart()->axes(Qt::Vertical);
  if (!axesY.isEmpty()) axesY.first()->setTitleText(tr("A/D Counts ") + Q(m_Device->GetFriendlyName()));
  if (HasDeviceManager()) {
    // The manager decides: a run under way (between its rounds too) measures on as it is, at rest one is started,
    // scanning continuously.
    GetDeviceManager().Ask({TRunCommand::Start, 0, TStartChoice{kScanModeContinuous, std::nullopt}});
  }
  RefreshStatus();
}

void TIrradCalFrm::SelectLampFileButtonClick() {
  const std::string folder = m_LampFolder.empty() ? ProgramServices().ExperimentFolder() : m_LampFolder;
  const std::optional<TFileChoice> choice =
      ChooseSettingsFile(this, {tr("Open Lamp file"), Q(folder), "Lamp Files (*.lmp)|*.LMP"});
  if (!choice) return;
  const std::filesystem::path path(S(choice->FileName));
  edtLampFile->setText(choice->FileName);
  // Folder and file are kept apart, as in the settings. They are written there only when the
  // window closes with its device still bound.
  m_LampFolder = WithTrailingSlash(path.parent_path().string());
  m_LampFile = path.filename().string();
  LoadLamp();
}

// The editor works directly on this window's TIrrad, so after it closes the curve and the lamp
// status may both be out of date.
void TIrradCalFrm::ViewEditButtonClick() {
  m_Lamp->Irrad = &m_Irrad;
  m_Lamp->exec();
  ShowLampData();
  RefreshStatus();
}

void TIrradCalFrm::SaveCalButtonClick() {
  TakeTypedNumbers(this);
  if (!m_Device) return;
  const uint32_t d = uint32_t(edtDiameter->value());
  // The device goes in first, because SetIrrad hands it on for computing the factors.
  m_Save->SetDevice(m_Device);
  m_Save->SetIrrad(&m_Irrad);
  m_Save->SetDiameter(d);
  m_Device->SetSampleDiameter(d);
  m_Save->SetSpectrum(m_Device->m_Spectrum);
  // SetSpectrum has just taken over the diameter in the device's record; setting it again makes
  // the value from the field the one that is saved.
  m_Save->SetDiameter(d);
  m_Save->exec();
  // exec() runs its own event loop, in which the device can be deleted. DeviceDeleting has then
  // already cleared m_Device and closed this window, so accept() is left out.
  if (m_Device) accept();
}

// Only notes that a scan arrived; RefreshStatus draws it. Calls of RefreshStatus for other reasons
// leave the scan curve alone.
void TIrradCalFrm::NewData(void*, int32_t) {
  if (!isVisible()) return;
  m_NewScan = true;
  RefreshStatus();
}

void TIrradCalFrm::DeviceParametersChanged(void*, int32_t) { ShowEditedSettings(); }

void TIrradCalFrm::DarkOrReferenceChanged(void*) { RefreshStatus(); }

// Builds the labels and the save button from the present state alone, so it can be called at any
// time and as often as needed.
void TIrradCalFrm::RefreshStatus() {
  if (!m_Device) return;
  const PlugSpectrumType& record = m_Device->m_Spectrum;
  const int first = m_Device->m_ActiveConfig.m_StartPixel, stop = m_Device->m_ActiveConfig.m_StopPixel;
  // The stop pixel is included, and the walk ends early at the shorter of the two arrays: pixels
  // 10 to 20 with only 15 values give the five points 10 to 14.
  auto curve = [&](const std::vector<double>& values) {
    QList<QPointF> points;
    for (int p = first; p <= stop && size_t(p) < values.size() && size_t(p) < record.Wavelength.size(); ++p)
      points.append({record.Wavelength[size_t(p)], values[size_t(p)]});
    return points;
  };
  if (m_NewScan) {
    m_NewScan = false;
    // The newest scan is the last of the ScanCount valid ones, Scans[2] for a count of 3; the
    // array may be longer. A count of 0 has to be excluded, as there is no scan before it.
    if (m_Calibrating && record.ScanCount > 0 && record.Scans.size() >= record.ScanCount) {
      Series1->setColor(ColourOfWindowsValue(m_Device->LineColor));
      Series1->replace(curve(record.Scans[record.ScanCount - 1]));
    }
  }
  bool ready = true;
  const QString red = "color: red";
  if (m_Irrad.LampValid()) {
    CalLampValidLbl->setText(tr("Calibration lamp data valid"));
    CalLampValidLbl->setStyleSheet({});
  } else {
    CalLampValidLbl->setText(tr("Please load calibration lamp data"));
    CalLampValidLbl->setStyleSheet(red);
    ready = false;
  }
  if (m_Device->DarkState() == kDarkSaved) {
    // Drawn only while calibrating, when the vertical axis stands for counts; the label and the
    // ready flag are updated either way.
    if (m_Calibrating) Series2->replace(curve(record.Dark));
    DarkOkLbl->setText(tr("Dark spectrum OK"));
    DarkOkLbl->setStyleSheet({});
  } else {
    DarkOkLbl->setText(tr("Please update your DARK spectrum"));
    DarkOkLbl->setStyleSheet(red);
    ready = false;
  }
  if (m_Device->ReferenceState() == kReferenceMeasured) {
    if (m_Calibrating) Series4->replace(curve(record.Reference));
    RefOkLbl->setText(tr("Reference spectrum OK"));
    RefOkLbl->setStyleSheet({});
  } else {
    RefOkLbl->setText(tr("Please update your REFERENCE spectrum"));
    RefOkLbl->setStyleSheet(red);
    ready = false;
  }
  SaveCalButton->setEnabled(ready);
}

// Writing the location and unsubscribing both need the device, so the pointer is cleared last. A
// repeated call does nothing, which lets done(), DeviceDeleting and the destructor each call it.
void TIrradCalFrm::Unbind(bool saveLocation) {
  if (!m_Device) return;
  if (saveLocation) WriteLampLocation();
  Subscribe(false);
  m_Device = nullptr;
  m_Irrad.SetDevice(nullptr);
}

// accept() and reject() both end here, so either way of closing saves the lamp location and
// releases the device.
void TIrradCalFrm::done(int result) {
  Unbind(true);
  QDialog::done(result);
}

// The windows opened from here close first, which ends their exec() loops. Unbind runs before
// reject(), so done() finds no device left and does not write the lamp location.
void TIrradCalFrm::DeviceDeleting(void*) {
  if (!m_Device) return;
  m_Save->DeviceDeleting();
  if (m_Lamp->isVisible()) m_Lamp->reject();
  Unbind(false);
  if (isVisible()) reject();
}

}  // namespace lumetra8
