/*
 * Drives one thin-film window: live or opened spectra become plotted points and reflectances in
 * the window's record, a copy of which goes to the calculation thread. A measurement passes
 * through Reprocess, which plots it and fills the reflectances, and HandOver, which starts a turn
 * if none is in hand. ShowResults takes the outcome, adjusts the search range, ends the turn and
 * hands over a spectrum that came meanwhile. Two counters, one for the spectrum shown and one for
 * the spectrum handed over, tell whether a result still matches the screen. A device must be
 * selected before settings are read or spectra processed.
 */
#include "apps/thinfilm/ThinFilmMainForm.h"
#include "SharedSource/ChartPrinting.h"
#include "SharedSource/ChartAxes.h"

#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QClipboard>
#include <QGraphicsLayout>
#include <QGraphicsScene>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineSeries>
#include <QMenu>
#include <QPainter>
#include <QPrinter>
#include <QPushButton>
#include <QStyle>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <QValueAxis>

#include <QTabBar>

#include <algorithm>
#include <cstring>
#include <cmath>
#include <system_error>

#include "SharedSource/DebugLog.h"
#include "SharedSource/GuiHelpers.h"
#include "SharedSource/NumberText.h"
#include "SharedSource/QtText.h"
#include "SharedSource/QueuedWake.h"
#include "SharedSource/UserMessages.h"
#include "SharedSource/WallClock.h"
#include "SharedSource/Windows1252.h"
#include "SharedSource/XMLLib.h"
#include "SharedSource/spectrum/SpectrumConversions.h"
#include "apps/thinfilm/NkEditor.h"
#include "apps/thinfilm/ThinDialogs.h"
#include "apps/thinfilm/ThinMaterials.h"
#include "apps/thinfilm/ThinSettingsFrm.h"
#include "atomicfile/AtomicFile.h"
#include "files/SpectrumFileIO.h"
#include "files/SpectrumFileNames.h"
#include "host/ChannelButton.h"
#include "host/PlugBase.h"
#include "host/SessionFile.h"
#include "ini/IniFile.h"
#include "profile/UserProfile.h"
#include "spectrum/LiveOutput.h"
#include "spectrum/SeriesList.h"
#include "spectrum/OpenDialog.h"
#include "spectrum/window/ChartPictures.h"
#include "spectrum/window/PrintLayout.h"
#include "spectrum/window/SpectrumComments.h"
#include "spectrum/window/SpectrumFileNaming.h"

