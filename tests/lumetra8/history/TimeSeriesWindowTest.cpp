// The TimeSeries window, offscreen, on the application host with simulated spectrometers.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QToolButton>

#include <cmath>
#include <cstring>
#include <functional>

#include "HistoryTestSupport.h"
#include "HostGuiTestSupport.h"
#include "SharedSource/UserMessages.h"
#include "history/HCFRecord.h"
#include "history/AwScriptForms.h"
#include "history/HistoryBinding.h"
#include "history/HistoryChartView.h"
#include "history/HistoryOutputs.h"
#include "history/HistoryTexts.h"
#include "history/HistorySettingsDialogs.h"
#include "history/TimeSeriesChild.h"
#include "host/SpectrumView.h"
#include "lumetra8/SharedSource/PictureTestSupport.h"
#include "spectrum/window/SpectrumWindowDialogs.h"
#include "winmsg.h"

namespace lumetra8::test {
namespace {

using namespace std::chrono_literals;

// Messages the window posts to its host.
struct TRecordingHost {
  // Registers this object as the context of the message handler, so it must stay at its address
  // until the destructor has destroyed the window.
  TRecordingHost() { Handle = winmsg_CreateWindow(&TRecordingHost::Handle_, this); }
  ~TRecordingHost() { winmsg_DestroyWindow(Handle); }
  static void Handle_(void* context, uintptr_t, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    static_cast<TRecordingHost*>(context)->Posts.push_back({message, wParam, lParam});
  }
  // Delivers what is still queued, then hands over the collected messages and leaves the list
  // empty, so a second call returns just what came after the first.
  std::vector<std::tuple<uint32_t, uintptr_t, intptr_t>> Take() {
    winmsg_PumpMessages(Handle, 0);
    return std::exchange(Posts, {});
  }
  uintptr_t Handle = 0;
  std::vector<std::tuple<uint32_t, uintptr_t, intptr_t>> Posts;
};

// Fixture with two simulated spectrometers, a data folder of its own and recorded user messages.
// The message sink and the dialog hooks are shared by the whole program, so SetUp keeps the ones
// it finds and TearDown puts them back.
class TimeSeriesWindowTest : public HostGuiTest {
 protected:
  void SetUp() override {
    HostGuiTest::SetUp();
    // Registered without services, so windows have no formula or script evaluators unless a test
    // registers the class again before it calls Open.
    RegisterTimeSeriesWindowClass(nullptr);
    m_Sink = std::make_shared<TRecordingMessageSink>();
    m_SavedSink = SetUserMessageSink(m_Sink);
    m_SavedDialogs = SpectrumWindowDialogs();
    // Stands for a user who cancels: it counts the call and returns no file. It holds a pointer to
    // the fixture, so it must not stay installed after TearDown.
    SpectrumWindowDialogs().FileDialog = [this](QWidget*, const TFileDialogRequest&) {
      ++m_SaveDialogs;
      return QStringList();
    };
    m_SimA = &AddSim("SIMA");
    m_SimB = &AddSim("SIMB");
    MakeManager();
    m_Data = Settings() / "data";
    std::filesystem::create_directories(m_Data);
    // The function files written by the tests lie in this folder, which is how the windows find
    // them by name.
    m_Manager->SetDefaultPath(QString::fromStdString(m_Data.string()));
  }
  void TearDown() override {
    SpectrumWindowDialogs() = m_SavedDialogs;
    SetUserMessageSink(m_SavedSink);
    HostGuiTest::TearDown();
  }

  // Writes the function file and returns the record. A test that needs another type changes the
  // returned record and writes it again under the same name.
  THCFRecord IntegralFunction(const std::string& name, const std::string& serial = "SIMA") {
    THCFRecord f;
    f.function = name;
    f.linkeddevice = serial;
    // The range is 400 nm wide, so a spectrum of constant value v has the integral 400 * v; the
    // expected values in the tests rest on this.
    f.fromnm = 400, f.tonm = 800;
    f.filename = (m_Data / (name + ".dat")).string();
    // Rows may be a second apart; tests that look for the rows of the data file advance the clock
    // by 1.5 s per spectrum, so that each is due.
    f.saveseconds = 1;
    WriteFunctionFile(FunctionFilePath(m_Data, name), f);
    return f;
  }
  // Windows made from now on get the program's evaluators and dialogs.
  static void UseProgramEvaluators() {
    auto services = std::make_shared<THistoryServices>();
    AddHistoryEvaluators(*services);
    RegisterTimeSeriesWindowClass(services);
  }
  // Fails the test without ending it when the window does not start; callers that go on to use the
  // pointer check it for null first.
  TTimeSeriesChild* Open() {
    const int32_t id = Start("TimeSeries");
    EXPECT_GT(id, 0);
    return dynamic_cast<TTimeSeriesChild*>(Host("TimeSeries").FindForm(id));
  }
  void Choose(TTimeSeriesChild* w, const QString& name) {
    auto* list = w->findChild<QComboBox*>("FunctionListbox");
    ASSERT_NE(list, nullptr);
    const int index = list->findText(name);
    ASSERT_GE(index, 0) << name.toStdString();
    // Setting the index in code does not emit activated, which Qt sends for a user's choice alone,
    // so the signal is sent by hand.
    list->setCurrentIndex(index);
    emit list->activated(index);
  }
  // A spectrum of `value` everywhere from the device, handed to the host as the measurement does.
  void Post(const TDeviceBase* device, double value, int32_t status = 3) {
    const PlugSpectrumType s = BuiltSpectrum([value](double) { return value; });
    const TSpectrumView view(s);
    // The status decides what the window does with the spectrum: the tests use 3 and 1 for
    // measurements that trigger a pass, and 0 for one that is stored without a trigger.
    Host("TimeSeries").PostMeasurement(IdOf(*device), view.Record(), status);
  }
  // Polls until the worker is idle and then drains: finished passes reach the model through drain,
  // so counting points without it would wait in vain. The comma operator runs the drain before the
  // size is read.
  static bool WaitPoints(TTimeSeriesChild* w, size_t n) {
    return WaitFor([&] { return w->Thread().WaitIdle(0) && (w->drain(), w->Model().Points().size() >= n); });
  }
  std::vector<std::string> Messages() const { return m_Sink->UserMessages(); }

