// The sensor database against real SQLite files.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cstdlib>

#include "lumetra8/SharedSource/TempDir.h"
#include "devices/SensorDb.h"
#include "SharedSource/UserMessages.h"

namespace lumetra8 {
namespace {

using test::TempDir;

// Runs SQL on the file through a connection of its own, as another program would.
void ExecSql(const std::filesystem::path& file, const std::string& sql) {
  sqlite3* db = nullptr;
  // ASSERT_EQ leaves only this helper, not the calling test: if the file does not open, the test
  // goes on and its later checks fail instead.
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
  // SQLite sets the error text only on failure, so a null pointer must be replaced before it is
  // streamed.
  EXPECT_EQ(rc, SQLITE_OK) << (error ? error : "");
  sqlite3_free(error);
  sqlite3_close(db);
}

// Returns the first column of the first row, or -1 when the statement cannot be prepared or gives
// no row. A missing table therefore shows up as -1 and is not mistaken for a count of 0.
int64_t QueryInt(const std::filesystem::path& file, const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  sqlite3_stmt* stmt = nullptr;
  int64_t value = -1;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
    value = sqlite3_column_int64(stmt, 0);
  // The statement goes first: sqlite3_close refuses with SQLITE_BUSY while one is still open, and
  // the connection would stay on the file.
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return value;
}

// gtest builds a new fixture for each test, so each starts in a folder of its own. File() must
// name the database that TSensorInformation opens in Folder(), because the tests edit and count
// rows there behind its back.
class SensorDbTest : public ::testing::Test {
 protected:
  std::filesystem::path File() const { return m_Dir.path() / "DeviceInfo.db"; }
  std::string Folder() const { return m_Dir.path().string(); }
  TempDir m_Dir;
};

TEST_F(SensorDbTest, FreshFileAnswersItsSeedAtOnce) {
  TSensorInformation sensors(Folder());
  ASSERT_TRUE(sensors.Connected());
  ASSERT_TRUE(sensors.TablePresent());
  struct Case {
    int32_t id;
    float minInt, maxInt;
    bool dynamicDark, preScan;
    int32_t sensitivity;
    float minTec;
    bool libsControl, libsFollowLaser, libsFollowPrescan;
  };
  // Expected answers straight after the file is created. The entry for 31 repeats that for 0,
  // since an id without a row is answered from row 0.
  const Case cases[] = {
      {0, 2, 600000, false, false, -1, -5, false, false, false},
      {3, 1.05f, 60000, true, false, -1, 5, true, true, false},
      {4, 0.01f, 60000, false, false, 0, -5, true, true, false},
      {5, 2, 60000, true, true, -1, 5, true, true, true},
      {17, 2, 60000, false, false, 0, -5, true, true, false},
      {19, 2, 60000, false, false, -1, -5, false, false, false},
      {31, 2, 600000, false, false, -1, -5, false, false, false},  // no row: row 0
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_FLOAT_EQ(sensors.GetLowestIntegrationTime(c.id), c.minInt);
    EXPECT_FLOAT_EQ(sensors.GetHighestIntegrationTime(c.id), c.maxInt);
    // The second member stays false throughout the seed cases; the test of the older table covers
    // a row where both are true.
    EXPECT_EQ(sensors.GetDynamicDark(c.id), (TDynamicDarkInfo{c.dynamicDark, false}));
    EXPECT_EQ(sensors.HasPreScan(c.id), c.preScan);
    EXPECT_EQ(sensors.GetSensitivityControl(c.id), c.sensitivity);
    EXPECT_FLOAT_EQ(sensors.GetMinTecSetpoint(c.id), c.minTec);
    EXPECT_EQ(sensors.LibsControlsLaser(c.id), c.libsControl);
    EXPECT_EQ(sensors.LibsFollowsLaser(c.id), c.libsFollowLaser);
    EXPECT_EQ(sensors.LibsFollowsPrescan(c.id), c.libsFollowPrescan);
  }
  EXPECT_EQ(sensors.GetSensorName(0), "Unknown");
  EXPECT_EQ(sensors.GetSensorName(31), "Unknown");
  // The seeded name itself is not pinned, only that there is a real one.
  EXPECT_NE(sensors.GetSensorName(3), "Unknown");
  EXPECT_FALSE(sensors.GetSensorName(3).empty());
  // Counted after id 31 was asked for, so this also shows that looking up a missing id adds no
  // row.
  EXPECT_EQ(QueryInt(File(), "SELECT count(*) FROM Sensors"), 31);

  // A second opening changes no row.
  ExecSql(File(), "UPDATE Sensors SET MaxInt = 1234 WHERE SensorID = 3");
  TSensorInformation again(Folder());
  // The seed holds 60000 here. Getting 1234 means that the second opening neither seeded again nor
  // overwrote an edited row.
  EXPECT_FLOAT_EQ(again.GetHighestIntegrationTime(3), 1234.0f);
  EXPECT_EQ(QueryInt(File(), "SELECT count(*) FROM Sensors"), 31);

  // Left for readers outside the program (the build's independent check counts its rows).
  if (const char* keep = std::getenv("SENSOR_DB_KEEP")) {
    // A file left by an earlier run would be opened as it is, with its old rows; removing it makes
    // the kept copy a newly seeded one. Removing a file that does not exist is no error.
    std::filesystem::remove(std::filesystem::path(keep) / "DeviceInfo.db");
    TSensorInformation kept(keep);
    EXPECT_TRUE(kept.TablePresent());
  }
}

// The table here lacks MinTECSetpoint and the Libs columns, and has one row, id 7, and no row 0.
// Opening it must extend the table without touching the stored values.
TEST_F(SensorDbTest, OlderTableGetsTheMissingColumnsButNoRows) {
  ExecSql(File(),
          "CREATE TABLE Sensors (Deleted INTEGER, SensorID INTEGER, SensorName TEXT, MinInt REAL, MaxInt REAL,"
          " DynamicDark INTEGER, FixedDynDark INTEGER, HasPreScanFunctionality INTEGER DEFAULT 1,"
          " HasSensitivityControl INTEGER);"
          "INSERT INTO Sensors (SensorID, SensorName, MinInt, MaxInt, DynamicDark, FixedDynDark)"
          " VALUES (7, 'Seven', 3.5, 5000, 1, 1);");
  TSensorInformation sensors(Folder());
  ASSERT_TRUE(sensors.TablePresent());
  // The row was written before this column existed, yet it must read as the not-available value
  // -5, not as 0.
  EXPECT_FLOAT_EQ(sensors.GetMinTecSetpoint(7), -5.0f);
  EXPECT_FALSE(sensors.LibsControlsLaser(7));
  EXPECT_FALSE(sensors.LibsFollowsPrescan(7));
  EXPECT_EQ(sensors.GetSensorName(7), "Seven");
  EXPECT_FLOAT_EQ(sensors.GetLowestIntegrationTime(7), 3.5f);
  EXPECT_FLOAT_EQ(sensors.GetHighestIntegrationTime(7), 5000.0f);
  EXPECT_EQ(sensors.GetDynamicDark(7), (TDynamicDarkInfo{true, true}));
  // Seeding belongs to a newly created table only: one row before opening, one row after.
  EXPECT_EQ(QueryInt(File(), "SELECT count(*) FROM Sensors"), 1);
  EXPECT_EQ(QueryInt(File(), "SELECT count(*) FROM pragma_table_info('Sensors') WHERE name = 'MinTECSetpoint'"), 1);
  EXPECT_EQ(QueryInt(File(), "SELECT count(*) FROM pragma_table_info('Sensors') WHERE name LIKE 'Libs%'"), 3);
  // No row 0 in this file: an id without a row gets the not-available answers.
  EXPECT_EQ(sensors.GetSensorName(8), "Unknown");
  EXPECT_FLOAT_EQ(sensors.GetHighestIntegrationTime(8), 600000.0f);
}

TEST_F(SensorDbTest, NullReadsAsNotAvailableAndMissingRowsReadRowZero) {
  { TSensorInformation create(Folder()); }
  ExecSql(File(),
          "UPDATE Sensors SET SensorName = 'Zero', MaxInt = 777 WHERE SensorID = 0;"
          "UPDATE Sensors SET SensorName = NULL, MaxInt = NULL, MinTECSetpoint = NULL,"
          " HasSensitivityControl = NULL WHERE SensorID = 3;");
  // Opened after the edits, so no answer can come from values read earlier.
  TSensorInformation sensors(Folder());
  EXPECT_EQ(sensors.GetSensorName(3), "Unknown");
  // Row 3 exists, so its NULL is answered with the fixed 600000 and not with the 777 of row 0.
  // Only a missing row falls back to row 0, as id 99 does below.
  EXPECT_FLOAT_EQ(sensors.GetHighestIntegrationTime(3), 600000.0f);
  EXPECT_FLOAT_EQ(sensors.GetMinTecSetpoint(3), -5.0f);
  EXPECT_EQ(sensors.GetSensitivityControl(3), -1);
  EXPECT_EQ(sensors.GetSensorName(99), "Zero");
  EXPECT_FLOAT_EQ(sensors.GetHighestIntegrationTime(99), 777.0f);
  // Id 99 has just been answered twice, yet it does not exist: an answer is no proof of a row.
  EXPECT_FALSE(sensors.SensorExists(99));
  sensors.AddSensor(99);
  EXPECT_TRUE(sensors.SensorExists(99));
  // With a row of its own, id 99 no longer borrows the name "Zero" from row 0.
  EXPECT_EQ(sensors.GetSensorName(99), "Unknown");
  EXPECT_TRUE(sensors.HasPreScan(99));  // the column's default
}

TEST_F(SensorDbTest, CachedAnswersFollowTheirOwnRowsOnly) {
  TSensorInformation sensors(Folder());
  // These three reads fill the cache for id 3 before the file changes underneath.
  EXPECT_FLOAT_EQ(sensors.GetLowestIntegrationTime(3), 1.05f);
  EXPECT_FLOAT_EQ(sensors.GetHighestIntegrationTime(3), 60000.0f);
  EXPECT_TRUE(sensors.GetDynamicDark(3).DynamicDark);
  ExecSql(File(),
          "UPDATE Sensors SET MinInt = 9, MaxInt = 9, DynamicDark = 0, MinTECSetpoint = 9 WHERE SensorID = 3;"
          "UPDATE Sensors SET MinInt = 8 WHERE SensorID = 0;");
  // The three cached questions answer the same id from their cache; the others read again.
  EXPECT_FLOAT_EQ(sensors.GetLowestIntegrationTime(3), 1.05f);
  EXPECT_FLOAT_EQ(sensors.GetHighestIntegrationTime(3), 60000.0f);
  EXPECT_TRUE(sensors.GetDynamicDark(3).DynamicDark);
  // The new value 9 also proves that the update reached the file, so the old answers above can
  // only come from the cache.
  EXPECT_FLOAT_EQ(sensors.GetMinTecSetpoint(3), 9.0f);
  // An answer from row 0 leaves the cache as it was.
  EXPECT_FLOAT_EQ(sensors.GetLowestIntegrationTime(40), 8.0f);
  // Had the answer for id 40 displaced id 3, this would be read again and give 9.
  EXPECT_FLOAT_EQ(sensors.GetLowestIntegrationTime(3), 1.05f);
  // Another id with a row of its own replaces it.
  EXPECT_FLOAT_EQ(sensors.GetLowestIntegrationTime(4), 0.01f);
  // Id 4 took the cache over, so id 3 is read from the file again and shows the 9 written earlier.
  EXPECT_FLOAT_EQ(sensors.GetLowestIntegrationTime(3), 9.0f);
}

TEST_F(SensorDbTest, FileThatIsNoDatabaseIsLeftUntouchedAndReportedOnce) {
  // The content matters: SQLite accepts a zero-byte file as an empty database, so an empty one
  // would not test the refusal.
  const std::string bytes = "This is a text file, not a database.\n" + std::string(4000, 'x');
  test::WriteBytes(File(), bytes);
  auto sink = std::make_shared<TRecordingMessageSink>();
  auto previous = SetUserMessageSink(sink);
  {
    // The inner scope destroys the object before the file and folder are compared, so anything
    // written while closing would be noticed too.
    TSensorInformation sensors(Folder());
    EXPECT_FALSE(sensors.Connected());
    EXPECT_EQ(sensors.GetSensorName(3), "Unknown");
    EXPECT_FLOAT_EQ(sensors.GetHighestIntegrationTime(3), 600000.0f);
    EXPECT_FALSE(sensors.GetDynamicDark(3).DynamicDark);
    EXPECT_EQ(sensors.GetSensitivityControl(3), -1);
  }
  SetUserMessageSink(previous);
  // Four questions follow the failed opening, and still the user gets a single message.
  EXPECT_EQ(sink->UserMessages().size(), 1u);
  EXPECT_EQ(test::ReadBytes(File()), bytes);
  // The text file is the only entry: no journal, copy or replacement was put beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_Dir.path()), std::filesystem::directory_iterator()), 1);
}

TEST_F(SensorDbTest, UnopenableFolderAnswersNotAvailable) {
  auto sink = std::make_shared<TRecordingMessageSink>();
  auto previous = SetUserMessageSink(sink);
  TSensorInformation sensors((m_Dir.path() / "missing" / "folder").string());
  // The sink is taken away right after construction, so the one message counted below must come
  // from the constructor and not from the question.
  SetUserMessageSink(previous);
  EXPECT_FALSE(sensors.Connected());
  EXPECT_FLOAT_EQ(sensors.GetLowestIntegrationTime(3), 2.0f);
  EXPECT_EQ(sink->UserMessages().size(), 1u);
}

}  // namespace
}  // namespace lumetra8
