// The chemometry window in the program's host, offscreen: registration and images, channels and the
// published result, evaluation, the pixel windows across devices and sessions, recording, print and
// copy, the picture, closing during the settings dialog and a restart.
#include <gtest/gtest.h>

#include <QAction>
#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QClipboard>
#include <QFile>
#include <QLineEdit>
#include <QLineSeries>
#include <QMenu>
#include <QPixmap>
#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTableWidget>
#include <QTimeEdit>
#include <QToolButton>
#include <QValueAxis>

#include <functional>
#include <regex>
#include <utility>

#include "ChemoGuiTestSupport.h"
#include "GuiTestSupport.h"
#include "PictureTestSupport.h"
#include "host/BuiltInApplications.h"
#include "host/PlugInInfo.h"

namespace lumetra8::chemometry::test {
namespace {

using lumetra8::test::AnswerNextModal;
using lumetra8::test::KeepPicture;
using lumetra8::test::OutsideWindow;
using lumetra8::test::Picture;
using lumetra8::test::TextFaults;

// Drives the window inside the host with simulated devices: a posted spectrum is turned into an
// absorbance over a pixel window, then by the calibration into a concentration, which is shown,
// published and, while recording, added to the chart. Most tests follow that path with UseTest(),
// Post() and PublishedValue(), then change the device, session or settings and post again, since
// the window evaluates only when a spectrum arrives. Dialogs block their caller, so their answers
// are set up before the call that opens them. The last tests save the window's state, restart the
// host and expect the same values from the same spectra.
QMenu* ChannelMenu(TChemoMetric& window) { return window.findChild<QMenu*>("SelectChannelMenu"); }

// ---- Registration -----------------------------------------------------------------------------------

TEST_F(ChemoWindowTest, TheApplicationIsBuiltInWithItsImagesAndEntries) {
  const auto app = FindBuiltInApplication("Chemometry");
  ASSERT_TRUE(app);
  EXPECT_FALSE(app->Core);
  EXPECT_EQ(app->ImageName, "CHEMOMETRY");
  const LumetraSlotTable& t = app->Slots;
  EXPECT_EQ(t.OSP_PlugIn(), LUMETRA_APP_TAB_WITH_BUTTON);
  EXPECT_EQ(std::u16string(t.OSP_GetName()), u"Chemometry");
  EXPECT_EQ(t.OSP_GetVersion(), 0x10000);
  // The entries have different function types, so they are cast to one pointer type to be checked
  // in a single loop.
  for (const void* entry :
       {(const void*)t.OSP_SaveSession, (const void*)t.OSP_LoadSession, (const void*)t.OSP_SetExperimentName,
        (const void*)t.OSP_SetDeviceParam, (const void*)t.OSP_SetStorageCallback, (const void*)t.OSP_SetRemoveCallback,
        (const void*)t.OSP_SetUpdateCallback, (const void*)t.OSP_StartForm})
    EXPECT_NE(entry, nullptr);
  // The one slot that has to stay empty, in contrast to the entries above.
  EXPECT_EQ(t.OSP_SetGetResultCallback, nullptr);
  EXPECT_FALSE(QPixmap(":/applications/CHEMOMETRY.png").isNull());
  // The numbered images run from 0 to 6, seven in all; the index is printed so that a missing one
  // can be named.
  for (int i = 0; i <= 6; ++i) EXPECT_FALSE(QPixmap(QString(":/applications/CHEMOMETRY_C%1.png").arg(i)).isNull()) << i;

  // The first half looks at the built-in entry itself, this half at what the host's manager makes
  // of it.
  MakeManager();
  TPlugInInfo* installed = m_Manager->FindByFileName("Chemometry");
  ASSERT_NE(installed, nullptr);
  EXPECT_TRUE(installed->Installed());
  EXPECT_FALSE(installed->Bitmap().isNull());
}

TEST_F(ChemoWindowTest, TheDefaultInstallationFileInstallsTheApplication) {
  // Reads the file as plain text, so the section and the entry are looked for separately and their
  // order is not checked.
  const std::string text = lumetra8::test::ReadFile(fs::path(LUMETRA_SHARE_DIR) / "ospapp.ini");
  EXPECT_NE(text.find("[InstalledPlugIn]"), std::string::npos);
  EXPECT_NE(text.find("Chemometry=Installed"), std::string::npos);
}

// ---- Channels and the published result --------------------------------------------------------------

TEST_F(ChemoWindowTest, TheFirstDeviceIsSelectedAndItsResultPublished) {
  TChemoMetric& window = StartWindow({"CHEMA", "CHEMB"});
  EXPECT_EQ(window.SelectedSerial(), "CHEMA");
  QMenu* menu = ChannelMenu(window);
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(menu->actions().size(), 2);
  EXPECT_TRUE(menu->actions()[0]->isChecked());
  EXPECT_FALSE(menu->actions()[1]->isChecked());
  const std::vector<TResultRecord> published = Published();
  // Two devices are connected, but only the selected one has a result.
  ASSERT_EQ(published.size(), 1u);
  EXPECT_STREQ(published[0].m_ApplicationName, "Chemometry");
  EXPECT_EQ(published[0].m_ResultType, LUMETRA_RESULT_CHEMO);
  EXPECT_EQ(published[0].m_FormInstance, 0);  // the instance number, not the form id
  EXPECT_EQ(published[0].m_Key, 0);
  EXPECT_EQ(QString(published[0].m_Label), window.windowTitle());
  EXPECT_STREQ(published[0].m_Unit, "CHEMA");
  EXPECT_TRUE(LabelText(window, "DataTitle").contains("Live data from:"));
}

TEST_F(ChemoWindowTest, TheSameChannelAgainPublishesNothingNewAnotherOneMovesTheResult) {
  TChemoMetric& window = StartWindow({"CHEMA", "CHEMB012345"});
  // Counting starts after the window is up, so the record added at the start is not among the
  // counts below.
  CountPublishing();
  ChannelMenu(window)->actions()[0]->trigger();
  EXPECT_EQ(PublishCalls().Added, 0);
  EXPECT_EQ(PublishCalls().Removed, 0);
  // The record carries the device's serial, so a change of channel takes the old record away and
  // adds a new one instead of updating it.
  ChannelMenu(window)->actions()[1]->trigger();
  EXPECT_EQ(PublishCalls().Removed, 1);
  EXPECT_EQ(PublishCalls().Added, 1);
  EXPECT_EQ(window.SelectedSerial(), SerialOf(*m_Sims[1]));
  EXPECT_FALSE(ChannelMenu(window)->actions()[0]->isChecked());
  EXPECT_TRUE(ChannelMenu(window)->actions()[1]->isChecked());
  const std::vector<TResultRecord> published = Published();
  ASSERT_EQ(published.size(), 1u);
  // The serial as the unit, cut to the unit's nine characters.
  EXPECT_EQ(std::string(published[0].m_Unit), SerialOf(*m_Sims[1]).substr(0, 9));
}

TEST_F(ChemoWindowTest, ARememberedDeviceMissingFromTheListIsFollowedAgainOnlyWhenItReturns) {
  TChemoMetric& window = StartWindow({"CHEMA", "CHEMB"});
  TDevices& devices = *Host("Chemometry").Devices();
  // The identities are copied before the list is changed, since they are needed again to bring the
  // devices back.
  const TDeviceListEntry a = devices.FindById(IdOf(*m_Sims[0]))->Identity();
  const TDeviceListEntry b = devices.FindById(IdOf(*m_Sims[1]))->Identity();
  // The list now holds the second device alone, as if the selected one had been unplugged.
  devices.SetDeviceList(1, &b);
  window.UpdateDeviceList();
  // Not replaced by the other device, and no longer published as if it were measuring.
  EXPECT_EQ(window.SelectedSerial(), "CHEMA");
  ASSERT_EQ(ChannelMenu(window)->actions().size(), 1);
  // The one remaining device is offered but not ticked: the user has to choose it, or the
  // remembered one has to return.
  EXPECT_FALSE(ChannelMenu(window)->actions()[0]->isChecked());
  EXPECT_TRUE(Published().empty());

  const TDeviceListEntry both[] = {a, b};
  devices.SetDeviceList(2, both);
  window.UpdateDeviceList();
  ASSERT_EQ(ChannelMenu(window)->actions().size(), 2);
  // Looked up by serial and then compared by id, because the serial is what the window remembers
  // and the id is what the menu items carry.
  const TDevicePtr back = devices.FindBySerial("CHEMA");
  ASSERT_TRUE(back);
  for (QAction* item : ChannelMenu(window)->actions())
    EXPECT_EQ(item->isChecked(), item->data().toInt() == back->Id()) << item->text().toStdString();
  const std::vector<TResultRecord> published = Published();
  ASSERT_EQ(published.size(), 1u);
  EXPECT_STREQ(published[0].m_Unit, "CHEMA");
}

TEST_F(ChemoWindowTest, TheStoreHoldsConcentrationAndAbsorbance) {
  TChemoMetric& window = StartWindow();
  // Intercept 1.5 and slope 10, so an absorbance of 0.5 gives 1.5 + 10 * 0.5 = 6.5. Several tests
  // below use these same numbers.
  UseTest(window, TestNamed("Glucose"), 1.5, 10);
  Post(*m_Sims[0], MakeUniformSpectrum(1024, 0.5));
  EXPECT_NEAR(window.Absorbance(), 0.5, 1e-12);
  EXPECT_NEAR(window.Concentration().value(), 6.5, 1e-6);
  EXPECT_TRUE(LabelText(window, "ResultLbl").contains(">6.50<"));
  EXPECT_TRUE(LabelText(window, "ResultLbl").contains("mmol/l"));
  EXPECT_TRUE(LabelText(window, "Absorblbl").contains("0.500[AU]"));
  const auto value = PublishedValue();
  // The pair holds the concentration first and the absorbance second.
  ASSERT_TRUE(value);
  EXPECT_NEAR(value->first, 6.5, 1e-6);
  EXPECT_NEAR(value->second, 0.5, 1e-12);
}

TEST_F(ChemoWindowTest, ANegativeConcentrationShowsAndPublishesZero) {
  TChemoMetric& window = StartWindow();
  TTestDefine test = TestNamed("Below");
  // Units that look like markup: the label shows rich text, so unescaped they would turn bold
  // instead of being shown.
  test.Units = "<b>g/l</b>";
  // Intercept -3 and slope 1 give -3 + 0.5 = -2.5, which must come out as 0 in the window, the
  // label and the published value.
  UseTest(window, test, -3, 1);
  Post(*m_Sims[0], MakeUniformSpectrum(1024, 0.5));
  EXPECT_EQ(window.Concentration(), 0.0);
  EXPECT_TRUE(LabelText(window, "ResultLbl").contains(">0.00<"));
  // The units are text, not markup.
  EXPECT_TRUE(LabelText(window, "ResultLbl").contains("&lt;b&gt;g/l&lt;/b&gt;"));
  ASSERT_TRUE(PublishedValue());
  EXPECT_EQ(PublishedValue()->first, 0.0);
}

TEST_F(ChemoWindowTest, ACalibrationWithoutAFiniteConcentrationShowsNotAvailableAndPublishesNothing) {
  TChemoMetric& window = StartWindow();
  // 1e308 still fits a double but lies far beyond the largest float, about 3.4e38. The window has
  // to treat this as no concentration while the absorbance stays valid.
  UseTest(window, TestNamed("Huge"), 1e308, 1);
  CountPublishing();
  // Several spectra are posted while recording, so the single message expected below shows that
  // the user is not told again for each one.
  RecordSome(window, [&](int) { Post(*m_Sims[0], MakeUniformSpectrum(1024, 0.5)); });
  ProcessPending();
  EXPECT_FALSE(window.Concentration().has_value());
  EXPECT_TRUE(LabelText(window, "ResultLbl").contains("N.A."));
  EXPECT_TRUE(LabelText(window, "Absorblbl").contains("0.500[AU]"));
  EXPECT_EQ(PublishCalls().Updated, 0);
  EXPECT_FALSE(PublishedValue());
  // A value that is not available adds no point; the curve stays empty instead of getting a zero.
  EXPECT_EQ(window.ConcentrationSeries()->count(), 0);
  // Told once, naming the test.
  ASSERT_EQ(m_Messages->UserMessages().size(), 1u);
  EXPECT_NE(m_Messages->UserMessages()[0].find("Huge"), std::string::npos);
  // The settings dialog shows such a coefficient in powers of ten, not as 309 digits that push its
  // buttons off the screen.
  EXPECT_EQ(window.Settings().findChild<QLabel*>("InterceptLbl")->text(), "<B>1.0000e+308</B>");
  EXPECT_EQ(window.Settings().findChild<QLabel*>("Coef1")->text(), "<B>1.0000</B>");
  // A sound calibration brings the value back.
  UseTest(window, TestNamed("Huge"), 1.5, 10);
  Post(*m_Sims[0], MakeUniformSpectrum(1024, 0.5));
  EXPECT_NEAR(window.Concentration().value(), 6.5, 1e-6);
  // Counted since CountPublishing(), so this one update belongs to the sound calibration and the
  // spectra before it added none.
  EXPECT_EQ(PublishCalls().Updated, 1);
}

TEST_F(ChemoWindowTest, TheTitleWarnsOfAnOutdatedReference) {
  TChemoMetric& window = StartWindow();
  TDevices& devices = *Host("Chemometry").Devices();
  const int32_t id = IdOf(*m_Sims[0]);
  devices.SetActive(id, true);
  devices.SetDarkState(id, 2);
  devices.SetReferenceState(id, 3);
  // Both states are set before this check, so that the warning below can come only from the change
  // of the reference state.
  EXPECT_FALSE(LabelText(window, "DataTitle").contains("Warning"));
  devices.SetReferenceState(id, 1);
  EXPECT_TRUE(LabelText(window, "DataTitle").contains("(Warning dark or reference not up to date!)"));
}

TEST_F(ChemoWindowTest, SpectraOfOtherDevicesAreNotEvaluated) {
  TChemoMetric& window = StartWindow({"CHEMA", "CHEMB"});
  // The other device posts first, while nothing has been published yet; any value found now could
  // only be its own.
  Post(*m_Sims[1], MakeUniformSpectrum(1024, 0.7));
  EXPECT_FALSE(PublishedValue());
  Post(*m_Sims[0], MakeUniformSpectrum(1024, 0.25));
  EXPECT_NEAR(window.Absorbance(), 0.25, 1e-12);
}

// ---- Pixel windows across devices and sessions ---------------------------------------------------

TEST_F(ChemoWindowTest, TheWindowsAreComputedForTheFirstSpectrumWithoutTheSettingsDialog) {
  TChemoMetric& window = StartWindow();
  Post(*m_Sims[0], MakeUniformSpectrum(1024, 0.4));
  // With 300 nm at pixel 0 and 0.5 nm per pixel, 500 nm is pixel 400, and the 10 nm to each side
  // are 20 pixels, so the window is 380 to 420.
  EXPECT_EQ(window.Windows().Primary, (TPixelWindow{380, 400, 420}));
  EXPECT_NEAR(window.Absorbance(), 0.4, 1e-12);
}

TEST_F(ChemoWindowTest, ASessionLoadEvaluatesTheSessionsWavelengthAtTheFirstSpectrum) {
  TChemoMetric& window = StartWindow();
  // Makes the window compute its pixels for 500 nm first. The load has to discard them, or the
  // next spectrum would be evaluated at the old place.
  Post(*m_Sims[0], MakeUniformSpectrum(1024, 0.4));
  TTestDefine test = TestNamed("Red");
  test.PrimaryWave = 600;
  // Intercept 0 and slope 2. The calibration lies beside the definition and is not named in the
  // session.
  const fs::path file = WriteTest(m_Data, test, 0, 2);
  // A session that names the test by its definition file alone, as sessions have always done.
  const fs::path session = SessionFile();
  TXMLLib xml;
  xml.Open(session);
  xml.SelectSection("OSP_DEFAULT_APPLICATION_SETTINGS");
  xml.WriteString("plugins\\Plug1\\Form1\\TestDefinitionFile", file.string());
  ASSERT_TRUE(xml.Save());
  window.LoadSession(TSessionLocation{session.string(), "OSP_DEFAULT_APPLICATION_SETTINGS", "plugins\\Plug1\\Form1"});
  EXPECT_EQ(window.Settings().Test().TestName, "Red");
  // Absorbance 0.9 from 590 nm on: only the new window sees it.
  Post(*m_Sims[0], MakeSpectrumWith(1024, [](int p) { return WavelengthOf(p) >= 589.9 ? 0.9 : 0.1; }));
  EXPECT_EQ(window.Windows().Primary, (TPixelWindow{580, 600, 620}));
  EXPECT_NEAR(window.Absorbance(), 0.9, 1e-12);
  // 0 + 2 * 0.9 = 1.8, which also shows that the calibration came along with the definition.
  EXPECT_NEAR(window.Concentration().value(), 1.8, 1e-6);
}

TEST_F(ChemoWindowTest, ADeviceWhoseRangeEndsBeforeTheWindowShowsNotAvailable) {
  TChemoMetric& window = StartWindow({"CHEMA", "CHEMB"});
  // Gives the first device a published value, so the test can see that it does not live on under
  // the second.
  Post(*m_Sims[0], MakeUniformSpectrum(1024, 0.4));
  ASSERT_TRUE(PublishedValue());
  ChannelMenu(window)->actions()[1]->trigger();
  // Placed after the change of channel, so only what the spectra cause is counted.
  CountPublishing();
  // The window for 500 nm needs pixels 380 to 420 and this device ends at pixel 399. A part of the
  // window is not enough.
  Post(*m_Sims[1], MakeUniformSpectrum(400, 0.6));  // 300 .. 499.5 nm
  EXPECT_FALSE(window.Windows().Found);
  EXPECT_TRUE(LabelText(window, "ResultLbl").contains("N.A."));
  EXPECT_TRUE(LabelText(window, "Absorblbl").contains("N.A."));
  EXPECT_EQ(PublishCalls().Updated, 0);
  EXPECT_FALSE(PublishedValue());
  // Back on a device that covers the window, values flow again.
  ChannelMenu(window)->actions()[0]->trigger();
  Post(*m_Sims[0], MakeUniformSpectrum(1024, 0.3));
  EXPECT_NEAR(window.Absorbance(), 0.3, 1e-12);
  // The short device added no update, so the only one counted is this last spectrum's.
  EXPECT_EQ(PublishCalls().Updated, 1);
}

// OK in the settings dialog with a parameter that is no number, no width, or a wavelength the device
// does not reach: the message names the field (and the device's wavelengths), the dialog stays open with
// the focus in that field, and the window measures on with its test.
TEST_F(ChemoWindowTest, SettingsOkWithAParameterTheDeviceCannotMeasureNamesTheField) {
  TChemoMetric& window = StartWindow();
  UseTest(window, TestNamed("Glucose"), 1.5, 10);
  Post(*m_Sims[0], MakeUniformSpectrum(1024, 0.5));
  ASSERT_NEAR(window.Concentration().value(), 6.5, 1e-6);
  // The last of the 1024 pixels is number 1023, at 300 + 0.5 * 1023 = 811.5 nm, so the message
  // ends in "(300.0 to 811.5 nm)."
  const std::string device = " lies outside the wavelengths of device " + window.SelectedSerial() + " (" +
                             FormatFixed(WavelengthOf(0), 1, '.') + " to " + FormatFixed(WavelengthOf(1023), 1, '.') +
                             " nm).";
  const struct {
    bool UseSide;
    const char* Field;
    QString Typed;
    std::string Message;
  } cases[] = {
      // Letters are refused as they are typed: the field is left empty, or with the number typed before them.
      {false, "WaveEdit", "abc", "\"Wavelength\" is empty: type a number."},
      {false, "WaveEdit", "", "\"Wavelength\" is empty: type a number."},
      {false, "WidthEdit", "", "\"Width\" is empty: type a number."},
      {false, "WidthEdit", "0", "\"Width\" (0) must lie above 0 nm."},
      {false, "WidthEdit", "-5", "\"Width\" (-5) must lie above 0 nm."},
      {false, "WaveEdit", "900", "\"Wavelength\" (900.0 nm) with \"Width\" (10.0 nm)" + device},
      {true, "SideEdit", "12,x", "\"Side Wavelength\" (12.0 nm) with \"Width\" (10.0 nm)" + device},
      {true, "SideEdit", "900", "\"Side Wavelength\" (900.0 nm) with \"Width\" (10.0 nm)" + device},
  };
  // Each round ends with Cancel, so the next one starts again from the 500 nm test with the side
  // wavelength off.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Field + (" " + c.Typed.toStdString()));
    // Messages add up over the rounds; the count taken here lets each round ask for exactly one
    // more.
    const size_t told = m_Messages->UserMessages().size();
    // Prepared before SettingsButtonClick(), which does not return while the dialog is open.
    AnswerNextModal<TChemoSettingsFrm>([&](TChemoSettingsFrm* dialog) {
      if (c.UseSide) dialog->findChild<QCheckBox*>("SideChk")->click();
      auto* edit = dialog->findChild<QLineEdit*>(c.Field);
      edit->setFocus();
      edit->selectAll();
      // Empties the field first, because some cases type nothing and would otherwise keep the old
      // number.
      QTest::keyClick(edit, Qt::Key_Delete);
      // Typed key by key, since setText() passes by the check that refuses letters. For "12,x" the
      // x is dropped and 12 remains, which lies below the device's 300 nm.
      QTest::keyClicks(edit, c.Typed);
      dialog->findChild<QPushButton*>("okBtn")->click();
      EXPECT_TRUE(dialog->isVisible()) << "OK closed the dialog";
      // Asks the dialog for its focus widget, which works even when an offscreen window is not the
      // active one.
      EXPECT_EQ(dialog->focusWidget(), edit) << "the focus is not in the field named";
      // Closes the dialog, which OK has left open; without it the call below would not return.
      dialog->findChild<QPushButton*>("CancelBtn")->click();
    });
    window.SettingsButtonClick();
    const std::vector<std::string> messages = m_Messages->UserMessages();
    ASSERT_EQ(messages.size(), told + 1);
    EXPECT_EQ(messages.back(), c.Message);
    // AppliedTest() is what the window measures with, so the refused values must not show up in
    // it.
    EXPECT_EQ(window.Settings().AppliedTest().PrimaryWave, 500.0f);
    EXPECT_FALSE(window.Settings().AppliedTest().UseSide);
    Post(*m_Sims[0], MakeUniformSpectrum(1024, 0.5));
    EXPECT_NEAR(window.Concentration().value(), 6.5, 1e-6);
  }
  // A wavelength the device reaches is taken, typed with either decimal sign.
  AnswerNextModal<TChemoSettingsFrm>([](TChemoSettingsFrm* dialog) {
    auto* edit = dialog->findChild<QLineEdit*>("WaveEdit");
    edit->setFocus();
    edit->selectAll();
    // The old text is selected, so the typing replaces it. 600.5 is exact as a float and can be
    // compared directly.
    QTest::keyClicks(edit, "600,5");
    dialog->findChild<QPushButton*>("okBtn")->click();
  });
  window.SettingsButtonClick();
  EXPECT_EQ(window.Settings().AppliedTest().PrimaryWave, 600.5f);
}

// What the settings dialog loads, calculates or edits counts for the window only with OK: Cancel leaves
// the window's concentration, its session and the dialog as they were.
TEST_F(ChemoWindowTest, CancelInTheSettingsDialogLeavesTheWindowsTestAndCalibration) {
  TChemoMetric& window = StartWindow();
  UseTest(window, TestNamed("Glucose"), 1.5, 10);
  TTestDefine other = TestNamed("Other");
  other.PrimaryWave = 600;
  // Intercept 0 and slope 200: at absorbance 0.5 this would give 100 instead of 6.5, so a change
  // that slipped through is easy to see.
  WriteTest(m_Data, other, 0, 200);
  ChemoDialogs().FileDialog = [&](QWidget*, const TFileDialogRequest&) {
    return QStringList{QString::fromStdString((m_Data / "chem" / "Other.cal.xml").string())};
  };
  Post(*m_Sims[0], MakeUniformSpectrum(1024, 0.5));
  ASSERT_NEAR(window.Concentration().value(), 6.5, 1e-6);
  // Three different ways of changing the dialog, each followed by the same Cancel and the same
  // checks.
  const struct {
    const char* What;
    std::function<void(TChemoSettingsFrm*)> Change;
  } changes[] = {
      {"Load Calibration", [](TChemoSettingsFrm* d) { d->findChild<QPushButton*>("LoadCalibBut")->click(); }},
      {"Calculate Calibration",
       [this](TChemoSettingsFrm* d) {
         // The points (0, 0) and (1, 200) lie on a line of slope 200. With the Yes below the
         // calibration is really taken over by the dialog, so it is Cancel that has to undo it.
         auto* grid = d->findChild<QTableWidget*>("CalibratorGrid");
         grid->item(0, kAbsColumn)->setText("0");
         grid->item(0, kConcColumn)->setText("0");
         grid->item(1, kAbsColumn)->setText("1");
         grid->item(1, kConcColumn)->setText("200");
         Services().Answers = {mbYes};
         d->findChild<QPushButton*>("CalcCalibBut")->click();
       }},
      {"a wavelength and a name typed", [](TChemoSettingsFrm* d) {
         for (const auto& [name, text] : {std::pair{"WaveEdit", "600"}, std::pair{"TestNameEdit", "Other"}}) {
           auto* edit = d->findChild<QLineEdit*>(name);
           edit->setText(text);
           // Leaving the edit makes the dialog take the text up; without the signal there might be
           // nothing for Cancel to undo.
           Q_EMIT edit->editingFinished();
         }
       }}};
  const fs::path session = SessionFile();
  for (const auto& change : changes) {
    SCOPED_TRACE(change.What);
    AnswerNextModal<TChemoSettingsFrm>([&](TChemoSettingsFrm* dialog) {
      change.Change(dialog);
      dialog->findChild<QPushButton*>("CancelBtn")->click();
    });
    window.SettingsButtonClick();
    Post(*m_Sims[0], MakeUniformSpectrum(1024, 0.5));
    EXPECT_NEAR(window.Concentration().value(), 6.5, 1e-6);
    EXPECT_EQ(window.Settings().AppliedCalibration().Slope, 10.0);
    EXPECT_EQ(window.Settings().AppliedTest().TestName, "Glucose");
    // The dialog shows the window's test and calibration again.
    EXPECT_EQ(window.Settings().findChild<QLabel*>("Coef1")->text(), "<B>10.0000</B>");
    EXPECT_EQ(window.Settings().findChild<QLineEdit*>("WaveEdit")->text(), "500.0");
    // The second calibrator lies at absorbance 1, so its concentration is 1.5 + 10 * 1 = 11.5.
    EXPECT_EQ(window.Settings().findChild<QTableWidget*>("CalibratorGrid")->item(1, kConcColumn)->text(), "11.50");
    // The session is written after Cancel and searched as text: it must name the Glucose
    // definition and hold "Other" neither as a value nor as the start of a file name.
    m_Manager->SaveSession(false, Plugins(session));
    const std::string saved = lumetra8::test::ReadFile(session);
    EXPECT_NE(saved.find("Glucose.tdf.xml"), std::string::npos);
    EXPECT_EQ(saved.find(">Other<"), std::string::npos);
    EXPECT_EQ(saved.find("Other."), std::string::npos);
  }
  // OK applies what the dialog loaded.
  AnswerNextModal<TChemoSettingsFrm>([](TChemoSettingsFrm* dialog) {
    dialog->findChild<QPushButton*>("LoadCalibBut")->click();
    dialog->findChild<QPushButton*>("okBtn")->click();
  });
  window.SettingsButtonClick();
  Post(*m_Sims[0], MakeUniformSpectrum(1024, 0.5));
  // 0 + 200 * 0.5 = 100: the same file that Cancel dropped now counts, because OK was pressed.
  EXPECT_NEAR(window.Concentration().value(), 100, 1e-6);
}

TEST_F(ChemoWindowTest, ClosingTheWindowDuringTheSettingsDialogIsSafe) {
  TChemoMetric& window = StartWindow();
  // A QPointer becomes null when its object is destroyed. The reference cannot tell this and must
  // not be used once the forms are closed.
  QPointer<TChemoMetric> alive(&window);
  // The forms are closed while SettingsButtonClick() is still waiting for the dialog, so that call
  // has to return into a window on its way out.
  AnswerNextModal<TChemoSettingsFrm>([this](TChemoSettingsFrm*) { m_Manager->CloseAllForms(); });
  window.SettingsButtonClick();
  // Lets the pending deletions run; only then can the pointer be expected to be null.
  ProcessPending();
  EXPECT_TRUE(alive.isNull());
  EXPECT_TRUE(Published().empty());
}

TEST_F(ChemoWindowTest, ClosingTheWindowDuringAFileDialogIsSafe) {
  TChemoMetric& window = StartWindow();
  QPointer<TChemoMetric> alive(&window);
  ChemoDialogs().FileDialog = [this](QWidget*, const TFileDialogRequest&) {
    m_Manager->CloseAllForms();
    // The window is destroyed here, inside the call that asked for the file. OpenTestButClick()
    // then gets a file name back and must not use the dialog or window any more.
    ProcessPending();
    return QStringList{QString::fromStdString((m_Data / "chem" / "Gone.tdf.xml").string())};
  };
  window.Settings().OpenTestButClick();
  EXPECT_TRUE(alive.isNull());
}

// ---- Recording -----------------------------------------------------------------------------------

TEST_F(ChemoWindowTest, RecordingAddsOnePointPerSpectrumOnTheIntervalsGrid) {
  TChemoMetric& window = StartWindow();
  // Intercept 1 and slope 10, so the absorbances 0.1, 0.2, 0.3 and 0.4 give the concentrations 2,
  // 3, 4 and 5.
  UseTest(window, TestNamed("Glucose"), 1, 10);
  window.findChild<QSpinBox*>("Interval")->setValue(1);
  // Seven seconds falls between two spectra, which come at even seconds, so it is clear which one
  // is the last to count.
  window.findChild<QTimeEdit*>("PeriodTime")->setTime(QTime(0, 0, 7));
  window.StartRecClick();
  EXPECT_TRUE(window.Recording());
  EXPECT_EQ(window.findChild<QPushButton*>("StartRec")->text(), "Stop");
  EXPECT_EQ(window.findChild<QPushButton*>("StartRec")->property("tag").toInt(), 1);
  // The date and time come from the test's clock and can therefore be written out.
  EXPECT_EQ(window.Annotation(), "Test: Glucose  Spectrometer: " + QString::fromStdString(window.SelectedSerial()) +
                                     "  Date: 07-Mar-2024  Time: 09:05:02");
  for (int i = 0; i < 6; ++i) {
    Post(*m_Sims[0], MakeUniformSpectrum(1024, 0.1 * (i + 1)));
    // The clock moves after the spectrum, so the six arrive at 0, 2, 4, 6, 8 and 10 s.
    Clock().Advance(std::chrono::seconds(2));
  }
  const QList<QPointF> concentration = window.ConcentrationSeries()->points();
  ASSERT_EQ(concentration.size(), 4);  // 0, 2, 4, 6: 8 s is past the 7 s measuring time
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(concentration[i].x(), 2.0 * i);
    EXPECT_NEAR(concentration[i].y(), 1 + 10 * 0.1 * (i + 1), 1e-5);
    EXPECT_NEAR(window.AbsorbanceSeries()->points()[i].y(), 0.1 * (i + 1), 1e-12);
  }
  // Nobody pressed Stop: the recording ended by itself when the measuring time was over, and the
  // button has to follow.
  EXPECT_FALSE(window.Recording());
  EXPECT_EQ(window.findChild<QPushButton*>("StartRec")->text(), "Start");
  EXPECT_EQ(window.findChild<QPushButton*>("StartRec")->property("tag").toInt(), 0);
  auto* y = static_cast<QValueAxis*>(window.ConcTime()->axes(Qt::Vertical).first());
  EXPECT_EQ(y->titleText(), "Concentration [mmol/l]");
}