  std::shared_ptr<TRecordingMessageSink> m_Sink;
  std::shared_ptr<TUserMessageSink> m_SavedSink;
  TSpectrumWindowDialogs m_SavedDialogs;
  // Calls of the fixture's file dialog hook. A test that installs its own hook no longer counts
  // here.
  int m_SaveDialogs = 0;
  TDeviceBase* m_SimA = nullptr;
  TDeviceBase* m_SimB = nullptr;
  std::filesystem::path m_Data;
};

TEST_F(TimeSeriesWindowTest, StartDrawsAPointPerSpectrumAndWritesItsRows) {
  IntegralFunction("Lamp");
  TTimeSeriesChild* w = Open();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(m_Pager->count(), 1);
  Choose(w, "Lamp");
  EXPECT_EQ(w->windowTitle(), "F00 Lamp");
  EXPECT_EQ(w->findChild<QLineEdit*>("FunctionLinkedDevice")->text().toStdString(),
            Host("TimeSeries").Devices()->FindBySerial("SIMA")->FriendlyName());
  // The lowest byte is red, so this value is pure red; the pixel count further down looks for it.
  Host("TimeSeries").Devices()->SetLineColor(IdOf(*m_SimA), 0x0000FF);
  Host("TimeSeries").SetMeasStatus(1);  // "follow main" starts the channel
  EXPECT_EQ(w->State(), kChannelRunning);
  EXPECT_EQ(w->findChild<QToolButton*>("StartStopBtn")->text(), "Stop");
  EXPECT_FALSE(w->findChild<QRadioButton*>("PeakRadioBtn")->isEnabled());
  for (int i = 1; i <= 3; ++i) {
    // Time comes from the simulated clock, so the points lie at exactly 1.5, 3.0 and 4.5 s, with
    // values 4000, 8000 and 12000.
    Clock().Advance(1500ms);
    Post(m_SimA, 10.0 * i);
    ASSERT_TRUE(WaitPoints(w, size_t(i)));
  }
  Post(m_SimB, 99);  // another device does not trigger a linked channel
  // Checked right after the post: had the other spectrometer triggered the channel, a pass would
  // be under way or counted in the next line.
  EXPECT_FALSE(w->Thread().Busy());
  EXPECT_EQ(w->Thread().Passes(), 3);
  EXPECT_DOUBLE_EQ(w->PublishedValue, 30 * 400) << "the value of the pass itself";
  EXPECT_EQ(w->StatusText(), "Last point: x: 4.50 y: 12000.00000");
  const std::string dat = ReadFile(m_Data / "Lamp.dat");
  EXPECT_NE(dat.find("Spectrometer ID : "), std::string::npos);
  EXPECT_NE(dat.find("      3.000       8000.0000\r\n"), std::string::npos) << dat;
  EXPECT_NE(dat.find("      4.500      12000.0000\r\n"), std::string::npos) << dat;
  EXPECT_EQ(m_SaveDialogs, 0);

  // The line as drawn, in the device's colour.
  m_Pager->resize(900, 600);
  m_Pager->show();
  // Lets the show and resize events take effect, so that the chart has its final size before it is
  // redrawn and measured.
  QApplication::processEvents();
  w->Chart().Redraw();
  EXPECT_GT(w->Chart().width(), 600);
  const QImage picture = Picture(w->Chart());
  int red = 0;
  for (int y = 0; y < picture.height(); ++y)
    for (int x = 0; x < picture.width(); ++x) {
      const QColor c = picture.pixelColor(x, y);
      // Counts clearly red pixels with some slack, as smoothed line edges mix with the background.
      red += c.red() > 200 && c.green() < 80 && c.blue() < 80;
    }
  EXPECT_GT(red, 50) << "the channel's line is drawn";
  KeepPicture(picture, "LUMETRA_TEST_PICTURES", "timeseries.png", Settings());

  Host("TimeSeries").SetMeasStatus(0);
  EXPECT_EQ(w->State(), kChannelReady);
  // The channel follows the main measurement, so once that has stopped there is nothing for the
  // button to start, while the type buttons are free again.
  EXPECT_FALSE(w->findChild<QToolButton*>("StartStopBtn")->isEnabled());
  EXPECT_TRUE(w->findChild<QRadioButton*>("PeakRadioBtn")->isEnabled());
}

// A run whose values are all N.A. (an irradiance channel without an intensity calibration) says so in
// its status line, tells the reason once and shows its own empty chart, not the range of the run
// before.
TEST_F(TimeSeriesWindowTest, ARunWithoutValuesReadsNAAndStartsFromItsOwnRange) {
  auto services = std::make_shared<THistoryServices>();
  // Stands in for an irradiance evaluator whose spectrum has no calibration: the value is NaN and
  // the reason comes along as text.
  services->IrradianceValue = [](TDevice&, const THCFRecord&) {
    return THistoryComputedValue{.Value = std::numeric_limits<double>::quiet_NaN(),
                                 .Failure = "The spectrum has no intensity calibration."};
  };
  RegisterTimeSeriesWindowClass(services);
  IntegralFunction("Lamp");
  // First written as an integral by the helper, then again below with the irradiance type under
  // the same name.
  THCFRecord irradiance = IntegralFunction("Irr");
  irradiance.ftype = kHistoryIrradiance;
  irradiance.mmode = 4;
  irradiance.irradparam = 51;
  WriteFunctionFile(FunctionFilePath(m_Data, "Irr"), irradiance);
  TTimeSeriesChild* w = Open();
  ASSERT_NE(w, nullptr);
  Choose(w, "Lamp");
  Host("TimeSeries").SetMeasStatus(1);
  for (int i = 1; i <= 3; ++i) {
    Clock().Advance(1500ms);
    Post(m_SimA, 10.0 * i);
    ASSERT_TRUE(WaitPoints(w, size_t(i)));
  }
  w->Chart().Redraw();
  // The first run reaches 12000, so its range differs plainly from that of an empty chart and a
  // range left over from it would be noticed.
  EXPECT_GT(w->Chart().YRange().second, 1000);
  Host("TimeSeries").SetMeasStatus(0);

  Choose(w, "Irr");
  Host("TimeSeries").SetMeasStatus(1);
  ASSERT_EQ(w->State(), kChannelRunning);
  for (int i = 1; i <= 3; ++i) {
    Clock().Advance(1500ms);
    Post(m_SimA, 10.0);
    // Passes without a value add no point, so WaitPoints would not return true here. The pass
    // counter goes on across runs of a window: three from the first run, plus i.
    ASSERT_TRUE(WaitFor([&] { return w->Thread().WaitIdle(0) && w->Thread().Passes() >= 3 + i; })) << i;
  }
  w->drain();
  w->Chart().Redraw();
  EXPECT_TRUE(w->Model().Points().empty());
  const THistoryChartView empty;
  // A newly made view supplies the range of an empty chart, so the test does not depend on what
  // its numbers are.
  EXPECT_EQ(w->Chart().YRange(), empty.YRange()) << "not the last run's range";
  EXPECT_TRUE(w->StatusText().contains("y: N.A.")) << w->StatusText().toStdString();
  int told = 0;
  // All three passes fail for the same reason, and the message must still appear once in the list.
  for (const std::string& m : Messages()) told += m == "The spectrum has no intensity calibration.";
  EXPECT_EQ(told, 1);
  Host("TimeSeries").SetMeasStatus(0);
}

// A run begins without a value, as in a new window: a function that keeps its value (an empty formula)
// never shows or writes the last value of the run before it, which another function computed.
TEST_F(TimeSeriesWindowTest, ARunNeverStartsFromTheValueOfTheRunBefore) {
  UseProgramEvaluators();
  // The first function always gives 41.5 and so leaves a value that is easy to recognise; the
  // second has an empty formula, which computes nothing new.
  for (const auto& [name, formula] : {std::pair{"Const", "41.5"}, std::pair{"Empty", ""}}) {
    THCFRecord f = IntegralFunction(name);
    f.ftype = kHistoryUserDefined;
    f.udstring = formula;
    WriteFunctionFile(FunctionFilePath(m_Data, name), f);
  }
  TTimeSeriesChild* w = Open();
  ASSERT_NE(w, nullptr);
  Choose(w, "Const");
  Host("TimeSeries").SetMeasStatus(1);
  Clock().Advance(1500ms);
  Post(m_SimA, 10.0);
  ASSERT_TRUE(WaitPoints(w, 1));
  EXPECT_EQ(w->StatusText(), "Last point: x: 1.50 y: 41.50000");
  Host("TimeSeries").SetMeasStatus(0);

  Choose(w, "Empty");
  Host("TimeSeries").SetMeasStatus(1);
  ASSERT_NE(w->State(), kChannelReady);
  Clock().Advance(1500ms);
  Post(m_SimA, 10.0);
  // The first run made one pass, so the second pass of the window is the first of this run.
  ASSERT_TRUE(WaitFor([&] { return w->Thread().WaitIdle(0) && w->Thread().Passes() >= 2; }));
  w->drain();
  // The time is 1.50 again, although the clock stands at 3 s by now: x counts from the start of
  // the run.
  EXPECT_EQ(w->StatusText(), "Last point: x: 1.50 y: 0.00000");
  const std::string dat = ReadFile(m_Data / "Empty.dat");
  EXPECT_EQ(dat.find("41.5000"), std::string::npos) << dat;
  EXPECT_NE(dat.find("      1.500          0.0000\r\n"), std::string::npos) << dat;
  Host("TimeSeries").SetMeasStatus(0);
}

TEST_F(TimeSeriesWindowTest, MissingFolderIsSaidAndNoFileIsWritten) {
  THCFRecord f = IntegralFunction("Far");
  // The folder "no" is not created, so the data file has nowhere to go.
  f.filename = (m_Data / "no" / "where.dat").string();
  WriteFunctionFile(FunctionFilePath(m_Data, "Far"), f);
  TTimeSeriesChild* w = Open();
  Choose(w, "Far");
  Host("TimeSeries").SetMeasStatus(1);
  // Checked with ASSERT, because the next line reads the first element.
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0],
            "The directory \"" + (m_Data / "no").string() + "\" does not exist.\rTimeseries data will not be saved.");
  Post(m_SimA, 1);
  // The run goes on without its file: the point is still computed and drawn.
  ASSERT_TRUE(WaitPoints(w, 1));
  EXPECT_FALSE(std::filesystem::exists(m_Data / "no"));
}

