#include "spectrum/window/SpectrumWindow.h"

#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCursor>
#include <QDate>
#include <QDoubleSpinBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPrinter>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTabBar>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>
#include <set>

#include "atomicfile/AtomicFile.h"
#include "SharedSource/ChartPrinting.h"
#include "SharedSource/DebugLog.h"
#include "SharedSource/FileNames.h"
#include "SharedSource/GuiHelpers.h"
#include "SharedSource/ReplaceQuestion.h"
#include "spectrum/LiveOutputFrm.h"
#include "SharedSource/MessageFrm.h"
#include "SharedSource/Windows1252.h"
#include "spectrum/OpenDialog.h"
#include "spectrum/PeriodicSaveFrm.h"
#include "SharedSource/PixelMath.h"
#include "spectrum/SeriesAdmFrm.h"
#include "spectrum/ScopeTool.h"
#include "spectrum/SeriesPicker.h"
#include "SharedSource/spectrum/SpectrumConversions.h"
#include "files/SpectrumFileIO.h"
#include "SharedSource/UserMessages.h"
#include "SharedSource/XMLLib.h"
#include "files/exports/AsciiExport.h"
#include "devices/DeviceManager.h"
#include "host/Devices.h"
#include "host/FormFactory.h"
#include "host/PlugBase.h"
#include "host/SessionFile.h"
#include "spectrum/window/ChartPictures.h"
#include "spectrum/window/PrintLayout.h"
#include "spectrum/window/RtfReport.h"
#include "spectrum/window/LineInfoForm.h"
#include "spectrum/window/SeriesColourPalette.h"
#include "spectrum/window/SpectrumChart.h"
#include "spectrum/window/SpectrumDialogs.h"
#include "spectrum/window/SpectrumFileNaming.h"
#include "spectrum/window/SpectrumModes.h"
#include "spectrum/window/SpectrumSession.h"
#include "spectrum/window/SpectrumWindowDialogs.h"

namespace fs = std::filesystem;

