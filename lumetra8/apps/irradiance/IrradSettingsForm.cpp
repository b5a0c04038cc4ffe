/*
 * Builds the settings dialog page by page and keeps its controls and one TIrradSettings in step. A
 * change in a control runs ReadControls, which copies the controls into the state, lets the state
 * apply its group rules and then calls WriteControls to show the result. The m_Writing flag stops
 * the signals of that second step from starting the cycle again. Showing the dialog loads the
 * state from the settings file, and OK checks the ranges, warns about colour and saves. The output
 * file is kept apart from that state and is not written to the settings file.
 */
#include "apps/irradiance/IrradSettingsForm.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "SharedSource/DebugLog.h"
#include "SharedSource/NumberFields.h"
#include "SharedSource/RangeFields.h"
#include "SharedSource/UserMessages.h"
#include "apps/irradiance/IrradDialogs.h"
#include "devices/ProgramServices.h"

namespace lumetra8::irradiance {

namespace {

constexpr double kMaxWavelength = 5000;  // nm, beyond every spectrometer
constexpr double kMaxDistance = 100000;  // m
// For example, the start field of id 43 carries tag 43 and its end field 143.
constexpr int kRangeToTag = 100;         // the end spin edit of id n carries n + 100

// The length is passed along, so the text does not have to end in a zero byte.
QString Unit(int id) { return QString::fromUtf8(ParameterUnit(id).data(), qsizetype(ParameterUnit(id).size())); }
QString Name(int id) { return QString::fromUtf8(ParameterName(id).data(), qsizetype(ParameterName(id).size())); }
// A parameter without a unit keeps the bare caption, with no empty brackets after it.
QString WithUnit(const QString& caption, int id) {
  return Unit(id).isEmpty() ? caption : caption + " [" + Unit(id) + "]";
}

}  // namespace

// The pages create the controls that ReadControls and WriteControls use without a null check, so
// all five have to be built before either may run.
Tirradsettingsform::Tirradsettingsform(QWidget* parent) : QDialog(parent) {
  setObjectName("irradsettingsform");
  setWindowTitle(tr("Irradiance Settings"));
  auto* layout = new QVBoxLayout(this);
  auto* pages = new QTabWidget;
  pages->setObjectName("Pages");
  pages->addTab(BuildColorimetryPage(), tr("Colorimetry"));
  pages->addTab(BuildRadiometryPage(), tr("Radiometry"));
  pages->addTab(BuildPhotometryPage(), tr("Photometry"));
  pages->addTab(BuildPeakPage(), tr("Peak Measurement"));
  pages->addTab(BuildOutputPage(), tr("Output File"));
  layout->addWidget(pages);
  auto* buttons = new QDialogButtonBox;
  QPushButton* ok = buttons->addButton(QDialogButtonBox::Ok);
  ok->setObjectName("okBtn");
  QPushButton* cancel = buttons->addButton(QDialogButtonBox::Cancel);
  cancel->setObjectName("cancelBtn");
  // okBtnClick also returns false when the dialog was destroyed while a message was open, so
  // accept is not called on an object that is gone.
  connect(ok, &QPushButton::clicked, this, [this] {
    if (okBtnClick()) accept();
  });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  layout->addWidget(buttons);
}

// Files the box under its id in m_Checks, where ReadControls and WriteControls find it. For
// kRenderingFirst and kQualityFirst this box is the switch of the whole group, not its item Ra or
// Qa.
QCheckBox* Tirradsettingsform::ParameterCheck(int id, const QString& caption) {
  auto* box = new QCheckBox(caption);
  box->setObjectName("chk" + QString::number(id));
  box->setProperty("tag", id);
  m_Checks[size_t(id)] = box;
  connect(box, &QCheckBox::toggled, this, [this] { ReadControls(); });
  return box;
}

// The number of decimals also picks the upper limit: fields with one decimal are wavelengths, the
// others distance or geometry.
QDoubleSpinBox* Tirradsettingsform::Spin(const QString& name, int decimals, double value) {
  auto* spin = NewNumberField();
  spin->setObjectName(name);
  spin->setDecimals(decimals);
  spin->setSingleStep(0.1);
  spin->setRange(0, decimals == 1 ? kMaxWavelength : kMaxDistance);
  // Set after the decimals and the range, because the spin box rounds and clamps to those in
  // force. It is also set before the signal is connected: ReadControls would otherwise run while
  // controls of later pages are still null.
  spin->setValue(value);
  connect(spin, &QDoubleSpinBox::valueChanged, this, [this] { ReadControls(); });
  return spin;
}

QWidget* Tirradsettingsform::BuildColorimetryPage() {
  auto* page = new QWidget;
  auto* grid = new QGridLayout(page);
  const struct {
    int Id;
    const char* Caption;
  } boxes[] = {{0, "x"},
               {1, "y"},
               {2, "z"},
               {3, "X"},
               {4, "Y"},
               {5, "Z"},
               {6, "u"},
               {7, "v"},
               {8, QT_TR_NOOP("Color Temperature")},
               {40, QT_TR_NOOP("Dominant Wavelength")},
               {41, QT_TR_NOOP("Complementary Dominant Wavelength")},
               {42, QT_TR_NOOP("Purity")}};
  int row = 0;
  for (const auto& b : boxes) {
    // Fills the first column from top to bottom, then the second: "u" is the seventh box, so row
    // is 6 and it lands in grid row 0, column 1. The twelve boxes take up grid rows 0 to 5, which
    // leaves row 6 free for the rendering switch.
    grid->addWidget(ParameterCheck(b.Id, tr(b.Caption)), row % 6, row / 6);
    ++row;
  }
  grid->addWidget(ParameterCheck(kRenderingFirst, tr("Color Rendering Index")), 6, 0);
  m_RenderingGroup = new QGroupBox(tr("Select Rendering Index"));
  m_RenderingGroup->setObjectName("SelectRenderingIndex");
  auto* cri = new QGridLayout(m_RenderingGroup);
  for (int k = 0; k < kRenderingItems; ++k) {
    auto* item = new QCheckBox(k == 0 ? QStringLiteral("Ra") : "R" + QString::number(k));
    item->setObjectName("RenderingItem" + QString::number(k));
    m_RenderingItems[size_t(k)] = item;
    connect(item, &QCheckBox::toggled, this, [this] { ReadControls(); });
    cri->addWidget(item, k / 5, k % 5);
  }
  // Matches the initial state, in which the group is unchecked; WriteControls enables it once the
  // state says so.
  m_RenderingGroup->setEnabled(false);
  grid->addWidget(m_RenderingGroup, 7, 0, 1, 2);
  grid->addWidget(ParameterCheck(kQualityFirst, tr("Color Quality Scale")), 8, 0);
  m_QualityGroup = new QGroupBox(tr("Select Quality Index"));
  m_QualityGroup->setObjectName("SelectQualityIndex");
  auto* cqs = new QGridLayout(m_QualityGroup);
  for (int k = 0; k < kQualityItems; ++k) {
    auto* item = new QCheckBox(k == 0 ? QStringLiteral("Qa") : "Q" + QString::number(k));
    item->setObjectName("QualityItem" + QString::number(k));
    m_QualityItems[size_t(k)] = item;
    connect(item, &QCheckBox::toggled, this, [this] { ReadControls(); });
    cqs->addWidget(item, k / 6, k % 6);
  }
  m_QualityGroup->setEnabled(false);
  grid->addWidget(m_QualityGroup, 9, 0, 1, 2);
  auto* observer = new QGroupBox(tr("CIE Standard Observer"));
  observer->setObjectName("Observer");
  auto* observerLayout = new QVBoxLayout(observer);
  m_Observer2 = new QRadioButton(tr("2  degrees"));
  m_Observer2->setObjectName("Observer2");
  m_Observer10 = new QRadioButton(tr("10 degrees"));
  m_Observer10->setObjectName("Observer10");
  // Checked before the signals are connected below, since ReadControls needs the fields of the
  // other pages, which do not exist yet.
  m_Observer2->setChecked(true);
  for (QRadioButton* b : {m_Observer2, m_Observer10}) {
    observerLayout->addWidget(b);
    connect(b, &QRadioButton::toggled, this, [this] { ReadControls(); });
  }
  grid->addWidget(observer, 0, 2, 4, 1);
  grid->setRowStretch(10, 1);
  return page;
}

QWidget* Tirradsettingsform::BuildRadiometryPage() {
  auto* page = new QWidget;
  auto* grid = new QGridLayout(page);
  grid->addWidget(new QLabel(tr("From [nm]")), 0, 1);
  grid->addWidget(new QLabel(tr("To [nm]")), 0, 2);
  // Only these ids get range fields of their own. The other entries of m_From and m_To stay null,
  // which is why each loop over all ids tests them first.
  for (int id = kRadiometricFirst; id <= kRadiometricLast; ++id) {
    const QString caption = id == kRadiometricFirst ? tr("Radiant Flux (Power Emitted)") : Name(id);
    // Row 0 holds the column headings, so the first id goes to row 1.
    const int row = id - kRadiometricFirst + 1;
    grid->addWidget(ParameterCheck(id, WithUnit(caption, id)), row, 0);
    m_From[size_t(id)] = Spin("sefrom" + QString::number(id), 1, 0);
    m_From[size_t(id)]->setProperty("tag", id);
    m_To[size_t(id)] = Spin("seto" + QString::number(id), 1, 0);
    m_To[size_t(id)]->setProperty("tag", id + kRangeToTag);
    grid->addWidget(m_From[size_t(id)], row, 1);
    grid->addWidget(m_To[size_t(id)], row, 2);
  }
  // The first row below the parameters: the last of them sits one row higher, at kRadiometricLast
  // - kRadiometricFirst + 1.
  const int row = kRadiometricLast - kRadiometricFirst + 2;
  m_RadDistance = Spin("RadDistance", 3, kDefaultDistance);
  m_RadGeometry = Spin("RadGeometry", 3, kDefaultGeometry);
  grid->addWidget(new QLabel(tr("Distance [m]")), row, 0);
  grid->addWidget(m_RadDistance, row, 1);
  grid->addWidget(new QLabel(tr("Geometry [sr]")), row + 1, 0);
  grid->addWidget(m_RadGeometry, row + 1, 1);
  return page;
}

QWidget* Tirradsettingsform::BuildPhotometryPage() {
  auto* page = new QWidget;
  auto* grid = new QGridLayout(page);
  for (int id = kPhotometricFirst; id <= kPhotometricLast; ++id)
    grid->addWidget(ParameterCheck(id, WithUnit(Name(id), id)), id - kPhotometricFirst, 0);
  const int row = kPhotometricLast - kPhotometricFirst + 1;
  // One distance and one geometry serve all photometric parameters, and they are independent of
  // the pair on the radiometry page.
  m_PhotDistance = Spin("PhotDistance", 3, kDefaultDistance);
  m_PhotGeometry = Spin("PhotGeometry", 3, kDefaultGeometry);
  grid->addWidget(new QLabel(tr("Distance [m]")), row, 0);
  grid->addWidget(m_PhotDistance, row, 1);
  grid->addWidget(new QLabel(tr("Geometry [sr]")), row + 1, 0);
  grid->addWidget(m_PhotGeometry, row + 1, 1);
  grid->setRowStretch(row + 2, 1);
  return page;
}

QWidget* Tirradsettingsform::BuildPeakPage() {
  auto* page = new QWidget;
  auto* grid = new QGridLayout(page);
  for (int id = kPeakFirst; id <= kPeakLast; ++id) {
    QCheckBox* box = ParameterCheck(id, WithUnit(Name(id), id));
    // The box is created and placed even for the id that is hidden below, so its entry in m_Checks
    // is filled like the others.
    grid->addWidget(box, id - kPeakFirst, 0);
    // The seventh output has no use of its own: never offered.
    if (id == kAmplitudeAtCentroid) box->hide();
  }
  const int row = kPeakLast - kPeakFirst + 1;
  // One range for all peak parameters, kept in PeakFrom and PeakTo and not in the Start and End
  // entries of the ids.
  m_PeakFrom = Spin("PeakFrom", 1, 0);
  m_PeakTo = Spin("PeakTo", 1, 0);
  grid->addWidget(new QLabel(tr("From [nm]")), row, 0);
  grid->addWidget(m_PeakFrom, row, 1);
  grid->addWidget(new QLabel(tr("To [nm]")), row + 1, 0);
  grid->addWidget(m_PeakTo, row + 1, 1);
  grid->setRowStretch(row + 2, 1);
  return page;
}

QWidget* Tirradsettingsform::BuildOutputPage() {
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);
  layout->addWidget(new QLabel(tr("Values file")));
  m_OutputEdit = new QLineEdit;
  m_OutputEdit->setObjectName("OutputFileEdit");
  // The path changes only through SetOutputFile, so the text shown and m_OutputFile stay the same.
  m_OutputEdit->setReadOnly(true);
  m_OutputEdit->setMinimumWidth(360);
  layout->addWidget(m_OutputEdit);
  auto* change = new QPushButton(tr("Change Output File..."));
  change->setObjectName("ChangeOutputBtn");
  connect(change, &QPushButton::clicked, this, &Tirradsettingsform::ChangeOutputBtnClick);
  layout->addWidget(change, 0, Qt::AlignLeft);
  layout->addStretch(1);
  return page;
}

