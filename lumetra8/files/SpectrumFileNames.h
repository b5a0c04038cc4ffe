#pragma once
// Name parts shared by the spectrum file writers.

#include <cstdint>
#include <string>
#include <string_view>

#include "quorix.h"

namespace lumetra8 {

// The serial number: up to its first zero, at most 10 characters.
std::string SerialOf(const OspIdentityType& identity);
// Text from a device or a file made safe as part of a file name: no folder separators or characters
// the user could not type in a name.
std::string FileNamePart(std::string_view text);
// "serial_nnnn.Raw8" and its siblings by measurement type, "x" appended for an X file.
std::string AutoSaveName(const std::string& serial, uint8_t measType, int number, bool xFile);

}  // namespace lumetra8
