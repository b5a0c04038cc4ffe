// What the series panels and the picker show, from a real series list.
#include <gtest/gtest.h>

#include "SharedSource/PixelMath.h"
#include "spectrum/SeriesList.h"
#include "spectrum/SeriesPanelTexts.h"
#include "SpectrumTestSupport.h"
#include "host/Devices.h"

namespace lumetra8::test {
namespace {

// Checks the text layer of the series panels and the picker without a widget: a real series list
// is filled with synthetic records, then DescribePanels, DescribePanel and TSeriesPickerModel are
// asked what a window would show. Live and loaded series come from the two Add helpers, and Pass
// settles the list's change flags. Series are reached through FindSeries only while a
// TSeriesListLock is held, whereas panel infos and picker lines are results that are read after
// the lock is gone.
double Flat(double) { return 1000; }

class SeriesPanelTexts : public ::testing::Test {
 protected:
  // The default range leaves out ten pixels at each end of the 200, so tests can tell the first
  // valid wavelength, wl[10], from the first in the record, wl[0].
  int32_t AddLive(const std::string& serial, int32_t deviceId, int first = 10, int last = 189) {
    return list.AddLiveSeries(MakeRecord(200, first, last, Flat, serial, "Name " + serial), {.DeviceId = deviceId});
  }
  // A non-empty tag goes both into the record and into the options, which makes the file a merge
  // member. Without a tag the file is a series of its own.
  int32_t AddFile(const std::string& name, const std::string& serial, const std::string& tag = {}) {
    PlugSpectrumType r = MakeRecord(200, 0, 199, Flat, serial, "File " + serial);
    if (!tag.empty()) SetFixedText(r.MergeGroupName, tag);
    TFileSeriesOptions o;
    o.FileName = name;
    o.GroupTag = tag;
    return list.AddFileSeries(r, o);
  }
  void Pass() {
    double a = 1, b = 0;
    list.RefreshSeries(a, b);
  }
  // Points into the caller's vector, so the result lives only as long as that vector does.
  const TSeriesPanelInfo* Find(const std::vector<TSeriesPanelInfo>& panels, int32_t id) {
    for (const auto& p : panels)
      if (p.Id == id) return &p;
    return nullptr;
  }

