/*
 * Computes and shows the irradiance values of one chosen spectrometer, and saves, opens and logs
 * them. A live spectrum enters through MeasurementArrived, an opened one through OpenBtnClick;
 * both land in the worker's single spectrum buffer, and NewData starts the calculation. The
 * worker's hook queues ShowResults, which copies the table, hands the worker back with
 * FinishDisplay and fills the panels and the chart. Choosing a channel runs ApplyChannel, which
 * loads that channel's parameters before the panels are rebuilt from them. Spectrum, table and
 * failure text are shared with the worker and accessed in place under its mutex.
 */
#include "apps/irradiance/IrradMainFrm.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QSplitter>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>
#include <system_error>

#include "SharedSource/DebugLog.h"
#include "SharedSource/FileNames.h"
#include "SharedSource/GuiHelpers.h"
#include "SharedSource/MessageFrm.h"
#include "SharedSource/NumberText.h"
#include "SharedSource/QtText.h"
#include "SharedSource/QueuedWake.h"
#include "SharedSource/UserMessages.h"
#include "atomicfile/AtomicFile.h"
#include "SharedSource/WallClock.h"
#include "SharedSource/Windows1252.h"
#include "SharedSource/XMLLib.h"
#include "SharedSource/spectrum/SpectrumConversions.h"
#include "apps/irradiance/ColorimetryChart.h"
#include "apps/irradiance/IrradDialogs.h"
#include "apps/irradiance/IrradFiles.h"
#include "apps/irradiance/IrradSettingsForm.h"
#include "apps/irradiance/IrradSettingsFile.h"
#include "apps/irradiance/ValueFrames.h"
#include "files/FileStreams.h"
#include "files/SpectrumFileIO.h"
#include "files/SpectrumFileNames.h"
#include "host/ChannelButton.h"
#include "host/PlugBase.h"
#include "host/SessionFile.h"
#include "profile/UserProfile.h"

namespace lumetra8::irradiance {

namespace {

constexpr uint32_t kQueryMeasuring = 0x800A;
constexpr int kMessageWidth = 200;
constexpr int kMessageHeight = 100;
// 8554384 is 0x828790 with red in the lowest byte, as Windows stores it. QRgb has red in the
// highest colour byte, so the bytes are reversed to 0x908782. The alpha byte is left at zero
// because QColor ignores it when built from a QRgb.
constexpr QRgb kPanelBorder = 0x908782;  // the Windows colour 8554384, blue-grey
constexpr const char* kIrr8Filter = QT_TRANSLATE_NOOP("lumetra8::irradiance::TMainFrm", "Irr8 files (*.Irr8 *.IRR8)");

// Returns the widget it was given, with its own type, so that creating, naming and assigning fit
// in one expression.
template <class W>
W* Named(W* widget, const char* name) {
  widget->setObjectName(name);
  return widget;
}

void Log(const char* action) { WriteDebugLog(std::string("USER ACTION: ") + action); }

// The chart is a square of at most 500 pixels inside its panel.
class TChartPanel : public QWidget {
 public:
  explicit TChartPanel(QWidget* parent = nullptr) : QWidget(parent) { setObjectName("ColorChartPanel"); }
  QWidget* Chart = nullptr;

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    // BuildControls sets Chart after the panel exists; a resize before that has nothing to place.
    if (Chart == nullptr) return;
    const int w = event->size().width(), h = event->size().height();
    // Each direction offers a side with its margin taken off, 16 in width and 32 in height, and
    // the smaller one wins. A panel of 600 x 400 gives min(500, 368) = 368 and a left edge of (600
    // - 368) / 2 = 116. The floor of 50 keeps the side positive when the panel is squeezed to
    // almost nothing.
    const int side = std::max(std::min(w <= 484 ? w - 16 : 500, h <= 468 ? h - 32 : 500), 50);
    Chart->setGeometry((w - side) / 2, 0, side, side);
  }
};

}  // namespace

// The order of the steps matters: BuildControls creates the chart and buttons that
// DrawSpectralLocus and UpdateButtons use. Since m_MainMeasuring is still false, the Start button
// begins disabled until MeasStatusChanged reports a measurement.
TMainFrm::TMainFrm(TPlugBase& host) : TNorPlugInForm(&host) {
  setObjectName("Irradiance");
  setWindowTitle(tr("Irradiance"));
  // FormCreate: the message window, the titles, the settings dialog, the worker and the locus.
  m_Message = new TMessageFrm(this);
  m_Message->MsgText->setText(tr("Values Saved"));
  m_Message->resize(kMessageWidth, kMessageHeight);
  BuildControls();
  m_Settings = new Tirradsettingsform(this);
  // The hook runs on the worker: nothing but a queued call, the window takes the values itself. The
  // worker is joined before the window goes (closing, the destructor).
  m_Calc = std::make_unique<TIrradCalc>(QueuedWake(this, [this] { ShowResults(); }));
  m_Chart->DrawSpectralLocus();
  UpdateButtons();
  TellIfTablesMissing();
}

