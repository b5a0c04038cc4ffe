#pragma once
// The program's debug log read back as a test compares it: its lines with each entry's time stamp and the
// header's creation time masked, and the lines a log begins with.

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "lumetra8/SharedSource/TempDir.h"

namespace lumetra8::test {

// Every line of the log; an entry "yy-mm-dd hh:nn:ss.zzz: text" reads "@: text" and the header's
// "This Logfile was created on ..." ends in "<now>".
inline std::vector<std::string> DebugLogLines(const std::filesystem::path& file) {
  static const std::regex stamp(R"(^\d\d-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}: )");
  static const std::regex created(R"(^This Logfile was created on \d{4}-\d\d-\d\d \d\d:\d\d:\d\d$)");
  std::vector<std::string> lines;
  std::istringstream text(ReadBytes(file));
  for (std::string line; std::getline(text, line);) {
    line = std::regex_replace(line, stamp, "@: ");
    lines.push_back(std::regex_match(line, created) ? "This Logfile was created on <now>" : line);
  }
  return lines;
}

// The four lines of a new log followed by `entries`.
inline std::vector<std::string> NewDebugLog(const std::vector<std::string>& entries) {
  const std::string rule = "//" + std::string(76, '-') + "//";
  std::vector<std::string> lines{rule, "This Logfile was created on <now>", rule, ""};
  lines.insert(lines.end(), entries.begin(), entries.end());
  return lines;
}

// The log of a run that loaded its options with the log on: the start banner, then `entries`.
inline std::vector<std::string> StartedDebugLog(const std::vector<std::string>& entries = {}) {
  std::vector<std::string> lines = NewDebugLog({"@: ", "@: ***** STARTING LUMETRA *****", "@: "});
  lines.insert(lines.end(), entries.begin(), entries.end());
  return lines;
}

}  // namespace lumetra8::test
