#pragma once
// "Global options": the dialog in which the user edits the program's options record. Its pages sit in
// a stack without tabs; a vertical tool bar at its left holds one exclusive button per page. Most
// pages take effect at OK; the log switches, the subfolder switch and the measurement-delay editor
// write the record at once; the accessory, merge, drift and trigger pages host their frames, which
// work on the devices.
//
// Every number is entered in a typed box with its limits, so OK never meets a text it cannot convert:
// it applies every page and always ends by handing the record to the applications and switching the
// device library's log. GUI thread only.

#include <QDialog>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "SharedSource/OptionsRecord.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QScrollArea;
class QSpinBox;
class QStackedWidget;
class QTableWidget;
class QToolBar;
class QToolButton;
class QVBoxLayout;

namespace lumetra8 {

class TCheckGroup;
class TDeviceManager;
class TDevicesFrm;
class TDigInFrame;
class TDriftCorrectionFrame;
class TExternalTriggerFrame;
class TMergeSetupFrm;
class TOptionsHost;
class TRadioGroup;

// The folder chooser of the periodic-saving page: the chosen folder, or nothing when cancelled.
// Replaceable so that tests answer it without a native dialog.
using TFolderDialogHook = std::function<std::optional<QString>(const QString& initial)>;
// Installs a replacement (empty: the real dialog again); returns the previous one.
TFolderDialogHook SetOptionsFolderDialogHook(TFolderDialogHook hook);

class TOptionsForm : public QDialog {
  Q_OBJECT

 public:
  // The dialog edits `ProgramServices().Options()`; `host` must outlive every show.
  TOptionsForm(TDeviceManager& manager, TOptionsHost& host, QWidget* parent = nullptr);
  ~TOptionsForm() override;

  // The page the next show opens on ("SaveOptionsSheet" after creation).
  QString InitialPage = QStringLiteral("SaveOptionsSheet");
  // The next refresh shows "Auto save enabled" with this value instead of the application's state, once.
  void InitAutoSaveEnabled(bool enabled);

  // The name of the page shown; empty when none is.
  QString CurrentPage() const;
  // Presses the page's button and shows the page, as a click does; false for a page without a button.
  bool SelectPage(const QString& pageName);
  // The names of the pages that have a button, in tool-bar order.
  QStringList ButtonPages() const;

  // Record to controls.
  void RefreshControls();
  // Controls to record, then the dialog closes.
  void okbtnClick();
  void BitBtn1Click();

  TDevicesFrm* DevicesFrame() const { return m_DevicesFrame; }
  TMergeSetupFrm* MergeFrame() const { return m_MergeFrame; }
  TDriftCorrectionFrame* DriftFrame() const { return m_DriftFrame; }
  TDigInFrame* DigInFrame() const { return m_DigInFrame; }
  std::vector<TExternalTriggerFrame*> TriggerFrames() const { return m_TriggerFrames; }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  struct TOptionsClass {
    QString Page;
    int TableIndex = 0;
    QToolButton* Button = nullptr;
    QAction* Action = nullptr;
  };

  void BuildPages();
  QWidget* AddPage(const QString& name);
  QWidget* BuildAutoConfigurePage();
  QWidget* BuildDeviceListPage();
  QWidget* BuildMergePage();
  QWidget* BuildLibsPage();
  QWidget* BuildNonLinearityPage();
  QWidget* BuildTriggerPage();
  QWidget* BuildDriftPage();
  QWidget* BuildSavePeriodicallyPage();
  QWidget* BuildCommPage();
  QWidget* BuildWindowsPage();
  QWidget* BuildLookAndFeelPage();
  QWidget* BuildExportPage();
  QWidget* BuildDelaysPage();
  QWidget* BuildSaveOptionsPage();
  void BuildHiddenPages();

  void FormShow();
  void AddPageButton(int tableIndex);
  void PageButtonClick(const QString& pageName);
  void BuildTriggerFrames();
  void FreeTriggerFrames();
  void FillDigitalInList();
  bool AnyTriggerEnabled() const;
  void SetTriggerFramesEnabled(bool enabled);
  void SetScansToSave(int32_t count);
  void SetNonLinearityOption(bool flag);
  void UpdateLibsModeButtons();
  void SetLibsMode(uint8_t mode);
  uint8_t GetLibsMode() const;
  void RefreshDelaysPage();
  void RebuildDelayGrid();
  void RefreshNameOptions();

  // Handlers of the controls.
  void EnableLIBSClick(bool warn);
  void LibsModeClick();
  void libsVarIntClick();
  void SSTChkClick();
  void EquidistantChkClick();
  void SaveAsFastAsPossChkClick();
  void SuppressSaveCommentsChkClick();
  void AutoIncFileNameChkClick();
  void AutoNameCheckGrpCheckBoxClick(int item, bool checked);
  void selectsavepfolderClick();
  void SelectGlobalDigitalInChange(int index);
  void chkUseDelaysClick();
  void chkUseDelayLoopsClick();
  void grpDelayLoopsClick();
  void chkIncludeIntegrationTimeClick();
  void btnAddDelayStepClick();
  void btnClearDelayStepsClick();
  void gridDelayStepsButtonClick(int row, int action);
  void OnAutoSaveChanged(void* sender, int32_t value);

  OptionsRecordType& Options() const;

