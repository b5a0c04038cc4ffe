/*
 * Runs batch conversions from a window that can be shown again for another target. ShowTo sets the
 * target and brings up the choices; the two button handlers each turn a choice into a list of
 * paths and hand it to Run, or to ConvertToExcel for the workbook target. Both call BeginRun
 * before converting and EndRun after it, and the converter reports back through Progress. The
 * outcome travels in m_LastResult and m_Note, which EndRun turns into text. m_Folder carries the
 * last folder used from one choice to the next.
 */
#include "spectrum/ConvertFileFrm.h"

#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <algorithm>

#include "spectrum/ConvertFileRules.h"
#include "SharedSource/DebugLog.h"
#include "SharedSource/QtText.h"
#include "files/excel/ExcelAutomation.h"
#include "spectrum/WorkbookSaving.h"

namespace lumetra8 {
namespace {

// As one file-dialog filter text: "Text (*.A *.a);;Other (*.B *.b)".
QString QtFilters(const std::string& filter) {
  QStringList filters;
  for (const std::string& f : BothCaseNameFilters(filter)) filters << Q(f);
  return filters.join(";;");
}

}  // namespace

TConvertFileDialogs DefaultConvertFileDialogs() {
  TConvertFileDialogs d;
  d.FileDialog = StandardFileDialog;
  d.ChooseFolder = [](QWidget* parent, const QString& folder) -> std::optional<QString> {
    const QString chosen = QFileDialog::getExistingDirectory(parent, QObject::tr("Select folder"), folder);
    if (chosen.isEmpty()) return std::nullopt;
    return chosen;
  };
  d.FinishNewWorkbook = [](TExcelAutomation& automation, QWidget* parent) { FinishWorkbook(automation, parent); };
  return d;
}

TConvertFrm::TConvertFrm(QWidget* parent) : QWidget(parent, Qt::Window) {
  setObjectName("ConvertFrm");
  setWindowTitle(tr("Convert File"));
  // Run calls this anew each time, so a replacement can hand over the options as they stand at
  // that moment.
  ExportOptions = [] {
    OptionsRecordType options;
    SetOptionDefaults(options);
    return options;
  };
  BuildForm();
}

void TConvertFrm::BuildForm() {
  resize(460, 420);
  auto* layout = new QVBoxLayout(this);
  m_FileGroup = new QGroupBox(tr("Convert Separate Files"), this);
  m_FileGroup->setObjectName("SelectFileGroupBox");
  auto* fileLayout = new QVBoxLayout(m_FileGroup);
  fileLayout->addWidget(new QLabel(tr("Select a number of files to convert"), m_FileGroup));
  auto* selectFiles = new QPushButton(tr("Select files"), m_FileGroup);
  selectFiles->setObjectName("SelectFileBtn");
  connect(selectFiles, &QPushButton::clicked, this, [this] { SelectFileBtnClick(); });
  fileLayout->addWidget(selectFiles);
  layout->addWidget(m_FileGroup);

  m_FolderGroup = new QGroupBox(tr("Batch Convert"), this);
  m_FolderGroup->setObjectName("SelectFolderGroupBox");
  auto* folderLayout = new QVBoxLayout(m_FolderGroup);
  folderLayout->addWidget(new QLabel(tr("Convert all Lumetra files in the selected folder"), m_FolderGroup));
  auto* selectFolder = new QPushButton(tr("Select folder"), m_FolderGroup);
  selectFolder->setObjectName("SelectFolderBtn");
  connect(selectFolder, &QPushButton::clicked, this, [this] { SelectFolderBtnClick(); });
  folderLayout->addWidget(selectFolder);
  layout->addWidget(m_FolderGroup);

  m_AxisGroup = new QGroupBox(tr("Select X-Axis Units"), this);
  m_AxisGroup->setObjectName("XAxisGroupBox");
  auto* axisLayout = new QVBoxLayout(m_AxisGroup);
  m_Wavelength = new QRadioButton(tr("Wavelength [nm]"), m_AxisGroup);
  m_Wavelength->setObjectName("WavelengthAxisRBtn");
  // Radio buttons with the same parent exclude each other, so with this one checked at the start
  // exactly one is on, and the conversions need to ask only m_Wavenumber.
  m_Wavelength->setChecked(true);
  m_Wavenumber = new QRadioButton(tr("Wavenumber [cm-1]"), m_AxisGroup);
  m_Wavenumber->setObjectName("WavenumberAxisRBtn");
  axisLayout->addWidget(m_Wavelength);
  axisLayout->addWidget(m_Wavenumber);
  layout->addWidget(m_AxisGroup);

  auto* progressRow = new QHBoxLayout;
  m_ProgressLbl = new QLabel(tr("Progress:"), this);
  m_ProgressLbl->setObjectName("Label1");
  m_Progress = new QProgressBar(this);
  m_Progress->setObjectName("ConvProg");
  progressRow->addWidget(m_ProgressLbl);
  progressRow->addWidget(m_Progress, 1);
  layout->addLayout(progressRow);
  m_Finished = new QLabel(tr("Conversion Finished"), this);
  m_Finished->setObjectName("FinishedLbl");
  layout->addWidget(m_Finished);
  m_NotConverted = new QPlainTextEdit(this);
  m_NotConverted->setObjectName("NotConvertedList");
  m_NotConverted->setReadOnly(true);
  layout->addWidget(m_NotConverted, 1);
  m_Ok = new QPushButton(tr("OK"), this);
  m_Ok->setObjectName("OkBtn");
  connect(m_Ok, &QPushButton::clicked, this, [this] { close(); });
  layout->addWidget(m_Ok);
}

// Undoes what BeginRun and EndRun did to the widgets, which leave the choice groups and the
// progress row hidden. The result of the previous run stays readable through LastResult and Note.
void TConvertFrm::ShowTo(TConvertTarget target) {
  m_Target = target;
  m_Finished->hide();
  m_Ok->hide();
  m_NotConverted->clear();
  m_NotConverted->hide();
  m_Progress->setValue(0);
  m_Progress->show();
  m_ProgressLbl->show();
  for (QGroupBox* g : {m_FileGroup, m_FolderGroup, m_AxisGroup}) g->show();
  // Only an empty folder is filled in, so a folder chosen earlier survives a change of target, and
  // a later change of DataFolder has no effect on it.
  if (m_Folder.empty()) m_Folder = DataFolder;
  show();
  raise();
}

void TConvertFrm::SelectFileBtnClick() {
  const QStringList chosen = Dialogs.FileDialog(this, {.Mode = TFileDialogMode::OpenSeveral,
                                                       .Title = QObject::tr("Select files"),
                                                       .Folder = Q(m_Folder.string()),
                                                       .Filter = QtFilters(BatchFileFilter(m_Target))});
  // Cancel leaves the window as it was, since BeginRun has not hidden anything yet; files.front()
  // below also relies on this return.
  if (chosen.isEmpty()) return;
  std::vector<std::string> files;
  for (const QString& f : chosen) files.push_back(f.toStdString());
  m_Folder = std::filesystem::path(files.front()).parent_path();
  if (m_Target == TConvertTarget::Excel)
    ConvertToExcel(files);
  else
    Run(files);
}

void TConvertFrm::SelectFolderBtnClick() {
  const auto chosen = Dialogs.ChooseFolder(this, Q(m_Folder.string()));
  if (!chosen || chosen->isEmpty()) return;
  m_Folder = chosen->toStdString();
  const std::vector<std::string> files = BatchFolderFiles(m_Folder, m_Target);
  if (m_Target == TConvertTarget::Excel)
    ConvertToExcel(files);
  else
    Run(files);
}

// Hides the choices so that their buttons cannot start a second run meanwhile, and clears the note
// of the run before. With no files the range becomes 0 to 1, because Qt shows 0 to 0 as a busy bar
// without end.
void TConvertFrm::BeginRun(int total) {
  for (QGroupBox* g : {m_FileGroup, m_FolderGroup, m_AxisGroup}) g->hide();
  m_NotConverted->clear();
  m_NotConverted->hide();
  m_Note.clear();
  m_Progress->setRange(0, std::max(total, 1));
  m_Progress->setValue(0);
}

// The maximum goes first because QProgressBar ignores a value outside its range: with a range of 0
// to 3, a report of 4 out of 5 would be dropped if the value were set before the maximum.
void TConvertFrm::Progress(int done, int total) {
  m_Progress->setMaximum(std::max(total, 1));
  m_Progress->setValue(done);
}

void TConvertFrm::Run(const std::vector<std::string>& files) {
  BeginRun(int(files.size()));
  TBatchOptions options;
  options.Target = m_Target;
  options.WavenumberAxis = m_Wavenumber->isChecked();
  options.Options = ExportOptions();
  m_LastResult = ConvertFiles(files, options, [this](int done, int total) { Progress(done, total); });
  EndRun();
}

// The destination is settled before anything is converted: the chosen file, a free name beside it,
// or a new workbook whose name is asked for at the end. Cancel in the dialog means the last of
// these and does not stop the conversion.
void TConvertFrm::ConvertToExcel(const std::vector<std::string>& files) {
  // An existing workbook is added to, not replaced: no overwrite question.
  const QString chosen = AskFileName(Dialogs.FileDialog, this,
                                     {.Mode = TFileDialogMode::Save,
                                      .Title = QObject::tr(kExcelTargetTitle),
                                      .Folder = Q(m_Folder.string()),
                                      .Filter = QtFilters(kExcelTargetFilter),
                                      .ConfirmOverwrite = false});
  // The extension is settled before ExcelWriteTarget looks at the disk, so the check is made on
  // the name really written: for "run.xls" it looks for "run.xlsx".
  const std::filesystem::path chosenFile =
      !chosen.isEmpty() ? ExcelTargetName(chosen.toStdString()) : std::filesystem::path();
  const TExcelWriteTarget target = ExcelWriteTarget(chosenFile);
  BeginRun(int(files.size()));
  platform::excel::Application& host = ExcelHost != nullptr ? *ExcelHost : platform::excel::Application::Shared();
  TExcelAutomation automation(host);
  automation.DefaultFolder = DataFolder;
  std::filesystem::path beside;
  try {
    m_LastResult = lumetra8::ConvertToExcel(files, automation, target.File, m_Wavenumber->isChecked(),
                                            [this](int done, int total) { Progress(done, total); });
    // target.File is empty whenever Beside is set, so the spectra are in a new workbook by now; it
    // gets the free name only if something was written.
    if (target.Beside && !m_LastResult.Written.empty())
      beside = SaveAsFreeWorkbookName(*automation.Workbook(), host, *target.Beside);
  } catch (const std::exception& e) {
    // Whatever was written stays open in the host and is offered again when the program closes.
    m_LastResult.NotConverted.push_back(std::string("The workbook could not be written: ") + e.what());
    // A failed run must still come to EndRun: BeginRun has hidden the choices, and without it
    // neither the OK button nor a message would appear.
    automation.Finish();
    EndRun();
    return;
  }
  if (!beside.empty()) {
    const std::string note = NotWrittenBackNote(chosenFile, target.Why, beside);
    WriteDebugLog(" - " + note);
    m_Note = Q(note);
  }
  // A name is asked for only when neither a file nor a free name was settled and something was
  // written. A run that wrote nothing just finishes, with no dialog.
  if (target.File.empty() && !target.Beside && !m_LastResult.Written.empty())
    Dialogs.FinishNewWorkbook(automation, this);
  else
    automation.Finish();
  EndRun();
}

// Shows the outcome of either kind of run. The choice groups stay hidden, so their buttons come
// back only with the next ShowTo.
void TConvertFrm::EndRun() {
  m_Ok->show();
  m_Finished->setText(Q(m_LastResult.FinishedText()));
  m_Finished->show();
  m_Progress->hide();
  m_ProgressLbl->hide();
  if (!m_LastResult.NotConverted.empty() || !m_Note.isEmpty()) {
    QString text = m_Note.isEmpty() ? QString() : m_Note + "\n";
    if (!m_LastResult.NotConverted.empty()) text += tr("Not converted:") + "\n";
    for (const std::string& line : m_LastResult.NotConverted) {
      text += Q(line) + "\n";
      WriteDebugLog(" - Not converted: " + line);
    }
    m_NotConverted->setPlainText(text.trimmed());
    m_NotConverted->show();
  }
}

}  // namespace lumetra8
