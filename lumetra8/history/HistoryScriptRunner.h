#pragma once
// Script functions of history channels: the runner the channel's worker makes, loads, calls and
// destroys on its own thread. The first pass after start loads the script file, a pass that finds the
// file's size or modification time changed loads it again, any other pass only calls the function:
// the function named on the file's first line (between its first blank and its first "("), with the
// one argument 0. Whole words "F"/"f" and two digits read the published value of that history window;
// one that no other window publishes gives NaN. A missing file is created from the template, only in
// a folder that exists and never over another file.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "history/HistoryEvaluators.h"

namespace lumetra8 {

class TawScriptControl;

// "Function Example(value)", a tab and "Example=F00", "End Function".
extern const char* const kHistoryScriptTemplate;
// The largest script file loaded (1 MiB, far beyond any hand-written script); a larger one is refused
// before it is read whole.
inline constexpr size_t kHistoryScriptMaxBytes = 1024 * 1024;

// The function name of a script's first line; empty when it has no blank or no "(" after it.
std::string ScriptFunctionName(const std::string& firstLine);
// The window names a script reads: whole words "F" or "f" with two digits, outside comments, as "F01".
std::set<std::string> ScriptChannelNames(const std::string& code);

class THistoryScriptRunnerImpl final : public THistoryScriptRunner {
 public:
  explicit THistoryScriptRunnerImpl(int timeoutMs = 10000);
  ~THistoryScriptRunnerImpl() override;

  double Run(const std::filesystem::path& file, const std::vector<THistoryChannelValue>& values,
             std::string& error) override;
  bool LastErrorIsScriptError() const override { return m_ScriptError; }

  int Loads() const { return m_Loads; }

 private:
  bool Load(const std::filesystem::path& file, std::string& error);

  int m_Timeout;
  std::unique_ptr<TawScriptControl> m_Control;
  std::filesystem::path m_File;
  uintmax_t m_Size = 0;
  std::filesystem::file_time_type m_Time{};
  bool m_Loaded = false;
  std::string m_LoadError;  // the script error of the loaded file, shown on every pass
  std::string m_Function;
  std::set<std::string> m_Names;
  std::string m_LastScriptError;
  bool m_ScriptError = false;
  int m_Loads = 0;
};

std::unique_ptr<THistoryScriptRunner> MakeHistoryScriptRunner();

}  // namespace lumetra8
