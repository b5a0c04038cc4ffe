/*
 * Runs the chemometry window: it follows one device, turns each of its spectra into a
 * concentration, shows and publishes that value and can record it over time. MeasurementArrived
 * starts the chain: fetch the spectrum, renew the pixel windows if their source changed, evaluate,
 * then update labels, recording and published result. The settings dialog owns the applied test
 * and calibration, which are read afresh for each spectrum. The device is remembered by serial
 * number, so it can be found again after it was gone. Sessions store the test itself along with
 * the name of its file.
 */
#include "apps/chemometry/ChemoMetric.h"
#include "SharedSource/ChartPrinting.h"
#include "SharedSource/ChartAxes.h"

#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QClipboard>
#include <QGraphicsLayout>
#include <QGraphicsScene>
#include <QGraphicsSimpleTextItem>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineSeries>
#include <QMenu>
#include <QPainter>
#include <QPrinter>
#include <QPushButton>
#include <QSpinBox>
#include <QStyle>
#include <QTimeEdit>
#include <QToolButton>
#include <QVBoxLayout>
#include <QValueAxis>

#include <algorithm>
#include <cmath>
#include <limits>
#include <system_error>

#include "SharedSource/DebugLog.h"
#include "SharedSource/GuiHelpers.h"
#include "SharedSource/NumberFields.h"
#include "SharedSource/NumberText.h"
#include "SharedSource/QtText.h"
#include "SharedSource/UserMessages.h"
#include "SharedSource/WallClock.h"
#include "SharedSource/XMLLib.h"
#include "apps/chemometry/ChemoDialogs.h"
#include "apps/chemometry/ChemoSettingsFrm.h"
#include "host/ChannelButton.h"
#include "host/PlugBase.h"
#include "host/SessionFile.h"
#include "profile/UserProfile.h"

namespace lumetra8::chemometry {

namespace {

constexpr int kMaxIntervalSeconds = 9999999;
constexpr int kMaxPeriodDays = 999;
constexpr int64_t kDefaultPeriodSeconds = 5 * 60;
// What a session without a measuring time gives (a tenth of a day).
constexpr double kSessionPeriodDays = 0.1;
// The print rectangle leaves this fraction of the page free on each side.
constexpr int kPrintInsetDivisor = 40;
// Below the window's node of a session: the test it measures.
constexpr const char* kSessionTestKey = "Test\\";
// The "Start" button's tag while recording, as the form has always kept it.
constexpr const char* kTagProperty = "tag";

QString Fixed(double value, int decimals) { return Q(FormatFixed(value, decimals, UserDecimalSeparator())); }

void Log(const char* action) { WriteDebugLog(std::string("USER ACTION: ") + action); }

// "Sansa Std Normal" is not installed here: the application font at the sizes the labels have always had.
QString Sized(int points, const QString& html) {
  return "<span style=\"font-size:" + QString::number(points) + "pt\">" + html + "</span>";
}

// The cast is unchecked and first() needs a non-empty list, so the chart must keep a QValueAxis in
// each direction, as BuildControls sets it up.
QValueAxis* AxisOf(QChart* chart, Qt::Orientation orientation) {
  return static_cast<QValueAxis*>(chart->axes(orientation).first());
}

}  // namespace

// ---- Duration editor ----------------------------------------------------------------------------

TDurationEdit::TDurationEdit(QWidget* parent) : QWidget(parent) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  m_Days = Named(NewIntField(), "PeriodDays");
  m_Days->setRange(0, kMaxPeriodDays);
  m_Days->setSuffix(tr(" d"));
  m_Time = Named(NumberField(new QTimeEdit), "PeriodTime");
  m_Time->setDisplayFormat("H:mm:ss");
  layout->addWidget(m_Days);
  layout->addWidget(m_Time, 1);
}

int64_t TDurationEdit::Seconds() const {
  // One day and 0:05:00 give 86,400 + 300 = 86,700 seconds.
  return int64_t(m_Days->value()) * kSecondsPerDay + m_Time->time().msecsSinceStartOfDay() / 1000;
}

void TDurationEdit::SetSeconds(int64_t seconds) {
  // The largest period is 999 days and 23:59:59, or 86,399,999 seconds. The clamp keeps the day
  // field in range, and the remainder below one day times 1000 still fits an int.
  seconds = std::clamp<int64_t>(seconds, 0, int64_t(kMaxPeriodDays) * kSecondsPerDay + kSecondsPerDay - 1);
  m_Days->setValue(static_cast<int>(seconds / kSecondsPerDay));
  m_Time->setTime(QTime::fromMSecsSinceStartOfDay(static_cast<int>(seconds % kSecondsPerDay) * 1000));
}

