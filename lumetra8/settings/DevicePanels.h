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

  TDeviceBase* Device() const { return m_device; }
  TGroupPanel* GroupPanel() const { return m_groupPanel; }
  const std::string& Serial() const { return m_serial; }
  bool Collapsed() const { return m_collapsed; }
  const IndicatorFlags& Indicators() const { return m_indicators; }
  void SetActiveStyler(const QString& styler) { m_activeStyler = styler; }
  int GroupIndex = 0;

 protected:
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
      m_windows.emplace_back(slot.get());
    }
    return *slot;
  }

  TDeviceBase* m_device = nullptr;
  TPanelGroup* m_group = nullptr;
  QString m_normalStyler;
  QString m_activeStyler;
  TGroupPanel* m_groupPanel = nullptr;
  std::string m_serial;
  std::vector<QPointer<QDialog>> m_windows;
  bool m_collapsed = false;
  QString m_toolbarStyler;
  IndicatorFlags m_indicators;
  QWidget* m_toolbar = nullptr;
  const TPanelImageList* m_images = nullptr;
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
  const IndicatorFlags& Indicators() const { return m_indicators; }

  void DeviceListChanged(void* sender);
  void DeviceRemoved(void* device);
  void RemoveVanishedPanels();

  int Count() const { return static_cast<int>(m_panels.size()); }
  TBasePanel* Panel(int index) const;
  TBasePanel* PanelOf(const TDeviceBase* device) const;

 private:
  TPanelGroup* m_group;
  QString m_normalStyler;
  std::vector<std::unique_ptr<TBasePanel>> m_panels;
  IndicatorFlags m_indicators;
  std::unique_ptr<TAccessorySettingsService> m_accessorySettings;
};

// The panel class for a device kind; null for a kind without a panel.
std::unique_ptr<TBasePanel> MakeDevicePanel(TPanelGroup* group, int listIndex, TDeviceBase* device,
                                            const QString& styler);

}  // namespace lumetra8
