/*
 * Builds the settings frames for multiplexers and optical switches, hosts them in a box or a
 * dialog, and writes user choices to the bound device as they are made. MakeSetupFrame picks a
 * frame by device kind, TAccessoryFrameHost keeps and shows the frames, and TShowSettingsFrm wraps
 * such a host in a modal window that TAccessorySettingsService opens. BindDevice is the way in: it
 * releases the former device, stores the new one and refills the controls. During a refill,
 * m_Refreshing and signal blockers keep shown values from being written back. The device can be
 * deleted while a frame shows it, so m_Device is cleared then and tested before use.
 */
#include "settings/AccessoryFrames.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QSvgRenderer>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include "SharedSource/DebugLog.h"
#include "SharedSource/NumberFields.h"
#include "devices/DeviceFiles.h"
#include "devices/DeviceManager.h"
#include "devices/MultiplexerBase.h"
#include "settings/MultiplexerPanel.h"
#include "devices/MuxDeviceFOM.h"
#include "devices/MuxDeviceFOS_DualShutter.h"
#include "settings/OptionsDialogRules.h"
#include "devices/ProgramServices.h"

// The pictures live in a static library: their resource is registered before its first use.
static void InitAccessoryPictures() { Q_INIT_RESOURCE(AccessoryPictures); }