TEST_F(ChemoWindowTest, StartWhileRecordingStops) {
  TChemoMetric& window = StartWindow();
  window.StartRecClick();
  ASSERT_TRUE(window.Recording());
  // The one button both starts and stops, so a second press must not begin a new recording.
  window.StartRecClick();
  EXPECT_FALSE(window.Recording());
}

// ---- Print and copy ------------------------------------------------------------------------------

TEST_F(ChemoWindowTest, PrintPutsTheChartInsideTheMarginsOfALandscapePage) {
  TChemoMetric& window = StartWindow();
  UseTest(window, TestNamed("Glucose"), 1, 10);
  RecordSome(window, [&](int i) { Post(*m_Sims[0], MakeUniformSpectrum(1024, 0.1 + 0.05 * i)); });
  const fs::path pdf = m_Dir.path() / "chart.pdf";
  // Starts as the opposite of what is expected, so landscape can only have been set by the window
  // before it asked for the printer.
  QPageLayout::Orientation orientation = QPageLayout::Portrait;
  // Stands in for the print dialog: it notes the page the window proposes and turns the output
  // into a PDF whose text can be read back.
  ChemoDialogs().SetUpPrinter = [&](QWidget*, QPrinter& printer) {
    orientation = printer.pageLayout().orientation();
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(pdf.string()));
    return true;
  };
  window.PrintGraphButClick();
  EXPECT_EQ(orientation, QPageLayout::Landscape);
  ASSERT_TRUE(fs::exists(pdf));
  QProcess text;
  // Runs the pdftotext program, which must be installed where the tests run; without it the wait
  // below fails the test.
  text.start("pdftotext", {"-raw", QString::fromStdString(pdf.string()), "-"});
  ASSERT_TRUE(text.waitForFinished(30000));
  // Words as pdftotext separates them: the rotated axis title and the annotation's double blanks.
  const QString all = QString::fromUtf8(text.readAllStandardOutput()).simplified();
  EXPECT_TRUE(all.contains("Concentration [mmol/l]")) << all.toStdString();
  EXPECT_TRUE(all.contains(window.Annotation().simplified())) << all.toStdString();
  QProcess boxes;
  // A second run, this time with the place of each word on the page, to check the margins.
  boxes.start("pdftotext", {"-bbox", QString::fromStdString(pdf.string()), "-"});
  ASSERT_TRUE(boxes.waitForFinished(30000));
  const std::string html = boxes.readAllStandardOutput().toStdString();
  std::smatch page;
  ASSERT_TRUE(std::regex_search(html, page, std::regex(R"re(<page width="([0-9.]+)" height="([0-9.]+)")re")));
  const double width = std::stod(page[1]), height = std::stod(page[2]);
  // The page itself has to be wide, not just the proposal seen in the print dialog.
  EXPECT_GT(width, height);
  const std::regex word(
      R"re(<word xMin="([0-9.]+)" yMin="([0-9.]+)" xMax="([0-9.]+)" yMax="([0-9.]+)">([^<]*)</word>)re");
  int words = 0;
  // Each match gives a word's left, top, right and bottom edge in groups 1 to 4 and its text in
  // group 5, which is printed when a margin is not kept.
  for (auto it = std::sregex_iterator(html.begin(), html.end(), word); it != std::sregex_iterator(); ++it) {
    const std::smatch& m = *it;
    ++words;
    // The margin is a fortieth of the page, with half a unit of tolerance. On a page 842 wide,
    // words have to start at 842 / 40 - 0.5 = 20.55 or further right.
    EXPECT_GE(std::stod(m[1]), width / 40 - 0.5) << m[5];
    EXPECT_LE(std::stod(m[3]), width - width / 40 + 0.5) << m[5];
    EXPECT_GE(std::stod(m[2]), height / 40 - 0.5) << m[5];
    EXPECT_LE(std::stod(m[4]), height - height / 40 + 0.5) << m[5];
  }
  // Without this the margin checks would also pass on a page with no words at all.
  EXPECT_GT(words, 10);
}

