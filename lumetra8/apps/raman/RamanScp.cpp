/*
 * Runs a spectrum window whose x axis is Raman shift: it builds the ribbon, owns the series list
 * and starts the chart thread that serves the chart. Host calls such as new devices or arriving
 * measurements change the list or wake the thread, while scale commands write axis limits to the
 * thread and then request an update. Laser, measure mode and shown x range are kept here and
 * passed on, so they must be changed through the methods that do both. The list is shared with the
 * thread and is read under TSeriesListLock, which is released before a dialog opens.
 */
#include "apps/raman/RamanScp.h"

#include <QActionGroup>
#include <QCheckBox>
#include <QCursor>
#include <QDoubleSpinBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <set>

#include "SharedSource/GuiHelpers.h"
#include "SharedSource/DebugLog.h"
#include "SharedSource/NumberFields.h"
#include "SharedSource/XMLLib.h"
#include "SharedSource/XmlCodec.h"
#include "apps/raman/LaserCalibFrm.h"
#include "apps/raman/RamanMath.h"
#include "files/excel/ExcelShared.h"
#include "host/Devices.h"
#include "host/FormFactory.h"
#include "host/PlugBase.h"
#include "host/SessionFile.h"
#include "spectrum/LiveOutputFrm.h"
#include "spectrum/PeriodicSaveFrm.h"
#include "spectrum/SeriesAdmFrm.h"
#include "spectrum/SeriesFormDialogs.h"
#include "spectrum/SeriesPicker.h"
#include "spectrum/window/SeriesColourPalette.h"
#include "spectrum/window/SpectrumChart.h"
#include "spectrum/window/SpectrumComments.h"
#include "spectrum/window/SpectrumDialogs.h"
#include "spectrum/window/SpectrumWindowDialogs.h"

namespace fs = std::filesystem;

