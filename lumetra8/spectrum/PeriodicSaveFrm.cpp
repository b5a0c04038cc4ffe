/*
 * Shows the outputs of a TPeriodicSaver as a grid of editors, one row per output, and passes edits
 * on to the saver at once. The saver owns the values: the form keeps no copy, knows an output by
 * its handle, and rebuilds the rows from Entries() in RefreshGrid. Grid edits go through Store,
 * which copes with the saver refusing a change while a measurement runs. Messages from the saver
 * arrive through a queued call to drain, so they are shown on the form's own thread.
 */
#include "spectrum/PeriodicSaveFrm.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

#include <climits>

#include "SharedSource/NumberFields.h"
#include "spectrum/SeriesFormDialogs.h"
#include "spectrum/SeriesList.h"
#include "spectrum/SeriesPicker.h"
#include "SharedSource/GuiHelpers.h"
#include "SharedSource/UserMessages.h"

namespace lumetra8 {
namespace {

constexpr int kHandleRole = Qt::UserRole;

// The range is set before the value because a spin box clamps to the range in force: under the 0
// to 99 of a plain QSpinBox, 500 would turn into 99. The caller connects valueChanged afterwards,
// so filling a cell stores nothing.
QSpinBox* WholeNumberEditor(QWidget* parent, const char* name, int value) {
  auto* spin = NewIntField(parent);
  spin->setObjectName(name);
  spin->setRange(0, INT_MAX);
  spin->setValue(value);
  spin->setFrame(false);
  return spin;
}

}  // namespace

TSavePeriodicallyFrm::TSavePeriodicallyFrm(QWidget* parent, TPeriodicSaver::TWallClock wall)
    : QDialog(parent), m_Saver(std::move(wall)) {
  setObjectName("SavePeriodicallyFrm");
  setWindowTitle(tr("Save Periodically"));
  auto* layout = new QVBoxLayout(this);
  AddOutputBtn = new QPushButton(tr("Add output"), this);
  AddOutputBtn->setObjectName("AddOutputBtn");
  layout->addWidget(AddOutputBtn, 0, Qt::AlignLeft);
  SettingsGrid = new QTableWidget(0, colCount, this);
  SettingsGrid->setObjectName("SettingsGrid");
  SettingsGrid->setHorizontalHeaderLabels(
      {tr("ID"), tr("Nr scans"), tr("Interval(ms)"), tr("Start delay(ms)"), tr("Location"), tr("ASCII"), QString()});
  SettingsGrid->verticalHeader()->hide();
  // Every column as wide as its caption and contents (a series name on one line); the folder takes
  // the rest of the width.
  SettingsGrid->setWordWrap(false);
  SettingsGrid->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  // Has to follow the call without a column, which sets the mode of all sections and would undo
  // this exception.
  SettingsGrid->horizontalHeader()->setSectionResizeMode(colLocation, QHeaderView::Stretch);
  SettingsGrid->setSelectionMode(QAbstractItemView::NoSelection);
  layout->addWidget(SettingsGrid, 1);
  auto* stamps = new QHBoxLayout;
  AddDateCheck = new QCheckBox(tr("Add date stamp"), this);
  AddDateCheck->setObjectName("AddDateCheck");
  AddTimeCheck = new QCheckBox(tr("Add time stamp"), this);
  AddTimeCheck->setObjectName("AddTimeCheck");
  stamps->addWidget(AddDateCheck);
  stamps->addWidget(AddTimeCheck);
  stamps->addStretch(1);
  layout->addLayout(stamps);
  InfoLabel = new QLabel(this);
  InfoLabel->setObjectName("InfoLabel");
  InfoLabel->setTextFormat(Qt::PlainText);
  layout->addWidget(InfoLabel);
  SaveBtn = new QPushButton(tr("Save"), this);
  SaveBtn->setObjectName("SaveBtn");
  layout->addWidget(SaveBtn, 0, Qt::AlignRight);
  resize(900, 320);

  connect(AddOutputBtn, &QPushButton::clicked, this, [this] { AddSaveOutputClick(); });
  connect(SaveBtn, &QPushButton::clicked, this, &QDialog::accept);
  connect(AddDateCheck, &QCheckBox::toggled, this, [this](bool on) { m_Saver.SetAddDate(on); });
  connect(AddTimeCheck, &QCheckBox::toggled, this, [this](bool on) { m_Saver.SetAddTime(on); });
  // May run on another thread, so it touches no widget. The exchange lets one queued call stand
  // for a burst: of three quick messages the first queues drain, and the other two find the flag
  // set and are fetched by that same call.
  m_Saver.SetOnMessage([this] {
    if (!m_DrainQueued.exchange(true)) QMetaObject::invokeMethod(this, "drain", Qt::QueuedConnection);
  });
  ShowEditState();
}

// The callback captures this, so it is cleared while the form is still whole. Detaching the list
// stops it from notifying the saver.
TSavePeriodicallyFrm::~TSavePeriodicallyFrm() {
  m_Saver.SetOnMessage({});
  m_Saver.SetSeriesList(nullptr);
}

// The picker is filled from m_List, while the saver looks series up through its own pointer; both
// have to name the same list.
void TSavePeriodicallyFrm::SetSeriesList(TSeriesList* list) {
  m_List = list;
  m_Saver.SetSeriesList(list);
}

void TSavePeriodicallyFrm::drain() {
  // Cleared before the messages are taken, so that one posted afterwards queues a new drain. In
  // the reverse order, a message arriving between the two steps would wait unseen until the next
  // one.
  m_DrainQueued = false;
  for (const std::string& text : m_Saver.TakeMessages()) ShowUserMessage(text);
}

void TSavePeriodicallyFrm::SetMeasuring(int status) {
  // The saver changes first, because ShowEditState and FillRow both read Editable() from it.
  // Starting a measurement can also remove outputs, hence the rebuilt grid.
  m_Saver.SetMeasuring(status);
  ShowEditState();
  RefreshGrid();
}

void TSavePeriodicallyFrm::ShowEditState() {
  const bool editable = m_Saver.Editable();
  AddOutputBtn->setEnabled(editable);
  InfoLabel->setText(QString::fromStdString(DisplayedInfo(m_Saver.InfoText())));
  InfoLabel->show();
}

void TSavePeriodicallyFrm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Outputs whose series has gone drop out before the rows are built.
  m_Saver.RemoveVanishedEntries();
  ShowEditState();
  RefreshGrid();
}

