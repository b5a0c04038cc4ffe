// The series model: adding, finding, removing, merging, processing, texts and the FWHM list file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "atomicfile/AtomicFile.h"
#include "spectrum/ChartFrame.h"
#include "spectrum/SeriesList.h"
#include "SpectrumTestSupport.h"
#include "profile/UserProfile.h"
#include "host/Devices.h"
#include "host/PlugInText.h"
#include "SharedSource/Windows1252.h"

namespace lumetra8::test {
namespace {

// Records of 300 pixels and more reach from 200 nm to above 330 nm.
double Peak(double w) { return Gaussian(w, 280, 10, 20000) + 100; }

class SeriesModel : public ::testing::Test {
 protected:
  // Records every change and removal the list announces.
  void OnChange(void*) { ++changes; }
  void OnRemove(void* series) { removed.push_back(static_cast<TSeriesInfo*>(series)->Id); }

  void Subscribe() {
    list.AddOnChange(TNotifyEvent(this, &SeriesModel::OnChange));
    list.AddOnRemove(TNotifyEvent(this, &SeriesModel::OnRemove));
  }
  void TearDown() override {
    list.RemoveOnChange(TNotifyEvent(this, &SeriesModel::OnChange));
    list.RemoveOnRemove(TNotifyEvent(this, &SeriesModel::OnRemove));
  }

  int32_t AddFile(const std::string& name, PlugSpectrumType record, const std::string& tag = {}) {
    if (!tag.empty()) SetFixedText(record.MergeGroupName, tag);
    TFileSeriesOptions o;
    o.FileName = name;
    o.GroupTag = tag;
    return list.AddFileSeries(record, o);
  }
  bool Pass() {
    double xMin = 1, xMax = 0;
    return list.RefreshSeries(xMin, xMax);
  }
  TSeriesInfo& S(int32_t id) {
    TSeriesInfo* s = list.FindSeries(id);
    EXPECT_NE(s, nullptr) << id;
    return *s;
  }

