// The settings dialogs of history functions, offscreen, over a device store of built spectra.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include <cstring>
#include <span>

#include "HistoryTestSupport.h"
#include "SharedSource/NumberText.h"
#include "SharedSource/UserMessages.h"
#include "history/HistorySettingsDialogs.h"
#include "lumetra8/SharedSource/GuiTestSupport.h"
#include "lumetra8/SharedSource/TempDir.h"
#include "spectrum/window/SpectrumWindowDialogs.h"

namespace lumetra8::test {
namespace {

// Gives each test a message sink of its own and puts the shared message sink and decimal separator
// back afterwards, so that a test may change either without affecting those that follow.
class HistoryDialogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Qt needs its application object before the first widget is built.
    EnsureQApplication();
    m_Sink = std::make_shared<TRecordingMessageSink>();
    // Setting a sink returns the one it replaces, which TearDown installs again.
    m_Saved = SetUserMessageSink(m_Sink);
    m_Decimal = UserDecimalSeparator();
  }
  void TearDown() override {
    SetUserDecimalSeparator(m_Decimal);
    SetUserMessageSink(m_Saved);
  }
  // Every field away from its default, inside the first device's range.
  static THCFRecord Full() {
    // The base record of most tests, which they change where they need to. Its range 500 to 600 nm
    // and its formula's 500 nm have to stay inside the device's spectrum, or the dialog would
    // alter the range and the round trip would no longer compare equal.
    THCFRecord f;
    f.ftype = kHistoryIntegral;
    f.mmode = 2;
    f.linkeddevice = "DEV1";
    f.fromnm = 500, f.tonm = 600, f.mf = 2.5;
    f.udstring = "1+m(1,500)";
    f.peakoutput = 1;
    f.irradparam = 51, f.observer = 1, f.distance = 2.5, f.geometry = 3.25;
    f.colorparam = 4, f.illuminant = 2, f.lref = 50, f.aref = -3, f.bref = 7, f.productid = "P7";
    f.nographics = false, f.fdx = 1, f.fdy = 1, f.displaytime = 30, f.smh = 2, f.ylow = -5, f.yhigh = 900;
    f.nosave = false, f.saveseconds = 3, f.backup = true, f.exceloutput = false;
    f.filename = "/tmp/x.dat", f.function = "F", f.scriptfile = "/tmp/s.script.txt";
    f.outputtype = 1, f.outputdev = "DEV2", f.outputdchannel = 3, f.outputlo = 1.5f, f.outputhi = 2.5f, f.invert = true;
    return f;
  }

  std::shared_ptr<TRecordingMessageSink> m_Sink;
  std::shared_ptr<TUserMessageSink> m_Saved;
  char m_Decimal = '.';
};

TEST_F(HistoryDialogsTest, EveryFieldThroughFormShowAndOkOnEveryPage) {
  // Two devices are needed because the record is linked to DEV1 and sends its output to DEV2.
  TTestStore store(2);
  struct TCase {
    THistoryFunctionSettings::TPage Page;
    uint8_t Type;
  } cases[] = {{THistoryFunctionSettings::kIntegralTab, kHistoryIntegral},
               {THistoryFunctionSettings::kFunctionTab, kHistoryUserDefined},
               {THistoryFunctionSettings::kScriptTab, kHistoryScript},
               {THistoryFunctionSettings::kPeakTab, kHistoryPeak},
               {THistoryFunctionSettings::kIrradTab, kHistoryIrradiance},
               {THistoryFunctionSettings::kColorTab, kHistoryColour}};
  for (const auto& c : cases) {
    THCFRecord expected = Full();
    expected.ftype = c.Type;
    // Irradiance and colour records start with modes 4 and 5, which OK is expected to hand back
    // like the other fields.
    if (c.Type == kHistoryIrradiance) expected.mmode = 4;
    if (c.Type == kHistoryColour) expected.mmode = 5;
    THistoryFunctionSettings dialog;
    dialog.Devices = &store.Devices;
    // The dialog starts from the record it is later compared with, so a field that FormShow fails
    // to show or OK fails to read back makes the comparison at the end fail.
    dialog.Function = expected;
    dialog.ShowPage(c.Page);
    dialog.FillIrradianceParameters();
    dialog.FillColourParameters();
    dialog.FormShow();
    if (c.Type == kHistoryColour)  // the device starts at 400 nm
      AnswerNextModal<QMessageBox>([](QMessageBox* box) { box->button(QMessageBox::Ok)->click(); });
    // A modal box would hold this call until it is closed, which is why the answer for the colour
    // page is arranged before it.
    dialog.OKButtonClick();
    EXPECT_EQ(dialog.result(), QDialog::Accepted) << c.Page;
    EXPECT_EQ(dialog.Function, expected) << c.Page;
  }
  // The colour warning is a message box and does not pass through the sink, so the list stays
  // empty for that page too.
  EXPECT_TRUE(m_Sink->UserMessages().empty());
}

