#pragma once
// The program's main window: the Start/Stop button with its scan-mode menu and the device commands,
// the central pager the application windows dock into, the left panel with the experiment panel and
// the device side panels, the File, View and Help menus. It creates the program's singletons in a
// fixed order (Create), finishes the start when shown (FormShow) and saves and frees them when closed.
// The device manager's state is the truth; its events and a 500 ms timer keep the buttons in step.
//
// GUI thread only.

#include <QMainWindow>
#include <QPointer>
#include <QTimer>

#include <cstdint>
#include <memory>
#include <string>

#include "BatchConvert.h"
#include "LumetraVersion.h"
#include "MainWindowParts.h"

class QAction;
class QMenu;
class QTabWidget;
class QToolButton;
class QVBoxLayout;

namespace lumetra8 {

class TAppSession;
class TCheckForUpdateFrm;
class TConvertFrm;
class THostApplications;
class TReportIssueFrm;
class TMainProgramServices;
class TXMLApplicationSettings;

class TOSPMain : public QMainWindow {
  Q_OBJECT

 public:
  TOSPMain(TMainProgramServices& services, TMainWindowParts parts);
  ~TOSPMain() override;

  // The creation sequence: device manager, application manager, experiment panel, settings, device list,
  // the working-state experiment, demo mode when no spectrometer is found.
  void Create();
  // After the window is shown: docks the experiment panel, opens the first spectrum window.
  void FormShow();
  // The close sequence (runs once, from the close event).
  void FormClose();

  // --- Commands -----------------------------------------------------------------------------------
  void StartStopBtnClick();
  void SingleScanClick();
  void SetScanModeClick(QAction* item);
  void ScanModeMenuPopup();
  // Brings the Start/Stop button in step with the device manager's measuring flag.
  void SyncUITimer();
  void UsbArrival();
  void UsbRemoval();

  // True when every spectrometer-like device has the board code "0669" or "0670" (or there is none).
  bool CanUseDynamicStoreToRam() const;
  // Mode of the checked scan-mode item.
  int32_t CheckedScanMode() const;

  QTabWidget* Pager() const { return m_pager; }
  TAppSession* Session() const { return m_session; }
  TXMLApplicationSettings* Settings() const { return m_settings.get(); }
  QToolButton* StartStopButton() const { return m_startStop; }
  QWidget* DevicePanels() const { return m_devicePanels; }
  TReportIssueFrm* ReportIssue() const { return m_report; }
  TCheckForUpdateFrm* CheckForUpdate() const { return m_update; }
  // Help menu: the about box with the program's and the devices' versions.
  void ShowAbout();
  // File menu: the previous-version converter on the stored folder, and the batch converter.
  void ConvertNor7Click();
  void ConvertFileClick(TConvertTarget target);
  TConvertFrm* ConvertFile() const { return m_convertFile; }

  // Version numbers shown in the caption and logged: the program's own unless a caller sets others.
  uint16_t VersionMajor = kVersionMajor, VersionMinor = kVersionMinor, VersionRelease = kVersionRelease,
           VersionBuild = kVersionBuild;
  std::string VersionComment = kVersionComment;

 protected:
  void closeEvent(QCloseEvent* event) override;
  // A new language: the captions and hints are read again.
  void changeEvent(QEvent* event) override;

 private:
  void BuildWindow();
  void RetranslateUi();
  QAction* AddScanMode(const QString& caption, const QString& name, int32_t mode);
  void UpdateStartStopButton();
  void InitMenus();
  void CheckScanMode(int32_t mode);
  void ShowStrayLightAdvice();
  void IndicatorChangeClick(QAction* item);
  void UpdateIndicatorMenu();
  void DeleteOldLogsTimer();
  void ShowOptions();
  void AutoSaveClick();

  // Device manager and settings events.
  void DeviceListChanged(void* sender);
  void MeasuringStateChanged(void* sender);
  void ScanModeChanged(void* sender, int32_t mode);
  void AutoSaveChanged(void* sender, int32_t value);
  void TakeIssueLogLines();

  TMainProgramServices& m_services;
  TMainWindowParts m_parts;
  QTabWidget* m_pager = nullptr;
  QWidget* m_leftPanel = nullptr;
  QVBoxLayout* m_leftLayout = nullptr;
  QWidget* m_devicePanels = nullptr;
  TAppSession* m_session = nullptr;
  TReportIssueFrm* m_report = nullptr;
  TCheckForUpdateFrm* m_update = nullptr;
  TConvertFrm* m_convertFile = nullptr;
  std::unique_ptr<THostApplications> m_hostApplications;
  std::unique_ptr<TXMLApplicationSettings> m_settings;

  QToolButton* m_startStop = nullptr;
  QToolButton* m_syncMaster = nullptr;
  QToolButton* m_indicatorsButton = nullptr;
  QMenu* m_scanMenu = nullptr;
  QMenu* m_syncMenu = nullptr;
  QMenu* m_indicatorMenu = nullptr;
  QAction* m_single = nullptr;
  QAction* m_continuous = nullptr;
  QAction* m_storeToRam = nullptr;
  QAction* m_dynamicStoreToRam = nullptr;
  QAction* m_libs = nullptr;
  QAction* m_autoSave = nullptr;
  QTimer m_syncTimer;
  QTimer m_deleteOldLogs;

  std::string m_pendingSyncMaster;
  bool m_strayLightAdviceShown = false;
  bool m_usbRebuilding = false;
  bool m_closed = false;
  bool m_created = false;
};

}  // namespace lumetra8
