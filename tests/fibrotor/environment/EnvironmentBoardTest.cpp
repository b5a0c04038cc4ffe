// Links only libfibrotor.so: the board, its switches and the clock speed come from
// LUMETRA_PHIDGET_SIM, set for this test by CTest.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "fibrotor.h"
#include "support/EnvironmentGuard.h"
#include "support/TempFolder.h"
#include "support/WaitUntil.h"
#include "support/WorkingFolder.h"

TEST(EnvironmentBoard, HubBoardWithSwitchesFromEnvironment) {
  support::TempFolder folder("fibrotor-env");
  const auto dir = folder.path();
  support::EnvironmentGuard profile("USERPROFILE", dir.string());
  const support::WorkingFolder workingFolder(dir);

  ASSERT_EQ(MPX_Init(0, 0, 0), 0);
  uint8_t status[3] = {};
  EXPECT_EQ(MPX_Status(status), MPX_TYPE_2X8);
  EXPECT_EQ(MPX_GotoReference(), 0);
  EXPECT_EQ(MPX_Goto(8, 0, 0, 0), 0);
  EXPECT_EQ(MPX_Goto(9, 0, 0, 0), -1);  // 2 x 8 has eight channels; the refusal keeps the move running
  support::WaitUntil(
      [&] {
        MPX_Status(status);
        return status[0] == 0 && status[1] == 1;
      },
      std::chrono::seconds(30));
  EXPECT_EQ(status[0], 0);
  EXPECT_EQ(status[1], 1);
  EXPECT_EQ(MPX_Close(), 0);
}
