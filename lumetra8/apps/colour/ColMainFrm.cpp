/*
 * Shows the colour values of live or loaded spectra in a window and appends them to a results file
 * that can be browsed beside the chart. A live spectrum passes from MeasurementArrived to the
 * calculation thread, whose wake brings ShowResults back on the window's own thread; a loaded file
 * enters the same calculation through OpenSpectrumFile. The settings dialog holds the reference,
 * observer, illuminant and output file, so whatever changes them must be followed by a new swatch,
 * calculation or browser page. Whether spectra are taken depends on m_Running, which the main
 * program's status, the follow box, the Start button and opening a file all change.
 */
#include "apps/colour/ColMainFrm.h"
#include "SharedSource/ChartAxes.h"

#include <QAbstractSlider>
#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineSeries>
#include <QLocale>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QValueAxis>

#include <optional>
#include <system_error>

#include "SharedSource/DebugLog.h"
#include "SharedSource/FileNames.h"
#include "SharedSource/QtText.h"
#include "SharedSource/QueuedWake.h"
#include "SharedSource/ReflectanceStandard.h"
#include "SharedSource/UserMessages.h"
#include "SharedSource/Windows1252.h"
#include "SharedSource/XMLLib.h"
#include "SharedSource/records/MeasurementType.h"
#include "SharedSource/spectrum/SpectrumConversions.h"
#include "apps/colour/CAcooreftableform.h"
#include "apps/colour/ColorSettingsForm.h"
#include "apps/colour/ColourDialogs.h"
#include "apps/colour/ColourResultsFile.h"
#include "apps/colour/ColourWidgets.h"
#include "apps/colour/ProductColourTable.h"
#include "chromcore/Chromcore.h"
#include "devices/ProgramServices.h"
#include "files/AutoSaveNumbering.h"
#include "files/SpectrumFileIO.h"
#include "host/ChannelButton.h"
#include "host/PlugBase.h"
#include "host/SessionFile.h"
#include "profile/UserProfile.h"
#include "settings/SelectDeviceFrm.h"

