// Native spectrum files: byte images, every version, group files, automatic numbering, dark and
// reference files, the quick header and damaged files.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cmath>
#include <atomic>
#include <memory>
#include <thread>

#include "SharedSource/DateTimeValue.h"
#include "files/FileStreams.h"
#include "FileTestHelpers.h"
#include "SharedSource/spectrum/SpectrumConversions.h"
#include "files/SpectrumFileIO.h"

namespace lumetra8 {
namespace {

using test::Bytes;
using test::GetAt;
using test::MakeSet;
using test::PutAt;
using test::PutTextAt;
using test::ReadBytes;
using test::TempFolder;
using test::WriteBytes;

// Size of one spectrum without the six-byte file header: 322 bytes of header, four float columns
// of n pixels, and a tail of 3789 bytes. The size stored in the file is ten less, 4101 + 16 n.
size_t SpectrumBytes(int n) { return 4111 + 16 * size_t(n); }

// Writes one spectrum file with the stream operations.
void WriteOne(const std::string& name, const PlugSpectrumType& set, const std::string& group = "") {
  // A failed ASSERT leaves only this helper, so the calling test still goes on to its next line.
  TAtomicFileWriter out;
  ASSERT_TRUE(out.Open(name));
  ASSERT_TRUE(TSpectrumFileIO::WriteFileHeader(1, out));
  TMergeGroupName field{};
  SetFixedText(field, group);
  // The row written is the set's last scan, which is why the tests compare files of two-scan sets
  // with row 1.
  ASSERT_TRUE(TSpectrumFileIO::WriteSpectrum(0, int(set.ScanCount) - 1, out, field, set));
  ASSERT_TRUE(out.Commit());
}

// The file of one spectrum of the set as the offset tables lay it out.
Bytes ExpectedImage(const PlugSpectrumType& set, int row, const std::string& group) {
  const int first = set.MeasConfig.m_StartPixel;
  const int n = set.MeasConfig.m_StopPixel - first + 1;
  // Growing the image fills it with zeros, so bytes that no line below sets are expected to be
  // zero in the real file too.
  Bytes image;
  PutTextAt(image, 0, "OSP84");
  PutAt<uint8_t>(image, 5, 1);
  // The file header is four letters, the version digit and a one-byte spectrum count. Offsets
  // below are relative to the spectrum that starts after it.
  const size_t s = 6;
  PutAt<uint32_t>(image, s + 0, uint32_t(4101 + 16 * n));
  PutAt<uint8_t>(image, s + 5, set.MeasType);
  PutAt<uint8_t>(image, s + 6, set.Reserved5);
  PutTextAt(image, s + 8, FixedText(set.Identity.m_SerialNumber, 10));
  PutTextAt(image, s + 18, FixedText(set.Identity.m_UserFriendlyName, 64));
  PutAt<uint16_t>(image, s + 83, uint16_t(first));
  PutAt<uint16_t>(image, s + 85, set.MeasConfig.m_StopPixel);
  PutAt<float>(image, s + 87, set.MeasConfig.m_IntegrationTime);
  PutAt<uint32_t>(image, s + 95, set.MeasConfig.m_NrAverages);
  PutAt<uint32_t>(image, s + 124, set.TimeStamps[row]);
  PutAt<float>(image, s + 132, set.DetectorTemp);
  PutAt<float>(image, s + 144, set.ColorTemperature);
  PutAt<float>(image, s + 148, set.IrradCalIntTime);
  for (int i = 0; i < 5; ++i) PutAt<double>(image, s + 152 + 8 * i, set.WavelengthCoefficients[i]);
  PutTextAt(image, s + 192, FixedText(set.Comment.data(), 129));
  // Pads up to the first column. The last byte of this header, at 321, is the seconds of the save
  // time, which the caller zeroes before comparing.
  image.resize(s + 322);
  const auto& reference = set.MeasType == MT_ABS_IRRADIANCE ? set.IrradianceCal : set.Reference;
  const std::vector<double>* columns[] = {&set.Wavelength, &set.Scans[row], &set.Dark, &reference};
  // Each column is stored whole before the next one starts, and it begins at the start pixel, not
  // at pixel 0. With 4096 pixels the dark column, number 2, starts 32768 bytes after the first.
  for (int c = 0; c < 4; ++c)
    for (int i = 0; i < n; ++i) PutAt<float>(image, s + 322 + 4 * (size_t(c) * n + i), float((*columns[c])[first + i]));
  const size_t t = s + 322 + 16 * size_t(n);
  // The group name has a fixed field of ten bytes, so a shorter name is followed by zeros.
  image.resize(t + 10);
  PutTextAt(image, t, group);
  PutAt<uint8_t>(image, t + 10, set.StrayLight.SLSAvailable);
  PutAt<uint8_t>(image, t + 11, set.StrayLight.SLSEnabled);
  PutAt<float>(image, t + 12, set.StrayLight.SLSMultiFact);
  PutAt<uint8_t>(image, t + 16, set.StrayLight.DarkStatus);
  PutAt<uint8_t>(image, t + 17, set.NonLinearity.NLAvailable);
  PutAt<uint8_t>(image, t + 18, set.NonLinearity.NLEnabled);
  PutAt<uint8_t>(image, t + 19, set.NonLinearity.NLOption);
  PutAt<uint8_t>(image, t + 20, set.CustomReflectance);
  // Each table has 471 floats, or 1884 bytes, and the dark table follows directly after the white
  // one. The tail thus ends 21 + 2 * 1884 = 3789 bytes after t.
  for (int k = 0; k < 471; ++k) {
    PutAt<float>(image, t + 21 + 4 * k, set.WhiteReflectance[k]);
    PutAt<float>(image, t + 21 + 1884 + 4 * k, set.DarkReflectance[k]);
  }
  return image;
}

class NativeFile : public ::testing::Test {
 protected:
  TempFolder folder;
  TSpectrumFileIO io;
};

TEST_F(NativeFile, AOneSpectrumFileMatchesTheOffsetTables) {
  // The smallest and the largest spectrum. Their stored sizes are 4101 + 16 = 4117 and 4101 +
  // 65536 = 69637, the second of which no longer fits in 16 bits.
  for (int pixels : {1, 4096}) {
    PlugSpectrumType set = MakeSet(pixels, 2, MT_ABS_IRRADIANCE);
    SetFixedText(set.Comment, "golden");
    const std::string name = folder / "golden.Raw8";
    WriteOne(name, set, "GRP");
    Bytes actual = ReadBytes(name);
    ASSERT_EQ(actual.size(), 6 + SpectrumBytes(pixels));
    EXPECT_EQ(GetAt<uint32_t>(actual, 6), pixels == 1 ? 4117u : 69637u);
    // The save date and its seconds come from the clock.
    const uint32_t packed = GetAt<uint32_t>(actual, 6 + 128);
    const uint8_t seconds = actual[6 + 321];
    const TDateTime saved = DecodePackedDateTime(packed, seconds);
    // Date values count in days, so the tolerance is two minutes. After this check the clock
    // fields are zeroed, which lets the rest of the file be compared byte for byte.
    EXPECT_LT(std::fabs(saved - NowDateTime()), 2.0 / 1440);
    PutAt<uint32_t>(actual, 6 + 128, 0);
    actual[6 + 321] = 0;
    EXPECT_EQ(actual, ExpectedImage(set, 1, "GRP"));
    specarraytype spectra;
    TMergeGroupName group{};
    int count = 1;
    ASSERT_TRUE(TSpectrumFileIO::LoadSpectra(name, spectra, group, count));
    EXPECT_FLOAT_EQ(spectra[0].Scope[pixels - 1], float(set.Scans[1][pixels - 1]));
  }
}

TEST_F(NativeFile, OnePixelSpectraAreReadBack) {
  // First and last pixel are both 17, so the inclusive range has one pixel; a count taken as stop
  // minus start would be zero.
  PlugSpectrumType set = MakeSet(40, 1, MT_SCOPE, 17, 17);
  const std::string name = folder / "one.Raw8";
  WriteOne(name, set);
  specarraytype spectra;
  TMergeGroupName group{};
  int count = 1;
  ASSERT_TRUE(TSpectrumFileIO::LoadSpectra(name, spectra, group, count));
  ASSERT_EQ(spectra.size(), 1u);
  EXPECT_EQ(spectra[0].Scope, std::vector<float>{float(set.Scans[0][17])});
}

// The version-4 image cut down to the blocks of an older version.
Bytes OlderVersion(const Bytes& v4, int n, int version) {
  // Version 1 ends after the four columns. Version 2 adds the ten-byte group name and version 3
  // the ten bytes of stray light and non-linearity settings; the reflectance part comes with
  // version 4.
  Bytes image(v4.begin(), v4.begin() + 6 + 322 + 16 * n);
  image[4] = uint8_t('0' + version);
  const size_t tail = 6 + 322 + 16 * size_t(n);
  if (version >= 2) image.insert(image.end(), v4.begin() + tail, v4.begin() + tail + 10);
  if (version >= 3) image.insert(image.end(), v4.begin() + tail + 10, v4.begin() + tail + 20);
  return image;
}

TEST_F(NativeFile, EveryVersionReadsItsOwnBlocks) {
  PlugSpectrumType set = MakeSet(12, 1, MT_TRANSMITTANCE, 2, 9);
  set.CustomReflectance = 1;
  set.WhiteReflectance.fill(90.0f);
  const std::string v4 = folder / "v4.Raw8";
  WriteOne(v4, set, "GRP");
  const Bytes image = ReadBytes(v4);
  for (int version = 1; version <= 9; ++version) {
    const std::string name = folder / ("v" + std::to_string(version) + ".Raw8");
    WriteBytes(name, version >= 4 ? image : OlderVersion(image, 8, version));
    // Digits above 4 are put on an unchanged version 4 image: a reader must take the blocks it
    // knows and not refuse the higher number.
    if (version >= 4) {
      Bytes bumped = image;
      bumped[4] = uint8_t('0' + version);
      WriteBytes(name, bumped);
    }
    // The element exists before the call so that its preset values survive where a version has no
    // block for them. Loading must therefore not start from a fresh spectrum.
    specarraytype spectra(1);
    spectra[0].StrayLight.DarkStatus = 77;  // the caller's initial values show what was not read
    spectra[0].CustomReflectance = 55;
    TMergeGroupName group{};
    SetFixedText(group, "init");
    int count = 1;
    ASSERT_TRUE(TSpectrumFileIO::LoadSpectra(name, spectra, group, count)) << version;
    const osp8spectrum& s = spectra[0];
    // Index 7 is detector pixel 9, since the range starts at pixel 2.
    EXPECT_FLOAT_EQ(s.Scope[7], float(set.Scans[0][9])) << version;
    EXPECT_EQ(FixedText(group), version >= 2 ? "GRP" : "init") << version;
    EXPECT_EQ(s.StrayLight.DarkStatus, version >= 3 ? set.StrayLight.DarkStatus : 77) << version;
    EXPECT_EQ(s.CustomReflectance, version >= 4 ? 1 : 55) << version;
    EXPECT_EQ(s.WhiteReflectance[10], version >= 4 ? 90.0f : 0.0f) << version;
  }
}

TEST_F(NativeFile, AFileEndingInsideTheDarkArrayKeepsWhatItHeld) {
  PlugSpectrumType set = MakeSet(100, 1);
  const std::string name = folder / "cut.Raw8";
  WriteOne(name, set);
  Bytes image = ReadBytes(name);
  // Wavelength and scope are complete, and 50 of the 100 dark values follow.
  image.resize(6 + 322 + 4 * 100 * 2 + 4 * 50);  // half of the dark array
  WriteBytes(name, image);
  specarraytype spectra;
  TMergeGroupName group{};
  int count = 1;
  const TFileResult result = TSpectrumFileIO::LoadSpectra(name, spectra, group, count);
  EXPECT_FALSE(result);
  EXPECT_FALSE(result.Message.empty());
  EXPECT_FLOAT_EQ(spectra[0].Wavelength[99], float(set.Wavelength[99]));
  EXPECT_FLOAT_EQ(spectra[0].Scope[99], float(set.Scans[0][99]));
  // The columns read in full are kept although the load fails. The incomplete dark column is not
  // filled in, not even with the values that were in the file.
  EXPECT_EQ(spectra[0].Dark[0], 0.0f);
}

TEST_F(NativeFile, AnXFileWithoutGroupNameReportsMerged) {
  const PlugSpectrumType set = MakeSet(4, 1);
  // Both files are written with an empty group name. Only the one whose extension ends in x is
  // given the name "merged" on reading.
  for (const char* file : {"a.Raw8x", "a.Raw8"}) {
    const std::string name = folder / file;
    WriteOne(name, set);
    specarraytype spectra;
    TMergeGroupName group{};
    int count = 1;
    ASSERT_TRUE(TSpectrumFileIO::LoadSpectra(name, spectra, group, count));
    EXPECT_EQ(FixedText(group), std::string(file) == "a.Raw8x" ? "merged" : "");
  }
}

struct GroupCase {
  const char* file;
  const char* groupFile;
};

class GroupFiles : public NativeFile, public ::testing::WithParamInterface<GroupCase> {};

TEST_P(GroupFiles, SharedGroupsGetAnXFileAndEverySetIsInTheMainFile) {
  std::vector<PlugSpectrumType> sets;
  // Group A has two members and gets a group file of its own. B has one member and the last set
  // has no group, so they appear in the main file only.
  for (const char* group : {"A", "B", "A", ""}) {
    sets.push_back(MakeSet(8, 2));
    SetFixedText(sets.back().MergeGroupName, group);
    sets.back().Scans[1][0] = double(sets.size());  // tells the sets apart by their last scan
  }
  const std::string file = folder / GetParam().file;
  // The second argument is the index of the last set to save, not the number of sets.
  ASSERT_TRUE(io.SaveSpectrumSet(file, 3, sets));

  int count = 0;
  ASSERT_TRUE(TSpectrumFileIO::ReadFileHeader(file, count));
  EXPECT_EQ(count, 4);
  specarraytype all;
  TMergeGroupName group{};
  ASSERT_TRUE(TSpectrumFileIO::LoadSpectra(file, all, group, count));
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(all[i].FileIndex, i);
    // The marker was put in scan 1, so finding 1 to 4 here shows that the last scan of each set
    // was saved, in order.
    EXPECT_EQ(all[i].Scope[0], float(i + 1));
  }

