/*
 * Shows the peaks of the chosen spectrometer's newest spectrum as a table and as a chart of width
 * against wavelength, and saves the table as text. An arriving measurement only sets a flag and
 * wakes a timer. The timer's step takes the finished results from the worker, shows them and posts
 * the next search, so the controls are touched on the GUI thread alone. The timer rests when
 * nothing is left to do and is woken by the next spectrum or by showing the window. The first show
 * loads the settings before the first step runs; closing saves them and ends the worker.
 */
#include "SharedSource/ChartAxes.h"
#include "SharedSource/GuiHelpers.h"
#include "SharedSource/NumberFields.h"
#include "SharedSource/ReplaceQuestion.h"
#include "apps/fwhm/FwhmForm.h"

#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScatterSeries>
#include <QSpinBox>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QValueAxis>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "SharedSource/DebugLog.h"
#include "SharedSource/UserMessages.h"
#include "SharedSource/XMLLib.h"
#include "host/Devices.h"
#include "host/FormFactory.h"
#include "host/PlugBase.h"
#include "host/SessionFile.h"
#include "profile/UserProfile.h"

namespace lumetra8::fwhm {

namespace {

constexpr const char* kFormClass = "TFWHMForm";
// One step every 200 ms: the table changes at most five times a second, however fast spectra
// arrive.
constexpr int kTimerMs = 200;
constexpr int kDefaultPeaks = 10;
constexpr double kAxisLimit = 30;
constexpr double kDefaultAxisMax = 5;
constexpr const char* kSettingsRoot = "OSP_DEFAULT_APPLICATION_SETTINGS";
constexpr const char* kSettingsPath = "plugin_default\\FWHM_default\\";

void Log(const char* action) { WriteDebugLog(std::string("USER ACTION: ") + action); }

QString FolderOf(const QString& file) {
  return QString::fromStdString(std::filesystem::u8path(file.toStdString()).parent_path().string());
}

}  // namespace

// The worker exists before the controls are built, because the device handlers pass their choice
// straight to it. The file dialog is held in a member, so it can be replaced before a save.
TFWHMForm::TFWHMForm(TPlugBase& host) : TNorPlugInForm(&host), m_Calc(std::make_unique<TCalcFwhm>()) {
  setObjectName("FWHM");
  setWindowTitle(tr("FWHM"));
  BuildControls();
  FileDialog = StandardFileDialog;
}

// Ends the search thread here too, for a window that is destroyed without FormClose.
TFWHMForm::~TFWHMForm() { m_Calc->Stop(); }

void TFWHMForm::BuildControls() {
  auto* layout = new QVBoxLayout(this);
  auto* controls = new QGridLayout;
  m_Devices = Named(new QComboBox, "ComboBox1");
  // These entries stand in until UpdateDeviceList fills the box. They carry no device id, which is
  // how ComboBox1Select tells them from real devices.
  for (const char* item : {"Master", "Slave 1", "Slave 2", "Slave 3", "Slave 4", "Slave 5", "Slave 6", "Slave 7"})
    m_Devices->addItem(QString::fromLatin1(item));
  m_Devices->setCurrentIndex(0);
  // The activated signal comes only from the user's choice, not from setCurrentIndex. Code that
  // sets the index itself must therefore call ChooseDevice as well.
  connect(m_Devices, &QComboBox::activated, this, &TFWHMForm::ComboBox1Select);
  m_NumPeaks = Named(NewIntField(), "NumPeaksEdt");
  m_NumPeaks->setRange(0, kFwhmRows);
  m_NumPeaks->setValue(kDefaultPeaks);
  m_AxisMin = Named(NewNumberField(), "AdvSpinEdit1");
  m_AxisMax = Named(NewNumberField(), "AdvSpinEdit2");
  for (QDoubleSpinBox* box : {m_AxisMin, m_AxisMax}) {
    box->setRange(0, kAxisLimit);
    box->setDecimals(2);
    box->setSingleStep(0.5);
  }
  // Set before the signals are connected: the change handlers use m_AxisY, which is made further
  // down.
  m_AxisMax->setValue(kDefaultAxisMax);
  connect(m_AxisMin, &QDoubleSpinBox::valueChanged, this, &TFWHMForm::AdvSpinEdit1Change);
  connect(m_AxisMax, &QDoubleSpinBox::valueChanged, this, &TFWHMForm::AdvSpinEdit2Change);
  auto* save = Named(new QPushButton(tr("Save")), "Savebtn");
  connect(save, &QPushButton::clicked, this, &TFWHMForm::SavebtnClick);
  controls->addWidget(m_Devices, 0, 0, 1, 2);
  controls->addWidget(new QLabel(tr("Max # Peaks")), 1, 0);
  controls->addWidget(m_NumPeaks, 1, 1);
  controls->addWidget(new QLabel(tr("FWHM Axis min")), 2, 0);
  controls->addWidget(m_AxisMin, 2, 1);
  controls->addWidget(new QLabel(tr("Max")), 3, 0);
  controls->addWidget(m_AxisMax, 3, 1);
  controls->addWidget(save, 4, 0, 1, 2);
  controls->setRowStretch(5, 1);

  m_Grid = Named(new QTableWidget(kFwhmRows, kFwhmColumns), "AdvStringGrid1");
  m_Grid->setHorizontalHeaderLabels({tr("Present") + "\n" + tr("nm"), tr("Intensity") + "\n" + tr("Counts"),
                                     tr("FWHM") + "\n" + tr("nm"), tr("Centroid") + "\n" + tr("nm")});
  m_Grid->setShowGrid(true);
  m_Grid->setSelectionMode(QAbstractItemView::ContiguousSelection);
  m_Grid->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                          QAbstractItemView::AnyKeyPressed);
  m_Grid->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  // Every cell gets its item now, since ShowResults writes to the items without checking for null.
  for (int r = 0; r < kFwhmRows; ++r)
    for (int c = 0; c < kFwhmColumns; ++c) {
      auto* item = new QTableWidgetItem;
      item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
      m_Grid->setItem(r, c, item);
    }

