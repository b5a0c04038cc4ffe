/*
 * Lets the user edit the settings of one history channel, in one dialog for measured functions and
 * another for values that plug-ins publish. Both work on the record in their member Function:
 * FormShow or SetFunction copies it into the widgets, and OKButtonClick checks the ranges, copies
 * the widgets back and accepts. FormShow reads the current page and selects list entries by index,
 * so the page and the parameter lists have to be set before it. Many stored numbers are positions
 * in a combo box or radio group, which makes the order of those items part of the data. Selecting
 * by code does not fire the clicked and activated signals used here, so the loading steps call the
 * handlers themselves. Message boxes and file dialogs run their own event loop in which the dialog
 * can be deleted, hence the QPointer checks after them.
 */
#include "history/HistorySettingsDialogs.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <span>

#include "SharedSource/DebugLog.h"
#include "SharedSource/FileNames.h"
#include "SharedSource/NumberFields.h"
#include "SharedSource/NumberText.h"
#include "atomicfile/AtomicFile.h"
#include "SharedSource/QtText.h"
#include "SharedSource/RangeFields.h"
#include "SharedSource/UserMessages.h"
#include "SharedSource/Windows1252.h"
#include "files/excel/ExcelShared.h"
#include "history/HistoryFormula.h"
#include "history/HistoryIrradiance.h"
#include "host/Devices.h"
#include "spectrum/window/SpectrumWindowDialogs.h"

namespace lumetra8 {

namespace {

// Creates a number field whose limits also apply to values set by code: setValue rounds to the
// decimals and clamps to the range. With two decimals a stored 400.126 is shown as 400.13, and
// that is what OK reads back. The decimals are set before the range because Qt rounds the limits
// to the decimals in force at that moment.
QDoubleSpinBox* NumberEdit(QWidget* parent, const char* name, int decimals, double low = -1e9, double high = 1e9) {
  auto* e = NewNumberField(parent);
  e->setObjectName(name);
  e->setDecimals(decimals);
  e->setRange(low, high);
  return e;
}

// Both channel dialogs ask for their output file the same way; the texts stay with each dialog's translations.
// The output is written as .dat: the dialog adds it before it asks about replacing a file, so that the
// question names the file written.
std::optional<QString> AskChannelOutputFile(QWidget* parent, const QString& title, const QString& filter,
                                            const QString& suggested) {
  // Folder takes a whole path here: both callers pass folder, "/" and the function's name with
  // ".dat", so the dialog opens with a proposed file name. An empty optional means that no file
  // was chosen, and the callers then change nothing.
  return AskSpectrumSaveName(parent, {.Mode = TFileDialogMode::Save,
                                      .Title = title,
                                      .Folder = suggested,
                                      .Filter = filter,
                                      .Extension = "dat",
                                      .ExtensionRequired = true,
                                      .ConfirmOverwrite = true});
}

QComboBox* Combo(QWidget* parent, const char* name) {
  auto* c = new QComboBox(parent);
  c->setObjectName(name);
  return c;
}

QLabel* Label(QWidget* parent, const char* name, const QString& text) {
  auto* l = new QLabel(text, parent);
  // A null name leaves the object name unset; OutputGroup uses this for its fixed captions, which
  // no member points to.
  if (name != nullptr) l->setObjectName(name);
  return l;
}

// The devices of the store by friendly name (64 characters), each with its serial number.
void ListDevices(QComboBox* box, TDevices* devices) {
  // Clearing comes before the null check, so that without a device store the box ends up empty
  // instead of keeping old entries.
  box->clear();
  if (devices == nullptr) return;
  for (int i = 0; i < devices->Count(); ++i) {
    const TDevicePtr d = devices->GetItem(i);
    // The serial number goes in as item data and is what the dialogs read back. The position in
    // the box would not do as an identity, because a null entry of the store is skipped and shifts
    // the later ones.
    if (d) box->addItem(Q(d->FriendlyName()), Q(d->Serial()));
  }
}

// Has to run after ListDevices, since Qt selects the first item added to an empty box on its own.
// An empty serial number and one that is not in the list both give -1, which clears that
// selection, so a missing device is not mistaken for the first one listed.
void SelectSerial(QComboBox* box, const std::string& serial) {
  const int i = serial.empty() ? -1 : box->findData(Q(serial));
  box->setCurrentIndex(i);
}

// Wavelengths of the device's first and last measured pixel.
bool WavelengthRange(TDevices* devices, const std::string& serial, double& first, double& last) {
  // On each failure the function returns before it writes first and last, so the caller's values
  // stay as they were.
  if (devices == nullptr) return false;
  const TDevicePtr d = devices->FindBySerial(serial);
  if (!d) return false;
  PlugSpectrumType s;
  d->GetSpectrum(s);
  const int a = s.MeasConfig.m_StartPixel;
  // The stop pixel is limited to the last wavelength there is: start 10 and stop 2047 with 1024
  // wavelengths give the indexes 10 and 1023. With no wavelengths b becomes -1, and the check
  // below turns that into a failure before anything is indexed.
  const int b = std::min<int>(s.MeasConfig.m_StopPixel, int(s.Wavelength.size()) - 1);
  if (b < a || a < 0) return false;
  first = s.Wavelength[size_t(a)];
  last = s.Wavelength[size_t(b)];
  return true;
}

// Script files keep the line ends of the system they came from.
std::string ScriptText(const std::vector<std::string>& lines) {
  // Each line gets its line end, the last one too, and an empty list gives an empty text.
  // EditScriptBtnClick strips the line ends when it reads a file, so a script passed through the
  // editor comes back with CR LF throughout.
  std::string text;
  for (const auto& line : lines) text += line + "\r\n";
  return text;
}

bool WriteScriptFile(const std::string& file, const std::vector<std::string>& lines, std::string& error) {
  return platform::WriteFileAtomically(file, ScriptText(lines), &error);
}

// Changes to a script that nobody was there to save at the program's end: beside the script, under the
// free name made from its own ("_1", "_2", ... before its extension), so that neither the script nor any
// other file is replaced. The debug log says where they went.
void KeepScriptChanges(const std::string& file, const std::vector<std::string>& lines) {
  const QFileInfo script(QString::fromStdString(file));
  const QString name = script.fileName();
  const QString scriptExtension = QStringLiteral(".script.txt");
  // The double extension is tested first because QFileInfo::suffix() returns only the part after
  // the last dot. "Flow.script.txt" is split into "Flow" and ".script.txt", so a number lands
  // before the whole extension, as in "Flow_1.script.txt". "Flow.vbs" is split at ".vbs", and a
  // name without a dot gets an empty extension.
  const QString extension = name.endsWith(scriptExtension, Qt::CaseInsensitive)
                                ? name.right(scriptExtension.size())
                                : (script.suffix().isEmpty() ? QString() : "." + script.suffix());
  const TFreeName freeName{S(script.absolutePath()), S(name.left(name.size() - extension.size())), S(extension), true};
  const std::string text = ScriptText(lines);
  // This text reaches the user if no write attempt has put a reason of its own in its place.
  std::string error = "every name is taken";
  const std::filesystem::path kept = WriteUnderFreeName(freeName, [&](const std::filesystem::path& candidate) {
    // NoReplace makes the commit fail when the name exists, even if the file appeared after the
    // name was picked. The callback reads errno straight after the failed write; a call placed
    // between the two could overwrite it and turn a taken name into a final failure, or the
    // reverse.
    if (platform::WriteFileAtomically(candidate, text, &error, platform::TCommitMode::NoReplace))
      return TNameWrite::Written;
    // Only a name taken meanwhile tries the next.
    return errno == EEXIST ? TNameWrite::Taken : TNameWrite::Failed;
  });
  if (!kept.empty()) {
    WriteDebugLog("Script changes kept at the end: " + kept.string());
    return;
  }
  // Reached when no candidate could be written. The message names the script itself, since there
  // is no kept file to point to.
  ShowUserMessage("The script changes could not be kept beside " + file + ": " + error);
}

// type is the index of the output combo box, where 2 is analog and works with a range instead of
// two switching thresholds. DisplayAndOutputRanges takes the field names for its check from these
// labels, so the two have to be kept in step with the chosen output.
void SetOutputLabels(QLabel* on, QLabel* off, int type, QWidget* owner) {
  if (type == 2) {
    on->setText(owner->tr("Range Min"));
    off->setText(owner->tr("Range Max"));
  } else {
    on->setText(owner->tr("Threshold On"));
    off->setText(owner->tr("Threshold Off"));
  }
}

// Builds the group and hands each control back through a reference to the caller's member pointer.
// The group box owns the widgets. The positions in the radio groups are the stored values: 0 is
// automatic and 1 fixed for the axes, and 0, 1, 2 are seconds, minutes and hours.
QGroupBox* DisplayGroup(QWidget* parent, THistoryRadioGroup*& xAuto, QLabel*& lastLbl, QSpinBox*& lastEdt,
                        THistoryRadioGroup*& unit, THistoryRadioGroup*& yAuto, QLabel*& yMinLbl, QDoubleSpinBox*& yMin,
                        QLabel*& yMaxLbl, QDoubleSpinBox*& yMax) {
  auto* box = new QGroupBox(parent->tr("Function Display Settings"), parent);
  box->setObjectName("DisplayBox");
  auto* grid = new QGridLayout(box);
  xAuto =
      new THistoryRadioGroup("XAuto", parent->tr("X-Axis [Time]"), {parent->tr("Auto"), parent->tr("Fixed")}, 2, box);
  lastLbl = Label(box, "LastXLbl", parent->tr("Display Last"));
  lastEdt = NewIntField(box);
  lastEdt->setObjectName("LastXEdt");
  lastEdt->setRange(0, 1000000000);
  unit = new THistoryRadioGroup("TimeUnitRadioGrp", parent->tr("Time Unit"),
                                {parent->tr("Seconds"), parent->tr("Minutes"), parent->tr("Hours")}, 3, box);
  yAuto = new THistoryRadioGroup("YAuto", parent->tr("Y-Axis [Function Value]"),
                                 {parent->tr("Auto"), parent->tr("Fixed")}, 2, box);
  yMinLbl = Label(box, "YMinLbl", parent->tr("YMin"));
  yMaxLbl = Label(box, "YMaxLbl", parent->tr("YMax"));
  // The lower axis limit goes down to -100, while the upper one keeps the wide default range. A
  // smaller stored value is shown as -100.
  yMin = NumberEdit(box, "YMinEdt", 2, -100);
  yMax = NumberEdit(box, "YMaxEdt", 2);
  // Rows 0 to 5 are used here. THistoryFunctionSettings adds its check box to this same grid in
  // row 6, so a further row here means moving that one.
  grid->addWidget(xAuto, 0, 0, 1, 2);
  grid->addWidget(lastLbl, 1, 0);
  grid->addWidget(lastEdt, 1, 1);
  grid->addWidget(unit, 2, 0, 1, 2);
  grid->addWidget(yAuto, 3, 0, 1, 2);
  grid->addWidget(yMinLbl, 4, 0);
  grid->addWidget(yMin, 4, 1);
  grid->addWidget(yMaxLbl, 5, 0);
  grid->addWidget(yMax, 5, 1);
  return box;
}

// The digital or analog output group both dialogs share.
struct TOutputControls {
  // Plain pointers to widgets that the group box owns; the struct itself lives just as long as a
  // constructor or a range check needs it. The range check reads Select, the two labels and the
  // two value fields, so its callers fill in those and leave the others null.
  QComboBox *Device = nullptr, *Select = nullptr, *Channel = nullptr;
  QLabel *On = nullptr, *Off = nullptr;
  QDoubleSpinBox *ValOn = nullptr, *ValOff = nullptr;
  QCheckBox* Invert = nullptr;
  // Handed out so that a dialog can add to the group: THistoryFunctionSettings puts its picture
  // into the free cells of rows 2 and 3.
  QGridLayout* Grid = nullptr;
};

QGroupBox* OutputGroup(QWidget* parent, const char* name, TOutputControls& c) {
  auto* out = new QGroupBox(parent->tr("Function Digital or Analog Output "), parent);
  out->setObjectName(name);
  c.Grid = new QGridLayout(out);
  c.Device = Combo(out, "OutputDevice");
  c.Select = Combo(out, "SelectOutput");
  // The positions are the values of outputtype: 0 none, 1 digital, 2 analog.
  // HistoryOutputChannelNames and SetOutputLabels rely on the same numbers.
  c.Select->addItems({parent->tr("None"), parent->tr("Digital"), parent->tr("Analog")});
  c.Channel = Combo(out, "OutputChannel");
  c.On = Label(out, "LabelON", parent->tr("Threshold ON"));
  c.Off = Label(out, "LabelOFF", parent->tr("Threshold OFF"));
  c.ValOn = NumberEdit(out, "valON", 3);
  c.ValOff = NumberEdit(out, "valOff", 3);
  c.Invert = new QCheckBox(parent->tr("Invert"), out);
  c.Invert->setObjectName("checkInvert");
  c.Grid->addWidget(Label(out, nullptr, parent->tr("Device")), 0, 0);
  c.Grid->addWidget(c.Device, 0, 1);
  c.Grid->addWidget(c.Select, 0, 2);
  c.Grid->addWidget(Label(out, nullptr, parent->tr("Channel")), 1, 0);
  c.Grid->addWidget(c.Channel, 1, 1);
  c.Grid->addWidget(c.Invert, 1, 2);
  c.Grid->addWidget(c.On, 2, 0);
  c.Grid->addWidget(c.ValOn, 2, 1);
  c.Grid->addWidget(c.Off, 3, 0);
  c.Grid->addWidget(c.ValOff, 3, 1);
  return out;
}

// The ranges of the display and output groups both dialogs share, where OK takes them: the value axis's
// limits when the axis is fixed (shown), the output's thresholds or range when an output is chosen.
std::vector<TFieldRange> DisplayAndOutputRanges(QWidget* dialog, QDoubleSpinBox* yMin, QDoubleSpinBox* yMax,
                                                const TOutputControls& c) {
  std::vector<TFieldRange> ranges;
  // isVisibleTo asks whether the field would show if the dialog did, so the answer depends on the
  // axis setting and not on whether the dialog is on screen. Limits hidden by ShowFixedAxes are
  // left out, as the user could not see what to correct.
  if (yMax->isVisibleTo(dialog))
    ranges.push_back(
        {dialog->tr("Y-Axis [Function Value]"), dialog->tr("YMin"), yMin, dialog->tr("YMax"), yMax, TRangeEnds::Apart});
  // Index 0 is "None" and -1 means that nothing is selected; neither has values worth checking.
  if (c.Select->currentIndex() > 0)
    ranges.push_back(
        {dialog->tr("Function Digital or Analog Output "), c.On->text(), c.ValOn, c.Off->text(), c.ValOff});
  return ranges;
}

// "OK" (default) and "Cancel" at the right.
QHBoxLayout* OkCancelRow(QDialog* dialog, QPushButton*& ok, QPushButton*& cancel) {
  auto* buttons = new QHBoxLayout;
  ok = new QPushButton(dialog->tr("OK"), dialog);
  ok->setObjectName("OKButton");
  ok->setDefault(true);
  cancel = new QPushButton(dialog->tr("Cancel"), dialog);
  cancel->setObjectName("CancelButton");
  buttons->addStretch(1);
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  // Cancel is wired up here for both dialogs. OK is left to the caller, because its handler has to
  // check the fields before it accepts.
  QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
  return buttons;
}

}  // namespace

// The position of a name is the parameter number that irradparam stores, so the list is built in
// number order with no entry left out.
std::vector<std::string> HistoryIrradianceNames(const THistoryServices& services) {
  std::vector<std::string> names;
  for (int i = 0; i < kHistoryIrradianceParameters; ++i)
    names.push_back(HistoryIrradianceDisplayName(i, services.TranslateIrradiance));
  return names;
}

// The position in the list is what outputdchannel stores: for digital outputs 0 is "LED" and 3 is
// "SHUTTER". Reordering or inserting names would point existing records at other outputs. Types
// other than 1 and 2 have no channels and give an empty list.
QStringList HistoryOutputChannelNames(int outputType) {
  if (outputType == 1) return {"LED", "DO2", "DO3", "SHUTTER", "DO5", "DO6", "DO7", "DO8", "DO9", "DO10"};
  if (outputType == 2) return {"AO1", "AO2"};
  return {};
}

// Draws a 64 by 40 sketch of how the output follows the value. Pixmap coordinates grow downwards,
// so y = 30 is the low output and y = 8 the high one.
QPixmap HistoryOutputPicture(int index) {
  QPixmap picture(64, 40);
  picture.fill(Qt::white);
  QPainter p(&picture);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(160, 160, 160), 1));
  p.drawLine(6, 34, 58, 34);  // value axis
  p.drawLine(6, 34, 6, 4);    // output axis
  p.setPen(QPen(QColor(0, 90, 200), 2));
  switch (index) {
    case 1:  // on above the threshold
      // The line stays low up to x = 32, the threshold, and high from there on. Case 2 is the same
      // step with the two heights swapped.
      p.drawPolyline(QPolygon({QPoint(8, 30), QPoint(32, 30), QPoint(32, 8), QPoint(56, 8)}));
      break;
    case 2:  // inverted
      p.drawPolyline(QPolygon({QPoint(8, 8), QPoint(32, 8), QPoint(32, 30), QPoint(56, 30)}));
      break;
    case 3:  // analog ramp between the range limits
      p.drawPolyline(QPolygon({QPoint(8, 30), QPoint(20, 30), QPoint(44, 8), QPoint(56, 8)}));
      break;
    // Index 0 and any number without a case of its own get a red cross.
    default:  // none
      p.setPen(QPen(QColor(200, 0, 0), 2));
      p.drawLine(24, 12, 40, 28);
      p.drawLine(40, 12, 24, 28);
      break;
  }
  return picture;
}

