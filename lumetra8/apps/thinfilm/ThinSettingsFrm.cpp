/*
 * Shows one spectrometer's thin-film settings in a tabbed dialog and writes them back to its INI
 * file. SetDevice and SetFolders must be called before the dialog is shown, because showing it
 * works out the file's path and loads it into the controls. The controls then hold the edited
 * state, except for the log file, whose full name is kept in m_SaveFilePath. Done and Save As both
 * check the ranges, gather the controls into a TThinFilmSettings and merge that into the INI file.
 * The file stores fit limits as pixels while the user sees wavelengths, so reading and writing
 * convert between the two.
 */
#include "apps/thinfilm/ThinSettingsFrm.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include <cmath>

#include "SharedSource/GuiHelpers.h"
#include "SharedSource/NumberFields.h"
#include "SharedSource/PixelMath.h"
#include "SharedSource/QtText.h"
#include "SharedSource/RangeFields.h"
#include "SharedSource/UserMessages.h"
#include "apps/thinfilm/ThinDialogs.h"
#include "apps/thinfilm/ThinMaterials.h"
#include "files/excel/ExcelShared.h"
#include "ini/IniFile.h"

namespace lumetra8::thinfilm {

namespace {

// The spin box clamps whatever setValue gives it to this range and rounds it to these decimals. A
// value loaded from a file therefore shows, and is later written back, in that form: with two
// decimals 0.257 becomes 0.26.
QDoubleSpinBox* Spin(const char* name, double lo, double hi, int decimals) {
  auto* spin = Named(NewNumberField(), name);
  spin->setRange(lo, hi);
  spin->setDecimals(decimals);
  return spin;
}

QSpinBox* IntSpin(const char* name, int lo, int hi) {
  auto* spin = Named(NewIntField(), name);
  spin->setRange(lo, hi);
  return spin;
}

// A group of radio buttons with ids 0, 1, ...
QButtonGroup* Radios(QWidget* owner, const char* name, QBoxLayout* layout, const QStringList& texts) {
  // The group belongs to the owner, while the buttons get their parent through the layout. The ids
  // are the numbers stored in the settings file, so the order of the texts must not change. The
  // first button starts checked, so checkedId gives a valid id even before any settings are
  // loaded; the list must therefore not be empty.
  auto* group = new QButtonGroup(owner);
  group->setObjectName(name);
  for (int i = 0; i < texts.size(); ++i) {
    auto* button = new QRadioButton(texts[i]);
    button->setObjectName(QString(name) + QString::number(i));
    group->addButton(button, i);
    layout->addWidget(button);
  }
  group->button(0)->setChecked(true);
  return group;
}

// An id without a button, such as a time unit of 7 from an edited file, leaves the present choice
// standing.
void Check(QButtonGroup* group, int id) {
  if (QAbstractButton* b = group->button(id)) b->setChecked(true);
}

constexpr double kMaxStartWave = 2600.0;
constexpr double kMaxWave = 100000.0;

}  // namespace

// Creates the controls but loads nothing, since the device and the folders are not known yet.
TThinfilmSettingsFrm::TThinfilmSettingsFrm(QWidget* parent) : QDialog(parent) {
  setObjectName("ThinfilmSettingsFrm");
  setWindowTitle(tr("Thin film Settings"));
  Build();
}

void TThinfilmSettingsFrm::Build() {
  auto* layout = new QVBoxLayout(this);
  m_Pages = Named(new QTabWidget, "PageControl1");
  layout->addWidget(m_Pages);
  BuildMeasurementPage();
  BuildCalculationPage();
  BuildTimeSeriesPage();
  // Placed below the tabs rather than on a page, since the buttons act on the settings of all
  // three pages.
  BuildButtons(layout);
}

void TThinfilmSettingsFrm::BuildMeasurementPage() {
  auto* meas = Named(new QWidget, "MeasSettingSheet");
  auto* measLayout = new QVBoxLayout(meas);
  auto* params = new QGroupBox(tr("Parameters"));
  auto* range = new QHBoxLayout(params);
  m_StartWave = Spin("StartWave", 0, kMaxStartWave, 1);
  m_StopWave = Spin("stopWave", 0, kMaxWave, 1);
  auto* minBtn = Named(new QPushButton(tr("min")), "MinBtn");
  auto* maxBtn = Named(new QPushButton(tr("max")), "maxBtn");
  connect(minBtn, &QPushButton::clicked, this, &TThinfilmSettingsFrm::MinBtnClick);
  connect(maxBtn, &QPushButton::clicked, this, &TThinfilmSettingsFrm::maxBtnClick);
  range->addWidget(new QLabel(tr("Wavelength range")));
  range->addWidget(m_StartWave);
  range->addWidget(minBtn);
  range->addWidget(new QLabel(tr("to")));
  range->addWidget(m_StopWave);
  range->addWidget(maxBtn);
  range->addWidget(new QLabel(tr("nm")));
  measLayout->addWidget(params);
  BuildMaterialFilesGroup(measLayout);

  auto* thickness = new QGroupBox(tr("Thickness"));
  auto* tl = new QHBoxLayout(thickness);
  // Whole nanometres, as the settings file keeps them: a decimal typed here would be rounded away unseen.
  m_StartTick = Spin("StartTick", 0, kMaxThicknessNm, 0);
  m_StopTick = Spin("stopTick", 0, kMaxThicknessNm, 0);
  tl->addWidget(new QLabel(tr("Thickness range")));
  tl->addWidget(m_StartTick);
  tl->addWidget(new QLabel(tr("to")));
  tl->addWidget(m_StopTick);
  tl->addWidget(new QLabel(tr("nm")));
  measLayout->addWidget(thickness);
  m_Pages->addTab(meas, tr("Measurement Settings"));
}

void TThinfilmSettingsFrm::BuildMaterialFilesGroup(QBoxLayout* measLayout) {
  auto* files = new QGroupBox(tr("Refractive Index Files "));
  auto* grid = new QGridLayout(files);
  // Fills in the two member pointers passed by reference and returns the label, which is kept for
  // the reference row alone because UseRefClick hides it.
  const auto fileRow = [&](int row, const QString& label, const char* name, const char* shortName, QLineEdit*& edit,
                           QLineEdit*& shortEdit) {
    edit = Named(new QLineEdit, name);
    shortEdit = Named(new QLineEdit, shortName);
    shortEdit->setReadOnly(true);
    auto* browse = new QPushButton("...");
    browse->setObjectName(QString(name) + "Browse");
    // A copy of the pointer for the click handler, which runs long after this call and its
    // parameters have ended.
    QLineEdit* target = edit;
    connect(browse, &QPushButton::clicked, this, [this, target] { BrowseMaterialClick(target); });
    auto* labelWidget = new QLabel(label);
    grid->addWidget(labelWidget, row, 0);
    grid->addWidget(edit, row, 1);
    grid->addWidget(browse, row, 2);
    grid->addWidget(shortEdit, row, 3);
    return labelWidget;
  };
  fileRow(0, tr("Coating"), "CoatingFile", "CoatingShort", m_Coating, m_CoatingShort);
  fileRow(1, tr("Substrate"), "SubstrateFile", "SubstrateShort", m_Substrate, m_SubstrateShort);
  m_RefLabel = fileRow(2, tr("Reference"), "RefFile", "RefShort", m_Ref, m_RefShort);
  // textChanged fires for setText as well as for typing, so loading a file or browsing refreshes
  // the short names too. These connections must follow the fileRow calls, which create the fields.
  connect(m_Coating, &QLineEdit::textChanged, this, [this] { ShowShort(m_Coating, m_CoatingShort); });
  connect(m_Substrate, &QLineEdit::textChanged, this, [this] { ShowShort(m_Substrate, m_SubstrateShort); });
  connect(m_Ref, &QLineEdit::textChanged, this, [this] { ShowShort(m_Ref, m_RefShort); });
  m_UseRef = Named(new QCheckBox(tr("Use Alternate Substrate")), "UseRef");
  connect(m_UseRef, &QCheckBox::toggled, this, &TThinfilmSettingsFrm::UseRefClick);
  grid->addWidget(m_UseRef, 3, 1);
  measLayout->addWidget(files);
}

// Cancelling gives an empty name and leaves the field as it was.
void TThinfilmSettingsFrm::BrowseMaterialClick(QLineEdit* target) {
  const QString chosen = AskFileName(
      ThinDialogs().FileDialog, this,
      {.Title = tr("Material file"), .Folder = Q(m_Materials.string()), .Filter = tr("nk files (*.nk *.NK)")});
  if (!chosen.isEmpty()) target->setText(chosen);
}

void TThinfilmSettingsFrm::BuildCalculationPage() {
  auto* calc = Named(new QWidget, "CalcOptionSheet");
  auto* calcLayout = new QVBoxLayout(calc);
  auto* algo = new QGroupBox(tr("Algorithm"));
  auto* algoLayout = new QVBoxLayout(algo);
  // Id 1 must stay the FFT model: the settings reader and the log header both treat 1 as that
  // model and everything else as Match Spectrum.
  m_Algo = Radios(this, "AlgoGRP", algoLayout, {tr("Match Spectrum"), tr("FFT Model")});
  calcLayout->addWidget(algo);
  auto* match = new QGroupBox(tr("Match Spectrum parameters"));
  auto* form = new QFormLayout(match);
  // Starting at 1 keeps a step of zero from being entered here.
  m_Tick = IntSpin("TickEdit", 1, 1100);
  // 65535 is the largest value the record's 16-bit field can take; ApplyToRecord would clamp
  // anything above it.
  m_NarrowSteps = IntSpin("NarrowStepsEdit", 0, 65535);
  m_FitWarn = Spin("FITWarnEdit", 0, 1.0, 2);
  m_NarrowBound = Spin("NarrowBoundEdit", 0, 10.0, 2);
  form->addRow(tr("Thickness step size [nm]"), m_Tick);
  form->addRow(tr("Narrow search steps"), m_NarrowSteps);
  form->addRow(tr("FIT Level Warning"), m_FitWarn);
  form->addRow(tr("Narrow Search Boundary"), m_NarrowBound);
  calcLayout->addWidget(match);
  m_Pages->addTab(calc, tr("Calculation options"));
}

void TThinfilmSettingsFrm::BuildTimeSeriesPage() {
  auto* time = Named(new QWidget, "TimeSeriesSheet");
  auto* timeLayout = new QVBoxLayout(time);
  auto* series = new QGroupBox(tr("Time Series"));
  auto* sl = new QVBoxLayout(series);
  m_EnableRecording = Named(new QCheckBox(tr("Record measurement")), "EnableRecording");
  sl->addWidget(m_EnableRecording);
  auto* para = new QHBoxLayout;
  m_RecordPara = Radios(this, "RecordPara", para, {tr("Thickness"), tr("Fit Quality")});
  sl->addLayout(para);
  auto* xrow = new QHBoxLayout;
  xrow->addWidget(new QLabel(tr("X axis")));
  // Despite the names of the settings, 0 means automatic and 1 means fixed, here and for the Y
  // axis below.
  m_XAuto = Radios(this, "XAuto", xrow, {tr("Auto"), tr("Fixed")});
  xrow->addWidget(new QLabel(tr("Display Last")));
  m_LastTime = IntSpin("LastTime", 1, 1000000);
  xrow->addWidget(m_LastTime);
  sl->addLayout(xrow);
  auto* unit = new QHBoxLayout;
  // The ids are the unit numbers that TElapsed::InUnit and the log header use: 0 seconds, 1
  // minutes, 2 hours.
  m_TimeUnit = Radios(this, "TimeUnitRadioGrp", unit, {tr("Seconds"), tr("Minutes"), tr("Hours")});
  sl->addLayout(unit);
  auto* yrow = new QHBoxLayout;
  yrow->addWidget(new QLabel(tr("Y axis")));
  m_YAuto = Radios(this, "YAuto", yrow, {tr("Auto"), tr("Fixed")});
  m_YMin = Spin("YMinEdt", -100.0, 1e9, 2);
  m_YMax = Spin("YMaxEdt", -100.0, 1e9, 2);
  yrow->addWidget(new QLabel(tr("YMin")));
  yrow->addWidget(m_YMin);
  yrow->addWidget(new QLabel(tr("YMax")));
  yrow->addWidget(m_YMax);
  sl->addLayout(yrow);
  timeLayout->addWidget(series);
  BuildLoggingGroup(timeLayout);
  m_Pages->addTab(time, tr("Time Series"));
}

void TThinfilmSettingsFrm::BuildLoggingGroup(QBoxLayout* timeLayout) {
  auto* logging = new QGroupBox(tr("Logging"));
  auto* ll = new QGridLayout(logging);
  m_EnableSave = Named(new QCheckBox(tr("Save To dat file:")), "EnableSave");
  // A label rather than an edit field, so the log name changes through the Change button or by
  // loading settings, and both go through ShowLogFile.
  m_SaveFile = Named(new QLabel, "SaveFileLbl");
  auto* change = Named(new QPushButton(tr("Change")), "OutputFileBtn");
  connect(change, &QPushButton::clicked, this, &TThinfilmSettingsFrm::OutputFileBtnClick);
  m_Seconds = IntSpin("SecondsEdt", 0, kMaxIntervalSeconds);
  m_EnableExcel = Named(new QCheckBox(tr("Export to Excel")), "EnableExcel");
  ll->addWidget(m_EnableSave, 0, 0);
  ll->addWidget(m_SaveFile, 0, 1);
  ll->addWidget(change, 0, 2);
  ll->addWidget(new QLabel(tr("Save Output Every")), 1, 0);
  ll->addWidget(m_Seconds, 1, 1);
  ll->addWidget(new QLabel(tr("seconds")), 1, 2);
  ll->addWidget(m_EnableExcel, 2, 0);
  timeLayout->addWidget(logging);
}

void TThinfilmSettingsFrm::BuildButtons(QBoxLayout* layout) {
  auto* buttons = new QHBoxLayout;
  auto* ok = Named(new QPushButton(tr("Done")), "OKButton");
  auto* cancel = Named(new QPushButton(tr("Cancel")), "CancelBtn");
  auto* load = Named(new QPushButton(tr("Load")), "LoadBtn");
  auto* save = Named(new QPushButton(tr("Save As")), "SaveBtn");
  connect(ok, &QPushButton::clicked, this, &TThinfilmSettingsFrm::OKButtonClick);
  connect(cancel, &QPushButton::clicked, this, &TThinfilmSettingsFrm::CancelBtnClick);
  connect(load, &QPushButton::clicked, this, &TThinfilmSettingsFrm::LoadBtnClick);
  connect(save, &QPushButton::clicked, this, &TThinfilmSettingsFrm::SaveBtnClick);
  buttons->addWidget(load);
  buttons->addWidget(save);
  buttons->addStretch(1);
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  layout->addLayout(buttons);
}

// Keeps the serial that names the settings file, and the spectrum data whose coefficients,
// wavelength table and pixel limits serve the conversions. It does not refresh the controls; that
// happens at the next show.
void TThinfilmSettingsFrm::SetDevice(const std::string& serial, const std::string& friendlyName,
                                     const PlugSpectrumType& spectrum) {
  m_Serial = serial;
  m_FriendlyName = friendlyName;
  m_Spectrum = spectrum;
}

void TThinfilmSettingsFrm::SetFolders(const std::filesystem::path& dataFolder, const std::filesystem::path& materials) {
  m_DataFolder = dataFolder;
  m_Materials = materials;
}

// Showing the dialog rereads the device's file, so edits dropped with Cancel do not come back the
// next time.
void TThinfilmSettingsFrm::showEvent(QShowEvent* event) {
  m_Pages->setCurrentIndex(0);
  setWindowTitle(tr("Thin Film settings for device") + " " + Q(m_FriendlyName));
  loadoptions();
  m_EnableExcel->setEnabled(IsExcelAvailable());
  // Unchecking matters beyond the display: FromControls reads the box even when it is disabled, so
  // Done would otherwise store the export as on.
  if (!m_EnableExcel->isEnabled()) m_EnableExcel->setChecked(false);
  QDialog::showEvent(event);
}

// m_Path is the file Done writes to. It is set here and not by Load or Save As, so those leave the
// device's own file as the target.
void TThinfilmSettingsFrm::loadoptions() {
  m_Path = SettingsFilePath(m_DataFolder, m_Serial);
  ReadThinFilmSettings(m_Path);
}

// Goes from pixel to wavelength by the calibration polynomial; the way back, in FromControls,
// searches the wavelength table instead.
double TThinfilmSettingsFrm::WavelengthOfPixel(int pixel) const {
  return EvaluatePolynomial5(std::span<const double, 5>(m_Spectrum.WavelengthCoefficients), float(pixel));
}

void TThinfilmSettingsFrm::ShowShort(QLineEdit* file, QLineEdit* shortName) {
  shortName->setText(Q(MaterialFileName(S(file->text()))));
}

// Puts a settings file into the controls without writing anything. Missing keys take the defaults
// built here from the device's pixel limits, its serial and the material folder.
void TThinfilmSettingsFrm::ReadThinFilmSettings(const std::filesystem::path& path) {
  const TSettingsDefaults defaults{m_Serial, m_Spectrum.MeasConfig.m_StartPixel, m_Spectrum.MeasConfig.m_StopPixel,
                                   m_Materials};
  // The namespace is needed because the member function of the same name hides the free one.
  const TThinFilmSettings s = thinfilm::ReadThinFilmSettings(platform::ini::IniFile::Load(path), defaults);
  Check(m_Algo, s.model == 1 ? 1 : 0);
  m_StartWave->setValue(WavelengthOfPixel(s.startfitpix));
  m_StopWave->setValue(WavelengthOfPixel(s.stopfitpix));
  m_StartTick->setValue(s.starttickness);
  m_StopTick->setValue(s.stoptickness);
  m_Coating->setText(Q(s.coatfile));
  m_Substrate->setText(Q(s.substfile));
  m_Ref->setText(Q(s.reffile));
  m_UseRef->setChecked(s.useref);
  // Called directly because toggled fires only on a change. The box starts unchecked, so a first
  // file with useref off would emit nothing and leave the reference row visible.
  UseRefClick();
  m_Tick->setValue(s.thickness_step);
  m_NarrowSteps->setValue(s.narrowseach_width);
  m_FitWarn->setValue(s.fitwarning);
  m_NarrowBound->setValue(s.narrowsearch_bound);
  m_EnableRecording->setChecked(s.enablerecording);
  Check(m_RecordPara, s.rec_para);
  Check(m_XAuto, s.xaxisauto);
  m_LastTime->setValue(s.xduration);
  Check(m_TimeUnit, s.xtimeunit);
  Check(m_YAuto, s.yaxisauto);
  m_YMax->setValue(s.yaxismax);
  m_YMin->setValue(s.yaxismin);
  m_EnableSave->setChecked(s.enablesave);
  ShowLogFile(s.savefile);
  m_Seconds->setValue(s.interval);
  // An export asked for by the file stays unchecked while the box is disabled, which also covers
  // files brought in by Load.
  m_EnableExcel->setChecked(s.enableexcel && m_EnableExcel->isEnabled());
}

// Collects the controls into settings. The two flags tell the caller whether each wavelength was
// found within the device's pixels; where one is false, its pixel must not be used.
TThinFilmSettings TThinfilmSettingsFrm::FromControls(bool& startInside, bool& stopInside) const {
  TThinFilmSettings s;
  s.model = m_Algo->checkedId();
  const int first = m_Spectrum.MeasConfig.m_StartPixel, last = m_Spectrum.MeasConfig.m_StopPixel;
  const std::span<const double> table(m_Spectrum.Wavelength);
  const auto pixelOf = [&](double wavelength, bool& inside) {
    // Starting at -1 makes the wavelength count as outside when the search is skipped, which
    // happens if the last pixel lies beyond the table or the pixel limits are reversed.
    int status = -1;
    const float pixel =
        last < int(table.size()) && first <= last ? FindFractionalPixel(table, first, last, status, wavelength) : 0.0f;
    inside = status == 0;
    // The fraction is dropped, so a position of 412.7 becomes pixel 412.
    return int(pixel);
  };
  s.startfitpix = pixelOf(m_StartWave->value(), startInside);
  s.stopfitpix = pixelOf(m_StopWave->value(), stopInside);
  // The spin box holds a double even with no decimals; rounding rather than truncating guards
  // against a value just under the whole number.
  s.starttickness = int(std::nearbyint(m_StartTick->value()));
  s.stoptickness = int(std::nearbyint(m_StopTick->value()));
  s.coatfile = S(m_Coating->text());
  s.substfile = S(m_Substrate->text());
  s.useref = m_UseRef->isChecked();
  s.reffile = S(m_Ref->text());
  s.thickness_step = m_Tick->value();
  s.narrowseach_width = m_NarrowSteps->value();
  s.fitwarning = m_FitWarn->value();
  s.narrowsearch_bound = m_NarrowBound->value();
  s.enablerecording = m_EnableRecording->isChecked();
  s.rec_para = m_RecordPara->checkedId();
  s.xaxisauto = m_XAuto->checkedId();
  s.xduration = m_LastTime->value();
  s.xtimeunit = m_TimeUnit->checkedId();
  s.yaxisauto = m_YAuto->checkedId();
  s.yaxismax = m_YMax->value();
  s.yaxismin = m_YMin->value();
  s.enablesave = m_EnableSave->isChecked();
  // Taken from the member, since the label shows the name without its folder.
  s.savefile = m_SaveFilePath;
  s.interval = m_Seconds->value();
  s.enableexcel = m_EnableExcel->isChecked();
  return s;
}

// Loads the target file first and changes keys in it, so a fit pixel that is not written keeps the
// file's earlier value. If the file cannot be read, nothing is saved. Either failure is shown to
// the user and returned as false.
bool TThinfilmSettingsFrm::WriteThinFilmSettings(const std::filesystem::path& path) {
  std::error_code error;
  std::optional<platform::ini::IniFile> ini = platform::ini::IniFile::TryLoad(path, &error);
  if (!ini) {
    ShowUserMessage("The settings file " + path.string() + " could not be read: " + error.message());
    return false;
  }
  bool startInside = false, stopInside = false;
  // Must run before the write below, because it sets the two flags that decide whether the fit
  // pixels are stored.
  const TThinFilmSettings s = FromControls(startInside, stopInside);
  thinfilm::WriteThinFilmSettings(*ini, s, startInside, stopInside);
  if (!ini->Save(path, &error)) {
    ShowUserMessage("The settings file " + path.string() + " could not be written: " + error.message());
    return false;
  }
  return true;
}

// Done and Save As both require this before writing. A thickness range of 500 to 500 nm passes,
// while a wavelength range of 500 to 500 nm does not.
bool TThinfilmSettingsFrm::RangesInOrder() {
  // A fit over one wavelength and an axis of no height are no ranges; one thickness is.
  return lumetra8::RangesInOrder(
      {{tr("Wavelength range"), tr("From"), m_StartWave, tr("To"), m_StopWave, TRangeEnds::Apart},
       {tr("Thickness range"), tr("From"), m_StartTick, tr("To"), m_StopTick, TRangeEnds::MayMeet},
       {tr("Y axis"), tr("YMin"), m_YMin, tr("YMax"), m_YMax, TRangeEnds::Apart}});
}

void TThinfilmSettingsFrm::OKButtonClick() {
  // Comes first so that numbers still being typed are in the fields before the ranges are compared
  // and the values read.
  TakeTypedNumbers(this);
  // The dialog closes only when the ranges hold and the file was written; otherwise it stays open
  // with the entries intact.
  if (RangesInOrder() && WriteThinFilmSettings(m_Path)) accept();
}

void TThinfilmSettingsFrm::CancelBtnClick() { reject(); }

// Fills the controls only. Done then stores the loaded values in the device's own file, not in the
// one chosen here, and Cancel discards them.
void TThinfilmSettingsFrm::LoadBtnClick() {
  const QString file = AskFileName(
      ThinDialogs().FileDialog, this,
      {.Title = tr("Load"), .Folder = Q(m_DataFolder.string()), .Filter = tr("thinfilm settings (*.tf.ini *.TF.INI)")});
  if (!file.isEmpty()) ReadThinFilmSettings(std::filesystem::u8path(S(file)));
}

// Writes a copy under another name and leaves the dialog open. The device's own file is untouched
// unless the user picks that very file.
void TThinfilmSettingsFrm::SaveBtnClick() {
  TakeTypedNumbers(this);
  if (!RangesInOrder()) return;
  const QString file = AskFileName(ThinDialogs().FileDialog, this,
                                   {.Mode = TFileDialogMode::Save,
                                    .Title = tr("Save As"),
                                    .Folder = Q(m_DataFolder.string()),
                                    .Filter = tr("thinfilm settings (*.tf.ini *.TF.INI)"),
                                    .Extension = "TF.INI",
                                    .ExtensionRequired = true});
  if (!file.isEmpty()) WriteThinFilmSettings(std::filesystem::u8path(S(file)));
}

void TThinfilmSettingsFrm::OutputFileBtnClick() {
  const QString file = AskFileName(ThinDialogs().FileDialog, this,
                                   {.Mode = TFileDialogMode::Save,
                                    .Title = tr("Log file"),
                                    .Folder = Q(m_DataFolder.string()),
                                    .Filter = tr("dat files (*.dat *.DAT)"),
                                    .Extension = "dat",
                                    .ExtensionRequired = true});
  if (file.isEmpty()) return;
  // A log in the data folder keeps its name alone, as the settings have always named it; one in another
  // folder keeps that folder.
  const std::filesystem::path chosen = std::filesystem::u8path(S(file));
  std::error_code ec;
  // equivalent recognises the same folder by different routes, such as through a link, but gives
  // false with an error when a folder does not exist. The comparison of normalised paths then
  // decides, so "/data/x/.." still matches "/data".
  const bool inDataFolder = std::filesystem::equivalent(chosen.parent_path(), m_DataFolder, ec) ||
                            chosen.parent_path().lexically_normal() == m_DataFolder.lexically_normal();
  ShowLogFile(inDataFolder ? chosen.filename().string() : chosen.string());
}

// Stores the name as the settings will hold it, while the label shows just the file name. For a
// whole path the tooltip gives the folder too; for a bare name the empty tooltip clears the
// previous one.
void TThinfilmSettingsFrm::ShowLogFile(const std::string& savefile) {
  m_SaveFilePath = savefile;
  const std::filesystem::path path = std::filesystem::u8path(savefile);
  m_SaveFile->setText(Q(path.filename().string()));
  m_SaveFile->setToolTip(path.is_absolute() ? Q(savefile) : QString());
}

// Hides the reference row but keeps its text, so checking the box again brings the file back.
// While the box is off, saving stores the substrate file as the reference instead.
void TThinfilmSettingsFrm::UseRefClick() {
  const bool on = m_UseRef->isChecked();
  m_Ref->setVisible(on);
  m_RefShort->setVisible(on);
  m_RefLabel->setVisible(on);
}

// Uses the same conversion as loading, so the button shows the wavelength that a startfitpix at
// the device's first pixel would.
void TThinfilmSettingsFrm::MinBtnClick() {
  m_StartWave->setValue(WavelengthOfPixel(m_Spectrum.MeasConfig.m_StartPixel));
}

void TThinfilmSettingsFrm::maxBtnClick() { m_StopWave->setValue(WavelengthOfPixel(m_Spectrum.MeasConfig.m_StopPixel)); }

}  // namespace lumetra8::thinfilm