// ---- Window -------------------------------------------------------------------------------------

TChemoMetric::TChemoMetric(TPlugBase& host) : TNorPlugInForm(&host) {
  // The settings dialog must exist before UseDataFolder passes it the folder. It is a child of
  // this window, so the pointer its DeviceCheck callback captures stays good for as long as the
  // dialog is used.
  setObjectName("Chemometric");
  BuildControls();
  m_Settings = new TChemoSettingsFrm(this);
  m_Settings->DeviceCheck = [this](const TTestDefine& test) { return DeviceFault(test); };
  UseDataFolder(GetDefaultPath());
}

TChemoMetric::~TChemoMetric() = default;

// The order matters in two places: axes and series must both belong to the chart before they are
// attached to each other, and the result labels must exist before ShowNotAvailable fills them at
// the end.
void TChemoMetric::BuildControls() {
  auto* layout = new QVBoxLayout(this);
  auto* top = new QHBoxLayout;

  auto* settings = Named(new QGroupBox(tr("Settings")), "SettingsGroup");
  auto* settingsLayout = new QVBoxLayout(settings);
  m_Channel = new TChannelButton("ChannelBut");
  m_Channel->setToolButtonStyle(Qt::ToolButtonTextOnly);
  m_Channel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  connect(m_Channel, &TChannelButton::ChannelChosen, this, &TChemoMetric::ChannelChosen);
  auto* settingsButton = Named(new QPushButton(tr("Settings")), "SettingsButton");
  connect(settingsButton, &QPushButton::clicked, this, &TChemoMetric::SettingsButtonClick);
  settingsLayout->addWidget(m_Channel);
  settingsLayout->addWidget(settingsButton);
  top->addWidget(settings);

  auto* record = Named(new QGroupBox(tr("Record Measurement")), "RecordGroup");
  auto* recordLayout = new QGridLayout(record);
  m_Interval = Named(NewIntField(), "Interval");
  m_Interval->setRange(1, kMaxIntervalSeconds);
  m_Interval->setValue(1);
  m_Period = Named(new TDurationEdit, "Period");
  m_Period->SetSeconds(kDefaultPeriodSeconds);
  recordLayout->addWidget(new QLabel(tr("Interval")), 0, 0);
  recordLayout->addWidget(m_Interval, 0, 1);
  recordLayout->addWidget(new QLabel(tr("sec.")), 0, 2);
  recordLayout->addWidget(new QLabel(tr("Meas Time")), 1, 0);
  recordLayout->addWidget(m_Period, 1, 1, 1, 2);
  auto* print = Named(new QPushButton(tr("Print")), "PrintGraphBut");
  connect(print, &QPushButton::clicked, this, &TChemoMetric::PrintGraphButClick);
  auto* copy = Named(new QPushButton(tr("Copy")), "CopyGraphBut");
  connect(copy, &QPushButton::clicked, this, &TChemoMetric::CopyGraphButClick);
  m_StartRec = Named(new QPushButton(tr("Start")), "StartRec");
  m_StartRec->setToolTip(tr("Start Recording"));
  m_StartRec->setIcon(style()->standardIcon(QStyle::SP_MediaPlay));
  m_StartRec->setProperty(kTagProperty, 0);
  connect(m_StartRec, &QPushButton::clicked, this, &TChemoMetric::StartRecClick);
  recordLayout->addWidget(print, 0, 3);
  recordLayout->addWidget(copy, 1, 3);
  recordLayout->addWidget(m_StartRec, 0, 4, 2, 1);
  top->addWidget(record);

  auto* continuous = Named(new QGroupBox(tr("Continuous Measurement")), "ContinuousGroup");
  auto* continuousLayout = new QVBoxLayout(continuous);
  m_ResultLbl = Named(new QLabel, "ResultLbl");
  m_Absorblbl = Named(new QLabel, "Absorblbl");
  // Rich text, because the results are set as HTML spans with their own font sizes. Text from
  // outside, such as the units, therefore has to be escaped.
  for (QLabel* label : {m_ResultLbl, m_Absorblbl}) {
    label->setTextFormat(Qt::RichText);
    label->setAlignment(Qt::AlignCenter);
    continuousLayout->addWidget(label);
  }
  top->addWidget(continuous, 1);
  layout->addLayout(top);

  m_DataTitle = Named(new QLabel, "DataTitle");
  m_DataTitle->setTextFormat(Qt::RichText);
  m_DataTitle->setAlignment(Qt::AlignCenter);
  layout->addWidget(m_DataTitle);

  m_Chart = new QChart;
  m_Chart->legend()->hide();
  m_Series3 = new QLineSeries;
  m_Series3->setName(tr("Concentration"));
  m_Series4 = new QLineSeries;
  m_Series4->setName(tr("Absorbance"));
  for (QLineSeries* series : {m_Series3, m_Series4}) {
    QPen pen = series->pen();
    pen.setWidth(2);
    series->setPen(pen);
    m_Chart->addSeries(series);
  }
  QPen absorbance = m_Series4->pen();
  absorbance.setColor(QColor(0x80, 0x80, 0x80));
  m_Series4->setPen(absorbance);
  auto* x = new QValueAxis;
  x->setTitleText(tr("Time[sec]"));
  auto* y = new QValueAxis;
  y->setTitleText(tr("Concentration"));
  // Alternate bands between the grid lines, for reading values across the chart.
  y->setShadesVisible(true);
  y->setShadesPen(Qt::NoPen);
  y->setShadesBrush(QColor(0xF2, 0xF2, 0xF2));
  m_Chart->addAxis(x, Qt::AlignBottom);
  m_Chart->addAxis(y, Qt::AlignLeft);
  SetAxisRange(x, 0, 10);
  SetAxisRange(y, 0, 1);
  FitTicksToPlotArea(m_Chart);
  // Both curves share one vertical axis, so absorbance is drawn to the concentration scale and
  // AddRecordedPoint has to take both into account for the range.
  for (QLineSeries* series : {m_Series3, m_Series4}) {
    series->attachAxis(x);
    series->attachAxis(y);
  }
  m_AnnotationItem = new QGraphicsSimpleTextItem(m_Chart);
  m_AnnotationItem->setZValue(10);
  // Moves the annotation along with the plot area, which shifts whenever the window size or the
  // width of the axis labels changes.
  connect(m_Chart, &QChart::plotAreaChanged, this,
          [this](const QRectF& area) { m_AnnotationItem->setPos(area.topLeft() + QPointF(6, 4)); });
  m_ChartView = Named(new QChartView(m_Chart), "ConcTime");
  m_ChartView->setRenderHint(QPainter::Antialiasing);
  m_ChartView->setMinimumHeight(220);
  layout->addWidget(m_ChartView, 1);
  ShowNotAvailable();
}