TEST_F(HistoryDialogsTest, RangesAreRaisedToTheDeviceAndColourRangesWarned) {
  TTestStore store(1);
  PlugSpectrumType s = BuiltSpectrum([](double) { return 1.0; });
  for (size_t p = 0; p < s.Wavelength.size(); ++p) s.Wavelength[p] = 400.3 + 0.1 * double(p);  // 400.3 to 605.0 nm
  store.Store(1, s);
  THistoryFunctionSettings dialog;
  dialog.Devices = &store.Devices;
  dialog.Function = Full();
  dialog.Function.fromnm = 350;
  dialog.Function.tonm = 700;
  dialog.ShowIntegralTab(true);
  dialog.FormShow();
  dialog.OKButtonClick();
  // The range is brought to whole nanometres inside the device's 400.3 to 605.0 nm: 350 is raised
  // to 401, since 400 would lie below the first pixel, and 700 is lowered to 605.
  EXPECT_EQ(dialog.Function.fromnm, 401);
  EXPECT_EQ(dialog.Function.tonm, 605);
  EXPECT_EQ(dialog.Function.linkeddevice, "DEV1");
  // Choosing the device in a box moves the record's range into the device's.
  dialog.Function.fromnm = 0, dialog.Function.tonm = 0;
  dialog.ChannelComboBoxChange(dialog.ChannelComboBox3);
  // The device was changed through ChannelComboBox3, yet the fields read here carry the numbers 2
  // and 3: the new range has to reach more than one set of fields.
  EXPECT_EQ(dialog.FromnmEdt2->value(), 401);
  EXPECT_EQ(dialog.TonmEdt3->value(), 605);
  // A colour parameter of a device that does not cover 380-780 nm: warned, taken all the same.
  THistoryFunctionSettings irr;
  irr.Devices = &store.Devices;
  irr.Function = Full();
  // Parameter 8 is one of the colour parameters, and the device's 401 to 605 nm is well short of
  // 380 to 780 nm.
  irr.Function.irradparam = 8;
  irr.ShowPage(THistoryFunctionSettings::kIrradTab);
  irr.FillIrradianceParameters();
  irr.FormShow();
  QString warning;
  AnswerNextModal<QMessageBox>([&](QMessageBox* box) {
    warning = box->text();
    box->button(QMessageBox::Ok)->click();
  });
  irr.OKButtonClick();
  EXPECT_EQ(warning, "This wavelength range is not optimal for color measurements");
  EXPECT_EQ(irr.result(), QDialog::Accepted);
  EXPECT_EQ(irr.Function.irradparam, 8);
}

// A new function (range 0 to 0) without a device of its own is shown with the first device chosen: it
// gets that device's whole range, as choosing the device would, and never the empty 401 to 0 nm.
TEST_F(HistoryDialogsTest, ANewFunctionTakesTheRangeOfTheDeviceItIsShownWith) {
  TTestStore store(1);
  PlugSpectrumType s = BuiltSpectrum([](double) { return 1.0; });
  for (size_t p = 0; p < s.Wavelength.size(); ++p) s.Wavelength[p] = 400.3 + 0.1 * double(p);  // 400.3 to 605.0 nm
  store.Store(1, s);
  for (const auto page : {THistoryFunctionSettings::kIntegralTab, THistoryFunctionSettings::kPeakTab,
                          THistoryFunctionSettings::kIrradTab}) {
    THistoryFunctionSettings dialog;
    dialog.Devices = &store.Devices;
    dialog.Function = Full();
    // Without a linked device the dialog has nothing to select by, and the first entry of the list
    // ends up chosen.
    dialog.Function.linkeddevice.clear();
    dialog.Function.fromnm = 0, dialog.Function.tonm = 0;
    dialog.Function.irradparam = 51;
    dialog.ShowPage(page);
    dialog.FillIrradianceParameters();
    dialog.FormShow();
    EXPECT_EQ(dialog.ChannelComboBox->currentIndex(), 0) << page;
    EXPECT_EQ(dialog.FromnmEdt->value(), 401) << page;
    EXPECT_EQ(dialog.TonmEdt2->value(), 605) << page;
    // OK takes over what the dialog shows: the record that came in without a device leaves with
    // DEV1 and its range.
    dialog.OKButtonClick();
    EXPECT_EQ(dialog.Function.linkeddevice, "DEV1") << page;
    EXPECT_EQ(dialog.Function.fromnm, 401) << page;
    EXPECT_EQ(dialog.Function.tonm, 605) << page;
  }
}