  TDeviceManager& m_Manager;
  TOptionsHost& m_Host;
  std::vector<TOptionsClass> m_Navigation;
  std::vector<TExternalTriggerFrame*> m_TriggerFrames;
  std::vector<std::string> m_DigitalInSerials;
  TFileNameOptions m_NameOptions;
  // The measurement-delay fields being edited; the record gets them at OK.
  OptionsRecordType m_DelaysDraft;
  std::optional<bool> m_AutoSavePreset;
  bool m_Subscribed = false;

  QToolBar* m_ToolBar = nullptr;
  QButtonGroup* m_PageButtons = nullptr;
  QStackedWidget* m_Pages = nullptr;

  // AutoConfigure
  QSpinBox* m_AutoConfIntTime = nullptr;
  // Accessories, merge, drift, digital input
  QGroupBox* m_DeviceListGroup = nullptr;
  TDevicesFrm* m_DevicesFrame = nullptr;
  TMergeSetupFrm* m_MergeFrame = nullptr;
  TDriftCorrectionFrame* m_DriftFrame = nullptr;
  TDigInFrame* m_DigInFrame = nullptr;
  QComboBox* m_SelectGlobalDigitalIn = nullptr;
  // LIBS
  QCheckBox* m_EnableLibs = nullptr;
  QGroupBox* m_LibsModeGroup = nullptr;
  QRadioButton* m_LibsMode[3] = {nullptr, nullptr, nullptr};
  QGroupBox* m_LibsMeasurementGroup = nullptr;
  QGroupBox* m_Mode0Group = nullptr;
  QGroupBox* m_Mode2Group = nullptr;
  QSpinBox* m_LibsInterval = nullptr;
  QDoubleSpinBox* m_LibsLaserWidth = nullptr;
  QDoubleSpinBox* m_LibsLaserDelay = nullptr;
  QComboBox* m_LibsExtTrigger = nullptr;
  QDoubleSpinBox* m_PreScanDelay = nullptr;
  QSpinBox* m_LibsNrMeas = nullptr;
  QSpinBox* m_LibsNrAvgs = nullptr;
  QCheckBox* m_LibsVarInt = nullptr;
  QLabel* m_LibsFirstDelayLabel = nullptr;
  QDoubleSpinBox* m_LibsFirstDelay = nullptr;
  QLabel* m_LibsLastDelayLabel = nullptr;
  QDoubleSpinBox* m_LibsLastDelay = nullptr;
  QCheckBox* m_LibsAutoSave = nullptr;
  // Non-linearity
  QCheckBox* m_UseNonLinearity = nullptr;
  QLabel* m_NlLabel = nullptr;
  // External trigger
  QCheckBox* m_SstChk = nullptr;
  QWidget* m_TriggerBox = nullptr;
  QVBoxLayout* m_TriggerLayout = nullptr;
  // Save periodically
  QCheckBox* m_SaveAsFast = nullptr;
  QLabel* m_DelayBeforeFirstLabel = nullptr;
  QDoubleSpinBox* m_DelayBeforeFirst = nullptr;
  QLabel* m_DelayBetweenLabel = nullptr;
  QDoubleSpinBox* m_DelayBetween = nullptr;
  QSpinBox* m_ScansToSave = nullptr;
  QCheckBox* m_SaveAsStr = nullptr;
  QCheckBox* m_AutoSaveEnabled = nullptr;
  QLineEdit* m_SavePFolder = nullptr;
  QCheckBox* m_SavePSubFolder = nullptr;
  // Communication, Windows, look and feel, export
  TRadioGroup* m_CommSelection = nullptr;
  QCheckBox* m_DisableScreenSaver = nullptr;
  QCheckBox* m_DisablePowerManagement = nullptr;
  QSpinBox* m_LineWidth = nullptr;
  QSpinBox* m_WaveNrDec = nullptr;
  QSpinBox* m_MeasNrDec = nullptr;
  // Measurement delays
  QGroupBox* m_DelaysGroup = nullptr;
  QCheckBox* m_UseDelays = nullptr;
  QCheckBox* m_UseDelayLoops = nullptr;
  TRadioGroup* m_DelayLoops = nullptr;
  QSpinBox* m_DelayNrLoops = nullptr;
  QCheckBox* m_IncludeIntegrationTime = nullptr;
  QGroupBox* m_StepsGroup = nullptr;
  QTableWidget* m_DelayGrid = nullptr;
  QPushButton* m_AddDelayStep = nullptr;
  QPushButton* m_ClearDelaySteps = nullptr;
  // Save options
  QCheckBox* m_SuppressSaveComments = nullptr;
  QCheckBox* m_CommentPerSpectra = nullptr;
  QCheckBox* m_AutoIncFileName = nullptr;
  TCheckGroup* m_AutoNameGroup = nullptr;
  QLineEdit* m_AutoNameUserEdit = nullptr;
  QCheckBox* m_SuppressAsciiHeader = nullptr;
  QCheckBox* m_Equidistant = nullptr;
  QCheckBox* m_DxEquidist = nullptr;
  QCheckBox* m_SpcEquidist = nullptr;
  QDoubleSpinBox* m_StartWavEqui = nullptr;
  QDoubleSpinBox* m_StopWavEqui = nullptr;
  QDoubleSpinBox* m_IntervalEqui = nullptr;
  QCheckBox* m_SaveLogs = nullptr;
  QCheckBox* m_DeleteOldLogs = nullptr;
  // Never shown
  QCheckBox* m_Integrals = nullptr;
};

}  // namespace lumetra8
