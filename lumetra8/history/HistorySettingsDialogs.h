#pragma once
// The settings dialogs of history functions: THistoryFunctionSettings for every function type but
// the application value, and TPluginFunctionSetting for a value another application publishes. Both
// edit a copy of the function record; the window copies it back only after OK.
//
// Two lists come from other parts of the program through the channel's services (HistoryServices.h),
// asked each time a dialog fills them: the names of the irradiance parameters and the reference
// colour table ("Pick" and "DB"). Without them the irradiance list holds numbered entries and the
// colour table buttons are disabled. GUI thread only.

#include <QDialog>
#include <QGroupBox>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "SharedSource/RangeFields.h"
#include "history/AwScriptForms.h"
#include "history/HCFRecord.h"
#include "history/HistoryEvaluators.h"
#include "history/HistoryServices.h"
#include "host/PlugBase.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QStackedWidget;

namespace lumetra8 {

class TDevices;

// The irradiance parameter names the settings list, index = `irradparam`, in the services' language.
std::vector<std::string> HistoryIrradianceNames(const THistoryServices& services);

// The names of the output channels: "LED", "DO2", "DO3", "SHUTTER", "DO5" .. "DO10"; "AO1", "AO2".
QStringList HistoryOutputChannelNames(int outputType);
// The four output pictures: none, step, inverted step, ramp.
QPixmap HistoryOutputPicture(int index);

// A titled group of radio buttons with one index (-1 none); the buttons are named `<name>Item<i>`.
class THistoryRadioGroup : public QGroupBox {
  Q_OBJECT

 public:
  THistoryRadioGroup(const QString& name, const QString& title, const QStringList& items, int columns, QWidget* parent);
  int ItemIndex() const;
  void SetItemIndex(int index);
  QRadioButton* Item(int index) const { return m_Items[size_t(index)]; }

 signals:
  void Clicked(int index);

 private:
  std::vector<QRadioButton*> m_Items;
};

// ---- THistoryFunctionSettings ---------------------------------------------------------------------

class THistoryFunctionSettings : public QDialog {
  Q_OBJECT

 public:
  explicit THistoryFunctionSettings(QWidget* parent = nullptr);

  enum TPage { kIntegralTab, kFunctionTab, kScriptTab, kPeakTab, kIrradTab, kColorTab };

  void SetDefaultFolder(const QString& folder);
  // The channel's services (the irradiance names and the colour table); none until given.
  void SetServices(std::shared_ptr<const THistoryServices> services);
  // What the window gives before showing.
  THCFRecord Function;
  TDevices* Devices = nullptr;
  // Outlives the dialog (its owner's, made before the dialog is shown).
  TawScriptEditor* ScriptEditor = nullptr;
  // The devices the formula test reads (the window's store and measure mode).
  TDevices* ExpressionDevices = nullptr;

  void ShowPage(TPage page);
  void ShowIntegralTab(bool withFactor);
  void SetFunctionBoxTitle(const QString& title);
  void FillFunctionList(const QStringList& lines);  // ListBox1 or ScriptFuncts by the page
  void FillIrradianceParameters();
  void FillColourParameters();

  // Fills the controls from `Function` (FormShow).
  void FormShow();
  bool TestUserFunction(bool quiet);
  void ShowOutputPicture(int index);
  int OutputPictureIndex() const { return m_Picture; }

  // Handlers (public for the tests).
  void OKButtonClick();
  void ChannelComboBoxChange(QComboBox* box);
  void IrradfunctionCmbChange(int k);
  void NoGraphicsChkClick();
  void NoSaveChkClick();
  void SelectOutputChange();
  void OutputFileBtnClick();
  void ShowFunctionClick();
  void DeviceListClick();
  void EditScriptBtnClick();
  void NewScriptClick();
  void LoadScriptClick();
  void PickClick();
  void DbClick();