void TMainFrm::TellIfTablesMissing() {
  const std::string missing = ospirrad::TablesError();
  if (missing.empty()) return;
  // After the window is up, and once a run: the values read N.A. at every measurement until then.
  QTimer::singleShot(0, this, [missing] {
    ShowUserMessageOnce("irradiance: CIE tables",
                        "Irradiance: the colour and light values cannot be calculated and read N.A.: " + missing);
  });
}

// The worker is destroyed in the body, before any member or child widget goes. Left to the
// automatic member order, m_Selected and the other members declared after m_Calc would be
// destroyed while the worker still existed.
TMainFrm::~TMainFrm() {
  m_Closing = true;
  m_Calc.reset();
}

void TMainFrm::BuildControls() {
  auto* layout = new QVBoxLayout(this);
  m_Ribbon = Named(new QTabWidget, "Ribbon");
  auto* home = new QWidget;
  auto* homeLayout = new QHBoxLayout(home);
  homeLayout->setContentsMargins(2, 2, 2, 2);

  auto* run = Named(new QGroupBox(tr("Measurement")), "HomeGroup");
  auto* runLayout = new QVBoxLayout(run);
  m_StartStop = Named(new QPushButton(tr("Start")), "StartStopBtn");
  m_StartStop->setToolTip(tr("Start/Stop Irradiance measurement"));
  m_StartStop->setIcon(style()->standardIcon(QStyle::SP_MediaPlay));
  connect(m_StartStop, &QPushButton::clicked, this, &TMainFrm::StartStopBtnClick);
  m_FollowMainBox = Named(new QCheckBox(tr("follow main")), "FollowMain");
  m_FollowMainBox->setChecked(true);
  // Qt emits clicked for the user's action but not for setChecked. Code that changes the box
  // itself must therefore set m_FollowMain as well, as ShowLoadedTitle and LoadSession do.
  connect(m_FollowMainBox, &QCheckBox::clicked, this, &TMainFrm::FollowMainClick);
  runLayout->addWidget(m_StartStop);
  runLayout->addWidget(m_FollowMainBox);
  homeLayout->addWidget(run);

  auto* settings = Named(new QGroupBox(tr("Settings")), "SettingsGroup");
  auto* settingsLayout = new QVBoxLayout(settings);
  m_SettingsButton = Named(new QPushButton(tr("Settings")), "SettingsButton");
  m_SettingsButton->setToolTip(tr("Irradiance settings"));
  connect(m_SettingsButton, &QPushButton::clicked, this, &TMainFrm::SettingsButtonClick);
  m_Channel = new TChannelButton("ChannelBtn");
  m_Channel->setToolTip(tr("Select Irradiance Channel"));
  m_Channel->setToolButtonStyle(Qt::ToolButtonTextOnly);
  m_Channel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  connect(m_Channel, &TChannelButton::ChannelChosen, this, &TMainFrm::SelectChannel);
  settingsLayout->addWidget(m_SettingsButton);
  settingsLayout->addWidget(m_Channel);
  homeLayout->addWidget(settings);

  auto* data = Named(new QGroupBox(tr("Spectral Data")), "SpectralDataGroup");
  auto* dataLayout = new QVBoxLayout(data);
  m_SaveBtn = Named(new QPushButton(tr("Save")), "SaveBtn");
  m_OpenBtn = Named(new QPushButton(tr("Open")), "OpenBtn");
  for (QPushButton* b : {m_SaveBtn, m_OpenBtn}) {
    b->setToolTip(tr("Save Lumetra 8 spectra"));
    dataLayout->addWidget(b);
  }
  // Nothing to save yet: MeasurementArrived enables the button with the first live spectrum it
  // takes.
  m_SaveBtn->setEnabled(false);
  connect(m_SaveBtn, &QPushButton::clicked, this, &TMainFrm::SaveBtnClick);
  connect(m_OpenBtn, &QPushButton::clicked, this, &TMainFrm::OpenBtnClick);
  homeLayout->addWidget(data);

  auto* values = Named(new QGroupBox(tr("Irr. Values")), "IrrValuesGroup");
  auto* valuesLayout = new QVBoxLayout(values);
  m_SaveValuesBtn = Named(new QPushButton(tr("Save Values")), "SaveIrrValuesBtn");
  m_SaveValuesBtn->setToolTip(tr("Save Color Values"));
  connect(m_SaveValuesBtn, &QPushButton::clicked, this, &TMainFrm::SaveIrrValuesBtnClick);
  valuesLayout->addWidget(m_SaveValuesBtn);
  valuesLayout->addStretch(1);
  homeLayout->addWidget(values);
  homeLayout->addStretch(1);
  m_Ribbon->addTab(home, tr("Home"));
  m_Ribbon->addTab(new QWidget, tr("Settings"));
  m_Ribbon->addTab(new QWidget, tr("View"));
  m_Ribbon->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  layout->addWidget(m_Ribbon);

  m_DataTitle = Named(new QLabel, "DataTitle");
  m_DataTitle->setTextFormat(Qt::RichText);
  m_DataTitle->setAlignment(Qt::AlignCenter);
  m_DataTitle->setText("<P align=\"center\">" + tr("<B>Selected Device </B>") + "</P>");
  layout->addWidget(m_DataTitle);

  m_Splitter = Named(new QSplitter(Qt::Horizontal), "Splitter");
  m_ValueGroup = Named(new QGroupBox(tr("Value List")), "ValuePanelGroup");
  auto* groupLayout = new QVBoxLayout(m_ValueGroup);
  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* list = new QWidget;
  m_ValueLayout = new QVBoxLayout(list);
  m_ValueLayout->setSpacing(2);
  // The stretch stays the last item and pushes the panels to the top. BuildValuePanels inserts by
  // index in front of it instead of appending.
  m_ValueLayout->addStretch(1);
  scroll->setWidget(list);
  groupLayout->addWidget(scroll);
  m_ValueGroup->setMinimumWidth(380);
  m_Splitter->addWidget(m_ValueGroup);

  auto* chartGroup = Named(new QGroupBox(tr("Chart")), "ChartGroup");
  auto* chartLayout = new QVBoxLayout(chartGroup);
  auto* panel = new TChartPanel;
  m_ChartPanel = panel;
  m_Chart = new TColorimetryChart(panel);
  panel->Chart = m_Chart;
  panel->setMinimumSize(300, 300);
  chartLayout->addWidget(panel);
  m_Splitter->addWidget(chartGroup);
  m_Splitter->setStretchFactor(0, 1);
  m_Splitter->setStretchFactor(1, 1);
  layout->addWidget(m_Splitter, 1);
}

