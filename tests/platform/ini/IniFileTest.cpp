// The INI reader and writer: the Windows profile rules for reading, and writes that keep every
// other line and never leave a half-written file.

#include "ini/IniFile.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

namespace fs = std::filesystem;
using platform::ini::IniFile;

namespace {

// One lookup in one INI text. An expected "" means the key exists with an empty value, which
// differs from nullptr.
struct ReadCase {
  const char* name;
  const char* text;
  const char* section;
  const char* key;
  const char* expected;  // nullptr: not found
};

class IniRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(IniRead, FindsValueByProfileRules) {
  const auto& c = GetParam();
  auto value = IniFile::Parse(c.text).Get(c.section, c.key);
  if (c.expected == nullptr) {
    // The message is evaluated only when the expectation fails, that is when there is a value to
    // dereference.
    EXPECT_FALSE(value.has_value()) << *value;
  } else {
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(*value, c.expected);
  }
}

// In FirstSectionWins the repeated [S] is not merged into [s], so its key b is not found. The last
// argument turns the case name into the test's suffix, so names must be unique and made of letters
// and digits.
INSTANTIATE_TEST_SUITE_P(
    Rules, IniRead,
    ::testing::Values(ReadCase{"CaseInsensitive", "[Logging]\nFORCE=1\n", "logging", "Force", "1"},
                      ReadCase{"FirstKeyWins", "[s]\nk=first\nK=second\n", "s", "k", "first"},
                      ReadCase{"FirstSectionWins", "[s]\na=1\n[S]\nb=2\n", "s", "b", nullptr},
                      ReadCase{"Trimmed", "  [ s ]  \n\t key \t=  some value  \n", "s", "key", "some value"},
                      ReadCase{"DoubleQuotesStripped", "[s]\nk=\" padded \"\n", "s", "k", " padded "},
                      ReadCase{"SingleQuotesStripped", "[s]\nk='x'\n", "s", "k", "x"},
                      ReadCase{"UnmatchedQuoteKept", "[s]\nk=\"x\n", "s", "k", "\"x"},
                      ReadCase{"EqualsInValue", "[s]\nk=a=b\n", "s", "k", "a=b"},
                      ReadCase{"EmptyValue", "[s]\nk=\n", "s", "k", ""},
                      ReadCase{"CommentIgnored", "[s]\n;k=1\nk=2\n", "s", "k", "2"},
                      ReadCase{"KeyBeforeSectionsIgnored", "k=0\n[s]\n", "s", "k", nullptr},
                      ReadCase{"OtherSectionNotSearched", "[a]\nk=1\n[b]\n", "b", "k", nullptr},
                      ReadCase{"CrLf", "[s]\r\nk=v\r\n", "s", "k", "v"},
                      ReadCase{"ByteOrderMark", "\xEF\xBB\xBF[s]\nk=v\n", "s", "k", "v"},
                      ReadCase{"NoFinalLineEnd", "[s]\nk=v", "s", "k", "v"},
                      ReadCase{"MissingSection", "[s]\nk=v\n", "t", "k", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

struct NumberCase {
  const char* value;
  int expected;
};

// By its text: gtest would otherwise dump the case byte by byte, padding that was never written included.
void PrintTo(const NumberCase& c, std::ostream* os) { *os << '"' << c.value << '"'; }

class IniNumber : public ::testing::TestWithParam<NumberCase> {};

TEST_P(IniNumber, ReadsSignAndLeadingDigits) {
  // The default of 77 equals none of the expected numbers, so a wrong fall back to it would show.
  auto file = IniFile::Parse(std::string("[s]\nk=") + GetParam().value + "\n");
  EXPECT_EQ(file.GetInt("s", "k", 77), GetParam().expected);
}

// Reading stops at the first character that does not fit: "1.9" gives 1 and "0x10" gives 0. A
// blank after the sign leaves no digits, so "- 5" gives 0. A key that is present without digits
// also gives 0, not the default, and numbers too large for an int are clamped to its limits.
INSTANTIATE_TEST_SUITE_P(Values, IniNumber,
                         ::testing::Values(NumberCase{"42", 42}, NumberCase{"  42  ", 42}, NumberCase{"-7x", -7},
                                           NumberCase{"+3", 3}, NumberCase{"1.9", 1}, NumberCase{"abc", 0},
                                           NumberCase{"", 0}, NumberCase{"- 5", 0}, NumberCase{"0x10", 0},
                                           NumberCase{"99999999999", INT_MAX}, NumberCase{"-99999999999", INT_MIN}));

// Loading a missing file gives an object without keys, so the defaults apply just as for a missing
// section or key.
TEST(IniFile, MissingFileSectionOrKeyGivesDefault) {
  auto missing = IniFile::Load("/nonexistent/folder/x.ini");
  EXPECT_EQ(missing.GetInt("s", "k", 5), 5);
  EXPECT_EQ(missing.GetString("s", "k", "d"), "d");
  auto file = IniFile::Parse("[s]\nk=1\n");
  EXPECT_EQ(file.GetInt("s", "other", -3), -3);
  EXPECT_EQ(file.GetInt("t", "k", -3), -3);
}

// [a] repeats [A] without regard to case, so it is not listed again and its z does not join the
// keys. Names keep the spelling of their first appearance.
TEST(IniFile, ListsSectionsAndKeysOnce) {
  auto file = IniFile::Parse("[A]\nx=1\nX=2\ny=3\n[b]\n[a]\nz=4\n");
  EXPECT_EQ(file.Sections(), (std::vector<std::string>{"A", "b"}));
  EXPECT_EQ(file.Keys("a"), (std::vector<std::string>{"x", "y"}));
}

// --- Writing ---

TEST(IniFile, SetKeepsOtherLines) {
  // The line of K keeps the key's spelling but loses its spaces and "; note", which belong to the
  // old value. A new key goes after the section's last key, before the blank line, and a new
  // section goes to the end behind a blank line of its own.
  auto file = IniFile::Parse("; head\n[s]\nK = old ; note\nother=1\n\n[t]\nx=2\n");
  ASSERT_TRUE(file.Set("S", "k", "new"));
  ASSERT_TRUE(file.Set("s", "added", "3"));
  ASSERT_TRUE(file.Set("u", "y", "4"));
  EXPECT_EQ(file.Text(), "; head\n[s]\nK=new\nother=1\nadded=3\n\n[t]\nx=2\n\n[u]\ny=4\n");
}

// Each refused text would read back as something else: a line end starts a new line, "=" ends the
// key early, "]" ends the section name and a leading "[" looks like a header. Blank names are
// refused as well, and the text stays as it was.
TEST(IniFile, SetRefusesStructureChangingText) {
  auto file = IniFile::Parse("[s]\nk=v\n");
  EXPECT_FALSE(file.Set("s", "k", "v\n[evil]"));
  EXPECT_FALSE(file.Set("s", "a=b", "v"));
  EXPECT_FALSE(file.Set("s]x", "k", "v"));
  EXPECT_FALSE(file.Set("", "k", "v"));
  EXPECT_FALSE(file.Set("s", " ", "v"));
  EXPECT_FALSE(file.Set("s", "[k", "v"));
  EXPECT_EQ(file.Text(), "[s]\nk=v\n");
}

// The second call of each pair returns false because nothing is left to remove. Removing a section
// takes its keys with it.
TEST(IniFile, RemovesKeysAndSections) {
  auto file = IniFile::Parse("[s]\na=1\nb=2\n[t]\nc=3\n");
  EXPECT_TRUE(file.RemoveKey("S", "A"));
  EXPECT_FALSE(file.RemoveKey("s", "a"));
  EXPECT_TRUE(file.RemoveSection("T"));
  EXPECT_FALSE(file.RemoveSection("t"));
  EXPECT_EQ(file.Text(), "[s]\nb=2\n");
}

class IniFiles : public ::testing::Test {
 protected:
  support::TempFolder m_Folder{"ini-test"};
  // Binary mode keeps CR LF pairs visible to the comparison.
  std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Copied from m_Folder, so it must stay declared after it: members are initialised in the order
  // of declaration.
  const fs::path m_Dir = m_Folder.path();
};

TEST_F(IniFiles, WriteProfileStringCreatesAndUpdates) {
  auto path = m_Dir / "settings.ini";
  ASSERT_TRUE(platform::ini::WriteProfileString(path, "logging", "force", "1"));
  ASSERT_TRUE(platform::ini::WriteProfileString(path, "Logging", "Force", "0"));
  // The second write finds both names regardless of case and changes only the value; the spelling
  // of the first write remains.
  EXPECT_EQ(Read(path), "[logging]\nforce=0\n");
  EXPECT_EQ(platform::ini::ReadProfileInt(path, "LOGGING", "FORCE", 9), 0);
  EXPECT_EQ(platform::ini::ReadProfileString(path, "logging", "missing", "d"), "d");
  // Only the file itself is left: the temporary file was renamed over it.
  EXPECT_EQ(std::distance(fs::directory_iterator(m_Dir), fs::directory_iterator()), 1);
}

TEST_F(IniFiles, KeepsCrLfLineEnds) {
  auto path = m_Dir / "win.ini";
  // The temporary stream is closed at the end of this statement, so the text is on disk before the
  // next write reads it.
  std::ofstream(path, std::ios::binary) << "[s]\r\nk=1\r\n";
  ASSERT_TRUE(platform::ini::WriteProfileString(path, "s", "j", "2"));
  EXPECT_EQ(Read(path), "[s]\r\nk=1\r\nj=2\r\n");
}

TEST_F(IniFiles, UnreadableTargetIsNotReplaced) {
  auto path = m_Dir / "folder.ini";
  // A folder stands at the path. Unlike a missing file, which a write creates, it must make the
  // write fail and keep its content.
  fs::create_directories(path / "inside");
  EXPECT_FALSE(IniFile::TryLoad(path).has_value());
  EXPECT_FALSE(platform::ini::WriteProfileString(path, "s", "k", "v"));
  EXPECT_TRUE(fs::is_directory(path / "inside"));
}

TEST_F(IniFiles, FifoAtThePathNeitherBlocksNorIsReplaced) {
  auto path = m_Dir / "fifo.ini";
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  // Opening a FIFO for reading normally waits for a writer, so the load runs on its own thread and
  // the test can time it.
  auto reading = std::async(std::launch::async, [&] {
    std::error_code error;
    const bool loaded = IniFile::TryLoad(path, &error).has_value();
    return std::pair(loaded, bool(error));
  });
  if (reading.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << "reading the FIFO blocked";
    // Without a waiting reader this open fails at once instead of hanging. With one, opening and
    // closing gives it an end of file, so that get() below can return.
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);  // lets the stuck reader go
    if (fd >= 0) ::close(fd);
  }
  const auto [loaded, failed] = reading.get();
  EXPECT_FALSE(loaded);
  EXPECT_TRUE(failed);
  EXPECT_EQ(platform::ini::ReadProfileString(path, "s", "k", "default"), "default");
  EXPECT_FALSE(platform::ini::WriteProfileString(path, "s", "k", "v"));
  EXPECT_TRUE(fs::is_fifo(path));
}

TEST_F(IniFiles, SaveIntoMissingFolderFailsCleanly) {
  std::error_code error;
  // Save does not create the missing parent folder; it reports the failure through both the result
  // and the error code.
  EXPECT_FALSE(IniFile::Parse("[s]\n").Save(m_Dir / "no" / "such.ini", &error));
  EXPECT_TRUE(error);
}

}  // namespace
