#pragma once
// The thin-film window: follows one spectrometer (a "channel"), shows its spectrum in scope counts or
// absolute reflectance, hands every reflectance spectrum to its calculation thread while that is idle
// (the spectrum shown when it becomes free follows at once), shows the model curve, the thickness and
// the fit quality, and records the results over time into a chart, a log file and a spreadsheet. It
// also loads and saves spectra, exports and prints its charts, writes a text report of the last
// delivered result, and opens the material editor and its settings.
//
// Threads: everything here runs on the GUI thread. The calculation thread's results come back through
// its mailbox and a queued call of ShowResults. Nested waits (modal dialogs and messages) may see the
// window closed; the code after them checks that it is still there.

#include <QPointer>
#include <QString>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "SharedSource/UserMessages.h"
#include "apps/thinfilm/ThinCalc.h"
#include "apps/thinfilm/ThinRecording.h"
#include "apps/thinfilm/ThinSettings.h"
#include "host/Devices.h"
#include "host/NorPlugInForm.h"

class QAction;
class QBoxLayout;
class QChart;
class QChartView;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineSeries;
class QMenu;
class QPushButton;
class QTabWidget;
class QToolButton;

namespace lumetra8 {
class TChannelButton;
class TLiveOutput;
class TNOROpenForm;
class TSeriesInfo;
class TSeriesList;
}  // namespace lumetra8

namespace lumetra8::thinfilm {

class TThinfilmSettingsFrm;
class Tnkeditform;

inline constexpr const char* kThinFilmFormClass = "TThinFilmFrm";
inline constexpr int kMaxOpenFiles = 30;

class TThinFilmFrm : public TNorPlugInForm {
  Q_OBJECT

 public:
  explicit TThinFilmFrm(TPlugBase& host);
  ~TThinFilmFrm() override;

  // --- What the host calls ---------------------------------------------------------------------------
  void MeasurementArrived(int32_t deviceId, int32_t status) override;
  void DeviceAppearanceChanged() override;
  void UpdateDeviceList() override;
  void MeasStatusChanged(int32_t status) override;
  void SetDocked(bool docked) override;
  void SaveSession(const TSessionLocation& location) override;
  void LoadSession(const TSessionLocation& location) override;
  void FormClose() override;

  // --- Commands -----------------------------------------------------------------------------------
  void StartStopBtnClick();
  void SettingsButtonClick();
  void ScopeModeBtnClick();
  void ReflectanceModeBtnClick();
  void NKFilesEdtClick();
  void OpenBtnClick();
  void SaveBtnClick();
  void ShowBtnClick();
  void NarrowBtnClick();
  void WideBtnClick();
  void CopySpecClick();
  void CopyTimeClick();
  void PrintSpecClick();
  void PrintTimeClick();
  void ASCIISpecClick();
  // Writes the chart picture in the menu's format (1 BMP, 2 JPEG, 3 PNG, 4 PDF).
  void ExportGraph(QChartView* chart, int tag);
  void SelectChannel(int32_t deviceId);
  // Reads the files (at most 30) as the open dialog's choice would.
  void OpenFiles(const QStringList& files);
  bool SaveSpectra(const std::string& fileName);
  void PrintChart(QChartView* chart);

  // The calculation thread's result, on the GUI thread.
  Q_INVOKABLE void ShowResults();

  // --- State --------------------------------------------------------------------------------------
  const thinvaluestype& Record() const { return *m_Record; }
  const std::optional<TThinResult>& LastResult() const { return m_LastResult; }
  bool Running() const { return m_Running; }
  bool Busy() const { return m_Calc->Busy(); }
  int DisplayMode() const { return m_Mode; }
  const std::string& SelectedSerial() const { return m_Serial; }
  std::filesystem::path SettingsPath() const;
  std::filesystem::path LogPath() const { return m_Log.Path(); }
  TThinfilmSettingsFrm& SettingsDialog() const { return *m_Settings; }
  Tnkeditform& MaterialEditor() const { return *m_Editor; }
  QChartView* SpectrumChart() const { return m_Chart1View; }
  QChartView* TimeChartView() const { return m_TimeView; }
  QLineSeries* MeasuredSeries() const { return m_Measured; }
  QLineSeries* ModelSeries() const { return m_Series2; }
  QLineSeries* FitSeries() const { return m_Series1; }
  QLineSeries* TimeSeries() const { return m_FastLine; }
  TSeriesList& Series() const { return *m_SeriesList; }

