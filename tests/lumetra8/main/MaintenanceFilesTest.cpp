// Housekeeping of the profile and settings folders: which old logs go at start, which files are set
// aside when the XML files are removed on exit. Real files in a temporary folder.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "lumetra8/SharedSource/TempDir.h"
#include "main/MaintenanceFiles.h"

namespace lumetra8::test {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using Clock = std::filesystem::file_time_type::clock;

// The time is set after the content, because writing the file would move its modification time
// back to the present.
void MakeFile(const std::filesystem::path& file, std::filesystem::file_time_type modified) {
  WriteBytes(file, "x");
  std::filesystem::last_write_time(file, modified);
}

TEST(OldLogFiles, TheSettingsFolderLosesEveryLogOlderThanThirtyDays) {
  TempDir dir;
  const auto now = Clock::now();
  MakeFile(dir / "old.log", now - hours(24 * 31));
  MakeFile(dir / "OLDER.LOG", now - hours(24 * 40));
  MakeFile(dir / "young.log", now - hours(24 * 29));
  // Together with its neighbours this pins the limit: 31 days goes, 29 stays, and exactly 30
  // stays, so a log must be strictly older. The same `now` is handed to the call, otherwise the
  // time passing in between would push this file over the edge.
  MakeFile(dir / "exactly.log", now - hours(24 * 30));
  MakeFile(dir / "old.txt", now - hours(24 * 60));
  // A folder whose name ends in ".log" must survive even at 60 days. Its age is set after
  // creation, which stamps it with the current time.
  std::filesystem::create_directory(dir / "folder.log");
  std::filesystem::last_write_time(dir / "folder.log", now - hours(24 * 60));

  // The expected order is by character code, where upper case comes first: "OLDER.LOG" before
  // "old.log".
  EXPECT_EQ(DeleteOldLogFiles(dir.path(), TLogFolderKind::Settings, now),
            (std::vector<std::string>{"OLDER.LOG", "old.log"}));
  for (const char* kept : {"young.log", "exactly.log", "old.txt", "folder.log"})
    EXPECT_TRUE(std::filesystem::exists(dir / kept)) << kept;
}

TEST(OldLogFiles, TheHomeFolderLosesOnlyTheLibrariesLogs) {
  TempDir dir;
  const auto now = Clock::now();
  const auto old = now - hours(24 * 31) - minutes(1);
  // A library's log is recognised by its whole name or by an ending such as "_quorix.log", in any
  // case. So "20261101_quorix.log" goes, while "myquorix.log" lacks the underscore and
  // "_quorix.log2" does not end in ".log".
  for (const char* name : {"quorix.log", "Fibrotor.LOG", "20261101_quorix.log", "20261101_fibrotor.log", "other.log",
                           "myquorix.log", "quorix.log.txt", "_quorix.log2"})
    MakeFile(dir / name, old);
  // The name fits, but 29 days is too young: the name rule does not replace the age rule.
  MakeFile(dir / "1_quorix.log", now - hours(24 * 29));

  EXPECT_EQ(DeleteOldLogFiles(dir.path(), TLogFolderKind::Profile, now),
            (std::vector<std::string>{"20261101_fibrotor.log", "20261101_quorix.log", "Fibrotor.LOG", "quorix.log"}));
  for (const char* kept : {"other.log", "myquorix.log", "quorix.log.txt", "_quorix.log2", "1_quorix.log"})
    EXPECT_TRUE(std::filesystem::exists(dir / kept)) << kept;
}

TEST(OldLogFiles, AMissingFolderDeletesNothing) {
  TempDir dir;
  EXPECT_TRUE(DeleteOldLogFiles(dir / "missing", TLogFolderKind::Settings).empty());
}

TEST(MoveXmlFiles, EveryXmlFileOfAnyCaseGoesIntoTheDatedFolder) {
  TempDir dir;
  // Each file holds its own name as content, so the check after the move can tell that no file
  // took another's place. "xml" has no dot and therefore no extension.
  for (const char* name : {"a.xml", "B.XML", "DeviceList.Xml", "N_DeviceList.Xml", "n.txt", "xml"})
    WriteBytes(dir / name, name);
  std::filesystem::create_directory(dir / "c.xml");

  // The stamp is passed in, which makes the folder's name predictable here; XmlFolderStamp
  // supplies one in the same twelve-digit form.
  const auto target = MoveXMLFiles(dir.path(), "261214093000");
  ASSERT_EQ(target, dir / "oldxmlfiles_261214093000");
  for (const char* moved : {"a.xml", "B.XML", "DeviceList.Xml", "N_DeviceList.Xml"}) {
    EXPECT_FALSE(std::filesystem::exists(dir / moved)) << moved;
    EXPECT_EQ(ReadBytes(target / moved), moved);
  }
  for (const char* kept : {"n.txt", "xml", "c.xml"}) EXPECT_TRUE(std::filesystem::exists(dir / kept)) << kept;
  EXPECT_TRUE(std::filesystem::is_directory(dir / "c.xml"));
}

TEST(MoveXmlFiles, TheStampHasTwelveDigits) {
  const std::string stamp = XmlFolderStamp();
  ASSERT_EQ(stamp.size(), 12u);
  EXPECT_EQ(stamp.find_first_not_of("0123456789"), std::string::npos);
}

}  // namespace
}  // namespace lumetra8::test