  const std::string groupFile = folder / GetParam().groupFile;
  specarraytype members;
  ASSERT_TRUE(TSpectrumFileIO::LoadSpectra(groupFile, members, group, count));
  ASSERT_EQ(count, 2);
  // Members keep the index they had in the full list, 0 and 2, and are not renumbered within the
  // group file.
  EXPECT_EQ(members[0].FileIndex, 0);
  EXPECT_EQ(members[1].FileIndex, 2);
  EXPECT_EQ(FixedText(group), "A");
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
    ++files;
    EXPECT_EQ(entry.path().string().find("_B"), std::string::npos);
  }
  EXPECT_EQ(files, 2u);  // no temporary left behind either
}

// The group name goes in front of the extension. A final lower-case x is kept as it is, an
// upper-case X still gets another x, and a name without an extension receives Raw8x.
INSTANTIATE_TEST_SUITE_P(Extensions, GroupFiles,
                         ::testing::Values(GroupCase{"set.Raw8", "set_A.Raw8x"}, GroupCase{"set.Raw8x", "set_A.Raw8x"},
                                           GroupCase{"set.RAW8X", "set_A.RAW8Xx"}, GroupCase{"set", "set_A.Raw8x"}));

TEST_F(NativeFile, SetsWithoutScansOrTooManySetsWriteNothing) {
  const std::string file = folder / "set.Raw8";
  std::vector<PlugSpectrumType> empty(2);
  EXPECT_FALSE(io.SaveSpectrumSet(file, 1, empty));
  // The spectrum count is a single byte, so 255 is the limit. Last index 255 means 256 sets and is
  // refused, while 254 further down is accepted.
  std::vector<PlugSpectrumType> many(256, MakeSet(2, 1));
  const TFileResult result = io.SaveSpectrumSet(file, 255, many);
  EXPECT_FALSE(result);
  EXPECT_NE(result.Message.find("255"), std::string::npos);
  // Last index 4 lies beyond the two sets handed in, so the save has to fail before it touches a
  // third one.
  EXPECT_FALSE(io.SaveSpectrumSet(file, 4, std::span(many).first(2)));
  EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
  ASSERT_TRUE(io.SaveSpectrumSet(file, 254, many));
  int count = 0;
  ASSERT_TRUE(TSpectrumFileIO::ReadFileHeader(file, count));
  EXPECT_EQ(count, 255);
  // Sets without a scan are left out; the count says what the file holds.
  std::vector<PlugSpectrumType> mixed = {MakeSet(4, 1), PlugSpectrumType{}, MakeSet(4, 1)};
  ASSERT_TRUE(io.SaveSpectrumSet(file, 2, mixed));
  specarraytype spectra;
  TMergeGroupName group{};
  count = 1;
  ASSERT_TRUE(TSpectrumFileIO::LoadSpectra(file, spectra, group, count));
  EXPECT_EQ(count, 2);
  // The empty set in the middle is not counted, but the set after it keeps its index 2 from the
  // caller's list.
  EXPECT_EQ(spectra[1].FileIndex, 2);
}