TEST_F(ChemoWindowTest, ACancelledPrintDialogPrintsNothing) {
  TChemoMetric& window = StartWindow();
  int asked = 0;
  ChemoDialogs().SetUpPrinter = [&](QWidget*, QPrinter&) {
    ++asked;
    // False means the user cancelled. That is no failure, so no message may follow.
    return false;
  };
  window.PrintGraphButClick();
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(m_Messages->UserMessages().empty());
}

TEST_F(ChemoWindowTest, APrinterThatCannotStartIsToldAndPrintsNothing) {
  TChemoMetric& window = StartWindow();
  // The folder is never created, so the printer cannot open its output file and the print job
  // fails to start.
  const fs::path pdf = m_Dir.path() / "no such folder" / "chart.pdf";
  ChemoDialogs().SetUpPrinter = [&](QWidget*, QPrinter& printer) {
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(pdf.string()));
    return true;
  };
  window.PrintGraphButClick();
  EXPECT_FALSE(fs::exists(pdf));
  ASSERT_EQ(m_Messages->UserMessages().size(), 1u);
  EXPECT_EQ(m_Messages->UserMessages()[0], "The printer could not be started.");
}

TEST_F(ChemoWindowTest, CopyPutsTheChartsPictureOnTheClipboard) {
  TChemoMetric& window = StartWindow();
  // The chart is compared as a picture, so it has to be laid out and shown at its real size.
  m_Pager->show();
  RecordSome(window, [&](int i) { Post(*m_Sims[0], MakeUniformSpectrum(1024, 0.2 + 0.02 * i)); });
  // Removes any earlier picture, which would otherwise hide a copy that did nothing.
  QApplication::clipboard()->clear();
  window.CopyGraphButClick();
  const QImage copied = QApplication::clipboard()->image();
  const QImage grabbed = window.ConcTimeView()->grab().toImage();
  ASSERT_FALSE(copied.isNull());
  // Images of different pixel formats do not compare as equal, so both are brought to the same one
  // first.
  EXPECT_EQ(copied.convertToFormat(QImage::Format_ARGB32), grabbed.convertToFormat(QImage::Format_ARGB32));
}

