// The worker of a history channel: passes, rows, drops, messages and its end; run under
// ThreadSanitizer as well.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <future>
#include <thread>

#include "HistoryTestSupport.h"
#include "clock/Clock.h"
#include "excel/Excel.h"
#include "history/HistoryCalculations.h"
#include "history/HistoryOutputs.h"
#include "history/HistoryTexts.h"
#include "history/TimeSeriesThread.h"
#include "lumetra8/SharedSource/DebugLogCapture.h"

namespace lumetra8::test {
namespace {

using namespace std::chrono_literals;

// Outputs of a data file only (or of Excel only, for a window number).
THistoryOutputsStart DataFileOnly(const std::filesystem::path& file, const std::string& header) {
  THistoryOutputsStart start;
  start.Save = true;
  start.DataFile = file;
  start.Header = header;
  return start;
}
THistoryOutputsStart ExcelOnly(int32_t window, const std::filesystem::path& folder) {
  THistoryOutputsStart start;
  start.Excel = true;
  start.FormInstance = window;
  start.DataFolder = folder;
  return start;
}
// The row carries only its target flags and value; its time fields stay at their defaults, so
// tests that use it check messages and files, not the time column.
THistoryRow Row(bool save, bool excel, double value) {
  THistoryRow row;
  row.Save = save;
  row.Excel = excel;
  row.Value = value;
  return row;
}

// Each test starts on a manual clock at the start of a run, so the times in points and rows are
// exact numbers rather than measured ones. The store gives DEV1, DEV2 and DEV3 the constants 100,
// 200 and 300, from which the expected values below follow.
class HistoryThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_Clock = std::make_shared<platform::ManualClock>();
    platform::SetClock(m_Clock);
  }
  // The clock and the gate of the fake formula are process-wide and outlive a test. Left in place,
  // the next test would run on a clock nobody advances, or call a gate whose captured TGate is
  // already destroyed.
  void TearDown() override {
    platform::SetClock(std::make_shared<platform::SteadyClock>());
    TFakeFormula::Gate = nullptr;
  }
  // Runs exactly one pass at an absolute time of the manual clock and returns its point. Callers
  // give rising times within a run. WaitIdle comes before TakePoints because the worker delivers
  // the point; if none came, the expectation fails and an empty point is returned, so back() is
  // not called on an empty vector.
  THistoryPoint PassAt(TTimeSeriesThread& thread, const THCFRecord& f, std::chrono::milliseconds at) {
    m_Clock->AdvanceTo(at);
    THistoryPassInputs in;
    in.Function = f;
    EXPECT_TRUE(thread.TryStartPass(in));
    EXPECT_TRUE(thread.WaitIdle());
    auto points = thread.TakePoints();
    EXPECT_EQ(points.size(), 1u);
    return points.empty() ? THistoryPoint{} : points.back();
  }
  // DEV1 is constant at 100, so this band of 100 nm has the integral 100 * 100 = 10000. Saving is
  // off by default here; tests that check rows switch it back on.
  static THCFRecord Integral() {
    THCFRecord f;
    f.linkeddevice = "DEV1";
    f.fromnm = 500, f.tonm = 600;
    f.nosave = true;
    return f;
  }

  std::shared_ptr<platform::ManualClock> m_Clock;
  TTestStore m_Store;
};