std::filesystem::path TMainFrm::DefaultFolder() const {
  const QString folder = GetDefaultPath();
  // Never the working folder: without a data folder the files go to the settings folder.
  if (folder.isEmpty()) return platform::SettingsDir();
  // toStdString gives UTF-8. A path built directly from such a string would be read in the narrow
  // system encoding on Windows and spoil names with accents, hence u8path here and for the other
  // names that come from Qt.
  return std::filesystem::u8path(folder.toStdString());
}

// ---- devices and channels ---------------------------------------------------------------------------

void TMainFrm::UpdateDeviceList() {
  TDevices* devices = Host->Devices();
  const TDevicePtr chosen = m_Channel->Refill(devices, m_SelectedSerial);
  if (devices == nullptr || devices->Count() == 0) return;
  m_Selected = chosen;
  if (!m_Selected) return;
  m_SelectedSerial = m_Selected->Serial();
  ApplyChannel();
  PostToHost(kQueryMeasuring, 0, 0);
}

void TMainFrm::SelectChannel(int32_t deviceId) {
  Log("IRRADIANCE CHANNEL SELECTED");
  m_Channel->CheckOnly(deviceId);
  SelectDeviceById(deviceId);
}

// An unknown id changes nothing. The new device and the cleared calibration flag must be in place
// before ShowLiveTitle, which reads both; the next spectrum taken from this channel sets the flag
// anew.
void TMainFrm::SelectDeviceById(int32_t id) {
  TDevices* devices = Host->Devices();
  const TDevicePtr device = devices != nullptr ? devices->FindById(id) : nullptr;
  if (!device) return;
  m_Selected = device;
  m_SelectedSerial = device->Serial();
  m_NoCalibration = false;
  ShowLiveTitle(device->FriendlyName());
  ApplyChannel();
}

// Switches settings file, parameters and panels to the selected serial. The parameters are loaded
// before BuildValuePanels, because the table's InUse flags decide which panels exist.
void TMainFrm::ApplyChannel() {
  const std::filesystem::path folder = DefaultFolder();
  const std::filesystem::path settingsFile = SettingsFileOf(folder, m_SelectedSerial);
  m_Settings->SetSettingsFile(settingsFile);
  // An output file already set is kept across channels. Otherwise one is proposed per
  // spectrometer: a serial of 1234 gives irr_1234.txt in the default folder.
  if (m_Settings->OutputFile().isEmpty())
    m_Settings->SetOutputFolder(Q((folder / ("irr_" + FileNamePart(m_SelectedSerial) + ".txt")).string()));
  std::error_code ec;
  const std::filesystem::path captionFile = folder / (FileNamePart(windowTitle().toStdString()) + ".ini");
  // A channel without a settings file starts from a copy of the one named after the window title,
  // if there is one. This has to happen before LoadParameterSettings reads the file. The error
  // code overloads do not throw on a file error, so a failed copy just leaves the channel without
  // a file.
  if (!std::filesystem::exists(settingsFile, ec) && std::filesystem::is_regular_file(captionFile, ec))
    std::filesystem::copy_file(captionFile, settingsFile, std::filesystem::copy_options::overwrite_existing, ec);
  LoadParameterSettings();
  BuildValuePanels();
}

