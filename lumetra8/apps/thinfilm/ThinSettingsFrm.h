#pragma once
// The thin-film settings dialog of one window, bound to the window's selected spectrometer: the fit
// range (shown as wavelengths), the thickness limits, the three material files, the algorithm and
// its parameters, and the recording options. "Done" writes the device's settings file; "Load" reads
// another file into the controls, "Save As" writes them elsewhere. GUI thread only.

#include <QDialog>

#include <filesystem>
#include <string>

#include "SharedSource/records/PlugSpectrumType.h"
#include "apps/thinfilm/ThinSettings.h"

class QBoxLayout;
class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QSpinBox;
class QTabWidget;
class QButtonGroup;

namespace lumetra8::thinfilm {

class TThinfilmSettingsFrm : public QDialog {
  Q_OBJECT

 public:
  explicit TThinfilmSettingsFrm(QWidget* parent = nullptr);

  // The device the dialog edits: its serial, friendly name and spectrum (pixels and wavelengths).
  void SetDevice(const std::string& serial, const std::string& friendlyName, const PlugSpectrumType& spectrum);
  // The data folder (settings files and logs) and the program's material folder.
  void SetFolders(const std::filesystem::path& dataFolder, const std::filesystem::path& materials);

  void loadoptions();
  void ReadThinFilmSettings(const std::filesystem::path& path);
  // False with a message when the file cannot be written.
  bool WriteThinFilmSettings(const std::filesystem::path& path);
  std::filesystem::path SettingsPath() const { return m_Path; }

  void OKButtonClick();
  void CancelBtnClick();
  void LoadBtnClick();
  void SaveBtnClick();
  void OutputFileBtnClick();
  // Keeps the log file as the settings name it and shows its name.
  void ShowLogFile(const std::string& savefile);
  void UseRefClick();
  void MinBtnClick();
  void maxBtnClick();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  // The fit's wavelengths, the thickness limits and the value axis, checked before any file is written:
  // false, with the fault told, when one runs backwards.
  bool RangesInOrder();
  void Build();
  void BuildMeasurementPage();
  void BuildMaterialFilesGroup(QBoxLayout* measLayout);
  void BrowseMaterialClick(QLineEdit* target);
  void BuildCalculationPage();
  void BuildTimeSeriesPage();
  void BuildLoggingGroup(QBoxLayout* timeLayout);
  void BuildButtons(QBoxLayout* layout);
  TThinFilmSettings FromControls(bool& startInside, bool& stopInside) const;
  double WavelengthOfPixel(int pixel) const;
  void ShowShort(QLineEdit* file, QLineEdit* shortName);

  std::string m_Serial, m_FriendlyName;
  PlugSpectrumType m_Spectrum;
  std::filesystem::path m_DataFolder, m_Materials, m_Path;

  QTabWidget* m_Pages = nullptr;
  QDoubleSpinBox *m_StartWave = nullptr, *m_StopWave = nullptr;
  QDoubleSpinBox *m_StartTick = nullptr, *m_StopTick = nullptr;
  QLineEdit *m_Coating = nullptr, *m_Substrate = nullptr, *m_Ref = nullptr;
  QLineEdit *m_CoatingShort = nullptr, *m_SubstrateShort = nullptr, *m_RefShort = nullptr;
  QLabel* m_RefLabel = nullptr;
  QCheckBox* m_UseRef = nullptr;
  QButtonGroup* m_Algo = nullptr;
  QSpinBox *m_Tick = nullptr, *m_NarrowSteps = nullptr;
  QDoubleSpinBox *m_FitWarn = nullptr, *m_NarrowBound = nullptr;
  QCheckBox* m_EnableRecording = nullptr;
  QButtonGroup *m_RecordPara = nullptr, *m_XAuto = nullptr, *m_TimeUnit = nullptr, *m_YAuto = nullptr;
  QSpinBox* m_LastTime = nullptr;
  QDoubleSpinBox *m_YMax = nullptr, *m_YMin = nullptr;
  QCheckBox* m_EnableSave = nullptr;
  QLabel* m_SaveFile = nullptr;
  // The log file as the settings keep it: its name alone when it lies in the data folder, its whole path
  // when the user chose another folder. The label shows the name.
  std::string m_SaveFilePath;
  QSpinBox* m_Seconds = nullptr;
  QCheckBox* m_EnableExcel = nullptr;
};

}  // namespace lumetra8::thinfilm