// Makes the text for one published result. The values sit at places that depend on the type: a
// peak, valley or width is taken from v[2], an average covers v[2] to v[3], an integral v[3] to
// v[4]. An unknown type gives an empty text, which FillValueList takes as the sign to leave the
// result out.
QString HistoryResultEntry(int32_t type, const std::vector<double>& v, const QString& unitText) {
  const auto at = [&](size_t i) { return i < v.size() ? QString::asprintf("%.2f", v[i]) : QString("???"); };
  const bool none = v.empty();
  switch (type) {
    case LUMETRA_RESULT_SPECTRUM:
      return "Spectrum " + unitText;
    case LUMETRA_RESULT_FWHM:
      return "FWHM peak: " + at(2) + " nm";
    case LUMETRA_RESULT_FEMTO:
      return "Peak width in femto seconds";
    case LUMETRA_RESULT_CHEMO:
      return "Chemometric Concentration value";
    case LUMETRA_RESULT_PEAK:
      return "Peak: " + at(2) + " nm";
    case LUMETRA_RESULT_VALLEY:
      return "Valley: " + at(2) + " nm";
    case LUMETRA_RESULT_INTEGRAL:
      return none ? QString("Integral: ??? nm to nm") : "Integral: " + at(3) + " nm to " + at(4);
    case LUMETRA_RESULT_AVERAGE:
      return none ? QString("Average: ??? nm to nm") : "Average: " + at(2) + " nm to " + at(3);
    default:
      return {};
  }
}

// ---- THistoryRadioGroup ----------------------------------------------------------------------------

THistoryRadioGroup::THistoryRadioGroup(const QString& name, const QString& title, const QStringList& items, int columns,
                                       QWidget* parent)
    : QGroupBox(title, parent) {
  setObjectName(name);
  auto* grid = new QGridLayout(this);
  // A QButtonGroup is exclusive by default, so checking one button unchecks the others. The ids
  // are the item positions, the same numbers that ItemIndex returns.
  auto* group = new QButtonGroup(this);
  for (int i = 0; i < items.size(); ++i) {
    auto* b = new QRadioButton(items[i], this);
    b->setObjectName(name + "Item" + QString::number(i));
    group->addButton(b, i);
    // Items fill the grid row by row: with four columns, item 5 goes to row 1, column 1.
    grid->addWidget(b, i / columns, i % columns);
    m_Items.push_back(b);
  }
  // idClicked fires on a click and not on setChecked. SetItemIndex therefore sends no Clicked, and
  // code that selects an item has to refresh dependent widgets itself, as FormShow does with
  // ShowFixedAxes.
  connect(group, &QButtonGroup::idClicked, this, &THistoryRadioGroup::Clicked);
}

// Returns -1 as long as no item is checked, which is the state after construction. The OK handlers
// turn that into 0 or keep the stored value.
int THistoryRadioGroup::ItemIndex() const {
  for (size_t i = 0; i < m_Items.size(); ++i)
    if (m_Items[i]->isChecked()) return int(i);
  return -1;
}

// An index outside the items is ignored and the present choice stays. For the same reason -1
// cannot be used to clear the group.
void THistoryRadioGroup::SetItemIndex(int index) {
  if (index >= 0 && size_t(index) < m_Items.size()) m_Items[size_t(index)]->setChecked(true);
}

// ---- THistoryFunctionSettings ----------------------------------------------------------------------