// ---- The picture -------------------------------------------------------------------------------------

TEST_F(ChemoWindowTest, ThePictureShowsTheRecordedCurveWhereTheChartPutsItsPoints) {
  TChemoMetric& window = StartWindow();
  UseTest(window, TestNamed("Glucose"), 1, 10);
  // A fixed size keeps the layout, and with it the places of the points, the same on each run.
  m_Pager->resize(1000, 640);
  m_Pager->show();
  RecordSome(window, [&](int i) { Post(*m_Sims[0], MakeUniformSpectrum(1024, 0.1 + 0.04 * i)); });
  const QImage image = Picture(window);
  EXPECT_TRUE(KeepPicture(image, "CHEMOMETRY_PICTURE_DIR", "chemometry.png", m_Dir.path()));
  EXPECT_TRUE(TextFaults(window, image).empty()) << ::testing::PrintToString(TextFaults(window, image));
  EXPECT_TRUE(OutsideWindow(window).empty()) << ::testing::PrintToString(OutsideWindow(window));
  QLineSeries* series = window.ConcentrationSeries();
  const QColor colour = series->pen().color();
  const QList<QPointF> points = series->points();
  // Point 5 is looked at below, so at least six must have been recorded.
  ASSERT_GE(points.size(), 6);
  // The picture covers the whole window, so the position of the chart view inside it is added to
  // each point.
  const QPoint viewOrigin = window.ConcTimeView()->mapTo(&window, QPoint(0, 0));
  for (int i : {1, 3, 5}) {
    // Goes from the point's value to the chart, from there to the view and then to the window. The
    // curve must be drawn exactly where the chart says it lies.
    const QPointF at = window.ConcTime()->mapToPosition(points[i], series);
    const QPoint pixel = window.ConcTimeView()->mapFromScene(at) + viewOrigin;
    bool found = false;
    // Looks at the 5 by 5 pixels around the point and accepts a near colour, since a thin smoothed
    // line rarely gives one pixel its full colour.
    for (int dy = -2; dy <= 2 && !found; ++dy)
      for (int dx = -2; dx <= 2 && !found; ++dx)
        found = lumetra8::test::ColourDistance(image.pixel(pixel + QPoint(dx, dy)), colour.rgb()) < 40;
    EXPECT_TRUE(found) << "point " << i << " at " << pixel.x() << "," << pixel.y();
  }
}

