// The irradiance window in the program's host, offscreen: registration, images and the Applications
// tool bar, channels and titles, running and following, value panels and the chart, the values file,
// spectrum files, sessions and a restart, the settings dialog, closing during calculations and dialogs,
// and the picture.
#include <gtest/gtest.h>

#include <QAction>
#include <QChart>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLineSeries>
#include <QMenu>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QScatterSeries>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <QValueAxis>

#include "GuiTestSupport.h"
#include "IrradGuiTestSupport.h"
#include "PictureTestSupport.h"
#include "SharedSource/DebugLog.h"
#include "SharedSource/MessageFrm.h"
#include "SharedSource/OptionsRecord.h"
#include "apps/irradiance/ColorimetryChart.h"
#include "cie/CieTables.h"
#include "apps/irradiance/IrradFiles.h"
#include "apps/irradiance/ValueFrames.h"
#include "files/SpectrumFileIO.h"
#include "host/BuiltInApplications.h"
#include "host/PlugInInfo.h"
#include "host/PlugInManager.h"
#include "main/OspToolBarButton.h"

namespace lumetra8::irradiance::test {
namespace {

using lumetra8::test::AnswerNextModal;
using lumetra8::test::KeepPicture;
using lumetra8::test::OutsideWindow;
using lumetra8::test::Picture;
using lumetra8::test::ReadFile;
using lumetra8::test::TextFaults;
using lumetra8::test::WriteFile;

// Finds the menu by object name and returns it unchecked. Qt gives null when nothing matches, and
// the tests use the result directly. They index its actions by device, entry 0 being the first
// simulated device and entry 1 the second.
QMenu* ChannelMenu(TMainFrm& window) { return window.findChild<QMenu*>("SelectChannelMenu"); }

// What the core gives for the spectrum: the colour of light of the 2-degree observer.
TIrradParameters Expected(const PlugSpectrumType& spectrum, std::initializer_list<int> ids, double from = 400,
                          double to = 700) {
  // The caller's record is const, so the function works on a copy. The same copy fills the
  // spectrum block and then supplies the inputs of the calculation.
  PlugSpectrumType s = spectrum;
  auto block = std::make_unique<IrradSpectrumRecord>();
  std::vector<double> work;
  FillIrradianceBlockFromRecord(s, work, *block);
  TIrradParameters t = DefaultParameters();
  // Entry 62 gets the range whether or not it is among the ids, and is not switched on by it.
  // Every other entry that is not listed keeps what DefaultParameters() gave it, so a test must
  // name each value it wants to compare.
  t[62].From = from;
  t[62].To = to;
  for (int id : ids) {
    t[size_t(id)].InUse = true;
    t[size_t(id)].From = from;
    t[size_t(id)].To = to;
  }
  // The calculation runs here directly, in the caller's thread and on a local parameter table. The
  // reference values therefore depend on neither the window's worker nor its settings file.
  TIrradianceCalc().CalculateAll(WindowInputs(s), *block, t);
  return t;
}

// Changes options the way the host delivers them: the current record is read, altered by the
// callback, turned into its byte image and handed over as a device parameter. Starting from the
// current record keeps earlier changes. The ASSERT returns from this helper alone, so a test that
// calls it goes on after a failure here.
void SendOptions(const std::function<void(OptionsRecordType&)>& change) {
  TPlugBase* host = TPlugBase::Find("Irradiance");
  ASSERT_NE(host, nullptr);
  OptionsRecordType options = host->Options();
  change(options);
  const auto image = OptionsRecordToImage(options);
  host->SetDeviceParam(0, LUMETRA_PARAM_OPTIONS, image.data());
}

// ---- registration ---------------------------------------------------------------------------------------

TEST_F(IrradWindowTest, TheApplicationIsBuiltInWithItsImagesAndEntries) {
  const auto app = FindBuiltInApplication("Irradiance");
  // Stops the test when the entry is missing, because the lines below dereference it.
  ASSERT_TRUE(app);
  EXPECT_FALSE(app->Core);
  EXPECT_EQ(app->ImageName, "IRRADIANCE");
  const LumetraSlotTable& t = app->Slots;
  EXPECT_EQ(t.OSP_PlugIn(), LUMETRA_APP_TAB_WITH_BUTTON);
  EXPECT_EQ(std::u16string(t.OSP_GetName()), u"Irradiance");
  EXPECT_EQ(t.OSP_GetVersion(), 0x10000);
  // The slots are function pointers of different types. The casts to const void* let them share
  // one list, so a single loop can check that each is filled.
  for (const void* entry :
       {(const void*)t.OSP_SaveSession, (const void*)t.OSP_LoadSession, (const void*)t.OSP_SetExperimentName,
        (const void*)t.OSP_SetDeviceParam, (const void*)t.OSP_StartForm, (const void*)t.OSP_PostMeasurement})
    EXPECT_NE(entry, nullptr);
  EXPECT_EQ(t.OSP_SetStorageCallback, nullptr);
  EXPECT_FALSE(QPixmap(":/applications/IRRADIANCE.png").isNull());
  // Seven pictures, with the suffixes C0 to C6. QPixmap does not report a missing resource as an
  // error but comes out null, which is what is tested.
  for (int i = 0; i <= 6; ++i) EXPECT_FALSE(QPixmap(QString(":/applications/IRRADIANCE_C%1.png").arg(i)).isNull()) << i;
  const std::string text = ReadFile(fs::path(LUMETRA_SHARE_DIR) / "ospapp.ini");
  EXPECT_NE(text.find("[InstalledPlugIn]"), std::string::npos);
  EXPECT_NE(text.find("Irradiance=Installed"), std::string::npos);
}

TEST_F(IrradWindowTest, TheApplicationsToolBarShowsTheButtonAndAClickOpensTheWindow) {
  // The simulated device is added before the manager is made and the button clicked, since the
  // last check expects the new window to have a device selected already.
  m_Sims.push_back(&AddSim("IRRA"));
  MakeManagerWithData();
  TPlugInInfo* installed = m_Manager->FindByFileName("Irradiance");
  ASSERT_NE(installed, nullptr);
  EXPECT_TRUE(installed->Installed());
  EXPECT_FALSE(installed->Bitmap().isNull());
  TApplicationsToolBar bar;
  TOspToolBarButton button(&bar, *installed);
  ASSERT_NE(button.Button(), nullptr);
  EXPECT_EQ(button.Button()->objectName(), "PlugInIrradiance");
  EXPECT_FALSE(button.Button()->icon().isNull());
  // The window is looked up straight after the click, with no event processing in between, so the
  // click has to open it synchronously.
  button.Button()->click();
  TMainFrm* window = Window(0);
  ASSERT_NE(window, nullptr);
  EXPECT_GE(m_Pager->indexOf(window), 0) << "a page of the pager";
  EXPECT_FALSE(window->SelectedSerial().empty()) << "the window opens with the first device";
}

// ---- channels, titles, running ------------------------------------------------------------------------

TEST_F(IrradWindowTest, TheFirstDeviceIsSelectedWithXAndYAndTheChart) {
  // Two simulated devices give two menu entries, and the first is ticked without any action by the
  // user. Panels 0 and 1 are x and y, the values shown by default, while panel 2 stands for one
  // that is off.
  TMainFrm& window = StartWindow({"IRRA", "IRRB"});
  QMenu* menu = ChannelMenu(window);
  ASSERT_EQ(menu->actions().size(), 2);
  EXPECT_TRUE(menu->actions()[0]->isChecked());
  EXPECT_FALSE(menu->actions()[1]->isChecked());
  EXPECT_NE(window.FindValuePanel(0), nullptr);
  EXPECT_NE(window.FindValuePanel(1), nullptr);
  EXPECT_EQ(window.FindValuePanel(2), nullptr);
  EXPECT_TRUE(window.Chart().isVisibleTo(&window));
  // Both file names derive from the serial of the selected device, so changing the channel changes
  // the files. The output name here has no number yet; saving values adds one, as in
  // irr_<serial>_0.txt.
  EXPECT_EQ(window.SettingsForm().SettingsFile(), m_Data / ("ID_" + window.SelectedSerial() + ".ini"));
  EXPECT_EQ(window.SettingsForm().OutputFile().toStdString(),
            (m_Data / ("irr_" + window.SelectedSerial() + ".txt")).string());
  // The entries exclude each other: triggering the second must also untick the first.
  menu->actions()[1]->trigger();
  EXPECT_FALSE(menu->actions()[0]->isChecked());
  EXPECT_TRUE(menu->actions()[1]->isChecked());
  EXPECT_TRUE(LabelText(window, "DataTitle").contains("Live data from:"));
}

TEST_F(IrradWindowTest, ADamagedSettingsFileIsKeptAsideAndTheUserToldOnce) {
  TMainFrm& window = StartWindow({"IRRA", "IRRB"});
  QMenu* menu = ChannelMenu(window);
  // The order of the next steps matters. The second channel is selected just to learn its serial,
  // which gives the file name. The window then goes back to the first channel, the file is
  // overwritten, and selecting the second channel again makes the window read the damaged content.
  menu->actions()[1]->trigger();
  const fs::path file = m_Data / ("ID_" + window.SelectedSerial() + ".ini");
  menu->actions()[0]->trigger();
  WriteFile(file, std::string(512, '\0'));
  menu->actions()[1]->trigger();
  ProcessPending();
  // The copy under the added ending .bad must hold the same 512 bytes, so nothing of the user's
  // file is lost when the defaults take over.
  EXPECT_EQ(ReadFile(fs::path(file.string() + ".bad")), std::string(512, '\0'));
  ASSERT_EQ(m_Messages->UserMessages().size(), 1u);
  EXPECT_NE(m_Messages->UserMessages()[0].find(file.string() + ".bad"), std::string::npos);
  // The defaults: x and y.
  EXPECT_NE(window.FindValuePanel(0), nullptr);
  EXPECT_EQ(window.FindValuePanel(2), nullptr);
}

TEST_F(IrradWindowTest, TheTitleWarnsOfAnOldDarkAndAMissingCalibration) {
  TMainFrm& window = StartWindow();
  const int32_t id = IdOf(*m_Sims[0]);
  // In this test dark state 2 gives no warning and 0 gives one. Run is repeated after each change
  // so that the title is built again from the new state.
  Host("Irradiance").Devices()->SetDarkState(id, 2);
  Run(window);
  EXPECT_FALSE(LabelText(window, "DataTitle").contains("Warning"));
  Host("Irradiance").Devices()->SetDarkState(id, 0);
  Run(window);
  EXPECT_TRUE(LabelText(window, "DataTitle").contains("(Warning dark not up to date!)"));
  // The dark state is put right first, so that the warning about the calibration is checked
  // without the one about the dark.
  Host("Irradiance").Devices()->SetDarkState(id, 2);
  Run(window);
  PlugSpectrumType uncalibrated = IrradianceRecord(F2());
  // An integration time of 0 in the calibration marks the record as uncalibrated; the rest of the
  // spectrum stays as it was.
  uncalibrated.IrradCalIntTime = 0;
  PostAndShow(window, *m_Sims[0], uncalibrated);
  EXPECT_TRUE(LabelText(window, "DataTitle").contains("(Warning no irradiance calibration!)"));
  EXPECT_EQ(ResultOf(window, 0), "N.A.");
  // The warning belongs to the spectrum shown, so the next calibrated record has to remove it.
  PostAndShow(window, *m_Sims[0], IrradianceRecord(F2()));
  EXPECT_FALSE(LabelText(window, "DataTitle").contains("Warning")) << LabelText(window, "DataTitle").toStdString();
}

// Without an intensity calibration nothing is computed on the zeros: every value reads N.A. (not 0 W)
// and the title says why for as long as it lasts, without a box that stops the user at every run; a
// record that cannot be processed for another reason (no scan) is told once for a run of such spectra,
// again after values came back.
TEST_F(IrradWindowTest, WithoutACalibrationEveryValueIsNAAndTheReasonIsSaid) {
  TMainFrm& window = StartWindow();
  Run(window);
  UseParameters(window, {0, 1, 51, 60});
  PlugSpectrumType uncalibrated = IrradianceRecord(F2());
  uncalibrated.IrradCalIntTime = 0;
  PlugSpectrumType noScan = IrradianceRecord(F2());
  noScan.ScanCount = 0;
  // Counts the messages so far that contain the given text. Each comparison adds 0 or 1, so a
  // message counts once however often the text occurs in it.
  const auto told = [&](const char* reason) {
    int n = 0;
    for (const std::string& m : m_Messages->UserMessages()) n += m.find(reason) != std::string::npos;
    return n;
  };
  for (int i = 0; i < 3; ++i) {
    PostAndShow(window, *m_Sims[0], uncalibrated);
    for (int id : {0, 1, 51, 60}) EXPECT_EQ(ResultOf(window, id), "N.A.") << id;
  }
  EXPECT_TRUE(LabelText(window, "DataTitle").contains("(Warning no irradiance calibration!)"));
  EXPECT_EQ(told("no intensity calibration"), 0) << "the title says it";
  // Three unusable records in a row must leave one message: the first is reported and the next two
  // are silent. The values still have to read N.A. each time.
  for (int i = 0; i < 3; ++i) {
    PostAndShow(window, *m_Sims[0], noScan);
    for (int id : {0, 1, 51, 60}) EXPECT_EQ(ResultOf(window, id), "N.A.") << id;
  }
  EXPECT_EQ(told("holds no scan"), 1);
  // A spectrum with values ends the run of unusable ones. The next record without a scan is then
  // reported again, which takes the count from 1 to 2.
  PostAndShow(window, *m_Sims[0], IrradianceRecord(F2()));
  EXPECT_NE(ResultOf(window, 51), "N.A.");
  PostAndShow(window, *m_Sims[0], noScan);
  EXPECT_EQ(told("holds no scan"), 2) << "told again after values";
}

TEST_F(IrradWindowTest, RunningFollowsTheMainProgramAndTheButtons) {
  TMainFrm& window = StartWindow();
  auto* startStop = window.findChild<QPushButton*>("StartStopBtn");
  auto* follow = window.findChild<QCheckBox*>("FollowMain");
  ASSERT_TRUE(startStop && follow);
  EXPECT_FALSE(window.Running());
  EXPECT_FALSE(startStop->isEnabled());
  // The argument is the measuring state of the main program, 1 for started and 0 for stopped.
  // While following, the window starts with it and the button becomes usable.
  window.MeasStatusChanged(1);
  EXPECT_TRUE(window.Running());
  EXPECT_TRUE(startStop->isEnabled());
  EXPECT_EQ(startStop->text(), "Stop");
  EXPECT_FALSE(window.findChild<QPushButton*>("OpenBtn")->isEnabled());
  // Stopping by the button affects this window alone. The main program still measures, so the
  // button stays enabled and offers Start until the state goes to 0.
  startStop->click();
  EXPECT_FALSE(window.Running());
  EXPECT_EQ(startStop->text(), "Start");
  window.MeasStatusChanged(0);
  EXPECT_FALSE(startStop->isEnabled());
  follow->click();  // off
  EXPECT_FALSE(window.FollowMain());
  window.MeasStatusChanged(1);
  EXPECT_FALSE(window.Running()) << "not following";
  // Switching following on during a measurement must start the window at once, without another
  // status call. The window therefore has to remember the state it was told while it was not
  // following.
  follow->click();  // on while measuring
  EXPECT_TRUE(window.Running());
  // A spectrum is taken only while running.
  window.MeasStatusChanged(0);
  // The count is taken before the record is posted. An unchanged count and an idle worker
  // afterwards show that the record was neither displayed nor handed over for calculation.
  const int shown = window.ResultsShown();
  Post(*m_Sims[0], IrradianceRecord(F2()));
  ProcessPending();
  EXPECT_EQ(window.ResultsShown(), shown);
  EXPECT_FALSE(window.Calc().Busy());
}

// ---- values and panels ----------------------------------------------------------------------------------

TEST_F(IrradWindowTest, PanelsShowTheValuesNotAvailableAndNotComputed) {
  TMainFrm& window = StartWindow();
  Run(window);
  UseParameters(window, {0, 1, 24, 51, 60, 66});
  EXPECT_NE(window.FindValuePanel(51), nullptr);
  // Two texts must stay apart: "0" stands for a value for which no spectrum has come yet, "N.A."
  // for one that could not be computed from a spectrum.
  EXPECT_EQ(ResultOf(window, 51), "0") << "not computed yet";
  const PlugSpectrumType f2 = IrradianceRecord(F2());
  PostAndShow(window, *m_Sims[0], f2);
  const TIrradParameters e = Expected(f2, {0, 1, 24, 51, 60, 66});
  for (int id : {0, 1, 24, 51, 60, 66}) {
    // The reference must itself be valid before the texts are compared; otherwise a value that
    // failed in both places could pass.
    ASSERT_EQ(e[size_t(id)].Status, kValid) << id;
    EXPECT_EQ(ResultOf(window, id).toStdString(), FormatValueAdaptive(e[size_t(id)].Value, '.')) << id;
  }
  EXPECT_NEAR(e[24].Value, 64, 1) << "F2's colour quality scale";
  // The range texts: the entry's own range; the emittance for the photometric ones.
  EXPECT_EQ(LabelText(*window.FindValuePanel(51), "RangeLabel"), "Range [nm]:400.00 - 700.00");
  EXPECT_EQ(LabelText(*window.FindValuePanel(60), "RangeLabel"), "");
  // Panels go with their parameter; the chart only with x and y.
  UseParameters(window, {4});
  EXPECT_EQ(window.FindValuePanel(0), nullptr);
  EXPECT_EQ(window.FindValuePanel(51), nullptr);
  EXPECT_NE(window.FindValuePanel(4), nullptr);
  EXPECT_FALSE(window.Chart().isVisibleTo(&window));
  PostAndShow(window, *m_Sims[0], f2);
  // The points in the chart's third series depend on the parameters in use and not on whether the
  // chart is visible. Parameter 4 gives two points although the chart is hidden, and 51 alone
  // gives none.
  EXPECT_EQ(window.Chart().Series3()->count(), 2) << "a colour parameter shows both points";
  UseParameters(window, {51});
  PostAndShow(window, *m_Sims[0], f2);
  EXPECT_EQ(window.Chart().Series3()->count(), 0);
}

TEST_F(IrradWindowTest, TheEmittanceTextOfThePhotometricPanels) {
  TMainFrm& window = StartWindow();
  TIrradSettings s;
  // The settings are changed through the file: load it, change the fields, save it, and let the
  // window read it again. The panels must be rebuilt after that, because their range texts come
  // from the parameters loaded.
  s.Load(window.SettingsForm().SettingsFile(), 350, 900);
  s.InUse[57] = true;
  s.PhotDistance = 2;
  s.PhotGeometry = 3.5;
  ASSERT_TRUE(s.Save(window.SettingsForm().SettingsFile(), 1, window.SelectedSerial()));
  window.LoadParameterSettings();
  window.BuildValuePanels();
  // Both numbers carry three decimals: a distance of 2 reads 2.000 and a geometry of 3.5 reads
  // 3.500.
  EXPECT_EQ(LabelText(*window.FindValuePanel(57), "RangeLabel"), "Dist.[m]:2.000 - Geo [sr]:3.500");
}

TEST_F(IrradWindowTest, ASecondSpectrumWhileOneIsShownIsDropped) {
  TMainFrm& window = StartWindow();
  Run(window);
  const int shown = window.ResultsShown();
  // No events are processed between the two posts, so the result of the first record cannot have
  // been displayed when the second arrives. The ASSERT on Busy makes sure that the test really
  // meets this situation.
  Post(*m_Sims[0], IrradianceRecord(F2()));
  ASSERT_TRUE(window.Calc().Busy());
  Post(*m_Sims[0], IrradianceRecord(Planckian(3000)));
  ASSERT_TRUE(ProcessUntil([&] { return window.ResultsShown() > shown; }));
  // Handles whatever is still queued before counting. Without it, a wrongly accepted second
  // spectrum could appear later and go unnoticed.
  ProcessPending();
  EXPECT_EQ(window.ResultsShown(), shown + 1);
  const TIrradParameters e = Expected(IrradianceRecord(F2()), {0, 1});
  EXPECT_EQ(window.Calc().GetParameter(0).Value, e[0].Value) << "the first, not the second";
}

// ---- the values file --------------------------------------------------------------------------------------

TEST_F(IrradWindowTest, TheValuesFileAsBytesAndItsNumbers) {
  TMainFrm& window = StartWindow();
  Run(window);
  const PlugSpectrumType f2 = IrradianceRecord(F2());
  PostAndShow(window, *m_Sims[0], f2);
  const std::string serial = window.SelectedSerial();
  // The values are saved twice, once by the button and once by calling its handler. The second
  // save must append to the same file, which gives one header and two equal rows.
  window.findChild<QPushButton*>("SaveIrrValuesBtn")->click();
  window.SaveIrrValuesBtnClick();
  const TIrradParameters e = Expected(f2, {0, 1});
  // The date is formatted with the short format of the current locale, so the comparison holds on
  // machines with other regional settings. Date and time come from the fixed clock of the test
  // support, which is why the time can be written out as 09:05:02.
  const std::string date = QLocale().toString(FixedNow().date(), QLocale::ShortFormat).toStdString();
  const std::string header = ValuesHeader(e);
  EXPECT_EQ(header, "           Date;           Time;         SmallX       ;         SmallY       ;\r\n");
  const std::string row = ValuesRow(date, "09:05:02", e, '.');
  EXPECT_EQ(ReadFile(m_Data / ("irr_" + serial + "_0.txt")), header + row + row);
  EXPECT_TRUE(window.MessageWindow().isVisible());
  EXPECT_EQ(window.MessageWindow().MsgText->text(), "Values Saved");

  // Other columns: the next free number.
  UseParameters(window, {0, 1, 51});
  PostAndShow(window, *m_Sims[0], f2);
  window.SaveIrrValuesBtnClick();
  EXPECT_EQ(window.ValuesFileNumber(), 1);
  EXPECT_TRUE(fs::exists(m_Data / ("irr_" + serial + "_1.txt")));
  EXPECT_EQ(ReadFile(m_Data / ("irr_" + serial + "_0.txt")), header + row + row);

  // OK in the settings dialog moves on to the next free number.
  window.MeasStatusChanged(0);
  // The answer is prepared before the dialog is opened, because SettingsButtonClick does not
  // return until the modal dialog has closed.
  AnswerNextModal<Tirradsettingsform>([](Tirradsettingsform* d) { d->findChild<QPushButton*>("okBtn")->click(); });
  window.SettingsButtonClick();
  // Files 0 and 1 exist, so the next free number is 2, even though the dialog was confirmed
  // without a change to the columns.
  EXPECT_EQ(window.ValuesFileNumber(), 2);
}

TEST_F(IrradWindowTest, AValuesFileThatCannotBeWrittenIsSaidAndTheWorkerGoesOn) {
  TMainFrm& window = StartWindow();
  // The folder "missing" does not exist, so the file cannot be created there.
  window.SettingsForm().SetOutputFile(QString::fromStdString((m_Data / "missing" / "v.txt").string()));
  window.SaveIrrValuesBtnClick();
  ASSERT_EQ(m_Messages->UserMessages().size(), 1u);
  EXPECT_NE(m_Messages->UserMessages()[0].find("could not be written"), std::string::npos);
  // The failed save must not leave the worker held, or no later spectrum would be computed.
  EXPECT_FALSE(window.Calc().Held());
}

// ---- spectrum files ----------------------------------------------------------------------------------------

TEST_F(IrradWindowTest, SavingKeepsIrr8AndAddsItToOtherNames) {
  TMainFrm& window = StartWindow();
  Run(window);
  SendOptions([](OptionsRecordType& o) { o.SuppressSaveComments = true; });
  PostAndShow(window, *m_Sims[0], IrradianceRecord(F2()));
  EXPECT_TRUE(window.findChild<QPushButton*>("SaveBtn")->isEnabled());
  QString title;
  for (const char* name : {"kept.irr8", "other.txt"}) {
    // The replacement dialog captures the name by value and the title by reference, so each round
    // returns its own file while the title can be checked after the loop.
    IrradDialogs().FileDialog = [&, name](QWidget*, const TFileDialogRequest& r) {
      title = r.Title;
      return QStringList{QString::fromStdString((m_Data / name).string())};
    };
    window.SaveBtnClick();
  }
  EXPECT_EQ(title, "Save all visible channels for " + window.windowTitle());
  int count = 0;
  EXPECT_TRUE(TSpectrumFileIO::ReadFileHeader((m_Data / "kept.irr8").string(), count));
  EXPECT_EQ(count, 1);
  // The extension is added to the whole name and does not replace another one: other.txt becomes
  // other.txt.IRR8. The name kept.irr8 already has it in lower case and stays as it is.
  EXPECT_TRUE(fs::exists(m_Data / "other.txt.IRR8"));
  EXPECT_FALSE(fs::exists(m_Data / "other.txt"));
  EXPECT_TRUE(m_Messages->UserMessages().empty());
}

// A name typed without the extension, with the file it would be saved as there already: the question
// names that file, and No leaves it byte for byte.
TEST_F(IrradWindowTest, SavingOverAnExistingFileAsksAboutTheFileWritten) {
  TMainFrm& window = StartWindow();
  Run(window);
  SendOptions([](OptionsRecordType& o) { o.SuppressSaveComments = true; });
  PostAndShow(window, *m_Sims[0], IrradianceRecord(F2()));
  const fs::path there = m_Data / "lamp.IRR8";
  { std::ofstream(there, std::ios::binary) << "kept\r\n"; }
  int dialogs = 0;
  IrradDialogs().FileDialog = [&](QWidget*, const TFileDialogRequest&) {
    // The first call returns the name without its extension. Any later call returns an empty list,
    // as a cancelled dialog does, so the save ends if it asks for a name again after the answer
    // No.
    return ++dialogs == 1 ? QStringList{QString::fromStdString((m_Data / "lamp").string())} : QStringList{};
  };
  lumetra8::test::TAnswerEveryBox questions([](QMessageBox*) { return QMessageBox::No; });
  window.findChild<QPushButton*>("SaveBtn")->click();
  // Comparing the whole list also checks the number of questions: exactly one, and it names the
  // file with the extension that is added.
  EXPECT_EQ(questions.Texts, std::vector<std::string>{"lamp.IRR8 already exists.\nDo you want to replace it?"});
  EXPECT_EQ(ReadFile(there), "kept\r\n");
}

TEST_F(IrradWindowTest, AutomaticNamesNeverOverwriteTheLastNumber) {
  TMainFrm& window = StartWindow();
  Run(window);
  window.setWindowTitle("Lamp");
  SendOptions([](OptionsRecordType& o) {
    o.SuppressSaveComments = true;
    o.AutoIncrementFilename = true;
    // All parts of the automatic name are cleared before the caption is switched on, so the name
    // consists of the window title, a number of four digits and the extension: Lamp0001.Irr8.
    o.AutoNameOptions = {};
    o.AutoNameOptions.UseCaption = 1;
  });
  PostAndShow(window, *m_Sims[0], IrradianceRecord(F2()));
  window.SaveBtnClick();
  EXPECT_TRUE(fs::exists(m_Data / "Lamp0001.Irr8"));
  fs::path full = m_Data / "full";
  fs::create_directories(full);
  // Takes every number from 1 to 9999, so that the new folder has no free name left. Each file
  // holds one byte, which shows later whether it was overwritten.
  for (int q = 1; q <= 9999; ++q) {
    char name[32];
    std::snprintf(name, sizeof name, "Lamp%4.4d.Irr8", q);
    WriteFile(full / name, "x");
  }
  // From here on automatic names go to the full folder. The save must then fail with a message,
  // leave Lamp9999.Irr8 as it is and not go on to a number of five digits.
  Host("Irradiance").SetDefaultPath(QString::fromStdString(full.string() + "/"));
  window.SaveBtnClick();
  ASSERT_EQ(m_Messages->UserMessages().size(), 1u);
  EXPECT_NE(m_Messages->UserMessages()[0].find("9999"), std::string::npos);
  EXPECT_EQ(ReadFile(full / "Lamp9999.Irr8"), "x");
  EXPECT_FALSE(fs::exists(full / "Lamp10000.Irr8"));
}

TEST_F(IrradWindowTest, OpeningAFileComputesItOnceAndStopsFollowing) {
  TMainFrm& window = StartWindow();
  Run(window);
  SendOptions([](OptionsRecordType& o) { o.SuppressSaveComments = true; });
  PlugSpectrumType planck = IrradianceRecord(Planckian(3000));
  PostAndShow(window, *m_Sims[0], planck);
  IrradDialogs().FileDialog = [&](QWidget*, const TFileDialogRequest&) {
    return QStringList{QString::fromStdString((m_Data / "lamp.Irr8").string())};
  };
  window.SaveBtnClick();
  // The window is stopped before a file is opened; the Open button is disabled while it runs.
  window.MeasStatusChanged(0);
  IrradDialogs().FileDialog = [&](QWidget*, const TFileDialogRequest&) {
    return QStringList{QString::fromStdString((m_Data / "lamp.Irr8").string())};
  };
  // The count is taken before opening, so that the wait below ends with the result of the file and
  // not with that of the spectrum posted earlier.
  const int shown = window.ResultsShown();
  window.OpenBtnClick();
  ASSERT_TRUE(ProcessUntil([&] { return window.ResultsShown() > shown; }));
  EXPECT_FALSE(window.FollowMain());
  EXPECT_FALSE(window.findChild<QCheckBox*>("FollowMain")->isChecked());
  EXPECT_TRUE(LabelText(window, "DataTitle").contains("Loaded file:"));
  const TIrradParameters e = Expected(planck, {0, 1});
  // A small tolerance is allowed here because the spectrum has been through a file. The test of
  // the dropped spectrum compares the value exactly.
  EXPECT_NEAR(window.Calc().GetParameter(0).Value, e[0].Value, 1e-6);
  EXPECT_NEAR(window.Calc().GetParameter(1).Value, e[1].Value, 1e-6);
  // Following stays off: the main program's Start runs nothing.
  window.MeasStatusChanged(1);
  EXPECT_FALSE(window.Running());
}

// ---- sessions -------------------------------------------------------------------------------------------------

TEST_F(IrradWindowTest, ASessionRestoresChannelFollowingAndOutputAndKeepsTheSettingsBesideIt) {
  TMainFrm& window = StartWindow({"IRRA", "IRRB"});
  // Every setting is moved away from its default before the session is written: the second device,
  // parameter 51 in place of x and y, following off and an output file of its own. A restart that
  // merely came up with the defaults would fail the checks.
  ChannelMenu(window)->actions()[1]->trigger();
  const std::string serial = window.SelectedSerial();
  UseParameters(window, {51});
  window.findChild<QCheckBox*>("FollowMain")->click();
  const QString output = QString::fromStdString((m_Data / "mine.txt").string());
  window.SettingsForm().SetOutputFile(output);
  // The subfolder has to exist before the session file is written into it.
  fs::create_directories(Settings() / "sessions");
  const fs::path session = SessionFile("sessions/Run.ses.xml");
  // The restart replaces the window, so the checks below use the new pointer and the serial and
  // output name copied before it, not the old reference.
  TMainFrm* again = Restart(session);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->SelectedSerial(), serial);
  EXPECT_FALSE(again->FollowMain());
  EXPECT_FALSE(again->findChild<QCheckBox*>("FollowMain")->isChecked());
  EXPECT_EQ(again->SettingsForm().OutputFile(), output);
  EXPECT_NE(again->FindValuePanel(51), nullptr) << "the settings survive the restart";
  EXPECT_EQ(again->FindValuePanel(0), nullptr);
  EXPECT_TRUE(fs::exists(Settings() / "sessions" / ("ID_" + serial + ".ini")));
}

TEST_F(IrradWindowTest, SessionNamesCompareWithoutCaseAndAnAbsentDeviceSelectsNothing) {
  TMainFrm& window = StartWindow({"IRRA", "IRRB"});
  const fs::path session = SessionFile();
  const TSessionLocation location = Plugins(session);
  // Edits the stored session directly: it sets the device name, removes the output file key and
  // writes it again only on request. This way the same file serves both a session without the key
  // and one with it.
  const auto write = [&](const std::string& name, bool output) {
    TXMLLib xml;
    xml.Open(session);
    xml.SelectSection(location.Root);
    xml.WriteString("plugins\\Irradiance\\device_id", name);
    xml.DeleteValue("plugins\\Irradiance\\OutputFile");
    if (output) xml.WriteString("plugins\\Irradiance\\OutputFile", "");
    ASSERT_TRUE(xml.Save());
  };
  const std::string second = Host("Irradiance").Devices()->GetItem(1)->FriendlyName();
  // The name of the second device is stored in capitals while the first device is still selected.
  // The second entry can become ticked only if the comparison ignores case.
  write(QString::fromStdString(second).toUpper().toStdString(), false);
  const QString output = window.SettingsForm().OutputFile();
  window.LoadSession(location);
  EXPECT_TRUE(ChannelMenu(window)->actions()[1]->isChecked());
  EXPECT_EQ(window.SettingsForm().OutputFile(), output) << "no key keeps the output file";
  // No device has this name. The selection made by the previous load must stay, and so must the
  // output file.
  write("Gone", true);
  window.LoadSession(location);
  EXPECT_TRUE(ChannelMenu(window)->actions()[1]->isChecked()) << "nothing selected from an absent name";
  EXPECT_EQ(window.SettingsForm().OutputFile(), output);
}

TEST_F(IrradWindowTest, TheCaptionsSettingsAreCopiedAndNamesShowAsText) {
  m_Sims.push_back(&AddSim("IRRA"));
  MakeManagerWithData();
  // The file is named after the caption and written before the window starts with that caption. It
  // switches parameter 51 on and x and y off, the reverse of the defaults, so the panels show
  // whether it was used.
  WriteFile(m_Data / "Lamp.ini", "[Irradiance]\nin use=1\n[SmallX]\nin use=0\n[SmallY]\nin use=0\n");
  ASSERT_GT(Start("Irradiance", "Lamp"), 0);
  TMainFrm& window = *Window(0);
  EXPECT_EQ(window.windowTitle(), "Lamp");
  EXPECT_FALSE(fs::exists(window.SettingsForm().SettingsFile())) << "reading creates no file";
  ChannelMenu(window)->actions()[0]->trigger();
  EXPECT_NE(window.FindValuePanel(51), nullptr);
  EXPECT_EQ(window.FindValuePanel(0), nullptr);
  // The device's own settings file now begins like the caption's file. The 26 characters are the
  // section line (13 with its line end), "in use=1" (9 with its line end) and the first 4 of the
  // next section.
  EXPECT_EQ(ReadFile(window.SettingsForm().SettingsFile()).substr(0, 26), "[Irradiance]\nin use=1\n[Sma");
  // A friendly name with markup is shown as it is.
  OspIdentityType identity = lumetra8::test::MakeIdentity("IRRA");
  std::snprintf(identity.m_UserFriendlyName, sizeof identity.m_UserFriendlyName, "<b>bold</b>");
  Host("Irradiance").Devices()->SetIdentity(IdOf(*m_Sims[0]), identity);
  // Running again makes the title pick up the new identity. The brackets must arrive escaped,
  // since the label would otherwise show the name in bold instead of its characters.
  Run(window);
  EXPECT_TRUE(LabelText(window, "DataTitle").contains("&lt;b&gt;bold&lt;/b&gt;"));
}

// ---- the settings dialog ---------------------------------------------------------------------------------------

TEST_F(IrradWindowTest, TheDialogEditsTheFileAndWarnsOfTheColourRange) {
  TMainFrm& window = StartWindow();
  Post(*m_Sims[0], IrradianceRecord(F2()));  // 300..1017 nm: no warning for 380..780
  AnswerNextModal<Tirradsettingsform>([](Tirradsettingsform* d) {
    EXPECT_TRUE(d->windowTitle().startsWith("Irradiance settings for device"));
    d->findChild<QCheckBox*>("chk51")->setChecked(true);
    d->findChild<QCheckBox*>("chk0")->setChecked(false);
    d->findChild<QCheckBox*>("chk9")->setChecked(true);
    EXPECT_TRUE(d->findChild<QGroupBox*>("SelectRenderingIndex")->isEnabled());
    // Item 9 of the rendering group turns up as panel 18, not as panel 9. Panel 10 belongs to an
    // item left unticked and must stay away.
    d->findChild<QCheckBox*>("RenderingItem9")->setChecked(true);
    d->findChild<QDoubleSpinBox*>("sefrom51")->setValue(450);
    d->findChild<QDoubleSpinBox*>("seto51")->setValue(650);
    EXPECT_FALSE(d->findChild<QCheckBox*>("chk65")->isVisibleTo(d));
    d->findChild<QPushButton*>("okBtn")->click();
  });
  window.SettingsButtonClick();
  EXPECT_TRUE(Services().Questions.empty());
  EXPECT_EQ(window.FindValuePanel(0), nullptr);
  EXPECT_NE(window.FindValuePanel(18), nullptr) << "CRI R9";
  EXPECT_EQ(window.FindValuePanel(10), nullptr);
  EXPECT_EQ(window.Calc().GetParameter(51).From, 450);
  EXPECT_EQ(window.Calc().GetParameter(51).To, 650);
  EXPECT_FALSE(window.Chart().isVisibleTo(&window));

  TRecordShape narrow;
  // The record now starts at 400 nm and no longer covers 380 to 780 nm, so confirming the dialog
  // must raise the question exactly once.
  narrow.FirstWavelength = 400;
  Post(*m_Sims[0], IrradianceRecord(F2(), narrow));
  AnswerNextModal<Tirradsettingsform>([](Tirradsettingsform* d) { d->findChild<QPushButton*>("okBtn")->click(); });
  window.SettingsButtonClick();
  ASSERT_EQ(Services().Questions.size(), 1u);
  EXPECT_EQ(Services().Questions[0].Text, "This wavelength range is not optimal for color measurements");
  EXPECT_NE(window.FindValuePanel(18), nullptr) << "saved all the same";
}

// Every wavelength range the file keeps, typed key by key on its page: an end below its start keeps the
// dialog open with a message naming both fields and leaves the file as it was; equal ends are a band of
// one wavelength and kept; a range in order is kept and shown as typed when the dialog opens again.
TEST_F(IrradWindowTest, ARangeEndingBelowItsStartIsRefusedAndTheFileKept) {
  TMainFrm& window = StartWindow();
  Post(*m_Sims[0], IrradianceRecord(F2()));  // 300..1017 nm
  const fs::path file = window.SettingsForm().SettingsFile();
  const struct {
    const char* Check;
    int Page;
    const char *From, *To;
    std::string What;  // the range as the message names it; empty: the parameter's caption
  } cases[] = {{"chk51", 1, "sefrom51", "seto51", ""}, {"chk62", 3, "PeakFrom", "PeakTo", "Peak Measurement"}};
  // Enters a number as a user would. Selecting the old text first makes the keys replace it
  // instead of adding to it, and key events go through the spin box's own input handling, which
  // setValue would pass by.
  const auto type = [](QWidget* dialog, const char* name, const QString& text) {
    auto* field = dialog->findChild<QDoubleSpinBox*>(name);
    ASSERT_NE(field, nullptr) << name;
    field->setFocus();
    field->selectAll();
    QTest::keyClicks(field, text);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.From);
    // The parameter in use, its file written.
    AnswerNextModal<Tirradsettingsform>([&](Tirradsettingsform* d) {
      // The first visit puts the parameter in use and confirms, so the settings file exists. Its
      // content is then kept as the reference for the refused range.
      d->findChild<QCheckBox*>(c.Check)->setChecked(true);
      d->findChild<QPushButton*>("okBtn")->click();
    });
    window.SettingsButtonClick();
    const std::string kept = ReadFile(file);
    // The number of messages so far is the starting point for this case, since the messages of the
    // earlier case are still in the list.
    const size_t told = m_Messages->UserMessages().size();
    std::string what = c.What;
    AnswerNextModal<Tirradsettingsform>([&](Tirradsettingsform* d) {
      // The caption can be read only while the dialog exists. It is stored in a variable outside
      // the callback, because the expected message is put together after the dialog has closed.
      if (what.empty()) what = d->findChild<QCheckBox*>(c.Check)->text().toStdString();
      // The page has to be in front before typing, as a field on a hidden page does not get the
      // keyboard focus.
      d->findChild<QTabWidget*>("Pages")->setCurrentIndex(c.Page);
      type(d, c.From, "400.5");
      type(d, c.To, "12.7");
      d->findChild<QPushButton*>("okBtn")->click();
      EXPECT_TRUE(d->isVisible()) << "OK closed the dialog";
      // OK was refused, so the dialog is still open. Cancel ends its modal loop; without it
      // SettingsButtonClick would not return.
      d->findChild<QPushButton*>("cancelBtn")->click();
    });
    window.SettingsButtonClick();
    ASSERT_EQ(m_Messages->UserMessages().size(), told + 1);
    EXPECT_EQ(m_Messages->UserMessages().back(),
              what + ": \"To [nm]\" (12.7) must not lie below \"From [nm]\" (400.5).");
    EXPECT_EQ(ReadFile(file), kept) << "the settings file changed";
    // The first pair tests the limit: 500 is not below 500, so a band of one wavelength is
    // accepted. The second is an ordinary range with decimals. The message count must stay at told
    // + 1 for both.
    for (const auto& [from, to] : {std::pair{"500", "500"}, std::pair{"450.5", "650.5"}}) {
      AnswerNextModal<Tirradsettingsform>([&](Tirradsettingsform* d) {
        d->findChild<QTabWidget*>("Pages")->setCurrentIndex(c.Page);
        type(d, c.From, from);
        type(d, c.To, to);
        d->findChild<QPushButton*>("okBtn")->click();
        EXPECT_FALSE(d->isVisible()) << from << " to " << to << " was refused";
      });
      window.SettingsButtonClick();
      EXPECT_EQ(m_Messages->UserMessages().size(), told + 1);
      // The dialog is opened again and read, which shows that the numbers were really stored, and
      // then cancelled so that this look changes nothing.
      AnswerNextModal<Tirradsettingsform>([&](Tirradsettingsform* d) {
        EXPECT_EQ(d->findChild<QDoubleSpinBox*>(c.From)->value(), QString(from).toDouble());
        EXPECT_EQ(d->findChild<QDoubleSpinBox*>(c.To)->value(), QString(to).toDouble());
        d->findChild<QPushButton*>("cancelBtn")->click();
      });
      window.SettingsButtonClick();
    }
  }
}

