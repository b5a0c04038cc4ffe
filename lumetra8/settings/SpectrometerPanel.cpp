/*
 * Builds and runs the on-screen panel of one spectrometer, real or simulated: a toolbar, a
 * progress bar, clickable setting lines and a status text. Clicks become commands for the device
 * manager or values set on the device. The results return as device and manager events, whose
 * handlers redraw the widgets from the device's current state. A worker object receives the cycle
 * time, indicator choice and refresh requests, and ShowBar and ShowStatus put progress and status
 * text on screen. Build must finish before the handlers can run, since they use the widgets and
 * the worker unchecked; Release ends the subscriptions and the worker before it drops the device
 * pointer.
 */
#include "settings/SpectrometerPanel.h"

#include <QLabel>
#include <QProgressBar>
#include <QToolButton>
#include <QWidget>

#include <algorithm>

#include "SharedSource/DebugLog.h"
#include "devices/DeviceFiles.h"
#include "devices/DeviceManager.h"
#include "settings/IntEditFrm.h"
#include "SharedSource/MessageFrm.h"
#include "SharedSource/TextHelpers.h"
#include "settings/NrStrEditFrm.h"
#include "devices/ProgramServices.h"
#include "devices/ScopeDeviceBase.h"
#include "devices/SimDevice.h"

