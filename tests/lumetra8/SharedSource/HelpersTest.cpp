// Dates, file names, text encodings, Base64, the hash, merge groups and reflectance standards.

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <chrono>

#include "SharedSource/Base64.h"
#include "SharedSource/DateTimeValue.h"
#include "SharedSource/FileNames.h"
#include "SharedSource/Hash.h"
#include "SharedSource/MergeGroups.h"
#include "SharedSource/ReflectanceStandard.h"
#include "TempDir.h"
#include "SharedSource/Windows1252.h"
#include "atomicfile/AtomicFile.h"

namespace lumetra8 {
namespace {

// Dereferences the optional unchecked, so the parts must form a valid date and time; invalid ones
// are tested on the TryEncode functions directly.
TDateTime At(int y, int mo, int d, int h, int mi, int s, int ms = 0) {
  return *TryEncodeDateTime({y, mo, d, h, mi, s, ms});
}

TEST(DateTimeValue, EncodesDaysSinceTheEpochOfTheFiles) {
  // Day 0 is 30 December 1899, so 1 January 1900 is two days later: one step to the 31st, one to
  // the 1st.
  EXPECT_EQ(*TryEncodeDate(1899, 12, 30), 0);
  EXPECT_EQ(*TryEncodeDate(1900, 1, 1), 2);
  EXPECT_EQ(*TryEncodeDate(2000, 1, 1), 36526);
  EXPECT_EQ(TryEncodeDate(2023, 2, 29), std::nullopt);
  // Hour 24 is refused, not carried over to the next day.
  EXPECT_EQ(TryEncodeTime(24, 0, 0, 0), std::nullopt);
  // The last millisecond of a leap day is the hard case for a fraction of a day: rounding up too
  // far would show 1 March, cutting it off could show 998 ms.
  const DateTimeParts p = DecodeDateTime(At(2024, 2, 29, 23, 59, 59, 999));
  EXPECT_EQ(std::tie(p.Year, p.Month, p.Day, p.Hour, p.Minute, p.Second, p.Millisecond),
            std::make_tuple(2024, 2, 29, 23, 59, 59, 999));
}

TEST(DateTimeValue, FormatPatterns) {
  const TDateTime t = At(2023, 6, 22, 14, 5, 9, 7);
  // Minutes are nn, because mm is the month.
  EXPECT_EQ(FormatDateTime("yy-mm-dd hh:nn:ss.zzz", t), "23-06-22 14:05:09.007");
  EXPECT_EQ(FormatDateTime("yyyy-mm-dd_hh-nn", t), "2023-06-22_14-05");
  EXPECT_EQ(FormatDateTime("ddmmmyy", t), "22Jun23");
  EXPECT_EQ(FormatDateTime("dd/mmm/yyyy hh:nn:ss", t), "22/Jun/2023 14:05:09");
}

TEST(DateTimeValue, PackedDates) {
  // The year starts at bit 20, the month at 16, the day at 11, the hour at 6, and the minute fills
  // the low six bits. There is no room for seconds, so decoding takes them as a separate argument.
  const uint32_t packed = 2023u << 20 | 6u << 16 | 22u << 11 | 14u << 6 | 5u;
  EXPECT_EQ(DecodePackedDateTime(packed, 9), At(2023, 6, 22, 14, 5, 9));
  // Packing drops the 9.5 seconds instead of rounding to a minute.
  EXPECT_EQ(PackDateTimeValue(At(2023, 6, 22, 14, 5, 9, 500)), packed);
  const TDateTime fallback = At(1984, 1, 1, 0, 0, 0);
  // The bit fields hold more than the calendar allows (month up to 15, hour up to 31, minute up to
  // 63), so such values can be stored. Each row breaks one part, and decoding must answer with the
  // fixed fallback date.
  const std::pair<uint32_t, int> invalid[] = {
      {2023u << 20 | 13u << 16 | 1u << 11, 0},            // month 13
      {2023u << 20 | 6u << 16 | 0u << 11, 0},             // day 0
      {2023u << 20 | 6u << 16 | 1u << 11 | 24u << 6, 0},  // hour 24
      {2023u << 20 | 6u << 16 | 1u << 11 | 60u, 0},       // minute 60
      {packed, 60},                                       // second 60
      {2023u << 20 | 2u << 16 | 30u << 11, 0},            // 30 February
  };
  for (const auto& [value, seconds] : invalid) EXPECT_EQ(DecodePackedDateTime(value, seconds), fallback) << value;
}

TEST(DateTimeValue, FileTimesBecomeLocalTime) {
  const auto now = std::filesystem::file_time_type::clock::now();
  // Both values count days, so the tolerance is two seconds. A result left in UTC would miss by
  // the whole zone offset wherever local time differs from it.
  EXPECT_NEAR(FileTimeToLocalDateTime(now), NowDateTime(), 2.0 / 86400);
}

TEST(FileNames, InvalidCharactersAreReplaced) {
  EXPECT_EQ(ReplaceInvalidFileNameChars("a:b/c", "_"), "a_b_c");
  // One replacement for each character, with no merging of runs: nine invalid characters give nine
  // underscores.
  EXPECT_EQ(ReplaceInvalidFileNameChars("a:/*?><|&\"b", "_"), "a_________b");
  EXPECT_EQ(ReplaceInvalidFileNameChars("x?y", ""), "xy");
  EXPECT_EQ(ReplaceInvalidFileNameChars("plain name.txt", "-"), "plain name.txt");
}

TEST(FileNames, AutomaticNames) {
  const TDateTime t = At(2023, 6, 22, 14, 5, 9);
  TFileNameOptions o;
  o.UseName = true;
  o.UseCaption = true;
  o.AddDate = true;
  o.AddTime = true;
  // With both flags set the name wins and the caption is left out. The date comes before the time,
  // with no separators.
  EXPECT_EQ(ComposeAutoFileName("Caption", "Name", o, t), "Name22Jun23140509");
  o.UseName = false;
  o.AddTime = false;
  EXPECT_EQ(ComposeAutoFileName("Caption", "Name", o, t), "Caption22Jun23");
  o.UseCaption = false;
  o.UseFixedText = true;
  o.SetFixedText("Sample-12345678");  // cut to 11 characters
  o.AddDate = false;
  EXPECT_EQ(ComposeAutoFileName("Caption", "Name", o, t), "Sample-1234");
  o.UseFixedText = false;
  // With every part switched off the result is empty; no default name steps in.
  EXPECT_EQ(ComposeAutoFileName("Caption", "Name", o, t), "");
}

// The free-name rule with a writer that never replaces a file: the names the folder holds are passed over
// (a broken link too), a name another program takes between the look and the write sends the write on to
// the next free one, and any other failure ends the search.
TEST(FileNames, AWriteUnderAFreeNameGoesOnPastANameTakenMeanwhile) {
  using test::ReadBytes;
  using test::WriteBytes;
  // What happens to the folder after a free name was chosen and before the file is written.
  enum class TRival { None, TakesTheFirstName, RemovesTheFolder };
  struct TCase {
    const char* Name;
    bool NumberFirst;
    TRival Rival;
    const char* Written;  // empty: nothing written
    int Writes;
  };
  // The folder holds s_1 and the link s_2. The bare name is therefore free in the first case,
  // while counting starts at s_3 in the others; losing s_3 to the rival leads to s_4 and a second
  // write.
  for (const TCase& c : {TCase{"the bare name is free", false, TRival::None, "s.script.txt", 1},
                         TCase{"a number first", true, TRival::None, "s_3.script.txt", 1},
                         TCase{"taken meanwhile", true, TRival::TakesTheFirstName, "s_4.script.txt", 2},
                         TCase{"another failure", true, TRival::RemovesTheFolder, "", 1}}) {
    SCOPED_TRACE(c.Name);
    const test::TempDir folder;
    WriteBytes(folder / "s_1.script.txt", "the user's");
    // A link without a target: a check that follows links would call this name free.
    std::filesystem::create_symlink(folder / "gone", folder / "s_2.script.txt");
    int writes = 0;
    // The rival acts inside the writer, so the race between look and write happens the same way on
    // every run.
    const auto written =
        WriteUnderFreeName({folder.path(), "s", ".script.txt", c.NumberFirst}, [&](const std::filesystem::path& file) {
          ++writes;
          // Only on the first write; taking each later name as well would keep the search from
          // ever ending.
          if (writes == 1 && c.Rival == TRival::TakesTheFirstName) WriteBytes(file, "another program's");
          if (c.Rival == TRival::RemovesTheFolder) std::filesystem::remove_all(folder.path());
          if (platform::WriteFileAtomically(file, "mine", nullptr, platform::TCommitMode::NoReplace))
            return TNameWrite::Written;
          // errno must be read before any other call can change it. EEXIST alone means the name
          // was taken and sends the search on; the removed folder gives another error and ends it
          // after one write.
          return errno == EEXIST ? TNameWrite::Taken : TNameWrite::Failed;
        });
    EXPECT_EQ(writes, c.Writes);
    if (*c.Written == '\0') {
      EXPECT_TRUE(written.empty()) << written;
      continue;
    }
    EXPECT_EQ(written, folder / c.Written);
    EXPECT_EQ(ReadBytes(written), "mine");
    EXPECT_EQ(ReadBytes(folder / "s_1.script.txt"), "the user's");
    // Writing through the broken link would have created its target.
    EXPECT_FALSE(std::filesystem::exists(folder / "gone"));
    if (c.Rival == TRival::TakesTheFirstName) {
      EXPECT_EQ(ReadBytes(folder / "s_3.script.txt"), "another program's");
    }
  }
}

TEST(Windows1252, ConversionsBothWays) {
  // é and € have a byte of their own in this code page; Ω has none and becomes the replacement
  // character.
  EXPECT_EQ(Utf8ToWin1252("caf\xC3\xA9 \xE2\x82\xAC \xCE\xA9"), "caf\xE9 \x80 ?");
  // 0xFF can't start a UTF-8 sequence and 0xC3 lacks its second byte; each gives one replacement.
  EXPECT_EQ(Utf8ToWin1252("bad \xFF\xC3"), "bad ??");
  EXPECT_EQ(Utf8ToWin1252("\xE2\x82\xAC", '_'), "\x80");
  // The round trip covers the zero byte and the five values the code page leaves unassigned, so
  // these must survive as distinct characters too.
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  EXPECT_EQ(Utf8ToWin1252(Win1252ToUtf8(all)), all);
  EXPECT_EQ(Win1252ToUtf8("\x80\x9F"), "\xE2\x82\xAC\xC5\xB8");
  // This character lies above U+FFFF and needs a surrogate pair in UTF-16.
  EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16("a\xF0\x9F\x98\x80z")), "a\xF0\x9F\x98\x80z");
}

