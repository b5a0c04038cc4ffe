#pragma once
// The object-colour window: the CIE colour of a reflecting sample, from the spectra of one chosen
// spectrometer (a "channel") or from a loaded spectrum file, computed on the window's calculation
// thread; the difference to a reference product colour; swatches; the a*b* plane at the sample's
// lightness with a line to the sample; and a browser over the colour results file.
//
// The calculation thread wakes the window with a queued call of ShowResults and never waits for it.
// Nested waits (dialogs, questions) may see the window closed; the code after them checks that it is
// still there. GUI thread only, apart from the thread's hook.

#include <QImage>
#include <QPointer>
#include <QString>

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "SharedSource/UserMessages.h"
#include "apps/colour/ColorCalc.h"
#include "host/Devices.h"
#include "host/NorPlugInForm.h"

class QChart;
class QChartView;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineSeries;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QScrollBar;
class QTableWidget;
class QTabWidget;
class QToolButton;

namespace lumetra8 {
class TChannelButton;
class TSelectDeviceFrm;
}  // namespace lumetra8

namespace lumetra8::colour {

class TCAcooreftableform;
class Tcolorsettingsform;

// The scroll codes of the results browser.
enum class TScrollCode { LineUp, LineDown, PageUp, PageDown, ThumbPosition, Top, Bottom, EndScroll };

class TcolMainFrm : public TNorPlugInForm {
  Q_OBJECT

 public:
  explicit TcolMainFrm(TPlugBase& host);
  ~TcolMainFrm() override;

  // --- What the host calls ---------------------------------------------------------------------------
  void MeasurementArrived(int32_t deviceId, int32_t status) override;
  void DeviceAppearanceChanged() override;
  void UpdateDeviceList() override;
  void MeasStatusChanged(int32_t status) override;
  void SetDocked(bool docked) override;
  void SaveSession(const TSessionLocation& location) override;
  void LoadSession(const TSessionLocation& location) override;
  void SetDefaultPath(const QString& folder) override;
  void FormClose() override;

  // --- Commands -----------------------------------------------------------------------------------
  void StartStopBtnClick();
  void FollowMainClick();
  void SettingsButtonClick();
  void ChannelMenuItemClick(int32_t deviceId);
  void SelectColorRefBtnClick();
  void SaveColorRefBtnClick();
  void SaveColorValuesBtnClick();
  void SaveBtnClick();
  void OpenBtnClick();
  // Opens a spectrum file as OpenBtnClick does after its dialog.
  void OpenSpectrumFile(const QString& file);
  void ShowRecord(int64_t n);
  void DatabaseScrollBarScroll(TScrollCode code, int thumb = 0);
  // The thread's results onto the controls; clears its work flag.
  Q_INVOKABLE void ShowResults();

  // --- State --------------------------------------------------------------------------------------
  Tcolorsettingsform& Settings() const { return *m_Settings; }
  TCAcooreftableform& ReferenceTable() const { return *m_Table; }
  TColorCalc& Calc() const { return *m_Calc; }
  const TColourResults& Shown() const { return m_Shown; }
  bool Running() const { return m_Running; }
  bool FollowMain() const { return m_FollowMain; }
  bool FileLoaded() const { return m_FileLoaded; }
  const std::string& SelectedSerial() const { return m_SelectedSerial; }
  const TDevicePtr& SelectedDevice() const { return m_Selected; }
  QString DataFolder() const { return m_DataFolder; }
  int ScrollPosition() const;
  QImage PlaneImage() const { return m_Plane; }
  QChartView* Chart1() const { return m_ChartView; }
  QLineSeries* Series3() const { return m_Series3; }
  // The folder saves and opens start in: the data folder, else the default one, else the settings folder.
  QString WorkingDataFolder() const;

 private:
  void BuildControls();
  QWidget* BuildRibbon();
  void SelectDevice(TDevicePtr device);
  void ShowLiveTitle();
  void ShowLoadedTitle(const QString& text);
  void UpdateButtons();
  void ShowReferenceSwatch();
  void ShowSettingsSummary();
  void HandOverSettings();
  void ReloadBrowser();
  void PlaceChartBackground();
  // Shows a calculation's failure once; an empty failure ends the run of failures.
  colorsettings CurrentSettings() const;
  // Says once a run which file of which package is missing when the CIE tables cannot be read.
  void TellIfTablesMissing();

  Tcolorsettingsform* m_Settings = nullptr;
  TCAcooreftableform* m_Table = nullptr;
  TSelectDeviceFrm* m_Picker = nullptr;
  std::unique_ptr<TColorCalc> m_Calc;

  QTabWidget* m_Ribbon = nullptr;
  QPushButton* m_StartStop = nullptr;
  QCheckBox* m_FollowMainBox = nullptr;
  TChannelButton* m_Channel = nullptr;
  QPushButton* m_Open = nullptr;
  QPlainTextEdit* m_Memo1 = nullptr;
  QPlainTextEdit* m_Memo2 = nullptr;
  QPlainTextEdit* m_Memo3 = nullptr;
  QLabel* m_SamplePanel = nullptr;
  QLabel* m_ReferencePanel = nullptr;
  QLabel* m_DataTitle = nullptr;
  QChart* m_Chart = nullptr;
  QChartView* m_ChartView = nullptr;
  QLineSeries* m_Series3 = nullptr;
  QGroupBox* m_DatabasePanel = nullptr;
  QScrollBar* m_ScrollBar = nullptr;
  QTableWidget* m_Grid = nullptr;

  TDevicePtr m_Selected;
  std::string m_SelectedSerial;
  bool m_Running = false;
  bool m_MainMeasuring = false;
  bool m_FollowMain = true;
  bool m_FileLoaded = false;
  QString m_DataFolder;
  TColourResults m_Shown;
  TToldOnce m_Told;  // the failure or warning of the live calculation
  QImage m_Plane;
};

// The window's class name, as the host object makes it.
inline constexpr const char* kColourFormClass = "TcolMainFrm";

}  // namespace lumetra8::colour
