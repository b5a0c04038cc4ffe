/*
 * Holds the colour settings twice, as the record m_Settings and as the dialog's controls, and
 * moves them between the two. Loading a session fills the record and then the controls; OK copies
 * the controls back into the record. Choosing an output file, a table file or a reference from the
 * table changes the record at once, without waiting for OK. The exports and the product table work
 * with the file names in the record. Dialogs opened from here run nested event loops, so code that
 * touches members afterwards first checks through a QPointer that the form still exists.
 */
#include "apps/colour/ColorSettingsForm.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include <fstream>
#include <system_error>

#include "SharedSource/DebugLog.h"
#include "SharedSource/NumberFields.h"
#include "SharedSource/NumberText.h"
#include "SharedSource/QtText.h"
#include "SharedSource/UserMessages.h"
#include "SharedSource/WallClock.h"
#include "SharedSource/XMLLib.h"
#include "apps/colour/CAcooreftableform.h"
#include "apps/colour/ColourDialogs.h"
#include "apps/colour/ColourExcelExport.h"
#include "apps/colour/ColourResultsFile.h"
#include "apps/colour/ColourWidgets.h"
#include "apps/colour/ProductColourTable.h"
#include "files/excel/ExcelAutomation.h"
#include "files/excel/ExcelShared.h"
#include "host/SessionFile.h"
#include "profile/UserProfile.h"

