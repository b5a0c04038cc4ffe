/*
 * Turns the device manager's list and deletion events into panels in the group, and a panel drag
 * back into device order. DeviceListChanged walks the list under the manager's lock, replacing,
 * repositioning or adding panels, then drops those whose serial has gone; DeviceRemoved drops a
 * panel as its device is deleted. A drag ends in OnPanelMoved, which writes the new positions and
 * has the manager sort. Panels are tied to devices by serial, and RemovePanel releases a panel
 * from the group before its object is deleted.
 */
#include "settings/DevicePanels.h"

#include <QTimer>
#include <QToolButton>
#include <QWidget>

#include "settings/AccessoryFrames.h"
#include "SharedSource/DebugLog.h"
#include "devices/DeviceFiles.h"
#include "devices/DeviceManager.h"
#include "devices/ProgramServices.h"
#include "devices/ScopeDeviceBase.h"
#include "SharedSource/NestedWait.h"

namespace lumetra8 {
namespace {

constexpr int32_t kParamsPanelOrder = 1024;

// Relies on the numbering of the kinds: one outside these bounds is given the active styler and
// the indicators by AddPanel.
bool IsAccessoryKind(DeviceKind kind) { return kind >= kDeviceKindMotorMultiplexer && kind <= kDeviceKindBeamSplitter; }

// The serial field of an identity as text: its bytes up to the first zero, at most 10.
std::string RawSerialOf(const OspIdentityType& identity) {
  // The size is tested first, so a serial that fills the field with no zero after it is not read
  // past its end.
  size_t n = 0;
  while (n < sizeof identity.m_SerialNumber && identity.m_SerialNumber[n] != 0) ++n;
  return std::string(identity.m_SerialNumber, n);
}

// Holds the device manager's lock for a scope.
class TManagerLock {
 public:
  explicit TManagerLock(TDeviceManager& manager) : m_Manager(manager) { m_Manager.Lock(); }
  ~TManagerLock() { m_Manager.Unlock(); }
  // A copy would unlock the manager a second time.
  TManagerLock(const TManagerLock&) = delete;
  TManagerLock& operator=(const TManagerLock&) = delete;