TEST_F(TimeSeriesWindowTest, FollowMainOffWaitsForStartAndAnExistingFileAsksForAName) {
  IntegralFunction("Lamp");
  WriteFile(m_Data / "Lamp.dat", "old");
  TTimeSeriesChild* w = Open();
  Choose(w, "Lamp");
  // Cleared before the measurement begins; left on, the status change in the next line would start
  // the channel by itself.
  w->findChild<QCheckBox*>("FollowMain")->setChecked(false);
  Host("TimeSeries").SetMeasStatus(1);
  EXPECT_EQ(w->State(), kChannelReady);
  EXPECT_TRUE(w->findChild<QToolButton*>("StartStopBtn")->isEnabled());
  // Starting finds the old data file and asks for a name. The fixture's hook answers as a cancel,
  // which turns saving off for this function and lets the run start all the same.
  w->findChild<QToolButton*>("StartStopBtn")->click();
  EXPECT_EQ(m_SaveDialogs, 1) << "an existing data file is not replaced unasked";
  EXPECT_TRUE(w->Function().nosave) << "cancelled: no data file";
  EXPECT_EQ(ReadFile(m_Data / "Lamp.dat"), "old");
  EXPECT_EQ(w->State(), kChannelRunning);
}

TEST_F(TimeSeriesWindowTest, FormulasAreTriggeredByEveryDeviceIntegralsByTheirOwn) {
  RegisterTimeSeriesWindowClass(FakeEvaluatorServices());
  THCFRecord f = IntegralFunction("Sum");
  f.ftype = kHistoryUserDefined;
  f.udstring = "m(1,500)+...";
  f.nosave = true;
  WriteFunctionFile(FunctionFilePath(m_Data, "Sum"), f);
  TTimeSeriesChild* w = Open();
  Choose(w, "Sum");
  EXPECT_TRUE(w->findChild<QRadioButton*>("UserDefinedRadioBtn")->isEnabled()) << "evaluators are installed";
  Host("TimeSeries").SetMeasStatus(1);
  EXPECT_EQ(w->State(), kChannelFormula);
  // The function is linked to SIMA, yet a spectrum of SIMB triggers it, because a formula may read
  // any spectrometer.
  Post(m_SimB, 5, 1);
  ASSERT_TRUE(WaitPoints(w, 1));
  Post(m_SimB, 5, 0);  // stored only: no trigger
  EXPECT_EQ(w->Thread().Passes(), 1);
}

TEST_F(TimeSeriesWindowTest, AReactivatedDeviceStillTriggers) {
  IntegralFunction("Lamp");
  TTimeSeriesChild* w = Open();
  Choose(w, "Lamp");
  Host("TimeSeries").SetMeasStatus(1);
  Post(m_SimA, 1);
  ASSERT_TRUE(WaitPoints(w, 1));
  // The device goes away and comes back with a new id.
  TDeviceListEntry entries[2] = {DeviceEntry("SIMB", IdOf(*m_SimB)), DeviceEntry("SIMA", 777)};
  for (auto& e : entries) e.m_DeviceKind = 8;
  Host("TimeSeries").SetDeviceList(1, entries);
  Host("TimeSeries").SetDeviceList(2, entries);
  ASSERT_NE(Host("TimeSeries").Devices()->FindById(777), nullptr);
  const PlugSpectrumType s = BuiltSpectrum([](double) { return 2.0; });
  const TSpectrumView view(s);
  // Posted by number and not through Post, since m_SimA still carries its old id. The channel must
  // find the spectrometer by its serial number.
  Host("TimeSeries").PostMeasurement(777, view.Record(), 3);
  ASSERT_TRUE(WaitPoints(w, 2));
  EXPECT_DOUBLE_EQ(w->PublishedValue, 2 * 400);
}

TEST_F(TimeSeriesWindowTest, ScriptValuesReachTheRunnerByPublishedName) {
  RegisterTimeSeriesWindowClass(FakeEvaluatorServices());
  THCFRecord f = IntegralFunction("Script");
  f.ftype = kHistoryScript;
  f.scriptfile = "scripts\\s.script.txt";  // relative, with a backslash as older files hold it
  f.nosave = true;
  WriteFunctionFile(FunctionFilePath(m_Data, "Script"), f);
  TTimeSeriesChild* first = Open();
  TTimeSeriesChild* second = Open();
  TTimeSeriesChild* third = Open();
  second->PublishedValueName = "F01";
  second->PublishedValue = 1.5;
  third->PublishedValueName = "F02";
  third->PublishedValue = 2;
  // The second window closes and a new one takes its number: the script reads the new F01.
  m_Manager->CloseForm("TimeSeries", second->FormId);
  // The closed window has to be gone before the next one opens, or its number 1 would still be
  // taken.
  ProcessPending();
  TTimeSeriesChild* again = Open();
  // Numbers start at 0 and a freed one is used again, so the new window is number 1 and not 3.
  EXPECT_EQ(again->InstanceNumber, 1);
  again->PublishedValueName = "F01";
  again->PublishedValue = 4;
  Choose(first, "Script");
  Host("TimeSeries").SetMeasStatus(1);
  EXPECT_EQ(first->State(), kChannelScript);
  Post(m_SimA, 1);
  ASSERT_TRUE(WaitPoints(first, 1));
  // The worker thread fills the runner's record, so it is read under the runner's lock.
  std::lock_guard lock(TFakeScriptRunner::Lock());
  auto seen = TFakeScriptRunner::Seen();
  // Sorted by name, so that the test does not depend on the order in which the windows hand in
  // their values.
  std::sort(seen.begin(), seen.end(), [](const auto& a, const auto& b) { return a.Name < b.Name; });
  EXPECT_EQ(seen, (std::vector<THistoryChannelValue>{{"F01", 4}, {"F02", 2}})) << "the window itself is left out";
  // The backslash is taken as a folder separator and the relative path is resolved against the
  // data folder.
  EXPECT_EQ(TFakeScriptRunner::SeenFile(), m_Data / "scripts" / "s.script.txt");
}

