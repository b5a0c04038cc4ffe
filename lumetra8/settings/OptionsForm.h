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

  TDevicesFrm* DevicesFrame() const { return m_devicesFrame; }
  TMergeSetupFrm* MergeFrame() const { return m_mergeFrame; }
  TDriftCorrectionFrame* DriftFrame() const { return m_driftFrame; }
  TDigInFrame* DigInFrame() const { return m_digInFrame; }
  std::vector<TExternalTriggerFrame*> TriggerFrames() const { return m_triggerFrames; }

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

  TDeviceManager& m_manager;
  TOptionsHost& m_host;
  std::vector<TOptionsClass> m_navigation;
  std::vector<TExternalTriggerFrame*> m_triggerFrames;
  std::vector<std::string> m_digitalInSerials;
  TFileNameOptions m_nameOptions;
  std::optional<bool> m_autoSavePreset;
  bool m_subscribed = false;

  QToolBar* m_toolBar = nullptr;
  QButtonGroup* m_pageButtons = nullptr;
  QStackedWidget* m_pages = nullptr;

  // AutoConfigure
  QSpinBox* m_autoConfIntTime = nullptr;
  // Accessories, merge, drift, digital input
  QGroupBox* m_deviceListGroup = nullptr;
  TDevicesFrm* m_devicesFrame = nullptr;
  TMergeSetupFrm* m_mergeFrame = nullptr;
  TDriftCorrectionFrame* m_driftFrame = nullptr;
  TDigInFrame* m_digInFrame = nullptr;
  QComboBox* m_selectGlobalDigitalIn = nullptr;
  // LIBS
  QCheckBox* m_enableLibs = nullptr;
  QGroupBox* m_libsModeGroup = nullptr;
  QRadioButton* m_libsMode[3] = {nullptr, nullptr, nullptr};
  QGroupBox* m_libsMeasurementGroup = nullptr;
  QGroupBox* m_mode0Group = nullptr;
  QGroupBox* m_mode2Group = nullptr;
  QSpinBox* m_libsInterval = nullptr;
  QDoubleSpinBox* m_libsLaserWidth = nullptr;
  QDoubleSpinBox* m_libsLaserDelay = nullptr;
  QComboBox* m_libsExtTrigger = nullptr;
  QDoubleSpinBox* m_preScanDelay = nullptr;
  QSpinBox* m_libsNrMeas = nullptr;
  QSpinBox* m_libsNrAvgs = nullptr;
  QCheckBox* m_libsVarInt = nullptr;
  QLabel* m_libsFirstDelayLabel = nullptr;
  QDoubleSpinBox* m_libsFirstDelay = nullptr;
  QLabel* m_libsLastDelayLabel = nullptr;
  QDoubleSpinBox* m_libsLastDelay = nullptr;
  QCheckBox* m_libsAutoSave = nullptr;
  // Non-linearity
  QCheckBox* m_useNonLinearity = nullptr;
  QLabel* m_nlLabel = nullptr;
  // External trigger
  QCheckBox* m_sstChk = nullptr;
  QWidget* m_triggerBox = nullptr;
  QVBoxLayout* m_triggerLayout = nullptr;
  // Save periodically
  QCheckBox* m_saveAsFast = nullptr;
  QLabel* m_delayBeforeFirstLabel = nullptr;
  QDoubleSpinBox* m_delayBeforeFirst = nullptr;
  QLabel* m_delayBetweenLabel = nullptr;
  QDoubleSpinBox* m_delayBetween = nullptr;
  QSpinBox* m_scansToSave = nullptr;
  QCheckBox* m_saveAsStr = nullptr;
  QCheckBox* m_autoSaveEnabled = nullptr;
  QLineEdit* m_savePFolder = nullptr;
  QCheckBox* m_savePSubFolder = nullptr;
  // Communication, Windows, look and feel, export
  TRadioGroup* m_commSelection = nullptr;
  QCheckBox* m_disableScreenSaver = nullptr;
  QCheckBox* m_disablePowerManagement = nullptr;
  QSpinBox* m_lineWidth = nullptr;
  QSpinBox* m_waveNrDec = nullptr;
  QSpinBox* m_measNrDec = nullptr;
  // Measurement delays
  QGroupBox* m_delaysGroup = nullptr;
  QCheckBox* m_useDelays = nullptr;
  QCheckBox* m_useDelayLoops = nullptr;
  TRadioGroup* m_delayLoops = nullptr;
  QSpinBox* m_delayNrLoops = nullptr;
  QCheckBox* m_includeIntegrationTime = nullptr;
  QGroupBox* m_stepsGroup = nullptr;
  QTableWidget* m_delayGrid = nullptr;
  QPushButton* m_addDelayStep = nullptr;
  QPushButton* m_clearDelaySteps = nullptr;
  // Save options
  QCheckBox* m_suppressSaveComments = nullptr;
  QCheckBox* m_commentPerSpectra = nullptr;
  QCheckBox* m_autoIncFileName = nullptr;
  TCheckGroup* m_autoNameGroup = nullptr;
  QLineEdit* m_autoNameUserEdit = nullptr;
  QCheckBox* m_suppressAsciiHeader = nullptr;
  QCheckBox* m_equidistant = nullptr;
  QCheckBox* m_dxEquidist = nullptr;
  QCheckBox* m_spcEquidist = nullptr;
  QDoubleSpinBox* m_startWavEqui = nullptr;
  QDoubleSpinBox* m_stopWavEqui = nullptr;
  QDoubleSpinBox* m_intervalEqui = nullptr;
  QCheckBox* m_saveLogs = nullptr;
  QCheckBox* m_deleteOldLogs = nullptr;
  // Never shown
  QCheckBox* m_integrals = nullptr;
};

}  // namespace lumetra8
