#pragma once
// The 3D view ("3D Display of Saved Graphs"): the scans of one store-to-RAM burst of a chosen
// spectrometer as a surface (wavelength x measurement x value), the spectrum of one selected
// measurement and the course of one selected pixel, in any of the seven measure modes.
//
// Everything runs on the GUI thread. The device entry is found by its id at each use. The surface
// needs OpenGL: where no OpenGL context can be made, a placeholder stands in its place and the 2D
// charts keep working.

#include <QSize>
#include <QString>

#include <array>
#include <functional>
#include <optional>
#include <string>

#include "SharedSource/GuiHelpers.h"
#include "SharedSource/records/PlugSpectrumType.h"
#include "apps/spectrum3d/Spectrum3DCore.h"
#include "host/NorPlugInForm.h"

class QAbstractButton;
class QAction;
class QBoxLayout;
class QStackedWidget;
class QTabBar;
class QCheckBox;
class QChart;
class QChartView;
class QLabel;
class QLineEdit;
class QLineSeries;
class QMenu;
class QScrollBar;
class QToolButton;
class QButtonGroup;

class Q3DSurface;
class QSurface3DSeries;

namespace lumetra8 {
class TChannelButton;
class TNOROpenForm;
}  // namespace lumetra8

namespace lumetra8::spectrum3d {

inline constexpr const char* kNoOpenGL = "3D display needs OpenGL";
// The debug log's line of a user's action in the view.
void LogUserAction(const char* action);

class TfrmSpectrum3D : public TNorPlugInForm {
  Q_OBJECT

 public:
  explicit TfrmSpectrum3D(TPlugBase& host);
  ~TfrmSpectrum3D() override;

  // --- What the host calls ---------------------------------------------------------------------------
  void MeasurementArrived(int32_t deviceId, int32_t status) override;
  void UpdateDeviceList() override;
  void FormClose() override;
  void SaveSession(const TSessionLocation& location) override;
  void LoadSession(const TSessionLocation& location) override;

  // --- Commands -----------------------------------------------------------------------------------
  void SelectChannel(int32_t deviceId);
  // Takes the selected spectrometer's burst; the number of scans.
  int TakeData();
  void SetMode(int mode);
  void SetViewOption(int option, bool on);
  void ZoomBtnClick();
  void UnZoomBtnClick();
  // The 2D charts' rubber-band zooms, their undoing (a right click) and a double click, which redraws
  // the surface.
  void Chart_2D1Zoom();
  void Chart_2D2Zoom();
  void Chart_2D1UndoZoom();
  void Chart_2D2UndoZoom();
  void Chart_2DDblClick();
  // Docked the ribbon is expanded, floating collapsed; its pop-up menu toggles it.
  void SetDocked(bool docked) override;
  void MinimizeRibbonClick();
  bool RibbonCollapsed() const;
  void SelectMeasurement(int measurement);
  void SelectPixel(int pixel);
  void SetOverlay(bool measurement, bool on);
  // Files: a ".STR8" burst loaded and saved, the raw scans exported as text, the surface as an image
  // (tag 1 BMP, 2 JPG, 3 PNG, 4 PDF).
  void LoadStRBtnClick();
  void SaveSTRBtnClick();
  void ExportToAsciiBtnClick();
  void ExportGraphClick(int tag);
  // Native spectrum files of one spectrometer as the measurements, in the sort order (0 by name, 1 by
  // file date and time); the shown measurements as separate numbered files; the shown values as a
  // workbook; the report with the three charts.
  void LoadBtnClick();
  void SaveScansBtnClick();
  void ExportToExcelBtnClick();
  void SaveGraphBtnClick();
  int SortOrder() const;

  // The file dialog and the comment prompt (false when cancelled). Tests replace them.
  TFileDialog FileDialog;
  std::function<bool(QWidget* parent, std::string& comment)> AskComment;

  // --- State --------------------------------------------------------------------------------------
  int Mode() const { return m_Mode; }
  bool DataPresent() const { return m_DataPresent; }
  const PlugSpectrumType& Shown() const { return m_Shown; }
  const TRanges& Ranges() const { return m_Ranges; }
  int SelectedMeasurement() const { return m_SelMeas; }
  int SelectedPixel() const { return m_SelPixel; }
  bool ViewOption(int option) const;
  double DefaultYMax() const { return m_DefaultYMax; }
  const std::string& SelectedSerial() const { return m_Serial; }
  // The surface (null without OpenGL) and the placeholder shown instead.
  Q3DSurface* Surface() const { return m_Surface; }
  QLabel* Placeholder() const { return m_Placeholder; }
  QChart* SpectrumChart() const { return m_Chart1; }
  QChart* TraceChart() const { return m_Chart2; }
  QLineSeries* SpectrumSeries() const { return m_Series1; }
  QLineSeries* TraceSeries() const { return m_Series2; }
  // The surface drawn into an image of that size (a null image without OpenGL).
  QImage SurfaceImage(const QSize& size) const;
  // The surface's picture in the report: as wide as the report page's text (A4 portrait less its
  // margins, at 96 dots per inch), at the surface's 16:10, whatever size the window shows it at.
  static constexpr QSize kReportSurfaceSize{680, 425};
  const TSurfaceGrid& Grid() const { return m_Grid; }
  // The loaded files, one per measurement, with their dates (empty for live data and ".STR8" files).
  const std::vector<std::string>& Files() const { return m_Files; }
  // The selected measurement's file (its name part) and date as "dd/mmm/yyyy hh:nn:ss"; empty without.
  QString SelectedFileName() const;
  QString SelectedFileDate() const;
  // The last folders of spectrum files, ".STR8" files, pictures and exports.
  std::array<QString, 4> LastFolders() const { return {m_LastPath, m_LastStrPath, m_LastGraphPath, m_LastExportPath}; }