  // The ".script.txt" rule of a new script's name.
  static QString ScriptFileName(const QString& chosen);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QWidget* BuildIntegralTab();
  QWidget* BuildFunctionTab();
  QWidget* BuildScriptTab();
  QWidget* BuildPeakTab();
  QWidget* BuildIrradTab();
  QWidget* BuildColorTab();
  // Lists the devices in the channel boxes; true when none was the function's and the first is shown.
  bool FillDevices();
  void ShowFixedAxes();
  TPage Page() const;
  bool DeviceRange(QComboBox* box, double& first, double& last, std::string* serial) const;
  // Moves the range into the chosen device's and takes it with the device; false, with the fault told and
  // nothing taken, when the range is then out of order.
  bool RangeFromBox(QComboBox* box, QDoubleSpinBox* from, QDoubleSpinBox* to, bool warnColour);
  TFieldRange WavelengthFields(QDoubleSpinBox* from, QDoubleSpinBox* to) const;
  // The ranges OK takes, as typed: the shown page's wavelengths, the fixed value axis, the chosen output.
  std::vector<TFieldRange> TypedRanges();
  void WarnColourRange(QComboBox* box);

  std::shared_ptr<const THistoryServices> m_Services = std::make_shared<const THistoryServices>();
  QString m_DefaultFolder, m_LastFolder, m_ScriptFolder;
  int m_Picture = 0;

 public:
  // Controls, named as the dialog names them.
  THistoryRadioGroup* MeasureModeGrp = nullptr;
  QCheckBox* NoGraphicsChk = nullptr;
  THistoryRadioGroup* XAuto = nullptr;
  QLabel* LastXLbl = nullptr;
  QSpinBox* LastXEdt = nullptr;
  THistoryRadioGroup* TimeUnitRadioGrp = nullptr;
  THistoryRadioGroup* YAuto = nullptr;
  QLabel* YMinLbl = nullptr;
  QLabel* YMaxLbl = nullptr;
  QDoubleSpinBox* YMinEdt = nullptr;
  QDoubleSpinBox* YMaxEdt = nullptr;
  QCheckBox* NoSaveChk = nullptr;
  QLabel* FileNameLbl = nullptr;
  QPushButton* OutputFileBtn = nullptr;
  QCheckBox* BackupChk = nullptr;
  QCheckBox* ExcelChk = nullptr;
  QLabel* SecondsLbl = nullptr;
  QDoubleSpinBox* SecondsEdt = nullptr;
  QLabel* SecondsUnitLbl = nullptr;
  QGroupBox* FunctionTypeBox = nullptr;
  QStackedWidget* Pages = nullptr;
  QComboBox* ChannelComboBox = nullptr;
  QDoubleSpinBox* FromnmEdt = nullptr;
  QDoubleSpinBox* TonmEdt = nullptr;
  QLabel* FactorLbl = nullptr;
  QDoubleSpinBox* FactorEdt = nullptr;
  QLabel* LabelUD = nullptr;
  QLineEdit* UDStringEdt = nullptr;
  QListWidget* ListBox1 = nullptr;
  QListWidget* ScriptFuncts = nullptr;
  QLineEdit* ScriptBox = nullptr;
  QComboBox* ChannelComboBox2 = nullptr;
  QDoubleSpinBox* FromnmEdt2 = nullptr;
  QDoubleSpinBox* TonmEdt2 = nullptr;
  THistoryRadioGroup* peakdef = nullptr;
  THistoryRadioGroup* rgObserver = nullptr;
  QGroupBox* EmittanceBox = nullptr;
  QDoubleSpinBox* seDistance = nullptr;
  QDoubleSpinBox* seGeometry = nullptr;
  QGroupBox* RangeBox = nullptr;
  QDoubleSpinBox* FromnmEdt3 = nullptr;
  QDoubleSpinBox* TonmEdt3 = nullptr;
  QComboBox* ChannelComboBox3 = nullptr;
  QComboBox* IrradfunctionCmb = nullptr;
  THistoryRadioGroup* rgObserver2 = nullptr;
  QComboBox* ChannelCombobox4 = nullptr;
  QComboBox* ColorFunctionCmb = nullptr;
  THistoryRadioGroup* rgIlluminant = nullptr;
  QDoubleSpinBox* EditLref = nullptr;
  QDoubleSpinBox* Editaref = nullptr;
  QDoubleSpinBox* Editbref = nullptr;
  QLineEdit* EditPIDref = nullptr;
  QPushButton* PickBtn = nullptr;
  QPushButton* DbBtn = nullptr;
  QComboBox* OutputDevice = nullptr;
  QComboBox* SelectOutput = nullptr;
  QComboBox* OutputChannel = nullptr;
  QLabel* LabelON = nullptr;
  QLabel* LabelOFF = nullptr;
  QDoubleSpinBox* valON = nullptr;
  QDoubleSpinBox* valOff = nullptr;
  QCheckBox* checkInvert = nullptr;
  QLabel* Image1 = nullptr;
  QPushButton* OKButton = nullptr;
  QPushButton* CancelButton = nullptr;
};

// ---- TPluginFunctionSetting -----------------------------------------------------------------------

class TPluginFunctionSetting : public QDialog {
  Q_OBJECT