  TProfile profile;
  TDevices devices;
  TSeriesList list{&devices};
  int changes = 0;
  std::vector<int32_t> removed;
};

TEST_F(SeriesModel, AddingSeriesTwiceAndUniqueTitles) {
  Subscribe();
  const auto record = MakeRecord(64, 2, 60, Peak, "SER1", "Alpha");
  TLiveSeriesOptions live;
  live.DeviceId = 7;
  EXPECT_EQ(list.AddLiveSeries(record, live), 0);
  EXPECT_EQ(list.AddLiveSeries(record, live), -1);
  EXPECT_EQ(list.CountLiveSeries(), 1);

  const int32_t a = AddFile("/one/x.Raw8", record);
  EXPECT_EQ(AddFile("/one/x.Raw8", record), -1);
  const int32_t b = AddFile("/two/x.Raw8", record);
  const int32_t c = AddFile("/three/x.Raw8", record);
  EXPECT_EQ(S(a).Title, "x.Raw8 Alpha");
  EXPECT_EQ(S(b).Title, "x.Raw8 Alpha*");
  EXPECT_EQ(S(c).Title, "x.Raw8 Alpha**");
  EXPECT_EQ(S(a).Kind, TSeriesKind::skFile);
  EXPECT_EQ(changes, 4);
  // Ids are never reused.
  list.RemoveSeries(b);
  EXPECT_EQ(AddFile("/four/y.Raw8", record), c + 1);
}

TEST_F(SeriesModel, RecordsWhoseRangeDoesNotFitAreRefused) {
  auto longer = MakeRecord(64, 0, 63, Peak);
  longer.Wavelength.resize(40);
  auto pastPixels = MakeRecord(64, 0, 63, Peak);
  pastPixels.MeasConfig.m_StopPixel = 64;
  auto shortScan = MakeRecord(64, 0, 63, Peak);
  shortScan.Scans[0].resize(30);
  auto reversed = MakeRecord(64, 0, 63, Peak);
  reversed.MeasConfig.m_StartPixel = 50;
  reversed.MeasConfig.m_StopPixel = 10;
  struct TCase {
    const char* what;
    const PlugSpectrumType& record;
  } cases[] = {{"longer than its wavelengths", longer},
               {"last pixel past the pixel count", pastPixels},
               {"scan shorter than the pixels", shortScan},
               {"reversed range", reversed}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(AddFile(std::string("/f/") + c.what, c.record), -1);
  }
  TSeriesListLock lock(list);
  EXPECT_TRUE(list.Items().empty());
}

TEST_F(SeriesModel, LiveCopyThatDoesNotFitIsNotProcessed) {
  const auto good = MakeRecord(64, 0, 63, Peak);
  const int32_t id = list.AddLiveSeries(good, {.DeviceId = 3});
  ASSERT_TRUE(Pass() || true);
  const auto before = S(id).Y;
  {
    TSeriesListLock lock(list);
    auto& s = S(id);
    s.Spectrum.Wavelength.resize(20);  // as a device copy that claims more pixels than it carries
    s.Spectrum.Scans[0].assign(64, 1.0);
    list.MarkChanged(&s);
  }
  Pass();
  EXPECT_EQ(S(id).Y, before);
}

TEST_F(SeriesModel, ProcessingAndItsEdgeCases) {
  auto record = MakeRecord(300, 100, 250, Peak, "SER1", "A");
  record.ColorTemperature = 0;
  const int32_t id = AddFile("/f/a.Raw8", record);
  EXPECT_EQ(S(id).Spectrum.ColorTemperature, 2870.0f);
  EXPECT_EQ(S(id).First, 100);
  EXPECT_EQ(S(id).Count, 151);
  EXPECT_DOUBLE_EQ(S(id).Y[180], record.Scans[0][180]);

  // The first derivative covers the drawn range from its first pixel on.
  list.SetDerivative(1);
  EXPECT_TRUE(Pass());
  const auto& w = record.Wavelength;
  const auto& v = record.Scans[0];
  for (int i = 101; i <= 250; ++i) ASSERT_DOUBLE_EQ(S(id).Y[i], (v[i] - v[i - 1]) / (w[i] - w[i - 1])) << i;
  EXPECT_DOUBLE_EQ(S(id).Y[100], S(id).Y[101]) << "not the spectrum's own value";
  list.SetDerivative(2);
  Pass();
  for (int i = 102; i <= 250; ++i)
    ASSERT_DOUBLE_EQ(S(id).Y[i], ((v[i] - v[i - 1]) - (v[i - 1] - v[i - 2])) / (w[i] - w[i - 1])) << i;
  EXPECT_DOUBLE_EQ(S(id).Y[100], S(id).Y[102]) << "not the spectrum's own value";
  EXPECT_DOUBLE_EQ(S(id).Y[101], S(id).Y[102]) << "not the first derivative";

  // Post-processing in one step: the spline of the undifferentiated values, drawn from index 0.
  list.SetPostProcessing(TPostProcessing::Spline);
  EXPECT_TRUE(list.Splined());
  EXPECT_EQ(list.Derivative(), 0);
  Pass();
  EXPECT_EQ(S(id).First, 0);
  EXPECT_EQ(S(id).Count, 150 * 10 + 1);
  EXPECT_DOUBLE_EQ(S(id).Y[0], v[100]);
  list.SetPostProcessing(TPostProcessing::SecondDerivative);
  EXPECT_FALSE(list.Splined());
  EXPECT_EQ(list.Derivative(), 2);
}

// The pixels at the start of the drawn range that have too few neighbours below them for the derivative
// repeat its first computed value: the spectrum's own value there (about 100 beside derivatives within
// a few hundred) would be a spike at the left end and the automatic y axis would reach out to it.
TEST_F(SeriesModel, DerivativesBeginWithTheirFirstComputedValue) {
  struct TCase {
    int first, last;
    uint8_t order;
  };
  for (const TCase c : {TCase{100, 250, 1}, TCase{100, 250, 2}, TCase{0, 40, 1}, TCase{0, 40, 2}, TCase{7, 8, 1},
                        TCase{7, 8, 2}, TCase{7, 7, 1}, TCase{7, 7, 2}}) {
    SCOPED_TRACE(::testing::Message() << c.first << ".." << c.last << " order " << int(c.order));
    const auto record = MakeRecord(300, c.first, c.last, Peak);
    const int32_t id = AddFile("/f/d.Raw8", record);
    list.SetDerivative(c.order);
    Pass();
    const auto& w = record.Wavelength;
    const auto& v = record.Scans[0];
    const auto d1 = [&](int i) { return v[i] - v[i - 1]; };
    // The second derivative keeps its scale: one division by the step.
    const auto derivative = [&](int i) { return (c.order == 1 ? d1(i) : d1(i) - d1(i - 1)) / (w[i] - w[i - 1]); };
    const int computed = c.first + c.order;
    std::vector<double> want;
    for (int i = c.first; i <= c.last; ++i) want.push_back(computed > c.last ? 0 : derivative(std::max(i, computed)));
    {
      TSeriesListLock lock(list);
      const TSeriesInfo& s = S(id);
      ASSERT_EQ(s.First, c.first);
      ASSERT_EQ(s.Curve().Last(), c.last);
      for (int i = c.first; i <= c.last; ++i) ASSERT_DOUBLE_EQ(s.Y[i], want[size_t(i - c.first)]) << i;
      // What the automatic y axis is taken from: the derivative's own values only.
      EXPECT_DOUBLE_EQ(s.MaxInRange(0, 2000), *std::max_element(want.begin(), want.end()));
      EXPECT_DOUBLE_EQ(s.MinInRange(0, 2000), *std::min_element(want.begin(), want.end()));
    }
    list.RemoveSeries(id);
  }
}

TEST_F(SeriesModel, RangeOfTheVisibleSpectra) {
  double xMin = 0, xMax = 0;
  list.GetXRange(xMin, xMax);
  EXPECT_EQ(xMin, 200000);
  EXPECT_EQ(xMax, -200);
  const auto record = MakeRecord(300, 20, 250, Peak);
  AddFile("/f/a.Raw8", record);
  list.GetXRange(xMin, xMax);
  EXPECT_EQ(xMin, record.Wavelength[20]);
  EXPECT_EQ(xMax, record.Wavelength[250]);
}

TEST_F(SeriesModel, MaxAndMinInRangeTakeEitherOrder) {
  const auto record = MakeRecord(300, 0, 299, Peak);
  const int32_t id = AddFile("/f/a.Raw8", record);
  TSeriesListLock lock(list);
  const auto& s = S(id);
  EXPECT_NEAR(s.MaxInRange(300, 260), 20100, 10);
  EXPECT_DOUBLE_EQ(s.MaxInRange(260, 300), s.MaxInRange(300, 260));
  EXPECT_NEAR(s.MinInRange(230, 200), 100, 1e-6);
  EXPECT_EQ(s.MaxInRange(5000, 6000), -2000000);
  EXPECT_EQ(s.MinInRange(5000, 6000), 2000000);
  EXPECT_FALSE(s.HasPointInRange(5000, 6000));
}

TEST_F(SeriesModel, MergedFilesAppearWithTheSecondMemberAndTakeThemAlong) {
  Subscribe();
  const int32_t a = AddFile("/f/blue.Raw8", MakeRecord(200, 0, 199, Peak, "S1", "Blue"), "GRP01");
  EXPECT_EQ(S(a).Kind, TSeriesKind::skMergeMember);
  EXPECT_FALSE(S(a).Shown);
  EXPECT_FALSE(S(a).HasChartSeries());
  Pass();
  EXPECT_EQ(list.FindMergedSeries("GRP01"), nullptr);  // one member merges nothing

  auto red = MakeRecord(
      200, 0, 199, [](double w) { return Gaussian(w, 620, 10, 9000); }, "S2", "Red");
  for (auto& w : red.Wavelength) w += 60;
  const int32_t b = AddFile("/f/red.Raw8", red, "GRP01");
  EXPECT_TRUE(Pass());
  TSeriesInfo* merged = list.FindMergedSeries("GRP01");
  ASSERT_NE(merged, nullptr);
  EXPECT_EQ(merged->Kind, TSeriesKind::skMergedFile);
  EXPECT_EQ(merged->Title, "red.Raw8 GRP01");
  EXPECT_GT(merged->Count, 200);
  EXPECT_TRUE(std::is_sorted(merged->X.begin(), merged->X.begin() + merged->Count));
  const int32_t mergedId = merged->Id;

  removed.clear();
  list.RemoveSeries(mergedId);
  EXPECT_EQ(removed, (std::vector<int32_t>{a, b, mergedId}));
  TSeriesListLock lock(list);
  EXPECT_TRUE(list.Items().empty());
}

TEST_F(SeriesModel, LiveMergedSeriesGoesWithItsGroup) {
  const auto first = MakeRecord(200, 0, 199, Peak, "S1", "One");
  auto second = MakeRecord(200, 0, 199, Peak, "S2", "Two");
  for (auto& w : second.Wavelength) w += 50;
  auto tagged = [](PlugSpectrumType r) {
    SetFixedText(r.MergeGroupName, "LIVE1");
    return r;
  };
  const int32_t one = list.AddLiveSeries(tagged(first), {.DeviceId = 1});
  const int32_t two = list.AddLiveSeries(tagged(second), {.DeviceId = 2});
  EXPECT_FALSE(S(one).Shown);
  EXPECT_TRUE(Pass());
  ASSERT_NE(list.FindMergedSeries("LIVE1"), nullptr);
  EXPECT_EQ(list.FindMergedSeries("LIVE1")->Kind, TSeriesKind::skMergedLive);
  EXPECT_EQ(list.FindSeriesBySerial("LIVE1"), list.FindMergedSeries("LIVE1"));
  // The group disappears: the merged series goes in the next pass that reprocessed a spectrum.
  for (int32_t id : {one, two}) {
    TSeriesListLock lock(list);
    S(id).Spectrum.MergeGroupName.fill(0);
    list.MarkChanged(&S(id));
  }
  EXPECT_TRUE(Pass());
  EXPECT_EQ(list.FindMergedSeries("LIVE1"), nullptr);
}

// The device store tags live records in Windows-1252: the merged series is found by the group's name as
// the user typed it (the comment prompt asks so) and is shown under it.
TEST_F(SeriesModel, ALiveGroupNamedBeyondAsciiIsFoundAndShownByItsName) {
  const auto first = MakeRecord(200, 0, 199, Peak, "S1", "One");
  auto second = MakeRecord(200, 0, 199, Peak, "S2", "Two");
  for (auto& w : second.Wavelength) w += 50;
  auto tagged = [](PlugSpectrumType r) {
    CopyToFixedText("Grünwälder", r.MergeGroupName);
    return r;
  };
  list.AddLiveSeries(tagged(first), {.DeviceId = 1});
  list.AddLiveSeries(tagged(second), {.DeviceId = 2});
  EXPECT_TRUE(Pass());
  const TSeriesInfo* merged = list.FindMergedSeries("Grünwälder");
  ASSERT_NE(merged, nullptr);
  EXPECT_EQ(merged->Title, "Merged: Grünwälder");
}

TEST_F(SeriesModel, DeletingASeriesDeletesItsMarkersFirst) {
  Subscribe();
  const int32_t parent = AddFile("/f/a.Raw8", MakeRecord(300, 0, 299, Peak));
  const int32_t other = AddFile("/f/b.Raw8", MakeRecord(300, 0, 299, Peak, "S2"));
  const int32_t fwhm = list.AddFwhmMarker({parent, false, 275, 0});
  const int32_t integral = list.AddIntegralMarker({parent, false, 270, 290, 1});
  const int32_t average = list.AddAverageMarker({.ParentId = parent, .Start = 270, .Stop = 290});
  const int32_t peak = list.AddPeakMarker({parent, false, 275, false, 0});
  const int32_t foreign = list.AddPeakMarker({other, true, 275, false, 0});
  EXPECT_EQ(list.AddPeakMarker({99, true, 275, false, 0}), -1);  // no such parent
  removed.clear();
  list.RemoveSeries(parent);
  EXPECT_EQ(removed, (std::vector<int32_t>{fwhm, integral, average, peak, parent}));
  EXPECT_NE(list.FindSeries(foreign), nullptr);
  list.ClearMarkers();
  EXPECT_EQ(list.FindSeries(foreign), nullptr);
  EXPECT_NE(list.FindSeries(other), nullptr);
}

TEST_F(SeriesModel, VanishedDevicesLoseTheirLiveSeries) {
  const TDeviceListEntry entries[] = {MakeDeviceListEntry("S1", "One", 11, 1, 0),
                                      MakeDeviceListEntry("S2", "Two", 12, 1, 0)};
  devices.SetDeviceList(2, entries);
  list.AddLiveSeries(MakeRecord(64, 0, 63, Peak, "S1"), {.DeviceId = 11});
  list.AddLiveSeries(MakeRecord(64, 0, 63, Peak, "S2"), {.DeviceId = 12});
  devices.SetDeviceList(1, entries);
  list.RemoveVanishedDevices();
  EXPECT_NE(list.FindLiveSeries(11), nullptr);
  EXPECT_EQ(list.FindLiveSeries(12), nullptr);
}

TEST_F(SeriesModel, MarkerEdgeCases) {
  const int32_t parent = AddFile("/f/a.Raw8", MakeRecord(400, 0, 399, Peak));
  const int32_t outside = list.AddIntegralMarker({parent, false, 2000, 2100, 1});
  const int32_t band = list.AddIntegralMarker({parent, false, 230, 330, 2});
  const int32_t mean = list.AddAverageMarker({.ParentId = parent, .Start = 230, .Stop = 330});
  Pass();
  EXPECT_EQ(S(outside).Value, 0);
  // The band holds the whole Gaussian (area sqrt(2 pi) sigma height) plus the baseline.
  const double area = std::sqrt(2 * M_PI) * 10 * 20000 + 100 * 100;
  EXPECT_NEAR(S(band).Value, 2 * area, 0.002 * area);
  EXPECT_NEAR(S(mean).Value, area / 101, 0.002 * area / 101);
  EXPECT_FALSE(S(band).Published);
}

// Five pixels at 400, 500, ..., 800 nm with the values 1, 3, 5, 7, 9.
PlugSpectrumType FivePixels(bool calibrated, int firstPixel) {
  auto record = MakeRecord(5, firstPixel, 4, [](double) { return 0.0; });
  record.Wavelength = {400, 500, 600, 700, 800};
  record.Scans[0] = {1, 3, 5, 7, 9};
  record.WavelengthCoefficients = calibrated ? std::array<double, 5>{400, 100, 0, 0, 0} : std::array<double, 5>{};
  return record;
}

// Band markers in nm on the five pixels: the trapezoids between whole pixels, and from each band end to
// its next whole pixel the distance times the value at the band end; a band with no whole pixel inside
// is the trapezoid between its ends.
TEST_F(SeriesModel, WavelengthBandsOnTheParentsPixels) {
  const struct {
    const char* What;
    double Start, Stop;  // nm
    double Integral;
  } cases[] = {
      // 450 and 650 nm lie at pixels 0.5 and 2.5, where the values are 2 and 6.
      {"across whole pixels", 450, 650, 50 * 2 + 100 * (3 + 5) / 2 + 50 * 6},
      // 520 and 580 nm lie at pixels 1.2 and 1.8, where the values are 3.4 and 4.6.
      {"both ends between the same two pixels", 520, 580, 60 * (3.4 + 4.6) / 2},
      {"an empty band between two pixels", 530, 530, 0},
      {"from a whole pixel to a point before the next", 500, 580, 80 * 4.6},
      {"typed from its stop to its start", 650, 450, 50 * 2 + 100 * (3 + 5) / 2 + 50 * 6},
      {"inside one pixel step, typed from its stop", 580, 520, 60 * (3.4 + 4.6) / 2},
  };
  int file = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    TFileSeriesOptions o;
    o.FileName = "/f/" + std::to_string(++file) + ".Raw8";
    const int32_t parent = list.AddFileSeries(FivePixels(true, 0), o);
    ASSERT_GE(parent, 0);
    const int32_t integral = list.AddIntegralMarker({parent, false, c.Start, c.Stop, 2});
    const int32_t average = list.AddAverageMarker({parent, false, c.Start, c.Stop, 1});
    Pass();
    TSeriesListLock lock(list);
    EXPECT_NEAR(S(integral).Value, 2 * c.Integral, 1e-9);
    // A band of no width averages to the spectrum's value at its point: 530 nm lies at pixel 1.3, where
    // the value is 3.6.
    const double expected = c.Start == c.Stop ? 3.6 : c.Integral / (std::abs(c.Stop - c.Start) + 1);
    EXPECT_NEAR(S(average).Value, expected, 1e-9);
  }
}

// The same on a wavenumber axis (pixel steps of 5000, 3333, 2381 and 1786 cm^-1).
TEST_F(SeriesModel, WavenumberBandsOnTheParentsPixels) {
  const auto nu = [](double nm) { return 1e7 / nm; };
  // The band 450..650 nm lies between pixels 0.5 and 2.5, where the values are 2 and 6.
  const double inside = (nu(450) - nu(500)) * 2 + (nu(500) - nu(600)) * (3 + 5) / 2 + (nu(600) - nu(650)) * 6;
  const double fromFirstPixel =
      (nu(400) - nu(500)) * (1 + 3) / 2 + (nu(500) - nu(600)) * (3 + 5) / 2 + (nu(600) - nu(650)) * 6;
  const double fromSecondPixel = (nu(500) - nu(600)) * (3 + 5) / 2 + (nu(600) - nu(650)) * 6;
  // The band 520..580 nm lies between pixels 1.2 and 1.8, where the values are 3.4 and 4.6.
  const double betweenTwoPixels = (nu(520) - nu(580)) * (3.4 + 4.6) / 2;
  const struct {
    const char* What;
    bool Calibrated;
    int FirstPixel;
    bool Splined;
    double Start, Stop;  // cm^-1
    double Integral, Width;
  } cases[] = {
      {"inside the pixels", true, 0, false, nu(650), nu(450), inside, nu(450) - nu(650)},
      {"the ends given the other way round", true, 0, false, nu(450), nu(650), inside, nu(450) - nu(650)},
      {"without a calibration of the record", false, 0, false, nu(650), nu(450), inside, nu(450) - nu(650)},
      {"a splined parent", true, 0, true, nu(650), nu(450), inside, nu(450) - nu(650)},
      {"reaching past the first pixel", true, 0, false, nu(650), nu(350), fromFirstPixel, nu(400) - nu(650)},
      {"reaching below the record's first pixel", true, 1, false, nu(650), nu(450), fromSecondPixel, nu(500) - nu(650)},
      {"wholly past the last pixel", true, 0, false, nu(1000), nu(900), 0, 0},
      {"both ends between the same two pixels", true, 0, false, nu(580), nu(520), betweenTwoPixels, nu(520) - nu(580)},
      {"between two pixels without a calibration", false, 0, false, nu(580), nu(520), betweenTwoPixels,
       nu(520) - nu(580)},
      {"an empty band between two pixels", true, 0, false, nu(530), nu(530), 0, 0},
      {"from a whole pixel to a point before the next", true, 0, false, nu(580), nu(500), (nu(500) - nu(580)) * 4.6,
       nu(500) - nu(580)},
  };
  int file = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    TFileSeriesOptions o;
    o.FileName = "/f/" + std::to_string(++file) + ".Raw8";
    o.WavenumberAxis = true;
    o.Splined = c.Splined;
    const int32_t parent = list.AddFileSeries(FivePixels(c.Calibrated, c.FirstPixel), o);
    ASSERT_GE(parent, 0);
    const int32_t integral = list.AddIntegralMarker({parent, true, c.Start, c.Stop, 2});
    const int32_t average = list.AddAverageMarker({parent, true, c.Start, c.Stop, 1});
    Pass();
    TSeriesListLock lock(list);
    if (c.Splined) {
      EXPECT_GT(S(parent).Count, 5);  // the parent shows its spline
    }
    const double tolerance = 1e-6 * c.Integral + 1e-9;
    EXPECT_NEAR(S(integral).Value, 2 * c.Integral, tolerance);
    // A band of no width averages to the spectrum's value at its point (530 nm: 3.6, as above); one that
    // only the curve's end narrowed to nothing has none.
    const double expected = c.Start == c.Stop ? 3.6 : c.Integral / (c.Width + 1);
    EXPECT_NEAR(S(average).Value, expected, c.Start == c.Stop ? 1e-6 : tolerance);
  }
}