TEST_F(TimeSeriesWindowTest, RealScriptsReadAnotherWindowAndShowTheirErrorsOncePerRun) {
  UseProgramEvaluators();
  std::filesystem::create_directories(m_Data / "scripts");
  // Reads the other window's value by its published name: with F01 at 21 the result is 2 * 21 =
  // 42.
  WriteBytes(m_Data / "scripts" / "twice.script.txt", "Function Twice(v)\r\n  Twice = 2 * F01\r\nEnd Function\r\n");
  WriteBytes(m_Data / "scripts" / "loop.script.txt", "Function L(v)\r\n  Do\r\n  Loop\r\nEnd Function\r\n");
  for (const char* name : {"twice", "loop"}) {
    THCFRecord f = IntegralFunction(name);
    f.ftype = kHistoryScript;
    f.scriptfile = std::string("scripts/") + name + ".script.txt";
    f.nosave = true;
    WriteFunctionFile(FunctionFilePath(m_Data, name), f);
  }
  TTimeSeriesChild* script = Open();
  TTimeSeriesChild* other = Open();
  other->PublishedValueName = "F01";
  other->PublishedValue = 21;
  Choose(script, "twice");
  Host("TimeSeries").SetMeasStatus(1);
  ASSERT_EQ(script->State(), kChannelScript);
  Post(m_SimA, 1);
  ASSERT_TRUE(WaitPoints(script, 1));
  EXPECT_EQ(script->Model().Points().back().Y, 42);
  // A refused word: the script error dialog names it with its line and column, once per run.
  script->StartStopBtnClick();
  Choose(script, "loop");
  int shown = 0;
  QString text;
  const auto answer = [&](TawScriptErrorForm* form) {
    ++shown;
    text = form->TextEdit()->toPlainText();
    form->accept();
  };
  // Prepared before the start, because the dialog opens during the run and would otherwise wait
  // for an answer.
  AnswerNextModal<TawScriptErrorForm>(answer);
  script->StartStopBtnClick();
  ASSERT_EQ(script->State(), kChannelScript);
  for (int pass = 1; pass <= 3; ++pass) {
    Post(m_SimA, 1);
    // The run with "twice" made one pass, so pass number n of this run brings the window's counter
    // to n + 1.
    ASSERT_TRUE(WaitFor(
        [&] { return script->Thread().WaitIdle(0) && (script->drain(), script->Thread().Passes() >= pass + 1); }));
  }
  // The dialog may come up later than the pass that caused it, so the test first waits for it,
  // then handles what is pending and checks that no second one followed.
  ASSERT_TRUE(WaitFor([&] { return shown == 1; }));
  ProcessPending();
  EXPECT_EQ(shown, 1);
  EXPECT_NE(text.indexOf("'Do' is not supported in history scripts"), -1) << text.toStdString();
  // In the script "Do" is the first word of the second line, after two spaces, hence column 3.
  EXPECT_NE(text.indexOf("at line:2, char:3"), -1) << text.toStdString();
  // A failed pass publishes NaN, so the 42 of the run before does not stay visible to other
  // windows.
  EXPECT_TRUE(std::isnan(script->PublishedValue));
}

TEST_F(TimeSeriesWindowTest, TheParametersDialogChangesTheFunctionOnlyOnOk) {
  UseProgramEvaluators();
  IntegralFunction("Dialog");
  TTimeSeriesChild* w = Open();
  Choose(w, "Dialog");
  const THCFRecord before = w->Function();
  // The answer must be set up before the click, since ParametersBtnClick does not return until the
  // dialog is closed.
  AnswerNextModal<THistoryFunctionSettings>([](THistoryFunctionSettings* d) {
    d->FactorEdt->setValue(7);
    d->CancelButton->click();
  });
  w->ParametersBtnClick();
  // Cancel has to discard the changed factor: the whole record is compared, not just this field.
  EXPECT_EQ(w->Function(), before);
  AnswerNextModal<THistoryFunctionSettings>([](THistoryFunctionSettings* d) {
    EXPECT_TRUE(d->FactorEdt->isVisibleTo(d));
    d->FactorEdt->setValue(7);
    d->OKButton->click();
  });
  w->ParametersBtnClick();
  EXPECT_EQ(w->Function().mf, 7);
  EXPECT_EQ(ReadFunctionFile(FunctionFilePath(m_Data, "Dialog")).mf, 7) << "kept in the function file";
  // The formula and script types are available with their evaluators.
  EXPECT_TRUE(w->findChild<QRadioButton*>("UserDefinedRadioBtn")->isEnabled());
  EXPECT_TRUE(w->findChild<QRadioButton*>("ScriptRadioBtn")->isEnabled());
  EXPECT_TRUE(w->findChild<QToolButton*>("ParametersBtn")->isEnabled());
}

// Types `text` over what the field shows, key by key, as the user does.
void TypeInto(QWidget* dialog, const char* name, const QString& text) {
  // The ASSERT macros leave just this helper, so a missing or hidden field is reported under its
  // name and the caller goes on.
  auto* field = dialog->findChild<QAbstractSpinBox*>(name);
  ASSERT_NE(field, nullptr) << name;
  ASSERT_TRUE(field->isVisibleTo(dialog)) << name;
  field->setFocus();
  // With the old text selected, the first key replaces it. The keys then arrive one at a time, so
  // the field passes through half-typed values such as 4 and 40 on the way to 400.5.
  field->selectAll();
  QTest::keyClicks(field, text);
}

