#pragma once
// What the program knows about each detector (sensor) type: name, integration time limits, dynamic dark,
// pre-scan, sensitivity control, lowest cooling setpoint and the LIBS laser properties, from the SQLite
// database "DeviceInfo.db" in the settings folder, table "Sensors", one row per type ("SensorID"). Row 0
// holds the answers for types without a row of their own.
//
// Opening creates the file and the table when missing, adds the columns an older table lacks and, only
// for a table made in this run, fills in the rows of the known types, all in one transaction. Rows of an
// existing table are never added or changed by opening. A file that cannot be used (not a database,
// unreadable) is left untouched: every query then gives its "not available" answer.
//
// One instance and one connection per library spectrometer, used on the GUI thread; no lock of its own.

#include <cstdint>
#include <optional>
#include <string>

struct sqlite3;

namespace lumetra8 {

// The answers given when the database cannot tell.
inline constexpr const char* kSensorNameNotAvailable = "Unknown";
inline constexpr float kMinIntNotAvailable = 2.0f;
inline constexpr float kMaxIntNotAvailable = 600000.0f;
inline constexpr int32_t kSensitivityNotAvailable = -1;
inline constexpr float kMinTecSetpointNotAvailable = -5.0f;

inline constexpr const char* kSensorDatabaseFile = "DeviceInfo.db";
inline constexpr const char* kSensorTable = "Sensors";

struct TDynamicDarkInfo {
  bool DynamicDark = false;
  bool FixedDynDark = false;
  bool operator==(const TDynamicDarkInfo&) const = default;
};

class TSensorInformation {
 public:
  // Opens the database of `folder`; an empty folder means the settings folder.
  explicit TSensorInformation(const std::string& folder = {});
  ~TSensorInformation();
  TSensorInformation(const TSensorInformation&) = delete;
  TSensorInformation& operator=(const TSensorInformation&) = delete;

  // Closes what is open and opens the database of `folder` again. Never throws: a failure is shown to
  // the user once and leaves the instance answering "not available".
  void Open(const std::string& folder);

  std::string GetSensorName(int32_t id);
  float GetLowestIntegrationTime(int32_t id);   // cached
  float GetHighestIntegrationTime(int32_t id);  // cached
  TDynamicDarkInfo GetDynamicDark(int32_t id);  // cached
  bool HasPreScan(int32_t id);
  int32_t GetSensitivityControl(int32_t id);
  float GetMinTecSetpoint(int32_t id);
  bool LibsControlsLaser(int32_t id);
  bool LibsFollowsLaser(int32_t id);
  bool LibsFollowsPrescan(int32_t id);

  bool SensorExists(int32_t id);
  // Inserts a row holding only the id when the table is there and has no such row.
  void AddSensor(int32_t id);

  bool Connected() const { return m_Db != nullptr; }
  bool TablePresent() const { return m_TablePresent; }
  const std::string& FileName() const { return m_FileName; }

 private:
  template <typename T>
  struct Cache {
    int32_t Id = -1;
    T Value{};
  };

  void Close();
  bool Prepare(bool& created);
  bool Seed();
  // The column of the id's row (or row 0's when the id has none); nothing when the column is NULL, the
  // row is missing or the database cannot answer. `ownRow` tells whether the id's own row was read.
  std::optional<double> ReadNumber(int32_t id, const char* column, bool* ownRow = nullptr);
  std::optional<std::string> ReadText(int32_t id, const char* column);
  bool ReadFlag(int32_t id, const char* column);
  bool Usable() const { return m_Db != nullptr && m_TablePresent; }

  std::string m_Folder;
  std::string m_FileName;
  sqlite3* m_Db = nullptr;
  bool m_TablePresent = false;
  Cache<float> m_HighestCache;
  Cache<float> m_LowestCache;
  Cache<TDynamicDarkInfo> m_DynamicDarkCache;
};

}  // namespace lumetra8