namespace lumetra8 {
namespace {

// Shared by the rendered pixmap and the fixed size of the label, so the picture fills the label
// exactly and needs no scaling.
constexpr int kDevicePictureWidth = 160;
constexpr int kDevicePictureHeight = 120;

// The beam combiner and the beam splitter share one picture. A null result means that the kind has
// none, and AccessoryPicture turns it into an empty pixmap.
const char* PictureFile(DeviceKind kind) {
  switch (kind) {
    case kDeviceKindMotorMultiplexer:
      return ":/accessories/fom.svg";
    case kDeviceKindInlineSwitch:
      return ":/accessories/fos.svg";
    case kDeviceKindDualShutterSwitch:
      return ":/accessories/fosds.svg";
    case kDeviceKindAbsorbanceSwitch:
      return ":/accessories/nor-absorb.svg";
    case kDeviceKindBeamCombiner:
    case kDeviceKindBeamSplitter:
      return ":/accessories/beamspco.svg";
    default:
      return nullptr;
  }
}

// Relies on the kinds with a frame having consecutive values from the first to the last named
// here. The range must also match the cases of MakeSetupFrame, because the host uses the frame it
// gets for such a kind without testing for null.
bool IsFrameKind(DeviceKind kind) { return kind >= kDeviceKindMotorMultiplexer && kind <= kDeviceKindBeamSplitter; }

// Fills a list of spectrometers (each entry holding its serial) after the leading items, and shows the
// one with `serial`; `none` is shown when it is not listed.
void FillSpectrometerBox(QComboBox* box, const std::vector<TSpectrometerChoice>& choices, const QStringList& leading,
                         const std::string& serial, int none) {
  const QSignalBlocker block(box);
  box->clear();
  // Leading items carry an empty serial as their data, so SerialAt returns an empty string for
  // them, as it does for no selection.
  for (const QString& item : leading) box->addItem(item, QString());
  for (const TSpectrometerChoice& choice : choices)
    box->addItem(QString::fromStdString(choice.Name), QString::fromStdString(choice.Serial));
  // The index found counts within `choices` and has to be moved past the leading items: with
  // "None" in front, the spectrometer at index 2 becomes item 3. A negative index selects `none`
  // instead.
  const int index = ChoiceIndexOf(choices, serial);
  box->setCurrentIndex(index >= 0 ? index + static_cast<int>(leading.size()) : none);
}

// Reads the serial stored as item data, not the visible name, so the text of an item can change
// without affecting what gets bound.
std::string SerialAt(const QComboBox* box, int index) {
  return index < 0 ? std::string() : box->itemData(index).toString().toStdString();
}

// `last` is included and position 0 has an entry of its own. With two selectable channels the
// items are 0, 1 and 2, so an item's index is the channel number that the position handlers pass
// to SetCurrentChannel.
void FillChannelNames(QComboBox* box, const TMultiplexerBase& mux, int32_t last) {
  const QSignalBlocker block(box);
  box->clear();
  for (int32_t i = 0; i <= last; ++i) box->addItem(QString::fromStdString(mux.ChannelName(i)));
}

// An index past the end clears the selection instead of keeping the previous one, so a value the
// list cannot show does not appear as some other value. A negative index clears it too.
void ShowIndex(QComboBox* box, int index) {
  const QSignalBlocker block(box);
  box->setCurrentIndex(index < box->count() ? index : -1);
}

// Runs `work` on the frame once the current event has returned: a list that sent a signal is not
// refilled inside it.
template <class Frame, class Work>
void Later(Frame* frame, Work work) {
  // The queued call is tied to the frame, and the QPointer covers a frame destroyed before the
  // call runs. The frame's device may have gone in the meantime as well, so `work` has to cope
  // with an unbound frame.
  QMetaObject::invokeMethod(
      frame,
      [self = QPointer<Frame>(frame), work] {
        if (self) work(*self);
      },
      Qt::QueuedConnection);
}

QComboBox* MakeCombo(QWidget* parent, const char* name) {
  auto* box = new QComboBox(parent);
  box->setObjectName(name);
  // Qt's default policy fits the box to its contents only when it is first shown, while these
  // lists are refilled later with names of other lengths.
  box->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  return box;
}

}  // namespace

// Gives an empty pixmap for a kind without a picture and for a file that cannot be loaded. A label
// given that pixmap stays blank but keeps its fixed size.
QPixmap AccessoryPicture(DeviceKind kind) {
  const char* file = PictureFile(kind);
  if (file == nullptr) return {};
  InitAccessoryPictures();
  QSvgRenderer renderer{QString::fromLatin1(file)};
  if (!renderer.isValid()) return {};
  QPixmap pixmap(kDevicePictureWidth, kDevicePictureHeight);
  // A new QPixmap has undefined content, which would show through wherever the SVG paints nothing.
  pixmap.fill(Qt::white);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  renderer.render(&painter);
  return pixmap;
}

// --- Common part ----------------------------------------------------------------------------------------

TMuxSetupFrame::TMuxSetupFrame(TDeviceManager& manager, DeviceKind kind, QWidget* parent)
    : QWidget(parent), m_Manager(manager), m_Kind(kind) {
  // Derived frames lay out their controls inside this widget, so the outer layout, with the
  // picture on the right, stays the same for every kind.
  m_Body = new QWidget(this);
  m_Body->setObjectName("FrameBody");
  DevImage = new QLabel(this);
  DevImage->setObjectName("DevImage");
  DevImage->setPixmap(AccessoryPicture(kind));
  DevImage->setFixedSize(kDevicePictureWidth, kDevicePictureHeight);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->addWidget(m_Body, 1);
  layout->addWidget(DevImage, 0, Qt::AlignTop);
  // The frame keeps a plain pointer to its device, so it must hear of a deletion in time to let go
  // of it.
  TDelegateList::AddNotify(m_Manager.OnDeviceDeleting, TNotifyEvent(this, &TMuxSetupFrame::DeviceDeleting));
  m_SubscribedToManager = true;
}

// Unbinding is virtual, and the derived part is already gone here, so a frame that subscribes to
// its device has to unsubscribe in its own destructor, as TMuxFrmFOM does. The address comparison
// leaves the list alone when the current manager is not the one this frame subscribed to.
TMuxSetupFrame::~TMuxSetupFrame() {
  // The manager may have gone first (it then deleted the device and this frame let go of it).
  if (m_SubscribedToManager && HasDeviceManager() && &GetDeviceManager() == &m_Manager)
    TDelegateList::RemoveNotify(m_Manager.OnDeviceDeleting, TNotifyEvent(this, &TMuxSetupFrame::DeviceDeleting));
}

// Binding the same device again skips Unbind and Bound and only refills the controls, which makes
// this the way to show the device's real state after a refused choice. A device of another kind is
// treated like null: the frame ends up unbound.
void TMuxSetupFrame::BindDevice(TDeviceBase* device) {
  AssertGuiThread("TMuxSetupFrame::BindDevice");
  if (device == nullptr || device->Kind != m_Kind) {
    Unbind();
    return;
  }
  // The kind test above is what justifies this cast, and the casts to the concrete device classes
  // in the derived frames.
  auto* mux = static_cast<TMultiplexerBase*>(device);
  if (mux != m_Device) {
    Unbind();
    m_Device = mux;
    Bound();
  }
  // Fill may use m_Device without testing it, since it is reached here only with a device bound.
  Fill();
}

// Unbinding has to run while m_Device is still set, because the derived frame needs the pointer to
// take its callbacks off the device. A second call finds null and does nothing.
void TMuxSetupFrame::Unbind() {
  if (m_Device == nullptr) return;
  Unbinding();
  m_Device = nullptr;
}

// Called for every device the manager deletes, so others are ignored. The cast compares the
// addresses as TDeviceBase pointers, since the address of a derived object can differ from that of
// its base.
void TMuxSetupFrame::DeviceDeleting(void* device) {
  if (device != nullptr && device == static_cast<TDeviceBase*>(m_Device)) Unbind();
}

// Events are still handled while the message is open, so the bound device may be gone when this
// returns. Code that follows a call must test again or touch only the controls.
void TMuxSetupFrame::ShowError(const std::string& text) { ProgramServices().AskUser(text, TMsgDlgType::Error, mbOK); }

// --- Motorised multiplexer ----------------------------------------------------------------------------

TMuxFrmFOM::TMuxFrmFOM(TDeviceManager& manager, QWidget* parent)
    : TMuxSetupFrame(manager, kDeviceKindMotorMultiplexer, parent) {
  setObjectName("MuxFrmFOM");
  auto* communication = new QGroupBox(tr("Multiplexer communication"), Body());
  CommPort = NewIntField(communication);
  CommPort->setObjectName("CommPort");
  CommPort->setRange(kMinComPort, kMaxComPort);
  CommPort->setValue(kMinComPort);
  CommPort->setEnabled(false);
  ConnectBtn = new QPushButton(tr("Activate"), communication);
  ConnectBtn->setObjectName("ConnectBtn");
  DisconnectBtn = new QPushButton(tr("Disconnect"), communication);
  DisconnectBtn->setObjectName("DisconnectBtn");
  DisconnectBtn->setEnabled(false);
  // Radio buttons exclude one another within the same parent. USB and RS232 form one pair under
  // `communication`, and the two channel-use buttons form another under `setup`.
  USBcom = new QRadioButton(tr("USB"), communication);
  USBcom->setObjectName("USBcom");
  USBcom->setChecked(true);
  RS232com = new QRadioButton(tr("RS232"), communication);
  RS232com->setObjectName("RS232com");
  auto* communicationLayout = new QGridLayout(communication);
  communicationLayout->addWidget(USBcom, 0, 0);
  communicationLayout->addWidget(RS232com, 1, 0);
  communicationLayout->addWidget(new QLabel(tr("Com port:"), communication), 1, 1);
  communicationLayout->addWidget(CommPort, 1, 2);
  communicationLayout->addWidget(ConnectBtn, 0, 3);
  communicationLayout->addWidget(DisconnectBtn, 1, 3);

  auto* setup = new QGroupBox(tr("Multiplexer Setup"), Body());
  CommonChannelNr = MakeCombo(setup, "CommonChannelNr");
  // The item's position in kCommonChannelChoices is what gets handed on, not the number it shows.
  // CommonChannelItem turns a count into that position when the box is filled.
  for (int32_t count : kCommonChannelChoices) CommonChannelNr->addItem(QString::number(count));
  CommonChannelNr->setCurrentIndex(-1);
  SelectableChanelNr = new QLabel(setup);
  SelectableChanelNr->setObjectName("SelectableChanelNr");
  CommonLinkageGrid = new QTableWidget(0, 2, setup);
  CommonLinkageGrid->setObjectName("CommonLinkageGrid");
  CommonLinkageGrid->setHorizontalHeaderLabels({tr("Channel"), tr("Linked Device")});
  CommonLinkageGrid->verticalHeader()->hide();
  CommonLinkageGrid->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
  CommonLinkageGrid->horizontalHeader()->setStretchLastSection(true);
  CommonLinkageGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  CommonLinkageGrid->setMinimumHeight(90);
  radioChannelsUseAll = new QRadioButton(tr("use all available selectable channels"), setup);
  radioChannelsUseAll->setObjectName("radioChannelsUseAll");
  radioChannelsUseAll->setChecked(true);
  radioChannelsUseLimit = new QRadioButton(tr("use limited number of selectable channels:"), setup);
  radioChannelsUseLimit->setObjectName("radioChannelsUseLimit");
  cmbUseNumberOfChannels = MakeCombo(setup, "cmbUseNumberOfChannels");
  cmbUseNumberOfChannels->setEnabled(false);
  auto* setupLayout = new QGridLayout(setup);
  setupLayout->addWidget(new QLabel(tr("Number of Common Channels:"), setup), 0, 0);
  setupLayout->addWidget(CommonChannelNr, 0, 1);
  setupLayout->addWidget(new QLabel(tr("Number of Selectable Channels:"), setup), 1, 0);
  setupLayout->addWidget(SelectableChanelNr, 1, 1);
  setupLayout->addWidget(new QLabel(tr("Common Channels:"), setup), 2, 0, 1, 2);
  setupLayout->addWidget(CommonLinkageGrid, 3, 0, 1, 2);
  setupLayout->addWidget(radioChannelsUseAll, 4, 0, 1, 2);
  setupLayout->addWidget(radioChannelsUseLimit, 5, 0);
  setupLayout->addWidget(cmbUseNumberOfChannels, 5, 1);

  auto* layout = new QVBoxLayout(Body());
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(communication);
  layout->addWidget(setup);
  layout->addStretch(1);

  connect(ConnectBtn, &QPushButton::clicked, this, &TMuxFrmFOM::ConnectBtnClick);
  connect(DisconnectBtn, &QPushButton::clicked, this, &TMuxFrmFOM::DisconnectBtnClick);
  connect(USBcom, &QRadioButton::clicked, this, &TMuxFrmFOM::USBcomClick);
  connect(RS232com, &QRadioButton::clicked, this, &TMuxFrmFOM::RS232comClick);
  // Unlike `activated` and `clicked`, which Qt sends only for user actions, `valueChanged` also
  // follows a setValue from code. Code that shows the device's port therefore has to block the
  // spin box's signals, or the shown value would be written back.
  connect(CommPort, &QSpinBox::valueChanged, this, [this] { CommPortChange(); });
  connect(CommonChannelNr, &QComboBox::activated, this, &TMuxFrmFOM::CommonChannelNrChange);
  connect(radioChannelsUseAll, &QRadioButton::clicked, this, &TMuxFrmFOM::radioChannelsUseAllClick);
  connect(radioChannelsUseLimit, &QRadioButton::clicked, this, &TMuxFrmFOM::radioChannelsUseLimitClick);
  connect(cmbUseNumberOfChannels, &QComboBox::activated, this, &TMuxFrmFOM::cmbUseNumberOfChannelsChange);
}

// The device can outlive the frame, and its event lists would otherwise keep callbacks into a
// destroyed object.
TMuxFrmFOM::~TMuxFrmFOM() { Subscribe(false); }

// Valid only while a device is bound. BindDevice accepts no kind but the motorised multiplexer for
// this frame, so the cast holds.
TMuxDeviceFOM& TMuxFrmFOM::Fom() const { return static_cast<TMuxDeviceFOM&>(*m_Device); }

// m_Subscribed makes repeated calls harmless: after an Unbind the destructor's call finds nothing
// left to do. The callbacks are built anew from object and method on each call, so the lists have
// to recognise them by value when removing them.
void TMuxFrmFOM::Subscribe(bool on) {
  if (on == m_Subscribed || m_Device == nullptr) return;
  m_Subscribed = on;
  const TValueEvent channels(this, &TMuxFrmFOM::OnChannelSetupChanged);
  const TNotifyEvent status(this, &TMuxFrmFOM::OnDeviceStatus);
  const TErrorEvent error(this, &TMuxFrmFOM::OnDeviceError);
  if (on) {
    TDelegateList::AddValue(m_Device->OnCommonChannelsChanged, channels);
    TDelegateList::AddNotify(m_Device->OnStatusChanged, status);
    TDelegateList::Add(m_Device->OnError, error);
  } else {
    TDelegateList::RemoveValue(m_Device->OnCommonChannelsChanged, channels);
    TDelegateList::RemoveNotify(m_Device->OnStatusChanged, status);
    TDelegateList::Remove(m_Device->OnError, error);
  }
}

// Forgets the channel use seen on the former device. Fill runs next in BindDevice and ends in
// UpdateState, which records the use of the new device if that one is active.
void TMuxFrmFOM::Bound() {
  m_ActivationRequested = false;
  m_SeenUse = {};
  Subscribe(true);
}

void TMuxFrmFOM::Unbinding() {
  Subscribe(false);
  m_ActivationRequested = false;
}

// Shows the whole state of the device. The flag makes the change handlers return early during the
// refill, and it is cleared before UpdateState, which blocks signals on its own wherever it sets a
// value.
void TMuxFrmFOM::Fill() {
  TMuxDeviceFOM& fom = Fom();
  m_Refreshing = true;
  ShowIndex(CommonChannelNr, CommonChannelItem(fom.CommonChannelCount()));
  FillLinkageGrid();
  SelectableChanelNr->setText(QString::number(fom.SelectableChannelCount()));
  // The list has to exist before ShowUsedCount selects from it, because ShowIndex drops an index
  // that is beyond the end.
  FillCountBox();
  ShowUsedCount();
  {
    const QSignalBlocker blockRs232(RS232com);
    const QSignalBlocker blockUsb(USBcom);
    (fom.GetConnectionType() != 0 ? RS232com : USBcom)->setChecked(true);
  }
  ShowChannelUse();
  m_Refreshing = false;
  UpdateState();
}

// Shows one row for each common channel, with a list of spectrometers to link to it. Rows count
// from 0 in the code and in the device calls, but from 1 on screen, so row 0 reads as channel 1.
// Surplus rows go together with their lists when the count shrinks.
void TMuxFrmFOM::FillLinkageGrid() {
  TMultiplexerBase& mux = *m_Device;
  const std::vector<TSpectrometerChoice> choices = SpectrometerChoices(m_Manager);
  CommonLinkageGrid->setRowCount(mux.CommonChannelCount());
  for (int32_t r = 0; r < mux.CommonChannelCount(); ++r) {
    CommonLinkageGrid->setItem(r, 0, new QTableWidgetItem(QString::number(r + 1)));
    // A row keeps its list: one replaced would only go later, while still listening.
    auto* box = qobject_cast<QComboBox*>(CommonLinkageGrid->cellWidget(r, 1));
    if (box == nullptr) {
      box = new QComboBox;
      box->setObjectName(QString("LinkedDevice%1").arg(r + 1));
      CommonLinkageGrid->setCellWidget(r, 1, box);
      // Capturing the row number is enough because rows are only added or removed at the end, so a
      // list never moves to another row.
      connect(box, &QComboBox::activated, this, [this, r](int index) { CommonLinkageGridComboChange(r, index); });
    }
    const std::string serial = mux.CommonChannelSerial(r);
    FillSpectrometerBox(box, choices, {"None"}, serial, 0);
    // A bound spectrometer that is absent is still shown, by its serial.
    if (!serial.empty() && ChoiceIndexOf(choices, serial) < 0) {
      const QSignalBlocker block(box);
      // The serial serves as both text and data, so picking this entry again binds the same
      // serial. With "None" and two spectrometers present, the absent one becomes item 3.
      box->addItem(QString::fromStdString(serial), QString::fromStdString(serial));
      box->setCurrentIndex(box->count() - 1);
    }
  }
}

// Item 0 stands for one channel, so an index is the count minus one: four selectable channels give
// items "1" to "4" at 0 to 3. Adding to an empty box makes Qt select the first item, so
// ShowUsedCount must follow to show the real count.
void TMuxFrmFOM::FillCountBox() {
  const QSignalBlocker block(cmbUseNumberOfChannels);
  cmbUseNumberOfChannels->clear();
  for (int32_t i = 1; i <= m_Device->SelectableChannelCount(); ++i) cmbUseNumberOfChannels->addItem(QString::number(i));
}

// A used count of 3 selects item 2. With a count of 0 the box shows no selection, and
// radioChannelsUseLimitClick then picks a count itself.
void TMuxFrmFOM::ShowUsedCount() {
  const int32_t used = m_Device->UsedChannelCount();
  ShowIndex(cmbUseNumberOfChannels, used > 0 ? used - 1 : -1);
}

// Checking one button unchecks the other, which would send signals from both, hence the two
// blockers. The count can be edited only while a limit is in force.
void TMuxFrmFOM::ShowChannelUse() {
  const QSignalBlocker blockAll(radioChannelsUseAll);
  const QSignalBlocker blockLimit(radioChannelsUseLimit);
  const bool useAll = m_Device->UseAllSelectableChannels();
  (useAll ? radioChannelsUseAll : radioChannelsUseLimit)->setChecked(true);
  cmbUseNumberOfChannels->setEnabled(!useAll);
}

// Matches the controls to the connection: its type and port can be changed only while the device
// is not active. Everything is read back from the device, so this also corrects a control that
// shows something the device did not take.
void TMuxFrmFOM::UpdateState() {
  if (m_Device == nullptr) return;
  TMuxDeviceFOM& fom = Fom();
  const bool active = fom.IsActive();
  ConnectBtn->setEnabled(!active);
  if (active) {
    ShowChannelUse();
    // Kept as the base for HasChannelUseChanged: the channel use as last seen with the device
    // active. If the user changes it afterwards, the comparison differs and the settings window
    // rebuilds the channel devices on closing.
    m_SeenUse = ChannelUseOf(fom);
  }
  const bool canConnect = ConnectBtn->isEnabled();
  USBcom->setEnabled(canConnect);
  RS232com->setEnabled(canConnect);
  DisconnectBtn->setEnabled(!canConnect);
  {
    const QSignalBlocker blockRs232(RS232com);
    const QSignalBlocker blockUsb(USBcom);
    (fom.GetConnectionType() == 0 ? USBcom : RS232com)->setChecked(true);
  }
  {
    // A port outside the field's range is shown as the nearest limit. With the signal blocked,
    // that adjusted number stays on screen only and does not reach the device through
    // CommPortChange.
    const QSignalBlocker block(CommPort);
    CommPort->setValue(std::clamp(static_cast<int32_t>(fom.GetConnectionPort()), kMinComPort, kMaxComPort));
  }
  // Reads the radio button, so it has to come after the block that sets it from the device. A port
  // number matters only for RS232.
  CommPort->setEnabled(RS232com->isChecked() && canConnect);
  // Only the first multiplexer type leaves the layout to the user; the others report theirs.
  const bool layoutChoice = fom.GetFomType() == 1;
  CommonChannelNr->setEnabled(layoutChoice);
  if (!layoutChoice) ShowIndex(CommonChannelNr, CommonChannelItem(fom.CommonChannelCount()));
}

// False as soon as the frame is unbound, so it must be asked before the window's hideEvent
// releases the device.
bool TMuxFrmFOM::HasChannelUseChanged() const { return m_Device != nullptr && ChannelUseChanged(m_SeenUse, *m_Device); }

void TMuxFrmFOM::ConnectBtnClick() {
  WriteDebugLog("USER ACTION: connect to FOM");
  if (m_Device == nullptr) return;
  // If Activate has already connected when it returns, no request is noted, and a later loss of
  // the connection is not reported as a failed attempt. The pointer is tested again because the
  // device may have gone during the call.
  m_Device->Activate();
  // The connection ends later on the movement thread; what the device reports meanwhile is not its end.
  if (m_Device != nullptr && !m_Device->IsActive()) m_ActivationRequested = true;
}

void TMuxFrmFOM::DisconnectBtnClick() {
  WriteDebugLog("USER ACTION: disconnect FOM");
  if (m_Device == nullptr) return;
  // Cleared before Deactivate, since the status change it causes finds the device inactive and
  // would otherwise be shown as a failed connection.
  m_ActivationRequested = false;
  m_Device->Deactivate();
}

void TMuxFrmFOM::OnDeviceStatus(void*) {
  AssertGuiThread("TMuxFrmFOM::OnDeviceStatus");
  WriteDebugLog("FOM status changed");
  if (m_Device == nullptr) return;
  UpdateState();
  // The first status report after a request decides its outcome: still inactive means failure. The
  // flag is read and then cleared before the message opens, so another report arriving while the
  // message waits does not show the error a second time.
  const bool failed = m_ActivationRequested && !m_Device->IsActive();
  m_ActivationRequested = false;
  if (failed) {
    const std::string text = Fom().GetErrorText();
    WriteDebugLog("FOM connect FAILED: " + text);
    ShowError(text);
  }
}

void TMuxFrmFOM::OnDeviceError(void*, int32_t, const std::string&) {
  // The device manager shows the device's own report; the frame adds no second one.
  m_ActivationRequested = false;
}

void TMuxFrmFOM::USBcomClick() {
  if (m_Device == nullptr || m_Refreshing) return;
  // Type 0 is USB and 1 is RS232. Fill and UpdateState read it the same way and show any value
  // other than 0 as RS232.
  ApplyConnectionType(Fom(), 0);
  UpdateState();
}

void TMuxFrmFOM::RS232comClick() {
  if (m_Device == nullptr || m_Refreshing) return;
  ApplyConnectionType(Fom(), 1);
  UpdateState();
  // A disabled field does not take the focus, so UpdateState has to enable the port first.
  CommPort->setFocus();
}

void TMuxFrmFOM::CommPortChange() {
  if (m_Device == nullptr || m_Refreshing) return;
  ApplyConnectionPort(Fom(), CommPort->value());
}

void TMuxFrmFOM::CommonChannelNrChange(int item) {
  if (m_Device == nullptr || m_Refreshing) return;
  // The counts and the grid are not refreshed here. That happens in OnChannelSetupChanged, when
  // the device reports its new layout.
  ApplyCommonChannelItem(*m_Device, item);
}

// Item 0 is "None" and passes an empty serial, which unlinks the channel; other items pass the
// serial stored with them. If the binding is refused, the grid is refilled from the device so the
// list shows the old link again. That has to wait, because the list being refilled is the one
// sending this signal.
void TMuxFrmFOM::CommonLinkageGridComboChange(int row, int index) {
  if (m_Device == nullptr || m_Refreshing || index < 0) return;
  auto* box = qobject_cast<QComboBox*>(CommonLinkageGrid->cellWidget(row, 1));
  if (box == nullptr) return;
  if (!BindCommonChannel(m_Manager, *m_Device, row, index == 0 ? std::string() : SerialAt(box, index)))
    Later(this, [](TMuxFrmFOM& frame) {
      if (frame.Device() != nullptr) frame.FillLinkageGrid();
    });
}

void TMuxFrmFOM::radioChannelsUseAllClick() {
  if (m_Device == nullptr || m_Refreshing) return;
  m_Device->SetUseAllSelectableChannels(true);
  cmbUseNumberOfChannels->setEnabled(false);
}

void TMuxFrmFOM::radioChannelsUseLimitClick() {
  if (m_Device == nullptr || m_Refreshing || !radioChannelsUseLimit->isChecked()) return;
  // Clicking the button that is already checked changes nothing, so it must not raise the question
  // again.
  if (!m_Device->UseAllSelectableChannels()) return;
  // A limit needs a count: all selectable channels until the user picks fewer.
  if (cmbUseNumberOfChannels->currentIndex() < 0)
    ShowIndex(cmbUseNumberOfChannels, cmbUseNumberOfChannels->count() - 1);
  // Item 2 means three channels. If the list is empty, the index stays at -1 and the count becomes
  // 0, which is then not written to the device.
  const int32_t count = cmbUseNumberOfChannels->currentIndex() + 1;
  if (SequenceOutsideLimit(*m_Device, count) &&
      ProgramServices().AskUser(kSequenceOutsideLimitQuestion, TMsgDlgType::Confirmation, mbYes | mbNo) != mbYes) {
    if (m_Device == nullptr) return;  // the multiplexer went while the question was open
    // The click has already checked the limit button. Declining therefore confirms the use of all
    // channels on the device and then sets the buttons back to match.
    m_Device->SetUseAllSelectableChannels(true);
    ShowChannelUse();
    return;
  }
  if (m_Device == nullptr) return;
  // The count goes in first, so the limit already has its value when it takes effect.
  if (count > 0) m_Device->SetUsedChannelCount(count);
  m_Device->SetUseAllSelectableChannels(false);
  cmbUseNumberOfChannels->setEnabled(true);
}

void TMuxFrmFOM::cmbUseNumberOfChannelsChange(int index) {
  if (m_Device == nullptr || m_Refreshing || index < 0) return;
  const int32_t count = index + 1;
  // Nothing is written before the answer is known. On a refusal the device still holds the old
  // count, and ShowUsedCount puts the box back to it.
  if (SequenceOutsideLimit(*m_Device, count) &&
      ProgramServices().AskUser(kSequenceOutsideLimitQuestion, TMsgDlgType::Confirmation, mbYes | mbNo) != mbYes) {
    if (m_Device != nullptr) ShowUsedCount();  // the multiplexer went while the question was open
    return;
  }
  if (m_Device == nullptr) return;
  m_Device->SetUsedChannelCount(count);
}

// Follows a change of the common channels, which also changes how many channels can be selected.
// The linked devices, the list of counts and the selected items are all rebuilt for the new
// layout.
void TMuxFrmFOM::OnChannelSetupChanged(void*, int32_t) {
  AssertGuiThread("TMuxFrmFOM::OnChannelSetupChanged");
  if (m_Device == nullptr) return;
  m_Refreshing = true;
  SelectableChanelNr->setText(QString::number(m_Device->SelectableChannelCount()));
  FillLinkageGrid();
  FillCountBox();
  // A new layout makes an old limit meaningless: all selectable channels again.
  if (m_Device->UsedChannelCount() > 0) m_Device->SetUsedChannelCount(m_Device->SelectableChannelCount());
  ShowUsedCount();
  ShowIndex(CommonChannelNr, CommonChannelItem(m_Device->CommonChannelCount()));
  m_Refreshing = false;
}

// --- Inline fibre-optic switch ------------------------------------------------------------------------

namespace {

QWidget* AddRow(QFormLayout* form, const QString& caption, QWidget* field) {
  form->addRow(caption, field);
  return field;
}

}  // namespace

TMuxFrmFOS::TMuxFrmFOS(TDeviceManager& manager, QWidget* parent)
    : TMuxSetupFrame(manager, kDeviceKindInlineSwitch, parent) {
  setObjectName("MuxFrmFOS");
  auto* form = new QFormLayout(Body());
  SelectedDeviceBox = MakeCombo(Body(), "SelectedDeviceBox");
  CommonDeviceBox = MakeCombo(Body(), "CommonDeviceBox");
  PositionBox = MakeCombo(Body(), "PositionBox");
  // The order matters, because an item's index is the channel number sent to the device: 1 is the
  // upper channel, 2 the lower, and 0 stands for an unknown position.
  PositionBox->addItems({tr("Unknown"), tr("Upper channel"), tr("Lower channel")});
  AddRow(form, tr("Connected to device:"), SelectedDeviceBox);
  AddRow(form, tr("Device connected:"), CommonDeviceBox);
  AddRow(form, tr("Position:"), PositionBox);
  connect(SelectedDeviceBox, &QComboBox::activated, this, &TMuxFrmFOS::SelectedDeviceBoxSelect);
  connect(CommonDeviceBox, &QComboBox::activated, this, &TMuxFrmFOS::CommonDeviceBoxSelect);
  connect(PositionBox, &QComboBox::activated, this, &TMuxFrmFOS::PositionBoxSelect);
}

// The first list shows the spectrometer the switch is connected to, the second the one on its
// common channel 0. Neither has a leading item, so a serial that is not listed leaves the box
// without a selection.
void TMuxFrmFOS::Fill() {
  m_Refreshing = true;
  const std::vector<TSpectrometerChoice> choices = SpectrometerChoices(m_Manager);
  FillSpectrometerBox(SelectedDeviceBox, choices, {}, SwitchParentSerial(*m_Device), -1);
  FillSpectrometerBox(CommonDeviceBox, choices, {}, CommonChannelSpectrometer(*m_Device, 0), -1);
  const int32_t position = m_Device->CurrentPosition();
  // A position that has no entry, such as -1 or 3, is shown as "Unknown".
  ShowIndex(PositionBox, position > 0 && position < PositionBox->count() ? position : 0);
  m_Refreshing = false;
}

void TMuxFrmFOS::SelectedDeviceBoxSelect(int index) {
  if (m_Device == nullptr || m_Refreshing || index < 0) return;
  // On a refusal the same device is bound again, which only refills the controls and so returns
  // the box to the connection the device still has. It is queued because this box is still sending
  // its signal.
  if (!SetSwitchParent(m_Manager, *m_Device, SerialAt(SelectedDeviceBox, index)))
    Later(this, [](TMuxFrmFOS& frame) { frame.BindDevice(frame.Device()); });
}

void TMuxFrmFOS::CommonDeviceBoxSelect(int index) {
  if (m_Device == nullptr || m_Refreshing || index < 0) return;
  if (!BindCommonChannel(m_Manager, *m_Device, 0, SerialAt(CommonDeviceBox, index)))
    Later(this, [](TMuxFrmFOS& frame) { frame.BindDevice(frame.Device()); });
}

void TMuxFrmFOS::PositionBoxSelect(int index) {
  if (m_Device == nullptr || m_Refreshing || index < 0) return;
  m_Device->SetCurrentChannel(index);
}

// --- Dual-shutter switch ------------------------------------------------------------------------------

TMuxFrmFOS_DualShutter::TMuxFrmFOS_DualShutter(TDeviceManager& manager, QWidget* parent)
    : TMuxSetupFrame(manager, kDeviceKindDualShutterSwitch, parent) {
  setObjectName("MuxFrmFOS_DualShutter");
  auto* form = new QFormLayout;
  SelectedDeviceBox = MakeCombo(Body(), "SelectedDeviceBox");
  CommonDeviceBox = MakeCombo(Body(), "CommonDeviceBox");
  PositionBox = MakeCombo(Body(), "PositionBox");
  TTLShutterOnSaveDark = new QCheckBox(tr("Enable"), Body());
  TTLShutterOnSaveDark->setObjectName("TTLShutterOnSaveDark");
  AddRow(form, tr("Connected to device:"), SelectedDeviceBox);
  AddRow(form, tr("Device connected:"), CommonDeviceBox);
  AddRow(form, tr("Position:"), PositionBox);
  AddRow(form, tr("Close both shutters on Save Dark:"), TTLShutterOnSaveDark);

  IOChannelsGroup = new QGroupBox(tr("QB4050 I/O channels"), Body());
  IOChannelsGroup->setObjectName("IOChannelsGroup");
  DoChannelSelect = MakeCombo(IOChannelsGroup, "DoChannelSelect");
  // The index is the output number used in the code, so output 0 reads as DO1 and output 3 as DO4.
  DoChannelSelect->addItems({"DO1", "DO2", "DO3", "DO4"});
  DoChannelSelect->setCurrentIndex(kDefaultShutterOutput);
  ComboBox1 = MakeCombo(IOChannelsGroup, "ComboBox1");
  // The second shutter's output is fixed: one entry in a disabled box, shown for information only.
  ComboBox1->addItem("DO5");
  ComboBox1->setEnabled(false);
  auto* io = new QFormLayout(IOChannelsGroup);
  io->addRow(tr("Shutter channel 1:"), DoChannelSelect);
  io->addRow(tr("Shutter channel 2:"), ComboBox1);
  // Stays hidden until Fill finds that the switch is connected to a compact board, as only then
  // can the user choose the output.
  IOChannelsGroup->hide();

  auto* layout = new QVBoxLayout(Body());
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addLayout(form);
  layout->addWidget(IOChannelsGroup);
  layout->addStretch(1);

  // Delays the check of the outputs until shortly after the first display. Its messages wait for
  // an answer and would otherwise open from inside showEvent.
  m_EntryTimer = new QTimer(this);
  m_EntryTimer->setSingleShot(true);
  m_EntryTimer->setInterval(100);
  connect(m_EntryTimer, &QTimer::timeout, this, &TMuxFrmFOS_DualShutter::CheckOutputsOnEntry);
  connect(SelectedDeviceBox, &QComboBox::activated, this, &TMuxFrmFOS_DualShutter::SelectedDeviceBoxSelect);
  connect(CommonDeviceBox, &QComboBox::activated, this, &TMuxFrmFOS_DualShutter::CommonDeviceBoxSelect);
  connect(PositionBox, &QComboBox::activated, this, &TMuxFrmFOS_DualShutter::PositionBoxSelect);
  connect(TTLShutterOnSaveDark, &QCheckBox::clicked, this, &TMuxFrmFOS_DualShutter::TTLShutterOnSaveDarkClick);
  connect(DoChannelSelect, &QComboBox::activated, this, &TMuxFrmFOS_DualShutter::DigOutChannelSelect);
}

TMuxDeviceFOS_DualShutter& TMuxFrmFOS_DualShutter::Shutter() const {
  return static_cast<TMuxDeviceFOS_DualShutter&>(*m_Device);
}

// m_ShownOutput remembers the last output that was shown or accepted. It is what a refused choice
// falls back to and what a newly connected compact board is given.
void TMuxFrmFOS_DualShutter::ShowShutterOutput(int32_t output) {
  m_ShownOutput = output;
  ShowIndex(DoChannelSelect, output);
}

void TMuxFrmFOS_DualShutter::Fill() {
  m_Refreshing = true;
  const std::vector<TSpectrometerChoice> choices = SpectrometerChoices(m_Manager);
  const std::string parent = SwitchParentSerial(*m_Device);
  FillSpectrometerBox(SelectedDeviceBox, choices, {}, parent, -1);
  FillSpectrometerBox(CommonDeviceBox, choices, {}, CommonChannelSpectrometer(*m_Device, 0), -1);
  // The names have to be listed before the position is selected, since the list is cleared and its
  // length depends on the device.
  FillChannelNames(PositionBox, *m_Device, m_Device->SelectableChannelCount());
  const int32_t position = m_Device->CurrentPosition();
  ShowIndex(PositionBox, position > 0 ? position : 0);
  {
    const QSignalBlocker block(TTLShutterOnSaveDark);
    TTLShutterOnSaveDark->setChecked(ShutterOnSaveDark(*m_Device));
  }
  const int32_t output = Shutter().Channel1Port();
  // A port without an entry in the list leaves both the box and m_ShownOutput as they were.
  if (output >= 0 && output < kShutterOutputChoices) ShowShutterOutput(output);
  IOChannelsGroup->setVisible(IsCompactBoard(THeldDevice(parent).Resolve(m_Manager, "Dual shutter frame")));
  m_Refreshing = false;
}

// Runs after the switch has moved to another spectrometer. A compact board gets the output
// currently shown in the box; for any other board the choice is hidden and the first shutter gets
// that board's fixed output.
void TMuxFrmFOS_DualShutter::ApplyParentOutputs() {
  TDeviceBase* parent = THeldDevice(SwitchParentSerial(*m_Device)).Resolve(m_Manager, "Dual shutter parent");
  if (!IsCompactBoard(parent)) {
    IOChannelsGroup->hide();
    Shutter().SetChannel1Port(kOtherBoardShutterOutput);
    return;
  }
  IOChannelsGroup->show();
  // An empty text means the output was accepted; otherwise it holds the reason to show to the
  // user.
  const std::string refusal = ApplyShutterOutput(m_Manager, Shutter(), m_ShownOutput);
  if (!refusal.empty()) ShowError(refusal);
}

void TMuxFrmFOS_DualShutter::SelectedDeviceBoxSelect(int index) {
  if (m_Device == nullptr || m_Refreshing || index < 0) return;
  if (!SetSwitchParent(m_Manager, *m_Device, SerialAt(SelectedDeviceBox, index))) {
    Later(this, [](TMuxFrmFOS_DualShutter& frame) { frame.BindDevice(frame.Device()); });
    return;
  }
  // Reached only once the new connection has been accepted, because the outputs are worked out
  // from the switch's new parent.
  ApplyParentOutputs();
}

void TMuxFrmFOS_DualShutter::CommonDeviceBoxSelect(int index) {
  if (m_Device == nullptr || m_Refreshing || index < 0) return;
  // After a successful binding only the check box is read again from the device. After a refusal
  // all controls are refilled, to undo the choice in the list.
  if (BindCommonChannel(m_Manager, *m_Device, 0, SerialAt(CommonDeviceBox, index))) {
    const QSignalBlocker block(TTLShutterOnSaveDark);
    TTLShutterOnSaveDark->setChecked(ShutterOnSaveDark(*m_Device));
  } else {
    Later(this, [](TMuxFrmFOS_DualShutter& frame) { frame.BindDevice(frame.Device()); });
  }
}

void TMuxFrmFOS_DualShutter::PositionBoxSelect(int index) {
  if (m_Device == nullptr || m_Refreshing || index < 0) return;
  m_Device->SetCurrentChannel(index);
}

void TMuxFrmFOS_DualShutter::TTLShutterOnSaveDarkClick() {
  if (m_Device == nullptr || m_Refreshing) return;
  // If the setting cannot be made, the box is unchecked, so it does not show a shutter function
  // that is not set.
  if (!SetShutterOnSaveDark(*m_Device, TTLShutterOnSaveDark->isChecked())) {
    const QSignalBlocker block(TTLShutterOnSaveDark);
    TTLShutterOnSaveDark->setChecked(false);
  }
}

void TMuxFrmFOS_DualShutter::DigOutChannelSelect(int index) {
  if (m_Device == nullptr || m_Refreshing || index < 0) return;
  // m_ShownOutput changes only after the output has been accepted. Going from DO1 (0) to DO3 (2)
  // and being refused, it is still 0, and the box returns to DO1.
  const std::string refusal = ApplyShutterOutput(m_Manager, Shutter(), index);
  if (!refusal.empty()) {
    ShowError(refusal);
    ShowShutterOutput(m_ShownOutput);
    return;
  }
  m_ShownOutput = index;
  // Reads the port back from the device, so the box shows what was really stored.
  Fill();
}

// The check belongs to the first showing of this frame object. The host keeps its frames and shows
// them again, and later showings do not repeat it, even for another device.
void TMuxFrmFOS_DualShutter::showEvent(QShowEvent* event) {
  TMuxSetupFrame::showEvent(event);
  if (!m_FirstEntry) return;
  m_FirstEntry = false;
  m_EntryTimer->start();
}

void TMuxFrmFOS_DualShutter::CheckOutputsOnEntry() {
  // The device may have been released while the timer ran. isVisibleTo asks whether the group
  // itself is hidden within the frame, whether or not the window around it is on screen.
  if (m_Device == nullptr || !IOChannelsGroup->isVisibleTo(this)) return;
  // Holds the spectrometer by its serial, not by pointer, so it can be looked up again after a
  // message has been open.
  const THeldDevice held(SwitchParentSerial(*m_Device));
  TDeviceBase* parent = held.Resolve(m_Manager, "Dual shutter check");
  if (parent == nullptr) return;
  if (OutputInUse(parent, m_ShownOutput)) {
    ShowError(ShutterOutputRefusal(m_ShownOutput));
    // The refusal is a nested wait: the spectrometer may have gone meanwhile.
    parent = held.Resolve(m_Manager, "Dual shutter check");
    if (parent == nullptr) return;
  }
  // The second output cannot be changed here, so a conflict on it only gives a warning.
  if (OutputInUse(parent, kSecondShutterOutput))
    ProgramServices().AskUser(SecondShutterWarning(), TMsgDlgType::Warning, mbOK);
}

// --- Absorbance switch, beam combiner, beam splitter ---------------------------------------------------

TMuxFrmSwitchPair::TMuxFrmSwitchPair(TDeviceManager& manager, DeviceKind kind, const TCaptions& captions,
                                     QWidget* parent)
    : TMuxSetupFrame(manager, kind, parent) {
  // The three kinds of device share these controls. What differs comes in through `captions` and,
  // in the handlers, through tests of Kind().
  SelectedDeviceBox = MakeCombo(Body(), "SelectedDeviceBox");
  PositionBox = MakeCombo(Body(), "PositionBox");
  channel1name = new QLineEdit(Body());
  channel1name->setObjectName("channel1name");
  channel2name = new QLineEdit(Body());
  channel2name->setObjectName("channel2name");
  TTLShutterOnSaveDark = new QCheckBox(tr("Enable"), Body());
  TTLShutterOnSaveDark->setObjectName("TTLShutterOnSaveDark");
  auto* form = new QFormLayout;
  AddRow(form, tr(captions.SelectedDevice), SelectedDeviceBox);
  AddRow(form, tr("Position:"), PositionBox);
  AddRow(form, tr("Channel 1 name:"), channel1name);
  AddRow(form, tr("Channel 2 name:"), channel2name);
  AddRow(form, tr(captions.ShutterOnSaveDark), TTLShutterOnSaveDark);

  auto* switching = new QGroupBox(Body());
  switching->setObjectName("SwitchGroup");
  UserSwitch = new QRadioButton(tr(captions.UserSwitch), switching);
  UserSwitch->setObjectName("UserSwitch");
  UserSwitch->setChecked(true);
  AutoSwitch = new QRadioButton(tr("Auto: Preset switch frequency"), switching);
  AutoSwitch->setObjectName("AutoSwitch");
  SwitchTime = NewIntField(switching);
  SwitchTime->setObjectName("SwitchTime");
  SwitchTime->setRange(kMinSwitchSeconds, kMaxSwitchSeconds);
  SwitchTime->setValue(kDefaultSwitchSeconds);
  auto* every = new QHBoxLayout;
  every->addSpacing(20);
  every->addWidget(new QLabel(tr(captions.SwitchTime), switching));
  every->addWidget(SwitchTime);
  every->addWidget(new QLabel(tr("Seconds"), switching));
  every->addStretch(1);
  auto* switchingLayout = new QVBoxLayout(switching);
  switchingLayout->addWidget(UserSwitch);
  switchingLayout->addWidget(AutoSwitch);
  switchingLayout->addLayout(every);

  auto* layout = new QVBoxLayout(Body());
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addLayout(form);
  layout->addWidget(switching);
  layout->addStretch(1);

  connect(SelectedDeviceBox, &QComboBox::activated, this, &TMuxFrmSwitchPair::SelectedDeviceBoxSelect);
  connect(PositionBox, &QComboBox::activated, this, &TMuxFrmSwitchPair::PositionBoxSelect);
  // Qt sends editingFinished on Enter and when the field loses the focus. One handler serves both
  // fields because it stores both names each time.
  connect(channel1name, &QLineEdit::editingFinished, this, &TMuxFrmSwitchPair::ChannelNameExit);
  connect(channel2name, &QLineEdit::editingFinished, this, &TMuxFrmSwitchPair::ChannelNameExit);
  connect(TTLShutterOnSaveDark, &QCheckBox::clicked, this, &TMuxFrmSwitchPair::TTLShutterOnSaveDarkClick);
  connect(AutoSwitch, &QRadioButton::clicked, this, &TMuxFrmSwitchPair::AutoSwitchClick);
  connect(UserSwitch, &QRadioButton::clicked, this, &TMuxFrmSwitchPair::UserSwitchClick);
  connect(SwitchTime, &QSpinBox::valueChanged, this, [this] { SwitchTimeChange(); });
}

// Reads the whole state back from the device and does nothing without one. The other handlers call
// it after a change, so the controls show what the device holds and not just what was clicked.
void TMuxFrmSwitchPair::Refresh() {
  if (m_Device == nullptr) return;
  TMultiplexerBase& mux = *m_Device;
  m_Refreshing = true;
  FillSpectrometerBox(SelectedDeviceBox, SpectrometerChoices(m_Manager), {tr("Unknown")},
                      CommonChannelSpectrometer(mux, 0), 0);
  FillChannelNames(PositionBox, mux, mux.SelectableChannelCount());
  ShowIndex(PositionBox, std::max(mux.CurrentPosition(), 0));
  // setText does not send editingFinished, so filling the fields does not store the names again.
  channel1name->setText(QString::fromStdString(mux.ChannelName(1)));
  channel2name->setText(QString::fromStdString(mux.ChannelName(2)));
  {
    const QSignalBlocker block(TTLShutterOnSaveDark);
    TTLShutterOnSaveDark->setChecked(ShutterOnSaveDark(mux));
  }
  const TSwitchTiming timing = ReadSwitchTiming(mux);
  {
    const QSignalBlocker blockAuto(AutoSwitch);
    const QSignalBlocker blockUser(UserSwitch);
    (timing.Auto ? AutoSwitch : UserSwitch)->setChecked(true);
  }
  // If the device's timing is not known, the seconds already in the field stay. A known time
  // outside the field's range is shown as the nearest limit.
  if (timing.Known) {
    const QSignalBlocker block(SwitchTime);
    SwitchTime->setValue(std::clamp(timing.Seconds, kMinSwitchSeconds, kMaxSwitchSeconds));
  }
  const bool absorbance = Kind() == kDeviceKindAbsorbanceSwitch;
  // The absorbance switch's time can be set before its automatic switching is chosen.
  SwitchTime->setEnabled(absorbance || timing.Auto);
  m_Refreshing = false;
  // For the absorbance switch a refresh also writes: the mode and seconds now shown go to the
  // device. AutoSwitchClick depends on this, as it only enables the sequencer for this kind and
  // leaves the time to the refresh.
  if (absorbance) ApplyAbsorbanceSwitching(mux, AutoSwitch->isChecked(), SwitchTime->value());
}

void TMuxFrmSwitchPair::SelectedDeviceBoxSelect(int index) {
  if (Idle() || index < 0) return;
  if (Kind() == kDeviceKindBeamCombiner) WriteDebugLog("TMuxFrmBeamCombiner.SelectedDeviceBoxSelect");
  // "Unknown" leaves the binding as it is.
  if (index == 0) return;
  // The result needs no test, because the refresh that follows shows the real binding either way.
  // It is queued since it refills the box that is still sending its signal.
  BindCommonChannel(m_Manager, *m_Device, 0, SerialAt(SelectedDeviceBox, index));
  Later(this, [](TMuxFrmSwitchPair& frame) { frame.Refresh(); });
}

void TMuxFrmSwitchPair::PositionBoxSelect(int index) {
  if (Idle() || index < 0) return;
  m_Device->SetCurrentChannel(index);
}

void TMuxFrmSwitchPair::ChannelNameExit() {
  if (Idle()) return;
  m_Device->SetChannelName(1, channel1name->text().toStdString());
  m_Device->SetChannelName(2, channel2name->text().toStdString());
  // The position list shows the channel names too, so it has to be rebuilt after a rename.
  Refresh();
}

void TMuxFrmSwitchPair::TTLShutterOnSaveDarkClick() {
  if (Idle()) return;
  if (!SetShutterOnSaveDark(*m_Device, TTLShutterOnSaveDark->isChecked())) {
    const QSignalBlocker block(TTLShutterOnSaveDark);
    TTLShutterOnSaveDark->setChecked(false);
  }
}

void TMuxFrmSwitchPair::AutoSwitchClick() {
  if (Idle()) return;
  if (Kind() == kDeviceKindAbsorbanceSwitch)
    m_Device->SetSequencerEnabled(true);
  else
    ApplyAutoSwitching(*m_Device, SwitchTime->value());
  // Besides showing the mode the device now reports, this enables the time field for the beam
  // combiner and splitter, which have it off while the user does the switching.
  Refresh();
}

void TMuxFrmSwitchPair::UserSwitchClick() {
  if (Idle()) return;
  m_Device->SetSequencerEnabled(false);
  Refresh();
}

// The absorbance switch can get a new time while the user controls the switching, so the mode is
// passed along with it. The other kinds need no look at the mode: Refresh enables their time field
// only while automatic switching is on.
void TMuxFrmSwitchPair::SwitchTimeChange() {
  if (Idle() || SwitchTime->value() <= 0) return;
  if (Kind() == kDeviceKindAbsorbanceSwitch)
    ApplyAbsorbanceSwitching(*m_Device, AutoSwitch->isChecked(), SwitchTime->value());
  else
    ApplyAutoSwitching(*m_Device, SwitchTime->value());
}

// The captions are matched by position: the device list, the shutter check box, the switch time
// and the user switching button.
TMuxFrmABSORB::TMuxFrmABSORB(TDeviceManager& manager, QWidget* parent)
    : TMuxFrmSwitchPair(manager, kDeviceKindAbsorbanceSwitch,
                        {"Spectrometer within the Nor Absorb:", "Activate TTL Shutter on Save Dark:",
                         "Update reference every", "Software: User controls switch frequency"},
                        parent) {
  setObjectName("MuxFrmABSORB");
}

TMuxFrmBeamCombiner::TMuxFrmBeamCombiner(TDeviceManager& manager, QWidget* parent)
    : TMuxFrmSwitchPair(
          manager, kDeviceKindBeamCombiner,
          {"Beam combiner is connected to:", "Close both shutters on Save Dark:", "Update reference (Channel 2) every",
           "User: Control switch frequency manually or using sequencer"},
          parent) {
  setObjectName("MuxFrmBeamCombiner");
}

TMuxFrmBeamSplitter::TMuxFrmBeamSplitter(TDeviceManager& manager, QWidget* parent)
    : TMuxFrmSwitchPair(
          manager, kDeviceKindBeamSplitter,
          {"Beam Splitter / FOS is connected to:", "Close both shutters on Save Dark:",
           "Update reference (Channel 2) every", "User: Control switch frequency manually or using sequencer"},
          parent) {
  setObjectName("MuxFrmBeamSplitter");
}

// The new frame belongs to `parent` and has no device until BindDevice is called. Kinds without a
// frame give null, so a caller has to check the kind or the result.
TMuxSetupFrame* MakeSetupFrame(TDeviceManager& manager, DeviceKind kind, QWidget* parent) {
  switch (kind) {
    case kDeviceKindMotorMultiplexer:
      return new TMuxFrmFOM(manager, parent);
    case kDeviceKindInlineSwitch:
      return new TMuxFrmFOS(manager, parent);
    case kDeviceKindDualShutterSwitch:
      return new TMuxFrmFOS_DualShutter(manager, parent);
    case kDeviceKindAbsorbanceSwitch:
      return new TMuxFrmABSORB(manager, parent);
    case kDeviceKindBeamCombiner:
      return new TMuxFrmBeamCombiner(manager, parent);
    case kDeviceKindBeamSplitter:
      return new TMuxFrmBeamSplitter(manager, parent);
    default:
      return nullptr;
  }
}

// --- Hosting the frames -----------------------------------------------------------------------------------

TAccessoryFrameHost::TAccessoryFrameHost(TDeviceManager& manager, QWidget* box) : m_Manager(manager), m_Box(box) {
  // Frames are added through the box's layout. One that is already there is kept, as a widget can
  // have only one.
  if (m_Box->layout() == nullptr) new QVBoxLayout(m_Box);
}

// The frames are children of the box and are deleted with it; the host's QPointers do not own
// them.
TAccessoryFrameHost::~TAccessoryFrameHost() = default;

// Shows the frame for the device's kind and returns it, or returns null for no device or a kind
// without a frame. The other frames are released and hidden first, so at most one holds a device.
// Hidden frames are kept, and the next device of the same kind gets its frame back.
TMuxSetupFrame* TAccessoryFrameHost::Show(TDeviceBase* device) {
  const DeviceKind kind = device != nullptr ? device->Kind : DeviceKind{0};
  const bool shown = device != nullptr && IsFrameKind(kind);
  for (std::size_t k = 0; k < m_Frames.size(); ++k) {
    // The frame that is wanted again is left alone here. BindDevice handles a change of device
    // itself, and hiding the frame first would only make it flicker.
    if (m_Frames[k].isNull() || (shown && k == kind)) continue;
    m_Frames[k]->BindDevice(nullptr);
    m_Frames[k]->hide();
  }
  if (!shown) return nullptr;
  // The kind is used directly as the index, so m_Frames has to be large enough for the last kind
  // that IsFrameKind accepts.
  QPointer<TMuxSetupFrame>& frame = m_Frames[kind];
  if (frame.isNull()) {
    frame = MakeSetupFrame(m_Manager, kind, m_Box);
    m_Box->layout()->addWidget(frame);
  }
  // Bound before it is shown, so the frame appears already filled and its showEvent runs with the
  // device in place.
  frame->BindDevice(device);
  frame->show();
  return frame;
}

void TAccessoryFrameHost::Clear() { Show(nullptr); }

// Gives the stored frame even if it is hidden and has no device, and null if none was made for
// this kind.
TMuxSetupFrame* TAccessoryFrameHost::Frame(DeviceKind kind) const {
  return kind < m_Frames.size() ? m_Frames[kind].data() : nullptr;
}

// Visibility is asked relative to the box, so the frame counts as shown even while the window
// around it is not on screen.
TMuxSetupFrame* TAccessoryFrameHost::Shown() const {
  for (const auto& frame : m_Frames)
    if (!frame.isNull() && frame->Device() != nullptr && frame->isVisibleTo(m_Box)) return frame;
  return nullptr;
}

// --- Accessory settings window -----------------------------------------------------------------------

TShowSettingsFrm::TShowSettingsFrm(TDeviceManager& manager, QWidget* parent) : QDialog(parent), m_Manager(manager) {
  setObjectName("ShowSettingsFrm");
  setWindowTitle(tr("Settings"));
  DevicesGroupBox = new QGroupBox(this);
  DevicesGroupBox->setObjectName("DevicesGroupBox");
  okbtn = new QPushButton(tr("OK"), this);
  okbtn->setObjectName("okbtn");
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(DevicesGroupBox, 1);
  layout->addWidget(okbtn, 0, Qt::AlignRight);
  m_Frames = std::make_unique<TAccessoryFrameHost>(m_Manager, DevicesGroupBox);
  resize(600, 440);
  connect(okbtn, &QPushButton::clicked, this, &TShowSettingsFrm::okbtnClick);
}

TShowSettingsFrm::~TShowSettingsFrm() = default;

// Null only forgets the pointer. The frame keeps its device until hideEvent clears the host.
void TShowSettingsFrm::SetDevice(TMultiplexerBase* multiplexer) {
  m_Device = multiplexer;
  if (multiplexer == nullptr) return;
  m_Frames->Show(multiplexer);
}

void TShowSettingsFrm::okbtnClick() { accept(); }

void TShowSettingsFrm::done(int result) {
  // The multiplexer frame has already set the used channels: its channel devices follow whichever way
  // the window is closed, or the list keeps channels the multiplexer no longer uses.
  auto* fom = qobject_cast<TMuxFrmFOM*>(m_Frames->Frame(kDeviceKindMotorMultiplexer));
  // Has to come before QDialog::done, which hides the window: hideEvent then releases the frame's
  // device, and the frame could no longer tell that the channel use had changed.
  if (isVisible() && fom != nullptr && fom->HasChannelUseChanged()) {
    // Keeps OK from being pressed a second time should events be handled during the rebuild.
    okbtn->setEnabled(false);
    m_Manager.RebuildMultiplexChannels();
    okbtn->setEnabled(true);
  }
  QDialog::done(result);
}

// The window object is kept for the next call, so it must not hold on to a device while it is
// closed.
void TShowSettingsFrm::hideEvent(QHideEvent* event) {
  m_Frames->Clear();
  m_Device = nullptr;
  QDialog::hideEvent(event);
}

// --- The panels' accessory settings button -----------------------------------------------------------

TAccessorySettingsService::TAccessorySettingsService() {
  // The handler captures this object, so the service has to live as long as the handler is
  // registered.
  TMultiplexerPanel::SetAccessorySettingsHandler([this](TMultiplexerBase& multiplexer) { Show(multiplexer); });
}

// The handler goes first, so a panel's button can no longer reach this object while its window is
// being destroyed.
TAccessorySettingsService::~TAccessorySettingsService() {
  TMultiplexerPanel::SetAccessorySettingsHandler({});
  m_Window.reset();
}

void TAccessorySettingsService::Show(TMultiplexerBase& multiplexer) {
  TDeviceManager& manager = GetDeviceManager();
  // The window holds a reference to the manager it was made with, so it is reused only while that
  // manager is the current one and built anew for another.
  if (!m_Window || m_Manager != &manager) {
    m_Window = std::make_unique<TShowSettingsFrm>(manager);
    m_Manager = &manager;
  }
  m_Window->SetDevice(&multiplexer);
  // Returns only when the window has been closed, and by then hideEvent has already released the
  // multiplexer.
  m_Window->exec();
}

}  // namespace lumetra8