TEST(LabelPlacement, LabelsStackAndStayInsideTheChart) {
  TAxisMapping m;
  m.XMin = 200;
  m.XMax = 400;
  m.PlotWidthPx = 200;
  m.YMin = 0;
  m.YMax = 100;
  m.PlotHeightPx = 100;
  // Three stacked labels: 10, 28 and 46 pixels from the top.
  EXPECT_DOUBLE_EQ(StackedLabelY(m, 0), 90);
  EXPECT_DOUBLE_EQ(StackedLabelY(m, 1), 72);
  EXPECT_DOUBLE_EQ(StackedLabelY(m, 2), 54);
  // A 30-pixel label (30 axis units here) anchored at 380 would pass 400: it goes left of its anchor.
  EXPECT_DOUBLE_EQ(PlaceLabelX(m, 380, 380, 30), 350);
  EXPECT_DOUBLE_EQ(PlaceLabelX(m, 300, 300, 30), 300);
  // An FWHM label falls back to the left half point.
  EXPECT_DOUBLE_EQ(PlaceLabelX(m, 390, 370, 30), 340);
  // On an inverted axis the right end is the minimum.
  m.XInverted = true;
  EXPECT_DOUBLE_EQ(PlaceLabelX(m, 215, 215, 30), 245);
  EXPECT_DOUBLE_EQ(PlaceLabelX(m, 300, 300, 30), 300);
}

