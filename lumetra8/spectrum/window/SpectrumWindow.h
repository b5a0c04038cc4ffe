#pragma once
// The window of the built-in "Spectrum" application: one chart of live and loaded spectra under a
// ribbon of its own (a tab bar over tool bars), in seven measure modes, with saving and opening,
// chart tools, exports, pictures, the report and printing.
//
// GUI thread only; the chart thread reads the series list under its own lock and hands frames to the
// chart through the window's "drain".

#include <QMap>
#include <QString>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "files/AutoSaveNumbering.h"
#include "spectrum/ChartThread.h"
#include "spectrum/SeriesList.h"
#include "host/NorPlugInForm.h"
#include "spectrum/window/SpectrumDialogModels.h"
#include "spectrum/window/SpectrumViewMath.h"

class QAction;
class QGridLayout;
class QCheckBox;
class QLabel;
class QMenu;
class QPainter;
class QPrinter;
class QRadioButton;
class QStackedWidget;
class QTabBar;
class QTimer;
class QToolBar;
class QToolButton;
class QDoubleSpinBox;

namespace lumetra8 {

class TLineInfoForm;
class TLiveOutputSelectFrm;
class TMessageFrm;
class TNOROpenForm;
class TSavePeriodicallyFrm;
class TSelectSerieForm;
class TSeriesAdmFrm;
class TRestingTimer;
class TSpectrumChart;

class TfrmMDIChild : public TNorPlugInForm, public TResultPublisher {
  Q_OBJECT

 public:
  explicit TfrmMDIChild(TPlugBase& host, QWidget* parent = nullptr);
  ~TfrmMDIChild() override;

  // --- host operations
  void ChangeCaption(const QString& caption) override;
  void MeasurementArrived(int32_t deviceId, int32_t status) override;
  void ResetChart(int32_t how) override;
  void DeviceAppearanceChanged() override;
  void UpdateDeviceList() override;
  void MeasStatusChanged(int32_t status) override;
  void DeviceChanged(int32_t deviceId) override;
  void FormClose() override;
  void SetDocked(bool docked) override;
  void SaveSession(const TSessionLocation& location) override;
  void LoadSession(const TSessionLocation& location) override;
  void ProcessSessionData() override;
  void SetDefaultPath(const QString& folder) override;
  void OptionsChanged() override;

  // --- TResultPublisher (the chart thread's results go to the host object)
  void RegisterResult(const TResultInfo& info) override;
  void UpdateResult(const TResultInfo& info, const void* value) override;
  void UnregisterResult(const TResultInfo& info) override;

  Q_INVOKABLE void drain();

  // --- commands (the ribbon's handlers; public for the tests)
  void SelectMode(int mode, bool check);
  void SaveBtn1Click();
  void GraphicResetBtnClick();
  void AutoScaleYAxisBtnClick();
  void LogarithmicCheckClick();
  void WaveNumberCheckClick();
  void InvertXAxisCheckClick();
  void CursorOKBtnClick();
  void ExportGraph(int format);
  void SaveGraphRTFClick();
  void CopyToClipboardBtnClick();
  void PrintBtnClick();
  void SaveAsASCIIClick();
  void EditClick();
  void SettingsButtonClick();
  // A new integral or average band on the window's first curve; from the chart's menu it starts at
  // `axisX` and is published.
  void AddBand(bool integral, bool fromMenu, double axisX);
  // Files dropped on the window, whole local paths in drop order.
  void DropFiles(const QStringList& files);
  // "Open": native files chosen in the open dialog, loaded as series.
  void OpenClick();
  // Asks the window's comment; false stops the save or export.
  bool AskComments();
  // The series panels, the live output form and the periodic saving form, shown non-modally.
  void OpenSeriesBtnClick();
  void LiveOutputToExcelClick();
  void SavePeriodicallyBtnClick();
  // The ribbon's pages hidden below their tabs ("Minimize the ribbon").
  void SetRibbonMinimised(bool minimised);
  bool RibbonMinimised() const;

  // --- exports, the previous-version import and the status timer (SpectrumExports.cpp)
  void SaveToNewExcelClick();
  void SaveToExistingExcelClick();
  void SaveAsDXClick();
  void SaveAsSPCClick();
  void ActiveFWHM1Click();
  void LoadV7BtnClick();
  void UpdateStatusBarTimerTimer();
  // A new frame, a measurement started or stopped, a form opened: the status bar and the graph
  // parameters follow within one of their intervals.
  void ShownMayHaveChanged();

