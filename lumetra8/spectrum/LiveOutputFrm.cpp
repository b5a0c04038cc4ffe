/*
 * Runs the dialog that sets where live output goes and how each series is written, and passes
 * scans on to m_Scheduler, which holds those choices. ShowFileChoice and RefreshGrid fill the
 * widgets from the scheduler, and edits go back to it through its setters and Store. Notices from
 * the scheduler, the series list and AfterPass touch no widget: they call Wake, which queues one
 * drain on the GUI thread. m_ShownWorkbook, under its own lock, lets AfterPass see that the target
 * file has changed.
 */
#include "spectrum/LiveOutputFrm.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

#include <climits>

#include "SharedSource/NumberFields.h"
#include "spectrum/PeriodicSaver.h"
#include "spectrum/SeriesFormDialogs.h"
#include "spectrum/SeriesList.h"
#include "SharedSource/GuiHelpers.h"
#include "SharedSource/UserMessages.h"

namespace lumetra8 {
namespace {

constexpr int kNameRole = Qt::UserRole;
constexpr const char* kExistingFileNote =
    "An existing workbook that cannot be written back whole is left unchanged: the output then goes to a "
    "new file beside it.";

}  // namespace

TLiveOutputSelectFrm::TLiveOutputSelectFrm(QWidget* parent, platform::excel::Application& host)
    : QDialog(parent), m_Scheduler(host) {
  setObjectName("LiveOutputSelectFrm");
  setWindowTitle(tr("Live output"));
  auto* layout = new QVBoxLayout(this);

  ExportLocationGBox = new QGroupBox(tr("Export Location"), this);
  ExportLocationGBox->setObjectName("ExportLocationGBox");
  auto* box = new QGridLayout(ExportLocationGBox);
  NewFileRBtn = new QRadioButton(tr("Open a new Excel file"), ExportLocationGBox);
  NewFileRBtn->setObjectName("NewFileRBtn");
  ExistingFileRBtn = new QRadioButton(tr("Use an existing Excel file"), ExportLocationGBox);
  ExistingFileRBtn->setObjectName("ExistingFileRBtn");
  FilenameLbl = new QLabel(tr("Filename:"), ExportLocationGBox);
  FilenameLbl->setObjectName("FilenameLbl");
  FilenameEdt = new QLineEdit(ExportLocationGBox);
  FilenameEdt->setObjectName("FilenameEdt");
  // Read-only, so the path changes only through the file dialog behind FilenameBtn.
  FilenameEdt->setReadOnly(true);
  FilenameBtn = new QPushButton("...", ExportLocationGBox);
  FilenameBtn->setObjectName("FilenameBtn");
  InfoLabel = new QLabel(ExportLocationGBox);
  InfoLabel->setObjectName("InfoLabel");
  // Plain text keeps the line break that ShowFileChoice puts before the note on existing files;
  // rich text would run the two together.
  InfoLabel->setTextFormat(Qt::PlainText);
  InfoLabel->setWordWrap(true);
  WorkbookLbl = new QLabel(ExportLocationGBox);
  WorkbookLbl->setObjectName("WorkbookLbl");
  // A path is shown literally, even when it contains characters that could pass for markup.
  WorkbookLbl->setTextFormat(Qt::PlainText);
  box->addWidget(NewFileRBtn, 0, 0, 1, 3);
  box->addWidget(ExistingFileRBtn, 1, 0, 1, 3);
  box->addWidget(FilenameLbl, 2, 0);
  box->addWidget(FilenameEdt, 2, 1);
  box->addWidget(FilenameBtn, 2, 2);
  box->addWidget(InfoLabel, 3, 0, 1, 3);
  box->addWidget(WorkbookLbl, 4, 0, 1, 3);
  layout->addWidget(ExportLocationGBox);

  OutputGrid = new QTableWidget(0, colCount, this);
  OutputGrid->setObjectName("OutputGrid");
  OutputGrid->setHorizontalHeaderLabels(
      {tr("Spectrometer"), tr("Nr Scans"), tr("Interval (ms)"), tr("Start delay (ms)"), tr("Active"), tr("Type")});
  OutputGrid->verticalHeader()->hide();
  OutputGrid->verticalHeader()->setDefaultSectionSize(40);
  // In the order of the column constants and the header labels above; a new column needs an entry
  // in each.
  const int widths[colCount] = {210, 61, 99, 106, 66, 199};
  for (int c = 0; c < colCount; ++c) OutputGrid->setColumnWidth(c, widths[c]);
  // The header runs to the grid's edge instead of stopping short of it.
  OutputGrid->horizontalHeader()->setStretchLastSection(true);
  OutputGrid->setSelectionMode(QAbstractItemView::NoSelection);
  layout->addWidget(OutputGrid, 1);
  CloseWindowBtn = new QPushButton(tr("Close"), this);
  CloseWindowBtn->setObjectName("CloseWindowBtn");
  CloseWindowBtn->setDefault(true);
  layout->addWidget(CloseWindowBtn, 0, Qt::AlignRight);
  resize(789, 504);

  auto* choice = new QButtonGroup(this);
  choice->addButton(NewFileRBtn);
  choice->addButton(ExistingFileRBtn);
  // The clicked signal comes from the user and not from setChecked, so ShowFileChoice can set the
  // buttons without writing the choice back.
  connect(NewFileRBtn, &QRadioButton::clicked, this, [this] {
    m_Scheduler.SetUseExistingFile(false);
    ShowFileChoice();
  });
  connect(ExistingFileRBtn, &QRadioButton::clicked, this, [this] {
    m_Scheduler.SetUseExistingFile(true);
    ShowFileChoice();
  });
  connect(FilenameBtn, &QPushButton::clicked, this, [this] { FilenameBtnClick(); });
  connect(CloseWindowBtn, &QPushButton::clicked, this, [this] { CloseWindowBtnClick(); });
  // Connected once the widgets exist, since the drain that a message leads to updates them.
  m_Scheduler.SetOnMessage([this] { Wake(); });
  ShowFileChoice();
}

TLiveOutputSelectFrm::~TLiveOutputSelectFrm() {
  // The callback holds this object, so it is removed before anything else is taken down.
  m_Scheduler.SetOnMessage({});
  // Takes the change handler off the list. RefreshGrid still runs inside this call, which works
  // because the child widgets are destroyed later, by the base class.
  SetSeriesList(nullptr);
}

void TLiveOutputSelectFrm::SetSeriesList(TSeriesList* list) {
  // The handler comes off the old list while m_List still points to it. The list must therefore
  // outlive this dialog or be replaced by null first.
  if (m_List) m_List->RemoveOnChange(TNotifyEvent(this, &TLiveOutputSelectFrm::ListChanged));
  m_Scheduler.SetSeriesList(list);
  m_List = list;
  if (m_List) m_List->AddOnChange(TNotifyEvent(this, &TLiveOutputSelectFrm::ListChanged));
  // Comes after the scheduler has the new list, because the rows are read from the scheduler's
  // outputs.
  RefreshGrid();
}

void TLiveOutputSelectFrm::SetDefaultFolder(const std::string& folder) {
  m_DefaultFolder = folder;
  m_LastFolder = folder;
  m_Scheduler.SetDefaultFolder(folder);
}

// Any thread: only wakes the GUI thread.
void TLiveOutputSelectFrm::Wake() {
  // exchange returns the earlier value, so of ten wakes before the next drain only the first
  // queues a call. This keeps a fast run of scans from flooding the event queue.
  if (!m_DrainQueued.exchange(true)) QMetaObject::invokeMethod(this, "drain", Qt::QueuedConnection);
}

void TLiveOutputSelectFrm::ListChanged(void*) { Wake(); }

void TLiveOutputSelectFrm::drain() {
  // Cleared before anything is read: a wake that arrives during the work below then queues another
  // drain instead of being lost.
  m_DrainQueued = false;
  for (const std::string& text : m_Scheduler.TakeMessages()) ShowUserMessage(text);
  ShowFileChoice();
  // The rows are made again only when other series are present, so that an edit in progress stays.
  std::vector<std::string> present;
  for (const TOutputTo& o : m_Scheduler.Outputs())
    if (o.Present) present.push_back(o.Name);
  // Only names and their order are compared, so a change in the settings of a series that is
  // already shown does not rebuild its row here.
  if (present != m_ShownNames) RefreshGrid();
}

void TLiveOutputSelectFrm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  ShowFileChoice();
  RefreshGrid();
}

