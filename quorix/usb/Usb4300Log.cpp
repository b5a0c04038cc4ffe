/*
 * Turns the state and event logs of the 4300's USB controller into readable text. Both decoders
 * hand DecodeLog two small functions, one that recognises an empty entry and one that formats a
 * line, and it does the walk through the ring. State entries are single bytes, while event entries
 * are a code byte followed by a data byte. The lookup functions answer unknown values with a
 * fallback text, so unexpected log contents still produce a line.
 */
#include "usb/Usb4300Log.h"

#include <array>
#include <cstdio>
#include <iomanip>
#include <locale>
#include <sstream>
#include <string_view>

namespace quorix {

namespace {

// One state value and its text. The values have gaps, so the table is searched by value and not
// indexed.
struct StateEntry {
  uint8_t value;
  std::string_view text;
};

constexpr StateEntry kStates[] = {
    {1, "Indicates VBus turned on. "},
    {2, "VBus turned on. "},
    {3, "the 2.0 PHY has been turned off. "},
    {4, "the 3.0 PHY has been turned off. "},
    {5, "the 2.0 PHY has been turned on. "},
    {6, "the 3.0 PHY has been turned on. "},
    {16, "the USB 3.0 link has been disabled. "},
    {17, "a USB 3.0 reset (warm/hot) has happened. "},
    {18, "USB 3.0 Rx Termination has been detected. "},
    {20, "a USB 3.0 control request has been received. "},
    {21, "completion of status stage for a 3.0 control request. "},
    {22, "the CyU3PUsbAckSetup API has been called. "},
    {33, "a LGO_U1 command has been received. "},
    {34, "a LGO_U2 command has been received. "},
    {35, "a LGO_U3 command has been received. "},
    {36, "a PORT_CAP or PORT_CFG timeout occured. "},
    {37, "PORT_CAP handshake is completed. "},
    {38, "PORT_CFG handshake is completed. "},
    {64, "a USB 2.0 suspend condition has been detected. "},
    {65, "a USB 2.0 bus reset has been detected. "},
    {66, "the USB High-Speed handshake has been completed. "},
    {68, "a FS/HS control request has been received. "},
    {69, "completion of status stage for a FS/HS control transfer. "},
    {80, "the USB connection is dropping from 3.0 to 2.0 "},
    {81, "a USB 3.0 connection is being attempted again. "},
    {82, "The number of link errors has crossed the threshold. "},
    {128, "Base of values indicate a USB 3.0 LTSSM state change. "},
    {171, "Endpoint Memory Block Reset. "},
    {172, "USB 3.0 link header acknowledgement timeout. "},
    {173, "USB 3.0 link failure. "},
    {174, "USB 3.0 link inactive state. "},
    {175, "USB Endpoint Underrun. "},
};

// Indexed by event code, 0 to 22, so the order must not change.
constexpr std::array<std::string_view, 23> kUsbEvents = {
    "CY_U3P_USB_EVENT_CONNECT",       "CY_U3P_USB_EVENT_DISCONNECT",    "CY_U3P_USB_EVENT_SUSPEND",
    "CY_U3P_USB_EVENT_RESUME",        "CY_U3P_USB_EVENT_RESET",         "CY_U3P_USB_EVENT_SETCONF",
    "CY_U3P_USB_EVENT_SPEED",         "CY_U3P_USB_EVENT_SETINTF",       "CY_U3P_USB_EVENT_SET_SEL",
    "CY_U3P_USB_EVENT_SOF_ITP",       "CY_U3P_USB_EVENT_EP0_STAT_CPLT", "CY_U3P_USB_EVENT_VBUS_VALID",
    "CY_U3P_USB_EVENT_VBUS_REMOVED",  "CY_U3P_USB_EVENT_HOST_CONNECT",  "CY_U3P_USB_EVENT_HOST_DISCONNECT",
    "CY_U3P_USB_EVENT_OTG_CHANGE",    "CY_U3P_USB_EVENT_OTG_VBUS_CHG",  "CY_U3P_USB_EVENT_OTG_SRP",
    "CY_U3P_USB_EVENT_EP_UNDERRUN",   "CY_U3P_USB_EVENT_LNK_RECOVERY",  "CY_U3P_USB_EVENT_USB3_LNKFAIL",
    "CY_U3P_USB_EVENT_SS_COMP_ENTRY", "CY_U3P_USB_EVENT_SS_COMP_EXIT",
};

// Step numbers start at 1, so step 5 is found at index 4, NOR_APP_FLOW_LINK_OK.
constexpr std::array<std::string_view, 11> kFlowSteps = {
    "NOR_APP_FLOW_LINKMON_INIT",
    "NOR_APP_FLOW_INITIALIZED",
    "NOR_APP_FLOW_CONNECT_DETECT",
    "NOR_APP_FLOW_CHECKING_LINK",
    "NOR_APP_FLOW_LINK_OK",
    "NOR_APP_FLOW_LINK_FAIL",
    "NOR_APP_FLOW_DROP_TO_USB2",
    "NOR_APP_FLOW_DROPPED_TO_USB2",
    "NOR_APP_FLOW_LINK_ALREADY_USB2",
    "NOR_APP_FLOW_DROPPED_USB2_END",
    "NOR_APP_FLOW_DROPPED_USB2_RECONNECT",
};

constexpr std::array<std::string_view, 3> kResults = {"NOR_APP_ERROR_UNDEFINED_ERROR", "NOR_APP_ERROR_UNKNOWN_STATE",
                                                      "NOR_APP_ERROR_USB3_UNEXPECTED"};

// One name for each code from kCounterFirst to kCounterLast: code 130 is index 0 and code 135 is
// index 5. Extending the range needs a name here too.
constexpr std::array<std::string_view, 6> kCounters = {
    "NOR_APP_COUNTER_HANDSHAKE_VAL", "NOR_APP_COUNTER_LINKINACT_VAL", "NOR_APP_COUNTER_USBRESET_VAL",
    "NOR_APP_COUNTER_ACKTO_VAL",     "NOR_APP_COUNTER_PHYOFF_VAL",    "NOR_APP_COUNTER_RECOV_EVENTS_VAL"};

constexpr uint8_t kFlow = 128, kResult = 129, kCounterFirst = 130, kCounterLast = 135, kTimestamp = 136;
constexpr uint8_t kFlowDebug = 254;
// Both bytes of an unused event entry are 0xFF, whereas an unused state entry is 0.
constexpr uint16_t kEmptyEvent = 0xFFFF;

// Left-aligned in `width` columns; longer text is kept whole.
std::string Column(std::string_view text, std::size_t width) {
  std::string s(text);
  if (s.size() < width) s.append(width - s.size(), ' ');
  return s;
}

uint16_t EventEntry(std::span<const uint8_t> entries, std::size_t k) {
  // The code goes into the high byte: 0x80 and 0x05 give 0x8005. The shift is done in int, hence
  // the cast back.
  return static_cast<uint16_t>(entries[2 * k] << 8 | entries[2 * k + 1]);
}

// The shared walk of both decoders; `isEmpty(k)` and `line(k)` see entry k.
template <typename IsEmpty, typename Line>
std::string DecodeLog(uint32_t position, std::size_t n, std::time_t when, IsEmpty isEmpty, Line line) {
  std::string text = MakeTimeText(when) + "\n";
  // With no entries, n - 1 below would wrap around and the modulo would divide by zero; the result
  // is just the time line.
  if (n == 0) return text;
  // Clamps a position past the end to the last entry, which keeps i inside the block and lets the
  // loop below reach it.
  const std::size_t i = position >= n ? n - 1 : position;
  // Only an entry inside the block can show that the log wrapped; the last position has none
  // after it.
  const bool overflow = i + 1 < n && !isEmpty(i + 1);
  text += "Index: " + std::to_string(i) + ", Overflow: " + (overflow ? "1" : "0") + "\n";
  // After a wrap the oldest entry is the one behind i, otherwise entry 0. With n = 8 and i = 3 a
  // wrapped log prints 4, 5, 6, 7, 0, 1, 2 and an unwrapped one 0, 1, 2.
  std::size_t k = overflow ? (i + 1) % n : 0;
  // Entry i itself is not printed, so i = 0 without a wrap yields no lines.
  while (k != i) {
    text += line(k);
    k = (k + 1) % n;
  }
  return text;
}

}  // namespace

std::string MakeTimeText(std::time_t when) {
  std::tm local{};
  // Fills a local buffer, so concurrent calls do not share localtime's static one.
  localtime_r(&when, &local);
  std::ostringstream out;
  // The classic locale fixes %X to hours:minutes:seconds; under the global locale the format could
  // vary.
  out.imbue(std::locale::classic());
  out << std::put_time(&local, "%Y-%m-%d.%X");
  return out.str();
}

// Only exact values match: 128 has a text, while 129 gives Unknown.
std::string StateText(uint8_t value) {
  for (const auto& s : kStates)
    if (s.value == value) return std::string(s.text);
  return "Unknown";
}

std::string EventName(uint8_t code) {
  // Must come before the other checks only as a range test: codes 23 to 127 match nothing below
  // and end in the fallback with their number.
  if (code < kUsbEvents.size()) return std::string(kUsbEvents[code]);
  if (code == kFlow) return "NOR_APP_FLOW";
  if (code == kResult) return "NOR_APP_RESULT";
  if (code >= kCounterFirst && code <= kCounterLast) return std::string(kCounters[code - kCounterFirst]);
  if (code == kTimestamp) return "NOR_APP_TIMESTAMP_SEC";
  return "Unknown event: " + std::to_string(code);
}

std::string EventDataText(uint8_t code, uint8_t data) {
  if (code == kFlow) {
    // 0 is not a step and must not reach the table, where data - 1 would be out of range; it gives
    // "Undefined: 0".
    if (data >= 1 && data <= kFlowSteps.size()) return std::string(kFlowSteps[data - 1]);
    if (data == kFlowDebug) return "NOR_APP_FLOW_DBG";
    return "Undefined: " + std::to_string(data);
  }
  if (code == kResult) {
    if (data < kResults.size()) return std::string(kResults[data]);
    return "Undefined error: " + std::to_string(data);
  }
  // A data byte of 15 becomes "15sec."; the counters and plain USB events below show the bare
  // number.
  if (code == kTimestamp) return std::to_string(data) + "sec.";
  return std::to_string(data);
}

std::string DecodeStateLog(uint32_t position, std::span<const uint8_t> entries, std::time_t when) {
  // One entry per byte, so position counts bytes here. The lambdas capture by reference, which
  // holds because DecodeLog calls them before it returns.
  return DecodeLog(
      position, entries.size(), when, [&](std::size_t k) { return entries[k] == 0; },
      [&](std::size_t k) {
        // Short texts are padded to 6 + 7 + 56 = 69 columns; a longer text pushes the rest of its
        // line to the right.
        return Column(std::to_string(k), 6) + Column("State:", 7) + Column(StateText(entries[k]), 56) + "\n";
      });
}

std::string DecodeEventLog(uint32_t position, std::span<const uint8_t> entries, std::time_t when) {
  return DecodeLog(
      position, entries.size() / 2, when, [&](std::size_t k) { return EventEntry(entries, k) == kEmptyEvent; },
      [&](std::size_t k) {
        // The bytes 128 and 5 print as NOR_APP_FLOW with the data text NOR_APP_FLOW_LINK_OK, which
        // is wider than its 8 columns and kept whole.
        const uint8_t code = entries[2 * k], data = entries[2 * k + 1];
        return Column(std::to_string(k), 6) + Column("Event:", 7) + Column(EventName(code), 56) + Column("Data:", 6) +
               Column(EventDataText(code, data), 8) + "\n";
      });
}

}  // namespace quorix