  // --- state for the tests
  TSeriesList& Series() { return *m_SeriesList; }
  TChartThread& Thread() { return *m_Thread; }
  TSpectrumChart& Chart() { return *m_Chart; }
  int MeasurementMode() const { return m_MeasurementMode; }
  bool Zoomed() const { return m_Zoomed; }
  TRange VisibleXRange() const { return m_VisibleX; }
  const QString& LastPath() const { return m_LastPath; }
  void SetLastPath(const QString& folder) { m_LastPath = folder; }
  TPresetScaleModel& PresetScales() { return m_Presets; }
  // The information window "File Saved"; shown only after a successful write.
  TMessageFrm* SavedMessage() const { return m_SavedMessage; }
  QString StatusText(int panel) const;
  // Null until "Legend" is first clicked.
  TSeriesAdmFrm* SeriesAdm() const { return m_SeriesAdm; }
  TSelectSerieForm& Picker() { return *m_Picker; }
  TSavePeriodicallyFrm& PeriodicSave() { return *m_PeriodicSave; }
  TLiveOutputSelectFrm& LiveOutputForm() { return *m_LiveOutput; }

  // The series a tool acts on, through the window's picker; nothing when cancelled or none.
  std::optional<int32_t> PickSeries();

 protected:
  void showEvent(QShowEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  // SpectrumWindowRibbon.cpp: the ribbon, one function per group.
  void BuildRibbon();
  void BuildRibbonMenu();
  void BuildLegendGroup(QToolBar* home);
  void BuildMeasureModeGroup(QToolBar* home);
  void BuildScaleGroup(QToolBar* home);
  void BuildDisplayGroup(QToolBar* home);
  void BuildPostProcessingGroup(QToolBar* home);
  void BuildHomeDataGroup(QToolBar* home);
  void BuildFileDataGroup(QToolBar* file);
  void BuildGraphGroup(QToolBar* file);
  void BuildLiveOutputGroup(QToolBar* file);
  void BuildMagnifyGroup(QToolBar* tools);
  void BuildCursorGroup(QToolBar* tools);
  void BuildNameGroup(QToolBar* tools);
  void BuildBaseLineGroup(QToolBar* tools);
  void BuildShowLegendGroup(QToolBar* tools);
  void BuildNewIntegralGroup(QToolBar* tools);
  void BuildChartMenu();
  QToolBar* AddRibbonPage(const QString& title);
  QGridLayout* AddGroup(QToolBar* bar, const QString& name, const QString& caption);
  QToolButton* AddButton(QGridLayout* group, int row, int column, const QString& name, const QString& caption);
  QCheckBox* AddCheck(QGridLayout* group, int row, int column, const QString& name, const QString& caption);
  void SetHints();
  // The ribbon's and the chart menu's handlers (SpectrumWindow.cpp).
  void MinimiseRibbonClick();
  void RibbonMenuRequested(QPoint at);
  void RibbonTabClicked(int tab);
  void SaveCurrentScaleClick();
  void PresetScaleBtnClick();
  void GridCheckClick(bool on);
  void VisibleSpectrumCheckClick(bool on);
  void PhotonDensityCheckClick(bool on);
  void HideChartCheckClick(bool on);
  void AutoScaleYAxisCheckClick(bool on);
  void UvRegionsCheckClick(bool on);
  // `log` is the user-action line, null for none.
  void PostProcessingClick(TPostProcessing mode, const char* log);
  void MagnificationClick(int percent);
  void MagnifyOnBtnClick();
  void MagnifyOffBtnClick();
  void ScopeChartNameBtnClick();
  void BaseLineBtnClick();
  void ShowLegendBoxClick(bool on);
  void NewIntegralClick();
  double ChartMenuX() const;
  void AddIntegralClick();
  void AddAverageClick();
  void ClearAllClick();
  void ScanModeChanged(void* sender, int32_t mode);
  void UnsubscribeScanMode();
  void ConnectChart();
  void SetOutputButtons(bool on);
  void ResetXRange();
  void ApplyDefaultYRange();
  TRange DefaultYRange();
  void Repaint();
  void Wake();
  void CheckDarkReference(int mode);
  void OnZoom(double xMin, double xMax, double yMin, double yMax, bool zoom);
  void UndoZoom();
  void RightClick(QPoint at);
  void MarkerAction(int action, double axisX);
  void RebuildCursorMenu();
  void AssignCursor(int32_t seriesId);
  // The cursor's x in the bottom axis' unit (cm-1 in wave-number display) and back in nm.
  double AxisXOfWavelength(double nm) const;
  double WavelengthOfAxisX(double x) const;
  void UpdateStatusBar();
  void ApplySession(const struct TSpectrumSessionSettings& s);
  bool WriteLiveSpectra(const std::string& fileName, std::string* error);
  void ShowSaved();
  bool TakeLoadedSeries();
  void PrintChart(QPrinter& printer, QPainter& painter, const QString& title);
  std::string SessionFileOfDefaults() const;
  void SeriesRemoved(void* sender);
  // SpectrumExports.cpp
  void BuildExportMenu(QMenu* menu);
  void StartStatusTimer();
  std::vector<TSeriesSnapshot> TakenSeries(bool loaded) const;
  void ExportToWorkbook(const std::string& existingFile);
  void ExportSpectral(bool spc);

  std::unique_ptr<TSeriesList> m_SeriesList;
  std::unique_ptr<TChartThread> m_Thread;
  TSpectrumChart* m_Chart = nullptr;
  TMessageFrm* m_SavedMessage = nullptr;
  TLineInfoForm* m_InfoForm = nullptr;
  TNOROpenForm* m_OpenDialog = nullptr;
  // Series panels, picker, periodic saving and live output (the chart thread feeds the last two).
  TSeriesAdmFrm* m_SeriesAdm = nullptr;
  TSelectSerieForm* m_Picker = nullptr;
  TSavePeriodicallyFrm* m_PeriodicSave = nullptr;
  TLiveOutputSelectFrm* m_LiveOutput = nullptr;
  TPresetScaleModel m_Presets;
  TAutoSaveNumbering m_Numbering;

  int m_MeasurementMode = 0;
  QString m_LastPath;
  QString m_DataFolder;                // the host's default data folder last handed to the dialogs
  QMap<QString, QString> m_LastPaths;  // ASCII, Excel, DX, SPC, Graph, FWHM
  TSessionLocation m_SessionTarget;
  std::map<std::string, bool> m_SessionVisibility;
  bool m_Zoomed = false;
  bool m_OutputButtonsOn = false;
  bool m_FirstDeviceList = true;
  bool m_Shown = false;
  TRange m_VisibleX{0, 0};
  std::mutex m_ModeLock;
  QPoint m_RightClickPoint;
  int32_t m_CursorSeries = -1;
  int32_t m_LastPicked = -1;
  std::atomic<bool> m_SeriesGone{false};
  int m_RemoveSubscription = 0;
  int32_t m_MeasStatus = 0;
  // The device manager whose scan-mode changes reach the chart thread; null when not subscribed.
  void* m_ScanModeSource = nullptr;

  // Ribbon.
  QTabBar* m_RibbonTabs = nullptr;
  QStackedWidget* m_RibbonPages = nullptr;
  std::map<int, QToolButton*> m_ModeButtons;
  QCheckBox* m_Grid = nullptr;
  QCheckBox* m_VisibleSpectrum = nullptr;
  QCheckBox* m_Logarithmic = nullptr;
  QCheckBox* m_PhotonDensity = nullptr;
  QCheckBox* m_HideChart = nullptr;
  QCheckBox* m_AutoScaleY = nullptr;
  QCheckBox* m_UvRegions = nullptr;
  QCheckBox* m_WaveNumbers = nullptr;
  QCheckBox* m_InvertX = nullptr;
  QCheckBox* m_ShowLegend = nullptr;
  QRadioButton* m_None = nullptr;
  QRadioButton* m_Spline = nullptr;
  QRadioButton* m_FirstDeriv = nullptr;
  QRadioButton* m_SecondDeriv = nullptr;
  QToolButton* m_SettingsButton = nullptr;
  QMenu* m_RibbonMenu = nullptr;
  QAction* m_MinimiseRibbon = nullptr;
  QLabel* m_CursorLabel = nullptr;
  QDoubleSpinBox* m_CursorX = nullptr;
  QToolButton* m_CursorOk = nullptr;
  QMenu* m_CursorMenu = nullptr;
  QMenu* m_ChartMenu = nullptr;
  std::vector<QWidget*> m_SaveButtons;    // "Save": only with a live spectrum
  std::vector<QWidget*> m_OutputButtons;  // "Export" and the graph buttons
  QLabel* m_Status[3] = {nullptr, nullptr, nullptr};
  // SpectrumExports.cpp
  TRestingTimer* m_StatusTimer = nullptr;
  QString m_ImportFolder;  // the previous-version import dialog's own folder
};

// Registers the window class "TfrmMDIChild" with the form factory; main calls it at start-up.
void RegisterSpectrumWindowClass();

}  // namespace lumetra8