void TMainFrm::ShowLiveTitle(const std::string& friendlyName) {
  TDevices* devices = Host->Devices();
  // With no device list or no selection there is no dark state to ask for, and it counts as valid
  // so that no warning appears.
  const bool darkValid = devices == nullptr || !m_Selected || devices->DarkValid(m_Selected->Id());
  QString warnings;
  if (!darkValid) warnings += WarningText(tr("(Warning dark not up to date!)"));
  // Without a calibration there are no values: the title says why.
  if (m_NoCalibration)
    warnings += QString(warnings.isEmpty() ? "" : " ") + WarningText(tr("(Warning no irradiance calibration!)"));
  m_DataTitle->setText(LiveDataTitle(friendlyName, warnings));
}

// Takes the window out of live mode: with m_Running false MeasurementArrived ignores further
// spectra, and with following off a new main measurement does not start the window again. The text
// is escaped because the label shows rich text and a file name may contain characters such as &.
void TMainFrm::ShowLoadedTitle(const QString& text) {
  m_FollowMainBox->setChecked(false);
  m_FollowMain = false;
  m_DataTitle->setText(tr("Loaded file:") + " " + "<P align=\"center\"><B>" + text.toHtmlEscaped() + " </B></P>");
  m_Running = false;
  UpdateButtons();
}

// Derives the button states from m_Running and m_MainMeasuring, so it has to be called after
// either of them changes. Start needs a main measurement to draw on, while Open and Settings need
// this window to be stopped.
void TMainFrm::UpdateButtons() {
  m_OpenBtn->setEnabled(!m_Running);
  m_SettingsButton->setEnabled(!m_Running);
  const bool stop = m_MainMeasuring && m_Running;
  m_StartStop->setEnabled(m_MainMeasuring);
  m_StartStop->setText(stop ? tr("Stop") : tr("Start"));
  m_StartStop->setIcon(style()->standardIcon(stop ? QStyle::SP_MediaStop : QStyle::SP_MediaPlay));
}

void TMainFrm::StartStopBtnClick() {
  Log("IRRADIANCE START/STOP CLICKED");
  m_Running = !m_Running;
  // The title may still name a loaded file, so it is set back to the live device on starting.
  if (m_Running && m_Selected) ShowLiveTitle(m_Selected->FriendlyName());
  UpdateButtons();
}

void TMainFrm::FollowMainClick() {
  m_FollowMain = m_FollowMainBox->isChecked();
  // Ticking the box during a main measurement starts this window at once. Unticking leaves it
  // running or stopped as it was.
  if (m_FollowMain && m_MainMeasuring) {
    m_Running = true;
    if (m_Selected) ShowLiveTitle(m_Selected->FriendlyName());
  }
  UpdateButtons();
}

// Any status other than 0 counts as measuring. Its start carries this window along just when
// following is on, but its end stops the window in either case, since no more spectra are
// expected.
void TMainFrm::MeasStatusChanged(int32_t status) {
  if (status != 0) {
    m_MainMeasuring = true;
    if (m_FollowMain) {
      m_Running = true;
      if (m_Selected) ShowLiveTitle(m_Selected->FriendlyName());
    }
  } else {
    m_MainMeasuring = false;
    m_Running = false;
  }
  UpdateButtons();
}

void TMainFrm::DeviceAppearanceChanged() {
  TNorPlugInForm::DeviceAppearanceChanged();
  // Refreshed just while running, so that the title of a loaded file is not replaced by the live
  // one.
  if (m_Running && m_Selected) ShowLiveTitle(m_Selected->FriendlyName());
}

void TMainFrm::DeviceChanged(int32_t deviceId) {
  TNorPlugInForm::DeviceChanged(deviceId);
  if (m_Running && m_Selected && m_Selected->Id() == deviceId) ShowLiveTitle(m_Selected->FriendlyName());
}

void TMainFrm::SetDocked(bool /*docked*/) {
  // Docked or floating, the window keeps its commands: released with only the ribbon's tabs, a tiled
  // window had none.
  m_Ribbon->setMaximumHeight(QWIDGETSIZE_MAX);
}

// The base class goes first because DefaultFolder asks for the default path afterwards. Clearing
// m_DataFolder makes the next save start from the new folder instead of the one last used.
void TMainFrm::SetDefaultPath(const QString& folder) {
  TNorPlugInForm::SetDefaultPath(folder);
  m_DataFolder.clear();
  m_Settings->SetOutputFolder(Q(WithTrailingSlash(DefaultFolder().string())));
}

// ---- the calculation ------------------------------------------------------------------------------------

