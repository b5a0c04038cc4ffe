// The receiving side of the USB transport against the emulated board: scans and their decoding,
// the reader's sleep, stale messages, stopping and fatal transfer errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "UsbTestSupport.h"
#include "processing/ScanCrc.h"

namespace quorix::test {
namespace {

using boardemu::Fault;
using boardemu::Variant;
using std::chrono::milliseconds;

// Builds a data message by hand: type 0x21, a little-endian length, the id and a zero byte, then
// filler. The length counts the id and the byte after it, so a payload of 204 gives 206 (0xCE,
// 0x00) and 210 bytes in all. The payload must stay below 65534 for the length to fit its two
// bytes.
std::vector<uint8_t> DataMessage(uint8_t id, std::size_t payload) {
  std::vector<uint8_t> m = {0x21, 0x00, static_cast<uint8_t>(payload + 2), static_cast<uint8_t>((payload + 2) >> 8),
                            id,   0x00};
  m.resize(6 + payload, 0x11);
  return m;
}

// Runs the same scan tests on each USB board variant. A test configures and starts the emulated
// board through Start, fetches messages into the record with ReadData and lets ExpectScan compare
// them with what the board model computes for that scan number.
class UsbScans : public ::testing::TestWithParam<Variant> {
 protected:
  UsbScans() : board(GetParam()) {}
  void SetUp() override {
    ASSERT_EQ(board.T().Connect(), 0);
    DeviceConfigType c;
    ASSERT_EQ(board.T().GetDeviceConfig(&c), 0);
  }
  // Configures the board, prepares a record and starts `count` scans.
  std::unique_ptr<MeasurementData> Start(const MeasConfigType& meas, uint16_t count, bool crc = false) {
    // EXPECT and not ASSERT, because an ASSERT can only be used in a function returning void.
    // After a failure here the test goes on and fails at its first read.
    EXPECT_EQ(board.T().SetMeasConfig(&meas), 0);
    const DeviceConfigType config = board.Board().Config();
    // The record is prepared before the measurement starts, from the same configuration and
    // settings, because a scan can arrive as soon as the board has its start request.
    auto record = PreparedRecord(config, meas, meas.m_StoreToRam > 0 ? 1 : 0, crc);
    EXPECT_EQ(board.T().SetStartMeasurement(count), 0);
    return record;
  }
  void ExpectScan(const MeasurementData& record, const MeasConfigType& meas, uint32_t scanNumber) {
    const DeviceConfigType config = board.Board().Config();
    EXPECT_EQ(record.m_TimeLabel, board.Board().TimeLabel(scanNumber));
    // The number of averages is only expected in the record when the samples are wide; otherwise
    // it reads 1.
    EXPECT_EQ(record.m_Averages, boardemu::BoardModel::WideSamples(meas) ? meas.m_NrAverages : 1u);
    const std::size_t count = record.m_ValueCount;
    // The first, middle and last pixel are enough to show a wrong offset, a wrong sample width or
    // a scan cut short.
    for (std::size_t i : {std::size_t{0}, count / 2, count - 1})
      EXPECT_EQ(record.m_Raw[i], boardemu::BoardModel::SampleValue(config, meas, i, scanNumber)) << i;
  }