TEST_F(NativeFile, AutomaticSavesTakeTheFirstFreeNumber) {
  io.SetOutputFolder(folder.path().string() + "/");
  EXPECT_EQ(io.GetOutputFolder(), folder.path().string() + "/");
  PlugSpectrumType set = MakeSet(16, 1, MT_ABSORBANCE);
  SetFixedText(set.Comment, "not saved");
  ASSERT_TRUE(io.SaveSpectrum(set));
  ASSERT_TRUE(io.SaveSpectrum(set));
  // The name is made of the serial number, a four-digit number from 1 on, and the extension of the
  // measurement type.
  const std::string first = folder / "1203001U1_0001.Abs8";
  EXPECT_TRUE(std::filesystem::exists(first));
  EXPECT_TRUE(std::filesystem::exists(folder / "1203001U1_0002.Abs8"));
  specarraytype spectra;
  TMergeGroupName group{};
  int count = 1;
  ASSERT_TRUE(TSpectrumFileIO::LoadSpectra(first, spectra, group, count));
  // An automatic save drops the comment. It also stores 2850 as the colour temperature instead of
  // the set's 3100.
  EXPECT_EQ(spectra[0].Comment[0], 0);
  EXPECT_EQ(spectra[0].ColorTemperature, 2850.0f);

  std::filesystem::remove(first);
  // Number 1 is free again and 3 is now taken by an empty file. The next save must fill the gap at
  // 1, and the one after it must skip 2 and 3 and take 4.
  test::WriteBytes(folder / "1203001U1_0003.Abs8", {});  // another program's file
  ASSERT_TRUE(io.SaveSpectrum(set));
  EXPECT_TRUE(std::filesystem::exists(first));
  ASSERT_TRUE(io.SaveSpectrum(set));
  EXPECT_TRUE(std::filesystem::exists(folder / "1203001U1_0004.Abs8"));
  EXPECT_EQ(ReadBytes(folder / "1203001U1_0003.Abs8").size(), 0u);
}

