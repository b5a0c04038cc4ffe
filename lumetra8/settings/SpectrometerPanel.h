#pragma once
// The side panel of one spectrometer: five buttons (settings, save dark, save reference,
// auto-configure, activate), three lines whose underlined values open the quick editors (integration
// time, averages, store-to-RAM scans), a progress bar of the current measurement and a status area. A
// ticker on the GUI thread refreshes the bar every 100 ms and the status text on demand.
//
// TSimDevicePanel is the simulated spectrometer's variant: no settings button, no user-action log
// lines, plain activation, its own status text and bar rule, and its own store-to-RAM count.

#include <QPointer>
#include <QString>
#include <QTimer>

#include <memory>
#include <optional>
#include <string>

#include "settings/DevicePanels.h"
#include "SharedSource/MessageFrm.h"
#include "settings/PanelTickers.h"

class QLabel;
class QProgressBar;
class QToolButton;
class QWidget;

namespace lumetra8 {

class TIntEditFrm;

class TNrStrEditFrm;
class TScopeDeviceBase;

class TSpectrometerPanel : public TBasePanel, public TTickerView {
  Q_OBJECT

 public:
  TSpectrometerPanel(TPanelGroup* group, int listIndex, TDeviceBase* device, const QString& styler);
  ~TSpectrometerPanel() override;

  void SetToolBarStyler(const QString& styler) override;
  void SetImages(const TPanelImageList* images) override;
  void SetIndicators(const IndicatorFlags& flags) override;
  void Release() override;

  // Buttons and links, as the user reaches them.
  void ActivateClick();
  void SaveDarkClick();
  void SaveReferenceClick();
  void DeviceSettingsClick();
  void AutoConfigureClick();
  void AnchorClick(QLabel* label, const QString& link);

  // Events of the device and the device manager.
  void SelectedDeviceChanged(void* sender);
  void MeasuringChanged(void* sender);
  void ScanModeChanged(void* sender, int32_t mode);
  void StatusChanged(void* sender);
  void DataReady(void* sender);
  void DeviceStatus(void* sender, int32_t flags, int32_t value);
  void DarkStateChanged(void* sender);
  void ReferenceStateChanged(void* sender);
  void AutoConfigureChanged(void* sender);
  void ParametersChanged(void* sender, int32_t value);

  // TTickerView
  void ShowBar(const TBarState& bar) override;
  void ShowStatus(const std::string& html, const std::optional<std::string>& hint) override;

  TSpectrometerThread* Thread() const { return m_Thread.get(); }
  TMessageFrm* InfoWindow() const { return m_InfoWindow; }
  TIntEditFrm* IntEditor() const { return m_IntEditor.get(); }
  TNrStrEditFrm* StoreToRamEditor() const { return m_StoreToRamEditor.get(); }
  TNrStrEditFrm* AveragesEditor() const { return m_AveragesEditor.get(); }
  double CycleTime() const { return m_CycleTime; }

  QToolButton* SettingsBtn = nullptr;
  QToolButton* SaveDarkBtn = nullptr;
  QToolButton* SaveReferenceBtn = nullptr;
  QToolButton* ActivateBtn = nullptr;
  QToolButton* AutoConfigureBtn = nullptr;
  QWidget* InfoPanel = nullptr;
  QLabel* IntTimeLabel = nullptr;
  QLabel* StoreToRamLabel = nullptr;
  QLabel* AveragingLabel = nullptr;
  QLabel* StatusLabel = nullptr;
  QProgressBar* ProgressBar = nullptr;

 protected:
  TSpectrometerPanel(TPanelGroup* group, int listIndex, TDeviceBase* device, const QString& styler, bool simulated);

 private:
  void Build();
  void BuildToolBar();
  void Subscribe(bool on);
  void UserAction(const std::string& what);
  TScopeDeviceBase& Scope() const;
  void RecomputeCycleTime();
  void UpdateLines();
  void UpdateBarColour();
  void ShowInfoWindow(const QString& text);
  void Highlight();
  void EditStoreToRam(QLabel* label);
  void EditAverages(QLabel* label);
  void EditIntegrationTime(QLabel* label);
  void SetButtonHint(QToolButton* button, const QString& title, const QString& line);
  void Ask(const std::string& text);

  const bool m_Simulated;
  std::unique_ptr<TIntEditFrm> m_IntEditor;
  std::unique_ptr<TNrStrEditFrm> m_StoreToRamEditor;
  std::unique_ptr<TNrStrEditFrm> m_AveragesEditor;
  QPointer<TMessageFrm> m_InfoWindow;
  // What a deactivation from this panel remembered, restored when the panel activates the device again.
  bool m_Remembered = false;
  double m_RememberedIntegrationTime = 0;
  int32_t m_RememberedAverages = 0;
  int32_t m_RememberedStoreToRam = 0;
  QTimer m_HighlightTimer;
  std::unique_ptr<TSpectrometerThread> m_Thread;
  double m_CycleTime = 0;
  int32_t m_ScanMode = 0;
  bool m_DarkRequested = false;
  bool m_ReferenceRequested = false;
  bool m_Subscribed = false;
  bool m_Released = false;
};

class TSimDevicePanel : public TSpectrometerPanel {
  Q_OBJECT

 public:
  TSimDevicePanel(TPanelGroup* group, int listIndex, TDeviceBase* device, const QString& styler);
};

}  // namespace lumetra8
