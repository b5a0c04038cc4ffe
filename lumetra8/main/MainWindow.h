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

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "main/HelpWindow.h"
#include "spectrum/BatchConvert.h"
#include "LumetraVersion.h"
#include "host/ProgOptionsFrm.h"
#include "main/MainWindowParts.h"
#include "profile/UserProfile.h"
#include "SharedSource/RestingTimer.h"

class QAction;
class QActionGroup;
class QDockWidget;
class QKeyEvent;
class QLabel;
class QMenu;
class QTabWidget;
class QToolBar;
class QToolButton;
class QVBoxLayout;

namespace lumetra8 {

class TAppSession;
class TApplicationsToolBar;
class TOspToolBarButton;
class TPlugInInfo;
class TCheckForUpdateFrm;
class TConvertFrm;
class THostApplications;
class TReportIssueFrm;
class TMainProgramServices;
class TNorPlugInForm;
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
  // The close sequence (runs once, from the close event). Once the desktop or the system has asked for
  // the end (TNestedWait::EndAsked) nobody answers, so the close, begun or to come, asks nothing. Each
  // question takes the answer that replaces nothing and loses nothing: the experiment's file stays as it
  // is, and a workbook nobody saved goes to a new file in the data folder.
  void FormClose();
  // What the close does with an experiment saved or opened during the run, asked before the close does
  // anything else: "Do you want to save this experiment"; when Yes and the experiment could not be
  // written, the close waits until the user saves it elsewhere, closes without saving it or, when
  // `mayStay`, cancels the close (false). Once the end has come nothing is asked: the experiment's file
  // stays as it is, and the working state is saved as at every close.
  bool SettleExperimentBeforeClose(bool mayStay);

  // --- Commands -----------------------------------------------------------------------------------
  void StartStopBtnClick();
  void SingleScanClick();
  void SetScanModeClick(QAction* item);
  void ScanModeMenuPopup();
  // Brings the Start/Stop button in step with the device manager's measuring flag.
  void SyncUITimer();
  // Whether the sync timer runs now: only while a measurement may end without its event.
  bool SyncTicking() const { return m_SyncTimer.Ticking(); }
  void UsbArrival();
  void UsbRemoval();

  // True when every spectrometer-like device has the board code "0669" or "0670" (or there is none).
  bool CanUseDynamicStoreToRam() const;
  // Mode of the checked scan-mode item.
  int32_t CheckedScanMode() const;

  QTabWidget* Pager() const { return m_Pager; }
  TAppSession* Session() const { return m_Session; }
  TXMLApplicationSettings* Settings() const { return m_Settings.get(); }
  QToolButton* StartStopButton() const { return m_StartStop; }
  QWidget* DevicePanels() const { return m_DevicePanels; }
  TReportIssueFrm* ReportIssue() const { return m_Report; }
  TCheckForUpdateFrm* CheckForUpdate() const { return m_Update; }
  // The user guide's window while it is open.
  THelpWindow* HelpWindow() const { return m_HelpWindow; }
  // Help menu: the about box with the program's and the devices' versions.
  void ShowAbout();
  // File menu: the previous-version converter on the stored folder, and the batch converter.
  void ConvertNor7Click();
  void ConvertFileClick(TConvertTarget target);
  TConvertFrm* ConvertFile() const { return m_ConvertFile; }

  // --- Quick-access tool bar, Applications tool bar, help links ------------------------------------
  // "buttons.ini": which quick-access buttons show (at show), and what the customisation menu chose
  // (when it closes).
  void ReadButtonIni();
  void QATMenuHide();
  // The index of the Applications tool bar's control for that application, or -1.
  int FindApplicationButton(const TPlugInInfo& app) const;
  // A button for an application that opens as a tab window with its own button, unless it has one.
  void AddApplicationButton(TPlugInInfo& app);
  // The application manager's installation changed: every application button anew.
  void RebuildApplicationButtons(void* sender = nullptr);
  TApplicationsToolBar* ApplicationsToolBar() const { return m_Applications; }
  // The Tools menu: FWHM (tag 1) into the pager, Peak Tracing (tag 3) as a window of its own.
  void ToolClick(int tag);
  // File menu "Tools for Plug In Accessories": the options pager whose first page installs and
  // uninstalls the optional applications. Made on first use and kept, so its pages are made once.
  void ShowPlugInTools();
  TProgOptionsFrm* PlugInTools() const { return m_PlugInTools; }
  // The logo at the right end of the ribbon: "oemlogo.png" of the working folder, else "oemlogo.jpg".
  void LoadRibbonLogo();
  QLabel* RibbonLogo() const { return m_Logo; }
  void HelpClick();
  void VBScriptClick();
  void WebsiteClick();
  void VideosClick();
  // The Help menu's web entries show only when their address is set ("Program\\WebSite",
  // "Program\\Videos" in appsettings.xml).
  void UpdateHelpLinks();
  void ShowReleaseNotes();
  // The program's read-only resources, where the help files lie.
  std::filesystem::path ResourceFolder = platform::ProgramResourceDir();