THistoryFunctionSettings::THistoryFunctionSettings(QWidget* parent) : QDialog(parent) {
  setObjectName("THistoryFunctionSettings");
  setWindowTitle(tr("History Channel Function Settings"));
  auto* layout = new QGridLayout(this);
  // The positions are the values of mmode. FormShow selects absolute irradiance by its number 4,
  // and TestUserFunction passes the position on to the expression, so new modes belong at the end.
  MeasureModeGrp = new THistoryRadioGroup(
      "MeasureModeGrp", tr("Measure Mode"),
      {tr("Scope"), tr("Scope - Dark"), tr("Absorbance"), tr("Transmittance"), tr("Absolute Irradiance"),
       tr("Reflectance"), tr("Relative Irradiance"), tr("Temperature")},
      4, this);
  // Three columns, so that the dialog keeps within a laptop's screen of 800 pixels with every option on
  // (both axes fixed, the output saved): the measure mode over the display settings, the output file
  // settings over the digital or analog output, and the function type's page beside them.
  layout->addWidget(MeasureModeGrp, 0, 0, 1, 2);

  auto* display =
      DisplayGroup(this, XAuto, LastXLbl, LastXEdt, TimeUnitRadioGrp, YAuto, YMinLbl, YMinEdt, YMaxLbl, YMaxEdt);
  NoGraphicsChk = new QCheckBox(tr("Display No Graphics To Speed Up Data Processing"), display);
  NoGraphicsChk->setObjectName("NoGraphicsChk");
  // The cast relies on DisplayGroup giving its box a QGridLayout. Row 6 is the first one that
  // DisplayGroup leaves free.
  static_cast<QGridLayout*>(display->layout())->addWidget(NoGraphicsChk, 6, 0, 1, 2);
  layout->addWidget(display, 1, 0);

  auto* output = new QGroupBox(tr("Function Output Settings"), this);
  output->setObjectName("OutputBox");
  auto* og = new QGridLayout(output);
  NoSaveChk = new QCheckBox(tr("Do Not Save Function Output"), output);
  NoSaveChk->setObjectName("NoSaveChk");
  NoSaveChk->setChecked(true);
  FileNameLbl = Label(output, "FileNameLbl", tr("To File:"));
  OutputFileBtn = new QPushButton(tr("Change Output Default..."), output);
  OutputFileBtn->setObjectName("OutputFileBtn");
  BackupChk = new QCheckBox(tr("Create Backup File"), output);
  BackupChk->setObjectName("BackupChk");
  ExcelChk = new QCheckBox(tr("Excel Output"), output);
  ExcelChk->setObjectName("ExcelChk");
  SecondsLbl = Label(output, "SecondsLbl", tr("Save Output Every"));
  // Negative numbers are allowed in the field because the valueChanged handler below turns them
  // positive. The range is symmetrical, so the value with its sign flipped fits as well.
  SecondsEdt = NumberEdit(output, "SecondsEdt", 2, -1e6, 1e6);
  SecondsUnitLbl = Label(output, "SecondsUnitLbl", tr("seconds"));
  og->addWidget(NoSaveChk, 0, 0, 1, 3);
  og->addWidget(FileNameLbl, 1, 0, 1, 3);
  og->addWidget(OutputFileBtn, 2, 0, 1, 3);
  og->addWidget(BackupChk, 3, 0, 1, 3);
  og->addWidget(ExcelChk, 4, 0, 1, 3);
  og->addWidget(SecondsLbl, 5, 0);
  og->addWidget(SecondsEdt, 5, 1);
  og->addWidget(SecondsUnitLbl, 5, 2);
  layout->addWidget(output, 1, 1);

  FunctionTypeBox = new QGroupBox(tr("Function Type Settings"), this);
  FunctionTypeBox->setObjectName("FunctionTypeBox");
  auto* fl = new QVBoxLayout(FunctionTypeBox);
  Pages = new QStackedWidget(FunctionTypeBox);
  Pages->setObjectName("PageControl");
  // ShowPage and Page convert between TPage and the stack index with a plain cast, so the pages
  // must be added in the order of that enum. The builders also create the combo boxes that the
  // connections further down loop over, which is why those connections come later.
  Pages->addWidget(BuildIntegralTab());
  Pages->addWidget(BuildFunctionTab());
  Pages->addWidget(BuildScriptTab());
  Pages->addWidget(BuildPeakTab());
  Pages->addWidget(BuildIrradTab());
  Pages->addWidget(BuildColorTab());
  fl->addWidget(Pages);
  layout->addWidget(FunctionTypeBox, 0, 2, 3, 1);

  TOutputControls c;
  auto* out = OutputGroup(this, "OutputGroup", c);
  // The struct goes away with the constructor; the members keep the pointers for the handlers.
  OutputDevice = c.Device, SelectOutput = c.Select, OutputChannel = c.Channel, LabelON = c.On, LabelOFF = c.Off;
  valON = c.ValOn, valOff = c.ValOff, checkInvert = c.Invert;
  Image1 = Label(out, "Image1", {});
  // The picture spans the two value rows in the third column, which OutputGroup leaves empty
  // there.
  c.Grid->addWidget(Image1, 2, 2, 2, 1);
  layout->addWidget(out, 2, 1);
  layout->addLayout(OkCancelRow(this, OKButton, CancelButton), 3, 0, 1, 3);
  // The groups keep their height as options show and hide; the room left lies below them.
  layout->setRowStretch(2, 1);

  connect(OKButton, &QPushButton::clicked, this, [this] { OKButtonClick(); });
  connect(NoGraphicsChk, &QCheckBox::clicked, this, [this] { NoGraphicsChkClick(); });
  connect(XAuto, &THistoryRadioGroup::Clicked, this, [this] { ShowFixedAxes(); });
  connect(YAuto, &THistoryRadioGroup::Clicked, this, [this] { ShowFixedAxes(); });
  connect(NoSaveChk, &QCheckBox::clicked, this, [this] { NoSaveChkClick(); });
  // Excel output shares the handler because the save interval is shown for either kind of output.
  connect(ExcelChk, &QCheckBox::clicked, this, [this] { NoSaveChkClick(); });
  connect(SecondsEdt, &QDoubleSpinBox::valueChanged, this, [this](double v) {
    // Typing -5 leads to setValue(5), which fires this handler once more; 5 is not negative, so it
    // stops there.
    if (v < 0) SecondsEdt->setValue(-v);
  });
  connect(OutputFileBtn, &QPushButton::clicked, this, [this] { OutputFileBtnClick(); });
  // activated reports a choice by the user, not setCurrentIndex, so FormShow calls
  // SelectOutputChange itself once the record is in the widgets.
  connect(SelectOutput, &QComboBox::activated, this, [this] { SelectOutputChange(); });
  // Two pictures are enough here, since SelectOutputChange enables the check box for the digital
  // output alone.
  connect(checkInvert, &QCheckBox::clicked, this, [this](bool on) { ShowOutputPicture(on ? 2 : 1); });
  // Each of the four pages has its own device box. The box is captured by value, so that the
  // handler reads the range of the device chosen in that very box.
  for (QComboBox* box : {ChannelComboBox, ChannelComboBox2, ChannelComboBox3, ChannelCombobox4})
    connect(box, &QComboBox::activated, this, [this, box] { ChannelComboBoxChange(box); });
  for (QComboBox* box : {IrradfunctionCmb, ColorFunctionCmb})
    connect(box, &QComboBox::activated, this, [this] { IrradfunctionCmbChange(IrradfunctionCmb->currentIndex()); });
  ShowOutputPicture(0);
}

// Builds the wavelength range page. The factor starts at 1, which leaves a result unchanged, and
// its row is shown or hidden by ShowIntegralTab.
QWidget* THistoryFunctionSettings::BuildIntegralTab() {
  auto* tab = new QWidget(this);
  tab->setObjectName("IntegralTab");
  auto* f = new QFormLayout(tab);
  ChannelComboBox = Combo(tab, "ChannelComboBox");
  FromnmEdt = NumberEdit(tab, "FromnmEdt", 2, 0, 1e5);
  TonmEdt = NumberEdit(tab, "TonmEdt", 2, 0, 1e5);
  FactorLbl = Label(tab, "FactorLbl", tr("Multiply with:"));
  FactorEdt = NumberEdit(tab, "FactorEdt", 4);
  FactorEdt->setValue(1);
  f->addRow(tr("Spectrometer Channel:"), ChannelComboBox);
  f->addRow(new QLabel(tr("Wavelength Range [nm]:"), tab));
  f->addRow(tr("From"), FromnmEdt);
  f->addRow(tr("To"), TonmEdt);
  f->addRow(FactorLbl, FactorEdt);
  return tab;
}

QWidget* THistoryFunctionSettings::BuildFunctionTab() {
  auto* tab = new QWidget(this);
  tab->setObjectName("FunctionTab");
  auto* v = new QVBoxLayout(tab);
  // Left empty here: the example expression depends on the user's decimal separator and is filled
  // in by FormShow.
  LabelUD = Label(tab, "LabelUD", {});
  UDStringEdt = new QLineEdit(tab);
  UDStringEdt->setObjectName("UDStringEdt");
  ListBox1 = new QListWidget(tab);
  ListBox1->setObjectName("ListBox1");
  // A fixed-width font, because the help text from ShowFunctionClick lines up its continuation
  // lines with spaces.
  ListBox1->setFont(QFont("Courier New", 8));
  auto* row = new QHBoxLayout;
  auto* test = new QPushButton(tr("Test Expression"), tab);
  test->setObjectName("TestExpression");
  auto* show = new QPushButton(tr("Available Functions"), tab);
  show->setObjectName("ShowFunction");
  auto* devices = new QPushButton(tr("Device list"), tab);
  devices->setObjectName("Button1");
  row->addWidget(test);
  row->addWidget(show);
  row->addWidget(devices);
  v->addWidget(LabelUD);
  v->addWidget(UDStringEdt);
  v->addWidget(ListBox1, 1);
  v->addLayout(row);
  connect(test, &QPushButton::clicked, this, [this] { TestUserFunction(false); });
  connect(show, &QPushButton::clicked, this, [this] { ShowFunctionClick(); });
  connect(devices, &QPushButton::clicked, this, [this] { DeviceListClick(); });
  return tab;
}

// Builds the script page. ScriptBox can be typed into, so the edit button and OK take the path
// from the box and not from the record.
QWidget* THistoryFunctionSettings::BuildScriptTab() {
  auto* tab = new QWidget(this);
  tab->setObjectName("ScriptTab");
  auto* v = new QVBoxLayout(tab);
  auto* edit = new QPushButton(tr("Edit Script"), tab);
  edit->setObjectName("EditScriptBtn");
  ScriptFuncts = new QListWidget(tab);
  ScriptFuncts->setObjectName("ScriptFuncts");
  auto* file = new QGroupBox(tr("Script file"), tab);
  auto* fl = new QHBoxLayout(file);
  auto* fresh = new QPushButton(tr("New"), file);
  fresh->setObjectName("NewScript");
  auto* load = new QPushButton(tr("Load"), file);
  load->setObjectName("LoadScript");
  ScriptBox = new QLineEdit(file);
  ScriptBox->setObjectName("ScriptBox");
  fl->addWidget(fresh);
  fl->addWidget(load);
  fl->addWidget(ScriptBox, 1);
  v->addWidget(edit);
  v->addWidget(ScriptFuncts, 1);
  v->addWidget(file);
  connect(edit, &QPushButton::clicked, this, [this] { EditScriptBtnClick(); });
  connect(fresh, &QPushButton::clicked, this, [this] { NewScriptClick(); });
  connect(load, &QPushButton::clicked, this, [this] { LoadScriptClick(); });
  return tab;
}

QWidget* THistoryFunctionSettings::BuildPeakTab() {
  auto* tab = new QWidget(this);
  tab->setObjectName("PeakTab");
  auto* f = new QFormLayout(tab);
  ChannelComboBox2 = Combo(tab, "ChannelComboBox2");
  FromnmEdt2 = NumberEdit(tab, "FromnmEdt2", 2, 0, 1e5);
  TonmEdt2 = NumberEdit(tab, "TonmEdt2", 2, 0, 1e5);
  // The positions are the values of peakoutput: 0 for the wavelength of the peak, 1 for its
  // intensity.
  peakdef = new THistoryRadioGroup("peakdef", tr("Peak Output"), {tr("Wavelength"), tr("Intensity")}, 2, tab);
  f->addRow(tr("Spectrometer Channel:"), ChannelComboBox2);
  f->addRow(tr("From"), FromnmEdt2);
  f->addRow(tr("To"), TonmEdt2);
  f->addRow(peakdef);
  return tab;
}

