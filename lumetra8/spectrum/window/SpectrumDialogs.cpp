/*
 * Builds three modal dialogs in code from number fields, labels and check boxes, with one helper
 * for the fields and one for the OK and Cancel buttons. The preset and export dialogs fill their
 * controls when shown, while the integral dialog is filled through its setters. On OK each dialog
 * takes up typed numbers, checks that its ranges are in order, and closes only if they are. The
 * preset dialog then stores into its Model; the other two leave it to the caller to read the
 * values.
 */
#include "spectrum/window/SpectrumDialogs.h"

#include "SharedSource/NumberFields.h"
#include "SharedSource/RangeFields.h"
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace lumetra8 {

namespace {
// Decimals are set before the range because QDoubleSpinBox rounds its limits and values to them. A
// value set later outside lo to hi is clamped to the nearer limit.
QDoubleSpinBox* Spin(QWidget* parent, const char* name, int decimals, double step, double lo, double hi) {
  auto* spin = NewNumberField(parent);
  spin->setObjectName(name);
  spin->setDecimals(decimals);
  spin->setSingleStep(step);
  spin->setRange(lo, hi);
  return spin;
}

// QDialog::accept is virtual, so the OK button reaches the accept override of the dialog passed
// in, with its range check. Cancel goes straight to reject and skips that check.
QDialogButtonBox* OkCancel(QDialog* dialog) {
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
  buttons->button(QDialogButtonBox::Ok)->setObjectName("OKButton");
  buttons->button(QDialogButtonBox::Cancel)->setObjectName("CancelButton");
  QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  return buttons;
}
}  // namespace

// ---- preset scales ------------------------------------------------------------------------------------

TPresetScaleSetting::TPresetScaleSetting(QWidget* parent) : QDialog(parent) {
  setObjectName("PresetScaleSetting");
  setWindowTitle(tr("Change Graph Preset Scale"));
  auto* form = new QFormLayout(this);
  m_Preset = new QLabel(this);
  form->addRow(m_Preset);
  // One decimal means a shown value is rounded: 12500.04 appears, and is accepted, as 12500.0. The
  // x fields start at 0, while the y fields also take negative values.
  XMinEdit = Spin(this, "XMinEdit", 1, 0.1, 0, 1e7);
  XMaxEdit = Spin(this, "XMaxEdit", 1, 0.1, 0, 1e7);
  YMinEdit = Spin(this, "YMinEdit", 1, 0.1, -1e9, 1e9);
  YMaxEdit = Spin(this, "YMaxEdit", 1, 0.1, -1e9, 1e9);
  // Created without text, since showEvent chooses wavelength or wavenumber wording from the model.
  m_XMinLabel = new QLabel(this);
  m_XMaxLabel = new QLabel(this);
  form->addRow(m_XMinLabel, XMinEdit);
  form->addRow(m_XMaxLabel, XMaxEdit);
  form->addRow(tr("Y - Min"), YMinEdit);
  form->addRow(tr("Y - Max"), YMaxEdit);
  form->addRow(OkCancel(this));
}

// Model has to be set up before the dialog is shown: name, axis and range are read from it here.
// Refilling on show also replaces edits left over from a cancelled round.
void TPresetScaleSetting::showEvent(QShowEvent* event) {
  m_Preset->setText(tr("Preset settings: ") + QString::fromStdString(Model.PresetName));
  m_XMinLabel->setText(Model.WavenumberAxis ? tr("WaveNumber - Min (cm-1)") : tr("WaveLength - Min (nm)"));
  m_XMaxLabel->setText(Model.WavenumberAxis ? tr("WaveNumber - Max (cm-1)") : tr("WaveLength - Max (nm)"));
  const TPresetEdits e = Model.EditsOnShow();
  XMinEdit->setValue(e.LowX);
  XMaxEdit->setValue(e.HighX);
  YMinEdit->setValue(e.LowY);
  YMaxEdit->setValue(e.HighY);
  QDialog::showEvent(event);
}

void TPresetScaleSetting::accept() {
  // Typed numbers are taken up first, so that the check and the values read after it agree.
  TakeTypedNumbers(this);
  // An axis whose ends meet or cross shows nothing: the preset keeps what it had.
  if (!RangesInOrder({{{}, m_XMinLabel->text(), XMinEdit, m_XMaxLabel->text(), XMaxEdit, TRangeEnds::Apart},
                      {{}, tr("Y - Min"), YMinEdit, tr("Y - Max"), YMaxEdit, TRangeEnds::Apart}}))
    return;
  // The values go in as shown, in the order low x, high x, low y, high y. Model.Accept does the
  // conversion to nm, so converting here as well would apply it twice.
  Model.Accept({XMinEdit->value(), XMaxEdit->value(), YMinEdit->value(), YMaxEdit->value()});
  QDialog::accept();
}

// ---- integral and average ------------------------------------------------------------------------------

TIntegralInputFrm::TIntegralInputFrm(QWidget* parent) : QDialog(parent) {
  setObjectName("IntegralInputFrm");
  auto* layout = new QVBoxLayout(this);
  m_Axis = new QLabel(tr("Wavelength [nm]"), this);
  m_Axis->setObjectName("AxisLabel");
  layout->addWidget(m_Axis);
  auto* range = new QHBoxLayout;
  // Unlike the preset x fields these accept negative positions; the axis label can be changed by
  // the caller, so the field is not tied to wavelengths.
  m_Start = Spin(this, "StartEdit", 1, 0.1, -1e7, 1e7);
  m_Stop = Spin(this, "StopEdit", 1, 0.1, -1e7, 1e7);
  range->addWidget(m_Start);
  range->addWidget(new QLabel(tr("to"), this));
  range->addWidget(m_Stop);
  layout->addLayout(range);
  auto* factor = new QHBoxLayout;
  m_FactorLabel = new QLabel(tr("Multiply with"), this);
  // Four decimals, so a factor below 0.00005 in size is rounded to 0.
  m_Factor = Spin(this, "FactorEdit", 4, 0.0001, -1e9, 1e9);
  factor->addWidget(m_FactorLabel);
  factor->addWidget(m_Factor);
  layout->addLayout(factor);
  layout->addWidget(OkCancel(this));
  // Comes last because it touches the factor field and its label, which must exist by then.
  SetIntegralMode(true);
}

// Average mode merely hides the factor; its value stays in the field and GetFactor still returns
// it.
void TIntegralInputFrm::SetIntegralMode(bool integral) {
  m_Factor->setVisible(integral);
  m_FactorLabel->setVisible(integral);
  setWindowTitle(integral ? tr("Integral settings") : tr("Average settings"));
}

void TIntegralInputFrm::SetAxisLabel(const QString& text) { m_Axis->setText(text); }

// Returning without calling QDialog::accept leaves the dialog open with the user's entries.
void TIntegralInputFrm::accept() {
  TakeTypedNumbers(this);
  // A band of one point is an average there; one running backwards is no band.
  if (!RangesInOrder({{m_Axis->text(), tr("From"), m_Start, tr("To"), m_Stop}})) return;
  QDialog::accept();
}
double TIntegralInputFrm::GetStart() const { return m_Start->value(); }
double TIntegralInputFrm::GetStop() const { return m_Stop->value(); }
double TIntegralInputFrm::GetFactor() const { return m_Factor->value(); }
void TIntegralInputFrm::SetStart(double v) { m_Start->setValue(v); }
void TIntegralInputFrm::SetStop(double v) { m_Stop->setValue(v); }
void TIntegralInputFrm::SetFactor(double v) { m_Factor->setValue(v); }

// ---- export settings ----------------------------------------------------------------------------------

TExportSettingsFrm::TExportSettingsFrm(QWidget* parent) : QDialog(parent) {
  setObjectName("ExportSettingsFrm");
  setWindowTitle(tr("Export Settings (for Wavenumber Axis)"));
  auto* form = new QFormLayout(this);
  m_Ascii = new QCheckBox(tr("Save to ASCII in Equidistant Format"), this);
  m_Ascii->setObjectName("AsciiEquidistantCheck");
  m_Start = Spin(this, "StartWavenumberEdit", 2, 1, 0, 1e6);
  m_Stop = Spin(this, "StopWavenumberEdit", 2, 1, 0, 1e6);
  // The lower limit of 0.01 rules out a zero or negative spacing. The upper limit of 100 is also
  // the record's default interval.
  m_Interval = Spin(this, "IntervalEdit", 2, 0.01, 0.01, 100);
  m_Jcamp = new QCheckBox(tr("Save to JCAMP-DX in Equidistant Format"), this);
  m_Jcamp->setObjectName("JcampEquidistantCheck");
  m_Spc = new QCheckBox(tr("Save to GRAMS-SPC in Equidistant Format"), this);
  m_Spc->setObjectName("SpcEquidistantCheck");
  form->addRow(m_Ascii);
  form->addRow(tr("Start Wavenumber [cm-1]"), m_Start);
  form->addRow(tr("Stop Wavenumber [cm-1]"), m_Stop);
  form->addRow(tr("Distance between Data Points [cm-1]"), m_Interval);
  form->addRow(m_Jcamp);
  form->addRow(m_Spc);
  form->addRow(OkCancel(this));
}

void TExportSettingsFrm::ShowRecord() {
  // Read through a reference at the moment of the call, so changes made elsewhere since the last
  // showing appear.
  const TExportSettings& s = SharedExportSettings();
  m_Ascii->setChecked(s.AsciiEquidistant);
  m_Start->setValue(s.StartWavenumber);
  m_Stop->setValue(s.StopWavenumber);
  m_Interval->setValue(s.Interval);
  m_Jcamp->setChecked(s.JcampEquidistant);
  m_Spc->setChecked(s.SpcEquidistant);
}

void TExportSettingsFrm::showEvent(QShowEvent* event) {
  // Filled before the base class handles the event; unsaved entries from an earlier showing are
  // overwritten by the record.
  ShowRecord();
  QDialog::showEvent(event);
}

// Accepting closes the dialog but does not touch the shared record: the caller has to fetch
// Values() and store them.
void TExportSettingsFrm::accept() {
  TakeTypedNumbers(this);
  if (!RangesInOrder({{{}, tr("Start Wavenumber [cm-1]"), m_Start, tr("Stop Wavenumber [cm-1]"), m_Stop}})) return;
  QDialog::accept();
}

TExportSettings TExportSettingsFrm::Values() const {
  // The order must follow the fields of TExportSettings. The last two are both bool, so exchanging
  // them would still compile and would swap the JCAMP-DX and SPC settings.
  return {m_Ascii->isChecked(),
          static_cast<float>(m_Start->value()),
          static_cast<float>(m_Stop->value()),
          static_cast<float>(m_Interval->value()),
          m_Jcamp->isChecked(),
          m_Spc->isChecked()};
}

}  // namespace lumetra8