  // Version numbers shown in the caption and logged: the program's own unless a caller sets others.
  uint16_t VersionMajor = kVersionMajor, VersionMinor = kVersionMinor, VersionRelease = kVersionRelease,
           VersionBuild = kVersionBuild;
  std::string VersionComment = kVersionComment;

  // The ribbon's context menu, at a right-click on the tool bars, the menu bar or the left panel's title:
  // two check items, "Minimize the ribbon" (the ribbon shrunk to its quick-access row, without the Home
  // and Applications tool bars) and "Hide the spectrometer panel" (the left panel with the experiment panel
  // and the device side panels hidden, giving the pager its width). Made anew at each right-click.
  QMenu* createPopupMenu() override;

  // Where a floating tool window of `size` goes (screen coordinates): beside the main window's frame
  // where the screen has room, else over its right edge; below its menus and tool bars (`menuBottom`);
  // each of the `others` already open moves it a step further.
  static QRect ToolWindowPlace(const QRect& mainFrame, int menuBottom, QSize size, const QRect& screen, int others);

 signals:
  // After every close of the window, once its close sequence is done (also a close of a window already
  // closed): the program ends on it.
  void Closed();

 protected:
  void closeEvent(QCloseEvent* event) override;
  // A new language: the captions and hints are read again.
  void changeEvent(QEvent* event) override;
  // The first activation after creation maximises the window.
  bool event(QEvent* event) override;
  // The keys of the window's menus from a window of its own (a floating application window).
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildWindow();
  // Opens the menu whose key (Alt and its underlined letter) was pressed; false when no menu has it.
  bool OpenMenuOfKey(const QKeyEvent& key);
  void BuildLeftPanel();
  void BuildStartStopButton(QToolBar* home);
  void BuildStartStopKey();
  // Whether F2 starts and stops measuring while that top-level window has the focus.
  bool TakesStartStopKey(const QWidget* window) const;
  void BuildMeasureButtons(QToolBar* home);
  void BuildIndicatorsButton(QToolBar* home);
  void BuildFileMenu();
  void BuildHelpMenu();
  void BuildViewMenu(QMenu* view);
  void SaveAllDarkClick();
  void SaveAllReferenceClick();
  void AutoConfigureAllClick();
  void NewExperimentClick();
  void LoadExperimentClick();
  void SaveExperimentClick();
  void SelectSpectrometersClick();
  void AboutClick();
  void CheckForUpdateClick();
  void ErrorSuppressionClick();
  void ReportIssueClick();
  void RemoveXmlFilesClick();
  void TileHorizontallyClick();
  void TileVerticallyClick();
  void TileInGridClick();
  void DockAllClick();
  void RetranslateUi();
  QAction* AddScanMode(const QString& caption, const QString& name, int32_t mode);
  void UpdateStartStopButton();
  void InitMenus();
  // A sync-master menu item: its spectrometer becomes the master at once; "No Hardware
  // Synchronization" (id 0) makes every spectrometer stand-alone.
  void AssignMaster(QAction* item);
  void CheckScanMode(int32_t mode);
  void ShowStrayLightAdvice();
  void IndicatorChangeClick(QAction* item);
  void UpdateIndicatorMenu();
  void DeleteOldLogsTimer();
  void ShowOptions();
  void AutoSaveClick();
  void BuildQuickAccessToolBar(QToolBar* home);
  void BuildApplicationsToolBar();
  void RetranslateToolBars();
  void UpdateQuickAccessStartStop();
  std::filesystem::path ButtonIniFile() const;
  void DestroyApplicationButtons();
  void AddHelpLinks(QMenu* help);
  void OpenHelpFile(const char* name);
  void OpenWebLink(const char* key);
  void BuildToolsButton(QToolBar* home);
  void BuildRibbonMenuItems();
  void MinimizeRibbonClick();
  void HideSpectrometerPanelClick();
  // The quick-access row: its buttons, then the logo at its right end; the Home row below it.
  void BuildRibbonLogo(QToolBar* home);
  // An application that refused another window because it has one: that window comes to the front.
  void ShowOpenWindow(const QString& application);
  // Makes a floating application window (a form started by the Tools menu, not yet shown) a tool window
  // of the main window, placed on screen beside it, so that it stays above it.
  void MakeToolWindowBeside(TNorPlugInForm& form);
  // Brings the started window to the front as such a tool window.
  void KeepToolWindowBeside(int32_t formId);

