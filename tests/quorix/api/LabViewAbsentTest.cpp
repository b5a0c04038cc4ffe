// Without a LabVIEW run time in the process the LabVIEW route drops its notifications and says so
// once in the log.
#include <gtest/gtest.h>

#include "ExportTestSupport.h"

namespace quorix::test {
namespace {

TEST_F(UsbExportTest, LabViewNotificationsDroppedAndLoggedOnce) {
  Plug(Board(boardemu::Variant::Usb4300, "A1"));
  ASSERT_EQ(OSP_Init(0), 1);
  const int32_t handle = Activate("A1");
  MeasConfigType meas = Meas();
  ASSERT_EQ(OSP_PrepareMeasure(handle, &meas), 0);
  ASSERT_TRUE(OSP_EnableLogging(1));
  uint32_t userEvent = 7;
  ASSERT_EQ(OSP_MeasureLV(handle, &userEvent, 0, 3), 0);
  ASSERT_TRUE(WaitUntil([&] {
    uint32_t count = 0;
    OSP_GetMeasPixels(handle, &count);
    return OSP_PollScan(handle) == 0 && LogText().find("PostLVUserEvent not found") != std::string::npos;
  }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const std::string log = LogText();
  const size_t first = log.find("PostLVUserEvent not found");
  EXPECT_EQ(log.find("PostLVUserEvent not found", first + 1), std::string::npos);
  OSP_EnableLogging(0);
}

}  // namespace
}  // namespace quorix::test