  m_Chart = new QChart;
  m_Chart->legend()->hide();
  m_Series = new QScatterSeries;
  m_Series->setObjectName("Series2");
  m_Series->setMarkerShape(QScatterSeries::MarkerShapeRectangle);
  m_Series->setMarkerSize(5);
  m_Chart->addSeries(m_Series);
  m_AxisX = new QValueAxis;
  m_AxisX->setTitleText(tr("Wavelength [nm]"));
  m_AxisY = new QValueAxis;
  m_AxisY->setTitleText(tr("FWHM [nm]"));
  m_Chart->addAxis(m_AxisX, Qt::AlignBottom);
  m_Chart->addAxis(m_AxisY, Qt::AlignLeft);
  SetAxisRange(m_AxisY, m_AxisMin->value(), m_AxisMax->value());
  FitTicksToPlotArea(m_Chart);
  // An axis can be attached to a series only after both were added to the chart, so these calls
  // come last.
  m_Series->attachAxis(m_AxisX);
  m_Series->attachAxis(m_AxisY);
  auto* view = Named(new QChartView(m_Chart), "Chart1");
  view->setRenderHint(QPainter::Antialiasing);
  view->setMinimumHeight(200);

  auto* top = new QHBoxLayout;
  top->addLayout(controls);
  top->addWidget(m_Grid, 1);
  layout->addLayout(top, 1);
  layout->addWidget(view, 1);

  m_Timer = new QTimer(this);
  m_Timer->setObjectName("Timer1");
  // The timer only runs searches while the window can be seen; showing it again wakes the timer.
  connect(m_Timer, &QTimer::timeout, this, [this] {
    if (isVisible())
      Timer1Timer();
    else
      m_Timer->stop();
  });
}

// ---- Showing and closing ------------------------------------------------------------------------

TSessionLocation TFWHMForm::DefaultSettings() const {
  return TSessionLocation{
      .File = (platform::SettingsDir() / "appsettings.xml").string(), .Root = kSettingsRoot, .Path = kSettingsPath};
}

// The base class handles the event first. FormShow must run before the flag is looked at, because
// WakeTimer does nothing until m_Shown is set.
void TFWHMForm::showEvent(QShowEvent* event) {
  TNorPlugInForm::showEvent(event);
  FormShow();
  // A spectrum that came while the window was hidden is searched now.
  if (m_NewData) WakeTimer();
}

// Does its work on the first show only; later shows keep the table and the settings as they are.
void TFWHMForm::FormShow() {
  if (m_Shown) return;
  m_Shown = true;
  LoadSession(DefaultSettings());
  ShowResults({});
  // Started before the step is called, because the step stops the timer again when there is
  // nothing to search.
  m_Timer->start(kTimerMs);
  Timer1Timer();
}

void TFWHMForm::FormClose() {
  m_Timer->stop();
  // m_Session is the location of the first LoadSession. A window that never loaded settings has
  // none and saves nothing.
  if (m_Session) SaveSession(*m_Session);
  m_Calc->Stop();
}

