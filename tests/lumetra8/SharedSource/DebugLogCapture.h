#pragma once
// The program's debug log switched on for a test, and the part of it a failure of measuring needs.

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "SharedSource/DebugLog.h"

namespace lumetra8::test {

// The debug log switched on from now until the end of the scope, started empty.
class DebugLogCapture {
 public:
  DebugLogCapture() {
    SetDebugLogEnabled(true);
    StartDebugLog();
  }
  ~DebugLogCapture() { SetDebugLogEnabled(false); }
  DebugLogCapture(const DebugLogCapture&) = delete;
  DebugLogCapture& operator=(const DebugLogCapture&) = delete;
  std::string Text() const {
    std::ifstream file(DebugLogPath(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  // The device manager's and the devices' trace of the measuring since the last start: starts, stops,
  // results, interruptions and errors, one line each.
  std::string MeasuringTrace() const {
    const std::string log = Text();
    const size_t lastStart = log.rfind("TDeviceManager.StartMeasuring");
    std::istringstream lines(log.substr(lastStart == std::string::npos ? 0 : lastStart));
    std::string trace;
    for (std::string line; std::getline(lines, line);)
      if (line.find("TDeviceManager") != std::string::npos || line.find("Measure") != std::string::npos ||
          line.find("WM_") != std::string::npos || line.find("ERROR") != std::string::npos ||
          line.find("Interrupt") != std::string::npos)
        trace += "\n" + line;
    return trace;
  }
};

}  // namespace lumetra8::test
