// The object-colour window in the program's host, offscreen: values and pictures of posted spectra,
// the calculation hand-over, the reference and results buttons, spectrum files, the table dialog and a
// restart.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDateTime>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineSeries>
#include <QChart>
#include <QChartView>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTabWidget>

#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "ColourTestSupport.h"
#include "HostGuiTestSupport.h"
#include "PictureTestSupport.h"
#include "SharedSource/DebugLog.h"
#include "SharedSource/FileNames.h"
#include "SharedSource/UserMessages.h"
#include "SharedSource/WallClock.h"
#include "apps/colour/CAcooreftableform.h"
#include "apps/colour/ColMainFrm.h"
#include "apps/colour/ColorSettingsForm.h"
#include "apps/colour/ColourApplication.h"
#include "apps/colour/ColourDialogs.h"
#include "apps/colour/ColourResultsFile.h"
#include "apps/colour/ColourWidgets.h"
#include "apps/colour/Cooreftableform.h"
#include "apps/colour/ProductColourTable.h"
#include "chromcore/Chromcore.h"
#include "cie/CieTables.h"
#include "devices/ProgramServices.h"
#include "files/SpectrumFileIO.h"
#include "host/SpectrumView.h"
#include "settings/SelectDeviceFrm.h"

namespace lumetra8::colour::test {
namespace {

using lumetra8::test::HostGuiTest;
using lumetra8::test::WaitFor;

// Starts the object-colour window in the program's host with simulated devices and checks it
// through its widgets, files and messages. A test posts a spectrum as a device would, waits until
// the window's calculation is no longer working, and then reads the shown result. Dialogs are
// answered by the hooks in ColourDialogs(), and user messages land in a recording sink instead of
// on screen. Both are global, as is the default locale, so SetUp replaces them and TearDown puts
// them back. A spectrum counts only while the window is running, so MeasStatusChanged(1) has to
// come before Post.
class ColourWindowTest : public HostGuiTest {
 protected:
  // The base set-up runs first because the data folder is made below Settings(). The US locale is
  // fixed since several tests compare dates, times and decimals as text, and the application is
  // written as installed before StartWindow makes the manager.
  void SetUp() override {
    HostGuiTest::SetUp();
    RegisterColourApplication();
    m_Messages = std::make_shared<TRecordingMessageSink>();
    m_OldSink = SetUserMessageSink(m_Messages);
    m_Dialogs = ColourDialogs();
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    m_Data = Settings() / "data";
    fs::create_directories(m_Data);
    WriteInstalled({"Color"});
  }
  // Puts back the dialog hooks, the message sink and the C locale, so that no test leaves its
  // answers to the next one. The window class is unregistered only after the base class has torn
  // the host down.
  void TearDown() override {
    ColourDialogs() = m_Dialogs;
    SetUserMessageSink(m_OldSink);
    QLocale::setDefault(QLocale::c());
    HostGuiTest::TearDown();
    UnregisterColourWindowClass();
  }

  // Adds one simulated device per serial, in order, so m_Sims[0] belongs to the first serial. The
  // devices are added before the manager is made and the application started. The checks are
  // EXPECT because gtest's ASSERT needs a function that returns void.
  TcolMainFrm& StartWindow(const std::vector<std::string>& serials = {"COLA"}) {
    for (const std::string& serial : serials) m_Sims.push_back(&AddSim(serial));
    MakeManagerIn(m_Data);
    EXPECT_GT(Start("Color"), 0);
    TcolMainFrm* window = Window(0);
    EXPECT_NE(window, nullptr);
    return *window;
  }
  // Gives the window of the restarted manager as a pointer, so that the test can assert that it
  // came back. What survived has to be read through this window and not through references taken
  // from the earlier one.
  TcolMainFrm* Restart() {
    RestartManager(SessionFile(), m_Data);
    return Window(0);
  }
  // Gives the window's own type, so tests can call its handlers and read its state directly; index
  // 0 is the first window of the application.
  static TcolMainFrm* Window(int index) { return AppWindow<TcolMainFrm>("Color", index); }
  // Hands the application a spectrum of the device, as the host does at the end of a round.
  void Post(TDeviceBase& device, PlugSpectrumType spectrum) {
    // The serial comes from the host's device entry and not from the spectrum, so a record built
    // with the default serial still matches the device it is posted for. Without an entry the
    // serial stays empty.
    TDevicePtr entry = Host("Color").Devices()->FindById(IdOf(device));
    const std::string serial = entry ? entry->Serial() : std::string();
    // The whole field is zeroed before copying; otherwise a serial shorter than the one in the
    // record would keep the old one's last characters.
    std::fill(std::begin(spectrum.Identity.m_SerialNumber), std::end(spectrum.Identity.m_SerialNumber), '\0');
    std::copy(serial.begin(), serial.end(), std::begin(spectrum.Identity.m_SerialNumber));
    // The view is made over the by-value parameter, which lives until Post returns, so the record
    // handed over stays valid during the call.
    const TSpectrumView view(spectrum);
    Host("Color").PostMeasurement(IdOf(device), view.Record(), 3);
  }
  // Posts while the main program measures and waits for the values on screen.
  bool Measure(TcolMainFrm& w, const std::function<double(double)>& R) {
    // The status comes first because a spectrum posted to a stopped window is ignored. The wait
    // asks for both conditions: an idle worker alone also describes a calculation that failed,
    // which leaves Computed false.
    w.MeasStatusChanged(1);
    Post(*m_Sims[0], ReflectanceRecord(R));
    return WaitFor([&] { return !w.Calc().Working() && w.Shown().Computed; });
  }
  // The record the window computed from, as the host stores it.
  PlugSpectrumType Stored() {
    // Expected values have to come from this copy: Post rewrites the serial, and the window works
    // on what the host holds, not on the record the test built.
    PlugSpectrumType s;
    Host("Color").Devices()->FindById(IdOf(*m_Sims[0]))->GetSpectrum(s);
    return s;
  }
  // Creates the file only when it is missing, so a second call keeps the records already in it.
  // The path is set straight in the settings record, past the dialog's controls. A failed ASSERT
  // leaves this helper only, not the test that called it.
  void UseResultsFile(TcolMainFrm& w) {
    const fs::path file = m_Data / "results.txt";
    if (!fs::exists(file)) {
      ASSERT_TRUE(CreateResultsFile(file));
    }
    w.Settings().Settings().OutputFile = file.string();
  }
  static QString MemoText(TcolMainFrm& w, const char* name) {
    return w.findChild<QPlainTextEdit*>(name)->toPlainText();
  }
  // Returns a copy, so a test can keep it as a snapshot or take its size before a step and look at
  // just the messages added after it.
  std::vector<std::string> Messages() const { return m_Messages->UserMessages(); }

  std::shared_ptr<TRecordingMessageSink> m_Messages;
  // The sink that was in place before the test; TearDown hands it back.
  std::shared_ptr<TUserMessageSink> m_OldSink;
  // A copy of the dialog hooks as they were before the test, which may replace any of them.
  TColourDialogs m_Dialogs;
  // Serves as the program's data folder and as the place for the tests' own files, so files the
  // window names itself can be looked for here.
  fs::path m_Data;
  // Non-owning pointers to the simulated devices, in the order of the serials given to
  // StartWindow.
  std::vector<TDeviceBase*> m_Sims;
};

// Calls the colour library directly on the resampled record and compares its eight results with
// the window's stored values, memos, swatch, plane and line.
TEST_F(ColourWindowTest, ValuesAreTheLibrarysOfTheResampledRecord) {
  TcolMainFrm& w = StartWindow();
  // Puts each parameter in use, because the memos list only those; the line counts checked below
  // depend on it.
  for (auto& p : w.Settings().Settings().parameters) p.InUse = true;
  w.Settings().Settings().illuminant = 3;
  // The angle brackets check that the id is shown as typed. Read as markup, the "<1>" would vanish
  // from the memo.
  w.Settings().Settings().ProductID = "Ref<1>";
  ASSERT_TRUE(Measure(w, RedReflectance));
  const TVisibleSamples samples = ResampleVisibleSpectrum(Stored());
  float v[8];
  chromcore::Chromcore_GetAllParam(samples.data(), 3, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7]);
  const auto& p = w.Shown().Settings.parameters;
  // The ids stand in the order in which the library fills v, so v[i] belongs to parameter ids[i].
  // The parameters are indexed by id, not by this order.
  const int ids[8] = {kL, kA, kB, kH, kC, kX, kY, kZ};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(p[ids[i]].Value, double(v[i])) << i;
  // The reference is L 100 with a at 0, so dL is L minus 100 and da is a itself. The subtraction
  // is done in float as the stored value expects; in double the last digits could differ and the
  // exact comparison would fail.
  EXPECT_EQ(p[kDL].Value, double(v[0] - 100.0f));
  EXPECT_EQ(p[kDa].Value, double(v[1]));

