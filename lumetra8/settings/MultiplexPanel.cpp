/*
 * Builds the controls of one multiplexer channel and keeps them in step with that channel. Clicks
 * are logged and handed to the device manager as run commands, while the two text links open an
 * editor whose accepted value is set on the channel directly. Results come back separately,
 * through the event handlers that Subscribe attaches, and those handlers redraw the buttons and
 * lines from the channel's current state. The device pointer is the shared switch: Release
 * detaches the handlers and then clears it, and each click or event handler tests it before
 * touching the channel.
 */
#include "settings/MultiplexPanel.h"

#include <QLabel>
#include <QPointer>
#include <QToolButton>
#include <QWidget>

#include "SharedSource/DebugLog.h"
#include "SharedSource/TextHelpers.h"
#include "devices/DeviceFiles.h"
#include "devices/DeviceManager.h"
#include "settings/IntEditFrm.h"
#include "devices/MultiplexChannel.h"
#include "settings/NrStrEditFrm.h"
#include "devices/ProgramServices.h"

namespace lumetra8 {
namespace {

// Used both for the first text of the label and for its updates, so the two read alike: a count of
// 12 gives "Measurements: 12<BR>".
std::string MeasurementsLine(int32_t count) { return "Measurements: " + std::to_string(count) + "<BR>"; }

// Every press of the channel's panel is a user action of the log, naming the channel.
void LogPress(const std::string& what, const TDeviceBase& channel) {
  WriteDebugLog("USER ACTION: " + what + " - " + channel.Serial());
}

}  // namespace

TMultiplexPanel::TMultiplexPanel(TPanelGroup* group, int listIndex, TDeviceBase* device, const QString& styler)
    : TBasePanel(group, listIndex, device, styler) {
  // For a device of another kind the constructor stops here and the buttons and labels stay null.
  // The dynamic_cast made once here is what permits the plain static_cast in Channel().
  if (m_Device == nullptr || dynamic_cast<TMultiplexChannel*>(m_Device) == nullptr) return;
  Subscribe(true);
  InfoPanel = new QWidget(m_GroupPanel);
  InfoPanel->setObjectName("InfoPanel");
  SetStyler(m_NormalStyler);
  MakeToolBar();
  int x = FirstButtonX();
  // The lambda holds x by reference, so a change to x between two calls shifts the buttons that
  // follow.
  auto button = [&](const char* name, int image, const QString& title, const QString& line) {
    QToolButton* b = AddToolButton(m_Toolbar, x, name);
    SetButtonImage(b, m_Images, image);
    b->setToolTip("<b>" + title + "</b><br>" + line);
    return b;
  };
  SaveDarkBtn = button("SaveDarkBtn", 2, "Save Dark Spectrum", "Save a dark spectrum for this spectrometer");
  SaveReferenceBtn =
      button("SaveReferenceBtn", 5, "Save Reference Spectrum", "Save a reference spectrum for this spectrometer");
  AutoConfigureBtn =
      button("AutoConfigureBtn", 7, "Autoconfigure", "Autoconfigure the integration time of this spectrometer");
  // Leaves a gap that sets the activate button apart from the three before it.
  x += 43;
  ActivateBtn = button("ActivateBtn", 8, "Activate / Deactivate", "Activate or Deactivate this spectrometer");
  // These start disabled; the StatusChanged call at the end of the constructor enables them if the
  // channel is already active.
  for (QToolButton* b : {SaveDarkBtn, SaveReferenceBtn, AutoConfigureBtn}) b->setEnabled(false);
  connect(SaveDarkBtn, &QToolButton::clicked, this, &TMultiplexPanel::SaveDarkClick);
  connect(SaveReferenceBtn, &QToolButton::clicked, this, &TMultiplexPanel::SaveReferenceClick);
  connect(AutoConfigureBtn, &QToolButton::clicked, this, &TMultiplexPanel::AutoConfigureClick);
  connect(ActivateBtn, &QToolButton::clicked, this, &TMultiplexPanel::ActivateClick);

  // The height of 60 is provisional and is replaced once the labels are placed.
  InfoPanel->setGeometry(1, m_Toolbar->y() + m_Toolbar->height(), m_GroupPanel->width() - 2, 60);
  // The selector names the object, so the white background rule does not match the labels inside
  // it.
  InfoPanel->setStyleSheet("QWidget#InfoPanel { background: white; }");
  InfoPanel->setAttribute(Qt::WA_StyledBackground);
  auto label = [&](const char* name, int top, const QString& text) {
    auto* l = new QLabel(text, InfoPanel);
    l->setObjectName(name);
    l->setTextFormat(Qt::RichText);
    // Makes the links clickable, which linkActivated depends on, without making the text
    // selectable.
    l->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    l->setGeometry(4, top, 200, 16);
    return l;
  };
  IntTimeLabel = label("IntTimeLabel", 2, "Integration Time");
  AveragingLabel = label("AveragingLabel", 18, "Averaging: <a href=\"editAverages\">");
  // Each connection captures its own label by value, because AnchorClick places the editor beside
  // the label that was clicked.
  for (QLabel* l : {IntTimeLabel, AveragingLabel})
    connect(l, &QLabel::linkActivated, this, [this, l](const QString& link) { AnchorClick(l, link); });
  MeasurementsLabel =
      label("MeasurementsLabel", 34, QString::fromStdString(MeasurementsLine(Channel().m_ScansReceived)));
  // The last label starts at 34 and is 16 high, so the panel becomes 34 + 16 + 4 = 54 high.
  InfoPanel->resize(InfoPanel->width(), MeasurementsLabel->y() + MeasurementsLabel->height() + 4);
  m_GroupPanel->SetFullHeight(InfoPanel->height() + InfoPanel->y() + 4);

  // The handlers are called by hand to draw the state the channel already has, since events only
  // tell of later changes. No save has been requested yet, so a dark or reference that already
  // exists brings up no message.
  ParametersChanged(m_Device, 0);
  StatusChanged(m_Device);
  DarkStateChanged(m_Device);
  ReferenceStateChanged(m_Device);
}

TMultiplexPanel::~TMultiplexPanel() {
  // Skipped if the owner has released the panel already. The qualified name states that this
  // class's version runs, as it would in a destructor anyway.
  if (!m_Released) TMultiplexPanel::Release();
}

// Needs a non-null m_Device, so callers test it first.
TMultiplexChannel& TMultiplexPanel::Channel() const { return static_cast<TMultiplexChannel&>(*m_Device); }

void TMultiplexPanel::Subscribe(bool on) {
  // A repeated call with the same value does nothing. Detaching needs the channel, so it must
  // happen before m_Device is cleared.
  if (on == m_Subscribed || m_Device == nullptr) return;
  m_Subscribed = on;
  TMultiplexChannel& channel = Channel();
  // The delegates are built afresh on each call, so removal has to match them by value and not by
  // address.
  const TNotifyEvent status(this, &TMultiplexPanel::StatusChanged);
  const TNotifyEvent data(this, &TMultiplexPanel::DataReady);
  const TNotifyEvent dark(this, &TMultiplexPanel::DarkStateChanged);
  const TNotifyEvent reference(this, &TMultiplexPanel::ReferenceStateChanged);
  const TValueEvent parameters(this, &TMultiplexPanel::ParametersChanged);
  if (on) {
    TDelegateList::AddNotify(channel.OnStatusChanged, status);
    TDelegateList::AddNotify(channel.OnDataReady, data);
    TDelegateList::AddNotify(channel.OnDarkChanged, dark);
    TDelegateList::AddNotify(channel.OnReferenceChanged, reference);
    TDelegateList::AddValue(channel.OnParametersChanged, parameters);
  } else {
    TDelegateList::RemoveNotify(channel.OnStatusChanged, status);
    TDelegateList::RemoveNotify(channel.OnDataReady, data);
    TDelegateList::RemoveNotify(channel.OnDarkChanged, dark);
    TDelegateList::RemoveNotify(channel.OnReferenceChanged, reference);
    TDelegateList::RemoveValue(channel.OnParametersChanged, parameters);
  }
}

void TMultiplexPanel::Release() {
  if (m_Released) return;
  // Set first, so that a nested call returns at once. Subscribe(false) must then come before the
  // pointer is cleared, or the channel would keep handlers into this panel.
  m_Released = true;
  Subscribe(false);
  m_Device = nullptr;
  TBasePanel::Release();
}

void TMultiplexPanel::SetToolBarStyler(const QString& styler) {
  TBasePanel::SetToolBarStyler(styler);
  if (m_Toolbar != nullptr) m_Toolbar->setStyleSheet(styler);
}

void TMultiplexPanel::SetImages(const TPanelImageList* images) {
  m_Images = images;
  // Each button is redrawn with the number in its imageIndex property, so a new image list changes
  // the look but not the state shown. Buttons are null if the constructor stopped early.
  for (QToolButton* b : {SaveDarkBtn, SaveReferenceBtn, AutoConfigureBtn, ActivateBtn})
    if (b != nullptr) SetButtonImage(b, images, b->property("imageIndex").toInt());
}

void TMultiplexPanel::SetIndicators(const IndicatorFlags&) {}

void TMultiplexPanel::ActivateClick() {
  if (m_Device == nullptr) return;
  LogPress("ACTIVATE BUTTON CLICKED", Channel());
  // The command goes to the physical spectrometer and carries that device's id, not the channel's.
  // An active spectrometer is asked to deactivate and an inactive one to activate; without a
  // physical device the press is only logged.
  if (TScopeDeviceBase* physical = Channel().PhysicalDevice())
    GetDeviceManager().Ask(
        {physical->IsActive() ? TRunCommand::BoardDeactivated : TRunCommand::BoardActivated, physical->DeviceId});
}

void TMultiplexPanel::SaveDarkClick() {
  if (m_Device == nullptr) return;
  LogPress("SAVE DARK BUTTON CLICKED", Channel());
  // Set before the request, so that a dark change raised while Ask is still running already finds
  // it.
  m_DarkRequested = true;
  GetDeviceManager().Ask({TRunCommand::SaveDark, Channel().DeviceId});
}

void TMultiplexPanel::SaveReferenceClick() {
  if (m_Device == nullptr) return;
  LogPress("SAVE REFERENCE BUTTON CLICKED", Channel());
  // Set ahead of Ask for the same reason as the dark flag; ReferenceStateChanged uses it up.
  m_ReferenceRequested = true;
  GetDeviceManager().Ask({TRunCommand::SaveReference, Channel().DeviceId});
}

void TMultiplexPanel::AutoConfigureClick() {
  if (m_Device == nullptr) return;
  LogPress("AUTO CONFIGURE BUTTON CLICKED", Channel());
  // Image 10 appears at once, before the request is made. ParametersChanged puts image 7 back when
  // the channel is no longer auto-configuring.
  SetButtonImage(AutoConfigureBtn, m_Images, 10);
  GetDeviceManager().Ask({TRunCommand::AutoConfigure, Channel().DeviceId});
}

void TMultiplexPanel::DarkStateChanged(void*) {
  AssertGuiThread("TMultiplexPanel::DarkStateChanged");
  if (m_Device == nullptr) return;
  const uint8_t state = Channel().DarkState();
  // A loaded dark shows image 0, a saved one image 1 and any other state image 2.
  SetButtonImage(SaveDarkBtn, m_Images, state == kDarkLoaded ? 0 : state == kDarkSaved ? 1 : 2);
  // Any dark change uses up the request, whatever the new state, so one click brings at most one
  // message. The flag is cleared before TellSaved so that an event during the message cannot
  // repeat it.
  const bool requested = m_DarkRequested;
  m_DarkRequested = false;
  if (state == kDarkSaved && requested) TellSaved(WithName("Dark Spectrum Saved for: %s", Channel().GetFriendlyName()));
}

void TMultiplexPanel::ReferenceStateChanged(void*) {
  AssertGuiThread("TMultiplexPanel::ReferenceStateChanged");
  if (m_Device == nullptr) return;
  const uint8_t state = Channel().ReferenceState();
  // A measured reference shows image 4, none shows 5 and any other state shows 3.
  SetButtonImage(SaveReferenceBtn, m_Images, state == kReferenceMeasured ? 4 : state == kReferenceNone ? 5 : 3);
  const bool requested = m_ReferenceRequested;
  m_ReferenceRequested = false;
  if (state == kReferenceMeasured && requested)
    TellSaved(WithName("Reference Spectrum Saved for: %s", Channel().GetFriendlyName()));
}

void TMultiplexPanel::DataReady(void*) {
  AssertGuiThread("TMultiplexPanel::DataReady");
  if (m_Device == nullptr) return;
  // Only switches the busy image on; returning to image 7 is left to ParametersChanged.
  if (Channel().m_AutoConfiguring) SetButtonImage(AutoConfigureBtn, m_Images, 10);
  MeasurementsLabel->setText(QString::fromStdString(MeasurementsLine(Channel().m_ScansReceived)));
}

void TMultiplexPanel::StatusChanged(void*) {
  AssertGuiThread("TMultiplexPanel::StatusChanged");
  if (m_Device == nullptr) return;
  const bool active = Channel().IsActive();
  SetButtonImage(ActivateBtn, m_Images, active ? 9 : 8);
  ActivateBtn->setToolTip(QString("<b>Activate / Deactivate</b><br>") +
                          (active ? "Channel is Enabled" : "Channel is Disabled"));
  ActivateBtn->setProperty("hintLine", active ? "Channel is Enabled" : "Channel is Disabled");
  // The activate button is not in this list, so an inactive channel can still be switched on.
  for (QToolButton* b : {SaveDarkBtn, SaveReferenceBtn, AutoConfigureBtn}) b->setEnabled(active);
}

void TMultiplexPanel::ParametersChanged(void*, int32_t) {
  AssertGuiThread("TMultiplexPanel::ParametersChanged");
  if (m_Device == nullptr) return;
  TMultiplexChannel& channel = Channel();
  // The event's value is ignored and everything is read again from the channel, which is why the
  // constructor can pass 0.
  UpdateCaption();
  IntTimeLabel->setText(QString::fromStdString(IntegrationTimeLine(channel.m_ActiveConfig.m_IntegrationTime)));
  SetButtonImage(AutoConfigureBtn, m_Images, channel.m_AutoConfiguring ? 10 : 7);
  AveragingLabel->setText(QString::fromStdString(AveragingLine(channel.m_ActiveConfig.m_NrAverages)));
}

void TMultiplexPanel::AnchorClick(QLabel* label, const QString& link) {
  if (m_Device == nullptr) return;
  // exec() runs its own event loop, in which this panel may be deleted or released. After it, self
  // must be tested first, since m_Device may only be read while the panel exists.
  QPointer<TMultiplexPanel> self(this);
  if (link == "editAverages") {
    LogPress("EDIT AVERAGES CLICKED", Channel());
    TNrStrEditFrm& editor = OwnWindow(m_AveragesEditor);
    editor.setWindowTitle(tr("Set Number of Averages"));
    editor.SetRange(1, 65000);
    editor.SetValue(static_cast<int32_t>(Channel().m_ActiveConfig.m_NrAverages));
    editor.PlaceBeside(label);
    // The channel's own value, whatever Set All says: the other devices are not this panel's.
    if (editor.exec() == QDialog::Accepted && self && m_Device != nullptr)
      Channel().SetAverages(static_cast<uint32_t>(editor.GetValue()));
  } else if (link == "editint") {
    LogPress("EDIT INTEGRATION TIME CLICKED", Channel());
    TIntEditFrm& editor = OwnWindow(m_IntEditor);
    // The limits are read from the channel at each opening, so the editor follows the channel's
    // present range.
    editor.SetRange(Channel().m_MinIntegrationTime, Channel().m_MaxIntegrationTime);
    editor.SetValueMs(Channel().m_ActiveConfig.m_IntegrationTime);
    editor.PlaceBeside(label);
    if (editor.exec() == QDialog::Accepted && self && m_Device != nullptr)
      Channel().SetIntegrationTime(static_cast<float>(editor.GetValueMs()));
  }
}

}  // namespace lumetra8
