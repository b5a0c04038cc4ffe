#pragma once
// The intensity calibration windows: "Intensity Calibration" (TIrradCalFrm) in which a new calibration
// is measured against a calibration lamp, the lamp data editor (TIrradLampFrm) and "Save Intensity
// Calibration" (TSaveIrradFrm), which writes it to a file or the spectrometer's EEPROM.
//
// GUI thread only. Each window holds its device without owning it; TIrradCalFrm lets go of it when the
// device manager deletes it (DeviceDeleting) and closes, and so do the windows it opened.

#include <QDialog>
#include <memory>
#include <string>

#include "settings/Irrad.h"
#include "SharedSource/records/PlugSpectrumType.h"

class QChartView;
class QLabel;
class QLineEdit;
class QLineSeries;
class QPushButton;
class QButtonGroup;
class QGroupBox;
class QTableWidget;
class QDoubleSpinBox;
class QSpinBox;

namespace lumetra8 {

class THWDevice;

class TIrradLampFrm : public QDialog {
  Q_OBJECT
 public:
  explicit TIrradLampFrm(QWidget* parent = nullptr);
  TIrrad* Irrad = nullptr;
  void FormShow();
  void SaveAsClick();

  QLineEdit* LampFileEdit = nullptr;
  QTableWidget* StringGrid1 = nullptr;
  QPushButton *AdvGlowButton1 = nullptr, *CancelButton = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;
};

class TSaveIrradFrm : public QDialog {
  Q_OBJECT
 public:
  explicit TSaveIrradFrm(QWidget* parent = nullptr);
  void SetDevice(THWDevice* device);
  void SetIrrad(TIrrad* irrad);
  void SetDiameter(uint32_t micrometres);
  void SetSpectrum(const PlugSpectrumType& record);
  void SaveToFileClick();
  void SaveToEepromClick();
  void CloseClick();
  void DeviceDeleting();
  const PlugSpectrumType& Record() const { return m_Record; }

  QButtonGroup* RadioGroup1 = nullptr;
  QLineEdit *Edit2 = nullptr, *Edit3 = nullptr, *Edit4 = nullptr, *Edit5 = nullptr;
  QPushButton *AdvGlowButton1 = nullptr, *AdvGlowButton2 = nullptr, *CancelButton = nullptr;

 private:
  void CopySettingsToIrrad();
  void InstallCalibration();
  void ChooseKind();

  THWDevice* m_Device = nullptr;
  TIrrad* m_Irrad = nullptr;
  PlugSpectrumType m_Record;
};

class TIrradCalFrm : public QDialog {
  Q_OBJECT
 public:
  explicit TIrradCalFrm(QWidget* parent = nullptr);
  ~TIrradCalFrm() override;

  // Binds the device, unless one is bound already.
  void AssignDevice(THWDevice& device);
  THWDevice* Device() const { return m_Device; }
  // The device is being deleted: let go of it and close.
  void DeviceDeleting(void* sender);

  void StartCalibrationBtnClick();
  void SelectLampFileButtonClick();
  void ViewEditButtonClick();
  void SaveCalButtonClick();
  void NewData(void* sender, int32_t value);
  void DeviceParametersChanged(void* sender, int32_t value);
  void DarkOrReferenceChanged(void* sender);
  void RefreshStatus();
  bool Calibrating() const { return m_Calibrating; }
  TIrrad& Irrad() { return m_Irrad; }
  TSaveIrradFrm& SaveForm() { return *m_Save; }

  QLineEdit* edtLampFile = nullptr;
  // Whole micrometres: the device, its settings and the spectrum files keep the diameter so.
  QSpinBox* edtDiameter = nullptr;
  QPushButton *SelectLampFileButton = nullptr, *ViewEditButton = nullptr, *StartCalibrationBtn = nullptr;
  QPushButton *SaveCalButton = nullptr, *CancelButton = nullptr, *SaveDarkButton = nullptr, *SaveRefButton = nullptr;
  QPushButton* AdvGlowButton1 = nullptr;
  QGroupBox* StatusChkGroup = nullptr;
  QLabel *DarkOkLbl = nullptr, *RefOkLbl = nullptr, *CalLampValidLbl = nullptr;
  QDoubleSpinBox* IntTimeEdt = nullptr;
  QSpinBox *NumAveragesEdt = nullptr, *SmoothPixelEdt = nullptr;
  QChartView* ChartCounts = nullptr;
  QLineSeries *Series1 = nullptr, *Series2 = nullptr, *Series3 = nullptr, *Series4 = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;
  void done(int result) override;

 private:
  void Unbind(bool saveLocation);
  void ReadLampLocation();
  void WriteLampLocation();
  void LoadLamp();
  void ShowLampData();
  void ShowEditedSettings();
  void Subscribe(bool on);

  THWDevice* m_Device = nullptr;
  TIrrad m_Irrad;
  TIrradLampFrm* m_Lamp = nullptr;
  TSaveIrradFrm* m_Save = nullptr;
  std::string m_LampFolder;
  std::string m_LampFile;
  bool m_Calibrating = false;
  bool m_NewScan = false;
  bool m_Editing = false;
};

}  // namespace lumetra8