#include "main/SmallDialogs.h"

namespace lumetra8::test {
namespace {

TEST(VersionNotes, NewestFirstAndOddNamesLast) {
  // The parts compare as numbers, not text: 8.16.1 precedes 8.2.10 because 16 > 2, and 8.2.10
  // precedes 8.2.9 because 10 > 9. One part that is no number, as in "9.a.1", puts the name behind
  // the proper versions despite its leading 9.
  EXPECT_EQ(VersionNotePageOrder({"8.1.0.version", "notes.version", "8.16.1.version", "8.2.10.VERSION", "9.a.1.version",
                                  "8.2.9.version"}),
            (std::vector<std::string>{"8.16.1.version", "8.2.10.VERSION", "8.2.9.version", "8.1.0.version",
                                      "9.a.1.version", "notes.version"}));
}

TEST(ErrorSuppression, KeysAreWrittenBackExactlyAsTheFileHasThem) {
  TempDir dir;
  const auto file = dir / "Errors.ini";
  // The keys contain spaces, brackets and a minus sign, so only the "=" may separate key from
  // value. The file has two sections, yet one row is expected back: [APP] is not reported.
  WriteBytes(file,
             "; suppressed device errors\n[DEVICE]\nERR_DEVICE_WILL_NOT ACTIVATE (-200)=0\nERR_TIMEOUT "
             "(-21)=1\n[APP]\nLOST=0\n");
  auto rows = ReadErrorSuppression(file);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].Section, "DEVICE");
  ASSERT_EQ(rows[0].Keys.size(), 2u);
  EXPECT_EQ(rows[0].Keys[0], (std::pair<std::string, bool>{"ERR_DEVICE_WILL_NOT ACTIVATE (-200)", false}));
  EXPECT_EQ(rows[0].Keys[1], (std::pair<std::string, bool>{"ERR_TIMEOUT (-21)", true}));
  // Only one value changes. The searches below then show that the comment line, the other key and
  // the unreported LOST=0 all survive the writing.
  rows[0].Keys[0].second = true;
  ASSERT_TRUE(WriteErrorSuppression(file, rows));
  const std::string text = ReadBytes(file);
  EXPECT_NE(text.find("; suppressed device errors"), std::string::npos);
  EXPECT_NE(text.find("ERR_DEVICE_WILL_NOT ACTIVATE (-200)=1"), std::string::npos) << text;
  EXPECT_NE(text.find("ERR_TIMEOUT (-21)=1"), std::string::npos);
  EXPECT_NE(text.find("LOST=0"), std::string::npos);
  EXPECT_TRUE(ReadErrorSuppression(dir / "missing.ini").empty());
}

}  // namespace
}  // namespace lumetra8::test