bool TFWHMForm::event(QEvent* event) {
  // Floating, the small table stays above the main window; docked, it is a page like any other.
  if (event->type() == QEvent::ParentChange) {
    const bool onTop = isWindow();
    if (windowFlags().testFlag(Qt::WindowStaysOnTopHint) != onTop) {
      // Changing a window flag can hide the widget, so its visibility is noted first and restored
      // afterwards. The comparison above avoids that flicker when the flag is already right.
      const bool wasVisible = isVisible();
      setWindowFlag(Qt::WindowStaysOnTopHint, onTop);
      if (wasVisible) show();
    }
  }
  return TNorPlugInForm::event(event);
}

// ---- Devices ------------------------------------------------------------------------------------

void TFWHMForm::UpdateDeviceList() {
  TDevices* devices = Host->Devices();
  // Without any device the box and the chosen device stay as they were.
  if (devices == nullptr || devices->Count() == 0) return;
  m_Devices->clear();
  int chosen = 0;
  for (int i = 0; i < devices->Count(); ++i) {
    const TDevicePtr device = devices->GetItem(i);
    if (!device) continue;
    // The box's count is the row the next entry will get. It can differ from i, as null devices
    // are skipped: if item 0 is null, item 1 lands in row 0.
    if (!m_ChosenSerial.empty() && device->Serial() == m_ChosenSerial) chosen = m_Devices->count();
    m_Devices->addItem(QString::fromStdString(device->FriendlyName()), device->Id());
  }
  // The device chosen before stays chosen while it is listed; otherwise the first.
  m_Devices->setCurrentIndex(chosen);
  ChooseDevice(devices->FindById(m_Devices->currentData().toInt()));
}

void TFWHMForm::ComboBox1Select(int index) {
  Log("FWHM DEVICE SELECTED");
  TDevices* devices = Host->Devices();
  if (devices == nullptr || index < 0) return;
  const QVariant id = m_Devices->itemData(index);
  if (!id.isValid()) return;
  ChooseDevice(devices->FindById(id.toInt()));
}

// A null device stops new searches but leaves the remembered serial, so UpdateDeviceList can
// choose that device again once it is listed.
void TFWHMForm::ChooseDevice(TDevicePtr device) {
  m_Device = std::move(device);
  if (m_Device) m_ChosenSerial = m_Device->Serial();
  m_Calc->SetDevice(m_Device);
}

// Takes note of a new spectrum of the chosen device and ignores the others. Several arrivals
// between two timer steps lead to one search, which reads the device's latest spectrum itself.
void TFWHMForm::MeasurementArrived(int32_t deviceId, int32_t /*status*/) {
  if (!m_Device || m_Device->Id() != deviceId) return;
  PlugSpectrumType spectrum;
  m_Device->GetSpectrum(spectrum);
  const size_t start = spectrum.MeasConfig.m_StartPixel;
  const size_t stop = spectrum.MeasConfig.m_StopPixel;
  // Both pixels index the wavelength list, so the larger one must lie inside it. Otherwise the
  // axis keeps its range, as it does when the two wavelengths are equal or descending.
  if (spectrum.ScanCount >= 1 && spectrum.Wavelength.size() > std::max(start, stop)) {
    const double low = spectrum.Wavelength[start];
    const double high = spectrum.Wavelength[stop];
    if (low < high) SetAxisRange(m_AxisX, low, high);
  }
  // Set for a hidden window too, where WakeTimer does nothing; showEvent then finds the flag.
  m_NewData = true;
  WakeTimer();
}

// ---- Searching and showing ----------------------------------------------------------------------

void TFWHMForm::Timer1Timer() {
  // Asked before the results are taken: a search that ends in between leaves them for the next step.
  bool searching = m_Calc->Busy();
  // An empty list is a finished search without peaks and clears the table; no value means that no
  // new search finished, and the table stays.
  if (std::optional<std::vector<TFwhmResult>> results = m_Calc->TakeResults()) ShowResults(*results);
  // Start stands on the left of the "or" so that it is called even while an earlier search runs;
  // the other way round, the new spectrum would be skipped.
  if (m_NewData && m_Device) searching = m_Calc->Start(m_NumPeaks->value()) || searching;
  m_NewData = false;
  // With nothing to search or show the timer rests, so that an idle window does not wake the
  // program; the next spectrum starts it again.
  if (!searching) m_Timer->stop();
}

// A running timer is left alone: starting it again would restart its 200 ms, and spectra arriving
// faster than that would keep it from ever firing.
void TFWHMForm::WakeTimer() {
  if (m_Shown && isVisible() && !m_Timer->isActive()) m_Timer->start(kTimerMs);
}