TEST_F(NativeFile, ANameTakenBehindTheListsBackIsNeverOverwritten) {
  io.SetOutputFolder(folder.path().string());
  const PlugSpectrumType set = MakeSet(4, 1);
  // This first save lets the object build up its knowledge of the folder, which the steps below
  // then make stale.
  ASSERT_TRUE(io.SaveSpectrum(set));
  // Another program writes number 2 and the folder's time is put back, so the kept list looks current.
  struct stat before {};
  ASSERT_EQ(::stat(folder.path().c_str(), &before), 0);
  WriteBytes(folder / "1203001U1_0002.Raw8", {1, 2, 3});
  // Both times go back with their nanoseconds; a rounded time would differ from the one seen
  // before and give the change away.
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, folder.path().c_str(), times, 0), 0);
  // Number 2 looks free but is not, so the taken name has to be noticed when the file is put in
  // place. The save then moves on to 3 and leaves the three foreign bytes alone.
  ASSERT_TRUE(io.SaveSpectrum(set));
  EXPECT_EQ(ReadBytes(folder / "1203001U1_0002.Raw8"), (Bytes{1, 2, 3}));
  EXPECT_TRUE(std::filesystem::exists(folder / "1203001U1_0003.Raw8"));
}

TEST_F(NativeFile, SavesFromSeveralThreadsGetDistinctNumbers) {
  io.SetOutputFolder(folder.path().string());
  const PlugSpectrumType set = MakeSet(64, 1);
  std::vector<std::thread> threads;
  std::atomic<int> saved{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      // The four threads share one object. With 100 successful saves, a number handed out twice
      // would leave one of the names 1 to 100 missing below.
      for (int i = 0; i < 25; ++i) saved += io.SaveSpectrum(set) ? 1 : 0;
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(saved, 100);
  for (int number = 1; number <= 100; ++number) {
    char name[32];
    std::snprintf(name, sizeof name, "1203001U1_%4.4d.Raw8", number);
    EXPECT_TRUE(std::filesystem::exists(folder / name)) << name;
  }
}

TEST_F(NativeFile, NumberTenThousandHasFiveDigits) {
  io.SetOutputFolder(folder.path().string());
  // Takes every four-digit number with a one-byte file. The format gives a minimum of four digits,
  // so 10000 simply becomes longer and is not cut.
  for (int i = 1; i <= 9999; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "SER_%4.4d.Raw8", i);
    std::ofstream(folder / name).put('x');
  }
  PlugSpectrumType set = MakeSet(4, 1);
  SetFixedText(set.Comment, "");
  // Copies all ten bytes so that nothing of the longer serial number from MakeSet stays behind the
  // new one.
  std::memcpy(set.Identity.m_SerialNumber, "SER\0\0\0\0\0\0\0", 10);
  ASSERT_TRUE(io.SaveSpectrum(set));
  EXPECT_TRUE(std::filesystem::exists(folder / "SER_10000.Raw8"));
}