 private:
  void Build();
  void BuildHomeTab();
  void BuildGraphTab();
  void BuildValuesGroup(QBoxLayout* left);
  void BuildPropertiesGroup(QBoxLayout* left);
  void BuildChartPanels(QBoxLayout* body);
  void ExportMenuClick(QChartView* const* chart, int tag);
  void ReadSettings();
  void BindSettingsDialog();
  void LoadMaterials();
  void ShowLabels(const TThinFilmSettings& s);
  void ApplyRecordSettings(const TThinFilmSettings& s);
  void ApplyMode(int mode);
  void PlotSpectrum(TSeriesInfo& series);
  // Hands the spectrum shown to the thread when it is free.
  void HandOver();
  void Reprocess();
  // No result belongs to the spectrum shown: the values read "N.A." and the model curves go.
  void ForgetResult();
  void UpdateTimeSeries();
  // Shows a run's messages; a failure only when it differs from the one told last. False when the
  // window went meanwhile.
  bool TellMessages(const std::vector<std::string>& messages, bool hasResult);
  void WriteLogHeader();
  void WriteLogRow(TDateTime timeOfDay, float t, float thickness, float fitQuality);
  bool SaveSingleFile();
  bool AskComments();
  std::optional<std::string> AskSaveFileName(const QString& filter, const QString& extension);
  void StopRunning();
  std::filesystem::path DataFolder() const;
  void AddLiveSeries();
  void ShowDataTitle();

  std::unique_ptr<thinvaluestype> m_Record;
  std::unique_ptr<TThinCalc> m_Calc;
  std::optional<TThinResult> m_LastResult;
  std::unique_ptr<TSeriesList> m_SeriesList;
  std::unique_ptr<TLiveOutput> m_LiveOutput;
  TThinfilmSettingsFrm* m_Settings = nullptr;
  Tnkeditform* m_Editor = nullptr;
  QPointer<TNOROpenForm> m_OpenDialog;  // made at the first Open, owned by the window

  TDevicePtr m_Selected;
  int32_t m_SelectedId = 0;
  std::string m_Serial;
  std::string m_SessionDeviceName;
  int m_Mode = 0;
  bool m_Running = false;
  bool m_SettingsRead = false;
  int32_t m_LiveId = -1;
  TThinFilmSettings m_Rec;  // the recording settings as last read
  TElapsed m_Elapsed;
  int64_t m_LastLogged = 0;
  bool m_OutputActive = false;
  bool m_LogFailed = false;
  TToldOnce m_ToldFailure;  // the failure of the live calculation
  // Spectra plotted so far, and the number of the one in the thread's hands: a result belongs to the
  // spectrum shown only while they are equal.
  uint64_t m_ShownSpectrum = 0;
  uint64_t m_HandedSpectrum = 0;
  bool m_ShownFromFile = false;  // the spectrum shown was opened from a file
  TThinLog m_Log;
  QChartView* m_ExportChart = nullptr;

  QTabWidget* m_Ribbon = nullptr;
  QPushButton* m_StartStop = nullptr;
  QCheckBox* m_FollowMain = nullptr;
  TChannelButton* m_Channel = nullptr;
  QPushButton *m_ScopeMode = nullptr, *m_ReflectanceMode = nullptr;
  QLabel *m_DataTitle = nullptr, *m_Thickness = nullptr, *m_FitQual = nullptr, *m_Varspreid = nullptr;
  QLabel *m_HtmVal = nullptr, *m_HtmVariance = nullptr;
  QLabel *m_Coating = nullptr, *m_Substrate = nullptr, *m_Reference = nullptr, *m_TickRange = nullptr;
  QLabel *m_Model = nullptr, *m_Wavel = nullptr;
  QPushButton *m_Narrow = nullptr, *m_Wide = nullptr, *m_Show = nullptr;
  QGroupBox* m_TimePanel = nullptr;
  QChart *m_Chart1 = nullptr, *m_Chart2 = nullptr, *m_TimeChart = nullptr;
  QChartView *m_Chart1View = nullptr, *m_Chart2View = nullptr, *m_TimeView = nullptr;
  QLineSeries *m_Measured = nullptr, *m_Series2 = nullptr, *m_Series1 = nullptr, *m_FastLine = nullptr;
};

}  // namespace lumetra8::thinfilm