  // Device manager and settings events.
  void DeviceListChanged(void* sender);
  void MeasuringStateChanged(void* sender);
  void StartBegun(void* sender);
  void ScanModeChanged(void* sender, int32_t mode);
  void AutoSaveChanged(void* sender, int32_t value);
  void TakeIssueLogLines();
  bool SyncBusy() const;

  TMainProgramServices& m_Services;
  TMainWindowParts m_Parts;
  QTabWidget* m_Pager = nullptr;
  QDockWidget* m_LeftDock = nullptr;
  QWidget* m_LeftPanel = nullptr;
  QVBoxLayout* m_LeftLayout = nullptr;
  QWidget* m_DevicePanels = nullptr;
  TAppSession* m_Session = nullptr;
  TReportIssueFrm* m_Report = nullptr;
  TCheckForUpdateFrm* m_Update = nullptr;
  TConvertFrm* m_ConvertFile = nullptr;
  std::unique_ptr<THostApplications> m_HostApplications;
  std::unique_ptr<TXMLApplicationSettings> m_Settings;

  QToolButton* m_StartStop = nullptr;
  QAction* m_StartStopKey = nullptr;  // F2, enabled while a window that takes it has the focus
  QToolButton* m_SyncMaster = nullptr;
  QToolButton* m_IndicatorsButton = nullptr;
  QMenu* m_ScanMenu = nullptr;
  QMenu* m_SyncMenu = nullptr;
  // The one group of the sync menu's items; the items go with the menu's clear(), the group stays.
  QActionGroup* m_SyncGroup = nullptr;
  QMenu* m_IndicatorMenu = nullptr;
  QToolButton* m_ToolsButton = nullptr;
  QMenu* m_ToolsMenu = nullptr;
  QMenu* m_HelpMenu = nullptr;
  QToolBar* m_HomeBar = nullptr;
  QToolBar* m_LogoBar = nullptr;
  QAction* m_MinimizeRibbon = nullptr;
  QAction* m_HideSpectrometerPanel = nullptr;
  QLabel* m_Logo = nullptr;
  QPointer<TProgOptionsFrm> m_PlugInTools;
  QPointer<THelpWindow> m_HelpWindow;
  QAction* m_Single = nullptr;
  QAction* m_Continuous = nullptr;
  QAction* m_StoreToRam = nullptr;
  QAction* m_DynamicStoreToRam = nullptr;
  QAction* m_Libs = nullptr;
  QAction* m_AutoSave = nullptr;
  QToolBar* m_QuickAccess = nullptr;
  std::array<QToolButton*, 5> m_QatButtons{};
  std::array<QAction*, 5> m_QatActions{};
  QToolButton* m_QatCustomise = nullptr;
  QMenu* m_QatMenu = nullptr;
  QToolBar* m_ApplicationsBar = nullptr;
  TApplicationsToolBar* m_Applications = nullptr;
  std::vector<std::unique_ptr<TOspToolBarButton>> m_ApplicationButtons;
  // Keeps the Start button in step with the device manager while a measurement runs (a stop without
  // its event); the issue log has its own wake, so at rest nothing is left to poll.
  TRestingTimer m_SyncTimer{500, [this] { SyncUITimer(); }, [this] { return SyncBusy(); }};
  QTimer m_DeleteOldLogs;

  std::string m_PendingSyncMaster;
  bool m_StrayLightAdviceShown = false;
  bool m_UsbRebuilding = false;
  bool m_Closed = false;
  bool m_Created = false;
  // The close's question about the experiment was answered: it is not asked again.
  bool m_ExperimentSettled = false;
  bool m_MaximiseOnActivation = true;
};

}  // namespace lumetra8