// Each irradiance parameter picked shows the controls its calculation reads: the observer for the colour
// parameters (0-42), the wavelength range for the radiometric (43-56) and peak (62-68) ones, distance and
// geometry for the first four radiometric (43-46), the photometric (57-61) and the peak ones.
TEST_F(HistoryDialogsTest, EachIrradianceParameterShowsTheControlsItReads) {
  TTestStore store(1);
  THistoryFunctionSettings dialog;
  dialog.Devices = &store.Devices;
  dialog.Function = Full();
  dialog.Function.irradparam = 50;
  dialog.ShowPage(THistoryFunctionSettings::kIrradTab);
  dialog.FillIrradianceParameters();
  dialog.FormShow();
  auto* combo = dialog.findChild<QComboBox*>("IrradfunctionCmb");
  ASSERT_NE(combo, nullptr);
  QWidget* page = combo->parentWidget();
  // The dialog itself is never shown here, so isVisible would be false for its controls;
  // isVisibleTo asks whether a control would appear if the page did. A name that is not found
  // counts as hidden, so a misspelt one fails only where the control is expected to show.
  const auto shown = [&](const char* name) {
    auto* w = dialog.findChild<QWidget*>(name);
    return w != nullptr && w->isVisibleTo(page);
  };
  const auto between = [](int k, int first, int last) { return k >= first && k <= last; };
  // As the dialog opens: the record's parameter 50, radiometric past the four with distance and geometry.
  EXPECT_FALSE(shown("rgObserver"));
  EXPECT_TRUE(shown("RangeBox"));
  EXPECT_FALSE(shown("EmittanceBox"));
  // The parameters are numbered 0 to 68, and the checks below take the index in the list as that
  // number.
  ASSERT_EQ(combo->count(), 69);
  for (int k = 0; k < combo->count(); ++k) {
    SCOPED_TRACE(k);
    combo->setCurrentIndex(k);
    // A combo box does not emit activated when its index is set by code, so the signal of a user's
    // choice is sent by hand.
    emit combo->activated(k);
    EXPECT_EQ(shown("rgObserver"), between(k, 0, 42));
    EXPECT_EQ(shown("RangeBox"), between(k, 43, 56) || between(k, 62, 68));
    // The photometric and peak ranges adjoin, so 57 to 68 covers both. For example, 45 shows range
    // and emittance, 50 the range alone, 60 the emittance alone and 65 both again.
    EXPECT_EQ(shown("EmittanceBox"), between(k, 43, 46) || between(k, 57, 68));
  }
}

// With every option on (both axes fixed, the output saved and sent to Excel, an analog output), the dialog
// lays out on a laptop's screen of 1280x800 below a desktop's title bar, whichever page it shows, and OK
// and Cancel lie inside it.
TEST_F(HistoryDialogsTest, EveryOptionOnFitsALaptopsScreen) {
  constexpr int kScreenHeight = 800, kTitleBar = 30, kBorders = 8;
  TTestStore store(2);
  // Stepping through the pages as numbers relies on their values being consecutive from
  // kIntegralTab to kColorTab.
  for (int page = THistoryFunctionSettings::kIntegralTab; page <= THistoryFunctionSettings::kColorTab; ++page) {
    SCOPED_TRACE("page " + std::to_string(page));
    THistoryFunctionSettings dialog;
    dialog.Devices = &store.Devices;
    dialog.Function = Full();
    dialog.Function.nographics = false, dialog.Function.fdx = 1, dialog.Function.fdy = 1;
    dialog.Function.nosave = false, dialog.Function.exceloutput = true, dialog.Function.outputtype = 2;
    dialog.Function.irradparam = 43;  // the irradiance page with its emittance and its range
    dialog.ShowPage(THistoryFunctionSettings::TPage(page));
    dialog.FillIrradianceParameters();
    dialog.FillColourParameters();
    dialog.FormShow();
    dialog.show();
    // Layout requests are posted events; they are delivered now so that the sizes and positions
    // read below are those of the finished layout.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QCoreApplication::processEvents();
    for (QWidget* shown : std::initializer_list<QWidget*>{dialog.YMaxEdt, dialog.LastXEdt, dialog.SecondsEdt,
                                                          dialog.BackupChk, dialog.OutputFileBtn, dialog.valOff})
      EXPECT_TRUE(shown->isVisibleTo(&dialog)) << shown->objectName().toStdString();
    // 800 - 30 - 8 leaves 762 pixels for the dialog's height. Both the preferred and the minimum
    // size have to fit: a larger minimum could not be shrunk by the user.
    const int room = kScreenHeight - kTitleBar - kBorders;
    EXPECT_LE(dialog.sizeHint().height(), room);
    EXPECT_LE(dialog.layout()->totalMinimumSize().height(), room);
    EXPECT_LE(dialog.sizeHint().width(), 1280 - kBorders);
    // A button's position is relative to its own parent, so its corner is first mapped to the
    // dialog before the two rectangles are compared.
    for (const QPushButton* button : {dialog.OKButton, dialog.CancelButton})
      EXPECT_TRUE(dialog.rect().contains(QRect(button->mapTo(&dialog, QPoint(0, 0)), button->size())))
          << button->objectName().toStdString();
  }
}