void TMainFrm::MeasurementArrived(int32_t deviceId, int32_t /*status*/) {
  if (!m_Selected || m_Selected->Id() != deviceId || !m_Running || !m_Calc || m_Calc->Stopped() || m_Calc->Busy())
    return;
  bool noCalibration = false;
  {
    // The worker's mutex is taken first and the device entry's lock inside it. Code that needs
    // both must keep this order, or two threads could wait for each other.
    std::lock_guard guard(m_Calc->Mutex());
    PlugSpectrumType& s = m_Calc->SpectrumLocked();
    // One hold of the entry lock: the spectrum and its calibration belong together.
    m_Selected->Lock();
    m_Selected->GetSpectrum(s);
    m_Selected->GetIntensityCalibration(s);
    m_Selected->Unlock();
    s.MeasType = MT_ABS_IRRADIANCE;
    noCalibration = !HasIntensityCalibration(s);
  }
  // Called after the guard has gone out of scope, so the worker does not wake up to a mutex still
  // held here.
  m_Calc->NewData();
  if (!m_SaveBtn->isEnabled()) m_SaveBtn->setEnabled(true);
  // The title is rebuilt when the calibration state flips, not with every spectrum.
  if (noCalibration != m_NoCalibration) {
    m_NoCalibration = noCalibration;
    ShowLiveTitle(m_Selected->FriendlyName());
  }
}

void TMainFrm::ShowResults() {
  // A display queued before the window closed finds it closing.
  if (m_Closing || !m_Calc) return;
  TIrradParameters table;
  std::string failure;
  {
    // The lock covers just the copying; painting the widgets from the copies does not hold up the
    // worker.
    std::lock_guard guard(m_Calc->Mutex());
    table = m_Calc->TableLocked();
    failure = m_Calc->FailureLocked();
  }
  // Must follow the copying: once the display is finished the worker may take a new spectrum and
  // overwrite table and failure text.
  m_Calc->FinishDisplay();
  // The measured point only where x and y mean something: a failed colour of light is no point at 0, 0.
  m_Chart->ShowPoint(AnyInUse(table, kColourFirst, kColourLast), table[0].Status == kValid && table[1].Status == kValid,
                     QPointF(table[0].Value, table[1].Value));
  for (const IrradParameter& e : table)
    if (e.InUse && e.ValueFrame != nullptr && e.ValueFrame->isVisibleTo(this))
      e.ValueFrame->ShowValue(e.Status, e.Value);
  ++m_ResultsShown;
  // OpenBtnClick found the worker occupied and left its spectrum in the buffer. Now that the
  // display is finished, NewData is called again for it.
  if (m_OpenPending) {
    m_OpenPending = false;
    m_Calc->NewData();
  }
  // A live spectrum without a calibration is said by the title for as long as it lasts; a box on top of
  // it would stop every user who opens the window before calibrating.
  m_ToldFailure.Tell(m_NoCalibration ? std::string() : failure, "Irradiance: values not available: ");
}

// ---- settings and value panels ----------------------------------------------------------------------------

void TMainFrm::LoadParameterSettings() {
  std::string told;
  {
    std::lock_guard guard(m_Calc->Mutex());
    // The namespace must be written out, since inside the class the member function of the same
    // name hides the free one. The same holds in NextValuesFileNumber.
    told = irradiance::LoadParameterSettings(m_Settings->SettingsFile(), m_Calc->TableLocked());
  }
  // Told once the current step is over, so that a window closed meanwhile is never touched.
  if (!told.empty())
    QMetaObject::invokeMethod(
        qApp, [told] { ShowUserMessage(told); }, Qt::QueuedConnection);
}

QWidget* TMainFrm::FindValuePanel(int id) const {
  // The object name is the key, ValuePanel_7 for id 7. findChild searches all levels, so it
  // reaches the panels inside the scroll area.
  return m_ValueGroup->findChild<QWidget*>("ValuePanel_" + QString::number(id));
}

// Deleting the panel also deletes the value frame inside it and takes it out of the layout. The
// table entry must have let go of the frame before this, as BuildValuePanels does.
void TMainFrm::RemoveValuePanel(int id) {
  if (QWidget* panel = FindValuePanel(id)) delete panel;
}

void TMainFrm::SetRangeText(TValueBaseFrm& frame, int id, const IrradParameter& e) const {
  // The second line of a panel depends on the id: a wavelength range where the parameter has one,
  // otherwise distance and solid angle for ids from kPhotometricFirst to 59. Other ids get no such
  // text.
  if (HasWavelengthRange(id))
    frame.SetRangeText(tr("Range [nm]"), e.From, e.To);
  else if (id >= kPhotometricFirst && id <= 59)
    frame.SetEmittanceText(tr("Dist.[m]"), tr("Geo [sr]"), e.Distance, e.Geometry);
}