std::string TSavePeriodicallyFrm::SaveSettingsToXML(const std::string& fileName, const std::string& root,
                                                    const std::string& node) const {
  return m_Saver.SaveSettingsToXML(fileName, root, node);
}

void TSavePeriodicallyFrm::LoadSettingsFromXML(const std::string& fileName, const std::string& root,
                                               const std::string& node) {
  m_Saver.LoadSettingsFromXML(fileName, root, node);
  RefreshGrid();
}

void TSavePeriodicallyFrm::AddSaveOutputClick() {
  if (!m_List) return;
  // Made on first use and then kept; as a child of the form it is freed with it.
  if (!m_Picker) {
    m_Picker = new TSelectSerieForm(this);
    m_Picker->SetLiveOnly(true);
  }
  // False with a selected id means that id is taken without showing the picker; false with a
  // negative id means there is nothing to choose from.
  const bool choose = m_Picker->Prepare(*m_List);
  if (!choose && m_Picker->SelectedId() < 0) {
    ShowUserMessage(kNoSpectraToSave);
    return;
  }
  if (choose && m_Picker->exec() != QDialog::Accepted) return;
  if (m_Picker->SelectedId() < 0) return;
  if (m_Saver.AddEntryForSeries(m_Picker->SelectedId()) == 0)
    ShowUserMessage("No output added: at most " + std::to_string(kMaxPeriodicOutputs) + " outputs.");
  RefreshGrid();
}

// Works on a snapshot of the outputs and puts new widgets into every cell. Handlers of those
// widgets therefore queue this call instead of making it directly, or they would replace their own
// sender while it is still signalling.
void TSavePeriodicallyFrm::RefreshGrid() {
  const std::vector<TOutputToSave> entries = m_Saver.Entries();
  SettingsGrid->setRowCount(int(entries.size()));
  for (size_t i = 0; i < entries.size(); ++i) FillRow(int(i), entries[i]);
}