TEST_F(HistoryThreadTest, RowsFollowTheSaveInterval) {
  TempDir dir;
  for (double interval : {0.0, 1.0}) {
    SCOPED_TRACE(interval);
    THistoryOutputs outputs;
    TTimeSeriesThread thread(&m_Store.Devices, &outputs, nullptr);
    // Both intervals use the same path, so the expected list also requires that beginning the
    // outputs drops the rows of the run before.
    const auto file = dir / "run.dat";
    ASSERT_TRUE(outputs.BeginOutputs(DataFileOnly(file, "header\r\n")).empty());
    // The clock of the previous round already stands at 2100 ms. A new one has to be installed
    // before Reset, because the elapsed seconds of the rows count from there: a pass at 400 ms
    // must read 0.400.
    m_Clock = std::make_shared<platform::ManualClock>();
    platform::SetClock(m_Clock);
    thread.Reset();
    THCFRecord f = Integral();
    f.nosave = false;
    f.saveseconds = interval;
    std::vector<double> values;
    for (int ms : {400, 900, 1000, 2100}) values.push_back(PassAt(thread, f, std::chrono::milliseconds(ms)).Value);
    for (double v : values) EXPECT_NEAR(v, 100 * 100, 1e-9);
    const std::string text = ReadBytes(file);
    std::vector<std::string> seconds;
    // Skips the header line. In a row the elapsed seconds are the 10 characters from column 13; a
    // rest shorter than 39 characters is not a whole row and ends the loop.
    size_t pos = text.find("\r\n") + 2;
    while (pos + 39 <= text.size()) {
      seconds.push_back(text.substr(pos + 13, 10));
      pos = text.find("\r\n", pos) + 2;
    }
    // With interval 0 all four passes write a row. With 1 s the passes at 0.4 and 0.9 s come too
    // early, the one at 1.0 s writes the first row, and 2.1 s is again more than a second later.
    const std::vector<std::string> expected =
        interval == 0 ? std::vector<std::string>{"     0.400", "     0.900", "     1.000", "     2.100"}
                      : std::vector<std::string>{"     1.000", "     2.100"};
    EXPECT_EQ(seconds, expected);
  }
}

TEST_F(HistoryThreadTest, ValuesOfTheFunctionTypes) {
  TTimeSeriesThread thread(&m_Store.Devices, nullptr, nullptr);
  thread.Reset();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The order of the cases matters, as they share one thread and one run: the integral without a
  // device expects the 20000 that the DEV2 case before it left behind. Moving or inserting a case
  // can change what that one sees.
  struct TCase {
    const char* what;
    uint8_t type;
    std::string device;
    double expected;
  } cases[] = {
      {"integral", kHistoryIntegral, "DEV2", 200 * 100},
      {"integral without a device keeps the value", kHistoryIntegral, "", 200 * 100},
      {"average", kHistoryAverage, "DEV3", 300},
      {"peak without a device", kHistoryPeak, "", 0},
      {"colour without a device", kHistoryColour, "", 0},
      {"irradiance without a device", kHistoryIrradiance, "", 0},
      {"colour without the colour library", kHistoryColour, "DEV1", nan},
      {"irradiance without the irradiance library", kHistoryIrradiance, "DEV1", nan},
      {"formula without evaluators", kHistoryUserDefined, "", nan},
      {"script without evaluators", kHistoryScript, "", nan},
      {"unknown type", 6, "DEV1", 0},
  };
  int ms = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    THCFRecord f = Integral();
    f.ftype = c.type;
    f.linkeddevice = c.device;
    f.udstring = "m(1,500)";
    // Eleven cases, 10 ms apart, end at 110 ms, so the later pass at 1000 ms still moves the clock
    // forward.
    const auto p = PassAt(thread, f, std::chrono::milliseconds(ms += 10));
    // NaN compares unequal to everything, itself included, so these cases need their own branch.
    // Each of them expects one message although the run is shared, which holds because the four
    // types report different texts.
    if (std::isnan(c.expected)) {
      EXPECT_TRUE(std::isnan(p.Value));
      EXPECT_FALSE(p.Draw) << "a value that is not a number draws nothing";
      EXPECT_EQ(p.Messages.size(), 1u) << "said once per run";
    } else {
      EXPECT_NEAR(p.Value, c.expected, 1e-9);
    }
  }
  // Repeats the colour case without a Reset in between: the text was already told in this run, so
  // the pass has to stay silent even though its value is again missing.
  THCFRecord f = Integral();
  f.ftype = kHistoryColour;
  EXPECT_TRUE(PassAt(thread, f, 1000ms).Messages.empty()) << "the same text is not said twice in a run";
}