namespace lumetra8 {
namespace {

// Picks the picture of the dark button. Any state other than loaded or saved, pending included,
// gives 2, the same picture BuildToolBar starts with.
int DarkImage(uint8_t state) {
  switch (state) {
    case kDarkLoaded:
      return 0;
    case kDarkSaved:
      return 1;
    default:
      return 2;
  }
}

// Continues the picture numbering after the three dark pictures, so the results run from 3 to 5. A
// stray light reference shares the picture of a loaded one, and 5 is also the button's starting
// picture.
int ReferenceImage(uint8_t state) {
  switch (state) {
    case kReferenceLoaded:
    case kReferenceStrayLight:
      return 3;
    case kReferenceMeasured:
      return 4;
    default:
      return 5;
  }
}

// The status text names its colours as the panel's stylers do; the label reads HTML colour names.
QString DisplayHtml(const std::string& html) {
  // The match is exact, including lower case and double quotes; any other colour attribute passes
  // through unchanged.
  QString text = QString::fromStdString(html);
  text.replace("color=\"clred\"", "color=\"red\"");
  text.replace("color=\"clgreen\"", "color=\"green\"");
  text.replace("color=\"clblue\"", "color=\"blue\"");
  return text;
}

// The lowest byte of the colour is red and the third is blue, the reverse of HTML order, so the
// bytes are written lowest first. For example 0x00FF8040 becomes #4080ff. Each part is padded to
// two digits, and the top byte is ignored.
QString Hex(uint32_t color) {
  return QString("#%1%2%3")
      .arg(color & 0xFF, 2, 16, QChar('0'))
      .arg((color >> 8) & 0xFF, 2, 16, QChar('0'))
      .arg((color >> 16) & 0xFF, 2, 16, QChar('0'));
}

QLabel* MakeLinkLabel(QWidget* parent, const QString& name, int top) {
  auto* label = new QLabel(parent);
  label->setObjectName(name);
  label->setTextFormat(Qt::RichText);
  // Without this flag a mouse click on a link would not raise linkActivated, and the editors could
  // not be opened from the text.
  label->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
  label->setGeometry(4, top, 200, 16);
  return label;
}

}  // namespace

// The three-argument form of the choice is fixed here: a panel made this way is for a real device,
// while TSimDevicePanel passes true to the other constructor.
TSpectrometerPanel::TSpectrometerPanel(TPanelGroup* group, int listIndex, TDeviceBase* device, const QString& styler)
    : TSpectrometerPanel(group, listIndex, device, styler, false) {}

TSpectrometerPanel::TSpectrometerPanel(TPanelGroup* group, int listIndex, TDeviceBase* device, const QString& styler,
                                       bool simulated)
    : TBasePanel(group, listIndex, device, styler), m_Simulated(simulated) {
  // A null device or one that is not a TScopeDeviceBase leaves the panel without widgets, worker
  // or subscriptions. Scope relies on this test, because its cast is unchecked.
  if (m_Device == nullptr || dynamic_cast<TScopeDeviceBase*>(m_Device) == nullptr) return;
  Build();
}

TSimDevicePanel::TSimDevicePanel(TPanelGroup* group, int listIndex, TDeviceBase* device, const QString& styler)
    : TSpectrometerPanel(group, listIndex, device, styler, true) {}

TSpectrometerPanel::~TSpectrometerPanel() {
  // The call is qualified because virtual dispatch in a destructor does not reach derived classes
  // anyway. m_Released keeps the teardown from running twice when Release was called earlier.
  if (!m_Released) TSpectrometerPanel::Release();
  // The window has no Qt parent that would delete it, so the panel does. The guarded pointer is
  // null if the window has already been destroyed.
  if (m_InfoWindow) delete m_InfoWindow.data();
}

// Callers must first make sure that m_Device is not null, which it becomes after Release.
TScopeDeviceBase& TSpectrometerPanel::Scope() const { return static_cast<TScopeDeviceBase&>(*m_Device); }

void TSpectrometerPanel::Build() {
  Subscribe(true);
  m_HighlightTimer.setInterval(1000);
  // The timer works as a single shot: its first tick puts the normal style back and stops it, so a
  // highlight lasts about one second. Highlight starts it again.
  connect(&m_HighlightTimer, &QTimer::timeout, this, [this] {
    if (m_GroupPanel != nullptr) m_GroupPanel->SetStyler(m_NormalStyler);
    m_HighlightTimer.stop();
  });
  m_Remembered = false;
  InfoPanel = new QWidget(m_GroupPanel);
  InfoPanel->setObjectName("InfoPanel");
  SetStyler(m_NormalStyler);
  BuildToolBar();

  const int width = m_GroupPanel->width() - 2;
  ProgressBar = new QProgressBar(m_GroupPanel);
  ProgressBar->setObjectName("ProgressBar");
  ProgressBar->setGeometry(1, m_Toolbar->y() + m_Toolbar->height(), width, 8);
  // This range only holds until ShowBar sets the maximum that comes with a bar state.
  ProgressBar->setRange(0, 1000);
  ProgressBar->setValue(0);
  ProgressBar->setTextVisible(false);
  UpdateBarColour();

  // The children are stacked by reading the geometry of the one above, so the toolbar and progress
  // bar must be placed before this line. The height of 70 equals what SetIndicators computes for
  // two status lines: 18 + 16 + 2 * 18.
  InfoPanel->setGeometry(1, ProgressBar->y() + ProgressBar->height(), width, 70);
  InfoPanel->setAutoFillBackground(true);
  InfoPanel->setStyleSheet("QWidget#InfoPanel { background: white; }");
  InfoPanel->setAttribute(Qt::WA_StyledBackground);

  TScopeDeviceBase& scope = Scope();
  IntTimeLabel = MakeLinkLabel(InfoPanel, "IntTimeLabel", 2);
  IntTimeLabel->setText(
      QString::fromStdString(IntegrationTimeLine(scope.m_DeviceConfig->m_MeasConfig.m_IntegrationTime)));
  // This label and AveragingLabel occupy the same place at 18 pixels from the top, so just one may
  // be visible. ScanModeChanged decides which; until then the averages show.
  StoreToRamLabel = MakeLinkLabel(InfoPanel, "StoreToRamLabel", 18);
  StoreToRamLabel->setText(QString::fromStdString(StoreToRamLine(StoreToRamScansOf(scope))));
  StoreToRamLabel->hide();
  AveragingLabel = MakeLinkLabel(InfoPanel, "AveragingLabel", 18);
  AveragingLabel->setText(QString::fromStdString(AveragingLine(scope.m_DeviceConfig->m_MeasConfig.m_NrAverages)));
  // The lambda captures the label by value so that AnchorClick can place the editor beside the
  // line that was clicked.
  for (QLabel* label : {IntTimeLabel, StoreToRamLabel, AveragingLabel})
    connect(label, &QLabel::linkActivated, this, [this, label](const QString& link) { AnchorClick(label, link); });

  StatusLabel = new QLabel(InfoPanel);
  StatusLabel->setObjectName("StatusLabel");
  StatusLabel->setTextFormat(Qt::RichText);
  StatusLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // The label starts at 36 and its height is 41 less than the panel's, which leaves 5 pixels free
  // below it. SetIndicators repeats the same sum when the panel is resized.
  StatusLabel->setGeometry(4, 36, InfoPanel->width() - 8, InfoPanel->height() - 41);
  if (m_Simulated) {
    StatusLabel->setText("Status");
  } else {
    StatusLabel->setToolTip("No Errors");
  }
  m_GroupPanel->SetFullHeight(InfoPanel->height() + InfoPanel->y() + 16);

  m_InfoWindow = new TMessageFrm(nullptr);
  m_InfoWindow->setObjectName("InfoWindow");
  m_InfoWindow->AutoClose = false;
  m_InfoWindow->resize(240, 100);
  m_InfoWindow->hide();

  // The manager's scan mode takes precedence over the device's own. It must be known before the
  // cycle time is computed below, because the time of a real spectrometer depends on it.
  m_ScanMode = HasDeviceManager() ? GetDeviceManager().ScanMode() : scope.m_ScanMode;
  if (m_Simulated)
    m_Thread = std::make_unique<TSimDevicePanelThread>(scope, *this);
  else
    m_Thread = std::make_unique<TSpectrometerThread>(scope, *this);
  // Called after the worker exists and before it starts, so that it begins with a valid cycle
  // time.
  RecomputeCycleTime();
  m_Thread->Start();

  // The subscriptions report only later changes, so the handlers are called once by hand to show
  // the present state. ParametersChanged uses m_Thread without a test and therefore has to come
  // after its creation. No save has been requested yet, so an already saved dark or reference
  // brings up no message.
  ParametersChanged(m_Device, 0);
  StatusChanged(m_Device);
  DarkStateChanged(m_Device);
  ReferenceStateChanged(m_Device);
  ScanModeChanged(nullptr, m_ScanMode);
}

void TSpectrometerPanel::BuildToolBar() {
  MakeToolBar();
  m_Toolbar->setStyleSheet(m_ToolbarStyler);
  int x = FirstButtonX();
  if (m_Simulated) {
    // The simulated panel has no settings button but skips its width, so the remaining buttons
    // start further right. Loops over the buttons test for null for this reason.
    x += 43;
  } else {
    SettingsBtn = AddToolButton(m_Toolbar, x, "SettingsBtn");
    SetButtonImage(SettingsBtn, m_Images, kImageSettings);
    SetButtonHint(SettingsBtn, "Spectrometer Settings", "Edit settings for this spectrometer");
    connect(SettingsBtn, &QToolButton::clicked, this, &TSpectrometerPanel::DeviceSettingsClick);
  }
  SaveDarkBtn = AddToolButton(m_Toolbar, x, "SaveDarkBtn");
  // Pictures 2 and 5 are the default results of DarkImage and ReferenceImage; the state handlers
  // replace them at the end of Build.
  SetButtonImage(SaveDarkBtn, m_Images, 2);
  SetButtonHint(SaveDarkBtn, "Save Dark Spectrum", "Save a dark spectrum for this spectrometer");
  connect(SaveDarkBtn, &QToolButton::clicked, this, &TSpectrometerPanel::SaveDarkClick);
  SaveReferenceBtn = AddToolButton(m_Toolbar, x, "SaveReferenceBtn");
  SetButtonImage(SaveReferenceBtn, m_Images, 5);
  SetButtonHint(SaveReferenceBtn, "Save Reference Spectrum", "Save a reference spectrum for this spectrometer");
  connect(SaveReferenceBtn, &QToolButton::clicked, this, &TSpectrometerPanel::SaveReferenceClick);
  AutoConfigureBtn = AddToolButton(m_Toolbar, x, "AutoConfigureBtn");
  SetButtonImage(AutoConfigureBtn, m_Images, kImageAutoConfigure);
  SetButtonHint(AutoConfigureBtn, "Autoconfigure", "Autoconfigure the integration time of this spectrometer");
  connect(AutoConfigureBtn, &QToolButton::clicked, this, &TSpectrometerPanel::AutoConfigureClick);
  ActivateBtn = AddToolButton(m_Toolbar, x, "ActivateBtn");
  SetButtonImage(ActivateBtn, m_Images, kImageInactive);
  SetButtonHint(ActivateBtn, "Activate / Deactivate", "Activate or Deactivate this spectrometer");
  connect(ActivateBtn, &QToolButton::clicked, this, &TSpectrometerPanel::ActivateClick);
}

void TSpectrometerPanel::SetButtonHint(QToolButton* button, const QString& title, const QString& line) {
  // The plain texts are kept as properties, while the tooltip is rich text and needs them escaped,
  // or characters such as < would be read as markup.
  button->setProperty("hintTitle", title);
  button->setProperty("hintLine", line);
  button->setToolTip("<b>" + title.toHtmlEscaped() + "</b><br>" + line.toHtmlEscaped());
}

void TSpectrometerPanel::Subscribe(bool on) {
  // Repeating the current state does nothing, so no handler is added twice. A null device also
  // returns early, which is why Release must call this before it clears m_Device.
  if (on == m_Subscribed || m_Device == nullptr) return;
  m_Subscribed = on;
  TScopeDeviceBase& scope = Scope();
  // The delegates are rebuilt on each call from the same object and method, so those made for
  // removal correspond to those that were added.
  const TNotifyEvent selected(this, &TSpectrometerPanel::SelectedDeviceChanged);
  const TNotifyEvent measuring(this, &TSpectrometerPanel::MeasuringChanged);
  const TValueEvent scanMode(this, &TSpectrometerPanel::ScanModeChanged);
  const TNotifyEvent status(this, &TSpectrometerPanel::StatusChanged);
  const TNotifyEvent data(this, &TSpectrometerPanel::DataReady);
  const TNotifyEvent dark(this, &TSpectrometerPanel::DarkStateChanged);
  const TNotifyEvent reference(this, &TSpectrometerPanel::ReferenceStateChanged);
  const TNotifyEvent autoConfigure(this, &TSpectrometerPanel::AutoConfigureChanged);
  const TValueEvent parameters(this, &TSpectrometerPanel::ParametersChanged);
  const TStatusEvent deviceStatus(this, &TSpectrometerPanel::DeviceStatus);
  if (on) {
    if (HasDeviceManager()) {
      TDeviceManager& manager = GetDeviceManager();
      TDelegateList::AddNotify(manager.OnSelectedDeviceChanged, selected);
      TDelegateList::AddNotify(manager.OnMeasuringChanged, measuring);
      TDelegateList::AddValue(manager.OnScanModeChanged, scanMode);
    }
    TDelegateList::AddNotify(scope.OnStatusChanged, status);
    TDelegateList::AddNotify(scope.OnDataReady, data);
    TDelegateList::AddNotify(scope.OnDarkChanged, dark);
    TDelegateList::AddNotify(scope.OnReferenceChanged, reference);
    // A simulated panel does not listen for this event, so AutoConfigureChanged and its wait note
    // belong to real devices.
    if (!m_Simulated) TDelegateList::AddNotify(scope.OnAutoConfigureChanged, autoConfigure);
    TDelegateList::AddValue(scope.OnParametersChanged, parameters);
    TDelegateList::AddStatus(scope.OnDeviceStatus, deviceStatus);
  } else {
    if (HasDeviceManager()) {
      TDeviceManager& manager = GetDeviceManager();
      TDelegateList::RemoveNotify(manager.OnSelectedDeviceChanged, selected);
      TDelegateList::RemoveNotify(manager.OnMeasuringChanged, measuring);
      TDelegateList::RemoveValue(manager.OnScanModeChanged, scanMode);
    }
    TDelegateList::RemoveNotify(scope.OnStatusChanged, status);
    TDelegateList::RemoveNotify(scope.OnDataReady, data);
    TDelegateList::RemoveNotify(scope.OnDarkChanged, dark);
    TDelegateList::RemoveNotify(scope.OnReferenceChanged, reference);
    TDelegateList::RemoveNotify(scope.OnAutoConfigureChanged, autoConfigure);
    TDelegateList::RemoveValue(scope.OnParametersChanged, parameters);
    TDelegateList::RemoveStatus(scope.OnDeviceStatus, deviceStatus);
  }
}

void TSpectrometerPanel::Release() {
  if (m_Released) return;
  // Set before the teardown begins, so that a nested call returns at once.
  m_Released = true;
  Subscribe(false);
  m_HighlightTimer.stop();
  // The worker was given references to both the device and this panel, so it is stopped while both
  // are still valid and before the pointer is cleared. Clearing m_Device then makes the handlers
  // and clicks return early.
  if (m_Thread) m_Thread->Stop();
  m_Device = nullptr;
  if (m_InfoWindow) m_InfoWindow->hide();
  TBasePanel::Release();
}

void TSpectrometerPanel::SetToolBarStyler(const QString& styler) {
  TBasePanel::SetToolBarStyler(styler);
  if (m_Toolbar != nullptr) m_Toolbar->setStyleSheet(styler);
}

void TSpectrometerPanel::SetImages(const TPanelImageList* images) {
  m_Images = images;
  // The picture number is read back from the button's property, so a new image list keeps showing
  // each button's current state rather than its starting picture.
  for (QToolButton* button : {SettingsBtn, SaveDarkBtn, SaveReferenceBtn, AutoConfigureBtn, ActivateBtn})
    if (button != nullptr) SetButtonImage(button, images, button->property("imageIndex").toInt());
}

void TSpectrometerPanel::SetIndicators(const IndicatorFlags& flags) {
  TBasePanel::SetIndicators(flags);
  // Before Build has made the worker, or after Release, only the base class takes note of the
  // flags.
  if (m_Thread == nullptr || m_Device == nullptr) return;
  m_Thread->SetIndicators(flags);
  const int lines = StatusLineCount(flags, Scope().m_DeviceConfig->m_TecEnable != 0);
  // The height is the bottom of the averages line plus 18 pixels for each status line. With three
  // lines that is 34 + 54 = 88, which gives the status label 88 - 41 = 47. The line count also
  // depends on whether the device's m_TecEnable is set.
  InfoPanel->resize(InfoPanel->width(), AveragingLabel->y() + AveragingLabel->height() + 18 * lines);
  StatusLabel->resize(InfoPanel->width() - 8, InfoPanel->height() - 41);
  m_GroupPanel->SetFullHeight(InfoPanel->height() + InfoPanel->y() + 4);
  // The panel's height has changed, so the group has to lay out its panels again.
  m_Group->Arrange();
  m_Thread->RequestRefresh();
}

// --- Clicks -------------------------------------------------------------------------------------------

void TSpectrometerPanel::UserAction(const std::string& what) {
  if (!m_Simulated && m_Device != nullptr) WriteDebugLog("USER ACTION: " + what + m_Device->Serial());
}

void TSpectrometerPanel::Ask(const std::string& text) {
  ProgramServices().AskUser(text, TMsgDlgType::Information, mbOK);
}

void TSpectrometerPanel::ActivateClick() {
  if (m_Device == nullptr) return;
  UserAction("ACTIVATE BUTTON CLICKED - ");
  TScopeDeviceBase& scope = Scope();
  const uintptr_t id = scope.DeviceId;
  const TRunCommand toggle = scope.IsActive() ? TRunCommand::BoardDeactivated : TRunCommand::BoardActivated;
  if (m_Simulated) {
    GetDeviceManager().Ask({toggle, id});
    return;
  }
  // The settings are stored before the command goes out, while the device is still active. Only
  // the real device's path does this; the simulated one has returned above.
  if (scope.IsActive()) {
    m_RememberedIntegrationTime = scope.m_ActiveConfig.m_IntegrationTime;
    m_RememberedAverages = static_cast<int32_t>(scope.m_ActiveConfig.m_NrAverages);
    m_RememberedStoreToRam = StoreToRamScansOf(scope);
    m_Remembered = true;
  }
  // The panel may be released or destroyed while the command runs. The test after it therefore
  // checks self first, then m_Device, and only then uses scope. After a deactivation the device is
  // inactive and the method ends there; after an activation the stored values are set again.
  QPointer<TSpectrometerPanel> self(this);
  GetDeviceManager().Ask({toggle, id});
  // Only what a deactivation from this panel remembered comes back; a first activation keeps the
  // device's own settings.
  if (!self || m_Device == nullptr || !m_Remembered || !scope.IsActive()) return;
  scope.SetIntegrationTime(static_cast<float>(m_RememberedIntegrationTime));
  scope.SetAverages(static_cast<uint32_t>(m_RememberedAverages));
  SetStoreToRamScans(scope, m_RememberedStoreToRam);
}

void TSpectrometerPanel::SaveDarkClick() {
  if (m_Device == nullptr) return;
  UserAction("SAVE DARK BUTTON CLICKED - ");
  TScopeDeviceBase& scope = Scope();
  const std::string name = scope.GetFriendlyName();
  TDeviceManager& manager = GetDeviceManager();
  // What the user is told follows the run, not what has come in: a run under way (in its first step delay too,
  // before any scan) takes the board's dark from its coming scans, and its button reads Stop. The simulated
  // spectrometer saves its last scan at once: it needs one.
  const bool underWay = !m_Simulated && manager.RunUnderWay();
  // Three cases follow. With no scans and no run there is nothing to save, and the click ends
  // here. With scans but no run, a real device gives a notice and the request still goes out. With
  // a run under way the request goes out without a message.
  if (scope.m_Spectrum.ScanCount < 1 && !underWay) {
    Ask(WithName(m_Simulated ? "No data available for %s\rPlease press start to take measurements"
                             : "No data available for %s\rPlease press Start to take measurements",
                 name));
    return;
  }
  if (!m_Simulated && !underWay)
    Ask(WithName("You are currently not measuring with %s\rPlease press Start to take measurements", name));
  // The message boxes above can let other events through, so the device pointer is tested again
  // before scope is used.
  if (m_Device == nullptr) return;
  // The flag makes DarkStateChanged confirm this save to the user. It is set before the request,
  // because the state may change while the command is still running. With ShutTriggerOnSaveDark
  // set, no confirmation is asked for.
  if (!scope.ShutTriggerOnSaveDark) m_DarkRequested = true;
  manager.Ask({TRunCommand::SaveDark, scope.DeviceId});
}

void TSpectrometerPanel::SaveReferenceClick() {
  if (m_Device == nullptr) return;
  UserAction("SAVE REFERENCE BUTTON CLICKED - ");
  TScopeDeviceBase& scope = Scope();
  // Unlike the dark, a reference needs at least one finished scan even when a run is under way.
  if (scope.m_Spectrum.ScanCount < 1) {
    Ask(WithName("No data available for %s\rPlease press start to take measurements", scope.GetFriendlyName()));
    return;
  }
  // Set before the command so that a state change arriving during it is still answered with the
  // saved message.
  m_ReferenceRequested = true;
  GetDeviceManager().Ask({TRunCommand::SaveReference, scope.DeviceId});
}

void TSpectrometerPanel::DeviceSettingsClick() {
  if (m_Device == nullptr || m_Simulated) return;
  UserAction("DEVICE SETTINGS BUTTON CLICKED - ");
  ProgramServices().ShowSpectrometerSettings(Scope(), false);
}

void TSpectrometerPanel::AutoConfigureClick() {
  if (m_Device == nullptr) return;
  UserAction("AUTO CONFIGURE BUTTON CLICKED - ");
  // The busy picture appears at once, without waiting for the device. ParametersChanged later sets
  // the picture from the device's own m_AutoConfiguring flag.
  SetButtonImage(AutoConfigureBtn, m_Images, kImageAutoConfiguring);
  GetDeviceManager().Ask({TRunCommand::AutoConfigure, m_Device->DeviceId});
}

// --- Editors ------------------------------------------------------------------------------------------

void TSpectrometerPanel::AnchorClick(QLabel* label, const QString& link) {
  if (m_Device == nullptr) return;
  if (link == "editStoreToRam")
    EditStoreToRam(label);
  else if (link == "editAverages")
    EditAverages(label);
  else if (link == "editint")
    EditIntegrationTime(label);
}

void TSpectrometerPanel::EditStoreToRam(QLabel* label) {
  TScopeDeviceBase& scope = Scope();
  UserAction("STORE TO RAM SCANS CLICKED - ");
  TNrStrEditFrm& editor = OwnWindow(m_StoreToRamEditor);
  editor.setWindowTitle(tr("Set Number of StoreToRam Scans"));
  editor.SetRange(1, 65000);
  editor.SetValue(StoreToRamScansOf(scope));
  editor.PlaceBeside(label);
  QPointer<TSpectrometerPanel> self(this);
  // The dialog runs its own event loop, in which the panel may be destroyed or released. The order
  // of the tests matters: m_Device is a member and may be read only once self is known to be
  // alive.
  if (editor.exec() != QDialog::Accepted || !self || m_Device == nullptr) return;
  const int32_t value = editor.GetValue();
  // Takes the base device type because the setting may go to devices that are not a
  // TScopeDeviceBase. The averages and integration time editors cast and skip those.
  auto setOne = [&](TDeviceBase& device) {
    if (!m_Simulated)
      WriteDebugLog("USER ACTION: number of store-to-ram scans for " + device.FriendlyNameText() + " is now " +
                    std::to_string(value));
    SetStoreToRamScans(device, value);
  };
  // A simulated panel ignores the choice for all devices here and sets its own device alone. For
  // real ones SetAllReaches decides by device kind.
  if (editor.SetAll && !m_Simulated) {
    TDeviceManager& manager = GetDeviceManager();
    for (int32_t i = 0; i < manager.DeviceCount(); ++i) {
      TDeviceBase* device = manager.GetDevice(i);
      if (device != nullptr && SetAllReaches(device->Kind, TSetAllValue::StoreToRamScans)) setOne(*device);
    }
  } else {
    setOne(scope);
  }
  // The line is rewritten from the device rather than from the typed number, so it shows what the
  // device now holds.
  if (self && m_Device != nullptr)
    StoreToRamLabel->setText(QString::fromStdString(StoreToRamLine(StoreToRamScansOf(Scope()))));
}

void TSpectrometerPanel::EditAverages(QLabel* label) {
  TScopeDeviceBase& scope = Scope();
  UserAction("EDIT AVERAGES CLICKED - ");
  TNrStrEditFrm& editor = OwnWindow(m_AveragesEditor);
  editor.setWindowTitle(tr("Set Number of Averages"));
  editor.SetRange(1, 65000);
  editor.SetValue(static_cast<int32_t>(scope.m_DeviceConfig->m_MeasConfig.m_NrAverages));
  editor.PlaceBeside(label);
  QPointer<TSpectrometerPanel> self(this);
  if (editor.exec() != QDialog::Accepted || !self || m_Device == nullptr) return;
  const int32_t value = editor.GetValue();
  auto setOne = [&](TScopeDeviceBase& device) {
    if (!m_Simulated)
      WriteDebugLog("USER ACTION: number of averages for " + device.GetFriendlyName() + " is now " +
                    std::to_string(value));
    device.SetAverages(static_cast<uint32_t>(value));
  };
  // Here the choice for all devices also applies from a simulated panel, unlike in EditStoreToRam.
  if (editor.SetAll) {
    TDeviceManager& manager = GetDeviceManager();
    for (int32_t i = 0; i < manager.DeviceCount(); ++i) {
      auto* device = dynamic_cast<TScopeDeviceBase*>(manager.GetDevice(i));
      if (device != nullptr && SetAllReaches(device->Kind, TSetAllValue::Averages)) setOne(*device);
    }
  } else {
    setOne(scope);
  }
}

void TSpectrometerPanel::EditIntegrationTime(QLabel* label) {
  TScopeDeviceBase& scope = Scope();
  UserAction("EDIT INTEGRATION TIME CLICKED - ");
  TIntEditFrm& editor = OwnWindow(m_IntEditor);
  // The limits are set at each opening, so the dialog follows a device whose range has changed
  // since the editor was made.
  editor.SetRange(scope.m_MinIntegrationTime, scope.m_MaxIntegrationTime);
  editor.SetValueMs(scope.m_DeviceConfig->m_MeasConfig.m_IntegrationTime);
  editor.PlaceBeside(label);
  QPointer<TSpectrometerPanel> self(this);
  if (editor.exec() != QDialog::Accepted || !self || m_Device == nullptr) return;
  const double value = editor.GetValueMs();
  if (!m_Simulated) WriteDebugLog("USER ACTION: integration time entered: " + QString::number(value).toStdString());
  TDeviceManager& manager = GetDeviceManager();
  // One device at a time: the measurement stops around the change (the simulated panel's does not).
  auto setOne = [&](TScopeDeviceBase& device, bool clamp, const char* isNow) {
    auto change = [&] {
      double ms = value;
      // The editor's limits are those of this panel's device, so the value is clamped only when it
      // goes to all devices. If 5000 ms is typed and another device allows at most 2000, that one
      // gets 2000.
      if (clamp) ms = std::clamp<double>(value, device.m_MinIntegrationTime, device.m_MaxIntegrationTime);
      device.SetIntegrationTime(static_cast<float>(ms));
      if (!m_Simulated)
        WriteDebugLog("USER ACTION: integration time for " + device.GetFriendlyName() + isNow +
                      QString::number(device.GetIntegrationTime()).toStdString());
    };
    // Stopped, set and started again as one command, whatever the board is doing in the run (a step delay, a LIBS
    // interval): the time typed is then the user's, which the run's end keeps. A press while the time is set begins
    // no run in its middle.
    if (m_Simulated)
      change();
    else
      manager.Ask({TRunCommand::ChangeSettings, 0, {}, change});
  };
  if (editor.SetAll) {
    for (int32_t i = 0; i < manager.DeviceCount(); ++i) {
      auto* device = dynamic_cast<TScopeDeviceBase*>(manager.GetDevice(i));
      if (device != nullptr && SetAllReaches(device->Kind, TSetAllValue::IntegrationTime))
        setOne(*device, true, " is now ");
      // Each change may let events through, so the loop stops as soon as the panel has been
      // destroyed or released.
      if (!self || m_Device == nullptr) return;
    }
  } else {
    setOne(scope, false, "  is now ");
  }
}

// --- Events -------------------------------------------------------------------------------------------

void TSpectrometerPanel::RecomputeCycleTime() {
  if (m_Device == nullptr) return;
  TScopeDeviceBase& scope = Scope();
  // The simulated time does not depend on the scan mode, whereas the real one needs m_ScanMode to
  // be up to date. Before the worker exists the result is only stored.
  m_CycleTime =
      m_Simulated ? SimulatedCycleTime(scope) : SpectrometerCycleTime(scope, m_ScanMode, StoreToRamScansOf(scope));
  if (m_Thread) m_Thread->SetCycleTime(m_CycleTime);
}

void TSpectrometerPanel::UpdateBarColour() {
  if (ProgressBar == nullptr || m_Device == nullptr) return;
  const QString colour = Hex(Scope().LineColor);
  ProgressBar->setStyleSheet(
      "QProgressBar { background: white; border: none; }"
      "QProgressBar::chunk { background: " +
      colour + "; }");
  ProgressBar->setProperty("levelColour", colour);
}

void TSpectrometerPanel::ParametersChanged(void*, int32_t) {
  AssertGuiThread("TSpectrometerPanel::ParametersChanged");
  if (m_Device == nullptr) return;
  TScopeDeviceBase& scope = Scope();
  UpdateCaption();
  RecomputeCycleTime();
  UpdateBarColour();
  // The line shows the time of the active configuration, while the averages below and the starting
  // value in the editor come from the device configuration.
  IntTimeLabel->setText(QString::fromStdString(IntegrationTimeLine(scope.m_ActiveConfig.m_IntegrationTime)));
  // Makes the editor on the first parameters change and gives it its limits; an existing one is
  // left as it is.
  if (!m_IntEditor) OwnWindow(m_IntEditor).SetRange(scope.m_MinIntegrationTime, scope.m_MaxIntegrationTime);
  AveragingLabel->setText(QString::fromStdString(AveragingLine(scope.m_DeviceConfig->m_MeasConfig.m_NrAverages)));
  StoreToRamLabel->setText(QString::fromStdString(StoreToRamLine(StoreToRamScansOf(scope))));
  SetButtonImage(AutoConfigureBtn, m_Images, scope.m_AutoConfiguring ? kImageAutoConfiguring : kImageAutoConfigure);
  m_Thread->RequestRefresh();
}

void TSpectrometerPanel::ScanModeChanged(void*, int32_t mode) {
  AssertGuiThread("TSpectrometerPanel::ScanModeChanged");
  if (m_Device == nullptr) return;
  m_ScanMode = mode;
  // Dynamic store to RAM counts as store to RAM for a real device but as averaging for the
  // simulated one. A mode in neither group leaves the visible line unchanged.
  const bool storeToRam =
      m_Simulated ? mode == kScanModeStoreToRam : (mode == kScanModeStoreToRam || mode == kScanModeDynamicStoreToRam);
  const bool averaging = mode == kScanModeSingle || mode == kScanModeContinuous || mode == kScanModeLibs ||
                         (m_Simulated && mode == kScanModeDynamicStoreToRam);
  if (storeToRam) {
    AveragingLabel->hide();
    StoreToRamLabel->show();
  } else if (averaging) {
    AveragingLabel->show();
    StoreToRamLabel->hide();
  }
  // The simulated panel's thread learns a new cycle time only with the next parameters change.
  if (!m_Simulated) RecomputeCycleTime();
}

void TSpectrometerPanel::StatusChanged(void*) {
  AssertGuiThread("TSpectrometerPanel::StatusChanged");
  if (m_Device == nullptr) return;
  TScopeDeviceBase& scope = Scope();
  // A multiplexed device has its panel hidden, and Arrange below then lays the group out again.
  m_GroupPanel->setVisible(!scope.Multiplexed);
  if (m_Simulated && !scope.Multiplexed) {
    // The pair ends with the panel open, so a status change also expands a simulated panel that
    // was collapsed.
    SetCollapsed(true);
    SetCollapsed(false);
  }
  m_Group->Arrange();
  const bool active = scope.IsActive();
  SetButtonImage(ActivateBtn, m_Images, active ? kImageActive : kImageInactive);
  SetButtonHint(ActivateBtn, "Activate / Deactivate", active ? "Channel is Enabled" : "Channel is Disabled");
  // The activate button is left out on purpose of the rule: an inactive device must still be able
  // to be switched on again.
  for (QToolButton* button : {SettingsBtn, SaveDarkBtn, SaveReferenceBtn, AutoConfigureBtn})
    if (button != nullptr) button->setEnabled(active);
}

void TSpectrometerPanel::DeviceStatus(void*, int32_t flags, int32_t) {
  AssertGuiThread("TSpectrometerPanel::DeviceStatus");
  // The status text says whether the spectrometer takes part in the run.
  if (m_Device != nullptr && flags == kStatusLeftOutOfRun) m_Thread->RequestRefresh();
}

void TSpectrometerPanel::DataReady(void*) {
  AssertGuiThread("TSpectrometerPanel::DataReady");
  if (m_Device == nullptr) return;
  // The picture is changed only if it is not already the busy one, which spares setting it again
  // with each scan. Going back to the normal picture is left to ParametersChanged.
  if (Scope().m_AutoConfiguring && AutoConfigureBtn->property("imageIndex").toInt() != kImageAutoConfiguring)
    SetButtonImage(AutoConfigureBtn, m_Images, kImageAutoConfiguring);
  m_Thread->RequestRefresh();
}

void TSpectrometerPanel::ShowInfoWindow(const QString& text) {
  if (!m_InfoWindow || m_GroupPanel == nullptr) return;
  QString shown = text;
  // The messages separate their lines with a carriage return, which the label needs as a line
  // feed. The property keeps the text as it was passed in.
  shown.replace('\r', '\n');
  m_InfoWindow->MsgText->setText(shown);
  m_InfoWindow->setProperty("messageText", text);
  const QPoint anchor = m_GroupPanel->mapToGlobal(QPoint(0, 0));
  m_InfoWindow->move(anchor + QPoint(30, 20));
  m_InfoWindow->show();
}

void TSpectrometerPanel::DarkStateChanged(void*) {
  AssertGuiThread("TSpectrometerPanel::DarkStateChanged");
  if (m_Device == nullptr) return;
  TScopeDeviceBase& scope = Scope();
  const uint8_t state = scope.DarkState();
  SetButtonImage(SaveDarkBtn, m_Images, DarkImage(state));
  // Saved, or given up (the run stopped before it): the note that asks to wait goes.
  if (state != kDarkPending && m_InfoWindow) m_InfoWindow->hide();
  // A pending state keeps the request alive and a saved one is answered below; any other state
  // means the save did not happen, so the request is dropped. A click thus runs from requested
  // through pending, with the wait note, to saved, with the note hidden and one message.
  if (state != kDarkPending && state != kDarkSaved) m_DarkRequested = false;
  if (state == kDarkSaved) {
    if (m_DarkRequested) {
      // Cleared before the message is shown, so that another event arriving meanwhile does not
      // announce the same save again. A save not requested from this panel passes silently.
      m_DarkRequested = false;
      TellSaved(WithName("Dark Spectrum Saved for: %s", scope.GetFriendlyName()));
    }
  } else if (state == kDarkPending && !m_Simulated) {
    ShowInfoWindow("Saving Dark,\rplease wait...");
  }
  if (m_Simulated) m_DarkRequested = false;
}

void TSpectrometerPanel::ReferenceStateChanged(void*) {
  AssertGuiThread("TSpectrometerPanel::ReferenceStateChanged");
  if (m_Device == nullptr) return;
  TScopeDeviceBase& scope = Scope();
  const uint8_t state = scope.ReferenceState();
  SetButtonImage(SaveReferenceBtn, m_Images, ReferenceImage(state));
  // Only a measured reference answers the request. On a real device another state leaves it
  // waiting, while the simulated panel drops it after any event.
  if (state == kReferenceMeasured && m_ReferenceRequested) {
    m_ReferenceRequested = false;
    TellSaved(WithName("Reference Spectrum Saved for: %s", scope.GetFriendlyName()));
  }
  if (m_Simulated) m_ReferenceRequested = false;
}

void TSpectrometerPanel::AutoConfigureChanged(void*) {
  AssertGuiThread("TSpectrometerPanel::AutoConfigureChanged");
  if (m_Device == nullptr) return;
  // This note shares one window with the one for saving a dark, so a later text replaces the
  // earlier one and either handler can hide it.
  if (Scope().m_AutoConfiguring)
    ShowInfoWindow("Autoconfigure busy,\rplease wait...");
  else if (m_InfoWindow)
    m_InfoWindow->hide();
}

void TSpectrometerPanel::MeasuringChanged(void*) {
  AssertGuiThread("TSpectrometerPanel::MeasuringChanged");
  if (m_Device == nullptr) return;
  // Without the progress bar indicator the worker is told that nothing is measuring and the
  // position goes back to 0, even during a run.
  if (m_Thread->Indicators().ProgressBar()) {
    bool running = !Scope().IsMeasurementComplete();
    // The simulated device keeps the base's answer (always complete); its own flag says it runs.
    if (auto* sim = dynamic_cast<TSimDevice*>(m_Device)) running = sim->Measuring();
    m_Thread->SetMeasuring(running);
  } else {
    m_Thread->SetMeasuring(false);
    m_Thread->SetPosition(0);
  }
}

void TSpectrometerPanel::SelectedDeviceChanged(void*) {
  AssertGuiThread("TSpectrometerPanel::SelectedDeviceChanged");
  if (m_Device == nullptr || !HasDeviceManager()) return;
  // An empty active style means there is nothing to highlight with, so the selection passes
  // without any change.
  if (GetDeviceManager().SelectedDeviceId() == m_Device->DeviceId && !m_ActiveStyler.isEmpty()) Highlight();
}

void TSpectrometerPanel::Highlight() {
  m_GroupPanel->SetStyler(m_ActiveStyler);
  // Starting a running timer restarts it, so a second selection within the second gives the
  // highlight a full second again.
  m_HighlightTimer.start();
}

// --- Ticker view --------------------------------------------------------------------------------------

void TSpectrometerPanel::ShowBar(const TBarState& bar) {
  if (ProgressBar == nullptr) return;
  // A maximum of 0 with a minimum of 0 would turn the bar into Qt's busy indicator, so it is at
  // least 1. It is set before the value, because the bar ignores values outside its range. Maximum
  // 0 and position 5, for example, give a full bar of 1 out of 1.
  ProgressBar->setMaximum(std::max(bar.Maximum, 1));
  ProgressBar->setValue(std::clamp(bar.Position, 0, std::max(bar.Maximum, 1)));
  if (bar.Visible) {
    ProgressBar->show();
  } else if (ProgressBar->isVisibleTo(m_GroupPanel)) {
    ProgressBar->hide();
    ProgressBar->repaint();
  } else {
    ProgressBar->hide();
  }
}

void TSpectrometerPanel::ShowStatus(const std::string& html, const std::optional<std::string>& hint) {
  if (StatusLabel == nullptr) return;
  StatusLabel->setText(DisplayHtml(html));
  // Keeps the text with its unconverted colour names, which can no longer be recovered from what
  // the label shows.
  StatusLabel->setProperty("statusHtml", QString::fromStdString(html));
  // With no hint the earlier tooltip stays; an empty string, by contrast, clears it.
  if (hint) StatusLabel->setToolTip(QString::fromStdString(*hint));
}

}  // namespace lumetra8