// Every range of the function settings, typed key by key: an end below its start keeps the dialog open
// with a message naming both fields, and neither the window's function nor its file changes; equal ends
// are taken where the range may be one number (a band of one wavelength, one output threshold) and refused
// where it may not (an axis); a range in order is kept in the file and shown as typed when the dialog
// opens again.
TEST_F(TimeSeriesWindowTest, ARangeEndingBelowItsStartIsRefusedAtOkAndTheFunctionFileKept) {
  UseProgramEvaluators();
  // Brings up the fields of a fixed axis; TypeInto refuses to type into fields that are not
  // visible.
  const auto fixedY = [](THistoryFunctionSettings* d) { d->findChild<QAbstractButton*>("YAutoItem1")->click(); };
  // Builds the preparing step for one kind of output. As with the function list, activated is
  // emitted by hand because setCurrentIndex does not send it.
  const auto output = [](int kind) {
    return [kind](THistoryFunctionSettings* d) {
      d->SelectOutput->setCurrentIndex(kind);
      emit d->SelectOutput->activated(kind);
    };
  };
  // One range per row: how to bring its two fields up, their object names, the texts to type, the
  // messages to expect and where the record keeps the range.
  const struct TCase {
    const char* Function;
    int Type;
    // Runs on the open dialog before typing, to make the two fields visible.
    std::function<void(THistoryFunctionSettings*)> Choose;
    const char *Start, *End;
    // Typed in the wrong order: 400.5 as the start and 12.75 as the end, for example.
    QString High, Low;  // typed as start, then as end: refused
    std::string Refused;
    QString GoodLow, GoodHigh;  // a range in order; its start typed as both ends for equal ends
    std::string Equal;          // what equal ends bring: nothing (taken) or a message
    // Reads the range back from a record for exact comparison. The typed numbers, such as 400.5,
    // 612.75 and -7.25, are exact binary fractions, so storing and reading them loses nothing.
    std::function<std::pair<double, double>(const THCFRecord&)> Stored;
  } cases[] = {
      {"Integral", kHistoryIntegral, [](THistoryFunctionSettings*) {}, "FromnmEdt", "TonmEdt", "400.5", "12.75",
       "Wavelength Range [nm]: \"To\" (12.75) must not lie below \"From\" (400.50).", "400.5", "612.75", "",
       [](const THCFRecord& f) {
         return std::pair{f.fromnm, f.tonm};
       }},
      {"Peak", kHistoryPeak, [](THistoryFunctionSettings*) {}, "FromnmEdt2", "TonmEdt2", "400.5", "12.75",
       "Wavelength Range [nm]: \"To\" (12.75) must not lie below \"From\" (400.50).", "400.5", "612.75", "",
       [](const THCFRecord& f) {
         return std::pair{f.fromnm, f.tonm};
       }},
      {"Irradiance", kHistoryIrradiance,
       [](THistoryFunctionSettings* d) {
         d->IrradfunctionCmb->setCurrentIndex(51);
         emit d->IrradfunctionCmb->activated(51);
       },
       "FromnmEdt3", "TonmEdt3", "400.5", "12.75",
       "Wavelength Range [nm]: \"To\" (12.75) must not lie below \"From\" (400.50).", "400.5", "612.75", "",
       [](const THCFRecord& f) {
         return std::pair{f.fromnm, f.tonm};
       }},
      {"Axis", kHistoryIntegral, fixedY, "YMinEdt", "YMaxEdt", "12.75", "-7.25",
       "Y-Axis [Function Value]: \"YMax\" (-7.25) must lie above \"YMin\" (12.75).", "-7.25", "12.75",
       "Y-Axis [Function Value]: \"YMax\" (-7.25) must lie above \"YMin\" (-7.25).",
       [](const THCFRecord& f) {
         return std::pair{f.ylow, f.yhigh};
       }},
      {"Digital", kHistoryIntegral, output(1), "valON", "valOff", "2.5", "1.25",
       "Function Digital or Analog Output: \"Threshold Off\" (1.250) must not lie below \"Threshold On\" (2.500).",
       "1.25", "2.5", "",
       [](const THCFRecord& f) {
         return std::pair{double(f.outputlo), double(f.outputhi)};
       }},
      {"Analog", kHistoryIntegral, output(2), "valON", "valOff", "2.5", "1.25",
       "Function Digital or Analog Output: \"Range Max\" (1.250) must not lie below \"Range Min\" (2.500).", "1.25",
       "2.5", "",
       [](const THCFRecord& f) {
         return std::pair{double(f.outputlo), double(f.outputhi)};
       }},
  };
  for (const TCase& c : cases) IntegralFunction(c.Function);
  TTimeSeriesChild* w = Open();
  ASSERT_NE(w, nullptr);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Function);
    Choose(w, c.Function);
    const auto file = FunctionFilePath(m_Data, c.Function);
    // Typed over what the fields show, the start first; OK as the user presses it.
    const auto typeAndOk = [&](const QString& start, const QString& end, bool thenCancel) {
      int shown = 0;
      AnswerNextModal<THistoryFunctionSettings>([&](THistoryFunctionSettings* d) {
        ++shown;
        c.Choose(d);
        TypeInto(d, c.Start, start);
        TypeInto(d, c.End, end);
        d->OKButton->click();
        if (thenCancel) {
          EXPECT_TRUE(d->isVisible()) << "OK closed the dialog";
          d->CancelButton->click();
        }
      });
      w->TypeButtonClick(c.Type);
      // Guards against a dialog that did not open, in which case none of the checks inside the
      // answer would have run.
      EXPECT_EQ(shown, 1);
    };
    // The messages told since `from`.
    const auto told = [this](size_t from) {
      const std::vector<std::string> all = Messages();
      return std::vector<std::string>(all.begin() + long(std::min(from, all.size())), all.end());
    };
    // Record and file as they are before any typing; the refused entry is measured against both.
    const THCFRecord before = w->Function();
    const std::string kept = ReadFile(file);
    size_t from = Messages().size();
    typeAndOk(c.High, c.Low, true);
    EXPECT_EQ(told(from), std::vector<std::string>{c.Refused});
    EXPECT_EQ(w->Function(), before);
    EXPECT_EQ(ReadFile(file), kept) << "the function file changed";

    from = Messages().size();
    // The lower number goes into both fields. Cancel follows where a message is expected: for the
    // axis, whose ends must differ.
    typeAndOk(c.GoodLow, c.GoodLow, !c.Equal.empty());
    // An accepted pair of equal ends must bring no message at all, a refused one exactly its own.
    EXPECT_EQ(told(from), c.Equal.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.Equal});
    if (c.Equal.empty())
      EXPECT_EQ(c.Stored(ReadFunctionFile(file)), std::pair(c.GoodLow.toDouble(), c.GoodLow.toDouble()));
    else
      EXPECT_EQ(ReadFile(file), kept);

    from = Messages().size();
    typeAndOk(c.GoodLow, c.GoodHigh, false);
    EXPECT_TRUE(told(from).empty());
    EXPECT_EQ(c.Stored(ReadFunctionFile(file)), std::pair(c.GoodLow.toDouble(), c.GoodHigh.toDouble()));
    // The window's record has to follow as well, not just the file, as the next run uses the
    // record.
    EXPECT_EQ(c.Stored(w->Function()), std::pair(c.GoodLow.toDouble(), c.GoodHigh.toDouble()));
    // Opened again, the dialog shows the range as typed.
    AnswerNextModal<THistoryFunctionSettings>([&](THistoryFunctionSettings* d) {
      // Reads the numbers from the fields of the newly opened dialog, to show that nothing was
      // rounded or swapped on the way through the file.
      const auto shows = [d](const char* name) { return d->findChild<QDoubleSpinBox*>(name)->value(); };
      EXPECT_EQ(shows(c.Start), c.GoodLow.toDouble());
      EXPECT_EQ(shows(c.End), c.GoodHigh.toDouble());
      d->CancelButton->click();
    });
    w->TypeButtonClick(c.Type);
  }
}

// A range typed in order that lies wholly below the device's wavelengths is raised into them by OK and
// then ends below its start: refused the same way, the file kept.
TEST_F(TimeSeriesWindowTest, ARangeBelowTheDevicesWavelengthsIsRefusedOnceRaisedToThem) {
  UseProgramEvaluators();
  IntegralFunction("Below");
  TTimeSeriesChild* w = Open();
  Choose(w, "Below");
  // Stored without a trigger: the spectrum is needed just so that the dialog knows the
  // spectrometer's range.
  Post(m_SimA, 1, 0);  // the device's wavelengths: 400 to 1423.5 nm
  const auto file = FunctionFilePath(m_Data, "Below");
  const std::string kept = ReadFile(file);
  AnswerNextModal<THistoryFunctionSettings>([](THistoryFunctionSettings* d) {
    // The typed pair 100 to 200 is in order. OK raises the start to 400 and leaves the end at 200,
    // so the check that follows finds 200 below 400.
    TypeInto(d, "FromnmEdt", "100");
    TypeInto(d, "TonmEdt", "200");
    d->OKButton->click();
    EXPECT_TRUE(d->isVisible());
    EXPECT_EQ(d->FromnmEdt->value(), 400) << "raised to the device's first wavelength";
    d->CancelButton->click();
  });
  w->ParametersBtnClick();
  // The whole list is compared, so a second message for the same entry would fail too.
  EXPECT_EQ(Messages(),
            std::vector<std::string>{"Wavelength Range [nm]: \"To\" (200.00) must not lie below \"From\" (400.00)."});
  EXPECT_EQ(ReadFile(file), kept);
}