 public:
  explicit TPluginFunctionSetting(QWidget* parent = nullptr);

  void SetDefaultFolder(const QString& folder);
  TPlugBase* Host = nullptr;
  TDevices* Devices = nullptr;
  // Copies the record and the window's application value key, and fills the controls.
  void SetFunction(const THCFRecord& function, const TApplicationValueKey& key);
  THCFRecord Function;
  // The chosen result (after OK: the window's application value key).
  std::optional<TResultRecord> Chosen;

  void FillApplicationList();
  void FillValueList();
  void SelectValue(const TResultRecord& record);
  void SelectOutputChange();
  void OutputDeviceChange();
  void OutputFileBtnClick();
  void SaveOrExcelChkClick();
  void OKButtonClick();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void ShowFixedAxes();
  std::vector<TResultRecord> m_Results;
  QString m_DefaultFolder, m_LastFolder;

 public:
  QComboBox* SelectPlugIn = nullptr;
  QComboBox* ValueSelect = nullptr;
  THistoryRadioGroup* XAuto = nullptr;
  QLabel* LastXLbl = nullptr;
  QSpinBox* LastXEdt = nullptr;
  THistoryRadioGroup* TimeUnitRadioGrp = nullptr;
  THistoryRadioGroup* YAuto = nullptr;
  QLabel* YMinLbl = nullptr;
  QLabel* YMaxLbl = nullptr;
  QDoubleSpinBox* YMinEdt = nullptr;
  QDoubleSpinBox* YMaxEdt = nullptr;
  QCheckBox* SaveChk = nullptr;
  QCheckBox* ExcelChk = nullptr;
  QPushButton* OutputFileBtn = nullptr;
  QLabel* FileNameLbl = nullptr;
  QLabel* SecondsLbl = nullptr;
  QDoubleSpinBox* SecondsEdt = nullptr;
  QLabel* SecondsUnitLbl = nullptr;
  QGroupBox* AdvGroupBox3 = nullptr;
  QComboBox* OutputDevice = nullptr;
  QComboBox* SelectOutput = nullptr;
  QComboBox* OutputChannel = nullptr;
  QLabel* LabelON = nullptr;
  QLabel* LabelOFF = nullptr;
  QDoubleSpinBox* valON = nullptr;
  QDoubleSpinBox* valOff = nullptr;
  QCheckBox* checkInvert = nullptr;
  QPushButton* OKButton = nullptr;
  QPushButton* CancelButton = nullptr;
};

// The value list's entry of a result ("FWHM peak: 612.30 nm" ...); empty for types without one.
// `values` are the host's current values, empty when it gives none.
QString HistoryResultEntry(int32_t valueType, const std::vector<double>& values, const QString& unitText = {});

}  // namespace lumetra8