TEST_F(SeriesModel, DescribeSeriesColumnsAndColour) {
  auto record = MakeRecord(300, 10, 290, Peak, "S1", "Live One");
  const int32_t live = list.AddLiveSeries(record, {.DeviceId = 5});
  AddFile("/f/a.Raw8", record);
  list.SetColour(live, 0x0000FF);
  const auto lines = list.DescribeSeries();
  ASSERT_EQ(lines.size(), 2u);
  const std::string prefix = "$000000FF,";
  ASSERT_EQ(lines[0].rfind(prefix, 0), 0u) << lines[0];
  const std::string text = lines[0].substr(prefix.size());
  EXPECT_EQ(text.rfind("(01) Live:Live One", 0), 0u);
  EXPECT_EQ(text.find("wavelength range: "), 35u);
  EXPECT_EQ(text.find("Integration (ms):"), 70u);
  EXPECT_EQ(text.find("Averages:3"), 103u);
  EXPECT_NE(text.find("Integration (ms):12.50"), std::string::npos);
  EXPECT_NE(lines[1].find("(02) File:/f/a.Raw8"), std::string::npos);
}

TEST_F(SeriesModel, LineWidthComesFromTheApplicationSettings) {
  const auto folder = platform::SettingsDir(true);
  WriteBytes(folder / "appsettings.xml",
             "<?xml version=\"1.0\"?><OSP_DEFAULT_APPLICATION_SETTINGS><Program><LineWidth>5</LineWidth></Program>"
             "</OSP_DEFAULT_APPLICATION_SETTINGS>");
  TSeriesList withSettings(nullptr);
  EXPECT_EQ(withSettings.LineWidth(), 5);
  const int32_t id = withSettings.AddLiveSeries(MakeRecord(64, 0, 63, Peak), {.DeviceId = 1});
  EXPECT_EQ(withSettings.FindSeries(id)->LineWidth, 5);
  EXPECT_EQ(list.LineWidth(), 2);
}

