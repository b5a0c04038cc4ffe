// The batch converter on a mixed folder of real files, to every target; the workbook read back by
// openpyxl.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "spectrum/BatchConvert.h"
#include "files/excel/ExcelAutomation.h"
#include "files/SpectrumFileIO.h"
#include "SharedSource/spectrum/SpectrumConversions.h"
#include "SpectrumTestSupport.h"
#include "platform/excel/XlsxProbe.h"
#include "SharedSource/Windows1252.h"

namespace lumetra8::test {
namespace {

// Converts small spectrum files that the fixture writes into a temporary folder and checks the
// results from outside, by the returned lists, the output file names and the bytes on disk. The
// tests hand ConvertFiles or ConvertToExcel either the whole folder or single files they save
// themselves. The fixture's options carry the target and the table layout, so a test changes them
// before it converts. The peak function here shapes the test spectra: a Gaussian at 280 on a
// constant base of 100.
double Peak(double w) { return Gaussian(w, 280, 10, 20000) + 100; }

// Matches by substring, because the entries may hold more than the part looked for, such as a
// folder before the file name.
bool Contains(const std::vector<std::string>& list, const std::string& part) {
  return std::any_of(list.begin(), list.end(), [&](const std::string& s) { return s.find(part) != std::string::npos; });
}

class BatchConvert : public ::testing::Test {
 protected:
  // A fatal failure in here, also one inside the lambda, makes GoogleTest skip the test body, so
  // the tests can rely on the files being there.
  void SetUp() override {
    folder = profile.Path() / "mixed";
    std::filesystem::create_directories(folder);
    SetOptionDefaults(options.Options);
    auto save = [&](const std::string& name, std::vector<PlugSpectrumType> sets) {
      // The second argument is the index of the last spectrum, not the count: two spectra are
      // passed as 1.
      ASSERT_TRUE(TSpectrumFileIO().SaveSpectrumSet((folder / name).string(), int(sets.size()) - 1, sets)) << name;
    };
    save("one.Raw8", {MakeRecord(300, 0, 299, Peak, "SER0000001")});
    // Both records carry the same serial, so names built from file and serial collide and the
    // second output needs a suffix.
    save("twice.Raw8", {MakeRecord(300, 0, 299, Peak, "SER0000002"), MakeRecord(300, 0, 299, Peak, "SER0000002")});
    // 4096 pixels is the size that the text table takes but the other two text targets report as
    // not converted.
    save("wide.Raw8", {MakeRecord(4096, 0, 4095, Peak, "SER0000003")});
    auto a = MakeRecord(300, 0, 299, Peak, "SER0000004");
    auto b = MakeRecord(300, 0, 299, Peak, "SER0000005");
    // Moves the second spectrum 100 up the wavelength axis, so that the two members of the group
    // cover different ranges.
    for (auto& w : b.Wavelength) w += 100;
    SetFixedText(a.MergeGroupName, "GRP");
    SetFixedText(b.MergeGroupName, "GRP");
    // Saving records tagged with a group also writes a group file beside this one, which is why
    // five saved files give six inputs.
    save("merged.Raw8", {a, b});
    // A truncated file.
    const std::string whole = ReadAll(folder / "one.Raw8");
    // The temporary stream closes at the end of this statement, so the half file is complete on
    // disk before a test reads it.
    std::ofstream(folder / "cut.Raw8", std::ios::binary) << whole.substr(0, whole.size() / 2);
  }
  // Binary mode keeps line ends and Windows-1252 bytes as they are on disk. A file that can't be
  // opened reads as an empty string.
  static std::string ReadAll(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  TProfile profile;
  std::filesystem::path folder;
  TBatchOptions options;
};

TEST_F(BatchConvert, EveryTextTargetListsWhatItCouldNotConvert) {
  // The list is taken once, before the first conversion, so outputs written for one target can't
  // become inputs for the next.
  const auto files = BatchFolderFiles(folder, TConvertTarget::Ascii);
  ASSERT_EQ(files.size(), 5u + 1u);  // the merged file's group file too
  for (TConvertTarget target : {TConvertTarget::Ascii, TConvertTarget::Grams, TConvertTarget::Jcamp}) {
    SCOPED_TRACE(int(target));
    options.Target = target;
    const TBatchResult result = ConvertFiles(files, options);
    // Files that fail count as handled too: the truncated one is among the six and also in
    // NotConverted.
    EXPECT_EQ(result.Handled, 6);
    EXPECT_TRUE(Contains(result.NotConverted, "cut.Raw8"));
    const char* ext = target == TConvertTarget::Ascii ? ".TXT" : target == TConvertTarget::Grams ? ".SPC" : ".DX";
    // Several spectra of one serial: one output each.
    EXPECT_TRUE(std::filesystem::exists(folder / (std::string("twice_SER0000002") + ext)));
    // The first spectrum of a serial keeps the plain name; numbering starts with _2 at the second.
    EXPECT_TRUE(std::filesystem::exists(folder / (std::string("twice_SER0000002_2") + ext)));
    if (target == TConvertTarget::Ascii) {
      EXPECT_TRUE(std::filesystem::exists(folder / "wide_SER0000003.TXT"));
      // The group's file gives one merged table, no single spectra.
      EXPECT_TRUE(std::filesystem::exists(folder / "merged_GRP.TXT"));
      EXPECT_FALSE(std::filesystem::exists(folder / "merged_GRP_SER0000004.TXT"));
    } else {
      EXPECT_TRUE(Contains(result.NotConverted, "wide.Raw8"));
      EXPECT_FALSE(std::filesystem::exists(folder / (std::string("wide_SER0000003") + ext)));
    }
    EXPECT_NE(result.FinishedText().find("files converted"), std::string::npos);
  }
  options.Target = TConvertTarget::Ascii;
  // A path that doesn't exist is reported as one unconverted entry and doesn't end the batch with
  // an exception.
  EXPECT_EQ(ConvertFiles({(folder / "gone.Raw8").string()}, options).NotConverted.size(), 1u);
  EXPECT_EQ(ConvertFiles({}, options).FinishedText(), "Conversion Finished");
}

// A group named beyond ASCII, tagged in Windows-1252 as the program saves it: every output is named
// with the name as typed, and the source field of the SPC file holds it in Windows-1252.
TEST_F(BatchConvert, AGroupNamedBeyondAsciiNamesItsOutputs) {
  auto a = MakeRecord(300, 0, 299, Peak, "SER0000007");
  auto b = MakeRecord(300, 0, 299, Peak, "SER0000008");
  for (auto& w : b.Wavelength) w += 100;
  // The literal is typed text, and the record takes it through CopyToFixedText. The comment test
  // further down has Windows-1252 bytes already and uses SetFixedText.
  CopyToFixedText("Grün", a.MergeGroupName);
  CopyToFixedText("Grün", b.MergeGroupName);
  const auto source = folder / "green.Raw8";
  ASSERT_TRUE(TSpectrumFileIO().SaveSpectrumSet(source.string(), 1, std::vector<PlugSpectrumType>{a, b}));
  // The group file's name is the stem of the source, an underscore and the group name, with the
  // extension .Raw8x.
  const auto groupFile = folder / "green_Grün.Raw8x";
  ASSERT_TRUE(std::filesystem::exists(groupFile));
  options.Target = TConvertTarget::Grams;
  const TBatchResult result = ConvertFiles({groupFile.string()}, options);
  EXPECT_TRUE(result.NotConverted.empty()) << ::testing::PrintToString(result.NotConverted);
  // Both members of the group go into a single output.
  ASSERT_EQ(result.Written.size(), 1u);
  const std::filesystem::path written = result.Written[0];
  EXPECT_TRUE(IsValidUtf8(written.filename().string())) << written;
  EXPECT_NE(written.filename().string().find("_Grün"), std::string::npos) << written;
  // The explicit length keeps the terminating zero in the expected string. In Windows-1252 the
  // name takes four bytes, so five are compared; in UTF-8 the third letter would take two and
  // shift the rest.
  EXPECT_EQ(ReadAll(written).substr(45, 5), std::string("Gr\xFCn\0", 5));
}

// A store-to-RAM file becomes a table of all its scans in the layout the options ask for, on their evenly
// spaced grid as well.
TEST_F(BatchConvert, StoreToRamTablesTakeTheOptionsGrid) {
  PlugSpectrumType set = MakeRecord(300, 0, 299, Peak, "SER0000006");
  // The count, the scans and the time stamps have to agree, so the second scan gets an entry in
  // each.
  set.ScanCount = 2;
  set.Scans.push_back(set.Scans[0]);
  set.TimeStamps.push_back(5678);
  auto burst = std::make_unique<StoreToRamArrayType>();
  ASSERT_TRUE(SpectrumToStoreToRam(set, *burst));
  const auto file = folder / "burst.STR8";
  ASSERT_TRUE(TSpectrumFileIO::SaveStoreToRam(file.string(), *burst));
  // Without the header each non-blank line starts with a number; a heading would make std::stod
  // throw.
  options.Options.SuppressAsciiHeader = true;
  options.Options.SaveASCIIEquidist = true;
  // From 270 to 290 in steps of 5 with both ends included gives (290 - 270) / 5 + 1 = 5 rows.
  options.Options.StartWavEqui = 270;
  options.Options.StopWavEqui = 290;
  options.Options.IntervalEqui = 5;
  const TBatchResult result = ConvertFiles({file.string()}, options);
  EXPECT_TRUE(result.NotConverted.empty()) << ::testing::PrintToString(result.NotConverted);
  std::istringstream table(ReadAll(folder / "burst.TXT"));
  std::vector<double> rows;
  // std::getline splits at the line feed and leaves the carriage return, so a blank line can
  // arrive as "\r". The wavelength is the text before the first semicolon.
  for (std::string line; std::getline(table, line);)
    if (!line.empty() && line != "\r") rows.push_back(std::stod(line.substr(0, line.find(';'))));
  EXPECT_EQ(rows, (std::vector<double>{270, 275, 280, 285, 290}));
}

// The comment field holds Windows-1252, as the comment prompt stores it; every text file of the
// conversion holds those bytes again.
TEST_F(BatchConvert, ACommentBeyondAsciiKeepsItsCharactersInEveryTextTarget) {
  const std::string comment = "Probe \xB5\xB2 caf\xE9";  // "Probe µ² café" in Windows-1252
  PlugSpectrumType set = MakeRecord(300, 0, 299, Peak, "SER0000007");
  SetFixedText(set.Comment, comment);
  const auto native = folder / "note.Raw8";
  ASSERT_TRUE(TSpectrumFileIO().SaveSpectrumSet(native.string(), 0, std::vector<PlugSpectrumType>{set}));
  // The same record is saved in both formats, since the text table is made from the store-to-RAM
  // file and the other two targets from the native one.
  auto burst = std::make_unique<StoreToRamArrayType>();
  ASSERT_TRUE(SpectrumToStoreToRam(set, *burst));
  const auto stored = folder / "note.STR8";
  ASSERT_TRUE(TSpectrumFileIO::SaveStoreToRam(stored.string(), *burst));

  options.Target = TConvertTarget::Grams;
  ASSERT_TRUE(ConvertFiles({native.string()}, options).NotConverted.empty());
  // The comment has 13 characters, so 14 bytes are read: the last one shows that the text is
  // terminated right after it.
  EXPECT_EQ(ReadAll(folder / "note_SER0000007.SPC").substr(88, comment.size() + 1), comment + '\0') << "memo";
  options.Target = TConvertTarget::Jcamp;
  ASSERT_TRUE(ConvertFiles({native.string()}, options).NotConverted.empty());
  // The label with its blank is 9 bytes; with the comment's 13 and the line end's 2, the first 24
  // bytes are compared.
  EXPECT_EQ(ReadAll(folder / "note_SER0000007.DX").substr(0, 9 + comment.size() + 2), "##TITLE= " + comment + "\r\n");
  options.Target = TConvertTarget::Ascii;
  ASSERT_TRUE(ConvertFiles({stored.string()}, options).NotConverted.empty());
  EXPECT_EQ(ReadAll(folder / "note.TXT").substr(0, comment.size() + 2), comment + "\r\n");
}

TEST_F(BatchConvert, FolderIntoOneWorkbookReadBack) {
  platform::excel::Application host;
  TExcelAutomation automation(host);
  automation.DefaultFolder = folder;
  const auto target = profile.Path() / "batch.xlsx";
  const TBatchResult result =
      ConvertToExcel(BatchFolderFiles(folder, TConvertTarget::Excel), automation, target, false);
  // The automation is finished before the workbook is read back from disk.
  automation.Finish();
  EXPECT_TRUE(Contains(result.NotConverted, "cut.Raw8"));
  const auto sheets = excel_probe::ReadBack(target);
  std::vector<std::string> names;
  for (const auto& s : sheets) names.push_back(s.name);
  EXPECT_TRUE(Contains(names, "SER0000001"));
  EXPECT_TRUE(Contains(names, "SER0000002"));
  // The merged group appears as a sheet under its group name, not under a serial.
  EXPECT_TRUE(Contains(names, "GRP"));
}

// The pattern must be offered for the text table and be absent for the SPC target.
TEST_F(BatchConvert, FiltersOfferStoreToRamForAsciiOnly) {
  EXPECT_NE(BatchFileFilter(TConvertTarget::Ascii).find("StoreToRam Files|*.STR8|"), std::string::npos);
  EXPECT_EQ(BatchFileFilter(TConvertTarget::Grams).find("STR8"), std::string::npos);
}

}  // namespace
}  // namespace lumetra8::test