void TLiveOutputSelectFrm::ShowFileChoice() {
  // The buttons follow the scheduler rather than the last click, so a choice it has switched off
  // also shows here.
  const bool existing = m_Scheduler.UseExistingFile();
  (existing ? ExistingFileRBtn : NewFileRBtn)->setChecked(true);
  FilenameLbl->setEnabled(existing);
  FilenameEdt->setEnabled(existing);
  FilenameBtn->setEnabled(existing);
  FilenameEdt->setText(QString::fromStdString(m_Scheduler.GetFileName()));
  QString info = QString::fromStdString(DisplayedInfo(kEditInfo));
  if (existing) info += "\n" + tr(kExistingFileNote);
  InfoLabel->setText(info);
  const std::filesystem::path workbook = m_Scheduler.WorkbookFile();
  {
    // AfterPass compares this path under the same lock. The scheduler is asked before the lock is
    // taken, so the lock covers only the copy.
    std::lock_guard lock(m_ShownLock);
    m_ShownWorkbook = workbook;
  }
  // The path is empty until the first save has given the workbook a name, and the label is blank
  // until then.
  WorkbookLbl->setText(workbook.empty() ? QString()
                                        : tr("Writing to: %1").arg(QString::fromStdString(workbook.string())));
}

void TLiveOutputSelectFrm::FilenameBtnClick() {
  if (m_LastFolder.empty()) m_LastFolder = m_DefaultFolder;
  const QString file = AskFileName(
      SeriesFormDialogs().FileDialog, this,
      {.Folder = QString::fromStdString(m_LastFolder), .Filter = QObject::tr("Excel files (*.xls *.xlsx *.xlsm)")});
  // A cancelled dialog leaves the earlier file name in place.
  if (file.isEmpty()) return;
  m_Scheduler.SetFileName(file.toStdString());
  ShowFileChoice();
}

