// The chemometry settings dialog, offscreen, driven by its controls' names: the calibrator table, the
// fit and its question, the test and calibration files and the values the window pushes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QChart>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScatterSeries>
#include <QTableWidget>
#include <QValueAxis>

#include <memory>

#include "ChemoGuiTestSupport.h"
#include "DeviceTestSupport.h"
#include "GuiTestSupport.h"
#include "SharedSource/NumberText.h"

namespace lumetra8::chemometry::test {
namespace {

using lumetra8::test::AnswerNextModal;

// Runs the settings dialog without a user, finding its controls by object name and typing into
// them as a user would. Each test starts from a fresh environment, an empty data folder and a new
// dialog. The answers to questions are put in Services().Answers, and file dialogs are replaced
// through ChemoDialogs().FileDialog, before the button that needs them is pressed. Results are
// then read from three sides: the controls, the dialog's Test() and Calibration(), and the files
// under the "chem" folder of m_Data. NewDialog() drops what the dialog holds but keeps those
// files, which is how reading back is tested.
class ChemoSettingsTest : public lumetra8::test::DeviceTest {
 protected:
  // The order matters: a QApplication must exist before any widget is made, and the data folder
  // must exist before NewDialog() hands it to the dialog.
  void SetUp() override {
    lumetra8::test::EnsureQApplication();
    DeviceTest::SetUp();
    m_Env = std::make_unique<TChemoTestEnvironment>();
    m_Data = Settings() / "data";
    fs::create_directories(m_Data);
    NewDialog();
  }
  // Takes things down in the reverse order of SetUp(), so the dialog is gone before the
  // environment it was working with.
  void TearDown() override {
    m_Dialog.reset();
    m_Env.reset();
    DeviceTest::TearDown();
  }

  // The new dialog is built before the assignment destroys the old one, so pointers from an
  // earlier Child() call are dead afterwards and have to be fetched again.
  void NewDialog() {
    m_Dialog = std::make_unique<TChemoSettingsFrm>();
    m_Dialog->SetDataFolder(m_Data);
  }