namespace lumetra8::thinfilm {

namespace {

// The mode numbers go to the series through SetMeasureMode and into the session file as
// DisplayMode, so a changed number would make saved sessions open in another mode.
constexpr int kScopeMode = 0;
constexpr int kReflectanceMode = 5;
constexpr int kMeasuringStatus = 1;

// Material file names go into rich-text labels, where a bare < or & would be read as markup.
QString Html(const std::string& s) { return Q(s).toHtmlEscaped(); }

void Log(const char* action) { WriteDebugLog(std::string("USER ACTION: ") + action); }

// "<IND x="120">" of the labels: what follows it starts a second column.
QString Row(const QString& name, const QString& value) {
  // Both parts are inserted as HTML, so a caller has to escape text from outside first, as
  // ShowLabels does with Html.
  return "<table cellspacing=\"0\" cellpadding=\"0\"><tr><td width=\"120\">" + name + "</td><td>: " + value +
         "</td></tr></table>";
}

// The html is joined on after both arg calls, so a percent sign followed by a digit inside it is
// not taken for a placeholder. Without a colour the label keeps its own.
QString Sized(int points, const QString& html, const char* colour = nullptr) {
  return QString("<span style=\"font-size:%1pt%2\">").arg(points).arg(colour ? QString(";color:") + colour : "") +
         html + "</span>";
}

// Relies on NewChart: one axis in each direction, both of them QValueAxis. The cast is not
// checked, and first() needs a list that is not empty.
QValueAxis* AxisOf(QChart* chart, Qt::Orientation orientation) {
  return static_cast<QValueAxis*>(chart->axes(orientation).first());
}

QChart* NewChart(const QString& xTitle, const QString& yTitle) {
  auto* chart = new QChart;
  chart->legend()->hide();
  auto* x = new QValueAxis;
  x->setTitleText(xTitle);
  auto* y = new QValueAxis;
  y->setTitleText(yTitle);
  chart->addAxis(x, Qt::AlignBottom);
  chart->addAxis(y, Qt::AlignLeft);
  SetAxisRange(x, 0, 1);
  SetAxisRange(y, 0, 1);
  FitTicksToPlotArea(chart);
  return chart;
}

QLineSeries* AddSeries(QChart* chart, const QColor& colour) {
  auto* series = new QLineSeries;
  QPen pen(colour);
  pen.setWidth(2);
  series->setPen(pen);
  // The series has to be in the chart before its axes are attached, because Qt attaches an axis
  // only to a series of the same chart.
  chart->addSeries(series);
  series->attachAxis(AxisOf(chart, Qt::Horizontal));
  series->attachAxis(AxisOf(chart, Qt::Vertical));
  return series;
}

// The view takes ownership of the chart, so the chart pointers kept in the window are valid just
// as long as their views.
QChartView* ViewOf(QChart* chart, const char* name) {
  auto* view = Named(new QChartView(chart), name);
  view->setRenderHint(QPainter::Antialiasing);
  return view;
}

// The axis range that holds the points, with a little room.
void FitAxes(QChart* chart, const QList<QPointF>& points, bool x, bool y) {
  // Without points the axes keep the range they had.
  if (points.isEmpty()) return;
  // Both ends start at the first point and not at zero, so that a range far from zero is not
  // stretched down to it.
  double x0 = points.front().x(), x1 = x0, y0 = points.front().y(), y1 = y0;
  for (const QPointF& p : points) {
    x0 = std::min(x0, p.x()), x1 = std::max(x1, p.x());
    y0 = std::min(y0, p.y()), y1 = std::max(y1, p.y());
  }
  // A single point, or points all at one x, would give an axis of no width; the former range stays
  // instead.
  if (x && x1 > x0) SetAxisRange(AxisOf(chart, Qt::Horizontal), x0, x1);
  if (y) {
    // A constant series gets room of its own size, so that the axis still has distinct labels.
    const double room = std::max({(y1 - y0) * 0.05, std::max(std::fabs(y0), std::fabs(y1)) * 0.05, 1e-3});
    // For example, y from 100 to 300 gives the candidates 10, 15 and 0.001, so the room is 15 and
    // the axis runs from 85 to 315. A series of zeros gets -0.001 to 0.001.
    SetAxisRange(AxisOf(chart, Qt::Vertical), y0 - room, y1 + room);
  }
}

std::filesystem::path ProgramMaterials() { return platform::ProgramResourceDir() / "materials"; }
// LoadMaterials and the nk editor are given both folders; the settings dialog gets the program's
// folder alone, next to the data folder.
std::filesystem::path UserMaterials() { return platform::SettingsDir() / "materials"; }

}  // namespace

// Build has to come first, because ApplyMode writes to the mode buttons and to the axis of the
// spectrum chart. No device is chosen here: until UpdateDeviceList or SelectChannel does so,
// m_Selected is empty and the methods that need a device return early.
TThinFilmFrm::TThinFilmFrm(TPlugBase& host) : TNorPlugInForm(&host), m_Record(std::make_unique<thinvaluestype>()) {
  setObjectName("ThinFilmFrm");
  setWindowTitle("ThinFilmFrm");
  Build();
  m_Settings = new TThinfilmSettingsFrm(this);
  m_Editor = new Tnkeditform(this);
  m_Editor->SetFolders(ProgramMaterials(), UserMaterials());
  m_SeriesList = std::make_unique<TSeriesList>(Host->Devices());
  ApplyMode(kScopeMode);
  // The thread only wakes the window; the result waits in the thread's mailbox. The thread is joined
  // before the window goes (FormClose, the destructor).
  m_Calc = std::make_unique<TThinCalc>(QueuedWake(this, [this] { ShowResults(); }));
}

TThinFilmFrm::~TThinFilmFrm() {
  // Covers a window that is destroyed without FormClose; after FormClose this second Stop does
  // nothing.
  if (m_Calc) m_Calc->Stop();
}

void TThinFilmFrm::Build() {
  auto* layout = new QVBoxLayout(this);
  m_Ribbon = Named(new QTabWidget, "q");
  // With a vertical policy of Maximum the ribbon grows no taller than its contents ask for, and
  // the spare height goes to the body, which is added with stretch 1.
  m_Ribbon->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
  BuildHomeTab();
  m_Ribbon->addTab(new QWidget, tr("Settings"));
  m_Ribbon->addTab(new QWidget, tr("View"));
  BuildGraphTab();
  layout->addWidget(m_Ribbon);

  m_DataTitle = Named(new QLabel, "DataTitle");
  m_DataTitle->setTextFormat(Qt::RichText);
  m_DataTitle->setAlignment(Qt::AlignCenter);
  m_DataTitle->setText("<P align=\"center\"><B>" + tr("Selected Device") + "</B></P>");
  layout->addWidget(m_DataTitle);

  auto* body = new QHBoxLayout;
  auto* left = new QVBoxLayout;
  BuildValuesGroup(left);
  BuildPropertiesGroup(left);
  body->addLayout(left);
  BuildChartPanels(body);
  layout->addLayout(body, 1);
  // Has to follow BuildChartPanels, which creates the view. The spectrum chart is the export chart
  // until a menu item picks another.
  m_ExportChart = m_Chart1View;
}

void TThinFilmFrm::BuildHomeTab() {
  auto* home = new QWidget;
  auto* homeLayout = new QHBoxLayout(home);
  const auto button = [](const char* name, const QString& text) { return Named(new QPushButton(text), name); };
  m_StartStop = button("StartStopBtn", tr("Start"));
  m_StartStop->setToolTip(tr("Start/Stop the Thin Film Application"));
  m_StartStop->setIcon(style()->standardIcon(QStyle::SP_MediaPlay));
  // Enabled by MeasStatusChanged once the device measures, and disabled again when it stops.
  m_StartStop->setEnabled(false);
  connect(m_StartStop, &QPushButton::clicked, this, &TThinFilmFrm::StartStopBtnClick);
  m_FollowMain = Named(new QCheckBox(tr("follow main")), "FollowMain");
  // While this is checked, the window starts by itself when measuring begins. LoadSession may
  // replace the default with the saved choice.
  m_FollowMain->setChecked(true);
  auto* settings = button("SettingsButton", tr("Settings"));
  connect(settings, &QPushButton::clicked, this, &TThinFilmFrm::SettingsButtonClick);
  m_Channel = new TChannelButton("ChannelBtn");
  connect(m_Channel, &TChannelButton::ChannelChosen, this, &TThinFilmFrm::SelectChannel);
  m_ScopeMode = button("ScopeModeBtn", tr("Scope"));
  m_ReflectanceMode = button("ReflectanceModeBtn", tr("Reflectance"));
  // A click first toggles the button itself; ApplyMode then sets both buttons from the mode, so
  // clicking the active one leaves it pressed.
  for (QPushButton* b : {m_ScopeMode, m_ReflectanceMode}) b->setCheckable(true);
  m_ScopeMode->setProperty("Tag", kScopeMode);
  m_ReflectanceMode->setProperty("Tag", kReflectanceMode);
  connect(m_ScopeMode, &QPushButton::clicked, this, &TThinFilmFrm::ScopeModeBtnClick);
  connect(m_ReflectanceMode, &QPushButton::clicked, this, &TThinFilmFrm::ReflectanceModeBtnClick);
  auto* nk = button("NKFilesEdt", tr("Edit/View"));
  connect(nk, &QPushButton::clicked, this, &TThinFilmFrm::NKFilesEdtClick);
  auto* open = button("OpenBtn", tr("Open"));
  connect(open, &QPushButton::clicked, this, &TThinFilmFrm::OpenBtnClick);
  auto* save = button("SaveBtn", tr("Save"));
  connect(save, &QPushButton::clicked, this, &TThinFilmFrm::SaveBtnClick);
  const auto group = [&](const QString& title, std::initializer_list<QWidget*> widgets) {
    auto* box = new QGroupBox(title);
    auto* l = new QHBoxLayout(box);
    for (QWidget* w : widgets) l->addWidget(w);
    homeLayout->addWidget(box);
  };
  group(tr("Home"), {m_StartStop, m_FollowMain});
  group(tr("Settings"), {settings, m_Channel});
  group(tr("Mode"), {m_ScopeMode, m_ReflectanceMode});
  group(tr("nk files"), {nk});
  group(tr("Spectral Data"), {open, save});
  homeLayout->addStretch(1);
  m_Ribbon->addTab(home, tr("Home"));
}

void TThinFilmFrm::BuildGraphTab() {
  const auto button = [](const char* name, const QString& text) { return Named(new QPushButton(text), name); };
  auto* graph = new QWidget;
  auto* graphLayout = new QHBoxLayout(graph);
  // One export menu a chart: the button that opens it says which chart it acts on.
  const char* formats[] = {"Windows Bitmap (*.bmp)", "Compressed bitmap (*.jpg)", "Portable Network Graphics  (*.png)",
                           "Acrobat Reader (*.pdf)"};
  const auto exportButton = [&](const char* name, const char* menuName, QChartView** chart) {
    auto* b = Named(new QToolButton, name);
    b->setText(tr("Export"));
    b->setPopupMode(QToolButton::InstantPopup);
    auto* menu = Named(new QMenu(b), menuName);
    // The tags 1 to 4 are what ExportGraph casts to TPictureFormat, so the order of the names
    // above has to follow that enumeration.
    for (int tag = 1; tag <= 4; ++tag) {
      QAction* item = menu->addAction(tr(formats[tag - 1]));
      item->setData(tag);
      // Captured by value, because the parameter and the loop variable are gone when the item is
      // chosen. The pointer leads to a member of the window, and the connection ends with the
      // window.
      connect(item, &QAction::triggered, this, [this, chart, tag] { ExportMenuClick(chart, tag); });
    }
    b->setMenu(menu);
    return b;
  };
  auto* timeBox = new QGroupBox(tr("Time Series Chart"));
  auto* tl = new QHBoxLayout(timeBox);
  tl->addWidget(exportButton("ExportTime", "ExportTimeMenu", &m_TimeView));
  auto* copyTime = button("CopyTime", tr("Copy"));
  connect(copyTime, &QPushButton::clicked, this, &TThinFilmFrm::CopyTimeClick);
  auto* printTime = button("PrintTime", tr("Print"));
  connect(printTime, &QPushButton::clicked, this, &TThinFilmFrm::PrintTimeClick);
  tl->addWidget(copyTime);
  tl->addWidget(printTime);
  auto* specBox = new QGroupBox(tr("Spectrum Chart"));
  auto* sl = new QHBoxLayout(specBox);
  sl->addWidget(exportButton("ExportSpec", "ExportGraphMenu", &m_Chart1View));
  auto* copySpec = button("CopySpec", tr("Copy"));
  connect(copySpec, &QPushButton::clicked, this, &TThinFilmFrm::CopySpecClick);
  auto* printSpec = button("PrintSpec", tr("Print"));
  connect(printSpec, &QPushButton::clicked, this, &TThinFilmFrm::PrintSpecClick);
  auto* ascii = button("ASCIISpec", tr("ASCII"));
  connect(ascii, &QPushButton::clicked, this, &TThinFilmFrm::ASCIISpecClick);
  sl->addWidget(copySpec);
  sl->addWidget(printSpec);
  sl->addWidget(ascii);
  graphLayout->addWidget(timeBox);
  graphLayout->addWidget(specBox);
  graphLayout->addStretch(1);
  m_Ribbon->addTab(graph, tr("Graph"));
}

// The chart a menu item exports is looked up when it is chosen: the menus are made before the charts.
void TThinFilmFrm::ExportMenuClick(QChartView* const* chart, int tag) {
  m_ExportChart = *chart;
  ExportGraph(m_ExportChart, tag);
}

void TThinFilmFrm::BuildValuesGroup(QBoxLayout* left) {
  auto* values = Named(new QGroupBox(tr("Values")), "StartPanel");
  auto* vl = new QGridLayout(values);
  const auto label = [](const char* name, const QString& text = {}) {
    auto* l = Named(new QLabel(text), name);
    // Set explicitly, so that the markup built by Sized is read as HTML without relying on Qt's
    // guess from the text.
    l->setTextFormat(Qt::RichText);
    return l;
  };
  // Nothing has been calculated yet: no number that could be taken for a thickness.
  m_Thickness = label("Thickness", Sized(14, tr("N.A.")));
  m_FitQual = label("FITQual", Sized(14, tr("N.A.")));
  vl->addWidget(label("HTMLabel2", tr("Thickness")), 0, 0);
  vl->addWidget(m_Thickness, 0, 1);
  vl->addWidget(label("HTMLabel3", tr("Fit Quality")), 1, 0);
  vl->addWidget(m_FitQual, 1, 1);
  left->addWidget(values);
}

void TThinFilmFrm::BuildPropertiesGroup(QBoxLayout* left) {
  const auto button = [](const char* name, const QString& text) { return Named(new QPushButton(text), name); };
  const auto label = [](const char* name, const QString& text = {}) {
    auto* l = Named(new QLabel(text), name);
    l->setTextFormat(Qt::RichText);
    return l;
  };
  auto* props = Named(new QGroupBox(tr("Properties")), "AdvPanel2");
  auto* pl = new QVBoxLayout(props);
  auto* valueRow = new QHBoxLayout;
  m_HtmVal = label("HTMVal", tr("Value:"));
  m_Varspreid = label("Varspreid", Sized(10, "0.00"));
  valueRow->addWidget(m_HtmVal);
  valueRow->addWidget(m_Varspreid, 1);
  pl->addLayout(valueRow);
  m_Coating = label("HTMCoating");
  m_Substrate = label("HTMSubstrate");
  m_Reference = label("HTMReference");
  m_TickRange = label("HTMTickrange");
  m_Model = label("HTMModel");
  m_Wavel = label("HTMWavel");
  for (QLabel* l : {m_Coating, m_Substrate, m_Reference, m_TickRange, m_Model, m_Wavel}) pl->addWidget(l);
  m_HtmVariance = label("HTMVariance", tr("Variance Graph"));
  pl->addWidget(m_HtmVariance);
  // Shows the fit quality at each scanned thickness. ShowResults fills it after a match, even
  // while it is hidden.
  m_Chart2 = NewChart(tr("Thickness [nm]"), tr("Fit Quality"));
  m_Series1 = AddSeries(m_Chart2, QColor(0x80, 0, 0));
  m_Chart2View = ViewOf(m_Chart2, "Chart2");
  m_Chart2View->setMinimumHeight(180);
  // Hidden until the user asks for it with ShowBtnClick. ShowLabels hides it again for the FFT
  // model, and ShowResults does so after a run without a match.
  m_Chart2View->hide();
  pl->addWidget(m_Chart2View);
  auto* buttons = new QHBoxLayout;
  m_Narrow = button("NarrowBtn", tr("Narrow"));
  m_Wide = button("WideBtn", tr("Wide"));
  m_Show = button("ShowBtn", tr("Show"));
  connect(m_Narrow, &QPushButton::clicked, this, &TThinFilmFrm::NarrowBtnClick);
  connect(m_Wide, &QPushButton::clicked, this, &TThinFilmFrm::WideBtnClick);
  connect(m_Show, &QPushButton::clicked, this, &TThinFilmFrm::ShowBtnClick);
  for (QPushButton* b : {m_Narrow, m_Wide, m_Show}) buttons->addWidget(b);
  pl->addLayout(buttons);
  pl->addStretch(1);
  left->addWidget(props, 1);
}

void TThinFilmFrm::BuildChartPanels(QBoxLayout* body) {
  auto* right = new QVBoxLayout;
  auto* spectrum = Named(new QGroupBox(tr("Thinfilm spectrum")), "AdvPanel1");
  auto* spl = new QVBoxLayout(spectrum);
  m_Chart1 = NewChart(tr("Wavelength [nm]"), QString());
  m_Measured = AddSeries(m_Chart1, QColor(0, 0, 0xC0));
  m_Measured->setName(tr("Measured"));
  m_Series2 = AddSeries(m_Chart1, QColor(0xE0, 0x20, 0x20));
  m_Series2->setName(tr("Model"));
  // NewChart hides the legend. This chart has two lines to tell apart, so it is shown again and
  // both series carry names.
  m_Chart1->legend()->show();
  m_Chart1View = ViewOf(m_Chart1, "Chart1");
  m_Chart1View->setMinimumSize(420, 260);
  spl->addWidget(m_Chart1View);
  right->addWidget(spectrum, 2);
  m_TimePanel = Named(new QGroupBox(tr("Thinfilm time series")), "TimePanel");
  auto* tpl = new QVBoxLayout(m_TimePanel);
  m_TimeChart = NewChart(tr("Seconds"), tr("Thickness[nm]"));
  m_FastLine = AddSeries(m_TimeChart, QColor(0, 0x80, 0));
  m_TimeView = ViewOf(m_TimeChart, "TimeChart");
  m_TimeView->setMinimumHeight(180);
  tpl->addWidget(m_TimeView);
  right->addWidget(m_TimePanel, 1);
  // Stays hidden until ApplyRecordSettings finds recording enabled.
  m_TimePanel->hide();
  body->addLayout(right, 1);
}

std::filesystem::path TThinFilmFrm::DataFolder() const {
  const QString folder = GetDefaultPath();
  // Without a default path of its own the window uses the program's settings folder. u8path reads
  // the text as UTF-8 whatever the platform's narrow encoding is.
  return folder.isEmpty() ? platform::SettingsDir() : std::filesystem::u8path(S(folder));
}

// The file depends on the serial number, so m_Serial has to be that of the new device before
// ReadSettings or SaveSession asks for the path.
std::filesystem::path TThinFilmFrm::SettingsPath() const { return SettingsFilePath(DataFolder(), m_Serial); }

// ---- Devices ------------------------------------------------------------------------------------

void TThinFilmFrm::UpdateDeviceList() {
  // The selection is cleared first, so that an empty device list leaves none. m_Serial is kept and
  // passed to Refill, so the device last used is still known after it has gone.
  m_SelectedId = 0;
  m_Selected.reset();
  const TDevicePtr chosen = m_Channel->Refill(Host->Devices(), m_Serial);
  if (!chosen) return;
  m_Serial = chosen->Serial();
  m_Selected = chosen;
  m_SelectedId = chosen->Id();
  BindSettingsDialog();
  {
    // The lock spans the clean-up, the search and the adding, so that the list cannot change
    // between finding no series and adding one.
    TSeriesListLock lock(*m_SeriesList);
    m_SeriesList->RemoveVanishedDevices();
    if (m_SeriesList->FindLiveSeries(m_SelectedId) == nullptr) {
      // -1 means that the window has added no series yet. Otherwise its former one goes before
      // AddLiveSeries overwrites the id that leads to it.
      if (m_LiveId != -1) m_SeriesList->RemoveSeries(m_LiveId);
      AddLiveSeries();
    }
  }
  ShowDataTitle();
  // Comes last, because it needs the new device and serial number and colours the series whose id
  // was just set.
  ReadSettings();
}

// The caller holds the series list lock, has set m_Selected and m_SelectedId, and has removed the
// former series, whose id is overwritten here.
void TThinFilmFrm::AddLiveSeries() {
  PlugSpectrumType spectrum;
  m_Selected->GetSpectrum(spectrum);
  TLiveSeriesOptions options;
  options.DeviceId = m_SelectedId;
  options.MeasureMode = m_Mode;
  m_LiveId = m_SeriesList->AddLiveSeries(spectrum, options);
}

void TThinFilmFrm::ShowDataTitle() {
  if (!m_Selected) return;
  m_DataTitle->setText(LiveDataTitle(m_Selected->FriendlyName()));
}

void TThinFilmFrm::SelectChannel(int32_t deviceId) {
  Log("CHANNEL SELECTED");
  TDevices* devices = Host->Devices();
  const TDevicePtr device = devices ? devices->FindById(deviceId) : nullptr;
  // The device may have gone since the menu was filled; the selection then stays as it was.
  if (!device) return;
  m_Channel->CheckOnly(deviceId);
  m_Selected = device;
  m_SelectedId = deviceId;
  m_Serial = device->Serial();
  BindSettingsDialog();
  {
    TSeriesListLock lock(*m_SeriesList);
    // Unlike UpdateDeviceList, this replaces the live series even when the same device is chosen
    // again.
    if (m_LiveId != -1) m_SeriesList->RemoveSeries(m_LiveId);
    AddLiveSeries();
  }
  ReadSettings();
  ShowDataTitle();
}

// Repeated before each opening of the dialog, so that it gets the pixel range and wavelengths of
// the spectrum as they are by then.
void TThinFilmFrm::BindSettingsDialog() {
  if (!m_Selected) return;
  PlugSpectrumType spectrum;
  m_Selected->GetSpectrum(spectrum);
  m_Settings->SetDevice(m_Serial, m_Selected->FriendlyName(), spectrum);
  m_Settings->SetFolders(DataFolder(), ProgramMaterials());
}

void TThinFilmFrm::DeviceAppearanceChanged() {
  if (!m_Selected) return;
  TDevices* devices = Host->Devices();
  if (devices == nullptr) return;
  // The devices are locked just long enough to read the colour and released before the series list
  // is touched, so this method does not hold that lock while it waits for another.
  devices->Lock();
  const int32_t colour = m_Selected->LineColor();
  devices->Unlock();
  m_SeriesList->SetColour(m_LiveId, colour);
  QPen pen = m_Measured->pen();
  pen.setColor(ColourOfWindowsValue(uint32_t(colour)));
  m_Measured->setPen(pen);
}

// ---- Settings -----------------------------------------------------------------------------------

void TThinFilmFrm::ReadSettings() {
  if (!m_Selected) return;
  PlugSpectrumType spectrum;
  m_Selected->GetSpectrum(spectrum);
  // The serial number and the pixel range of the current spectrum are handed along as defaults for
  // reading the file.
  const TSettingsDefaults defaults{m_Serial, spectrum.MeasConfig.m_StartPixel, spectrum.MeasConfig.m_StopPixel,
                                   ProgramMaterials()};
  const TThinFilmSettings s = ReadWindowSettings(platform::ini::IniFile::Load(SettingsPath()), defaults);
  // Has to come before LoadMaterials, which takes the three material file names out of the record.
  ApplyToRecord(s, *m_Record);
  LoadMaterials();
  thinvaluestype& r = *m_Record;
  const int last = spectrum.MeasConfig.m_StopPixel;
  // A stop pixel of 0 means that the spectrum has no pixel range yet. The wavelengths and all that
  // is worked out from them then stay as they are until the settings are read again.
  if (last != 0) {
    // Pixels from kMaxPixels on have no place in the record's table and are skipped. Within that
    // limit a pixel beyond the spectrum's own wavelengths gets 0, so no value of the device before
    // stays behind: start 10, stop 20 and 16 wavelengths set pixels 16 to 20 to 0.
    for (int p = spectrum.MeasConfig.m_StartPixel; p <= last && p < kMaxPixels; ++p)
      r.wavelength[size_t(p)] = size_t(p) < spectrum.Wavelength.size() ? spectrum.Wavelength[size_t(p)] : 0;
    // These two work on the record, so they follow the materials and the wavelengths. PlotSpectrum
    // later scales the measured values with zero_refl.
    ReferenceReflectance(r);
    MeanCoatingIndex(r);
    DeviceAppearanceChanged();
  }
  ShowLabels(s);
  ApplyRecordSettings(s);
  // Until this is set, MeasStatusChanged does not start the window by itself, because there would
  // be no settings to calculate with.
  m_SettingsRead = true;
}

void TThinFilmFrm::LoadMaterials() {
  thinvaluestype& r = *m_Record;
  // LoadMaterial also fills an nk file record, which the window does not need; it is overwritten
  // from slot to slot and dropped at the end.
  TNkFile editorRecord;
  const std::pair<std::string*, TMaterialSlot> materials[] = {{&r.coatfile, TMaterialSlot::Coating},
                                                              {&r.substfile, TMaterialSlot::Substrate},
                                                              {&r.reffile, TMaterialSlot::Reference}};
  for (const auto& [file, slot] : materials) {
    const std::filesystem::path path = ResolveMaterialPath(*file, UserMaterials(), ProgramMaterials());
    const TFileResult loaded = LoadMaterial(r, path, slot, editorRecord);
    // A file that cannot be loaded is reported, and the remaining materials are still tried.
    if (!loaded) ShowUserMessage(loaded.Message);
  }
}

void TThinFilmFrm::ShowLabels(const TThinFilmSettings& s) {
  // File names and ranges are shown from the record, which is what gets calculated, while the
  // model is taken from the settings passed in. The text is not refreshed when the Narrow and Wide
  // buttons change the range.
  const thinvaluestype& r = *m_Record;
  m_Coating->setText(Row(tr("Coating"), Html(MaterialFileName(r.coatfile))));
  m_Substrate->setText(Row(tr("Substrate"), Html(MaterialFileName(r.substfile))));
  m_Reference->setText(Row(tr("Reference"), Html(MaterialFileName(r.reffile))));
  // Any model number other than 0 counts as the FFT model.
  const bool fft = s.model != 0;
  m_Model->setText(Row(tr("Calculation model"), fft ? tr("FFT Model") : tr("Match Spectrum")));
  m_TickRange->setText(Row(tr("Thickness range"), QString("%1 to %2 nm").arg(r.search_start).arg(r.search_stop)));
  // A fit pixel beyond the table is shown as 0 and not read.
  const auto lambda = [&r](int p) { return p < kMaxPixels ? r.wavelength[size_t(p)] : 0.0; };
  const char sep = UserDecimalSeparator();
  m_Wavel->setText(Row(tr("Fit wavel. range"), Q(FormatFixed(lambda(r.startfitpix), 1, sep)) + " to " +
                                                   Q(FormatFixed(lambda(r.stopfitpix), 1, sep))));
  // The variance graph and the narrowing and widening belong to matching over a range of
  // thicknesses, so they disappear with the FFT model.
  for (QWidget* w : std::initializer_list<QWidget*>{m_HtmVariance, m_Show, m_Narrow, m_Wide, m_HtmVal, m_Varspreid})
    w->setVisible(!fft);
  // Leaving the FFT model does not bring the chart back; that is left to the Show button.
  if (fft) m_Chart2View->hide();
}

void TThinFilmFrm::ApplyRecordSettings(const TThinFilmSettings& s) {
  // From here on the recording methods work with this copy, and a change in the settings file has
  // no effect on them until ReadSettings runs again.
  m_Rec = s;
  if (!s.enablerecording) {
    m_TimePanel->hide();
    return;
  }
  m_TimePanel->show();
  QValueAxis* x = AxisOf(m_TimeChart, Qt::Horizontal);
  QValueAxis* y = AxisOf(m_TimeChart, Qt::Vertical);
  y->setTitleText(s.rec_para < 1 ? tr("Thickness[nm]") : tr("Fit Quality"));
  const QString units[] = {tr("Seconds"), tr("Minutes"), tr("Hours")};
  x->setTitleText(s.xaxisauto < 1 ? units[0] : units[std::clamp(s.xtimeunit, 0, 2)]);
  if (s.xaxisauto >= 1) SetAxisRange(x, 0, s.xduration);
  // Just for a fixed y axis; an automatic one is fitted to the points by UpdateTimeSeries.
  if (s.yaxisauto >= 1) SetAxisRange(y, s.yaxismin, s.yaxismax);
}

void TThinFilmFrm::SettingsButtonClick() {
  Log("SETTINGS CLICKED");
  TDevices* devices = Host->Devices();
  if (devices == nullptr || devices->Count() == 0 || !m_Selected) return;
  BindSettingsDialog();
  // The dialog runs its own event loop, in which the window can be closed and deleted. The pointer
  // then turns null, and no member may be touched any more.
  QPointer<TThinFilmFrm> self(this);
  m_Settings->exec();
  if (!self) return;
  // The settings are read back from the file whichever way the dialog was closed, as the outcome
  // of exec is not looked at.
  ReadSettings();
  // The spectrum on screen is worked out anew, because a changed reference alters its
  // reflectances; HandOver then calculates it with the new settings.
  Reprocess();
  HandOver();
}

void TThinFilmFrm::NKFilesEdtClick() {
  QPointer<TThinFilmFrm> self(this);
  m_Editor->exec();
}

// ---- Spectra ------------------------------------------------------------------------------------

void TThinFilmFrm::ApplyMode(int mode) {
  // Changes the mode, the buttons and the axis, but not the points already drawn: they stay until
  // the next spectrum is plotted.
  m_Mode = mode;
  m_ScopeMode->setChecked(mode == kScopeMode);
  m_ReflectanceMode->setChecked(mode == kReflectanceMode);
  QValueAxis* y = AxisOf(m_Chart1, Qt::Vertical);
  if (mode == kReflectanceMode) {
    y->setTitleText(tr("Reflectance [100%]"));
    // The y range is fixed for each mode, and PlotSpectrum fits the x axis alone, so the curve
    // does not jump in height from one spectrum to the next.
    SetAxisRange(y, -5, 105);
  } else {
    y->setTitleText(tr("Scope / ADC Counts []"));
    SetAxisRange(y, -200, 70000);
  }
}

void TThinFilmFrm::ScopeModeBtnClick() { ApplyMode(kScopeMode); }
void TThinFilmFrm::ReflectanceModeBtnClick() { ApplyMode(kReflectanceMode); }

// Draws the series and, in reflectance mode, fills meas_refl in the record, which is what HandOver
// passes to the fit. The callers hold the series list lock while the reference is in use.
void TThinFilmFrm::PlotSpectrum(TSeriesInfo& series) {
  QList<QPointF> points;
  thinvaluestype& r = *m_Record;
  // The last pixel is bounded by the series' own range and by the shorter of the two tables. First
  // 10 and Count 100 with 80 x values and 90 y values give min(109, 79) = 79. An empty table gives
  // -1, so nothing is drawn.
  const int last = std::min<int>(series.First + series.Count - 1, int(std::min(series.X.size(), series.Y.size())) - 1);
  for (int p = series.First; p <= last; ++p) {
    double y = series.Y[size_t(p)];
    if (m_Mode == kReflectanceMode && p < kMaxPixels) {
      // The measured value is a percentage of the reference, and zero_refl is the reference's own
      // reflectance in percent: 50 with a reference of 40 becomes 50 * 40 / 100 = 20. Pixels from
      // kMaxPixels on have no table entry and are drawn unscaled.
      y = y * r.zero_refl[size_t(p)] / 100;
      r.meas_refl[size_t(p)] = y;
    }
    points.append(QPointF(series.X[size_t(p)], y));
  }
  m_Measured->replace(points);
  FitAxes(m_Chart1, points, true, false);
  // Numbers the spectra shown. HandOver notes the number it passed on, and ShowResults compares
  // the two to see whether another spectrum has been shown since.
  ++m_ShownSpectrum;
}

void TThinFilmFrm::Reprocess() {
  if (!m_Selected) return;
  // Held to the end, because series points into the list and is still used for plotting.
  TSeriesListLock lock(*m_SeriesList);
  TSeriesInfo* series = m_SeriesList->FindLiveSeries(m_SelectedId);
  if (series == nullptr) return;
  m_Selected->GetSpectrum(series->Spectrum);
  // Set before processing, since the mode may have changed since the spectrum before.
  series->SetMeasureMode(m_Mode);
  series->ProcessSpectrum();
  PlotSpectrum(*series);
  // A live spectrum has replaced any opened one, so from now on results are shown as they come.
  m_ShownFromFile = false;
}

// Starts a calculation of the record as it stands. In scope mode PlotSpectrum fills no
// reflectances, so there is nothing new to fit and no turn is started.
void TThinFilmFrm::HandOver() {
  // While busy the spectrum waits: ShowResults hands over the one shown once the thread is free.
  if (m_Mode != kReflectanceMode || !m_Selected || m_Calc->Busy()) return;
  // The number is noted only if the record was really copied. Otherwise the two numbers stay
  // different, and the spectrum still counts as waiting.
  if (m_Calc->LoadRecord(*m_Record, m_Selected->FriendlyName(), m_Serial)) m_HandedSpectrum = m_ShownSpectrum;
}

void TThinFilmFrm::MeasurementArrived(int32_t deviceId, int32_t /*status*/) {
  if (!m_Selected || deviceId != m_SelectedId || !m_Running) return;
  // Reprocess has to come first: it fills the reflectances that HandOver copies.
  Reprocess();
  HandOver();
}

// Removes what is shown of the last result, so that it is not taken for the new spectrum's. Until
// the next result ASCIISpecClick writes no report and NarrowBtnClick uses the record's own
// thickness. The time series keeps its points.
void TThinFilmFrm::ForgetResult() {
  m_LastResult.reset();
  m_Series2->clear();
  m_Series1->clear();
  m_Thickness->setText(Sized(14, tr("N.A.")));
  m_FitQual->setText(Sized(14, tr("N.A.")));
}

// ---- Results ------------------------------------------------------------------------------------

void TThinFilmFrm::ShowResults() {
  // Taking the result empties the mailbox, but the turn lasts until Finish. A wake that finds
  // nothing ends here.
  std::optional<TThinResult> result = m_Calc->TakeResult();
  if (!result) return;
  // A spectrum opened from a file replaced the one calculated: this result is none of the shown
  // spectrum's, so it is not shown, recorded or reported, and does not move the search range. (Live
  // spectra replace each other faster than a fit may take; their results are shown as they come.)
  if (m_ShownFromFile && m_HandedSpectrum != m_ShownSpectrum) {
    // The turn has to end before HandOver, which does nothing while the thread is busy; the opened
    // spectrum is then calculated at last.
    m_Calc->Finish();
    HandOver();
    return;
  }
  const thinvaluestype& r = *result->Record;
  // A run without a result leaves the thread's record as the run before left it: none of its values
  // belong to this spectrum.
  const bool has = result->HasResult;
  // Left empty without a result, so that the replace below removes the curve of the run before.
  QList<QPointF> model;
  if (has)
    for (int p = r.startfitpix; p <= r.stopfitpix && p < kMaxPixels; ++p)
      model.append(QPointF(r.wavelength[size_t(p)], r.model_refl[size_t(p)]));
  m_Series2->replace(model);
  // The change goes into the window's record because the next LoadRecord copies the settings from
  // there; a change to the thread's record would be overwritten. It has to be made before the
  // HandOver at the end, so that the waiting spectrum is already fitted in the new range.
  if (result->Change == TSearchChange::Narrow) NarrowSearch(*m_Record, r.thickness);
  if (result->Change == TSearchChange::Wide) WideSearch(*m_Record);
  // After an automatic widening the window keeps the thread's history.
  m_Record->fit_history = r.fit_history;
  if (result->MatchDone) {
    QList<QPointF> scanned;
    if (has)
      for (const auto& [d, q] : result->Scanned) scanned.append(QPointF(d, q));
    m_Series1->replace(scanned);
    FitAxes(m_Chart2, scanned, true, true);
    m_Varspreid->setText(Sized(10, Q(FormatFixed(r.spread, 6, UserDecimalSeparator()))));
  } else {
    // No scan was made, so there is no variance curve to show. The button caption is put back
    // along with the chart.
    m_Chart2View->hide();
    m_Show->setText(tr("Show"));
  }
  const char sep = UserDecimalSeparator();
  if (has) {
    m_Thickness->setText(Sized(14, Q(FormatFixed(r.thickness, 1, sep)) + " nm"));
    // A value above fitwarning is shown in dark red, one at or below it in dark green: the larger
    // the number, the worse the fit.
    m_FitQual->setText(
        Sized(14, Q(FormatFixed(r.fitquality, 6, sep)) + " ", r.fitquality > r.fitwarning ? "#800000" : "#008000"));
  } else {
    m_Thickness->setText(Sized(14, tr("N.A.")));
    m_FitQual->setText(Sized(14, tr("N.A.")));
  }
  // Kept for the time series, the report and the Narrow button. It is stored before the messages,
  // which are read from the stored copy.
  m_LastResult = std::move(result);
  QPointer<TThinFilmFrm> self(this);
  // The turn is still in hand while messages are open, so no further result can arrive on top of
  // them. If the window went away meanwhile, nothing of it is touched, not even Finish.
  if (!TellMessages(m_LastResult->Messages, has) || !self) return;
  m_Calc->Finish();
  // Reads m_LastResult, so it has to follow the assignment above.
  UpdateTimeSeries();
  // The spectrum shown now came while this one was calculated: it is calculated next, so that the last
  // spectrum shown always gets its own result.
  if (m_HandedSpectrum != m_ShownSpectrum) HandOver();
}

// Returns false just when the window was deleted while a message was open; the caller must then
// leave at once. A failure that is held back still returns true, so that the turn is ended.
bool TThinFilmFrm::TellMessages(const std::vector<std::string>& messages, bool hasResult) {
  // With a result this text stays empty. It is still passed to Due, so that the same failure
  // counts as new if it comes back later.
  std::string failure;
  if (!hasResult)
    for (const std::string& m : messages) failure += m + "\n";
  // Live spectra fail alike many times a second: a failure is told when it first appears, and again
  // only after a result or a different failure. A result's own messages are told every time.
  if (!m_ToldFailure.Due(failure) && !hasResult) return true;
  // Reached once for a failure and not with every spectrum, so a run of failed fits does not fill
  // the log.
  if (!hasResult) WriteDebugLog("Thinfilm: no thickness: " + failure);
  QPointer<TThinFilmFrm> self(this);
  for (const std::string& message : messages) {
    ShowUserMessage(message);
    // The list belongs to m_LastResult and so to the window: once the window is gone, the loop may
    // not even step to the next message.
    if (!self) return false;
  }
  return true;
}

void TThinFilmFrm::ShowBtnClick() {
  // The caption names what the next click will do, so it is the opposite of the state just set.
  const bool show = !m_Chart2View->isVisible();
  m_Chart2View->setVisible(show);
  m_Show->setText(show ? tr("Hide") : tr("Show"));
}

void TThinFilmFrm::NarrowBtnClick() {
  // The window's own record does not receive the fitted thickness: ShowResults copies back the
  // history and the range alone. The centre therefore comes from the last result, and from the
  // record only if there is none. The new range counts from the next hand-over on; nothing is
  // recalculated here.
  const float thickness =
      m_LastResult && m_LastResult->HasResult ? m_LastResult->Record->thickness : m_Record->thickness;
  NarrowSearch(*m_Record, thickness);
}

void TThinFilmFrm::WideBtnClick() { WideSearch(*m_Record); }

// ---- Running and recording ------------------------------------------------------------------------

void TThinFilmFrm::StartStopBtnClick() {
  // Cleared both for starting and for stopping. The branches below set it again if a log file or
  // the live output is wanted, and UpdateTimeSeries writes no rows without it.
  m_OutputActive = false;
  // MeasStatusChanged calls this method too, and a disabled button means that the device is not
  // measuring.
  if (!m_Running && m_StartStop->isEnabled()) {
    m_StartStop->setText(tr("Stop"));
    m_StartStop->setIcon(style()->standardIcon(QStyle::SP_MediaStop));
    m_Running = true;
    // Without recording the window runs all the same: spectra are calculated and shown, but there
    // is no clock, no time chart and no log.
    if (!m_Rec.enablerecording) return;
    // Each recorded run begins at time 0 with an empty curve; the points of the run before are
    // dropped.
    m_Elapsed.Start();
    m_FastLine->clear();
    if (m_Rec.enablesave) {
      m_LastLogged = 0;
      m_OutputActive = true;
      WriteLogHeader();
    }
    if (m_Rec.enableexcel) {
      m_LastLogged = 0;
      m_OutputActive = true;
      // Made at the first run that needs it and kept for later runs.
      if (!m_LiveOutput) m_LiveOutput = std::make_unique<TLiveOutput>();
      m_LiveOutput->WriteThinFilmHeader("", m_Serial);
    }
  } else if (m_Running) {
    StopRunning();
  }
}

// Leaves a calculation in progress alone. Its result is still shown, but UpdateTimeSeries adds no
// point for it, because m_Running is off.
void TThinFilmFrm::StopRunning() {
  m_StartStop->setText(tr("Start"));
  m_StartStop->setIcon(style()->standardIcon(QStyle::SP_MediaPlay));
  m_Running = false;
}

void TThinFilmFrm::MeasStatusChanged(int32_t status) {
  if (status == kMeasuringStatus) {
    // Has to come before the call below, which ignores a disabled button.
    m_StartStop->setEnabled(true);
    // StartStopBtnClick toggles, so without the test of m_Running a repeated measuring status
    // would stop a running window.
    if (m_FollowMain->isChecked() && !m_Running && m_SettingsRead) StartStopBtnClick();
    return;
  }
  if (m_Running) {
    StopRunning();
    if (m_Rec.enableexcel && m_LiveOutput) m_LiveOutput->StopOutput();
  }
  m_StartStop->setEnabled(false);
}

void TThinFilmFrm::UpdateTimeSeries() {
  // A spectrum without a thickness adds no point and no log row: a gap, never a number.
  if (!m_Rec.enablerecording || !m_Running || !m_LastResult || !m_LastResult->HasResult) return;
  // Read once, so that the point, the test for a due row and the row itself agree on the time.
  const int64_t ms = m_Elapsed.Milliseconds();
  const float t = TElapsed::InUnit(ms, m_Rec.xtimeunit);
  if (m_Selected) {
    // Taken from the device with each point, so a colour changed during the run is followed.
    QPen pen = m_FastLine->pen();
    pen.setColor(ColourOfWindowsValue(uint32_t(m_Selected->LineColor())));
    m_FastLine->setPen(pen);
  }
  QValueAxis* x = AxisOf(m_TimeChart, Qt::Horizontal);
  // A fixed axis shows 0 to xduration until the time passes its end and then moves along: with
  // xduration 60 and t 75 it shows 15 to 75.
  if (m_Rec.xaxisauto >= 1 && t - m_Rec.xduration > 0) SetAxisRange(x, t - m_Rec.xduration, t);
  const thinvaluestype& r = *m_LastResult->Record;
  // 0 records the thickness, any other value the fit quality. The log row below holds both.
  m_FastLine->append(t, m_Rec.rec_para == 0 ? r.thickness : r.fitquality);
  if (m_Rec.xaxisauto < 1)
    FitAxes(m_TimeChart, m_FastLine->points(), true, m_Rec.yaxisauto < 1);
  else if (m_Rec.yaxisauto < 1)
    FitAxes(m_TimeChart, m_FastLine->points(), false, true);
  // The chart gets a point for each result, while rows are thinned out by the interval.
  // m_LastLogged moves on only when a row is due, so the interval counts from the last row and not
  // from the last spectrum.
  if (m_OutputActive && LogRowDue(ms, m_LastLogged, m_Rec.interval)) {
    m_LastLogged = ms;
    WriteLogRow(WallClockNow(), t, r.thickness, r.fitquality);
  }
}

void TThinFilmFrm::WriteLogHeader() {
  TLogHeader h;
  h.Started = WallClockNow();
  h.FriendlyName = m_Selected ? m_Selected->FriendlyName() : std::string();
  h.Model = m_Record->model;
  h.CoatFile = m_Record->coatfile, h.SubstFile = m_Record->substfile, h.RefFile = m_Record->reffile;
  h.TimeUnit = m_Rec.xtimeunit;
  // A log the user put in a folder of its own is written there; a name alone (or any other relative
  // name, which is taken by its name) lies in the data folder.
  const std::filesystem::path chosen = std::filesystem::u8path(m_Rec.savefile);
  // For example, "film.txt" and "runs/film.txt" both end up as film.txt in the data folder, since
  // only the last part of a relative name is used. An empty name, or an absolute path that ends in
  // a separator, gives the default name in the data folder.
  const std::string name = chosen.filename().string();
  const std::filesystem::path log =
      chosen.is_absolute() && !name.empty()
          ? chosen
          : DataFolder() / std::filesystem::u8path(name.empty() ? DefaultLogName(m_Serial) : name);
  const TFileResult started = m_Log.Start(log, LogHeaderText(h));
  // Set anew at each start, so a log that failed in one run is tried again in the next.
  m_LogFailed = !started;
  if (!started) ShowUserMessage(started.Message);
}

void TThinFilmFrm::WriteLogRow(TDateTime timeOfDay, float t, float thickness, float fitQuality) {
  // The log file and the live output do not depend on each other: after a failed write the rows
  // still go to the live output.
  if (m_Rec.enablesave && !m_LogFailed) {
    const TFileResult written = m_Log.Append(LogRowText(timeOfDay, t, thickness, fitQuality, UserDecimalSeparator()));
    if (!written) {
      // Said once: a log that cannot be written would otherwise ask with every spectrum.
      m_LogFailed = true;
      ShowUserMessage(written.Message);
    }
  }
  if (m_Rec.enableexcel && m_LiveOutput)
    m_LiveOutput->WriteThinFilmRow("", m_Serial, SpreadsheetSeconds(WallClockNow()), thickness, fitQuality);
}

// ---- Files --------------------------------------------------------------------------------------

void TThinFilmFrm::OpenBtnClick() {
  Log("LOAD BUTTON CLICKED");
  if (!m_Selected) {
    ShowUserMessage("Select a spectrometer first: the spectra are shown and calculated with its settings.");
    return;
  }
  QPointer<TThinFilmFrm> self(this);
  // One dialog for the window's life: it keeps the folder and the filters the user chose last.
  if (!m_OpenDialog) m_OpenDialog = new TNOROpenForm(Host, this);
  // Set just for the first use; later the folder is the one the user chose.
  if (m_OpenDialog->GetFolder().empty()) m_OpenDialog->SetFolder(DataFolder().string());
  const bool chosen = m_OpenDialog->Execute();
  // The window is tested first, because m_OpenDialog is itself a member and may not be read once
  // the window is gone.
  if (!self || !m_OpenDialog || !chosen) return;
  QStringList files;
  for (const std::string& name : m_OpenDialog->GetFiles()) files << Q(name);
  if (!files.isEmpty()) OpenFiles(files);
}

void TThinFilmFrm::OpenFiles(const QStringList& files) {
  if (!m_Selected) return;
  bool shown = false;
  if (files.size() > kMaxOpenFiles)
    ShowUserMessage("Only the first " + std::to_string(kMaxOpenFiles) + " of the " + std::to_string(files.size()) +
                    " files chosen are loaded; " + std::to_string(files.size() - kMaxOpenFiles) + " were left out.");
  const int count = std::min<int>(int(files.size()), kMaxOpenFiles);
  for (int i = 0; i < count; ++i) {
    const std::string name = S(files[i]);
    specarraytype spectra;
    TMergeGroupName group{};
    int n = 0;
    // The order matters: the header supplies the number of spectra that LoadSpectra is given, and
    // a count of 0 or less already ends the attempt. A file that fails is reported and the next
    // one is tried.
    if (!TSpectrumFileIO::ReadFileHeader(name, n) || n <= 0 || !TSpectrumFileIO::LoadSpectra(name, spectra, group, n)) {
      ShowUserMessage("Error loading file");
      continue;
    }
    // One unique tag per file: its spectra belong together, apart from the devices' merge groups. A
    // file without a tag leaves none, whatever the series held before.
    if (!FixedText(group).empty() && Host->Devices() != nullptr) Host->Devices()->MakeGroupTagUnique(group);
    for (const osp8spectrum& file : spectra) {
      // Taken for one spectrum at a time, with the series looked up anew, since the list may
      // change while the lock is free.
      TSeriesListLock lock(*m_SeriesList);
      TSeriesInfo* series = m_SeriesList->FindLiveSeries(m_SelectedId);
      if (series == nullptr) break;
      // The opened spectrum takes the place of the live one in its series. It is therefore also
      // what SaveSpectra writes, until the next measurement overwrites it.
      Osp8ToSpectrum(file, series->Spectrum);
      series->Spectrum.MergeGroupName = group;
      series->SetMeasureMode(m_Mode);
      series->ProcessSpectrum();
      PlotSpectrum(*series);
      shown = true;
    }
  }
  // If no file could be shown, the former spectrum is still on screen and its result stays valid.
  if (!shown) return;
  // Only the last spectrum stays shown: the result before belongs to another one, and the last is the
  // one calculated (now, or as soon as the thread is free).
  m_ShownFromFile = true;
  ForgetResult();
  HandOver();
}

// False when the user cancels, and also when the window went away during a dialog, so the caller
// can stop on the one answer.
bool TThinFilmFrm::AskComments() {
  QPointer<TThinFilmFrm> self(this);
  const bool asked = AskSeriesComments(
      *m_SeriesList, Host->Devices(), Host->Options(),
      [this](const std::string& caption, std::span<char, 130> comment) {
        // The file's comment is Windows-1252 in its first 129 bytes; the last holds the seconds of the save.
        QString text = Q(FixedTextToUtf8(comment.first<129>()));
        if (!ThinDialogs().AskText(this, Q(caption), tr("Comments to save with this measurement:"), text)) return false;
        // Cleared in full before copying, so that a shorter comment leaves no end of a longer one
        // behind.
        std::fill(comment.begin(), comment.end(), '\0');
        CopyToFixedText(S(text), comment.first<129>());
        return true;
      });
  return self && asked;
}

// An empty answer means either that the user cancelled or that the window is gone. A caller must
// therefore return on it without touching a member.
std::optional<std::string> TThinFilmFrm::AskSaveFileName(const QString& filter, const QString& extension) {
  QPointer<TThinFilmFrm> self(this);
  const QString name = AskFileName(ThinDialogs().FileDialog, this,
                                   {.Mode = TFileDialogMode::Save,
                                    .Title = tr("Save"),
                                    .Folder = Q(DataFolder().string()),
                                    .Filter = filter,
                                    .Extension = extension,
                                    .ExtensionRequired = true});
  if (!self || name.isEmpty()) return std::nullopt;
  return S(name);
}

void TThinFilmFrm::SaveBtnClick() {
  Log("THINFILM SAVE BUTTON CLICKED");
  SaveSingleFile();
}

bool TThinFilmFrm::SaveSingleFile() {
  // Asked before the file is written, because the comments go into the series from which
  // SaveSpectra takes its snapshot.
  if (!AskComments()) return false;
  if (Host->Options().AutoIncrementFilename) {
    // Made anew for each save, so no numbering state is carried over from the one before.
    TAutoSaveNumbering numbering;
    const auto name = NextAutoSaveName(numbering, DataFolder(), FileNamePart(m_Serial), ".RAW8");
    if (!name) {
      ShowUserMessage("All automatic file names up to 9999 are taken in " + DataFolder().string() +
                      "; nothing was saved.");
      return false;
    }
    return SaveSpectra(name->string());
  }
  const auto name = AskSaveFileName(tr("RAW8 files (*.RAW8 *.raw8)"), "RAW8");
  return name && SaveSpectra(*name);
}

bool TThinFilmFrm::SaveSpectra(const std::string& fileName) {
  std::vector<PlugSpectrumType> sets;
  for (TSeriesSnapshot& s : m_SeriesList->Snapshot([](const TSeriesInfo& s) { return s.IsLive(); })) {
    // A series without a scan holds no measurement yet. If none is left, the user is told and no
    // file is made.
    if (s.Spectrum.ScanCount == 0) continue;
    s.Spectrum.LaserWavelength = 0;
    s.Spectrum.MeasConfig.m_LaserWavelength = 0;
    sets.push_back(std::move(s.Spectrum));
  }
  if (sets.empty()) {
    ShowUserMessage("There is no spectrum to save.");
    return false;
  }
  TSpectrumFileIO io;
  // Takes the index of the last spectrum, not their number: one spectrum passes 0, which is why
  // the empty case has to be caught above.
  const TFileResult saved = io.SaveSpectrumSet(fileName, int(sets.size()) - 1, sets);
  if (!saved) ShowUserMessage(saved.Message);
  return saved.Ok;
}

void TThinFilmFrm::ASCIISpecClick() {
  if (!m_LastResult) {
    ShowUserMessage("There is no result for the spectrum shown yet: no report is written.");
    return;
  }
  QPointer<TThinFilmFrm> self(this);
  QString comment;
  if (!ThinDialogs().AskText(this, tr("Comments"), tr("Comments to save with this measurement:"), comment) || !self)
    return;
  const auto name = AskSaveFileName(tr("Text files (*.txt *.TXT)"), "txt");
  // The result is tested again because both dialogs let events through: an opened file may have
  // cleared it, or a newer one may have replaced it. The report describes the result held at this
  // moment.
  if (!name || !m_LastResult) return;
  // The report is built as UTF-8 and written as Windows-1252.
  const std::string text = Utf8ToWin1252(ReportText(*m_LastResult, S(comment), UserDecimalSeparator()));
  std::string error;
  if (!platform::WriteFileAtomically(std::filesystem::u8path(*name), text, &error))
    ShowUserMessage("The report " + *name + " could not be written: " + error);
}

// ---- Charts -------------------------------------------------------------------------------------

void TThinFilmFrm::ExportGraph(QChartView* chart, int tag) {
  // The tag is checked before the cast, so that no value outside the four formats reaches the
  // picture functions.
  if (chart == nullptr || tag < 1 || tag > 4) return;
  const auto format = static_cast<TPictureFormat>(tag);
  const auto name = AskSaveFileName(PictureFilter(format), PictureExtension(format));
  if (!name) return;
  std::string error;
  if (!SaveChartPicture(*chart, format, std::filesystem::u8path(*name), &error))
    ShowUserMessage("The picture " + *name + " could not be written: " + error);
}

// Copies the view as it is drawn on screen, so the picture has the size of the widget.
void TThinFilmFrm::CopySpecClick() { QApplication::clipboard()->setImage(m_Chart1View->grab().toImage()); }
void TThinFilmFrm::CopyTimeClick() { QApplication::clipboard()->setImage(m_TimeView->grab().toImage()); }

void TThinFilmFrm::PrintSpecClick() { PrintChart(m_Chart1View); }

void TThinFilmFrm::PrintTimeClick() { PrintChart(m_TimeView); }

void TThinFilmFrm::PrintChart(QChartView* view) {
  PrintPages(this, ThinDialogs().SetUpPrinter,
             [view](QPrinter& printer, QPainter& painter) {
               // The whole sheet in printer pixels, margins included, to match the FullPage option
               // below.
               const QRect page = printer.pageLayout().fullRectPixels(printer.resolution());
               const TPrintRect r = TPrintLayout(page.width(), page.height()).ChartPageRect();
               // The layout gives the edges of the rectangle, so it is built from two corners and
               // not from a width and a height.
               DrawChartLaidOut(painter, *view->chart(), QRectF(QPointF(r.Left, r.Top), QPointF(r.Right, r.Bottom)));
             },
             {.FullPage = true});
}

// ---- Docking, sessions, closing -------------------------------------------------------------------

void TThinFilmFrm::SetDocked(bool docked) {
  // Minimised: only the page names of the ribbon stay.
  m_Ribbon->setMaximumHeight(docked ? m_Ribbon->tabBar()->sizeHint().height() : QWIDGETSIZE_MAX);
}

void TThinFilmFrm::SaveSession(const TSessionLocation& location) {
  TNorPlugInForm::SaveSession(location);
  // Without a device the part written by the base class is all there is to save.
  if (!m_Selected) return;
  std::optional<TXMLLib> session = OpenSessionFile(location);
  if (!session) return;
  TXMLLib& xml = *session;
  const std::string path = WithTrailingBackslash(location.Path);
  // The device is saved by its friendly name, which LoadSession looks up among the channel items.
  xml.WriteString(path + "device_id", m_Selected->FriendlyName());
  xml.WriteBool(path + "FollowMain", m_FollowMain->isChecked());
  // Not among the keys the window has always kept, but a user's choice that should survive a restart.
  xml.WriteInteger(path + "DisplayMode", m_Mode);
  SaveSessionFile(xml, windowTitle().toStdString());
  const std::filesystem::path settings = SettingsPath();
  // The settings file keeps its name and is copied next to the session file, so that the session
  // folder also holds the settings the window ran with.
  const std::filesystem::path target = std::filesystem::u8path(location.File).parent_path() / settings.filename();
  std::error_code ec;
  // A device whose settings were not saved yet has no file to copy.
  if (!std::filesystem::exists(settings, ec)) return;
  // A session kept in the data folder already holds the file itself.
  if (std::filesystem::equivalent(settings, target, ec)) return;
  const std::optional<std::string> bytes = platform::ReadWholeFile(settings);
  std::string error;
  if (!bytes || !platform::WriteFileAtomically(target, *bytes, &error))
    SessionPartNotSaved(windowTitle().toStdString(), target, error);
}

void TThinFilmFrm::LoadSession(const TSessionLocation& location) {
  TNorPlugInForm::LoadSession(location);
  std::optional<TXMLLib> session = OpenSessionFile(location);
  if (!session) return;
  const TXMLLib& xml = *session;
  // A session without a version counts as 8.0. Anything but 8.1 leaves the window as it is, apart
  // from what the base class has loaded.
  if (xml.ReadString("Version", "8.0") != "8.1") return;
  const std::string path = WithTrailingBackslash(location.Path);
  // A missing key keeps the present state of the box.
  m_FollowMain->setChecked(xml.ReadBool(path + "FollowMain", m_FollowMain->isChecked()));
  m_SessionDeviceName = xml.ReadString(path + "device_id", "");
  // Set before the channel, because the live series added by SelectChannel takes its mode from
  // m_Mode. Any number other than that of reflectance gives scope mode.
  ApplyMode(xml.ReadInteger(path + "DisplayMode", m_Mode) == kReflectanceMode ? kReflectanceMode : kScopeMode);
  // If no channel has that name, the selection stays as it is and the name is still kept.
  if (const auto id = m_Channel->ItemNamed(Q(m_SessionDeviceName))) SelectChannel(*id);
}

void TThinFilmFrm::FormClose() {
  // Cleared first, so that a result still on its way adds no point or row while the window closes.
  m_Running = false;
  // Abandons a fit in progress and waits for the thread to end.
  if (m_Calc) m_Calc->Stop();
  if (m_LiveOutput) m_LiveOutput->StopOutput();
}

}  // namespace lumetra8::thinfilm