// ---- state ------------------------------------------------------------------------------------------

void Tirradsettingsform::ReadControls() {
  // The setChecked and setValue calls in WriteControls emit the signals that lead here. Without
  // this return a half-updated dialog would be read back and overwrite the state being shown.
  if (m_Writing) return;
  for (int id = 0; id < kIrradParameterCount; ++id) {
    // Skips both groups in one range. The box stored at kRenderingFirst is the group's switch, so
    // copying it here would turn Ra on whenever the group is checked.
    if (InRange(id, kRenderingFirst, kQualityLast)) continue;  // the groups decide these
    if (QCheckBox* box = m_Checks[size_t(id)]) m_Settings.InUse[size_t(id)] = box->isChecked();
    if (QDoubleSpinBox* from = m_From[size_t(id)]) m_Settings.Start[size_t(id)] = from->value();
    if (QDoubleSpinBox* to = m_To[size_t(id)]) m_Settings.End[size_t(id)] = to->value();
  }
  // The switch has to be passed before the items, because SetRenderingItem ignores them while the
  // group is unchecked. With R3 ticked and the group just unticked, the first call clears all its
  // indexes, the item calls do nothing, and WriteControls then unticks R3 and disables the group.
  m_Settings.SetRenderingChecked(m_Checks[kRenderingFirst]->isChecked());
  for (int k = 0; k < kRenderingItems; ++k) m_Settings.SetRenderingItem(k, m_RenderingItems[size_t(k)]->isChecked());
  m_Settings.SetQualityChecked(m_Checks[kQualityFirst]->isChecked());
  for (int k = 0; k < kQualityItems; ++k) m_Settings.SetQualityItem(k, m_QualityItems[size_t(k)]->isChecked());
  m_Settings.Observer = m_Observer10->isChecked() ? 1 : 0;
  m_Settings.RadDistance = m_RadDistance->value();
  m_Settings.RadGeometry = m_RadGeometry->value();
  m_Settings.PhotDistance = m_PhotDistance->value();
  m_Settings.PhotGeometry = m_PhotGeometry->value();
  m_Settings.PeakFrom = m_PeakFrom->value();
  m_Settings.PeakTo = m_PeakTo->value();
  // An unchecked group loses its items and is disabled.
  WriteControls();
}

