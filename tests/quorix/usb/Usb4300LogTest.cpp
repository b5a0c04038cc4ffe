/*
 * Checks the text that the 4300's state and event log blocks are turned into, without a board.
 * Each test builds a byte block by hand, passes it with a position to DecodeStateLog or
 * DecodeEventLog and looks for exact rows in the result. A state takes one byte and an event two,
 * its code and its data. The position is the index of the next entry to be written, so the rows
 * end just before it, and in a wrapped log the older rows after it come first.
 */
#include "usb/Usb4300Log.h"

#include <gtest/gtest.h>

#include <clocale>
#include <vector>

namespace quorix {
namespace {

// The search resumes one character after each hit, so overlapping matches would count too.
int CountOf(const std::string& text, const std::string& needle) {
  int n = 0;
  for (std::size_t p = text.find(needle); p != std::string::npos; p = text.find(needle, p + 1)) ++n;
  return n;
}

TEST(Usb4300Log, StateLogPrintsEntriesBeforeThePosition) {
  std::vector<uint8_t> entries(2048, 0);
  entries[0] = 1;
  entries[1] = 65;
  entries[2] = 99;  // not a known state
  // Position 3 limits the output to entries 0 to 2; the zero bytes behind them give no rows.
  const std::string text = DecodeStateLog(3, entries, 0);
  EXPECT_NE(text.find("Index: 3, Overflow: 0\n"), std::string::npos);
  EXPECT_NE(text.find("0     State: Indicates VBus turned on. "), std::string::npos);
  EXPECT_NE(text.find("1     State: a USB 2.0 bus reset has been detected. "), std::string::npos);
  EXPECT_NE(text.find("2     State: Unknown"), std::string::npos);
  EXPECT_EQ(CountOf(text, "State:"), 3);
  EXPECT_EQ(text.find('\r'), std::string::npos);
  // k in 6 columns, "State:" in 7, the text in 56, then the line end.
  const std::string line =
      "0     State: " + std::string("Indicates VBus turned on. ") + std::string(56 - 26, ' ') + "\n";
  // The state text is 26 characters long, so 30 blanks fill its column of 56.
  EXPECT_NE(text.find(line), std::string::npos);
}

TEST(Usb4300Log, WrappedLogPrintsAllButThePositionOldestFirst) {
  std::vector<uint8_t> entries(8, 2);
  const std::string text = DecodeStateLog(5, entries, 0);
  // With eight used entries and position 5 the order is 6, 7, 0, 1, 2, 3, 4: seven rows, entry 5
  // left out.
  EXPECT_NE(text.find("Index: 5, Overflow: 1\n"), std::string::npos);
  EXPECT_EQ(CountOf(text, "State:"), 7);
  EXPECT_LT(text.find("6     State:"), text.find("0     State:"));
}

TEST(Usb4300Log, PositionAtOrPastTheLastEntryStaysInsideTheBlock) {
  // Exactly sized: reading the entry after the last one would be caught by the sanitizer.
  std::vector<uint8_t> states(2048, 5);
  // Position 5000 lies beyond the 2048 entries and is brought down to the last index, 2047, which
  // leaves rows 0 to 2046.
  const std::string text = DecodeStateLog(5000, states, 0);
  EXPECT_NE(text.find("Index: 2047, Overflow: 0\n"), std::string::npos);
  EXPECT_EQ(CountOf(text, "State:"), 2047);
  // 1024 events of two bytes each, so 1023 is the last valid position.
  std::vector<uint8_t> events(2 * 1024, 0x01);
  const std::string eventText = DecodeEventLog(1023, events, 0);
  EXPECT_NE(eventText.find("Index: 1023, Overflow: 0\n"), std::string::npos);
}

TEST(Usb4300Log, EventNamesAndDataTexts) {
  struct Case {
    uint8_t code, data;
    const char* name;
    const char* dataText;
  };
  // Only some codes translate their data: 128 and 129 look it up, each with its own wording for an
  // unknown value, and 136 adds a unit. The others print the plain number.
  const Case cases[] = {
      {0, 7, "CY_U3P_USB_EVENT_CONNECT", "7"},
      {22, 0, "CY_U3P_USB_EVENT_SS_COMP_EXIT", "0"},
      {128, 1, "NOR_APP_FLOW", "NOR_APP_FLOW_LINKMON_INIT"},
      {128, 11, "NOR_APP_FLOW", "NOR_APP_FLOW_DROPPED_USB2_RECONNECT"},
      {128, 254, "NOR_APP_FLOW", "NOR_APP_FLOW_DBG"},
      {128, 12, "NOR_APP_FLOW", "Undefined: 12"},
      {129, 2, "NOR_APP_RESULT", "NOR_APP_ERROR_USB3_UNEXPECTED"},
      {129, 9, "NOR_APP_RESULT", "Undefined error: 9"},
      {135, 3, "NOR_APP_COUNTER_RECOV_EVENTS_VAL", "3"},
      {136, 42, "NOR_APP_TIMESTAMP_SEC", "42sec."},
      {200, 1, "Unknown event: 200", "1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EventName(c.code), c.name);
    EXPECT_EQ(EventDataText(c.code, c.data), c.dataText);
  }
  std::vector<uint8_t> events(2 * 4, 0xFF);
  events[0] = 136;
  events[1] = 42;
  const std::string text = DecodeEventLog(1, events, 0);
  // The event name has 21 characters, so 35 blanks fill the column of 56. The six characters of
  // the data text are followed by two more blanks.
  EXPECT_NE(text.find("0     Event: NOR_APP_TIMESTAMP_SEC" + std::string(56 - 21, ' ') + "Data: 42sec.  \n"),
            std::string::npos);
}

TEST(Usb4300Log, TimeTextIgnoresTheProcessLocale) {
  const std::string before = MakeTimeText(86400 * 365);
  std::setlocale(LC_ALL, "");
  EXPECT_EQ(MakeTimeText(86400 * 365), before);
  // Restored before the ASSERT below, which could leave the test early and pass the changed locale
  // on to later tests.
  std::setlocale(LC_ALL, "C");
  ASSERT_EQ(before.size(), 19u);  // 1971-01-01.HH:MM:SS
  EXPECT_EQ(before[10], '.');
  EXPECT_EQ(before[13], ':');
}

}  // namespace
}  // namespace quorix
