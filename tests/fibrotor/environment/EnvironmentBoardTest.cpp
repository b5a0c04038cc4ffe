// Links only libfibrotor.so: the board, its switches and the clock speed come from
// LUMETRA_PHIDGET_SIM, set for this test by CTest.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "fibrotor.h"

TEST(EnvironmentBoard, HubBoardWithSwitchesFromEnvironment) {
  auto dir = std::filesystem::temp_directory_path() / ("fibrotor-env-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  setenv("USERPROFILE", dir.c_str(), 1);
  std::filesystem::current_path(dir);

  ASSERT_EQ(MPX_Init(0, 0, 0), 0);
  uint8_t status[3] = {};
  EXPECT_EQ(MPX_Status(status), MPX_TYPE_2X8);
  EXPECT_EQ(MPX_GotoReference(), 0);
  EXPECT_EQ(MPX_Goto(8, 0, 0, 0), 0);
  EXPECT_EQ(MPX_Goto(9, 0, 0, 0), -1);  // 2 x 8 has eight channels; the refusal keeps the move running
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  do {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    MPX_Status(status);
  } while ((status[0] != 0 || status[1] != 1) && std::chrono::steady_clock::now() < until);
  EXPECT_EQ(status[0], 0);
  EXPECT_EQ(status[1], 1);
  EXPECT_EQ(MPX_Close(), 0);
  std::filesystem::remove_all(dir);
}
