#pragma once
// "Spectrometer Settings": everything that belongs to one library spectrometer (measurement, digital
// I/O, light sources, wavelength and intensity calibration, custom reflectance standards, factory
// reset). Most controls reach the device only through OK; the light-source outputs, the Xenon fields,
// the graph colour, the calibrations, the reflectance tables and the factory reset act at once.
//
// GUI thread only. The form holds the bound device without owning it: it subscribes to the device's
// parameter changes and to the device manager's OnDeviceDeleting; when its device is deleted it lets go
// of it at once and closes (a modal form is rejected, a free-standing one deletes itself), so nothing
// touches a freed device.

#include <QDialog>
#include <array>
#include <memory>
#include <string>

#include "settings/WavelengthCalibration.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QTableWidget;

class QChartView;
class QLineSeries;

namespace lumetra8 {

class THWDevice;
class TScopeDeviceBase;
class TIrrad;
class TIrradCalFrm;

class TSettingsForm : public QDialog {
  Q_OBJECT
 public:
  explicit TSettingsForm(QWidget* parent = nullptr);
  ~TSettingsForm() override;

  // Binds the form to the device (another device: the previous one is let go) and fills every page.
  void AssignDevice(THWDevice& device);
  THWDevice* Device() const { return m_Device; }

  // --- Event handlers, as the controls call them --------------------------------------------------
  void OKBtnClick();
  void DeviceParametersChanged(void* sender, int32_t value);
  void DeviceDeleting(void* sender);

  // Measurement and I/O.
  void IntTimeEdtExit();
  void IntDelayEdtExit();
  void LaserDelayEdtExit();
  void LaserWidthEdtExit();
  void DevGraphColorSelect();
  void ForceMinStartWlClick();
  void ForceMaxStopWlClick();
  void IoOptionChanged(int line, QWidget* control);
  void RestoreAllBtnClick();

  // Light sources.
  void NORXEClick();
  void NorLightHalEnabledClick();
  void NorLightCalEnabledClick();
  void NorLightIntensityModeChange();
  void XeLightSourceGrpClick();
  void FrequencyLimitEdtExit();
  void FlashesPerScanEdtChange();
  void UpdateXenonLimits();
  void UpdateLaserAvailability();
  void LightSourcesSheetShow();
  void InfoBtnClick(int topic);

  // Wavelength calibration.
  void WaveCoefSheetShow();
  void SetWlSetClick(int tag);
  void SaveWlSetClick(int tag);
  void RestoreBtnClick();
  void CalibrateBtnClick();
  void RglitpeaksClick(int index);
  void FindPeaksBtnClick();
  void SortWavBtnClick();
  void CalculateBtnClick();
  const TWavelengthCalibration& Calibration() const { return m_Calibration; }

  // Intensity calibration.
  void IrradianceSheetShow();
  void BtnLoadCalibrationFromFileClick();
  void BtnReadFromEepromClick();
  void PerformCalibrationBtnClick();
  void DrawTransferFunction();
  void ShowIntensityCalibrationInfo();

  // Custom reflectance.
  int ReadWhiteGrid();
  int ReadDarkGrid();
  void LoadReflectanceClick(bool white);
  void SaveReflectanceClick(bool white);
  void DefaultReflectanceClick(bool white);

  // The Xenon minimum integration time (ms) of the light-source page.
  float XenonMinimum() const { return m_XenonMinimum; }

 protected:
  void showEvent(QShowEvent* event) override;
  // Enter in one of the six measurement edits applies and closes; elsewhere it only confirms the edit.
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void SetIntegrationTimeRoom();
  void BuildMeasurementPage();
  void BuildDigitalIoPage();
  void BuildWaveCoefPage();
  void BuildLightSourcesPage();
  void BuildIrradiancePage();
  void BuildReflectancePage();
  void BuildRestorePage();

  void Unbind();
  void LoadFromDevice();
  void ShowIntegrationTime(float ms);
  void ShowCoefficients(const std::array<double, 5>& coefficients);
  void ShowStartStopOfEditedPixels();
  void FillPinLabels();
  void FillReflectanceGrid(bool white);
  void FillCalibrationGrid();
  void CalibrationCellChanged(int row, int column);
  bool CheckIntegrationTime();
  bool ApplyToDevice();
  double WavelengthOfPixel(int pixel) const;
  double DisplayFactor() const;
  void SetLineColorButton(uint32_t color);
  void ReportError(const std::string& text);
  bool Measuring() const;

  THWDevice* m_Device = nullptr;
  bool m_SubscribedToManager = false;
  std::unique_ptr<TIrrad> m_Irrad;
  TIrradCalFrm* m_IrradCal = nullptr;  // child of the form
  int m_Unit = 1;
  float m_XenonMinimum = 0;
  bool m_Loading = false;
  bool m_Applying = false;  // OK is writing the device: its change events must not refill the edits
  TWavelengthCalibration m_Calibration;