namespace lumetra8 {

namespace {

constexpr const char* kDefaultSection = "OSP_DEFAULT_APPLICATION_SETTINGS";
constexpr const char* kDefaultNodePath = "plugin_default\\Spectrum_default\\";
const char* const kPathKeys[] = {"ASCII", "Excel", "DX", "SPC", "Graph", "FWHM"};

void Log(const std::string& text) { WriteDebugLog(text); }

std::string Folder(const QString& file) { return fs::path(file.toStdString()).parent_path().string(); }

}  // namespace

// ---- creation -----------------------------------------------------------------------------------------

TfrmMDIChild::TfrmMDIChild(TPlugBase& host, QWidget* parent) : TNorPlugInForm(&host, parent) {
  setObjectName("frmMDIChild");
  setWindowTitle("Spectrum");
  setAcceptDrops(true);

  m_SavedMessage = new TMessageFrm(this);
  m_SavedMessage->MsgText->setText(tr("File Saved"));
  m_SavedMessage->resize(200, 100);

  m_SeriesList = std::make_unique<TSeriesList>(host.Devices());
  SeriesList = m_SeriesList.get();
  m_SeriesList->AddOnRemove(TNotifyEvent(this, &TfrmMDIChild::SeriesRemoved));
  m_LastPath = GetDefaultPath();
  m_DataFolder = m_LastPath;

  RandomiseSeriesColours();

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  m_RibbonTabs = new QTabBar(this);
  m_RibbonTabs->setObjectName("apSpectrumRibbon");
  m_RibbonTabs->setExpanding(false);
  m_RibbonTabs->setDrawBase(false);
  m_RibbonPages = new QStackedWidget(this);
  layout->addWidget(m_RibbonTabs);
  layout->addWidget(m_RibbonPages);
  m_Chart = new TSpectrumChart(this);
  m_Chart->SetPalette(SeriesColourPalette());
  layout->addWidget(m_Chart, 1);
  auto* status = new QWidget(this);
  status->setObjectName("StatusBar1");
  auto* statusLayout = new QHBoxLayout(status);
  statusLayout->setContentsMargins(2, 0, 2, 0);
  const int widths[3] = {150, 500, 100};
  for (int i = 0; i < 3; ++i) {
    m_Status[i] = new QLabel(status);
    m_Status[i]->setObjectName(QString("StatusPanel%1").arg(i));
    m_Status[i]->setMinimumWidth(widths[i]);
    statusLayout->addWidget(m_Status[i], i == 1 ? 1 : 0);
  }
  layout->addWidget(status);
  connect(m_RibbonTabs, &QTabBar::currentChanged, m_RibbonPages, &QStackedWidget::setCurrentIndex);
  BuildRibbon();
  ConnectChart();
  StartStatusTimer();

  m_Picker = new TSelectSerieForm(this);
  m_LiveOutput = new TLiveOutputSelectFrm(this);
  m_LiveOutput->SetDefaultFolder(GetDefaultPath().toStdString());
  m_LiveOutput->SetSeriesList(m_SeriesList.get());
  m_PeriodicSave = new TSavePeriodicallyFrm(this);
  m_PeriodicSave->SetDefaultFolder(GetDefaultPath().toStdString());
  m_PeriodicSave->SetSeriesList(m_SeriesList.get());
  OptionsChanged();

  TChartThreadSetup setup;
  setup.DefaultPath = GetDefaultPath().toStdString();
  setup.Publisher = this;
  setup.LiveOutput = m_LiveOutput;
  setup.PeriodicSave = m_PeriodicSave;
  m_Thread = std::make_unique<TChartThread>(*m_SeriesList, setup);
  // What decides whether spectra reach live output and periodic saving: the scan mode (a single scan
  // is output although measuring has already stopped) and the measurement delays (nothing is output).
  m_Thread->SetMeasurementDelays(host.Options().DelaysEnabled);
  if (HasDeviceManager()) {
    TDeviceManager& manager = GetDeviceManager();
    m_ScanModeSource = &manager;
    m_Thread->SetScanMode(manager.ScanMode());
    TDelegateList::AddValue(manager.OnScanModeChanged, TValueEvent(this, &TfrmMDIChild::ScanModeChanged));
  }
  m_Chart->CurrentIds = [this] {
    std::set<int32_t> ids;
    TSeriesListLock lock(*m_SeriesList);
    for (const TSeriesInfo* s : m_SeriesList->Items()) ids.insert(s->Id);
    return ids;
  };

  LoadSession({SessionFileOfDefaults(), kDefaultSection, kDefaultNodePath});
  SetOutputButtons(false);
}

TfrmMDIChild::~TfrmMDIChild() {
  UnsubscribeScanMode();
  if (m_Thread) {
    m_Thread->DetachView();
    m_Thread->Stop();
  }
  // The forms follow the series list, which goes before the window's children do.
  if (m_SeriesAdm) m_SeriesAdm->disconnect(this);
  delete m_SeriesAdm;
  delete m_LiveOutput;
  delete m_PeriodicSave;
  if (m_SeriesList) m_SeriesList->RemoveOnRemove(TNotifyEvent(this, &TfrmMDIChild::SeriesRemoved));
}

void TfrmMDIChild::UnsubscribeScanMode() {
  // A manager that went first took its event list with it.
  if (m_ScanModeSource && HasDeviceManager() && &GetDeviceManager() == m_ScanModeSource)
    TDelegateList::RemoveValue(GetDeviceManager().OnScanModeChanged, TValueEvent(this, &TfrmMDIChild::ScanModeChanged));
  m_ScanModeSource = nullptr;
}

void TfrmMDIChild::ScanModeChanged(void*, int32_t mode) { m_Thread->SetScanMode(mode); }

std::string TfrmMDIChild::SessionFileOfDefaults() const {
  return (fs::path(GetDefaultPath().toStdString()) / "New Experiment.ses.xml").string();
}

// ---- ribbon handlers (the ribbon itself: SpectrumWindowRibbon.cpp) -------------------------------------

void TfrmMDIChild::MinimiseRibbonClick() { SetRibbonMinimised(!RibbonMinimised()); }

void TfrmMDIChild::RibbonMenuRequested(QPoint at) { m_RibbonMenu->popup(m_RibbonTabs->mapToGlobal(at)); }

void TfrmMDIChild::RibbonTabClicked(int) {
  if (RibbonMinimised()) SetRibbonMinimised(false);
}

void TfrmMDIChild::SaveCurrentScaleClick() {
  Log("USER ACTION: SAVE CURRENT SCALE CLICKED");
  m_Presets.SetSlot(m_MeasurementMode,
                    {m_Thread->GetXMin(), m_Thread->GetXMax(), m_Thread->GetYMin(), m_Thread->GetYMax()});
}

void TfrmMDIChild::PresetScaleBtnClick() {
  Log("USER ACTION: PRESET SCALE BUTTON CLICKED");
  m_Zoomed = true;
  const TPresetScale& p = m_Presets.Slot(m_MeasurementMode);
  m_Thread->SetYMin(m_Logarithmic->isChecked() ? 0 : p.YMin);
  m_Thread->SetYMax(p.YMax);
  m_Thread->SetXMin(p.XMin);
  m_Thread->SetXMax(p.XMax);
  Repaint();
  Wake();
}

void TfrmMDIChild::GridCheckClick(bool on) {
  Log("USER ACTION: GRID CHECKBOX CLICKED");
  m_Chart->SetGrid(on);
}

void TfrmMDIChild::VisibleSpectrumCheckClick(bool on) {
  Log("USER ACTION: VISIBLE SPECTRUM CHECKBOX CLICKED");
  m_Chart->SetVisibleSpectrum(on);
}

void TfrmMDIChild::PhotonDensityCheckClick(bool on) {
  Log("USER ACTION: PHOTO DENSITY CHECKBOX CLICKED");
  m_Thread->SetDisplayPhotons(on);
  m_SeriesList->SetDisplayPhotons(on);
  Repaint();
  Wake();
}

void TfrmMDIChild::HideChartCheckClick(bool on) {
  Log("USER ACTION: HIDE CHART CHECKBOX CLICKED");
  m_Thread->SetChartHidden(on);
  m_Chart->setVisible(!on);
}

void TfrmMDIChild::AutoScaleYAxisCheckClick(bool on) {
  Log("USER ACTION: AUTO SCALE Y AXIS CHECKBOX CLICKED");
  m_Thread->SetAutoScaleY(on);
  Repaint();
}

void TfrmMDIChild::UvRegionsCheckClick(bool on) {
  Log("USER ACTION: UV REGIONS CHECKBOX CLICKED");
  m_Chart->SetUvRegions(on);
}

void TfrmMDIChild::PostProcessingClick(TPostProcessing mode, const char* log) {
  if (log) Log(log);
  m_SeriesList->SetPostProcessing(mode);
  Repaint();
  Wake();
}

void TfrmMDIChild::MagnificationClick(int percent) {
  Log("USER ACTION: MAGNIFICATION PERCENTAGE CLICKED");
  m_Chart->SetMagnification(percent);
}

void TfrmMDIChild::MagnifyOnBtnClick() {
  Log("USER ACTION: MAGNIFY ON BUTTON CLICKED");
  m_Chart->SetMagnifier(true);
}

void TfrmMDIChild::MagnifyOffBtnClick() {
  Log("USER ACTION: MAGNIFY OFF BUTTON CLICKED");
  m_Chart->SetMagnifier(false);
}

void TfrmMDIChild::ScopeChartNameBtnClick() {
  Log("USER ACTION: CHANGE CHART NAME BUTTON CLICKED");
  const auto name = SpectrumWindowDialogs().InputText(this, tr("Change Page Name"), tr("Enter Name"), windowTitle());
  ChangeCaption(name ? *name : windowTitle());
}

void TfrmMDIChild::BaseLineBtnClick() {
  Log("USER ACTION: BASELINE ON/OFF BUTTON CLICKED");
  if (m_Chart->BaseLine()) {
    m_Chart->SetBaseLine(std::nullopt);
  } else {
    const TRange y = m_Chart->YRange();
    m_Chart->SetBaseLine((y.Min + y.Max) / 2);
  }
}

void TfrmMDIChild::ShowLegendBoxClick(bool on) {
  Log("USER ACTION: SHOW LEGEND BUTTON CLICKED");
  m_Chart->SetLegendVisible(on);
}

void TfrmMDIChild::NewIntegralClick() {
  Log("USER ACTION: NEW INTEGRAL BUTTON CLICKED");
  AddBand(true, false, 0);
}

// The chart menu's actions work where it was opened, not where the last zoom or marker click began.
double TfrmMDIChild::ChartMenuX() const { return m_Chart->ValueAt(m_RightClickPoint).x(); }

void TfrmMDIChild::AddIntegralClick() {
  Log("USER ACTION: ADD INTEGRAL CLICKED");
  AddBand(true, true, ChartMenuX());
}

void TfrmMDIChild::AddAverageClick() {
  Log("USER ACTION: ADD AVERAGE CLICKED");
  AddBand(false, true, ChartMenuX());
}

void TfrmMDIChild::ClearAllClick() {
  Log("USER ACTION: CLEAR ALL CLICKED");
  m_SeriesList->ClearMarkers();
  m_Chart->RequestPrune();
  Repaint();
  Wake();
}

void TfrmMDIChild::ConnectChart() {
  connect(m_Chart, &TSpectrumChart::Zoomed, this,
          [this](double a, double b, double c, double d) { OnZoom(a, b, c, d, true); });
  connect(m_Chart, &TSpectrumChart::Scrolled, this,
          [this](double a, double b, double c, double d) { OnZoom(a, b, c, d, false); });
  connect(m_Chart, &TSpectrumChart::UndoZoomRequested, this, [this] { UndoZoom(); });
  connect(m_Chart, &TSpectrumChart::FrameShown, this, [this] { ShownMayHaveChanged(); });
  connect(m_Chart, &TSpectrumChart::MarkerClick, this, [this](int action, double x) { MarkerAction(action, x); });
  connect(m_Chart, &TSpectrumChart::RightClicked, this, [this](QPoint p) { RightClick(p); });
  connect(m_Chart, &TSpectrumChart::CurveClicked, this, [this](int32_t id) {
    // The click shows the curve's information rather than starting a zoom.
    m_Chart->SetZoomAllowed(false);
    ShowSeriesInfo(*m_SeriesList, id, m_InfoForm, this);
    m_Chart->RequestPrune();
    Wake();
  });
}

void TfrmMDIChild::showEvent(QShowEvent* event) {
  TNorPlugInForm::showEvent(event);
  if (m_Shown) return;
  m_Shown = true;
  m_Chart->SetAxisTitles("Scope [ADC Counts]", "Wavelength [nm]");
  m_Thread->AttachView(m_Chart, this);
  Wake();
}

void TfrmMDIChild::drain() {
  if (m_Thread) m_Thread->Drain();
}

// ---- host operations ----------------------------------------------------------------------------------

void TfrmMDIChild::ChangeCaption(const QString& caption) {
  TNorPlugInForm::ChangeCaption(caption);
  if (m_SeriesAdm) m_SeriesAdm->setWindowTitle(tr("Graph parameters of ") + caption);
}

void TfrmMDIChild::MeasurementArrived(int32_t deviceId, int32_t status) {
  if (status < 1 || status > 3) return;
  if (m_Shown) m_Thread->AttachView(m_Chart, this);
  m_Thread->Wake(deviceId);
  if (!m_OutputButtonsOn) {
    SetOutputButtons(true);
    m_OutputButtonsOn = true;
  }
}

void TfrmMDIChild::ResetChart(int32_t how) {
  TNorPlugInForm::ResetChart(how);
  m_Thread->RefreshFromDevices(0);
  m_Thread->ResetAxisRanges();
  Repaint();
  ResetXRange();
  double lo = 0, hi = 0;
  m_SeriesList->GetXRange(lo, hi);
  if (lo > 0 && lo < hi) m_Thread->SetDefaultXRange(lo, hi);
}

void TfrmMDIChild::DeviceAppearanceChanged() {
  TDevices* devices = Host->Devices();
  if (!devices) return;
  std::vector<std::tuple<int32_t, int32_t, std::string>> looks;
  devices->Lock();
  for (int i = 0; i < devices->Count(); ++i) {
    const TDevicePtr d = devices->GetItem(i);
    if (d) looks.emplace_back(d->Id(), d->LineColor(), d->FriendlyName());
  }
  devices->Unlock();
  // The list's lock is taken after the store's was released: never both at once here.
  TSeriesListLock lock(*m_SeriesList);
  for (const auto& [id, colour, name] : looks) {
    if (TSeriesInfo* s = m_SeriesList->FindLiveSeries(id)) {
      s->Colour = colour;
      s->Title = name;
      m_SeriesList->MarkChanged(s);
    }
  }
}

void TfrmMDIChild::UpdateDeviceList() {
  TDevices* devices = Host->Devices();
  if (!devices) return;
  const bool splined = m_Spline->isChecked();
  std::vector<TDevicePtr> entries;
  devices->Lock();
  for (int i = 0; i < devices->Count(); ++i) entries.push_back(devices->GetItem(i));
  devices->Unlock();
  for (const TDevicePtr& d : entries) {
    if (!d) continue;
    const PlugSpectrumType record = DeviceRecordWithIdentity(*d);
    TLiveSeriesOptions options;
    options.DeviceId = d->Id();
    options.Splined = splined;
    options.MeasureMode = m_MeasurementMode;
    options.WavenumberAxis = m_WaveNumbers->isChecked();
    const int32_t id = m_SeriesList->AddLiveSeries(record, options);
    if (id >= 0) RegisterResult(MakeResultInfo(LUMETRA_RESULT_SPECTRUM, id, windowTitle().toStdString(), d->Serial()));
  }
  RebuildCursorMenu();
  DeviceAppearanceChanged();
  m_SeriesList->RemoveVanishedDevices();
  m_Chart->RequestPrune();
  if (m_FirstDeviceList) {
    m_Thread->ResetAxisRanges();
    ResetXRange();
    Repaint();
    m_Zoomed = false;
    m_FirstDeviceList = false;
  }
  bool anySpectrum = false;
  {
    TSeriesListLock lock(*m_SeriesList);
    for (const TSeriesInfo* s : m_SeriesList->Items())
      anySpectrum |= s->Kind == TSeriesKind::skLive && s->Spectrum.ScanCount > 0;
  }
  if (anySpectrum) SetOutputButtons(true);
  Wake();
}

void TfrmMDIChild::MeasStatusChanged(int32_t status) {
  TNorPlugInForm::MeasStatusChanged(status);
  // The host repeats the status to every window when another window opens: only a start is news,
  // and only its own start makes a window warn.
  const bool started = status == 1 && m_MeasStatus != 1;
  m_MeasStatus = status;
  m_Thread->SetMeasurementDelays(Host->Options().DelaysEnabled);
  m_Thread->SetMeasuring(status);
  if (started) CheckDarkReference(m_MeasurementMode);
  m_PeriodicSave->SetMeasuring(status);
  ShownMayHaveChanged();
}

void TfrmMDIChild::DeviceChanged(int32_t deviceId) {
  TNorPlugInForm::DeviceChanged(deviceId);
  m_Thread->UpdateDeviceVisibility();
  Wake();
}

void TfrmMDIChild::FormClose() {
  if (!m_SessionTarget.File.empty()) SaveSession(m_SessionTarget);
  {
    TSeriesListLock lock(*m_SeriesList);
    for (const TSeriesInfo* s : m_SeriesList->Items())
      if (const int32_t type = SeriesResultType(*s)) UnregisterResult(MakeResultInfo(type, s->Id));
  }
  m_SeriesList->RemoveOnRemove(TNotifyEvent(this, &TfrmMDIChild::SeriesRemoved));
  UnsubscribeScanMode();
  m_Thread->DetachView();
  m_Thread->Stop();
}

// Docked back (Dock All) the ribbon stays as the user left it: minimised by the dock, its Home page came
// back empty. Released, it opens, so that a floating window shows its commands.
void TfrmMDIChild::SetDocked(bool docked) {
  if (!docked) SetRibbonMinimised(false);
}

void TfrmMDIChild::SetDefaultPath(const QString& folder) {
  TNorPlugInForm::SetDefaultPath(folder);
  // The host tells every window again whenever any folder is given; only a new one moves the dialogs.
  if (folder == m_DataFolder) return;
  m_DataFolder = folder;
  // Every dialog of the window starts in the new data folder: the open dialog and the native save
  // dialog through LastPath, the exports and the import forget their own folders.
  m_LastPath = folder;
  m_LastPaths.clear();
  m_ImportFolder.clear();
  if (m_OpenDialog) m_OpenDialog->SetFolder(folder.toStdString());
  const std::string path = folder.toStdString();
  m_LiveOutput->SetDefaultFolder(path);
  m_PeriodicSave->SetDefaultFolder(path);
  m_PeriodicSave->Saver().SetLastFolder(path);
  m_Thread->SetDefaultPath(path);
}

// Periodic saving writes its tables with the user's decimals and merge settings; the chart thread
// holds spectra back while measurement delays are on.
void TfrmMDIChild::OptionsChanged() {
  if (!Host) return;
  if (m_PeriodicSave) m_PeriodicSave->Saver().SetOptions(Host->Options());
  if (m_Thread) m_Thread->SetMeasurementDelays(Host->Options().DelaysEnabled);
}

// The chart thread removes series too (merged series and their markers when a merge group breaks
// up); the result store takes withdrawals from any thread.
void TfrmMDIChild::SeriesRemoved(void* sender) {
  m_Chart->RequestPrune();
  if (!Host) return;
  const auto* s = static_cast<const TSeriesInfo*>(sender);
  if (const int32_t type = SeriesResultType(*s)) UnregisterResult(MakeResultInfo(type, s->Id));
}

// ---- results ------------------------------------------------------------------------------------------

void TfrmMDIChild::RegisterResult(const TResultInfo& info) {
  TResultInfo own = info;
  own.formInstance = InstanceNumber;
  if (own.label.empty()) own.label = windowTitle().toStdString();
  Host->RegisterResult(own);
}

void TfrmMDIChild::UpdateResult(const TResultInfo& info, const void* value) {
  TResultInfo own = info;
  own.formInstance = InstanceNumber;
  Host->UpdateResult(own, value);
}

void TfrmMDIChild::UnregisterResult(const TResultInfo& info) {
  TResultInfo own = info;
  own.formInstance = InstanceNumber;
  Host->UnregisterResult(own);
}

// ---- modes --------------------------------------------------------------------------------------------

void TfrmMDIChild::SelectMode(int mode, bool check) {
  std::lock_guard lock(m_ModeLock);
  mode = std::clamp(mode, 0, kMeasureModeCount - 1);
  Log(std::string("USER ACTION: measurement mode selected: ") + MeasureModeInfo(mode).Name);
  m_MeasurementMode = mode;
  m_SeriesList->SetMeasureMode(mode);
  m_Thread->SetMeasureMode(mode);
  m_Presets.PresetIndex = mode;
  for (auto& [m, button] : m_ModeButtons) button->setChecked(m == mode);
  if (check) CheckDarkReference(mode);
  if (m_Thread->GetXMin() == 0 && m_Thread->GetXMax() == 0) ResetXRange();
  Repaint();
  m_Thread->ReloadFiles();
  Wake();
}

void TfrmMDIChild::CheckDarkReference(int mode) {
  TDevices* devices = Host ? Host->Devices() : nullptr;
  if (!devices) return;
  for (TModeWarning w : ModeWarnings(mode, devices->AllDarkValid(), devices->AllReferenceValid()))
    lumetra8::ShowUserMessage(ModeWarningText(w));
}

// ---- ranges -------------------------------------------------------------------------------------------

void TfrmMDIChild::Repaint() { m_Thread->RequestAxisUpdate(); }
void TfrmMDIChild::Wake() { m_Thread->Wake(0); }

void TfrmMDIChild::ResetXRange() {
  double lo = 0, hi = 0;
  m_SeriesList->GetXRange(lo, hi);
  // With nothing shown the list reports an inside-out range; the axis keeps what it shows.
  if (!(lo < hi)) return;
  m_VisibleX = {lo, hi};
  m_Thread->SetXMin(lo);
  m_Thread->SetXMax(hi);
}

TRange TfrmMDIChild::DefaultYRange() {
  const TMeasureModeInfo& info = MeasureModeInfo(m_MeasurementMode);
  if (m_Logarithmic->isChecked()) return {0, info.DefaultYMax};
  TRange r{info.DefaultYMin, info.DefaultYMax};
  if (auto shown = ShownValueRange(*m_SeriesList, -1e300, 1e300)) {
    r.Min = std::min(r.Min, shown->Min);
    r.Max = std::max(r.Max, shown->Max);
  }
  return r;
}

void TfrmMDIChild::ApplyDefaultYRange() {
  const TRange y = DefaultYRange();
  m_Thread->SetYMin(y.Min);
  m_Thread->SetYMax(y.Max);
}

void TfrmMDIChild::GraphicResetBtnClick() {
  Log("USER ACTION: RESET SCALE BUTTON CLICKED");
  UndoZoom();
}

void TfrmMDIChild::UndoZoom() {
  ResetXRange();
  ApplyDefaultYRange();
  Repaint();
  Wake();
  m_Zoomed = false;
}

void TfrmMDIChild::OnZoom(double xMin, double xMax, double yMin, double yMax, bool zoom) {
  TRange x{xMin, xMax};
  if (m_WaveNumbers->isChecked()) x = WavelengthRangeOfAxis(xMin, xMax);
  m_VisibleX = x;
  m_Thread->SetXMin(x.Min);
  m_Thread->SetXMax(x.Max);
  m_Thread->SetYMin(yMin);
  m_Thread->SetYMax(yMax);
  Repaint();
  Wake();
  if (zoom) m_Zoomed = true;
}

void TfrmMDIChild::AutoScaleYAxisBtnClick() {
  Log("USER ACTION: AUTO SCALE Y AXIS BUTTON CLICKED");
  // Before the first reset the visible range is the one the chart thread took from the data.
  const TRange x = m_VisibleX.Min < m_VisibleX.Max ? m_VisibleX : TRange{m_Thread->GetXMin(), m_Thread->GetXMax()};
  const auto r = AutoScaleYRange(ShownValueRange(*m_SeriesList, x.Min, x.Max), m_Logarithmic->isChecked());
  if (!r) return;
  m_Thread->SetYMin(r->Min);
  m_Thread->SetYMax(r->Max);
  Repaint();
}

void TfrmMDIChild::LogarithmicCheckClick() {
  Log("USER ACTION: LOGARITHMIC CHECKBOX CLICKED");
  const bool on = m_Logarithmic->isChecked();
  m_Thread->SetLeftAxisLogarithmic(on);
  m_Chart->SetLogarithmic(on);
  if (on) {
    m_Thread->SetYMin(0);
  } else {
    const TMeasureModeInfo& info = MeasureModeInfo(m_MeasurementMode);
    m_Thread->SetYMin(info.DefaultYMin);
    m_Thread->SetYMax(info.DefaultYMax);
  }
  Repaint();
  Wake();
}

double TfrmMDIChild::AxisXOfWavelength(double nm) const {
  return m_WaveNumbers->isChecked() ? WavelengthToWavenumber(nm) : nm;
}

double TfrmMDIChild::WavelengthOfAxisX(double x) const {
  return m_WaveNumbers->isChecked() ? WavenumberToWavelength(x) : x;
}

void TfrmMDIChild::WaveNumberCheckClick() {
  const bool on = m_WaveNumbers->isChecked();
  // The cursor stays on its wavelength: its position and the field change unit with the axis.
  if (const auto x = m_Chart->CursorX()) {
    const double moved = on ? WavelengthToWavenumber(*x) : WavenumberToWavelength(*x);
    m_Chart->SetCursor(moved, m_Chart->CursorY());
    m_CursorX->setValue(moved);
  }
  m_SettingsButton->setVisible(on);
  m_Thread->SetWavenumbers(on);
  m_Chart->SetWavenumbers(on);
  m_CursorLabel->setText(on ? tr("Set cursor wavenumber [cm-1]") : tr("Set cursor wavelength [nm]"));
  Repaint();
  Wake();
}

void TfrmMDIChild::InvertXAxisCheckClick() {
  m_Thread->SetInvertXAxis(m_InvertX->isChecked());
  m_Chart->SetInverted(m_InvertX->isChecked());
  Repaint();
  Wake();
}

// ---- cursor and markers --------------------------------------------------------------------------------

void TfrmMDIChild::RebuildCursorMenu() {
  QString checked = "None";
  for (QAction* a : m_CursorMenu->actions())
    if (a->isChecked()) checked = QString(a->text()).remove('&');
  m_CursorMenu->clear();
  auto* group = new QActionGroup(m_CursorMenu);
  QAction* none = m_CursorMenu->addAction(tr("None"));
  none->setCheckable(true);
  none->setData(-1);
  group->addAction(none);
  bool any = false;
  {
    TSeriesListLock lock(*m_SeriesList);
    for (const TSeriesInfo* s : m_SeriesList->Items()) {
      if (!IsCurveKind(s->Kind) || !s->Active) continue;
      QAction* a = m_CursorMenu->addAction(QString::fromStdString(s->Title));
      a->setCheckable(true);
      a->setData(s->Id);
      group->addAction(a);
      if (a->text() == checked) {
        a->setChecked(true);
        any = true;
      }
    }
  }
  if (!any) none->setChecked(true);
  connect(group, &QActionGroup::triggered, this, [this](QAction* a) {
    Log("USER ACTION: ASSIGN CURSOR CLICKED");
    AssignCursor(a->data().toInt());
  });
}

void TfrmMDIChild::AssignCursor(int32_t seriesId) {
  m_Status[1]->clear();
  std::optional<double> x;
  if (seriesId >= 0) {
    TSeriesListLock lock(*m_SeriesList);
    if (const TSeriesInfo* s = m_SeriesList->FindSeries(seriesId); s && s->Count > 0)
      x = AxisXOfWavelength(s->X[size_t(s->First)]);
  }
  m_CursorSeries = x ? seriesId : -1;
  m_Chart->SetCursor(x);
  m_CursorX->setEnabled(x.has_value());
  m_CursorOk->setEnabled(x.has_value());
  if (x) m_CursorX->setValue(*x);
  UpdateStatusBar();
}

void TfrmMDIChild::CursorOKBtnClick() {
  if (m_CursorSeries < 0) return;
  // The field holds the axis' unit; the curve's points are kept in wavelengths.
  const double v = m_CursorX->value();
  std::optional<double> y;
  {
    TSeriesListLock lock(*m_SeriesList);
    if (const TSeriesInfo* s = m_SeriesList->FindSeries(m_CursorSeries))
      y = CursorHeightAt(s->X, s->Y, WavelengthOfAxisX(v));
  }
  // Where no neighbouring pair encloses the position the height stays as it was.
  m_Chart->SetCursor(v, y ? y : m_Chart->CursorY());
  UpdateStatusBar();
}

void TfrmMDIChild::UpdateStatusBar() {
  if (m_CursorSeries < 0 || !m_Chart->CursorX()) return;
  TSeriesListLock lock(*m_SeriesList);
  const TSeriesInfo* s = m_SeriesList->FindSeries(m_CursorSeries);
  if (!s) return;
  const auto i = CursorPointIndex(s->X, WavelengthOfAxisX(*m_Chart->CursorX()));
  if (!i || *i >= s->Y.size()) {
    // Beyond the last point there is no reading.
    m_Status[1]->clear();
    return;
  }
  m_Status[1]->setText(QString::fromStdString(
      CursorStatusLine(m_MeasurementMode, s->Title, m_WaveNumbers->isChecked(), *m_Chart->CursorX(), s->Y[*i])));
}

QString TfrmMDIChild::StatusText(int panel) const {
  return panel >= 0 && panel < 3 ? m_Status[panel]->text() : QString();
}

void TfrmMDIChild::RightClick(QPoint at) {
  m_RightClickPoint = at;
  m_ChartMenu->popup(m_Chart->mapToGlobal(at));
}

void TfrmMDIChild::MarkerAction(int action, double axisX) {
  if (static_cast<TClickAction>(action) == TClickAction::Zoom) return;
  const std::optional<int32_t> chosen = PickSeries();
  if (!chosen) return;
  const int32_t parent = *chosen;
  const auto kind = static_cast<TClickAction>(action);
  Log(kind == TClickAction::FindPeak     ? "USER ACTION: FIND PEAK CLICKED"
      : kind == TClickAction::FindValley ? "USER ACTION: FIND VALLEY CLICKED"
                                         : "USER ACTION: FWHM CLICKED");
  const float x = static_cast<float>(axisX);
  // A point left of the data finds nothing; neither does a curve without a peak (valley) there. Such a
  // marker would be drawn as nothing and published as a value of 0 to every application.
  if (!(x > 0)) return;
  std::string serial;
  {
    TSeriesListLock lock(*m_SeriesList);
    const TSeriesInfo* s = m_SeriesList->FindSeries(parent);
    if (!s) return;
    serial = s->SerialText;
    const TCurveView curve = s->Curve();
    const bool found = kind == TClickAction::Fwhm
                           ? TScopeTool::MeasureFwhm(curve, x, false).Peak.Found
                           : TScopeTool::FindPeak(curve, x, kind == TClickAction::FindPeak, false).Found;
    if (!found) {
      m_Status[1]->setText(kind == TClickAction::FindValley ? tr("No valley found there.")
                                                            : tr("No peak found there."));
      return;
    }
  }
  int32_t id = -1;
  int32_t type = 0;
  switch (kind) {
    case TClickAction::FindPeak:
      id = m_SeriesList->AddPeakMarker({parent, true, x, false, 0});
      type = LUMETRA_RESULT_PEAK;
      break;
    case TClickAction::FindValley:
      id = m_SeriesList->AddPeakMarker({parent, false, x, false, 0});
      type = LUMETRA_RESULT_VALLEY;
      break;
    case TClickAction::Fwhm:
      id = m_SeriesList->AddFwhmMarker({parent, false, x, 0});
      type = LUMETRA_RESULT_FWHM;
      break;
    case TClickAction::Zoom:
      return;
  }
  if (id >= 0) RegisterResult(MakeResultInfo(type, id, windowTitle().toStdString(), serial));
  Wake();
}

void TfrmMDIChild::AddBand(bool integral, bool fromMenu, double axisX) {
  // A band from a point left of the data would start nowhere.
  if (fromMenu && !(axisX > 0)) return;
  const std::optional<int32_t> chosen = PickSeries();
  if (!chosen) return;
  const int32_t parent = *chosen;
  std::string serial;
  double first = 0, last = 0;
  {
    TSeriesListLock lock(*m_SeriesList);
    const TSeriesInfo* s = m_SeriesList->FindSeries(parent);
    if (!s || s->Count <= 0 || size_t(s->First + s->Count) > s->X.size()) return;
    serial = s->SerialText;
    first = s->X[size_t(s->First)];
    last = s->X[size_t(s->First + s->Count - 1)];
  }
  const bool wavenumbers = m_WaveNumbers->isChecked();
  const QPointer<TfrmMDIChild> self(this);
  THeapDialog<TIntegralInputFrm> dialog(this);
  dialog->SetIntegralMode(integral);
  dialog->SetAxisLabel(wavenumbers ? "Wavenumber [cm-1]" : "Wavelength [nm]");
  dialog->SetFactor(1);
  if (fromMenu) {
    dialog->SetStart(axisX);
    dialog->SetStop(wavenumbers ? WavelengthToWavenumber(first) : last);
  } else {
    dialog->SetStart(wavenumbers ? WavelengthToWavenumber(last) : first);
    dialog->SetStop(wavenumbers ? WavelengthToWavenumber(first) : last);
  }
  if (dialog.Exec() != QDialog::Accepted || !self) return;
  const TBandMarkerOptions options{parent, wavenumbers, dialog->GetStart(), dialog->GetStop(),
                                   integral ? dialog->GetFactor() : 1};
  const int32_t id = integral ? m_SeriesList->AddIntegralMarker(options) : m_SeriesList->AddAverageMarker(options);
  if (id >= 0 && fromMenu)
    RegisterResult(MakeResultInfo(integral ? LUMETRA_RESULT_INTEGRAL : LUMETRA_RESULT_AVERAGE, id,
                                  windowTitle().toStdString(), serial));
  if (!fromMenu) Repaint();
  Wake();
}

void TfrmMDIChild::EditClick() {
  Log("USER ACTION: EDIT SCALE CLICKED");
  const QPointer<TfrmMDIChild> self(this);
  THeapDialog<TPresetScaleSetting> dialog(this);
  dialog->Model = m_Presets;
  dialog->Model.PresetIndex = m_MeasurementMode;
  dialog->Model.WavenumberAxis = m_WaveNumbers->isChecked();
  dialog->Model.Shown = {m_Thread->GetXMin(), m_Thread->GetXMax(), m_Thread->GetYMin(), m_Thread->GetYMax()};
  dialog->adjustSize();
  dialog->move(QCursor::pos() - QPoint(dialog->width() / 2, dialog->height() / 2));
  // Cancel leaves the presets and the scale shown as they were; so does a window that went with it.
  if (dialog.Exec() != QDialog::Accepted || !self || !dialog) return;
  m_Presets = dialog->Model;
  const TPresetScale& p = m_Presets.Slot(m_MeasurementMode);
  m_Thread->SetYMin(p.YMin);
  m_Thread->SetYMax(p.YMax);
  m_Thread->SetXMin(p.XMin);
  m_Thread->SetXMax(p.XMax);
  m_Zoomed = true;
  Repaint();
}

void TfrmMDIChild::SettingsButtonClick() {
  const std::string file = SessionFileOfDefaults();
  LoadExportSettings(SharedExportSettings(), file, kDefaultSection, kDefaultNodePath);
  THeapDialog<TExportSettingsFrm> dialog(this);
  if (dialog.Exec() != QDialog::Accepted) return;
  // The values apply for this run also when there is no file to keep them in.
  SharedExportSettings() = dialog->Values();
  SaveExportSettings(SharedExportSettings(), file, kDefaultSection, kDefaultNodePath);
}

// ---- saving -------------------------------------------------------------------------------------------

bool TfrmMDIChild::WriteLiveSpectra(const std::string& fileName, std::string* error) {
  std::vector<PlugSpectrumType> sets;
  TDevices* devices = Host->Devices();
  for (TSeriesSnapshot& s :
       m_SeriesList->Snapshot([](const TSeriesInfo& s) { return s.Kind == TSeriesKind::skLive; })) {
    if (s.Spectrum.ScanCount == 0) continue;
    const TDevicePtr d = devices ? devices->FindById(s.DeviceId) : nullptr;
    if (d && !d->Active()) continue;
    s.Spectrum.MeasConfig.m_LaserWavelength = 0;
    sets.push_back(std::move(s.Spectrum));
  }
  if (sets.empty()) {
    if (error) *error = "no live spectrum to save";
    return false;
  }
  TSpectrumFileIO io;
  const TFileResult result = io.SaveSpectrumSet(fileName, static_cast<int>(sets.size()) - 1, sets);
  if (!result && error) *error = result.Message;
  return result.Ok;
}

void TfrmMDIChild::ShowSaved() {
  m_SavedMessage->move(m_Chart->mapToGlobal(QPoint(0, 0)));
  m_SavedMessage->AutoClose = true;
  m_SavedMessage->show();
}

void TfrmMDIChild::SaveBtn1Click() {
  Log("USER ACTION: SAVE BUTTON CLICKED");
  m_Thread->Pause();
  struct TResume {
    TChartThread& t;
    ~TResume() { t.Resume(); }
  } resume{*m_Thread};
  if (!AskComments()) return;
  const TMeasureModeInfo& mode = MeasureModeInfo(m_MeasurementMode);
  const OptionsRecordType& options = Host->Options();
  std::string error;
  if (options.AutoIncrementFilename) {
    const std::string stem =
        ComposeAutoFileName(windowTitle().toStdString(), GetExperimentName().toStdString(), options.AutoNameOptions);
    const auto name = NextAutoSaveName(m_Numbering, m_LastPath.toStdString(), stem, mode.Extension);
    if (!name) {
      lumetra8::ShowUserMessage("All automatic file names of \"" + stem + "\" up to 9999 are taken in " +
                                m_LastPath.toStdString() + "; nothing was saved.");
      return;
    }
    if (!WriteLiveSpectra(name->string(), &error)) {
      lumetra8::ShowUserMessage("The spectra could not be saved as " + name->string() + ": " + error);
      return;
    }
    m_Numbering.Taken(name->parent_path(), name->filename().string());
    ShowSaved();
    return;
  }
  TFileDialogRequest request{.Mode = TFileDialogMode::Save};
  request.Folder = m_LastPath;
  request.Filter = QString::fromStdString(SaveFilter(m_MeasurementMode));
  request.Extension = QString::fromStdString(DefaultSaveExtension(m_MeasurementMode));
  const auto chosen = AskSpectrumSaveName(this, request);
  if (!chosen) return;
  m_LastPath = QString::fromStdString(Folder(*chosen));
  if (!WriteLiveSpectra(chosen->toStdString(), &error)) {
    lumetra8::ShowUserMessage("The spectra could not be saved as " + chosen->toStdString() + ": " + error);
    return;
  }
  if (!m_SessionTarget.File.empty()) SaveSession(m_SessionTarget);
  ShowSaved();
}

// ---- sessions -----------------------------------------------------------------------------------------

void TfrmMDIChild::SaveSession(const TSessionLocation& location) {
  TNorPlugInForm::SaveSession(location);
  std::optional<TXMLLib> session = OpenSessionFile(location);
  if (!session) return;
  TSpectrumSessionSettings s;
  s.AllSplined = m_Spline->isChecked();
  s.Derivate = m_FirstDeriv->isChecked() ? 1 : m_SecondDeriv->isChecked() ? 2 : 0;
  s.MeasurementMode = m_MeasurementMode;
  s.Folders[0] = m_LastPath.toStdString();
  for (int i = 0; i < 6; ++i) s.Folders[size_t(i) + 1] = m_LastPaths.value(kPathKeys[i]).toStdString();
  s.Grid = m_Grid->isChecked();
  s.VisibleSpectrum = m_VisibleSpectrum->isChecked();
  s.UvRegions = m_UvRegions->isChecked();
  s.Logarithmic = m_Logarithmic->isChecked();
  s.ShowLegend = m_ShowLegend->isChecked();
  s.DisplayPhotons = m_PhotonDensity->isChecked();
  s.AutoScaleYAxis = m_AutoScaleY->isChecked();
  s.WaveNumbers = m_WaveNumbers->isChecked();
  s.InvertXAxis = m_InvertX->isChecked();
  s.RibbonMinimized = RibbonMinimised();
  s.XMin = m_Thread->GetXMin();
  s.XMax = m_Thread->GetXMax();
  s.YMin = m_Thread->GetYMin();
  s.YMax = m_Thread->GetYMax();
  for (int i = 0; i < kPresetSlots; ++i) s.Presets[size_t(i)] = m_Presets.Slot(i);
  TDevices* devices = Host->Devices();
  {
    TSeriesListLock lock(*m_SeriesList);
    for (const TSeriesInfo* series : m_SeriesList->Items()) {
      if (series->Kind != TSeriesKind::skLive && series->Kind != TSeriesKind::skMergedLive) continue;
      const TDevicePtr d = devices && series->DeviceId ? devices->FindById(series->DeviceId) : nullptr;
      s.Series.emplace_back(d ? d->FriendlyName() : series->Title, series->Active);
    }
  }
  TXMLLib& xml = *session;
  WriteSpectrumSession(xml, location.Path, s);
  const std::string window = windowTitle().toStdString();
  // What the user set in the window would be lost without a word: the window's part fails as a whole,
  // told once whichever of its writers failed.
  if (!SaveSessionFile(xml, window)) return;
  // LoadSession reads them from here: they are kept with the rest.
  std::string error;
  if (!SaveExportSettings(SharedExportSettings(), location.File, location.Root, location.Path, &error)) {
    SessionPartNotSaved(window, location.File, error);
    return;
  }
  // Each form opens the file after the window's own keys are saved, so nobody overwrites another's.
  if (error = m_LiveOutput->SaveSettings(location.File, location.Root, location.Path); error.empty())
    error = m_PeriodicSave->SaveSettingsToXML(location.File, location.Root, location.Path);
  if (!error.empty()) SessionPartNotSaved(window, location.File, error);
}

void TfrmMDIChild::LoadSession(const TSessionLocation& location) {
  Log("TfrmMDIChild.LoadSession");
  TNorPlugInForm::LoadSession(location);
  if (m_SessionTarget.File.empty()) m_SessionTarget = location;
  if (std::optional<TXMLLib> session = OpenSessionFile(location)) {
    const TXMLLib& xml = *session;
    if (const auto s = ReadSpectrumSession(xml, location.Path, GetDefaultPath().toStdString())) ApplySession(*s);
    LoadExportSettings(SharedExportSettings(), location.File, location.Root, location.Path);
    m_LiveOutput->LoadSettings(location.File, location.Root, location.Path);
    m_PeriodicSave->LoadSettingsFromXML(location.File, location.Root, location.Path);
  }
  ShownMayHaveChanged();
  Log("TfrmMDIChild.LoadSession > DONE");
}

void TfrmMDIChild::ApplySession(const TSpectrumSessionSettings& s) {
  const TPostProcessing post = s.Derivate >= 2   ? TPostProcessing::SecondDerivative
                               : s.Derivate == 1 ? TPostProcessing::FirstDerivative
                               : s.AllSplined    ? TPostProcessing::Spline
                                                 : TPostProcessing::None;
  m_SeriesList->SetPostProcessing(post);
  (post == TPostProcessing::SecondDerivative  ? m_SecondDeriv
   : post == TPostProcessing::FirstDerivative ? m_FirstDeriv
   : post == TPostProcessing::Spline          ? m_Spline
                                              : m_None)
      ->setChecked(true);
  SelectMode(s.MeasurementMode, false);
  m_LastPath = QString::fromStdString(s.Folders[0]);
  for (int i = 0; i < 6; ++i) m_LastPaths[kPathKeys[i]] = QString::fromStdString(s.Folders[size_t(i) + 1]);
  m_Grid->setChecked(s.Grid);
  m_VisibleSpectrum->setChecked(s.VisibleSpectrum);
  m_UvRegions->setChecked(s.UvRegions);
  m_Logarithmic->setChecked(s.Logarithmic);
  m_ShowLegend->setChecked(s.ShowLegend);
  m_PhotonDensity->setChecked(s.DisplayPhotons);
  m_AutoScaleY->setChecked(s.AutoScaleYAxis);
  m_WaveNumbers->setChecked(s.WaveNumbers);
  m_InvertX->setChecked(s.InvertXAxis);
  SetRibbonMinimised(s.RibbonMinimized);
  ResetXRange();
  if (s.XMin) m_Thread->SetXMin(*s.XMin);
  if (s.XMax) m_Thread->SetXMax(*s.XMax);
  const TRange y = DefaultYRange();
  m_Thread->SetYMin(s.YMin.value_or(y.Min));
  m_Thread->SetYMax(s.YMax.value_or(y.Max));
  for (int i = 0; i < kPresetSlots; ++i) {
    const TPresetScale current{m_Thread->GetXMin(), m_Thread->GetXMax(), m_Thread->GetYMin(), m_Thread->GetYMax()};
    m_Presets.SetSlot(i, s.Presets[size_t(i)].value_or(current));
  }
  if (m_SeriesList->CountLiveSeries() > 0 || m_Chart->HasCurves())
    for (const auto& [name, visible] : s.Series) m_SessionVisibility[name] = visible;
  Repaint();
}

void TfrmMDIChild::ProcessSessionData() {
  Log("TfrmMDIChild.ProcessSessionData");
  if (m_SessionVisibility.empty()) return;
  TDevices* devices = Host->Devices();
  TSeriesListLock lock(*m_SeriesList);
  for (TSeriesInfo* s : m_SeriesList->Items()) {
    const TDevicePtr d = devices && s->DeviceId ? devices->FindById(s->DeviceId) : nullptr;
    const std::string name = d ? d->FriendlyName() : s->Title;
    const auto it = m_SessionVisibility.find(name);
    s->SetActive(it != m_SessionVisibility.end() && it->second);
    m_SeriesList->MarkChanged(s);
  }
}

// ---- drops --------------------------------------------------------------------------------------------

void TfrmMDIChild::dragEnterEvent(QDragEnterEvent* event) {
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void TfrmMDIChild::dropEvent(QDropEvent* event) {
  DropFiles(LocalFilesOf(*event->mimeData()));
  event->acceptProposedAction();
}

void TfrmMDIChild::DropFiles(const QStringList& files) {
  for (const QString& file : files) {
    const std::string name = file.toStdString();
    if (!DropTakesFile(name, m_MeasurementMode)) continue;
    int count = 0;
    if (!TSpectrumFileIO::ReadFileHeader(name, count)) continue;
    specarraytype spectra;
    TMergeGroupName group{};
    if (!TSpectrumFileIO::LoadSpectra(name, spectra, group, count)) continue;
    for (int i = 0; i < count && i < static_cast<int>(spectra.size()); ++i) {
      PlugSpectrumType record;
      Osp8ToSpectrum(spectra[size_t(i)], record);
      TFileSeriesOptions options;
      options.FileName = name;
      options.GroupTag = FixedTextToUtf8(group);
      options.MeasureMode = m_MeasurementMode;
      options.WavenumberAxis = m_WaveNumbers->isChecked();
      options.Splined = m_Spline->isChecked();
      m_SeriesList->AddFileSeries(record, options);
    }
    RebuildCursorMenu();
  }
  Wake();
}

// ---- opening native files -------------------------------------------------------------------------

void TfrmMDIChild::OpenClick() {
  Log("USER ACTION: LOAD BUTTON CLICKED");
  if (m_OpenDialog == nullptr) m_OpenDialog = new TNOROpenForm(Host, this);
  if (!m_LastPath.isEmpty()) m_OpenDialog->SetFolder(m_LastPath.toStdString());
  if (!m_OpenDialog->Execute()) return;
  bool anySpectrum = false;
  TFileSeriesOptions options;
  options.FileGeneration = 8;
  options.MeasureMode = m_MeasurementMode;
  options.WavenumberAxis = m_WaveNumbers->isChecked();
  options.Splined = m_Spline->isChecked();
  for (const std::string& name : m_OpenDialog->GetFiles()) {
    // A spectrum counts as loaded here even when the list holds it already.
    const int added = AddNativeFileSeries(*m_SeriesList, name, options,
                                          [&](const PlugSpectrumType&, TFileSeriesOptions&) { anySpectrum = true; });
    if (added < 0) lumetra8::ShowUserMessage("Error loading file");
  }
  // Loaded spectra can be exported and drawn, not saved: "Save" writes live spectra only.
  if (anySpectrum)
    for (QWidget* w : m_OutputButtons) w->setEnabled(true);
  RebuildCursorMenu();
  if (!m_Zoomed) ResetXRange();
  m_LastPath = QString::fromStdString(m_OpenDialog->GetFolder());
  Wake();
}

// ---- outputs ------------------------------------------------------------------------------------------

void TfrmMDIChild::SetOutputButtons(bool on) {
  for (QWidget* w : m_SaveButtons) w->setEnabled(on);
  for (QWidget* w : m_OutputButtons) w->setEnabled(on);
}

void TfrmMDIChild::ExportGraph(int format) {
  Log("USER ACTION: EXPORT GRAPH CLICKED");
  m_Thread->Pause();
  struct TResume {
    TChartThread& t;
    ~TResume() { t.Resume(); }
  } resume{*m_Thread};
  const auto f = static_cast<TPictureFormat>(format);
  TFileDialogRequest request{.Mode = TFileDialogMode::Save};
  request.Folder = m_LastPaths.value("Graph", m_LastPath);
  request.Filter = PictureFilter(f);
  request.Extension = PictureExtension(f);
  const auto chosen = AskSpectrumSaveName(this, request);
  if (!chosen) return;
  m_LastPaths["Graph"] = QString::fromStdString(Folder(*chosen));
  std::string error;
  if (!SaveChartPicture(*m_Chart, f, chosen->toStdString(), &error))
    lumetra8::ShowUserMessage("The picture could not be saved as " + chosen->toStdString() + ": " + error);
}

void TfrmMDIChild::CopyToClipboardBtnClick() {
  Log("USER ACTION: COPY TO CLIPBOARD BUTTON CLICKED");
  QApplication::clipboard()->setImage(m_Chart->grab().toImage());
}

void TfrmMDIChild::SaveGraphRTFClick() {
  Log("USER ACTION: SAVE AS RTF CLICKED");
  m_Thread->Pause();
  struct TResume {
    TChartThread& t;
    ~TResume() { t.Resume(); }
  } resume{*m_Thread};
  const QString comment = SpectrumWindowDialogs()
                              .InputText(this, tr("Comments"), tr("Comments to save with this measurement:"), QString())
                              .value_or(QString());
  TFileDialogRequest request{.Mode = TFileDialogMode::Save};
  request.Folder = m_LastPath;
  request.Filter = "RTF files (*.rtf *.RTF)";
  // Added before the question about replacing, which is thus about the report written.
  request.Extension = "RTF";
  request.ExtensionRequired = true;
  const auto chosen = AskSpectrumSaveName(this, request);
  if (!chosen) return;
  const fs::path file = RtfReportFileName(chosen->toStdString());
  // The picture goes straight into the report: no file of the user's is touched on the way.
  const QByteArray png = RenderChartPicture(*m_Chart, TPictureFormat::Png);
  const std::string rtf = BuildRtfReport(comment.toStdString(), m_SeriesList->DescribeSeries(),
                                         std::string_view(png.constData(), size_t(png.size())));
  std::string error;
  if (!platform::WriteFileAtomically(file, rtf, &error))
    lumetra8::ShowUserMessage("The report could not be saved as " + file.string() + ": " + error);
}

bool TfrmMDIChild::TakeLoadedSeries() {
  TDevices* devices = Host->Devices();
  bool anyLoaded = false;
  {
    TSeriesListLock lock(*m_SeriesList);
    for (const TSeriesInfo* s : m_SeriesList->Items())
      anyLoaded |= s->Kind == TSeriesKind::skFile || s->Kind == TSeriesKind::skMergedFile;
  }
  if (!devices || devices->Count() == 0 || !anyLoaded) return true;
  return SpectrumWindowDialogs().AskYesNo(this, tr("Should the Loaded Spectra be exported as well?"));
}

void TfrmMDIChild::SaveAsASCIIClick() {
  Log("USER ACTION: SAVE AS ASCII CLICKED");
  m_Thread->Pause();
  struct TResume {
    TChartThread& t;
    ~TResume() { t.Resume(); }
  } resume{*m_Thread};
  if (!AskComments()) return;
  TFileDialogRequest request{.Mode = TFileDialogMode::Save};
  request.Folder = m_LastPaths.value("ASCII", m_LastPath);
  request.Filter = "Text files (*.txt *.TXT)";
  request.Extension = "txt";
  // Asked below about the files written, which the chosen name only begins.
  request.ConfirmOverwrite = false;
  const auto chosen = AskSpectrumSaveName(this, request);
  if (!chosen) return;
  m_LastPaths["ASCII"] = QString::fromStdString(Folder(*chosen));
  const bool loaded = TakeLoadedSeries();
  const auto taken = TakenSeries(loaded);
  int shown = 0;
  {
    TSeriesListLock lock(*m_SeriesList);
    for (const TSeriesInfo* s : m_SeriesList->Items())
      shown += IsCurveKind(s->Kind) && s->Kind != TSeriesKind::skMergeMember && s->Active;
  }
  const OptionsRecordType& options = Host->Options();
  const bool wavenumbers = m_WaveNumbers->isChecked();
  const TExportSettings& settings = SharedExportSettings();
  TAsciiLayout layout = AsciiLayoutOf(options);
  if (wavenumbers) {
    layout.Equidistant = settings.AsciiEquidistant;
    layout.Grid = {settings.StartWavenumber, settings.StopWavenumber, settings.Interval};
  }
  const fs::path file = chosen->toStdString();
  const auto nameOf = [&](const TSeriesSnapshot& s) {
    if (s.Kind == TSeriesKind::skLive || s.Kind == TSeriesKind::skFile)
      return AsciiExportFileName(
          {file, shown, s.SerialText, s.Kind == TSeriesKind::skFile ? s.FileName : std::string()});
    return MergedAsciiFileName(file, s.Kind == TSeriesKind::skMergedFile ? s.FileName : std::string());
  };
  // The files are named after the chosen one, one per series: the question comes here, about them all.
  QStringList names;
  for (const TSeriesSnapshot& s : taken) names << QString::fromStdString(nameOf(s).string());
  if (!AskReplaceFiles(this, tr("Save as ASCII"), names)) return;
  std::string failures;
  for (const TSeriesSnapshot& s : taken) {
    TFileResult result;
    const fs::path name = nameOf(s);
    if (s.Kind == TSeriesKind::skLive || s.Kind == TSeriesKind::skFile) {
      result = wavenumbers ? ExportAsciiWavenumber(name.string(), s.Spectrum, options.WavelengthNrDecimals,
                                                   options.MeasurementNrDecimals, layout)
                           : ExportAscii(name.string(), s.Spectrum, options.WavelengthNrDecimals,
                                         options.MeasurementNrDecimals, layout);
    } else {
      result = ExportMergedAscii(name.string(), s.GroupText, s.Spectrum.Comment, options, s.X, s.Y);
    }
    if (!result) failures += result.Message + "\n";
  }
  if (!failures.empty()) lumetra8::ShowUserMessage("The ASCII export failed:\n" + failures);
}

void TfrmMDIChild::PrintBtnClick() {
  Log("USER ACTION: PRINT BUTTON CLICKED");
  const QString title = SpectrumWindowDialogs()
                            .InputText(this, tr("Set Title"), tr("Graph Title (max 80 characters):"), QString())
                            .value_or(QString());
  PrintPages(this, SpectrumWindowDialogs().SetUpPrinter,
             [&](QPrinter& printer, QPainter& painter) { PrintChart(printer, painter, title); });
}

void TfrmMDIChild::PrintChart(QPrinter& printer, QPainter& painter, const QString& title) {
  const QRect page = printer.pageLayout().paintRectPixels(printer.resolution());
  const TPrintLayout layout(page.width(), page.height());
  const QFontMetrics metrics(painter.font());
  auto drawAt = [&](TPrintPoint p, const QString& text) {
    painter.drawText(QPoint(p.X, p.Y + metrics.ascent()), text);
  };
  drawAt(layout.DatePosition(), QLocale().toString(QDate::currentDate(), QLocale::ShortFormat));
  drawAt(layout.TitlePosition(), title);
  if (TDevices* devices = Host->Devices()) {
    const std::string status = m_Status[1]->text().toStdString();
    for (int i = 0; i < devices->Count(); ++i) {
      const TDevicePtr d = devices->GetItem(i);
      if (!d) continue;
      painter.setPen(ColourOfWindowsValue(d->LineColor()));
      drawAt(layout.DevicePosition(i), QString::fromStdString(PrintDeviceText(d->FriendlyName(), d->Serial(), status)));
    }
  }
  painter.setPen(Qt::black);
  const TPrintRect r = layout.ChartRect();
  // Stretched into the chart rectangle of the page.
  m_Chart->render(&painter, QRectF(QPointF(r.Left, r.Top), QPointF(r.Right, r.Bottom)), QRect(), Qt::IgnoreAspectRatio);
  const std::vector<std::string> lines = m_SeriesList->DescribeSeries();
  if (!lines.empty() && SpectrumWindowDialogs().AskYesNo(this, tr("Print Legend (Printed on separate page)"))) {
    printer.newPage();
    painter.setFont(QFont("Courier"));
    for (size_t k = 0; k < lines.size(); ++k) {
      const TPrintRect box = layout.LegendBox(int(k));
      painter.fillRect(QRect(QPoint(box.Left, box.Top), QPoint(box.Right, box.Bottom)),
                       ColourOfWindowsValue(DescriptionColour(lines[k])));
      drawAt(layout.LegendText(int(k)), QString::fromStdString(DescriptionText(lines[k])));
    }
  }
}

// ---- registration -------------------------------------------------------------------------------------

void RegisterSpectrumWindowClass() {
  RegisterFormClass("TfrmMDIChild", [](TPlugBase& host) -> TNorPlugInForm* { return new TfrmMDIChild(host); });
}

// ---- series panels, picker, live output and periodic saving --------------------------------------------

std::optional<int32_t> TfrmMDIChild::PickSeries() { return ChooseSeries(*m_Picker, *m_SeriesList); }

void TfrmMDIChild::OpenSeriesBtnClick() {
  Log("USER ACTION: OPEN SERIES BUTTON CLICKED");
  if (!m_SeriesAdm) {
    m_SeriesAdm = new TSeriesAdmFrm(this);
    m_SeriesAdm->setWindowTitle(tr("Graph parameters of ") + windowTitle());
    m_SeriesAdm->Host = Host;
    m_SeriesAdm->SetSeriesList(m_SeriesList.get());
    connect(m_SeriesAdm, &TSeriesAdmFrm::ChartsUpdateNeeded, this, [this] {
      Repaint();
      Wake();
    });
  }
  m_SeriesAdm->show();
  m_SeriesAdm->raise();
}

void TfrmMDIChild::LiveOutputToExcelClick() {
  Log("USER ACTION: LIVE OUTPUT TO EXCEL CLICKED");
  m_LiveOutput->show();
  m_LiveOutput->raise();
}

void TfrmMDIChild::SavePeriodicallyBtnClick() {
  Log("USER ACTION: LIVE OUTPUT TO FILE CLICKED");
  m_PeriodicSave->show();
  m_PeriodicSave->raise();
  ShownMayHaveChanged();
}

}  // namespace lumetra8