TEST_F(IrradWindowTest, ClosingDuringTheDialogAndDuringACalculation) {
  TMainFrm& window = StartWindow();
  Run(window);
  // Closing may delete the window, after which the reference must not be used. The QPointer
  // becomes null by itself when that happens, so the check accepts both a deleted and a hidden
  // window.
  QPointer<TMainFrm> alive(&window);
  // All forms are closed from inside the dialog's modal loop, while SettingsButtonClick of the
  // same window is still waiting further up the call stack.
  AnswerNextModal<Tirradsettingsform>([&](Tirradsettingsform*) { m_Manager->CloseAllForms(); });
  window.SettingsButtonClick();
  ProcessPending();
  EXPECT_TRUE(alive.isNull() || !alive->isVisible());

  ASSERT_GT(Start("Irradiance"), 0);
  TMainFrm& second = *Window(0);
  Run(second);
  Post(*m_Sims[0], IrradianceRecord(F2()));
  // No events run between posting and closing, so the window goes away while its calculation is
  // not yet displayed. A result delivered afterwards must not reach the closed window.
  second.close();  // while the worker computes or its display is queued
  ProcessPending();
  EXPECT_EQ(Window(0), nullptr);
}

// ---- the picture ----------------------------------------------------------------------------------------------

TEST_F(IrradWindowTest, ThePictureShowsTheLocusTheDiagramAndTheMeasuredPoint) {
  TMainFrm& window = StartWindow();
  // Taken out of its parent, the window becomes a top-level one and keeps the size set below,
  // instead of the size a parent's layout would give it.
  window.setParent(nullptr);
  window.resize(1200, 760);
  window.show();
  Run(window);
  const PlugSpectrumType f2 = IrradianceRecord(F2());
  PostAndShow(window, *m_Sims[0], f2);
  const QImage image = Picture(window);
  EXPECT_TRUE(KeepPicture(image, "IRRADIANCE_PICTURE_DIR", "irradiance.png", m_Data));
  EXPECT_TRUE(TextFaults(window, image).empty()) << ::testing::PrintToString(TextFaults(window, image));
  EXPECT_TRUE(OutsideWindow(window).empty()) << ::testing::PrintToString(OutsideWindow(window));

  TColorimetryChart& chart = window.Chart();
  // Converts a point in chart values to a pixel of the window's picture, step by step: value to
  // chart position, to scene, to the view's viewport, to the window.
  const auto at = [&](double x, double y) {
    const QPointF scene = chart.chart()->mapToScene(chart.chart()->mapToPosition(QPointF(x, y)));
    return chart.viewport()->mapTo(&window, chart.mapFromScene(scene));
  };
  // True if any pixel in the square around p has a grey value below 80. Radius 1 looks at 3 by 3
  // pixels and radius 2 at 5 by 5, which allows for rounding in the conversion. The whole square
  // must lie inside the picture, as the coordinates are not checked.
  const auto darkNear = [&](QPoint p, int radius) {
    for (int dy = -radius; dy <= radius; ++dy)
      for (int dx = -radius; dx <= radius; ++dx)
        if (qGray(image.pixel(p + QPoint(dx, dy))) < 80) return true;
    return false;
  };
  for (int nm : {380, 520, 600}) {
    const auto c = ChromaticityOf(0, nm);
    ASSERT_TRUE(c);
    EXPECT_TRUE(darkNear(at(c->x, c->y), 1)) << nm << " nm";
  }
  const TIrradParameters e = Expected(f2, {0, 1});
  EXPECT_TRUE(darkNear(at(e[0].Value, e[1].Value), 2)) << "F2's point";
  // Grid lines cross the chosen points (multiples of 0.1): the diagram is looked at 3 pixels beside them.
  const auto diagram = [&](double x, double y) { return image.pixel(at(x, y) + QPoint(3, 3)); };
  const QRgb red = diagram(0.70, 0.29);
  // The colours are tested by a lead of more than 60 over the other two channels and not by exact
  // values, so small changes in the shading do not break the test.
  EXPECT_GT(qRed(red), qGreen(red) + 60) << QColor(red).name().toStdString();
  EXPECT_GT(qRed(red), qBlue(red) + 60);
  const QRgb green = diagram(0.20, 0.70);
  EXPECT_GT(qGreen(green), qRed(green) + 60) << QColor(green).name().toStdString();
  EXPECT_GT(qGreen(green), qBlue(green) + 60);
  // Here x + y is 1.4. Real colours have x + y of at most 1, so this point lies outside the
  // diagram and must show the plain background.
  EXPECT_EQ(QColor(diagram(0.70, 0.70)), QColor(Qt::white));
  window.hide();
}