TEST_F(NativeFile, AutomaticSavesFailWithoutFolderOrScan) {
  // The missing folder is not created by the save. An empty set fails as well, and neither attempt
  // may leave a file.
  io.SetOutputFolder((folder.path() / "missing" / "deeper").string());
  EXPECT_FALSE(io.SaveSpectrum(MakeSet(4, 1)));
  io.SetOutputFolder(folder.path().string());
  EXPECT_FALSE(io.SaveSpectrum(PlugSpectrumType{}));
  EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

TEST_F(NativeFile, DeviceTextNeverLeavesTheFolder) {
  io.SetOutputFolder(folder.path().string());
  io.SetDataFolder(folder.path().string());
  PlugSpectrumType set = MakeSet(4, 1);
  // The serial number becomes part of a file name, so its slashes have to be replaced. The dots
  // may stay, as ".._.._x_y" is one plain name without separators. The same holds for the group
  // name below.
  std::memcpy(set.Identity.m_SerialNumber, "../../x/y\0", 10);
  ASSERT_TRUE(io.SaveSpectrum(set));
  ASSERT_TRUE(io.SaveDark(set));
  EXPECT_TRUE(std::filesystem::exists(folder / ".._.._x_y_0001.Raw8"));
  EXPECT_TRUE(std::filesystem::exists(folder / ".._.._x_y_Dark.Raw8"));
  std::vector<PlugSpectrumType> sets = {set, set};
  SetFixedText(sets[0].MergeGroupName, "../up");
  SetFixedText(sets[1].MergeGroupName, "../up");
  ASSERT_TRUE(io.SaveSpectrumSet(folder / "set.Raw8", 1, sets));
  EXPECT_TRUE(std::filesystem::exists(folder / "set_.._up.Raw8x"));
}

TEST_F(NativeFile, DarkAndReferenceFilesRoundTrip) {
  io.SetDataFolder(folder.path().string());
  PlugSpectrumType set = MakeSet(30, 2, MT_ABS_IRRADIANCE, 5, 24);
  ASSERT_TRUE(io.SaveDark(set));
  ASSERT_TRUE(io.SaveReference(set));
  const std::string dark = folder / "1203001U1_Dark.Raw8";
  specarraytype spectra;
  TMergeGroupName group{};
  int count = 1;
  ASSERT_TRUE(TSpectrumFileIO::LoadSpectra(dark, spectra, group, count));
  EXPECT_EQ(FixedText(spectra[0].Comment.data(), 129), "Dark spectrum");
  EXPECT_EQ(spectra[0].MeasType, MT_SCOPE);
  // The dark file holds the first scan, row 0, not the last one as the other saves do. It is
  // labelled as scope, although the set is an irradiance measurement.
  EXPECT_FLOAT_EQ(spectra[0].Scope[0], float(set.Scans[0][5]));
  ASSERT_TRUE(TSpectrumFileIO::LoadSpectra(folder / "1203001U1_Ref.Raw8", spectra, group, count));
  EXPECT_FLOAT_EQ(spectra[0].Reference[0], float(set.Reference[5]));  // the reference, not the calibration

  PlugSpectrumType target = MakeSet(30, 1);
  // The value -1 marks pixels that loading must not touch. The file covers pixels 5 to 24, so
  // pixel 4 keeps the mark and pixel 5 gets 105, the stored dark value.
  target.Dark.assign(30, -1.0);
  target.StrayLight = {};
  target.NonLinearity = {};
  ASSERT_TRUE(io.LoadDark(target));
  EXPECT_EQ(target.Dark[4], -1.0);
  EXPECT_FLOAT_EQ(float(target.Dark[5]), float(set.Dark[5]));
  EXPECT_EQ(target.Dark.size(), 30u);
  // Loading the dark leaves the stray light settings cleared. They and the non-linearity settings
  // are restored only by loading the reference.
  EXPECT_EQ(target.StrayLight.DarkStatus, 0);
  ASSERT_TRUE(io.LoadReference(target));
  EXPECT_EQ(target.StrayLight.DarkStatus, set.StrayLight.DarkStatus);
  EXPECT_EQ(target.NonLinearity.NLOption, set.NonLinearity.NLOption);
}

TEST_F(NativeFile, DarkFilesThatAreNotOneWholeSpectrumAreRefused) {
  io.SetDataFolder(folder.path().string());
  PlugSpectrumType set = MakeSet(10, 1);
  EXPECT_FALSE(io.LoadDark(set));  // missing
  ASSERT_TRUE(io.SaveDark(set));
  const std::string dark = folder / "1203001U1_Dark.Raw8";
  const Bytes good = ReadBytes(dark);
  Bytes bad = good;
  // Replaces the version digit by a letter. Each damaged copy below starts again from the good
  // bytes, so just one fault is tested at a time.
  bad[4] = 'A';
  WriteBytes(dark, bad);
  EXPECT_FALSE(io.LoadDark(set));
  bad = good;
  // A count of two is refused because a dark file has to hold exactly one spectrum.
  bad[5] = 2;
  WriteBytes(dark, bad);
  EXPECT_FALSE(io.LoadDark(set));
  bad = good;
  PutAt<uint16_t>(bad, 6 + 85, 60000);  // a last pixel beyond every pixel block
  WriteBytes(dark, bad);
  const TFileResult refused = io.LoadDark(set);
  EXPECT_FALSE(refused);
  // The message names the highest pixel allowed, and the set's dark array must keep its size after
  // the refusal.
  EXPECT_NE(refused.Message.find("4095"), std::string::npos);
  EXPECT_EQ(set.Dark.size(), 10u);
}

TEST_F(NativeFile, AFailedSaveLeavesTheGoodFile) {
  io.SetDataFolder(folder.path().string());
  PlugSpectrumType set = MakeSet(10, 1);
  ASSERT_TRUE(io.SaveDark(set));
  const Bytes before = ReadBytes(folder / "1203001U1_Dark.Raw8");
  PlugSpectrumType empty = set;
  // The scan rows are still there; the count alone decides that there is nothing to save.
  empty.ScanCount = 0;
  EXPECT_FALSE(io.SaveDark(empty));
  EXPECT_EQ(ReadBytes(folder / "1203001U1_Dark.Raw8"), before);
  size_t files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder.path())) ++files;
  EXPECT_EQ(files, 1u);
}