  // Matches both the object name and the widget type. A name that is not found fails the test with
  // that name in the output, and null is still returned, because the ASSERT macros cannot be used
  // in a function that returns a value.
  template <class W>
  W* Child(const char* name) {
    W* w = m_Dialog->findChild<W*>(name);
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  QTableWidget* Grid() { return Child<QTableWidget>("CalibratorGrid"); }
  // Rows count from 1 and the table's items from 0, so Cell(3, column) reads item(2, column).
  // Columns are passed through unchanged.
  QString Cell(int row, int column) { return Grid()->item(row - 1, column)->text(); }
  // Types into a cell of the table (rows counted from 1, as the "Points" column shows them).
  void Type(int row, int column, const QString& text) { Grid()->item(row - 1, column)->setText(text); }
  // Writes the absorbance and concentration of the given rows only. Fitted values and any rows
  // further down keep what they had, so a test that needs an empty table calls NewDialog() first.
  void Fill(const std::vector<TCalibratorTexts>& rows) {
    for (size_t i = 0; i < rows.size(); ++i) {
      Type(int(i) + 1, kAbsColumn, QString::fromStdString(rows[i].Abs));
      Type(int(i) + 1, kConcColumn, QString::fromStdString(rows[i].Conc));
    }
  }
  // setText() does not emit editingFinished, the signal a user causes by leaving the field, so it
  // is emitted by hand.
  void SetName(const QString& name) {
    auto* edit = Child<QLineEdit>("TestNameEdit");
    edit->setText(name);
    Q_EMIT edit->editingFinished();
  }
  // Holds the messages since the environment was made, not since the last NewDialog(). A test with
  // several rounds has to remember the count before each one.
  std::vector<std::string> Messages() const { return m_Env->Messages->UserMessages(); }

  std::unique_ptr<TChemoTestEnvironment> m_Env;
  fs::path m_Data;
  std::unique_ptr<TChemoSettingsFrm> m_Dialog;
};

// ---- The calibrator table and the fit ------------------------------------------------------------

TEST_F(ChemoSettingsTest, CalibratorTableCases) {
  // Asked and Message are separate because a calculation can end with neither: a quadratic fit on
  // two calibrators asks nothing and shows nothing.
  struct TCase {
    const char* What;
    std::vector<TCalibratorTexts> Rows;
    bool Quadratic;
    bool Asked;           // the question came
    std::string Message;  // the one message shown, or none
    int Points;           // calibrators saved
  };
  std::vector<TCalibratorTexts> twenty;
  // Gives absorbances 0 to 0.95 and concentrations 1 to 39, all on one straight line. to_string()
  // writes six decimals, so the last row is typed as "0.950000" and "39.000000".
  for (int i = 0; i < 20; ++i) twenty.push_back({std::to_string(0.05 * i), std::to_string(1 + 2.0 * i)});
  // Equal absorbances leave a straight line without a defined slope, which is why the last case
  // ends in a message although all its cells are numbers.
  const std::vector<TCase> cases{
      {"an absorbance without a concentration is skipped",
       {{"0.1", "1"}, {"0.2", ""}, {"0.3", "3"}, {"0.4", "4.5"}},
       false,
       true,
       "",
       3},
      {"a letter after the digits", {{"0.1", "1"}, {"0.2", "2"}, {"0.3x", "3"}}, false, false, "Incorrect Input!", 0},
      {"quadratic with two calibrators", {{"0.1", "1"}, {"0.2", "2"}}, true, false, "", 0},
      {"quadratic with three calibrators", {{"0.1", "1"}, {"0.2", "2.5"}, {"0.4", "3"}}, true, true, "", 3},
      {"twenty rows, all read", twenty, false, true, "", 20},
      {"three equal absorbances",
       {{"0.5", "1"}, {"0.5", "2"}, {"0.5", "3"}},
       false,
       false,
       "Coefficients could not be calculated!",
       0},
  };
  // Twenty is also the size of the largest case; Fill() would reach for items that do not exist if
  // the table were shorter.
  EXPECT_EQ(Grid()->rowCount(), 20);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    NewDialog();
    SetName("Case");
    // Every case uses the name "Case", so a file left by an earlier case would make a refused
    // calculation look as if it had saved.
    fs::remove_all(m_Data / "chem");
    const size_t before = Messages().size();
    Services().Questions.clear();
    // Assigning replaces the whole list, so a Yes left over from a case that asked nothing does
    // not reach the next one.
    Services().Answers = {mbYes};
    Fill(c.Rows);
    (c.Quadratic ? Child<QRadioButton>("QuadRadio") : Child<QRadioButton>("LinRadio"))->setChecked(true);
    Child<QPushButton>("CalcCalibBut")->click();
    EXPECT_EQ(Services().Questions.size(), c.Asked ? 1u : 0u);
    const std::vector<std::string> all = Messages();
    // Cuts off the messages of the earlier cases: with one message before and two after, only the
    // second is compared.
    const std::vector<std::string> shown(all.begin() + long(before), all.end());
    EXPECT_EQ(shown, c.Message.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.Message});
    // The dialog is new in each round, so a refused calculation must leave it at zero calibrators.
    EXPECT_EQ(m_Dialog->Calibration().NrCalibrators(), c.Points);
    EXPECT_EQ(fs::exists(m_Data / "chem" / "Case.cal.xml"), c.Points > 0);
    if (c.Points > 0) {
      // Reads the file back as well, since the dialog's own copy would not show that the count or
      // the kind of fit was lost in writing.
      TCalibration saved;
      ASSERT_EQ(ReadCalibration(m_Data / "chem" / "Case.cal.xml", saved), TChemoReadResult::Read);
      EXPECT_EQ(saved.NrCalibrators(), c.Points);
      EXPECT_EQ(saved.QuadFit, c.Quadratic);
    }
  }
}

TEST_F(ChemoSettingsTest, CommaCellsAreReadAsDecimalSigns) {
  SetUserDecimalSeparator(',');
  SetName("Comma");
  Services().Answers = {mbYes};
  Fill({{"0,1", "1"}, {"0,3", "3"}, {"1,5", "15,5"}});
  // The cell is rewritten with three decimals and keeps the comma, so the stored numbers below
  // come from text that has been through the formatting once.
  EXPECT_EQ(Cell(3, kAbsColumn), "1,500");
  m_Dialog->CalculateCalibration();
  ASSERT_EQ(m_Dialog->Calibration().NrCalibrators(), 3);
  // 1.5 and 15.5 are exact in binary, so they can be compared without a tolerance.
  EXPECT_EQ(m_Dialog->Calibration().Calibrators[2].Absorbance, 1.5);
  EXPECT_EQ(m_Dialog->Calibration().Calibrators[2].Concentration, 15.5);
}

TEST_F(ChemoSettingsTest, TheQuestionShowsTheCoefficientsInExponentForm) {
  SetName("Glucose");
  const std::vector<TCalibratorTexts> rows{{"0.1", "1.1"}, {"0.2", "2.3"}, {"0.4", "4.2"}, {"0.8", "8.9"}};
  Fill(rows);
  // Answering No lets the question be checked and also shows that asking alone stores nothing.
  Services().Answers = {mbNo};
  m_Dialog->CalculateCalibration();
  ASSERT_EQ(Services().Questions.size(), 1u);
  // The same rows are fitted directly, with false for the straight line, so the expected text is
  // built from the same coefficients as the dialog's.
  const TCalibrationFit fit = FitCalibration(rows, false);
  EXPECT_EQ(Services().Questions[0].Text, CalibrationQuestion(fit, '.'));
  // Comparing with CalibrationQuestion() alone would pass whatever that function wrote, so one
  // line of the text is also spelled out here.
  EXPECT_NE(Services().Questions[0].Text.find("Intercept     : " + FormatExponent(fit.Coefficients[0], 5, '.', 3)),
            std::string::npos);
  EXPECT_EQ(Services().Questions[0].Type, TMsgDlgType::Confirmation);
  EXPECT_EQ(Services().Questions[0].Buttons, uint32_t(mbYes | mbNo));
  // No: nothing stored.
  EXPECT_EQ(m_Dialog->Calibration().NrCalibrators(), 0);
  // Not even the folder may be there: it is made only once the answer is Yes.
  EXPECT_FALSE(fs::exists(m_Data / "chem"));
}

TEST_F(ChemoSettingsTest, ClearRowMovesTheRowsBelowUp) {
  Fill({{"0.1", "1"}, {"0.2", "2"}, {"0.3", "3"}, {"0.4", "4"}});
  // Row 2 gets a fitted value so that the test can tell whether the third column moves with the
  // other two.
  Type(2, kFitColumn, "2.10");
  // setCurrentCell() counts from 0, so this is the second row, the one holding 0.2.
  Grid()->setCurrentCell(1, kAbsColumn);
  m_Dialog->Remove1Click();
  EXPECT_EQ(Cell(1, kAbsColumn), "0.100");
  EXPECT_EQ(Cell(2, kAbsColumn), "0.300");
  // The old row 3 had no fitted value, so the 2.10 of the cleared row must not stay behind beside
  // 0.300.
  EXPECT_EQ(Cell(2, kFitColumn), "");
  EXPECT_EQ(Cell(3, kAbsColumn), "0.400");
  EXPECT_EQ(Cell(4, kAbsColumn), "");
  // The Delete key does the same; the last row can be cleared too.
  Grid()->setCurrentCell(0, kConcColumn);
  // Sent straight to the table, because a dialog that is not shown has no keyboard focus to
  // deliver it by.
  QKeyEvent del(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
  QApplication::sendEvent(Grid(), &del);
  EXPECT_EQ(Cell(1, kAbsColumn), "0.300");
  EXPECT_EQ(Cell(2, kAbsColumn), "0.400");
  EXPECT_EQ(Cell(3, kAbsColumn), "");
  // Row 20 has nothing below it to move up, so it has to be emptied instead.
  Type(20, kAbsColumn, "0.9");
  Grid()->setCurrentCell(19, kAbsColumn);
  m_Dialog->Remove1Click();
  EXPECT_EQ(Cell(20, kAbsColumn), "");
  // The menu item is on the table.
  ASSERT_FALSE(Grid()->actions().isEmpty());
  EXPECT_EQ(Grid()->actions()[0]->text(), "Clear row");
}

TEST_F(ChemoSettingsTest, CellsShowNumbersInTheirFormatAndKeepWhatIsNoNumber) {
  // Index 3 gives three decimals in the concentration column, so "2" becomes "2.000".
  Child<QComboBox>("ConcDecimals")->setCurrentIndex(3);
  Type(1, kAbsColumn, "0.12345");
  Type(1, kConcColumn, "2");
  Type(2, kAbsColumn, "1.5abc");
  Type(3, kConcColumn, "");
  EXPECT_EQ(Cell(1, kAbsColumn), "0.123");
  EXPECT_EQ(Cell(1, kConcColumn), "2.000");
  // Text that is no number stays as typed, so the user can see and correct it.
  EXPECT_EQ(Cell(2, kAbsColumn), "1.5abc");
  EXPECT_EQ(Cell(3, kConcColumn), "");
}

TEST_F(ChemoSettingsTest, ReadBlankReadAbsorbanceAndTheZeroCalibrator) {
  // The blank read below is 0.8 - 0.3 = 0.5, and the third value, 0.4567, is the absorbance that
  // goes into the table.
  m_Dialog->SetMeasured(0.8, 0.3, 0.4567, 5);
  // Without the blank ticked the blank is 0.
  Child<QLineEdit>("BlankEdit")->setText("0.200");
  Child<QPushButton>("ReadBlankBut")->click();
  // The 0.200 typed before is not used: while the box is not ticked, reading the blank gives 0.
  EXPECT_EQ(m_Dialog->Test().BlankWave, 0.0f);
  Child<QCheckBox>("BlankChk")->click();
  Child<QPushButton>("ReadBlankBut")->click();
  EXPECT_EQ(Child<QLineEdit>("BlankEdit")->text(), "0.500");
  EXPECT_EQ(m_Dialog->Test().BlankWave, 0.5f);

  auto* readAbs = Child<QPushButton>("ReadAbs");
  EXPECT_FALSE(readAbs->isEnabled());
  // The signal carries rows from 0 and the button's text counts from 1, so row 2 is point #3.
  // Until a cell has been clicked the button has no row to write to and stays disabled.
  Q_EMIT Grid()->cellClicked(2, kConcColumn);
  EXPECT_TRUE(readAbs->isEnabled());
  EXPECT_EQ(readAbs->text(), "Read Absorbance point #3");
  readAbs->click();
  EXPECT_EQ(Cell(3, kAbsColumn), "0.457");

  // Fills the first row with a zero calibrator, although the row clicked last was the third.
  Child<QPushButton>("Calib0but")->click();
  EXPECT_EQ(Cell(1, kAbsColumn), "0.000");
  EXPECT_EQ(Cell(1, kConcColumn), "0.00");
}

// ---- Files ---------------------------------------------------------------------------------------

TEST_F(ChemoSettingsTest, ACalibrationReadBackFillsAllThreeColumns) {
  SetName("Glucose");
  Services().Answers = {mbYes};
  Fill({{"0.1", "1.1"}, {"0.2", "2.3"}, {"0.4", "4.2"}, {"0.8", "8.9"}});
  Type(5, kAbsColumn, "0.9");  // an absorbance without a concentration: not a calibrator
  m_Dialog->CalculateCalibration();
  // Copied by value, because NewDialog() below destroys the dialog it comes from.
  const TCalibration fitted = m_Dialog->Calibration();
  ASSERT_EQ(fitted.NrCalibrators(), 4);
  EXPECT_EQ(Cell(5, kAbsColumn), "");  // the table shows the calibration alone

  NewDialog();
  // Also checks the folder the dialog proposes, which must be the one calibrations are saved in.
  ChemoDialogs().FileDialog = [&](QWidget*, const TFileDialogRequest& request) {
    EXPECT_EQ(request.Folder.toStdString(), (m_Data / "chem").string());
    return QStringList{QString::fromStdString((m_Data / "chem" / "Glucose.cal.xml").string())};
  };
  Child<QPushButton>("LoadCalibBut")->click();
  for (int i = 0; i < 4; ++i) {
    const TCalibrator& c = fitted.Calibrators[size_t(i)];
    EXPECT_EQ(Cell(i + 1, kAbsColumn).toStdString(), FormatFixed(c.Absorbance, 3, '.'));
    EXPECT_EQ(Cell(i + 1, kConcColumn).toStdString(), FormatFixed(c.Concentration, 2, '.'));
    EXPECT_EQ(Cell(i + 1, kFitColumn).toStdString(), FormatFixed(c.Fitted, 2, '.'));
  }
  EXPECT_EQ(Child<QLabel>("CalDateLabel")->text(), "07-Mar-2024");
  EXPECT_EQ(Child<QLabel>("InterceptLbl")->text().toStdString(),
            "<B>" + FormatFixed(fitted.Intercept, 4, '.') + "</B>");
  // The chart: the calibrators as points, the line through eleven.
  QChart* chart = m_Dialog->CalibrationChart();
  int points = 0, line = 0;
  // Points and curve are told apart by series type. Neither of the two classes derives from the
  // other, so the order of the casts does not matter.
  for (QAbstractSeries* s : chart->series()) {
    if (auto* scatter = qobject_cast<QScatterSeries*>(s))
      points = int(scatter->count());
    else if (auto* l = qobject_cast<QLineSeries*>(s))
      line = int(l->count());
  }
  EXPECT_EQ(points, 4);
  EXPECT_EQ(line, kCurvePoints);
  EXPECT_EQ(static_cast<QValueAxis*>(chart->axes(Qt::Vertical).first())->titleText(), "Conc [mmol/l]");
}

TEST_F(ChemoSettingsTest, ABlankReadFromADefinitionStaysAfterLeavingTheEdits) {
  TTestDefine test;
  test.TestName = "Blank";
  test.UseBlank = true;
  test.BlankWave = 0.123f;
  fs::create_directories(m_Data / "chem");
  ASSERT_TRUE(WriteTestDefinition(m_Data / "chem" / "Blank.tdf.xml", test));
  ChemoDialogs().FileDialog = [&](QWidget*, const TFileDialogRequest&) {
    return QStringList{QString::fromStdString((m_Data / "chem" / "Blank.tdf.xml").string())};
  };
  Child<QPushButton>("OpenTestBut")->click();
  EXPECT_EQ(Child<QLineEdit>("BlankEdit")->text(), "0.123");
  // Leaving an edit makes the dialog take its fields up again. Each one is left in turn, so the
  // name in the failure output tells which of them changed the blank.
  for (const char* name : {"TestNameEdit", "WaveEdit", "WidthEdit", "UnitsEdit", "SideEdit", "BlankEdit"}) {
    Q_EMIT Child<QLineEdit>(name)->editingFinished();
    EXPECT_EQ(m_Dialog->Test().BlankWave, 0.123f) << name;
  }
  EXPECT_EQ(Child<QLineEdit>("WaveEdit")->text(), "500.0");
  EXPECT_EQ(Child<QLineEdit>("WidthEdit")->text(), "10.0");
  // The side wavelength of 0 is padded to four characters, hence the leading blank.
  EXPECT_EQ(Child<QLineEdit>("SideEdit")->text(), " 0.0");
}

TEST_F(ChemoSettingsTest, ASessionsTestBringsItsOwnCalibration) {
  TTestDefine glucose;
  glucose.TestName = "Glucose";
  // Writes a definition and a calibration with slope 30, and returns the path of the definition.
  const fs::path file = WriteTest(m_Data, glucose, 3, 30);
  // A different name is set first, so finding "Glucose" afterwards can only come from the file.
  SetName("Something else");
  m_Dialog->LoadTestWithCalibration(file);
  EXPECT_EQ(Child<QLineEdit>("TestNameEdit")->text(), "Glucose");
  EXPECT_EQ(m_Dialog->Calibration().TestName, "Glucose");
  EXPECT_EQ(m_Dialog->Calibration().Slope, 30.0);
  EXPECT_EQ(m_Dialog->DefinitionFile(), file);
}

TEST_F(ChemoSettingsTest, TestNamesStayInsideTheChemFolder) {
  // One Yes for each of the two names, as each calculation asks its own question.
  Services().Answers = {mbYes, mbYes};
  for (const char* name : {"../x", "a/b"}) {
    SetName(name);
    Fill({{"0.1", "1"}, {"0.2", "2"}});
    m_Dialog->CalculateCalibration();
  }
  // The slash becomes an underscore and the dots stay, so "../x" is saved as ".._x" and "a/b" as
  // "a_b".
  EXPECT_TRUE(fs::exists(m_Data / "chem" / ".._x.cal.xml"));
  EXPECT_TRUE(fs::exists(m_Data / "chem" / "a_b.cal.xml"));
  EXPECT_FALSE(fs::exists(m_Data / "x.cal.xml"));
  EXPECT_FALSE(fs::exists(m_Data / "chem" / "a"));
  // Read from a session: the test named "../x" finds its calibration inside "chem/".
  TTestDefine test;
  test.TestName = "../x";
  ASSERT_TRUE(WriteTestDefinition(m_Data / "x.tdf.xml", test));
  // A decoy with one calibrator at the path the plain name would lead to. The right file has two,
  // so the count at the end tells which was read.
  TCalibration other;
  other.Calibrators = {{0, 9, 9}};
  ASSERT_TRUE(WriteCalibration(m_Data / "x.cal.xml", other));  // what an unchecked name would read
  NewDialog();
  m_Dialog->LoadTestWithCalibration(m_Data / "x.tdf.xml");
  EXPECT_EQ(m_Dialog->Calibration().TestName, "../x");
  EXPECT_EQ(m_Dialog->Calibration().NrCalibrators(), 2);
}

TEST_F(ChemoSettingsTest, AnEmptyTestNameWritesNothing) {
  SetName("");
  Services().Answers = {mbYes};
  Fill({{"0.1", "1"}, {"0.2", "2"}});
  m_Dialog->CalculateCalibration();
  // The name is checked before the question, so the Yes prepared above is never used.
  EXPECT_TRUE(Services().Questions.empty());
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_NE(Messages()[0].find("test name"), std::string::npos);
  EXPECT_FALSE(fs::exists(m_Data / "chem"));
  EXPECT_EQ(m_Dialog->Calibration().NrCalibrators(), 0);
}

TEST_F(ChemoSettingsTest, ADefinitionIsSavedWhereTheUserChoseAndKeptForTheSession) {
  SetName("Lactate");
  Child<QLineEdit>("UnitsEdit")->setText("mmol/l");
  // Typed with a comma although no separator was set; it must be read as 612.5.
  Child<QLineEdit>("WaveEdit")->setText("612,5");
  Q_EMIT Child<QLineEdit>("WaveEdit")->editingFinished();
  const fs::path file = m_Data / "chem" / "Lactate.tdf.xml";
  // The "chem" folder does not exist yet, so saving has to create it.
  ChemoDialogs().FileDialog = [&](QWidget*, const TFileDialogRequest& request) {
    EXPECT_EQ(request.Extension, "tdf.xml");
    return QStringList{QString::fromStdString(file.string())};
  };
  Child<QPushButton>("SaveTestBut")->click();
  TTestDefine read;
  ASSERT_EQ(ReadTestDefinition(file, read), TChemoReadResult::Read);
  EXPECT_EQ(read.TestName, "Lactate");
  EXPECT_EQ(read.PrimaryWave, 612.5f);
  EXPECT_EQ(m_Dialog->DefinitionFile(), file);
}

// Through Qt's own save dialog: the test's name typed without ".tdf.xml" beside a saved definition of
// that name. The question names the saved file; No leaves it as it was, Yes replaces it.
TEST_F(ChemoSettingsTest, SavingADefinitionAsksBeforeReplacingTheFileWithItsExtension) {
  fs::create_directories(m_Data / "chem");
  const fs::path file = m_Data / "chem" / "Lactate.tdf.xml";
  TTestDefine earlier = TestNamed("Lactate");
  // 340 differs from the 612.5 typed below, so the wavelength read at the end shows which
  // definition is in the file.
  earlier.PrimaryWave = 340;
  ASSERT_TRUE(WriteTestDefinition(file, earlier));
  const std::string before = lumetra8::test::ReadFile(file);
  SetName("Lactate");
  Child<QLineEdit>("WaveEdit")->setText("612.5");
  Q_EMIT Child<QLineEdit>("WaveEdit")->editingFinished();
  // No has to come first: it is checked against the earlier file, which Yes then replaces.
  for (const bool yes : {false, true}) {
    SCOPED_TRACE(yes ? "Yes" : "No");
    QString asked;
    bool stillOpen = false;
    // The inner answer is prepared before the name is typed, because Enter opens the message box
    // and does not return until the box has been answered.
    AnswerNextModal<QFileDialog>([&](QFileDialog* dialog) {
      AnswerNextModal<QMessageBox>([&](QMessageBox* box) {
        asked = box->text();
        box->button(yes ? QMessageBox::Yes : QMessageBox::No)->click();
      });
      lumetra8::test::TypeFileNameAndEnter(dialog, "Lactate");
      stillOpen = dialog->isVisible();
      // After No the file dialog stays open for another name. Without this reject() the click on
      // SaveTestBut would not return.
      if (stillOpen) dialog->reject();
    });
    Child<QPushButton>("SaveTestBut")->click();
    EXPECT_TRUE(asked.startsWith("Lactate.tdf.xml already exists")) << asked.toStdString();
    EXPECT_EQ(stillOpen, !yes);
    if (!yes) {
      EXPECT_EQ(lumetra8::test::ReadFile(file), before);
      EXPECT_TRUE(m_Dialog->DefinitionFile().empty());
    }
  }
  TTestDefine read;
  ASSERT_EQ(ReadTestDefinition(file, read), TChemoReadResult::Read);
  EXPECT_EQ(read.PrimaryWave, 612.5f);
  EXPECT_EQ(m_Dialog->DefinitionFile(), file);
  // The name was typed without an extension, and no file of that bare name may be left beside the
  // definition.
  EXPECT_FALSE(fs::exists(m_Data / "chem" / "Lactate"));
}

}  // namespace
}  // namespace lumetra8::chemometry::test
