// The open dialog below its widgets, on a folder of real files: native files of several versions, an X
// file, a store-to-RAM file, truncated files, a dangling link; its filters and a file's preview.
#include <gtest/gtest.h>

#include <fstream>

#include "spectrum/OpenDialogModel.h"
#include "files/SpectrumFileIO.h"
#include "SpectrumFileFixtures.h"
#include "SpectrumTestSupport.h"

namespace lumetra8::test {
namespace {

// SetUp writes a folder of files through the native writer, then damages copies of its output, and
// most tests start by having the model read that folder. Filters and searches answer with indexes
// into Entries(), which Names turns back into file names, so the expectations read as lists of
// names. The check items of the filters live in the model and are changed in place through
// references, so a changed filter stays in force until a test sets it back or reads a folder
// again. The last two tests leave the model out and call the functions for a file's content and
// its preview directly.
void Save(const std::filesystem::path& file, const osp8spectrum& s) { ASSERT_TRUE(SaveNative(file, s)) << file; }

std::string ReadAll(const std::filesystem::path& file) { return ReadWhole(file); }

// Keeps the order of the indexes, so the result also shows the model's order. The indexes must
// belong to the entries of the latest ReadFolder, since nothing here checks their range.
std::vector<std::string> Names(const TOpenDialogModel& model, const std::vector<size_t>& indexes) {
  std::vector<std::string> names;
  for (size_t i : indexes) names.push_back(std::filesystem::path(model.Entries()[i].FileName).filename().string());
  return names;
}

class OpenDialogModel : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = profile.Path() / "data";
    std::filesystem::create_directories(folder);
    // SER_A owns two of the three files and SER_B one, each file has its own mode and day, and the
    // first two comments differ in the case of one letter, so every filter step below has a
    // distinct result.
    Save(folder / "a.Raw8", Spectrum("SER_A", MT_SCOPE, At(5, 10, 0, 10), "Lamp warm"));
    Save(folder / "b.abs8", Spectrum("SER_B", MT_ABSORBANCE, At(6, 12, 30, 0), "lamp cold"));
    Save(folder / "c.ABS8", Spectrum("SER_A", MT_TRANSMITTANCE, At(7, 8, 15, 59), "other"));
    // An older file version is read as well.
    std::string old = ReadAll(folder / "c.ABS8");
    // The fifth byte carries the version digit. The rest of the file stays as the writer laid it
    // out.
    old[4] = '3';
    std::ofstream(folder / "c.ABS8", std::ios::binary) << old;
    // A merge group: its X file and the file of both spectra.
    auto x = MakeRecord(
        40, 0, 39, [](double) { return 5.0; }, "SER_X1");
    auto y = MakeRecord(
        40, 0, 39, [](double) { return 6.0; }, "SER_X2");
    // The shared group name is what makes the two records one merge group; the save below then
    // adds two files to the listing, not one.
    SetFixedText(x.MergeGroupName, "GRP");
    SetFixedText(y.MergeGroupName, "GRP");
    const std::vector<PlugSpectrumType> sets{x, y};
    ASSERT_TRUE(TSpectrumFileIO().SaveSpectrumSet((folder / "m.Raw8").string(), 1, sets));
    // A store-to-RAM file is never listed.
    auto burst = std::make_unique<StoreToRamArrayType>();
    burst->ScanCount = 1;
    burst->PixelCount = 10;
    // The stop pixel is inclusive: pixels 0 to 9 are the 10 values of the single scan.
    burst->MeasConfig.m_StopPixel = 9;
    burst->TimeStamps = {1};
    burst->Scans.assign(1, std::vector<double>(10, 1.0));
    ASSERT_TRUE(TSpectrumFileIO::SaveStoreToRam((folder / "s.STR8").string(), *burst));
    // A file cut inside its header, one cut inside its spectrum, a dangling link, a text file.
    std::ofstream(folder / "header.Raw8", std::ios::binary) << "OSP";
    const std::string whole = ReadAll(folder / "a.Raw8");
    // Half the file still holds the whole header, so the listing accepts it, while loading its
    // spectrum fails.
    std::ofstream(folder / "half.Raw8", std::ios::binary) << whole.substr(0, whole.size() / 2);
    // The link's target is never created: the folder has an entry of that name, but opening it
    // fails.
    std::filesystem::create_symlink(folder / "nowhere.Raw8", folder / "gone.Raw8");
    std::ofstream(folder / "notes.txt") << "not a spectrum";
  }

  TProfile profile;
  std::filesystem::path folder;
  TOpenDialogModel model;
};

