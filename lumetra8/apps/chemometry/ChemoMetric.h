#pragma once
// The chemometry window: for one chosen spectrometer (a "channel") the absorbance of each new spectrum
// in the test's wavelength window and the concentration the test's calibration gives for it, recorded
// over time in a chart on request, and published as a result (type 4: concentration and absorbance)
// that other applications follow through the program's result store.
//
// It has no worker thread: every spectrum is evaluated in MeasurementArrived, on the GUI thread.
// Nested waits (the settings dialog, the print dialog) may see the window closed; the code after them
// checks that it is still there.

#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "SharedSource/records/PlugSpectrumType.h"
#include "apps/chemometry/ChemoEvaluation.h"
#include "apps/chemometry/ChemoRecording.h"
#include "apps/chemometry/ChemoSettingsFrm.h"
#include "host/Devices.h"
#include "host/NorPlugInForm.h"

class QChart;
class QChartView;
class QGraphicsSimpleTextItem;
class QLabel;
class QLineSeries;
class QPainter;
class QPrinter;
class QPushButton;
class QSpinBox;
class QTimeEdit;

namespace lumetra8 {
class TChannelButton;
}

namespace lumetra8::chemometry {

class TChemoSettingsFrm;

// A measuring time of days and a time of day, so that a session's time of more than a day is kept.
class TDurationEdit : public QWidget {
 public:
  explicit TDurationEdit(QWidget* parent = nullptr);
  int64_t Seconds() const;
  void SetSeconds(int64_t seconds);

 private:
  QSpinBox* m_Days;
  QTimeEdit* m_Time;
};

class TChemoMetric : public TNorPlugInForm {
  Q_OBJECT

 public:
  explicit TChemoMetric(TPlugBase& host);
  ~TChemoMetric() override;

  // --- What the host calls ---------------------------------------------------------------------------
  void MeasurementArrived(int32_t deviceId, int32_t status) override;
  void UpdateDeviceList() override;
  void DeviceChanged(int32_t deviceId) override;
  void FormClose() override;
  void SaveSession(const TSessionLocation& location) override;
  void LoadSession(const TSessionLocation& location) override;
  void SetDefaultPath(const QString& folder) override;

  // --- Commands -----------------------------------------------------------------------------------
  void SelectDevice(const std::string& serial);
  void SettingsButtonClick();
  void StartRecClick();
  void PrintGraphButClick();
  void CopyGraphButClick();
  // Draws the chart on one page of the printer, inset by 1/40 of the page on each side.
  void PrintChart(QPrinter& printer, QPainter& painter);
  // True when every wavelength lookup succeeded.
  bool ComputePixelWindows();
  // What keeps the selected device from measuring `test`, for the settings dialog's OK.
  TChemoSettingsFrm::TDeviceFault DeviceFault(const TTestDefine& test) const;

  // --- State --------------------------------------------------------------------------------------
  TChemoSettingsFrm& Settings() const { return *m_Settings; }
  const TPixelWindows& Windows() const { return m_Windows; }
  const std::string& SelectedSerial() const { return m_SelectedSerial; }
  bool Recording() const { return m_Schedule.Recording(); }
  // Nothing when the calibration gives no finite concentration for the absorbance.
  std::optional<double> Concentration() const { return m_Concentration; }
  double Absorbance() const { return m_Corrected; }
  QChart* ConcTime() const { return m_Chart; }
  QChartView* ConcTimeView() const { return m_ChartView; }
  QLineSeries* ConcentrationSeries() const { return m_Series3; }
  QLineSeries* AbsorbanceSeries() const { return m_Series4; }
  QString Annotation() const { return m_AnnotationText; }

 private:
  void BuildControls();
  void ChannelChosen(int32_t deviceId);
  void EvaluateSpectrum();
  void UpdateConcentration();
  void ShowNotAvailable();
  void PublishResult();
  void ShowLiveTitle(const std::string& friendlyName);
  void StopRecording();
  void AddRecordedPoint(int64_t seconds);
  // The windows computed again, silently, when they were computed for another spectrum source.
  void RefreshStaleWindows();
  void UseDataFolder(const QString& folder);
  TResultInfo ResultInfo() const;
  void WithdrawResult();

  TChemoSettingsFrm* m_Settings = nullptr;
  TChannelButton* m_Channel = nullptr;
  QSpinBox* m_Interval = nullptr;
  TDurationEdit* m_Period = nullptr;
  QPushButton* m_StartRec = nullptr;
  QLabel* m_ResultLbl = nullptr;
  QLabel* m_Absorblbl = nullptr;
  QLabel* m_DataTitle = nullptr;
  QChart* m_Chart = nullptr;
  QChartView* m_ChartView = nullptr;
  QLineSeries* m_Series3 = nullptr;
  QLineSeries* m_Series4 = nullptr;
  QGraphicsSimpleTextItem* m_AnnotationItem = nullptr;

  TDevicePtr m_Selected;
  std::string m_SelectedSerial;
  PlugSpectrumType m_Spectrum;
  TPixelWindows m_Windows;
  std::optional<TWindowSource> m_WindowsFrom;
  double m_Primary = 0;
  double m_Side = 0;
  double m_Corrected = 0;
  std::optional<double> m_Concentration = 0.0;
  // The user was told that the calibration gives no concentration; told again after a good one.
  bool m_ToldNoConcentration = false;
  TRecordingSchedule m_Schedule;
  QString m_AnnotationText;
  static constexpr int32_t kResultKey = 0;
};

// The window's class name, as the host object makes it.
inline constexpr const char* kChemoFormClass = "TChemoMetric";

}  // namespace lumetra8::chemometry