// ---- Restart -------------------------------------------------------------------------------------

TEST_F(ChemoWindowTest, TheWindowsSettingsSurviveARestart) {
  TChemoMetric& window = StartWindow({"CHEMA", "CHEMB"});
  TTestDefine test = TestNamed("Glucose");
  // Wavelength, units, channel and times are all set away from what a new window starts with, so a
  // value that was not restored shows.
  test.PrimaryWave = 450;
  test.Units = "mg/dl";
  const fs::path definition = WriteTest(m_Data, test, 2, 20);
  ChemoDialogs().FileDialog = [&](QWidget*, const TFileDialogRequest&) {
    return QStringList{QString::fromStdString(definition.string())};
  };
  AnswerNextModal<TChemoSettingsFrm>([](TChemoSettingsFrm* dialog) {
    dialog->findChild<QPushButton*>("OpenTestBut")->click();
    // A change made after loading, never saved as a definition, is part of the window's state too.
    auto* units = dialog->findChild<QLineEdit*>("UnitsEdit");
    // Differs from the "mg/dl" in the definition file. Finding "g/l" after the restart shows that
    // the window's own state wins over the file it names.
    units->setText("g/l");
    Q_EMIT units->editingFinished();
    dialog->findChild<QPushButton*>("okBtn")->click();
  });
  window.SettingsButtonClick();
  // The second device is chosen because a new window selects the first by itself.
  ChannelMenu(window)->actions()[1]->trigger();
  // 90000 is more than 16 bits can hold, so a number cut short on its way through the session
  // would show.
  window.findChild<QSpinBox*>("Interval")->setValue(90000);
  window.findChild<QSpinBox*>("PeriodDays")->setValue(2);
  window.findChild<QTimeEdit*>("PeriodTime")->setTime(QTime(1, 0, 0));
  // The old window belongs to the host that is shut down here, so from now on only the returned
  // pointer may be used.
  TChemoMetric* restored = Restart();
  ASSERT_NE(restored, nullptr);
  EXPECT_EQ(restored->SelectedSerial(), "CHEMB");
  EXPECT_TRUE(ChannelMenu(*restored)->actions()[1]->isChecked());
  EXPECT_EQ(restored->findChild<QSpinBox*>("Interval")->value(), 90000);
  EXPECT_EQ(restored->findChild<QSpinBox*>("PeriodDays")->value(), 2);
  EXPECT_EQ(restored->findChild<QTimeEdit*>("PeriodTime")->time(), QTime(1, 0, 0));
  EXPECT_EQ(restored->Settings().Test().TestName, "Glucose");
  EXPECT_EQ(restored->Settings().Test().PrimaryWave, 450.0f);
  EXPECT_EQ(restored->Settings().Test().Units, "g/l");
  EXPECT_EQ(restored->Settings().DefinitionFile(), definition);
  EXPECT_EQ(restored->Settings().Calibration().Slope, 20.0);
  Post(*m_Sims[1], MakeUniformSpectrum(1024, 0.5));
  // 2 + 20 * 0.5 = 12, from a spectrum posted by the second device: channel, wavelength and
  // calibration all work after the restart.
  EXPECT_NEAR(restored->Concentration().value(), 12, 1e-5);
}