// Brings the panels in line with the table: those in use are refreshed or created, the rest
// removed. Widgets are worked on from a copy of the table, and just the frame pointers are written
// back under the lock. Updates are off meanwhile, so the list is not redrawn for each panel.
void TMainFrm::BuildValuePanels() {
  m_ValueGroup->setUpdatesEnabled(false);
  const TIrradParameters table = m_Calc->GetParameters();
  // The chart needs both coordinates, ids 0 and 1. The parent is hidden, which is the whole group
  // box with its title and not just the panel.
  m_ChartPanel->parentWidget()->setVisible(table[0].InUse && table[1].InUse);
  int position = 0;  // panels stay in id order
  for (int id = 0; id < kIrradParameterCount; ++id) {
    const IrradParameter& e = table[size_t(id)];
    QWidget* panel = FindValuePanel(id);
    // position counts the panels in use so far. With ids 0, 3 and 7 in use and 3 new, id 0 leaves
    // it at 1, the new box is inserted at index 1, and the panel of id 7 moves to index 2.
    if (e.InUse && panel != nullptr && e.ValueFrame != nullptr) {
      e.ValueFrame->ShowValue(e.Status, e.Value);
      SetRangeText(*e.ValueFrame, id, e);
      ++position;
    } else if (e.InUse) {
      auto* box = new QFrame;
      box->setObjectName("ValuePanel_" + QString::number(id));
      box->setFrameShape(QFrame::NoFrame);
      // The selector names this one box, so the border is not inherited by the labels and frames
      // inside it.
      box->setStyleSheet("#ValuePanel_" + QString::number(id) + " { border: 1px solid " + QColor(kPanelBorder).name() +
                         "; }");
      auto* boxLayout = new QVBoxLayout(box);
      boxLayout->setContentsMargins(1, 1, 1, 1);
      auto* frame = new TSimpleValueFrm;
      frame->setObjectName("Valuefrm_" + QString::number(id));
      boxLayout->addWidget(frame);
      // The extra 2 pixels are the margins of 1 above and below the frame, which leave room for
      // the border.
      box->setFixedHeight(TSimpleValueFrm::kHeight + 2);
      m_ValueLayout->insertWidget(position++, box);
      {
        // The local table is a copy, so the pointer has to go into the worker's own table;
        // ShowResults finds the frame through it.
        std::lock_guard guard(m_Calc->Mutex());
        m_Calc->TableLocked()[size_t(id)].ValueFrame = frame;
      }
      frame->ShowValue(e.Status, e.Value);
      frame->SetValueName(Q(ParameterName(id)));
      frame->SetValueUnit(Q(ParameterUnit(id)));
      SetRangeText(*frame, id, e);
    } else if (e.ValueFrame != nullptr || panel != nullptr) {
      // The entry forgets the frame with the panel, so no display step reaches a freed one.
      {
        std::lock_guard guard(m_Calc->Mutex());
        m_Calc->TableLocked()[size_t(id)].ValueFrame = nullptr;
      }
      RemoveValuePanel(id);
    }
  }
  m_ValueGroup->setUpdatesEnabled(true);
}

void TMainFrm::SettingsButtonClick() {
  Log("IRRADIANCE SETTINGS CLICKED");
  TDevices* devices = Host->Devices();
  if (devices == nullptr || devices->Count() == 0) return;
  TIrradDeviceInfo info;
  if (m_Selected) {
    PlugSpectrumType s;
    m_Selected->GetSpectrum(s);
    // A pixel outside the wavelength array, negative or past its end, reads as 0.0, so a device
    // without a spectrum yet gives W1 and W2 of 0.
    const auto at = [&](int p) { return p >= 0 && size_t(p) < s.Wavelength.size() ? s.Wavelength[size_t(p)] : 0.0; };
    info = TIrradDeviceInfo{.Set = true,
                            .Id = m_Selected->Id(),
                            .Serial = m_SelectedSerial,
                            .FriendlyName = m_Selected->FriendlyName(),
                            .W1 = at(s.MeasConfig.m_StartPixel),
                            .W2 = at(s.MeasConfig.m_StopPixel)};
  }
  m_Settings->SetDevice(info);
  QPointer<TMainFrm> self(this);
  const int answer = m_Settings->exec();
  // self is tested first, because m_Closing is a member and may not be read once the window is
  // gone. Cancelling leaves parameters and panels as they were.
  if (!self || m_Closing || answer != QDialog::Accepted) return;
  LoadParameterSettings();
  BuildValuePanels();
  NextValuesFileNumber();
}

void TMainFrm::NextValuesFileNumber() {
  const QString output = m_Settings->OutputFile();
  if (output.isEmpty()) return;
  m_ValuesNumber = irradiance::NextValuesFileNumber(std::filesystem::u8path(output.toStdString()), m_ValuesNumber);
}

// ---- files ----------------------------------------------------------------------------------------------

