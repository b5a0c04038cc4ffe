#pragma once
// Text of the 4300 board's USB-controller logs, as the diagnostic file shows them. Both logs are
// circular: `position` is where the board writes next; the entries before it are printed, all of
// them oldest first when the log has wrapped.

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <span>
#include <string>

namespace quorix {

// "%Y-%m-%d.%X" of a local time, always in the "C" locale.
std::string MakeTimeText(std::time_t when);

// State log: one byte per entry, 0 = empty.
std::string DecodeStateLog(uint32_t position, std::span<const uint8_t> entries, std::time_t when);
// Event log: two bytes per entry (event code, data byte), 0xFFFF = empty. `entries` holds the raw
// bytes, two per entry.
std::string DecodeEventLog(uint32_t position, std::span<const uint8_t> entries, std::time_t when);

std::string StateText(uint8_t value);
std::string EventName(uint8_t code);
std::string EventDataText(uint8_t code, uint8_t data);

}  // namespace quorix
