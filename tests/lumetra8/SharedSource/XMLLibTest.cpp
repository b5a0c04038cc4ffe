/*
 * Checks how TXMLLib stores settings as XML text: paths, typed values, string lists, encodings,
 * and what happens to files that cannot be read or saved. Tests of values fill a document in
 * memory, through the write methods or LoadBody, and read it back through the matching read
 * methods. Tests of files go through OpenSection, write, call Save, then look at the raw bytes or
 * open the file again with a new object. The decimal separator and the message sink are set
 * through free functions outside any TXMLLib object, so the fixture resets them around the tests.
 * Reads report trouble by returning the caller's default, while LoadFailed, LastError and the
 * result of Save tell why a file was refused.
 */
#include "SharedSource/XMLLib.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <future>

#include "SharedSource/DateTimeValue.h"
#include "SharedSource/NumberText.h"
#include "TempDir.h"
#include "SharedSource/UserMessages.h"
#include "SharedSource/Windows1252.h"
#include "support/FileSizeLimit.h"

namespace lumetra8 {
namespace {

using test::ReadBytes;
using test::TempDir;
using test::WriteBytes;

// OpenSection selects this section, and LoadBody also uses it as the root element of the text it
// builds, so paths in the tests start just below it.
constexpr const char* kSection = "OSP_DEFAULT_APPLICATION_SETTINGS";

// Gives each test its own folder through `dir`, so fixed file names such as broken.xml cannot
// clash between tests.
class XMLLibTest : public ::testing::Test {
 protected:
  // Expected texts such as "0.5" and the float reads depend on the separator, so every test starts
  // from the point whatever the machine's settings are.
  void SetUp() override { SetUserDecimalSeparator('.'); }
  // Undoes what a test may have changed outside its own objects: a comma left behind would change
  // later float reads, and a recording sink would go on collecting messages of later tests.
  void TearDown() override {
    SetUserDecimalSeparator('.');
    SetUserMessageSink(nullptr);
  }
  // Returns the object even when the file was missing or refused. The caller must ask LoadFailed,
  // because reads on a refused file just give the defaults.
  TXMLLib OpenSection(const std::filesystem::path& file) {
    TXMLLib xml;
    xml.Open(file);
    xml.SelectSection(kSection);
    return xml;
  }
  TempDir dir;
};

// Loads a document whose section holds `body`.
void LoadBody(TXMLLib& xml, const std::string& body) {
  // The section is chosen before there is any document, so this also relies on the choice
  // outliving LoadFromString: callers read from the new text without selecting again.
  xml.SelectSection(kSection);
  xml.LoadFromString(std::string("<?xml version=\"1.0\"?><") + kSection + ">" + body + "</" + kSection + ">");
}

// Each case writes under one spelling of a path and reads under another; where the two must not
// meet, the read has to return the default.
TEST_F(XMLLibTest, PathsAreNormalisedLikeTheStoredFilesExpect) {
  struct Case {
    const char* written;
    const char* read;
    bool found;
  };
  // A blank outside quotes acts like a backslash: writing "Two Words" makes Words inside Two,
  // which "Two\Words" then finds. The last two cases show that an element is not found by its bare
  // name from the section, and that an empty path yields the default.
  const Case cases[] = {
      {"Options\\LineWidth", "Options\\LineWidth\\", true},  // one trailing backslash ignored
      {"Options\\LineWidth", "Options\\\\LineWidth", true},  // doubled backslash = single
      {"Options\\LineWidth", "\\Options\\LineWidth", true},  // leading backslash skipped
      {"Program\\LineWidth", "program\\LINEWIDTH", true},    // reading ignores case
      {"Two Words", "Two\\Words", true},                     // a blank splits elements
      {"\"Two Words\"\\X", "\"Two Words\"\\X", true},        // quotes keep them together
      {"A\\B", "B", false},
      {"A\\B", "", false},  // the empty path never reads the section
  };
  for (const Case& c : cases) {
    // A new document for each case, so that a value written by an earlier case cannot satisfy a
    // later read.
    TXMLLib xml;
    xml.SelectSection(kSection);
    xml.WriteString(c.written, "value");
    EXPECT_EQ(xml.ReadString(c.read, "default"), c.found ? "value" : "default") << c.written << " / " << c.read;
  }
}

// Writes through the typed methods and reads back as plain strings, which pins the exact text that
// goes into the file rather than only a value that survives a round trip.
TEST_F(XMLLibTest, TypedValuesHaveTheirFileTextForms) {
  TXMLLib xml;
  xml.SelectSection(kSection);
  xml.WriteBool("B1", true);
  xml.WriteBool("B0", false);
  xml.WriteInteger("I", -42);
  xml.WriteFloat("F1", 0.5);
  xml.WriteFloat("F2", 1.5e-7);
  xml.WriteFloat("F3", 1.0 / 3.0);
  xml.WriteFloat("F4", 123456.0);
  xml.WriteFloat("F5", 1e20);
  xml.WriteFloat("F6", 0.0001);
  // The encoders return an optional, dereferenced here without a check because these literal times
  // and dates are valid. A time without a day is expected as "T08:30:00.000", with no date before
  // the T.
  xml.WriteDateTime("D1", *TryEncodeTime(8, 30, 0, 0));
  xml.WriteDateTime("D2", *TryEncodeDateTime({2023, 6, 22, 14, 5, 9, 7}));
  const unsigned char raw[] = {0x01, 0x02, 0xFF, 0x10};
  xml.WriteBinary("Bin", std::as_bytes(std::span(raw)));
  // Floats carry at most 15 significant digits, so 1/3 ends after fifteen threes, and exponents
  // have a capital E and no plus sign. The binary value is Base64: 01 02 FF gives "AQL/", and the
  // single byte 10 left over gives "EA==".
  const std::pair<const char*, const char*> expected[] = {
      {"B1", "1"},
      {"B0", "0"},
      {"I", "-42"},
      {"F1", "0.5"},
      {"F2", "1.5E-7"},
      {"F3", "0.333333333333333"},
      {"F4", "123456"},
      {"F5", "1E20"},
      {"F6", "0.0001"},
      {"D1", "T08:30:00.000"},
      {"D2", "2023-06-22T14:05:09.007"},
      {"Bin", "AQL/EA=="},
  };
  for (const auto& [path, text] : expected) EXPECT_EQ(xml.ReadString(path, "?"), text) << path;
}

TEST_F(XMLLibTest, FloatsAreWrittenWithAPointOnEveryLocale) {
  // With a comma as the user's separator the file must still hold "0.5", and ReadFloat must still
  // understand it; otherwise a settings file would stop working when moved between locales.
  SetUserDecimalSeparator(',');
  TXMLLib xml;
  xml.SelectSection(kSection);
  xml.WriteFloat("F", 0.5);
  EXPECT_EQ(xml.ReadString("F", ""), "0.5");
  EXPECT_EQ(xml.ReadFloat("F", 9), 0.5);
}

TEST_F(XMLLibTest, FloatReadingFollowsTheUserSeparator) {
  struct Case {
    char separator;
    const char* text;
    double expected;
  };
  // A point is accepted under either separator, but a comma only when it is the user's own: "0,5"
  // gives 0.5 with ',' and the default 9.0 with '.'. Grouped digits such as "1,000.5" are refused,
  // not read as 1000.5.
  const Case cases[] = {
      {'.', "0.5", 0.5},       {',', "0.5", 0.5}, {',', "0,5", 0.5},     {'.', "0,5", 9.0},
      {'.', "1.5E-7", 1.5e-7}, {'.', "abc", 9.0}, {'.', "1,000.5", 9.0},
  };
  for (const Case& c : cases) {
    SetUserDecimalSeparator(c.separator);
    TXMLLib xml;
    LoadBody(xml, std::string("<F>") + c.text + "</F>");
    EXPECT_DOUBLE_EQ(xml.ReadFloat("F", 9.0), c.expected) << c.separator << " " << c.text;
  }
}

TEST_F(XMLLibTest, ReadsReturnTheDefaultForUnreadableText) {
  struct Case {
    const char* text;
    int expectedBool;  // -1: default
    int32_t expectedInt;
  };
  // Booleans are strict: "True" and " 1" give the default, while the integer read accepts the
  // leading blank and yields 1. "$1F" is hexadecimal, 1*16+15 = 31. 2147483648 is one more than an
  // int32_t can hold, so it gives the default -7 instead of wrapping round.
  const Case cases[] = {
      {"1", 1, 1},    {"0", 0, 0},      {"true", 1, -7}, {"false", 0, -7},       {"True", -1, -7}, {" 1", -1, 1},
      {"12", -1, 12}, {"-12", -1, -12}, {"$1F", -1, 31}, {"2147483648", -1, -7}, {"1.5", -1, -7},  {"", -1, -7},
  };
  for (const Case& c : cases) {
    TXMLLib xml;
    LoadBody(xml, std::string("<V>") + c.text + "</V>");
    // Reading with both defaults tells a stored value from a fallback: a real value gives the same
    // answer twice, while unreadable text returns true once and false once.
    const bool b = xml.ReadBool("V", true);
    const bool b2 = xml.ReadBool("V", false);
    if (c.expectedBool < 0) {
      EXPECT_TRUE(b) << c.text;
      EXPECT_FALSE(b2) << c.text;
    } else {
      EXPECT_EQ(b, c.expectedBool == 1) << c.text;
      EXPECT_EQ(b2, c.expectedBool == 1) << c.text;
    }
    EXPECT_EQ(xml.ReadInteger("V", -7), c.expectedInt) << c.text;
  }
}

TEST_F(XMLLibTest, DateTimesWithOnlyADateOrATime) {
  struct Case {
    const char* text;
    DateTimeParts expected;
    bool valid;
  };
  // A time alone falls on 1899-12-30, day zero of TDateTime. Text with a date must name a real
  // day, so 2023-02-29 is refused because 2023 is no leap year, and a time needs its seconds, so
  // "T10:00" is refused too.
  const Case cases[] = {
      {"2023-06-22", {2023, 6, 22, 0, 0, 0, 0}, true},
      {"2023-06-22T14:05:09.123", {2023, 6, 22, 14, 5, 9, 123}, true},
      {"T14:05:09.5", {1899, 12, 30, 14, 5, 9, 5}, true},  // digits after the point are milliseconds
      {"14:05:09", {1899, 12, 30, 14, 5, 9, 0}, true},
      {" 2023-06-22 T 08:30:00 ", {2023, 6, 22, 8, 30, 0, 0}, true},
      {"2023-13-01", {}, false},
      {"2023-02-29", {}, false},
      {"T25:00:00", {}, false},
      {"T10:00", {}, false},
      {"yesterday", {}, false},
  };
  for (const Case& c : cases) {
    TXMLLib xml;
    LoadBody(xml, std::string("<D>") + c.text + "</D>");
    // The default -1000.0 lies far from every valid case in the table, so getting it back can only
    // mean the text was refused.
    const TDateTime value = xml.ReadDateTime("D", -1000.0);
    if (!c.valid) {
      EXPECT_EQ(value, -1000.0) << c.text;
      continue;
    }
    const DateTimeParts p = DecodeDateTime(value);
    // Compares the decoded fields rather than the floating-point value, so a tiny rounding
    // difference in the fraction of a day does not matter.
    EXPECT_EQ(std::tie(p.Year, p.Month, p.Day, p.Hour, p.Minute, p.Second, p.Millisecond),
              std::tie(c.expected.Year, c.expected.Month, c.expected.Day, c.expected.Hour, c.expected.Minute,
                       c.expected.Second, c.expected.Millisecond))
        << c.text;
  }
}

TEST_F(XMLLibTest, BinaryReadsOnlyWhenTheBlockIsLargeEnough) {
  TXMLLib xml;
  xml.SelectSection(kSection);
  const unsigned char raw[] = {'a', 'b', 'c', 'd', 'e'};
  xml.WriteBinary("Block", std::as_bytes(std::span(raw)));
  EXPECT_EQ(xml.ReadString("Block", ""), "YWJjZGU=");

  std::array<std::byte, 3> small{};
  // The stored block may be longer than the buffer: three of the five bytes are copied and the
  // call succeeds.
  EXPECT_TRUE(xml.ReadBinary("Block", small));
  EXPECT_EQ(small[2], std::byte{'c'});

  // Eight bytes are wanted but five are stored, so the read fails. The 0x55 pattern shows that the
  // buffer is left wholly untouched, not partly filled, which lets a caller keep its preset
  // values.
  std::array<std::byte, 8> large;
  large.fill(std::byte{0x55});
  EXPECT_FALSE(xml.ReadBinary("Block", large));
  for (std::byte b : large) EXPECT_EQ(b, std::byte{0x55});

  // Broken Base64 in turn: missing padding, a character outside the alphabet, '=' in the middle,
  // nothing but padding, and more data after the padding.
  for (const char* bad : {"YWJjZGU", "YWJj*GU=", "YW=jZGU=", "====", "YQ==YQ=="}) {
    TXMLLib other;
    LoadBody(other, std::string("<Block>") + bad + "</Block>");
    large.fill(std::byte{0x55});
    // A buffer of one byte rules out size as the cause of failure: several of these texts start
    // with characters that would already decode to a byte, so the whole text has to be checked
    // before anything is copied.
    std::array<std::byte, 1> one{std::byte{0x55}};
    EXPECT_FALSE(other.ReadBinary("Block", one)) << bad;
    EXPECT_EQ(one[0], std::byte{0x55}) << bad;
  }
  TXMLLib padded;
  // Blanks and line breaks around the data are ignored, as in a file whose text was laid out by
  // hand.
  LoadBody(padded, "<Block>  YWJjZGU=\n </Block>");
  EXPECT_TRUE(padded.ReadBinary("Block", small));
}

TEST_F(XMLLibTest, WritingFindsAnElementOfAnyCase) {
  TXMLLib xml;
  LoadBody(xml, "<version>8.0</version><Program><LineWidth>1</LineWidth></Program>");
  // Writing must reuse the existing element and leave its name as it stands, so <version> keeps
  // its small v. A second element differing only in case would make it unclear which one a read
  // returns.
  xml.WriteString("Version", "8.1");
  xml.WriteInteger("PROGRAM\\linewidth", 3);
  EXPECT_EQ(xml.ReadString("Version", ""), "8.1");
  EXPECT_EQ(xml.ReadInteger("Program\\LineWidth", 0), 3);
  const std::string text = xml.SaveToString();
  EXPECT_EQ(text.find("<Version>"), std::string::npos) << text;
  EXPECT_EQ(text.find("<linewidth>"), std::string::npos) << text;
}

TEST_F(XMLLibTest, WritingReplacesTextButKeepsChildElements) {
  TXMLLib xml;
  LoadBody(xml, "<A>old<B>inner</B></A>");
  // Only the text directly inside A is replaced. An element can hold a value and also be a step on
  // the path to others, so clearing all its content would lose A\B.
  xml.WriteString("A", "new");
  EXPECT_EQ(xml.ReadString("A", ""), "new");
  EXPECT_EQ(xml.ReadString("A\\B", ""), "inner");
}

TEST_F(XMLLibTest, EmptyStringReadsBackAsTheDefault) {
  TXMLLib xml;
  xml.SelectSection(kSection);
  // An empty value cannot be told from a missing one when read, so a caller who needs to store
  // "nothing" has to use a default that means the same. Text with blanks at its ends comes back
  // unchanged.
  xml.WriteString("S", "");
  EXPECT_EQ(xml.ReadString("S", "dflt"), "dflt");
  xml.WriteString("S", "  spaced  ");
  EXPECT_EQ(xml.ReadString("S", ""), "  spaced  ");
}

TEST_F(XMLLibTest, StringListsAreReplacedNotAppended) {
  const auto file = dir / "groups.xml";
  // Each round opens the file again and writes the same list. If WriteStrings appended, the file
  // would hold six items after the third save instead of two.
  for (int save = 0; save < 3; ++save) {
    TXMLLib xml = OpenSection(file);
    xml.WriteStrings("MergeGroups\\Group", {"alpha", "beta"});
    ASSERT_TRUE(xml.Save());
  }
  TXMLLib xml = OpenSection(file);
  std::vector<std::string> list{"untouched"};
  EXPECT_EQ(xml.ReadStrings("mergegroups\\group", list), 2);
  EXPECT_EQ(list, (std::vector<std::string>{"alpha", "beta"}));
  // When no element matches, the result is 0 and the caller's list keeps its content, whereas a
  // successful read replaces it: "untouched" is gone above.
  std::vector<std::string> missing{"keep"};
  EXPECT_EQ(xml.ReadStrings("Other\\Group", missing), 0);
  EXPECT_EQ(missing, std::vector<std::string>{"keep"});
}

TEST_F(XMLLibTest, StringListsPiledUpByOlderSavesReadAsOneList) {
  TXMLLib xml;
  // The list a, b stands here twice, and reading drops the repeats, giving two items. The sibling
  // X is not part of the list because its name differs from the last path element.
  LoadBody(xml, "<G><I>a</I><I>b</I><I>a</I><I>b</I><X>x</X></G>");
  std::vector<std::string> list;
  EXPECT_EQ(xml.ReadStrings("G\\I", list), 2);
  EXPECT_EQ(list, (std::vector<std::string>{"a", "b"}));
}

TEST_F(XMLLibTest, LongPiledUpListsKeepTheFirstOfEachItemInOrder) {
  std::string body = "<G>";
  // The second pass runs backwards, from 19999 to 0, so only an order fixed by the first
  // occurrence gives 0, 1, 2 and so on; keeping the last occurrence or sorting as text would not.
  for (int pass = 0; pass < 3; ++pass)
    for (int i = 0; i < 20000; ++i) body += "<I>" + std::to_string(pass == 1 ? 19999 - i : i) + "</I>";
  body += "<I></I><I>A</I><I>a</I></G>";
  TXMLLib xml;
  LoadBody(xml, body);
  std::vector<std::string> list;
  // 20000 different numbers plus three: the empty item counts as an item, and "A" and "a" stay
  // apart because, unlike element names, list items are compared with their case.
  ASSERT_EQ(xml.ReadStrings("G\\I", list), 20003);
  for (int i = 0; i < 20000; ++i) ASSERT_EQ(list[size_t(i)], std::to_string(i));
  EXPECT_EQ(list[20000], "");
  EXPECT_EQ(list[20001], "A");
  EXPECT_EQ(list[20002], "a");
}

TEST_F(XMLLibTest, DeleteValueLooksOnlyDirectlyBelowTheSection) {
  TXMLLib xml;
  LoadBody(xml, "<A><B>inner</B></A><B>outer</B><C>c</C>");
  // Removes the B directly below the section although the path names A\B, and leaves the nested
  // one alone. A caller cannot use this method to delete a nested value.
  xml.DeleteValue("A\\B");
  EXPECT_EQ(xml.ReadString("B", ""), "");
  EXPECT_EQ(xml.ReadString("A\\B", ""), "inner");
  // A leading backslash is skipped and case is ignored here too, so "\c" removes C.
  xml.DeleteValue("\\c");
  EXPECT_EQ(xml.ReadString("C", "gone"), "gone");
}

TEST_F(XMLLibTest, SaveWithoutOpenWritesNothing) {
  TXMLLib xml;
  xml.SelectSection(kSection);
  xml.WriteString("A", "1");
  // Without a file name there is nowhere to write, and Save counts that as success, so its result
  // alone does not prove that a file exists.
  EXPECT_TRUE(xml.Save());
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST_F(XMLLibTest, MissingFileStartsANewDocumentAndSaveCreatesIt) {
  const auto file = dir / "new.xml";
  {
    TXMLLib xml = OpenSection(file);
    // A missing file is no load failure: reads give their defaults, and the file first appears
    // with Save.
    EXPECT_EQ(xml.ReadString("Version", "none"), "none");
    xml.WriteString("Version", "8.1");
    xml.WriteString("Program\\LineWidth", "2");
    ASSERT_TRUE(xml.Save());
  }
  const std::string bytes = ReadBytes(file);
  // rfind with position 0 can only match at the very start, so this is a test for the prefix: the
  // declaration must be the first thing in the file.
  EXPECT_EQ(bytes.rfind("<?xml version=\"1.0\" encoding=\"Windows-1252\" standalone=\"no\"?>\n", 0), 0u) << bytes;
  EXPECT_NE(bytes.find("\n  <Program>\n    <LineWidth>2</LineWidth>\n  </Program>\n"), std::string::npos) << bytes;
  // An independent reader sees the same structure.
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(bytes.c_str()));
  EXPECT_STREQ(doc.child(kSection).child("Program").child_value("LineWidth"), "2");
  // No temporary file stays behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST_F(XMLLibTest, SectionIsChosenIgnoringCaseAndCreatedWhenMissing) {
  TXMLLib xml;
  xml.LoadFromString("<Root><A>1</A></Root>");
  xml.SelectSection("ROOT");
  EXPECT_EQ(xml.ReadString("A", ""), "1");
  // A document has a single root, so a section that is neither the root nor present yet is created
  // inside the root, here as the last child of <Root>.
  xml.SelectSection("Second");
  xml.WriteString("B", "2");
  EXPECT_NE(xml.SaveToString().find("<Root>\n  <A>1</A>\n  <Second>"), std::string::npos) << xml.SaveToString();
}

TEST_F(XMLLibTest, SectionCreatedBelowAnotherRootIsFoundAfterReopening) {
  const auto file = dir / "two.xml";
  {
    TXMLLib xml = OpenSection(file);
    xml.WriteString("A", "1");
    xml.SelectSection("Extra");
    xml.WriteString("B", "2");
    ASSERT_TRUE(xml.Save());
  }
  // Opens and saves twice, since a section looked for only at the root would be created anew on
  // each opening. The second round reads what the first one saved.
  for (int round = 0; round < 2; ++round) {
    TXMLLib xml;
    xml.Open(file);
    xml.SelectSection("Extra");
    EXPECT_EQ(xml.ReadString("B", ""), "2");
    ASSERT_TRUE(xml.Save());
  }
  const std::string bytes = ReadBytes(file);
  EXPECT_EQ(bytes.find("<Extra>"), bytes.rfind("<Extra>")) << "section duplicated: " << bytes;
}

TEST_F(XMLLibTest, RoundTripKeepsCharactersOfWindows1252AndBeyond) {
  const auto file = dir / "text.xml";
  // Strings are UTF-8 in memory and Windows-1252 in the file: é becomes the byte E9 and € the byte
  // 80. The omega has no place in that code page, so it is written as the character reference
  // &#937; and must come back as the same letter.
  const std::string text = "caf\xC3\xA9 \xE2\x82\xAC 5 \xCE\xA9 <&> \"q\"";  // café € 5 Ω <&> "q"
  {
    TXMLLib xml = OpenSection(file);
    xml.WriteString("Comment", text);
    ASSERT_TRUE(xml.Save());
  }
  const std::string bytes = ReadBytes(file);
  EXPECT_NE(bytes.find("caf\xE9 \x80 5 &#937; &lt;&amp;&gt;"), std::string::npos) << bytes;
  TXMLLib xml = OpenSection(file);
  EXPECT_EQ(xml.ReadString("Comment", ""), text);
}

TEST_F(XMLLibTest, Utf8FileIsNeverReadAsWindows1252) {
  const auto file = dir / "utf8.xml";
  WriteBytes(file, std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<") + kSection +
                       "><Name>caf\xC3\xA9 \xE2\x82\xAC</Name></" + kSection + ">");
  TXMLLib xml = OpenSection(file);
  EXPECT_FALSE(xml.LoadFailed());
  EXPECT_EQ(xml.ReadString("Name", ""), "caf\xC3\xA9 \xE2\x82\xAC");
  // Saving changes the encoding of the file to Windows-1252, and the declaration has to change
  // with it; reopening checks that bytes and declaration agree.
  ASSERT_TRUE(xml.Save());
  EXPECT_NE(ReadBytes(file).find("<Name>caf\xE9 \x80</Name>"), std::string::npos);
  TXMLLib again = OpenSection(file);
  EXPECT_EQ(again.ReadString("Name", ""), "caf\xC3\xA9 \xE2\x82\xAC");
}

// A file that says UTF-8 (or nothing) but holds Windows-1252 bytes, as older saves wrote it: its
// characters are read as written and survive a save, never becoming replacement characters.
TEST_F(XMLLibTest, Windows1252BytesInAUtf8FileAreKept) {
  for (const std::string declaration : {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>", "<?xml version=\"1.0\"?>", ""}) {
    SCOPED_TRACE(declaration);
    const auto file = dir / "mixed.xml";
    WriteBytes(file, declaration + "<" + kSection + "><Name>caf\xE9 \x80</Name></" + kSection + ">");
    TXMLLib xml = OpenSection(file);
    EXPECT_FALSE(xml.LoadFailed());
    EXPECT_EQ(xml.ReadString("Name", ""), "caf\xC3\xA9 \xE2\x82\xAC");
    ASSERT_TRUE(xml.Save());
    const std::string saved = ReadBytes(file);
    EXPECT_NE(saved.find("<Name>caf\xE9 \x80</Name>"), std::string::npos) << saved;
    EXPECT_EQ(saved.find("&#65533;"), std::string::npos) << saved;
  }
  // A replacement character that is really in the text is valid UTF-8, so its presence does not
  // mark a file as damaged. A final E9 announces two more bytes that never come, which makes the
  // text invalid.
  EXPECT_TRUE(IsValidUtf8("caf\xC3\xA9 \xEF\xBF\xBD"));
  EXPECT_FALSE(IsValidUtf8("caf\xE9"));
}

// A settings file larger than any the program writes is not read; checked before its readers, it is
// moved aside at once and the text says where, why, and that the defaults are used.
TEST_F(XMLLibTest, OversizedOrDamagedFilesAreSetAsideBeforeAnyoneReadsThem) {
  const auto big = dir / "big.xml";
  // The XML is well formed and its comment alone is as long as the limit, so the tags push the
  // file over it and size is the only ground for refusal.
  WriteBytes(big, std::string("<") + kSection + "><A>1</A><!--" + std::string(kMaxSettingsFileBytes, 'x') + "--></" +
                      kSection + ">");
  TXMLLib xml = OpenSection(big);
  EXPECT_TRUE(xml.LoadFailed());
  EXPECT_EQ(xml.ReadString("A", "dflt"), "dflt");
  EXPECT_NE(xml.LastError().find("larger than 8 MB"), std::string::npos) << xml.LastError();

  const std::string said = SetAsideUnreadableSettingsFile(big);
  EXPECT_EQ(said, "The settings file " + big.string() +
                      " could not be read (larger than 8 MB, more than any settings "
                      "file holds). It was kept as " +
                      big.string() + ".bad; the defaults are used.");
  EXPECT_FALSE(std::filesystem::exists(big));
  EXPECT_TRUE(std::filesystem::exists(dir / "big.xml.bad"));

  const auto broken = dir / "broken.xml";
  // Crossed tags make this file unparsable at a small size; it is moved aside by the same call as
  // the large one, with its bytes unchanged.
  WriteBytes(broken, "<A><B></A>");
  const std::string brokenSaid = SetAsideUnreadableSettingsFile(broken);
  EXPECT_NE(brokenSaid.find("It was kept as " + broken.string() + ".bad"), std::string::npos) << brokenSaid;
  EXPECT_EQ(ReadBytes(dir / "broken.xml.bad"), "<A><B></A>");
  // Readable and missing files stay where they are, without a word.
  const auto good = dir / "good.xml";
  WriteBytes(good, std::string("<") + kSection + "><A>1</A></" + kSection + ">");
  // An empty result means there is nothing to tell the user, so callers can show any other text as
  // it is.
  EXPECT_EQ(SetAsideUnreadableSettingsFile(good), "");
  EXPECT_EQ(SetAsideUnreadableSettingsFile(dir / "missing.xml"), "");
  EXPECT_TRUE(std::filesystem::exists(good));
}

TEST_F(XMLLibTest, DeclaredEncodingsAreHonoured) {
  struct Case {
    std::string bytes;
    const char* expected;
  };
  const std::string body = std::string("<") + kSection + "><N>\xE9\x80</N></" + kSection + ">";
  // The bytes E9 80 are é€ in Windows-1252, with the name accepted in any case and in either kind
  // of quotes. The third file starts with a UTF-8 byte order mark and names no encoding, so C3 A9
  // is read as one é.
  const Case cases[] = {
      {"<?xml version=\"1.0\" encoding=\"Windows-1252\"?>" + body, "\xC3\xA9\xE2\x82\xAC"},
      {"<?xml version='1.0' encoding='windows-1252' standalone='no'?>" + body, "\xC3\xA9\xE2\x82\xAC"},
      {"\xEF\xBB\xBF<?xml version=\"1.0\"?><" + std::string(kSection) + "><N>\xC3\xA9</N></" + kSection + ">",
       "\xC3\xA9"},
  };
  for (const Case& c : cases) {
    const auto file = dir / "enc.xml";
    WriteBytes(file, c.bytes);
    TXMLLib xml = OpenSection(file);
    EXPECT_EQ(xml.ReadString("N", ""), c.expected);
  }
}

TEST_F(XMLLibTest, UnparsableFileIsMovedAsideNotOverwritten) {
  auto sink = std::make_shared<TRecordingMessageSink>();
  SetUserMessageSink(sink);
  const auto file = dir / "broken.xml";
  const std::string broken = std::string("<") + kSection + "><A>1</A><B>unclosed</" + kSection + ">";
  WriteBytes(file, broken);

  TXMLLib xml = OpenSection(file);
  EXPECT_TRUE(xml.LoadFailed());
  EXPECT_EQ(xml.ReadString("A", "dflt"), "dflt");
  // After a failed load the object still works as an empty document. The broken file is kept under
  // another name before the new one takes its place, so the user's data is not lost by the save.
  xml.WriteString("Version", "8.1");
  ASSERT_TRUE(xml.Save());

  const auto aside = dir / "broken.xml.bad";
  EXPECT_EQ(xml.MovedAsidePath(), aside);
  EXPECT_EQ(ReadBytes(aside), broken);
  EXPECT_EQ(OpenSection(file).ReadString("Version", ""), "8.1");
  // The user is told once, in a message that names the kept file.
  ASSERT_EQ(sink->UserMessages().size(), 1u);
  EXPECT_NE(sink->UserMessages()[0].find("broken.xml.bad"), std::string::npos);

  // A second broken file does not replace the first one kept aside.
  WriteBytes(file, "<<<");
  TXMLLib second = OpenSection(file);
  second.WriteString("X", "1");
  ASSERT_TRUE(second.Save());
  EXPECT_EQ(ReadBytes(aside), broken);
  EXPECT_EQ(ReadBytes(dir / "broken.xml.bad.1"), "<<<");
}

TEST_F(XMLLibTest, UnreadableEncodingCountsAsUnparsable) {
  const auto file = dir / "jis.xml";
  // The markup itself is fine; only the encoding is unsupported. Guessing at it could garble text
  // that the next save would then make permanent, so the load fails and the error names the
  // encoding in small letters.
  WriteBytes(file, "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><R/>");
  TXMLLib xml = OpenSection(file);
  EXPECT_TRUE(xml.LoadFailed());
  EXPECT_NE(xml.LastError().find("shift_jis"), std::string::npos);
}

TEST_F(XMLLibTest, EmptyFileIsAnEmptyDocument) {
  const auto file = dir / "empty.xml";
  // Zero bytes hold nothing worth keeping, so this is treated like a missing file: no failure and
  // no .bad copy.
  WriteBytes(file, "");
  TXMLLib xml = OpenSection(file);
  EXPECT_FALSE(xml.LoadFailed());
  xml.WriteString("A", "1");
  ASSERT_TRUE(xml.Save());
  EXPECT_FALSE(std::filesystem::exists(dir / "empty.xml.bad"));
  EXPECT_EQ(OpenSection(file).ReadString("A", ""), "1");
}

TEST_F(XMLLibTest, FailedSaveLeavesTheOldFile) {
  const auto file = dir / "s.xml";
  {
    TXMLLib xml = OpenSection(file);
    xml.WriteString("A", "old");
    ASSERT_TRUE(xml.Save());
  }
  const std::string before = ReadBytes(file);
  TXMLLib xml = OpenSection(file);
  // 64 KB of text cannot fit under the 4096-byte limit set below, so writing breaks off partway,
  // much as on a full disk.
  xml.WriteString("A", std::string(64 * 1024, 'n'));
  bool saved = true;
  {
    // The limit lives in its own block, so it ends before the checks that follow. Save has to
    // report the failure and leave the old file byte for byte as it was.
    support::FileSizeLimit full(4096);
    saved = xml.Save();
  }
  EXPECT_FALSE(saved);
  EXPECT_FALSE(xml.LastError().empty());
  EXPECT_EQ(ReadBytes(file), before);
  // Nothing but the old file is left in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);
}

TEST_F(XMLLibTest, SomethingElseAtTheSettingsPathIsNeverMovedOrReplaced) {
  auto sink = std::make_shared<TRecordingMessageSink>();
  SetUserMessageSink(sink);
  const auto folder = dir / "folder.xml";
  std::filesystem::create_directories(folder / "inside");
  const auto fifo = dir / "fifo.xml";
  // A FIFO exists as a path but has no content to load, and a plain open for reading blocks until
  // someone opens it for writing.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const auto& path : {folder, fifo}) {
    SCOPED_TRACE(path);
    // Opening the FIFO must not wait for a writer; a stuck open is released by one, and fails.
    auto opening = std::async(std::launch::async, [&] { return OpenSection(path); });
    if (opening.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      ADD_FAILURE() << "opening blocked";
      // A nonblocking open for writing succeeds once a reader is waiting and lets that reader go
      // on; without it, get() below would hang the whole test run. If no reader waits, it fails at
      // once instead of blocking.
      const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
    }
    TXMLLib xml = opening.get();
    EXPECT_TRUE(xml.LoadFailed());
    xml.WriteString("A", "1");
    // Unlike a broken regular file, a folder or FIFO is not renamed to .bad, so the path stays
    // occupied and the save must fail, with an error naming it.
    EXPECT_FALSE(xml.Save());
    EXPECT_NE(xml.LastError().find(path.filename().string()), std::string::npos) << xml.LastError();
  }
  EXPECT_TRUE(std::filesystem::is_directory(folder / "inside"));
  EXPECT_TRUE(std::filesystem::is_fifo(fifo));
  EXPECT_FALSE(std::filesystem::exists(dir / "folder.xml.bad"));
  EXPECT_FALSE(std::filesystem::exists(dir / "fifo.xml.bad"));
  EXPECT_TRUE(sink->UserMessages().empty());
}

TEST_F(XMLLibTest, DeeplyNestedFileIsRefusedAndKept) {
  // 40,000 nested elements: far deeper than any settings or experiment file, and deep enough to
  // exhaust the stack of a recursive walk.
  const auto file = dir / "deep.xml";
  // The tags are all balanced, so depth is the only reason to refuse this text.
  std::string deep = std::string("<") + kSection + ">";
  for (int i = 0; i < 40000; ++i) deep += "<a>";
  for (int i = 0; i < 40000; ++i) deep += "</a>";
  deep += std::string("</") + kSection + ">";
  WriteBytes(file, deep);

  TXMLLib xml = OpenSection(file);
  EXPECT_TRUE(xml.LoadFailed());
  EXPECT_NE(xml.LastError().find("nested"), std::string::npos) << xml.LastError();
  xml.WriteString("A", "1");
  ASSERT_TRUE(xml.Save());
  EXPECT_EQ(ReadBytes(dir / "deep.xml.bad"), deep);
  EXPECT_EQ(OpenSection(file).ReadString("A", ""), "1");

  // The depth limit has to hold for text from memory as well, not only for files.
  TXMLLib text;
  text.SelectSection(kSection);
  text.LoadFromString(deep);
  EXPECT_TRUE(text.LoadFailed());
}

TEST_F(XMLLibTest, NestingAsDeepAsAllowedSavesAndReadsBack) {
  const auto file = dir / "nested.xml";
  std::string path;
  // Builds "Level\Level\..." with 200 parts and a backslash before each but the first. With the
  // section around them that makes 201 nested elements, which must still load after being saved.
  for (int i = 0; i < 200; ++i) path += (i ? "\\" : "") + std::string("Level");
  {
    TXMLLib xml = OpenSection(file);
    xml.WriteString(path, "x");
    ASSERT_TRUE(xml.Save());
  }
  TXMLLib again = OpenSection(file);
  ASSERT_FALSE(again.LoadFailed()) << again.LastError();
  EXPECT_EQ(again.ReadString(path, ""), "x");
}

TEST_F(XMLLibTest, SaveIntoAMissingFolderFails) {
  TXMLLib xml = OpenSection(dir / "missing" / "s.xml");
  xml.WriteString("A", "1");
  EXPECT_FALSE(xml.Save());
  // The folder is not created on the way. The error must contain "missing", the name of the absent
  // folder, so the user can see which path failed.
  EXPECT_NE(xml.LastError().find("missing"), std::string::npos) << xml.LastError();
}

TEST_F(XMLLibTest, WritesWithoutASectionAreIgnored) {
  TXMLLib xml;
  // Unparsable text and no section together: the write is dropped and the read gives its default.
  // Selecting a section afterwards is enough to make the same object usable.
  xml.LoadFromString("<<<not xml");
  xml.WriteString("A", "1");  // no section chosen: nothing to write into, and no failure
  EXPECT_EQ(xml.ReadString("A", "d"), "d");
  xml.SelectSection(kSection);
  xml.WriteString("A", "1");
  EXPECT_EQ(xml.ReadString("A", "d"), "1");
}

TEST_F(XMLLibTest, ReloadSeesChangesOnDisk) {
  const auto file = dir / "r.xml";
  TXMLLib first = OpenSection(file);
  first.WriteString("A", "1");
  ASSERT_TRUE(first.Save());
  TXMLLib second = OpenSection(file);
  second.WriteString("A", "2");
  ASSERT_TRUE(second.Save());
  // Each object works on its own copy in memory, so the save made by the other one stays unseen
  // until Reload, which replaces the copy and keeps the file and the section chosen.
  EXPECT_EQ(first.ReadString("A", ""), "1");
  first.Reload();
  EXPECT_EQ(first.ReadString("A", ""), "2");
}

TEST_F(XMLLibTest, NumberedElementsKeepTheirNamesInTheFile) {
  const auto file = dir / "steps.xml";
  // XML names may not begin with a digit, yet such files must load with <1> found under the path
  // element "1". The comment holds something that looks like a numbered tag and must be left
  // exactly as it is.
  WriteBytes(file, std::string("<?xml version=\"1.0\" encoding=\"Windows-1252\"?>\n<") + kSection +
                       "><Options><MeasurementDelays><Steps><1><delay>100</delay></1><!-- <2> -->"
                       "</Steps></MeasurementDelays></Options></" +
                       kSection + ">");
  {
    TXMLLib xml = OpenSection(file);
    ASSERT_FALSE(xml.LoadFailed()) << xml.LastError();
    EXPECT_EQ(xml.ReadInteger("Options\\MeasurementDelays\\Steps\\1\\delay", 0), 100);
    xml.WriteFloat("Options\\MeasurementDelays\\Steps\\2\\integrationtime", 50.0);
    ASSERT_TRUE(xml.Save());
  }
  const std::string bytes = ReadBytes(file);
  EXPECT_NE(bytes.find("<2>\n"), std::string::npos) << bytes;
  EXPECT_NE(bytes.find("<1>\n"), std::string::npos) << bytes;
  EXPECT_NE(bytes.find("<!-- <2> -->"), std::string::npos) << bytes;
  // In UTF-8 the byte EE begins the characters U+E000 to U+EFFF, which are private-use characters;
  // none may reach the file in place of a numbered name.
  EXPECT_EQ(bytes.find("\xEE"), std::string::npos) << bytes;
  TXMLLib xml = OpenSection(file);
  EXPECT_EQ(xml.ReadFloat("Options\\MeasurementDelays\\Steps\\2\\integrationtime", 0), 50.0);
}

TEST_F(XMLLibTest, PathElementsCannotBreakTheMarkup) {
  const auto file = dir / "names.xml";
  {
    TXMLLib xml = OpenSection(file);
    // Each character that has no place in a name becomes an underscore: a<b>&c=d/e turns into
    // a_b__c_d_e, with two in a row for > and &. Reads have to change the path in the same way, or
    // the value could not be found again.
    xml.WriteString("Devices\\a<b>&c=d/e", "1");
    // A hyphen is allowed inside an XML name but not as its first character, so this checks the
    // start of a name separately.
    xml.WriteString("Devices\\-x", "2");
    ASSERT_TRUE(xml.Save());
  }
  TXMLLib xml = OpenSection(file);
  ASSERT_FALSE(xml.LoadFailed()) << xml.LastError();
  EXPECT_EQ(xml.ReadString("Devices\\a<b>&c=d/e", ""), "1");
  EXPECT_EQ(xml.ReadString("Devices\\-x", ""), "2");
  EXPECT_NE(ReadBytes(file).find("<a_b__c_d_e>1</a_b__c_d_e>"), std::string::npos) << ReadBytes(file);
}

TEST_F(XMLLibTest, ControlCharactersAndLineBreaksSurviveASave) {
  const auto file = dir / "ctl.xml";
  // XML 1.0 does not allow the character 01 even as a numeric reference, so a strict parser would
  // refuse a file holding it. The value must still come back whole, and the load must not count as
  // failed.
  const std::string text = "a\tb\nc\x01";
  {
    TXMLLib xml = OpenSection(file);
    xml.WriteString("T", text);
    ASSERT_TRUE(xml.Save());
  }
  TXMLLib xml = OpenSection(file);
  EXPECT_FALSE(xml.LoadFailed());
  EXPECT_EQ(xml.ReadString("T", ""), text);
}

}  // namespace
}  // namespace lumetra8