TEST_F(IrradWindowTest, ZoomKeepsATenthAndARightClickUndoesIt) {
  TMainFrm& window = StartWindow();
  TColorimetryChart& chart = window.Chart();
  // The x range is 0.02 wide, below the smallest zoom of 0.1, so its end must move to 0.30 + 0.10
  // = 0.40. The y range is 0.15 wide and stays as it is.
  chart.AxisX()->setRange(0.30, 0.32);
  chart.AxisY()->setRange(0.30, 0.45);
  chart.ColorimetryChartZoom();
  EXPECT_DOUBLE_EQ(chart.AxisX()->max(), 0.40);
  EXPECT_DOUBLE_EQ(chart.AxisY()->max(), 0.45);
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(10, 10), QPointF(10, 10), Qt::RightButton, Qt::NoButton,
                      Qt::NoModifier);
  // The release event goes straight to the viewport, where the chart receives its mouse input. It
  // must bring back the full ranges, 0 to 0.8 for x and up to 0.9 for y.
  QApplication::sendEvent(chart.viewport(), &release);
  EXPECT_EQ(chart.AxisX()->min(), 0);
  EXPECT_DOUBLE_EQ(chart.AxisX()->max(), 0.8);
  EXPECT_DOUBLE_EQ(chart.AxisY()->max(), 0.9);
  ASSERT_GT(chart.Series1()->count(), 100);
  EXPECT_EQ(chart.Wavelengths1().front(), 504);
  EXPECT_EQ(chart.Wavelengths2().back(), 688);
}

