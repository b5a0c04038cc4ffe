// The chart thread against the real device and result stores, a recording view and recording sinks,
// on a manual clock: frames, pausing, publishing, live output and stopping.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "ChartTestSupport.h"
#include "SpectrumTestSupport.h"
#include "host/Devices.h"
#include "host/PlugInText.h"

namespace lumetra8::test {
namespace {

using namespace std::chrono_literals;

// Drives a real chart thread from the GUI thread and observes it through the recording view, sinks
// and publisher. A spectrum goes into the device store and a wake-up makes the chart thread run a
// pass, which copies it to the series list, publishes it and feeds the sinks. Frames depend on the
// manual clock: none falls due until a test advances it, and it reaches the view when the GUI
// events are pumped. The tests therefore wait first for the pass or the published value, then for
// the frame, and stop the thread before they check that something did not happen.
constexpr int32_t kFormId = 5;
// Differs from the form id on purpose of the last check in
// EachKindPublishesUnderTheInstanceNumber, where a result looked up under the form id must not be
// found.
constexpr int32_t kInstance = 0;

class ChartThreadTest : public ChartThreadFixture {
 protected:
  // This name hides the base method of the same name, so the call below has to be qualified.
  void MakeThread(bool withView = true) {
    TChartThreadSetup setup;
    setup.FormId = kFormId;
    setup.FormInstance = kInstance;
    ChartThreadFixture::MakeThread(setup, withView);
  }
  // A spectrum whose first value is `seed`, with a peak of `height` at 300 nm above `base`.
  static PlugSpectrumType Spectrum(double seed, double base = 0, double height = 1000,
                                   const char* serial = "SER0000001") {
    auto r = MakeRecord(
        256, 0, 255, [&](double w) { return base + Gaussian(w, 300, 10, height); }, serial, "Spectrometer");
    // Pixel 0 lies at 200 nm, ten widths of 10 below the peak, so overwriting it leaves the peak
    // alone. The value serves as a tag by which frames and published results are told apart.
    r.Scans[0][0] = seed;
    return r;
  }
  // The series is tied to its device by DeviceId. It starts with a spectrum tagged 0, so real
  // deliveries use other tags.
  int32_t AddLive(int32_t deviceId = 5) {
    TLiveSeriesOptions o;
    o.DeviceId = deviceId;
    return list.AddLiveSeries(Spectrum(0), o);
  }
  // Stores the spectrum before waking the thread, so that the pass started by the wake-up finds
  // it. It feeds device 5 whatever series the test has added.
  void Deliver(double seed, double base = 0, double height = 1000) {
    devices.SetSpectrum(5, Spectrum(seed, base, height));
    thread->Wake(5);
  }
  // Looks at the last published tag, so each delivery needs a new one: a repeated tag would be met
  // at once by the earlier spectrum. The GUI events are pumped meanwhile, because the chart thread
  // may be waiting for a reaction there.
  bool Published(double seed) {
    return PumpUntil([&] { return std::fabs(publisher.LastSpectrumValue() - seed) < 1e-9; });
  }
};

TEST_F(ChartThreadTest, TenSpectraWithinOneFrameIntervalGiveOneFrameShowingTheLast) {
  MakeThread();
  const int32_t id = AddLive();
  thread->Wake(0);
  // Gets the opening pass out of the way before spectra arrive.
  ASSERT_TRUE(PumpUntil([&] { return thread->PassCount() >= 1; }));
  for (int k = 1; k <= 10; ++k) Deliver(1000.0 * k);
  ASSERT_TRUE(Published(10000));
  // Publishing doesn't wait for the clock, but drawing does: the manual clock hasn't moved, so ten
  // passes' worth of data has given no frame.
  EXPECT_EQ(view.FrameCount(), 0u);
  ASSERT_TRUE(NextFrame());
  thread->Stop();
  // Delivers what is still queued after the stop, so that a surplus frame would be counted below.
  QCoreApplication::processEvents();
  const auto frames = view.Frames();
  ASSERT_EQ(frames.size(), 1u);
  ASSERT_EQ(frames[0].Curves.size(), 1u);
  const auto& curve = frames[0].Curves[0];
  EXPECT_EQ(curve.Id, id);
  EXPECT_EQ(curve.Y.front(), 10000);
  EXPECT_EQ(curve.Y.size(), 256u);
  EXPECT_TRUE(frames[0].HasAxes);
  EXPECT_EQ(frames[0].Axes.BottomTitle, "Wavelength [nm]");
  EXPECT_EQ(frames[0].Axes.LeftTitle, "Scope [ADC Counts]");
  EXPECT_TRUE(view.OnlyGuiThread());
}

TEST_F(ChartThreadTest, WavenumberFrameDropsNonFinitePoints) {
  MakeThread();
  const int32_t id = AddLive();
  thread->SetWavenumbers(true);
  thread->Wake(0);
  auto r = Spectrum(5);
  // One bad pixel among 256 must leave 255 points, dropped from the x and y values alike.
  r.Scans[0][10] = std::nan("");
  devices.SetSpectrum(5, r);
  thread->Wake(5);
  ASSERT_TRUE(Published(5));
  ASSERT_TRUE(NextFrame());
  const auto frame = view.Frames().back();
  ASSERT_EQ(frame.Curves.size(), 1u);
  EXPECT_EQ(frame.Curves[0].Id, id);
  EXPECT_EQ(frame.Curves[0].X.size(), 255u);
  // Wavenumber is 1e7 divided by the wavelength in nm: 200 nm gives 50000. The first pixel stays
  // the first point, so the order isn't reversed.
  EXPECT_DOUBLE_EQ(frame.Curves[0].X.front(), 1e7 / r.Wavelength[0]);
  EXPECT_EQ(frame.Axes.BottomTitle, "Wavenumber [cm-1]");
}

TEST_F(ChartThreadTest, PauseReturnsAfterThePassAndNothingChangesUntilResume) {
  MakeThread();
  thread->SetMeasuring(1);
  const int32_t id = AddLive();
  thread->Wake(0);
  // Lets the start's reaction finish first; otherwise the chart thread could be waiting for the
  // GUI thread when the scan is to be held.
  ASSERT_TRUE(PumpUntil([&] { return sinks.Calls("StartOutput") == 1; }));

  sinks.Hold(true);
  Deliver(1000);
  sinks.WaitInScan();  // the chart thread is in the middle of its pass
  // Read while the pass is held in OutputScan, so that pass isn't counted yet and shows as passes
  // + 1 once it ends.
  const uint64_t passes = thread->PassCount();
  // Pause blocks this thread until the held pass ends, so another thread must release it. It waits
  // for Paused() first, which proves that the pause was requested while the pass was still
  // running.
  std::thread releaser([&] {
    while (!thread->Paused()) std::this_thread::yield();
    sinks.Hold(false);
  });
  thread->Pause();
  releaser.join();
  EXPECT_EQ(thread->PassCount(), passes + 1);

  Deliver(2000);
  QCoreApplication::processEvents();
  EXPECT_EQ(thread->PassCount(), passes + 1);
  EXPECT_EQ(publisher.LastSpectrumValue(), 1000);
  {
    // The chart thread writes to the series as well, so the list is locked while its spectrum is
    // read.
    TSeriesListLock lock(list);
    EXPECT_EQ(list.FindSeries(id)->Spectrum.Scans[0][0], 1000);
  }
  thread->Resume();
  // Resuming brings a pass by itself, without a new wake-up.
  ASSERT_TRUE(PumpUntil([&] { return thread->PassCount() > passes + 1; }));
  EXPECT_EQ(publisher.LastSpectrumValue(), 1000);  // the copy was refused while paused
  Deliver(3000);
  EXPECT_TRUE(Published(3000));
}

TEST_F(ChartThreadTest, SpectraArrivingWhileTheThreadIsBusyAreEachPublishedInOrder) {
  MakeThread();
  AddLive();
  thread->Wake(0);
  // The opening reaction to the stopped state must be over, so that the next one is the start's.
  ASSERT_TRUE(PumpUntil([&] { return sinks.Calls("StopOutput") == 1; }));
  // The start's reaction keeps the chart thread waiting for the GUI thread while spectra arrive.
  thread->SetMeasuring(1);
  for (int k = 1; k <= 5; ++k) Deliver(1000.0 * k);
  ASSERT_TRUE(Published(5000));
  // Comparing the whole sequence shows that no spectrum was skipped, doubled or swapped, which the
  // last value alone would not.
  EXPECT_EQ(publisher.Seeds(), (std::vector<double>{1000, 2000, 3000, 4000, 5000}));
  EXPECT_EQ(sinks.Calls("OutputScan"), 5);
  ASSERT_TRUE(NextFrame());
  // Frames may skip spectra where publishing may not: the one drawn shows just the newest.
  EXPECT_EQ(view.Frames().back().Curves.at(0).Y.front(), 5000);
}

TEST_F(ChartThreadTest, MergedDevicesHideTheirSeriesUntilTheyLeaveTheGroup) {
  MakeThread();
  for (int32_t id : {5, 6}) {
    // Both devices have to be active and tagged with the same group for the merged series to
    // appear.
    devices.SetActive(id, true);
    devices.SetMergeInfo(id, {"GRP", true});
  }
  devices.SetDeviceList(2, entries);  // counts the group's members
  const int32_t a = AddLive(5);
  AddLive(6);
  thread->Wake(0);
  devices.SetSpectrum(5, Spectrum(1));
  thread->Wake(5);
  devices.SetSpectrum(6, Spectrum(2, 0, 1000, "SER0000002"));
  thread->Wake(6);
  // Each query takes the list lock for itself, so PumpUntil can repeat it without keeping the
  // chart thread out between tries.
  const auto shown = [&] {
    TSeriesListLock lock(list);
    return list.FindSeries(a)->Shown;
  };
  const auto active = [&] {
    TSeriesListLock lock(list);
    return list.FindSeries(a)->Active;
  };
  ASSERT_TRUE(PumpUntil([&] { return list.FindMergedSeries("GRP") != nullptr; }));
  EXPECT_FALSE(shown());
  // Leaving the group alone isn't what is waited for: the new spectrum below brings the pass after
  // which the series shows again.
  devices.SetMergeInfo(5, {"", false});
  Deliver(3);
  ASSERT_TRUE(PumpUntil(shown));
  // A multiplexed device's curve is put out of sight, and back.
  devices.SetMultiplexed(5, true);
  // Takes effect before it returns, so the result is checked without pumping. It changes Active,
  // whereas the merge above changes Shown.
  thread->UpdateDeviceVisibility();
  EXPECT_FALSE(active());
  devices.SetMultiplexed(5, false);
  thread->UpdateDeviceVisibility();
  EXPECT_TRUE(active());
}

TEST_F(ChartThreadTest, HiddenChartGetsNoFrameButPublishesAndFeedsTheSinks) {
  MakeThread();
  thread->SetChartHidden(true);
  thread->SetMeasuring(1);
  AddLive();
  thread->Wake(0);
  Deliver(1000);
  ASSERT_TRUE(Published(1000));
  // Far more than a frame interval would be needed for a visible chart, so a frame that wasn't
  // suppressed would have fallen due.
  clock->Advance(1s);
  EXPECT_TRUE(PumpUntil([&] { return sinks.Calls("SaveSeriesIfDue") >= 1; }));
  EXPECT_GE(sinks.Calls("OutputScan"), 1);
  thread->Stop();
  QCoreApplication::processEvents();
  EXPECT_EQ(view.FrameCount(), 0u);
}

TEST_F(ChartThreadTest, OpenedWhileStoppedStopsOutputOnce) {
  MakeThread();
  AddLive();
  thread->Wake(0);
  // The measurement was not started, and the first pass reports that state to the sinks once.
  // Stopping the thread later must not report it again.
  ASSERT_TRUE(PumpUntil([&] { return sinks.Calls("StopOutput") == 1; }));
  EXPECT_EQ(sinks.Calls("MeasurementStopped"), 1);
  thread->Stop();
  QCoreApplication::processEvents();
  EXPECT_EQ(sinks.Calls("StopOutput"), 1);
  EXPECT_EQ(sinks.Calls("StartOutput"), 0);
  EXPECT_TRUE(view.OnlyGuiThread());
}

TEST_F(ChartThreadTest, StartingAndStoppingTheMeasurement) {
  MakeThread();
  // An active output whose file is missing is the case that brings the message about a new sheet.
  sinks.Outputs = true;
  sinks.FileExists = false;
  AddLive();
  thread->SetMeasuring(1);
  thread->Wake(0);
  ASSERT_TRUE(PumpUntil([&] { return sinks.Calls("MeasurementStarted") == 1; }));
  EXPECT_EQ(sinks.Calls("StartOutput"), 1);
  ASSERT_EQ(view.Messages().size(), 1u);
  // The two sentences are separated by a carriage return alone.
  EXPECT_EQ(view.Messages()[0],
            "The Excel file \"live.xlsx\" does not exist.\rA new Excel sheet will be created instead.");
  EXPECT_EQ(view.SaveMessage(), "Save Live spectra enabled");
  Deliver(1000);
  ASSERT_TRUE(Published(1000));
  ASSERT_TRUE(NextFrame());
  // The 3 is the recording sinks' fixed answer, so it shows that the frame carries their count.
  EXPECT_EQ(view.Frames().back().SavedFiles, 3);
  thread->SetMeasuring(0);
  ASSERT_TRUE(PumpUntil([&] { return sinks.Calls("MeasurementStopped") == 1; }));
  EXPECT_EQ(sinks.Calls("StopOutput"), 1);
  thread->Stop();
  // The output has already been ended by the stopped measurement, so the thread's own stop must
  // not end it a second time.
  EXPECT_EQ(sinks.Calls("StopOutput"), 1);
}

TEST_F(ChartThreadTest, StopEndsLiveOutputThatRuns) {
  MakeThread();
  AddLive();
  thread->SetMeasuring(1);
  thread->Wake(0);
  ASSERT_TRUE(PumpUntil([&] { return sinks.Calls("StartOutput") == 1; }));
  thread->Stop();
  // Checked right after Stop returns and without pumping: the thread ends a running output as part
  // of stopping.
  EXPECT_EQ(sinks.Calls("StopOutput"), 1);
}

TEST_F(ChartThreadTest, SingleScanModeFeedsTheSinksWhileStopped) {
  MakeThread();
  AddLive();
  // Scan mode 1 feeds the sinks although no measurement is running.
  thread->SetScanMode(1);
  thread->Wake(0);
  Deliver(1000);
  ASSERT_TRUE(Published(1000));
  EXPECT_TRUE(PumpUntil([&] { return sinks.Calls("OutputScan") == 1; }));
  thread->SetScanMode(0);
  Deliver(2000);
  ASSERT_TRUE(Published(2000));
  // Both spectra are published, but the second came after the mode was switched off, so the sinks'
  // counts stay at one.
  EXPECT_EQ(sinks.Calls("OutputScan"), 1);
  EXPECT_EQ(sinks.Calls("SaveSeriesIfDue"), 1);
}

TEST_F(ChartThreadTest, WithMeasurementDelaysNothingIsPublishedAndTheNoteShowsOnce) {
  MakeThread();
  sinks.Outputs = true;
  thread->SetMeasurementDelays(true);
  thread->SetMeasuring(1);
  AddLive();
  thread->Wake(0);
  ASSERT_TRUE(PumpUntil([&] { return view.Messages().size() == 1; }));
  EXPECT_EQ(view.Messages()[0], kDelayedOutputNote);
  const uint64_t passes = thread->PassCount();
  Deliver(1000);
  // With delays nothing is published, so Published() would run into its time limit; the pass
  // counter is what tells that the spectrum was handled. Waiting after each delivery keeps the two
  // in separate passes.
  ASSERT_TRUE(PumpUntil([&] { return thread->PassCount() > passes; }));
  Deliver(2000);
  ASSERT_TRUE(PumpUntil([&] { return thread->PassCount() > passes + 1; }));
  thread->Stop();
  QCoreApplication::processEvents();
  EXPECT_EQ(publisher.SpectraPublished(), 0);
  EXPECT_EQ(view.Messages().size(), 1u);
  for (const char* call : {"StartOutput", "OutputScan", "SaveSeriesIfDue", "AfterPass", "StopOutput"})
    EXPECT_EQ(sinks.Calls(call), 0) << call;
}

TEST_F(ChartThreadTest, ScopeModesShareOneRangeTheOthersKeepTheirOwn) {
  MakeThread(false);
  // Modes 0 and 1 read and write one range: the 123 and 400 set in mode 1 come back in mode 0,
  // while the untouched minimum still has its default of -200.
  thread->SetMeasureMode(1);
  thread->SetYMax(123);
  thread->SetXMin(400);
  thread->SetMeasureMode(0);
  EXPECT_EQ(thread->GetYMax(), 123);
  EXPECT_EQ(thread->GetXMin(), 400);
  EXPECT_EQ(thread->GetYMin(), -200);
  thread->SetMeasureMode(2);
  EXPECT_EQ(thread->GetYMax(), 5);
  thread->SetYMax(9);
  // Going to mode 3 and back shows that the 9 set in mode 2 is kept and doesn't leak into its
  // neighbour's 105.
  thread->SetMeasureMode(3);
  EXPECT_EQ(thread->GetYMax(), 105);
  thread->SetMeasureMode(2);
  EXPECT_EQ(thread->GetYMax(), 9);
  thread->ResetAxisRanges();
  EXPECT_EQ(thread->GetYMax(), 5);
  EXPECT_EQ(thread->GetXMin(), 0);  // x ranges survive a reset; this slot never had one
  thread->SetDefaultXRange(900, 300);
  thread->SetDefaultXRange(300, 900);
  // The three calls leave 300 to 900: neither the reversed pair nor the later, narrower one shows
  // in the result.
  thread->SetDefaultXRange(350, 800);
  EXPECT_EQ(thread->GetXMin(), 300);
  thread->SetMeasureMode(0);
  EXPECT_EQ(thread->GetXMax(), 900);
  // In mode 4 the flag selects the unit, photon counts or power.
  EXPECT_EQ(TChartThread::LeftAxisTitle(4, true), "Photon Counts [\u00b5Mol/s/m\u00b2/nm]");
  EXPECT_EQ(TChartThread::LeftAxisTitle(4, false), "Intensity [(uW/cm2)/nm]");
}

TEST_F(ChartThreadTest, AutoScaleHysteresisNegativeMaximumAndEmptyChart) {
  MakeThread();
  const int32_t id = AddLive();
  thread->SetAutoScaleY(true);
  struct TStep {
    double base, height;
    // The expected limits are the data's own, moved outwards by 20 % of their size. For the first
    // step 100 - 20 = 80 and 65000 + 13000 = 78000. In the second and third, 84000 and 72000
    // differ from 78000 by about 7.7 %, so the axis stays; 60000 is about 23 % off and is taken.
    // The last has -500 - 100 = -600 and -100 + 20 = -80.
    double yMin, yMax;
  } steps[] = {
      {100, 64900, 80, 78000},  // outside the default range: rescaled
      {100, 69900, 80, 78000},  // new top 84000 is within 10 % of 78000
      {100, 59900, 80, 78000},  // new top 72000 likewise
      {100, 49900, 80, 60000},  // 60000 is not
      {-500, 400, -600, -80},   // a negative maximum still gets headroom above it
  };
  int k = 0;
  for (const auto& s : steps) {
    SCOPED_TRACE(s.height);
    // The first value tells the spectra apart; it stays just above the base, inside the data.
    const double seed = s.base + 0.5 * ++k;
    Deliver(seed, s.base, s.height);
    ASSERT_TRUE(Published(seed));
    ASSERT_TRUE(NextFrame());
    // The sampled peak lies a little below the Gaussian's top.
    EXPECT_NEAR(thread->GetYMin(), s.yMin, 0.05);
    EXPECT_NEAR(thread->GetYMax(), s.yMax, 0.05);
  }
  // Nothing shown: the range stays.
  list.RemoveSeries(id);
  // Removing the series leaves nothing to scale by, so the request asks for a frame with axes and
  // the range must come through unchanged.
  thread->RequestAxisUpdate();
  ASSERT_TRUE(NextFrame());
  EXPECT_NEAR(thread->GetYMin(), -600, 0.05);
  EXPECT_NEAR(thread->GetYMax(), -80, 0.05);
  EXPECT_TRUE(view.Frames().back().HasAxes);
}

// A derivative drawn with the automatic y axis: the curve begins with the derivative's first value,
// not the spectrum's own (about 5000 here, beside derivatives within about 60), and the axis is the
// derivative's range with its headroom.
TEST_F(ChartThreadTest, ADerivativeBeginsWithItsOwnValueAndTheAxisFollowsItAlone) {
  MakeThread();
  const int32_t id = AddLive();
  thread->SetAutoScaleY(true);
  for (const uint8_t order : {uint8_t(1), uint8_t(2)}) {
    SCOPED_TRACE(int(order));
    list.SetDerivative(order);
    // Gives 5000.25 and then 5000.5, so the second wait can't be satisfied by the first round's
    // spectrum.
    const double seed = 5000 + 0.25 * order;
    Deliver(seed, 5000, 1000);
    ASSERT_TRUE(Published(seed));
    ASSERT_TRUE(NextFrame());
    const auto frame = view.Frames().back();
    ASSERT_EQ(frame.Curves.size(), 1u);
    const auto& y = frame.Curves[0].Y;
    EXPECT_EQ(frame.Curves[0].Id, id);
    ASSERT_EQ(y.size(), 256u);
    // The first pixels have too few neighbours below them, so they repeat the first real value:
    // for order 2, points 0 and 1 equal point 2.
    for (int i = 0; i < order; ++i) EXPECT_EQ(y[size_t(i)], y[order]) << i;
    // The derivative's own values: from the first pixel that has `order` neighbours below it.
    const double top = *std::max_element(y.begin() + order, y.end());
    const double bottom = *std::min_element(y.begin() + order, y.end());
    // A value of the spectrum itself would be near 5000, so this limit catches one left among the
    // derivatives.
    ASSERT_LT(top, 100);
    EXPECT_DOUBLE_EQ(thread->GetYMax(), top + 0.2 * std::fabs(top));
    // Taking the margin from the absolute value moves the limit outwards for negative numbers too:
    // -50 becomes -60, not -40.
    EXPECT_DOUBLE_EQ(thread->GetYMin(), bottom - 0.2 * std::fabs(bottom));
  }
}

TEST_F(ChartThreadTest, EachKindPublishesUnderTheInstanceNumber) {
  MakeThread();
  const int32_t live = AddLive();
  const int32_t fwhm = list.AddFwhmMarker({live, false, 295, 0});
  // The second field tells a peak from a valley; the valley marker below passes false.
  const int32_t peak = list.AddPeakMarker({live, true, 290, false, 0});
  // The spectra reach from 200 to about 316 nm.
  const int32_t valley = list.AddPeakMarker({live, false, 312, false, 0});
  // The 2.5 is an odd value chosen to be recognisable when it returns among the published numbers.
  const int32_t integral = list.AddIntegralMarker({live, false, 250, 310, 2.5});
  const int32_t average = list.AddAverageMarker({.ParentId = live, .Start = 250, .Stop = 310});
  std::vector<TResultRecord> records;
  {
    // The list is locked while its items are walked, as the chart thread is already running.
    TSeriesListLock lock(list);
    for (const TSeriesInfo* s : list.Items()) {
      TResultInfo info{SeriesResultType(*s), kInstance, s->Id, "Spectrum 1", "SER0000001"};
      publisher.RegisterResult(info);
      records.push_back(TStorePublisher::Record(info));
    }
  }
  thread->Wake(0);
  Deliver(1000);
  // Waits for all records, because a check on one kind would say nothing about the others.
  ASSERT_TRUE(PumpUntil([&] {
    return std::all_of(records.begin(), records.end(), [&](const TResultRecord& r) {
      const void* value = nullptr;
      return store.GetValue(r, &value);
    });
  }));
  // Held to the end of the test, so the series can be compared with the published numbers while
  // they stay as they are.
  TSeriesListLock lock(list);
  const auto values = [&](int32_t id, int type) {
    TResultInfo info{type, kInstance, id, "", ""};
    const void* value = nullptr;
    EXPECT_TRUE(store.GetValue(TStorePublisher::Record(info), &value));
    const auto* d = static_cast<const double*>(value);
    // The number of doubles depends on the kind of result, so the length is asked for and not
    // assumed.
    return std::vector<double>(d, d + ResultValueCount(type));
  };
  const auto* f = list.FindSeries(fwhm);
  EXPECT_TRUE(f->Found);
  EXPECT_GT(f->Width, 0);
  EXPECT_EQ(values(fwhm, LUMETRA_RESULT_FWHM), (std::vector<double>{0, f->PeakY, f->PeakX, f->Width}));
  const auto* p = list.FindSeries(peak);
  EXPECT_EQ(values(peak, LUMETRA_RESULT_PEAK), (std::vector<double>{0, p->PeakY, p->PeakX, p->Width}));
  const auto* v = list.FindSeries(valley);
  EXPECT_EQ(values(valley, LUMETRA_RESULT_VALLEY), (std::vector<double>{0, v->PeakY, v->PeakX, v->Width}));
  const auto* i = list.FindSeries(integral);
  EXPECT_GT(i->Value, 0);
  // The integral's record holds the value, then the marker's factor and its two limits, after the
  // leading 0.
  EXPECT_EQ(values(integral, LUMETRA_RESULT_INTEGRAL), (std::vector<double>{0, i->Value, 2.5, 250, 310}));
  const auto* a = list.FindSeries(average);
  EXPECT_EQ(values(average, LUMETRA_RESULT_AVERAGE), (std::vector<double>{0, a->Value, 250, 310}));
  // Nothing went under the form id.
  TResultInfo wrong{LUMETRA_RESULT_FWHM, kFormId, fwhm, "", ""};
  const void* value = nullptr;
  // This record has the marker's type and key, but 5 in place of 0 as its instance.
  EXPECT_FALSE(store.GetValue(TStorePublisher::Record(wrong), &value));
}

TEST_F(ChartThreadTest, StopReturnsWhileSpectraStreamAndAReactionIsQueued) {
  MakeThread();
  AddLive();
  thread->SetMeasuring(1);  // the first pass asks the GUI thread for a reaction, which is never pumped
  std::atomic<bool> done{false};
  std::atomic<int> produced{0};
  std::thread producer([&] {
    for (int k = 1; !done.load(); ++k) {
      devices.SetSpectrum(5, Spectrum(k));
      thread->Wake(5);
      produced.fetch_add(1);
      std::this_thread::yield();
    }
  });
  while (produced.load() < 50) std::this_thread::yield();
  // Runs on the GUI thread, which is not pumping, so a stop that waited for the queued reaction
  // would hang here.
  thread->Stop();
  // The producer is released after Stop has returned, so spectra keep arriving during the whole
  // stop.
  done.store(true);
  producer.join();
  EXPECT_FALSE(thread->Running());
  QCoreApplication::processEvents();  // the queued drain finds nothing to do
  EXPECT_EQ(sinks.Calls("StartOutput"), 0);
  // The start's reaction didn't run, so no output was begun and there is none to end.
  EXPECT_EQ(sinks.Calls("StopOutput"), 0);
}

TEST_F(ChartThreadTest, AnIdleThreadMakesNoPass) {
  MakeThread();
  AddLive();
  thread->Wake(0);
  ASSERT_TRUE(PumpUntil([&] { return sinks.Calls("StopOutput") == 1 && thread->PassCount() >= 1; }));
  ASSERT_TRUE(NextFrame());  // the pending redraw and axes, drawn once
  const uint64_t passes = thread->PassCount();
  const size_t frames = view.FrameCount();
  clock->Advance(10s);
  // Real time is used here because the manual clock stands still by itself. The 200 ms give an
  // unwanted pass the chance to happen, and the result of PumpUntil doesn't matter.
  const auto until = std::chrono::steady_clock::now() + 200ms;
  PumpUntil([&] { return std::chrono::steady_clock::now() > until; });
  EXPECT_EQ(thread->PassCount(), passes);
  EXPECT_EQ(view.FrameCount(), frames);
}

TEST_F(ChartThreadTest, DetachedViewGetsNothing) {
  MakeThread();
  AddLive();
  thread->Wake(0);
  ASSERT_TRUE(PumpUntil([&] { return sinks.Calls("StopOutput") == 1; }));
  // Detaching cuts off the drawing alone; the spectrum delivered next must still be published.
  thread->DetachView();
  Deliver(1000);
  ASSERT_TRUE(Published(1000));
  clock->Advance(1s);
  thread->Stop();
  QCoreApplication::processEvents();
  EXPECT_EQ(view.FrameCount(), 0u);
}

// The clock moves on while the chart thread makes a frame (the GUI thread's loop advancing it, as a
// busy machine lets happen): the next frame still falls due one interval after the last was due.
TEST_F(ChartThreadTest, AFrameFallsDueOneIntervalAfterTheLastWasDueHoweverLongItsMakingTook) {
  MakeThread();
  AddLive();
  thread->Wake(0);
  ASSERT_TRUE(PumpUntil([&] { return thread->PassCount() >= 1; }));
  // The hold takes effect in HasOutputs, which the chart thread asks while it makes a frame.
  sinks.HoldFrame(true);
  const size_t frames = view.FrameCount();
  clock->Advance(kFrameInterval);
  sinks.WaitInFrame();  // the chart thread makes the frame that fell due
  clock->Advance(kFrameInterval);
  sinks.HoldFrame(false);
  ASSERT_TRUE(PumpUntil([&] { return view.FrameCount() > frames; }));
  thread->RequestAxisUpdate();
  // With the first frame due at T and the clock now at T plus one interval, the second is due
  // already. Counted from when the first was finished it would be due an interval later, and the
  // clock isn't advanced again, so the wait would fail.
  EXPECT_TRUE(PumpUntil([&] { return view.FrameCount() > frames + 1; }))
      << "no frame although one interval passed since the last one fell due";
}

// Under ThreadSanitizer: spectra stream in from another thread while the GUI thread edits the list.
TEST_F(ChartThreadTest, StreamingWhileTheGuiThreadEditsSeriesAndMarkers) {
  MakeThread();
  thread->SetMeasuring(1);
  const int32_t a = AddLive(5);
  const int32_t b = AddLive(6);
  thread->Wake(0);
  std::atomic<bool> done{false};
  std::thread producer([&] {
    for (int k = 1; k <= 400; ++k) {
      // Odd numbers go to device 5 and even ones to 6, 200 spectra each.
      const int32_t device = k % 2 ? 5 : 6;
      devices.SetSpectrum(device, Spectrum(k, 0, 1000, device == 5 ? "SER0000001" : "SER0000002"));
      thread->Wake(device);
    }
    done.store(true);
  });
  int round = 0;
  // Goes on as long as spectra arrive, and for at least five rounds if the producer is quicker.
  while (!done.load() || round < 5) {
    TFileSeriesOptions options;
    options.FileName = "/f/" + std::to_string(round) + ".Raw8";
    const int32_t file = list.AddFileSeries(Spectrum(-1, 0, 500, "FILE"), options);
    // Alternates between the two live series, so markers come and go on series that the chart
    // thread is updating. The band sits on the file series instead.
    const int32_t marker = list.AddPeakMarker({round % 2 ? a : b, true, 295, false, 0});
    const int32_t band = list.AddIntegralMarker({file, false, 250, 310, 1});
    list.SetAllSplined(round % 3 == 0);
    thread->SetXRange(250, 400);
    clock->Advance(kFrameInterval);
    QCoreApplication::processEvents();
    list.RemoveSeries(marker);
    // The band is removed before the file series it belongs to.
    list.RemoveSeries(band);
    list.RemoveSeries(file);
    (void)list.Snapshot();
    ++round;
  }
  // From here on the list and the clock are changed by this thread alone, so the last frame can be
  // awaited without interference.
  producer.join();
  thread->RequestAxisUpdate();  // one more frame, whatever the loop has drawn already
  ASSERT_TRUE(NextFrame());
  thread->Stop();
  EXPECT_GT(view.FrameCount(), 0u);
  EXPECT_TRUE(view.OnlyGuiThread());
}

}  // namespace
}  // namespace lumetra8::test
