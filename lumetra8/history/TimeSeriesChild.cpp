/*
 * Runs a history channel window: the user picks or creates a function, and measurements or pushed
 * results then trigger calculation passes on a worker thread. A trigger goes from
 * MeasurementArrived or ResultPushed through StartPass to the worker, whose points come back
 * through a queued call to drain on the window's thread; drain feeds the chart, the published
 * value and the output device. The start button's caption and m_State together tell whether the
 * channel runs, and the code changes them as a pair. Dialogs and messages can let the window be
 * destroyed, so methods guard with a QPointer before they touch members again.
 */
#include "history/TimeSeriesChild.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPrinter>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTabBar>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "SharedSource/ChartPrinting.h"
#include "SharedSource/DebugLog.h"
#include "SharedSource/FileNames.h"
#include "SharedSource/NumberText.h"
#include "SharedSource/QtText.h"
#include "SharedSource/ToolBarOverflow.h"
#include "SharedSource/Windows1252.h"
#include "SharedSource/GuiHelpers.h"
#include "SharedSource/UserMessages.h"
#include "SharedSource/XMLLib.h"
#include "atomicfile/AtomicFile.h"
#include "history/HistoryChartView.h"
#include "history/HistoryOutputs.h"
#include "history/HistoryTexts.h"
#include "devices/ProgramServices.h"
#include "host/Devices.h"
#include "host/FormFactory.h"
#include "host/PlugBase.h"
#include "host/SessionFile.h"
#include "host/SpectrumView.h"
#include "spectrum/window/ChartPictures.h"
#include "spectrum/window/SpectrumWindowDialogs.h"

namespace fs = std::filesystem;

