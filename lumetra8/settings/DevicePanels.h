#pragma once
// The device panels of the main window: one collapsible panel per device the device manager lists,
// kept in step with the manager's list (made for new devices, dropped for vanished ones, kept with
// everything they remember for devices that stay), and the order the user drags them into written back
// as the devices' panel positions.
//
// TBasePanel is the common base of the four panel kinds: it owns the device's panel in the group, its
// caption, its collapsed state, its indicator switches and the drag-to-reorder logic. GUI thread only.

#include <QDialog>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <string>
#include <vector>

#include "devices/DeviceBase.h"
#include "settings/PanelGroup.h"
#include "settings/PanelLogic.h"

class QToolButton;
class QWidget;

namespace lumetra8 {

class TBasePanel : public QObject {
  Q_OBJECT

 public:
  // Makes the device's panel on top of the group (named "dev" + serial); nothing without a device.
  TBasePanel(TPanelGroup* group, int listIndex, TDeviceBase* device, const QString& styler);
  ~TBasePanel() override;

  virtual void SetToolBarStyler(const QString& styler);
  virtual void SetImages(const TPanelImageList* images);
  virtual void SetIndicators(const IndicatorFlags& flags);
  // Ends everything the panel holds; subclasses first unsubscribe and stop ticking, then call this.
  virtual void Release();

  void SetStyler(const QString& styler);
  // A 38 x 38 button on the tool bar at `x`, which moves on by 43.
  QToolButton* AddToolButton(QWidget* toolbar, int& x, const QString& objectName);
  void ToggleCollapse();
  void SetCollapsed(bool collapsed);
  void SetGroupIndex(int index);
  // The end of a drag: new panel positions from the captions' tops, then the manager re-sorts.
  void OnPanelMoved();

  TDeviceBase* Device() const { return m_Device; }
  TGroupPanel* GroupPanel() const { return m_GroupPanel; }
  const std::string& Serial() const { return m_Serial; }
  bool Collapsed() const { return m_Collapsed; }
  const IndicatorFlags& Indicators() const { return m_Indicators; }
  void SetActiveStyler(const QString& styler) { m_ActiveStyler = styler; }
  int GroupIndex = 0;

 protected:
  // Tells the user that the dark or reference asked for was saved, once the work that saved it has ended: it is
  // saved as a scan is delivered, and a box waiting inside that delivery would hold the run until it is read.
  void TellSaved(const std::string& text);
  // The caption again, with the device's current name and line colour.
  void UpdateCaption();
  // Where the tool bar's first of five centred buttons goes.
  int FirstButtonX() const;
  // A tool bar across the top of the panel, under the caption.
  QWidget* MakeToolBar();
  // The window in `slot`, made on first use and kept with the panel's windows: when the device goes
  // (Release), the panel's open windows close with it (rejected), and their handlers, which wait in
  // the windows' loops, then find the device gone.
  template <typename TWindow>
  TWindow& OwnWindow(std::unique_ptr<TWindow>& slot) {
    if (!slot) {
      slot = std::make_unique<TWindow>();
      m_Windows.emplace_back(slot.get());
    }
    return *slot;
  }

  TDeviceBase* m_Device = nullptr;
  TPanelGroup* m_Group = nullptr;
  QString m_NormalStyler;
  QString m_ActiveStyler;
  TGroupPanel* m_GroupPanel = nullptr;
  std::string m_Serial;
  std::vector<QPointer<QDialog>> m_Windows;
  bool m_Collapsed = false;
  QString m_ToolbarStyler;
  IndicatorFlags m_Indicators;
  QWidget* m_Toolbar = nullptr;
  const TPanelImageList* m_Images = nullptr;
};

class TAccessorySettingsService;

class TDevicePanels {
 public:
  // Subscribes to the device manager's list-changed and device-deleting events, and serves the
  // accessory panels' settings button while it lives.
  TDevicePanels(TPanelGroup* group, const QString& normalStyler);
  ~TDevicePanels();
  TDevicePanels(const TDevicePanels&) = delete;
  TDevicePanels& operator=(const TDevicePanels&) = delete;

  QString ActiveStyler;
  QString ToolBarStyler;
  const TPanelImageList* Images = nullptr;

  void AddPanel(TDeviceBase* device, int listIndex);
  bool HasPanel(const OspIdentityType& identity) const;
  void SetPanelIndex(const OspIdentityType& identity, int index);
  void RemovePanel(int index);
  void Clear();
  // The main window's indicator switches; passed to every panel now and to new ones later.
  void SetIndicators(const IndicatorFlags& flags);
  const IndicatorFlags& Indicators() const { return m_Indicators; }

  void DeviceListChanged(void* sender);
  void DeviceRemoved(void* device);
  void RemoveVanishedPanels();

  int Count() const { return static_cast<int>(m_Panels.size()); }
  TBasePanel* Panel(int index) const;
  TBasePanel* PanelOf(const TDeviceBase* device) const;

 private:
  TPanelGroup* m_Group;
  QString m_NormalStyler;
  std::vector<std::unique_ptr<TBasePanel>> m_Panels;
  IndicatorFlags m_Indicators;
  std::unique_ptr<TAccessorySettingsService> m_AccessorySettings;
};

// The panel class for a device kind; null for a kind without a panel.
std::unique_ptr<TBasePanel> MakeDevicePanel(TPanelGroup* group, int listIndex, TDeviceBase* device,
                                            const QString& styler);

}  // namespace lumetra8