 private:
  void BuildControls();
  void BuildViewPage();
  void BuildMeasureModeGroup(QBoxLayout* ribbon);
  void BuildAdjustViewGroup(QBoxLayout* ribbon);
  void BuildZoomGroup(QBoxLayout* ribbon);
  void BuildFilePage();
  void BuildSurfacePanel(QBoxLayout* layout);
  // Hands the surface on to the next 3D window (the window is going).
  void KeepSurface();
  void BuildSliceCharts(QBoxLayout* layout);
  void BuildSpectrumSlice(QBoxLayout* lower);
  void BuildTraceSlice(QBoxLayout* lower);
  void ModeBtnClick(int mode);
  void ScrollBar1Change(int position);
  void ScrollBar2Change(int position);
  void InitMenus();
  void ChannelChosen(int32_t deviceId);
  void Recompute();
  void RedrawAll();
  void DrawSurface();
  void DrawOverlays();
  // `keepY` leaves the value axis as the caller set it.
  void DrawSpectrumChart(bool keepY = false);
  void DrawTraceChart(bool keepY = false);
  // The value axis: the entries with the autoscale off, else low..high.
  void ScaleY(QChart* chart, double low, double high);
  TChartSpans ChartSpans(QChart* yFrom) const;
  void KeepSelectionInside();
  void UndoZoomYRange(QChart* chart);
  void BuildRibbon(QBoxLayout* layout);
  void AddRibbonPage(const QString& title, QWidget* page);
  void ResetRanges();
  void ShowTitle(const QString& html);
  // Shows the source burst; the number of scans.
  int ShowTaken();
  void EnableDataButtons(bool on);
  // The file dialogs and the comment prompt the user sees, unless tests replace them.
  void UseStandardDialogs();
  // The surface as a picture (a grab of the placeholder without OpenGL) at the size it is shown, or
  // at `size` when one is given.
  QImage SurfacePicture(std::optional<QSize> size = std::nullopt) const;
  // Reads the chosen files into `source` and `files`; false when nothing is to be loaded.
  bool ReadSeparateFiles(std::vector<TFileEntry> chosen, PlugSpectrumType& source, std::vector<TFileEntry>& files);
  // The comment for a file, unless the options suppress the prompt; false when cancelled.
  bool Comment(std::string& comment);
  QString FolderOr(const QString& folder) const;
  // The ribbon's group of file buttons, built with the file handlers.
  QWidget* BuildFileBars();

  QTabBar* m_RibbonTabs = nullptr;
  QStackedWidget* m_RibbonPages = nullptr;
  QAction* m_MinimizeRibbon = nullptr;
  QLabel* m_DataTitle = nullptr;
  std::vector<QWidget*> m_DataButtons;
  TChannelButton* m_Channel = nullptr;
  std::array<QAbstractButton*, kMeasureModes> m_ModeButtons{};
  std::array<QCheckBox*, 4> m_ViewOptions{};
  QCheckBox* m_In3D1 = nullptr;
  QCheckBox* m_In3D2 = nullptr;
  QLineEdit *m_LowWav = nullptr, *m_UpWav = nullptr, *m_LowMeas = nullptr, *m_UpMeas = nullptr, *m_LowCount = nullptr,
            *m_UpCount = nullptr;
  QLineEdit *m_MeasNum = nullptr, *m_Timestamp = nullptr, *m_PixelNum = nullptr, *m_WavelengthEdt = nullptr;
  QScrollBar* m_ScrollMeas = nullptr;
  QScrollBar* m_ScrollPixel = nullptr;
  QWidget* m_Main3d = nullptr;
  Q3DSurface* m_Surface = nullptr;
  QWidget* m_SurfaceContainer = nullptr;  // the window container that owns the surface
  QSurface3DSeries* m_SurfaceSeries = nullptr;
  QSurface3DSeries* m_Overlay1 = nullptr;
  QSurface3DSeries* m_Overlay2 = nullptr;
  QLabel* m_Placeholder = nullptr;
  QChart* m_Chart1 = nullptr;
  QChart* m_Chart2 = nullptr;
  QLineSeries* m_Series1 = nullptr;
  QLineSeries* m_Series2 = nullptr;

  PlugSpectrumType m_Source;
  PlugSpectrumType m_Shown;
  std::optional<int32_t> m_DeviceId;
  std::string m_Serial;
  int m_Mode = 0;
  TRanges m_Ranges;
  int m_SelMeas = 0;
  int m_SelPixel = 0;
  double m_DefaultYMax = kScopeYMax;
  double m_DataMin = 2000000, m_DataMax = -2000000;
  bool m_Autoscale = true;
  bool m_DataPresent = false;
  TSurfaceGrid m_Grid;
  std::optional<TSessionLocation> m_Session;
  QString m_LastPath, m_LastStrPath, m_LastGraphPath, m_LastExportPath;
  QWidget* m_ExcelButton = nullptr;
  QWidget* m_AsciiButton = nullptr;
  QButtonGroup* m_SortOrder = nullptr;
  TNOROpenForm* m_OpenDialog = nullptr;
  std::vector<std::string> m_Files;
  std::vector<double> m_FileDates;
  // Set while files are written or read: a live burst arriving meanwhile is not taken.
  int m_FileWork = 0;
};

void RegisterSpectrum3DWindowClass();
void UnregisterSpectrum3DWindowClass();

// Frees the surface a closed 3D window left for the next one. The program does it when its event loop
// ends; whatever ends the application without running one calls it before.
void FreeKeptSurface();

}  // namespace lumetra8::spectrum3d