namespace lumetra8::colour {

namespace fs = std::filesystem;

namespace {

constexpr const char* kDefaultsFile = "New Experiment.ses.xml";
constexpr const char* kDefaultsRoot = "OSP_DEFAULT_APPLICATION_SETTINGS";
constexpr const char* kDefaultsPath = "plugin_default\\Color_default\\";
constexpr const char* kFormatError = "Error in file format!";
// Bounds all three reference fields: a* and b* may run from -1000 to 1000, L* from 0 to 1000.
constexpr double kReferenceLimit = 1000;

// The check boxes in id order: their names and captions.
const char* const kCheckNames[kColourParameterCount] = {"chkL", "chka", "chkb",  "chkBigx", "chkBigY", "chkBigZ",
                                                        "chkH", "chkC", "chkdE", "chkdL",   "chkda",   "chkdb"};

// The first line of a file, without its line end.
std::string FirstLine(const fs::path& file) {
  // Binary mode leaves a Windows line end's carriage return in the text on every platform, so it
  // is removed below. A file that cannot be opened gives an empty string, which then fails the
  // header check.
  std::ifstream in(file, std::ios::binary);
  std::string line;
  std::getline(in, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

QString WithExtension(const QString& file, const QString& extension) {
  // The leading dot is cut off for the comparison, since suffix() returns the text after the last
  // dot. With ".txt", "run.TXT" stays as it is, while "run" becomes "run.txt" and "run.csv"
  // becomes "run.csv.txt".
  return QFileInfo(file).suffix().compare(extension.mid(1), Qt::CaseInsensitive) == 0 ? file : file + extension;
}

QString FileNameOnly(const fs::path& file) { return QString::fromStdString(file.filename().string()); }

}  // namespace

Tcolorsettingsform::Tcolorsettingsform(const QString& dataFolder, QWidget* parent)
    : QDialog(parent), m_DataFolder(dataFolder) {
  setObjectName("colorsettingsform");
  setWindowTitle(tr("Color Settings"));
  // The controls must exist before the load below, which reads the check box and writes to every
  // field. The record gets its defaults in between, so that it is filled before the defaults file
  // is read over it.
  BuildControls();
  m_Settings = DefaultColorSettings(S(DefaultFolder()));
  const QString defaults = QDir(DefaultFolder()).filePath(kDefaultsFile);
  LoadColorSettings(TSessionLocation{.File = S(defaults), .Root = kDefaultsRoot, .Path = kDefaultsPath});
  m_Pages->setCurrentIndex(0);
}

QString Tcolorsettingsform::DefaultFolder() const {
  return m_DataFolder.isEmpty() ? QString::fromStdString(platform::SettingsDir().string()) : m_DataFolder;
}

void Tcolorsettingsform::BuildControls() {
  auto* layout = new QVBoxLayout(this);
  m_Pages = Named(new QTabWidget, "PageControl");
  layout->addWidget(m_Pages, 1);

  // L*a*b* chart parameters.
  auto* chart = Named(new QWidget, "labchartparamssheet");
  auto* chartLayout = new QHBoxLayout(chart);
  auto* grb = Named(new QGroupBox(tr("Colorimetric Parameters")), "grbColor");
  auto* grbLayout = new QGridLayout(grb);
  for (int id = 0; id < kColourParameterCount; ++id) {
    m_Check[size_t(id)] = Named(new QCheckBox(ColourParameterName(id)), kCheckNames[id]);
    m_Check[size_t(id)]->setProperty("tag", id);
    // Fills two columns of six rows, column by column: id 4 goes to row 4 of the first column, id
    // 9 to row 3 of the second.
    grbLayout->addWidget(m_Check[size_t(id)], id % 6, id / 6);
  }
  chartLayout->addWidget(grb);
  // Each button's id in the group is its index, so the checked id is the very number that the
  // record stores as observer or illuminant.
  const auto radioGroup = [&](const char* name, const QString& caption, QButtonGroup*& group, int count,
                              const char* (*text)(int)) {
    auto* box = Named(new QGroupBox(caption), name);
    auto* boxLayout = new QVBoxLayout(box);
    group = new QButtonGroup(box);
    for (int i = 0; i < count; ++i) {
      auto* button = new QRadioButton(text(i));
      group->addButton(button, i);
      boxLayout->addWidget(button);
    }
    chartLayout->addWidget(box);
  };
  radioGroup("rgObserver", tr("CIE Standard Observer"), m_Observer, kObserverCount, &ObserverText);
  radioGroup("rgIlluminant", tr("Illuminant"), m_Illuminant, kIlluminantCount, &IlluminantText);
  m_Pages->addTab(chart, tr("L*a*b*Chart Parameters"));

  // Output file.
  auto* output = Named(new QWidget, "outputfilesheet");
  auto* outputLayout = new QVBoxLayout(output);
  m_OutputFilename = Named(new QLineEdit, "OutputFilename");
  m_OutputFilename->setReadOnly(true);
  outputLayout->addWidget(m_OutputFilename);
  auto* outputButtons = new QHBoxLayout;
  auto* change = Named(new QPushButton(tr("Change Output File...")), "ChangeOutputBtn");
  connect(change, &QPushButton::clicked, this, &Tcolorsettingsform::ChangeOutputBtnClick);
  auto* csv = Named(new QPushButton(tr("Export to CSV")), "ExportCSVBtn");
  connect(csv, &QPushButton::clicked, this, &Tcolorsettingsform::ExportCSVBtnClick);
  m_ExportExcel = Named(new QPushButton(tr("Export to Excel")), "ExportExcelBtn");
  connect(m_ExportExcel, &QPushButton::clicked, this, &Tcolorsettingsform::ExportExcelBtnClick);
  for (QPushButton* b : {change, csv, m_ExportExcel}) outputButtons->addWidget(b);
  outputLayout->addLayout(outputButtons);
  outputLayout->addStretch();
  m_Pages->addTab(output, tr("Select Output File"));

  // Reference colour.
  auto* reference = Named(new QWidget, "referencesheet");
  auto* refLayout = new QGridLayout(reference);
  auto* openDb = Named(new QPushButton(tr("...")), "OpenDBBTN");
  openDb->setToolTip(tr("Open Color Reference Table"));
  connect(openDb, &QPushButton::clicked, this, &Tcolorsettingsform::OpenDBBTNClick);
  m_PctFilename = Named(new QLineEdit, "PctFilename");
  m_PctFilename->setReadOnly(true);
  auto* select = Named(new QPushButton(tr("&Select")), "selectrefbtn");
  connect(select, &QPushButton::clicked, this, &Tcolorsettingsform::selectrefbtnClick);
  auto* add = Named(new QPushButton(tr("&Add")), "Addrefbtn");
  connect(add, &QPushButton::clicked, this, &Tcolorsettingsform::AddrefbtnClick);
  m_AddRef = Named(new QCheckBox(tr("Add New Reference Colors to DB when measuring")), "CheckBoxAddRef");
  m_PID = Named(new QLineEdit, "EditPID");
  refLayout->addWidget(m_PctFilename, 0, 0, 1, 3);
  refLayout->addWidget(openDb, 0, 3);
  refLayout->addWidget(new QLabel(tr("ProductID")), 1, 0);
  refLayout->addWidget(m_PID, 1, 1, 1, 2);
  const char* names[3] = {"EditLREF", "Editaref", "Editbref"};
  const char* labels[3] = {"LREF=", "aREF=", "bREF="};
  QDoubleSpinBox** spins[3] = {&m_LRef, &m_ARef, &m_BRef};
  for (int i = 0; i < 3; ++i) {
    auto* spin = Named(NewNumberField(), names[i]);
    spin->setDecimals(2);
    spin->setSingleStep(0.1);
    spin->setRange(i == 0 ? 0 : -kReferenceLimit, kReferenceLimit);
    // Their texts go into the product table as they are shown: no group separators.
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    spin->setLocale(locale);
    // Connected only after the range is set: the slot reads all three fields and paints the
    // swatch, and during this loop those members are not all assigned yet. A value change at this
    // point would reach a null pointer.
    connect(spin, &QDoubleSpinBox::valueChanged, this, &Tcolorsettingsform::EditLREFChange);
    *spins[i] = spin;
    refLayout->addWidget(new QLabel(tr(labels[i])), 2 + i, 0);
    refLayout->addWidget(spin, 2 + i, 1);
  }
  m_RefPanel = Named(new QLabel, "refpanel");
  m_RefPanel->setMinimumSize(80, 60);
  refLayout->addWidget(m_RefPanel, 2, 2, 3, 2);
  refLayout->addWidget(select, 5, 0);
  refLayout->addWidget(add, 5, 1);
  refLayout->addWidget(m_AddRef, 6, 0, 1, 4);
  m_Pages->addTab(reference, tr("Edit Reference Color"));

  auto* buttons = new QHBoxLayout;
  auto* ok = Named(new QPushButton(tr("OK")), "okbtn");
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &Tcolorsettingsform::okbtnClick);
  auto* cancel = Named(new QPushButton(tr("Cancel")), "BitBtn1");
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  buttons->addStretch();
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  layout->addLayout(buttons);
}

bool Tcolorsettingsform::AddToRefDB() const { return m_AddRef->isChecked(); }

void Tcolorsettingsform::SetDefaultColorSettings() { m_Settings = DefaultColorSettings(S(DefaultFolder())); }

// Takes just the reference colour and product id. The fields hold two decimals, so a record value
// of 52.347 becomes 52.35 once it has been through here.
void Tcolorsettingsform::RecordFromReferenceEdits() {
  m_Settings.LRef = m_LRef->value();
  m_Settings.aRef = m_ARef->value();
  m_Settings.bRef = m_BRef->value();
  m_Settings.ProductID = S(m_PID->text());
}

void Tcolorsettingsform::SaveColorSettings(const TSessionLocation& location, std::string_view window) {
  std::optional<TXMLLib> session = OpenSessionFile(location);
  if (!session) return;
  TXMLLib& xml = *session;
  // The reference fields can be edited without OK having been pressed, so they are copied into the
  // record before it is written. The other settings are saved as the record holds them.
  RecordFromReferenceEdits();
  WriteColorSettings(xml, location.Path, m_Settings,
                     {.AddToRefDB = m_AddRef->isChecked(), .SelectedDevice = m_Device ? m_Device->Serial() : ""});
  SaveSessionFile(xml, window);
}

void Tcolorsettingsform::LoadColorSettings(const TSessionLocation& location) {
  std::optional<TXMLLib> session = OpenSessionFile(location);
  if (!session) {
    // Only the record is reset here; the controls follow through ControlsFromRecord at the end,
    // which both branches share.
    SetDefaultColorSettings();
  } else {
    const TXMLLib& xml = *session;
    // The extras start from the check box's present state, and the box is set again only when the
    // read succeeds. The device serial that may be read along with them is not used here.
    TColourSessionExtras extras{.AddToRefDB = m_AddRef->isChecked(), .SelectedDevice = {}};
    if (ReadColorSettings(xml, location.Path, S(DefaultFolder()), m_Settings, extras))
      m_AddRef->setChecked(extras.AddToRefDB);
  }
  ControlsFromRecord();
}

// Setting the fields does not write back to the record, because their change slot only paints the
// swatch. The record therefore keeps its full precision while the fields show two decimals.
void Tcolorsettingsform::ControlsFromRecord() {
  m_OutputFilename->setText(QString::fromStdString(m_Settings.OutputFile));
  m_PctFilename->setText(QString::fromStdString(m_Settings.PctFile));
  m_LRef->setValue(m_Settings.LRef);
  m_ARef->setValue(m_Settings.aRef);
  m_BRef->setValue(m_Settings.bRef);
  m_PID->setText(QString::fromStdString(m_Settings.ProductID));
  // button() returns null for an id outside the group, so an unknown observer or illuminant number
  // leaves the earlier choice checked.
  if (QAbstractButton* b = m_Observer->button(m_Settings.observer)) b->setChecked(true);
  if (QAbstractButton* b = m_Illuminant->button(m_Settings.illuminant)) b->setChecked(true);
  for (QCheckBox* box : m_Check) box->setChecked(m_Settings.parameters[size_t(box->property("tag").toInt())].InUse);
  // A field whose value did not change sends no signal, so the swatch is painted explicitly.
  EditLREFChange();
}

void Tcolorsettingsform::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (m_Device)
    setWindowTitle(tr("Color settings for device") + " " + QString::fromStdString(m_Device->FriendlyName()));
  m_ExportExcel->setEnabled(IsExcelAvailable());
  // The check box has no place in the record, so its state is remembered here for reject to
  // restore.
  m_AddRefShown = m_AddRef->isChecked();
}

void Tcolorsettingsform::reject() {
  // The session save and "Save Ref." read the reference edits and the check box: what was typed and
  // then cancelled must not reach them. The file and table choices were taken into the record as made.
  ControlsFromRecord();
  m_AddRef->setChecked(m_AddRefShown);
  QDialog::reject();
}

void Tcolorsettingsform::okbtnClick() {
  // Must come before the number fields are read below.
  TakeTypedNumbers(this);
  m_Settings.OutputFile = S(m_OutputFilename->text());
  m_Settings.PctFile = S(m_PctFilename->text());
  RecordFromReferenceEdits();
  // checkedId() is -1 when no button is checked; max turns that into 0, the first choice, where a
  // plain cast to uint8_t would give 255.
  m_Settings.observer = static_cast<uint8_t>(std::max(0, m_Observer->checkedId()));
  m_Settings.illuminant = static_cast<uint8_t>(std::max(0, m_Illuminant->checkedId()));
  for (QCheckBox* box : m_Check) m_Settings.parameters[size_t(box->property("tag").toInt())].InUse = box->isChecked();
  if (m_Device) {
    PlugSpectrumType spectrum;
    m_Device->GetSpectrum(spectrum);
    const size_t start = spectrum.MeasConfig.m_StartPixel, stop = spectrum.MeasConfig.m_StopPixel;
    // Both pixel numbers are proven to lie inside the wavelength array before they are used as
    // indexes; an empty array fails the first test. The message is only a warning, and the
    // settings are accepted either way.
    if (stop < spectrum.Wavelength.size() && start <= stop &&
        WavelengthRangeNotOptimal(spectrum.Wavelength[start], spectrum.Wavelength[stop]))
      ShowUserMessage("This wavelength range is not optimal for color measurements");
  }
  accept();
}

void Tcolorsettingsform::EditLREFChange() {
  PaintSwatch(m_RefPanel, LabToColor(m_LRef->value(), m_ARef->value(), m_BRef->value()));
}

void Tcolorsettingsform::ChangeOutputBtnClick() {
  QPointer<Tcolorsettingsform> self(this);
  QString file = AskFileName(ColourDialogs().FileDialog, this,
                             {.Mode = TFileDialogMode::OpenOrNew,
                              .Title = tr("Enter or select Color of Object Filename"),
                              .Folder = DefaultFolder(),
                              .Filter = tr("Color of Object Output File") + " (*.txt)",
                              .FileName = m_OutputFilename->text()});
  if (!self || file.isEmpty()) return;
  file = WithExtension(file, ".txt");
  const fs::path path = fs::u8path(S(file));
  std::error_code ec;
  // A name that does not exist yet is created first and then goes through the same header check as
  // an existing file.
  if (!fs::exists(path, ec)) {
    if (const TFileResult made = CreateResultsFile(path); !made) {
      ShowUserMessage(made.Message);
      return;
    }
  }
  const std::string first = FirstLine(path);
  // The first line must be at least kHeaderWidth characters long as well as pass the header test,
  // so a cut-off header is refused.
  if (first.size() >= static_cast<size_t>(kHeaderWidth) && HasResultsHeader(first)) {
    m_OutputFilename->setText(file);
    m_Settings.OutputFile = S(file);
  } else {
    ShowUserMessage(kFormatError);
    // After a refusal the record is set to the name still on display, so the two agree.
    m_Settings.OutputFile = S(m_OutputFilename->text());
  }
}

void Tcolorsettingsform::OpenDBBTNClick() {
  QPointer<Tcolorsettingsform> self(this);
  const QString file = AskFileName(ColourDialogs().FileDialog, this,
                                   {.Mode = TFileDialogMode::OpenOrNew,
                                    .Title = tr("Enter or select Reference Color Database"),
                                    .Folder = DefaultFolder(),
                                    .Filter = tr("Reference Color Table") + " (*.pct)",
                                    .FileName = m_PctFilename->text()});
  if (!self || file.isEmpty()) return;
  // Only the name is taken, into both the field and the record; the table file itself is not
  // opened here.
  const QString table = WithExtension(file, ".pct");
  m_PctFilename->setText(table);
  m_Settings.PctFile = S(table);
}

void Tcolorsettingsform::SelectReferenceFromTable() {
  if (!m_Table) return;
  QPointer<Tcolorsettingsform> self(this);
  QPointer<TCAcooreftableform> table = m_Table;
  // The table window gets the file, the folder and the current reference before it runs, and its
  // state is read back afterwards.
  table->SetTableFile(QString::fromStdString(m_Settings.PctFile));
  table->SetDataFolder(DefaultFolder());
  table->SetReference(QString::fromStdString(m_Settings.ProductID), m_Settings.LRef, m_Settings.aRef, m_Settings.bRef);
  table->exec();
  // Either window may have been destroyed while exec ran, so both are checked before anything is
  // copied.
  if (!self || !table) return;
  // The choice counts whichever button closed the dialog.
  m_Settings.ProductID = S(table->ProductId());
  m_Settings.PctFile = S(table->TableFile());
  m_Settings.LRef = table->L();
  m_Settings.aRef = table->a();
  m_Settings.bRef = table->b();
  m_PctFilename->setText(table->TableFile());
  m_PID->setText(table->ProductId());
  m_LRef->setValue(m_Settings.LRef);
  m_ARef->setValue(m_Settings.aRef);
  m_BRef->setValue(m_Settings.bRef);
  EditLREFChange();
}

int Tcolorsettingsform::AddReferenceToTable(const std::array<double, 3>& swatch, const QString& productId) {
  QPointer<Tcolorsettingsform> self(this);
  // The table receives the fields' texts as shown, while the swatch numbers are passed separately.
  // The colour:: prefix is needed because the member function of the same name hides the free one.
  const TAddResult r = colour::AddReferenceToTable(
      fs::u8path(m_Settings.PctFile), S(m_LRef->text()), S(m_ARef->text()), S(m_BRef->text()), S(productId), swatch,
      [this](const TOverwriteQuestion& q) { return ColourDialogs().AskOverwrite(this, q); });
  if (!r.Message.empty()) ShowUserMessage(r.Message);
  // If the form was destroyed while a question or message was open, the caller is told that
  // nothing was overwritten, whatever the table call returned.
  return self ? r.Code : kNotOverwritten;
}

void Tcolorsettingsform::AddrefbtnClick() {
  const auto number = [](const QDoubleSpinBox* spin) {
    // The swatch numbers are parsed from the same texts that go to the table, so the colour in an
    // overwrite question matches the numbers beside it.
    return StrToFloatAnySep(S(spin->text()), LocaleDecimalSeparator());
  };
  AddReferenceToTable({number(m_LRef), number(m_ARef), number(m_BRef)}, m_PID->text());
}

// Sets fields and record separately: given 52.347, the field shows 52.35 and the record keeps
// 52.347 until the fields are next copied into it.
void Tcolorsettingsform::SetReferenceValues(double L, double a, double b) {
  m_LRef->setValue(L);
  m_ARef->setValue(a);
  m_BRef->setValue(b);
  m_Settings.LRef = L;
  m_Settings.aRef = a;
  m_Settings.bRef = b;
}

void Tcolorsettingsform::SetProductIdText(const QString& id) {
  m_PID->setText(id);
  m_Settings.ProductID = S(id);
}

QString Tcolorsettingsform::ProductIdText() const { return m_PID->text(); }

void Tcolorsettingsform::ExportCSVBtnClick() {
  const fs::path results = fs::u8path(m_Settings.OutputFile);
  const fs::path target = ExportFileName(results, FormatDateTime("yyyymmddhhnnss", WallClockNow()), ".csv");
  fs::path written;
  // The message below names the file reported back in written, not the target asked for. The time
  // in the target name keeps exports made at different seconds apart.
  const TFileResult r = ExportCsv(results, target, LocaleDecimalSeparator(), &written);
  if (!r) {
    ShowUserMessage(r.Message);
    return;
  }
  ShowUserMessage(S(tr("Exported File: %1 to File: %2").arg(FileNameOnly(results), FileNameOnly(written))));
}

void Tcolorsettingsform::ExportExcelBtnClick() {
  const fs::path results = fs::u8path(m_Settings.OutputFile);
  const fs::path target = ExportFileName(results, FormatDateTime("yyyymmddhhnnss", WallClockNow()), ".xlsx");
  TExcelAutomation excel;
  fs::path written;
  const TFileResult r = ExportExcel(results, target, LocaleDecimalSeparator(), excel, written);
  if (!r) {
    // A failure with an empty message ends the export silently, unlike the CSV export, which shows
    // its message on every failure.
    if (!r.Message.empty()) ShowUserMessage(r.Message);
    return;
  }
  ShowUserMessage(S(tr("Exported File: %1 to File: %2").arg(FileNameOnly(results), FileNameOnly(written))));
}

}  // namespace lumetra8::colour