void TMainFrm::SaveIrrValuesBtnClick() {
  Log("IRRADIANCE SAVE VALUES CLICKED");
  const QString output = m_Settings->OutputFile();
  if (output.isEmpty()) return;
  // The clock is read once, so the date and time in a row belong to the same moment even around
  // midnight.
  const TDateTime now = WallClockNow();
  const DateTimeParts day = DecodeDateTime(now);
  const QLocale locale;
  // The hold spans just the copying of the table. Header and row are both built from that one
  // copy, so their columns match even if parameters or values change afterwards.
  m_Calc->SetHold(true);
  const TIrradParameters table = m_Calc->GetParameters();
  m_Calc->SetHold(false);
  const std::string header = ValuesHeader(table);
  const std::string row =
      ValuesRow(locale.toString(QDate(day.Year, day.Month, day.Day), QLocale::ShortFormat).toStdString(),
                FormatDateTime("hh:nn:ss", now), table, UserDecimalSeparator());
  const TFileResult written = AppendValues(std::filesystem::u8path(output.toStdString()), m_ValuesNumber, header, row);
  if (!written) {
    ShowUserMessage(written.Message);
    return;
  }
  m_Message->move(m_Splitter->mapToGlobal(QPoint(0, 0)));
  m_Message->show();
}

// Returns true once the file is committed; on failure it tells the user itself, so callers need no
// message of their own. The message waits until the lock is released, because ShowResults, run
// from a message box's event loop, would wait for that lock on this same thread.
bool TMainFrm::WriteSpectrumFile(const std::filesystem::path& file) {
  std::string error;
  {
    std::lock_guard guard(m_Calc->Mutex());
    const PlugSpectrumType& s = m_Calc->SpectrumLocked();
    TAtomicFileWriter out;
    // The steps stop at the first failure, and Commit comes last, so an incomplete file is not put
    // in place. ScanCount is tested first because the last index is ScanCount - 1: 2048 gives 0 to
    // 2047, while 0 would give -1.
    const bool ok = s.ScanCount > 0 && out.Open(file) && TSpectrumFileIO::WriteFileHeader(1, out) &&
                    TSpectrumFileIO::WriteSpectrum(0, int(s.ScanCount) - 1, out, s.MergeGroupName, s) && out.Commit();
    if (ok) return true;
    error = out.Error();
  }
  ShowUserMessage("The spectrum could not be saved to " + file.string() + (error.empty() ? "" : ": " + error));
  return false;
}

void TMainFrm::SaveBtnClick() {
  Log("IRRADIANCE SAVE CLICKED");
  const OptionsRecordType& options = Host->Options();
  QPointer<TMainFrm> self(this);
  if (!options.SuppressSaveComments) {
    // The dialog edits a local copy without the mutex. Its event loop can run ShowResults, which
    // takes the mutex on this very thread and would block for good if it were held here.
    std::array<char, kCommentLength> comment{};
    {
      std::lock_guard guard(m_Calc->Mutex());
      comment = m_Calc->SpectrumLocked().Comment;
    }
    const bool ok = EditCommentDialog(tr("Comments"), tr("Comments to save with this measurement:"),
                                      std::span<char, kCommentLength>(comment), this);
    if (!self || m_Closing || !ok) return;
    std::lock_guard guard(m_Calc->Mutex());
    m_Calc->SpectrumLocked().Comment = comment;
  }
  // Empty before the first save and again after SetDefaultPath; otherwise the folder of the last
  // file saved through the dialog is used.
  if (m_DataFolder.isEmpty()) m_DataFolder = Q(WithTrailingSlash(DefaultFolder().string()));
  const std::filesystem::path folder = std::filesystem::u8path(m_DataFolder.toStdString());
  if (options.AutoIncrementFilename) {
    const std::string stem = FileNamePart(
        ComposeAutoFileName(windowTitle().toStdString(), GetExperimentName().toStdString(), options.AutoNameOptions));
    const auto name = AutoSpectrumFileName(folder, stem, MT_ABS_IRRADIANCE, m_Numbering);
    if (!name) {
      ShowUserMessage("Every number up to " + std::to_string(kMaxSpectrumFileNumber) + " is taken for " + stem +
                      " in " + folder.string() + ": the spectrum is not saved.");
      return;
    }
    // The number is marked as taken after a successful write, so a failed save does not use one
    // up.
    if (WriteSpectrumFile(*name)) m_Numbering.Taken(folder, name->filename().string());
    return;
  }
  const QString file = AskFileName(IrradDialogs().FileDialog, this,
                                   {.Mode = TFileDialogMode::Save,
                                    .Title = tr("Save all visible channels for") + " " + windowTitle(),
                                    .Folder = m_DataFolder,
                                    .Filter = tr(kIrr8Filter),
                                    // Added before the question about replacing, which is thus about the
                                    // file written.
                                    .Extension = QString(kIrr8Extension).mid(1),
                                    .ExtensionRequired = true});
  if (!self || m_Closing || file.isEmpty()) return;
  const std::string named = WithIrr8Extension(file.toStdString());
  // The chosen folder is remembered for the next dialog just when the file was really written.
  if (WriteSpectrumFile(std::filesystem::u8path(named)))
    m_DataFolder = QFileInfo(QString::fromStdString(named)).absolutePath() + "/";
}