void TChemoMetric::UseDataFolder(const QString& folder) {
  // Without a folder from the host, the dialog works in the platform's settings directory.
  m_Settings->SetDataFolder(folder.isEmpty() ? platform::SettingsDir() : std::filesystem::path(folder.toStdString()));
}

void TChemoMetric::SetDefaultPath(const QString& folder) {
  TNorPlugInForm::SetDefaultPath(folder);
  UseDataFolder(folder);
}

// ---- Devices ------------------------------------------------------------------------------------

void TChemoMetric::UpdateDeviceList() {
  // Looks for the remembered serial in the refilled menu. m_SelectedSerial survives the loss of
  // the device, so a later refill can select it again.
  const TDevicePtr chosen = m_Channel->Refill(Host->Devices(), m_SelectedSerial);
  if (chosen) {
    SelectDevice(chosen->Serial());
  } else if (m_Selected) {
    // The remembered device is gone: nothing is followed until it comes back.
    WithdrawResult();
    m_Selected.reset();
  }
}

TResultInfo TChemoMetric::ResultInfo() const {
  return MakeResultInfo(LUMETRA_RESULT_CHEMO, kResultKey, windowTitle().toStdString(), m_SelectedSerial.substr(0, 9));
}

void TChemoMetric::WithdrawResult() { Host->UnregisterResult(ResultInfo()); }

void TChemoMetric::ChannelChosen(int32_t deviceId) {
  Log("CHANNEL SELECTED");
  // The menu reports a device id, but the selection goes by serial, because the id can change when
  // a device comes back.
  if (TDevices* store = Host->Devices())
    if (const TDevicePtr chosen = store->FindById(deviceId)) SelectDevice(chosen->Serial());
}