// Without colord-data (run by test_irradiance_window_without_tables, the tables' folder pointed at one
// that does not exist): the window says once, in a message and the debug log, which file of which
// package is missing, and the values that need the tables read N.A. while the others are computed.
TEST_F(IrradWindowTest, MissingTablesAreSaidOnceAndTheirValuesReadNotAvailable) {
  // In an ordinary run the variable is not set and the tables may well be present, so the test is
  // skipped instead of failing.
  if (std::getenv(cie::kDataFolderVariable) == nullptr)
    GTEST_SKIP() << "run with " << cie::kDataFolderVariable << " pointing at a missing folder";
  // The log is switched on before the first window opens, since the missing file is reported while
  // windows are being started and must be caught in the log.
  SetDebugLogEnabled(true);
  TMainFrm& window = StartWindow();
  ProcessPending();
  ASSERT_GT(Start("Irradiance"), 0) << "a second window";
  ProcessPending();
  // Counts the messages that name both the file and the package. Two windows have been started by
  // now, so a report made per window would give 2.
  int said = 0;
  for (const std::string& m : m_Messages->UserMessages())
    if (m.find("CIE1931-2deg-XYZ.cmf") != std::string::npos && m.find("colord-data") != std::string::npos) ++said;
  EXPECT_EQ(said, 1) << "once for both windows";
  const std::string log = lumetra8::test::ReadBytes(DebugLogPath());
  EXPECT_NE(log.find("CIE1931-2deg-XYZ.cmf: cannot be opened (the CIE tables come from the package colord-data)"),
            std::string::npos);
  SetDebugLogEnabled(false);
  Run(window);
  UseParameters(window, {0, 24, 51, 60});
  PostAndShow(window, *m_Sims[0], IrradianceRecord(Planckian(3000)));
  // 0, 24 and 60 depend on the CIE tables, while 51 does not. One spectrum therefore has to give
  // both results, and the missing tables must not stop the whole calculation.
  for (int id : {0, 24, 60}) EXPECT_EQ(ResultOf(window, id), "N.A.") << id;
  EXPECT_NE(ResultOf(window, 51), "N.A.") << "the irradiance needs no table";
}

}  // namespace
}  // namespace lumetra8::irradiance::test