// Builds the irradiance page. The observer, emittance and range boxes are created for every
// parameter and then shown or hidden by IrradfunctionCmbChange. The parameter list stays empty
// until FillIrradianceParameters is called.
QWidget* THistoryFunctionSettings::BuildIrradTab() {
  auto* tab = new QWidget(this);
  tab->setObjectName("IrradTab");
  auto* v = new QVBoxLayout(tab);
  rgObserver =
      new THistoryRadioGroup("rgObserver", tr("CIE Standard Observer"), {tr("2  degrees"), tr("10 degrees")}, 2, tab);
  EmittanceBox = new QGroupBox(tr("Emittance parameters"), tab);
  EmittanceBox->setObjectName("EmittanceBox");
  auto* ef = new QFormLayout(EmittanceBox);
  seDistance = NumberEdit(EmittanceBox, "seDistance", 3, 0, 1e6);
  seGeometry = NumberEdit(EmittanceBox, "seGeometry", 3, 0, 1e6);
  ef->addRow(tr("Distance"), seDistance);
  ef->addRow(tr("Geometry"), seGeometry);
  RangeBox = new QGroupBox(tr("Wavelength Range"), tab);
  RangeBox->setObjectName("RangeBox");
  auto* rf = new QFormLayout(RangeBox);
  FromnmEdt3 = NumberEdit(RangeBox, "FromnmEdt3", 2, 0, 1e5);
  TonmEdt3 = NumberEdit(RangeBox, "TonmEdt3", 2, 0, 1e5);
  rf->addRow(tr("From"), FromnmEdt3);
  rf->addRow(tr("To"), TonmEdt3);
  ChannelComboBox3 = Combo(tab, "ChannelComboBox3");
  IrradfunctionCmb = Combo(tab, "IrradfunctionCmb");
  auto* f = new QFormLayout;
  f->addRow(tr("Channel"), ChannelComboBox3);
  f->addRow(tr("Irradiance Parameter"), IrradfunctionCmb);
  v->addLayout(f);
  v->addWidget(rgObserver);
  v->addWidget(EmittanceBox);
  v->addWidget(RangeBox);
  return tab;
}

QWidget* THistoryFunctionSettings::BuildColorTab() {
  auto* tab = new QWidget(this);
  tab->setObjectName("ColorTab");
  auto* v = new QVBoxLayout(tab);
  rgObserver2 =
      new THistoryRadioGroup("rgObserver2", tr("CIE Standard Observer"), {tr("2 degrees"), tr("10 degrees")}, 2, tab);
  ChannelCombobox4 = Combo(tab, "ChannelCombobox4");
  ColorFunctionCmb = Combo(tab, "ColorFunctionCmb");
  // The positions are stored in illuminant, so "A" is 0 and "D65" is 5.
  rgIlluminant =
      new THistoryRadioGroup("rgIlluminant", tr("Illuminant"), {"A", "B", "C", "D50", "D55", "D65", "D75"}, 2, tab);
  auto* reference = new QGroupBox(tr("Reference Color"), tab);
  auto* rf = new QFormLayout(reference);
  EditLref = NumberEdit(reference, "EditLref", 3);
  Editaref = NumberEdit(reference, "Editaref", 3);
  Editbref = NumberEdit(reference, "Editbref", 3);
  EditPIDref = new QLineEdit(reference);
  EditPIDref->setObjectName("EditPIDref");
  EditPIDref->setToolTip(tr("Product IDentification"));
  rf->addRow("LREF=", EditLref);
  rf->addRow("aREF=", Editaref);
  rf->addRow("bREF=", Editbref);
  rf->addRow("ProductID=", EditPIDref);
  auto* row = new QHBoxLayout;
  // FormShow enables this button and the next one according to the functions that the services
  // supply.
  PickBtn = new QPushButton(tr("Pick"), reference);
  PickBtn->setObjectName("AdvGlowButton1");
  DbBtn = new QPushButton(tr("DB"), reference);
  DbBtn->setObjectName("AdvGlowButton2");
  row->addWidget(PickBtn);
  row->addWidget(DbBtn);
  rf->addRow(row);
  auto* f = new QFormLayout;
  f->addRow(tr("Channel"), ChannelCombobox4);
  f->addRow(tr("Color Parameter"), ColorFunctionCmb);
  v->addLayout(f);
  v->addWidget(rgObserver2);
  v->addWidget(rgIlluminant);
  v->addWidget(reference);
  connect(PickBtn, &QPushButton::clicked, this, [this] { PickClick(); });
  connect(DbBtn, &QPushButton::clicked, this, [this] { DbClick(); });
  return tab;
}

// Forgetting the last folder makes the next output file dialog work out its starting folder anew,
// from the record's file or this default.
void THistoryFunctionSettings::SetDefaultFolder(const QString& folder) {
  m_DefaultFolder = folder;
  m_LastFolder.clear();
}

// A null pointer is replaced by an empty set of services, so that other methods can dereference
// m_Services without a check. Without the colour table functions the two reference colour buttons
// are simply disabled.
void THistoryFunctionSettings::SetServices(std::shared_ptr<const THistoryServices> services) {
  m_Services = services ? std::move(services) : std::make_shared<const THistoryServices>();
}

void THistoryFunctionSettings::ShowPage(TPage page) { Pages->setCurrentIndex(int(page)); }
THistoryFunctionSettings::TPage THistoryFunctionSettings::Page() const { return TPage(Pages->currentIndex()); }

// One page serves functions with and without a multiplier. The hidden field keeps its value, and
// OK stores it in mf either way.
void THistoryFunctionSettings::ShowIntegralTab(bool withFactor) {
  ShowPage(kIntegralTab);
  FactorEdt->setVisible(withFactor);
  FactorLbl->setVisible(withFactor);
}

void THistoryFunctionSettings::SetFunctionBoxTitle(const QString& title) { FunctionTypeBox->setTitle(title); }

// The target list depends on the current page, so the page has to be chosen before the lines are
// handed over. Pages other than the script page write to ListBox1.
void THistoryFunctionSettings::FillFunctionList(const QStringList& lines) {
  QListWidget* list = Page() == kScriptTab ? ScriptFuncts : ListBox1;
  list->clear();
  list->addItems(lines);
}

// Needs the services first, for the translated names, and has to run before FormShow: selecting
// the stored parameter in an empty box would leave nothing selected.
void THistoryFunctionSettings::FillIrradianceParameters() {
  IrradfunctionCmb->clear();
  for (const auto& name : HistoryIrradianceNames(*m_Services)) IrradfunctionCmb->addItem(Q(name));
}

void THistoryFunctionSettings::FillColourParameters() {
  ColorFunctionCmb->clear();
  // The positions are the values of colorparam, from 0 for "L*" to 11 for "db".
  ColorFunctionCmb->addItems({"L*", "a*", "b*", "X", "Y", "Z", "h", "C", "dE", "dL", "da", "db"});
}

void THistoryFunctionSettings::showEvent(QShowEvent* event) {
  // The two sheets the user meets most are tinted.
  for (QWidget* tab : {Pages->widget(kIntegralTab), Pages->widget(kFunctionTab)}) {
    // The rule is tied to the page's object name, so the tint applies to the page itself and is
    // not inherited by the fields on it.
    tab->setAttribute(Qt::WA_StyledBackground, true);
    tab->setStyleSheet(QString("#%1 { background-color: rgb(217, 233, 246); }").arg(tab->objectName()));
  }
  QDialog::showEvent(event);
}

// Lists the devices in all boxes and selects the record's own. Returns true when the first device
// was put in because the record's serial number is empty or not listed. The record is not changed
// here. The output device gets no such default and stays unselected if it is not found.
bool THistoryFunctionSettings::FillDevices() {
  for (QComboBox* box : {ChannelComboBox, ChannelComboBox2, ChannelComboBox3, ChannelCombobox4, OutputDevice})
    ListDevices(box, Devices);
  for (QComboBox* box : {ChannelComboBox, ChannelComboBox2, ChannelComboBox3, ChannelCombobox4})
    SelectSerial(box, Function.linkeddevice);
  SelectSerial(OutputDevice, Function.outputdev);
  // The four channel boxes hold the same list and were given the same serial number, so the first
  // one answers for all. With no devices there is nothing to preselect, and with the record's
  // device found there is no need to.
  if (ChannelComboBox->count() == 0 || ChannelComboBox->currentIndex() >= 0) return false;
  for (QComboBox* box : {ChannelComboBox, ChannelComboBox2, ChannelComboBox3, ChannelCombobox4})
    box->setCurrentIndex(0);
  return true;
}

// The axis choices show while graphics are on, and the fields of an axis when it is also set to
// fixed. OK leaves hidden axis limits out of its range check, so this has to run after each change
// of the three controls.
void THistoryFunctionSettings::ShowFixedAxes() {
  const bool graphics = !NoGraphicsChk->isChecked();
  XAuto->setVisible(graphics);
  YAuto->setVisible(graphics);
  const bool fixedX = graphics && XAuto->ItemIndex() == 1, fixedY = graphics && YAuto->ItemIndex() == 1;
  for (QWidget* w : std::initializer_list<QWidget*>{LastXLbl, LastXEdt, TimeUnitRadioGrp}) w->setVisible(fixedX);
  for (QWidget* w : std::initializer_list<QWidget*>{YMinLbl, YMinEdt, YMaxLbl, YMaxEdt}) w->setVisible(fixedY);
}

void THistoryFunctionSettings::NoGraphicsChkClick() { ShowFixedAxes(); }

// With "do not save" and Excel output both checked, the file widgets are hidden but the interval
// stays, since Excel output uses it too.
void THistoryFunctionSettings::NoSaveChkClick() {
  const bool save = !NoSaveChk->isChecked();
  const bool either = save || ExcelChk->isChecked();
  for (QWidget* w : std::initializer_list<QWidget*>{FileNameLbl, OutputFileBtn, BackupChk}) w->setVisible(save);
  for (QWidget* w : std::initializer_list<QWidget*>{SecondsLbl, SecondsEdt, SecondsUnitLbl}) w->setVisible(either);
}