void Tirradsettingsform::WriteControls() {
  // Stays set until the last control is written, so the controls may disagree with the state in
  // between.
  m_Writing = true;
  for (int id = 0; id < kIrradParameterCount; ++id) {
    if (QCheckBox* box = m_Checks[size_t(id)]; box && !InRange(id, kRenderingFirst, kQualityLast))
      box->setChecked(m_Settings.InUse[size_t(id)]);
    // The field rounds to its one decimal: 380.27 from the file shows as 380.3, and 380.3 is what
    // the next ReadControls puts into the state and OK saves.
    if (QDoubleSpinBox* from = m_From[size_t(id)]) from->setValue(m_Settings.Start[size_t(id)]);
    if (QDoubleSpinBox* to = m_To[size_t(id)]) to->setValue(m_Settings.End[size_t(id)]);
  }
  m_Checks[kRenderingFirst]->setChecked(m_Settings.RenderingChecked);
  m_RenderingGroup->setEnabled(m_Settings.RenderingChecked);
  for (int k = 0; k < kRenderingItems; ++k)
    m_RenderingItems[size_t(k)]->setChecked(m_Settings.InUse[size_t(kRenderingFirst + k)]);
  m_Checks[kQualityFirst]->setChecked(m_Settings.QualityChecked);
  m_QualityGroup->setEnabled(m_Settings.QualityChecked);
  for (int k = 0; k < kQualityItems; ++k)
    m_QualityItems[size_t(k)]->setChecked(m_Settings.InUse[size_t(kQualityFirst + k)]);
  (m_Settings.Observer == 1 ? m_Observer10 : m_Observer2)->setChecked(true);
  m_RadDistance->setValue(m_Settings.RadDistance);
  m_RadGeometry->setValue(m_Settings.RadGeometry);
  m_PhotDistance->setValue(m_Settings.PhotDistance);
  m_PhotGeometry->setValue(m_Settings.PhotGeometry);
  m_PeakFrom->setValue(m_Settings.PeakFrom);
  m_PeakTo->setValue(m_Settings.PeakTo);
  m_OutputEdit->setText(m_OutputFile);
  m_Writing = false;
}

