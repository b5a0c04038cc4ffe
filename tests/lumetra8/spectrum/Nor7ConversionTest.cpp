// Folders of previous-version files converted to native and store-to-RAM files, read back by the
// program's own readers.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "lumetra8/SharedSource/TempDir.h"
#include "spectrum/Nor7Conversion.h"
#include "files/SpectrumFileIO.h"

namespace lumetra8::test {
namespace {

// A previous-version file from its value table: marker, serial, name, coefficients, pixel range, mode,
// the samples (scope mode: one per pixel) and the trailer.
void WriteLegacy(const std::filesystem::path& file, const std::string& serial, int first, int last, float level,
                 float timeStamp = 100, float mode = 0) {
  // The header is 100 floats, zero unless set below, so the samples start at index 100.
  std::vector<float> v(100, 0.0f);
  v[0] = 70;
  // The serial takes one float per character, nine at most. A shorter one leaves zeros behind it.
  for (size_t i = 0; i < 9 && i < serial.size(); ++i) v[1 + i] = float(serial[i]);
  // Wavelengths follow from these two as 350 + 0.5 * pixel, so pixel 2 lies at 351.
  v[74] = 350;
  v[75] = 0.5f;
  v[79] = float(first);
  v[80] = float(last);
  v[81] = mode;
  v[89] = timeStamp;
  // Both ends of the range are included: 2 to 9 gives eight pixels. Each sample is level + pixel,
  // so a value that slips to another pixel or file shows up as a wrong number.
  for (int p = first; p <= last; ++p) {
    v.push_back(level + float(p));
    if (mode != 0) v.insert(v.end(), {1000.0f + float(p), 1.0f + float(p)});  // reference, dark
  }
  v.insert(v.end(), {12.5f, 2, 0});
  // The temporary stream is closed at the end of this statement, so the file is complete on
  // return. A scope file with pixels 0 to 3 has 100 + 4 + 3 floats, or 428 bytes.
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(v.data()), std::streamsize(v.size() * 4));
}

std::vector<std::string> Names(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
  // A directory iterator gives no fixed order. Sorting by bytes puts a dot before an underscore,
  // which the expected lists rely on.
  std::sort(names.begin(), names.end());
  return names;
}

// Source and output folders lie side by side, so Names(out) shows only what a conversion wrote.
// Tests that convert more than once empty the output folder in between.
class Nor7Conversion : public ::testing::Test {
 protected:
  void SetUp() override {
    in = dir.path() / "in";
    out = dir.path() / "out";
    std::filesystem::create_directories(in);
    std::filesystem::create_directories(out);
    options.OutputFolder = out.string() + "/";
  }
  TempDir dir;
  std::filesystem::path in, out;
  TNor7Options options;
};

// The order ignores case: b0002 comes before DARK, where a comparison by bytes would put it last.
// The .txt file is left out without being listed as unreadable.
TEST_F(Nor7Conversion, ListingSortsFiltersAndListsUnreadableEntries) {
  WriteLegacy(in / "b0002.ROH", "S1", 0, 3, 10);
  WriteLegacy(in / "B0001.roh", "S1", 0, 3, 10);
  WriteLegacy(in / "DARK.DRK", "S1", 0, 3, 10);
  WriteLegacy(in / "other.txt", "S1", 0, 3, 10);
  // The link points to a file that does not exist. Such an entry must neither end the listing nor
  // vanish, but appear under Unreadable.
  std::filesystem::create_symlink(in / "missing.ROH", in / "dangling.ROH");
  TNor7Listing listing = ListNor7Folder(in);
  ASSERT_EQ(listing.Files.size(), 3u);
  EXPECT_EQ(listing.Files[0].BaseName, "B0001");
  // The number comes from the digits that end the base name. A name without digits, such as DARK,
  // gets 0.
  EXPECT_EQ(listing.Files[0].Number, 1);
  EXPECT_EQ(listing.Files[0].Ext, ".ROH");
  EXPECT_EQ(listing.Files[1].BaseName, "b0002");
  EXPECT_EQ(listing.Files[2].BaseName, "DARK");
  EXPECT_EQ(listing.Files[2].Number, 0);
  ASSERT_EQ(listing.Unreadable.size(), 1u);
  EXPECT_NE(listing.Unreadable[0].find("dangling.ROH"), std::string::npos);
  EXPECT_EQ(Nor7CountText(listing.Files.size()), "3 files detected");

  TNor7Kinds darkOnly{};
  // Index 1 stands for dark files. All other kinds stay false, so only DARK.DRK is left.
  darkOnly[1] = true;
  EXPECT_EQ(ListNor7Folder(in, darkOnly).Files.size(), 1u);

  const auto lines = Nor7Lines(listing.Files, true);
  ASSERT_EQ(lines.size(), 3u);  // "B" and "b" are different run names
  const auto flat = Nor7Lines(listing.Files, false);
  // The flat view shows the name as it is on disk, while Ext holds the extension in capitals.
  EXPECT_EQ(flat[0].Text, "B0001.roh");
}

// The output name is the whole base name plus the number in four digits, so SAMPLE0012 becomes
// SAMPLE00120012 and DARK becomes DARK0000. One damaged file is listed as failed and does not keep
// the others from being converted.
TEST_F(Nor7Conversion, NativeFilesTakeTheirNamesAndNumbers) {
  WriteLegacy(in / "SAMPLE0012.ROH", "S1", 0, 3, 10);
  WriteLegacy(in / "DARK.DRK", "S1", 0, 3, 10);
  std::ofstream(in / "BROKEN0001.ROH") << "xx";
  TNor7Result result = ConvertNor7Files(ListNor7Folder(in).Files, options);
  EXPECT_EQ(result.Converted, 2);
  ASSERT_EQ(result.Failed.size(), 1u);
  EXPECT_NE(result.Failed[0].find("BROKEN0001.ROH"), std::string::npos);
  // A dark file is named as the native dark files are: it never shares a name with raw data.
  EXPECT_EQ(Names(out), (std::vector<std::string>{"DARK0000_Dark.RAW8", "SAMPLE00120012.RAW8"}));
  EXPECT_EQ(result.Report().rfind("Conversion failed for these files:\r", 0), 0u);

  std::filesystem::remove_all(out);
  std::filesystem::create_directories(out);
  options.UseFreeName = true;
  options.NewComment = true;
  options.Comment = "first line\nsecond";
  // Only the intact raw file goes into this run. The broken one would be listed as failed, and the
  // report could not read "Conversion done".
  std::vector<TNor7File> one;
  for (const auto& f : ListNor7Folder(in).Files)
    if (f.BaseName == "SAMPLE0012") one.push_back(f);
  result = ConvertNor7Files(one, options);
  EXPECT_EQ(result.Report(), "Conversion done");
  // The free name replaces the base name, but the number of the source file stays: 12 gives
  // NewName0012.
  EXPECT_EQ(Names(out), (std::vector<std::string>{"NewName0012.RAW8"}));
  specarraytype spectra;
  TMergeGroupName group{};
  int count = 1;
  ASSERT_TRUE(TSpectrumFileIO::LoadSpectra((out / "NewName0012.RAW8").string(), spectra, group, count));
  // Only the first line of the typed comment reaches the file.
  EXPECT_EQ(std::string(spectra[0].Comment.data()), "first line");
}

// The memo's text is UTF-8; the comment field of the native file holds it in Windows-1252, cut at 128
// characters, not bytes.
TEST_F(Nor7Conversion, ANewCommentIsStoredInTheFilesCodePage) {
  WriteLegacy(in / "SAMPLE0012.ROH", "S1", 0, 3, 10);
  options.NewComment = true;
  std::string longName;
  // Each character takes two bytes in UTF-8, so the text has 130 characters in 260 bytes. A cut by
  // UTF-8 bytes would keep 64 of them instead of 128.
  for (int i = 0; i < 130; ++i) longName += "\xC3\xA9";  // 130 times "é"
  const struct {
    std::string typed;
    std::string stored;
  } cases[] = {
      {"K\xC3\xBChlraum caf\xC3\xA9 \xE2\x82\xAC\nsecond", "K\xFChlraum caf\xE9 \x80"},
      {longName, std::string(128, '\xE9')},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(out);
    std::filesystem::create_directories(out);
    options.Comment = c.typed;
    ASSERT_EQ(ConvertNor7Files(ListNor7Folder(in).Files, options).Report(), "Conversion done");
    specarraytype spectra;
    TMergeGroupName group{};
    int count = 1;
    ASSERT_TRUE(TSpectrumFileIO::LoadSpectra((out / "SAMPLE00120012.RAW8").string(), spectra, group, count));
    // The length is bounded because a comment of 128 characters fills the field, and reading must
    // not depend on finding its end.
    EXPECT_EQ(std::string(spectra[0].Comment.data(), strnlen(spectra[0].Comment.data(), 129)), c.stored);
  }
}

// A run becomes one file, named after its first member. A member that does not fit the run or
// cannot be read is listed as failed, and the rest of the run is still written.
TEST_F(Nor7Conversion, RunsBecomeStoreToRamFilesAndOddMembersAreListed) {
  WriteLegacy(in / "RUN0001.ROH", "S1", 2, 9, 10, 100);
  WriteLegacy(in / "RUN0002.ROH", "S1", 2, 9, 20, 200);
  WriteLegacy(in / "RUN0003.ROH", "S1", 2, 9, 30, 300);
  WriteLegacy(in / "RUN0004.ROH", "S1", 0, 9, 40, 400);  // another pixel range
  std::ofstream(in / "RUN0005.ROH") << "damaged";
  WriteLegacy(in / "SOLO0007.ROH", "S2", 0, 4, 5, 50);  // a run of one
  const TNor7Result result = ConvertNor7StoreToRam(ListNor7Folder(in).Files, options);
  // Converted counts the files written, not the sources read: one for the three good RUN files and
  // one for SOLO.
  EXPECT_EQ(result.Converted, 2);
  ASSERT_EQ(result.Failed.size(), 2u);
  EXPECT_NE(result.Failed[0].find("RUN0004"), std::string::npos);
  EXPECT_NE(result.Failed[1].find("RUN0005"), std::string::npos);
  // A single failed member is enough to make the result not Ok, even though both runs were
  // written.
  EXPECT_FALSE(result.Ok());
  EXPECT_EQ(Names(out), (std::vector<std::string>{"RUN00010001.STR8", "SOLO00070007.STR8"}));

  auto burst = std::make_unique<StoreToRamArrayType>();
  ASSERT_TRUE(TSpectrumFileIO::LoadStoreToRam((out / "RUN00010001.STR8").string(), *burst));
  ASSERT_EQ(burst->ScanCount, 3u);
  EXPECT_EQ(burst->TimeStamps, (std::vector<uint32_t>{100, 200, 300}));
  // Values stay at their own pixels, up to the last.
  EXPECT_DOUBLE_EQ(burst->Scans[1][2], 22);
  // The third scan has level 30, so pixel 9 holds 30 + 9 = 39. The range starts at pixel 2, and a
  // reader that packed the values from index 0 would miss this.
  EXPECT_DOUBLE_EQ(burst->Scans[2][9], 39);
  EXPECT_DOUBLE_EQ(burst->Wavelength[2], 351);
  ASSERT_TRUE(TSpectrumFileIO::LoadStoreToRam((out / "SOLO00070007.STR8").string(), *burst));
  EXPECT_EQ(burst->ScanCount, 1u);
}

// Reference, dark and raw files of one base name, and raw and absorbance files of one run, each keep
// an output of their own; a name a conversion already wrote is never written again.
TEST_F(Nor7Conversion, EveryKindOfOneNameKeepsItsOwnOutput) {
  // The three CAL files differ only in kind and level. The level read back later tells which
  // source went into which output.
  WriteLegacy(in / "CAL.REF", "S1", 0, 3, 100);
  WriteLegacy(in / "CAL.DRK", "S1", 0, 3, 200);
  WriteLegacy(in / "CAL.ROH", "S1", 0, 3, 300);
  for (int k = 1; k <= 3; ++k) {
    WriteLegacy(in / ("RUN000" + std::to_string(k) + ".ROH"), "S1", 0, 3, 10.0f * k, 100.0f * k);
    // Mode 1 makes WriteLegacy store three floats per pixel, so these files also test that samples
    // are picked out from between the reference and dark values.
    WriteLegacy(in / ("RUN000" + std::to_string(k) + ".ABS"), "S1", 0, 3, 20.0f * k, 100.0f * k, 1);
  }
  const TNor7Listing listing = ListNor7Folder(in);
  ASSERT_EQ(listing.Files.size(), 9u);
  // The compact view shows one line per run and kind.
  std::vector<std::string> lines;
  for (const TNor7Line& line : Nor7Lines(listing.Files, true)) lines.push_back(line.Text);
  EXPECT_EQ(lines, (std::vector<std::string>{"CAL[.REF](1 files)", "CAL[.DRK](1 files)", "CAL[.ROH](1 files)",
                                             "RUN[.ROH](3 files)", "RUN[.ABS](3 files)"}));

  TNor7Result result = ConvertNor7Files(listing.Files, options);
  EXPECT_EQ(result.Report(), "Conversion done");
  EXPECT_EQ(result.Converted, 9);
  EXPECT_EQ(Names(out), (std::vector<std::string>{"CAL0000.RAW8", "CAL0000_Dark.RAW8", "CAL0000_Ref.RAW8",
                                                  "RUN00010001.ABS8", "RUN00010001.RAW8", "RUN00020002.ABS8",
                                                  "RUN00020002.RAW8", "RUN00030003.ABS8", "RUN00030003.RAW8"}));
  specarraytype spectra;
  TMergeGroupName group{};
  // The samples at pixel 1 are level + 1, so 101, 201 and 301 prove that no kind took the name of
  // another.
  for (const auto& [name, level] : {std::pair{"CAL0000_Ref.RAW8", 100.0f}, std::pair{"CAL0000_Dark.RAW8", 200.0f},
                                    std::pair{"CAL0000.RAW8", 300.0f}}) {
    int count = 1;
    ASSERT_TRUE(TSpectrumFileIO::LoadSpectra((out / name).string(), spectra, group, count)) << name;
    EXPECT_FLOAT_EQ(spectra[0].Scope[1], level + 1) << name;
  }

  // One free name for files of several base names: the first keeps it, the others are listed.
  std::filesystem::remove_all(out);
  std::filesystem::create_directories(out);
  options.UseFreeName = true;
  // With one free name only the number tells files apart, and ALT0001 and RUN0001 share the number
  // 1. ALT0001 sorts first and keeps NewName0001, so of five raw files four are converted and
  // RUN0001 is listed.
  WriteLegacy(in / "ALT0001.ROH", "S1", 0, 3, 900);
  std::vector<TNor7File> raw;
  for (const TNor7File& f : ListNor7Folder(in).Files)
    if (f.Kind == 2) raw.push_back(f);
  ASSERT_EQ(raw.size(), 5u);
  result = ConvertNor7Files(raw, options);
  EXPECT_EQ(result.Converted, 4);
  ASSERT_EQ(result.Failed.size(), 1u);
  EXPECT_NE(result.Failed[0].find("already written"), std::string::npos) << result.Failed[0];
  EXPECT_NE(result.Report(), "Conversion done");

  std::filesystem::remove_all(out);
  std::filesystem::create_directories(out);
  options.UseFreeName = false;
  std::filesystem::remove(in / "ALT0001.ROH");
  // A work list in any order: the runs are still whole.
  std::vector<TNor7File> shuffled(listing.Files.rbegin(), listing.Files.rend());
  result = ConvertNor7StoreToRam(shuffled, options);
  EXPECT_EQ(result.Report(), "Conversion done");
  // Three CAL files of different kinds make three runs of one, and RUN gives one raw and one
  // absorbance run.
  EXPECT_EQ(result.Converted, 5);
  EXPECT_EQ(Names(out), (std::vector<std::string>{"CAL0000.STR8", "CAL0000_Dark.STR8", "CAL0000_Ref.STR8",
                                                  "RUN00010001.STR8", "RUN00010001_Abs.STR8"}));
  auto burst = std::make_unique<StoreToRamArrayType>();
  ASSERT_TRUE(TSpectrumFileIO::LoadStoreToRam((out / "RUN00010001_Abs.STR8").string(), *burst));
  EXPECT_EQ(burst->ScanCount, 3u);
  EXPECT_EQ(burst->MeasType, 2);
  // The work list came in reverse, yet the scans stand in the order of their file numbers.
  EXPECT_EQ(burst->TimeStamps, (std::vector<uint32_t>{100, 200, 300}));
  // The third absorbance file has level 60, so pixel 1 holds 61. The raw run below gives 20 + 1 =
  // 21 for its second scan.
  EXPECT_DOUBLE_EQ(burst->Scans[2][1], 61);
  ASSERT_TRUE(TSpectrumFileIO::LoadStoreToRam((out / "RUN00010001.STR8").string(), *burst));
  EXPECT_EQ(burst->ScanCount, 3u);
  EXPECT_EQ(burst->MeasType, 0);
  EXPECT_DOUBLE_EQ(burst->Scans[1][1], 21);
}

TEST_F(Nor7Conversion, EmptyOrFailedWorkIsNeverReportedAsDone) {
  // An empty work list has no failures to show, so a report based on failures alone would wrongly
  // read as done.
  TNor7Result nothing = ConvertNor7StoreToRam({}, options);
  EXPECT_NE(nothing.Report(), "Conversion done");
  std::ofstream(in / "BAD0001.ROH") << "bad";
  const TNor7Result failed = ConvertNor7StoreToRam(ListNor7Folder(in).Files, options);
  EXPECT_EQ(failed.Converted, 0);
  EXPECT_EQ(failed.Failed.size(), 1u);
  // A run without a single readable member must not leave an empty file behind.
  EXPECT_TRUE(Names(out).empty());
}

}  // namespace
}  // namespace lumetra8::test