 private:
  TDeviceManager& m_Manager;
};

}  // namespace

// --- TBasePanel ---------------------------------------------------------------------------------------

TBasePanel::TBasePanel(TPanelGroup* group, int listIndex, TDeviceBase* device, const QString& styler) {
  if (device == nullptr) return;
  m_Device = device;
  m_Group = group;
  m_NormalStyler = styler;
  GroupIndex = 0;
  // A copy, so the panel can still be matched once the device itself is gone.
  m_Serial = device->Serial();

  group->BeginUpdate();
  m_GroupPanel = group->AddPanel();
  m_GroupPanel->setObjectName(QString::fromStdString("dev" + m_Serial));
  // At 0 or below the panel keeps the place AddPanel gave it.
  if (device->PanelPos > 0) {
    m_GroupPanel->SetPositionIndex(device->PanelPos);
    WriteDebugLog("TBasePanel.Create > Index (PanelPos) = " + std::to_string(m_GroupPanel->PositionIndex()));
  }
  UpdateCaption();
  m_GroupPanel->Tag = listIndex;
  m_Collapsed = true;
  m_GroupPanel->SetCollapsed(true);
  m_GroupPanel->OnCaptionDoubleClick = [this] { ToggleCollapse(); };
  group->EndUpdate();
}

TBasePanel::~TBasePanel() {
  // The subclass part is already destroyed here, so only the base Release can run; subclasses must
  // have unsubscribed before. After an earlier Release the pointer is null and nothing is
  // repeated.
  if (m_GroupPanel != nullptr) TBasePanel::Release();
}

void TBasePanel::SetToolBarStyler(const QString& styler) { m_ToolbarStyler = styler; }

void TBasePanel::TellSaved(const std::string& text) {
  // Told from the program's loop once the work that saved it has ended: a box inside it would hold the run until
  // read.
  QTimer::singleShot(0, this, [this, text] {
    // The timer has this panel as its context, so it never fires for a deleted panel. The inner
    // function captures only the text and needs nothing of the panel.
    TNestedWait::AfterTheWork(this, [text] { ProgramServices().AskUser(text, TMsgDlgType::Information, mbOK); });
  });
}
void TBasePanel::SetImages(const TPanelImageList*) {}
void TBasePanel::SetIndicators(const IndicatorFlags& flags) { m_Indicators = flags; }

void TBasePanel::Release() {
  // Rejecting a window only tells its loop to end; a handler waiting in that loop goes on after
  // this call has returned, which is why RemovePanel defers the deletion.
  for (const QPointer<QDialog>& window : m_Windows)
    if (window && window->isVisible()) window->reject();
  if (m_GroupPanel != nullptr && m_Group != nullptr) m_Group->RemovePanel(m_GroupPanel);
  // Cleared pointers make a second Release, and later caption, styler or collapse calls, skip the
  // group panel.
  m_GroupPanel = nullptr;
  m_Toolbar = nullptr;
}

void TBasePanel::SetStyler(const QString& styler) {
  m_NormalStyler = styler;
  if (m_GroupPanel == nullptr) return;
  m_GroupPanel->SetStyler(styler);
  m_GroupPanel->setLineWidth(1);
  // The base sets up dragging only here, not in its constructor: without this call the end of a
  // move does not reach OnPanelMoved.
  m_GroupPanel->Movable = true;
  m_GroupPanel->OnEndMove = [this] { OnPanelMoved(); };
}

QToolButton* TBasePanel::AddToolButton(QWidget* toolbar, int& x, const QString& objectName) {
  auto* button = new QToolButton(toolbar);
  button->setObjectName(objectName);
  button->setAutoRaise(true);
  button->setIconSize(QSize(32, 32));
  button->setGeometry(x, 2, 38, 38);
  button->show();
  x += 43;
  return button;
}

void TBasePanel::ToggleCollapse() {
  if (m_GroupPanel == nullptr) return;
  m_GroupPanel->SetCollapsed(!m_GroupPanel->Collapsed());
  // Read back from the group panel, so the flag follows the state it really took.
  m_Collapsed = m_GroupPanel->Collapsed();
}

void TBasePanel::SetCollapsed(bool collapsed) {
  m_Collapsed = collapsed;
  if (m_GroupPanel != nullptr) m_GroupPanel->SetCollapsed(collapsed);
}

void TBasePanel::SetGroupIndex(int index) {
  if (m_GroupPanel != nullptr) m_GroupPanel->SetPositionIndex(index);
}

void TBasePanel::UpdateCaption() {
  if (m_GroupPanel != nullptr && m_Device != nullptr)
    m_GroupPanel->SetCaptionHtml(QString::fromStdString(CaptionHtml(*m_Device)));
}

int TBasePanel::FirstButtonX() const {
  const int toolbarWidth = m_GroupPanel != nullptr ? m_GroupPanel->width() - 2 : 0;
  // 215 is five button steps of 43, the gap after the last included. A panel 302 wide has a bar of
  // 300, so the first button goes to 42 and the fifth to 214. A bar narrower than 215 gives a
  // negative start.
  return (toolbarWidth - 215) / 2;
}

QWidget* TBasePanel::MakeToolBar() {
  m_Toolbar = new QWidget(m_GroupPanel);
  m_Toolbar->setObjectName("PanelToolBar");
  m_Toolbar->setAttribute(Qt::WA_StyledBackground);
  // Needs an existing group panel. The bar leaves one pixel free at each side, the same width less
  // 2 that FirstButtonX counts with.
  m_Toolbar->setGeometry(1, m_GroupPanel->CaptionHeight(), m_GroupPanel->width() - 2, 42);
  m_Toolbar->show();
  return m_Toolbar;
}

void TBasePanel::OnPanelMoved() {
  AssertGuiThread("TBasePanel::OnPanelMoved");
  WriteDebugLog("TBasePanel.OnPanelMoved");
  if (m_Group == nullptr || m_Group->Count() <= 1 || m_Device == nullptr) return;
  std::vector<TPanelTop> tops;
  for (int i = 0; i < m_Group->Count(); ++i) {
    TGroupPanel* panel = m_Group->Panel(i);
    // The object name, "dev" and the serial, is what ties a top edge to its device.
    tops.push_back({panel->y(), panel->objectName().toStdString()});
  }
  TDeviceManager& manager = GetDeviceManager();
  // The positions are written before the sort is triggered below, which would otherwise work on
  // the old ones.
  ApplyPanelOrder(manager, PanelSerialsByTop(std::move(tops)));
  WriteDebugLog("TBasePanel.OnPanelMoved > THWDevice(mDevice).OnParametersChange.TriggerEvent");
  // Only spectrometer-like devices have the parameters event the manager sorts on; an accessory's
  // move asks the manager to sort directly.
  if (auto* scope = dynamic_cast<TScopeDeviceBase*>(m_Device))
    TDelegateList::InvokeValue(scope->OnParametersChanged, scope, kParamsPanelOrder);
  else
    manager.SortAndUpdateList();
}

// --- TDevicePanels ------------------------------------------------------------------------------------

TDevicePanels::TDevicePanels(TPanelGroup* group, const QString& normalStyler)
    : m_Group(group), m_NormalStyler(normalStyler) {
  // No panels are made here: devices already listed get theirs at the next list-changed event.
  TDeviceManager& manager = GetDeviceManager();
  TDelegateList::AddNotify(manager.OnDeviceListChanged, TNotifyEvent(this, &TDevicePanels::DeviceListChanged));
  TDelegateList::AddNotify(manager.OnDeviceDeleting, TNotifyEvent(this, &TDevicePanels::DeviceRemoved));
  m_AccessorySettings = std::make_unique<TAccessorySettingsService>();
}

TDevicePanels::~TDevicePanels() {
  Clear();
  // The manager may already be gone at shutdown, and then there is nothing to unsubscribe from.
  if (HasDeviceManager()) {
    TDeviceManager& manager = GetDeviceManager();
    TDelegateList::RemoveNotify(manager.OnDeviceListChanged, TNotifyEvent(this, &TDevicePanels::DeviceListChanged));
    TDelegateList::RemoveNotify(manager.OnDeviceDeleting, TNotifyEvent(this, &TDevicePanels::DeviceRemoved));
  }
}

void TDevicePanels::AddPanel(TDeviceBase* device, int listIndex) {
  if (device == nullptr) return;
  WriteDebugLog("TDevicePanels.AddPanel > " + device->Serial());
  std::unique_ptr<TBasePanel> panel = MakeDevicePanel(m_Group, listIndex, device, m_NormalStyler);
  if (!panel) return;
  const bool accessory = IsAccessoryKind(device->Kind);
  if (!accessory) panel->SetActiveStyler(ActiveStyler);
  // Stylers and images are read once, as the panel is added; changing these fields later does not
  // reach existing panels.
  panel->SetToolBarStyler(ToolBarStyler);
  panel->SetImages(Images);
  // List indexes 0 to 5 start open; from 6 on they start collapsed.
  panel->SetCollapsed(listIndex > 5);
  if (!accessory) panel->SetIndicators(m_Indicators);
  // A panel its device keeps hidden (multiplexed) has been hidden on purpose; every other one shows now.
  if (TGroupPanel* groupPanel = panel->GroupPanel();
      groupPanel != nullptr && !groupPanel->testAttribute(Qt::WA_WState_ExplicitShowHide)) {
    // Qt sets the tested attribute at the first explicit show or hide, so it is still clear on a
    // panel nobody has touched.
    groupPanel->show();
    m_Group->Arrange();
  }
  m_Panels.push_back(std::move(panel));
}

bool TDevicePanels::HasPanel(const OspIdentityType& identity) const {
  const std::string serial = RawSerialOf(identity);
  for (const auto& panel : m_Panels)
    if (panel->Serial() == serial) return true;
  return false;
}

void TDevicePanels::SetPanelIndex(const OspIdentityType& identity, int index) {
  const std::string serial = RawSerialOf(identity);
  for (const auto& panel : m_Panels) {
    if (panel->Serial() != serial) continue;
    panel->SetGroupIndex(index);
    WriteDebugLog("panel for " + serial + " got panelindex " + std::to_string(index));
    return;
  }
}

void TDevicePanels::RemovePanel(int index) {
  if (index < 0 || index >= Count()) return;
  // Taken off the list before Release, so nothing that runs while its windows close can find it
  // there. Later panels move down by one index.
  std::unique_ptr<TBasePanel> panel = std::move(m_Panels[static_cast<size_t>(index)]);
  m_Panels.erase(m_Panels.begin() + index);
  panel->Release();
  // Released, it touches no device; a handler of its that waits (a question box) finds it still there.
  TNestedWait::DeferDelete(panel.release());
}

void TDevicePanels::Clear() {
  m_Group->BeginUpdate();
  while (!m_Panels.empty()) RemovePanel(0);
  m_Group->EndUpdate();
}

void TDevicePanels::SetIndicators(const IndicatorFlags& flags) {
  m_Indicators = flags;
  for (const auto& panel : m_Panels) panel->SetIndicators(flags);
}

void TDevicePanels::DeviceListChanged(void*) {
  AssertGuiThread("TDevicePanels::DeviceListChanged");
  WriteDebugLog("TDevicePanels.DeviceListChanged");
  TDeviceManager& manager = GetDeviceManager();
  if (manager.DeviceCount() > 0) {
    // Keeps the list from changing between the count and the lookups by index.
    TManagerLock lock(manager);
    for (int32_t i = 0; i < manager.DeviceCount(); ++i) {
      TDeviceBase* device = manager.GetDevice(i);
      // A panel of an earlier object with the same serial would point at a freed device.
      if (HasPanel(device->Identity) && PanelOf(device) == nullptr) {
        // Backwards, so a removal does not shift the panels still to be checked. The device then
        // has no panel and gets a new one below.
        for (int j = Count() - 1; j >= 0; --j)
          if (m_Panels[static_cast<size_t>(j)]->Serial() == device->Serial()) RemovePanel(j);
      }
      if (HasPanel(device->Identity))
        SetPanelIndex(device->Identity, device->PanelPos);
      else
        AddPanel(device, i);
    }
  }
  // Also runs for an empty list, which is how the last panels go.
  RemoveVanishedPanels();
  m_Group->Arrange();
}

void TDevicePanels::DeviceRemoved(void* device) {
  AssertGuiThread("TDevicePanels::DeviceRemoved");
  auto* removed = static_cast<TDeviceBase*>(device);
  if (removed == nullptr) return;
  for (int i = 0; i < Count(); ++i) {
    TBasePanel* panel = m_Panels[static_cast<size_t>(i)].get();
    // The device is still read here, so the event must come before its memory is freed.
    if (panel->Device() == removed || panel->Serial() == removed->Serial()) {
      RemovePanel(i);
      return;
    }
  }
}

void TDevicePanels::RemoveVanishedPanels() {
  TDeviceManager& manager = GetDeviceManager();
  // The index advances only past a kept panel: with the second of three removed, the former third
  // stands at index 1 and is checked next.
  for (int j = 0; j < Count();) {
    if (manager.FindDeviceBySerial(m_Panels[static_cast<size_t>(j)]->Serial()) == nullptr)
      RemovePanel(j);
    else
      ++j;
  }
  // Numbered from the end: three panels get 2, 1 and 0.
  for (int j = 0; j < Count(); ++j) m_Panels[static_cast<size_t>(j)]->GroupIndex = Count() - 1 - j;
}

TBasePanel* TDevicePanels::Panel(int index) const {
  return index >= 0 && index < Count() ? m_Panels[static_cast<size_t>(index)].get() : nullptr;
}

// Compares addresses without following them, so unlike the serial match in HasPanel it tells a new
// device object from an earlier one with the same serial.
TBasePanel* TDevicePanels::PanelOf(const TDeviceBase* device) const {
  for (const auto& panel : m_Panels)
    if (panel->Device() == device) return panel.get();
  return nullptr;
}

}  // namespace lumetra8