TEST_F(OpenDialogModel, ListsReadableNativeFilesInNameOrderAndNamesUnreadableOnes) {
  model.ReadFolder(folder);
  std::vector<size_t> all(model.Entries().size());
  for (size_t i = 0; i < all.size(); ++i) all[i] = i;
  const std::vector<std::string> listed = Names(model, all);
  // The five names below and the X file of the merge group. The text file and the store-to-RAM
  // file are in neither this list nor the unreadable one.
  EXPECT_EQ(listed.size(), 6u);
  for (const char* name : {"a.Raw8", "b.abs8", "c.ABS8", "half.Raw8", "m.Raw8"})
    EXPECT_NE(std::find(listed.begin(), listed.end(), name), listed.end()) << name;
  EXPECT_TRUE(std::is_sorted(listed.begin(), listed.end()));
  EXPECT_EQ(
      std::count_if(listed.begin(), listed.end(), [](const std::string& n) { return n.find("s.STR8") != n.npos; }), 0);

  ASSERT_EQ(model.Unreadable().size(), 2u);
  // rfind with position 0 tests for a prefix: a line is the file name, a colon and the reason. The
  // lines are in name order as well.
  EXPECT_EQ(model.Unreadable()[0].rfind("gone.Raw8: ", 0), 0u) << model.Unreadable()[0];
  EXPECT_EQ(model.Unreadable()[1].rfind("header.Raw8: ", 0), 0u) << model.Unreadable()[1];

  // The version-3 file sits under its first spectrum's mode.
  const auto c = std::find_if(model.Entries().begin(), model.Entries().end(),
                              [](const TQuickField& e) { return e.FileName.ends_with("c.ABS8"); });
  ASSERT_NE(c, model.Entries().end());
  // The mode comes from the file's content: the extension says ABS8, the spectrum is a
  // transmittance.
  EXPECT_EQ(c->MeasType, MT_TRANSMITTANCE);

  std::vector<std::string> modes;
  for (const TOpenCheckItem& m : model.ModeFilter()) {
    EXPECT_TRUE(m.Checked);
    modes.push_back(m.Name);
  }
  EXPECT_NE(std::find(modes.begin(), modes.end(), "TRANSMISSION"), modes.end());
  EXPECT_NE(std::find(modes.begin(), modes.end(), "ABSORBANCE"), modes.end());
  EXPECT_EQ(model.DeviceFilter().front().Name, "SER_A");
  // The range offered after reading has to reach back to the oldest file, so that filtering with
  // it drops none of the six.
  EXPECT_LE(model.FromStamp(), At(5, 10, 0, 10));
  EXPECT_EQ(model.Filter(model.FromStamp(), model.ToStamp()).size(), 6u);
}

TEST_F(OpenDialogModel, FiltersByDeviceModeAndInclusiveDatesAndSearchesCommentsWithCase) {
  model.ReadFolder(folder);
  // Leaves out half.Raw8, which repeats the stamp, device and comment of a.Raw8, as well as the
  // two files of the merge group, so that the three plain files alone decide the result.
  const auto byName = [&](const std::vector<size_t>& indexes) {
    std::vector<std::string> n = Names(model, indexes);
    n.erase(std::remove_if(n.begin(), n.end(), [](const std::string& s) { return s[0] == 'h' || s[0] == 'm'; }),
            n.end());
    return n;
  };
  using List = std::vector<std::string>;
  const TDateTime wide0 = At(1, 0, 0, 0), wide1 = At(30, 0, 0, 0);
  EXPECT_EQ(byName(model.Filter(wide0, wide1)), (List{"a.Raw8", "b.abs8", "c.ABS8"}));
  // Both ends of the range are included, to the second.
  EXPECT_EQ(byName(model.Filter(At(5, 10, 0, 10), At(7, 8, 15, 59))), (List{"a.Raw8", "b.abs8", "c.ABS8"}));
  // One second less at either end: 10:00:10 lies before 10:00:11 and 08:15:59 after 08:15:58, so
  // the first and the last file drop out.
  EXPECT_EQ(byName(model.Filter(At(5, 10, 0, 11), At(7, 8, 15, 58))), (List{"b.abs8"}));

  for (TOpenCheckItem& m : model.ModeFilter()) m.Checked = m.Name != "ABSORBANCE";
  EXPECT_EQ(byName(model.Filter(wide0, wide1)), (List{"a.Raw8", "c.ABS8"}));
  for (TOpenCheckItem& m : model.ModeFilter()) m.Checked = true;

  for (TOpenCheckItem& d : model.DeviceFilter()) d.Checked = d.Name != "SER_A";
  EXPECT_EQ(byName(model.Filter(wide0, wide1)), (List{"b.abs8"}));
  // No device is checked from here on, which is what shows that the searches below do not go
  // through the device filter.
  model.CheckAllDevices(false);
  EXPECT_TRUE(model.Filter(wide0, wide1).empty());
  // The search ignores the other filters; letter case counts.
  EXPECT_EQ(byName(model.SearchComment("Lamp")), (List{"a.Raw8"}));
  // Part of a word is enough, and without its first letter "Lamp" and "lamp" both match.
  EXPECT_EQ(byName(model.SearchComment("amp")), (List{"a.Raw8", "b.abs8"}));
  EXPECT_TRUE(model.SearchComment("LAMP").empty());
  model.CheckAllDevices(true);
  EXPECT_EQ(byName(model.Filter(wide0, wide1)).size(), 3u);
}