TEST_F(ChemoWindowTest, ATestCalibratedWithoutADefinitionFileSurvivesARestart) {
  TChemoMetric& window = StartWindow();
  Services().Answers = {mbYes};
  AnswerNextModal<TChemoSettingsFrm>([](TChemoSettingsFrm* dialog) {
    auto* name = dialog->findChild<QLineEdit*>("TestNameEdit");
    name->setText("Lactate");
    Q_EMIT name->editingFinished();
    auto* grid = dialog->findChild<QTableWidget*>("CalibratorGrid");
    // The points (0, 5) and (1, 25) give intercept 5 and slope 20.
    grid->item(0, kAbsColumn)->setText("0");
    grid->item(0, kConcColumn)->setText("5");
    grid->item(1, kAbsColumn)->setText("1");
    grid->item(1, kConcColumn)->setText("25");
    dialog->findChild<QPushButton*>("CalcCalibBut")->click();
    dialog->findChild<QPushButton*>("okBtn")->click();
  });
  window.SettingsButtonClick();
  ASSERT_TRUE(fs::exists(m_Data / "chem" / "Lactate.cal.xml"));
  TChemoMetric* restored = Restart();
  ASSERT_NE(restored, nullptr);
  EXPECT_EQ(restored->Settings().Test().TestName, "Lactate");
  // With no definition file to read, the test has to come from the session itself.
  EXPECT_TRUE(restored->Settings().DefinitionFile().empty());
  Post(*m_Sims[0], MakeUniformSpectrum(1024, 0.5));
  // 5 + 20 * 0.5 = 15, so the calibration was found again without a definition beside it.
  EXPECT_NEAR(restored->Concentration().value(), 15, 1e-5);
}