TEST(Windows1252, FixedTextFieldsAreEncodedAndPadded) {
  std::array<char, 8> field;
  // Filled beforehand, so that any byte the padding fails to clear shows up as an x.
  field.fill('x');
  // The literal is in two pieces because a and b are hex digits and would be read as part of the
  // \xA9 escape.
  CopyToFixedText(
      "\xC3\xA9\xCE\xA9"
      "ab",
      field);  // éΩab
  EXPECT_EQ(std::string(field.data(), 8), std::string("\xE9?ab\0\0\0\0", 8));
  // Text that fills the field leaves no room for a terminating zero, so reading back must stop at
  // the field's size.
  CopyToFixedText("0123456789", field);
  EXPECT_EQ(std::string(field.data(), 8), "01234567");
  EXPECT_EQ(FixedTextToUtf8(field), "01234567");
  // Reading ends at the first zero; the z behind it is leftover content and must not appear.
  const char comment[6] = {'\xE9', 't', '\xE9', 0, 'z', 0};
  EXPECT_EQ(FixedTextToUtf8(comment), "\xC3\xA9t\xC3\xA9");
}

TEST(Base64, ShortBlocksAndStrictDecoding) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"\xFF\xFE", "//4="},
  };
  for (const auto& [raw, text] : cases) {
    EXPECT_EQ(EncodeBase64(std::as_bytes(std::span(raw.data(), raw.size()))), text);
    const auto decoded = DecodeBase64(text);
    ASSERT_TRUE(decoded) << text;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(decoded->data()), decoded->size()), raw);
  }
  // In turn: incomplete group, data after padding, a single character that holds only six bits of
  // a byte, a space, and a control character.
  for (const char* bad : {"Zg=", "Zg=a", "Z===", "Zm9v Yg==", "Zm\x01v"}) EXPECT_FALSE(DecodeBase64(bad)) << bad;
}