  TProfile profile;
  TDevices devices;
  // Takes the address of devices, so it has to stay declared after it: members are destroyed in
  // reverse order and the list goes first.
  TSeriesList list{&devices};
};

TEST_F(SeriesPanelTexts, OnePanelPerShownSeriesNoneForMergeMembers) {
  const int32_t a = AddLive("AAAA000001", 1);
  const int32_t b = AddLive("BBBB000002", 2);
  const int32_t f = AddFile("/data/one.Raw8", "FFFF000003");
  const int32_t member = AddFile("/data/group.Raw8", "MMMM000004", "GRP");
  ASSERT_GE(member, 0);
  Pass();
  const int32_t band = list.AddIntegralMarker({.ParentId = a, .Start = 300, .Stop = 400});
  ASSERT_GE(band, 0);
  const auto panels = DescribePanels(list, &devices);
  std::vector<int32_t> ids;
  std::vector<TPanelKind> kinds;
  for (const auto& p : panels) {
    ids.push_back(p.Id);
    kinds.push_back(p.Panel);
  }
  // A merged-file series made of the member may follow; the member itself never gets a panel.
  EXPECT_EQ(std::count(ids.begin(), ids.end(), member), 0);
  // Only a lower bound and the first three ids are checked, because a merged series may add a
  // panel. The band is therefore looked up by id rather than by position.
  ASSERT_GE(panels.size(), 4u);
  EXPECT_EQ(std::vector<int32_t>(ids.begin(), ids.begin() + 3), (std::vector<int32_t>{a, b, f}));
  EXPECT_EQ(Find(panels, f)->Panel, TPanelKind::Loaded);
  EXPECT_EQ(Find(panels, f)->Name, "/data/one.Raw8");
  EXPECT_EQ(Find(panels, f)->Comment, "test");
  const TSeriesPanelInfo& integral = *Find(panels, band);
  EXPECT_EQ(integral.Panel, TPanelKind::Integral);
  EXPECT_EQ(integral.Name, "AAAA000001");
  EXPECT_EQ(integral.AxisCaption, "Wavelength [nm]");
  EXPECT_DOUBLE_EQ(integral.X1, 300);
  EXPECT_DOUBLE_EQ(integral.X2, 400);
  const auto wl = Wavelengths(200);
  // The limits are the parent's valid pixel range, 10 to 189, and not the 300 to 400 chosen for
  // the band.
  EXPECT_DOUBLE_EQ(integral.BandMin, wl[10]);
  EXPECT_DOUBLE_EQ(integral.BandMax, wl[189]);
}

TEST_F(SeriesPanelTexts, LiveCaptionsFollowTheAxis) {
  const int32_t a = AddLive("AAAA000001", 7);
  const auto wl = Wavelengths(200);
  struct Case {
    bool raman, wavenumbers;
    std::string start, stop, startValue, stopValue;
  } cases[] = {
      {false, false, "Start Wavelength [nm]:", "Stop Wavelength [nm]:", PanelNumber(wl[10]), PanelNumber(wl[189])},
      {false, true, "Start Wavenumber [cm-1]:", "Stop Wavenumber [cm-1]:", "", ""},
      {true, false, "Start Raman Shift [1/cm]:", "Stop Raman Shift [1/cm]:", "", ""},
  };
  // An empty startValue means that the case checks its captions only. The wavenumber value is
  // worked out separately below.
  for (const Case& c : cases) {
    TSeriesPanelInfo info;
    {
      // DescribePanel reads the series itself, so the lock spans the lookup, the axis changes and
      // the description. The copied info is then compared without it.
      TSeriesListLock lock(list);
      TSeriesInfo& s = *list.FindSeries(a);
      s.RamanAxis = c.raman;
      s.WavenumberAxis = c.wavenumbers;
      s.LaserWavelength = 190;
      info = DescribePanel(s, &devices);
    }
    EXPECT_EQ(info.StartCaption, c.start);
    EXPECT_EQ(info.StopCaption, c.stop);
    if (!c.startValue.empty()) {
      EXPECT_EQ(info.StartValue, c.startValue);
      EXPECT_EQ(info.StopValue, c.stopValue);
    }
    if (c.wavenumbers) {
      // Wave numbers run the other way: the start is the last pixel's.
      char expected[32];
      std::snprintf(expected, sizeof expected, "%-5.1f", WavelengthToWavenumber(wl[189]));
      EXPECT_EQ(info.StartValue, expected);
    }
  }
  // Without a device store there is no device name; a record without a pixel range shows no range.
  const int32_t b = AddLive("BBBB000002", 8, 0, 0);
  TSeriesListLock lock(list);
  const TSeriesPanelInfo info = DescribePanel(*list.FindSeries(b), nullptr);
  EXPECT_EQ(info.Name, "");
  EXPECT_EQ(info.StartCaption, "");
  EXPECT_EQ(info.StartValue, "");
}

TEST_F(SeriesPanelTexts, PanelNumbersAndPeakLines) {
  // Two decimals are the normal form, and a small negative keeps its sign after rounding. 12345678
  // is shown with an exponent and six decimals instead.
  EXPECT_EQ(PanelNumber(532.1261), "532.13");
  EXPECT_EQ(PanelNumber(-0.004), "-0.00");
  EXPECT_EQ(PanelNumber(12345678.0), "1.234568E+07");
  EXPECT_EQ(PeakLineText(true, false, 532.1), "Peak [nm]:532.10");
  EXPECT_EQ(PeakLineText(false, false, 1.5), "Valley [nm]:1.50");
  EXPECT_EQ(PeakLineText(true, true, 1000), "Peak [cm-1]:1000.00");
  EXPECT_EQ(PeakLineText(false, true, 2), "Valley [cm-1]:2.00");
}

TEST_F(SeriesPanelTexts, PickerChoosesAloneWithFewerThanTwoCandidates) {
  TSeriesPickerModel picker;
  // False means that there is nothing to ask: either no candidate, with SelectedId at -1, or
  // exactly one, which is then already selected.
  EXPECT_FALSE(picker.Prepare(list));
  EXPECT_EQ(picker.SelectedId, -1);

  // A loaded spectrum before the live one: a live-only picker takes the live one, never the file.
  const int32_t f = AddFile("/data/one.Raw8", "FFFF000003");
  const int32_t a = AddLive("AAAA000001", 1);
  picker.LiveOnly = true;
  EXPECT_FALSE(picker.Prepare(list));
  EXPECT_EQ(picker.SelectedId, a);
  ASSERT_EQ(picker.Lines.size(), 1u);

  picker.LiveOnly = false;
  EXPECT_TRUE(picker.Prepare(list, f));
  EXPECT_EQ(picker.SelectedId, f);
  EXPECT_EQ(picker.SelectedLine(), 0);
  ASSERT_EQ(picker.Lines.size(), 2u);
  EXPECT_EQ(picker.Lines[1].Id, a);
  {
    TSeriesListLock lock(list);
    EXPECT_EQ(picker.Lines[1].Title, list.FindSeries(a)->Title);
    EXPECT_EQ(picker.Lines[1].Colour, list.FindSeries(a)->Colour);
  }
  // The choice survives a refill; a removed choice gives way to the first line, the one a list shows
  // highlighted.
  EXPECT_TRUE(picker.Prepare(list));
  EXPECT_EQ(picker.SelectedId, f);
  const int32_t b = AddLive("BBBB000002", 2);
  list.RemoveSeries(f);
  EXPECT_TRUE(picker.Prepare(list));
  EXPECT_EQ(picker.SelectedId, a);
  EXPECT_EQ(picker.SelectedLine(), 0);
  EXPECT_EQ(picker.Lines.size(), 2u);
  EXPECT_TRUE(picker.Prepare(list, b));
  EXPECT_EQ(picker.SelectedLine(), 1);
  // Only merge members: nothing to offer, nothing chosen.
  list.RemoveSeries(a);
  list.RemoveSeries(b);
  ASSERT_GE(AddFile("/data/group.Raw8", "MMMM000004", "GRP"), 0);
  picker.LiveOnly = true;
  EXPECT_FALSE(picker.Prepare(list));
  EXPECT_EQ(picker.SelectedId, -1);
}

TEST_F(SeriesPanelTexts, AnySeriesChangedFollowsTheFlags) {
  const int32_t a = AddLive("AAAA000001", 1);
  Pass();
  // The pass cleared the flag that adding the series had set, so the later true can only come from
  // MarkChanged.
  EXPECT_FALSE(AnySeriesChanged(list));
  {
    TSeriesListLock lock(list);
    list.MarkChanged(list.FindSeries(a));
  }
  EXPECT_TRUE(AnySeriesChanged(list));
}

}  // namespace
}  // namespace lumetra8::test