// Copies the record into the widgets. Page, services, parameter lists and device store have to be
// in place before the call. The setters send no clicked or activated signals, so each group of
// widgets is followed by its own handler.
void THistoryFunctionSettings::FormShow() {
  // A reference, not a copy: when ChannelComboBoxChange adjusts the range in Function further
  // down, f shows the new values.
  const THCFRecord& f = Function;
  const char decimal = UserDecimalSeparator();
  MeasureModeGrp->setEnabled(f.ftype != kHistoryIrradiance && f.ftype != kHistoryColour);
  // An irradiance function is shown with mode 4, absolute irradiance, whatever mode the record
  // holds. For irradiance and colour functions the group is disabled, so the user cannot pick
  // another.
  MeasureModeGrp->SetItemIndex(f.ftype == kHistoryIrradiance ? 4 : f.mmode);
  // Where the comma is the decimal sign it cannot separate arguments as well, so the example then
  // uses semicolons: m(1;456) instead of m(1,456).
  LabelUD->setText(decimal == ',' ? "Example: log10(m(1;456)+m(1;765)/m(2;321))+0,234*m(3;345)"
                                  : "Example: log10(m(1,456)+m(1,765)/m(2,321))+0.234*m(3,345)");
  setWindowTitle(Q(f.function) + tr(" function settings"));
  const bool deviceShown = FillDevices();
  for (auto* e : {FromnmEdt, FromnmEdt2, FromnmEdt3}) e->setValue(f.fromnm);
  for (auto* e : {TonmEdt, TonmEdt2, TonmEdt3}) e->setValue(f.tonm);
  // A device shown for a function without one is the device OK takes: its range is shown and taken as
  // if the user had chosen it, so that a new function (0 to 0 nm) gets a range and not an empty one.
  if (deviceShown && (Page() == kIntegralTab || Page() == kPeakTab || Page() == kIrradTab))
    ChannelComboBoxChange(ChannelComboBox);
  // A factor of 0 counts as not set and becomes 1, in the record as well as in the field.
  Function.mf = f.mf == 0 ? 1 : f.mf;
  FactorEdt->setValue(Function.mf);
  NoGraphicsChk->setChecked(f.nographics);
  XAuto->SetItemIndex(f.fdx);
  LastXEdt->setValue(f.displaytime);
  TimeUnitRadioGrp->SetItemIndex(f.smh);
  YAuto->SetItemIndex(f.fdy);
  YMaxEdt->setValue(f.yhigh);
  YMinEdt->setValue(f.ylow);
  ShowFixedAxes();
  NoSaveChk->setChecked(f.nosave);
  ExcelChk->setVisible(true);
  ExcelChk->setChecked(f.exceloutput);
  // Availability affects the enabled state alone. A stored Excel setting stays checked, and so is
  // kept by OK, on a computer without Excel.
  ExcelChk->setEnabled(IsExcelAvailable());
  SecondsEdt->setValue(f.saveseconds);
  // The label shows the bare file name; the full path stays in Function.filename, which OK does
  // not touch.
  FileNameLbl->setText(tr("To File: ") + QFileInfo(Q(f.filename)).fileName());
  BackupChk->setChecked(f.backup);
  NoSaveChkClick();
  UDStringEdt->setText(Q(f.udstring));
  peakdef->SetItemIndex(f.peakoutput);
  IrradfunctionCmb->setCurrentIndex(f.irradparam);
  rgObserver->SetItemIndex(f.observer);
  rgObserver2->SetItemIndex(f.observer);
  seDistance->setValue(f.distance);
  seGeometry->setValue(f.geometry);
  ColorFunctionCmb->setCurrentIndex(f.colorparam);
  rgIlluminant->SetItemIndex(f.illuminant);
  EditLref->setValue(f.lref);
  Editaref->setValue(f.aref);
  Editbref->setValue(f.bref);
  EditPIDref->setText(Q(f.productid));
  SelectOutput->setCurrentIndex(f.outputtype);
  // The first field belongs to outputlo and the second to outputhi, whether they are labelled as
  // thresholds or as range limits.
  valON->setValue(f.outputlo);
  valOff->setValue(f.outputhi);
  checkInvert->setChecked(f.invert);
  ScriptBox->setText(Q(f.scriptfile));
  IrradfunctionCmbChange(f.irradparam);
  const THistoryColourTable& table = m_Services->ColourTable;
  PickBtn->setEnabled(bool(table.Pick));
  DbBtn->setEnabled(bool(table.SetTableFile));
  // Comes after the output type, the device and the invert box have been set, because it derives
  // the channel list, the labels and the picture from them.
  SelectOutputChange();
}

// Gives the measured range of the device selected in the box. The serial number is handed out
// before the range is looked up, so it is filled in even when the result is false. Without a
// selection nothing is written.
bool THistoryFunctionSettings::DeviceRange(QComboBox* box, double& first, double& last, std::string* serial) const {
  if (box->currentIndex() < 0) return false;
  const std::string s = S(box->currentData().toString());
  if (serial != nullptr) *serial = s;
  return WavelengthRange(Devices, s, first, last);
}

void THistoryFunctionSettings::ChannelComboBoxChange(QComboBox* box) {
  double first = 0, last = 0;
  if (!DeviceRange(box, first, last, nullptr)) return;
  // Whole nanometres inside the device's range: 339.7 to 1099.4 becomes 340 to 1099. Rounding to
  // the nearest number could place an end outside what the device measures.
  const double a = std::ceil(first), b = std::floor(last);
  if (Function.fromnm < a) Function.fromnm = a;
  // An upper end at or below the new lower limit is treated like one that is too high. A new
  // function with 0 to 0 thus becomes 340 to 1099 for the device above, while 400 to 700 stays as
  // it is.
  if (Function.tonm > b || Function.tonm <= a) Function.tonm = b;
  // All three pages show the same range, so each of them is brought up to date, not just the
  // visible one.
  for (auto* e : {FromnmEdt, FromnmEdt2, FromnmEdt3}) e->setValue(Function.fromnm);
  for (auto* e : {TonmEdt, TonmEdt2, TonmEdt3}) e->setValue(Function.tonm);
}

// k is the parameter's position in the list. Hiding the range box has a second effect: TypedRanges
// then leaves the wavelength fields out of the first check.
void THistoryFunctionSettings::IrradfunctionCmbChange(int k) {
  const THistoryIrradianceParameters& parameters = HistoryIrradianceParameters();
  rgObserver->setVisible(parameters.ShowsObserver(k));
  RangeBox->setVisible(parameters.ShowsWavelengthRange(k));
  EmittanceBox->setVisible(parameters.ShowsEmittance(k));
}

void THistoryFunctionSettings::ShowOutputPicture(int index) {
  // Keeps the index within the four pictures and remembers which one is shown.
  m_Picture = std::clamp(index, 0, 3);
  Image1->setPixmap(HistoryOutputPicture(m_Picture));
}

// Refreshes all that depends on the output type. The stored output number is compared with the new
// list but not changed: with 7 stored, a switch to analog finds two channels and stays at the
// first, and a switch back to digital selects "DO8" again. OK is what writes a new number.
void THistoryFunctionSettings::SelectOutputChange() {
  const int type = std::max(0, SelectOutput->currentIndex());
  Function.outputtype = uint8_t(type);
  OutputChannel->clear();
  OutputChannel->addItems(HistoryOutputChannelNames(type));
  OutputDevice->setEnabled(type != 0);
  OutputChannel->setEnabled(type != 0);
  checkInvert->setEnabled(type == 1);
  // With no output the channel list stays empty and the labels keep their last wording; the fields
  // behind them are not checked then.
  if (type == 0) {
    ShowOutputPicture(0);
    return;
  }
  // The output number survives a switch between the kinds when the new list has it.
  if (Function.outputdchannel < OutputChannel->count()) OutputChannel->setCurrentIndex(Function.outputdchannel);
  SetOutputLabels(LabelON, LabelOFF, type, this);
  // Analog shows the ramp, digital the step, and digital with invert the falling step.
  ShowOutputPicture(type == 2 ? 3 : checkInvert->isChecked() ? 2 : 1);
}

// Warns when the device does not cover 380 to 780 nm, for instance when it starts at 400. It is
// advice only: OK goes on afterwards. No member is used once the box has closed, because the
// dialog may have been deleted meanwhile; OKButtonClick checks for that.
void THistoryFunctionSettings::WarnColourRange(QComboBox* box) {
  double first = 0, last = 0;
  if (!DeviceRange(box, first, last, nullptr)) return;
  if (first > 380 || last < 780) {
    QPointer<THistoryFunctionSettings> self(this);
    QMessageBox::warning(this, windowTitle(), tr("This wavelength range is not optimal for color measurements"),
                         QMessageBox::Ok);
    (void)self;
  }
}

// Pairs two fields with the names a message needs. The check as typed and the check against the
// device both use it, so they describe the fields alike.
TFieldRange THistoryFunctionSettings::WavelengthFields(QDoubleSpinBox* from, QDoubleSpinBox* to) const {
  return {tr("Wavelength Range [nm]"), tr("From"), from, tr("To"), to};
}

// Collects the pairs to be checked on OK: the wavelength range of the current page, if it has one,
// then the shared display and output fields. Other pages hold values the user is not looking at,
// so they are left out.
std::vector<TFieldRange> THistoryFunctionSettings::TypedRanges() {
  std::vector<TFieldRange> ranges;
  switch (Page()) {
    case kIntegralTab:
      ranges.push_back(WavelengthFields(FromnmEdt, TonmEdt));
      break;
    case kPeakTab:
      ranges.push_back(WavelengthFields(FromnmEdt2, TonmEdt2));
      break;
    case kIrradTab:
      // Some irradiance parameters take no range; their box is hidden and its fields are not
      // looked at here.
      if (RangeBox->isVisibleTo(this)) ranges.push_back(WavelengthFields(FromnmEdt3, TonmEdt3));
      break;
    default:
      break;
  }
  TOutputControls c;
  // Sets the members that DisplayAndOutputRanges reads; the others stay null.
  c.Select = SelectOutput, c.On = LabelON, c.Off = LabelOFF, c.ValOn = valON, c.ValOff = valOff;
  for (TFieldRange& range : DisplayAndOutputRanges(this, YMinEdt, YMaxEdt, c)) ranges.push_back(std::move(range));
  return ranges;
}

// Fits the typed range to the chosen device and, if it is still in order, stores the device and
// the range in the record. On false the record is unchanged, but the fields may have been moved.
bool THistoryFunctionSettings::RangeFromBox(QComboBox* box, QDoubleSpinBox* from, QDoubleSpinBox* to, bool warnColour) {
  std::string serial;
  double first = 0, last = 0;
  // If no device is selected or its range is unknown, there is nothing to fit to and the typed
  // values stand.
  if (box->currentIndex() >= 0 && DeviceRange(box, first, last, &serial)) {
    const double a = std::ceil(first), b = std::floor(last);
    // Each end is moved on its own side alone. For a device of 340 to 1099, a typed 1200 to 1300
    // keeps 1200 and lowers 1300 to 1099, which is out of order and is refused by the next check.
    if (from->value() < a) from->setValue(a);
    if (to->value() > b) to->setValue(b);
  }
  // A range typed in order may lie wholly outside the device's: raised and lowered to it, it is out of
  // order, and the fields now show why.
  if (!RangesInOrder({WavelengthFields(from, to)})) return false;
  // Stores the first ten characters of the serial number, or an empty text when no device is
  // selected.
  Function.linkeddevice = box->currentIndex() < 0 ? std::string() : S(box->currentData().toString()).substr(0, 10);
  Function.fromnm = from->value();
  Function.tonm = to->value();
  if (warnColour) WarnColourRange(box);
  return true;
}

