#pragma once
// The irradiance settings dialog: which parameters a window computes for one spectrometer, with the
// observer, the wavelength ranges, distance and geometry, and the values file. It edits the settings
// file through TIrradSettings; the window owns it, sets the file and the device, and shows it modally.
// GUI thread only.

#include <QDialog>
#include <QString>

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "SharedSource/RangeFields.h"
#include "apps/irradiance/IrradSettingsFile.h"

class QCheckBox;
class QDoubleSpinBox;
class QGroupBox;
class QLineEdit;
class QRadioButton;

namespace lumetra8::irradiance {

// What the dialog needs of the selected device.
struct TIrradDeviceInfo {
  bool Set = false;
  int32_t Id = 0;
  std::string Serial;
  std::string FriendlyName;
  double W1 = 0;  // wavelength of its start pixel
  double W2 = 0;  // of its stop pixel
};

class Tirradsettingsform : public QDialog {
  Q_OBJECT

 public:
  explicit Tirradsettingsform(QWidget* parent = nullptr);

  void SetSettingsFile(const std::filesystem::path& file) { m_SettingsFile = file; }
  const std::filesystem::path& SettingsFile() const { return m_SettingsFile; }
  void SetDevice(const TIrradDeviceInfo& device) { m_Device = device; }
  const TIrradDeviceInfo& Device() const { return m_Device; }

  // The values file: SetOutputFolder keeps the file's name in another folder (with no file yet the
  // folder text itself becomes the file).
  const QString& OutputFile() const { return m_OutputFile; }
  void SetOutputFile(const QString& file);
  void SetOutputFolder(const QString& folder);

  const TIrradSettings& Settings() const { return m_Settings; }

  // The steps of showing and OK, callable without a screen.
  void LoadSettings();
  // The ranges' check, the colour-range warning, then the save; false when a range is out of order or
  // the file could not be written (the dialog stays open, the file unchanged).
  bool okBtnClick();
  void ChangeOutputBtnClick();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QWidget* BuildColorimetryPage();
  QWidget* BuildRadiometryPage();
  QWidget* BuildPhotometryPage();
  QWidget* BuildPeakPage();
  QWidget* BuildOutputPage();
  QCheckBox* ParameterCheck(int id, const QString& caption);
  QDoubleSpinBox* Spin(const QString& name, int decimals, double value);
  // Controls to state after a click, and state to controls after loading.
  void ReadControls();
  void WriteControls();
  // The wavelength ranges the file keeps: those of the parameters in use.
  std::vector<TFieldRange> RangesInUse() const;

  std::filesystem::path m_SettingsFile;
  TIrradDeviceInfo m_Device;
  QString m_OutputFile;
  TIrradSettings m_Settings;
  bool m_Writing = false;

  std::array<QCheckBox*, kIrradParameterCount> m_Checks{};
  std::array<QDoubleSpinBox*, kIrradParameterCount> m_From{};
  std::array<QDoubleSpinBox*, kIrradParameterCount> m_To{};
  std::array<QCheckBox*, kRenderingItems> m_RenderingItems{};
  std::array<QCheckBox*, kQualityItems> m_QualityItems{};
  QGroupBox* m_RenderingGroup = nullptr;
  QGroupBox* m_QualityGroup = nullptr;
  QRadioButton* m_Observer2 = nullptr;
  QRadioButton* m_Observer10 = nullptr;
  QDoubleSpinBox* m_RadDistance = nullptr;
  QDoubleSpinBox* m_RadGeometry = nullptr;
  QDoubleSpinBox* m_PhotDistance = nullptr;
  QDoubleSpinBox* m_PhotGeometry = nullptr;
  QDoubleSpinBox* m_PeakFrom = nullptr;
  QDoubleSpinBox* m_PeakTo = nullptr;
  QLineEdit* m_OutputEdit = nullptr;
};

}  // namespace lumetra8::irradiance
