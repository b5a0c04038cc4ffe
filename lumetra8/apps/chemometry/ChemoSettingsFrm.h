#pragma once
// The chemometry window's settings dialog: the test definition ("Parameters") and its calibration
// ("Calibration": the calibrator table, the fit and its chart). The window owns it, shows it modally
// and reads the applied test and calibration at every evaluation; it pushes the last evaluation's
// values back for "Read Blank" and "Read Absorbance".
//
// The dialog edits a copy of its own: what is loaded, calculated or typed in it applies to the window
// with OK only; Cancel (or closing the dialog) takes the applied test, calibration and definition file
// back into the dialog. A calibration the user agreed to save is on disk all the same.
//
// GUI thread only.

#include <QDialog>
#include <QString>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "apps/chemometry/ChemoCalibrationFit.h"
#include "apps/chemometry/ChemoTestDefine.h"

class QCheckBox;
class QGridLayout;
class QComboBox;
class QLabel;
class QLineEdit;
class QLineSeries;
class QPushButton;
class QRadioButton;
class QScatterSeries;
class QTableWidget;
class QChart;

namespace lumetra8::chemometry {

inline constexpr int kCalibratorRows = kMaxCalibrators;
// Columns of the calibrator table.
enum TCalibratorColumn { kPointsColumn = 0, kAbsColumn = 1, kConcColumn = 2, kFitColumn = 3 };

class TChemoSettingsFrm : public QDialog {
  Q_OBJECT

 public:
  explicit TChemoSettingsFrm(QWidget* parent = nullptr);

  // --- For the window ---------------------------------------------------------------------------
  // The folder below which "chem/" holds the test files.
  void SetDataFolder(const std::filesystem::path& folder);
  const std::filesystem::path& DataFolder() const { return m_DataFolder; }
  // A session's test: the definition file and the calibration of the test it names. Applied at once.
  void LoadTestWithCalibration(const std::filesystem::path& file);
  // A session's test as the session kept it, with the calibration of its name; `file` is the
  // definition file the session names. Applied at once.
  void UseSessionTest(const TTestDefine& test, const std::filesystem::path& file);
  // What the window measures with and keeps in its session: the state of the last OK (or session load).
  const TTestDefine& AppliedTest() const { return m_Applied.Test; }
  const TCalibration& AppliedCalibration() const { return m_Applied.Calibration; }
  const std::filesystem::path& AppliedDefinitionFile() const { return m_Applied.DefinitionFile; }

  // What the window finds wrong with a test for the device it measures on (a wavelength the device does
  // not reach), checked at OK; nothing when the window gives no check or the test is measurable there.
  struct TDeviceFault {
    std::string Text;   // the message, naming the fields
    bool Side = false;  // the side wavelength's window, else the primary's
  };
  std::function<TDeviceFault(const TTestDefine& test)> DeviceCheck;

  // --- The dialog's own copy, as shown and edited -------------------------------------------------
  // The definition file the test last came from or went to; empty when none.
  const std::filesystem::path& DefinitionFile() const { return m_DefinitionFile; }
  const TTestDefine& Test() const { return m_Test; }
  const TCalibration& Calibration() const { return m_Calibration; }
  // The last evaluation's values.
  void SetMeasured(double primary, double side, double corrected, double concentration);

  // --- Commands (the buttons, the table's menu and keys) ------------------------------------------
  void OpenTestButClick();
  void SaveTestButClick();
  void ReadBlankButClick();
  void ChooseCalibrationFile();
  void CalculateCalibration();
  void Calib0butClick();
  void ReadAbsClick();
  // "Clear row": the rows below the current one move up.
  void Remove1Click();
  // Row 1..kCalibratorRows of the table, as the "Points" column numbers it.
  void CalibratorGridClickCell(int column, int row);

  // --- Shown state --------------------------------------------------------------------------------
  void ShowTestDefinition();
  void TakeTestDefinition();
  // OK's check of the parameters as typed: every number in use a number, the width above 0, then the
  // window's check of the device. False, with a message naming the field and the focus in it, when one
  // fails: the dialog stays open and the window keeps its test.
  bool ParametersInOrder();
  void ShowCalibration();
  // The texts of the calibrator table's rows.
  std::vector<TCalibratorTexts> CalibratorTexts() const;
  int SelectedRow() const { return m_SelectedRow; }
  QChart* CalibrationChart() const { return m_Chart; }

  // OK applies the dialog's copy; anything else (Cancel, Escape, closing) puts the applied one back.
  void done(int result) override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  struct TApplied {
    TTestDefine Test;
    TCalibration Calibration;
    std::filesystem::path DefinitionFile;
  };
  void Apply();
  void TakeBackApplied();

  void BuildParameters(QGridLayout* grid);
  QWidget* BuildCalibration();
  void CellChanged(int row, int column);
  void SetCell(int row, int column, const QString& text);
  QString FormatConcentration(double value) const;
  void SaveCalibrationFile();

  QLineEdit* m_TestNameEdit = nullptr;
  QLineEdit* m_WaveEdit = nullptr;
  QLineEdit* m_WidthEdit = nullptr;
  QLineEdit* m_UnitsEdit = nullptr;
  QComboBox* m_ConcDecimals = nullptr;
  QCheckBox* m_SideChk = nullptr;
  QLineEdit* m_SideEdit = nullptr;
  QCheckBox* m_BlankChk = nullptr;
  QLineEdit* m_BlankEdit = nullptr;
  QLabel* m_CalDateLabel = nullptr;
  QLabel* m_InterceptLbl = nullptr;
  QLabel* m_Coef1 = nullptr;
  QLabel* m_Coef2 = nullptr;
  QLabel* m_StDev = nullptr;
  QRadioButton* m_LinRadio = nullptr;
  QRadioButton* m_QuadRadio = nullptr;
  QPushButton* m_ReadAbs = nullptr;
  QTableWidget* m_Grid = nullptr;
  QChart* m_Chart = nullptr;
  QLineSeries* m_CurveSeries = nullptr;
  QScatterSeries* m_PointSeries = nullptr;

  std::filesystem::path m_DataFolder;
  std::filesystem::path m_DefinitionFile;
  TTestDefine m_Test;
  TCalibration m_Calibration;
  TApplied m_Applied;
  // The table's cells and the fit chosen when the dialog was shown: what Cancel shows again.
  std::vector<std::vector<QString>> m_ShownCells;
  bool m_ShownQuadratic = false;
  int m_SelectedRow = 0;
  bool m_Filling = false;  // the program writes the table: no validation
  double m_Primary = 0;
  double m_Side = 0;
  double m_Corrected = 0;
  double m_Concentration = 0;
};

}  // namespace lumetra8::chemometry