TEST_F(NativeFile, TheQuickHeaderNeverShowsTheSecondsByteAsText) {
  PlugSpectrumType set = MakeSet(6, 1, MT_REFLECTANCE);
  // Fills the field to its end without a terminating zero. In the file the 129 characters end at
  // offset 321, where the seconds byte follows, so a reader looking for a zero would take that
  // byte as text.
  set.Comment.fill('k');
  const std::string name = folder / "quick.Rfl8";
  WriteOne(name, set);
  TQuickField field;
  field.FileName = name;
  ASSERT_TRUE(TSpectrumFileIO::ReadQuickField(field));
  EXPECT_EQ(field.Comment, std::string(129, 'k'));
  EXPECT_EQ(field.Serial, "1203001U1");
  EXPECT_EQ(field.MeasType, MT_REFLECTANCE);
  EXPECT_EQ(field.ScanTime, 1000u);
  EXPECT_LT(std::fabs(field.TimeStamp - NowDateTime()), 2.0 / 1440);

  Bytes image = ReadBytes(name);
  // Puts 8 in the measurement type byte, which the quick header must refuse.
  image[6 + 5] = 8;
  WriteBytes(name, image);
  EXPECT_FALSE(TSpectrumFileIO::ReadQuickField(field));
  field.FileName = folder / "quick.STR8";
  WriteBytes(field.FileName, image);
  EXPECT_FALSE(TSpectrumFileIO::ReadQuickField(field));
  field.FileName = folder / "quick.txt";
  EXPECT_FALSE(TSpectrumFileIO::ReadQuickField(field));
}

