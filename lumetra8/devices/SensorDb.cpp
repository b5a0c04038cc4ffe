/*
 * Keeps a small SQLite table of detector properties and answers questions about them by sensor id.
 * Opening the database creates or completes the table in one transaction, and a newly made table
 * is seeded with row 0 as the general fallback and one row for each detector type known here. The
 * getters go through ReadNumber or ReadText, which read the sensor's own row or, when it has none,
 * row 0; a value still missing becomes a fixed default. The integration time limits and the
 * dynamic dark settings are also remembered for the last id asked, until the next Open.
 */
#include "devices/SensorDb.h"

#include <sqlite3.h>

#include <array>
#include <filesystem>
#include <vector>

#include "SharedSource/DebugLog.h"
#include "profile/UserProfile.h"
#include "SharedSource/UserMessages.h"
#include "quorix.h"

namespace lumetra8 {

namespace {

struct TColumn {
  const char* Name;
  // Used as it stands both in CREATE TABLE and in ALTER TABLE ADD, so it must be something SQLite
  // accepts for a column added later: no PRIMARY KEY or UNIQUE, for example.
  const char* Definition;
};

// Every column, in the order a new table gets them. Yes/no columns hold 0 or 1.
constexpr std::array<TColumn, 13> kColumns = {{
    {"Deleted", "INTEGER"},
    {"SensorID", "INTEGER"},
    {"SensorName", "TEXT"},
    {"MinInt", "REAL"},
    {"MaxInt", "REAL"},
    {"DynamicDark", "INTEGER"},
    {"FixedDynDark", "INTEGER"},
    {"HasPreScanFunctionality", "INTEGER DEFAULT 1"},
    {"HasSensitivityControl", "INTEGER"},
    {"MinTECSetpoint", "REAL"},
    {"Libs_LHW_CONTROL_LASER", "INTEGER"},
    {"Libs_LHW_FOLLOW_LASER", "INTEGER"},
    {"Libs_LHW_FOLLOW_PRESCAN", "INTEGER"},
}};

// One row of the seed.
struct TSensorRow {
  // The order of the fields matters: NotAvailableRow fills them by position.
  int32_t Id;
  std::string Name;
  double MinInt;
  double MaxInt;
  bool DynamicDark;
  bool PreScan;
  int32_t Sensitivity;
  double MinTec;
  bool LibsControl;
  bool LibsFollowLaser;
  bool LibsFollowPrescan;
};

// Seed writes ids 0 to 30, thus 31 rows; a higher id reads row 0 until AddSensor gives it a row.
constexpr int kHighestKnownType = 30;

TSensorRow NotAvailableRow() {
  return {0,
          kSensorNameNotAvailable,
          kMinIntNotAvailable,
          kMaxIntNotAvailable,
          false,
          false,
          kSensitivityNotAvailable,
          kMinTecSetpointNotAvailable,
          false,
          false,
          false};
}

// Builds the seed row from the library's detector name and the id lists below. Type 3, for
// example, gets a shortest time of 1.05, dynamic dark, sensitivity -1 and a lowest TEC setpoint of
// 5.0; type 4 gets 0.01, no dynamic dark, sensitivity 0 and -5.0.
TSensorRow KnownTypeRow(int32_t type) {
  auto is = [type](std::initializer_list<int32_t> list) {
    for (int32_t t : list)
      if (t == type) return true;
    return false;
  };
  char name[32] = {};
  OSP_GetDetectorName(0, static_cast<uint8_t>(type), name);
  // The last byte is forced to zero so that the conversion to a string ends inside the buffer.
  name[sizeof(name) - 1] = 0;
  // The numbers and flags start without a value, so a field added to TSensorRow must be set here
  // as well.
  TSensorRow row;
  row.Id = type;
  row.Name = name;
  row.MinInt = is({3, 10}) ? 1.05 : is({4}) ? 0.01 : 2.0;
  row.MaxInt = 60000;
  row.DynamicDark = is({3, 5, 9, 10, 11, 12, 13, 14, 15, 29, 30});
  row.PreScan = type == 5;
  row.Sensitivity = is({4, 17, 18, 24}) ? 0 : -1;
  row.MinTec = is({3, 5, 10}) ? 5.0 : -5.0;
  row.LibsControl = !is({19, 20});
  row.LibsFollowLaser = !is({19, 20});
  row.LibsFollowPrescan = type == 5;
  return row;
}

// A prepared statement that finalises itself.
class TStatement {
 public:
  TStatement(sqlite3* db, const std::string& sql) { m_Rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &m_Stmt, nullptr); }
  ~TStatement() { sqlite3_finalize(m_Stmt); }
  // A copy would finalise the same statement twice.
  TStatement(const TStatement&) = delete;
  TStatement& operator=(const TStatement&) = delete;
  // SQLite reports success with a null statement for SQL that holds no command, hence both tests.
  bool Ok() const { return m_Rc == SQLITE_OK && m_Stmt != nullptr; }
  sqlite3_stmt* get() const { return m_Stmt; }