// A colour or irradiance channel whose spectrum gives no value records NaN, never 0: its status line
// reads N.A., nothing is drawn, the reason is told once a run and its rows hold no number.
TEST_F(HistoryThreadTest, ColourAndIrradianceWithoutAValueReadNANeverZero) {
  TempDir dir;
  auto services = std::make_shared<THistoryServices>();
  // With the real calculations in place, the missing value has to come from the spectrum or the
  // device, not from an absent library as in the test of the function types.
  AddHistoryCalculations(*services);
  THistoryOutputs outputs;
  const auto file = dir / "run.dat";
  ASSERT_TRUE(outputs.BeginOutputs(DataFileOnly(file, "header\r\n")).empty());
  TTimeSeriesThread thread(&m_Store.Devices, &outputs, services);
  thread.Reset();
  // DEV1 sees 900-1923.5 nm only; no device of the store has an intensity calibration.
  PlugSpectrumType infrared = BuiltSpectrum([](double) { return 500.0; });
  // Only the wavelength table is replaced; pixel 2047 then lies at 900 + 1023.5 = 1923.5 nm, the
  // upper end that the expected message quotes.
  for (int p = 0; p < kTestPixels; ++p) infrared.Wavelength[size_t(p)] = 900 + 0.5 * p;
  // BuiltSpectrum leaves the reference at 0. It gets counts here so that the wavelength range, not
  // an empty reference, is what the colour values lack.
  infrared.Reference.assign(size_t(kTestPixels), 1000);
  m_Store.Store(1, infrared);
  struct TCase {
    const char* what;
    uint8_t type;
    const char* device;
    const char* reason;
  } const cases[] = {
      {"colour", kHistoryColour, "DEV1", "900.0 - 1923.5 nm; the color values need at least 400 - 700 nm"},
      {"irradiance", kHistoryIrradiance, "DEV2", "has no intensity calibration"},
  };
  int ms = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    THCFRecord f;
    f.ftype = c.type;
    f.linkeddevice = c.device;
    f.mmode = c.type == kHistoryColour ? 5 : 4;
    f.irradparam = 51;
    f.fromnm = 400, f.tonm = 1000;
    // With interval 0 both passes of both cases write a row, which gives the 4 rows counted at the
    // end.
    f.saveseconds = 0;
    // The first pass must give the reason and the second must not repeat it. There is no Reset
    // between the two cases, so the irradiance reason is told only because its text differs from
    // the colour one.
    for (int pass = 0; pass < 2; ++pass) {
      const THistoryPoint p = PassAt(thread, f, std::chrono::milliseconds(ms += 100));
      EXPECT_TRUE(std::isnan(p.Value)) << p.Value;
      EXPECT_FALSE(p.Draw);
      EXPECT_NE(p.StatusText.find("y: N.A."), std::string::npos) << p.StatusText;
      if (pass == 0) {
        ASSERT_EQ(p.Messages.size(), 1u);
        EXPECT_NE(p.Messages[0].find(c.reason), std::string::npos) << p.Messages[0];
      } else {
        EXPECT_TRUE(p.Messages.empty()) << "told once a run";
      }
    }
  }
  // The header is skipped, then each line up to its line end counts as one row, and as a NaN row
  // if the text occurs in it. Equal counts show that no row fell back to a number.
  const std::string text = ReadBytes(file);
  size_t rows = 0, notANumber = 0;
  for (size_t pos = text.find("\r\n") + 2; pos < text.size(); pos = text.find("\r\n", pos) + 2) {
    ++rows;
    notANumber += text.substr(pos, text.find("\r\n", pos) - pos).find("NaN") != std::string::npos;
  }
  EXPECT_EQ(rows, 4u);
  EXPECT_EQ(notANumber, 4u) << text;
}