  UsbBoard board;
};

// Two runs of three scans, one with single scans and one with four averages, which differ in
// sample width. The range starts at pixel 100, so samples taken from pixel 0 onwards would not
// match.
TEST_P(UsbScans, ScansWithAcknowledgement) {
  for (uint32_t averages : {1u, 4u}) {
    const MeasConfigType meas = Meas(100, 1123, 1.0f, averages);
    auto record = Start(meas, 3);
    for (uint32_t n = 0; n < 3; ++n) {
      ASSERT_EQ(board.ReadData(*record), 0) << "scan " << n << " averages " << averages;
      EXPECT_EQ(record->m_ResultKind, 0);
      ExpectScan(*record, meas, n);
      // Each scan is acknowledged before the next is read, which makes six acknowledgements over
      // both runs.
      ASSERT_EQ(board.T().SendMeasurementAck(), 0);
    }
    // The board finishes the run on its own thread after the last acknowledgement, so the test
    // waits for it before configuring the next one.
    EXPECT_TRUE(WaitUntil([&] { return !board.Board().Measuring(); }));
  }
  EXPECT_EQ(board.Board().AcksReceived(), 6);
}

TEST_P(UsbScans, AcknowledgementIsSentWithoutWaitingForAnything) {
  const int reads = board.device.BulkInCalls();
  ASSERT_EQ(board.T().SendMeasurementAck(), 0);
  const auto wire = board.device.OutTransfers().back();
  // An acknowledgement is a bare data message: type 0x21, length 2 and id 0xC0, without payload.
  // Only these six bytes are compared, because the 4300 sends eight and the last two are not part
  // of the message.
  EXPECT_EQ((std::vector<uint8_t>(wire.begin(), wire.begin() + 6)),
            (std::vector<uint8_t>{0x21, 0x00, 0x02, 0x00, 0xC0, 0x00}));
  EXPECT_EQ(wire.size(), GetParam() == Variant::Usb4300 ? 8u : 6u);
  // Gives the reader time to start a read if the acknowledgement had wrongly announced an answer;
  // the count of reads must not move.
  std::this_thread::sleep_for(milliseconds(50));
  EXPECT_EQ(board.device.BulkInCalls(), reads);
}

// A run into the board's memory sends no scans while it measures. One message of kind 1 reports
// that three scans are stored, and each GetStoreToRamMeasurement then fetches the next one,
// starting with scan 0.
TEST_P(UsbScans, StoreToRamRunReadBackScanByScan) {
  for (uint32_t averages : {1u, 2u}) {
    const MeasConfigType meas = Meas(0, 99, 1.0f, averages, 3);
    auto record = Start(meas, 1);
    ASSERT_EQ(board.ReadData(*record), 0);
    ASSERT_EQ(record->m_ResultKind, 1);
    EXPECT_EQ(record->m_StoreToRamCount, 3);
    for (uint32_t n = 0; n < 3; ++n) {
      ASSERT_EQ(board.T().GetStoreToRamMeasurement(record.get()), 0);
      ExpectScan(*record, meas, n);
      EXPECT_EQ(record->m_Averages, averages);
    }
    // A fourth request finds nothing left, and this has its own error code instead of a time-out.
    EXPECT_EQ(board.T().GetStoreToRamMeasurement(record.get()), ERR_NO_SPECTRA_IN_RAM);
  }
}

TEST_P(UsbScans, UnknownDataMessageLeavesTheQueueAsKindThree) {
  auto record = PreparedRecord(board.Board().Config(), Meas(0, 9, 1.0f, 1));
  // The queue is empty, so this returns a time-out, but it also tells the reader that one data
  // message is expected. Without that the reader would stay asleep and not fetch the message sent
  // below.
  EXPECT_EQ(board.T().GetMeasurement(record.get(), nullptr), ERR_TIMEOUT);
  for (uint8_t id : {0xB5, 0xBA}) {
    board.Board().SendRaw(DataMessage(id, 40), true);
    ASSERT_EQ(board.ReadData(*record), 0);
    EXPECT_EQ(record->m_ResultKind, 3);
  }
  // Shows that both unknown messages were really taken off the queue and do not block it.
  EXPECT_EQ(board.T().GetMeasurement(record.get(), nullptr), ERR_TIMEOUT);
}

TEST_P(UsbScans, ShortScanMessageIsNotDecoded) {
  const MeasConfigType meas = Meas(0, 499, 1.0f, 1);
  // The first scan arrives with 100 payload bytes, while 500 pixels need 4 + 500 * 2 = 1004.
  board.Board().InjectFault(Fault::ShortMessage(0, 100).OnData());
  auto record = Start(meas, 2);
  // A marker in every sample, so that even a partial decode of the short message would be seen.
  record->m_Raw.assign(record->m_Raw.size(), 0xCAFE);
  ASSERT_EQ(board.ReadData(*record), 0);
  EXPECT_EQ(record->m_ResultKind, 3);
  EXPECT_EQ(record->m_Raw[0], 0xCAFEu);
  // The undecoded scan is acknowledged like any other, and the next one read is scan 1, decoded as
  // usual.
  ASSERT_EQ(board.T().SendMeasurementAck(), 0);
  ASSERT_EQ(board.ReadData(*record), 0);
  ExpectScan(*record, meas, 1);
}

INSTANTIATE_TEST_SUITE_P(AllUsbBoards, UsbScans, ::testing::ValuesIn(kUsbVariants),
                         [](const auto& info) { return std::string("Usb") + Name(info.param); });

// ---- Single boards and the reader ------------------------------------------------------------

TEST(UsbReader, ScanWithCrcOnThe4300) {
  auto config = boardemu::DefaultConfig();
  // The board must be built with this setting and the record prepared with its CRC flag on, so
  // that both sides agree that the message carries a CRC.
  config->m_CrcInDataMessage = 1;
  boardemu::BoardOptions options = UsbBoard::Options(Variant::Usb4300);
  options.config = config;
  UsbBoard board(options);
  ASSERT_EQ(board.T().Connect(), 0);
  for (uint32_t averages : {1u, 3u}) {
    // At 10 ms the middle of the detector reads about 31,000 counts: summed over three averages they pass
    // 16 bits, so the CRC covers every byte of the 32-bit samples.
    const MeasConfigType meas = Meas(0, 2047, 10.0f, averages);
    ASSERT_EQ(board.T().SetMeasConfig(&meas), 0);
    auto record = PreparedRecord(*config, meas, 0, true);
    ASSERT_EQ(board.T().SetStartMeasurement(1), 0);
    ASSERT_EQ(board.ReadData(*record), 0);
    ASSERT_EQ(record->m_ResultKind, 0);
    EXPECT_NE(record->m_Crc, 0u);
    if (averages > 1) {
      // Proves that the scan really uses more than 16 bits: three times 31,000 is about 93,000,
      // above 65,535. Otherwise the CRC check below would say nothing about the upper bytes.
      EXPECT_GT(*std::max_element(record->m_Raw.begin(), record->m_Raw.begin() + record->m_ValueCount), 0xFFFFu);
    }
    // The third argument follows the sample width: 0 for the summed 32-bit samples, 1 for the
    // 16-bit samples of a single scan.
    EXPECT_TRUE(CheckScanCrc(record->m_Crc, record->m_ValueCount, averages > 1 ? 0 : 1, record->m_Raw.data()));
    ASSERT_EQ(board.T().SendMeasurementAck(), 0);
  }
}

TEST(UsbReader, TimeLabelBytesFollowTheBoardsByteOrder) {
  for (Variant v : {Variant::Usb4050, Variant::Usb4200}) {
    boardemu::BoardOptions options = UsbBoard::Options(v);
    // 258 is 0x0102, so its two low bytes differ and reveal their order: 0, 0, 1, 2 from the 4050
    // and 2, 1, 0, 0 from the 4200. The decoded label must be 258 for both.
    options.firstTimeLabel = 258;
    UsbBoard board(options);
    ASSERT_EQ(board.T().Connect(), 0);
    const MeasConfigType meas = Meas(0, 9, 1.0f, 1);
    ASSERT_EQ(board.T().SetMeasConfig(&meas), 0);
    auto record = PreparedRecord(board.Board().Config(), meas);
    ASSERT_EQ(board.T().SetStartMeasurement(1), 0);
    std::vector<uint8_t> buffer;
    // Polls GetMeasurement directly, because the raw message is wanted along with the decoded
    // record. Each empty attempt returns at once.
    ASSERT_TRUE(WaitUntil([&] { return board.T().GetMeasurement(record.get(), &buffer) == 0; }));
    // The time label takes the four bytes right after the six header bytes.
    const std::vector<uint8_t> label(buffer.begin() + 6, buffer.begin() + 10);
    EXPECT_EQ(label, v == Variant::Usb4050 ? (std::vector<uint8_t>{0, 0, 1, 2}) : (std::vector<uint8_t>{2, 1, 0, 0}));
    EXPECT_EQ(record->m_TimeLabel, 258u);
  }
}

TEST(UsbReader, StatusEventsOnlyWhereTheBoardSendsThem) {
  UsbBoard board(Variant::Usb4200);
  ASSERT_EQ(board.T().Connect(), 0);
  const MeasConfigType meas = Meas(0, 99, 1.0f, 1, 2);
  ASSERT_EQ(board.T().SetMeasConfig(&meas), 0);
  auto record = PreparedRecord(board.Board().Config(), meas, 2);
  // With two scans to store, this run delivers scan, status, scan, status. The first status has 1
  // in word 1 and no flag in word 2; the second comes after the last stored scan and has bit 0 of
  // word 2 set.
  ASSERT_EQ(board.T().SetStartMeasurement(0xFFFE), 0);
  ASSERT_EQ(board.ReadData(*record), 0);
  EXPECT_EQ(record->m_ResultKind, 0);
  ASSERT_EQ(board.ReadData(*record), 0);
  ASSERT_EQ(record->m_ResultKind, 2);
  EXPECT_EQ(record->m_DstrWords[1], 1u);
  EXPECT_EQ(record->m_DstrWords[2], 0u);
  ASSERT_EQ(board.T().SendMeasurementAck(), 0);
  ASSERT_EQ(board.ReadData(*record), 0);
  ASSERT_EQ(board.ReadData(*record), 0);
  ASSERT_EQ(record->m_ResultKind, 2);
  EXPECT_EQ(record->m_DstrWords[2] & 1u, 1u) << "the stop flag once the stored count is reached";

  // A 4100 transport takes the same message off the queue without decoding it.
  UsbBoard old(Variant::Usb4100);
  ASSERT_EQ(old.T().Connect(), 0);
  auto oldRecord = PreparedRecord(old.Board().Config(), meas);
  // An empty read first, so that the reader expects a data message and fetches the one sent below.
  EXPECT_EQ(old.T().GetMeasurement(oldRecord.get(), nullptr), ERR_TIMEOUT);
  old.Board().SendRaw(DataMessage(0xB4, 12), true);
  ASSERT_EQ(old.ReadData(*oldRecord), 0);
  EXPECT_EQ(oldRecord->m_ResultKind, 3);
  EXPECT_EQ(old.T().GetMeasurement(oldRecord.get(), nullptr), ERR_TIMEOUT);
}

TEST(UsbReader, SleepsWhileNothingIsExpected) {
  UsbBoard board(Variant::Usb4200);
  ASSERT_EQ(board.T().Connect(), 0);
  OspIdentityType identity;
  // A finished exchange leaves no answer outstanding, so from here on the reader has no reason to
  // touch the bus.
  ASSERT_EQ(board.T().GetOspIdentity(&identity, nullptr), 0);
  const int reads = board.device.BulkInCalls();
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_EQ(board.device.BulkInCalls(), reads);

  // An empty data queue answers at once but leaves one data message expected: the reader wakes.
  auto record = PreparedRecord(board.Board().Config(), Meas(0, 9, 1.0f, 1));
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(board.T().GetMeasurement(record.get(), nullptr), ERR_TIMEOUT);
  // The ERR_TIMEOUT of an empty queue is only a result code; the call does not wait for a message
  // to arrive.
  EXPECT_LT(std::chrono::steady_clock::now() - before, milliseconds(500));
  EXPECT_EQ(board.Reader().ExpectedData(), 1);
  EXPECT_TRUE(WaitUntil([&] { return board.device.BulkInCalls() > reads; }));
}

TEST(UsbReader, StartDropsOneStaleScanButNothingElse) {
  UsbBoard board(Variant::Usb4300);
  ASSERT_EQ(board.T().Connect(), 0);
  auto record = PreparedRecord(board.Board().Config(), Meas(0, 9, 1.0f, 1));
  // Each empty read adds one expected data message. Two are needed, because two messages are sent
  // below and the reader goes to sleep once it has received as many as it expects.
  EXPECT_EQ(board.T().GetMeasurement(record.get(), nullptr), ERR_TIMEOUT);
  EXPECT_EQ(board.T().GetMeasurement(record.get(), nullptr), ERR_TIMEOUT);
  board.Board().SendRaw(DataMessage(0xC5, 4), true);
  board.Board().SendRaw(DataMessage(0xB0, 24), true);
  // Zero expected means that both messages have been received and are queued, 0xC5 before 0xB0.
  // Starting earlier would make the result depend on timing.
  ASSERT_TRUE(WaitUntil([&] { return board.Reader().ExpectedData() == 0; }));

  ASSERT_EQ(board.T().SetStartMeasurement(0), 0);  // 0xC5 heads the queue: it stays
  std::vector<uint8_t> buffer;
  ASSERT_EQ(board.T().GetMeasurement(record.get(), &buffer), 0);
  EXPECT_EQ(buffer[4], 0xC5);
  ASSERT_EQ(board.T().SetStartMeasurement(0), 0);  // the stale scan goes
  // Only the time-out shows that the start removed the 0xB0 message, since the start itself
  // returns 0 in both cases.
  EXPECT_EQ(board.T().GetMeasurement(record.get(), &buffer), ERR_TIMEOUT);
}

TEST(UsbReader, StaleAnswerOfATimedOutExchangeIsDropped) {
  UsbBoard board(Variant::Usb4200);
  ASSERT_EQ(board.T().Connect(), 0);
  // The two inputs hold different values, so the late answer for input 0 would be recognised by
  // its 1 if it were taken for the answer about input 1.
  board.Board().SetDigitalInput(0, 1);
  board.Board().SetDigitalInput(1, 2);
  board.Board().InjectFault(Fault::LateAnswer(0x0A, 7400));
  uint8_t value = 0;
  EXPECT_EQ(board.T().GetDigIn(0, &value), ERR_COMMUNICATION);
  EXPECT_EQ(board.Reader().ExpectedAnswers(), 1) << "the reader keeps reading for it";
  // The late answer has now arrived and lies in the queue, where the next request meets it before
  // its own answer and has to pass over it.
  ASSERT_TRUE(WaitUntil([&] { return board.Reader().ExpectedAnswers() == 0; }, 2000));
  ASSERT_EQ(board.T().GetDigIn(1, &value), 0);
  EXPECT_EQ(value, 2);
}

TEST(UsbReader, StopEmptiesBothQueues) {
  UsbBoard board(Variant::Usb4200);
  ASSERT_EQ(board.T().Connect(), 0);
  auto record = PreparedRecord(board.Board().Config(), Meas(0, 99, 1.0f, 1));
  // Sends one scan-sized message and returns when the reader no longer expects data. It relies on
  // a data message being expected beforehand, which an empty GetMeasurement sees to.
  const auto queueDataMessage = [&] {
    board.Board().SendRaw(DataMessage(0xB0, 204), true);
    ASSERT_TRUE(WaitUntil([&] { return board.Reader().ExpectedData() == 0; }));
  };
  EXPECT_EQ(board.T().GetMeasurement(record.get(), nullptr), ERR_TIMEOUT);
  queueDataMessage();

  // Without an answer the stop reports a time-out and the queued message stays.
  board.Board().InjectFault(Fault::NoAnswer(0x0F));
  // The missing answer stays on the reader's account, so it keeps reading after the stop has given
  // up.
  EXPECT_EQ(board.T().SetStopMeasurement(), ERR_TIMEOUT);
  EXPECT_EQ(board.Reader().ExpectedAnswers(), 1);
  // The reader counts answers without looking at what they answer, so this 0x8A settles the one
  // still owed by the stop. It then waits in the queue as the stale answer that the successful
  // stop has to clear.
  board.Board().SendRaw({0x20, 0x00, 0x02, 0x00, 0x8A, 0x00}, false);  // a stale answer
  ASSERT_TRUE(WaitUntil([&] { return board.Reader().ExpectedAnswers() == 0; }));
  EXPECT_EQ(board.T().GetMeasurement(record.get(), nullptr), 0);

  // An answer and a data message queued: a successful stop clears both.
  queueDataMessage();
  ASSERT_EQ(board.T().StopMeasurement(), 0);
  EXPECT_EQ(board.Reader().ExpectedAnswers(), 0);
  EXPECT_EQ(board.Reader().ExpectedData(), 0);
  // Confirms that the queued data message is gone too, and not just that nothing more is expected.
  EXPECT_EQ(board.T().GetMeasurement(record.get(), nullptr), ERR_TIMEOUT);
}

TEST(UsbReader, AfterAFatalTransferErrorRequestsFailWithoutBusTraffic) {
  UsbBoard board(Variant::Usb4100);
  ASSERT_EQ(board.T().Connect(), 0);
  // The error only takes effect at the next bulk read. The reader is asleep after the connection,
  // so the empty read below is what makes it run into the error.
  board.device.FailBulkIn(kUsbErrorIo);
  auto record = PreparedRecord(board.Board().Config(), Meas(0, 9, 1.0f, 1));
  EXPECT_EQ(board.T().GetMeasurement(record.get(), nullptr), ERR_TIMEOUT);
  ASSERT_TRUE(WaitUntil([&] { return board.Reader().HasFailed(); }));
  // Counted after the failure, so that the comparison below covers just the two refused requests.
  const int sends = board.device.BulkOutCalls();
  OspIdentityType identity;
  EXPECT_EQ(board.T().GetOspIdentity(&identity, nullptr), ERR_COMMUNICATION);
  EXPECT_EQ(board.T().SetDigOut(0, 1), ERR_COMMUNICATION);
  EXPECT_EQ(board.device.BulkOutCalls(), sends);
  // Reading an empty data queue still gives the plain time-out after the failure, not a
  // communication error.
  EXPECT_EQ(board.T().GetMeasurement(record.get(), nullptr), ERR_TIMEOUT);
}

TEST(UsbReader, TimeOutsAndNotFoundKeepTheReaderAlive) {
  UsbBoard board(Variant::Usb4200);
  ASSERT_EQ(board.T().Connect(), 0);
  // All three results are in place before the request, so the reader meets two time-outs and one
  // not-found before the answer. They must be treated as passing conditions and not as the fatal
  // kind.
  board.device.FailBulkIn(kUsbErrorTimeout, 2);
  board.device.FailBulkIn(kUsbErrorNotFound);
  uint8_t value = 0;
  EXPECT_EQ(board.T().GetDigIn(0, &value), 0);
  EXPECT_FALSE(board.Reader().HasFailed());
}

TEST(UsbReader, UnpluggedBoardFailsTheReader) {
  UsbBoard board(Variant::Usb4300);
  ASSERT_EQ(board.T().Connect(), 0);
  auto record = PreparedRecord(board.Board().Config(), Meas(0, 9, 1.0f, 1));
  // Makes the reader expect data so that it is reading when the board goes. A sleeping reader
  // makes no transfers and would have nothing to notice the loss by.
  EXPECT_EQ(board.T().GetMeasurement(record.get(), nullptr), ERR_TIMEOUT);
  board.bus.Unplug(board.device);
  ASSERT_TRUE(WaitUntil([&] { return board.Reader().HasFailed(); }));
  uint8_t value = 0;
  EXPECT_EQ(board.T().GetDigIn(0, &value), ERR_COMMUNICATION);
}

TEST(UsbReader, MessagesSpanningManyPacketsAndJunkBetweenThem) {
  // Small packets: a configuration answer arrives as about a thousand packets.
  usbemu::UsbDeviceOptions usb;
  usb.maxPacketSize = 64;
  UsbBoard board(UsbBoard::Options(Variant::Usb4200), usb);
  ASSERT_EQ(board.T().Connect(), 0);
  // Each 0x20 could begin a header, but a second 0x20 cannot follow it. The last junk byte stands
  // directly before the 0x20 of the real answer, so the reader must drop one byte at a time;
  // skipping two would lose the header.
  board.Board().InjectFault(Fault::JunkBefore(0x01, std::vector<uint8_t>(200, 0x20)));
  DeviceConfigType config;
  ASSERT_EQ(board.T().GetDeviceConfig(&config), 0);
  // The unary plus passes a plain integer value to the macro instead of a reference to the member.
  EXPECT_EQ(+config.m_Detector.m_NrPixels, 2048);
  // Junk that never contains a header: more than the receive buffer holds, skipped byte by byte.
  board.Board().SendRaw(std::vector<uint8_t>(3 * UsbReader::kBufferSize, 0x7F), false);
  uint8_t value = 0;
  // The answer comes behind the junk, so it is only found if the full buffer was emptied and
  // reading went on.
  EXPECT_EQ(board.T().GetDigIn(0, &value), 0);
}

TEST(UsbReader, DeviceThatDidNotOpen) {
  usbemu::EmulatedUsbBus bus;
  auto& device = bus.Plug(UsbBoard::Options(Variant::Usb4200));
  device.FailOpen(kUsbErrorAccess);
  DataCondition wake;
  // Starts at 0, the value for success, so the access error checked below must have been stored by
  // the call.
  int32_t openResult = 0;
  // A device that cannot be opened still gives a transport object. The open error is reported here
  // and again by Connect, and requests then fail without a single bulk read.
  auto transport = BuildUsbBoard(5, bus, bus.Ref(device), wake, &openResult);
  EXPECT_EQ(openResult, kUsbErrorAccess);
  EXPECT_EQ(transport->Connect(), kUsbErrorAccess);
  EXPECT_TRUE(transport->IsConnectionLost());
  EXPECT_EQ(transport->SetDigOut(0, 0), ERR_COMMUNICATION);
  EXPECT_EQ(device.BulkInCalls(), 0);
}

TEST(UsbReader, ClaimFailureLeavesTheConnectionLost) {
  usbemu::EmulatedUsbBus bus;
  auto& device = bus.Plug(UsbBoard::Options(Variant::Usb4050));
  device.FailClaim(kUsbErrorBusy);
  DataCondition wake;
  // Starts at a value other than 0, so the success checked below must have been written by
  // BuildUsbBoard. Opening works here; it is claiming the interface in Connect that fails.
  int32_t openResult = -1;
  auto transport = BuildUsbBoard(2, bus, bus.Ref(device), wake, &openResult);
  EXPECT_EQ(openResult, 0);
  EXPECT_EQ(transport->Connect(), kUsbErrorBusy);
  EXPECT_TRUE(transport->IsConnectionLost());
  // The injected failure is used up by the first attempt. A second Connect on the same transport
  // succeeds and takes back the lost state.
  EXPECT_EQ(transport->Connect(), 0);
  EXPECT_FALSE(transport->IsConnectionLost());
  // 4 is not among the interface types that product ids map to (1, 2, 3 and 5), and no transport
  // is built for it.
  EXPECT_EQ(BuildUsbBoard(4, bus, bus.Ref(device), wake, &openResult), nullptr);
}

}  // namespace
}  // namespace quorix::test