  // QString::number writes a decimal point whatever the locale is, with two decimals here.
  const auto line = [](const char* name, double value) {
    return QString(name) + ": " + QString::number(value, 'f', 2);
  };
  EXPECT_EQ(MemoText(w, "Memo1"), QStringList({line("L*", v[0]), line("a*", v[1]), line("b*", v[2]), line("H", v[3]),
                                               line("C", v[4]), line("X", v[5]), line("Y", v[6]), line("Z", v[7])})
                                      .join("\n"));
  // Four lines describe the reference, from the product id on, and the differences follow from
  // index 4: dL first and dE last, which makes eight lines.
  const QStringList reference = MemoText(w, "Memo2").split("\n");
  ASSERT_EQ(reference.size(), 8);
  EXPECT_EQ(reference[0], "PID: Ref<1>");
  EXPECT_EQ(reference[1], "LRef: 100.00");
  EXPECT_TRUE(reference[4].startsWith("dL: "));
  EXPECT_TRUE(reference[7].startsWith("dE: "));
  EXPECT_EQ(MemoText(w, "Memo3"),
            "Spectrometer: " + QString::fromStdString(Host("Color").Devices()->GetItem(0)->FriendlyName()) +
                "\nCIE Observer: 2\u00b0\nIlluminant: D50");

  // Swatch, text colour, plane and line.
  const TPackedColour sample = LabToColor(v[0], v[1], v[2]);
  const QPalette palette = w.findChild<QLabel*>("SamplePanel")->palette();
  EXPECT_EQ(palette.color(QPalette::Window), ToQColor(sample));
  EXPECT_EQ(palette.color(QPalette::WindowText), ToQColor(ContrastTextColor(sample)));
  // One pixel is one unit of a and b: column c stands for a = c - 100 and row r for b = 100 - r,
  // at the sample's own L. Pixel (150, 20) is therefore a = 50, b = 80, and (40, 160) is a = -60,
  // b = -60.
  const QImage plane = w.PlaneImage();
  ASSERT_EQ(plane.size(), QSize(200, 200));
  for (auto [c, r] : {std::pair{0, 0}, std::pair{40, 160}, std::pair{150, 20}, std::pair{199, 199}})
    EXPECT_EQ(plane.pixelColor(c, r), ToQColor(LabToColor(v[0], c - 100, 100 - r))) << c << "," << r;
  // The line runs from the neutral point to the sample's a and b.
  const QList<QPointF> points = w.Series3()->points();
  ASSERT_EQ(points.size(), 2);
  EXPECT_EQ(points[0], QPointF(0, 0));
  EXPECT_EQ(points[1], QPointF(v[1], v[2]));