TEST_F(OpenDialogModel, SerialsOfDevicesTheHostLacksStartUnchecked) {
  model.ReadFolder(folder, {"OTHER"});
  for (const TOpenCheckItem& d : model.DeviceFilter()) EXPECT_FALSE(d.Checked) << d.Name;
  EXPECT_TRUE(model.Filter(model.FromStamp(), model.ToStamp()).empty());
  // Reading the folder again builds the check marks anew from the serials given, whatever they
  // were before.
  model.ReadFolder(folder, {"SER_B"});
  for (const TOpenCheckItem& d : model.DeviceFilter()) EXPECT_EQ(d.Checked, d.Name == "SER_B") << d.Name;
}

TEST_F(OpenDialogModel, EmptyAndMissingFoldersListNothing) {
  const auto empty = profile.Path() / "empty";
  std::filesystem::create_directories(empty);
  model.ReadFolder(empty);
  EXPECT_TRUE(model.Entries().empty());
  EXPECT_FALSE(model.HasDates());
  EXPECT_EQ(FilteredCountText(model.Filter(0, 1e6).size()), "0 filtered files");
  // A missing folder is itself reported as one unreadable line, which tells it from an empty one.
  model.ReadFolder(profile.Path() / "missing");
  EXPECT_TRUE(model.Entries().empty());
  EXPECT_EQ(model.Unreadable().size(), 1u);
}

TEST_F(OpenDialogModel, FileContentCountsSpectraAndRefusesDamagedFiles) {
  const TOpenFileContent one = ReadOpenFileContent((folder / "a.Raw8").string());
  ASSERT_TRUE(one.Ok) << one.Error;
  EXPECT_EQ(one.CountText, "1 Spectrum select:");
  EXPECT_EQ(one.Serials, std::vector<std::string>{"SER_A"});
  const TOpenFileContent two = ReadOpenFileContent((folder / "m.Raw8").string());
  ASSERT_TRUE(two.Ok) << two.Error;
  EXPECT_EQ(two.CountText, "2 Spectra  select:");
  EXPECT_EQ(two.Serials, (std::vector<std::string>{"SER_X1", "SER_X2"}));

  // Too short a header, a foreign file and a file that cannot be opened all get the same message.
  for (const char* bad : {"header.Raw8", "notes.txt", "gone.Raw8"}) {
    const TOpenFileContent c = ReadOpenFileContent((folder / bad).string());
    EXPECT_FALSE(c.Ok) << bad;
    EXPECT_EQ(c.Error, "Not an Quelmar file") << bad;
  }
  const TOpenFileContent half = ReadOpenFileContent((folder / "half.Raw8").string());
  EXPECT_FALSE(half.Ok);
  EXPECT_FALSE(half.Error.empty());
  // A file that breaks off inside its spectrum hands out no partial spectra.
  EXPECT_TRUE(half.Spectra.empty());
}

TEST_F(OpenDialogModel, PreviewShowsModeDateCommentAndAtMostFiveHundredPoints) {
  struct Case {
    int pixels, first;
    size_t points;
  };
  // 2048 pixels are thinned to 500, 100 and 300 are kept whole, and a single pixel gives no points
  // as it makes no line. The last case starts at pixel 1000, so its wavelengths run from 800 to
  // 949.5.
  for (const Case& c : {Case{2048, 0, 500}, Case{100, 0, 100}, Case{1, 7, 0}, Case{300, 1000, 300}}) {
    SCOPED_TRACE(c.pixels);
    const osp8spectrum s = Spectrum("SER_A", MT_SCOPE, At(5, 10, 0, 10), "Lamp warm", c.pixels, c.first);
    const TSpectrumPreview p = MakeSpectrumPreview(s);
    ASSERT_EQ(p.X.size(), c.points);
    ASSERT_EQ(p.Y.size(), c.points);
    // front() and back() of an empty vector are undefined.
    if (c.points == 0) continue;
    EXPECT_DOUBLE_EQ(p.X.front(), 300 + 0.5 * c.first);
    EXPECT_DOUBLE_EQ(p.X.back(), 300 + 0.5 * (c.first + c.pixels - 1));
    EXPECT_DOUBLE_EQ(p.Y.front(), 1000 + c.first);
    EXPECT_TRUE(std::is_sorted(p.X.begin(), p.X.end()));
  }
  const TSpectrumPreview p = MakeSpectrumPreview(Spectrum("S", MT_ABSORBANCE, At(5, 9, 7, 3), "Lamp warm"));
  EXPECT_EQ(p.ModeName, "ABSORBANCE");
  EXPECT_EQ(p.SaveDate, "05/Mar/2024 09:07:03");
  EXPECT_EQ(p.Comment, "Lamp warm");
  EXPECT_EQ(MakeSpectrumPreview(Spectrum("S", 9, At(5, 9, 7, 3), "")).ModeName, "Unknown measuremode");

  // Both bounds are inclusive, so 0 to 2047 means 2048 pixels; the thinning has to keep the first
  // and the last.
  const std::vector<int> pixels = PreviewPixels(0, 2047);
  EXPECT_EQ(pixels.size(), 500u);
  EXPECT_EQ(pixels.front(), 0);
  EXPECT_EQ(pixels.back(), 2047);
  EXPECT_TRUE(PreviewPixels(5, 5).empty());
}

}  // namespace
}  // namespace lumetra8::test