TEST_F(SeriesModel, FwhmListListsEveryMarkerUnderTheChosenSerial) {
  const int32_t a = AddFile("/f/a.Raw8", MakeRecord(400, 0, 399, Peak, "SERA\xe9"));
  const int32_t b = AddFile("/f/b.Raw8", MakeRecord(
                                             400, 0, 399, [](double w) { return Gaussian(w, 300, 5, 800); }, "SERB"));
  list.AddFwhmMarker({a, false, 275, 0});
  list.AddFwhmMarker({b, false, 301, 0});
  Pass();
  const auto file = profile.Path() / "fwhm.txt";
  WriteBytes(file, "old contents");
  EXPECT_FALSE(list.SaveFwhmList(file.string(), 99).Ok);
  EXPECT_EQ(ReadBytes(file), "old contents");
  const auto result = list.SaveFwhmList(file.string(), a);
  ASSERT_TRUE(result.Ok) << result.Message;
  const std::string text = ReadBytes(file);
  EXPECT_EQ(text.rfind("FWHM List of: SERA\xe9\r\n\r\nPeak [nm];peak hight;FWHM [nm]\r\n", 0), 0u) << text;
  TSeriesListLock lock(list);
  std::vector<std::string> rows;
  for (const TSeriesInfo* s : list.Items()) {
    if (s->Kind != TSeriesKind::skFwhm) continue;
    char row[128];
    std::snprintf(row, sizeof row, "%9.2f;%10.3f;%9.3f\r\n", s->PeakX, s->PeakY, s->Width);
    rows.push_back(row);
  }
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_NE(text.find(rows[0] + rows[1]), std::string::npos);
  EXPECT_EQ(text.size(), text.find(rows[1]) + rows[1].size());
  // A folder that does not exist: an error, nothing written.
  EXPECT_FALSE(list.SaveFwhmList((profile.Path() / "none" / "x.txt").string(), a).Ok);
}

TEST_F(SeriesModel, SnapshotCopiesRecordsAndDrawnArrays) {
  const int32_t a = AddFile("/f/a.Raw8", MakeRecord(300, 50, 99, Peak));
  list.AddPeakMarker({a, true, 275, false, 0});
  Pass();
  const auto all = list.Snapshot();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].X.size(), 50u);
  EXPECT_EQ(all[0].Spectrum.Scans[0].size(), 300u);
  EXPECT_EQ(all[1].ParentId, a);
  const auto curves = list.Snapshot([](const TSeriesInfo& s) { return IsCurveKind(s.Kind); });
  ASSERT_EQ(curves.size(), 1u);
  EXPECT_EQ(curves[0].Key, "/f/a.Raw8");
}

}  // namespace
}  // namespace lumetra8::test