void TChemoMetric::SelectDevice(const std::string& serial) {
  TDevices* devices = Host->Devices();
  if (devices == nullptr) return;
  m_Channel->CheckOnly(std::nullopt);
  for (int i = 0; i < devices->Count(); ++i) {
    const TDevicePtr device = devices->GetItem(i);
    if (!device || device->Serial() != serial) continue;
    m_SelectedSerial = serial;
    m_Channel->CheckOnly(device->Id());
    if (m_Selected && m_Selected->Serial() == serial) {
      // The same channel: its result stays published. A device that came back under a new id is
      // followed under that id.
      m_Selected = device;
      continue;
    }
    if (m_Selected) WithdrawResult();
    m_Selected = device;
    // The spectrum already held by the new device is fetched before RefreshStaleWindows, which
    // computes from m_Spectrum. The windows are thus ready before the next measurement arrives.
    m_Selected->GetSpectrum(m_Spectrum);
    Host->RegisterResult(ResultInfo());
    ShowLiveTitle(m_Selected->FriendlyName());
    RefreshStaleWindows();
  }
}

void TChemoMetric::ShowLiveTitle(const std::string& friendlyName) {
  TDevices* devices = Host->Devices();
  // Dark and reference must both be valid, or the title carries the warning; without a device list
  // it carries it as well.
  const bool upToDate = devices != nullptr && m_Selected && devices->DarkValid(m_Selected->Id()) &&
                        devices->ReferenceValid(m_Selected->Id());
  m_DataTitle->setText(LiveDataTitle(
      friendlyName, upToDate ? QString() : WarningText(tr("(Warning dark or reference not up to date!)"))));
}

void TChemoMetric::DeviceChanged(int32_t deviceId) {
  TNorPlugInForm::DeviceChanged(deviceId);
  if (m_Selected && m_Selected->Id() == deviceId) ShowLiveTitle(m_Selected->FriendlyName());
}

// ---- Evaluation ---------------------------------------------------------------------------------

bool TChemoMetric::ComputePixelWindows() {
  m_Windows = chemometry::ComputePixelWindows(m_Settings->AppliedTest(), m_Spectrum);
  // Stored together with the windows, since RefreshStaleWindows takes a matching source as proof
  // that they are current. A failed lookup is recorded too, so it is not repeated for each
  // spectrum while nothing changes.
  m_WindowsFrom = WindowSourceOf(m_Selected ? m_Selected->Id() : 0, m_Settings->AppliedTest(), m_Spectrum);
  return m_Windows.Found;
}

TChemoSettingsFrm::TDeviceFault TChemoMetric::DeviceFault(const TTestDefine& test) const {
  // Before the device's first spectrum its wavelengths are not known: the windows follow with it.
  const PlugSpectrumType& s = m_Spectrum;
  if (!m_Selected || s.PixelCount == 0) return {};
  // Tries the primary wavelength alone first, to learn which one to blame: if it is found but the
  // full test is not, the fault lies with the side wavelength. The results are local, so the
  // windows in use are not disturbed while the dialog is open.
  TTestDefine primary = test;
  primary.UseSide = false;
  const bool primaryFound = chemometry::ComputePixelWindows(primary, s).Found;
  if (primaryFound && chemometry::ComputePixelWindows(test, s).Found) return {};
  // Start and stop pixel come from the configuration and may lie outside the wavelength array.
  // Both are clipped to it, and the range is left out of the message when nothing remains.
  const int first = std::max(0, int(s.MeasConfig.m_StartPixel));
  const int last = std::min(int(s.MeasConfig.m_StopPixel), int(s.Wavelength.size()) - 1);
  const auto nm = [](double value) { return FormatFixed(value, 1, UserDecimalSeparator()); };
  const bool side = primaryFound;
  std::string text = std::string(side ? "\"Side Wavelength\" (" : "\"Wavelength\" (") +
                     nm(side ? test.SideWave : test.PrimaryWave) + " nm) with \"Width\" (" + nm(test.WaveWidth) +
                     " nm) lies outside the wavelengths of device " + m_SelectedSerial;
  if (first <= last) text += " (" + nm(s.Wavelength[size_t(first)]) + " to " + nm(s.Wavelength[size_t(last)]) + " nm)";
  return {text + ".", side};
}