TEST_F(NativeFile, ConvertedSpectraGetTheirDataSize) {
  osp8spectrum spectrum;
  spectrum.MeasConfig.m_StartPixel = 10;
  spectrum.MeasConfig.m_StopPixel = 19;
  spectrum.Scope.assign(10, 2.0f);
  const std::string name = folder / "converted.Raw8";
  ASSERT_TRUE(TSpectrumFileIO::SaveConvertedSpectrum(name, spectrum));
  const Bytes image = ReadBytes(name);
  // Only the scope column was given, yet the file has its full size of 4277 bytes. The data size
  // is worked out from the pixel range, as the spectrum itself never had one set.
  ASSERT_EQ(image.size(), 6 + SpectrumBytes(10));
  EXPECT_EQ(GetAt<uint32_t>(image, 6), 4101u + 160);
  // The scope is the second column, so it starts after ten wavelength floats, or 40 bytes.
  EXPECT_EQ(GetAt<float>(image, 6 + 322 + 40), 2.0f);
  spectrum.MeasConfig.m_StopPixel = 4096;
  EXPECT_FALSE(TSpectrumFileIO::SaveConvertedSpectrum(name, spectrum));
}

TEST_F(NativeFile, APipeOrFolderNamedLikeASpectrumFileIsRefusedWithoutWaiting) {
  const std::string pipe = folder / "pipe.Raw8";
  // Opening a pipe for reading normally blocks until a writer appears, and none does here. A
  // missing check would show up as a test that hangs.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  int count = 0;
  EXPECT_FALSE(TSpectrumFileIO::ReadFileHeader(pipe, count));
  std::filesystem::create_directory(folder / "dir.STR8");
  auto burst = std::make_unique<StoreToRamArrayType>();
  EXPECT_FALSE(TSpectrumFileIO::LoadStoreToRam(folder / "dir.STR8", *burst));
}

