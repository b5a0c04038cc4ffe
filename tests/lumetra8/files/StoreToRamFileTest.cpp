// Store-to-RAM files: the written layout, versions 1 to 3 and damaged files.

#include <gtest/gtest.h>

#include <memory>

#include "FileTestHelpers.h"
#include "SharedSource/spectrum/SpectrumConversions.h"
#include "files/SpectrumFileIO.h"

namespace lumetra8 {
namespace {

using test::Bytes;
using test::GetAt;
using test::MakeSet;
using test::PutAt;
using test::ReadBytes;
using test::TempFolder;
using test::WriteBytes;

// Builds the record that the tests save and compare with. The laser wavelength is set to 785 so
// that a 0 after loading shows the file does not carry it. The dark-standard factors run 3, 4, 5
// and so on, so pixel 5 must hold 8.0. The conversion is checked with EXPECT because ASSERT needs
// a function that returns void.
std::unique_ptr<StoreToRamArrayType> MakeBurst(int pixels, int scans) {
  auto burst = std::make_unique<StoreToRamArrayType>();
  PlugSpectrumType set = MakeSet(pixels, scans);
  set.MeasConfig.m_LaserWavelength = 785.0f;
  EXPECT_TRUE(SpectrumToStoreToRam(set, *burst));
  for (int p = 0; p < pixels; ++p) burst->DarkReflectanceFactor[p] = 3.0 + p;
  return burst;
}

// The tests share one path in a temporary folder. They save a burst there or build its bytes by
// hand, alter the bytes where a case needs it, and load the file into a newly made record, so
// values of the source record cannot make a comparison pass by accident.
class StoreToRamFile : public ::testing::Test {
 protected:
  TempFolder folder;
  std::string name = folder / "burst.STR8";
};

TEST_F(StoreToRamFile, TheWrittenFileFollowsTheLayout) {
  const auto burst = MakeBurst(2048, 100);
  ASSERT_TRUE(TSpectrumFileIO::SaveStoreToRam(name, *burst));
  const Bytes image = ReadBytes(name);
  // The size is the sum of the parts: 10006 bytes before the first block, four blocks of 16384,
  // 100 scans of 4 + 16384 and a closing block of 16384.
  ASSERT_EQ(image.size(), 1730726u);
  EXPECT_EQ(std::string(image.begin(), image.begin() + 5), "STR83");
  EXPECT_EQ(GetAt<uint32_t>(image, 5), 100u);
  EXPECT_EQ(GetAt<uint32_t>(image, 336), 2048u);
  EXPECT_EQ(GetAt<float>(image, 87 + 35), 0.0f);  // the laser wavelength is never stored
  // The gap after the fixed part must be zero. ASSERT ends the test at the first wrong byte
  // instead of reporting thousands of them.
  for (size_t i = kStoreToRamFixedSize; i < 10000; ++i) ASSERT_EQ(image[i], 0) << i;
  // Three 16-bit numbers give the pixels per block, the bytes of a time stamp and the bytes of a
  // value, so the data start at 10006.
  EXPECT_EQ(GetAt<uint16_t>(image, 10000), 2048);
  EXPECT_EQ(GetAt<uint16_t>(image, 10002), 4);
  EXPECT_EQ(GetAt<uint16_t>(image, 10004), 8);
  const size_t block = 8 * 2048;
  EXPECT_EQ(GetAt<double>(image, 10006 + 5 * 8), burst->WhiteReflectanceFactor[5]);
  EXPECT_EQ(GetAt<double>(image, 10006 + block + 5 * 8), burst->Wavelength[5]);
  EXPECT_EQ(GetAt<double>(image, 10006 + 2 * block + 5 * 8), burst->Dark[5]);
  EXPECT_EQ(GetAt<double>(image, 10006 + 3 * block + 5 * 8), burst->Reference[5]);
  // A scan is its stamp followed directly by its values, so scan 7 starts at 10006 + 65536 + 7 *
  // 16388 = 190258.
  const size_t scan7 = 10006 + 4 * block + 7 * (4 + block);
  EXPECT_EQ(GetAt<uint32_t>(image, scan7), burst->TimeStamps[7]);
  EXPECT_EQ(GetAt<double>(image, scan7 + 4 + 9 * 8), burst->Scans[7][9]);
  // The dark-standard block is addressed from the end of the file, which also shows that nothing
  // follows it. Pixel 5 holds 3.0 + 5.
  EXPECT_EQ(GetAt<double>(image, image.size() - block + 5 * 8), 8.0);
  auto back = std::make_unique<StoreToRamArrayType>();
  ASSERT_TRUE(TSpectrumFileIO::LoadStoreToRam(name, *back));
  EXPECT_EQ(back->Scans, burst->Scans);
  EXPECT_EQ(back->DarkReflectanceFactor, burst->DarkReflectanceFactor);
}

TEST_F(StoreToRamFile, VersionThreeRoundTrips) {
  const auto burst = MakeBurst(300, 5);
  ASSERT_TRUE(TSpectrumFileIO::SaveStoreToRam(name, *burst));
  auto back = std::make_unique<StoreToRamArrayType>();
  ASSERT_TRUE(TSpectrumFileIO::LoadStoreToRam(name, *back));
  EXPECT_EQ(back->Version, '3');
  EXPECT_EQ(back->ScanCount, 5u);
  // The unary plus passes a copy of the value, so the macro does not have to bind a reference to
  // the field itself.
  EXPECT_EQ(+back->MeasConfig.m_LaserWavelength, 0.0f);
  EXPECT_EQ(back->Scans, burst->Scans);
  EXPECT_EQ(back->TimeStamps, burst->TimeStamps);
  EXPECT_EQ(back->Dark[299], burst->Dark[299]);
  EXPECT_EQ(back->DarkReflectanceFactor[299], burst->DarkReflectanceFactor[299]);
  EXPECT_EQ(+back->StrayLight.SLSMultiFact, 1.0f);
}

TEST_F(StoreToRamFile, VersionTwoLeavesTheDarkStandardBlock) {
  const auto burst = MakeBurst(16, 2);
  ASSERT_TRUE(TSpectrumFileIO::SaveStoreToRam(name, *burst));
  Bytes image = ReadBytes(name);
  // A version 2 file ends after the scans. Cutting the last 8 * 16 bytes and changing the version
  // digit turns the saved file into one.
  image.resize(image.size() - 8 * 16);
  image[4] = '2';
  WriteBytes(name, image);
  auto back = std::make_unique<StoreToRamArrayType>();
  // The marker -1 tells an untouched block from one the loader has cleared or filled.
  back->DarkReflectanceFactor.fill(-1);
  ASSERT_TRUE(TSpectrumFileIO::LoadStoreToRam(name, *back));
  EXPECT_EQ(back->DarkReflectanceFactor[3], -1);
  EXPECT_EQ(back->Scans[1], burst->Scans[1]);
}

TEST_F(StoreToRamFile, VersionOneIsReadInEitherLayout) {
  auto burst = MakeBurst(16, 2);
  burst->DetectorTemp = 12.5f;
  burst->Diameter = 3900;
  SetFixedText(burst->Comment, "older");
  ASSERT_TRUE(TSpectrumFileIO::SaveStoreToRam(name, *burst));
  Bytes current = ReadBytes(name);
  current.resize(current.size() - 8 * 16);
  current[4] = '1';

  // The stray-light factor is 1.0: the current layout.
  WriteBytes(name, current);
  auto back = std::make_unique<StoreToRamArrayType>();
  ASSERT_TRUE(TSpectrumFileIO::LoadStoreToRam(name, *back));
  EXPECT_EQ(+back->StrayLight.SLSMultiFact, 1.0f);
  EXPECT_EQ(back->DetectorTemp, 12.5f);

  // Without the stray-light group everything from offset 128 lies 7 bytes earlier.
  Bytes older = current;
  // Taking out 7 bytes moves the pixel count from 336 to 329. The 7 zeros put in at 336 restore
  // the length, so the sizes block stays at 10000 and only the fields between are shifted.
  older.erase(older.begin() + 128, older.begin() + 135);
  older.insert(older.begin() + 336, 7, 0);
  WriteBytes(name, older);
  back = std::make_unique<StoreToRamArrayType>();
  ASSERT_TRUE(TSpectrumFileIO::LoadStoreToRam(name, *back));
  EXPECT_EQ(+back->StrayLight.SLSMultiFact, 0.0f);
  EXPECT_EQ(back->StrayLight.SLSAvailable, 0);
  EXPECT_EQ(back->DetectorTemp, 12.5f);
  EXPECT_EQ(back->Diameter, 3900u);
  EXPECT_EQ(FixedText(back->Comment), "older");
  EXPECT_EQ(back->PixelCount, 16u);
  EXPECT_EQ(back->NonLinearity.NLOption, burst->NonLinearity.NLOption);
  EXPECT_EQ(back->Scans[1], burst->Scans[1]);
}

TEST_F(StoreToRamFile, SinglesAreWidenedToDoubles) {
  const auto burst = MakeBurst(4, 1);
  uint8_t fixed[kStoreToRamFixedSize];
  WriteStoreToRamFixedPart(*burst, fixed);
  Bytes image(fixed, fixed + sizeof fixed);
  // Version 2 needs no dark-standard block, so the file can end with its only scan.
  image[4] = '2';
  image.resize(10000);
  PutAt<uint16_t>(image, 10000, 4);
  PutAt<uint16_t>(image, 10002, 4);
  PutAt<uint16_t>(image, 10004, 4);
  // The four blocks of four singles hold 0.5, 1.5 and so on up to 15.5. Wavelength is the second
  // block, so its pixel 1 is value 5, or 5.5. These numbers are exact as singles, so they can be
  // compared for equality after widening.
  for (int v = 0; v < 4 * 4; ++v) PutAt<float>(image, 10006 + 4 * v, 0.5f + float(v));
  PutAt<uint32_t>(image, 10006 + 64, 99);
  for (int v = 0; v < 4; ++v) PutAt<float>(image, 10006 + 68 + 4 * v, 1.25f * float(v));
  WriteBytes(name, image);
  auto back = std::make_unique<StoreToRamArrayType>();
  ASSERT_TRUE(TSpectrumFileIO::LoadStoreToRam(name, *back));
  EXPECT_EQ(back->Wavelength[1], 5.5);
  EXPECT_EQ(back->Reference[3], 15.5);
  EXPECT_EQ(back->TimeStamps[0], 99u);
  EXPECT_EQ(back->Scans[0][3], 3.75);
}

TEST_F(StoreToRamFile, DamagedAndHostileFilesFailCleanly) {
  const auto burst = MakeBurst(8, 3);
  ASSERT_TRUE(TSpectrumFileIO::SaveStoreToRam(name, *burst));
  const Bytes good = ReadBytes(name);
  struct Case {
    const char* what;
    std::function<void(Bytes&)> damage;
  };
  // The pixel count stands both at 336 and at 10000, and a file is refused when either one
  // disagrees with the other, even if it is smaller. The 100 bytes cut from the scans take the
  // closing block of 64 and 36 bytes of the last scan.
  const Case cases[] = {
      {"non-digit version", [](Bytes& b) { b[4] = 'x'; }},
      {"beta version", [](Bytes& b) { b[4] = '0'; }},
      {"pixels beyond the blocks", [](Bytes& b) { PutAt<uint16_t>(b, 10000, 4097); }},
      {"pixel count beyond the blocks", [](Bytes& b) { PutAt<uint32_t>(b, 336, 70000); }},
      {"sizes block counts fewer pixels", [](Bytes& b) { PutAt<uint16_t>(b, 10000, 4); }},
      {"record counts fewer pixels", [](Bytes& b) { PutAt<uint32_t>(b, 336, 4); }},
      {"stamp size", [](Bytes& b) { PutAt<uint16_t>(b, 10002, 2); }},
      {"value size", [](Bytes& b) { PutAt<uint16_t>(b, 10004, 3); }},
      {"scan count", [](Bytes& b) { PutAt<uint32_t>(b, 5, 0xFFFFFFFF); }},
      {"truncated scans", [](Bytes& b) { b.resize(b.size() - 100); }},
      {"truncated sizes", [](Bytes& b) { b.resize(10003); }},
      {"five bytes", [](Bytes& b) { b.resize(5); }},
      {"empty", [](Bytes& b) { b.clear(); }},
  };
  for (const Case& c : cases) {
    // Each case damages its own copy, so one failure cannot come from the damage before it.
    Bytes bad = good;
    c.damage(bad);
    WriteBytes(name, bad);
    auto back = std::make_unique<StoreToRamArrayType>();
    const TFileResult result = TSpectrumFileIO::LoadStoreToRam(name, *back);
    EXPECT_FALSE(result) << c.what;
    EXPECT_FALSE(result.Message.empty()) << c.what;
    if (std::string(c.what) == "beta version") {
      EXPECT_EQ(result.Message, "Beta file version not supported!");
    }
  }
  auto back = std::make_unique<StoreToRamArrayType>();
  EXPECT_FALSE(TSpectrumFileIO::LoadStoreToRam(folder / "missing.STR8", *back));
}

TEST_F(StoreToRamFile, RecordsThatDoNotFitAreNotWritten) {
  auto burst = MakeBurst(8, 3);
  burst->PixelCount = 4097;
  EXPECT_FALSE(TSpectrumFileIO::SaveStoreToRam(name, *burst));
  burst->PixelCount = 8;
  // The record holds three scans, so a count of 4 would ask for one that is not there.
  burst->ScanCount = 4;
  EXPECT_FALSE(TSpectrumFileIO::SaveStoreToRam(name, *burst));
  // A refused save must not leave even an empty or partly written file.
  EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
  TSpectrumFileIO io;
  io.SetOutputFolder(folder.path().string());
  EXPECT_EQ(io.GetStoreToRamFileName(burst->Identity), folder / "1203001U1.str8");
}

}  // namespace
}  // namespace lumetra8
