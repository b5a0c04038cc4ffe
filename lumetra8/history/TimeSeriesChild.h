#pragma once
// The window of the built-in "TimeSeries" application: one history channel. It lists the function
// files of the data folder, starts and stops the channel, hands every trigger to its worker
// (TTimeSeriesThread) and takes the worker's points through its mailbox: it draws them, publishes the
// value, drives the digital or analog output and shows the worker's messages. Ribbon = a tab bar
// ("Function", "Graph") over tool bars.
//
// GUI thread only. The worker never touches this window: it wakes it by a queued call of "drain".

#include <QPointer>
#include <QString>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "history/HCFRecord.h"
#include "history/HistoryChartModel.h"
#include "history/HistoryRules.h"
#include "history/HistoryServices.h"
#include "history/TimeSeriesThread.h"
#include "host/NorPlugInForm.h"

class QAction;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QRadioButton;
class QStackedWidget;
class QTabBar;
class QToolBar;
class QToolButton;

namespace lumetra8 {

class THistoryChartView;
class THistoryOutputs;

// Another history window whose value a script reads, by its published name.
struct TScriptItem {
  int32_t index = 0;  // position in the host's form list when the items were built
  std::string name;   // "F01"
  double value = 0;
};

// Channel states.
enum THistoryChannelState : uint8_t {
  kChannelNoFunction = 0,
  kChannelReady = 1,
  kChannelRunning = 2,  // triggered by the linked device or by pushed values
  kChannelFormula = 3,  // triggered by every spectrum
  kChannelScript = 4,   // triggered by every spectrum
};

class TTimeSeriesChild : public TNorPlugInForm {
  Q_OBJECT

 public:
  // `services` is the program's (null: none). Without the parameters editor the Parameters button
  // stays disabled and functions are edited in their files.
  TTimeSeriesChild(TPlugBase& host, std::shared_ptr<const THistoryServices> services, QWidget* parent = nullptr);
  ~TTimeSeriesChild() override;

  // --- host operations
  void MeasurementArrived(int32_t deviceId, int32_t status) override;
  void ResultPushed(const TResultRecord& record, const void* value) override;
  void UpdateDeviceList() override;
  void MeasStatusChanged(int32_t status) override;
  void FormClose() override;
  void SetDocked(bool docked) override;
  void SaveSession(const TSessionLocation& location) override;
  void LoadSession(const TSessionLocation& location) override;
  void SetDefaultPath(const QString& folder) override;
  void ResultListChanged() override;

  // The worker's points (queued from the worker).
  Q_INVOKABLE void drain();

  // --- commands (handlers; public for the tests)
  void StartStopBtnClick();
  void NewButtonClick();
  // True when the settings dialog was confirmed and its function taken.
  bool ParametersBtnClick();
  void SaveBtnClick();
  void FunctionListboxChange();
  void TypeButtonClick(int type);
  void OpenDataBtnClick();
  void ExportGraph(int tag);
  void CopyBtnClick();
  void PrintBtnClick();

  // --- function list (public for the tests)
  void RefreshFunctionList();
  void SelectFunction(const std::string& name);
  bool CreateFunction(const std::string& name);
  void PrepareRange(const std::string& serial);
  bool SaveFunctionSettings();
  void BuildScriptItems();

  // --- state for the tests
  const THCFRecord& Function() const { return m_Function; }
  THCFRecord& EditFunction() { return m_Function; }
  uint8_t State() const { return m_State; }
  TTimeSeriesThread& Thread() { return *m_Thread; }
  THistoryChartView& Chart() { return *m_Chart; }
  const THistoryChartModel& Model() const { return m_Model; }
  const std::vector<TScriptItem>& ScriptItems() const { return m_ScriptItems; }
  const TApplicationValueKey& ApplicationValueKey() const { return m_AppKey; }
  QString StatusText() const;
  QString StatusHint() const;
  const QString& LastFolder() const { return m_LastFolder; }
  const std::shared_ptr<const THistoryServices>& Services() const { return m_Services; }
  std::filesystem::path DataFolder() const;

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildRibbon();
  QToolBar* AddRibbonPage(const QString& title);
  QToolButton* AddButton(QToolBar* bar, const QString& name, const QString& caption, bool visible = true);
  void EnableFunctionTypes(bool enabled);
  void SetLinkedDevice();
  void UpdateMainSeriesVisibility();
  void SetupAxes();
  void StopChannel();
  bool PrepareDataFile();
  void SetCaptionFromFunction();
  void ShowAxisForPoint(const THistoryPoint& point);
  void DriveOutput(double value);
  std::vector<THistoryChannelValue> ChannelValues() const;
  bool StartPass(THistoryPassInputs inputs);
  void ShowStatus(const std::string& text);
  void Chart1Zoom();
  void Chart1UndoZoom();

  const std::shared_ptr<const THistoryServices> m_Services;
  THCFRecord m_Function;
  std::filesystem::path m_FunctionPath;
  uint8_t m_State = kChannelNoFunction;
  TApplicationValueKey m_AppKey;
  bool m_FirstPush = false;
  bool m_Saved = false;
  bool m_Armed = true;
  bool m_Closed = false;
  bool m_DefaultsPending = false;
  std::vector<std::filesystem::path> m_Paths;
  QString m_LastFolder;
  std::vector<TScriptItem> m_ScriptItems;
  double m_SavedIncrement = 0;
  std::string m_StatusText;

  std::unique_ptr<THistoryOutputs> m_Outputs;
  std::unique_ptr<TTimeSeriesThread> m_Thread;
  THistoryChartModel m_Model;
  THistoryOutputDriver m_OutputDriver;

  // Ribbon and chart.
  QTabBar* m_RibbonTabs = nullptr;
  QStackedWidget* m_RibbonPages = nullptr;
  QToolButton* m_NewButton = nullptr;
  QToolButton* m_SaveFunctionBtn = nullptr;
  QToolButton* m_ParametersBtn = nullptr;
  QComboBox* m_FunctionListbox = nullptr;
  QLineEdit* m_FunctionLinkedDevice = nullptr;
  QButtonGroup* m_TypeGroup = nullptr;
  std::vector<QRadioButton*> m_TypeButtons;
  QToolButton* m_StartStopBtn = nullptr;
  QToolButton* m_StartStop2 = nullptr;
  QCheckBox* m_FollowMain = nullptr;
  QToolButton* m_OpenDataBtn = nullptr;
  QToolButton* m_ExportBtn = nullptr;
  QToolButton* m_CopyBtn = nullptr;
  QToolButton* m_PrintBtn = nullptr;
  THistoryChartView* m_Chart = nullptr;
  QLabel* m_Status = nullptr;
};

// Registers the window class "TTimeSeriesChild" with the form factory; main calls it at start-up with
// the services it filled, which every window of the class gets.
void RegisterTimeSeriesWindowClass(std::shared_ptr<const THistoryServices> services);

}  // namespace lumetra8