 private:
  sqlite3_stmt* m_Stmt = nullptr;
  int m_Rc;
};

bool Execute(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
  if (rc != SQLITE_OK) {
    WriteDebugLog("TSensorInformation: \"" + sql + "\" failed: " + (error ? error : sqlite3_errstr(rc)));
    // SQLite allocates the message, so it goes back through sqlite3_free; a null pointer is
    // allowed there.
    sqlite3_free(error);
    return false;
  }
  return true;
}

}  // namespace

TSensorInformation::TSensorInformation(const std::string& folder) { Open(folder); }

TSensorInformation::~TSensorInformation() { Close(); }

// Can be called repeatedly. Statements must be finalised before this, because sqlite3_close
// refuses a connection that still has some; the TStatement objects here are all local and end with
// their block.
void TSensorInformation::Close() {
  if (m_Db != nullptr) sqlite3_close(m_Db);
  m_Db = nullptr;
  m_TablePresent = false;
}

void TSensorInformation::Open(const std::string& folder) {
  Close();
  // Remembered values belong to the database that was open before.
  m_HighestCache = {};
  m_LowestCache = {};
  m_DynamicDarkCache = {};
  m_Folder = folder.empty() ? platform::SettingsDir(true).string() : folder;
  m_FileName = (std::filesystem::path(m_Folder) / kSensorDatabaseFile).string();

  const int rc = sqlite3_open_v2(m_FileName.c_str(), &m_Db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  std::string error;
  if (rc != SQLITE_OK) {
    // A failed open usually still leaves a handle, which carries the message and has to be closed;
    // without one only the code can be translated.
    error = m_Db ? sqlite3_errmsg(m_Db) : sqlite3_errstr(rc);
  } else {
    // Waits up to 2 s for a lock held by another connection instead of failing at once.
    sqlite3_busy_timeout(m_Db, 2000);
    bool created = false;
    if (Prepare(created)) {
      m_TablePresent = true;
      return;
    }
    error = sqlite3_errmsg(m_Db);
  }
  // The error text was copied first, since SQLite's own message goes with the handle.
  Close();
  ShowUserMessage("The sensor database " + m_FileName + " cannot be used (" + error +
                  "); detector properties take their default values.");
}

// Creates, completes and (when made now) seeds the table in one transaction, so that a failure leaves
// the file as it was.
bool TSensorInformation::Prepare(bool& created) {
  // Takes the write lock before looking for the table, so two programs starting together cannot
  // both find it absent and create it.
  if (!Execute(m_Db, "BEGIN IMMEDIATE")) return false;
  auto fail = [this] {
    Execute(m_Db, "ROLLBACK");
    return false;
  };

  bool present = false;
  {
    // Table names ignore case in SQLite, so the search must too, or CREATE TABLE would fail on a
    // name that differs only in case.
    TStatement query(m_Db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1 COLLATE NOCASE");
    if (!query.Ok()) return fail();
    sqlite3_bind_text(query.get(), 1, kSensorTable, -1, SQLITE_STATIC);
    const int step = sqlite3_step(query.get());
    if (step != SQLITE_ROW && step != SQLITE_DONE) return fail();
    present = step == SQLITE_ROW;
  }
  if (!present) {
    std::string sql = std::string("CREATE TABLE ") + kSensorTable + " (";
    for (size_t i = 0; i < kColumns.size(); ++i) {
      sql += std::string(i ? ", " : "") + kColumns[i].Name + " " + kColumns[i].Definition;
    }
    if (!Execute(m_Db, sql + ")")) return fail();
    created = true;
  } else {
    std::vector<std::string> existing;
    {
      TStatement info(m_Db, std::string("PRAGMA table_info(") + kSensorTable + ")");
      if (!info.Ok()) return fail();
      int step;
      while ((step = sqlite3_step(info.get())) == SQLITE_ROW) {
        existing.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(info.get(), 1)));
      }
      if (step != SQLITE_DONE) return fail();
    }
    // Adds what an older table lacks. Its existing rows then hold NULL in the new column, or the
    // declared default, such as 1 for HasPreScanFunctionality. New columns land at the end, which
    // does no harm because the queries name their columns.
    for (const auto& column : kColumns) {
      bool found = false;
      for (const auto& name : existing) found = found || sqlite3_stricmp(name.c_str(), column.Name) == 0;
      if (found) continue;
      if (!Execute(m_Db, std::string("ALTER TABLE ") + kSensorTable + " ADD " + column.Name + " " + column.Definition))
        return fail();
    }
  }
  // A table that was already there is never seeded, even when it is empty.
  if (created && !Seed()) return fail();
  return Execute(m_Db, "COMMIT") || fail();
}

