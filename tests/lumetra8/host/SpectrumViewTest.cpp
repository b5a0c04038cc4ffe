// The spectrum record at the interface, the options image and the interface text rules.

#include <gtest/gtest.h>

#include <cstring>

#include "HostTestHelpers.h"
#include "host/PlugInText.h"
#include "host/SpectrumView.h"
#include "SharedSource/OptionsRecord.h"

namespace lumetra8 {
namespace {

using test::MakeSpectrum;

// Checks three conversions at the host's interface: a spectrum into the interface record and back,
// the options record into a byte image and back, and text cut to fit buffers and fixed fields. The
// spectrum tests build a source with MakeSpectrum, wrap it in a TSpectrumView, pass its Record to
// SpectrumFromView and compare the result through ExpectSameSpectrum. That helper compares the
// arrays only over the first PixelCount values and ScanCount rows, because a target may keep more
// storage than its spectrum fills. The view's record points into the source, so the source has to
// live as long as the record is read.
void ExpectSameSpectrum(const PlugSpectrumType& a, const PlugSpectrumType& b) {
  uint8_t ia[kPlugSpectrumFixedSize], ib[kPlugSpectrumFixedSize];
  WritePlugSpectrumFixedPart(a, ia);
  WritePlugSpectrumFixedPart(b, ib);
  EXPECT_EQ(std::memcmp(ia, ib, sizeof(ia)), 0);
  EXPECT_EQ(std::memcmp(&a.DstrStatus, &b.DstrStatus, sizeof(a.DstrStatus)), 0);
  const size_t n = a.PixelCount;
  for (auto m : {&PlugSpectrumType::WhiteReflectanceFactor, &PlugSpectrumType::DarkReflectanceFactor,
                 &PlugSpectrumType::Wavelength, &PlugSpectrumType::Dark, &PlugSpectrumType::Reference,
                 &PlugSpectrumType::IrradianceCal}) {
    // The size is asserted first because std::equal reads n values from b without a bound of its
    // own.
    ASSERT_GE((b.*m).size(), n);
    EXPECT_TRUE(std::equal((a.*m).begin(), (a.*m).begin() + long(n), (b.*m).begin()));
  }
  for (size_t i = 0; i < a.ScanCount; ++i) {
    EXPECT_EQ(a.TimeStamps[i], b.TimeStamps[i]);
    EXPECT_TRUE(std::equal(a.Scans[i].begin(), a.Scans[i].begin() + long(n), b.Scans[i].begin())) << i;
  }
}

TEST(SpectrumView, PointsIntoTheRecordAndCopiesBackEqual) {
  const PlugSpectrumType src = MakeSpectrum(64, 3, 2);
  TSpectrumView view(src);
  const LumetraSpectrumRecord& r = view.Record();
  EXPECT_EQ(r.abiVersion, 1u);
  EXPECT_EQ(r.Fixed.PixelCount, 64u);
  EXPECT_EQ(r.Fixed.ScanCount, 3u);
  EXPECT_EQ(r.Fixed.MeasurementType, 2);
  EXPECT_EQ(r.Fixed.LaserWavelengthSet, 1);
  // The plus makes a plain value of the field, so the check binds no reference to the field inside
  // the record.
  EXPECT_EQ(+r.Fixed.LaserWavelength, 785);
  EXPECT_EQ(r.Wavelengths.Data, src.Wavelength.data());  // not copied
  EXPECT_EQ(r.Scans.Rows[2], src.Scans[2].data());
  EXPECT_EQ(+r.DstrStatus.m_TotalScans, 77u);

  PlugSpectrumType back;
  ASSERT_TRUE(SpectrumFromView(r, back));
  ExpectSameSpectrum(src, back);
}

TEST(SpectrumView, CopyBackGrowsButNeverShrinks) {
  PlugSpectrumType dst = MakeSpectrum(128, 5, 3);
  const PlugSpectrumType small = MakeSpectrum(32, 2, 4);
  TSpectrumView view(small);
  ASSERT_TRUE(SpectrumFromView(view.Record(), dst));
  EXPECT_EQ(dst.PixelCount, 32u);
  EXPECT_EQ(dst.ScanCount, 2u);
  // The counts drop to 32 and 2 while the storage stays at 128 values and 5 rows, so code that
  // walks a spectrum must go by PixelCount and ScanCount, not by vector sizes.
  EXPECT_EQ(dst.Wavelength.size(), 128u);
  EXPECT_EQ(dst.Scans.size(), 5u);
  EXPECT_EQ(dst.Scans[0].size(), 128u);
  EXPECT_EQ(dst.Scans[1][31], small.Scans[1][31]);

  const PlugSpectrumType large = MakeSpectrum(256, 7, 5);
  // Build points the same view at another spectrum. Its 256 pixels and 7 scans exceed the 128 and
  // 5 that dst holds, so both dimensions have to grow.
  view.Build(large);
  ASSERT_TRUE(SpectrumFromView(view.Record(), dst));
  ExpectSameSpectrum(large, dst);
}

TEST(SpectrumView, RefusesRecordsWhoseCountsContradictThemselves) {
  const PlugSpectrumType src = MakeSpectrum(16, 2);
  struct Case {
    const char* what;
    void (*spoil)(LumetraSpectrumRecord&);
  };
  // The source has 16 pixels and 2 scans, and each entry breaks one thing: 17 pixels against 16
  // values, 15 dark values against 16 pixels, 3 scans against 2 rows. The lambdas capture nothing,
  // which lets them convert to the plain function pointer in Case.
  const Case cases[] = {
      {"version 2", [](LumetraSpectrumRecord& r) { r.abiVersion = 2; }},
      {"version 0", [](LumetraSpectrumRecord& r) { r.abiVersion = 0; }},
      {"more pixels than 4096", [](LumetraSpectrumRecord& r) { r.Fixed.PixelCount = 4097; }},
      {"pixel count above an array", [](LumetraSpectrumRecord& r) { r.Fixed.PixelCount = 17; }},
      {"short dark", [](LumetraSpectrumRecord& r) { r.Dark.Count = 15; }},
      {"values without data", [](LumetraSpectrumRecord& r) { r.Reference.Data = nullptr; }},
      {"more scans than rows", [](LumetraSpectrumRecord& r) { r.Fixed.ScanCount = 3; }},
      {"fewer time stamps", [](LumetraSpectrumRecord& r) { r.TimeStamps.Count = 1; }},
      {"no rows", [](LumetraSpectrumRecord& r) { r.Scans.Rows = nullptr; }},
  };
  for (const Case& c : cases) {
    TSpectrumView view(src);
    // A copy of the record is spoiled, so the view stays intact; the pointers in the copy still
    // lead into src.
    LumetraSpectrumRecord r = view.Record();
    c.spoil(r);
    PlugSpectrumType dst = MakeSpectrum(8, 1, 9);
    EXPECT_FALSE(SpectrumViewProblem(r).empty()) << c.what;
    EXPECT_FALSE(SpectrumFromView(r, dst)) << c.what;
    EXPECT_EQ(dst.PixelCount, 8u) << c.what << ": the refused record left its target alone";
  }
}

TEST(SpectrumView, AnArrayTheRecordDoesNotCarryArrivesAsZeros) {
  const PlugSpectrumType src = MakeSpectrum(16, 1);
  TSpectrumView view(src);
  LumetraSpectrumRecord r = view.Record();
  // Null data with a count of zero means the array is absent, which is accepted. The refused
  // "values without data" case differs in that its count stays above zero.
  r.Dark = {nullptr, 0, 0};
  PlugSpectrumType dst = MakeSpectrum(16, 1, 7);
  ASSERT_TRUE(SpectrumFromView(r, dst));
  EXPECT_EQ(dst.Dark[5], 0.0);
  EXPECT_EQ(dst.Reference[5], src.Reference[5]);
}

TEST(SpectrumView, AnEmptyRecordHasNoArrays) {
  TSpectrumView view;
  EXPECT_EQ(view.Record().abiVersion, 1u);
  EXPECT_EQ(view.Record().Scans.Rows, nullptr);
  PlugSpectrumType dst;
  // Null Rows pass here because no scans are counted; with a ScanCount of 2 the same null is
  // refused.
  EXPECT_TRUE(SpectrumFromView(view.Record(), dst));
  EXPECT_EQ(dst.ScanCount, 0u);
}

TEST(OptionsImage, FieldsStandAtTheirOffsetsAndTheFolderReferenceIsZero) {
  OptionsRecordType o;
  o.AutoIncrementFilename = true;
  o.AutoNameOptions.UseCaption = true;
  o.IntervalEqui = 2.5f;
  // Four different bytes make a swapped or shifted byte visible when the value is read back.
  o.NumberOfScansToSave = 0x01020304;
  o.CommentPerSavedSpectra = true;
  o.SavePeriodicallyFolder = "/data/auto/";
  o.SavePSubFolder = true;
  o.CommInterfaceOption = 1;
  o.WavelengthNrDecimals = 4;
  o.AutoConfIntTime = 700;
  // Entries 0 and 255 pin both ends of the step table in the image.
  o.DelaySteps[0].Delay = 11;
  o.DelaySteps[255].NrMeasurements = 12;
  o.DelaysNrSteps = 3;
  o.DelaysNrLoops = 13;
  const auto image = OptionsRecordToImage(o);
  ASSERT_EQ(image.size(), 3211u);
  auto byte = [&](size_t i) { return std::to_integer<int>(image[i]); };
  // memcpy is used because offsets such as 39, 107 and 3207 are not multiples of 4, where reading
  // through a cast pointer would be misaligned.
  auto i32 = [&](size_t i) {
    int32_t v;
    std::memcpy(&v, &image[i], 4);
    return v;
  };
  EXPECT_EQ(byte(0), 1);
  EXPECT_EQ(byte(2), 1);  // UseCaption
  float interval;
  std::memcpy(&interval, &image[39], 4);
  EXPECT_EQ(interval, 2.5f);
  EXPECT_EQ(i32(54), 0x01020304);
  EXPECT_EQ(byte(61), 1);  // DisableScreenSaver by default
  EXPECT_EQ(byte(101), 1);
  EXPECT_EQ(i32(102), 0);
  EXPECT_EQ(byte(106), 1);
  EXPECT_EQ(i32(107), 1);
  EXPECT_EQ(i32(112), 4);
  EXPECT_EQ(i32(123), 700);
  EXPECT_EQ(i32(128), 11);
  // A step takes 12 bytes from offset 128 on. Entry 255 starts at 3188 and its NrMeasurements lies
  // 8 bytes further, at 3196; the table ends at 3200, where the step count follows.
  EXPECT_EQ(i32(128 + 255 * 12 + 8), 12);
  EXPECT_EQ(i32(3200), 3);
  EXPECT_EQ(i32(3207), 13);

  OptionsRecordType back;
  // The image carries no folder text, so reading it must leave the folder already in the target.
  back.SavePeriodicallyFolder = "kept";
  ASSERT_TRUE(OptionsRecordFromImage(image, back));
  EXPECT_EQ(back.SavePeriodicallyFolder, "kept");
  EXPECT_EQ(back.NumberOfScansToSave, o.NumberOfScansToSave);
  EXPECT_EQ(back.AutoNameOptions, o.AutoNameOptions);
  EXPECT_EQ(back.LibsOptions, o.LibsOptions);
  EXPECT_EQ(back.DelaySteps, o.DelaySteps);
  EXPECT_EQ(back.DelaysNrLoops, 13);
  // Building the image again also covers the fields that are not compared one by one above.
  EXPECT_EQ(OptionsRecordToImage(back), image);
}

TEST(OptionsImage, ShortImagesAndHugeStepCounts) {
  OptionsRecordType o;
  auto image = OptionsRecordToImage(o);
  o.AutoConfIntTime = 5;
  // One byte less than the full 3211 is refused. The 5 was set after the image was made, so it
  // shows that nothing was taken over from the short image.
  EXPECT_FALSE(OptionsRecordFromImage(std::span(image).first(3210), o));
  EXPECT_EQ(o.AutoConfIntTime, 5);
  const int32_t huge = 100000;
  std::memcpy(&image[3200], &huge, 4);
  ASSERT_TRUE(OptionsRecordFromImage(image, o));
  // A count above the table is cut to its 256 entries instead of being refused, so a loop over
  // DelaysNrSteps stays inside DelaySteps.
  EXPECT_EQ(o.DelaysNrSteps, 256);
}

TEST(InterfaceText, BuffersCutAtACharacterBoundary) {
  auto buffer = std::make_unique<TTextBuffer>();
  FillTextBuffer(
      "\xC3\x9Cn\xC3\xAF"
      "c\xC3\xB6"
      "d\xC3\xA9",
      *buffer);
  EXPECT_STREQ(buffer->data(),
               "\xC3\x9Cn\xC3\xAF"
               "c\xC3\xB6"
               "d\xC3\xA9");

  // 32,765 ASCII bytes and a two-byte character: the character does not fit whole and stays out.
  std::string text(32765, 'a');
  text += "\xC3\xA9";
  FillTextBuffer(text, *buffer);
  // 32,765 + 2 = 32,767 bytes would be one more than the 32,766 that the next case fills.
  EXPECT_EQ(std::strlen(buffer->data()), 32765u);
  // With one byte less before it, it fits exactly.
  text.erase(0, 1);
  FillTextBuffer(text, *buffer);
  EXPECT_EQ(std::strlen(buffer->data()), 32766u);
  // The character after the "a" takes three bytes. A limit of 3 has room for only two of them, so
  // the prefix falls back to 1; a limit of 4 takes it whole.
  EXPECT_EQ(Utf8PrefixLength("a\xE2\x82\xAC", 3), 1u);
  EXPECT_EQ(Utf8PrefixLength("a\xE2\x82\xAC", 4), 4u);
}

TEST(InterfaceText, RecordsHoldWindows1252TextsCutToTheirFields) {
  // The 40 letters are cut to 32 and the unit's 12 to 9, while the two UTF-8 bytes C3 A4 become
  // the single byte E4.
  const TResultRecord r = MakeResultRecord(std::string(40, 'N'), 2, "L\xC3\xA4nge", std::string(12, 'u'), 7, 5);
  EXPECT_EQ(std::strlen(r.m_ApplicationName), 32u);
  EXPECT_STREQ(r.m_Label, "L\xE4nge");
  EXPECT_EQ(std::strlen(r.m_Unit), 9u);
  EXPECT_EQ(r.m_Reserved, 0);
  EXPECT_EQ(+r.m_Key, 7);
  const TDeviceListEntry e = MakeDeviceListEntry("0123456789AB", "Spectro", 0x10001, 1, 8);
  // The serial number is read by its width of 10, so the check does not depend on a terminator in
  // the field.
  EXPECT_EQ(std::string(e.m_SerialNumber, 10), "0123456789");
  EXPECT_EQ(e.m_DeviceKind, 8);
  EXPECT_EQ(ReadBoundedUtf16(u"abc", 2), u"ab");
  EXPECT_EQ(ReadBoundedUtf16(nullptr, 2), u"");
}

}  // namespace
}  // namespace lumetra8