// Checks the fields, takes the page's own values, then the shared ones, and accepts at the end.
// Each return before that keeps the dialog open. The QPointer is tested after the steps that can
// show a message.
void THistoryFunctionSettings::OKButtonClick() {
  // Comes first, because the range checks and assignments below read the fields' values and a
  // number may still be in the middle of being typed.
  TakeTypedNumbers(this);
  QPointer<THistoryFunctionSettings> self(this);
  // A range out of order keeps the dialog open with nothing taken, as typed, before the device's range
  // moves its ends.
  if (!RangesInOrder(TypedRanges())) return;
  auto& f = Function;
  switch (Page()) {
    case kIntegralTab:
      if (!RangeFromBox(ChannelComboBox, FromnmEdt, TonmEdt, false)) return;
      break;
    case kPeakTab:
      if (!RangeFromBox(ChannelComboBox2, FromnmEdt2, TonmEdt2, false)) return;
      break;
    case kIrradTab:
      // The last argument asks for the colour range warning, which is wanted just for parameters
      // of the colour group.
      if (!RangeFromBox(ChannelComboBox3, FromnmEdt3, TonmEdt3,
                        HistoryIrradianceParameters().Group(std::max(0, IrradfunctionCmb->currentIndex())) ==
                            THistoryIrradianceParameters::TGroup::Colour))
        return;
      f.irradparam = uint8_t(std::max(0, IrradfunctionCmb->currentIndex()));
      f.observer = uint8_t(std::max(0, rgObserver->ItemIndex()));
      f.distance = seDistance->value();
      f.geometry = seGeometry->value();
      break;
    case kColorTab:
      f.linkeddevice = ChannelCombobox4->currentIndex() < 0
                           ? std::string()
                           : S(ChannelCombobox4->currentData().toString()).substr(0, 10);
      f.observer = uint8_t(std::max(0, rgObserver2->ItemIndex()));
      f.illuminant = uint8_t(std::max(0, rgIlluminant->ItemIndex()));
      f.colorparam = uint8_t(std::max(0, ColorFunctionCmb->currentIndex()));
      f.lref = EditLref->value();
      f.aref = Editaref->value();
      f.bref = Editbref->value();
      f.productid = S(EditPIDref->text());
      // Runs after the page's values are stored, since nothing of the dialog may be touched once
      // the warning has closed without the check below.
      WarnColourRange(ChannelCombobox4);
      break;
    case kScriptTab:
      f.scriptfile = S(ScriptBox->text());
      break;
    case kFunctionTab:
      break;
  }
  if (!self) return;
  // An expression that does not evaluate keeps the dialog open. This page has stored nothing up to
  // here, so a failed test leaves the record's settings as they were.
  if (Page() == kFunctionTab && !TestUserFunction(true)) return;
  if (!self) return;
  if (MeasureModeGrp->ItemIndex() >= 0) f.mmode = uint8_t(MeasureModeGrp->ItemIndex());
  f.mf = FactorEdt->value();
  // From here on values are taken whether or not their fields are visible, so a fixed axis limit
  // survives a switch to automatic.
  f.nographics = NoGraphicsChk->isChecked();
  f.fdx = uint8_t(std::max(0, XAuto->ItemIndex()));
  f.fdy = uint8_t(std::max(0, YAuto->ItemIndex()));
  f.displaytime = int32_t(std::trunc(double(LastXEdt->value())));
  f.smh = uint8_t(std::max(0, TimeUnitRadioGrp->ItemIndex()));
  f.ylow = YMinEdt->value();
  f.yhigh = YMaxEdt->value();
  f.nosave = NoSaveChk->isChecked();
  f.saveseconds = SecondsEdt->value();
  f.backup = BackupChk->isChecked();
  f.exceloutput = ExcelChk->isChecked();
  f.udstring = S(UDStringEdt->text());
  f.peakoutput = uint8_t(std::max(0, peakdef->ItemIndex()));
  // An index of -1 means no selection, and the stored value is kept. That holds for the device and
  // the channel too: with the output set to "None" the channel list is empty, so the old channel
  // number remains for later.
  if (SelectOutput->currentIndex() >= 0) f.outputtype = uint8_t(SelectOutput->currentIndex());
  if (OutputDevice->currentIndex() >= 0) f.outputdev = S(OutputDevice->currentData().toString()).substr(0, 10);
  // The record keeps these as float. Three decimals are shown, so small values such as 0.1 look
  // the same when the dialog is opened again.
  f.outputlo = float(valON->value());
  f.outputhi = float(valOff->value());
  f.invert = checkInvert->isChecked();
  if (OutputChannel->currentIndex() >= 0) f.outputdchannel = uint8_t(OutputChannel->currentIndex());
  accept();
}

// Evaluates the typed expression once and drops the result; what counts is whether an EStExprError
// is thrown. quiet suppresses the success message for the call from OK, while errors are reported
// in both cases.
bool THistoryFunctionSettings::TestUserFunction(bool quiet) {
  QPointer<THistoryFunctionSettings> self(this);
  // ExpressionDevices takes precedence when it is set. The measure mode comes from the radio group
  // and not from the record, so the test matches what the user has selected at the moment.
  const THistoryExpressionContext context(ExpressionDevices != nullptr ? ExpressionDevices : Devices,
                                          uint8_t(std::max(0, MeasureModeGrp->ItemIndex())));
  try {
    TStExpression e = MakeHistoryExpression(context, UserDecimalSeparator());
    e.Evaluate(S(UDStringEdt->text()));
  } catch (const EStExprError& error) {
    ShowUserMessage(std::string("Error ") + error.what());
    if (!self) return false;
    // Selects the whole expression and gives it the focus, so that it can be corrected right away.
    UDStringEdt->selectAll();
    UDStringEdt->setFocus();
    return false;
  }
  if (!quiet) ShowUserMessage("User function is in order");
  return true;
}

void THistoryFunctionSettings::ShowFunctionClick() {
  const bool comma = UserDecimalSeparator() == ',';
  // Follows the same rule as the example in FormShow: semicolons between arguments where the comma
  // is the decimal sign.
  const QString sep = comma ? ";" : ",";
  QStringList lines = {"Spectrometer Functions:",
                       "",
                       "brdtemp(N) returns the board temperature of device N in °Celsius",
                       "dettemp(N) returns the detector temperature of device N in °Celsius",
                       "m(N" + sep + "W) returns the measurement data at wavelength W (nm) on device N",
                       "wavval(N" + sep + "W) returns the measurement data at wavelength W (nm) on device N",
                       "",
                       "Mathematical Functions:",
                       "",
                       "abs(x) returns absolute value of a negative or positive number",
                       "arccos(x) returns the value in radians of the arc cosine of a number",
                       "arccosh(x) returns the inverse hyperbolic cosine of a given number",
                       "arcsin(x) returns the value in radians of the arc sine of a number",
                       "arcsinh(x) returns the inverse hyperbolic sine of a given number",
                       "arctan(x) returns the value in radians of the arc tangent of a number",
                       "arctan2(x" + sep + "y) calculates arctan(x/y), and returns an angle in the correct",
                       "             quadrant",
                       "arctanh(x) returns the inverse hyperbolic tangent of a given number",
                       "ceil(x) rounds variables up toward positive infinity",
                       "cos(x) returns cosine value of a number given radians",
                       "cosh(x) returns the hyperbolic cosine of an angle",
                       "cotan(x) returns the cotangent of an angle",
                       "exp(x) takes an integer or floating point number and raises e (2.72) to",
                       "       that power",
                       "floor(x) rounds variables toward negative infinity",
                       "frac(x) returns the fractional part of a floating point number",
                       "hypot(x" + sep + "y) returns the length of the hypotenuse of a right triangle,",
                       "           sqrt(x**2 + y**2)",
                       "int(x) returns the integer part of a floating point number as a floating",
                       "       point number",
                       "ln(x) returns the natural logarithm of a number",
                       "lnxp1(x) returns the natural logarithm of (x+1), use lnxp1 when x is a",
                       "         value near 0",
                       "log(x) returns the natural logarithm of a number",
                       "log10(x) returns the logarithm to base 10 of a number",
                       "log2(x) returns the log base 2 of a number",
                       "logn(x" + sep + "y) returns the log base x of y",
                       "pi() returns a floating point value giving a useful approximation of the",
                       "     value of Pi",
                       "round(x) rounds a floating point number to an integer value",
                       "sin(x) returns the sine value of a number value given radians",
                       "sinh(x) returns the hyperbolic sine of an angle radians value",
                       "sqr(x) returns the square of a number",
                       "sqrt(x) returns the square root of a number",
                       "tan(x) returns the tangent value of a number value given radians",
                       "tanh(x) returns the hyperbolic tangent value of an angle radians value",
                       "trunc(x) returns the integer part of a floating point number"};
  ListBox1->clear();
  ListBox1->addItems(lines);
}

void THistoryFunctionSettings::DeviceListClick() {
  ListBox1->clear();
  if (Devices == nullptr) return;
  for (int i = 0; i < Devices->Count(); ++i)
    if (const TDevicePtr d = Devices->GetItem(i))
      ListBox1->addItem(QString::asprintf("%d - %s", i + 1, d->FriendlyName().c_str()));
}

// Asks for the output file and puts its path straight into the record, since the label holds just
// the name. A cancelled dialog changes nothing.
void THistoryFunctionSettings::OutputFileBtnClick() {
  if (m_LastFolder.isEmpty()) {
    // The first time, the dialog starts in the folder of the record's present file, provided that
    // folder exists. QFileInfo::path() gives "." for a bare name such as "a.dat", and the default
    // folder is used for that. Afterwards the folder last chosen is used.
    const QFileInfo file(Q(Function.filename));
    m_LastFolder =
        !Function.filename.empty() && file.dir().exists() && file.path() != "." ? file.path() : m_DefaultFolder;
  }
  QPointer<THistoryFunctionSettings> self(this);
  const auto chosen = AskChannelOutputFile(this, tr("Select history channel output file"), tr("dat files (*.dat)"),
                                           m_LastFolder + "/" + Q(Function.function) + ".dat");
  if (!self || !chosen) return;
  const QString file = *chosen;
  Function.filename = S(file);
  FileNameLbl->setText(tr("To File: ") + QFileInfo(file).fileName());
  m_LastFolder = QFileInfo(file).path();
}

// Makes sure that a chosen name carries the double extension: "flow.script" and "flow.txt" both
// become "flow.script.txt", "flow" gets the whole extension, and "flow.v2" becomes
// "flow.v2.script.txt". A name that already contains it is returned unchanged.
QString THistoryFunctionSettings::ScriptFileName(const QString& chosen) {
  if (chosen.contains(".script.txt", Qt::CaseInsensitive)) return chosen;
  const QString suffix = QFileInfo(chosen).suffix();
  if (suffix == "script") return chosen + ".txt";
  // Cuts the four characters of ".txt" before the full extension is put on.
  if (suffix == "txt") return chosen.left(chosen.size() - 4) + ".script.txt";
  return chosen + ".script.txt";
}

// Chooses a name and puts it in the record and the box, but writes no file. The file is created by
// EditScriptBtnClick, which finds nothing to open under the new name and starts from an example.
void THistoryFunctionSettings::NewScriptClick() {
  QPointer<THistoryFunctionSettings> self(this);
  const auto chosen = AskSpectrumSaveName(this, {.Mode = TFileDialogMode::Save,
                                                 .Title = tr("Save script settings"),
                                                 .Folder = m_ScriptFolder + "/New.script.txt",
                                                 .Filter = tr("Script files (*.script.txt)"),
                                                 .Extension = {},
                                                 .ConfirmOverwrite = true});
  if (!self || !chosen) return;
  const QString file = ScriptFileName(*chosen);
  Function.scriptfile = S(file);
  ScriptBox->setText(file);
  m_ScriptFolder = QFileInfo(file).path();
}