void TChemoMetric::RefreshStaleWindows() {
  if (!m_Selected || m_Spectrum.PixelCount == 0) return;
  // Besides the test's wavelengths the key holds the device id and the wavelength coefficients, so
  // switching between devices with the same pixel range still recomputes. An empty m_WindowsFrom
  // forces it.
  if (m_WindowsFrom && *m_WindowsFrom == WindowSourceOf(m_Selected->Id(), m_Settings->AppliedTest(), m_Spectrum))
    return;
  ComputePixelWindows();
}

void TChemoMetric::MeasurementArrived(int32_t deviceId, int32_t /*status*/) {
  // The host reports measurements of other devices too; those are ignored. The order below is
  // fixed: the windows are checked against the new spectrum before it is evaluated with them.
  if (!m_Selected || m_Selected->Id() != deviceId) return;
  m_Selected->GetSpectrum(m_Spectrum);
  RefreshStaleWindows();
  EvaluateSpectrum();
}

void TChemoMetric::EvaluateSpectrum() {
  const TEvaluation e = chemometry::EvaluateSpectrum(m_Settings->AppliedTest(), m_Windows, m_Spectrum);
  if (e.Status == TEvaluationStatus::Unchanged) return;
  if (e.Status == TEvaluationStatus::NotAvailable) {
    ShowNotAvailable();
    // No point can be added, but a recording whose time has run out must still end, even if no
    // further usable spectrum arrives.
    if (m_Schedule.EndIfOver()) StopRecording();
    return;
  }
  m_Primary = e.Primary;
  m_Side = e.Side;
  m_Corrected = e.Corrected;
  UpdateConcentration();
}

void TChemoMetric::UpdateConcentration() {
  const TTestDefine& test = m_Settings->AppliedTest();
  m_Concentration = ConcentrationOf(m_Settings->AppliedCalibration(), m_Corrected);
  // The dialog gets the values on each pass, with NaN standing for a concentration that could not
  // be calculated.
  m_Settings->SetMeasured(m_Primary, m_Side, m_Corrected,
                          m_Concentration.value_or(std::numeric_limits<double>::quiet_NaN()));
  if (!m_Concentration) {
    // No concentration to show, record or publish (the absorbance is sound and shown): the label says
    // so, and the user is told why once.
    m_ResultLbl->setText(Sized(20, tr("N.A.")));
    m_Absorblbl->setText(Sized(10, Fixed(m_Corrected, 3) + "[AU] "));
    if (m_Schedule.EndIfOver()) StopRecording();
    if (!m_ToldNoConcentration) {
      m_ToldNoConcentration = true;
      const std::string text = "The calibration of the test " + test.TestName +
                               " gives no concentration (a coefficient is out of range); the concentration reads "
                               "N.A. until the calibration is made again.";
      // Shown once the spectrum's handling is over, so that a window closed meanwhile is never touched.
      QMetaObject::invokeMethod(
          qApp, [text] { ShowUserMessage(text); }, Qt::QueuedConnection);
    }
    return;
  }
  // A usable concentration rearms the message, so a later calibration that fails is reported
  // again, though just once.
  m_ToldNoConcentration = false;
  // One step can both ask for a point and end the recording. The point is added first, so the last
  // value is part of the curve.
  const TRecordingSchedule::TStep step = m_Schedule.Evaluate();
  if (step.PointAt) AddRecordedPoint(*step.PointAt);
  if (step.Ended) StopRecording();
  m_ResultLbl->setText(Sized(20, Fixed(*m_Concentration, test.Decimals)) + " " +
                       Sized(16, " " + Q(test.Units).toHtmlEscaped()));
  m_Absorblbl->setText(Sized(10, Fixed(m_Corrected, 3) + "[AU] "));
  PublishResult();
}

void TChemoMetric::ShowNotAvailable() {
  m_ResultLbl->setText(Sized(20, tr("N.A.")));
  m_Absorblbl->setText(Sized(10, tr("N.A.")));
}

void TChemoMetric::PublishResult() {
  if (!m_Concentration) return;
  // The published pair is concentration first, then corrected absorbance.
  const LumetraResultValue16 value{{*m_Concentration, m_Corrected}};
  Host->UpdateResult(ResultInfo(), &value);
}

// ---- Recording ----------------------------------------------------------------------------------