void TMainFrm::OpenBtnClick() {
  Log("IRRADIANCE OPEN CLICKED");
  if (m_Running) return;
  QPointer<TMainFrm> self(this);
  const QString file = AskFileName(IrradDialogs().FileDialog, this,
                                   {.Title = tr("Open"), .Folder = m_DataFolder, .Filter = tr(kIrr8Filter)});
  if (!self || m_Closing || file.isEmpty()) return;
  int count = 0;
  // The count from the header sizes the array below, so an unreadable header or a count of zero or
  // less ends the command without touching the title or the current spectrum.
  if (!TSpectrumFileIO::ReadFileHeader(file.toStdString(), count) || count <= 0) return;
  specarraytype spectra;
  spectra.resize(static_cast<size_t>(count));
  TMergeGroupName group{};
  if (!TSpectrumFileIO::LoadSpectra(file.toStdString(), spectra, group, count) || spectra.empty()) return;
  // The window may have been started by a main measurement while the file dialog was open. It is
  // stopped before the buffer is filled, or the next live spectrum would replace the loaded one.
  m_Running = false;
  const std::string name = FixedTextToUtf8(spectra[0].Identity.m_UserFriendlyName);
  ShowLoadedTitle(file + " (" + Q(name));
  {
    std::lock_guard guard(m_Calc->Mutex());
    // Of all the spectra in the file the first is used. It goes into the same buffer as live
    // spectra, so calculation and display treat it alike.
    Osp8ToSpectrum(spectra[0], m_Calc->SpectrumLocked());
  }
  // A file opened while the last live spectrum is still shown is computed right after it.
  if (!m_Calc->NewData()) m_OpenPending = true;
}

// ---- sessions and closing ---------------------------------------------------------------------------------

void TMainFrm::SaveSession(const TSessionLocation& location) {
  TNorPlugInForm::SaveSession(location);
  std::optional<TXMLLib> session = OpenSessionFile(location);
  if (!session) return;
  TXMLLib& xml = *session;
  const std::string path = WithTrailingBackslash(location.Path);
  if (m_Selected) xml.WriteString(path + "Irradiance\\device_id", m_Selected->FriendlyName());
  xml.WriteBool(path + "Irradiance\\FollowMain", m_FollowMain);
  xml.WriteString(path + "Irradiance\\OutputFile", m_Settings->OutputFile().toStdString());
  if (!SaveSessionFile(xml, windowTitle().toStdString())) return;
  // The session keeps the channel's settings beside it.
  std::error_code ec;
  const std::filesystem::path settings = m_Settings->SettingsFile();
  if (settings.empty() || !std::filesystem::is_regular_file(settings, ec)) return;
  // A session in folder A with settings B/x.ini gives A/x.ini. When that file does not exist yet,
  // the comparison below sets the error code and returns false, so the copy goes ahead.
  const std::filesystem::path target = std::filesystem::u8path(location.File).parent_path() / settings.filename();
  // A session kept in the channel's own folder already holds the file itself.
  if (std::filesystem::equivalent(settings, target, ec)) return;
  std::string error;
  const std::optional<std::string> bytes = platform::ReadWholeFile(settings, &error);
  if (!bytes || !platform::WriteFileAtomically(target, *bytes, &error))
    SessionPartNotSaved(windowTitle().toStdString(), target, error);
}

void TMainFrm::LoadSession(const TSessionLocation& location) {
  TNorPlugInForm::LoadSession(location);
  std::optional<TXMLLib> session = OpenSessionFile(location);
  if (!session) return;
  const TXMLLib& xml = *session;
  // A session without a version entry is read as 8.1; any other version leaves the window's own
  // state untouched.
  if (xml.ReadString("version", "8.1") != "8.1") return;
  const std::string path = WithTrailingBackslash(location.Path);
  m_SessionDeviceName = xml.ReadString(path + "Irradiance\\device_id", "");
  // The present value is the default, so a session without this key does not change following. The
  // box is brought in line further down, as setting the member does not move it.
  m_FollowMain = xml.ReadBool(path + "Irradiance\\FollowMain", m_FollowMain);
  // A session without the key keeps the output file.
  const std::string output = xml.ReadString(path + "Irradiance\\OutputFile", "");
  if (!output.empty()) m_Settings->SetOutputFile(Q(output));
  m_FollowMainBox->setChecked(m_FollowMain);
  // The stored name is looked up among the channels on the button. If that spectrometer is not
  // there, the present selection stays.
  if (const auto id = m_Channel->ItemNamed(Q(m_SessionDeviceName))) SelectChannel(*id);
}

// m_Closing is set before the worker is stopped, so a display queued in the meantime returns at
// once. The stopped m_Calc lives on until the destructor, which is why MeasurementArrived also
// asks for Stopped.
void TMainFrm::FormClose() {
  TNorPlugInForm::FormClose();
  m_Closing = true;
  m_Message->hide();
  if (m_Calc) m_Calc->Stop();
}

}  // namespace lumetra8::irradiance