// A type button opens the parameters of that type; their Cancel leaves the function of the type it had.
TEST_F(TimeSeriesWindowTest, ACancelledTypeChangeKeepsTheType) {
  UseProgramEvaluators();
  IntegralFunction("Typed");
  TTimeSeriesChild* w = Open();
  Choose(w, "Typed");
  const THCFRecord before = w->Function();
  int shown = 0;
  AnswerNextModal<THistoryFunctionSettings>([&](THistoryFunctionSettings* d) {
    ++shown;
    d->CancelButton->click();
  });
  // The click itself checks the Peak button before the dialog opens, so after Cancel the window
  // has to set the check mark back to Integral.
  w->findChild<QRadioButton*>("PeakRadioBtn")->click();
  ASSERT_EQ(shown, 1);
  EXPECT_EQ(w->Function(), before);
  EXPECT_TRUE(w->findChild<QRadioButton*>("IntegralRadioBtn")->isChecked());
  EXPECT_FALSE(w->findChild<QRadioButton*>("PeakRadioBtn")->isChecked());
  // OK takes the new type.
  AnswerNextModal<THistoryFunctionSettings>([](THistoryFunctionSettings* d) { d->OKButton->click(); });
  w->findChild<QRadioButton*>("PeakRadioBtn")->click();
  EXPECT_EQ(w->Function().ftype, kHistoryPeak);
  // After OK the new type must also be in the file, not just in the window's record.
  EXPECT_EQ(ReadFunctionFile(FunctionFilePath(m_Data, "Typed")).ftype, kHistoryPeak);
}

// The window closed and freed while its parameters dialog is open (of either kind) takes the dialog
// along; the click that opened it ends quietly.
TEST_F(TimeSeriesWindowTest, TheParametersDialogGoesWithItsWindow) {
  UseProgramEvaluators();
  IntegralFunction("Going");
  // The two types open different dialog classes, which is why the answer below is given for
  // QDialog in general.
  for (const int type : {int(kHistoryIntegral), int(kHistoryApplicationValue)}) {
    TTimeSeriesChild* w = Open();
    ASSERT_NE(w, nullptr);
    Choose(w, "Going");
    w->EditFunction().ftype = type;
    // Becomes null when the window is destroyed, so it can be asked afterwards, when w itself no
    // longer may be used.
    const QPointer<TTimeSeriesChild> alive(w);
    int shown = 0;
    AnswerNextModal<QDialog>([&](QDialog* dialog) {
      ++shown;
      // As a child of the window the dialog is destroyed together with it, while its own modal
      // loop is still running.
      EXPECT_EQ(dialog->parentWidget(), w);
      w->close();
      // Carries out the deferred deletion at once. Left to the event loop, it could wait until the
      // dialog had ended, and the case would not be tested.
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    });
    // When this returns, the object it was called on no longer exists, so the method must not
    // touch its members after the dialog.
    w->ParametersBtnClick();
    EXPECT_EQ(shown, 1) << type;
    EXPECT_TRUE(alive.isNull()) << type;
  }
}

TEST_F(TimeSeriesWindowTest, OutputsArePostedOnlyWhenTheyChange) {
  THCFRecord f = IntegralFunction("Out");
  f.nosave = true;
  f.outputtype = 1;
  f.outputdev = "SIMB";
  f.outputdchannel = 2;
  // The output is on while the integral lies between the two thresholds and off on either side of
  // them.
  f.outputlo = 1000, f.outputhi = 5000;
  WriteFunctionFile(FunctionFilePath(m_Data, "Out"), f);
  TTimeSeriesChild* w = Open();
  TRecordingHost host;
  // Set before the run starts, so that the very first output is recorded too.
  w->HostWindow = host.Handle;
  Choose(w, "Out");
  Host("TimeSeries").SetMeasStatus(1);
  // The integrals are 400, 800, 2000, 2400, 8000 and 12000; the middle two lie between 1000 and
  // 5000.
  const double values[] = {1, 2, 5, 6, 20, 30};  // integrals 400 x value: off, off, on, on, off, off
  for (size_t i = 0; i < std::size(values); ++i) {
    Post(m_SimA, values[i]);
    // Waiting after each spectrum makes sure that all six values are computed one by one and in
    // order.
    ASSERT_TRUE(WaitPoints(w, i + 1));
  }
  auto posts = host.Take();
  // The window posts other messages to its host as well; they are dropped, so that the comparison
  // covers the outputs alone.
  std::erase_if(posts, [](const auto& p) { return std::get<0>(p) != WM_PLUGIN_DIGITALOUT; });
  const uintptr_t device = uintptr_t(IdOf(*m_SimB));
  using P = std::tuple<uint32_t, uintptr_t, intptr_t>;
  // Six values give three posts: the first state and the two changes. The last parameter holds the
  // channel in its upper half and the state in the lower, so channel 2 switched on is 2 * 65536 +
  // 1 = 131073.
  EXPECT_EQ(posts, (std::vector<P>{{WM_PLUGIN_DIGITALOUT, device, 2 * 65536 + 0},
                                   {WM_PLUGIN_DIGITALOUT, device, 2 * 65536 + 1},
                                   {WM_PLUGIN_DIGITALOUT, device, 2 * 65536 + 0}}));
}

// A data file written for "Radiant Flux (Outside)" and opened in a window whose function is another
// parameter's: the window takes the file's parameter and titles the axis with it. A file naming no
// parameter the program knows says so and leaves the window's function as it was.
TEST_F(TimeSeriesWindowTest, ADataFileReadsBackAsTheParameterItWasWrittenFor) {
  // Writes a data file through the program's own output code, with the rows 1 s / 250 and 2 s /
  // 500. A description, if given, replaces the parameter's name in the header.
  const auto writeFile = [&](const std::filesystem::path& path, const std::string& description) {
    THCFRecord f;
    f.ftype = kHistoryIrradiance;
    f.mmode = 4;
    f.irradparam = 43;
    std::string header = DatHeaderText(f, 46000.5, THistoryDeviceLines{"Lamp", 10, 1}, '.');
    // The name replaced is 22 characters long. The header must contain it, since replace throws
    // when find returns npos.
    if (!description.empty()) header.replace(header.find("Radiant Flux (Outside)"), 22, description);
    THistoryOutputs outputs;
    THistoryOutputsStart start;
    start.Save = true;
    start.DataFile = path;
    start.Header = header;
    ASSERT_TRUE(outputs.BeginOutputs(start).empty());
    for (const double seconds : {1.0, 2.0}) {
      THistoryRow row;
      row.Save = true;
      row.Seconds = seconds;
      row.Value = 250 * seconds;
      ASSERT_TRUE(outputs.WriteOutputRow(row, '.').empty());
    }
  };
  const auto flux = m_Data / "flux.dat";
  const auto unknown = m_Data / "unknown.dat";
  writeFile(flux, "");
  writeFile(unknown, "Radiant Flow (Outside)");
  TTimeSeriesChild* w = Open();
  ASSERT_NE(w, nullptr);
  w->EditFunction().ftype = kHistoryIrradiance;
  // Differs from the file's 43, so a parameter taken from the file can be told from one that was
  // kept.
  w->EditFunction().irradparam = 51;
  std::filesystem::path chosen;
  // Holds chosen by reference, so each click on the button opens whatever file the variable names
  // at that moment.
  SpectrumWindowDialogs().FileDialog = [&](QWidget*, const TFileDialogRequest&) {
    return QStringList{QString::fromStdString(chosen.string())};
  };

  chosen = flux;
  w->findChild<QToolButton*>("OpenDataBtn")->click();
  EXPECT_EQ(w->Function().ftype, kHistoryIrradiance);
  EXPECT_EQ(w->Function().irradparam, 43);
  EXPECT_EQ(w->Chart().YTitle().toStdString(), "Radiant Flux (Outside) [µWatt]");
  EXPECT_EQ(w->Chart().FilePointCount(), 2);
  EXPECT_TRUE(Messages().empty());

  // Set back, because opening the first file has changed it to 43.
  w->EditFunction().irradparam = 51;
  chosen = unknown;
  w->findChild<QToolButton*>("OpenDataBtn")->click();
  EXPECT_EQ(w->Function().ftype, kHistoryIrradiance);
  EXPECT_EQ(w->Function().irradparam, 51) << "the window's own parameter, as the message says";
  // Still 2 and not 4: the second file's points take the place of the first's, and they are shown
  // although its parameter is unknown.
  EXPECT_EQ(w->Chart().FilePointCount(), 2);
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0],
            "The history data file unknown.dat names no known irradiance parameter (\"Radiant Flow (Outside)\"): its "
            "values are shown under the window's own function.");
}