TEST(Hash, OneAtATime) {
  EXPECT_EQ(OneAtATimeHash("a", 1), 0xca2e9442u);
  const std::string fox = "The quick brown fox jumps over the lazy dog";
  EXPECT_EQ(OneAtATimeHash(fox.data(), fox.size()), 0x519e91f5u);
  // A null pointer gives 0 whatever the length says, without being read.
  EXPECT_EQ(OneAtATimeHash(nullptr, 5), 0u);
}

TEST(MergeGroups, DistinctEnabledNamesInEntryOrder) {
  const std::vector<TMergeInfo> devices = {
      {"A", true}, {"", true}, {"a", true}, {"B", false}, {"C", true}, {"B", true},
  };
  // "a" repeats "A" when case is ignored, and the first spelling stays. The disabled B reserves no
  // place, so B comes after C, where its enabled entry stands.
  EXPECT_EQ(MergeGroupNames(devices), (std::vector<std::string>{"A", "C", "B"}));
  EXPECT_TRUE(MergeGroupNames({}).empty());
}

class ReflectanceTest : public ::testing::Test {
 protected:
  test::TempDir dir;
};

TEST_F(ReflectanceTest, BadLinesAreSkippedNotFatal) {
  const auto file = dir / "white.txt";
  // Entries lie 5 nm apart from 150 nm, so 400 nm is entry (400 - 150) / 5 = 50. Line ends,
  // separators and the decimal comma are mixed on purpose.
  test::WriteBytes(file,
                   "# reference tile\r\n"
                   "400 95.5\r\n"
                   "405,0\t90\n"
                   "410 1-2\n"  // malformed number
                   "100 50\n"   // below the table
                   "2500 80\n"
                   "2505 1\n"  // above the table
                   "only 1 number\n"
                   "415 70\n");
  TReflectanceTable table;
  // A value no file gives, which shows that loading also sets the entries without a line: 100 for
  // white, 0 for dark.
  table.fill(-1);
  ASSERT_TRUE(LoadWhiteStandardFile(file, table));
  EXPECT_FLOAT_EQ(table[50], 95.5f);
  EXPECT_FLOAT_EQ(table[51], 90);
  EXPECT_FLOAT_EQ(table[52], 100);
  EXPECT_FLOAT_EQ(table[53], 70);
  EXPECT_FLOAT_EQ(table[470], 80);
  EXPECT_FLOAT_EQ(table[0], 100);

  ASSERT_TRUE(LoadDarkStandardFile(file, table));
  EXPECT_FLOAT_EQ(table[0], 0);
  EXPECT_FLOAT_EQ(table[50], 95.5f);

  table.fill(-1);
  // A file that can't be read leaves the table as it was, without defaults.
  EXPECT_FALSE(LoadWhiteStandardFile(dir / "missing.txt", table));
  EXPECT_FLOAT_EQ(table[0], -1);
}