void TChemoMetric::StartRecClick() {
  Log("START RECORDING CLICKED");
  // The one button both starts and stops. Without a device there is nothing to record, and
  // StopRecording just puts the button back to its idle state.
  if (Recording() || !m_Selected) {
    StopRecording();
    return;
  }
  // Interval and period are read here once; changing the fields during a recording does not affect
  // it.
  m_Schedule.Start(m_Interval->value(), m_Period->Seconds());
  const TTestDefine& test = m_Settings->AppliedTest();
  AxisOf(m_Chart, Qt::Vertical)->setTitleText(tr("Concentration") + " [" + Q(test.Units).toHtmlEscaped() + "]");
  m_Series3->clear();
  QPen pen = m_Series3->pen();
  pen.setColor(ColourOfWindowsValue(static_cast<uint32_t>(m_Selected->LineColor())));
  m_Series3->setPen(pen);
  m_Series4->clear();
  // A long earlier recording may have stretched the time axis. It goes back to 10 seconds and
  // grows again in AddRecordedPoint.
  SetAxisRange(AxisOf(m_Chart, Qt::Horizontal), 0, 10);
  m_StartRec->setText(tr("Stop"));
  m_StartRec->setIcon(style()->standardIcon(QStyle::SP_MediaStop));
  m_StartRec->setProperty(kTagProperty, 1);
  // Test name, serial and time are fixed at the start, so the annotation describes the recorded
  // curve even if the settings change later.
  m_AnnotationText = Q(AnnotationText(test.TestName, m_SelectedSerial, WallClockNow()));
  m_AnnotationItem->setText(m_AnnotationText);
}

void TChemoMetric::StopRecording() {
  // Also called when nothing is recording, as from FormClose. The curves stay in the chart until
  // the next start clears them, so they can still be printed or copied.
  m_Schedule.Stop();
  m_StartRec->setText(tr("Start"));
  m_StartRec->setIcon(style()->standardIcon(QStyle::SP_MediaPlay));
  m_StartRec->setProperty(kTagProperty, 0);
}

void TChemoMetric::AddRecordedPoint(int64_t seconds) {
  const double t = static_cast<double>(seconds);
  if (!m_Concentration) return;
  m_Series3->append(t, *m_Concentration);
  m_Series4->append(t, m_Corrected);
  // Starting from 0 keeps the zero line in the range. Points of both curves are scanned again for
  // each new one, because they share the axis.
  double low = 0, high = 0;
  for (QLineSeries* series : {m_Series3, m_Series4})
    for (const QPointF& p : series->points()) {
      low = std::min(low, p.y());
      high = std::max(high, p.y());
    }
  // With values from 0 to 2 the margin is 0.1 and the axis is asked to show 0 to 2.1. The least
  // margin of 0.001 keeps the range from collapsing when all values are 0.
  const double room = std::max((high - low) * 0.05, 1e-3);
  QValueAxis* y = AxisOf(m_Chart, Qt::Vertical);
  // Noise just below 0 (an absorbance of -0.0001) does not push the axis down by a whole step.
  SetAxisRange(y, low < -room ? low - room : 0, high + room);
  QValueAxis* x = AxisOf(m_Chart, Qt::Horizontal);
  // Grows a tenth beyond the new point, so the axis is not rescaled each time: a point at 12
  // seconds asks for 0 to 13.2.
  if (t > x->max()) SetAxisRange(x, 0, std::max(t * 1.1, 10.0));
}

// ---- Print and copy -----------------------------------------------------------------------------

void TChemoMetric::PrintGraphButClick() {
  Log("PRINT GRAPH CLICKED");
  PrintPages(this, ChemoDialogs().SetUpPrinter,
             [this](QPrinter& printer, QPainter& painter) { PrintChart(printer, painter); }, {.FullPage = true});
}

void TChemoMetric::PrintChart(QPrinter& printer, QPainter& painter) {
  const QRect page = printer.pageLayout().fullRectPixels(printer.resolution());
  // A page 4,000 pixels wide leaves 100 on each side and 3,800 for the chart. The rectangle is
  // measured on the full sheet, which is why PrintPages is called with FullPage.
  const int dx = page.width() / kPrintInsetDivisor;
  const int dy = page.height() / kPrintInsetDivisor;
  const QRectF target(page.left() + dx, page.top() + dy, page.width() - 2 * dx, page.height() - 2 * dy);
  DrawChartLaidOut(painter, *m_Chart, target);
}