// Fills the table from the top, then empties the rows left over from a longer earlier result: 3
// peaks after 5 clear rows 3 to 29. Rows relies on this, as it stops at the first empty row.
void TFWHMForm::ShowResults(const std::vector<TFwhmResult>& results) {
  m_Series->clear();
  m_Grid->setUpdatesEnabled(false);
  QList<QPointF> points;
  const QString noWidth =
      tr("The peak runs past the first or last pixel searched: its full width at half maximum cannot "
         "be measured.");
  // Points into the caller's list, so it holds only during this call; TellNoWidth copies what it
  // needs into its text.
  const TFwhmResult* firstWithout = nullptr;
  int row = 0;
  for (const TFwhmResult& result : results) {
    if (row < m_Grid->rowCount()) {
      const auto cells = ResultCells(result);
      for (int c = 0; c < kFwhmColumns; ++c) m_Grid->item(row, c)->setText(QString::fromStdString(cells[c]));
      m_Grid->item(row, 2)->setToolTip(result.Fwhm ? QString() : noWidth);
    }
    ++row;
    // A peak without a width has no place on a chart of widths.
    if (result.Fwhm)
      points.append(QPointF(result.PeakWavelength, *result.Fwhm));
    else if (firstWithout == nullptr)
      firstWithout = &result;
  }
  for (; row < m_Grid->rowCount(); ++row)
    for (int c = 0; c < kFwhmColumns; ++c) {
      m_Grid->item(row, c)->setText(QString());
      m_Grid->item(row, c)->setToolTip(QString());
    }
  // All points are handed over at once, so the chart updates once and not for each peak.
  m_Series->replace(points);
  m_Grid->setUpdatesEnabled(true);
  TellNoWidth(firstWithout);
}

void TFWHMForm::TellNoWidth(const TFwhmResult* withoutWidth) {
  // Searches follow every spectrum: the user hears of it once, and again only after a search in which
  // every peak had its width.
  if (!m_ToldNoWidth.Due(withoutWidth != nullptr ? "no width" : "")) return;
  char text[256];
  std::snprintf(text, sizeof text,
                "The peak at %.3f nm runs past the first or last pixel searched (the start or stop pixel of the "
                "measurement or the detector's end): its FWHM cannot be measured and reads N.A.",
                double(withoutWidth->PeakWavelength));
  // The queued call runs after this method has returned, so it needs its own copy of the text and
  // not the local buffer. With this window as its context, the call is dropped if the window is
  // destroyed first.
  const std::string message = text;
  // Told from the event loop, not from inside the timer's step, which goes on after it.
  QMetaObject::invokeMethod(
      this, [message] { ShowUserMessage(message); }, Qt::QueuedConnection);
}

// Reads the cells themselves and not the last results, so what the user typed into the table is
// saved. Emptying a row's first cell ends the list there, and the rows below it are left out.
std::vector<std::array<std::string, kFwhmColumns>> TFWHMForm::Rows() const {
  std::vector<std::array<std::string, kFwhmColumns>> rows;
  for (int r = 0; r < m_Grid->rowCount(); ++r) {
    std::array<std::string, kFwhmColumns> row;
    for (int c = 0; c < kFwhmColumns; ++c) {
      const QTableWidgetItem* item = m_Grid->item(r, c);
      row[c] = item != nullptr ? item->text().toStdString() : std::string();
    }
    if (row[0].empty()) break;
    rows.push_back(row);
  }
  return rows;
}

// ---- Axis bounds --------------------------------------------------------------------------------

void TFWHMForm::AdvSpinEdit1Change() {
  const double low = m_AxisMin->value();
  // Raising the maximum runs AdvSpinEdit2Change at once. With a minimum of 6 and a maximum of 5,
  // it sees 6 and 6 and changes nothing back, so the two handlers do not chase each other.
  if (low > m_AxisMax->value()) m_AxisMax->setValue(low);
  // Keeps the maximum from being set below the minimum; lowering the minimum later widens this
  // range again.
  m_AxisMax->setMinimum(low);
  SetAxisRange(m_AxisY, low, m_AxisMax->value());
}

void TFWHMForm::AdvSpinEdit2Change() {
  const double high = m_AxisMax->value();
  if (m_AxisMin->value() > high) m_AxisMin->setValue(high);
  SetAxisRange(m_AxisY, m_AxisMin->value(), high);
}

// ---- Saving the table ---------------------------------------------------------------------------

