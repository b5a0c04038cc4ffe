// The start banner goes to the debug log once per run: on the first load of an existing file only.
#include <gtest/gtest.h>

#include <string>

#include "lumetra8/SharedSource/TempDir.h"
#include "SharedSource/DebugLog.h"
#include "settings/Options.h"

namespace lumetra8::test {
namespace {

int CountOf(const std::string& text, const std::string& part) {
  int n = 0;
  for (auto pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1)) ++n;
  return n;
}

TEST(OptionsBanner, WrittenOnceOnTheFirstLoadOfAnExistingFile) {
  TempDir dir;
  EnvGuard profile("USERPROFILE", dir.path().string());
  std::filesystem::create_directories(dir / "Quelmar/Lumetra8");
  SetDebugLogEnabled(true);
  OptionsRecordType options;
  LoadOptions(dir / "missing.ses.xml", "OSP_DEFAULT_APPLICATION_SETTINGS", "", options, {});
  EXPECT_EQ(CountOf(ReadBytes(DebugLogPath()), "***** STARTING LUMETRA *****"), 0);

  WriteBytes(dir / "a.ses.xml",
             "<OSP_DEFAULT_APPLICATION_SETTINGS><Version>8.0</Version></OSP_DEFAULT_APPLICATION_SETTINGS>");
  LoadOptions(dir / "a.ses.xml", "OSP_DEFAULT_APPLICATION_SETTINGS", "", options, {});
  LoadOptions(dir / "a.ses.xml", "OSP_DEFAULT_APPLICATION_SETTINGS", "", options, {});
  const std::string log = ReadBytes(DebugLogPath());
  EXPECT_EQ(CountOf(log, "***** STARTING LUMETRA *****"), 1);
  SetDebugLogEnabled(false);
}

}  // namespace
}  // namespace lumetra8::test