  // Parameters not in use are not listed.
  for (auto& q : w.Settings().Settings().parameters) q.InUse = q.Id == kL || q.Id == kDE;
  w.MeasStatusChanged(1);
  Post(*m_Sims[0], ReflectanceRecord(GreyReflectance));
  // Computed is already true from the first spectrum and cannot show that the second one arrived.
  // The wait therefore looks for the new content: a single line, which means no line break in
  // Memo1.
  ASSERT_TRUE(WaitFor([&] { return !w.Calc().Working() && MemoText(w, "Memo1").count("\n") == 0; }));
  EXPECT_TRUE(MemoText(w, "Memo1").startsWith("L*: "));
  // Five lines are the four of the reference and dE, the one difference still in use.
  EXPECT_EQ(MemoText(w, "Memo2").split("\n").size(), 5);
}

// Posts one spectrum before the window runs and one from the channel that is not selected; neither
// may lead to a computed colour.
TEST_F(ColourWindowTest, SpectraOfOtherChannelsOrWhileStoppedChangeNothing) {
  TcolMainFrm& w = StartWindow({"COLA", "COLB"});
  ASSERT_TRUE(w.SelectedDevice());
  // Without a choice the first device of the list is selected, while the remembered serial stays
  // empty.
  EXPECT_EQ(w.SelectedDevice()->Serial(), Host("Color").Devices()->GetItem(0)->Serial());
  EXPECT_TRUE(w.SelectedSerial().empty()) << "remembered only when the user chooses a channel";
  Post(*m_Sims[0], ReflectanceRecord(RedReflectance));  // not running
  w.MeasStatusChanged(1);
  EXPECT_TRUE(w.Running());
  Post(*m_Sims[1], ReflectanceRecord(RedReflectance));  // another channel
  // Handles what the posts have queued, so that a spectrum wrongly accepted has had its chance to
  // be taken before the check.
  HostGuiTest::ProcessPending();
  EXPECT_FALSE(w.Shown().Computed);
  w.MeasStatusChanged(0);
  EXPECT_FALSE(w.Running()) << "stopping the main measurement stops the window";
}

TEST_F(ColourWindowTest, SaveColBeforeAnyCalculationWritesNothingAndAfterwardsLabelsWithTheWorkersCopy) {
  TcolMainFrm& w = StartWindow();
  UseResultsFile(w);
  int asked = 0;
  ColourDialogs().InputBox = [&](QWidget*, const QString&, const QString&, const QString&) {
    ++asked;
    // The semicolon and the quotes check that such characters in a comment neither split the
    // record's fields nor get lost when it is read back.
    return std::optional<QString>("a; \"comment\"");
  };
  w.SaveColorValuesBtnClick();
  // Starts at -1 so that the 0 checked below must have come from reading the file.
  int64_t count = -1;
  ResultsFileState(m_Data / "results.txt", count);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(Messages().back(), "No color has been measured yet");

  // The dialog's illuminant changes while the thread computes with D65.
  w.MeasStatusChanged(1);
  Post(*m_Sims[0], ReflectanceRecord(RedReflectance));
  // Changed after Post, while the worker holds its own copy of the settings. The saved record has
  // to carry D65 and 2 degrees, the settings that its numbers were computed with, and not the ones
  // now in the dialog.
  w.Settings().Settings().illuminant = 0;
  w.Settings().Settings().observer = 1;
  ASSERT_TRUE(WaitFor([&] { return !w.Calc().Working() && w.Shown().Computed; }));
  w.SaveColorValuesBtnClick();
  ASSERT_EQ(ResultsFileState(m_Data / "results.txt", count), TResultsState::Ok);
  ASSERT_EQ(count, 1);
  // Field 0 is the date, 1 the time, 2 the comment, 3 L*, 19 the serial, 20 the illuminant and 21
  // the observer. The fields are trimmed because they are compared as plain text.
  const TRecordFields f = TrimmedFields(*ReadRecord(m_Data / "results.txt", 0));
  EXPECT_EQ(f[20], "D65");
  EXPECT_EQ(f[21], "2 degrees");
  EXPECT_EQ(f[2], "a; \"comment\"");
  EXPECT_EQ(f[19], Host("Color").Devices()->GetItem(0)->Serial());
  EXPECT_EQ(f[3], QString::number(w.Shown().Settings.parameters[kL].Value, 'f', 2).toStdString());
  EXPECT_EQ(f[0], QLocale().toString(QDate::currentDate(), QLocale::ShortFormat).toStdString());
  EXPECT_TRUE(QRegularExpression("^\\d{1,2}:\\d\\d:\\d\\d [AP]M$").match(QString::fromStdString(f[1])).hasMatch())
      << f[1] << ": seconds, no zone";
  // The grid shows a record downwards, one field to a row, so row 2 holds the comment, which is
  // field 2 of the file.
  EXPECT_EQ(w.findChild<QTableWidget*>("DatabaseGrid")->item(2, 1)->text().trimmed(), "a; \"comment\"");

  // A missing output file: its message and nothing else.
  w.Settings().Settings().OutputFile = (m_Data / "gone.txt").string();
  w.SaveColorValuesBtnClick();
  EXPECT_EQ(Messages().back(),
            (m_Data / "gone.txt").string() + " does not exist!\rSelect Output File in Edit Settings");
}

// A spectrometer that does not see 400-700 nm gives "N.A." with both ranges told once, and Save Col.
// saves nothing; one that sees 400-700 nm but not all of 380-780 nm gives values, with a warning told
// once, and they are saved.
TEST_F(ColourWindowTest, ASpectrumShortOfTheVisibleRangeReadsNAOrWarnsOnce) {
  TcolMainFrm& w = StartWindow();
  UseResultsFile(w);
  for (auto& p : w.Settings().Settings().parameters) p.InUse = true;
  ColourDialogs().InputBox = [&](QWidget*, const QString&, const QString&, const QString&) {
    return std::optional<QString>("P1");
  };
  // Counts the messages that contain the text; each match adds 1 to n.
  const auto told = [&](const std::string& text) {
    int n = 0;
    for (const std::string& m : Messages()) n += m.find(text) != std::string::npos;
    return n;
  };
  w.MeasStatusChanged(1);
  for (int i = 0; i < 3; ++i) {
    // Three spectra in a row from 900 nm up, wholly outside the visible range, show that the
    // message comes once and not per spectrum.
    Post(*m_Sims[0], GreyOver(900, 1719));
    // Waits on the worker alone, because Computed stays false for these spectra and a wait for it
    // would run out.
    ASSERT_TRUE(WaitFor([&] { return !w.Calc().Working(); })) << i;
  }
  EXPECT_FALSE(w.Shown().Computed);
  EXPECT_EQ(told("900.0 - 1719.0 nm; the color values need at least 400 - 700 nm"), 1);
  for (const QString& line : MemoText(w, "Memo1").split("\n"))
    EXPECT_TRUE(line.endsWith(": N.A.")) << line.toStdString();
  EXPECT_TRUE(w.findChild<QLabel*>("SamplePanel")->text().contains("N.A."));
  // The message box told it once; the reason stays on what reads N.A.
  for (const char* shown : {"Memo1", "Memo2", "SamplePanel"})
    EXPECT_TRUE(w.findChild<QWidget*>(shown)->toolTip().contains("the color values need at least 400 - 700 nm"))
        << shown;
  // Settings OK does not call a range that gives no colour at all "not optimal".
  w.Settings().ControlsFromRecord();
  w.Settings().okbtnClick();
  EXPECT_EQ(told("not optimal"), 0);
  w.SaveColorValuesBtnClick();
  int64_t count = -1;
  ASSERT_EQ(ResultsFileState(m_Data / "results.txt", count), TResultsState::Ok);
  EXPECT_EQ(count, 0) << "no zeros saved";
  EXPECT_NE(Messages().back().find("Nothing was saved."), std::string::npos) << Messages().back();

  for (int i = 0; i < 3; ++i) {
    // 395 to 705 nm takes in 400 to 700 nm but neither end of 380 to 780 nm, so it is computed and
    // warned about.
    Post(*m_Sims[0], GreyOver(395, 705));
    ASSERT_TRUE(WaitFor([&] { return !w.Calc().Working(); })) << i;
  }
  ASSERT_TRUE(w.Shown().Computed);
  EXPECT_EQ(told("395.0 - 705.0 nm, not all of the 380 - 780 nm"), 1);
  // A reflectance of 0.4 gives L* = 116 * 0.4^(1/3) - 16, about 69.47. The tolerance allows for
  // the ends of the visible range that this spectrum does not cover.
  EXPECT_NEAR(w.Shown().Settings.parameters[kL].Value, 69.47, 0.6);
  EXPECT_FALSE(MemoText(w, "Memo1").contains("N.A."));
  EXPECT_TRUE(w.findChild<QWidget*>("Memo1")->toolTip().contains("not all of the 380 - 780 nm"));
  w.Settings().okbtnClick();
  EXPECT_EQ(told("not optimal for color measurements"), 1);
  // A warning does not block saving: the count goes from 0 to 1.
  w.SaveColorValuesBtnClick();
  ASSERT_EQ(ResultsFileState(m_Data / "results.txt", count), TResultsState::Ok);
  EXPECT_EQ(count, 1);
}

// A spectrum the library cannot compute (one NaN pixel) reads "N.A." with no colour anywhere, the
// reason is told once for a run of such spectra, and neither save takes the missing values.
TEST_F(ColourWindowTest, AFailedCalculationShowsNAOnceAndNeitherSaveTakesIt) {
  TcolMainFrm& w = StartWindow();
  UseResultsFile(w);
  for (auto& p : w.Settings().Settings().parameters) p.InUse = true;
  int asked = 0;
  ColourDialogs().InputBox = [&](QWidget*, const QString&, const QString&, const QString&) {
    ++asked;
    return std::optional<QString>("P1");
  };
  PlugSpectrumType broken = ReflectanceRecord(GreyReflectance);
  // Pixel 1000 lies at 350 + 0.25 * 1000 = 600 nm, inside the visible range, so this one value
  // reaches the resampled spectrum.
  broken.Scans[0][1000] = std::numeric_limits<double>::quiet_NaN();
  const auto told = [&] {
    int n = 0;
    for (const std::string& m : Messages()) n += m.find("not a number") != std::string::npos;
    return n;
  };
  w.MeasStatusChanged(1);
  for (int i = 0; i < 3; ++i) {
    Post(*m_Sims[0], broken);
    ASSERT_TRUE(WaitFor([&] { return !w.Calc().Working(); })) << i;
  }
  EXPECT_FALSE(w.Shown().Computed);
  EXPECT_EQ(told(), 1) << "once for the run of failures";
  for (const QString& line : MemoText(w, "Memo1").split("\n"))
    EXPECT_TRUE(line.endsWith(": N.A.")) << line.toStdString();
  // Skips the four lines of the reference, which stay readable without a sample; only the
  // differences need one and read N.A.
  const QStringList differences = MemoText(w, "Memo2").split("\n").mid(4);
  ASSERT_EQ(differences.size(), 4);
  for (const QString& line : differences) EXPECT_TRUE(line.endsWith(": N.A.")) << line.toStdString();
  auto* swatch = w.findChild<QLabel*>("SamplePanel");
  // NaN components turn into 0 when a colour is packed, so painting the failed values would show a
  // black that nobody measured.
  EXPECT_NE(swatch->palette().color(QPalette::Window), QColor(Qt::black)) << "no measured black";
  EXPECT_TRUE(swatch->text().contains("N.A."));
  EXPECT_TRUE(w.PlaneImage().isNull());
  EXPECT_TRUE(w.Series3()->points().isEmpty());

  // Neither save takes what was not computed.
  w.SaveColorValuesBtnClick();
  int64_t count = -1;
  ASSERT_EQ(ResultsFileState(m_Data / "results.txt", count), TResultsState::Ok);
  EXPECT_EQ(count, 0);
  // The refusal comes before the question, so the user is not asked to name something that cannot
  // be saved.
  EXPECT_EQ(asked, 0);
  EXPECT_NE(Messages().back().find("not available"), std::string::npos) << Messages().back();
  EXPECT_NE(Messages().back().find("Nothing was saved."), std::string::npos);
  w.SaveColorRefBtnClick();
  EXPECT_EQ(asked, 0);
  // 100 and 0 are the reference the window started with. Taking over the failed values would have
  // put NaN here.
  EXPECT_DOUBLE_EQ(w.Settings().Settings().LRef, 100);
  EXPECT_DOUBLE_EQ(w.Settings().Settings().aRef, 0);
  EXPECT_NE(Messages().back().find("reference color was not changed"), std::string::npos) << Messages().back();

  // A good spectrum shows values again without a word; the next failure is told anew.
  const size_t before = Messages().size();
  ASSERT_TRUE(Measure(w, RedReflectance));
  EXPECT_EQ(Messages().size(), before);
  EXPECT_FALSE(MemoText(w, "Memo1").contains("N.A."));
  EXPECT_FALSE(w.PlaneImage().isNull());
  EXPECT_EQ(swatch->text(), "Sample");
  EXPECT_EQ(swatch->toolTip(), "") << "no reason left on values that were computed";
  Post(*m_Sims[0], broken);
  ASSERT_TRUE(WaitFor([&] { return !w.Calc().Working(); }));
  // The count of 4 is made up of the first run's message, the refusals of the two saves, which
  // repeat the reason, and the new failure. The good spectrum in between ended the first run.
  EXPECT_EQ(told(), 4) << "two refusals and a new run of failures";
}

TEST_F(ColourWindowTest, SaveRefBeforeAnyCalculationChangesNothingAndCancelEndsTheQuestion) {
  TcolMainFrm& w = StartWindow();
  const fs::path table = m_Data / "products.pct";
  const std::string line = AddedLine("10.00", "1.00", "2.00", "P1");
  WriteBytes(table, line + "\r\n");
  w.Settings().Settings().PctFile = table.string();
  int asked = 0;
  ColourDialogs().InputBox = [&](QWidget*, const QString&, const QString&, const QString&) {
    ++asked;
    // The first answer is an id that the table already holds, which leads to the overwrite
    // question; the second is an empty optional, which stands for Cancel.
    return asked == 1 ? std::optional<QString>("P1") : std::nullopt;
  };
  ColourDialogs().AskOverwrite = [](QWidget*, const TOverwriteQuestion&) { return false; };
  w.SaveColorRefBtnClick();
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(Messages().back(), "No color has been measured yet");
  EXPECT_DOUBLE_EQ(w.Settings().Settings().LRef, 100);

  ASSERT_TRUE(Measure(w, RedReflectance));
  w.Settings().findChild<QCheckBox*>("CheckBoxAddRef")->setChecked(true);
  w.SaveColorRefBtnClick();
  EXPECT_EQ(asked, 2) << "No to the overwrite asks again; Cancel ends";
  EXPECT_EQ(ReadBytes(table), line + "\r\n");
  // The measured colour becomes the reference even though the table was left alone. The tolerance
  // of 0.005 is half a unit in the second decimal.
  EXPECT_NEAR(w.Settings().Settings().LRef, w.Shown().Settings.parameters[kL].Value, 0.005);

  // Without adding to the table: the id becomes the product id.
  asked = 0;
  ColourDialogs().InputBox = [&](QWidget*, const QString&, const QString&, const QString&) {
    ++asked;
    return std::optional<QString>("NEW");
  };
  w.Settings().findChild<QCheckBox*>("CheckBoxAddRef")->setChecked(false);
  // With adding switched off the id is not looked up in the table, so one question is enough and
  // no overwrite is asked.
  w.SaveColorRefBtnClick();
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(w.Settings().ProductIdText(), "NEW");
}

TEST_F(ColourWindowTest, PickRecomputesAndARecomputeDuringACalculationFollowsIt) {
  TcolMainFrm& w = StartWindow();
  const fs::path table = m_Data / "products.pct";
  WriteBytes(table, AddedLine("40.00", "30.00", "20.00", "Red") + "\r\n");
  w.Settings().Settings().PctFile = table.string();
  ASSERT_TRUE(Measure(w, RedReflectance));
  const double L = w.Shown().Settings.parameters[kL].Value;
  // The answer has to be set up before the click, because the click opens a modal dialog and does
  // not return until it is closed.
  lumetra8::test::AnswerNextModal<TCAcooreftableform>([](TCAcooreftableform* dialog) {
    // Row 0 is the heading, so row 1 is the table's first entry, "Red".
    dialog->ChooseRow(1);
    dialog->reject();  // the choice counts whatever button closes the dialog
  });
  w.SelectColorRefBtnClick();
  // Waits for the new product id, since the earlier calculation has already left a computed result
  // on show.
  ASSERT_TRUE(WaitFor([&] { return !w.Calc().Working() && w.Shown().Settings.ProductID == "Red"; }));
  // The shown L was widened from a float, so float(L) gives it back exactly, and the subtraction
  // in float matches the stored difference to the last digit.
  EXPECT_EQ(w.Shown().Settings.parameters[kDL].Value, double(float(L) - 40.0f));
  EXPECT_TRUE(fs::exists(m_Data / "colorapp.ini"));

  // A spectrum file opened while the thread computes is computed right after it.
  const fs::path file = m_Data / "grey.Rfl8";
  TSpectrumFileIO io;
  PlugSpectrumType grey = ReflectanceRecord(GreyReflectance, "FILE1");
  ASSERT_TRUE(io.SaveSpectrumSet(file.string(), 0, std::span<const PlugSpectrumType>(&grey, 1)));
  Post(*m_Sims[0], ReflectanceRecord(RedReflectance));
  // Makes sure the worker is still busy when the file is opened; otherwise the file would be
  // computed at once and nothing would be pending.
  ASSERT_TRUE(w.Calc().Working());
  w.OpenSpectrumFile(QString::fromStdString(file.string()));
  EXPECT_TRUE(w.Calc().HasPending());
  // Two results follow each other here, and the serial tells the file's from the posted
  // spectrum's.
  ASSERT_TRUE(WaitFor([&] { return !w.Calc().Working() && w.Shown().Serial == "FILE1"; }));
  EXPECT_TRUE(w.FileLoaded());
  // Opening a file stops following the main measurement, so that the next posted spectrum does not
  // replace what was loaded.
  EXPECT_FALSE(w.FollowMain());
  EXPECT_NEAR(w.Shown().Settings.parameters[kL].Value, 69.5, 1.0) << "a 40 % grey";
}

TEST_F(ColourWindowTest, ATwoSpectrumFileAsksThePickerAndAWhiteTableIsApplied) {
  TcolMainFrm& w = StartWindow();
  const fs::path file = m_Data / "two.Rfl8";
  TSpectrumFileIO io;
  std::vector<PlugSpectrumType> sets = {ReflectanceRecord(GreyReflectance, "FIRST"),
                                        ReflectanceRecord(RedReflectance, "SECOND")};
  // The second argument is 1 for these two spectra and 0 in the tests that write a single one.
  ASSERT_TRUE(io.SaveSpectrumSet(file.string(), 1, sets));
  // Each line of the table is a wavelength in nm and a reflectance; 90 at both ends makes it flat
  // over the whole range.
  WriteBytes(m_Data / "white.wst", "300 90\r\n1000 90\r\n");
  auto services = std::make_shared<TMemoryProgramServices>();
  services->Answers = {mbYes};
  auto oldServices = SetProgramServices(services);
  // One hook serves two dialogs, that for the spectrum and that for the white table, and tells
  // them apart by the filter.
  ColourDialogs().FileDialog = [&](QWidget*, const TFileDialogRequest& r) {
    return QStringList{r.Filter.contains("wst") ? QString::fromStdString((m_Data / "white.wst").string())
                                                : QString::fromStdString(file.string())};
  };
  bool asked = false;
  lumetra8::test::AnswerNextModal<TSelectDeviceFrm>([&](TSelectDeviceFrm* picker) {
    asked = true;
    auto* list = picker->findChild<QListWidget*>("HTMListBox1");
    // Rows count from 0, so row 1 is "SECOND". The row is made both current and selected before
    // the button is clicked.
    list->setCurrentRow(1);
    list->item(1)->setSelected(true);
    picker->findChild<QPushButton*>("Button1")->click();
  });
  w.OpenBtnClick();
  EXPECT_TRUE(asked);
  ASSERT_TRUE(WaitFor([&] { return !w.Calc().Working() && w.Shown().Computed; }));
  EXPECT_EQ(w.Shown().Serial, "SECOND");
  EXPECT_EQ(w.Calc().Record().CustomReflectance, 1);
  ASSERT_EQ(services->Questions.size(), 1u);
  EXPECT_EQ(services->Questions[0].Text, "Do you want to load a Custom White Reflectance table?");
  // The services are global, so the earlier ones go back before the test ends.
  SetProgramServices(oldServices);
}

// A spectrum file opened with a custom white reflectance table: a table the loader refuses is said, with
// the loader's reason, and the spectrum is computed without it; one it takes is applied silently. The
// title names the file and the spectrometer in brackets.
TEST_F(ColourWindowTest, ARefusedWhiteTableIsSaidAndTheSpectrumIsComputedWithoutIt) {
  TcolMainFrm& w = StartWindow();
  const fs::path file = m_Data / "grey.Rfl8";
  TSpectrumFileIO io;
  PlugSpectrumType grey = ReflectanceRecord(GreyReflectance, "FILE1");
  ASSERT_TRUE(io.SaveSpectrumSet(file.string(), 0, std::span<const PlugSpectrumType>(&grey, 1)));
  WriteBytes(m_Data / "white.wst", "300 90\r\n1000 90\r\n");
  WriteBytes(m_Data / "empty.wst", "no numbers here\r\n");
  struct TCase {
    const char* Table;
    int Custom;
    const char* Said;  // part of the message; null: nothing said
  };
  // The accepted table stands between two refused ones, so the last case also shows that a table
  // applied to the earlier opening does not carry over to the next.
  for (const TCase& c : {TCase{"empty.wst", 0, "no line holds a wavelength"}, TCase{"white.wst", 1, nullptr},
                         TCase{"missing.wst", 0, "no such file"}}) {
    SCOPED_TRACE(c.Table);
    auto services = std::make_shared<TMemoryProgramServices>();
    services->Answers = {mbYes};
    auto oldServices = SetProgramServices(services);
    const fs::path table = m_Data / c.Table;
    ColourDialogs().FileDialog = [&](QWidget*, const TFileDialogRequest& r) {
      return QStringList{QString::fromStdString((r.Filter.contains("wst") ? table : file).string())};
    };
    const std::size_t before = Messages().size();
    w.findChild<QPushButton*>("OpenBtn")->click();
    ASSERT_TRUE(WaitFor([&] { return !w.Calc().Working() && w.Shown().Serial == "FILE1"; }));
    EXPECT_EQ(w.Calc().Record().CustomReflectance, c.Custom);
    const std::vector<std::string> all = Messages();
    // Takes just the messages added since the click, so each case can demand exactly one message
    // or none.
    const std::vector<std::string> said(all.begin() + std::ptrdiff_t(before), all.end());
    if (c.Said == nullptr) {
      EXPECT_EQ(said, std::vector<std::string>{});
    } else {
      ASSERT_EQ(said.size(), 1u) << ::testing::PrintToString(said);
      EXPECT_NE(said[0].find(table.string()), std::string::npos) << said[0];
      EXPECT_NE(said[0].find(c.Said), std::string::npos) << said[0];
    }
    const QString title = w.findChild<QLabel*>("DataTitle")->text();
    EXPECT_TRUE(title.contains("grey.Rfl8 (") && title.contains(") </B>")) << title.toStdString();
    SetProgramServices(oldServices);
  }
}

TEST_F(ColourWindowTest, SavedSpectraTakeNumberedNamesInTheDataFolder) {
  TcolMainFrm& w = StartWindow();
  w.SaveBtnClick();
  EXPECT_EQ(Messages().back(), "There is no spectrum to save yet");
  ASSERT_TRUE(Measure(w, RedReflectance));
  QString proposed;
  ColourDialogs().InputBox = [](QWidget*, const QString&, const QString&, const QString&) {
    return std::optional<QString>("note");
  };
  // Accepts the proposed name unchanged and keeps it, which lets the test check both the proposal
  // and the file that results from it.
  ColourDialogs().FileDialog = [&](QWidget*, const TFileDialogRequest& r) {
    proposed = r.FileName;
    return QStringList{r.FileName};
  };
  const fs::path cwd = fs::current_path();
  w.SaveBtnClick();
  const fs::path saved = proposed.toStdString();
  EXPECT_EQ(saved.parent_path(), m_Data);
  EXPECT_TRUE(proposed.endsWith("0001.Rfl8")) << proposed.toStdString();
  EXPECT_TRUE(fs::exists(saved));
  // The proposal is a full path in the data folder; a bare name would have been written to the
  // working directory.
  EXPECT_FALSE(fs::exists(cwd / saved.filename()));
  int count = 0;
  EXPECT_TRUE(TSpectrumFileIO::ReadFileHeader(saved.string(), count));
  EXPECT_EQ(count, 1);

  // Every number up to 9999 taken: a message and nothing written.
  const std::string stem = saved.filename().string().substr(0, saved.filename().string().size() - 9);
  for (int n = 1; n <= 9999; ++n) {
    char name[16];
    // Pads the number to four digits, so 7 becomes "0007" as in the names the window proposes.
    std::snprintf(name, sizeof name, "%4.4d", n);
    std::ofstream(m_Data / (stem + name + ".Rfl8"));
  }
  const size_t files = std::distance(fs::directory_iterator(m_Data), fs::directory_iterator());
  proposed.clear();
  w.SaveBtnClick();
  // An empty proposal shows that the file dialog was not opened at all; the unchanged number of
  // files shows that nothing was written elsewhere in the folder.
  EXPECT_TRUE(proposed.isEmpty());
  EXPECT_EQ(std::distance(fs::directory_iterator(m_Data), fs::directory_iterator()), ptrdiff_t(files));
  EXPECT_NE(Messages().back().find("No free file name"), std::string::npos);
}

TEST_F(ColourWindowTest, ExportsUnderAGermanLocaleKeepTheirCommas) {
  // Replaces the US locale of SetUp before the window starts, so numbers are written with a
  // decimal comma and the list separator has to be something else.
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  TcolMainFrm& w = StartWindow();
  UseResultsFile(w);
  ColourDialogs().InputBox = [](QWidget*, const QString&, const QString&, const QString&) {
    return std::optional<QString>("rot; \"matt\"");
  };
  ASSERT_TRUE(Measure(w, RedReflectance));
  w.SaveColorValuesBtnClick();
  // A fixed clock makes the export's file name known in advance: 2024-03-07 09:05:02 becomes
  // 20240307090502. The null function after the exports ends this.
  SetWallClock(
      [] { return *TryEncodeDateTime({.Year = 2024, .Month = 3, .Day = 7, .Hour = 9, .Minute = 5, .Second = 2}); });
  w.Settings().ExportCSVBtnClick();
  w.Settings().ExportExcelBtnClick();
  SetWallClock(nullptr);
  EXPECT_EQ(Messages().back(), "Exported File: results.txt to File: results_20240307090502.xlsx");
  const fs::path csv = m_Data / "results_20240307090502.csv";
  ASSERT_TRUE(fs::exists(csv));
  const double L = w.Shown().Settings.parameters[kL].Value;
  // Python's own csv reader checks the file independently. One row of 22 columns shows that the
  // semicolon inside the comment was quoted properly and did not start a new column.
  const std::string out = RunPython(m_Data,
                                    "import csv, sys\n"
                                    "rows = list(csv.reader(open(sys.argv[1], newline='', encoding='cp1252'), "
                                    "delimiter=';'))\n"
                                    "print(len(rows), len(rows[0]), rows[0][2], rows[0][3])\n",
                                    csv.string());
  // The number is expected in the German form with a decimal comma, which a comma-separated file
  // could not hold unquoted.
  EXPECT_EQ(out, "1 22 rot; \"matt\" " + QLocale().toString(L, 'f', 2).toStdString() + "\n");
  // Rounding in Python works only if the cell holds a number and not text. Cells count from 1, so
  // column 4 is field 3 of the record, and the record stands in row 3.
  const std::string xlsx = RunPython(m_Data,
                                     "import openpyxl, sys\n"
                                     "ws = openpyxl.load_workbook(sys.argv[1])['Lumetra Color Database']\n"
                                     "print(round(ws.cell(3, 4).value, 2), ws.cell(3, 3).value)\n",
                                     (m_Data / "results_20240307090502.xlsx").string());
  EXPECT_EQ(xlsx, QString::number(L, 'f', 2).toStdString() + " rot; \"matt\"\n");
}

// Two exports to Excel within one second: the second takes the next free name and says so; the first
// file stays as it was written.
TEST_F(ColourWindowTest, AnExcelExportWithinTheSameSecondKeepsTheFirst) {
  TcolMainFrm& w = StartWindow();
  UseResultsFile(w);
  // The clock stands still for both exports, so both arrive at the same file name. The results
  // file holds no record yet, and an export is still written.
  SetWallClock(
      [] { return *TryEncodeDateTime({.Year = 2024, .Month = 3, .Day = 7, .Hour = 9, .Minute = 5, .Second = 2}); });
  w.Settings().ExportExcelBtnClick();
  const fs::path first = m_Data / "results_20240307090502.xlsx";
  ASSERT_TRUE(fs::exists(first));
  const std::string firstBytes = ReadBytes(first);
  w.Settings().ExportExcelBtnClick();
  SetWallClock(nullptr);
  const std::vector<std::string> said = Messages();
  ASSERT_GE(said.size(), 2u);
  EXPECT_EQ(said[said.size() - 2], "Exported File: results.txt to File: results_20240307090502.xlsx");
  EXPECT_EQ(said.back(), "Exported File: results.txt to File: results_20240307090502_1.xlsx");
  // Compares the whole content, since a check that the file exists would also pass after it had
  // been overwritten.
  EXPECT_EQ(ReadBytes(first), firstBytes);
  EXPECT_TRUE(fs::exists(m_Data / "results_20240307090502_1.xlsx"));
}

// Every command of the window that writes a file, with a file of that name there already: Save asks
// and No leaves the file byte for byte (the name is asked for again, and the user gives up); the exports,
// which name their files themselves, write under the next free name and leave it alone too.
TEST_F(ColourWindowTest, NoCommandReplacesAFileUnasked) {
  struct TCase {
    const char* Button;
    bool InSettings;  // a button of the settings dialog
    const char* There;
    const char* Written;  // the file written instead; none when empty
    bool Asked;
  };
  TcolMainFrm& w = StartWindow();
  UseResultsFile(w);
  ASSERT_TRUE(Measure(w, RedReflectance));
  // A record in the results file for the exports.
  ColourDialogs().InputBox = [](QWidget*, const QString&, const QString&, const QString&) {
    return std::optional<QString>("note");
  };
  w.findChild<QPushButton*>("SaveColorValuesBtn")->click();
  for (const TCase& c :
       {TCase{"SaveBtn", false, "taken.Rfl8", "", true},
        TCase{"ExportCSVBtn", true, "results_20240307090502.csv", "results_20240307090502_1.csv", false},
        TCase{"ExportExcelBtn", true, "results_20240307090502.xlsx", "results_20240307090502_1.xlsx", false}}) {
    SCOPED_TRACE(c.Button);
    const fs::path there = m_Data / c.There;
    // Holds bytes beyond ASCII, so that a file rewritten as text in some encoding would also be
    // noticed.
    const std::string before = "kept\r\n\x80\xff";
    WriteBytes(there, before);
    int dialogs = 0;
    ColourDialogs().FileDialog = [&](QWidget*, const TFileDialogRequest&) {
      // The first dialog gives the name that is taken. After the No the window asks again, and the
      // empty list then stands for Cancel, which ends the loop.
      return ++dialogs == 1 ? QStringList{QString::fromStdString(there.string())} : QStringList{};
    };
    // Answers message boxes for as long as it lives, which is one pass of the loop, and keeps
    // their texts for the check below.
    lumetra8::test::TAnswerEveryBox questions([](QMessageBox*) { return QMessageBox::No; });
    SetWallClock(
        [] { return *TryEncodeDateTime({.Year = 2024, .Month = 3, .Day = 7, .Hour = 9, .Minute = 5, .Second = 2}); });
    // The buttons of the settings dialog are looked up in that dialog, the others in the window
    // itself.
    QWidget* owner = c.InSettings ? static_cast<QWidget*>(&w.Settings()) : static_cast<QWidget*>(&w);
    auto* button = owner->findChild<QPushButton*>(c.Button);
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(button->isEnabled());
    button->click();
    SetWallClock(nullptr);
    EXPECT_EQ(questions.Texts,
              c.Asked ? std::vector<std::string>{std::string(c.There) + " already exists.\nDo you want to replace it?"}
                      : std::vector<std::string>{});
    EXPECT_EQ(ReadBytes(there), before);
    if (*c.Written != '\0') {
      EXPECT_TRUE(fs::exists(m_Data / c.Written));
      EXPECT_EQ(Messages().back(), "Exported File: results.txt to File: " + std::string(c.Written));
    }
  }
}

// A comment beyond ASCII, loaded with its spectrum, is offered as it reads and written back unchanged in
// the file's Windows-1252.
TEST_F(ColourWindowTest, ALoadedCommentIsOfferedAndSavedInItsOwnEncoding) {
  TcolMainFrm& w = StartWindow();
  // The literal is split after \xb0 because a hex escape takes in all hex digits that follow, and
  // the C would count as one.
  const std::string win1252 =
      "Probe 25\xb0"
      "C \xc4t\xf6";
  PlugSpectrumType loaded = ReflectanceRecord(GreyReflectance, "FIRST");
  std::copy(win1252.begin(), win1252.end(), loaded.Comment.begin());
  const fs::path file = m_Data / "probe.Rfl8";
  TSpectrumFileIO io;
  ASSERT_TRUE(io.SaveSpectrumSet(file.string(), 0, std::vector<PlugSpectrumType>{loaded}));
  auto services = std::make_shared<TMemoryProgramServices>();
  // The No declines the white reflectance table, so only the spectrum file is asked for.
  services->Answers = {mbNo};
  auto oldServices = SetProgramServices(services);
  const fs::path saved = m_Data / "again.Rfl8";
  // The same hook answers opening and saving, told apart by the request's mode.
  ColourDialogs().FileDialog = [&](QWidget*, const TFileDialogRequest& r) {
    return QStringList{QString::fromStdString((r.Mode == TFileDialogMode::Save ? saved : file).string())};
  };
  QString offered;
  // Gives the offered text back unchanged, as a user does who just presses OK.
  ColourDialogs().InputBox = [&](QWidget*, const QString&, const QString&, const QString& text) {
    offered = text;
    return std::optional<QString>(text);
  };
  w.findChild<QPushButton*>("OpenBtn")->click();
  ASSERT_TRUE(WaitFor([&] { return !w.Calc().Working() && w.Shown().Computed; }));
  w.findChild<QPushButton*>("SaveBtn")->click();
  SetProgramServices(oldServices);
  // The bytes b0, c4 and f6 of Windows-1252 are the degree sign, Ä and ö.
  EXPECT_EQ(offered, QStringLiteral(u"Probe 25°C Ätö"));
  const std::string bytes = ReadBytes(saved);
  EXPECT_NE(bytes.find(win1252), std::string::npos) << "the comment as it was loaded";
  EXPECT_EQ(bytes.find("Probe 25?C"), std::string::npos);
}

TEST_F(ColourWindowTest, ChangingTheOutputFileMakesANewOneAndRefusesAForeignOne) {
  TcolMainFrm& w = StartWindow();
  // Given without an extension; the window adds ".txt".
  QString answer = QString::fromStdString((m_Data / "shades").string());
  ColourDialogs().FileDialog = [&](QWidget*, const TFileDialogRequest&) { return QStringList{answer}; };
  w.Settings().ChangeOutputBtnClick();
  const fs::path made = m_Data / "shades.txt";
  EXPECT_EQ(w.Settings().Settings().OutputFile, made.string());
  EXPECT_EQ(fs::file_size(made), 294u);
  WriteBytes(m_Data / "notes.txt", "my own notes\r\n");
  answer = QString::fromStdString((m_Data / "notes.txt").string());
  w.Settings().ChangeOutputBtnClick();
  EXPECT_EQ(Messages().back(), "Error in file format!");
  // A refused file leaves the earlier output file set, so saving goes on into a file of the right
  // format.
  EXPECT_EQ(w.Settings().Settings().OutputFile, made.string());
  EXPECT_EQ(ReadBytes(m_Data / "notes.txt"), "my own notes\r\n");
}

TEST_F(ColourWindowTest, TheBrowserScrollsByRecordsAndPages) {
  TcolMainFrm& w = StartWindow();
  const fs::path file = m_Data / "results.txt";
  ASSERT_TRUE(CreateResultsFile(file));
  // 25 records make the positions 0 to 24; each comment carries its number, so the grid shows
  // which record is on display.
  for (int k = 0; k < 25; ++k) {
    TColourRecord r;
    r.Comment = "record " + std::to_string(k);
    ASSERT_TRUE(AppendRecord(file, r, '.'));
  }
  w.Settings().Settings().OutputFile = file.string();
  auto* grid = w.findChild<QTableWidget*>("DatabaseGrid");
  const auto shown = [&] { return grid->item(2, 1)->text().trimmed().toStdString(); };
  struct TCase {
    int From;
    TScrollCode Code;
    int Thumb;
    int To;
  };
  // A page is ten records, and a page step is taken only if it lands strictly between the first
  // and the last one. From 11 up gives 1, but from 10 it would give 0 and the position stays; from
  // 13 down gives 23, but from 14 it would give 24 and stays too. Line steps stop at the ends.
  const TCase cases[] = {
      {10, TScrollCode::PageUp, 0, 10},      {11, TScrollCode::PageUp, 0, 1}, {14, TScrollCode::PageDown, 0, 14},
      {13, TScrollCode::PageDown, 0, 23},    {0, TScrollCode::LineUp, 0, 0},  {24, TScrollCode::LineDown, 0, 24},
      {5, TScrollCode::ThumbPosition, 7, 7}, {5, TScrollCode::Bottom, 0, 24}, {5, TScrollCode::Top, 0, 0},
  };
  for (const TCase& c : cases) {
    // Sets the starting position through the same handler, so each case is independent of where
    // the one before it ended.
    w.DatabaseScrollBarScroll(TScrollCode::ThumbPosition, c.From);
    w.DatabaseScrollBarScroll(c.Code, c.Thumb);
    EXPECT_EQ(w.ScrollPosition(), c.To) << c.From << " " << int(c.Code);
    EXPECT_EQ(shown(), "record " + std::to_string(c.To));
  }
  // A thumb beyond the records (the file was cut meanwhile) ends at the last one.
  w.DatabaseScrollBarScroll(TScrollCode::ThumbPosition, 40);
  EXPECT_EQ(w.ScrollPosition(), 24);
  EXPECT_EQ(w.findChild<QGroupBox*>("DatabasePanel")->title(), "Database: results.txt");
}

TEST_F(ColourWindowTest, SettingsAndFollowMainSurviveARestart) {
  TcolMainFrm& w = StartWindow();
  UseResultsFile(w);
  auto& s = w.Settings();
  s.Settings().illuminant = 2;
  s.Settings().observer = 1;
  s.Settings().parameters[kDE].InUse = true;
  s.Settings().ProductID = "Keep";
  // Fills the dialog's controls from the changed record, so that both agree when the program ends
  // and the settings are kept.
  s.ControlsFromRecord();
  // Following is on at the start, so one click turns it off, and the restart has to bring back the
  // changed state and not the default.
  w.findChild<QCheckBox*>("FollowMain")->click();
  EXPECT_FALSE(w.FollowMain());
  TcolMainFrm* again = Restart();
  ASSERT_NE(again, nullptr);
  EXPECT_FALSE(again->FollowMain());
  EXPECT_EQ(again->Settings().Settings().illuminant, 2);
  EXPECT_EQ(again->Settings().Settings().observer, 1);
  EXPECT_TRUE(again->Settings().Settings().parameters[kDE].InUse);
  EXPECT_EQ(again->Settings().Settings().ProductID, "Keep");
  EXPECT_EQ(again->Settings().Settings().OutputFile, (m_Data / "results.txt").string());
}

// Cancel leaves the reference, its product id and the adding to the table as they were: for the next
// "Save Ref." and in the settings the program keeps at its end.
TEST_F(ColourWindowTest, ACancelledSettingsDialogChangesNothingKept) {
  TcolMainFrm& w = StartWindow();
  auto& s = w.Settings();
  s.Settings().ProductID = "Kept";
  s.ControlsFromRecord();
  int shown = 0;
  // Fills in new values and then closes the dialog through its cancel button. It is set up before
  // the click below because the dialog is modal.
  lumetra8::test::AnswerNextModal<Tcolorsettingsform>([&](Tcolorsettingsform* d) {
    ++shown;
    d->findChild<QDoubleSpinBox*>("EditLREF")->setValue(42);
    d->findChild<QLineEdit*>("EditPID")->setText("Cancelled");
    d->findChild<QCheckBox*>("CheckBoxAddRef")->setChecked(true);
    d->findChild<QPushButton*>("BitBtn1")->click();
  });
  w.findChild<QPushButton*>("SettingsButton")->click();
  ASSERT_EQ(shown, 1);
  EXPECT_EQ(s.ProductIdText(), "Kept");
  EXPECT_FALSE(s.AddToRefDB());
  // The controls are checked as well as the record, since the next OK or "Save Ref." would pick up
  // a value left in them.
  EXPECT_DOUBLE_EQ(s.findChild<QDoubleSpinBox*>("EditLREF")->value(), 100);
  // The restart shows what was really kept: a cancelled value that had reached the stored settings
  // would appear again here.
  TcolMainFrm* again = Restart();
  ASSERT_NE(again, nullptr);
  EXPECT_DOUBLE_EQ(again->Settings().Settings().LRef, 100);
  EXPECT_EQ(again->Settings().Settings().ProductID, "Kept");
  EXPECT_FALSE(again->Settings().AddToRefDB());
}

TEST_F(ColourWindowTest, TheSettingsDialogWarnsAboutAShortWavelengthRange) {
  TcolMainFrm& w = StartWindow();
  ASSERT_TRUE(Measure(w, RedReflectance));  // 350 .. 861.75 nm: no warning
  w.Settings().okbtnClick();
  for (const std::string& m : Messages()) EXPECT_EQ(m.find("not optimal"), std::string::npos);
  struct TCase {
    double First, Last;
    bool Warned;
  };
  // Short of 380..780 nm but covering 400..700 nm: not optimal. Short of 400..700 nm: no colour at all.
  for (const TCase& c : {TCase{400, 1000, true}, TCase{300, 700, true}, TCase{350, 900, false}, TCase{401, 1000, false},
                         TCase{300, 699, false}, TCase{900, 1719, false}})
    EXPECT_EQ(WavelengthRangeNotOptimal(c.First, c.Last), c.Warned) << c.First << ".." << c.Last;
  // Shifts the wavelengths alone, so the spectrum starts at exactly 400 nm: just enough for a
  // colour, but short of 380 nm, which is the case that warns.
  PlugSpectrumType shifted = ReflectanceRecord(RedReflectance);
  for (double& nm : shifted.Wavelength) nm += 50;  // 400 .. 911.75 nm
  Post(*m_Sims[0], shifted);
  ProcessPending();
  w.Settings().okbtnClick();
  EXPECT_EQ(Messages().back(), "This wavelength range is not optimal for color measurements");
}

TEST_F(ColourWindowTest, TheTableDialogsShowChooseFindAndWriteBack) {
  TcolMainFrm& w = StartWindow();
  const fs::path table = m_Data / "products.pct";
  // The line in the middle is too short to be an entry; it checks how both dialogs deal with
  // damaged lines.
  WriteBytes(table, AddedLine("50.00", "10.00", "-5.00", "Alpha 1") + "\r\nshort\r\n" +
                        AddedLine("20.00", "0.00", "0.00", "beta2") + "\r\n");
  TCAcooreftableform& dialog = w.ReferenceTable();
  dialog.SetTableFile(QString::fromStdString(table.string()));
  dialog.SetDataFolder(QString::fromStdString(m_Data.string()));
  dialog.LoadGrid();
  QTableWidget* grid = dialog.Grid();
  // The heading and three lines of the file. The short line keeps its row but has no cells, so
  // entries stay at the row of their line.
  ASSERT_EQ(grid->rowCount(), 4);
  EXPECT_EQ(grid->item(0, 1)->text(), "ProductID");
  EXPECT_TRUE(grid->item(0, 1)->font().bold());
  EXPECT_EQ(grid->item(1, 2)->text(), "50.000");
  EXPECT_EQ(grid->item(1, 5)->background().color(), ToQColor(LabToColor(50, 10, -5)));
  EXPECT_EQ(grid->item(2, 1), nullptr);

  EXPECT_TRUE(dialog.Find("beta", {}));
  EXPECT_EQ(grid->currentRow(), 3);
  EXPECT_FALSE(dialog.Find("BETA", {.CaseSensitive = true}));
  // Goes back to the top, since the search before has left the current cell on the match.
  grid->setCurrentCell(0, 0);
  // Matches letters followed by one digit up to the end: "beta2" fits, while "Alpha 1" fails on
  // its space.
  EXPECT_TRUE(dialog.Find("^[a-z]+\\d$", {.RegularExpression = true}));
  EXPECT_EQ(grid->currentRow(), 3);
  grid->setCurrentCell(0, 0);
  // An expression that does not compile counts as not found, with the usual message.
  EXPECT_FALSE(dialog.Find("([", {.RegularExpression = true}));
  EXPECT_EQ(Messages().back(), "Text not found");
  // Limited to the current row, which is the heading, the search cannot reach "Alpha 1" in row 1.
  EXPECT_FALSE(dialog.Find(
      "Alpha", {.WholeWords = true, .RegularExpression = false, .TopDown = false, .Range = TFindOptions::TRange::Row}));

  EXPECT_TRUE(dialog.ChooseRow(1));
  EXPECT_EQ(dialog.ProductId(), "Alpha 1");
  EXPECT_DOUBLE_EQ(dialog.b(), -5);
  // The choice is written to the ini file at once, without waiting for the dialog to be closed.
  EXPECT_NE(ReadBytes(m_Data / "colorapp.ini").find("productid=Alpha 1"), std::string::npos);
  // OK writes the table back from the grid: the row without cells is dropped, and numbers get
  // three decimals.
  dialog.okbtnClick();
  EXPECT_EQ(ReadBytes(table).find("short"), std::string::npos);
  EXPECT_NE(ReadBytes(table).find("50.000     10.000     -5.000     0.0     "), std::string::npos);

  // The history channels' twin: a bare name lies in the data folder; a double click chooses and closes.
  Tcooreftableform twin;
  twin.SetDataFolder(QString::fromStdString(m_Data.string()));
  twin.SetTableFile("products.pct");
  twin.LoadGrid();
  // The heading and two entries, because the short line is gone from the file since the other
  // dialog's OK. "beta2" has moved up to row 2.
  EXPECT_EQ(twin.Grid()->rowCount(), 3);
  emit twin.Grid()->cellDoubleClicked(2, 1);
  EXPECT_EQ(twin.result(), QDialog::Accepted);
  EXPECT_EQ(twin.ProductId(), "beta2");
  EXPECT_DOUBLE_EQ(twin.L(), 20);
}

TEST_F(ColourWindowTest, PictureOfARedSample) {
  TcolMainFrm& w = StartWindow();
  for (auto& p : w.Settings().Settings().parameters) p.InUse = true;
  // The pager gets its size and is shown before measuring, so that the layout is settled when the
  // picture is taken.
  m_Pager->resize(1200, 700);
  m_Pager->show();
  ASSERT_TRUE(Measure(w, RedReflectance));
  ProcessPending();
  const QImage image = lumetra8::test::Picture(w);
  lumetra8::test::KeepPicture(image, "COLOUR_PICTURE_DIR", "colour.png", m_Data);
  // The helpers return the faults they find as text; comparing with an empty list makes a failure
  // print them.
  EXPECT_EQ(lumetra8::test::TextFaults(w, image), std::vector<std::string>());
  EXPECT_EQ(lumetra8::test::OutsideWindow(w), std::vector<std::string>());
  const auto& p = w.Shown().Settings.parameters;
  const QLabel* swatch = w.findChild<QLabel*>("SamplePanel");
  const QPoint swatchAt = swatch->mapTo(&w, QPoint(4, 4));
  EXPECT_EQ(image.pixelColor(swatchAt), ToQColor(LabToColor(p[kL].Value, p[kA].Value, p[kB].Value)));
  QChart* chart = w.Chart1()->chart();
  const QPointF at = chart->mapToPosition(QPointF(-60, -60), w.Series3());
  // Carries the plane's point a = -60, b = -60 from the chart to the scene, then to the view and
  // to the window, whose coordinates the picture uses.
  const QPoint pixel = w.Chart1()->mapTo(&w, w.Chart1()->mapFromScene(chart->mapToScene(at)));
  const QColor want = ToQColor(LabToColor(p[kL].Value, -60, -60));
  const QColor got = image.pixelColor(pixel);
  // One step per component is allowed, because the plane is drawn scaled into the chart and may be
  // rounded on the way.
  EXPECT_LE(std::abs(got.red() - want.red()), 1);
  EXPECT_LE(std::abs(got.green() - want.green()), 1);
  EXPECT_LE(std::abs(got.blue() - want.blue()), 1);
}

// Without colord-data (run by test_colour_window_without_tables, the tables' folder pointed at one that
// does not exist): the window says once, in a message and the debug log, which file of which package is
// missing.
TEST_F(ColourWindowTest, MissingTablesAreSaidOnceNamingTheFileAndThePackage) {
  // In an ordinary run the tables are present and nothing would be reported, so the test is
  // skipped unless the variable is set.
  if (std::getenv(cie::kDataFolderVariable) == nullptr)
    GTEST_SKIP() << "run with " << cie::kDataFolderVariable << " pointing at a missing folder";
  SetDebugLogEnabled(true);
  StartWindow();
  ProcessPending();
  // The second window meets the same missing tables; the message must not be repeated for it.
  ASSERT_GT(Start("Color"), 0) << "a second window";
  ProcessPending();
  int said = 0;
  for (const std::string& m : Messages())
    if (m.find("CIE1931-2deg-XYZ.cmf") != std::string::npos && m.find("colord-data") != std::string::npos) ++said;
  EXPECT_EQ(said, 1) << "once for both windows";
  // The log is read before logging is switched off again.
  const std::string log = ReadBytes(DebugLogPath());
  SetDebugLogEnabled(false);
  EXPECT_NE(log.find("CIE1931-2deg-XYZ.cmf: cannot be opened (the CIE tables come from the package colord-data)"),
            std::string::npos);
}

}  // namespace
}  // namespace lumetra8::colour::test