TEST_F(ChemoWindowTest, ASessionOfAnotherVersionChangesNothing) {
  TChemoMetric& window = StartWindow();
  // The window keeps this 5, while the file is changed to 9 below; the value at the end tells
  // whether the session was read.
  window.findChild<QSpinBox*>("Interval")->setValue(5);
  const fs::path session = SessionFile();
  m_Manager->SaveSession(false, Plugins(session));
  std::string text = lumetra8::test::ReadFile(session);
  // The text searched for is 12 characters long. If it were not in the file, replace() would throw
  // and the test would fail instead of passing for the wrong reason.
  text.replace(text.find("<Interval>5<"), 12, "<Interval>9<");
  // Changes the first "8.1" in the file to "8.0", so the session states another version while its
  // settings remain readable.
  text.replace(text.find("8.1"), 3, "8.0");
  lumetra8::test::WriteFile(session, text);
  window.LoadSession(TSessionLocation{session.string(), "OSP_DEFAULT_APPLICATION_SETTINGS", "plugins\\Plug1\\Form1"});
  EXPECT_EQ(window.findChild<QSpinBox*>("Interval")->value(), 5);
}

// A window's part of a session that cannot be written is told with the window and the file.
TEST_F(ChemoWindowTest, SessionSettingsThatCannotBeWrittenAreSaidSo) {
  TChemoMetric& window = StartWindow();
  // On failure the messages that did come are printed, which shows whether none was given or one
  // with the wrong words.
  EXPECT_TRUE(SessionNotSavedIsSaid(window, *m_Messages)) << ::testing::PrintToString(m_Messages->UserMessages());
}

}  // namespace
}  // namespace lumetra8::chemometry::test