TEST_F(ReflectanceTest, TablesSpreadOverPixels) {
  TReflectanceTable table;
  table.fill(100);
  table[1] = 90;    // 155 nm
  table[2] = 80;    // 160 nm
  table[469] = 50;  // 2495 nm
  table[470] = 40;  // 2500 nm
  struct Case {
    double wavelength;
    double white;
    double dark;
  };
  // White results are fractions, dark ones percent. Below 155 nm they are fixed at 1 and 0, even
  // though entry 0 holds 100. At 2600 nm the last slope of -2 per nm runs on: 50 - 2 * 105 = -160,
  // with no clamping.
  const Case cases[] = {
      {152, 1.0, 0},      // the first entry is never interpolated
      {157.5, 0.85, 85},  // mean of 155 and 160 nm
      {155, 0.9, 90},
      {100, 1.0, 0},
      {2600, (2600 - 2495) * (0.4 - 0.5) / 5 + 0.5, (2600 - 2495) * (40.0 - 50) / 5 + 50},  // extrapolated
  };
  for (const Case& c : cases) {
    // Only the constant term is set, so both pixels have the same wavelength.
    const std::array<double, 5> coefficients = {c.wavelength, 0, 0, 0, 0};
    std::vector<double> out(2, -7);
    ApplyWhiteStandardTable(5, coefficients, out, table);  // more pixels than room: limited to the span
    EXPECT_NEAR(out[0], c.white, 1e-9) << c.wavelength;
    EXPECT_NEAR(out[1], c.white, 1e-9) << c.wavelength;
    // The span still holds the white results, so this also shows that values are replaced and not
    // added to.
    ApplyDarkStandardTable(2, coefficients, out, table);
    EXPECT_NEAR(out[0], c.dark, 1e-9) << c.wavelength;
  }
}

}  // namespace
}  // namespace lumetra8