TEST_F(TimeSeriesWindowTest, UnknownNamesNewFunctionsAndTheirRange) {
  IntegralFunction("Lamp");
  TTimeSeriesChild* w = Open();
  Choose(w, "Lamp");
  // Changed in the window's record, so that the return to the integral type below is a visible
  // effect of choosing an unknown name.
  w->EditFunction().ftype = kHistoryPeak;
  w->SelectFunction("not there");
  EXPECT_EQ(w->Function().ftype, kHistoryIntegral);
  EXPECT_EQ(w->findChild<QLineEdit*>("FunctionLinkedDevice")->text(), "No Device selected");
  Post(m_SimA, 1, 0);  // a stored spectrum gives the device its wavelengths
  // The counter lives in the lambda. The first answer is a name that exists, which must bring the
  // second prompt; the second answer is free.
  SpectrumWindowDialogs().InputText = [calls = 0](QWidget*, const QString&, const QString& prompt,
                                                  const QString&) mutable -> std::optional<QString> {
    if (calls++ == 0) {
      EXPECT_EQ(prompt, "Provide a function name");
      return QString("Lamp");
    }
    EXPECT_EQ(prompt, "Function name already exists, please provide a different function name");
    return QString("Fresh");
  };
  w->NewButtonClick();
  EXPECT_EQ(w->Function().function, "Fresh");
  EXPECT_TRUE(std::filesystem::exists(m_Data / "Fresh.HCF.INI"));
  EXPECT_EQ(w->findChild<QComboBox*>("FunctionListbox")->currentText(), "Fresh");
  // A new function starts without a range. PrepareRange then fills it from the spectrometer with
  // the given serial number.
  EXPECT_DOUBLE_EQ(w->Function().fromnm, 0);
  w->PrepareRange("SIMA");
  EXPECT_DOUBLE_EQ(w->Function().fromnm, 400);
  // The last wavelength is rounded up to a whole number, so that 1423.5 becomes 1424 and the last
  // pixel stays inside the range.
  EXPECT_DOUBLE_EQ(w->Function().tonm, std::ceil(TestWavelength(kTestPixels - 1)));
  EXPECT_TRUE(w->Function().nosave);
}

TEST_F(TimeSeriesWindowTest, ExperimentKeysSurviveARestartAndCarryTheFunctionFile) {
  IntegralFunction("Lamp");
  TTimeSeriesChild* w = Open();
  Choose(w, "Lamp");
  w->findChild<QCheckBox*>("FollowMain")->setChecked(false);
  const auto experiments = Settings() / "experiments";
  std::filesystem::create_directories(experiments);
  const auto file = experiments / "Run.ses.xml";
  WriteFile(file,
            "<?xml version=\"1.0\" encoding=\"Windows-1252\"?>\n<OSP_DEFAULT_APPLICATION_SETTINGS>"
            "<Version>8.1</Version></OSP_DEFAULT_APPLICATION_SETTINGS>\n");
  // The backslash in the path separates nested elements: the window's keys go below plugins and
  // TS1 inside the root element.
  const TSessionLocation at{.File = file.string(), .Root = "OSP_DEFAULT_APPLICATION_SETTINGS", .Path = "plugins\\TS1"};
  w->SaveSession(at);
  EXPECT_TRUE(std::filesystem::exists(experiments / "Lamp.HCF.INI")) << "the function travels with the experiment";
  const std::string xml = ReadFile(file);
  EXPECT_NE(xml.find("<HCF_Function>Lamp</HCF_Function>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<FormIndex>0</FormIndex>"), std::string::npos);
  EXPECT_NE(xml.find("<FollowMain>0</FollowMain>"), std::string::npos);

  // A restart: the window is closed and a new one reads the experiment.
  m_Manager->CloseForm("TimeSeries", w->FormId);
  // The number 0 has to be free before the new window opens, so that the title can read F00 again.
  ProcessPending();
  TTimeSeriesChild* again = Open();
  ASSERT_NE(again, nullptr);
  // A new window follows the main measurement by default, so the cleared box further down can come
  // from nowhere but the file.
  EXPECT_TRUE(again->findChild<QCheckBox*>("FollowMain")->isChecked());
  again->LoadSession(at);
  EXPECT_EQ(again->Function().function, "Lamp");
  EXPECT_EQ(again->State(), kChannelReady);
  EXPECT_FALSE(again->findChild<QCheckBox*>("FollowMain")->isChecked());
  EXPECT_EQ(again->windowTitle(), "F00 Lamp");

  // A second window asking for number 0 keeps its own.
  TTimeSeriesChild* other = Open();
  other->LoadSession(at);
  // Number 0 is still held by the window opened before, so the wish in the file cannot be met.
  EXPECT_EQ(other->InstanceNumber, 1);

  WriteFile(file,
            "<?xml version=\"1.0\" encoding=\"Windows-1252\"?>\n<OSP_DEFAULT_APPLICATION_SETTINGS>"
            "<Version>8.0</Version><plugins><TS1><HCF_Function>Other</HCF_Function></TS1></plugins>"
            "</OSP_DEFAULT_APPLICATION_SETTINGS>\n");
  again->LoadSession(at);
  EXPECT_EQ(Messages().back(), "Beta version experiment files not supported!");
  // The file with version 8.0 names another function, which must not be taken over even in part.
  EXPECT_EQ(again->Function().function, "Lamp");
}