void THistoryFunctionSettings::LoadScriptClick() {
  // The default folder is used until a script has been chosen; from then on the dialog opens where
  // that script lies.
  if (m_ScriptFolder.isEmpty()) m_ScriptFolder = m_DefaultFolder;
  QPointer<THistoryFunctionSettings> self(this);
  const QStringList files = SpectrumWindowDialogs().FileDialog(this, {.Mode = TFileDialogMode::OpenSeveral,
                                                                      .Title = tr("Select Script file"),
                                                                      .Folder = m_ScriptFolder,
                                                                      .Filter = tr("Script files (*.script.txt)")});
  if (!self || files.isEmpty()) return;
  // The file dialog allows several files, and the first of them is taken.
  Function.scriptfile = S(files.first());
  ScriptBox->setText(files.first());
  m_ScriptFolder = QFileInfo(files.first()).path();
}

// Loads the script, lets the shared editor change it and writes it back when the editor was
// accepted. The editor blocks until it is closed, and this dialog may be gone by then, so what is
// needed afterwards is held in local variables.
void THistoryFunctionSettings::EditScriptBtnClick() {
  if (ScriptEditor == nullptr) return;
  // Set before NewScriptClick can be called, as that method builds its suggested path from this
  // folder.
  if (m_ScriptFolder.isEmpty()) m_ScriptFolder = m_DefaultFolder;
  QPointer<THistoryFunctionSettings> self(this);
  // Without a script file there is nowhere to save: choose one first.
  if (ScriptBox->text().isEmpty()) {
    NewScriptClick();
    // Still empty after asking means that the user cancelled, so there is nothing to edit.
    if (!self || ScriptBox->text().isEmpty()) return;
  }
  Function.scriptfile = S(ScriptBox->text());
  // A relative path means the data folder, as for the channel that runs it.
  const std::string file = ResolveDataPath(Function.scriptfile, S(m_DefaultFolder)).string();
  std::vector<std::string> lines;
  // Opened in binary so that the bytes arrive untranslated on each platform. The CR left by
  // getline is removed, and "a\r\nb\n" gives the lines "a" and "b" without line ends.
  if (std::ifstream in(file, std::ios::binary); in) {
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
    }
  } else {
    // A file that cannot be opened starts from an example, which is written at once, so the script
    // exists even if the editor is then cancelled. If writing fails, the user is told and the
    // editor opens all the same.
    lines = {"Function Example(value)", "\tExample=F00", "End Function"};
    std::string error;
    if (!WriteScriptFile(file, lines, error)) {
      ShowUserMessage(error);
      if (!self) return;
    }
  }
  // Still there when this dialog was freed meanwhile: what the end keeps is kept all the same.
  TawScriptEditor& editor = *ScriptEditor;
  editor.Code = lines;
  editor.Language = "vbScript";
  const int result = editor.ShowEditor(this);
  // Tested before the check of self, because it works without this dialog: it uses the local path
  // and the editor, not a member.
  if (result == TawScriptEditor::kKept) return KeepScriptChanges(file, editor.Code);
  // After a cancel the file on disk stays as it was before the editor opened.
  if (!self || result != QDialog::Accepted) return;
  // The channel loads the changed file itself on its next pass.
  std::string error;
  if (!WriteScriptFile(file, editor.Code, error)) ShowUserMessage(error);
}

void THistoryFunctionSettings::PickClick() {
  // A copy, so that the function being called stays alive even if the dialog and its services are
  // released while the picker is open. DbClick copies the table for the same reason.
  const THistoryColourTable table = m_Services->ColourTable;
  if (!table.Pick) return;
  QPointer<THistoryFunctionSettings> self(this);
  const auto colour = table.Pick(this);
  // Without a colour the four fields keep their contents. With one they are filled in, and the
  // record takes them on OK.
  if (!self || !colour) return;
  EditLref->setValue(colour->L);
  Editaref->setValue(colour->a);
  Editbref->setValue(colour->b);
  EditPIDref->setText(Q(colour->ProductId));
}

void THistoryFunctionSettings::DbClick() {
  const THistoryColourTable table = m_Services->ColourTable;
  if (!table.SetTableFile) return;
  QPointer<THistoryFunctionSettings> self(this);
  // TableFile may be unset on its own; the file dialog then starts in the default folder instead
  // of at the current table.
  const QString current = table.TableFile ? Q(table.TableFile()) : QString();
  const QStringList files =
      SpectrumWindowDialogs().FileDialog(this, {.Mode = TFileDialogMode::OpenSeveral,
                                                .Title = tr("Enter or select Reference Color Database"),
                                                .Folder = current.isEmpty() ? m_DefaultFolder : current,
                                                .Filter = tr("Reference Color Table (*.pct)")});
  if (!self || files.isEmpty()) return;
  QString file = files.first();
  // The comparison ignores case: "ref.PCT" stays as it is and "ref" becomes "ref.pct".
  if (QFileInfo(file).suffix().toUpper() != "PCT") file += ".pct";
  table.SetTableFile(S(file));
}

// ---- TPluginFunctionSetting ------------------------------------------------------------------------

TPluginFunctionSetting::TPluginFunctionSetting(QWidget* parent) : QDialog(parent) {
  setObjectName("TPluginFunctionSetting");
  setWindowTitle(tr("History Channel Function Settings"));
  auto* layout = new QGridLayout(this);
  auto* source = new QGroupBox(this);
  auto* sf = new QFormLayout(source);
  SelectPlugIn = Combo(source, "SelectPlugIn");
  // The placeholder is what the box shows while its index is -1, so "None" is not an entry and has
  // no data to read.
  SelectPlugIn->setPlaceholderText(tr("None"));
  ValueSelect = Combo(source, "ValueSelect");
  ValueSelect->setPlaceholderText(tr("None"));
  sf->addRow(tr("Plug-in"), SelectPlugIn);
  sf->addRow(tr("Value"), ValueSelect);
  layout->addWidget(source, 0, 0, 1, 2);
  layout->addWidget(
      DisplayGroup(this, XAuto, LastXLbl, LastXEdt, TimeUnitRadioGrp, YAuto, YMinLbl, YMinEdt, YMaxLbl, YMaxEdt), 1, 0);
  auto* output = new QGroupBox(tr("Function Output Settings"), this);
  auto* og = new QGridLayout(output);
  SaveChk = new QCheckBox(tr("Save Output (*.dat)"), output);
  SaveChk->setObjectName("SaveChk");
  ExcelChk = new QCheckBox(tr("Excel Output"), output);
  ExcelChk->setObjectName("ExcelChk");
  OutputFileBtn = new QPushButton(tr("Change Output Default..."), output);
  OutputFileBtn->setObjectName("OutputFileBtn");
  // OKButtonClick compares the label with this exact text to tell that no file name has been put
  // in, so the two must stay the same.
  FileNameLbl = Label(output, "FileNameLbl", ".......");
  SecondsLbl = Label(output, "SecondsLbl", tr("Save Output Every"));
  SecondsEdt = NumberEdit(output, "SecondsEdt", 2, 0, 1e6);
  SecondsUnitLbl = Label(output, "SecondsUnitLbl", tr("seconds"));
  og->addWidget(SaveChk, 0, 0, 1, 3);
  og->addWidget(ExcelChk, 1, 0, 1, 3);
  og->addWidget(OutputFileBtn, 2, 0, 1, 3);
  og->addWidget(FileNameLbl, 3, 0, 1, 3);
  og->addWidget(SecondsLbl, 4, 0);
  og->addWidget(SecondsEdt, 4, 1);
  og->addWidget(SecondsUnitLbl, 4, 2);
  layout->addWidget(output, 1, 1);
  TOutputControls c;
  // Kept as a member because SelectValue hides the whole group for a spectrum.
  AdvGroupBox3 = OutputGroup(this, "AdvGroupBox3", c);
  OutputDevice = c.Device, SelectOutput = c.Select, OutputChannel = c.Channel, LabelON = c.On, LabelOFF = c.Off;
  valON = c.ValOn, valOff = c.ValOff, checkInvert = c.Invert;
  layout->addWidget(AdvGroupBox3, 2, 0, 1, 2);
  layout->addLayout(OkCancelRow(this, OKButton, CancelButton), 3, 0, 1, 2);

  connect(OKButton, &QPushButton::clicked, this, [this] { OKButtonClick(); });
  connect(SelectPlugIn, &QComboBox::activated, this, [this] { FillValueList(); });
  connect(ValueSelect, &QComboBox::activated, this, [this](int i) {
    // The item data is an index into m_Results. It is checked against the list before use, as the
    // item's own position can differ from it.
    if (i >= 0 && size_t(ValueSelect->itemData(i).toInt()) < m_Results.size())
      SelectValue(m_Results[size_t(ValueSelect->itemData(i).toInt())]);
  });
  // Both handlers run, since the type decides which fields are enabled and the channel list
  // depends on type and device together.
  connect(SelectOutput, &QComboBox::activated, this, [this] {
    SelectOutputChange();
    OutputDeviceChange();
  });
  connect(OutputDevice, &QComboBox::activated, this, [this] { OutputDeviceChange(); });
  connect(OutputFileBtn, &QPushButton::clicked, this, [this] { OutputFileBtnClick(); });
  connect(SaveChk, &QCheckBox::clicked, this, [this] { SaveOrExcelChkClick(); });
  connect(ExcelChk, &QCheckBox::clicked, this, [this] { SaveOrExcelChkClick(); });
  connect(XAuto, &THistoryRadioGroup::Clicked, this, [this] { ShowFixedAxes(); });
  connect(YAuto, &THistoryRadioGroup::Clicked, this, [this] { ShowFixedAxes(); });
}

void TPluginFunctionSetting::SetDefaultFolder(const QString& folder) {
  m_DefaultFolder = folder;
  m_LastFolder.clear();
}

// The same rule as in the other dialog, but without a switch that turns the graphics off.
void TPluginFunctionSetting::ShowFixedAxes() {
  const bool fixedX = XAuto->ItemIndex() == 1, fixedY = YAuto->ItemIndex() == 1;
  for (QWidget* w : std::initializer_list<QWidget*>{LastXLbl, LastXEdt, TimeUnitRadioGrp}) w->setVisible(fixedX);
  for (QWidget* w : std::initializer_list<QWidget*>{YMinLbl, YMinEdt, YMaxLbl, YMaxEdt}) w->setVisible(fixedY);
}

void TPluginFunctionSetting::SaveOrExcelChkClick() {
  const bool save = SaveChk->isChecked(), either = save || ExcelChk->isChecked();
  OutputFileBtn->setVisible(save);
  FileNameLbl->setVisible(save);
  for (QWidget* w : std::initializer_list<QWidget*>{SecondsLbl, SecondsEdt, SecondsUnitLbl}) w->setVisible(either);
}

