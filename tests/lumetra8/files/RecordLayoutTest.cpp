// Byte images of the record fixed parts against images built from the offset tables.

#include <gtest/gtest.h>

#include "FileTestHelpers.h"
#include "SharedSource/records/SpectrumRecords.h"

namespace lumetra8 {
namespace {

using test::Bytes;
using test::PutAt;
using test::PutTextAt;

// Sample values whose expected bytes PutIdentity places by hand; the two must be changed together.
// The ten serial characters fill their field completely, with no terminator, as the name follows
// at offset 10.
OspIdentityType Identity() {
  OspIdentityType id{};
  std::memcpy(id.m_SerialNumber, "0123456789", 10);
  std::strcpy(id.m_UserFriendlyName, "Friendly");
  id.m_Status = 5;
  return id;
}

// Counterpart of PutConfig. Pixels 12..2047 count both ends, 2047 - 12 + 1 = 2036, the number the
// file spectrum test uses for its data size.
MeasConfigType Config() {
  MeasConfigType c{};
  c.m_StartPixel = 12;
  c.m_StopPixel = 2047;
  c.m_IntegrationTime = 4.5f;
  c.m_NrAverages = 9;
  c.m_SmoothPixels = 3;
  c.m_LaserWavelength = 785.0f;
  return c;
}

// The sub-records at their offsets inside an image.
void PutIdentity(Bytes& image, size_t at) {
  PutTextAt(image, at, "0123456789");
  PutTextAt(image, at + 10, "Friendly");
  PutAt<uint8_t>(image, at + 74, 5);
}
// Offsets are relative to the start of the 41-byte sub-record, so the same helper serves all three
// record kinds. Fields not placed here are expected to be zero, as Config() leaves them. Note the
// float at the odd offset 35: the layout has no alignment padding.
void PutConfig(Bytes& image, size_t at) {
  PutAt<uint16_t>(image, at + 0, 12);
  PutAt<uint16_t>(image, at + 2, 2047);
  PutAt<float>(image, at + 4, 4.5f);
  PutAt<uint32_t>(image, at + 12, 9);
  PutAt<uint16_t>(image, at + 18, 3);
  PutAt<float>(image, at + 35, 785.0f);
}

// Checks the writer against hand-placed bytes first, then reads that image back and writes it
// again. Since the first image is already proven, a difference in the second points to a field the
// reader lost or misplaced.
TEST(RecordLayout, SpectrumSetFixedPartLiesAtItsOffsets) {
  PlugSpectrumType s;
  s.ScanCount = 7;
  s.MeasType = 5;
  // Reserved bytes must be carried through as well, hence a value other than zero.
  s.Reserved5 = 0xA5;
  s.Identity = Identity();
  s.MeasConfig = Config();
  s.StrayLight = {1, 1, 1.25f, 3};
  s.NonLinearity = {1, 1, 9};
  // Four different bytes, so a swapped byte order would show.
  s.SaveDate = 0x12345678;
  s.DetectorTemp = -5.5f;
  s.BoardTemp = 31.0f;
  s.ExtraReading = 2.0f;
  s.ColorTemperature = 2850.0f;
  s.IrradCalIntTime = 8.0f;
  s.Diameter = 3900;
  s.CustomReflectance = 1;
  s.Saturated = 1;
  s.WavelengthCoefficients = {350.0, 0.25, -1e-6, 2e-9, -3e-12};
  // Fills all 130 characters without a terminator; the next field starts directly behind them, at
  // 202 + 130 = 332.
  s.Comment.fill('c');
  s.PixelCount = 2048;
  // 19 characters for a ten-byte field: the cut text occupies 336..345 and leaves no room for a
  // terminator.
  SetFixedText(s.MergeGroupName, "GROUP-NAME-TOO-LONG");
  s.Spare1 = 1;
  s.WavenumberAxis = 1;
  s.Raman = 1;
  s.LaserWavelength = 532.25;
  s.WhiteReflectance.fill(99.5f);
  s.DarkReflectance.fill(1.5f);

  Bytes expected(kPlugSpectrumFixedSize, 0);
  PutAt<uint32_t>(expected, 0, 7);
  PutAt<uint8_t>(expected, 4, 5);
  PutAt<uint8_t>(expected, 5, 0xA5);
  PutIdentity(expected, 6);
  PutConfig(expected, 81);
  PutAt<uint8_t>(expected, 122, 1);
  PutAt<uint8_t>(expected, 123, 1);
  PutAt<float>(expected, 124, 1.25f);
  PutAt<uint8_t>(expected, 128, 3);
  PutAt<uint8_t>(expected, 129, 1);
  PutAt<uint8_t>(expected, 130, 1);
  PutAt<uint8_t>(expected, 131, 9);
  PutAt<uint32_t>(expected, 132, 0x12345678);
  PutAt<float>(expected, 136, -5.5f);
  PutAt<float>(expected, 140, 31.0f);
  PutAt<float>(expected, 144, 2.0f);
  PutAt<float>(expected, 148, 2850.0f);
  PutAt<float>(expected, 152, 8.0f);
  PutAt<uint32_t>(expected, 156, 3900);
  PutAt<uint8_t>(expected, 160, 1);
  PutAt<uint8_t>(expected, 161, 1);
  for (int i = 0; i < 5; ++i) PutAt<double>(expected, 162 + 8 * i, s.WavelengthCoefficients[i]);
  PutTextAt(expected, 202, std::string(130, 'c'));
  PutAt<uint32_t>(expected, 332, 2048);
  PutTextAt(expected, 336, "GROUP-NAME");  // cut to 10 characters
  PutAt<uint8_t>(expected, 346, 1);
  PutAt<uint8_t>(expected, 347, 1);
  PutAt<uint8_t>(expected, 348, 1);
  PutAt<double>(expected, 349, 532.25);
  // Each table takes 471 * 4 = 1884 bytes, so the second starts at 357 + 1884 = 2241 and the
  // record ends at 4125.
  for (int k = 0; k < 471; ++k) {
    PutAt<float>(expected, 357 + 4 * k, 99.5f);
    PutAt<float>(expected, 2241 + 4 * k, 1.5f);
  }
  ASSERT_EQ(expected.size(), 4125u);

  // Left uninitialised, so the writer has to set each byte, gaps included, for the comparison to
  // hold.
  uint8_t image[kPlugSpectrumFixedSize];
  WritePlugSpectrumFixedPart(s, image);
  EXPECT_EQ(Bytes(image, image + sizeof image), expected);

  PlugSpectrumType back;
  ReadPlugSpectrumFixedPart(image, back);
  uint8_t again[kPlugSpectrumFixedSize];
  WritePlugSpectrumFixedPart(back, again);
  EXPECT_EQ(Bytes(again, again + sizeof again), expected);
}

TEST(RecordLayout, StoreToRamStatusTakesSixteenBytes) {
  // 70000 does not fit in 16 bits and 0x80000001 uses the top bit, so a field that was narrowed
  // would be noticed.
  DstrStatusType status{70000, 12, 0x80000001u, 1, 2, 3, 4};
  uint8_t image[kDstrStatusSize];
  WriteDstrStatus(status, image);
  Bytes expected;
  PutAt<uint32_t>(expected, 0, 70000);
  PutAt<uint32_t>(expected, 4, 12);
  PutAt<uint32_t>(expected, 8, 0x80000001u);
  PutAt<uint8_t>(expected, 12, 1);
  PutAt<uint8_t>(expected, 13, 2);
  PutAt<uint8_t>(expected, 14, 3);
  PutAt<uint8_t>(expected, 15, 4);
  EXPECT_EQ(Bytes(image, image + 16), expected);
  DstrStatusType back{};
  ReadDstrStatus(image, back);
  // The plus passes a plain value instead of a reference to the member, and makes the one-byte
  // field below print as a number.
  EXPECT_EQ(+back.m_Flags, 0x80000001u);
  EXPECT_EQ(+back.m_Spare, 4);
  // The status block is followed by exactly eight more bytes at the end of the full record.
  EXPECT_EQ(kPlugSpectrumDstrStatusOffset + kDstrStatusSize + 8, kPlugSpectrumRecordSize);
}

// The record is written in two pieces, and offsets 322..337 between them belong to neither. Head
// and tail each get their own image.
TEST(RecordLayout, FileSpectrumHeadAndTailLieAtTheirOffsets) {
  osp8spectrum s;
  s.DataSize = Osp8DataSize(2036);
  s.FileIndex = 3;
  s.MeasType = 4;
  s.Reserved6 = 6;
  s.Reserved7 = 7;
  s.Identity = Identity();
  s.MeasConfig = Config();
  s.ScanTimeStamp = 123456;
  s.SaveDate = 0xCAFEBABE;
  s.DetectorTemp = 1.5f;
  s.BoardTemp = 2.5f;
  s.ExtraReading = 3.5f;
  s.ColorTemperature = 4.5f;
  s.IrradCalIntTime = 5.5f;
  s.WavelengthCoefficients = {1, 2, 3, 4, 5};
  SetFixedText(s.Comment, "hello");
  // Last byte of the comment and of the head (192 + 129 = 321). It lies beyond the text's end and
  // must still be stored.
  s.Comment[129] = 42;
  s.StrayLight = {1, 0, -1.0f, 4};
  s.NonLinearity = {0, 1, 2};
  s.CustomReflectance = 1;
  s.WhiteReflectance.fill(80.0f);
  s.DarkReflectance.fill(3.0f);

  Bytes head;
  // Written out instead of calling Osp8DataSize, so that the function is checked too. 4101 is the
  // head of 322 bytes plus the tail of 3779, with 16 bytes of array data per pixel: 36677 here.
  PutAt<uint32_t>(head, 0, 4101 + 16 * 2036);
  PutAt<uint8_t>(head, 4, 3);
  PutAt<uint8_t>(head, 5, 4);
  PutAt<uint8_t>(head, 6, 6);
  PutAt<uint8_t>(head, 7, 7);
  PutIdentity(head, 8);
  PutConfig(head, 83);
  PutAt<uint32_t>(head, 124, 123456);
  PutAt<uint32_t>(head, 128, 0xCAFEBABE);
  PutAt<float>(head, 132, 1.5f);
  PutAt<float>(head, 136, 2.5f);
  PutAt<float>(head, 140, 3.5f);
  PutAt<float>(head, 144, 4.5f);
  PutAt<float>(head, 148, 5.5f);
  for (int i = 0; i < 5; ++i) PutAt<double>(head, 152 + 8 * i, double(i + 1));
  PutTextAt(head, 192, "hello");
  PutAt<uint8_t>(head, 321, 42);
  ASSERT_EQ(head.size(), kOsp8HeadSize);

  uint8_t image[kOsp8HeadSize];
  WriteOsp8Head(s, image);
  EXPECT_EQ(Bytes(image, image + sizeof image), head);

  // The tail is the record from offset 338 on, without the array references.
  Bytes tail;
  // Subtracting 338 keeps the record offsets readable. Offsets 339 and 345 are not placed because
  // their flags are zero in this set.
  PutAt<uint8_t>(tail, 338 - 338, 1);
  PutAt<float>(tail, 340 - 338, -1.0f);
  PutAt<uint8_t>(tail, 344 - 338, 4);
  PutAt<uint8_t>(tail, 346 - 338, 1);
  PutAt<uint8_t>(tail, 347 - 338, 2);
  PutAt<uint8_t>(tail, 348 - 338, 1);
  for (int k = 0; k < 471; ++k) {
    PutAt<float>(tail, 349 - 338 + 4 * k, 80.0f);
    PutAt<float>(tail, 2233 - 338 + 4 * k, 3.0f);
  }
  ASSERT_EQ(tail.size(), kOsp8TailSize);
  uint8_t tailImage[kOsp8TailSize];
  WriteOsp8Tail(s, tailImage);
  EXPECT_EQ(Bytes(tailImage, tailImage + sizeof tailImage), tail);

  osp8spectrum back;
  ReadOsp8Head(image, back);
  EXPECT_EQ(back.ScanTimeStamp, 123456u);
  EXPECT_EQ(back.Comment[129], 42);
  EXPECT_EQ(+back.MeasConfig.m_StopPixel, 2047);
}

// Both ends count, so 5..5 is one pixel. A stop just below the start gives 0, and 9..4, which
// would work out at -4, must be held at 0 so that no negative count reaches a size calculation.
TEST(RecordLayout, DataSizeFollowsThePixelCount) {
  EXPECT_EQ(Osp8DataSize(1), 4117u);
  // 4101 + 16 * 4096 = 69637.
  EXPECT_EQ(Osp8DataSize(4096), 69637u);
  MeasConfigType c{};
  c.m_StartPixel = 5;
  c.m_StopPixel = 5;
  EXPECT_EQ(Osp8PixelCount(c), 1);
  c.m_StopPixel = 4;
  EXPECT_EQ(Osp8PixelCount(c), 0);
  c.m_StartPixel = 9;
  EXPECT_EQ(Osp8PixelCount(c), 0);
}

TEST(RecordLayout, StoreToRamFixedPartLiesAtItsOffsets) {
  StoreToRamArrayType r;
  // Four characters without a terminator: the version character follows at offset 4 and the scan
  // count directly after it at 5.
  std::memcpy(r.Magic.data(), "STR8", 4);
  r.Version = '3';
  r.ScanCount = 1000;
  r.MeasType = 2;
  r.Reserved10 = 10;
  r.Reserved11 = 11;
  r.Identity = Identity();
  r.MeasConfig = Config();
  r.StrayLight = {1, 1, 1.0f, 2};
  r.SaveDate = 77;
  // These five floats count up from 1 in storage order, which lets one loop place them from offset
  // 139 on. Reordering them here breaks that loop.
  r.DetectorTemp = 1;
  r.BoardTemp = 2;
  r.ExtraReading = 3;
  r.ColorTemperature = 4;
  r.IrradCalIntTime = 5;
  r.Diameter = 6;
  r.CustomReflectance = 1;
  r.Saturated = 1;
  r.Reserved165 = 9;
  r.WavelengthCoefficients = {9, 8, 7, 6, 5};
  SetFixedText(r.Comment, "burst");
  r.PixelCount = 2048;
  r.NonLinearity = {1, 2, 3};

  Bytes expected;
  PutTextAt(expected, 0, "STR83");
  PutAt<uint32_t>(expected, 5, 1000);
  PutAt<uint8_t>(expected, 9, 2);
  PutAt<uint8_t>(expected, 10, 10);
  PutAt<uint8_t>(expected, 11, 11);
  PutIdentity(expected, 12);
  PutConfig(expected, 87);
  PutAt<uint8_t>(expected, 128, 1);
  PutAt<uint8_t>(expected, 129, 1);
  PutAt<float>(expected, 130, 1.0f);
  PutAt<uint8_t>(expected, 134, 2);
  PutAt<uint32_t>(expected, 135, 77);
  for (int i = 0; i < 5; ++i) PutAt<float>(expected, 139 + 4 * i, float(i + 1));
  PutAt<uint32_t>(expected, 159, 6);
  PutAt<uint8_t>(expected, 163, 1);
  PutAt<uint8_t>(expected, 164, 1);
  PutAt<uint8_t>(expected, 165, 9);
  for (int i = 0; i < 5; ++i) PutAt<double>(expected, 166 + 8 * i, double(9 - i));
  PutTextAt(expected, 206, "burst");
  PutAt<uint32_t>(expected, 336, 2048);
  PutAt<uint8_t>(expected, 340, 1);
  PutAt<uint8_t>(expected, 341, 2);
  PutAt<uint8_t>(expected, 342, 3);
  // The placed fields end at 343; the rest of the fixed part is expected to be zero.
  expected.resize(kStoreToRamFixedSize);

  uint8_t image[kStoreToRamFixedSize];
  WriteStoreToRamFixedPart(r, image);
  EXPECT_EQ(Bytes(image, image + sizeof image), expected);
  StoreToRamArrayType back;
  ReadStoreToRamFixedPart(image, back);
  EXPECT_EQ(back.Diameter, 6u);
  EXPECT_EQ(back.PixelCount, 2048u);
}

// Type 8 is the first without a name. For extensions, type 7 and out-of-range values share the raw
// one, so a file still gets a usable ending.
TEST(RecordLayout, MeasurementTypeNamesAndExtensions) {
  EXPECT_EQ(MeasurementTypeName(0), "SCOPE");
  EXPECT_EQ(MeasurementTypeName(3), "TRANSMISSION");
  EXPECT_EQ(MeasurementTypeName(7), "TEMPERATURE");
  EXPECT_EQ(MeasurementTypeName(8), "Unknown measuremode");
  EXPECT_EQ(AutoSaveExtension(6), ".Rir8");
  EXPECT_EQ(AutoSaveExtension(7), ".Raw8");
  EXPECT_EQ(AutoSaveExtension(200), ".Raw8");
}

}  // namespace
}  // namespace lumetra8