void Tirradsettingsform::showEvent(QShowEvent* event) {
  // The settings file and the device have to be set before the dialog is shown, since both are
  // used here. Loading at each showing also drops edits that were left behind by Cancel.
  if (m_Device.Set)
    setWindowTitle(tr("Irradiance settings for device") + " " + QString::fromStdString(m_Device.FriendlyName));
  LoadSettings();
  QDialog::showEvent(event);
}

void Tirradsettingsform::LoadSettings() {
  // Without a device the range defaults are 0, as W1 and W2 then describe nothing.
  const double w1 = m_Device.Set ? m_Device.W1 : 0, w2 = m_Device.Set ? m_Device.W2 : 0;
  m_Settings = TIrradSettings{};
  m_Settings.Load(m_SettingsFile, w1, w2);
  // Runs with m_Writing set, so showing the loaded values does not pass them back through
  // ReadControls.
  WriteControls();
}

void Tirradsettingsform::SetOutputFile(const QString& file) {
  m_OutputFile = file;
  m_OutputEdit->setText(file);
}

void Tirradsettingsform::SetOutputFolder(const QString& folder) {
  // The two parts are joined as they are, so the folder has to end in a separator: "D:/b/" with
  // the file "C:/a/v.txt" gives "D:/b/v.txt".
  SetOutputFile(m_OutputFile.isEmpty() ? folder : folder + QFileInfo(m_OutputFile).fileName());
}