TEST(SpectrumFileNames, ExtensionTablesIgnoreCase) {
  EXPECT_EQ(TSpectrumFileIO::NativeExtensionIndex("a/b.raw8"), 0);
  EXPECT_EQ(TSpectrumFileIO::NativeExtensionIndex("b.Rmd8"), 8);
  EXPECT_EQ(TSpectrumFileIO::NativeExtensionIndex("b.rir8x"), 15);
  // The burst extension is not in the native table and has a lookup of its own. The whole
  // extension has to match, so "irr8" further down is not taken for the legacy "irr".
  EXPECT_EQ(TSpectrumFileIO::NativeExtensionIndex("b.str8"), -1);
  EXPECT_EQ(TSpectrumFileIO::LegacyExtensionIndex("B.irr"), 5);
  EXPECT_EQ(TSpectrumFileIO::LegacyExtensionIndex("B.irr8"), -1);
  EXPECT_EQ(TSpectrumFileIO::StoreToRamExtensionIndex("x.Str8"), 0);
  EXPECT_TRUE(TSpectrumFileIO::IsXFile("x.Abs8X"));
  EXPECT_FALSE(TSpectrumFileIO::IsXFile("x.Abs8"));
  // Year, month, day, hour and minute are packed from the top bits down. The 31 seconds have no
  // place in the value, which is why the file keeps them in a byte of their own.
  EXPECT_EQ(TSpectrumFileIO::PackDateTime(*TryEncodeDateTime({2024, 3, 9, 17, 45, 31, 0})),
            (2024u << 20) | (3u << 16) | (9u << 11) | (17u << 6) | 45u);
  TSpectrumFileIO io;
  // An empty folder name is returned empty, without a separator added.
  io.SetOutputFolder("");
  EXPECT_EQ(io.GetOutputFolder(), "");
}

}  // namespace
}  // namespace lumetra8
