// What the USB transport writes to the library log when a board misbehaves.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "UsbTestSupport.h"
#include "log/LibraryLog.h"

namespace quorix::test {
namespace {

using boardemu::Fault;

// Flushes first so that lines still held back reach the file before it is read. The result is the
// whole log, including what earlier tests wrote.
std::string LogText() {
  LibraryLog::Instance().Flush();
  std::ifstream in(LibraryLog::Instance().Path());
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(UsbLog, TruncatedAnswersAndUndecodedDataMessagesAreLogged) {
  const char* profile = std::getenv("USERPROFILE");
  ASSERT_NE(profile, nullptr);
  std::filesystem::create_directories(profile);
  LibraryLog::Instance().SetEnabled(true);

  UsbBoard board(boardemu::Variant::Usb4300);
  ASSERT_EQ(board.T().Connect(), 0);
  OspIdentityType identity;
  ASSERT_EQ(board.T().GetOspIdentity(&identity, nullptr), 0);

  // The answer grows to 27 bytes and is cut to 8. The request still succeeds, so its return value
  // does not show the cut and the log has to.
  board.Board().InjectFault(Fault::OversizeMessage(0x0A, 20));
  uint8_t value = 0;
  ASSERT_EQ(board.T().GetDigIn(0, &value), 0);

  const MeasConfigType meas = Meas(0, 99, 1.0f, 1);
  ASSERT_EQ(board.T().SetMeasConfig(&meas), 0);
  auto record = PreparedRecord(board.Board().Config(), meas);
  // Ten payload bytes after the six header bytes make the 16 in the log. A full scan of pixels 0
  // to 99 needs 6 + 4 for the time label + 100 * 2 = 210. The read itself succeeds, with kind 3
  // for a message that was not decoded.
  board.Board().InjectFault(Fault::ShortMessage(0, 10).OnData());
  ASSERT_EQ(board.T().SetStartMeasurement(1), 0);
  ASSERT_EQ(board.ReadData(*record), 0);
  EXPECT_EQ(record->m_ResultKind, 3);

  // The caller gets only ERR_UNKNOWN; the board's own error number, 13, is found in the log line.
  board.Board().InjectFault(Fault::NegativeAnswer(0x0B, 13));
  EXPECT_EQ(board.T().SetDigOut(0, 0), ERR_UNKNOWN);
  // The answer to request 0x0B carries the id 0x8B, which is 139. The injected 0x93 is 147, and
  // the log prints both in decimal.
  board.Board().InjectFault(Fault::WrongId(0x0B, 0x93));
  EXPECT_EQ(board.T().SetDigOut(0, 0), ERR_INVALID_REPLY);

  const std::string text = LogText();
  EXPECT_NE(text.find("[EMU000001]: UsbSpectrometer::DoBulkTransfer > answer of 27 bytes truncated to 8"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("data message 0xB0 of 16 bytes is shorter than 210"), std::string::npos);
  EXPECT_NE(text.find("UsbSpectrometer::CheckMessage > REC_ERROR, ERROR=13trans=-15"), std::string::npos);
  EXPECT_NE(text.find("UsbSpectrometer::CheckMessage > ERROR got 147 expected 139"), std::string::npos);
  LibraryLog::Instance().SetEnabled(false);
}

TEST(UsbLog, EmptyTimeOutWhileWaitingRepeatsSilently) {
  const char* profile = std::getenv("USERPROFILE");
  ASSERT_NE(profile, nullptr);
  std::filesystem::create_directories(profile);
  LibraryLog::Instance().SetEnabled(true);
  // The log file is shared with the other tests, so its length is noted here and only the text
  // added after it is searched.
  const std::size_t before = LogText().size();

  UsbBoard board(boardemu::Variant::Usb4200);
  ASSERT_EQ(board.T().Connect(), 0);
  // Three reads in a row end empty before the answer comes. The request must outlast them, and
  // none may leave an error line in the log.
  board.device.FailBulkIn(kUsbErrorTimeout, 3);
  uint8_t value = 0;
  ASSERT_EQ(board.T().GetDigIn(0, &value), 0);

  const std::string text = LogText().substr(before);
  EXPECT_EQ(text.find("UsbReader::listen > ERROR Timeout"), std::string::npos) << text;
  LibraryLog::Instance().SetEnabled(false);
}

}  // namespace
}  // namespace quorix::test