TEST_F(TimeSeriesWindowTest, TheFirstWindowOfARunTakesTheSettingsTheProgramKeptAtItsEnd) {
  IntegralFunction("Lamp");
  TTimeSeriesChild* w = Open();
  Choose(w, "Lamp");
  w->findChild<QCheckBox*>("FollowMain")->setChecked(false);
  const auto file = m_Data / "New Experiment.ses.xml";
  WriteFile(file,
            "<?xml version=\"1.0\" encoding=\"Windows-1252\"?>\n<OSP_DEFAULT_APPLICATION_SETTINGS>"
            "<Version>8.1</Version></OSP_DEFAULT_APPLICATION_SETTINGS>\n");
  // What the program does at its end.
  w->SaveSession({.File = file.string(),
                  .Root = "OSP_DEFAULT_APPLICATION_SETTINGS",
                  .Path = "plugin_default\\TimeSeries_default"});
  m_Manager->CloseForm("TimeSeries", w->FormId);
  ProcessPending();
  TTimeSeriesChild* next = Open();
  // No LoadSession is called here: opening the window is enough to bring back the function and the
  // cleared box.
  EXPECT_EQ(next->Function().function, "Lamp");
  EXPECT_EQ(next->windowTitle(), "F00 Lamp");
  EXPECT_FALSE(next->findChild<QCheckBox*>("FollowMain")->isChecked());
  TTimeSeriesChild* second = Open();
  EXPECT_TRUE(second->Function().function.empty()) << "only the first window of a run";
}

TEST_F(TimeSeriesWindowTest, PushedValuesAndSpectraOfAnotherApplication) {
  THCFRecord f = IntegralFunction("Pushed", "");
  f.ftype = kHistoryApplicationValue;
  // The first field is the application's name, the third the key of its result and the last the
  // index of the value, here Values[2].
  f.udstring = "FWHM,0,7,2";
  f.nosave = true;
  WriteFunctionFile(FunctionFilePath(m_Data, "Pushed"), f);
  f.function = "Bands";
  // The name itself contains a comma, so the numbers have to be found from the end of the text and
  // not by the first comma.
  f.udstring = "Spectra, of a kind,0,3,1";
  WriteFunctionFile(FunctionFilePath(m_Data, "Bands"), f);
  TTimeSeriesChild* w = Open();
  Choose(w, "Pushed");
  Host("TimeSeries").SetMeasStatus(1);
  ASSERT_EQ(w->State(), kChannelRunning);
  // Zeroed first, so the fields that the test does not set have a defined content.
  TResultRecord record{};
  std::strcpy(record.m_ApplicationName, "FWHM");
  record.m_Key = 7;
  record.m_ResultType = LUMETRA_RESULT_FWHM;
  LumetraResultValue32 value{};
  value.Values[2] = 12.5;
  Host("TimeSeries").ResultPushed(record, &value);
  ASSERT_TRUE(WaitPoints(w, 1));
  EXPECT_DOUBLE_EQ(w->PublishedValue, 12.5);
  record.m_Key = 8;  // another result of the application
  Host("TimeSeries").ResultPushed(record, &value);
  // Same application and same kind of result, but key 8 instead of 7, so the push must not cause a
  // pass.
  EXPECT_EQ(w->Thread().Passes(), 1);

  Host("TimeSeries").SetMeasStatus(0);
  Choose(w, "Bands");
  EXPECT_FALSE(w->Chart().MainVisible()) << "spectra are drawn as bands";
  Host("TimeSeries").SetMeasStatus(1);
  std::strcpy(record.m_ApplicationName, "Spectra, of a kind");
  record.m_Key = 3;
  record.m_ResultType = LUMETRA_RESULT_SPECTRUM;
  // Zero below 900 nm and 65536 from there on, so the bands must show two clearly different
  // colours.
  const PlugSpectrumType s = BuiltSpectrum([](double l) { return l < 900 ? 0 : 65536; });
  const TSpectrumView view(s);
  for (int i = 0; i < 3; ++i) {
    Clock().Advance(1s);
    Host("TimeSeries").ResultPushed(record, &view.Record());
    // Waits for one more band pass per push; these are counted apart from the points, so
    // WaitPoints does not serve here.
    ASSERT_TRUE(
        WaitFor([&] { return w->Thread().WaitIdle(0) && (w->drain(), w->Model().BandPasses().size() > size_t(i)); }));
  }
  m_Pager->resize(900, 600);
  m_Pager->show();
  QApplication::processEvents();
  w->Chart().Redraw();
  const QImage picture = Picture(w->Chart());
  int red = 0, blue = 0;
  for (int y = 0; y < picture.height(); ++y)
    for (int x = 0; x < picture.width(); ++x) {
      const QColor c = picture.pixelColor(x, y);
      // Narrow limits on the other two colours keep mixed shades, text and grid lines out of the
      // count.
      red += c.red() > 200 && c.green() < 60 && c.blue() < 60;
      blue += c.blue() > 200 && c.green() < 60 && c.red() < 60;
    }
  EXPECT_GT(red, 1000) << "long wavelengths at full scale";
  EXPECT_GT(blue, 1000) << "short wavelengths at zero";
  KeepPicture(picture, "LUMETRA_TEST_PICTURES", "timeseries-bands.png", Settings());
}

TEST_F(TimeSeriesWindowTest, TheGraphIsExportedAsAPicture) {
  IntegralFunction("Lamp");
  TTimeSeriesChild* w = Open();
  Choose(w, "Lamp");
  const auto file = m_Data / "graph.png";
  SpectrumWindowDialogs().FileDialog = [&](QWidget*, const TFileDialogRequest& r) {
    // Export kind 3 must ask for a PNG and kind 2, further down, for a JPEG.
    EXPECT_EQ(r.Extension, "png");
    return QStringList{QString::fromStdString(file.string())};
  };
  w->ExportGraph(3);
  QImage image;
  ASSERT_TRUE(image.load(QString::fromStdString(file.string())));
  // Compared with the widget's present size, whatever it is; the test does not set one.
  EXPECT_EQ(image.size(), w->Chart().size()) << "at its size on the screen";

  // JPEG at quality 95: the first entry of its luminance quantisation table is 2 (16 scaled by 10 %,
  // rounded), where the library's default 75 gives 8.
  const auto jpeg = m_Data / "graph.jpg";
  SpectrumWindowDialogs().FileDialog = [&](QWidget*, const TFileDialogRequest& r) {
    EXPECT_EQ(r.Extension, "jpg");
    return QStringList{QString::fromStdString(jpeg.string())};
  };
  w->ExportGraph(2);
  const std::string bytes = ReadBytes(jpeg);
  // FF DB marks a quantisation table. Two bytes of length follow, then a byte whose lower half is
  // the table's number, then the entries; hence the offsets 4 and 5.
  const size_t table = bytes.find("\xFF\xDB");
  ASSERT_NE(table, std::string::npos) << "a quantisation table";
  // Checked before the bytes are read, so that a file cut short is reported and not read past its
  // end.
  ASSERT_GT(bytes.size(), table + 5);
  EXPECT_EQ(uint8_t(bytes[table + 4]) & 0x0F, 0) << "table 0, luminance";
  EXPECT_EQ(uint8_t(bytes[table + 5]), 2);
  ASSERT_TRUE(image.load(QString::fromStdString(jpeg.string())));
  EXPECT_EQ(image.size(), w->Chart().size());
}

TEST_F(TimeSeriesWindowTest, ClosingWhileRunningEndsTheWorkerFirst) {
  IntegralFunction("Lamp");
  TTimeSeriesChild* w = Open();
  Choose(w, "Lamp");
  Host("TimeSeries").SetMeasStatus(1);
  // Posted without waiting in between, so the close can meet a worker that still has spectra to
  // compute.
  for (int i = 0; i < 20; ++i) Post(m_SimA, i);
  m_Manager->CloseForm("TimeSeries", w->FormId);
  ProcessPending();
  // The window must be gone once the pending events are handled, with its worker ended and no form
  // left at the host.
  EXPECT_EQ(Host("TimeSeries").FormCount(), 0);
}

}  // namespace
}  // namespace lumetra8::test
