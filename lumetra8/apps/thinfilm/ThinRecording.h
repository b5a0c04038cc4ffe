#pragma once
// Recording thin-film results over time: the elapsed time on the program clock (so that a run longer
// than a day goes on counting), when a log row is due, the log file (its header written whole, each
// row appended in one write, Windows-1252 with CR LF; an older log of the same name moved aside, never
// deleted), and the texts of the log and of the text report. No Qt.

#include <cstdint>
#include <filesystem>
#include <string>

#include "SharedSource/DateTimeValue.h"
#include "apps/thinfilm/ThinCalc.h"
#include "clock/Clock.h"
#include "files/FileResult.h"

namespace lumetra8::thinfilm {

enum class TTimeUnit { Seconds = 0, Minutes = 1, Hours = 2 };

class TElapsed {
 public:
  void Start();
  // Whole milliseconds since Start.
  int64_t Milliseconds() const;
  // The time in the unit: ms / 1000, / 60000 or / 3600000; 0 for any other unit.
  static float InUnit(int64_t ms, int unit);

 private:
  platform::Clock::Duration m_Start{0};
};

// Whether a row is due: more than `interval` seconds since the last logged one.
bool LogRowDue(int64_t ms, int64_t lastLoggedMs, int intervalSeconds);
// The whole seconds of a date-time as the spreadsheet's rows count them (since 1970).
int32_t SpreadsheetSeconds(TDateTime when);

struct TLogHeader {
  TDateTime Started = 0;
  std::string FriendlyName;
  int Model = 0;
  std::string CoatFile, SubstFile, RefFile;
  int TimeUnit = 0;
};
// UTF-8 texts; the file writer makes them Windows-1252.
std::string LogHeaderText(const TLogHeader& header);
std::string LogRowText(TDateTime timeOfDay, float t, float thickness, float fitQuality, char decimalSeparator);
// The report of a delivered result, or "" when it has no device yet.
std::string ReportText(const TThinResult& result, const std::string& comment, char decimalSeparator);

class TThinLog {
 public:
  // An existing file of that name is moved to the first free "<name>.old" sibling, then the header is
  // written whole.
  TFileResult Start(const std::filesystem::path& path, const std::string& header);
  // One row, appended in a single write at the end of the file.
  TFileResult Append(const std::string& row) const;
  const std::filesystem::path& Path() const { return m_Path; }
  // Where an older log went at the last Start; empty when there was none.
  const std::filesystem::path& MovedAside() const { return m_MovedAside; }

 private:
  std::filesystem::path m_Path;
  std::filesystem::path m_MovedAside;
};

}  // namespace lumetra8::thinfilm
