// The 4300 board's diagnostic file, written from its USB controller's control blocks.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "UsbTestSupport.h"
#include "support/TempFolder.h"

namespace quorix::test {
namespace {

namespace fs = std::filesystem;

// Every test starts with an emulated 4300 already connected and a temporary folder of its own, so
// a test only arranges log contents or faults and then calls GetEP0Info on the board's controller.
// An ASSERT in SetUp keeps the test body from running when the connection fails.
class Usb4300Diagnostic : public ::testing::Test {
 protected:
  Usb4300Diagnostic() : board(boardemu::Variant::Usb4300) {}
  void SetUp() override { ASSERT_EQ(board.T().Connect(), 0); }
  ControllerLogs& T() { return *board.T().Controller(); }
  // Reads in binary so that a carriage return written to the file would still be there for the
  // test that looks for one. A file that cannot be opened gives an empty string.
  static std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  UsbBoard board;
  support::TempFolder folder{"quorix-ep0"};
  // Must stay declared after folder, since members are initialised in declaration order and this
  // one takes its value from it.
  const fs::path dir = folder.path();
};

TEST_F(Usb4300Diagnostic, WritesVersionsAndNewLogEntries) {
  // Four different values, so that two swapped fields would show: minimum 1, maximum 4, requested
  // 3 and status 2, which the file lists with the maximum first.
  board.Board().SetProtocolVersions(1, 4, 3, 2);
  board.Board().AppendStateLog(1);
  board.Board().AppendStateLog(66);
  board.Board().AppendEventLog(128, 5);
  const fs::path file = dir / "ep0.txt";
  ASSERT_EQ(T().GetEP0Info(file.c_str()), 0);
  const std::string text = Read(file);
  // rfind with position 0 can match only at the very start, so this checks the beginning of the
  // file and not just that the text occurs somewhere.
  EXPECT_EQ(text.rfind("maxProtocolVersion: 4\nminProtocolVersion: 1\nrequestedProtocolVersion: 3\nusbStatus: 2\n\n"
                       "State Log: \n",
                       0),
            0u);
  // Two state entries were appended, so the position is 2 and the rows are numbered 0 and 1. State
  // 66 is the second entry and therefore appears in row 1.
  EXPECT_NE(text.find("Index: 2, Overflow: 0\n"), std::string::npos);
  EXPECT_NE(text.find("1     State: the USB High-Speed handshake has been completed. "), std::string::npos);
  EXPECT_NE(text.find("\n\n\nFX3 Event Log: \n"), std::string::npos);
  EXPECT_NE(text.find("0     Event: NOR_APP_FLOW"), std::string::npos);
  EXPECT_NE(text.find("Data: NOR_APP_FLOW_LINK_OK\n"), std::string::npos);
  EXPECT_EQ(text.find('\r'), std::string::npos);
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(board.device.ControlCalls(), 5);
}

TEST_F(Usb4300Diagnostic, SecondCallWithoutNewEntriesHasNoIndexLines) {
  board.Board().AppendStateLog(2);
  const fs::path file = dir / "ep0.txt";
  ASSERT_EQ(T().GetEP0Info(file.c_str()), 0);
  ASSERT_EQ(T().GetEP0Info(file.c_str()), 0);
  const std::string text = Read(file);
  EXPECT_EQ(text.find("Index: "), std::string::npos);
  EXPECT_NE(text.find("usbStatus: "), std::string::npos);
  EXPECT_NE(text.find("State Log: \n"), std::string::npos);
  EXPECT_NE(text.find("FX3 Event Log: \n"), std::string::npos);
  // Only the newest entries appear next time.
  board.Board().AppendStateLog(3);
  ASSERT_EQ(T().GetEP0Info(file.c_str()), 0);
  // The index is 1 and not 2, although two states have been appended in all: what an earlier call
  // has written is not counted again.
  EXPECT_NE(Read(file).find("Index: 1, Overflow: 0\n"), std::string::npos);
}

TEST_F(Usb4300Diagnostic, FailedControlTransferTouchesNoFile) {
  const fs::path file = dir / "ep0.txt";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the call below.
  std::ofstream(file) << "earlier";
  board.device.FailControl(kUsbErrorPipe);
  EXPECT_EQ(T().GetEP0Info(file.c_str()), ERR_COMMUNICATION);
  EXPECT_EQ(Read(file), "earlier");
}

TEST_F(Usb4300Diagnostic, UnwritablePathGivesOpenFailed) {
  // The parent folder does not exist here, and the next call has no file name at all. Neither may
  // leave a temporary file behind, hence the check for an empty folder.
  EXPECT_EQ(T().GetEP0Info((dir / "missing" / "ep0.txt").c_str()), ERR_OPEN_FAILED);
  EXPECT_EQ(T().GetEP0Info(""), ERR_OPEN_FAILED);
  EXPECT_TRUE(fs::is_empty(dir));
}

// A link planted where a fixed temporary name would be is never followed: its target stays as it was.
TEST_F(Usb4300Diagnostic, APlantedLinkBesideTheFileIsNotFollowed) {
  const fs::path file = dir / "ep0.txt";
  const fs::path victim = dir / "victim.txt";
  std::ofstream(victim) << "keep";
  fs::create_symlink(victim, dir / "ep0.txt.tmp");
  ASSERT_EQ(T().GetEP0Info(file.c_str()), 0);
  EXPECT_EQ(Read(victim), "keep");
  EXPECT_NE(Read(file).find("usbStatus: "), std::string::npos);
}

}  // namespace
}  // namespace quorix::test