TEST_F(HistoryDialogsTest, FormulasAreTestedAndAnEmptyOneKeepsTheDialogOpen) {
  TTestStore store(1);
  THistoryFunctionSettings dialog;
  dialog.Devices = &store.Devices;
  dialog.Function = Full();
  dialog.Function.udstring = "";
  dialog.ShowPage(THistoryFunctionSettings::kFunctionTab);
  dialog.FormShow();
  dialog.OKButtonClick();
  // The same dialog is used again after the refusal, which shows that the user can correct the
  // formula and press OK once more.
  EXPECT_NE(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(m_Sink->UserMessages(), (std::vector<std::string>{"Error Empty expression"}));
  dialog.UDStringEdt->setText("m(1,500)*2");
  EXPECT_TRUE(dialog.TestUserFunction(false));
  // The earlier error is still in the sink's list, so only the latest message is compared.
  EXPECT_EQ(m_Sink->UserMessages().back(), "User function is in order");
  dialog.OKButtonClick();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(dialog.Function.udstring, "m(1,500)*2");
}

TEST_F(HistoryDialogsTest, ADecimalCommaShowsSemicolonsInTheExampleAndTheHelp) {
  for (const char decimal : {'.', ','}) {
    // The separator is set before the dialog is built, and each round builds a new one, so the
    // texts are composed for the separator in force. TearDown restores the user's own.
    SetUserDecimalSeparator(decimal);
    THistoryFunctionSettings dialog;
    dialog.FormShow();
    dialog.ShowFunctionClick();
    const QString sep = decimal == ',' ? ";" : ",";
    // With a decimal comma, "m(1,456)" could be read as one number, so the arguments are parted by
    // semicolons while 0.234 becomes 0,234.
    EXPECT_EQ(dialog.LabelUD->text(), decimal == ',' ? "Example: log10(m(1;456)+m(1;765)/m(2;321))+0,234*m(3;345)"
                                                     : "Example: log10(m(1,456)+m(1,765)/m(2,321))+0.234*m(3,345)");
    EXPECT_FALSE(dialog.ListBox1
                     ->findItems("m(N" + sep + "W) returns the measurement data at wavelength W (nm) on device N",
                                 Qt::MatchExactly)
                     .isEmpty());
    EXPECT_FALSE(
        dialog.ListBox1->findItems("logn(x" + sep + "y) returns the log base x of y", Qt::MatchExactly).isEmpty());
  }
}

TEST_F(HistoryDialogsTest, ScriptNamesOutputsAndVisibility) {
  // A ".txt" gives way to ".script.txt", a ".script" is completed, and a name that already has the
  // full ending keeps its own capitals. Any other extension stays as part of the name: "a.dat"
  // becomes "a.dat.script.txt".
  const struct {
    const char* Chosen;
    const char* Expected;
  } names[] = {{"/d/a.txt", "/d/a.script.txt"},
               {"/d/a.script", "/d/a.script.txt"},
               {"/d/a", "/d/a.script.txt"},
               {"/d/a.SCRIPT.TXT", "/d/a.SCRIPT.TXT"},
               {"/d/a.dat", "/d/a.dat.script.txt"}};
  for (const auto& n : names) EXPECT_EQ(THistoryFunctionSettings::ScriptFileName(n.Chosen), n.Expected);

  TTestStore store(1);
  THistoryFunctionSettings dialog;
  dialog.Devices = &store.Devices;
  dialog.Function = Full();
  dialog.Function.outputdchannel = 1;
  dialog.FormShow();
  // The record counts channels from 0 and the names count from 1, so channel 1 is "DO2" here and
  // "AO2" once the analog output is chosen.
  EXPECT_EQ(dialog.OutputChannel->currentText(), "DO2");
  EXPECT_EQ(dialog.OutputPictureIndex(), 2) << "inverted";
  dialog.SelectOutput->setCurrentIndex(2);
  // The test calls the change handler itself after setting the index; the handler refills the
  // channel list and the labels for the chosen kind of output.
  dialog.SelectOutputChange();
  EXPECT_EQ(dialog.OutputChannel->currentText(), "AO2");
  EXPECT_EQ(dialog.LabelON->text(), "Range Min");
  EXPECT_EQ(dialog.OutputPictureIndex(), 3);
  EXPECT_FALSE(dialog.checkInvert->isEnabled());
  // Channel 3 of a digital output goes by a name instead of a number.
  dialog.Function.outputdchannel = 3;
  dialog.SelectOutput->setCurrentIndex(1);
  dialog.SelectOutputChange();
  EXPECT_EQ(dialog.OutputChannel->currentText(), "SHUTTER");
  dialog.SelectOutput->setCurrentIndex(0);
  dialog.SelectOutputChange();
  EXPECT_EQ(dialog.OutputChannel->count(), 0);
  EXPECT_EQ(dialog.OutputPictureIndex(), 0);
  // The four pictures differ.
  for (int a = 0; a < 4; ++a)
    for (int b = a + 1; b < 4; ++b)
      EXPECT_NE(HistoryOutputPicture(a).toImage(), HistoryOutputPicture(b).toImage()) << a << b;
  // Axes and outputs show what their choices need.
  dialog.NoGraphicsChk->setChecked(true);
  // Checking a box by code does not emit clicked, so the handler behind the click is called
  // directly.
  dialog.NoGraphicsChkClick();
  EXPECT_FALSE(dialog.LastXEdt->isVisibleTo(&dialog));
  EXPECT_FALSE(dialog.XAuto->isVisibleTo(&dialog));
  dialog.NoGraphicsChk->setChecked(false);
  dialog.NoGraphicsChkClick();
  EXPECT_TRUE(dialog.YMaxEdt->isVisibleTo(&dialog));
  dialog.NoSaveChk->setChecked(true);
  dialog.ExcelChk->setChecked(false);
  // With neither a file nor Excel as a target, the save interval and the backup option have
  // nothing to act on and disappear.
  dialog.NoSaveChkClick();
  EXPECT_FALSE(dialog.SecondsEdt->isVisibleTo(&dialog));
  EXPECT_FALSE(dialog.BackupChk->isVisibleTo(&dialog));
  dialog.IrradfunctionCmbChange(50);
  EXPECT_FALSE(dialog.rgObserver->isVisibleTo(dialog.IrradfunctionCmb->parentWidget()));
  EXPECT_TRUE(dialog.RangeBox->isVisibleTo(dialog.IrradfunctionCmb->parentWidget()));
  EXPECT_FALSE(dialog.EmittanceBox->isVisibleTo(dialog.IrradfunctionCmb->parentWidget()));
  // A maximum below the minimum leaves the minimum as it was typed: OK tells of the pair.
  dialog.YMinEdt->setValue(50);
  dialog.YMaxEdt->setValue(10);
  EXPECT_EQ(dialog.YMinEdt->value(), 50);
  // A negative number of seconds loses its sign instead of being cut to the field's minimum: -4
  // becomes 4.
  dialog.SecondsEdt->setValue(-4);
  EXPECT_EQ(dialog.SecondsEdt->value(), 4);
}

TEST_F(HistoryDialogsTest, EditScriptChoosesAFileFirstAndSavesTheEditorsText) {
  TempDir dir;
  // The dialog hooks are shared by the whole program, so they are copied here and put back as soon
  // as the click has returned.
  const auto saved = SpectrumWindowDialogs();
  int asked = 0;
  // The hook stands in for the file dialog and returns "mine.txt"; the script name rule then turns
  // that into "mine.script.txt", the file expected below.
  SpectrumWindowDialogs().FileDialog = [&](QWidget*, const TFileDialogRequest& request) {
    ++asked;
    EXPECT_EQ(request.Title, "Save script settings");
    return QStringList{QString::fromStdString((dir.path() / "mine.txt").string())};
  };
  THistoryFunctionSettings dialog;
  TawScriptEditor editor;
  dialog.ScriptEditor = &editor;
  dialog.SetDefaultFolder(QString::fromStdString(dir.path().string()));
  dialog.ShowPage(THistoryFunctionSettings::kScriptTab);
  dialog.FormShow();
  std::vector<std::string> opened;
  AnswerNextModal<TawScriptEditorForm>([&](TawScriptEditorForm* form) {
    // The code is copied before the text is replaced, because it is the example script that the
    // editor opens with for a file that does not exist yet.
    opened = editor.Code;
    form->Memo()->setPlainText("Function Other(v)\n  Other = 5\nEnd Function");
    // The answer to the question about saving has to be in place before reject, since that call
    // raises the question and waits for it.
    AnswerNextModal<QMessageBox>([](QMessageBox* box) { box->button(QMessageBox::Yes)->click(); });
    form->reject();
  });
  dialog.EditScriptBtnClick();
  SpectrumWindowDialogs() = saved;
  EXPECT_EQ(asked, 1);
  const auto file = dir.path() / "mine.script.txt";
  EXPECT_EQ(dialog.ScriptBox->text().toStdString(), file.string());
  EXPECT_EQ(opened, (std::vector<std::string>{"Function Example(value)", "\tExample=F00", "End Function"}));
  // The memo's text has bare line feeds and no final line end; the file gets a carriage return and
  // line feed after every line, the last one included.
  EXPECT_EQ(ReadBytes(file), "Function Other(v)\r\n  Other = 5\r\nEnd Function\r\n");
  EXPECT_EQ(editor.Language, "vbScript");
}

// The channel's output file, typed in the save dialog: a name that ends in ".dat", in any case, is kept,
// any other gets it before the question about replacing a file, which names the file that is written.
TEST_F(HistoryDialogsTest, TheOutputFileIsTheOneAskedAbout) {
  struct TCase {
    const char* Typed;
    const char* There;   // a file in the folder beforehand; none when empty
    const char* Asked;   // the file the question about replacing names; none when empty
    const char* Chosen;  // empty: the dialog stayed open after No and was cancelled
    bool Replace = true;
  };
  // "run.v2" gains ".dat" because an ending other than ".dat" counts as part of the name. Typing
  // "run" beside an existing "run.dat" has to ask about "run.dat", the file that would be
  // replaced. The last case answers No.
  for (const TCase& c :
       {TCase{"run.DAT", "", "", "run.DAT"}, TCase{"run", "", "", "run.dat"}, TCase{"run.v2", "", "", "run.v2.dat"},
        TCase{"run", "run.dat", "run.dat", "run.dat"}, TCase{"run.DAT", "run.DAT", "run.DAT", "run.DAT"},
        TCase{"run", "run.dat", "run.dat", "", false}}) {
    SCOPED_TRACE(std::string(c.Typed) + " / " + c.There + (c.Replace ? " / Yes" : " / No"));
    TempDir dir;
    if (*c.There != '\0') WriteBytes(dir.path() / c.There, "kept");
    THistoryFunctionSettings dialog;
    dialog.Function = Full();
    dialog.Function.filename = (dir.path() / "earlier.dat").string();
    const std::string before = dialog.Function.filename;
    // This is in place before the file dialog opens, since the question about replacing a file
    // comes up while that dialog is still running.
    TAnswerEveryBox questions([&](QMessageBox*) { return c.Replace ? QMessageBox::Yes : QMessageBox::No; });
    bool stayedOpen = false;
    AnswerNextModal<QFileDialog>([&](QFileDialog* files) {
      TypeFileNameAndEnter(files, c.Typed);
      // A file dialog that is still visible after Enter means that the answer was No. It has to be
      // rejected then, or OutputFileBtnClick would never return.
      stayedOpen = files->isVisible();
      if (stayedOpen) files->reject();
    });
    dialog.OutputFileBtnClick();
    EXPECT_EQ(questions.Texts, *c.Asked == '\0'
                                   ? std::vector<std::string>{}
                                   : std::vector<std::string>{std::string(c.Asked) + " already exists.\nDo you want to "
                                                                                     "replace it?"});
    EXPECT_EQ(stayedOpen, *c.Chosen == '\0');
    // A cancelled choice leaves the earlier file name in the record; otherwise the record holds
    // the name with its extension added.
    EXPECT_EQ(dialog.Function.filename, *c.Chosen == '\0' ? before : (dir.path() / c.Chosen).string());
  }
}

// ---- the application value dialog ------------------------------------------------------------------

TResultRecord Result(const char* app, int instance, int key, int type, const char* label = "win",
                     const char* unit = "") {
  // strncpy writes no closing zero to a text that fills its limit, so names, labels and units have
  // to stay shorter than 32, 64 and 9 characters to be sure of one.
  TResultRecord r{};
  std::strncpy(r.m_ApplicationName, app, 32);
  std::strncpy(r.m_Label, label, 64);
  std::strncpy(r.m_Unit, unit, 9);
  r.m_FormInstance = instance;
  r.m_Key = key;
  r.m_ResultType = type;
  return r;
}

// The values handed out for any key but 99. The entries tested below pick from them by position:
// an FWHM shows the third, 612.345 as "612.35", and an integral the fourth and fifth as its two
// ends.
double g_Values[5] = {1, 2, 612.345, 400, 500};
int32_t GiveValues(TResultRecord record, const void** value) {
  if (record.m_Key != 99) *value = g_Values;
  return 0;
}

// The application value dialog over a host that hands out `results`, set to follow `key` and filled.
struct TApplicationValueDialog {
  // The host and the store are declared before the dialog, which keeps pointers to them; members
  // are destroyed in reverse order, so both outlive it.
  TPlugBase Host{"HistoryDialogTest", "TNone", 4321};
  TTestStore Store{1};
  TPluginFunctionSetting Dialog;

  TApplicationValueDialog(std::span<const TResultRecord> results, THCFRecord function,
                          const TApplicationValueKey& key) {
    Host.SetResultList(int32_t(results.size()), results.data());
    Host.SetGetResultCallback(GiveValues);
    Dialog.Host = &Host;
    Dialog.Devices = &Store.Devices;
    // Full() returns an integral function, so the type is overwritten before the record reaches
    // the dialog.
    function.ftype = kHistoryApplicationValue;
    // The key is handed over before the lists are filled, so that filling them can choose the
    // window and value it names.
    Dialog.SetFunction(function, key);
    Dialog.FillApplicationList();
  }
};

TEST_F(HistoryDialogsTest, ApplicationValuesAreListedAsTheWindowNamedThem) {
  // The host files a window's caption and unit in Windows-1252; the list shows them as typed, the
  // characters beyond Latin-1 ("€") included.
  TPlugBase publisher("Irradiance", "TNone", 4322);
  // In Windows-1252 the euro sign is byte 0x80, which Latin-1 reads as a control character. A list
  // that decoded the caption as Latin-1 would pass for "ü" and fail for this sign.
  const TResultRecord results[] = {publisher.MakeRecord({LUMETRA_RESULT_SPECTRUM, 0, 7, "Kühlraum €", "µW/cm²"})};
  TApplicationValueDialog shown(results, Full(), TApplicationValueKey{"Irradiance", 0, 7, LUMETRA_RESULT_SPECTRUM});
  TPluginFunctionSetting& dialog = shown.Dialog;
  EXPECT_EQ(dialog.SelectPlugIn->currentText(), QString::fromUtf8("Irradiance - Kühlraum €"));
  ASSERT_EQ(dialog.ValueSelect->count(), 1);
  EXPECT_EQ(dialog.ValueSelect->currentText(), QString::fromUtf8("Spectrum µW/cm²"));
}

TEST_F(HistoryDialogsTest, ApplicationValuesAreListedPerWindowAndChosenAgain) {
  // Seven results from four windows: FWHM 0 and 1, Spectrum 0 and Chem 0. FWHM 0 has two results
  // but makes a single entry.
  const TResultRecord results[] = {Result("FWHM", 0, 7, LUMETRA_RESULT_FWHM),
                                   Result("FWHM", 0, 8, LUMETRA_RESULT_PEAK),
                                   Result("FWHM", 1, 7, LUMETRA_RESULT_FWHM),
                                   Result("Spectrum", 0, 3, LUMETRA_RESULT_SPECTRUM, "chart", "Counts"),
                                   Result("Chem", 0, 99, LUMETRA_RESULT_VALLEY),
                                   Result("Chem", 0, 5, LUMETRA_RESULT_INTEGRAL),
                                   Result("Chem", 0, 6, LUMETRA_RESULT_NONE)};
  TApplicationValueDialog shown(results, Full(), TApplicationValueKey{"FWHM", 1, 7, LUMETRA_RESULT_FWHM});
  TPluginFunctionSetting& dialog = shown.Dialog;
  EXPECT_EQ(dialog.SelectPlugIn->count(), 4) << "two results of one window: one entry; two windows: two";
  EXPECT_EQ(dialog.SelectPlugIn->currentText(), "FWHM - win");
  ASSERT_EQ(dialog.ValueSelect->count(), 1);
  EXPECT_EQ(dialog.ValueSelect->currentText(), "FWHM peak: 612.35 nm");
  dialog.OKButtonClick();
  // The function is stored as application, window instance, key and result type. Both FWHM windows
  // are listed as "FWHM - win", so the 1 in this text is what proves that the second one was
  // chosen.
  EXPECT_EQ(dialog.Function.udstring, "FWHM,1,7,2");
  // An application value does not come from a device, so the DEV1 of the starting record is gone
  // after OK.
  EXPECT_EQ(dialog.Function.linkeddevice, "");
  // Another window's values: "???" where its owner gives none; a type without an entry is left out.
  dialog.SelectPlugIn->setCurrentIndex(dialog.SelectPlugIn->findText("Chem - win"));
  dialog.FillValueList();
  QStringList entries;
  for (int i = 0; i < dialog.ValueSelect->count(); ++i) entries << dialog.ValueSelect->itemText(i);
  EXPECT_EQ(entries, (QStringList{"Valley: ??? nm", "Integral: 400.00 nm to 500.00"}));
  // A spectrum hides the output group.
  dialog.SelectPlugIn->setCurrentIndex(dialog.SelectPlugIn->findText("Spectrum - chart"));
  dialog.FillValueList();
  EXPECT_EQ(dialog.ValueSelect->currentText(), "Spectrum Counts");
  EXPECT_FALSE(dialog.AdvGroupBox3->isVisibleTo(&dialog));
  dialog.SelectPlugIn->setCurrentIndex(0);
  dialog.FillValueList();
  dialog.ValueSelect->setCurrentIndex(0);
  // Entry 0 is the first FWHM window, so its first value is results[0]; OK below then stores
  // instance 0 in place of 1.
  dialog.SelectValue(results[0]);
  EXPECT_TRUE(dialog.AdvGroupBox3->isVisibleTo(&dialog));
  dialog.OKButtonClick();
  EXPECT_EQ(dialog.Function.udstring, "FWHM,0,7,2");
  // Digital outputs by the same names as the other dialog.
  dialog.SelectOutput->setCurrentIndex(1);
  dialog.OutputDevice->setCurrentIndex(0);
  dialog.SelectOutputChange();
  dialog.OutputDeviceChange();
  // The channel is the 3 that Full() puts in the record.
  EXPECT_EQ(dialog.OutputChannel->currentText(), "SHUTTER");
  // No published results: both lists empty, OK leaves the function alone.
  THCFRecord f = Full();
  f.ftype = kHistoryApplicationValue;
  TPlugBase empty("HistoryDialogTestEmpty", "TNone", 4321);
  TPluginFunctionSetting none;
  none.Host = &empty;
  none.SetFunction(f, {});
  none.FillApplicationList();
  EXPECT_EQ(none.SelectPlugIn->count(), 0);
  EXPECT_EQ(none.ValueSelect->count(), 0);
  none.OKButtonClick();
  // OK has no value to store here, and the formula, device and other fields have to come through
  // unchanged.
  EXPECT_EQ(none.Function, f);
  EXPECT_EQ(HistoryResultEntry(LUMETRA_RESULT_AVERAGE, {}), "Average: ??? nm to nm");
  EXPECT_EQ(HistoryResultEntry(LUMETRA_RESULT_FEMTO, {}), "Peak width in femto seconds");
}

}  // namespace
}  // namespace lumetra8::test