void TChemoMetric::CopyGraphButClick() {
  Log("COPY GRAPH CLICKED");
  // Copies the chart as it appears on the screen, at its present size, whereas printing lays it
  // out anew for the page.
  QApplication::clipboard()->setImage(m_ChartView->grab().toImage());
}

// ---- Settings, sessions, closing ------------------------------------------------------------------

void TChemoMetric::SettingsButtonClick() {
  Log("SETTINGS CLICKED");
  TDevices* devices = Host->Devices();
  if (devices == nullptr || devices->Count() == 0) return;
  // exec runs its own event loop, in which this window may be destroyed. The guarded pointer is
  // therefore tested before any member is touched again.
  QPointer<TChemoMetric> self(this);
  const int answer = m_Settings->exec();
  if (!self || answer != QDialog::Accepted) return;
  // The dialog refused a test this device cannot measure; one accepted before the device's first
  // spectrum is measured from that spectrum on.
  if (m_Spectrum.PixelCount != 0 && !ComputePixelWindows())
    ShowUserMessage("Device " + m_SelectedSerial + " does not support these parameters" + "\n" +
                    "please select another device");
}

void TChemoMetric::FormClose() {
  StopRecording();
  // The result was registered when the device was selected, so without a device there is none to
  // withdraw.
  if (m_Selected) WithdrawResult();
}

void TChemoMetric::SaveSession(const TSessionLocation& location) {
  TNorPlugInForm::SaveSession(location);
  std::optional<TXMLLib> session = OpenSessionFile(location);
  if (!session) return;
  TXMLLib& xml = *session;
  // Every key of this window lies below this prefix, which keeps several windows apart in one
  // session file.
  const std::string path = WithTrailingBackslash(location.Path);
  xml.WriteString(path + "TestDefinitionFile", m_Settings->AppliedDefinitionFile().string());
  // The test as measured, also when it was never saved as a definition or was changed since.
  WriteTestKeys(xml, path + kSessionTestKey, m_Settings->AppliedTest());
  // Stored in days, while the window works in seconds; LoadSession converts it back through
  // PeriodSeconds, so the two conversions must stay inverse to each other.
  xml.WriteFloat(path + "MeasPeriod", PeriodDays(m_Period->Seconds()));
  xml.WriteInteger(path + "Interval", m_Interval->value());
  if (m_Selected) xml.WriteString(path + "SelectedDevice", m_SelectedSerial);
  SaveSessionFile(xml, windowTitle().toStdString());
}

void TChemoMetric::LoadSession(const TSessionLocation& location) {
  TNorPlugInForm::LoadSession(location);
  std::optional<TXMLLib> session = OpenSessionFile(location);
  if (!session) return;
  const TXMLLib& xml = *session;
  const std::string path = WithTrailingBackslash(location.Path);
  // A file without a version counts as 8.1. With any other version the window keeps its present
  // settings, apart from what the base class has loaded.
  if (xml.ReadString("Version", "8.1") != "8.1") return;
  const std::string testFile = xml.ReadString(path + "TestDefinitionFile", "");
  // A missing period reads as 0.1 day, that is 8,640 seconds or 2:24:00, not as the five minutes
  // of a new window.
  m_Period->SetSeconds(PeriodSeconds(xml.ReadFloat(path + "MeasPeriod", kSessionPeriodDays),
                                     PeriodSeconds(kSessionPeriodDays, kDefaultPeriodSeconds)));
  // An interval of 0 or less in the file becomes 1 second, the least the field accepts.
  m_Interval->setValue(std::clamp(xml.ReadInteger(path + "Interval", 1), 1, kMaxIntervalSeconds));
  SelectDevice(xml.ReadString(path + "SelectedDevice", ""));
  // The test stored in the session takes precedence over the definition file, which may have been
  // changed or deleted since. Only a session without those keys loads the test from the file.
  if (HasTestKeys(xml, path + kSessionTestKey)) {
    TTestDefine test;
    ReadTestKeys(xml, path + kSessionTestKey, test, location.File);
    m_Settings->UseSessionTest(test, std::filesystem::u8path(testFile));
  } else {
    m_Settings->LoadTestWithCalibration(std::filesystem::u8path(testFile));
  }
  // The test may name other wavelengths: the windows follow at once, or with the first spectrum.
  m_WindowsFrom.reset();
  RefreshStaleWindows();
}

}  // namespace lumetra8::chemometry