// Closes only when the file choice holds. Otherwise the user gets the message and the dialog stays
// open for another choice.
void TLiveOutputSelectFrm::CloseWindowBtnClick() {
  if (CheckExistingFile()) {
    close();
    return;
  }
  ShowUserMessage("The Excel file \"" + m_Scheduler.GetFileName() + "\" does not exist.");
  ShowFileChoice();
}

bool TLiveOutputSelectFrm::CheckExistingFile() {
  const bool ok = m_Scheduler.CheckExistingFile();
  if (!ok) Wake();  // the choice was switched off: the radio buttons follow
  return ok;
}

void TLiveOutputSelectFrm::OutputScan(const std::string& seriesKey, const std::string& defaultPath) {
  m_Scheduler.OutputScan(seriesKey, defaultPath);
}

void TLiveOutputSelectFrm::StopOutput() {
  m_Scheduler.StopOutput();
  // Lets the GUI thread show messages that stopping may have left and the current workbook name.
  Wake();
}

// Lets the scheduler do its work after a pass, then compares the workbook path with the one on
// screen. The first save turns an empty path into a file name, which wakes the GUI thread;
// ShowFileChoice stores the new path, and later passes find no difference.
void TLiveOutputSelectFrm::AfterPass() {
  m_Scheduler.AfterPass();
  const std::filesystem::path workbook = m_Scheduler.WorkbookFile();
  bool changed = false;
  {
    std::lock_guard lock(m_ShownLock);
    changed = workbook != m_ShownWorkbook;
  }
  // Called after the lock is released, so that waking never waits on the label update.
  if (changed) Wake();
}

std::string TLiveOutputSelectFrm::SaveSettings(const std::string& fileName, const std::string& section,
                                               const std::string& prefix) const {
  return m_Scheduler.SaveSettings(fileName, section, prefix);
}

void TLiveOutputSelectFrm::LoadSettings(const std::string& fileName, const std::string& section,
                                        const std::string& prefix) {
  m_Scheduler.LoadSettings(fileName, section, prefix);
  ShowFileChoice();
  // Called directly because loaded settings can change values under the same names, which drain
  // would not notice.
  RefreshGrid();
}