// Leaves out the ranges of parameters that are off, so a reversed range nobody uses cannot block
// OK. Each entry carries its captions and its two fields for the check in okBtnClick.
std::vector<TFieldRange> Tirradsettingsform::RangesInUse() const {
  std::vector<TFieldRange> ranges;
  for (int id = kRadiometricFirst; id <= kRadiometricLast; ++id)
    if (m_Settings.InUse[size_t(id)])
      ranges.push_back(
          {m_Checks[size_t(id)]->text(), tr("From [nm]"), m_From[size_t(id)], tr("To [nm]"), m_To[size_t(id)]});
  bool peak = false;
  // All peak parameters share one pair of fields, so one entry is enough however many are in use.
  // The hidden parameter does not count, as Save never stores it as in use.
  for (int id = kPeakFirst; id <= kPeakLast; ++id)
    peak = peak || (id != kAmplitudeAtCentroid && m_Settings.InUse[size_t(id)]);
  if (peak) ranges.push_back({tr("Peak Measurement"), tr("From [nm]"), m_PeakFrom, tr("To [nm]"), m_PeakTo});
  return ranges;
}

bool Tirradsettingsform::okBtnClick() {
  // Comes before ReadControls, so that the state is read after typed numbers have been taken over.
  TakeTypedNumbers(this);
  WriteDebugLog("USER ACTION: IRRADIANCE SETTINGS OK");
  ReadControls();
  // The file keeps the ranges of the parameters in use: one out of order keeps the dialog open, the file
  // as it was.
  if (!RangesInOrder(RangesInUse())) return false;
  // A message box runs its own event loop, in which the dialog may be destroyed. The pointer turns
  // null in that case, so it is tested after a message before a member is used again.
  QPointer<Tirradsettingsform> self(this);
  // Only a warning: the save goes on afterwards. With no device set the range is 0 to 0, so a
  // colour parameter in use brings it up as well.
  if (m_Settings.NeedsRangeWarning(m_Device.W1, m_Device.W2)) {
    const std::string text = tr("This wavelength range is not optimal for color measurements").toStdString();
    if (HasProgramServices())
      ProgramServices().AskUser(text, TMsgDlgType::Warning, mbOK);
    else
      ShowUserMessage(text);
    if (!self) return false;
  }
  std::string error, told;
  const bool saved = m_Settings.Save(m_SettingsFile, m_Device.Id, m_Device.Serial, &error, &told);
  // Shown whether or not the save succeeded, because Save may set a damaged file aside and still
  // fail afterwards.
  if (!told.empty()) {
    ShowUserMessage(told);
    if (!self) return false;
  }
  if (!saved) {
    ShowUserMessage("The irradiance settings could not be saved to " + m_SettingsFile.string() + ": " + error);
    return false;
  }
  return true;
}

void Tirradsettingsform::ChangeOutputBtnClick() {
  QPointer<Tirradsettingsform> self(this);
  // The present output file supplies the folder and the name the file dialog starts with.
  const QFileInfo current(m_OutputFile);
  const QString file = AskFileName(IrradDialogs().FileDialog, this,
                                   {.Mode = TFileDialogMode::Save,
                                    .Title = tr("Output File"),
                                    .Folder = current.absolutePath(),
                                    .Filter = tr("Text files (*.txt);;All files (*)"),
                                    .FileName = current.fileName()});
  // An empty name leaves the output file as it was. The dialog's own survival is tested first,
  // because SetOutputFile touches its members.
  if (!self || file.isEmpty()) return;
  // Takes effect at once and does not wait for OK; Cancel does not bring the former file back.
  SetOutputFile(file);
}

}  // namespace lumetra8::irradiance
