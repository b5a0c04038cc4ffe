// The debug log as the loaded options switch it: "Options\SaveLogInfo" of the file the program loads
// turns it on or off, and the start banner goes to it once per run, on the first load of an existing
// file only. A run is a process: the loads of one run happen in a process of their own, started anew
// for every run of the test, so the test holds in any order and under --gtest_repeat.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lumetra8/SharedSource/DebugLogLines.h"
#include "lumetra8/SharedSource/TempDir.h"
#include "SharedSource/DebugLog.h"
#include "settings/Options.h"
#include "support/OwnProcess.h"

namespace lumetra8::test {
namespace {

const std::string kRoot = "OSP_DEFAULT_APPLICATION_SETTINGS";

// The loads of one run of the program, in the process that runs them.
void LoadTheOptionsOfOneRun() {
  TempDir dir;
  EnvGuard profile("USERPROFILE", dir.path().string());
  std::filesystem::create_directories(dir / "Quelmar/Lumetra8");
  const auto writeOptions = [&](const std::string& name, const std::string& version, bool log) {
    WriteBytes(dir / name, "<" + kRoot + "><Version>" + version + "</Version><Options><SaveLogInfo>" +
                               (log ? "1" : "0") + "</SaveLogInfo></Options></" + kRoot + ">");
    return dir / name;
  };
  OptionsRecordType options;

  // No file: the defaults, the log stays off and the banner waits for a file.
  LoadOptions(dir / "missing.ses.xml", kRoot, "", options, {});
  WriteDebugLog("USER ACTION: before any options");
  EXPECT_FALSE(std::filesystem::exists(DebugLogPath()));

  const auto on = writeOptions("on.ses.xml", "8.1", true);
  LoadOptions(on, kRoot, "", options, {});
  EXPECT_TRUE(options.SaveLogInfo);
  WriteDebugLog("USER ACTION: switched on");
  LoadOptions(on, kRoot, "", options, {});
  EXPECT_EQ(DebugLogLines(DebugLogPath()), StartedDebugLog({"@: USER ACTION: switched on"}));

  // Grown beyond 2 MiB, the log is put aside by the next entry and begun again.
  WriteBytes(DebugLogPath(), std::string(kDebugLogRotateSize + 1, 'x'));
  WriteDebugLog("USER ACTION: after the growth");
  EXPECT_EQ(DebugLogLines(DebugLogPath()), NewDebugLog({"@: USER ACTION: after the growth"}));
  int rotated = 0;
  for (const auto& entry : std::filesystem::directory_iterator(DebugLogPath().parent_path()))
    rotated += entry.path().filename().string().ends_with("_Lumetra8.log") ? 1 : 0;
  EXPECT_EQ(rotated, 1);

  // Off, and a file of another version (its keys unread, the defaults): nothing more is written.
  for (const auto& off : {writeOptions("off.ses.xml", "8.1", false), writeOptions("old.ses.xml", "8.0", true)}) {
    SCOPED_TRACE(off.filename().string());
    LoadOptions(on, kRoot, "", options, {});
    LoadOptions(off, kRoot, "", options, {});
    EXPECT_FALSE(options.SaveLogInfo);
    WriteDebugLog("USER ACTION: switched off");
    EXPECT_EQ(DebugLogLines(DebugLogPath()), NewDebugLog({"@: USER ACTION: after the growth"}));
  }
}

TEST(OptionsBanner, TheLoadedOptionSwitchesTheLogWhichBeginsWithTheBannerOfTheFirstLoad) {
  if (!support::InOwnProcess()) {
    const auto run = support::RunInOwnProcess();
    EXPECT_EQ(run.Status, 0) << run.Output;
    return;
  }
  LoadTheOptionsOfOneRun();
}

}  // namespace
}  // namespace lumetra8::test