void TSavePeriodicallyFrm::FillRow(int row, const TOutputToSave& entry) {
  const bool editable = m_Saver.Editable();
  // The handlers below capture the handle, not the row or the entry: rows move when an output is
  // deleted, and the entry belongs to a snapshot that ends with RefreshGrid.
  const int32_t handle = entry.Handle;
  auto* id = new QTableWidgetItem(QString::fromStdString(m_Saver.EntryCaption(handle)));
  QFont bold = id->font();
  bold.setBold(true);
  id->setFont(bold);
  id->setFlags(Qt::ItemIsEnabled);
  id->setData(kHandleRole, handle);
  SettingsGrid->setItem(row, colId, id);

  // The pointer to member lets one lambda serve the three whole-number columns. The connected
  // handler copies handle and field because it outlives this call.
  const auto number = [&](int column, const char* name, int value, int32_t TOutputToSave::*field) {
    QSpinBox* spin = WholeNumberEditor(SettingsGrid, name, value);
    spin->setEnabled(editable);
    connect(spin, &QSpinBox::valueChanged, this,
            [this, handle, field](int v) { Store(handle, [&](TOutputToSave& e) { e.*field = v; }); });
    SettingsGrid->setCellWidget(row, column, spin);
  };
  number(colScans, "ScansEdt", entry.NumberOfScans, &TOutputToSave::NumberOfScans);
  number(colInterval, "IntervalEdt", entry.Interval, &TOutputToSave::Interval);
  number(colDelay, "DelayEdt", entry.Delay, &TOutputToSave::Delay);

  auto* location = new QWidget(SettingsGrid);
  auto* locationLayout = new QHBoxLayout(location);
  locationLayout->setContentsMargins(0, 0, 0, 0);
  // An everyday data folder is longer than the cell at the window's normal size: it shows its end, the
  // start elided, with the whole in the tooltip and in the field while it is edited.
  auto* edit = new TFolderEdit(location);
  edit->setText(QString::fromStdString(entry.Location));
  edit->setObjectName("LocationEdt");
  edit->setEnabled(editable);
  auto* browse = new QPushButton("..", location);
  browse->setObjectName("LocationBtn");
  browse->setEnabled(editable);
  browse->setMaximumWidth(28);
  locationLayout->addWidget(edit, 1);
  locationLayout->addWidget(browse);
  // editingFinished comes on Enter or loss of focus, so a half-typed folder is not stored. Whole()
  // is read because the displayed text may have its start elided.
  connect(edit, &QLineEdit::editingFinished, this, [this, handle, edit] {
    const std::string folder = edit->Whole().toStdString();
    Store(handle, [&](TOutputToSave& e) { e.Location = folder; });
  });
  connect(browse, &QPushButton::clicked, this, [this, handle] { ChooseLocation(handle); });
  SettingsGrid->setCellWidget(row, colLocation, location);

  auto* ascii = new QCheckBox(SettingsGrid);
  ascii->setObjectName("AsciiCheck");
  ascii->setChecked(entry.Ascii);
  ascii->setEnabled(editable);
  connect(ascii, &QCheckBox::toggled, this,
          [this, handle](bool on) { Store(handle, [&](TOutputToSave& e) { e.Ascii = on; }); });
  SettingsGrid->setCellWidget(row, colAscii, CentredCell(ascii));

  auto* remove = new QPushButton(tr("Delete"), SettingsGrid);
  remove->setObjectName("DeleteBtn");
  remove->setEnabled(editable);
  connect(remove, &QPushButton::clicked, this, [this, handle] {
    m_Saver.RemoveEntry(handle);
    // The button that was clicked goes with its row: refresh once its handler has returned.
    QMetaObject::invokeMethod(
        this, [this] { RefreshGrid(); }, Qt::QueuedConnection);
  });
  SettingsGrid->setCellWidget(row, colDelete, remove);
}

// Changes a fresh copy and hands it back, so editing one column keeps the current values of the
// others. A handle whose output has been removed meanwhile is ignored. The change runs before this
// returns, so callers may capture locals by reference.
void TSavePeriodicallyFrm::Store(int32_t handle, const std::function<void(TOutputToSave&)>& change) {
  std::optional<TOutputToSave> entry = m_Saver.Entry(handle);
  if (!entry) return;
  change(*entry);
  // Refused while measuring: the grid shows the stored values again.
  if (!m_Saver.UpdateEntry(*entry))
    QMetaObject::invokeMethod(
        this, [this] { RefreshGrid(); }, Qt::QueuedConnection);
}

void TSavePeriodicallyFrm::ChooseLocation(int32_t handle) {
  const std::optional<TOutputToSave> entry = m_Saver.Entry(handle);
  if (!entry) return;
  const auto folder = SeriesFormDialogs().ChooseFolder(this, QString::fromStdString(entry->Location));
  if (!folder) return;
  std::string chosen = folder->toStdString();
  // Locations chosen here end in a slash: /data/run becomes /data/run/, and a folder that already
  // ends in one stays as it is.
  if (!chosen.empty() && chosen.back() != '/') chosen += '/';
  Store(handle, [&](TOutputToSave& e) { e.Location = chosen; });
  // Takes effect even if Store was refused, so the next output added starts in this folder.
  m_Saver.SetLastFolder(chosen);
  QMetaObject::invokeMethod(
      this, [this] { RefreshGrid(); }, Qt::QueuedConnection);
}

}  // namespace lumetra8