namespace lumetra8::raman {

namespace {

constexpr const char* kDefaultSection = "OSP_DEFAULT_APPLICATION_SETTINGS";
constexpr const char* kDefaultNodePath = "plugin_default\\Zerezudoru_default\\";
// A right click opens the chart's menu only below this strip at the chart's top.
constexpr int kMenuStripPx = 80;

void Log(const std::string& text) { WriteDebugLog(text); }

std::string WithSlash(std::string path) {
  // Keys are built as path plus name, so the path must end in a backslash. One that already does
  // is left alone, and an empty path becomes a single backslash.
  if (path.empty() || path.back() != '\\') path += '\\';
  return path;
}

}  // namespace

double DeviceLaserWavelength(const TDevice& device) {
  auto config = std::make_unique<DeviceConfigType>();
  device.GetDeviceConfig(*config);
  return config->m_MeasConfig.m_LaserWavelength;
}

void SetDeviceLaserWavelength(TDevices& devices, int32_t deviceId, double nm) {
  const TDevicePtr d = devices.FindById(deviceId);
  if (!d) return;
  // Reads the whole configuration, changes one field and writes it back, so the other settings
  // survive. The value is narrowed to float: 532.1 is stored as about 532.09998.
  auto config = std::make_unique<DeviceConfigType>();
  d->GetDeviceConfig(*config);
  config->m_MeasConfig.m_LaserWavelength = float(nm);
  devices.SetDeviceConfig(deviceId, *config);
}

// ---- creation -----------------------------------------------------------------------------------------

TfrmRamanScp::TfrmRamanScp(TPlugBase& host, QWidget* parent) : TNorPlugInForm(&host, parent) {
  // The order below matters. The chart must exist before BuildRibbon, which reads its
  // magnification, and the list and both output forms before the thread, which is handed them.
  // LoadSession comes near the end because it reads the thread's axis limits and sets check boxes
  // whose handlers call the thread.
  setObjectName("frmRamanScp");
  setWindowTitle("Raman");
  setAcceptDrops(true);

  m_SeriesList = std::make_unique<TSeriesList>(host.Devices());
  SeriesList = m_SeriesList.get();
  m_LastPath = GetDefaultPath();

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  m_Chart = new TSpectrumChart(this);
  m_Chart->SetPalette(SeriesColourPalette());
  m_Chart->SetLeftClickMarkers(false);
  m_Chart->SetMagnifier(false);
  BuildRibbon();
  layout->addWidget(m_Ribbon);
  layout->addWidget(m_Chart, 1);
  auto* status = new QWidget(this);
  status->setObjectName("StatusBar1");
  auto* statusLayout = new QHBoxLayout(status);
  statusLayout->setContentsMargins(2, 0, 2, 0);
  for (int i = 0; i < 2; ++i) {
    m_Status[i] = new QLabel(status);
    m_Status[i]->setObjectName(QString("StatusPanel%1").arg(i));
    statusLayout->addWidget(m_Status[i], i);
  }
  layout->addWidget(status);
  ConnectChart();

  m_LiveOutput = new TLiveOutputSelectFrm(this);
  m_LiveOutput->SetDefaultFolder(GetDefaultPath().toStdString());
  m_LiveOutput->SetSeriesList(m_SeriesList.get());
  m_PeriodicSave = new TSavePeriodicallyFrm(this);
  m_PeriodicSave->SetDefaultFolder(GetDefaultPath().toStdString());
  m_PeriodicSave->SetSeriesList(m_SeriesList.get());
  m_Picker = new TSelectSerieForm(this);
  m_Picker->SetNoMerged(true);

  TChartThreadSetup setup;
  setup.DefaultPath = GetDefaultPath().toStdString();
  setup.LiveOutput = m_LiveOutput;
  setup.PeriodicSave = m_PeriodicSave;
  setup.Policy = RamanPassPolicy();
  m_Thread = std::make_unique<TChartThread>(*m_SeriesList, setup);
  m_Chart->CurrentIds = [this] {
    std::set<int32_t> ids;
    TSeriesListLock lock(*m_SeriesList);
    for (const TSeriesInfo* s : m_SeriesList->Items()) ids.insert(s->Id);
    return ids;
  };
  m_Calibration = new TLaserCalibFrm(this);

  m_ModeButtons[0]->setChecked(true);
  LoadSession({SessionFileOfDefaults(), kDefaultSection, kDefaultNodePath});
  m_LaserEdit->setValue(m_Laser);
}

// The thread goes first, since it works with the list, the chart and the output forms. The forms
// were given a plain pointer to m_SeriesList. As child widgets they would otherwise be deleted by
// the base class, after that member is gone, so they are deleted here.
TfrmRamanScp::~TfrmRamanScp() {
  if (m_Thread) {
    m_Thread->DetachView();
    m_Thread->Stop();
  }
  // Cuts the form's signals to this window, so ChartsUpdateNeeded can't call back into it while it
  // is being taken down.
  if (m_SeriesAdm) m_SeriesAdm->disconnect(this);
  delete m_SeriesAdm;
  delete m_LiveOutput;
  delete m_PeriodicSave;
}

std::string TfrmRamanScp::SessionFileOfDefaults() const {
  return (fs::path(GetDefaultPath().toStdString()) / "New Experiment.ses.xml").string();
}

void TfrmRamanScp::BuildRibbon() {
  // The ribbon: a small toggle that stays, so a collapsed ribbon can always be opened again, beside
  // its two rows of commands.
  m_Ribbon = new QWidget(this);
  m_Ribbon->setObjectName("apSpectrumRibbon");
  auto* frame = new QHBoxLayout(m_Ribbon);
  frame->setContentsMargins(0, 0, 0, 0);
  frame->setSpacing(0);
  auto* toggle = new QToolButton(m_Ribbon);
  toggle->setObjectName("RibbonToggle");
  toggle->setAutoRaise(true);
  toggle->setArrowType(Qt::DownArrow);
  toggle->setToolTip(tr("Minimize the ribbon"));
  frame->addWidget(toggle, 0, Qt::AlignTop);
  m_RibbonRows = new QWidget(m_Ribbon);
  frame->addWidget(m_RibbonRows, 1);
  connect(toggle, &QToolButton::clicked, this, [this] { RibbonToggleClick(); });
  auto* rows = new QVBoxLayout(m_RibbonRows);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(0);
  auto* top = new QToolBar(m_RibbonRows);
  top->setObjectName("HomePage");
  auto* bottom = new QToolBar(m_RibbonRows);
  bottom->setObjectName("FilePage");
  auto* tools = new QToolBar(m_RibbonRows);
  tools->setObjectName("ToolsPage");
  rows->addWidget(top);
  rows->addWidget(bottom);
  rows->addWidget(tools);

  // File buttons and check boxes share one bar, so the order of these calls is their order on
  // screen. SetHints comes last because it finds the finished buttons by object name.
  BuildHomeRow(top);
  BuildFileRow(bottom);
  BuildDisplayChecks(bottom);
  BuildToolsRow(tools);
  BuildChartMenus();
  SetHints();
}

// Adds one button and ties its click to the handler for as long as the window lives. SetHints
// looks buttons up by the object name given here, so a name changed in one place alone loses its
// tooltip without an error.
template <typename Handler>
QToolButton* TfrmRamanScp::AddButton(QToolBar* bar, const char* name, const QString& caption, Handler&& handler) {
  auto* b = new QToolButton(bar);
  b->setObjectName(name);
  b->setText(caption);
  b->setAutoRaise(true);
  bar->addWidget(b);
  connect(b, &QToolButton::clicked, this, handler);
  return b;
}

void TfrmRamanScp::BuildHomeRow(QToolBar* top) {
  AddButton(top, "OpenSeriesBtn", tr("Legend"), [this] { OpenSeriesBtnClick(); });
  top->addSeparator();
  m_ModeButtons[0] = AddButton(top, "ScopeModeBtn", tr("Scope"), [this] { SelectMode(0); });
  m_ModeButtons[1] = AddButton(top, "ScopeDarkModeBtn", tr("Scope minus Dark"), [this] { SelectMode(1); });
  // No button group ties these two together. Qt toggles the clicked button first, and
  // ApplyMeasureMode then sets both, so a click on the active mode can't leave both unchecked.
  for (int i = 0; i < 2; ++i) {
    m_ModeButtons[i]->setCheckable(true);
    m_ModeButtons[i]->setProperty("Tag", i);
  }
  top->addSeparator();
  m_PresetScale = AddButton(top, "PresetScaleBtn", tr("Preset Scale"), [this] { GotoPresetScaleBtnClick(); });
  auto* presetMenu = new QMenu(m_PresetScale);
  presetMenu->setObjectName("PresetMenu");
  connect(presetMenu->addAction(tr("Edit")), &QAction::triggered, this, [this] { EditClick(); });
  connect(presetMenu->addAction(tr("Save Current Scale")), &QAction::triggered, this,
          [this] { SaveCurrentScaleClick(); });
  m_PresetScale->setMenu(presetMenu);
  m_PresetScale->setPopupMode(QToolButton::MenuButtonPopup);
  m_PresetScale->setEnabled(false);
  AddButton(top, "GraphicResetBtn", tr("Graphic Reset"), [this] { GraphicResetBtnClick(); });
  AddButton(top, "AutoScaleYBtn", tr("Auto Scale Y-Axis"), [this] { AutoScaleYAxisBtnClick(); });
  top->addSeparator();
  top->addWidget(new QLabel(tr(" Spline "), top));
  m_SplineOff = AddButton(top, "SplineOffBtn", tr("Off"), [this] { SetSplined(false); });
  m_SplineOn = AddButton(top, "SplineOnBtn", tr("On"), [this] { SetSplined(true); });
  m_SplineOff->setCheckable(true);
  m_SplineOn->setCheckable(true);
  m_SplineOff->setChecked(true);
}

void TfrmRamanScp::BuildFileRow(QToolBar* bottom) {
  AddButton(bottom, "OpenBtn", tr("Open"), [this] { LoadBtnClick(); });
  AddButton(bottom, "ImportV7Btn", tr("Import V7"), [this] { LoadV7BtnClick(); });
  AddButton(bottom, "SaveBtn", tr("Save"), [this] { SaveSpectra(); });
  QToolButton* exportBtn = AddButton(bottom, "ExportBtn", tr("Export"), [] {});
  auto* exportMenu = new QMenu(exportBtn);
  exportMenu->setObjectName("ExportMenu");
  connect(exportMenu->addAction(tr("ASCII")), &QAction::triggered, this, [this] { SaveAsASCIIClick(); });
  QAction* excel = exportMenu->addAction(tr("Excel"));
  excel->setObjectName("SaveAsExcel");
  connect(excel, &QAction::triggered, this, [this] { SaveAsExcelClick(); });
  excel->setEnabled(IsExcelAvailable());
  connect(exportMenu->addAction(tr("JCAMP (DX)")), &QAction::triggered, this, [this] { SaveAsDXClick(); });
  connect(exportMenu->addAction(tr("GRAMS (SPC)")), &QAction::triggered, this, [this] { SaveAsSPCClick(); });
  exportBtn->setMenu(exportMenu);
  exportBtn->setPopupMode(QToolButton::InstantPopup);
  QToolButton* saveAs = AddButton(bottom, "SaveAsBtn", tr("Export Graph"), [] {});
  auto* graphMenu = new QMenu(saveAs);
  graphMenu->setObjectName("GraphMenu");
  const char* formats[] = {"Windows Bitmap (*.bmp)", "Compressed bitmap (*.jpg)", "Portable Network Graphics  (*.png)",
                           "Acrobat Reader (*.pdf)"};
  // The tags run from 1 while the array starts at 0: tag 3 is formats[2], the PNG entry. The
  // array's order fixes the number ExportGraph gets, so a new format belongs at the end, with the
  // loop's limit raised.
  for (int tag = 1; tag <= 4; ++tag)
    connect(graphMenu->addAction(tr(formats[tag - 1])), &QAction::triggered, this, [this, tag] { ExportGraph(tag); });
  connect(graphMenu->addAction(tr("Rich Text Format (*.rtf)")), &QAction::triggered, this,
          [this] { SaveGraphRTFClick(); });
  saveAs->setMenu(graphMenu);
  saveAs->setPopupMode(QToolButton::InstantPopup);
  AddButton(bottom, "CopyBtn", tr("Copy"), [this] { CopyToClipboardBtnClick(); });
  AddButton(bottom, "PrintBtn", tr("Print"), [this] { PrintBtnClick(); });
  AddButton(bottom, "SavePeriodicallyBtn", tr("To File"), [this] { SavePeriodicallyBtnClick(); });
}

// The boxes get their first state before their signals are connected. The logarithmic and
// inversion handlers use the thread, which doesn't exist yet while the ribbon is built, so a
// toggle at this stage must not reach them.
void TfrmRamanScp::BuildDisplayChecks(QToolBar* bottom) {
  bottom->addSeparator();
  m_Grid = new QCheckBox(tr("Grid"), bottom);
  m_Grid->setObjectName("GridCheck");
  m_Grid->setChecked(true);
  m_Logarithmic = new QCheckBox(tr("Logarithmic"), bottom);
  m_Logarithmic->setObjectName("LogarithmicCheck");
  m_InvertX = new QCheckBox(tr("Invert X Axis"), bottom);
  m_InvertX->setObjectName("InvertXAxisCheck");
  m_ShowLegend = new QCheckBox(tr("Legend"), bottom);
  m_ShowLegend->setObjectName("ShowLegendCheck");
  for (QCheckBox* box : {m_Grid, m_Logarithmic, m_InvertX, m_ShowLegend}) bottom->addWidget(box);
  connect(m_Grid, &QCheckBox::toggled, this, [this](bool on) { m_Chart->SetGrid(on); });
  connect(m_Logarithmic, &QCheckBox::toggled, this, [this](bool on) { SetLogarithmic(on); });
  connect(m_InvertX, &QCheckBox::toggled, this, &TfrmRamanScp::InvertXAxisCheckClick);
  connect(m_ShowLegend, &QCheckBox::toggled, this, [this](bool on) { m_Chart->SetLegendVisible(on); });
}

void TfrmRamanScp::BuildToolsRow(QToolBar* tools) {
  QToolButton* magnifyOn = AddButton(tools, "MagnifyOnBtn", tr("Magnify On"), [this] { m_Chart->SetMagnifier(true); });
  auto* percent = new QMenu(magnifyOn);
  auto* percentGroup = new QActionGroup(percent);
  for (int p = 10; p <= 90; p += 10) {
    QAction* a = percent->addAction(QString("%1 %").arg(p));
    a->setCheckable(true);
    a->setChecked(p == m_Chart->Magnification());
    percentGroup->addAction(a);
    connect(a, &QAction::triggered, this, [this, p] { m_Chart->SetMagnification(p); });
  }
  magnifyOn->setMenu(percent);
  magnifyOn->setPopupMode(QToolButton::MenuButtonPopup);
  AddButton(tools, "MagnifyOffBtn", tr("Magnify Off"), [this] { m_Chart->SetMagnifier(false); });
  tools->addSeparator();
  QToolButton* cursor = AddButton(tools, "CursorBtn", tr("Cursor"), [] {});
  m_CursorMenu = new QMenu(cursor);
  m_CursorMenu->setObjectName("CursorMenu");
  QAction* none = m_CursorMenu->addAction(tr("None"));
  none->setCheckable(true);
  none->setChecked(true);
  // -1 stands for no series. AssignCursor ticks the entry whose data equals the id it settled on,
  // so it relies on this value.
  none->setData(-1);
  connect(none, &QAction::triggered, this, [this] { AssignCursor(-1); });
  cursor->setMenu(m_CursorMenu);
  cursor->setPopupMode(QToolButton::InstantPopup);
  m_CursorX = NewNumberField(tools);
  m_CursorX->setObjectName("CursorXSpinEdit");
  m_CursorX->setDecimals(2);
  m_CursorX->setRange(-100000, 100000);
  tools->addWidget(m_CursorX);
  AddButton(tools, "CursorToolOkBtn", tr("OK"), [this] { CursorOKBtnClick(); });
  tools->addSeparator();
  AddButton(tools, "ScopeChartNameBtn", tr("Spectrum Chart Name"), [this] { ScopeChartNameBtnClick(); });
  tools->addSeparator();
  tools->addWidget(new QLabel(tr(" Laser Wavelength [nm] "), tools));
  m_LaserEdit = NewNumberField(tools);
  m_LaserEdit->setObjectName("RamanWaveEdt");
  m_LaserEdit->setDecimals(2);
  m_LaserEdit->setSingleStep(0.1);
  // The field goes down to 0, below the lowest laser taken, so that a number can be typed digit by
  // digit; RamanWaveEdtChange ignores values outside the limits.
  m_LaserEdit->setRange(0, kHighestLaserWavelength);
  m_LaserEdit->setValue(m_Laser);
  tools->addWidget(m_LaserEdit);
  // Connected after setValue, because the handler reaches the thread, which isn't made until the
  // ribbon is finished.
  connect(m_LaserEdit, &QDoubleSpinBox::valueChanged, this, [this](double v) { RamanWaveEdtChange(v); });
  AddButton(tools, "Cal", tr("Calibrate"), [this] { CalibrateClick(); });
}

// The marker entries act on m_MouseDown, the place of the press that opened the menu, not on where
// the mouse is when an entry is clicked.
void TfrmRamanScp::BuildChartMenus() {
  m_ChartMenu = new QMenu(this);
  m_ChartMenu->setObjectName("ChartPopupMenu");
  connect(m_ChartMenu->addAction(tr("Find Peak")), &QAction::triggered, this,
          [this] { MarkerFromClick(TMarkerAction::Peak); });
  connect(m_ChartMenu->addAction(tr("Find Valley")), &QAction::triggered, this,
          [this] { MarkerFromClick(TMarkerAction::Valley); });
  connect(m_ChartMenu->addAction(tr("FWHM")), &QAction::triggered, this,
          [this] { MarkerFromClick(TMarkerAction::Fwhm); });
  connect(m_ChartMenu->addAction(tr("Clear all")), &QAction::triggered, this, [this] { ClearAllClick(); });

  m_LegendMenu = new QMenu(this);
  m_LegendMenu->setObjectName("LegendPopupMenu");
  const struct {
    const char* name;
    const char* text;
    void (TfrmRamanScp::*click)();
  } legendItems[] = {
      {"LineInfo1", QT_TR_NOOP("Spectrum &Info"), &TfrmRamanScp::LineInfo1Click},
      {"LineEditor1", QT_TR_NOOP("&Line Editor"), &TfrmRamanScp::LineEditor1Click},
      {"RemoveLine1", QT_TR_NOOP("&Remove Line"), &TfrmRamanScp::RemoveLine1Click},
      {"LocateSpectrometer1", QT_TR_NOOP("Locate &Spectrometer"), &TfrmRamanScp::LocateSpectrometer1Click}};
  for (const auto& item : legendItems) {
    QAction* action = m_LegendMenu->addAction(tr(item.text));
    action->setObjectName(item.name);
    connect(action, &QAction::triggered, this, item.click);
  }
}

void TfrmRamanScp::SetHints() {
  const struct {
    const char* control;
    const char* hint;
  } hints[] = {{"OpenBtn", "Open Lumetra 8 spectrum files"},
               {"SaveBtn", "Save Lumetra 8 spectra"},
               {"ImportV7Btn", "Import Lumetra 7 files"},
               {"ScopeModeBtn", "Switch to Scope Mode"},
               {"ScopeDarkModeBtn", "Switch to Scope Mode Corrected for Dark"},
               {"AutoScaleYBtn", "Adapt the Y-Axis to the values present"},
               {"GraphicResetBtn", "Zoom out the graph to the maximum values"},
               {"PresetScaleBtn", "Goto the Preset Scale"},
               {"SplineOnBtn", "Select this option to switch splining on"},
               {"SplineOffBtn", "Select this option to switch splining off"},
               {"MagnifyOnBtn", "Select this option to switch on the magnifying tool"},
               {"MagnifyOffBtn", "Select this option to switch off the magnifying tool"},
               {"CursorBtn", "Select the chart series that will show a cursor"},
               {"CursorToolOkBtn", "Set Cursor to Selected Wavelength"},
               {"ScopeChartNameBtn", "Rename Scope Window"}};
  for (const auto& h : hints)
    if (auto* w = m_Ribbon->findChild<QWidget*>(h.control)) w->setToolTip(tr(h.hint));
}

// isHidden tells whether the rows were hidden explicitly, so the toggle works even if the window
// itself isn't on screen; isVisible would be false then.
void TfrmRamanScp::RibbonToggleClick() { SetDocked(m_RibbonRows->isHidden()); }

void TfrmRamanScp::InvertXAxisCheckClick(bool on) {
  m_Chart->SetInverted(on);
  m_Thread->SetInvertXAxis(on);
}

void TfrmRamanScp::ConnectChart() {
  // A hook result of false leaves the press to the chart, as for a zoom with the left button.
  // Zooming and scrolling both end in Zoom, so a scroll also counts as a scale chosen by the user.
  m_Chart->PressHook = [this](QMouseEvent* e) { return ChartPress(e); };
  connect(m_Chart, &TSpectrumChart::Zoomed, this, [this](double a, double b, double c, double d) { Zoom(a, b, c, d); });
  connect(m_Chart, &TSpectrumChart::Scrolled, this,
          [this](double a, double b, double c, double d) { Zoom(a, b, c, d); });
  connect(m_Chart, &TSpectrumChart::UndoZoomRequested, this, [this] { UndoZoom(); });
}

// The window's own mouse rules: a press stores its place; the right button finds a peak with Ctrl, an
// FWHM with Alt, and without modifiers opens the chart's menu; the left one zooms.
bool TfrmRamanScp::ChartPress(QMouseEvent* e) {
  // The legend takes its presses: none on its first entry, and a right press on another opens its
  // menu for that entry's line.
  if (const auto entry = m_Chart->LegendEntryAt(e->position().toPoint())) {
    if (entry->Index == 0) return true;
    m_MouseDown = e->position().toPoint();
    if (e->button() == Qt::RightButton && entry->CurveId >= 0)
      ShowLegendMenu(entry->CurveId, m_Chart->mapToGlobal(m_MouseDown));
    return true;
  }
  m_MouseDown = e->position().toPoint();
  if (e->button() != Qt::RightButton) return false;
  // Ctrl is tested first, so Ctrl with Alt finds a peak. A right press with Shift alone, or a
  // plain one with y up to 80, does nothing, yet it still counts as handled.
  const auto mods = e->modifiers();
  if (mods & Qt::ControlModifier) {
    MarkerFromClick(TMarkerAction::Peak);
  } else if (mods & Qt::AltModifier) {
    MarkerFromClick(TMarkerAction::Fwhm);
  } else if (!(mods & Qt::ShiftModifier) && m_MouseDown.y() > kMenuStripPx) {
    m_ChartMenu->popup(m_Chart->mapToGlobal(m_MouseDown));
  }
  return true;
}

void TfrmRamanScp::showEvent(QShowEvent* event) {
  TNorPlugInForm::showEvent(event);
  if (m_WasShown) return;
  m_WasShown = true;
  m_Chart->SetAxisTitles(QString::fromStdString(TChartThread::LeftAxisTitle(m_Mode, false)), kBottomTitle);
  m_Thread->AttachView(m_Chart, this);
  Wake();
}

void TfrmRamanScp::drain() {
  if (m_Thread) m_Thread->Drain();
}

// 0 stands for no particular device; MeasurementArrived passes the id of the one that measured.
void TfrmRamanScp::Wake() { m_Thread->Wake(0); }
void TfrmRamanScp::RequestScale() { m_Thread->RequestAxisUpdate(); }

// ---- host operations ----------------------------------------------------------------------------------

void TfrmRamanScp::ChangeCaption(const QString& caption) {
  TNorPlugInForm::ChangeCaption(caption);
  if (m_SeriesAdm) m_SeriesAdm->setWindowTitle(tr("Graph parameters of ") + caption);
}

void TfrmRamanScp::MeasurementArrived(int32_t deviceId, int32_t status) {
  // Runs before the status test, so a calibration in progress also gets measurements whose status
  // is outside 1..3. Without a device list it is handed a null device.
  if (m_Calibration->IsRunning()) {
    TDevices* devices = Host->Devices();
    m_Calibration->MeasureLaserLine(devices ? devices->FindById(deviceId) : nullptr, m_Laser);
  }
  if (status < 1 || status > 3) return;
  if (m_WasShown) m_Thread->AttachView(m_Chart, this);
  m_Thread->Wake(deviceId);
}

void TfrmRamanScp::ResetChart(int32_t how) {
  TNorPlugInForm::ResetChart(how);
  // ResetShiftRange comes after ResetAxisRanges, so the limits computed from the series are the
  // ones that remain. With no series it changes nothing.
  m_Thread->RefreshFromDevices(0);
  m_Thread->ResetAxisRanges();
  RequestScale();
  ResetShiftRange();
}

// Works in two steps: colours are copied under the device lock, then written to the live series
// under the list lock. Devices without a live series are passed over. The parameter form, if there
// is one, is rebuilt after both locks are released.
void TfrmRamanScp::DeviceAppearanceChanged() {
  TDevices* devices = Host->Devices();
  if (!devices) return;
  std::vector<std::pair<int32_t, int32_t>> colours;
  devices->Lock();
  for (int i = 0; i < devices->Count(); ++i)
    if (const TDevicePtr d = devices->GetItem(i)) colours.emplace_back(d->Id(), d->LineColor());
  devices->Unlock();
  // Series list first, device list never at the same time: the chart thread's order is kept.
  {
    TSeriesListLock lock(*m_SeriesList);
    for (const auto& [id, colour] : colours) {
      if (TSeriesInfo* s = m_SeriesList->FindLiveSeries(id)) {
        s->Colour = colour;
        s->Redraw = true;
      }
    }
  }
  if (m_SeriesAdm) m_SeriesAdm->RebuildFrames();
}

// Copies the entries under the device lock and adds their series after releasing it, so the device
// lock isn't held while the list is changed. New series get the window's present spline, mode and
// laser settings. The ranges are reset after that, because ResetShiftRange takes them from the
// list.
void TfrmRamanScp::UpdateDeviceList() {
  TDevices* devices = Host->Devices();
  if (!devices) return;
  std::vector<TDevicePtr> entries;
  devices->Lock();
  for (int i = 0; i < devices->Count(); ++i) entries.push_back(devices->GetItem(i));
  devices->Unlock();
  for (const TDevicePtr& d : entries) {
    if (!d) continue;
    const PlugSpectrumType record = DeviceRecordWithIdentity(*d);
    TLiveSeriesOptions options;
    options.DeviceId = d->Id();
    options.Splined = m_SplineOn->isChecked();
    options.MeasureMode = m_Mode;
    options.LaserWavelength = m_Laser;
    options.RamanAxis = true;
    m_SeriesList->AddLiveSeries(record, options);
  }
  RebuildCursorMenu();
  DeviceAppearanceChanged();
  m_SeriesList->RemoveVanishedDevices();
  m_Chart->RequestPrune();
  // The first device list sets the axes afresh. A later one refits just the shift axis, and not
  // even that once the user has zoomed or chosen a preset, so plugging in a second spectrometer
  // doesn't throw that scale away.
  if (m_FirstDeviceList) {
    m_Thread->ResetAxisRanges();
    m_Thread->ClearXRanges();
    ResetShiftRange();
    RequestScale();
    m_FirstDeviceList = false;
  } else if (!m_UserScale) {
    ResetShiftRange();
  }
  m_PresetScale->setEnabled(true);
  Wake();
}

void TfrmRamanScp::MeasStatusChanged(int32_t status) {
  TNorPlugInForm::MeasStatusChanged(status);
  m_Thread->SetMeasuring(status);
  m_PeriodicSave->SetMeasuring(status);
}

void TfrmRamanScp::FormClose() {
  // The destructor makes the same two calls, so both have to tolerate being repeated.
  m_Thread->DetachView();
  m_Thread->Stop();
}

void TfrmRamanScp::SetDocked(bool docked) {
  m_RibbonRows->setVisible(docked);
  if (auto* toggle = m_Ribbon->findChild<QToolButton*>("RibbonToggle"))
    toggle->setArrowType(docked ? Qt::DownArrow : Qt::RightArrow);
}

void TfrmRamanScp::SetDefaultPath(const QString& folder) {
  TNorPlugInForm::SetDefaultPath(folder);
  m_LastPath = folder;
  m_Thread->SetDefaultPath(folder.toStdString());
  m_PeriodicSave->SetDefaultFolder(folder.toStdString());
}

// ---- sessions -----------------------------------------------------------------------------------------

void TfrmRamanScp::SaveSession(const TSessionLocation& location) {
  TNorPlugInForm::SaveSession(location);
  TDevices* devices = Host->Devices();
  const TDevicePtr first = devices && devices->Count() > 0 ? devices->GetItem(0) : nullptr;
  std::optional<TXMLLib> session = OpenSessionFile(location);
  // With no session to write to, the laser goes into the first device's configuration, which is
  // where LoadSession looks in the same case. With no device either, it isn't kept.
  if (!session) {
    if (first) SetDeviceLaserWavelength(*devices, first->Id(), m_Laser);
    return;
  }
  const std::string p = WithSlash(location.Path);
  TXMLLib& xml = *session;
  xml.WriteBool(p + "AllSplined", m_SplineOn->isChecked());
  xml.WriteInteger(p + "MeasurementMode", m_Mode);
  xml.WriteBool(p + "Grid", m_Grid->isChecked());
  xml.WriteBool(p + "Logarithmic", m_Logarithmic->isChecked());
  xml.WriteBool(p + "InvertXAxis", m_InvertX->isChecked());
  xml.WriteBool(p + "ShowLegend", m_ShowLegend->isChecked());
  for (int i = 0; i < kPresetSlots; ++i) {
    const std::string n = std::to_string(i);
    const TPresetScale& s = m_Presets.Slot(i);
    xml.WriteFloat(p + "MinX" + n, s.XMin);
    xml.WriteFloat(p + "MinY" + n, s.YMin);
    xml.WriteFloat(p + "MaxX" + n, s.XMax);
    xml.WriteFloat(p + "MaxY" + n, s.YMax);
  }
  // A serial may hold anything; as one element name it stays one key.
  if (first) xml.WriteFloat(p + "RamanWavelength\\" + ElementNameOf(first->Serial()), m_Laser);
  const std::string window = windowTitle().toStdString();
  // The two forms write their settings to the same file themselves, so they follow the save of
  // xml, and a failed save ends here. If the live output fails, its error is reported and the
  // periodic settings aren't written.
  if (!SaveSessionFile(xml, window)) return;
  std::string error = m_LiveOutput->SaveSettings(location.File, location.Root, location.Path);
  if (error.empty()) error = m_PeriodicSave->SaveSettingsToXML(location.File, location.Root, location.Path);
  if (!error.empty()) SessionPartNotSaved(window, location.File, error);
}

void TfrmRamanScp::LoadSession(const TSessionLocation& location) {
  TNorPlugInForm::LoadSession(location);
  TDevices* devices = Host->Devices();
  const TDevicePtr first = devices && devices->Count() > 0 ? devices->GetItem(0) : nullptr;
  std::optional<TXMLLib> session = OpenSessionFile(location);
  if (!session) {
    // A device that is no Raman spectrometer holds 0 there: the window keeps its laser then.
    if (first) ApplyLaserWavelength(LaserWavelengthOr(DeviceLaserWavelength(*first), m_Laser));
    return;
  }
  const TXMLLib& xml = *session;
  // A file without a Version counts as 8.1. With another version the window's own settings stay as
  // they are, but the two forms below still load theirs.
  if (xml.ReadString("Version", "8.1") == "8.1") {
    const std::string p = WithSlash(location.Path);
    const bool splined = xml.ReadBool(p + "AllSplined", false);
    m_SplineOn->setChecked(splined);
    m_SplineOff->setChecked(!splined);
    m_SeriesList->SetPostProcessing(splined ? TPostProcessing::Spline : TPostProcessing::None);
    // A stored mode of 5 becomes 1 and -1 becomes 0, so m_Mode remains a valid index into the mode
    // buttons.
    m_Mode = std::clamp(xml.ReadInteger(p + "MeasurementMode", 0), 0, kRamanModes - 1);
    ApplyMeasureMode();
    // The boxes pass their state on through toggled, which Qt emits on a change alone. The
    // logarithmic box also moves the y limits, so it is set before the present limits are read as
    // defaults for the presets.
    m_Grid->setChecked(xml.ReadBool(p + "Grid", true));
    m_Logarithmic->setChecked(xml.ReadBool(p + "Logarithmic", false));
    m_InvertX->setChecked(xml.ReadBool(p + "InvertXAxis", false));
    m_ShowLegend->setChecked(xml.ReadBool(p + "ShowLegend", false));
    const TPresetScale current{m_Thread->GetXMin(), m_Thread->GetXMax(), m_Thread->GetYMin(), m_Thread->GetYMax()};
    for (int i = 0; i < kPresetSlots; ++i) {
      const std::string n = std::to_string(i);
      // A missing limit falls back to the scale set at this moment. The braces take the x pair
      // first and then the y pair, unlike the order in which SaveSession writes the keys.
      m_Presets.SetSlot(i, {xml.ReadFloat(p + "MinX" + n, current.XMin), xml.ReadFloat(p + "MaxX" + n, current.XMax),
                            xml.ReadFloat(p + "MinY" + n, current.YMin), xml.ReadFloat(p + "MaxY" + n, current.YMax)});
    }
    // Without a device there is no key to read: the window keeps its laser.
    if (first) {
      double nm =
          xml.ReadFloat(p + "RamanWavelength\\" + ElementNameOf(first->Serial()), DeviceLaserWavelength(*first));
      // A stored 0 becomes 532. A positive value outside the limits, such as 100, is refused in
      // the next step and leaves m_Laser as it is.
      if (nm <= 0) nm = kDefaultLaserWavelength;
      ApplyLaserWavelength(LaserWavelengthOr(nm, m_Laser));
    }
  }
  m_LiveOutput->LoadSettings(location.File, location.Root, location.Path);
  m_PeriodicSave->LoadSettingsFromXML(location.File, location.Root, location.Path);
}

// ---- modes, laser and scales --------------------------------------------------------------------------

void TfrmRamanScp::SelectMode(int mode) {
  Log("USER ACTION: ZEREZUDORU, MEASURE MODE CLICKED");
  m_Mode = std::clamp(mode, 0, kRamanModes - 1);
  ApplyMeasureMode();
}

// Brings buttons, list and thread in line with m_Mode, which the caller has already set and
// limited. Limits of 0 and 0 are taken as an x range not yet set; another range, such as a zoom,
// survives the change of mode.
void TfrmRamanScp::ApplyMeasureMode() {
  for (int i = 0; i < kRamanModes; ++i) m_ModeButtons[i]->setChecked(i == m_Mode);
  m_SeriesList->SetMeasureMode(m_Mode);
  m_Thread->SetMeasureMode(m_Mode);
  if (m_Thread->GetXMin() == 0 && m_Thread->GetXMax() == 0) ResetShiftRange();
  RequestScale();
}

// Takes nm unchecked, so callers must test it first. Signals are blocked because the field rounds
// to two decimals: for 532.1234 it would report 532.12, and RamanWaveEdtChange would store that in
// place of the exact value. No redraw is requested here.
void TfrmRamanScp::ApplyLaserWavelength(double nm) {
  m_Laser = nm;
  if (m_LaserEdit) {
    const QSignalBlocker quiet(m_LaserEdit);
    m_LaserEdit->setValue(nm);
  }
  m_SeriesList->SetLaserWavelength(nm);
}

// A refused value, such as the 53 on the way to 532, stays in the field while m_Laser and the
// chart keep the last accepted one. An accepted value changes the shifts, so the x axis is fitted
// again.
void TfrmRamanScp::RamanWaveEdtChange(double nm) {
  if (!LaserWavelengthAccepted(nm)) return;
  ApplyLaserWavelength(nm);
  ResetShiftRange();
  RequestScale();
}

// Shows the value in the field without firing its handler. Unlike a value typed there, it leaves
// the shown x range alone and just wakes the thread.
void TfrmRamanScp::SetLaserWavelength(double nm) {
  {
    const QSignalBlocker quiet(m_LaserEdit);
    m_LaserEdit->setValue(nm);
  }
  if (!LaserWavelengthAccepted(nm)) return;
  ApplyLaserWavelength(nm);
  Wake();
}

void TfrmRamanScp::ResetShiftRange() {
  // The start values are crossed: with lo above hi the test below fails unless the list supplies a
  // real range. A NaN fails it as well.
  double lo = 20000, hi = -200;
  m_SeriesList->GetXRange(lo, hi);
  // Nothing shown: the range stays.
  if (!(lo < hi)) return;
  // GetXRange gives wavelengths while the axis shows shifts. For a 532 nm laser, 540..600 nm
  // becomes about 278.5..2130.3 cm-1.
  const TRange shifts = ShiftRange(m_Laser, lo, hi);
  SetShownRange(shifts.Min, shifts.Max);
  m_Thread->SetXMin(shifts.Min);
  m_Thread->SetXMax(shifts.Max);
}

// m_Shown and the thread's x range must agree: AutoScaleYAxisBtnClick looks for values inside
// m_Shown, and AssignCursor puts a new cursor at its middle.
void TfrmRamanScp::SetShownRange(double min, double max) {
  m_Shown = {min, max};
  m_Thread->SetXRange(min, max);
}

// Marks the scale as the user's, which keeps UpdateDeviceList from refitting the x axis until
// GraphicResetBtnClick clears the mark.
void TfrmRamanScp::Zoom(double xMin, double xMax, double yMin, double yMax) {
  SetShownRange(xMin, xMax);
  m_Thread->SetXMin(xMin);
  m_Thread->SetXMax(xMax);
  m_Thread->SetYMin(yMin);
  m_Thread->SetYMax(yMax);
  m_UserScale = true;
  if (m_Chart->BaseLine()) SetLevel(*m_Chart->BaseLine());
  Wake();
}

void TfrmRamanScp::UndoZoom() {
  // Goes straight back to the full range; there is no stack of earlier zoom steps.
  GraphicResetBtnClick();
  Wake();
}

void TfrmRamanScp::GraphicResetBtnClick() {
  ResetShiftRange();
  // Bounds of plus and minus 1e300 take in the whole x range, so y covers data outside the present
  // zoom too. On a linear axis in mode 0, values of 0..80000 give -200..80000.
  const TRange y = DataYRange(m_Mode, m_Logarithmic->isChecked(), ShownValueRange(*m_SeriesList, -1e300, 1e300));
  m_Thread->SetYMin(y.Min);
  m_Thread->SetYMax(y.Max);
  RequestScale();
  m_UserScale = false;
}

// Fits the y axis to the values between the shown x limits, where GraphicResetBtnClick also counts
// those outside them. The x range and m_UserScale stay as they are.
void TfrmRamanScp::AutoScaleYAxisBtnClick() {
  Log("USER ACTION: ZEREZUDORU, AUTO SCALE Y CLICKED");
  // Nothing shown keeps the range; a negative top still lies above the data.
  const auto range =
      AutoScaleYRange(ShownValueRange(*m_SeriesList, m_Shown.Min, m_Shown.Max), m_Logarithmic->isChecked());
  if (!range) return;
  m_Thread->SetYMin(range->Min);
  m_Thread->SetYMax(range->Max);
  RequestScale();
}

// Switching on moves the lower y limit to 0 and keeps the upper one. Switching off restores the
// mode's default row, -200..70000 in both Raman modes, so an earlier y zoom is lost.
void TfrmRamanScp::SetLogarithmic(bool on) {
  m_Chart->SetLogarithmic(on);
  m_Thread->SetLeftAxisLogarithmic(on);
  const TRange defaults = DefaultYRow(m_Mode);
  if (on) {
    m_Thread->SetYMin(0);
  } else {
    m_Thread->SetYMin(defaults.Min);
    m_Thread->SetYMax(defaults.Max);
  }
  RequestScale();
}

void TfrmRamanScp::SetSplined(bool on) {
  m_SplineOn->setChecked(on);
  m_SplineOff->setChecked(!on);
  m_SeriesList->SetPostProcessing(on ? TPostProcessing::Spline : TPostProcessing::None);
  RequestScale();
}

// The slot number is the measure mode, so each mode has a preset of its own. On a logarithmic axis
// the stored lower y limit is replaced by 0. Setting m_UserScale keeps the preset's x range in
// place when the device list changes.
void TfrmRamanScp::GotoPresetScaleBtnClick() {
  Log("USER ACTION: ZEREZUDORU, PRESET SCALE CLICKED");
  m_UserScale = true;
  const TPresetScale& p = m_Presets.Slot(m_Mode);
  m_Thread->SetXMin(p.XMin);
  m_Thread->SetXMax(p.XMax);
  m_Thread->SetYMin(m_Logarithmic->isChecked() ? 0 : p.YMin);
  m_Thread->SetYMax(p.YMax);
  SetShownRange(p.XMin, p.XMax);
  RequestScale();
}

void TfrmRamanScp::EditClick() {
  Log("USER ACTION: ZEREZUDORU, EDIT SCALE CLICKED");
  // exec runs an event loop of its own, in which the window or the dialog can be destroyed. The
  // two QPointers turn null then and are tested before either object is touched again.
  QPointer<TfrmRamanScp> alive(this);
  QPointer<TPresetScaleSetting> dialog(new TPresetScaleSetting(this));
  dialog->Model = m_Presets;
  dialog->Model.PresetIndex = m_Mode;
  dialog->Model.Shown = {m_Thread->GetXMin(), m_Thread->GetXMax(), m_Thread->GetYMin(), m_Thread->GetYMax()};
  dialog->adjustSize();
  dialog->move(QCursor::pos() - QPoint(dialog->width() / 2, dialog->height() / 2));
  const bool accepted = dialog->exec() == QDialog::Accepted;
  // The window may have been closed meanwhile, taking the dialog with it.
  if (!alive || !dialog) return;
  // Cancel leaves the presets and the scale shown as they were.
  if (accepted) m_Presets = dialog->Model;
  delete dialog;
  if (accepted) GotoPresetScaleBtnClick();
  m_Chart->setFocus();
}

// Overwrites the present mode's slot in memory; it reaches the file when SaveSession runs.
void TfrmRamanScp::SaveCurrentScaleClick() {
  m_Presets.SetSlot(m_Mode, {m_Thread->GetXMin(), m_Thread->GetXMax(), m_Thread->GetYMin(), m_Thread->GetYMax()});
}

// ---- cursor ------------------------------------------------------------------------------------------

void TfrmRamanScp::RebuildCursorMenu() {
  // The ticked entry is remembered by its text, since its action is deleted and made anew. Any &
  // is removed first, so a mnemonic mark doesn't spoil the comparison.
  QString checked;
  for (QAction* a : m_CursorMenu->actions())
    if (a->isChecked()) checked = a->text().remove('&');
  const QList<QAction*> actions = m_CursorMenu->actions();
  // Starts at 1 to keep the None entry made by BuildToolsRow. The loop walks a copy of the list,
  // because deleting an action also takes it out of the menu.
  for (int i = 1; i < actions.size(); ++i) delete actions[i];
  auto* group = new QActionGroup(m_CursorMenu);
  group->addAction(m_CursorMenu->actions().front());
  bool any = false;
  {
    TSeriesListLock lock(*m_SeriesList);
    for (const TSeriesInfo* s : m_SeriesList->Items()) {
      if ((s->Kind != TSeriesKind::skLive && s->Kind != TSeriesKind::skFile && s->Kind != TSeriesKind::skMergedLive) ||
          !s->Active)
        continue;
      QAction* a = m_CursorMenu->addAction(QString::fromStdString(s->Title));
      a->setCheckable(true);
      a->setData(s->Id);
      group->addAction(a);
      const int32_t id = s->Id;
      connect(a, &QAction::triggered, this, [this, id] { AssignCursor(id); });
      a->setChecked(a->text().remove('&') == checked);
      any |= a->isChecked();
    }
  }
  // If the line ticked before is gone or has a new title, None is ticked instead.
  if (!any) m_CursorMenu->actions().front()->setChecked(true);
}

// Looks the id up before using it, so -1 and the id of a line removed meanwhile both clear the
// cursor, the level line and the status text.
void TfrmRamanScp::AssignCursor(int32_t seriesId) {
  m_Status[1]->clear();
  bool exists = false;
  {
    TSeriesListLock lock(*m_SeriesList);
    exists = seriesId >= 0 && m_SeriesList->FindSeries(seriesId) != nullptr;
  }
  for (QAction* a : m_CursorMenu->actions()) a->setChecked(a->data().toInt() == (exists ? seriesId : -1));
  if (!exists) {
    m_CursorSeries = -1;
    m_Chart->SetCursor(std::nullopt);
    m_Chart->SetBaseLine(std::nullopt);
    return;
  }
  m_CursorSeries = seriesId;
  // A cursor already on the chart keeps its place when it moves to another line; otherwise it
  // starts in the middle, at 1500 for a shown range of 0..3000. The level starts at half the top
  // of the y axis and meets the line's height once CursorOKBtnClick has read it.
  const double x = m_Chart->CursorX().value_or((m_Shown.Min + m_Shown.Max) / 2);
  m_Chart->SetCursor(x);
  m_CursorX->setValue(x);
  SetLevel(m_Chart->YRange().Max / 2);
  UpdateCursorStatus();
}

void TfrmRamanScp::SetLevel(double y) { m_Chart->SetBaseLine(y); }

void TfrmRamanScp::CursorOKBtnClick() {
  if (m_CursorSeries < 0 || !m_Chart->CursorX()) return;
  const double x = m_CursorX->value();
  m_Chart->SetCursor(x);
  // The points are copied under the lock and the height is worked out after its release, which
  // keeps the time the list is locked short.
  std::vector<double> xs, ys;
  {
    TSeriesListLock lock(*m_SeriesList);
    if (const TSeriesInfo* s = m_SeriesList->FindSeries(m_CursorSeries)) {
      const int first = std::max(s->First, 0);
      // The used points start at First and number Count, so 10 and 5 copy points 10 to 14. The
      // sizes of both vectors limit the loop too, so a Count beyond the stored data can't read
      // past the end.
      for (int i = first; i < first + s->Count && i < int(s->X.size()) && i < int(s->Y.size()); ++i) {
        xs.push_back(s->X[size_t(i)]);
        ys.push_back(s->Y[size_t(i)]);
      }
    }
  }
  // If no height is found at x, the level line stays where it was, although the cursor has already
  // moved.
  if (const auto y = CursorHeightAt(xs, ys, x)) SetLevel(*y);
  UpdateCursorStatus();
}

void TfrmRamanScp::UpdateCursorStatus() {
  std::string title;
  {
    TSeriesListLock lock(*m_SeriesList);
    if (const TSeriesInfo* s = m_SeriesList->FindSeries(m_CursorSeries)) title = s->Title;
  }
  // snprintf cuts the text to 399 characters plus the terminator, so a long title can't overrun
  // the buffer. A series that is gone gives an empty title, and a missing cursor or level shows as
  // 0.
  char text[400];
  std::snprintf(text, sizeof text, "%s: Raman Shift: %7.2f [1/cm]; Scope: %7.2f [Counts] ", title.c_str(),
                m_Chart->CursorX().value_or(0), m_Chart->BaseLine().value_or(0));
  m_Status[1]->setText(QString::fromStdString(text));
}

QString TfrmRamanScp::StatusText() const { return m_Status[1]->text(); }

// ---- markers ------------------------------------------------------------------------------------------

void TfrmRamanScp::MarkerFromClick(TMarkerAction action) {
  AddMarkerAt(action, float(m_Chart->ValueAt(m_MouseDown).x()));
}

void TfrmRamanScp::AddMarkerAt(TMarkerAction action, double axisX) {
  Log("USER ACTION: ZEREZUDORU, MARKER CLICKED");
  // The window can be closed while the picker is open, so its members aren't touched until alive
  // has been tested. A negative id means there is no line to mark.
  QPointer<TfrmRamanScp> alive(this);
  const int32_t id = SpectrumWindowDialogs().PickSeries(this, *m_SeriesList);
  if (!alive || id < 0) return;
  const float x = float(axisX);
  if (action == TMarkerAction::Fwhm) {
    // Written as a negated test so that a NaN is refused along with shifts below zero.
    if (!(x >= 0)) return;
    TFwhmMarkerOptions o;
    o.ParentId = id;
    o.RamanAxis = true;
    o.StartX = x;
    o.LaserWavelength = m_Laser;
    m_SeriesList->AddFwhmMarker(o);
  } else {
    // A peak at the axis' zero is no peak; a valley may lie there.
    if (action == TMarkerAction::Peak ? !(x > 0) : !(x >= 0)) return;
    TPeakMarkerOptions o;
    o.ParentId = id;
    o.PeakMode = action == TMarkerAction::Peak;
    o.StartX = x;
    o.RamanAxis = true;
    o.LaserWavelength = m_Laser;
    m_SeriesList->AddPeakMarker(o);
  }
  Wake();
}

void TfrmRamanScp::ClearAllClick() {
  m_SeriesList->ClearMarkers();
  m_Chart->RequestPrune();
  Wake();
}

// ---- the legend's menu --------------------------------------------------------------------------------

void TfrmRamanScp::ShowLegendMenu(int32_t seriesId, QPoint globalPos) {
  // The menu's entries carry no id, so the line is remembered here until one is clicked. It may be
  // gone by then, so LineEditor1Click and LocateSpectrometer1Click look it up again.
  m_LegendSeries = seriesId;
  m_LegendMenu->popup(globalPos);
}

void TfrmRamanScp::LineInfo1Click() { Log("USER ACTION: ZEREZUDORU, LEGEND SPECTRUM INFO CLICKED"); }

void TfrmRamanScp::LineEditor1Click() {
  Log("USER ACTION: ZEREZUDORU, LEGEND LINE EDITOR CLICKED");
  const int32_t id = m_LegendSeries;
  int32_t colour = 0, deviceId = 0;
  {
    // The lock ends with this block. Held while the colour dialog is open, it could block the
    // chart thread until the user answers.
    TSeriesListLock lock(*m_SeriesList);
    const TSeriesInfo* s = m_SeriesList->FindSeries(id);
    if (s == nullptr) return;
    colour = s->Colour;
    // 0 marks a line without a live device, such as one read from a file; its new colour is then
    // not sent to the host.
    deviceId = s->IsLive() ? s->DeviceId : 0;
  }
  QPointer<TfrmRamanScp> alive(this);
  const std::optional<QColor> chosen = SeriesFormDialogs().ChooseColour(this, ColourOfWindowsValue(uint32_t(colour)));
  if (!alive || !chosen) return;
  colour = int32_t(WindowsValueOfColour(*chosen));
  m_SeriesList->SetColour(id, colour);
  // The device's colour follows, so the side panels and the other windows show it too.
  if (deviceId != 0) PostToHost(WM_PLUGIN_DEVICECOLOR, uintptr_t(deviceId), colour);
  Wake();
}

void TfrmRamanScp::RemoveLine1Click() {
  Log("USER ACTION: ZEREZUDORU, LEGEND REMOVE LINE CLICKED");
  m_SeriesList->RemoveSeries(m_LegendSeries);
  // The chart drops the line at its next frame, which the thread makes even when no spectrum comes.
  m_Chart->RequestPrune();
  RequestScale();
  // The cursor menu is built from the series list, so it is rebuilt after the line has left it.
  RebuildCursorMenu();
  if (m_SeriesAdm) m_SeriesAdm->RebuildFrames();
  Wake();
}

void TfrmRamanScp::LocateSpectrometer1Click() {
  Log("USER ACTION: ZEREZUDORU, LEGEND LOCATE SPECTROMETER CLICKED");
  int32_t deviceId = 0;
  {
    TSeriesListLock lock(*m_SeriesList);
    const TSeriesInfo* s = m_SeriesList->FindSeries(m_LegendSeries);
    if (s != nullptr && s->IsLive()) deviceId = s->DeviceId;
  }
  // Only a live line has a spectrometer; the series id is no device id.
  if (deviceId != 0) PostToHost(WM_PLUGIN_SELECTDEVICE, uintptr_t(deviceId), 0);
}

// ---- forms -----------------------------------------------------------------------------------------

void TfrmRamanScp::OpenSeriesBtnClick() {
  // The form is made at the first click and reused after that, so the other methods test
  // m_SeriesAdm before using it. Its host and list are set before it is first shown.
  if (!m_SeriesAdm) {
    m_SeriesAdm = new TSeriesAdmFrm(this);
    m_SeriesAdm->setWindowTitle(tr("Graph parameters of ") + windowTitle());
    m_SeriesAdm->Host = Host;
    m_SeriesAdm->SetSeriesList(m_SeriesList.get());
    connect(m_SeriesAdm, &TSeriesAdmFrm::ChartsUpdateNeeded, this, [this] {
      m_Chart->RequestPrune();
      RequestScale();
    });
  }
  m_SeriesAdm->show();
  m_SeriesAdm->raise();
}

void TfrmRamanScp::SavePeriodicallyBtnClick() {
  Log("USER ACTION: ZEREZUDORU, LIVE OUTPUT TO FILE CLICKED");
  m_PeriodicSave->show();
  m_PeriodicSave->raise();
}

// Opens the form and returns nothing; while it reports IsRunning, MeasurementArrived hands it the
// device behind an arriving measurement.
void TfrmRamanScp::CalibrateClick() { m_Calibration->Open(*this); }

void TfrmRamanScp::ScopeChartNameBtnClick() {
  QPointer<TfrmRamanScp> alive(this);
  const auto name = SpectrumWindowDialogs().InputText(this, tr("Change Page Name"), tr("Enter Name"), windowTitle());
  // With no name returned the caption stays. ChangeCaption also renames the parameter form if that
  // exists.
  if (alive && name) ChangeCaption(*name);
}

bool TfrmRamanScp::AskComments() {
  return AskSeriesComments(*m_SeriesList, Host ? Host->Devices() : nullptr, Host->Options(),
                           [this](const std::string& caption, std::span<char, 130> comment) {
                             return SpectrumWindowDialogs().EditComment(this, QString::fromStdString(caption),
                                                                        tr(kCommentInstruction), comment);
                           });
}

// ---- drops --------------------------------------------------------------------------------------------

void TfrmRamanScp::dragEnterEvent(QDragEnterEvent* event) {
  // Qt delivers the drop only if the drag was accepted on entering. Having URLs is enough here;
  // file types aren't checked at this point.
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void TfrmRamanScp::dropEvent(QDropEvent* event) {
  DropFiles(LocalFilesOf(*event->mimeData()));
  event->acceptProposedAction();
}

void RegisterRamanWindowClass() {
  // Must run before the host creates a window of this class through the registry. The factory
  // returns a bare pointer to a window without a parent, so its caller has to take charge of it.
  RegisterFormClass(kRamanFormClass, [](TPlugBase& host) -> TNorPlugInForm* { return new TfrmRamanScp(host); });
}

}  // namespace lumetra8::raman