bool TSensorInformation::Seed() {
  TStatement insert(m_Db, std::string("INSERT INTO ") + kSensorTable +
                              " (Deleted, SensorID, SensorName, MinInt, MaxInt, DynamicDark, FixedDynDark,"
                              " HasPreScanFunctionality, HasSensitivityControl, MinTECSetpoint,"
                              " Libs_LHW_CONTROL_LASER, Libs_LHW_FOLLOW_LASER, Libs_LHW_FOLLOW_PRESCAN)"
                              " VALUES (0, ?1, ?2, ?3, ?4, ?5, 0, ?6, ?7, ?8, ?9, ?10, ?11)");
  if (!insert.Ok()) return false;
  for (int32_t type = 0; type <= kHighestKnownType; ++type) {
    const TSensorRow row = type == 0 ? NotAvailableRow() : KnownTypeRow(type);
    sqlite3_stmt* s = insert.get();
    // A statement that has been stepped must be reset before new values can be bound.
    sqlite3_reset(s);
    sqlite3_bind_int(s, 1, row.Id);
    // SQLite takes its own copy of the name.
    sqlite3_bind_text(s, 2, row.Name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_double(s, 3, row.MinInt);
    sqlite3_bind_double(s, 4, row.MaxInt);
    sqlite3_bind_int(s, 5, row.DynamicDark);
    sqlite3_bind_int(s, 6, row.PreScan);
    sqlite3_bind_int(s, 7, row.Sensitivity);
    sqlite3_bind_double(s, 8, row.MinTec);
    sqlite3_bind_int(s, 9, row.LibsControl);
    sqlite3_bind_int(s, 10, row.LibsFollowLaser);
    sqlite3_bind_int(s, 11, row.LibsFollowPrescan);
    if (sqlite3_step(s) != SQLITE_DONE) return false;
  }
  return true;
}

bool TSensorInformation::SensorExists(int32_t id) {
  if (!Usable()) return false;
  TStatement query(m_Db, std::string("SELECT 1 FROM ") + kSensorTable + " WHERE SensorID = ?1 LIMIT 1");
  if (!query.Ok()) return false;
  sqlite3_bind_int(query.get(), 1, id);
  return sqlite3_step(query.get()) == SQLITE_ROW;
}

// Stores the id alone. The other columns stay NULL or take their declared default, so the getters
// answer for this sensor with the fixed defaults and no longer with row 0.
void TSensorInformation::AddSensor(int32_t id) {
  if (!Usable() || SensorExists(id)) return;
  TStatement insert(m_Db, std::string("INSERT INTO ") + kSensorTable + " (SensorID) VALUES (?1)");
  if (!insert.Ok()) return;
  sqlite3_bind_int(insert.get(), 1, id);
  if (sqlite3_step(insert.get()) != SQLITE_DONE)
    WriteDebugLog("TSensorInformation.AddSensor failed: " + std::string(sqlite3_errmsg(m_Db)));
}

namespace {

// Runs `read` on the first row of the column's query for the id, when there is one.
template <typename Read>
bool QueryColumn(sqlite3* db, int32_t id, const char* column, Read read) {
  // A column name cannot be a bound parameter, so it is joined into the text and must be one of
  // the names in kColumns.
  TStatement query(db, std::string("SELECT ") + column + " FROM " + kSensorTable + " WHERE SensorID = ?1 LIMIT 1");
  if (!query.Ok()) return false;
  sqlite3_bind_int(query.get(), 1, id);
  if (sqlite3_step(query.get()) != SQLITE_ROW) return false;
  // NULL counts as no value, which lets the caller's default apply and keeps ReadText from
  // assigning a null pointer.
  if (sqlite3_column_type(query.get(), 0) == SQLITE_NULL) return false;
  read(query.get());
  return true;
}

}  // namespace

// Row 0 stands in only for a missing row, not for a NULL in the sensor's own row. `ownRow` tells
// the two sources apart and is set even when the result is empty.
std::optional<double> TSensorInformation::ReadNumber(int32_t id, const char* column, bool* ownRow) {
  if (ownRow) *ownRow = false;
  if (!Usable()) return std::nullopt;
  const bool own = SensorExists(id);
  if (ownRow) *ownRow = own;
  double value = 0;
  if (!QueryColumn(m_Db, own ? id : 0, column, [&](sqlite3_stmt* s) { value = sqlite3_column_double(s, 0); }))
    return std::nullopt;
  return value;
}

std::optional<std::string> TSensorInformation::ReadText(int32_t id, const char* column) {
  if (!Usable()) return std::nullopt;
  std::string value;
  if (!QueryColumn(m_Db, SensorExists(id) ? id : 0, column,
                   [&](sqlite3_stmt* s) { value = reinterpret_cast<const char*>(sqlite3_column_text(s, 0)); }))
    return std::nullopt;
  return value;
}

bool TSensorInformation::ReadFlag(int32_t id, const char* column) { return ReadNumber(id, column).value_or(0) != 0; }

std::string TSensorInformation::GetSensorName(int32_t id) {
  return ReadText(id, "SensorName").value_or(kSensorNameNotAvailable);
}

float TSensorInformation::GetLowestIntegrationTime(int32_t id) {
  if (m_LowestCache.Id == id && id >= 0) return m_LowestCache.Value;
  bool own = false;
  const float value = static_cast<float>(ReadNumber(id, "MinInt", &own).value_or(kMinIntNotAvailable));
  // Only an answer from the sensor's own row is kept; one taken from row 0 would be outdated once
  // AddSensor creates the row.
  if (own) m_LowestCache = {id, value};
  return value;
}

float TSensorInformation::GetHighestIntegrationTime(int32_t id) {
  if (m_HighestCache.Id == id && id >= 0) return m_HighestCache.Value;
  bool own = false;
  const float value = static_cast<float>(ReadNumber(id, "MaxInt", &own).value_or(kMaxIntNotAvailable));
  if (own) m_HighestCache = {id, value};
  return value;
}

TDynamicDarkInfo TSensorInformation::GetDynamicDark(int32_t id) {
  // A negative id is never answered from the remembered value.
  if (m_DynamicDarkCache.Id == id && id >= 0) return m_DynamicDarkCache.Value;
  bool own = false;
  TDynamicDarkInfo info;
  info.DynamicDark = ReadNumber(id, "DynamicDark", &own).value_or(0) != 0;
  info.FixedDynDark = ReadFlag(id, "FixedDynDark");
  if (own) m_DynamicDarkCache = {id, info};
  return info;
}

bool TSensorInformation::HasPreScan(int32_t id) { return ReadFlag(id, "HasPreScanFunctionality"); }

int32_t TSensorInformation::GetSensitivityControl(int32_t id) {
  // Read as a number because the seed uses -1 as well as 0, and ReadFlag would turn -1 into true.
  return static_cast<int32_t>(ReadNumber(id, "HasSensitivityControl").value_or(kSensitivityNotAvailable));
}

float TSensorInformation::GetMinTecSetpoint(int32_t id) {
  return static_cast<float>(ReadNumber(id, "MinTECSetpoint").value_or(kMinTecSetpointNotAvailable));
}

bool TSensorInformation::LibsControlsLaser(int32_t id) { return ReadFlag(id, "Libs_LHW_CONTROL_LASER"); }
bool TSensorInformation::LibsFollowsLaser(int32_t id) { return ReadFlag(id, "Libs_LHW_FOLLOW_LASER"); }
bool TSensorInformation::LibsFollowsPrescan(int32_t id) { return ReadFlag(id, "Libs_LHW_FOLLOW_PRESCAN"); }

}  // namespace lumetra8