// Takes a copy of the function into the dialog and shows it. Devices has to be set before the
// call, for the output device to be listed. The plug-in lists are not filled here but in
// showEvent, which uses the Chosen prepared at the end.
void TPluginFunctionSetting::SetFunction(const THCFRecord& function, const TApplicationValueKey& key) {
  Function = function;
  const auto& f = Function;
  XAuto->SetItemIndex(f.fdx);
  YAuto->SetItemIndex(f.fdy);
  LastXEdt->setValue(f.displaytime);
  TimeUnitRadioGrp->SetItemIndex(f.smh);
  YMaxEdt->setValue(f.yhigh);
  YMinEdt->setValue(f.ylow);
  ShowFixedAxes();
  // This label carries the full path, unlike the one in the other dialog, and OK reads the file
  // name back from it.
  FileNameLbl->setText(Q(f.filename));
  // The check box says "save" while the record says "do not save", so the value is inverted here
  // and again on OK.
  SaveChk->setChecked(!f.nosave);
  ExcelChk->setChecked(f.exceloutput);
  SecondsEdt->setValue(f.saveseconds);
  SaveOrExcelChkClick();
  ListDevices(OutputDevice, Devices);
  SelectSerial(OutputDevice, f.outputdev);
  valON->setValue(f.outputlo);
  valOff->setValue(f.outputhi);
  checkInvert->setChecked(f.invert);
  SelectOutput->setCurrentIndex(f.outputtype);
  // SelectOutputChange sets the enabled states and labels; OutputDeviceChange then fills the
  // channels, for which the device must already be selected.
  SelectOutputChange();
  OutputDeviceChange();
  // The window's key: reopening selects its application and value again.
  Chosen.reset();
  if (f.ftype == kHistoryApplicationValue && !key.Application.empty()) {
    TResultRecord r{};
    // At most 32 characters are copied into a record that was zeroed first, so the next character
    // remains the terminator. The name comparisons below cover 33 characters and thus include it.
    std::strncpy(r.m_ApplicationName, key.Application.c_str(), 32);
    r.m_FormInstance = key.FormInstance;
    r.m_Key = key.ResultKey;
    r.m_ResultType = key.ValueType;
    Chosen = r;
  }
}

// Asks for the published results again at each show, because they may have changed since the last
// one. SetFunction has to come first, so that the earlier choice can be selected again.
void TPluginFunctionSetting::showEvent(QShowEvent* event) {
  FillApplicationList();
  QDialog::showEvent(event);
}

namespace {
// The record's text fields are Windows-1252, as the host writes them.
QString RecordText(std::span<const char> field) { return QString::fromStdString(FixedTextToUtf8(field)); }
}  // namespace

// Lists each pair of application and form instance once, selects the one from Chosen if it is
// still published, and then fills the values that belong to it.
void TPluginFunctionSetting::FillApplicationList() {
  const std::string app = Chosen ? std::string(Chosen->m_ApplicationName) : std::string();
  const int32_t instance = Chosen ? Chosen->m_FormInstance : -2;
  // The item data of both combo boxes are indexes into this list, so replacing it means filling
  // both boxes again, as happens here.
  m_Results = Host != nullptr ? Host->PublishedResults() : std::vector<TResultRecord>{};
  SelectPlugIn->clear();
  for (size_t i = 0; i < m_Results.size(); ++i) {
    const auto& r = m_Results[i];
    bool listed = false;
    // Looks through the entries made so far for the same application and instance. Results A/0,
    // A/0, B/0 and A/1 give three entries with the data 0, 2 and 3, each pointing at the first
    // result of its pair.
    for (int k = 0; k < SelectPlugIn->count(); ++k) {
      const auto& o = m_Results[size_t(SelectPlugIn->itemData(k).toInt())];
      if (std::strncmp(o.m_ApplicationName, r.m_ApplicationName, 33) == 0 && o.m_FormInstance == r.m_FormInstance)
        listed = true;
    }
    if (listed) continue;
    SelectPlugIn->addItem(RecordText(r.m_ApplicationName) + " - " + RecordText(r.m_Label), int(i));
    if (std::strncmp(app.c_str(), r.m_ApplicationName, 33) == 0 && r.m_FormInstance == instance)
      SelectPlugIn->setCurrentIndex(SelectPlugIn->count() - 1);
  }
  // With a single application there is nothing to choose, so it is selected for the user.
  if (SelectPlugIn->count() == 1) SelectPlugIn->setCurrentIndex(0);
  FillValueList();
}

// Lists the results of the selected application and instance with their present values, and
// selects the chosen one. If nothing ends up selected, Chosen keeps its old content, and OK tells
// the difference by the index of this box.
void TPluginFunctionSetting::FillValueList() {
  ValueSelect->clear();
  if (m_Results.empty() || SelectPlugIn->currentIndex() < 0) return;
  const auto& app = m_Results[size_t(SelectPlugIn->currentData().toInt())];
  for (size_t i = 0; i < m_Results.size(); ++i) {
    const auto& r = m_Results[i];
    if (std::strncmp(r.m_ApplicationName, app.m_ApplicationName, 33) != 0 || r.m_FormInstance != app.m_FormInstance)
      continue;
    std::vector<double> values;
    const void* data = nullptr;
    if (Host != nullptr) Host->GetResultValue(r, &data);
    if (data != nullptr) {
      // The number of doubles copied depends on the type: 2 for a chemometric result, 5 for femto
      // and integral, 4 for the others. These cover the places that HistoryResultEntry reads, such
      // as v[4] for the end of an integral. The number must not exceed what lies behind the host's
      // pointer for that type.
      const size_t count = r.m_ResultType == LUMETRA_RESULT_CHEMO                                                ? 2
                           : r.m_ResultType == LUMETRA_RESULT_FEMTO || r.m_ResultType == LUMETRA_RESULT_INTEGRAL ? 5
                                                                                                                 : 4;
      // A spectrum is listed by its unit alone, so its data is not read as single values.
      if (r.m_ResultType != LUMETRA_RESULT_SPECTRUM) {
        values.resize(count);
        std::memcpy(values.data(), data, count * sizeof(double));
      }
    }
    const QString entry = HistoryResultEntry(r.m_ResultType, values, RecordText(r.m_Unit));
    // Skipping unknown types makes positions in the box differ from those in m_Results, which is
    // why the index is stored as item data.
    if (entry.isEmpty()) continue;
    ValueSelect->addItem(entry, int(i));
    if (Chosen && r.m_FormInstance == Chosen->m_FormInstance && r.m_Key == Chosen->m_Key)
      ValueSelect->setCurrentIndex(ValueSelect->count() - 1);
  }
  if (ValueSelect->count() == 1) ValueSelect->setCurrentIndex(0);
  // A selection made by code does not fire activated, so the record is taken over here.
  if (ValueSelect->currentIndex() >= 0) SelectValue(m_Results[size_t(ValueSelect->currentData().toInt())]);
}

// Keeps a copy of the record, which stays valid when m_Results is replaced. A spectrum is not a
// single value that an output could follow, so the output group is hidden and its selections are
// cleared; with index -1 the range check passes over its value fields.
void TPluginFunctionSetting::SelectValue(const TResultRecord& record) {
  Chosen = record;
  const bool spectrum = record.m_ResultType == LUMETRA_RESULT_SPECTRUM;
  AdvGroupBox3->setVisible(!spectrum);
  if (spectrum) {
    SelectOutput->setCurrentIndex(-1);
    OutputDevice->setCurrentIndex(-1);
  }
}

void TPluginFunctionSetting::SelectOutputChange() {
  const int type = SelectOutput->currentIndex();
  // An index of -1, as set for a spectrum, is not written, because it is not a valid output type.
  if (type >= 0) Function.outputtype = uint8_t(type);
  const bool on = type > 0;
  OutputDevice->setEnabled(on);
  OutputChannel->setEnabled(on);
  valON->setEnabled(on);
  valOff->setEnabled(on);
  checkInvert->setEnabled(type == 1);
  SetOutputLabels(LabelON, LabelOFF, type, this);
}

// The channels depend on both choices, so the list stays empty unless an output type and a device
// are selected. The stored channel number is selected again if the new list is long enough;
// otherwise the record's number is left alone.
void TPluginFunctionSetting::OutputDeviceChange() {
  OutputChannel->clear();
  const int type = SelectOutput->currentIndex();
  if (type <= 0 || OutputDevice->currentIndex() < 0) return;
  OutputChannel->addItems(HistoryOutputChannelNames(type));
  if (Function.outputdchannel < OutputChannel->count()) OutputChannel->setCurrentIndex(Function.outputdchannel);
}

void TPluginFunctionSetting::OutputFileBtnClick() {
  if (m_LastFolder.isEmpty()) m_LastFolder = m_DefaultFolder;
  QPointer<TPluginFunctionSetting> self(this);
  const auto chosen = AskChannelOutputFile(this, tr("Select history channel output file"), tr("dat files (*.dat)"),
                                           m_LastFolder + "/" + Q(Function.function) + ".dat");
  if (!self || !chosen) return;
  // Just the label changes here; the record takes the path on OK, so a cancelled dialog keeps the
  // old file.
  FileNameLbl->setText(*chosen);
  m_LastFolder = QFileInfo(*chosen).path();
}

void TPluginFunctionSetting::OKButtonClick() {
  TakeTypedNumbers(this);
  auto& f = Function;
  // Without a chosen value none of the fields is checked or taken, and the dialog still closes
  // with accept.
  if (Chosen && ValueSelect->currentIndex() >= 0) {
    TOutputControls c;
    c.Select = SelectOutput, c.On = LabelON, c.Off = LabelOFF, c.ValOn = valON, c.ValOff = valOff;
    if (!RangesInOrder(DisplayAndOutputRanges(this, YMinEdt, YMaxEdt, c))) return;
    // The source is stored as application, instance, key and type joined by commas, for example
    // "Chem,0,12," followed by the type number. strnlen limits the name to 32 characters, so the
    // text does not run past the name field if the name fills it.
    f.udstring = std::string(Chosen->m_ApplicationName, strnlen(Chosen->m_ApplicationName, 32)) + "," +
                 std::to_string(Chosen->m_FormInstance) + "," + std::to_string(Chosen->m_Key) + "," +
                 std::to_string(Chosen->m_ResultType);
    // The value comes from an application and not from a spectrometer, so a device left from
    // earlier settings is removed.
    f.linkeddevice.clear();
    f.fdx = uint8_t(std::max(0, XAuto->ItemIndex()));
    f.fdy = uint8_t(std::max(0, YAuto->ItemIndex()));
    f.displaytime = LastXEdt->value();
    f.smh = uint8_t(std::max(0, TimeUnitRadioGrp->ItemIndex()));
    f.ylow = YMinEdt->value();
    f.yhigh = YMaxEdt->value();
    if (FileNameLbl->text() != ".......") f.filename = S(FileNameLbl->text());
    f.nosave = !SaveChk->isChecked();
    f.exceloutput = ExcelChk->isChecked();
    f.saveseconds = SecondsEdt->value();
    // As in the other dialog, -1 leaves the stored output type, device or channel as it is.
    if (SelectOutput->currentIndex() >= 0) f.outputtype = uint8_t(SelectOutput->currentIndex());
    if (OutputDevice->currentIndex() >= 0) f.outputdev = S(OutputDevice->currentData().toString()).substr(0, 10);
    if (OutputChannel->currentIndex() >= 0) f.outputdchannel = uint8_t(OutputChannel->currentIndex());
    f.outputlo = float(valON->value());
    f.outputhi = float(valOff->value());
    f.invert = checkInvert->isChecked();
  }
  accept();
}

}  // namespace lumetra8