// A band set after another whose start is its stop: each new point and row is that band's own value
// (an integral of no width is 0; the average, the spectrum at its wavelength), never the earlier band's.
TEST_F(HistoryThreadTest, ABandWhoseStartIsItsStopRecordsItsOwnValueNeverThePreviousOne) {
  TempDir dir;
  // DEV2 holds 10 plus the wavelength: 510 at 500 nm, 530.25 at 520.25 nm.
  m_Store.Store(2, BuiltSpectrum([](double nm) { return 10 + nm; }));
  const struct {
    const char* What;
    uint8_t Type;
    double At, Expected;
    const char* Row;
  } cases[] = {
      {"integral on a pixel", kHistoryIntegral, 500, 0, "0.0000"},
      {"integral between pixels", kHistoryIntegral, 520.25, 0, "0.0000"},
      {"average on a pixel", kHistoryAverage, 500, 510, "510.0000"},
      {"average between pixels", kHistoryAverage, 520.25, 530.25, "530.2500"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    THistoryOutputs outputs;
    const auto file = dir / "run.dat";
    ASSERT_TRUE(outputs.BeginOutputs(DataFileOnly(file, "header\r\n")).empty());
    // Declared after the outputs, so it is destroyed before them: the thread was given a pointer
    // to the outputs and must not outlive them.
    TTimeSeriesThread thread(&m_Store.Devices, &outputs, nullptr);
    thread.Reset();
    THCFRecord f = Integral();
    f.ftype = c.Type;
    f.linkeddevice = "DEV2";
    f.nosave = false;
    f.saveseconds = 0;
    // The first pass uses the band from 500 to 600 nm, with the integral 56000 and the average
    // 559.75. Both differ from the expected values of the cases, so a value carried over cannot
    // pass unnoticed.
    const double before = PassAt(thread, f, 100ms).Value;
    f.fromnm = f.tonm = c.At;
    // Two passes with the same band show that its value is computed anew on each, not just on the
    // pass where the band changed.
    for (const auto at : {200ms, 300ms}) {
      const THistoryPoint p = PassAt(thread, f, at);
      EXPECT_NE(p.Value, before);
      EXPECT_NEAR(p.Value, c.Expected, 1e-3);
      EXPECT_TRUE(p.Draw);
    }
    const std::string text = ReadBytes(file);
    // Returns the value column of a row, counted from 0 after the header. The seconds end at
    // column 23 and the value is padded with blanks, so the text starts at the first non-blank
    // from column 24.
    const auto rowValue = [&](size_t row) {
      size_t pos = text.find("\r\n") + 2;
      for (size_t i = 0; i < row; ++i) pos = text.find("\r\n", pos) + 2;
      const std::string line = text.substr(pos, text.find("\r\n", pos) - pos);
      const size_t start = line.find_first_not_of(' ', 24);
      return start == std::string::npos ? std::string() : line.substr(start);
    };
    // Row 0 belongs to the earlier band; rows 1 and 2 are the two passes with the band of no
    // width.
    EXPECT_EQ(rowValue(1), c.Row) << text;
    EXPECT_EQ(rowValue(2), c.Row) << text;
  }
}

TEST_F(HistoryThreadTest, FormulasScriptsAndPushedValuesThroughTheSeams) {
  TTimeSeriesThread thread(&m_Store.Devices, nullptr, FakeEvaluatorServices());
  thread.Reset();
  THCFRecord f;
  f.ftype = kHistoryUserDefined;
  f.udstring = "four m calls";
  // The fake formula reads devices 1, 2 and 3 at 500 nm and device 1 again at 600 nm, hence 700.
  // The failing formula after it must leave this 700 standing.
  EXPECT_DOUBLE_EQ(PassAt(thread, f, 10ms).Value, 100 + 200 + 300 + 100);
  f.udstring = "fail";
  const auto failed = PassAt(thread, f, 20ms);
  EXPECT_DOUBLE_EQ(failed.Value, 700) << "an error keeps the value";
  EXPECT_EQ(failed.Messages, std::vector<std::string>{"Error in expression"});
  EXPECT_TRUE(PassAt(thread, f, 30ms).Messages.empty()) << "once per run";
  thread.Reset();
  EXPECT_EQ(PassAt(thread, f, 40ms).Messages.size(), 1u) << "a new run says it again";

  f.ftype = kHistoryScript;
  // These passes are built by hand because PassAt fills in the function record alone, while
  // channel values and pushed data travel in the other fields. The clock stays at 40 ms, which
  // does not matter for values.
  THistoryPassInputs in;
  in.Function = f;
  in.ChannelValues = {{"F01", 1.5}, {"F03", 2}};
  ASSERT_TRUE(thread.TryStartPass(in));
  ASSERT_TRUE(thread.WaitIdle());
  EXPECT_DOUBLE_EQ(thread.TakePoints().back().Value, 3.5);
  {
    // The runner fills these statics on the worker thread under the same lock, so they are read
    // under it too.
    std::lock_guard lock(TFakeScriptRunner::Lock());
    EXPECT_EQ(TFakeScriptRunner::Seen(), in.ChannelValues);
  }

  THistoryPassInputs pushed;
  pushed.Function.ftype = kHistoryApplicationValue;
  pushed.PushedValue = 42;
  ASSERT_TRUE(thread.TryStartPass(pushed));
  ASSERT_TRUE(thread.WaitIdle());
  EXPECT_DOUBLE_EQ(thread.TakePoints().back().Value, 42);
  // The pushed value has to be cleared; otherwise the next pass would carry a value as well as a
  // spectrum, and the kept 42 would prove nothing.
  pushed.PushedValue.reset();
  // The step at 900 nm lies at pixel 1000, well inside the range, so the first band sees only 0
  // and the last only 65536. The start pixel set next moves the first band to 450 nm.
  auto spectrum = std::make_shared<PlugSpectrumType>(BuiltSpectrum([](double l) { return l < 900 ? 0 : 65536; }));
  spectrum->MeasConfig.m_StartPixel = 100;
  pushed.PushedSpectrum = spectrum;
  ASSERT_TRUE(thread.TryStartPass(pushed));
  ASSERT_TRUE(thread.WaitIdle());
  const auto p = thread.TakePoints().back();
  EXPECT_DOUBLE_EQ(p.Value, 42) << "a pushed spectrum keeps the value";
  ASSERT_TRUE(p.Bands);
  EXPECT_DOUBLE_EQ(p.Bands->Wavelength[0], TestWavelength(100)) << "bands start at the first pixel";
  EXPECT_LE(p.Bands->Wavelength[100], TestWavelength(kTestPixels - 1));
  EXPECT_EQ(p.Bands->Colour[0], ColourRamp(0));
  EXPECT_EQ(p.Bands->Colour[100], ColourRamp(1));
}

TEST_F(HistoryThreadTest, TriggersWhileAPassRunsAreDroppedAndCountedNeverQueued) {
  // Nobody advances a clock in this test, so the passes take their times from the real one.
  platform::SetClock(std::make_shared<platform::SteadyClock>());
  TTimeSeriesThread thread(&m_Store.Devices, nullptr, FakeEvaluatorServices());
  std::atomic<int> woken{0};
  thread.SetWake([&] { ++woken; });
  thread.Reset();
  std::atomic<bool> stop{false};
  // A producer stores spectra into the store while passes read it.
  std::thread producer([&] {
    // Runs through devices 1 to 3 in turn, the three that the formula reads, so that writes meet
    // reads of the same spectrum.
    for (int i = 0; !stop.load(); ++i) m_Store.Store(1 + i % 3, BuiltSpectrum([i](double) { return double(i); }));
  });
  THCFRecord f;
  f.ftype = kHistoryUserDefined;
  f.udstring = "m calls";
  int accepted = 0, refused = 0;
  const int triggers = 3000;
  for (int i = 0; i < triggers; ++i) {
    THistoryPassInputs in;
    in.Function = f;
    if (thread.TryStartPass(in)) {
      ++accepted;
    } else {
      ++refused;
    }
  }
  // The last accepted pass may still run after the loop. The counters are compared only once it
  // has ended, the producer has been joined and the worker has stopped, so nothing changes them
  // any more.
  ASSERT_TRUE(thread.WaitIdle());
  stop = true;
  producer.join();
  thread.Stop();
  // The 3000 triggers split into accepted and refused ones. Exact equality on both sides, rather
  // than a bound, shows that no refused trigger ran later and no accepted one was lost. How they
  // split depends on timing, so only one accepted pass is required.
  EXPECT_EQ(thread.Passes(), accepted);
  EXPECT_EQ(thread.Dropped(), refused);
  EXPECT_EQ(woken.load(), accepted);
  EXPECT_EQ(thread.TakePoints().size(), size_t(accepted));
  EXPECT_GT(accepted, 0);
}

// Held inside a pass, every trigger is refused; when the pass ends nothing that came meanwhile runs.
TEST_F(HistoryThreadTest, TriggersDuringAHeldPassAreRefusedAndNeverRunLater) {
  TTimeSeriesThread thread(&m_Store.Devices, nullptr, FakeEvaluatorServices());
  thread.Reset();
  TGate gate;
  // The gate must be set before the pass starts, because the worker reads it without a lock.
  TFakeFormula::Gate = [&] { gate.Wait(); };
  THistoryPassInputs in;
  in.Function.ftype = kHistoryUserDefined;
  in.Function.udstring = "m calls";
  ASSERT_TRUE(thread.TryStartPass(in));
  // Waits until the worker really is inside the evaluation, so the 50 triggers meet a running pass
  // and not one about to begin.
  gate.WaitEntered();
  const int triggers = 50;
  for (int i = 0; i < triggers; ++i) EXPECT_FALSE(thread.TryStartPass(in)) << i;
  EXPECT_EQ(thread.Dropped(), triggers);
  gate.Open();
  ASSERT_TRUE(thread.WaitIdle());
  std::this_thread::sleep_for(50ms);  // time for a pass that should not come
  EXPECT_EQ(thread.Passes(), 1);
  EXPECT_EQ(thread.TakePoints().size(), 1u);
  // The gate stays open once opened, so this second pass runs through it without being held.
  EXPECT_TRUE(thread.TryStartPass(in)) << "idle again: the next trigger starts a pass";
  ASSERT_TRUE(thread.WaitIdle());
  EXPECT_EQ(thread.Passes(), 2);
  // The gate was declared after the thread and is destroyed first. Stopping here keeps the worker
  // from touching it afterwards.
  thread.Stop();
}

TEST_F(HistoryThreadTest, StopLetsTheRunningPassWriteItsRowFirst) {
  const auto services = FakeEvaluatorServices();
  TempDir dir;
  THistoryOutputs outputs;
  ASSERT_TRUE(outputs.BeginOutputs(DataFileOnly(dir / "a.dat", "h\r\n")).empty());
  auto thread = std::make_unique<TTimeSeriesThread>(&m_Store.Devices, &outputs, services);
  thread->Reset();
  TGate gate;
  TFakeFormula::Gate = [&] { gate.Wait(); };
  THistoryPassInputs in;
  in.Function.ftype = kHistoryUserDefined;
  in.Function.udstring = "slow";
  in.Function.saveseconds = 0;
  ASSERT_TRUE(thread->TryStartPass(in));
  gate.WaitEntered();
  EXPECT_FALSE(thread->TryStartPass(in));
  // Stop blocks until the held pass ends, and this thread has to open the gate for that, so Stop
  // runs on another one. The async policy is needed: a deferred call would not start by itself,
  // and wait_for would report deferred instead of timeout.
  auto closing = std::async(std::launch::async, [&] { thread->Stop(); });
  EXPECT_EQ(closing.wait_for(20ms), std::future_status::timeout) << "the close waits for the pass";
  gate.Open();
  // Returns once Stop has returned. Counting rows before this point would race with the worker;
  // ending the outputs before it could take the file from a pass still writing.
  closing.get();
  EXPECT_EQ(outputs.RowsWritten(), 1) << "the row was written before the close went on";
  EXPECT_TRUE(outputs.EndOutputs().empty());
  EXPECT_FALSE(thread->TryStartPass(in)) << "no pass after the end";
  thread.reset();
}

TEST_F(HistoryThreadTest, RowsThatCannotBeWrittenAreSaidOncePerRun) {
  TempDir dir;
  THistoryOutputs outputs;
  const auto file = dir / "gone.dat";
  ASSERT_TRUE(outputs.BeginOutputs(DataFileOnly(file, "h\r\n")).empty());
  // The header was written, then the file disappears under the running outputs. The first row
  // reports it, the second is silent.
  std::filesystem::remove(file);
  const THistoryRow row = Row(true, false, 1);
  EXPECT_EQ(outputs.WriteOutputRow(row, '.').size(), 1u);
  EXPECT_TRUE(outputs.WriteOutputRow(row, '.').empty());
  EXPECT_FALSE(std::filesystem::exists(file)) << "a row never creates the file";
  // The folder "missing" does not exist, so the header cannot be written, and beginning the
  // outputs is what reports it.
  const auto messages = outputs.BeginOutputs(DataFileOnly(dir / "missing" / "x.dat", "h"));
  EXPECT_EQ(messages.size(), 1u) << "a header that cannot be written is said";
  // Excel columns exist for windows 0..255 only: said once, the run goes on.
  THistoryOutputs excel;
  const auto said = excel.BeginOutputs(ExcelOnly(300, dir.path()));
  EXPECT_EQ(said.size(), 1u);
  EXPECT_TRUE(excel.WriteOutputRow(Row(false, true, 1), '.').empty());
}

// A workbook of the history workbook's name open from another folder: the rows land in a file under the
// next free name, nothing is said to have failed, and the debug log names the file.
TEST_F(HistoryThreadTest, ExcelRowsBesideAnOpenNamesakeLandUnderTheNextFreeName) {
  namespace xl = platform::excel;
  const TempDir dir, elsewhere;
  xl::Application host;
  // A separate application saves the namesake, then the host opens it and keeps it open while the
  // outputs, which work through the same host, choose their file name.
  xl::Application().Workbooks().Add().SaveAs(elsewhere / "Lumetra Data.xlsx");
  host.Workbooks().Open(elsewhere / "Lumetra Data.xlsx");
  // Capturing starts before the outputs exist, so the line that names the file cannot be missed.
  const DebugLogCapture log;
  THistoryOutputs outputs(host);
  ASSERT_TRUE(outputs.BeginOutputs(ExcelOnly(0, dir.path())).empty());
  for (double value : {1.5, 2.5, 3.5}) EXPECT_TRUE(outputs.WriteOutputRow(Row(false, true, value), '.').empty());
  EXPECT_TRUE(outputs.EndOutputs().empty());
  const auto file = dir / "Lumetra Data_1.xlsx";
  EXPECT_FALSE(std::filesystem::exists(dir / "Lumetra Data.xlsx"));
  ASSERT_TRUE(std::filesystem::exists(file));
  // The workbook is opened again after EndOutputs, so the check reads what is on disk. The first
  // value stands in row 4, column 3, and the third therefore in row 6.
  const xl::Worksheet sheet = xl::Application().Workbooks().Open(file).Sheets().Item(1);
  EXPECT_EQ(sheet.Value(4, 3), xl::CellValue(1.5));
  EXPECT_EQ(sheet.Value(6, 3), xl::CellValue(3.5));
  EXPECT_NE(log.Text().find("History workbook: written to " + file.string()), std::string::npos) << log.Text();
}

}  // namespace
}  // namespace lumetra8::test