 public:
  // The controls, named as their objectName; public for the tests that drive them.
  QTabWidget* PageControl1 = nullptr;
  QPushButton* OKBtn = nullptr;
  QPushButton* CancelBtn = nullptr;
  QLabel* WaitingLbl = nullptr;  // shown while OK waits for the new run's first scan
  // Measurement.
  QLineEdit* FriendlyEdt = nullptr;
  QLabel *SerialLbl = nullptr, *WavRangeLbl = nullptr, *PixelsLbl = nullptr, *DetectorLbl = nullptr;
  QPushButton* DevGraphColor = nullptr;
  QLabel* Label3 = nullptr;
  QDoubleSpinBox* IntTimeEdt = nullptr;
  QSpinBox* NumAveragesEdt = nullptr;
  QLineEdit* SmoothPixelEdt = nullptr;
  QDoubleSpinBox *StartWavEdt = nullptr, *StopWavEdt = nullptr;
  QComboBox* SatDetCombo = nullptr;
  QLabel* DarkCorrLabel = nullptr;
  QCheckBox* DarkCorrEnableCheckBox = nullptr;
  QSpinBox* StoreToRamEdt = nullptr;
  QCheckBox* PreScanEnabledCheckBox = nullptr;
  QComboBox* SensitiveCombo = nullptr;
  QLabel* SensitiveLbl = nullptr;
  QGroupBox *GroupBoxTEX = nullptr, *SLSSettings = nullptr;
  QDoubleSpinBox *TECSetPointEdt = nullptr, *MultFactEdt = nullptr;
  QCheckBox* SLSEnableCheckBox = nullptr;
  // Digital I/O.
  QComboBox *SaveOnPinSaveDark = nullptr, *SaveOnPinSaveReference = nullptr, *SaveOnPinSaveSpectrum = nullptr;
  QLabel *PinDarkLbl = nullptr, *PinReferenceLbl = nullptr, *PinSpectrumLbl = nullptr, *lblIOConnector = nullptr;
  QCheckBox *TriggerOnDarkChkbox = nullptr, *ShutExceptMeasChkBox = nullptr;
  // Wavelength coefficients.
  std::array<QLineEdit*, 5> CoefEdits{};  // InterceptEdt, FirstCoefEdt ... FourthCoefEdt
  std::array<QLineEdit*, 4> WLSetEdits{};
  std::array<QPushButton*, 4> SetWlSets{};
  std::array<QPushButton*, 4> SaveWlSets{};
  QPushButton *RestoreBtn = nullptr, *CalibrateBtn = nullptr;
  QGroupBox* CalibrateBox = nullptr;
  QLineEdit* Edit1 = nullptr;
  QButtonGroup *FitOrderGrp = nullptr, *rglitpeaks = nullptr;
  QCheckBox* Chk2nd = nullptr;
  QPushButton *FindPeaksBtn = nullptr, *SortWavBtn = nullptr, *CalculateBtn = nullptr;
  QTableWidget* AdvStringGrid1 = nullptr;
  // Light sources.
  QCheckBox *NORLED = nullptr, *NORXE = nullptr, *NORLaser = nullptr, *NorLightHal = nullptr, *NorLightCal = nullptr;
  QGroupBox *GroupBoxLED = nullptr, *GroupBoxXE = nullptr, *GroupBoxLIBS = nullptr;
  QGroupBox *GroupBoxNorLightHal = nullptr, *GroupBoxNorLightCal = nullptr;
  QSpinBox *FrequencyEdt = nullptr, *DutyCycleEdt = nullptr, *FlashesPerScanEdt = nullptr;
  QDoubleSpinBox* FrequencyLimitEdt = nullptr;
  QLabel* MinXEIntTime = nullptr;
  QButtonGroup* XeLightSourceGrp = nullptr;
  QPushButton *InfoBtn1 = nullptr, *InfoBtn2 = nullptr;
  QDoubleSpinBox *IntDelayEdt = nullptr, *LaserDelayEdt = nullptr, *LaserWidthEdt = nullptr;
  QCheckBox *NorLightHalEnabled = nullptr, *NorLightCalEnabled = nullptr;
  QComboBox* NorLightIntensityMode = nullptr;
  // Irradiance.
  QLabel* SLSCorrectedLbl = nullptr;
  QDoubleSpinBox* ColorTempEdt = nullptr;
  QPushButton *btnLoadCalibrationFromFile = nullptr, *btnReadFromEeprom = nullptr, *PerformCalibrationBtn = nullptr;
  QChartView* ChartCounts = nullptr;
  QLineSeries* Series3 = nullptr;
  QLabel *IrrIntTimeLbl = nullptr, *IrrFiberDiaLbl = nullptr, *IrrSmoothPixLbl = nullptr;
  // Custom reflectance.
  QButtonGroup* CustomReflectanceRgrp = nullptr;
  QTableWidget *WhiteReflectanceGrid = nullptr, *DarkGrid = nullptr;
  // Restore.
  QPushButton* RestoreAllBtn = nullptr;
};

// The program's way to show the dialog for a device (what ProgramServices().ShowSpectrometerSettings
// does): modal, a dialog made for this call and freed afterwards; otherwise one free-standing dialog
// per device, bound again and raised at every call. Devices that are no library spectrometers have none.
void ShowSpectrometerSettingsDialog(TScopeDeviceBase& device, bool modal, QWidget* parent);
// The free-standing dialog of the device, if one is open.
TSettingsForm* OpenSpectrometerSettings(const TScopeDeviceBase& device);

}  // namespace lumetra8
