#pragma once
// The irradiance window: for one chosen spectrometer (a "channel") the irradiance parameters of each
// live spectrum, shown in one value panel per parameter and, for x and y, as a point on the
// chromaticity chart; the spectrum saved and opened as an ".Irr8" file; rows of values appended to a
// values file.
//
// The calculation runs on the window's worker (TIrradCalc). Its display hook only queues ShowResults on
// this window; ShowResults copies the values under the worker's lock and frees the worker for the next
// spectrum. Closing stops and joins the worker; a display queued before that finds the window closing
// and does nothing. Nested waits (the settings dialog, file dialogs, the comment dialog) may see the
// window closed: the code after them checks that it is still there.

#include <QPointer>
#include <QString>

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "SharedSource/UserMessages.h"
#include "apps/irradiance/IrradCalc.h"
#include "files/AutoSaveNumbering.h"
#include "host/Devices.h"
#include "host/NorPlugInForm.h"

class QAction;
class QCheckBox;
class QGroupBox;
class QLabel;
class QMenu;
class QPushButton;
class QSplitter;
class QTabWidget;
class QToolButton;
class QVBoxLayout;

namespace lumetra8 {
class TChannelButton;
class TMessageFrm;
}  // namespace lumetra8

namespace lumetra8::irradiance {

class TColorimetryChart;
class TValueBaseFrm;
class Tirradsettingsform;

class TMainFrm : public TNorPlugInForm {
  Q_OBJECT

 public:
  explicit TMainFrm(TPlugBase& host);
  ~TMainFrm() override;

  // --- What the host calls ---------------------------------------------------------------------------
  void MeasurementArrived(int32_t deviceId, int32_t status) override;
  void DeviceAppearanceChanged() override;
  void UpdateDeviceList() override;
  void MeasStatusChanged(int32_t status) override;
  void DeviceChanged(int32_t deviceId) override;
  void FormClose() override;
  void SetDocked(bool docked) override;
  void SaveSession(const TSessionLocation& location) override;
  void LoadSession(const TSessionLocation& location) override;
  void SetDefaultPath(const QString& folder) override;

  // --- Commands -----------------------------------------------------------------------------------
  void StartStopBtnClick();
  void FollowMainClick();
  void SettingsButtonClick();
  void SelectChannel(int32_t deviceId);
  void SaveBtnClick();
  void OpenBtnClick();
  void SaveIrrValuesBtnClick();

  // The display step; queued by the worker's hook.
  Q_INVOKABLE void ShowResults();

  // The value panels from the worker's table: created, refreshed and removed.
  void BuildValuePanels();
  void LoadParameterSettings();
  QWidget* FindValuePanel(int id) const;
  void RemoveValuePanel(int id);

  // --- State --------------------------------------------------------------------------------------
  TIrradCalc& Calc() const { return *m_Calc; }
  Tirradsettingsform& SettingsForm() const { return *m_Settings; }
  TColorimetryChart& Chart() const { return *m_Chart; }
  TMessageFrm& MessageWindow() const { return *m_Message; }
  bool Running() const { return m_Running; }
  bool FollowMain() const { return m_FollowMain; }
  bool MainMeasuring() const { return m_MainMeasuring; }
  const std::string& SelectedSerial() const { return m_SelectedSerial; }
  int ValuesFileNumber() const { return m_ValuesNumber; }
  const QString& DataFolder() const { return m_DataFolder; }
  // Number of display steps that showed values (for tests).
  int ResultsShown() const { return m_ResultsShown; }
  // The folder of the settings and values files: the default data folder, or the settings folder.
  std::filesystem::path DefaultFolder() const;

 private:
  void BuildControls();
  // Says once a run which file of which package is missing when the CIE tables cannot be read.
  void TellIfTablesMissing();
  void ApplyChannel();
  void ShowLiveTitle(const std::string& friendlyName);
  void ShowLoadedTitle(const QString& text);
  void UpdateButtons();
  void NextValuesFileNumber();
  void SetRangeText(TValueBaseFrm& frame, int id, const IrradParameter& entry) const;
  bool WriteSpectrumFile(const std::filesystem::path& file);
  void SelectDeviceById(int32_t id);

  Tirradsettingsform* m_Settings = nullptr;
  TMessageFrm* m_Message = nullptr;
  std::unique_ptr<TIrradCalc> m_Calc;
  TAutoSaveNumbering m_Numbering;

  QTabWidget* m_Ribbon = nullptr;
  QPushButton* m_StartStop = nullptr;
  QCheckBox* m_FollowMainBox = nullptr;
  QPushButton* m_SettingsButton = nullptr;
  TChannelButton* m_Channel = nullptr;
  QPushButton* m_SaveBtn = nullptr;
  QPushButton* m_OpenBtn = nullptr;
  QPushButton* m_SaveValuesBtn = nullptr;
  QLabel* m_DataTitle = nullptr;
  QSplitter* m_Splitter = nullptr;
  QGroupBox* m_ValueGroup = nullptr;
  QVBoxLayout* m_ValueLayout = nullptr;
  QWidget* m_ChartPanel = nullptr;
  TColorimetryChart* m_Chart = nullptr;

  TDevicePtr m_Selected;
  std::string m_SelectedSerial;
  std::string m_SessionDeviceName;
  bool m_Running = false;
  bool m_MainMeasuring = false;
  bool m_FollowMain = true;
  bool m_NoCalibration = false;
  bool m_Closing = false;
  bool m_OpenPending = false;
  QString m_DataFolder;
  int m_ValuesNumber = 0;
  int m_ResultsShown = 0;
  TToldOnce m_ToldFailure;  // the failure of the live calculation
};

inline constexpr const char* kIrradianceFormClass = "TMainFrm";

}  // namespace lumetra8::irradiance
