// The chart thread with the Raman window's pass policy, against the real device store, a recording
// view and recording sinks, on a manual clock.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <thread>

#include "ChartTestSupport.h"
#include "SharedSource/PixelMath.h"
#include "SpectrumTestSupport.h"
#include "apps/raman/RamanMath.h"
#include "host/Devices.h"
#include "host/PlugInText.h"

namespace lumetra8::raman {
namespace {

using namespace lumetra8::test;

constexpr double kLaser = 532.0;

class RamanThreadTest : public ChartThreadFixture {
 protected:
  void SetUp() override {
    ChartThreadFixture::SetUp();
    TChartThreadSetup setup;
    setup.Policy = RamanPassPolicy();  // it publishes nothing, whatever it is given
    MakeThread(setup);
  }
  // 200..1100 nm with a line 733.515 cm-1 above the laser and `seed` in the first pixel.
  static PlugSpectrumType Spectrum(double seed) {
    const double line = WavelengthOfRamanShift(kLaser, 733.515);
    auto r = MakeRecord(2048, 0, 2047, [&](double w) { return 100 + Gaussian(w, line, 1.5, 20000); });
    r.Scans[0][0] = seed;
    return r;
  }
  int32_t AddLive() {
    TLiveSeriesOptions o;
    o.DeviceId = 5;
    o.LaserWavelength = kLaser;
    o.RamanAxis = true;
    const int32_t id = list.AddLiveSeries(Spectrum(0), o);
    thread->SetXRange(0, 4000);
    return id;
  }
  void Deliver(double seed) {
    devices.SetSpectrum(5, Spectrum(seed));
    thread->Wake(5);
  }
  bool Passes(uint64_t n) {
    return PumpUntil([&] { return thread->PassCount() >= n; });
  }
};

TEST_F(RamanThreadTest, ANewSpectrumIsOutputOnceAndNothingIsPublished) {
  AddLive();
  Deliver(1);
  // The pass outputs the scan first and offers the series to the periodic saver after it: the pass is
  // over once both were called.
  ASSERT_TRUE(PumpUntil([&] { return sinks.Calls("SaveSeriesIfDue") >= 1; }));
  EXPECT_EQ(sinks.Calls("OutputScan"), 1);
  EXPECT_EQ(sinks.Calls("SaveSeriesIfDue"), 1);
  // A wake without a new data stamp copies nothing and outputs nothing again.
  const uint64_t passes = thread->PassCount();
  thread->Wake(5);
  thread->Wake(0);
  ASSERT_TRUE(Passes(passes + 1));
  EXPECT_EQ(sinks.Calls("OutputScan"), 1);
  Deliver(2);
  ASSERT_TRUE(PumpUntil([&] { return sinks.Calls("OutputScan") == 2; }));
  EXPECT_EQ(publisher.Updates(LUMETRA_RESULT_SPECTRUM), 0);
  TSeriesListLock lock(list);
  const TSeriesInfo* s = list.FindLiveSeries(5);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->Spectrum.Raman, 1);
  EXPECT_EQ(s->Spectrum.LaserWavelength, kLaser);
  EXPECT_EQ(s->Spectrum.Scans[0][0], 2);
}

TEST_F(RamanThreadTest, TenSpectraWithinOneIntervalGiveOneFrameOnTheShiftAxis) {
  const int32_t id = AddLive();
  thread->RequestAxisUpdate();
  ASSERT_TRUE(Passes(1));
  for (int k = 1; k <= 10; ++k) Deliver(1000.0 * k);
  ASSERT_TRUE(PumpUntil([&] { return sinks.Calls("OutputScan") >= 1; }));
  ASSERT_TRUE(PumpUntil([&] {
    TSeriesListLock lock(list);
    return list.FindLiveSeries(5)->Spectrum.Scans[0][0] == 10000;
  }));
  EXPECT_EQ(view.FrameCount(), 0u);
  ASSERT_TRUE(NextFrame());
  thread->Stop();
  QCoreApplication::processEvents();
  const auto frames = view.Frames();
  ASSERT_EQ(frames.size(), 1u);
  ASSERT_EQ(frames[0].Curves.size(), 1u);
  const TFrameCurve& c = frames[0].Curves[0];
  EXPECT_EQ(c.Id, id);
  EXPECT_EQ(frames[0].Axes.BottomTitle, "Raman Shift [1/cm]");
  EXPECT_EQ(frames[0].Axes.LeftTitle, "Scope [ADC Counts]");
  // Only pixels above the laser line are drawn, at their shifts.
  const auto w = Wavelengths(2048);
  size_t above = 0;
  for (double nm : w) above += RamanShiftOf(kLaser, nm) > 0.01;
  EXPECT_EQ(c.X.size(), above);
  for (double x : c.X) EXPECT_GT(x, 0.01);
  EXPECT_NEAR(c.X.back(), RamanShiftOf(kLaser, w.back()), 1e-6);
}

TEST_F(RamanThreadTest, EveryModeKeepsItsOwnRangeRow) {
  for (int mode = 0; mode < 8; ++mode) {
    thread->SetMeasureMode(mode);
    thread->SetXMin(mode);
    thread->SetXMax(100 + mode);
    thread->SetYMin(-mode);
    thread->SetYMax(1000 + mode);
  }
  for (int mode = 0; mode < 8; ++mode) {
    thread->SetMeasureMode(mode);
    EXPECT_EQ(thread->GetXMin(), mode);
    EXPECT_EQ(thread->GetXMax(), 100 + mode);
    EXPECT_EQ(thread->GetYMin(), -mode);
    EXPECT_EQ(thread->GetYMax(), 1000 + mode);
  }
  thread->ClearXRanges();
  thread->ResetAxisRanges();
  thread->SetMeasureMode(1);
  EXPECT_EQ(thread->GetXMin(), 0);
  EXPECT_EQ(thread->GetYMax(), 70000);
}

TEST_F(RamanThreadTest, MarkerLabelsInCm) {
  const int32_t id = AddLive();
  Deliver(1);
  ASSERT_TRUE(PumpUntil([&] { return sinks.Calls("OutputScan") == 1; }));
  TFwhmMarkerOptions f;
  f.ParentId = id;
  f.RamanAxis = true;
  f.StartX = 733;
  f.LaserWavelength = kLaser;
  list.AddFwhmMarker(f);
  list.AddFwhmMarker(f);
  TPeakMarkerOptions p;
  p.ParentId = id;
  p.StartX = 733;
  p.RamanAxis = true;
  p.LaserWavelength = kLaser;
  list.AddPeakMarker(p);
  TBandMarkerOptions a;
  a.ParentId = id;
  a.Start = 500;
  a.Stop = 900;
  list.AddAverageMarker(a);
  thread->Wake(0);
  // The frame to read is one made after the pass that placed the markers: one that fell due while they
  // were being added (the first pass's loop still running on a slow machine) shows them unplaced.
  double width = 0;
  ASSERT_TRUE(PumpUntil([&] {
    TSeriesListLock lock(list);
    for (const TSeriesInfo* s : list.Items())
      if (s->Kind == TSeriesKind::skFwhm) width = s->Width;
    return width > 0;
  }));
  QCoreApplication::processEvents();
  ASSERT_TRUE(NextFrame());
  const std::vector<TFrameMarker> markers = view.Frames().back().Markers;
  ASSERT_GE(markers.size(), 4u);
  char expected[32];
  std::snprintf(expected, sizeof expected, "%4.2f/cm", width);
  int fwhm = 0;
  for (const TFrameMarker& m : markers) {
    switch (m.Kind) {
      case TSeriesKind::skFwhm:
        EXPECT_TRUE(m.Visible);
        EXPECT_EQ(m.Text, expected);
        EXPECT_EQ(m.Height, TLabelHeight::AboveAnchor);
        EXPECT_EQ(m.StackIndex, fwhm++);
        break;
      case TSeriesKind::skPeak:
        EXPECT_TRUE(m.Visible);
        EXPECT_EQ(m.Height, TLabelHeight::PeakHeight);
        ASSERT_EQ(m.Text.rfind("Peak = ", 0), 0u) << m.Text;
        EXPECT_EQ(m.Text.substr(m.Text.size() - 3), "/cm");
        // The pixel nearest the line: its shift within one pixel's spacing.
        EXPECT_NEAR(std::stod(m.Text.substr(7)), 733.515, 16) << m.Text;
        break;
      case TSeriesKind::skAverage:
        // Averages are not drawn by this window.
        EXPECT_FALSE(m.Visible);
        break;
      default:
        break;
    }
  }
  EXPECT_EQ(fwhm, 2);
  EXPECT_NEAR(width, 2.3548 * 1.5 * 1e7 / std::pow(WavelengthOfRamanShift(kLaser, 733.515), 2), 1.0);
}

TEST_F(RamanThreadTest, MeasuringStartsAndStopsOutputOnce) {
  AddLive();
  sinks.Outputs = true;
  thread->SetMeasuring(1);
  thread->Wake(0);
  ASSERT_TRUE(PumpUntil([&] { return sinks.Calls("StartOutput") == 1; }));
  EXPECT_EQ(sinks.Calls("MeasurementStarted"), 1);
  EXPECT_EQ(view.SaveMessage(), kSaveMessageText);
  Deliver(1);
  Deliver(2);
  ASSERT_TRUE(PumpUntil([&] { return sinks.Calls("OutputScan") >= 1; }));
  EXPECT_EQ(sinks.Calls("StartOutput"), 1);
  thread->SetMeasuring(0);
  ASSERT_TRUE(PumpUntil([&] { return sinks.Calls("StopOutput") == 1; }));
  EXPECT_EQ(sinks.Calls("MeasurementStopped"), 1);
}

TEST_F(RamanThreadTest, WhilePausedNothingIsOutputAndTheNewestFollowsAfterwards) {
  AddLive();
  Deliver(1);
  ASSERT_TRUE(PumpUntil([&] { return sinks.Calls("OutputScan") == 1; }));
  {
    TPaused paused(*thread);
    Deliver(2);
    Deliver(3);
    clock->Advance(kFrameInterval * 3);
    QCoreApplication::processEvents();
    EXPECT_EQ(sinks.Calls("OutputScan"), 1);
  }
  Deliver(4);
  ASSERT_TRUE(PumpUntil([&] { return sinks.Calls("OutputScan") == 2; }));
  TSeriesListLock lock(list);
  EXPECT_EQ(list.FindLiveSeries(5)->Spectrum.Scans[0][0], 4);
}

// A producer feeds the device store at 1 kHz while the GUI thread zooms, adds and clears markers and
// saves (pausing the thread and copying the series): the sanitizer build checks the locking.
TEST_F(RamanThreadTest, StreamingWhileTheGuiThreadZoomsMarksAndSaves) {
  const int32_t id = AddLive();
  std::atomic<bool> done{false};
  std::atomic<int> produced{0};
  std::thread producer([&] {
    auto next = std::chrono::steady_clock::now();
    for (int k = 1; !done.load() && k <= 2000; ++k) {
      std::this_thread::sleep_until(next);
      Deliver(k);
      produced.fetch_add(1);
      next += std::chrono::milliseconds(1);
    }
  });
  // The rounds run while spectra stream in.
  EXPECT_TRUE(PumpUntil([&] { return produced.load() > 0; }));
  for (int round = 0; round < 50; ++round) {
    thread->SetXRange(100 + round, 3000 - round);
    TPeakMarkerOptions p;
    p.ParentId = id;
    p.StartX = 733;
    p.RamanAxis = true;
    p.LaserWavelength = kLaser;
    list.AddPeakMarker(p);
    TFwhmMarkerOptions f;
    f.ParentId = id;
    f.StartX = 733;
    f.RamanAxis = true;
    f.LaserWavelength = kLaser;
    list.AddFwhmMarker(f);
    thread->Wake(0);
    {
      TPaused paused(*thread);
      const auto copies = list.Snapshot([](const TSeriesInfo& s) { return s.Kind == TSeriesKind::skLive; });
      ASSERT_EQ(copies.size(), 1u);
    }
    if (round % 10 == 9) list.ClearMarkers();
    clock->Advance(kFrameInterval);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
  }
  done.store(true);
  producer.join();
  EXPECT_GT(produced.load(), 0);
  thread->Stop();
  EXPECT_TRUE(view.OnlyGuiThread());
}

}  // namespace
}  // namespace lumetra8::raman
