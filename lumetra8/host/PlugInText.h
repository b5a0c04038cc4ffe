#pragma once
// Text as it crosses the application interface: UTF-8 text buffers cut at a character boundary,
// UTF-16 names read with a bound, and the fixed Windows-1252 fields of the interface records.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "lumetra_plugin.h"

namespace lumetra8 {

using TTextBuffer = std::array<char, LUMETRA_TEXT_BUFFER_SIZE>;

// The length of the longest prefix of `utf8` of at most `maxBytes` bytes that does not end inside a
// character.
size_t Utf8PrefixLength(std::string_view utf8, size_t maxBytes);
// The text, cut to at most 32,766 bytes at a character boundary, then a NUL.
void FillTextBuffer(std::string_view utf8, TTextBuffer& buffer);

// A NUL-terminated UTF-16 text owned by someone else, read up to its NUL or `maxUnits` units.
std::u16string ReadBoundedUtf16(const char16_t* text, size_t maxUnits);

TDeviceListEntry MakeDeviceListEntry(std::string_view serial, std::string_view friendlyName, int32_t deviceId,
                                     int32_t identityStatus, uint8_t deviceKind);
TResultRecord MakeResultRecord(std::string_view applicationName, int32_t formInstance, std::string_view label,
                               std::string_view unit, int32_t key, int32_t resultType);
// The kind-16 record of a merge group.
LumetraMergeInfo MakeMergeInfo(std::string_view groupName, bool enabled);

}  // namespace lumetra8
