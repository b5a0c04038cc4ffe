#pragma once
// The window of the built-in application "Zerezudoru": a spectrum chart on the Raman-shift axis, one
// live line for each spectrometer of the application and any number of loaded Raman spectra, in scope and
// scope-minus-dark mode, with cursors, peak, valley and FWHM markers, preset scales, Raman files,
// exports, the report, printing and the laser-wavelength calibration.
//
// GUI thread only; the chart thread (the spectrum windows' thread with the Raman pass policy) reads
// the series list under its own lock and hands frames to the chart through the window's "drain".

#include <QString>

#include <memory>
#include <optional>
#include <string>

#include "files/AutoSaveNumbering.h"
#include "host/NorPlugInForm.h"
#include "spectrum/ChartThread.h"
#include "spectrum/SeriesList.h"
#include "spectrum/window/SpectrumDialogModels.h"
#include "spectrum/window/SpectrumViewMath.h"

class QCheckBox;
class QDoubleSpinBox;
class QLabel;
class QMenu;
class QPrinter;
class QToolBar;
class QToolButton;
class QWidget;

namespace lumetra8 {
class TLiveOutputSelectFrm;
class TSavePeriodicallyFrm;
class TSelectSerieForm;
class TSeriesAdmFrm;
class TSpectrumChart;
class TDevice;
}  // namespace lumetra8

namespace lumetra8::raman {

inline constexpr const char* kRamanFormClass = "TfrmRamanScp";

class TLaserCalibFrm;

// The laser wavelength in a device entry's copy of its configuration.
double DeviceLaserWavelength(const TDevice& device);
void SetDeviceLaserWavelength(TDevices& devices, int32_t deviceId, double nm);

// What a marker action adds.
enum class TMarkerAction { Peak, Valley, Fwhm };

class TfrmRamanScp : public TNorPlugInForm {
  Q_OBJECT

 public:
  explicit TfrmRamanScp(TPlugBase& host, QWidget* parent = nullptr);
  ~TfrmRamanScp() override;

  // --- host operations
  void ChangeCaption(const QString& caption) override;
  void MeasurementArrived(int32_t deviceId, int32_t status) override;
  void ResetChart(int32_t how) override;
  void DeviceAppearanceChanged() override;
  void UpdateDeviceList() override;
  void MeasStatusChanged(int32_t status) override;
  void FormClose() override;
  void SetDocked(bool docked) override;
  void SaveSession(const TSessionLocation& location) override;
  void LoadSession(const TSessionLocation& location) override;
  void SetDefaultPath(const QString& folder) override;

  Q_INVOKABLE void drain();

  // --- commands (the ribbon's handlers; public for the tests)
  void SelectMode(int mode);
  // The calibration's "Accept": taken within 150..3000 nm, without recomputing the range.
  void SetLaserWavelength(double nm);
  // "RamanWaveEdt": taken within 150..3000 nm; the range follows.
  void RamanWaveEdtChange(double nm);
  void GraphicResetBtnClick();
  void AutoScaleYAxisBtnClick();
  void GotoPresetScaleBtnClick();
  void EditClick();
  void SaveCurrentScaleClick();
  void SetSplined(bool on);
  void SetLogarithmic(bool on);
  void AssignCursor(int32_t seriesId);
  void CursorOKBtnClick();
  void OpenSeriesBtnClick();
  void SavePeriodicallyBtnClick();
  void CalibrateClick();
  void ScopeChartNameBtnClick();
  // A marker at a bottom-axis value on the series the picker gives.
  void AddMarkerAt(TMarkerAction action, double axisX);
  void ClearAllClick();
  // The legend's menu, for the line of a series: the menu's items act on it.
  void ShowLegendMenu(int32_t seriesId, QPoint globalPos);
  int32_t LegendSeries() const { return m_LegendSeries; }
  void LineInfo1Click();
  // Asks for the line's colour; a live line's device takes it too.
  void LineEditor1Click();
  void RemoveLine1Click();
  // Makes the line's spectrometer the program's selected one.
  void LocateSpectrometer1Click();
  void Zoom(double xMin, double xMax, double yMin, double yMax);
  void UndoZoom();

  // --- files, exports, report and printing (RamanFiles.cpp)
  void LoadBtnClick();
  // Dropped files, whole local paths in drop order.
  void DropFiles(const QStringList& files);
  void LoadV7BtnClick();
  void SaveSpectra();
  void SaveAsASCIIClick();
  void SaveAsExcelClick();
  void SaveAsDXClick();
  void SaveAsSPCClick();
  void SaveGraphRTFClick();
  void ExportGraph(int format);
  void CopyToClipboardBtnClick();
  void PrintBtnClick();

