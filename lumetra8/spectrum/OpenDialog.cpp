/*
 * Builds and runs the modal window in which the user filters a folder's spectrum files, previews
 * one and picks those to open. The Build methods create the widgets once; after that SetFolder and
 * FormShow lead to ReadFolder, which refills the model and the filter pages and ends in
 * CreatedFilteredList. Filter changes take the same last step, so the visible list comes from the
 * model through ShowFiltered. Picking a line goes through FilteredClick and ShowProperties to the
 * chart, and RebuildSelection keeps the paths for the caller. m_Reading mutes the filter handlers
 * while code, not the user, changes the filter widgets.
 */
#include "spectrum/OpenDialog.h"
#include "SharedSource/ChartAxes.h"

#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateEdit>
#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QTimeEdit>
#include <QVBoxLayout>
#include <QValueAxis>

#include <algorithm>
#include <filesystem>
#include <utility>

#include "SharedSource/DebugLog.h"
#include "SharedSource/MessageFrm.h"
#include "SharedSource/NestedWait.h"
#include "SharedSource/NumberFields.h"
#include "profile/UserProfile.h"
#include "host/Devices.h"
#include "host/PlugBase.h"

#include "SharedSource/GuiHelpers.h"
#include "SharedSource/QtText.h"

namespace lumetra8 {
namespace {

// Plain text matters because these labels show text taken from files: with Qt's automatic format a
// comment such as "<b>dark</b>" would be drawn as bold markup instead of as written.
QLabel* PlainLabel(const QString& name, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setObjectName(name);
  label->setTextFormat(Qt::PlainText);
  return label;
}

QDate DateOf(TDateTime value) {
  const DateTimeParts p = DecodeDateTime(value);
  return QDate(p.Year, p.Month, p.Day);
}

// Anything finer than a second is dropped, which matches the "HH:mm:ss" display of the time
// fields.
QTime TimeOf(TDateTime value) {
  const DateTimeParts p = DecodeDateTime(value);
  return QTime(p.Hour, p.Minute, p.Second);
}

// Reverse of DateOf and TimeOf: the day and the time of day are encoded apart and added to one
// stamp. A part that cannot be encoded counts as 0 instead of failing, and the milliseconds are 0.
TDateTime Combine(const QDate& date, const QTime& time) {
  const TDateTime day = TryEncodeDate(date.year(), date.month(), date.day()).value_or(0);
  const TDateTime clock = TryEncodeTime(time.hour(), time.minute(), time.second(), 0).value_or(0);
  return day + clock;
}

// Serials of the devices the host holds at this moment. No host or no device store gives an empty
// list, and an empty slot in the store is skipped, so the result can be shorter than Count().
std::vector<std::string> HostSerials(TPlugBase* host) {
  std::vector<std::string> serials;
  TDevices* devices = host != nullptr ? host->Devices() : nullptr;
  if (devices == nullptr) return serials;
  for (int i = 0; i < devices->Count(); ++i)
    if (TDevicePtr device = devices->GetItem(i)) serials.push_back(device->Serial());
  return serials;
}

// "/data/run" becomes "/data/run/", while "/data/run/" stays as it is. An empty folder stays empty
// rather than becoming the root "/".
std::string WithSeparator(std::string folder) {
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

}  // namespace

// Reads no folder yet: m_Folder stays empty until SetFolder is called, and Execute falls back on
// the settings folder if nobody did.
TNOROpenForm::TNOROpenForm(TPlugBase* host, QWidget* parent) : TNorPlugInForm(host, parent) {
  setObjectName("NOROpenForm");
  setWindowFlags(windowFlags() | Qt::Dialog);
  setWindowTitle(tr("Open Lumetra 8 files"));
  BuildForm();
}

TNOROpenForm::~TNOROpenForm() {
  // m_Loop is the loop Execute waits in through RunModalWindow. It must be told to end here, or
  // that wait would go on for a window that is gone.
  if (m_Loop != nullptr) m_Loop->quit();
  // A window destroyed while shown is closed by the base class, which moves the focus out of the path
  // field: its handlers must not run on a window whose members are already gone.
  for (QObject* child : findChildren<QObject*>()) child->disconnect(this);
}

void TNOROpenForm::BuildForm() {
  resize(900, 620);
  auto* outer = new QVBoxLayout(this);
  // The folder over the whole width: a real folder needs more room than the file column has.
  BuildFolderRow(outer);
  auto* columns = new QHBoxLayout;
  outer->addLayout(columns, 1);

  // Left: the folder's files, the filtered list.
  auto* left = new QVBoxLayout;
  columns->addLayout(left, 1);
  BuildFileColumn(left);

  // Right: the chosen file's content, then the filters.
  auto* right = new QVBoxLayout;
  columns->addLayout(right, 2);
  BuildContentGroup(right);
  BuildFilterPages(right);
  BuildButtons(outer);
  // The user picks files here; the folder field, edited now and then, keeps showing a long folder by
  // its end until it is clicked.
  m_Filtered->setFocus();
}

void TNOROpenForm::BuildFolderRow(QBoxLayout* outer) {
  auto* pathRow = new QHBoxLayout;
  m_SmartPath = new TFolderEdit(this);
  m_SmartPath->setObjectName("SmartPath");
  // editingFinished comes on Return and also when the field loses the focus, so SmartPathExit has
  // to cope with calls where nothing was changed.
  connect(m_SmartPath, &QLineEdit::editingFinished, this, [this] { SmartPathExit(); });
  auto* browse = new QPushButton(tr("[...]"), this);
  browse->setObjectName("AdvGlowButton1");
  connect(browse, &QPushButton::clicked, this, [this] { BrowseClick(); });
  pathRow->addWidget(m_SmartPath, 1);
  pathRow->addWidget(browse);
  outer->addLayout(pathRow);
}

void TNOROpenForm::BuildFileColumn(QBoxLayout* left) {
  m_FileList = new QListWidget(this);
  m_FileList->setObjectName("FileListBoxEx1");
  m_FileList->setMaximumHeight(120);
  left->addWidget(m_FileList);
  m_Filtered = new QListWidget(this);
  m_Filtered->setObjectName("Filtered");
  m_Filtered->setSelectionMode(QAbstractItemView::ExtendedSelection);
  // The current line drives the preview and the selected lines drive the result; with extended
  // selection these can differ. FilteredClick calls RebuildSelection as well, so the result is
  // right whichever of the two signals arrives first.
  connect(m_Filtered, &QListWidget::currentItemChanged, this, [this] { FilteredClick(); });
  connect(m_Filtered, &QListWidget::itemSelectionChanged, this, [this] { RebuildSelection(); });
  connect(m_Filtered, &QListWidget::itemDoubleClicked, this, [this] { Finish(true); });
  left->addWidget(m_Filtered, 1);
  m_FilteredCount = PlainLabel("FilteredCountLbl", this);
  left->addWidget(m_FilteredCount);
  m_Unreadable = PlainLabel("UnreadableLbl", this);
  m_Unreadable->setWordWrap(true);
  m_Unreadable->hide();
  left->addWidget(m_Unreadable);
  m_SelFileList = PlainLabel("SelFileList", this);
  left->addWidget(m_SelFileList);
}

void TNOROpenForm::SmartPathExit() {
  // A typed folder takes effect only when it exists.
  const QString folder = m_SmartPath->Whole();
  // The separator is added before comparing because m_Folder is stored with one: a typed
  // "/data/run" equals a stored "/data/run/" and causes no second read. Without this test each
  // loss of focus would read the whole folder again.
  if (QDir(folder).exists() && WithSeparator(folder.toStdString()) != m_Folder) SetFolder(folder.toStdString());
}

void TNOROpenForm::BrowseClick() {
  const QString chosen = QFileDialog::getExistingDirectory(this, tr("Select folder"), Q(m_Folder));
  // A cancelled folder dialog returns an empty string, which SetFolder would take as the settings
  // folder.
  if (chosen.isEmpty()) return;
  m_SmartPath->setText(Q(WithSeparator(chosen.toStdString())));
  SetFolder(chosen.toStdString());
}

void TNOROpenForm::BuildContentGroup(QBoxLayout* right) {
  auto* content = new QGroupBox(tr("File Content"), this);
  auto* contentLayout = new QVBoxLayout(content);
  auto* countRow = new QHBoxLayout;
  m_SpecCount = PlainLabel("speccount", content);
  m_SelDevice = new QComboBox(content);
  m_SelDevice->setObjectName("SelDevice");
  // The row of the box is used directly as the index into m_Spectra, so ShowProperties has to fill
  // both from the same file and in the same order.
  connect(m_SelDevice, &QComboBox::currentIndexChanged, this, [this](int index) { ShowSpectrum(index); });
  countRow->addWidget(m_SpecCount);
  countRow->addWidget(m_SelDevice, 1);
  contentLayout->addLayout(countRow);
  auto* measurement = new QGroupBox(tr("Spectral Measurement"), content);
  auto* measLayout = new QVBoxLayout(measurement);
  m_MeasMode = PlainLabel("MeasMode", measurement);
  m_MeasDate = PlainLabel("MeasDate", measurement);
  m_Comment = PlainLabel("Comment1", measurement);
  measLayout->addWidget(m_MeasMode);
  measLayout->addWidget(m_MeasDate);
  measLayout->addWidget(m_Comment);
  auto* chart = new QChart;
  chart->legend()->hide();
  chart->setMargins(QMargins(2, 2, 2, 2));
  m_Series = new QLineSeries(chart);
  m_Series->setObjectName("Chart1Series");
  chart->addSeries(m_Series);
  // Has to follow addSeries, since Qt creates the default axes to suit the series already in the
  // chart. For a line series these are value axes, which the casts here and in ShowSpectrum rely
  // on.
  chart->createDefaultAxes();
  for (QAbstractAxis* axis : chart->axes()) SetAxisRange(qobject_cast<QValueAxis*>(axis), 0, 1);
  FitTicksToPlotArea(chart);
  // The view takes ownership of the chart, which was created without a parent.
  m_Chart = new QChartView(chart, measurement);
  m_Chart->setObjectName("Chart1");
  m_Chart->setMinimumHeight(200);
  measLayout->addWidget(m_Chart, 1);
  contentLayout->addWidget(measurement, 1);
  right->addWidget(content, 1);
}

void TNOROpenForm::BuildFilterPages(QBoxLayout* right) {
  auto* pages = new QTabWidget(this);
  pages->setObjectName("FilterPages");
  BuildDeviceFilterPage(pages);
  BuildDateFilterPage(pages);
  // Measurement mode.
  m_ModeFilter = new QListWidget(pages);
  m_ModeFilter->setObjectName("MeasModeFilter");
  // The model's list is fetched at each signal rather than captured once, and it is passed by
  // reference so that CheckListChanged can write the new tick into the model.
  connect(m_ModeFilter, &QListWidget::itemChanged, this,
          [this](QListWidgetItem* item) { CheckListChanged(m_ModeFilter, m_Model.ModeFilter(), item); });
  pages->addTab(m_ModeFilter, tr("Meas. mode"));
  BuildCommentFilterPage(pages);
  // The filters need a few lines; the height left goes to the preview.
  pages->setMaximumHeight(8 * pages->fontMetrics().height());
  right->addWidget(pages);
}

void TNOROpenForm::BuildDeviceFilterPage(QTabWidget* pages) {
  auto* devicePage = new QWidget(pages);
  auto* deviceLayout = new QHBoxLayout(devicePage);
  m_DeviceFilter = new QListWidget(devicePage);
  m_DeviceFilter->setObjectName("DeviceFilter");
  connect(m_DeviceFilter, &QListWidget::itemChanged, this,
          [this](QListWidgetItem* item) { CheckListChanged(m_DeviceFilter, m_Model.DeviceFilter(), item); });
  deviceLayout->addWidget(m_DeviceFilter, 1);
  auto* deviceButtons = new QVBoxLayout;
  auto* deselect = new QPushButton(tr("Deselect all"), devicePage);
  deselect->setObjectName("Button1");
  auto* selectAll = new QPushButton(tr("Select all"), devicePage);
  selectAll->setObjectName("Button2");
  // The "on = on" in the capture below makes a plain copy of the structured binding, which lambdas
  // could not capture directly before C++20.
  for (auto [button, on] : {std::pair{deselect, false}, std::pair{selectAll, true}}) {
    connect(button, &QPushButton::clicked, this, [this, on = on] { CheckAllDevicesClick(on); });
    deviceButtons->addWidget(button);
  }
  deviceButtons->addStretch(1);
  deviceLayout->addLayout(deviceButtons);
  pages->addTab(devicePage, tr("Device"));
}

// The model is changed first and the list is then redrawn from it. FillCheckList mutes the item
// signals, so the files are filtered once at the end and not once per device.
void TNOROpenForm::CheckAllDevicesClick(bool on) {
  m_Model.CheckAllDevices(on);
  FillCheckList(m_DeviceFilter, m_Model.DeviceFilter());
  CreatedFilteredList();
}

// Months shown as numbers, in this dialog only.
void TNOROpenForm::BuildDateFilterPage(QTabWidget* pages) {
  auto* datePage = new QWidget(pages);
  auto* dateLayout = new QHBoxLayout(datePage);
  m_FromDate = new QDateEdit(datePage);
  m_FromDate->setObjectName("FromDate");
  m_ToDate = new QDateEdit(datePage);
  m_ToDate->setObjectName("ToDate");
  m_TimeFrom = NumberField(new QTimeEdit(datePage));
  m_TimeFrom->setObjectName("TimeFrom");
  m_TimeTo = NumberField(new QTimeEdit(datePage));
  m_TimeTo->setObjectName("TimeTo");
  // These signals also fire when ReadFolder sets the fields from code; m_Reading turns those calls
  // of CreatedFilteredList into no-ops.
  for (QDateEdit* d : {m_FromDate, m_ToDate}) {
    d->setDisplayFormat("dd/MM/yyyy");
    connect(d, &QDateEdit::dateChanged, this, [this] { CreatedFilteredList(); });
  }
  for (QTimeEdit* t : {m_TimeFrom, m_TimeTo}) {
    t->setDisplayFormat("HH:mm:ss");
    connect(t, &QTimeEdit::timeChanged, this, [this] { CreatedFilteredList(); });
  }
  dateLayout->addWidget(new QLabel(tr("From"), datePage));
  dateLayout->addWidget(m_FromDate);
  dateLayout->addWidget(m_TimeFrom);
  dateLayout->addWidget(new QLabel(tr("To"), datePage));
  dateLayout->addWidget(m_ToDate);
  dateLayout->addWidget(m_TimeTo);
  pages->addTab(datePage, tr("Date / time"));
}

void TNOROpenForm::BuildCommentFilterPage(QTabWidget* pages) {
  auto* commentPage = new QWidget(pages);
  auto* commentLayout = new QHBoxLayout(commentPage);
  m_CommentTxt = new QLineEdit(commentPage);
  m_CommentTxt->setObjectName("CommentTxt");
  auto* search = new QPushButton(tr("Search "), commentPage);
  search->setObjectName("CommentSearch");
  connect(search, &QPushButton::clicked, this, [this] { CommentSearchClick(); });
  m_Clear = new QPushButton(tr("Clear"), commentPage);
  m_Clear->setObjectName("Clear");
  // Stays disabled until a search is made; CommentSearchClick enables it and ClearClick disables
  // it again.
  m_Clear->setEnabled(false);
  connect(m_Clear, &QPushButton::clicked, this, [this] { ClearClick(); });
  commentLayout->addWidget(m_CommentTxt, 1);
  commentLayout->addWidget(search);
  commentLayout->addWidget(m_Clear);
  pages->addTab(commentPage, tr("Comment"));
}

void TNOROpenForm::BuildButtons(QBoxLayout* outer) {
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto* open = new QPushButton(tr("Open"), this);
  open->setObjectName("OpenButton");
  open->setDefault(true);
  connect(open, &QPushButton::clicked, this, [this] { Finish(true); });
  auto* cancel = new QPushButton(tr("Cancel"), this);
  cancel->setObjectName("CancelButton");
  connect(cancel, &QPushButton::clicked, this, [this] { Finish(false); });
  buttons->addWidget(open);
  buttons->addWidget(cancel);
  outer->addLayout(buttons);
}

// Also serves as the reset to the settings folder, with an empty argument. m_Folder must be set
// before ReadFolder, which takes the folder from there and not from the path field.
void TNOROpenForm::SetFolder(const std::string& folder) {
  m_Folder = WithSeparator(folder.empty() ? platform::SettingsDir().string() : folder);
  m_SmartPath->setText(Q(m_Folder));
  ReadFolder();
}

void TNOROpenForm::FormShow() {
  TMessageFrm notice(this);
  notice.setObjectName("InspectingDataNotice");
  // The notice is closed by hand below, once the folder has been read.
  notice.AutoClose = false;
  notice.resize(200, 100);
  QFont font = notice.MsgText->font();
  font.setPointSize(8);
  font.setBold(false);
  notice.MsgText->setFont(font);
  notice.MsgText->setText(tr("Inspecting data\nPlease wait"));
  notice.show();
  {
    // Reading the folder blocks the GUI thread, so pending events are handled once beforehand to
    // get the notice painted. User input is left out, so that a click cannot start another action
    // in between.
    TNestedWait nested;
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  }
  ReadFolder();
  notice.close();
}

// Refills all lists and filters for m_Folder. The order counts: m_Reading is set before the first
// filter widget changes and cleared just before the one closing call of CreatedFilteredList, which
// would return at once if the flag were still set.
void TNOROpenForm::ReadFolder() {
  m_Reading = true;
  m_FileList->clear();
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  // The error_code overloads do not throw: a folder that cannot be opened leaves the list empty,
  // and an error on the way ends it with the names found so far. Directory order is unspecified,
  // hence the sort below.
  for (std::filesystem::directory_iterator it(m_Folder, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec))
    files.push_back(it->path().filename());
  std::sort(files.begin(), files.end());
  for (const auto& f : files) m_FileList->addItem(Q(f.string()));

  m_Model.ReadFolder(m_Folder, HostSerials(Host));
  FillCheckList(m_DeviceFilter, m_Model.DeviceFilter());
  FillCheckList(m_ModeFilter, m_Model.ModeFilter());
  // Without dates the fields keep their former values and limits. Otherwise the range is set
  // before the dates, because a date edit does not accept a date outside its limits: coming from a
  // folder of 2021 to one of 2023, the old limits would keep the new dates out.
  if (m_Model.HasDates()) {
    for (QDateEdit* d : {m_FromDate, m_ToDate}) d->setDateRange(DateOf(m_Model.FromStamp()), DateOf(m_Model.ToStamp()));
    m_FromDate->setDate(DateOf(m_Model.FromStamp()));
    m_TimeFrom->setTime(TimeOf(m_Model.FromStamp()));
    m_ToDate->setDate(DateOf(m_Model.ToStamp()));
    m_TimeTo->setTime(TimeOf(m_Model.ToStamp()));
  }
  const std::vector<std::string>& unreadable = m_Model.Unreadable();
  // The label shows just the number; the lines themselves go into its tooltip and the debug log.
  // It is hidden again when the next folder has no such files.
  m_Unreadable->setVisible(!unreadable.empty());
  if (!unreadable.empty()) {
    QString list;
    for (const std::string& line : unreadable) {
      list += Q(line) + "\n";
      WriteDebugLog(" - Open dialog could not read " + line);
    }
    m_Unreadable->setText(tr("%n file(s) could not be read", nullptr, int(unreadable.size())));
    m_Unreadable->setToolTip(list.trimmed());
  }
  m_Reading = false;
  CreatedFilteredList();
}

// Rows are added in the order of `items`, so that a row number is also the index of its entry;
// CheckListChanged depends on this.
void TNOROpenForm::FillCheckList(QListWidget* list, const std::vector<TOpenCheckItem>& items) {
  // Adding items and setting their ticks emits itemChanged, which must not be taken for a user's
  // click. The former value is put back at the end instead of false, because ReadFolder calls this
  // with the flag already set and still needs it afterwards.
  const bool reading = std::exchange(m_Reading, true);
  list->clear();
  for (const TOpenCheckItem& entry : items) {
    auto* item = new QListWidgetItem(Q(entry.Name), list);
    item->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    item->setCheckState(entry.Checked ? Qt::Checked : Qt::Unchecked);
  }
  m_Reading = reading;
}

void TNOROpenForm::CheckListChanged(QListWidget* list, std::vector<TOpenCheckItem>& items, QListWidgetItem* item) {
  if (m_Reading) return;
  const int row = list->row(item);
  // Guards the index: row() gives -1 for an item that is not in the list.
  if (row < 0 || size_t(row) >= items.size()) return;
  items[size_t(row)].Checked = item->checkState() == Qt::Checked;
  CreatedFilteredList();
}

// Each date is joined with its own time into one stamp, so the two times do not form a daily
// window. From 01/03 08:00:00 to 05/03 17:30:00 passes exactly those two moments to the model.
void TNOROpenForm::CreatedFilteredList() {
  if (m_Reading) return;
  const TDateTime from = Combine(m_FromDate->date(), m_TimeFrom->time());
  const TDateTime to = Combine(m_ToDate->date(), m_TimeTo->time());
  ShowFiltered(m_Model.Filter(from, to));
}

void TNOROpenForm::ShowFiltered(const std::vector<size_t>& indexes) {
  // Clearing and filling would otherwise emit current-line and selection signals, and
  // FilteredClick might read a file from disk for them. As the selection signal is muted too,
  // RebuildSelection is called by hand at the end.
  const QSignalBlocker block(m_Filtered);
  m_Filtered->clear();
  for (size_t i : indexes) {
    const std::string& file = m_Model.Entries()[i].FileName;
    auto* item = new QListWidgetItem(Q(std::filesystem::path(file).filename().string()), m_Filtered);
    // The line shows the bare file name; the full path kept here is what FilteredClick and
    // RebuildSelection read back.
    item->setData(Qt::UserRole, Q(file));
  }
  m_FilteredCount->setText(Q(FilteredCountText(indexes.size())));
  RebuildSelection();
}

void TNOROpenForm::CommentSearchClick() {
  WriteDebugLog("USER ACTION: OPEN DIALOG COMMENT SEARCH CLICKED");
  m_Clear->setEnabled(true);
  const std::string text = m_CommentTxt->text().toStdString();
  // An empty search text leaves the list as it is.
  if (text.empty()) return;
  ShowFiltered(m_Model.SearchComment(text));
}

void TNOROpenForm::ClearClick() {
  // The text is cleared first, then the list is built again from the filters in place of the
  // search result.
  m_CommentTxt->clear();
  CreatedFilteredList();
  m_Clear->setEnabled(false);
}

void TNOROpenForm::FilteredClick() {
  QListWidgetItem* item = m_Filtered->currentItem();
  // There is no current line when the list is empty.
  if (item == nullptr) return;
  const std::string file = item->data(Qt::UserRole).toString().toStdString();
  // A file becomes m_CurrentFile once its content could be read; for others ShowProperties shows
  // the error text and the stored path does not change.
  if (ShowProperties(file)) {
    m_CurrentFile = file;
    RebuildSelection();
  }
}

// Loads one file into the content group. On failure the error takes the place of the measurement
// mode and everything else is emptied, including m_Spectra, so that no spectrum of the file shown
// before is left behind.
bool TNOROpenForm::ShowProperties(const std::string& file) {
  TOpenFileContent content = ReadOpenFileContent(file);
  m_Series->clear();
  if (!content.Ok) {
    m_MeasMode->setText(Q(content.Error));
    m_MeasDate->clear();
    m_Comment->clear();
    m_SpecCount->clear();
    const QSignalBlocker block(m_SelDevice);
    m_SelDevice->clear();
    m_Spectra.clear();
    return false;
  }
  // Moved before the box is filled, since ShowSpectrum reads from m_Spectra. The other members of
  // `content` are untouched by the move and still used below.
  m_Spectra = std::move(content.Spectra);
  m_SpecCount->setText(Q(content.CountText));
  {
    // The first item added to an empty combo box becomes current and would call ShowSpectrum by
    // signal. Muted here, the first spectrum is drawn once, by the explicit call below.
    const QSignalBlocker block(m_SelDevice);
    m_SelDevice->clear();
    for (const std::string& serial : content.Serials) m_SelDevice->addItem(Q(serial));
    m_SelDevice->setCurrentIndex(0);
  }
  ShowSpectrum(0);
  return true;
}

void TNOROpenForm::ShowSpectrum(int index) {
  // A combo box without items reports index -1, and a file may hold no spectra at all.
  if (index < 0 || size_t(index) >= m_Spectra.size()) return;
  const TSpectrumPreview preview = MakeSpectrumPreview(m_Spectra[size_t(index)]);
  m_MeasMode->setText(Q(preview.ModeName));
  m_MeasDate->setText(Q(preview.SaveDate));
  m_Comment->setText(Q(preview.Comment));
  QList<QPointF> points;
  points.reserve(qsizetype(preview.X.size()));
  for (size_t i = 0; i < preview.X.size(); ++i) points.append({preview.X[i], preview.Y[i]});
  // Hands over all points at once, so the chart updates once and not for each point.
  m_Series->replace(points);
  // Without points there is no front() to take, so the axes keep their last range.
  if (points.isEmpty()) return;
  // The Y axis fits the lowest and highest value. The X axis takes the first and last point, which
  // relies on X rising. Both are kept from having zero width: a flat curve at 5 gets the range 5
  // to 6, and a single X value is widened by 1e-9.
  double yMin = preview.Y.front(), yMax = yMin;
  for (double y : preview.Y) yMin = std::min(yMin, y), yMax = std::max(yMax, y);
  const auto xAxes = m_Chart->chart()->axes(Qt::Horizontal);
  const auto yAxes = m_Chart->chart()->axes(Qt::Vertical);
  if (!xAxes.isEmpty())
    SetAxisRange(qobject_cast<QValueAxis*>(xAxes.first()), preview.X.front(),
                 std::max(preview.X.back(), preview.X.front() + 1e-9));
  if (!yAxes.isEmpty()) SetAxisRange(qobject_cast<QValueAxis*>(yAxes.first()), yMin, yMax > yMin ? yMax : yMin + 1);
}

void TNOROpenForm::RebuildSelection() {
  const QList<QListWidgetItem*> selected = m_Filtered->selectedItems();
  m_Selection.clear();
  // With fewer than two lines selected the result is the file last stored by FilteredClick, or
  // nothing before the first one. From two lines on it is the selected lines: rows picked as 5, 2,
  // 3 are returned as 2, 3, 5.
  if (selected.size() < 2) {
    if (!m_CurrentFile.empty()) m_Selection.push_back(m_CurrentFile);
    m_SelFileList->setText(Q(std::filesystem::path(m_CurrentFile).filename().string()));
    return;
  }
  // In list order, whatever order the lines were picked in.
  for (int row = 0; row < m_Filtered->count(); ++row)
    if (m_Filtered->item(row)->isSelected())
      m_Selection.push_back(m_Filtered->item(row)->data(Qt::UserRole).toString().toStdString());
  m_SelFileList->setText(tr("%1 files selected").arg(selected.size()));
}

// Reads the folder anew at each call, even right after SetFolder, so files added since then are
// listed. GetFiles holds the result for the caller afterwards.
bool TNOROpenForm::Execute() {
  if (m_Folder.empty()) SetFolder({});
  // Set before the window is shown, so that closing it in any way other than through Finish(true)
  // counts as cancelled.
  m_DialogResult = false;
  FormShow();
  // The form may be freed while it is shown (its owner closes); the loop then ends without it.
  if (!RunModalWindow(this, m_Loop)) return false;
  return m_DialogResult;
}

// The result is stored before closing, because Execute reads it once its loop has ended.
void TNOROpenForm::Finish(bool result) {
  m_DialogResult = result;
  close();
}

void TNOROpenForm::FormClose() {
  // Lets the wait in Execute return. The pointer is null when the window was shown without
  // Execute.
  if (m_Loop != nullptr) m_Loop->quit();
}

}  // namespace lumetra8