void TLiveOutputSelectFrm::RefreshGrid() {
  std::vector<TOutputTo> present;
  // The names are collected together with the rows, so that drain compares against what the grid
  // really shows.
  m_ShownNames.clear();
  for (const TOutputTo& o : m_Scheduler.Outputs())
    if (o.Present) {
      present.push_back(o);
      m_ShownNames.push_back(o.Name);
    }
  OutputGrid->setRowCount(int(present.size()));
  // FillRow sets new items and cell widgets in each row, and the table deletes the ones they
  // replace.
  for (size_t i = 0; i < present.size(); ++i) FillRow(int(i), present[i]);
}

void TLiveOutputSelectFrm::FillRow(int row, const TOutputTo& output) {
  // The handlers below capture this name by value: they outlive the output record, and rows can
  // move when series come and go.
  const std::string name = output.Name;
  auto* caption = new QTableWidgetItem(QString::fromStdString(output.Caption));
  QFont bold = caption->font();
  bold.setBold(true);
  caption->setFont(bold);
  // Enabled without the editable flag, so the caption cannot be typed over.
  caption->setFlags(Qt::ItemIsEnabled);
  caption->setData(kNameRole, QString::fromStdString(name));
  OutputGrid->setItem(row, colSpectrometer, caption);

  // Makes one number cell tied to a field of TOutputTo through a member pointer, so the three
  // columns share one handler.
  const auto number = [&](int column, const char* objectName, int value, int32_t TOutputTo::*field) {
    auto* spin = NewIntField(OutputGrid);
    spin->setObjectName(objectName);
    spin->setRange(0, INT_MAX);
    // The value is set before the signal is connected, so filling a row does not store anything
    // back.
    spin->setValue(value);
    connect(spin, &QSpinBox::valueChanged, this,
            [this, name, field](int v) { Store(name, [&](TOutputTo& o) { o.*field = v; }); });
    OutputGrid->setCellWidget(row, column, spin);
  };
  number(colScans, "ScansEdt", output.NumberOfScans, &TOutputTo::NumberOfScans);
  number(colInterval, "IntervalEdt", output.Interval, &TOutputTo::Interval);
  number(colDelay, "DelayEdt", output.Delay, &TOutputTo::Delay);

  auto* active = new QCheckBox(OutputGrid);
  active->setObjectName("ActiveCheck");
  active->setChecked(output.Active);
  connect(active, &QCheckBox::toggled, this,
          [this, name](bool on) { Store(name, [&](TOutputTo& o) { o.Active = on; }); });
  OutputGrid->setCellWidget(row, colActive, CentredCell(active));

  auto* type = new QWidget(OutputGrid);
  auto* typeLayout = new QVBoxLayout(type);
  typeLayout->setContentsMargins(2, 0, 2, 0);
  typeLayout->setSpacing(0);
  auto* single = new QRadioButton(tr("Single Column"), type);
  single->setObjectName("SingleColumnRBtn");
  auto* perScan = new QRadioButton(tr("Column per scan"), type);
  perScan->setObjectName("ColumnPerScanRBtn");
  auto* group = new QButtonGroup(type);
  group->addButton(single, 0);
  // The button ids are the stored OutputType values: 0 for a single column, 1 for a column per
  // scan. A record with another value shows as Single Column.
  group->addButton(perScan, 1);
  (output.OutputType == 1 ? perScan : single)->setChecked(true);
  typeLayout->addWidget(single);
  typeLayout->addWidget(perScan);
  // idClicked reports user clicks only, so the setChecked above does not reach Store.
  connect(group, &QButtonGroup::idClicked, this,
          [this, name](int index) { Store(name, [&](TOutputTo& o) { o.OutputType = index; }); });
  OutputGrid->setCellWidget(row, colType, type);
}

// Reads the current record, changes one field and hands the whole record back, so that edits made
// in other cells since the row was filled are kept.
void TLiveOutputSelectFrm::Store(const std::string& name, const std::function<void(TOutputTo&)>& change) {
  std::optional<TOutputTo> output = m_Scheduler.Output(name);
  // The output may be gone since the row was made; the edit is then dropped.
  if (!output) return;
  change(*output);
  // When the scheduler does not accept the change, the grid is filled again from its records. The
  // refresh is queued because Store runs inside a signal of a cell widget that RefreshGrid would
  // replace.
  if (!m_Scheduler.UpdateOutput(*output))
    QMetaObject::invokeMethod(
        this, [this] { RefreshGrid(); }, Qt::QueuedConnection);
}

}  // namespace lumetra8
