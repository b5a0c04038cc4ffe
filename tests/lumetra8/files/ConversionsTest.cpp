// Conversions between the spectrum set, the file spectrum and the store-to-RAM burst.

#include <gtest/gtest.h>

#include "FileTestHelpers.h"
#include "SharedSource/PixelMath.h"
#include "SharedSource/spectrum/SpectrumConversions.h"

namespace lumetra8 {
namespace {

using test::MakeSet;

TEST(AppendSpectrumScans, OffsetAtTheEndAppendsAndOffsetZeroOverwrites) {
  PlugSpectrumType dst = MakeSet(16, 3);
  const PlugSpectrumType src = MakeSet(16, 2);
  // The offset is the row of the destination that receives the first source scan, and the
  // resulting count is offset plus source scans, 3 + 2. Row 4 is thus the source's row 1, whose
  // pixel 5 holds 1155.
  AppendSpectrumScans(src, 3, dst);
  EXPECT_EQ(dst.ScanCount, 5u);
  EXPECT_EQ(dst.Scans[4][5], src.Scans[1][5]);
  EXPECT_EQ(dst.TimeStamps[3], src.TimeStamps[0]);

  PlugSpectrumType other = MakeSet(16, 4);
  // A value that MakeSet does not produce, so that the check below proves row 0 was rewritten. The
  // count also falls from 4 to 2, because rows after the last copied one no longer count.
  other.Scans[0][0] = -1;
  AppendSpectrumScans(src, 0, other);
  EXPECT_EQ(other.ScanCount, 2u);
  EXPECT_EQ(other.Scans[0][0], src.Scans[0][0]);
}

TEST(AppendSpectrumScans, CopiesTheHeaderButNotTheExportAndRamanFields) {
  PlugSpectrumType src = MakeSet(8, 1);
  src.WavenumberAxis = 1;
  src.Raman = 1;
  src.LaserWavelength = 785;
  src.Spare1 = 1;
  SetFixedText(src.MergeGroupName, "A");
  PlugSpectrumType dst;
  AppendSpectrumScans(src, 0, dst);
  EXPECT_EQ(dst.WavenumberAxis, 0);
  EXPECT_EQ(dst.Raman, 0);
  EXPECT_EQ(dst.LaserWavelength, 0);
  EXPECT_EQ(dst.Spare1, 1);
  EXPECT_EQ(FixedText(dst.MergeGroupName), "A");
  EXPECT_EQ(dst.Reference, src.Reference);
}

TEST(AppendSpectrumScans, ArraysGrowButNeverShrink) {
  PlugSpectrumType dst = MakeSet(32, 1);
  AppendSpectrumScans(MakeSet(8, 1), 0, dst);
  // PixelCount drops to 8 while the arrays keep 32 entries, so code that walks a set has to go by
  // PixelCount and not by the size of its vectors.
  EXPECT_EQ(dst.PixelCount, 8u);
  EXPECT_EQ(dst.Dark.size(), 32u);
  EXPECT_EQ(dst.Scans[0].size(), 32u);
}

TEST(AppendSpectrumScans, WithoutPixelsTheScanCountAndArraysStayInStep) {
  PlugSpectrumType src;
  src.ScanCount = 3;
  src.TimeStamps = {7, 8, 9};
  src.Scans.resize(3);
  PlugSpectrumType dst;
  // PixelCount was not set on the source, yet its three scans are still counted. Offset 2 into an
  // empty set gives 2 + 3 = 5 rows, with the last time stamp, 9, in row 4.
  AppendSpectrumScans(src, 2, dst);
  EXPECT_EQ(dst.ScanCount, 5u);
  EXPECT_EQ(dst.TimeStamps.size(), 5u);
  EXPECT_EQ(dst.Scans.size(), 5u);
  EXPECT_EQ(dst.TimeStamps[4], 9u);
}

TEST(AppendSpectrumScans, ASetAppendedToItselfDoublesItsScans) {
  PlugSpectrumType set = MakeSet(4, 2);
  // Source and destination are the same object here. Growing the scan vector can move its rows, so
  // a reference to a source row taken before the growth would dangle.
  AppendSpectrumScans(set, 2, set);
  EXPECT_EQ(set.ScanCount, 4u);
  EXPECT_EQ(set.Scans[3], set.Scans[1]);
}

TEST(Osp8ToSpectrum, PixelsBeforeTheFirstGetPolynomialWavelengths) {
  osp8spectrum f;
  f.MeasConfig.m_StartPixel = 20;
  f.MeasConfig.m_StopPixel = 29;
  // Pixel 3 lies before the file's first pixel and gets 300 + 2 * 3 + 0.01 * 9 = 306.09 from
  // these. From pixel 20 on, the file's own wavelength array takes over.
  f.WavelengthCoefficients = {300, 2, 0.01, 0, 0};
  for (auto member : {&osp8spectrum::Wavelength, &osp8spectrum::Scope, &osp8spectrum::Dark, &osp8spectrum::Reference})
    (f.*member).assign(10, 5.0f);
  f.ScanTimeStamp = 77;
  f.MeasConfig.m_LaserWavelength = 785;
  PlugSpectrumType set;
  Osp8ToSpectrum(f, set);
  // The set is indexed by detector pixel from 0, so stop pixel 29 makes 30 pixels although the
  // file holds only ten values. Scan values before pixel 20 are zero.
  EXPECT_EQ(set.PixelCount, 30u);
  EXPECT_EQ(set.ScanCount, 1u);
  EXPECT_EQ(set.TimeStamps[0], 77u);
  EXPECT_DOUBLE_EQ(set.Wavelength[3], EvaluatePolynomial5(f.WavelengthCoefficients, 3.0f));
  EXPECT_EQ(set.Wavelength[20], 5.0);
  EXPECT_EQ(set.Scans[0][19], 0.0);
  EXPECT_EQ(set.Scans[0][20], 5.0);
  // No Raman flag was set above, only a laser wavelength; the conversion is expected to raise the
  // flag itself.
  EXPECT_EQ(set.Raman, 1);
  EXPECT_EQ(set.LaserWavelength, 785.0);
}

TEST(Osp8ToSpectrum, AnEmptyRangeConvertsOnlyTheHeader) {
  osp8spectrum f;
  f.MeasConfig.m_StartPixel = 5;
  f.MeasConfig.m_StopPixel = 4;
  f.MeasType = 3;
  PlugSpectrumType set;
  Osp8ToSpectrum(f, set);
  EXPECT_EQ(set.MeasType, 3);
  EXPECT_EQ(set.ScanCount, 0u);
  EXPECT_TRUE(set.Scans.empty());
}

TEST(Osp8ToSpectrum, CustomReflectanceSpreadsTheTablesOverThePixels) {
  osp8spectrum f;
  f.MeasConfig.m_StopPixel = 3;
  f.WavelengthCoefficients = {500, 1, 0, 0, 0};
  f.CustomReflectance = 1;
  f.WhiteReflectance.fill(80);
  f.DarkReflectance.fill(4);
  PlugSpectrumType set;
  Osp8ToSpectrum(f, set);
  // The white table is turned from percent into a fraction, 80 to 0.8, while the dark value stays
  // as it is in the table.
  EXPECT_DOUBLE_EQ(set.WhiteReflectanceFactor[2], 0.8);
  EXPECT_DOUBLE_EQ(set.DarkReflectanceFactor[2], 4.0);
}

TEST(SpectrumToOsp8, IrradianceCarriesTheCalibrationInTheReferenceColumn) {
  // Pixels 2 to 7 make six values per column, so the data size is 4101 + 16 * 6 = 4197 and column
  // index 0 is pixel 2.
  PlugSpectrumType set = MakeSet(10, 2, MT_ABS_IRRADIANCE, 2, 7);
  osp8spectrum f;
  SpectrumToOsp8(1, set, f);
  EXPECT_EQ(f.DataSize, 4101u + 16 * 6);
  EXPECT_EQ(f.Reference.size(), 6u);
  EXPECT_FLOAT_EQ(f.Reference[0], float(set.IrradianceCal[2]));
  EXPECT_FLOAT_EQ(f.Scope[5], float(set.Scans[1][7]));
  EXPECT_EQ(f.ScanTimeStamp, set.TimeStamps[1]);
  PlugSpectrumType back;
  Osp8ToSpectrum(f, back);
  EXPECT_FLOAT_EQ(float(back.IrradianceCal[2]), float(set.IrradianceCal[2]));
  // The file has one column for reference and calibration together. For irradiance it holds the
  // calibration, so the reference is lost on the way and comes back as zero.
  EXPECT_EQ(back.Reference[2], 0.0);
}

TEST(SpectrumToOsp8, ARowTheSetLacksGivesTheHeaderAndZeroArrays) {
  PlugSpectrumType set = MakeSet(10, 1);
  osp8spectrum f;
  f.FileIndex = 9;
  // A negative row leaves the target untouched. Row 1, just past the only scan, still gives a
  // full-sized spectrum with the header filled and the scope values zero, and it keeps the file
  // index set beforehand.
  SpectrumToOsp8(-1, set, f);
  EXPECT_EQ(f.DataSize, 0u);  // nothing for a negative row
  SpectrumToOsp8(1, set, f);
  EXPECT_EQ(f.DataSize, 4101u + 160);
  EXPECT_EQ(f.Scope, std::vector<float>(10, 0.0f));
  EXPECT_EQ(f.FileIndex, 9);
}

TEST(StoreToRam, RoundTripKeepsTheDestinationsMeasurementType) {
  PlugSpectrumType set = MakeSet(64, 3, MT_ABS_IRRADIANCE);
  auto burst = std::make_unique<StoreToRamArrayType>();
  ASSERT_TRUE(SpectrumToStoreToRam(set, *burst));
  // The irradiance calibration travels in the burst's reference block and its own block stays
  // zero. On the way back it must return to IrradianceCal even though the destination is set to
  // absorbance.
  EXPECT_EQ(burst->Reference[5], set.IrradianceCal[5]);
  EXPECT_EQ(burst->IrradianceCal[5], 0.0);
  PlugSpectrumType back;
  back.MeasType = MT_ABSORBANCE;
  ASSERT_TRUE(StoreToRamToSpectrum(*burst, back));
  EXPECT_EQ(back.MeasType, MT_ABSORBANCE);
  EXPECT_EQ(back.ScanCount, 3u);
  EXPECT_EQ(back.Scans[2], set.Scans[2]);
  EXPECT_EQ(back.IrradianceCal[5], set.IrradianceCal[5]);
  EXPECT_EQ(back.TimeStamps, set.TimeStamps);
}

TEST(StoreToRam, MorePixelsThanTheBlocksHoldAreRefused) {
  // One pixel more than a block of 4096 is refused on the way out. A burst whose own count says
  // 5000 is refused on the way in.
  PlugSpectrumType set = MakeSet(4097, 1);
  auto burst = std::make_unique<StoreToRamArrayType>();
  EXPECT_FALSE(SpectrumToStoreToRam(set, *burst));
  burst->PixelCount = 5000;
  PlugSpectrumType back;
  EXPECT_FALSE(StoreToRamToSpectrum(*burst, back));
}

}  // namespace
}  // namespace lumetra8