void TFWHMForm::SavebtnClick() {
  Log("FWHM SAVE CLICKED");
  // The folder of the last save comes first, then the host's default path, then the settings
  // folder.
  QString folder = m_LastPath.isEmpty() ? GetDefaultPath() : m_LastPath;
  if (folder.isEmpty()) folder = QString::fromStdString(platform::SettingsDir().string());
  const QFileInfo proposed(
      QString::fromStdString((std::filesystem::u8path(folder.toStdString()) /
                              std::filesystem::u8path(ProposedFwmName(m_Devices->currentText().toStdString())))
                                 .string()));
  // The window can be destroyed while a dialog is open, so this pointer is checked after each
  // dialog before a member is used.
  QPointer<TFWHMForm> self(this);
  const QString chosen = AskFileName(FileDialog, this,
                                     {.Mode = TFileDialogMode::Save,
                                      .Title = tr("Save"),
                                      .Folder = proposed.absolutePath(),
                                      .Filter = tr("Text files (*.fwm *.FWM)"),
                                      .FileName = proposed.fileName(),
                                      .Extension = "fwm"});
  if (!self || chosen.isEmpty()) return;
  // "peaks" becomes "peaks.fwm", while "peaks.txt" stays as chosen.
  const std::string file = ChosenFwmName(chosen.toStdString());
  // A dialog that answered the name without its extension asked about that name, not this file.
  if (file != chosen.toStdString() && (!AskReplaceFiles(this, tr("Save"), {QString::fromStdString(file)}) || !self))
    return;
  std::string error;
  // The table is read only now, so results shown while the dialog was open are the ones written.
  if (!WriteFwmFile(std::filesystem::u8path(file), FwmText(Rows()), error)) {
    ShowUserMessage("Could not save " + file + ": " + error);
    return;
  }
  // Reached only after a successful write, so a failed save does not change the folder proposed
  // next time.
  m_LastPath = FolderOf(QString::fromStdString(file));
}

// ---- Settings -----------------------------------------------------------------------------------

void TFWHMForm::SaveSession(const TSessionLocation& location) {
  // The window's defaults file is made by its first save.
  std::optional<TXMLLib> session = OpenSessionFile(location, TMissingSession::Start);
  if (!session) return;
  TXMLLib& xml = *session;
  const std::string path = WithTrailingBackslash(location.Path);
  // LoadSession reads the rest of the file only when it finds exactly this version.
  xml.WriteString("Version", "8.1");
  xml.WriteString(path + "SelectedDev", m_Device ? m_Device->Serial() : std::string());
  xml.WriteString(path + "LastPath", m_LastPath.toStdString());
  SaveSessionFile(xml, windowTitle().toStdString());
}

void TFWHMForm::LoadSession(const TSessionLocation& location) {
  // Only the first location is kept; loading another one later does not change where FormClose
  // saves.
  if (!m_Session) m_Session = location;
  std::optional<TXMLLib> session = OpenSessionFile(location);
  if (!session) return;
  const TXMLLib& xml = *session;
  // A file without a version counts as "8.0" and is refused with the message; versions other than
  // "8.0" and "8.1" are passed over silently.
  const std::string version = xml.ReadString("Version", "8.0");
  if (version == "8.0") {
    ShowUserMessage("Beta version session files not supported!");
    return;
  }
  if (version != "8.1") return;
  const std::string path = WithTrailingBackslash(location.Path);
  m_LastPath = QString::fromStdString(xml.ReadString(path + "LastPath", GetDefaultPath().toStdString()));
  const std::string serial = xml.ReadString(path + "SelectedDev", "");
  if (serial.empty()) return;
  // Remembered even if the device is not connected, so that UpdateDeviceList can choose it when it
  // appears.
  m_ChosenSerial = serial;
  TDevices* devices = Host->Devices();
  const TDevicePtr device = devices != nullptr ? devices->FindBySerial(serial) : nullptr;
  if (!device) return;
  // The box lists friendly names; the entry is found by the device's id, so a renamed device is
  // found too.
  const int index = m_Devices->findData(device->Id());
  // The box may not list the device yet, and then its index is -1. The device is chosen below in
  // either case.
  if (index >= 0) m_Devices->setCurrentIndex(index);
  ChooseDevice(device);
}

void RegisterFwhmWindowClass() {
  // The class name is the key that UnregisterFwhmWindowClass must use again to remove this entry.
  RegisterFormClass(kFormClass, [](TPlugBase& host) -> TNorPlugInForm* { return new TFWHMForm(host); });
}

void UnregisterFwhmWindowClass() { UnregisterFormClass(kFormClass); }

}  // namespace lumetra8::fwhm