  // --- state for the tests
  TSeriesList& Series() { return *m_SeriesList; }
  TChartThread& Thread() { return *m_Thread; }
  TSpectrumChart& Chart() { return *m_Chart; }
  TLaserCalibFrm& Calibration() { return *m_Calibration; }
  TSelectSerieForm& Picker() { return *m_Picker; }
  TPresetScaleModel& PresetScales() { return m_Presets; }
  double LaserWavelength() const { return m_Laser; }
  int MeasurementMode() const { return m_Mode; }
  bool UserScale() const { return m_UserScale; }
  TRange ShownRange() const { return m_Shown; }
  const QString& LastPath() const { return m_LastPath; }
  void SetLastPath(const QString& folder) { m_LastPath = folder; }
  QString StatusText() const;

 protected:
  void showEvent(QShowEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void BuildRibbon();
  // A ribbon button on `bar`, its click going to `handler`.
  template <typename Handler>
  QToolButton* AddButton(QToolBar* bar, const char* name, const QString& caption, Handler&& handler);
  void BuildHomeRow(QToolBar* top);
  void BuildFileRow(QToolBar* bottom);
  void BuildDisplayChecks(QToolBar* bottom);
  void BuildToolsRow(QToolBar* tools);
  void BuildChartMenus();
  void SetHints();
  void RibbonToggleClick();
  void InvertXAxisCheckClick(bool on);
  void ConnectChart();
  bool ChartPress(QMouseEvent* event);
  void ApplyMeasureMode();
  void ApplyLaserWavelength(double nm);
  void ResetShiftRange();
  void SetShownRange(double min, double max);
  void RequestScale();
  void Wake();
  void RebuildCursorMenu();
  void SetLevel(double y);
  void UpdateCursorStatus();
  void MarkerFromClick(TMarkerAction action);
  bool AskComments();
  std::string SessionFileOfDefaults() const;
  // RamanFiles.cpp
  int LoadRamanFile(const std::string& name, bool dropped);
  bool WriteSpectraFile(const std::string& fileName, std::string* error);
  std::optional<QString> AskSaveFileName(const QString& filter, const QString& extension, bool overwritePrompt);
  void ExportSpectral(bool spc);
  void PrintChart(QPrinter& printer, const QString& title);

  std::unique_ptr<TSeriesList> m_SeriesList;
  std::unique_ptr<TChartThread> m_Thread;
  TSpectrumChart* m_Chart = nullptr;
  TSelectSerieForm* m_Picker = nullptr;
  TLaserCalibFrm* m_Calibration = nullptr;
  TSeriesAdmFrm* m_SeriesAdm = nullptr;
  TLiveOutputSelectFrm* m_LiveOutput = nullptr;
  TSavePeriodicallyFrm* m_PeriodicSave = nullptr;
  TPresetScaleModel m_Presets;
  TAutoSaveNumbering m_Numbering;

  int m_Mode = 0;
  double m_Laser = 532.0;
  QString m_LastPath;
  bool m_UserScale = false;
  bool m_FirstDeviceList = true;
  bool m_WasShown = false;
  TRange m_Shown{0, 0};
  QPoint m_MouseDown;
  int32_t m_CursorSeries = -1;

  // Ribbon.
  QWidget* m_Ribbon = nullptr;
  QWidget* m_RibbonRows = nullptr;
  QToolButton* m_ModeButtons[2] = {nullptr, nullptr};
  QToolButton* m_SplineOn = nullptr;
  QToolButton* m_SplineOff = nullptr;
  QToolButton* m_PresetScale = nullptr;
  QDoubleSpinBox* m_LaserEdit = nullptr;
  QCheckBox* m_Grid = nullptr;
  QCheckBox* m_Logarithmic = nullptr;
  QCheckBox* m_InvertX = nullptr;
  QCheckBox* m_ShowLegend = nullptr;
  QDoubleSpinBox* m_CursorX = nullptr;
  QMenu* m_CursorMenu = nullptr;
  QMenu* m_ChartMenu = nullptr;
  QMenu* m_LegendMenu = nullptr;
  int32_t m_LegendSeries = -1;  // the series the legend's menu was opened for
  QLabel* m_Status[2] = {nullptr, nullptr};
};

// Registers the window class "TfrmRamanScp" with the form factory.
void RegisterRamanWindowClass();

}  // namespace lumetra8::raman