namespace lumetra8::test {
namespace {

// The application value dialog's value axis and output limits, typed key by key: an end below its start
// keeps the dialog open with a message naming both fields and the function as it was; in order, taken.
TEST_F(HistoryDialogsTest, ApplicationValueRangesEndingBelowTheirStartAreRefused) {
  const TResultRecord results[] = {Result("FWHM", 1, 7, LUMETRA_RESULT_FWHM)};
  const struct {
    const char *Start, *End;
    QString High, Low;
    std::string Refused;
    // The axis limits are doubles and the output limits floats, so two kinds of member pointer are
    // needed. A case sets the one that fits its start field and leaves the other null.
    float THCFRecord::*LowField;
    double THCFRecord::*LowAxis;
  } cases[] = {
      {"YMinEdt", "YMaxEdt", "12.75", "-7.25",
       "Y-Axis [Function Value]: \"YMax\" (-7.25) must lie above \"YMin\" (12.75).", nullptr, &THCFRecord::ylow},
      {"valON", "valOff", "2.5", "1.25",
       "Function Digital or Analog Output: \"Threshold Off\" (1.250) must not lie below \"Threshold On\" (2.500).",
       &THCFRecord::outputlo, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Start);
    TApplicationValueDialog shown(results, Full(), TApplicationValueKey{"FWHM", 1, 7, LUMETRA_RESULT_FWHM});
    TPluginFunctionSetting& dialog = shown.Dialog;
    // The dialog is really shown here, unlike in the tests above, because keys are typed into its
    // fields and its staying open is checked.
    dialog.show();
    const auto type = [&](const char* name, const QString& text) {
      auto* field = dialog.findChild<QDoubleSpinBox*>(name);
      // An ASSERT inside the lambda leaves the lambda only; the test itself goes on with the next
      // step.
      ASSERT_NE(field, nullptr) << name;
      ASSERT_TRUE(field->isVisibleTo(&dialog)) << name;
      field->setFocus();
      // Selecting the old text makes the typed keys replace it instead of being inserted into it.
      field->selectAll();
      QTest::keyClicks(field, text);
    };
    const THCFRecord before = dialog.Function;
    // The higher number goes into the start field first, so that the pair is in the wrong order
    // when OK is clicked: 12.75 to -7.25 in the first case.
    type(c.Start, c.High);
    type(c.End, c.Low);
    dialog.OKButton->click();
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    // Rejected is also the result of a dialog that has not been closed yet, so it is the
    // visibility that shows the dialog stayed open.
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.Function, before);
    ASSERT_EQ(m_Sink->UserMessages().size(), 1u);
    EXPECT_EQ(m_Sink->UserMessages()[0], c.Refused);
    // The same two numbers are typed the other way round into the dialog that is still open, so
    // nothing but their order decides between refusal and acceptance.
    type(c.Start, c.Low);
    type(c.End, c.High);
    dialog.OKButton->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    if (c.LowAxis != nullptr) {
      EXPECT_EQ(dialog.Function.*c.LowAxis, c.Low.toDouble());
    }
    if (c.LowField != nullptr) {
      EXPECT_EQ(dialog.Function.*c.LowField, c.Low.toFloat());
    }
    // Still the one message from the refusal: accepting the pair adds none.
    EXPECT_EQ(m_Sink->UserMessages().size(), 1u);
    dialog.hide();
    // The next case expects exactly one message, so it gets an empty sink. The sink returned by
    // this call is dropped on purpose: m_Saved has to go on holding the one from before the test.
    SetUserMessageSink(m_Sink = std::make_shared<TRecordingMessageSink>());
  }
}

}  // namespace
}  // namespace lumetra8::test
