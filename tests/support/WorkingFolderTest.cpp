// A test that changes the working folder and stops early, in a temporary folder removed as it ends,
// leaves the next test in the folder it started in, not in one that no longer exists.

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "support/TempFolder.h"
#include "support/WorkingFolder.h"

namespace {

namespace fs = std::filesystem;

fs::path gEntered;

void StopsEarlyInATemporaryFolder() {
  const support::TempFolder folder("working-folder");
  const support::WorkingFolder inside(folder.path());
  gEntered = fs::current_path();
  ASSERT_TRUE(false) << "stopped early";
}

TEST(WorkingFolder, ATestThatStopsEarlyLeavesTheNextWhereItStarted) {
  const fs::path start = fs::current_path();
  EXPECT_FATAL_FAILURE(StopsEarlyInATemporaryFolder(), "stopped early");
  EXPECT_NE(gEntered, start);
  EXPECT_FALSE(fs::exists(gEntered));
  std::error_code error;
  EXPECT_EQ(fs::current_path(error), start) << error.message();
}

}  // namespace
