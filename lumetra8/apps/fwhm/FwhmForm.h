#pragma once
// The FWHM window: for the latest spectrum of one chosen spectrometer, a table of its peaks (peak
// wavelength, intensity, full width at half maximum, centroid) and a chart of FWHM against wavelength;
// the table can be saved as a ".fwm" text file. The search runs on the window's worker; a 200 ms timer
// shows the finished results and starts a search for the newest spectrum.
//
// Its settings (the chosen device and the last folder) live in "appsettings.xml" only; they are read
// when the window is first shown and written when it closes. It stays on top only while floating.

#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "SharedSource/GuiHelpers.h"
#include "SharedSource/UserMessages.h"
#include "apps/fwhm/FwhmCalc.h"
#include "host/NorPlugInForm.h"

class QChart;
class QComboBox;
class QDoubleSpinBox;
class QScatterSeries;
class QSpinBox;
class QTableWidget;
class QTimer;
class QValueAxis;

namespace lumetra8::fwhm {

class TFWHMForm : public TNorPlugInForm {
  Q_OBJECT

 public:
  explicit TFWHMForm(TPlugBase& host);
  ~TFWHMForm() override;

  // --- What the host calls ---------------------------------------------------------------------------
  void MeasurementArrived(int32_t deviceId, int32_t status) override;
  void UpdateDeviceList() override;
  void FormClose() override;
  void SaveSession(const TSessionLocation& location) override;
  void LoadSession(const TSessionLocation& location) override;

  // --- Handlers -----------------------------------------------------------------------------------
  void FormShow();
  // Shows a finished search and starts the next one for new data; stops the timer when neither is left.
  void Timer1Timer();
  void ComboBox1Select(int index);
  void AdvSpinEdit1Change();
  void AdvSpinEdit2Change();
  void SavebtnClick();

  // The save dialog; tests replace it.
  TFileDialog FileDialog;

  // --- State --------------------------------------------------------------------------------------
  TCalcFwhm& Calc() const { return *m_Calc; }
  TDevicePtr ChosenDevice() const { return m_Device; }
  const QString& LastPath() const { return m_LastPath; }
  bool NewData() const { return m_NewData; }
  QTableWidget* Grid() const { return m_Grid; }
  QScatterSeries* Series() const { return m_Series; }
  QChart* Chart() const { return m_Chart; }
  // The grid's rows as text, for the file.
  std::vector<std::array<std::string, kFwhmColumns>> Rows() const;

 protected:
  void showEvent(QShowEvent* event) override;
  bool event(QEvent* event) override;

 private:
  // Starts the timer of a shown, visible window (new data to search).
  void WakeTimer();
  void BuildControls();
  void ChooseDevice(TDevicePtr device);
  void ShowResults(const std::vector<TFwhmResult>& results);
  // Tells the user once that a peak has no width (null: every peak had one).
  void TellNoWidth(const TFwhmResult* withoutWidth);
  TSessionLocation DefaultSettings() const;

  QTableWidget* m_Grid = nullptr;
  QComboBox* m_Devices = nullptr;
  QSpinBox* m_NumPeaks = nullptr;
  QDoubleSpinBox* m_AxisMin = nullptr;
  QDoubleSpinBox* m_AxisMax = nullptr;
  QChart* m_Chart = nullptr;
  QScatterSeries* m_Series = nullptr;
  QValueAxis* m_AxisX = nullptr;
  QValueAxis* m_AxisY = nullptr;
  QTimer* m_Timer = nullptr;

  std::unique_ptr<TCalcFwhm> m_Calc;
  TDevicePtr m_Device;
  // The serial the settings or the user chose; kept over device-list changes.
  std::string m_ChosenSerial;
  QString m_LastPath;
  bool m_NewData = false;
  bool m_Shown = false;
  // The user was told that a peak has no width; told again after a search in which every peak had one.
  TToldOnce m_ToldNoWidth;
  std::optional<TSessionLocation> m_Session;
};

// Makes the host's "TFWHMForm" windows of this class (main calls it once at start).
void RegisterFwhmWindowClass();
void UnregisterFwhmWindowClass();

}  // namespace lumetra8::fwhm