namespace lumetra8 {

namespace {

struct TTypeButton {
  const char* Name;
  const char* Caption;
  uint8_t Type;
};
// The order here is the order on the ribbon, filled downwards in columns of three. Type doubles as
// the button's id in the group, which is how code turns a function type into a button and back.
constexpr TTypeButton kTypeButtons[] = {
    {"IntegralRadioBtn", "Integral", kHistoryIntegral},
    {"UserDefinedRadioBtn", "User Defined", kHistoryUserDefined},
    {"PeakRadioBtn", "Peak", kHistoryPeak},
    {"IrradianceRadioBtn", "Irradiance", kHistoryIrradiance},
    {"ColorRadioBtn", "Color", kHistoryColour},
    {"ScriptRadioBtn", "Script", kHistoryScript},
    {"PluginRadioBtn", "Plug-in", kHistoryApplicationValue},
    {"AverageRadioBtn", "Average", kHistoryAverage},
};

// The application value key of a result record: its name up to the first zero, at most 33 characters.
std::string RecordApplication(const TResultRecord& record) {
  return FixedText(record.m_ApplicationName, std::min<size_t>(33, sizeof record.m_ApplicationName));
}

}  // namespace

// ---- creation ---------------------------------------------------------------------------------------

TTimeSeriesChild::TTimeSeriesChild(TPlugBase& host, std::shared_ptr<const THistoryServices> services, QWidget* parent)
    : TNorPlugInForm(&host, parent),
      m_Services(services ? std::move(services) : std::make_shared<const THistoryServices>()) {
  setObjectName("TimeSeriesChild");
  setWindowTitle("TimeSeries_1");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  m_RibbonTabs = new QTabBar(this);
  m_RibbonTabs->setObjectName("AdvToolBarPager1");
  m_RibbonPages = new QStackedWidget(this);
  layout->addWidget(m_RibbonTabs);
  layout->addWidget(m_RibbonPages);
  m_Chart = new THistoryChartView(this);
  m_Chart->SetModel(&m_Model);
  layout->addWidget(m_Chart, 1);
  m_Status = new QLabel(this);
  m_Status->setObjectName("StatusBar1");
  m_Status->setContentsMargins(4, 2, 4, 2);
  layout->addWidget(m_Status);
  // Needs the tab bar and the page stack created above, because it adds to both. The tab signal is
  // connected afterwards, so adding the first tab does not run the handler.
  BuildRibbon();
  connect(m_RibbonTabs, &QTabBar::currentChanged, this, [this](int page) {
    m_RibbonPages->setCurrentIndex(page);
    // Back on the function page after a save elsewhere: the list may have changed.
    if (page == 0 && m_Saved) {
      RefreshFunctionList();
      m_Saved = false;
    }
  });
  connect(m_Chart, &THistoryChartView::Zoom, this, [this] { Chart1Zoom(); });
  connect(m_Chart, &THistoryChartView::ZoomUndone, this, [this] { Chart1UndoZoom(); });

  m_LastFolder = QString::fromStdString(DataFolder().string());
  m_Outputs = std::make_unique<THistoryOutputs>();
  // The worker holds a plain pointer to the outputs, so they must outlive its run; FormClose keeps
  // that order.
  m_Thread = std::make_unique<TTimeSeriesThread>(host.Devices(), m_Outputs.get(), m_Services);
  // The wake call is queued, so the points are handled on the window's thread and not on the one
  // that calls it. Qt finds "drain" by name at run time: renaming the slot breaks this without a
  // compile error.
  m_Thread->SetWake([this] { QMetaObject::invokeMethod(this, "drain", Qt::QueuedConnection); });
  m_Chart->SetMainVisible(false);
  m_Chart->SetFileVisible(false);
  EnableFunctionTypes(true);
  // Set only when the host has no forms yet; UpdateDeviceList uses it up when it loads the default
  // settings.
  m_DefaultsPending = host.FormCount() == 0;
}

// Closing twice does no harm: FormClose returns at once when the host has already closed the
// window.
TTimeSeriesChild::~TTimeSeriesChild() { FormClose(); }

void TTimeSeriesChild::BuildRibbon() {
  QToolBar* function = AddRibbonPage(tr("Function"));
  m_NewButton = AddButton(function, "NewButton", tr("New"));
  // Shown pressed while the function has unsaved changes; the function is saved after every change.
  m_SaveFunctionBtn = AddButton(function, "SaveFunctionBtn", tr("Save"), false);
  m_SaveFunctionBtn->setCheckable(true);
  m_ParametersBtn = AddButton(function, "ParametersBtn", tr("Parameters"));
  function->addSeparator();
  auto* listBox = new QWidget(function);
  auto* listLayout = new QVBoxLayout(listBox);
  listLayout->setContentsMargins(2, 0, 2, 0);
  listLayout->setSpacing(2);
  m_FunctionListbox = new QComboBox(listBox);
  m_FunctionListbox->setObjectName("FunctionListbox");
  m_FunctionListbox->setMinimumWidth(180);
  m_FunctionListbox->setToolTip(tr("Time Series Function"));
  m_FunctionListbox->installEventFilter(this);
  m_FunctionLinkedDevice = new QLineEdit(listBox);
  m_FunctionLinkedDevice->setObjectName("FunctionLinkedDevice");
  m_FunctionLinkedDevice->setReadOnly(true);
  m_FunctionLinkedDevice->setText(tr("No Device selected"));
  listLayout->addWidget(m_FunctionListbox);
  listLayout->addWidget(m_FunctionLinkedDevice);
  function->addWidget(listBox);
  function->addSeparator();
  auto* types = new QWidget(function);
  types->setObjectName("FunctionTypeGroup");
  types->setToolTip(tr("Function Type"));
  auto* grid = new QGridLayout(types);
  grid->setContentsMargins(2, 0, 2, 0);
  grid->setHorizontalSpacing(8);
  grid->setVerticalSpacing(0);
  m_TypeGroup = new QButtonGroup(this);
  int i = 0;
  for (const auto& t : kTypeButtons) {
    auto* b = new QRadioButton(tr(t.Caption), types);
    b->setObjectName(t.Name);
    m_TypeGroup->addButton(b, t.Type);
    m_TypeButtons.push_back(b);
    // Row is i % 3 and column i / 3, so the fourth button (i = 3) starts the second column.
    grid->addWidget(b, i % 3, i / 3);
    ++i;
  }
  function->addWidget(types);
  function->addSeparator();
  m_StartStopBtn = AddButton(function, "StartStopBtn", tr("Start"));
  // A second start/stop button captioned "New" would read as the other "New": kept, not shown.
  m_StartStop2 = AddButton(function, "AdvGlowButton2", tr("New"), false);
  m_StartStop2->setToolTip(tr("Start/Stop history"));
  m_FollowMain = new QCheckBox(tr("follow main"), function);
  m_FollowMain->setObjectName("FollowMain");
  m_FollowMain->setChecked(true);
  function->addWidget(m_FollowMain);
  // Starting needs a running measurement; SelectFunction and MeasStatusChanged enable the button.
  m_StartStopBtn->setEnabled(false);

  QToolBar* graph = AddRibbonPage(tr("Graph"));
  m_OpenDataBtn = AddButton(graph, "OpenDataBtn", tr("Open (*.dat)"));
  m_ExportBtn = AddButton(graph, "ExportBtn", tr("Export"));
  auto* exportMenu = new QMenu(m_ExportBtn);
  exportMenu->setObjectName("ExportMenu");
  const std::pair<int, QString> formats[] = {{1, tr("Windows Bitmap (*.bmp)")},
                                             {2, tr("Compressed bitmap (*.jpg)")},
                                             {3, tr("Portable Network Graphics  (*.png)")},
                                             {4, tr("Acrobat Reader (*.pdf)")}};
  for (const auto& [tag, text] : formats) {
    QAction* action = exportMenu->addAction(text);
    action->setObjectName(QString("ExportGraph%1").arg(tag));
    // The tag is cast to TPictureFormat in ExportGraph, so the numbers in the table must stay in
    // step with that enumeration.
    connect(action, &QAction::triggered, this, [this, tag = tag] { ExportGraph(tag); });
  }
  m_ExportBtn->setMenu(exportMenu);
  m_ExportBtn->setPopupMode(QToolButton::InstantPopup);
  m_CopyBtn = AddButton(graph, "CopyBtn", tr("Copy"));
  m_PrintBtn = AddButton(graph, "PrintBtn", tr("Print"));

  connect(m_NewButton, &QToolButton::clicked, this, [this] { NewButtonClick(); });
  connect(m_SaveFunctionBtn, &QToolButton::clicked, this, [this] { SaveBtnClick(); });
  connect(m_ParametersBtn, &QToolButton::clicked, this, [this] { ParametersBtnClick(); });
  // The activated signal comes from a choice by the user and not from setCurrentIndex, so
  // SelectFunction can set the index without being called again. The idClicked signal of the type
  // buttons likewise ignores setChecked.
  connect(m_FunctionListbox, &QComboBox::activated, this, [this] { FunctionListboxChange(); });
  connect(m_TypeGroup, &QButtonGroup::idClicked, this, [this](int type) { TypeButtonClick(type); });
  connect(m_StartStopBtn, &QToolButton::clicked, this, [this] { StartStopBtnClick(); });
  connect(m_StartStop2, &QToolButton::clicked, this, [this] { StartStopBtnClick(); });
  connect(m_OpenDataBtn, &QToolButton::clicked, this, [this] { OpenDataBtnClick(); });
  connect(m_CopyBtn, &QToolButton::clicked, this, [this] { CopyBtnClick(); });
  connect(m_PrintBtn, &QToolButton::clicked, this, [this] { PrintBtnClick(); });
}

QToolBar* TTimeSeriesChild::AddRibbonPage(const QString& title) {
  m_RibbonTabs->addTab(title);
  auto* bar = new QToolBar(m_RibbonPages);
  // The title arrives translated, so it is compared with the translated word; the object name
  // stays the same in every language.
  bar->setObjectName(title == tr("Function") ? "TimeSeriesFunctionBar" : "TimeSeriesGraphBar");
  bar->setToolButtonStyle(Qt::ToolButtonTextOnly);
  m_RibbonPages->addWidget(bar);
  // In a narrow tile what does not fit is in reach behind "»".
  OfferHiddenWidgetsInOverflow(*bar);
  return bar;
}

QToolButton* TTimeSeriesChild::AddButton(QToolBar* bar, const QString& name, const QString& caption, bool visible) {
  auto* button = new QToolButton(bar);
  button->setObjectName(name);
  button->setText(caption);
  button->setToolButtonStyle(Qt::ToolButtonTextOnly);
  // A tool bar shows its widgets through their actions: hiding the widget alone would not last.
  bar->addWidget(button)->setVisible(visible);
  return button;
}

// Watches the list box for the mouse press that opens it and passes the event on, so the list
// still opens as usual.
bool TTimeSeriesChild::eventFilter(QObject* watched, QEvent* event) {
  // Function files written while the window is open are offered when the list opens.
  if (watched == m_FunctionListbox && event->type() == QEvent::MouseButtonPress) RefreshFunctionList();
  return TNorPlugInForm::eventFilter(watched, event);
}

void TTimeSeriesChild::showEvent(QShowEvent* event) {
  TNorPlugInForm::showEvent(event);
  const std::pair<QToolButton*, std::pair<QString, QString>> hints[] = {
      {m_StartStopBtn, {tr("Start/Stop Timeseries function"), tr("Start/Stop recording history")}},
      {m_NewButton, {tr("New History Channel function"), tr("Prepare new History Channel settings")}},
      {m_SaveFunctionBtn, {tr("Save History Channel settings"), tr("Save the History Channel settings")}},
      {m_ParametersBtn, {tr("Change function parameters"), tr("Change Time Series Function Parameters")}},
      {m_OpenDataBtn, {tr("Open history data file"), tr("Show previously saved history data file in the graph")}},
      {m_ExportBtn,
       {tr("Export Data to Different Formats"),
        tr("Export the graph shown to a choice of several different graphics formats")}},
      {m_CopyBtn, {tr("Copy to clipboard"), tr("Copy the graph shown to the Windows Clipboard")}},
      {m_PrintBtn, {tr("Print Graph"), tr("Print the graph that is shown")}},
  };
  for (const auto& [button, hint] : hints) button->setToolTip("<b>" + hint.first + "</b><br>" + hint.second);
}

std::filesystem::path TTimeSeriesChild::DataFolder() const {
  // Until the program names an experiment folder the host has no default path; the folder of the
  // experiments is where function files then live.
  const QString folder = GetDefaultPath();
  if (folder.isEmpty() && HasProgramServices()) return fs::path(ProgramServices().ExperimentFolder());
  return fs::path(S(folder));
}

// ---- function list ----------------------------------------------------------------------------------

void TTimeSeriesChild::RefreshFunctionList() {
  // Rebuilds the list and m_Paths together from the files in the data folder. Signals are blocked
  // meanwhile, and the current function is found again by its path, since its displayed name may
  // have changed.
  const auto files = GetFileList(DataFolder(), "*.hcf.ini");
  m_FunctionListbox->blockSignals(true);
  m_FunctionListbox->clear();
  m_Paths.clear();
  for (const auto& file : files) {
    std::string name = ReadFunctionName(file);
    if (m_FunctionListbox->findText(Q(name), Qt::MatchExactly) >= 0) {
      // List names must be unique because SelectFunction searches by text. A second "Flux" becomes
      // "Flux1"; if a later file is itself named "Flux1", it is shown as "Flux11".
      for (int n = 1;; ++n)
        if (m_FunctionListbox->findText(Q(name + std::to_string(n)), Qt::MatchExactly) < 0) {
          name += std::to_string(n);
          break;
        }
    }
    m_Paths.push_back(file);
    m_FunctionListbox->addItem(Q(name), Q(file.string()));
    if (file == m_FunctionPath) m_FunctionListbox->setCurrentIndex(m_FunctionListbox->count() - 1);
  }
  // A combo box selects its first item by itself when it is filled, so the index has to be cleared
  // when the current function has no file in this folder.
  if (m_FunctionPath.empty() || std::find(m_Paths.begin(), m_Paths.end(), m_FunctionPath) == m_Paths.end())
    m_FunctionListbox->setCurrentIndex(-1);
  m_FunctionListbox->blockSignals(false);
}

void TTimeSeriesChild::FunctionListboxChange() {
  if (m_FunctionListbox->currentIndex() >= 0) SelectFunction(S(m_FunctionListbox->currentText()));
}

// Outside the ready state StartStopBtnClick takes its stop branch, so this never starts a channel.
void TTimeSeriesChild::StopChannel() {
  if (m_State != kChannelReady && m_State != kChannelNoFunction) StartStopBtnClick();
}

// Makes the named function current: stops a run, reads its file, then updates the caption, series,
// device and axes from it. A name missing from the list stops the channel and falls back to an
// integral without a device, so the list must be refreshed before a new file can be selected.
void TTimeSeriesChild::SelectFunction(const std::string& name) {
  const int index = m_FunctionListbox->findText(Q(name), Qt::MatchExactly);
  if (index < 0) {
    StopChannel();
    m_Function.ftype = kHistoryIntegral;
    m_Function.linkeddevice.clear();
    EnableFunctionTypes(true);
    SetLinkedDevice();
    return;
  }
  if (m_StartStopBtn->text() != tr("Start") || m_State != kChannelReady) {
    // Selecting goes through the stop path, which brings a fresh window to "ready".
    if (m_State == kChannelNoFunction) {
      m_State = kChannelReady;
    } else {
      StartStopBtnClick();
    }
  }
  m_FunctionListbox->setCurrentIndex(index);
  m_FunctionPath = fs::path(S(m_FunctionListbox->itemData(index).toString()));
  // Replaces the whole record, so changes that were not written to the file are lost.
  m_Function = ReadFunctionFile(m_FunctionPath);
  EnableFunctionTypes(true);
  SetCaptionFromFunction();
  // The key is parsed before the series visibility below, which depends on its value type.
  if (m_Function.ftype == kHistoryApplicationValue && !m_Function.udstring.empty())
    ParseApplicationValueKey(m_Function.udstring, m_AppKey);
  UpdateMainSeriesVisibility();
  SetLinkedDevice();
  // A function chosen while the program measures can be started at once.
  m_StartStopBtn->setEnabled(Host->Devices()->Measuring());
  SetupAxes();
}

// Builds the published name from the instance number, for example "F03" for 3. Other channel
// windows pick up this window's value under that name and skip it while the name is empty, so the
// number must be final before this runs.
void TTimeSeriesChild::SetCaptionFromFunction() {
  char name[16];
  std::snprintf(name, sizeof name, "F%2.2d", int(InstanceNumber));
  PublishedValueName = name;
  ChangeCaption(PublishedValueName + " " + Q(m_Function.function));
}

// Reads m_AppKey, so the key has to be parsed from the current function first.
void TTimeSeriesChild::UpdateMainSeriesVisibility() {
  // A pushed spectrum is drawn as bands, not as a line.
  const bool bands = m_Function.ftype == kHistoryApplicationValue && m_AppKey.ValueType == 1;
  m_Chart->SetMainVisible(!bands);
}

// Refreshes only the text shown. The window keeps the serial number and looks the device up at
// each use, so no device pointer can go stale here.
void TTimeSeriesChild::SetLinkedDevice() {
  const TDevicePtr device =
      m_Function.linkeddevice.empty() ? nullptr : Host->Devices()->FindBySerial(m_Function.linkeddevice);
  m_FunctionLinkedDevice->setText(device ? Q(device->FriendlyName()) : tr("No Device selected"));
}

// Sets the type buttons and the Parameters button to match the current function; a run passes
// false to lock them. Types whose evaluator is not supplied stay disabled even when enabling, but
// the button of the current type is still checked.
void TTimeSeriesChild::EnableFunctionTypes(bool enabled) {
  // Formulas and scripts need their evaluators; a build without the script engine has no scripts.
  const bool formulas = bool(m_Services->Formulas), scripts = bool(m_Services->Scripts);
  // While this is off, TypeButtonClick takes the type but opens no dialog and writes no file.
  m_Armed = false;
  for (auto* b : m_TypeButtons) {
    const int type = m_TypeGroup->id(b);
    const bool available = type == kHistoryUserDefined ? formulas : type == kHistoryScript ? scripts : true;
    b->setEnabled(enabled && available);
    if (type == m_Function.ftype) b->setChecked(true);
  }
  m_ParametersBtn->setEnabled(enabled && bool(m_Services->EditParameters));
  m_Armed = true;
}

// Takes the new type first, because the settings dialog works on m_Function. An accepted dialog
// has already saved the function. After a cancel the old type returns, unless the function has no
// name yet: then there is no file to agree with and the chosen type stays.
void TTimeSeriesChild::TypeButtonClick(int type) {
  const uint8_t previous = m_Function.ftype;
  const bool named = !m_Function.function.empty();
  m_Function.ftype = uint8_t(type);
  if (!m_Armed) return;
  if (m_Services->EditParameters) {
    // The dialog runs its own event loop, in which the window can be deleted. The pointer is then
    // null, and the method must return without touching a member.
    QPointer<TTimeSeriesChild> self(this);
    const bool taken = ParametersBtnClick();
    // The new type comes with its settings or not at all: a cancelled dialog leaves the function (and
    // the button shown) as its file has it.
    if (!self || taken || !named) return;
    m_Function.ftype = previous;
    m_Armed = false;
    if (QAbstractButton* button = m_TypeGroup->button(previous)) button->setChecked(true);
    m_Armed = true;
  } else if (!m_Function.function.empty()) {
    // Without the settings dialogs the choice is kept in the function file straight away.
    SaveFunctionSettings();
    SetupAxes();
  }
}

// Creates a function file with default settings and selects it. It refuses an empty name or one
// already listed, and returns false when the file cannot be written. Fields not set here, such as
// the type and the linked device, carry over from the function shown before.
bool TTimeSeriesChild::CreateFunction(const std::string& name) {
  if (name.empty() || m_FunctionListbox->findText(Q(name), Qt::MatchExactly) >= 0) return false;
  m_Function.function = name;
  // Both limits at 0 mean that no range has been chosen; PrepareRange recognises this and fills in
  // the range of the device.
  m_Function.fromnm = 0;
  m_Function.tonm = 0;
  m_Function.fdx = 0;
  m_Function.fdy = 0;
  m_Function.displaytime = 10;
  m_Function.saveseconds = 2;
  m_Function.distance = 1;
  m_Function.geometry = kFourPi;
  m_Function.nosave = true;
  m_Function.filename = (DataFolder() / (ReplaceInvalidFileNameChars(name, "_") + ".dat")).string();
  if (!SaveFunctionSettings()) return false;
  // The entry goes into the list before SelectFunction, which finds functions through it and reads
  // the file just written back into m_Function.
  m_Paths.push_back(m_FunctionPath);
  m_FunctionListbox->addItem(Q(name), Q(m_FunctionPath.string()));
  SelectFunction(name);
  m_SaveFunctionBtn->setChecked(true);
  return true;
}

// Fits the wavelength range to the pixels the device measures. If these cover 200.4 to 1099.6 nm,
// the bounds are 200 and 1100: a new function gets 200 to 1100, and 300 to 1500 becomes 300 to
// 1100. Without the device the range stays as it is, though an empty file name is still filled in.
void TTimeSeriesChild::PrepareRange(const std::string& serial) {
  auto& f = m_Function;
  if (f.filename.empty()) f.filename = ReplaceInvalidFileNameChars(f.function, "_") + ".dat";
  const bool isNew = f.fromnm == 0 && f.tonm == 0;
  const TDevicePtr device = Host->Devices()->FindBySerial(serial);
  if (!device) return;
  PlugSpectrumType s;
  device->GetSpectrum(s);
  const int first = s.MeasConfig.m_StartPixel;
  // The stop pixel is limited to the wavelength table; with an empty table it becomes -1, and the
  // check below leaves the range alone.
  const int last = std::min<int>(s.MeasConfig.m_StopPixel, int(s.Wavelength.size()) - 1);
  if (last < first) return;
  const double lo = std::floor(s.Wavelength[size_t(first)]), hi = std::ceil(s.Wavelength[size_t(last)]);
  if (lo > f.fromnm) f.fromnm = lo;
  if (f.tonm > hi || f.tonm == 0) f.tonm = hi;
  // A range entirely outside the device crosses over when it is clamped: 1200 to 1300 turns into
  // 1200 to 1100 and is replaced by the full range.
  if (f.fromnm > f.tonm) f.fromnm = lo, f.tonm = hi;
  if (isNew) {
    f.mf = 1;
    f.nosave = true;
  }
}

// Derives the path from the function's name and the current data folder, so it can write to a
// different file than the one read. SaveBtnClick, in contrast, writes back to the path already
// held.
bool TTimeSeriesChild::SaveFunctionSettings() {
  m_FunctionPath = FunctionFilePath(DataFolder(), m_Function.function);
  m_Function.settings = m_FunctionPath.string();
  std::string error;
  if (!WriteFunctionFile(m_FunctionPath, m_Function, &error)) {
    ShowUserMessage(error);
    return false;
  }
  return true;
}

void TTimeSeriesChild::SaveBtnClick() {
  if (m_Function.function.empty() || m_FunctionPath.empty()) return;
  std::string error;
  if (!WriteFunctionFile(m_FunctionPath, m_Function, &error)) {
    ShowUserMessage(error);
    return;
  }
  m_SaveFunctionBtn->setChecked(false);
  // Tells the tab handler to read the list again on the next return to the function page.
  m_Saved = true;
  RefreshFunctionList();
}

// Asks until a function is created or the user cancels; an empty name just repeats the question.
void TTimeSeriesChild::NewButtonClick() {
  QPointer<TTimeSeriesChild> self(this);
  QString prompt = tr("Provide a function name");
  for (;;) {
    const auto name = SpectrumWindowDialogs().InputText(this, tr("New function name"), prompt, QString());
    if (!self || !name) return;
    if (name->isEmpty()) continue;
    if (CreateFunction(S(*name))) return;
    prompt = tr("Function name already exists, please provide a different function name");
  }
}

// Returns true only when the user accepted the settings, which are then in m_Function;
// TypeButtonClick relies on this to decide whether to restore the old type.
bool TTimeSeriesChild::ParametersBtnClick() {
  // A local copy, so the editor stays valid when the window and its services go away during the
  // dialog.
  const THistoryParametersEditor editor = m_Services->EditParameters;
  if (!editor) return false;
  QPointer<TTimeSeriesChild> self(this);
  QString prompt = tr("Provide a function name");
  // Settings are stored in a file named after the function, so a function without a name gets one
  // first.
  while (m_Function.function.empty()) {
    const auto name = SpectrumWindowDialogs().InputText(this, tr("Function name"), prompt, QString());
    if (!self || !name) return false;
    if (!name->isEmpty() && CreateFunction(S(*name))) break;
    prompt = tr("Function name already exists, please provide a different function name");
  }
  PrepareRange(m_Function.linkeddevice);
  // The dialog edits a copy; cancelling leaves m_Function as PrepareRange set it.
  THCFRecord edited = m_Function;
  const bool ok = editor(*this, edited);
  if (!self || !ok) return false;
  m_Function = edited;
  m_SaveFunctionBtn->setChecked(true);
  SetLinkedDevice();
  if (m_Function.ftype == kHistoryApplicationValue) ParseApplicationValueKey(m_Function.udstring, m_AppKey);
  UpdateMainSeriesVisibility();
  SaveFunctionSettings();
  return true;
}

// ---- start and stop ---------------------------------------------------------------------------------

bool TTimeSeriesChild::PrepareDataFile() {
  // Settles where the run is saved. A cancelled dialog or a missing directory does not prevent the
  // run, it just turns saving off. The result is false only when the window was destroyed
  // meanwhile.
  auto& f = m_Function;
  if (f.nosave) return true;
  QPointer<TTimeSeriesChild> self(this);
  const fs::path folder = DataFolder();
  fs::path file = ResolveDataPath(f.filename, folder);
  if (m_LastFolder.isEmpty()) m_LastFolder = Q((file.has_parent_path() ? file.parent_path() : folder).string());
  std::error_code ec;
  // An existing file is never reused silently, so starting a saved function again asks for a name
  // once its file is there.
  if (file.empty() || fs::exists(file, ec)) {
    TFileDialogRequest request{.Mode = TFileDialogMode::Save,
                               .Title = tr("Save History Channel data"),
                               .Folder = file.empty() ? m_LastFolder : Q(file.string()),
                               .Filter = tr("Data files (*.dat)"),
                               .Extension = "dat",
                               .ConfirmOverwrite = true};
    const auto chosen = AskSpectrumSaveName(this, request);
    if (!self) return false;
    if (chosen) {
      file = fs::path(S(*chosen));
      m_Function.filename = file.string();
      // The choice is the function's data file from now on.
      if (!m_Function.function.empty()) SaveFunctionSettings();
    } else {
      // Changed in memory only; the function file keeps its setting.
      m_Function.nosave = true;
    }
  }
  if (!m_Function.nosave) {
    m_Function.filename = file.string();
    const fs::path dir = file.parent_path();
    if (!fs::is_directory(dir, ec)) {
      m_Function.nosave = true;
      ShowUserMessage("The directory \"" + dir.string() + "\" does not exist.\rTimeseries data will not be saved.");
      if (!self) return false;
    }
  }
  // The backup lies beside the data file: "run.dat" gets "run.bak".
  m_Function.backupfile = fs::path(m_Function.filename).replace_extension(".bak").string();
  return true;
}

// One handler for both directions: it starts only when the caption is "Start" and the state is
// ready, and stops in every other combination. MeasStatusChanged, SelectFunction and StopChannel
// rely on this too.
void TTimeSeriesChild::StartStopBtnClick() {
  if (m_StartStopBtn->text() != tr("Start") || m_State != kChannelReady) {
    if (m_Function.exceloutput)
      for (const auto& message : m_Outputs->EndOutputs()) ShowUserMessage(message);
    m_StartStopBtn->setText(tr("Start"));
    m_State = kChannelReady;
    EnableFunctionTypes(true);
    return;
  }
  QPointer<TTimeSeriesChild> self(this);
  // Locks the type and the parameters for the whole run; the stop branch releases them.
  EnableFunctionTypes(false);
  m_FirstPush = true;
  m_Chart->SetTitle({});
  m_Model.Clear();
  m_OutputDriver.Reset();
  m_Chart->UndoZoom();
  m_Chart->ResetRanges();
  SetupAxes();
  m_Chart->Redraw();
  // The file dialog lets other events run, so measuring can stop and late points can arrive before
  // it returns. The steps below therefore check the measurement again and clear the model a second
  // time.
  if (!PrepareDataFile() || !self) return;
  if (!Host->Devices()->Measuring()) {
    // The program stopped measuring while the file was being chosen.
    EnableFunctionTypes(true);
    return;
  }
  // The time axis starts now, not before the user chose the file.
  m_Function.starttime = NowDateTime();
  m_Thread->Reset();
  m_Model.Clear();  // points of the last run that came in while the dialog was open
  // The device lines of the header come from the linked device's stored spectrum.
  std::optional<THistoryDeviceLines> deviceLines;
  if (const TDevicePtr device = Host->Devices()->FindBySerial(m_Function.linkeddevice)) {
    PlugSpectrumType s;
    device->GetSpectrum(s);
    deviceLines =
        THistoryDeviceLines{device->FriendlyName(), s.MeasConfig.m_IntegrationTime, s.MeasConfig.m_NrAverages};
  }
  THistoryOutputsStart start{
      .Save = !m_Function.nosave,
      .Backup = m_Function.backup && !m_Function.nosave,
      .Excel = m_Function.exceloutput,
      .DataFile = m_Function.filename,
      .BackupFile = m_Function.backupfile,
      .Header = DatHeaderText(m_Function, m_Function.starttime, deviceLines, UserDecimalSeparator()),
      .FormInstance = InstanceNumber,
      .ExcelDescription = ExcelFunctionDescription(m_Function),
      .DataFolder = DataFolder()};
  // The state is still ready here, so measurements that arrive while a message is open start no
  // pass before the outputs are set up.
  for (const auto& message : m_Outputs->BeginOutputs(start)) {
    ShowUserMessage(message);
    if (!self) return;
  }
  m_StartStopBtn->setText(tr("Stop"));
  // The state selects the trigger: running waits for the linked device or a matching pushed
  // result, while formula and script react to a measurement of any device.
  if (m_Function.ftype == kHistoryUserDefined) {
    m_State = kChannelFormula;
  } else if (m_Function.ftype != kHistoryScript) {
    m_State = kChannelRunning;
  } else if (!m_Function.scriptfile.empty()) {
    BuildScriptItems();
    m_State = kChannelScript;
  }
  SetLinkedDevice();
}

// Status 1 means the program measures; any other value ends the run and disables the start button.
// A repeated 1 during a run changes nothing, because the state is no longer ready. With "follow
// main" checked the channel starts along with the program.
void TTimeSeriesChild::MeasStatusChanged(int32_t status) {
  if (status != 1) {
    if (m_StartStopBtn->text() == tr("Stop")) {
      m_StartStopBtn->setText(tr("Start"));
      m_State = kChannelReady;
      if (m_Function.exceloutput)
        for (const auto& message : m_Outputs->EndOutputs()) ShowUserMessage(message);
    }
    m_StartStopBtn->setEnabled(false);
    EnableFunctionTypes(true);
    return;
  }
  if (m_State != kChannelReady) return;
  m_StartStopBtn->setEnabled(true);
  EnableFunctionTypes(true);
  if (m_FollowMain->isChecked() && m_StartStopBtn->text() == tr("Start")) StartStopBtnClick();
}

std::vector<THistoryChannelValue> TTimeSeriesChild::ChannelValues() const {
  // By published name, never by list position: windows closed and reopened keep their names.
  std::vector<THistoryChannelValue> values;
  for (int i = 0; i < Host->FormCount(); ++i) {
    const TNorPlugInForm* form = Host->FormAt(i);
    if (form == nullptr || form == this || form->PublishedValueName.isEmpty()) continue;
    values.push_back({S(form->PublishedValueName), form->PublishedValue});
  }
  return values;
}

// Records position and name of the other channel windows at the start of the run. Positions can
// shift later, so MeasurementArrived compares the name again before it takes a value.
void TTimeSeriesChild::BuildScriptItems() {
  m_ScriptItems.clear();
  for (int i = 0; i < Host->FormCount(); ++i) {
    const TNorPlugInForm* form = Host->FormAt(i);
    if (form == nullptr || form == this || form->PublishedValueName.isEmpty()) continue;
    m_ScriptItems.push_back({i, S(form->PublishedValueName), 0});
  }
}

// The worker refuses a pass while it is busy. The status is then shown again with the same text,
// because its tooltip carries the number of skipped triggers.
bool TTimeSeriesChild::StartPass(THistoryPassInputs inputs) {
  const bool started = m_Thread->TryStartPass(std::move(inputs));
  if (!started) ShowStatus(m_StatusText);
  return started;
}

// Decides whether a measurement concerns this channel and hands the worker a copy of everything it
// needs, so later changes to m_Function do not reach a pass under way.
void TTimeSeriesChild::MeasurementArrived(int32_t deviceId, int32_t status) {
  bool trigger = false;
  if (m_State == kChannelRunning && !m_Function.linkeddevice.empty()) {
    // By serial: a device that was activated again has a new id but is the same spectrometer.
    const TDevicePtr device = Host->Devices()->FindById(deviceId);
    const TDevicePtr linked = Host->Devices()->FindBySerial(m_Function.linkeddevice);
    trigger = device && linked && device->Serial() == linked->Serial();
  } else if ((m_State == kChannelFormula || m_State == kChannelScript) && status != 0) {
    trigger = true;
  }
  if (!trigger) return;
  THistoryPassInputs inputs;
  inputs.Function = m_Function;
  if (m_State == kChannelScript) {
    // A relative script path means the data folder, never the working folder.
    inputs.Function.scriptfile = ResolveDataPath(m_Function.scriptfile, DataFolder()).string();
    // Refreshed for each pass, so a script reads the values the other windows publish now and not
    // those from the start.
    for (auto& item : m_ScriptItems) {
      const TNorPlugInForm* form = Host->FormAt(item.index);
      if (form != nullptr && S(form->PublishedValueName) == item.name) item.value = form->PublishedValue;
    }
    inputs.ChannelValues = ChannelValues();
  }
  StartPass(std::move(inputs));
}

void TTimeSeriesChild::ResultPushed(const TResultRecord& record, const void* value) {
  TNorPlugInForm::ResultPushed(record, value);
  if (m_State != kChannelRunning || m_Function.ftype != kHistoryApplicationValue) return;
  // Application name, form instance and result key must all match. The name is cut to 33
  // characters on both sides, because the record holds no more than that.
  if (RecordApplication(record) != m_AppKey.Application.substr(0, 33) ||
      record.m_FormInstance != m_AppKey.FormInstance || record.m_Key != m_AppKey.ResultKey)
    return;
  // Checked before the value is converted, so a push that will be dropped costs no copy of a
  // spectrum.
  if (m_Thread->Busy()) {
    StartPass({});  // counted as dropped
    return;
  }
  // The first accepted push of a run puts the value axis on automatic, replacing a fixed range
  // from SetupAxes.
  if (m_FirstPush) {
    m_Chart->SetYAutomatic();
    m_FirstPush = false;
  }
  THistoryPassInputs inputs;
  inputs.Function = m_Function;
  // Without a value, or with a spectrum that cannot be converted, the pass still starts but
  // carries no pushed value.
  if (value != nullptr) {
    if (record.m_ResultType == LUMETRA_RESULT_SPECTRUM) {
      // The spectrum goes into an object shared with the worker, so the pass does not read the
      // caller's record after this method returns.
      auto spectrum = std::make_shared<PlugSpectrumType>();
      if (SpectrumFromView(*static_cast<const LumetraSpectrumRecord*>(value), *spectrum))
        inputs.PushedSpectrum = std::move(spectrum);
    } else {
      inputs.PushedValue = PushedResultValue(record.m_ResultType, value);
    }
  }
  StartPass(std::move(inputs));
}

// ---- the worker's points ----------------------------------------------------------------------------

void TTimeSeriesChild::drain() {
  // A wake call queued before closing can still arrive afterwards, when the outputs have already
  // ended.
  if (m_Closed) return;
  QPointer<TTimeSeriesChild> self(this);
  std::vector<std::string> messages, scriptErrors;
  // One call may deliver several points, since the worker can finish more than one before the
  // window gets its turn. Each of them drives the output; the published value and the status end
  // up as those of the last.
  for (const auto& point : m_Thread->TakePoints()) {
    if (m_Model.Add(point, m_Function)) ShowAxisForPoint(point);
    if (m_Function.fdx == 1) {
      const double x = point.Time.X, span = m_Function.displaytime;
      // The axis follows the newest point with a fixed width. With 60 units of display time, a
      // point at 75 shows 15 to 75, and one at 40 still shows 0 to 60.
      if (x - span > 0) {
        m_Chart->SetXRange(x - span, x);
      } else {
        m_Chart->SetXRange(0, span);
      }
    }
    PublishedValue = point.Value;
    DriveOutput(point.Value);
    m_StatusText = point.StatusText;
    messages.insert(messages.end(), point.Messages.begin(), point.Messages.end());
    scriptErrors.insert(scriptErrors.end(), point.ScriptErrors.begin(), point.ScriptErrors.end());
  }
  if (const TDevicePtr device = Host->Devices()->FindBySerial(m_Function.linkeddevice))
    m_Chart->SetMainColour(ColourOfWindowsValue(uint32_t(device->LineColor())));
  ShowStatus(m_StatusText);
  m_Chart->ModelChanged();
  // Shown after all points are in the model and the chart is up to date: a message runs an event
  // loop, in which this method can be entered again or the window deleted.
  for (const auto& message : messages) {
    ShowUserMessage(message);
    if (!self) return;
  }
  const THistoryScriptErrorShower shower = m_Services->ShowScriptError;
  for (const auto& text : scriptErrors) {
    if (shower) {
      shower(this, text);
    } else {
      ShowUserMessage(text);
    }
    if (!self) return;
  }
}

// Adapts title and tick to the unit of the point's time. With a fixed display time the axis
// belongs to SetupAxes and drain, so nothing changes here.
void TTimeSeriesChild::ShowAxisForPoint(const THistoryPoint& point) {
  if (m_Function.fdx == 1) return;
  m_Chart->SetXAutomatic();
  m_Chart->SetXTitle(tr(TimeAxisTitle(point.Time.Unit)));
  m_Chart->SetXTick(point.Time.Tick);
}

// The driver decides from the function and its own state whether a value leads to a message;
// often-repeated work such as finding the device comes after that. A device that is not found gets
// nothing.
void TTimeSeriesChild::DriveOutput(double value) {
  const auto post = m_OutputDriver.Next(m_Function, value);
  if (!post) return;
  const TDevicePtr device =
      m_Function.outputdev.empty() ? nullptr : Host->Devices()->FindBySerial(m_Function.outputdev);
  if (device) PostToHost(post->Message, uintptr_t(device->Id()), post->LParam);
}

// The label carries the text alone; skipped triggers are counted in the tooltip so that they do
// not hide the value.
void TTimeSeriesChild::ShowStatus(const std::string& text) {
  m_Status->setText(Q(text));
  QString hint = Q(text);
  if (const int dropped = m_Thread->Dropped(); dropped > 0)
    hint += "\n" + tr("%1 triggers came while a value was being calculated and were skipped.").arg(dropped);
  m_Status->setToolTip(hint);
}

QString TTimeSeriesChild::StatusText() const { return m_Status->text(); }
QString TTimeSeriesChild::StatusHint() const { return m_Status->toolTip(); }

// ---- graph ------------------------------------------------------------------------------------------

void TTimeSeriesChild::SetupAxes() {
  // Applies the function's axis settings: 1 in fdy fixes the value range to ylow and yhigh, 1 in
  // fdx fixes the width of the time axis, and other values leave the axis automatic.
  const auto& f = m_Function;
  if (f.fdy == 1) {
    m_Chart->SetYRange(f.ylow, f.yhigh);
  } else {
    m_Chart->SetYAutomatic();
  }
  if (f.fdx == 1) {
    m_Chart->SetXRange(0, f.displaytime);
    // A tick per unit up to a display time of 20, then one per 10 units: 20 gives 1, 21 gives 10.
    m_Chart->SetXTick(f.displaytime <= 20 ? 1 : 10);
    m_Chart->SetXTitle(tr(TimeAxisTitle(f.smh)));
  } else {
    m_Chart->SetXAutomatic();
    m_Chart->SetXTitle(tr(TimeAxisTitle(kHistorySeconds)));
    m_Chart->SetXTick(1);
  }
  m_Chart->SetYTitle(Q(ValueAxisTitle(f, S(m_Chart->YTitle()), m_Services->TranslateIrradiance)));
}

void TTimeSeriesChild::OpenDataBtnClick() {
  if (m_LastFolder.isEmpty()) m_LastFolder = Q(DataFolder().string());
  QPointer<TTimeSeriesChild> self(this);
  const QStringList files = SpectrumWindowDialogs().FileDialog(this, {.Mode = TFileDialogMode::OpenSeveral,
                                                                      .Title = tr("Load history channel data"),
                                                                      .Folder = m_LastFolder,
                                                                      .Filter = tr("Data files (*.dat)")});
  if (!self || files.isEmpty()) return;
  std::string error;
  const auto text = platform::ReadWholeFile(S(files.front()), &error);
  if (!text) {
    ShowUserMessage("The history data file cannot be read: " + error);
    return;
  }
  // The file holds Windows-1252 text, while the window works in UTF-8, so it is converted before
  // parsing. A file that cannot be parsed leaves the graph as it was.
  const auto file = ParseHistoryDataFile(Win1252ToUtf8(*text));
  if (!file) return;
  if (!file->UnknownParameter.empty())
    ShowUserMessage("The history data file " + fs::path(S(files.front())).filename().string() + " names " +
                    file->UnknownParameter + ": its values are shown under the window's own function.");
  m_LastFolder = Q(fs::path(S(files.front())).parent_path().string());
  const THistoryDataSeries series = HistoryDataSeries(*file, m_Function);
  // Sets the axes from the function first; the ranges and titles of the file then replace them, so
  // this call cannot move further down.
  SetupAxes();
  m_Chart->SetFilePoints(series.Points);
  m_Chart->SetFileVisible(true);
  m_Chart->SetTitle({Q(file->TitleLine), Q(file->DescriptionLine)});
  m_Chart->SetYAutomatic();
  if (m_Function.fdx == 1) {
    m_Chart->SetXRange(series.AxisMin, series.AxisMax);
  } else {
    m_Chart->SetXTitle(Q(series.TimeTitle));
    // The tiny addition keeps the range from being empty when the file has a single point or all
    // its points share one time.
    if (!series.Points.empty())
      m_Chart->SetXRange(series.Points.front().first,
                         std::max(series.Points.back().first, series.Points.front().first + 1e-9));
  }
  // A file can be opened during a run, in which case the function types stay locked.
  EnableFunctionTypes(m_State == kChannelReady || m_State == kChannelNoFunction);
}

// Saves the chart as the user sees it, in the format chosen from the menu; the folder is
// remembered for the next dialog even if saving then fails.
void TTimeSeriesChild::ExportGraph(int tag) {
  const auto format = TPictureFormat(tag);
  QPointer<TTimeSeriesChild> self(this);
  TFileDialogRequest request{.Mode = TFileDialogMode::Save,
                             .Title = tr("Export"),
                             .Folder = m_LastFolder,
                             .Filter = PictureFilter(format),
                             .Extension = PictureExtension(format),
                             .ConfirmOverwrite = true};
  const auto chosen = AskSpectrumSaveName(this, request);
  if (!self || !chosen) return;
  m_LastFolder = Q(fs::path(S(*chosen)).parent_path().string());
  std::string error;
  if (!SaveChartPicture(*m_Chart, format, S(*chosen), &error)) ShowUserMessage(error);
}

void TTimeSeriesChild::CopyBtnClick() { QApplication::clipboard()->setPixmap(m_Chart->grab()); }

void TTimeSeriesChild::PrintBtnClick() {
  PrintPages(this, SpectrumWindowDialogs().SetUpPrinter,
             [this](QPrinter& printer, QPainter& painter) {
               // Margins are fractions of the printable area in whole pixels. On 800 by 1100 the
               // chart starts at 20, 27 and measures 760 by 1018, which leaves 55 pixels at the
               // bottom.
               const QRect page = printer.pageLayout().paintRectPixels(printer.resolution());
               const int w = page.width(), h = page.height();
               m_Chart->render(&painter, QRectF(w / 40, h / 40, w - w / 40 - w / 40, h - h / 20 - h / 40));
             },
             {.Mode = QPrinter::ScreenResolution});
}

void TTimeSeriesChild::Chart1Zoom() {
  // Saved at the first zoom only, so that zooming further does not replace the original tick
  // before Chart1UndoZoom restores it.
  if (m_SavedIncrement == 0) m_SavedIncrement = m_Chart->XTick();
  const auto [lo, hi] = m_Chart->XRange();
  // The visible part in percent of the display time, taken as at least 1 to avoid dividing by
  // zero. With 60 units, 50 visible gives 83 and a tick of 1, 30 gives 50 and 0.5, 15 gives 25 and
  // 0.25.
  const double r = (hi - lo) / std::max(1, m_Function.displaytime) * 100;
  m_Chart->SetXTick(r > 75 ? 1 : r > 35 ? 0.5 : 0.25);
}

void TTimeSeriesChild::Chart1UndoZoom() {
  if (m_SavedIncrement > 0) m_Chart->SetXTick(m_SavedIncrement);
  // Zero marks that nothing is saved, so the next zoom stores the tick again.
  m_SavedIncrement = 0;
}

// ---- host operations --------------------------------------------------------------------------------

void TTimeSeriesChild::UpdateDeviceList() {
  RefreshFunctionList();
  SetLinkedDevice();
  if (m_DefaultsPending) {
    // The first window of a run takes up where the last run left off: the program keeps each
    // application's settings below its defaults node of the experiment file.
    m_DefaultsPending = false;
    const QString name = GetExperimentName().isEmpty() ? QStringLiteral("New Experiment") : GetExperimentName();
    const fs::path file = DataFolder() / S(name + ".ses.xml");
    std::error_code ec;
    if (fs::is_regular_file(file, ec))
      LoadSession({file.string(), "OSP_DEFAULT_APPLICATION_SETTINGS", "plugin_default\\TimeSeries_default"});
  }
}

// Docked or floating, the window keeps its commands: released with its ribbon collapsed, a tiled window
// had no Start, New or Parameters.
void TTimeSeriesChild::SetDocked(bool /*docked*/) { m_RibbonPages->setVisible(true); }

// A new experiment folder brings other function files, so the list is read again. The folder also
// becomes the starting point of the next file dialog.
void TTimeSeriesChild::SetDefaultPath(const QString& folder) {
  m_LastFolder = folder;
  RefreshFunctionList();
}

void TTimeSeriesChild::ResultListChanged() {}

// Marks the window closed first, so that queued calls to drain return at once. Messages from
// ending the outputs go to the log, because a dialog has no place while the window is being
// destroyed.
void TTimeSeriesChild::FormClose() {
  if (m_Closed) return;
  m_Closed = true;
  // The worker may be writing a row: it ends before the outputs do.
  m_Thread->Stop();
  for (const auto& message : m_Outputs->EndOutputs()) WriteDebugLog("History channel: " + message);
}

void TTimeSeriesChild::SaveSession(const TSessionLocation& location) {
  TNorPlugInForm::SaveSession(location);
  std::optional<TXMLLib> session = OpenSessionFile(location, TMissingSession::Start);
  if (!session) return;
  TXMLLib& xml = *session;
  const std::string path = WithTrailingBackslash(location.Path);
  xml.WriteString(path + "HCF_Function", m_Function.function);
  xml.WriteInteger(path + "FormIndex", InstanceNumber);
  xml.WriteBool(path + "FollowMain", m_FollowMain->isChecked());
  // When the experiment file cannot be saved, its function is not copied either.
  if (!SaveSessionFile(xml, windowTitle().toStdString())) return;
  // The experiment carries its function: a copy beside the experiment file.
  std::error_code ec;
  if (!m_FunctionPath.empty() && fs::is_regular_file(m_FunctionPath, ec)) {
    const fs::path target = fs::path(location.File).parent_path() / m_FunctionPath.filename();
    // If the experiment lies in the folder of the function file, both names mean the same file and
    // nothing is copied. A target that does not exist yet compares as different, so it is written.
    if (!fs::equivalent(target, m_FunctionPath, ec)) {
      std::string error;
      const auto bytes = platform::ReadWholeFile(m_FunctionPath, &error);
      if (!bytes || !platform::WriteFileAtomically(target, *bytes, &error))
        SessionPartNotSaved(windowTitle().toStdString(), target, error);
    }
  }
  RefreshFunctionList();
}

void TTimeSeriesChild::LoadSession(const TSessionLocation& location) {
  TNorPlugInForm::LoadSession(location);
  std::optional<TXMLLib> session = OpenSessionFile(location);
  // Without a file the window's own values stand, read back below as the defaults.
  if (!session) session.emplace();
  const TXMLLib& xml = *session;
  // A missing version counts as the current one, which lets the empty session made above pass this
  // check and reach the defaults.
  const std::string version = xml.ReadString("Version", "8.1");
  if (version == "8.0") {
    ShowUserMessage("Beta version experiment files not supported!");
    return;
  }
  if (version != "8.1") return;
  const std::string path = WithTrailingBackslash(location.Path);
  const std::string name = xml.ReadString(path + "HCF_Function", m_Function.function);
  const int32_t index = xml.ReadInteger(path + "FormIndex", InstanceNumber);
  bool used = false;
  // Looks for another window that already holds the stored number; in that case this window keeps
  // its own.
  for (int i = 0; i < Host->FormCount(); ++i) {
    const TNorPlugInForm* form = Host->FormAt(i);
    used = used || (form != nullptr && form != this && form->InstanceNumber == index);
  }
  // Two windows never share a number (scripts read values by it).
  if (!used && index >= 0) InstanceNumber = index;
  m_FollowMain->setChecked(xml.ReadBool(path + "FollowMain", m_FollowMain->isChecked()));
  // The order matters: the number is settled above because selecting a function builds the caption
  // and the published name from it, and the list is refreshed because SelectFunction searches it
  // for the name.
  RefreshFunctionList();
  SelectFunction(name);
}

// Registers a factory under the class name. The factory shares ownership of the services, so they
// live as long as it or one of its windows does.
void RegisterTimeSeriesWindowClass(std::shared_ptr<const THistoryServices> services) {
  RegisterFormClass("TTimeSeriesChild",
                    [services = std::move(services)](TPlugBase& host) { return new TTimeSeriesChild(host, services); });
}

}  // namespace lumetra8