namespace lumetra8::colour {

namespace fs = std::filesystem;

namespace {

// The colour plane behind the chart covers -100 to 100 and is stretched over the whole plot area,
// so another limit here would put the colours at the wrong a* and b*.
constexpr int kAxisLimit = 100;
// File numbers are padded to four digits; beyond this limit the names would grow a fifth digit, so
// SaveBtnClick refuses instead.
constexpr int kHighestSaveNumber = 9999;
// In records. The scroll bar and the paging arithmetic share it, but PageDown also contains its
// own bound of 11, one more than this step, which has to change with it.
constexpr int kPageStep = 10;
constexpr const char* kFormatError = "Error in file format!";
constexpr const char* kNothingComputed = "No color has been measured yet";
constexpr const char* kNothingSaved = "Nothing was saved.";
constexpr const char* kReferenceKept = "The reference color was not changed.";
// Row r of the grid shows field r of a record as ReadRecord returns it, so these titles must stay
// in the order of the record's fields. Too few titles would leave null pointers at the end of the
// array.
const char* const kGridRows[kResultFieldCount] = {
    "Date",         "Time", "Comments", "L",    "a",  "b",  "H",  "c",  "X",       "Y",          "Z",
    "Reference ID", "LRef", "aRef",     "bRef", "dL", "da", "db", "dE", "Channel", "Illuminant", "Observer"};

void Log(const char* action) { WriteDebugLog(std::string("USER ACTION: ") + action); }

// A save refused because the last calculation gave no values.
std::string NotComputedText(const std::string& failure, const char* consequence) {
  return "The color values of the last spectrum are not available.\r" + failure + "\r" + consequence;
}

// The time with seconds in the locale's order, without the zone its long format adds.
QString LocaleTime(const QTime& time) {
  // In a Qt format "t" stands for the time zone. Taking it out of "h:mm:ss AP t" leaves a trailing
  // blank, which simplified() removes.
  QString format = QLocale().timeFormat(QLocale::LongFormat);
  format.remove(QLatin1Char('t'));
  return QLocale().toString(time, format.simplified());
}

}  // namespace

// The controls come first because the later steps write into the grid, the swatch and the buttons.
// The settings dialog must exist before the browser, the swatch and the table check, which all
// read it. Dialogs get this window as parent and are deleted with it.
TcolMainFrm::TcolMainFrm(TPlugBase& host) : TNorPlugInForm(&host) {
  setObjectName("colMainFrm");
  BuildControls();
  m_Settings = new Tcolorsettingsform(GetDefaultPath(), this);
  m_Table = new TCAcooreftableform(this);
  m_Settings->SetReferenceTable(m_Table);
  m_FollowMain = true;
  m_Running = false;
  // The thread only wakes the window; the results wait in its mailbox. The thread is joined before
  // the window goes (FormClose, the destructor).
  m_Calc = std::make_unique<TColorCalc>(QueuedWake(this, [this] { ShowResults(); }));
  // One device at most can be picked, since OpenSpectrumFile reads only the first selected entry.
  m_Picker = new TSelectDeviceFrm(this);
  m_Picker->ClearExcluded();
  m_Picker->SetMultiSelect(false);
  ReloadBrowser();
  ShowReferenceSwatch();
  UpdateButtons();
  TellIfTablesMissing();
}

// Asks for the tables of the current observer and illuminant only. The lambda copies the text
// because it runs after this method has returned, and with the window as its context the timer
// does nothing once the window is gone.
void TcolMainFrm::TellIfTablesMissing() {
  const colorsettings& s = m_Settings->Settings();
  const std::string missing = chromcore::TablesError(s.observer, s.illuminant);
  if (missing.empty()) return;
  // After the window is up, and once a run: nothing can be computed until then.
  QTimer::singleShot(0, this, [missing] {
    ShowUserMessageOnce("colour: CIE tables", "Color: the colour values cannot be calculated: " + missing);
  });
}

// FormClose may have closed the calculation already, so Close has to bear being called twice.
// Without this call a window destroyed with no FormClose would leave the thread to wake an object
// that is being taken apart.
TcolMainFrm::~TcolMainFrm() {
  if (m_Calc) m_Calc->Close();
}

QWidget* TcolMainFrm::BuildRibbon() {
  m_Ribbon = Named(new QTabWidget, "q");
  auto* home = Named(new QWidget, "Home");
  auto* row = new QHBoxLayout(home);
  m_StartStop = Named(new QPushButton(tr("Start")), "StartStopBtn");
  m_StartStop->setIcon(style()->standardIcon(QStyle::SP_MediaPlay));
  connect(m_StartStop, &QPushButton::clicked, this, &TcolMainFrm::StartStopBtnClick);
  // Qt emits `clicked` for a user's click but not for setChecked, so code that sets the box must
  // set m_FollowMain as well: the constructor, ShowLoadedTitle and LoadSession do.
  m_FollowMainBox = Named(new QCheckBox(tr("follow main")), "FollowMain");
  m_FollowMainBox->setChecked(true);
  connect(m_FollowMainBox, &QCheckBox::clicked, this, &TcolMainFrm::FollowMainClick);
  auto* settings = Named(new QPushButton(tr("Settings")), "SettingsButton");
  connect(settings, &QPushButton::clicked, this, &TcolMainFrm::SettingsButtonClick);
  m_Channel = new TChannelButton("ChannelBtn");
  connect(m_Channel, &TChannelButton::ChannelChosen, this, &TcolMainFrm::ChannelMenuItemClick);
  auto* pick = Named(new QPushButton(tr("Pick")), "SelectColorRefBtn");
  connect(pick, &QPushButton::clicked, this, &TcolMainFrm::SelectColorRefBtnClick);
  auto* saveRef = Named(new QPushButton(tr("Save Ref.")), "SaveColorRefBtn");
  connect(saveRef, &QPushButton::clicked, this, &TcolMainFrm::SaveColorRefBtnClick);
  auto* saveCol = Named(new QPushButton(tr("Save Col.")), "SaveColorValuesBtn");
  connect(saveCol, &QPushButton::clicked, this, &TcolMainFrm::SaveColorValuesBtnClick);
  auto* save = Named(new QPushButton(tr("Save")), "SaveBtn");
  connect(save, &QPushButton::clicked, this, &TcolMainFrm::SaveBtnClick);
  m_Open = Named(new QPushButton(tr("Open")), "OpenBtn");
  connect(m_Open, &QPushButton::clicked, this, &TcolMainFrm::OpenBtnClick);
  for (QWidget* w : std::initializer_list<QWidget*>{m_StartStop, m_FollowMainBox, settings, m_Channel, pick, saveRef,
                                                    saveCol, save, m_Open})
    row->addWidget(w);
  row->addStretch();
  m_Ribbon->addTab(home, tr("Home"));
  return m_Ribbon;
}

// Lays out the title above three columns: values with the settings summary, the chart, and the
// database. It only builds; contents come later from ShowResults, ShowReferenceSwatch and
// ReloadBrowser.
void TcolMainFrm::BuildControls() {
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(BuildRibbon());
  m_DataTitle = Named(new QLabel, "DataTitle");
  // Titles are read as HTML, so text taken from file or device names has to be escaped before it
  // is set, as ShowLoadedTitle does.
  m_DataTitle->setTextFormat(Qt::RichText);
  m_DataTitle->setAlignment(Qt::AlignCenter);
  layout->addWidget(m_DataTitle);

  auto* body = new QHBoxLayout;
  auto* left = new QVBoxLayout;
  auto* values = Named(new QGroupBox(tr("Values")), "StartPanel");
  auto* valuesLayout = new QGridLayout(values);
  m_Memo1 = Named(new QPlainTextEdit, "Memo1");
  m_Memo2 = Named(new QPlainTextEdit, "Memo2");
  m_SamplePanel = Named(new QLabel(tr("Sample")), "SamplePanel");
  m_ReferencePanel = Named(new QLabel(tr("Reference")), "ReferencePanel");
  for (QPlainTextEdit* memo : {m_Memo1, m_Memo2}) {
    memo->setReadOnly(true);
    memo->setMinimumSize(150, 150);
  }
  for (QLabel* panel : {m_SamplePanel, m_ReferencePanel}) {
    panel->setAlignment(Qt::AlignCenter);
    panel->setMinimumSize(120, 60);
    // A label fills its background from its palette only with this flag; ShowResults relies on it
    // when it gives the sample swatch the window's palette back.
    panel->setAutoFillBackground(true);
  }
  valuesLayout->addWidget(m_Memo1, 0, 0);
  valuesLayout->addWidget(m_SamplePanel, 1, 0);
  valuesLayout->addWidget(m_Memo2, 0, 1);
  valuesLayout->addWidget(m_ReferencePanel, 1, 1);
  left->addWidget(values);
  auto* summary = Named(new QGroupBox(tr("Settings")), "AdvPanel2");
  auto* summaryLayout = new QVBoxLayout(summary);
  m_Memo3 = Named(new QPlainTextEdit, "Memo3");
  m_Memo3->setReadOnly(true);
  m_Memo3->setMaximumHeight(80);
  summaryLayout->addWidget(m_Memo3);
  left->addWidget(summary);
  body->addLayout(left);

  auto* chartPanel = Named(new QGroupBox(tr("L*a*b* Chart")), "AdvPanel1");
  auto* chartLayout = new QVBoxLayout(chartPanel);
  m_Chart = new QChart;
  m_Chart->legend()->hide();
  m_Series3 = new QLineSeries;
  QPen pen(Qt::black);
  pen.setWidth(2);
  m_Series3->setPen(pen);
  m_Chart->addSeries(m_Series3);
  const auto makeAxis = [](const QString& title) {
    auto* axis = new QValueAxis;
    axis->setTitleText(title);
    axis->setGridLineVisible(false);
    return axis;
  };
  QValueAxis* x = makeAxis("a*");
  QValueAxis* y = makeAxis("b*");
  m_Chart->addAxis(x, Qt::AlignBottom);
  m_Chart->addAxis(y, Qt::AlignLeft);
  // Ticks every 50 from -100 to 100.
  for (QValueAxis* axis : {x, y}) SetAxisRange(axis, -kAxisLimit, kAxisLimit, 4);
  // Attaching works only when the series and the axes already belong to the chart, hence after
  // addSeries and addAxis. Without it the series would not be drawn in a* and b* units.
  m_Series3->attachAxis(x);
  m_Series3->attachAxis(y);
  // The background is placed in pixels of the plot area, so each change of that area, such as a
  // resize, needs a new placement.
  connect(m_Chart, &QChart::plotAreaChanged, this, [this](const QRectF&) { PlaceChartBackground(); });
  m_ChartView = Named(new QChartView(m_Chart), "Chart1");
  m_ChartView->setRenderHint(QPainter::Antialiasing);
  // The chart, the values and the database side by side within a laptop's page.
  m_ChartView->setMinimumSize(260, 260);
  chartLayout->addWidget(m_ChartView);
  body->addWidget(chartPanel, 1);

  m_DatabasePanel = Named(new QGroupBox(tr("Database")), "DatabasePanel");
  auto* dbLayout = new QVBoxLayout(m_DatabasePanel);
  m_ScrollBar = Named(new QScrollBar(Qt::Horizontal), "DatabaseScrollBar");
  m_ScrollBar->setRange(0, 0);
  m_ScrollBar->setPageStep(kPageStep);
  // Qt emits actionTriggered when the slider position has moved but value() is still the old one,
  // so DatabaseScrollBarScroll can work out its own step from value(). Nothing listens to
  // valueChanged: code that calls setValue must call ShowRecord itself.
  connect(m_ScrollBar, &QAbstractSlider::actionTriggered, this, [this](int action) {
    switch (action) {
      case QAbstractSlider::SliderSingleStepSub:
        return DatabaseScrollBarScroll(TScrollCode::LineUp);
      case QAbstractSlider::SliderSingleStepAdd:
        return DatabaseScrollBarScroll(TScrollCode::LineDown);
      case QAbstractSlider::SliderPageStepSub:
        return DatabaseScrollBarScroll(TScrollCode::PageUp);
      case QAbstractSlider::SliderPageStepAdd:
        return DatabaseScrollBarScroll(TScrollCode::PageDown);
      case QAbstractSlider::SliderToMinimum:
        return DatabaseScrollBarScroll(TScrollCode::Top);
      case QAbstractSlider::SliderToMaximum:
        return DatabaseScrollBarScroll(TScrollCode::Bottom);
      case QAbstractSlider::SliderMove:
        return DatabaseScrollBarScroll(TScrollCode::ThumbPosition, m_ScrollBar->sliderPosition());
      default:
        return;
    }
  });
  m_Grid = Named(new QTableWidget(kResultFieldCount, 2), "DatabaseGrid");
  m_Grid->horizontalHeader()->hide();
  m_Grid->verticalHeader()->hide();
  m_Grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  m_Grid->setColumnWidth(0, 100);
  m_Grid->setColumnWidth(1, 180);
  // Both cells of each row are created here because ShowRecord and ReloadBrowser write to item(r,
  // 1) without a null test.
  for (int r = 0; r < kResultFieldCount; ++r) {
    m_Grid->setItem(r, 0, new QTableWidgetItem(tr(kGridRows[r])));
    m_Grid->setItem(r, 1, new QTableWidgetItem);
  }
  m_Grid->setMinimumWidth(260);
  dbLayout->addWidget(m_ScrollBar);
  dbLayout->addWidget(m_Grid, 1);
  body->addWidget(m_DatabasePanel);
  layout->addLayout(body, 1);
}

// ---- Devices and titles -------------------------------------------------------------------------

QString TcolMainFrm::WorkingDataFolder() const {
  // The folder the user last chose in the Save dialog wins, then the default path, and the
  // settings folder only when both are empty.
  if (!m_DataFolder.isEmpty()) return m_DataFolder;
  const QString folder = GetDefaultPath();
  return folder.isEmpty() ? Q(platform::SettingsDir().string()) : folder;
}

// The settings dialog got its folder once, in the constructor; a later change has to be passed on
// or it would keep working with the old one.
void TcolMainFrm::SetDefaultPath(const QString& folder) {
  TNorPlugInForm::SetDefaultPath(folder);
  m_Settings->SetDataFolder(folder);
}

// Refills the channel button and takes the device it returns for the remembered serial number as
// the selection. With no devices the button is still refilled, but m_Selected and the settings
// dialog keep what they had.
void TcolMainFrm::UpdateDeviceList() {
  TDevices* devices = Host->Devices();
  if (devices == nullptr || devices->Count() == 0) {
    m_Channel->Refill(devices, m_SelectedSerial);
    return;
  }
  m_Selected = m_Channel->Refill(devices, m_SelectedSerial);
  m_Settings->SetSelectedDevice(m_Selected);
}

// The id may belong to a device that is no longer listed, or there may be no list; the selection
// then becomes null and the title is left alone.
void TcolMainFrm::ChannelMenuItemClick(int32_t deviceId) {
  Log("COLOR CHANNEL SELECTED");
  m_Channel->CheckOnly(deviceId);
  TDevices* devices = Host->Devices();
  SelectDevice(devices != nullptr ? devices->FindById(deviceId) : nullptr);
  ShowReferenceSwatch();
  if (m_Selected) ShowLiveTitle();
}

// A null device clears the selection but not m_SelectedSerial, so the next UpdateDeviceList still
// asks for the device used last.
void TcolMainFrm::SelectDevice(TDevicePtr device) {
  m_Selected = std::move(device);
  m_Settings->SetSelectedDevice(m_Selected);
  if (m_Selected) m_SelectedSerial = m_Selected->Serial();
}

// Going live also ends the "file loaded" state, which SettingsButtonClick and SaveBtnClick accept
// in place of a device.
void TcolMainFrm::ShowLiveTitle() {
  if (!m_Selected) return;
  m_DataTitle->setText(LiveDataTitle(m_Selected->FriendlyName()));
  m_FileLoaded = false;
}

// Following is switched off together with running. If only m_Running were cleared, the next
// non-zero status from the main program would start the window again and live spectra would
// replace the loaded file.
void TcolMainFrm::ShowLoadedTitle(const QString& text) {
  m_FollowMainBox->setChecked(false);
  m_FollowMain = false;
  m_DataTitle->setText(tr("Loaded file:") + " " + "<P align=\"center\"><B>" + text.toHtmlEscaped() + " </B></P>");
  m_Running = false;
  m_FileLoaded = true;
  UpdateButtons();
}

// Derives the buttons from the state flags, so it belongs after each change to them. "Stop" needs
// both the main program measuring and this window running; while the main program is idle the
// button reads "Start" and is disabled. Open is blocked during a run.
void TcolMainFrm::UpdateButtons() {
  m_Open->setEnabled(!m_Running);
  const bool stop = m_MainMeasuring && m_Running;
  m_StartStop->setEnabled(m_MainMeasuring);
  m_StartStop->setText(stop ? tr("Stop") : tr("Start"));
  m_StartStop->setIcon(style()->standardIcon(stop ? QStyle::SP_MediaStop : QStyle::SP_MediaPlay));
}

// Does not touch m_FollowMain: a window that follows and is stopped here starts again with the
// next non-zero status from the main program.
void TcolMainFrm::StartStopBtnClick() {
  Log("COLOR START/STOP CLICKED");
  m_Running = !m_Running;
  if (m_Running && m_Selected) ShowLiveTitle();
  UpdateButtons();
}

// Ticking the box during a measurement starts the window at once instead of waiting for the next
// status. Unticking does not stop it.
void TcolMainFrm::FollowMainClick() {
  m_FollowMain = m_FollowMainBox->isChecked();
  if (m_FollowMain && m_MainMeasuring) m_Running = true;
  UpdateButtons();
}

// Zero means that the main program has stopped, and this stops the window whether it follows or
// not. On a non-zero status a window that does not follow keeps its state and only gets its Start
// button enabled.
void TcolMainFrm::MeasStatusChanged(int32_t status) {
  if (status != 0) {
    m_MainMeasuring = true;
    if (m_FollowMain) {
      m_Running = true;
      if (m_Selected) ShowLiveTitle();
    }
  } else {
    m_MainMeasuring = false;
    m_Running = false;
  }
  UpdateButtons();
}

// The friendly name may have changed, so a running window builds its title again. A stopped one
// keeps its title, which may name a loaded file.
void TcolMainFrm::DeviceAppearanceChanged() {
  TNorPlugInForm::DeviceAppearanceChanged();
  if (m_Running && m_Selected) ShowLiveTitle();
}

void TcolMainFrm::SetDocked(bool /*docked*/) {
  // Docked or floating, the window keeps its commands: released with its ribbon collapsed to the page
  // tabs, a tiled window had no Start, Save or Open.
  if (QWidget* page = m_Ribbon->currentWidget()) page->setVisible(true);
}

// ---- Calculation --------------------------------------------------------------------------------

colorsettings TcolMainFrm::CurrentSettings() const { return m_Settings->Settings(); }

void TcolMainFrm::ShowSettingsSummary() {
  const colorsettings& s = m_Settings->Settings();
  m_Memo3->setPlainText(tr("Spectrometer: ") + (m_Selected ? Q(m_Selected->FriendlyName()) : QString()) + "\n" +
                        tr("CIE Observer: ") + QString::fromUtf8(ObserverDegrees(s.observer)) + "\n" +
                        tr("Illuminant: ") + IlluminantText(s.illuminant));
}

// Spectra that arrive while a calculation is working are dropped, not queued, so a slow
// calculation lowers the update rate but builds up no backlog. Other devices' spectra and those
// arriving while the window is stopped are ignored too. The settings go along with the spectrum,
// so each result belongs to one set of them.
void TcolMainFrm::MeasurementArrived(int32_t deviceId, int32_t status) {
  TNorPlugInForm::MeasurementArrived(deviceId, status);
  if (!m_Selected || m_Selected->Id() != deviceId || !m_Running || m_Calc->Working()) return;
  ShowSettingsSummary();
  PlugSpectrumType spectrum;
  m_Selected->GetSpectrum(spectrum);
  m_Calc->Submit(spectrum, CurrentSettings());
}

// Hands over settings without a spectrum, so a new reference or illuminant takes effect on the
// spectrum already held, even when nothing is being measured.
void TcolMainFrm::HandOverSettings() { m_Calc->Recompute(CurrentSettings()); }

// Runs on the window's thread when the calculation has woken it. What it prints comes from
// r.Settings, the settings the calculation used, and not from the dialog, which may have changed
// since; values and reference therefore match each other.
void TcolMainFrm::ShowResults() {
  const TColourResults r = m_Calc->TakeResults();
  m_Shown = r;
  const auto& p = r.Settings.parameters;
  if (r.Computed)
    m_Series3->replace(QList<QPointF>{{0, 0}, {p[kA].Value, p[kB].Value}});
  else
    m_Series3->clear();
  QStringList sample, reference;
  reference << "PID: " + Q(r.Settings.ProductID) << "LRef: " + LocaleFixed(r.Settings.LRef, 2)
            << "aRef: " + LocaleFixed(r.Settings.aRef, 2) << "bRef: " + LocaleFixed(r.Settings.bRef, 2);
  // The place in kDisplayOrder decides the column, not the number of lines printed: the first
  // kSampleValueLines places go to the sample, the rest below the four reference lines. A
  // parameter not in use is skipped without moving its neighbours to the other column.
  for (size_t i = 0; i < kDisplayOrder.size(); ++i) {
    const TColourParameter& parameter = p[size_t(kDisplayOrder[i])];
    if (!parameter.InUse) continue;
    (i < size_t(kSampleValueLines) ? sample : reference)
        << Q(parameter.Name) + ": " + (r.Computed ? LocaleFixed(parameter.Value, 2) : tr("N.A."));
  }
  m_Memo1->setPlainText(sample.join("\n"));
  m_Memo2->setPlainText(reference.join("\n"));
  // The reason is told once; it stays on the values (and the swatch) for as long as they read N.A. or
  // are computed with a part missing.
  const QString reason = QString::fromStdString(r.Computed ? r.Warning : r.Failure);
  m_Memo1->setToolTip(reason);
  m_Memo2->setToolTip(reason);
  m_SamplePanel->setToolTip(reason);
  if (r.Computed) {
    m_SamplePanel->setText(tr("Sample"));
    PaintSwatch(m_SamplePanel, r.Sample);
  } else {
    // No colour to show: the swatch keeps the window's own colours instead of a black that would
    // read as a measured black.
    m_SamplePanel->setText(tr("Sample") + "\n" + tr("N.A."));
    // Undoes the colour painted for an earlier result, which would otherwise stay behind the
    // "N.A.".
    m_SamplePanel->setPalette(palette());
  }
  // The plane is three bytes per pixel, so its size is checked before the image reads it, and the
  // row length is given because QImage otherwise expects rows padded to four bytes. The copy is
  // needed as r.Plane is freed on return. A computed result without a full plane keeps the
  // previous image; a failed one clears it.
  if (r.Computed && r.Plane.size() == size_t(kPlaneSize) * kPlaneSize * 3)
    m_Plane = QImage(r.Plane.data(), kPlaneSize, kPlaneSize, kPlaneSize * 3, QImage::Format_RGB888).copy();
  else if (!r.Computed)
    m_Plane = QImage();
  PlaceChartBackground();
  m_Told.Tell(r.Computed ? r.Warning : r.Failure, "Color: ");
}

// Called for each new result and each change of the plot area, so it must manage with no plane yet
// and with a chart not yet laid out.
void TcolMainFrm::PlaceChartBackground() {
  if (m_Plane.isNull()) {
    m_Chart->setPlotAreaBackgroundVisible(false);
    return;
  }
  // The plane fills the plot area exactly: a*, b* = -100 .. 100 on both axes.
  const QRectF area = m_Chart->plotArea();
  // An empty area would give a scale of zero; plotAreaChanged calls again when there is a real
  // one.
  if (area.width() <= 0 || area.height() <= 0) return;
  QBrush brush(m_Plane);
  QTransform transform;
  // Points are scaled first and then moved, the reverse of the order of the calls: image column 0
  // lands on area.left() and column kPlaneSize on area.left() + area.width(). With the two calls
  // swapped the offset would be scaled as well.
  transform.translate(area.left(), area.top());
  transform.scale(area.width() / kPlaneSize, area.height() / kPlaneSize);
  brush.setTransform(transform);
  m_Chart->setPlotAreaBackgroundBrush(brush);
  m_Chart->setPlotAreaBackgroundPen(Qt::NoPen);
  m_Chart->setPlotAreaBackgroundVisible(true);
}

// Takes the colour from the settings and not from the last result, so it is right before anything
// has been calculated.
void TcolMainFrm::ShowReferenceSwatch() {
  m_Grid->setColumnWidth(0, 100);
  m_Grid->setColumnWidth(1, 180);
  const colorsettings& s = m_Settings->Settings();
  PaintSwatch(m_ReferencePanel, LabToColor(s.LRef, s.aRef, s.bRef));
}

// ---- Reference and settings ---------------------------------------------------------------------

void TcolMainFrm::SelectColorRefBtnClick() {
  Log("COLOR PICK CLICKED");
  // The dialog runs its own event loop, in which this window can be deleted. The QPointer then
  // turns null, and no member may be touched after that. The other handlers that open a dialog
  // guard themselves in the same way.
  QPointer<TcolMainFrm> self(this);
  m_Settings->SelectReferenceFromTable();
  if (!self) return;
  ShowReferenceSwatch();
  HandOverSettings();
}

void TcolMainFrm::SaveColorRefBtnClick() {
  Log("COLOR SAVE REF CLICKED");
  const TColourResults r = m_Calc->Results();
  if (!r.Computed) {
    // An empty failure text means that no calculation has been made yet; otherwise the reason is
    // told along with the fact that the reference stays.
    ShowUserMessage(r.Failure.empty() ? kNothingComputed : NotComputedText(r.Failure, kReferenceKept));
    return;
  }
  const auto& p = r.Settings.parameters;
  const std::array<double, 3> lab = {p[kL].Value, p[kA].Value, p[kB].Value};
  // The colour becomes the reference before the ID is asked for, so Cancel below drops only the ID
  // and the table entry, not the new reference.
  m_Settings->SetReferenceValues(lab[0], lab[1], lab[2]);
  ShowReferenceSwatch();
  QPointer<TcolMainFrm> self(this);
  // The question comes back only when the table reports a missing ID or an overwrite the user
  // declined. Other codes end it and keep the ID typed.
  for (;;) {
    const std::optional<QString> id = ColourDialogs().InputBox(
        this, tr("ProductID"), tr("Enter ProductID for new reference color:"), m_Settings->ProductIdText());
    if (!self || !id) return;  // Cancel ends the question and adds nothing
    if (m_Settings->AddToRefDB()) {
      const int code = m_Settings->AddReferenceToTable(lab, *id);
      if (!self) return;
      if (code == kNoProductId || code == kNotOverwritten) continue;
      m_Settings->SetProductIdText(*id);
      return;
    }
    // With no table entry wanted, an empty answer leaves the previous ID in place.
    if (!id->isEmpty()) m_Settings->SetProductIdText(*id);
    return;
  }
}

void TcolMainFrm::SettingsButtonClick() {
  Log("COLOR SETTINGS CLICKED");
  TDevices* devices = Host->Devices();
  // Without a device the settings are still of use to a loaded file, so only the absence of both
  // keeps the dialog shut.
  if ((devices == nullptr || devices->Count() == 0) && !m_FileLoaded) return;
  QPointer<TcolMainFrm> self(this);
  const int answer = m_Settings->exec();
  if (!self || answer != QDialog::Accepted) return;
  int64_t count = 0;
  const TResultsState state = ResultsFileState(fs::u8path(m_Settings->Settings().OutputFile), count);
  if (state == TResultsState::Missing) return;
  if (state != TResultsState::Ok) {
    ShowUserMessage(kFormatError);
    return;
  }
  // An accepted dialog may have changed the reference, the observer or illuminant and the output
  // file, so the swatch, the values and the browser are all renewed.
  ShowReferenceSwatch();
  HandOverSettings();
  ReloadBrowser();
}

// ---- Results browser ----------------------------------------------------------------------------

void TcolMainFrm::ReloadBrowser() {
  // A results file that is missing or not in order leaves the browser as it is. An empty one
  // clears the value column, since no record would overwrite what it shows.
  const fs::path file = fs::u8path(m_Settings->Settings().OutputFile);
  int64_t count = 0;
  if (ResultsFileState(file, count) != TResultsState::Ok) return;
  m_DatabasePanel->setTitle(tr("Database: ") + Q(file.filename().string()));
  if (count == 0) {
    m_ScrollBar->setRange(0, 0);
    m_ScrollBar->setValue(0);
    for (int r = 0; r < kResultFieldCount; ++r) m_Grid->item(r, 1)->setText(QString());
    return;
  }
  // Positions are record numbers from 0: three records give the range 0 to 2, and a single one
  // gives 0 to 0.
  m_ScrollBar->setRange(0, static_cast<int>(count - 1));
  m_ScrollBar->setValue(0);
  ShowRecord(0);
}

int TcolMainFrm::ScrollPosition() const { return m_ScrollBar->value(); }

// Reads the record from the file each time, so nothing has to be kept in step with it. If the read
// fails the grid keeps the record shown before.
void TcolMainFrm::ShowRecord(int64_t n) {
  const fs::path file = fs::u8path(m_Settings->Settings().OutputFile);
  const std::optional<TRecordFields> fields = ReadRecord(file, n);
  if (!fields) return;
  m_DatabasePanel->setTitle(tr("Database: ") + Q(file.filename().string()));
  for (int r = 0; r < kResultFieldCount; ++r) m_Grid->item(r, 1)->setText(Q((*fields)[size_t(r)]));
}

// Works out the new position from the old one, shows that record and then brings the scroll bar
// into line. The count is read from the file on each call, because records may have been added or
// the file replaced since the range was set.
void TcolMainFrm::DatabaseScrollBarScroll(TScrollCode code, int thumb) {
  int64_t count = 0;
  if (ResultsFileState(fs::u8path(m_Settings->Settings().OutputFile), count) != TResultsState::Ok) return;
  int64_t p = m_ScrollBar->value();
  // If the file has become shorter the old position may lie beyond its end: position 9 with 4
  // records left becomes 3.
  if (p > count - 1) p = std::max<int64_t>(0, count - 1);
  switch (code) {
    case TScrollCode::LineUp:
      if (p > 0) --p;
      break;
    case TScrollCode::LineDown:
      if (p < count - 1) ++p;
      break;
    case TScrollCode::PageUp:
      // Paging moves by a full step or not at all: position 11 goes to 1, while 10 stays.
      if (p > kPageStep) p -= kPageStep;
      break;
    case TScrollCode::PageDown:
      // The counterpart at the end: with 30 records position 18 goes to 28, while 19 stays.
      if (p < count - 11) p += kPageStep;
      break;
    case TScrollCode::ThumbPosition:
      p = thumb;
      break;
    case TScrollCode::Top:
      p = 0;
      break;
    case TScrollCode::Bottom:
      p = count - 1;
      break;
    case TScrollCode::EndScroll:
      break;
  }
  // Must come before the clamp: with no records its upper bound would be -1, below the lower one,
  // for which std::clamp is undefined.
  if (count <= 0) return;
  p = std::clamp<int64_t>(p, 0, count - 1);
  ShowRecord(p);
  m_ScrollBar->setRange(0, static_cast<int>(count - 1));
  // Qt takes the slider position over as the value once the actionTriggered handler returns.
  // Setting the position here makes our step count and not the one Qt had worked out.
  m_ScrollBar->setSliderPosition(static_cast<int>(p));
  m_ScrollBar->setValue(static_cast<int>(p));
}

void TcolMainFrm::SaveColorValuesBtnClick() {
  Log("COLOR SAVE COL CLICKED");
  // This first copy only decides whether a comment is worth asking for. The record is built from a
  // second copy taken after the question, as measuring may go on behind it.
  const TColourResults computed = m_Calc->Results();
  if (!computed.Computed) {
    ShowUserMessage(computed.Failure.empty() ? kNothingComputed : NotComputedText(computed.Failure, kNothingSaved));
    return;
  }
  QPointer<TcolMainFrm> self(this);
  // Cancel does not stop the save: no answer is stored as an empty comment.
  const std::optional<QString> comment =
      ColourDialogs().InputBox(this, tr("Comments"), tr("Comments to save with this measurement:"), QString());
  if (!self) return;
  const colorsettings& current = m_Settings->Settings();
  const fs::path file = fs::u8path(current.OutputFile);
  std::error_code ec;
  // The results file must already exist; a missing one is reported here before AppendRecord is
  // reached. The error code form of exists() keeps a bad path from throwing.
  if (current.OutputFile.empty() || !fs::exists(file, ec)) {
    ShowUserMessage(current.OutputFile + " does not exist!\r" + "Select Output File in Edit Settings");
    return;
  }
  // The values, their reference and their illuminant and observer all come from one calculation.
  const TColourResults r = m_Calc->Results();
  // A spectrum computed while the comment was asked for may have failed.
  if (!r.Computed) {
    ShowUserMessage(NotComputedText(r.Failure, kNothingSaved));
    return;
  }
  const auto& p = r.Settings.parameters;
  const QDateTime now = QDateTime::currentDateTime();
  // Designated initialisers have to follow the order in which TColourRecord declares its members.
  // Channel is the serial number kept with the result, so it stays right if another device has
  // been selected since.
  TColourRecord record{.Date = S(QLocale().toString(now.date(), QLocale::ShortFormat)),
                       .Time = S(LocaleTime(now.time())),
                       .Comment = comment ? S(*comment) : std::string(),
                       .L = p[kL].Value,
                       .a = p[kA].Value,
                       .b = p[kB].Value,
                       .H = p[kH].Value,
                       .C = p[kC].Value,
                       .X = p[kX].Value,
                       .Y = p[kY].Value,
                       .Z = p[kZ].Value,
                       .ProductID = r.Settings.ProductID,
                       .LRef = r.Settings.LRef,
                       .aRef = r.Settings.aRef,
                       .bRef = r.Settings.bRef,
                       .dL = p[kDL].Value,
                       .da = p[kDa].Value,
                       .db = p[kDb].Value,
                       .dE = p[kDE].Value,
                       .Channel = r.Serial,
                       .Illuminant = IlluminantText(r.Settings.illuminant),
                       .Observer = ObserverText(r.Settings.observer)};
  if (const TFileResult appended = AppendRecord(file, record, LocaleDecimalSeparator()); !appended) {
    ShowUserMessage(appended.Message);
    return;
  }
  // The count is read again after the append, and the browser moves to the last record, count - 1,
  // where the new one stands.
  int64_t count = 0;
  if (ResultsFileState(file, count) == TResultsState::Ok && count > 0) {
    m_ScrollBar->setRange(0, static_cast<int>(count - 1));
    m_ScrollBar->setValue(static_cast<int>(count - 1));
    ShowRecord(count - 1);
  }
}

// ---- Spectrum files -----------------------------------------------------------------------------

void TcolMainFrm::SaveBtnClick() {
  Log("COLOR SAVE CLICKED");
  if (!m_Selected && !m_FileLoaded) return;
  // The spectrum comes from the calculation and not from the device, so a loaded file is saved in
  // the same way as a live measurement. A scan count of zero marks that there is none yet.
  PlugSpectrumType record = m_Calc->Record();
  if (record.ScanCount == 0) {
    ShowUserMessage("There is no spectrum to save yet");
    return;
  }
  QPointer<TcolMainFrm> self(this);
  const OptionsRecordType& options = Host->Options();
  if (!options.SuppressSaveComments) {
    const std::optional<QString> comment = ColourDialogs().InputBox(
        this, tr("Comments") + " for " + Q(FixedText(record.Identity.m_SerialNumber, 10)),
        tr("Comments to save with this measurement:"), Q(Win1252ToUtf8(CommentText(record.Comment))));
    if (!self) return;
    // The old comment is cleared first, so a shorter text leaves no remains of it, and Cancel
    // saves the spectrum with an empty comment. The copy may use all but the last byte, which
    // stays zero to end the text.
    record.Comment.fill(0);
    if (comment) CopyToFixedText(S(*comment), std::span<char>(record.Comment.data(), record.Comment.size() - 1));
  }
  const QString folder = WorkingDataFolder();
  const std::string stem = ComposeAutoFileName(S(windowTitle()), S(GetExperimentName()), options.AutoNameOptions);
  // Number 7 becomes stem + "0007.Rfl8". The buffer holds any int with its sign and terminator.
  const auto nameOf = [&stem](int n) {
    char number[16];
    std::snprintf(number, sizeof number, "%4.4d", n);
    return stem + number + ".Rfl8";
  };
  // Static, so all windows of this class share the numbering and it lasts from one save to the
  // next.
  static TAutoSaveNumbering numbering;
  const int n = numbering.FirstFree(fs::u8path(S(folder)), stem, nameOf);
  if (n <= 0 || n > kHighestSaveNumber) {
    ShowUserMessage("No free file name left for " + stem + " in " + S(folder));
    return;
  }
  QString file = QDir(folder).filePath(Q(nameOf(n)));
  // Without automatic numbering the free name is only the proposal in the dialog. The folder
  // chosen there becomes the working folder for later saves and opens.
  if (!options.AutoIncrementFilename) {
    file = AskFileName(ColourDialogs().FileDialog, this,
                       {.Mode = TFileDialogMode::Save,
                        .Title = tr("Save"),
                        .Folder = folder,
                        .Filter = "Rfl8 files (*.Rfl8 *.RFL8)",
                        .FileName = file,
                        .Extension = "RFL8"});
    if (!self || file.isEmpty()) return;
    m_DataFolder = QFileInfo(file).absolutePath();
  }
  TSpectrumFileIO files;
  const TFileResult saved = files.SaveSpectrumSet(S(file), 0, std::span<const PlugSpectrumType>(&record, 1));
  if (!saved) {
    ShowUserMessage(saved.Message);
    return;
  }
  // Told only after a successful save, so a failed one does not use up its number. Folder and name
  // are taken from the final path, as the user may have changed both.
  numbering.Taken(fs::u8path(S(QFileInfo(file).absolutePath())), S(QFileInfo(file).fileName()));
}

void TcolMainFrm::OpenBtnClick() {
  Log("COLOR OPEN CLICKED");
  if (m_Running) return;
  QPointer<TcolMainFrm> self(this);
  const QString file = AskFileName(ColourDialogs().FileDialog, this,
                                   {.Mode = TFileDialogMode::OpenOrNew,
                                    .Title = tr("Open"),
                                    .Folder = WorkingDataFolder(),
                                    .Filter = "Rfl8 files (*.Rfl8 *.RFL8);;Raw8 files (*.Raw8 *.RAW8)"});
  if (!self || file.isEmpty()) return;
  OpenSpectrumFile(file);
}

// Reads the header first because its count sizes the buffer for the spectra, then picks one
// spectrum, optionally applies a white reflectance table and hands the result to the calculation.
// Every refusal before ShowLoadedTitle leaves the window as it was.
void TcolMainFrm::OpenSpectrumFile(const QString& file) {
  int count = 0;
  if (!TSpectrumFileIO::ReadFileHeader(S(file), count) || count <= 0) {
    ShowUserMessage("Cannot read " + S(file));
    return;
  }
  specarraytype spectra(static_cast<size_t>(count));
  TMergeGroupName group{};
  const TFileResult loaded = TSpectrumFileIO::LoadSpectra(S(file), spectra, group, count);
  if (!loaded || spectra.empty()) {
    ShowUserMessage(loaded.Message.empty() ? "Cannot read " + S(file) : loaded.Message);
    return;
  }
  // The first spectrum is used unless the user picks another. The question is asked only for a
  // file with several spectra and no group name; Cancel also falls back to the first.
  size_t index = 0;
  if (group[0] == 0 && spectra.size() > 1) {
    QPointer<TcolMainFrm> self(this);
    QPointer<TSelectDeviceFrm> picker = m_Picker;
    picker->ClearDevices();
    for (const osp8spectrum& s : spectra) picker->AddDevice(s.Identity, 0);
    const int answer = picker->exec();
    if (!self || !picker) return;
    if (answer == QDialog::Accepted && picker->SelectedCount() > 0) {
      // The picker returns a serial number, so the spectrum is looked up by it; the first match
      // counts, and index stays 0 if none does.
      const std::string chosen = picker->GetSelected(0);
      for (size_t i = 0; i < spectra.size(); ++i)
        if (FixedText(spectra[i].Identity.m_SerialNumber, 10) == chosen) {
          index = i;
          break;
        }
    }
  }
  osp8spectrum& chosen = spectra[index];
  m_Running = false;
  ShowLoadedTitle(QFileInfo(file).fileName() + " (" + Q(FixedTextToUtf8(chosen.Identity.m_UserFriendlyName)) + ")");
  // The spectrum is treated as reflectance whatever type the file gives. This has to precede
  // Osp8ToSpectrum, which builds the record from it.
  chosen.MeasType = MT_REFLECTANCE;
  PlugSpectrumType record;
  Osp8ToSpectrum(chosen, record);
  if (HasProgramServices() && ProgramServices().AskUser("Do you want to load a Custom White Reflectance table?",
                                                        TMsgDlgType::Confirmation, mbYes | mbNo) == mbYes) {
    QPointer<TcolMainFrm> self(this);
    const QString table = AskFileName(ColourDialogs().FileDialog, this,
                                      {.Mode = TFileDialogMode::OpenOrNew,
                                       .Title = tr("Open"),
                                       .Folder = WorkingDataFolder(),
                                       .Filter = "Costum White Reflectance file (*.wst)"});
    if (!self) return;
    TReflectanceTable white{};
    const TStandardFileResult loaded =
        table.isEmpty() ? TStandardFileResult{} : LoadWhiteStandardFile(fs::u8path(S(table)), white);
    if (loaded) {
      record.WhiteReflectance = white;
      // The table is applied for PixelCount pixels, so the factors need at least that many
      // entries; max() never shrinks a longer vector. For example, 2048 pixels with no factors
      // gives 2048 entries.
      record.WhiteReflectanceFactor.resize(std::max<size_t>(record.PixelCount, record.WhiteReflectanceFactor.size()));
      ApplyWhiteStandardTable(static_cast<int>(record.PixelCount), record.WavelengthCoefficients,
                              record.WhiteReflectanceFactor, white);
      record.CustomReflectance = 1;
    } else {
      // Reached when the user answered Yes but chose no file or one that was refused. Answering No
      // skips this whole block and keeps the flag that came with the spectrum.
      record.CustomReflectance = 0;
      // A table chosen and refused is said: the colour would otherwise be computed without it unnoticed.
      if (!table.isEmpty())
        ShowUserMessage(loaded.Message + "\nThe spectrum is used without a custom white reflectance table.");
    }
  }
  m_Calc->Recompute(CurrentSettings(), std::move(record));
}

// ---- Sessions and closing -----------------------------------------------------------------------

void TcolMainFrm::SaveSession(const TSessionLocation& location) {
  // The dialog's settings go last: SaveColorSettings gets the location and not the open document,
  // so this document is written and closed before it runs.
  TNorPlugInForm::SaveSession(location);
  if (std::optional<TXMLLib> session = OpenSessionFile(location)) {
    session->WriteBool(NodePath(location.Path) + "FollowMain", m_FollowMain);
    SaveSessionFile(*session, windowTitle().toStdString());
  }
  m_Settings->SaveColorSettings(location, windowTitle().toStdString());
}

void TcolMainFrm::LoadSession(const TSessionLocation& location) {
  TNorPlugInForm::LoadSession(location);
  if (std::optional<TXMLLib> session = OpenSessionFile(location)) {
    // A session without a "version" key counts as 8.1. With another version only this flag is
    // skipped; the settings below are loaded regardless. A missing "FollowMain" keeps the present
    // value.
    if (session->ReadString("version", "8.1") == "8.1") {
      m_FollowMain = session->ReadBool(NodePath(location.Path) + "FollowMain", m_FollowMain);
      m_FollowMainBox->setChecked(m_FollowMain);
    }
  }
  // The loaded settings can name another reference and another output file, so the swatch and the
  // browser are renewed after them, not before.
  m_Settings->LoadColorSettings(location);
  ShowReferenceSwatch();
  ReloadBrowser();
  UpdateButtons();
}

void TcolMainFrm::FormClose() {
  if (m_Calc) m_Calc->Close();
}

}  // namespace lumetra8::colour
