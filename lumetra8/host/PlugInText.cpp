/*
 * Converts text into the bounded forms that cross the application interface and fills the
 * interface records from it. UTF-8 text buffers are cut through Utf8PrefixLength, while record
 * fields go through CopyToFixedText, either directly or with a closing NUL forced in. The record
 * builders start from a value-initialised record, so a member they do not set is zero.
 */
#include "host/PlugInText.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "SharedSource/Windows1252.h"

namespace lumetra8 {

namespace {

bool IsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// A NUL-terminated text field: at most size - 1 characters.
void CopyTerminated(std::string_view utf8, std::span<char> field) {
  // The last char stays out of the copy and becomes the NUL, so the field needs at least one char.
  CopyToFixedText(utf8, field.first(field.size() - 1));
  field.back() = 0;
}

}  // namespace

// With "aé" (3 bytes) and maxBytes 2, byte 2 is the continuation of é, so n steps back to 1 and
// "a" remains. Reading utf8[n] is in range because the text is longer than maxBytes here.
size_t Utf8PrefixLength(std::string_view utf8, size_t maxBytes) {
  if (utf8.size() <= maxBytes) return utf8.size();
  size_t n = maxBytes;
  // Step back to the lead byte of the character the cut would split.
  while (n > 0 && IsContinuationByte(utf8[n])) --n;
  return n;
}

void FillTextBuffer(std::string_view utf8, TTextBuffer& buffer) {
  const size_t n = Utf8PrefixLength(utf8, buffer.size() - 1);
  std::memcpy(buffer.data(), utf8.data(), n);
  buffer[n] = 0;
}

std::u16string ReadBoundedUtf16(const char16_t* text, size_t maxUnits) {
  if (text == nullptr) return {};
  size_t n = 0;
  while (n < maxUnits && text[n] != 0) ++n;
  return std::u16string(text, n);
}

TDeviceListEntry MakeDeviceListEntry(std::string_view serial, std::string_view friendlyName, int32_t deviceId,
                                     int32_t identityStatus, uint8_t deviceKind) {
  TDeviceListEntry entry{};
  CopyToFixedText(serial, entry.m_SerialNumber);
  CopyToFixedText(friendlyName, entry.m_UserFriendlyName);
  entry.m_DeviceId = deviceId;
  entry.m_IdentityStatus = identityStatus;
  entry.m_DeviceKind = deviceKind;
  return entry;
}

TResultRecord MakeResultRecord(std::string_view applicationName, int32_t formInstance, std::string_view label,
                               std::string_view unit, int32_t key, int32_t resultType) {
  TResultRecord record{};
  // The name holds at most 32 characters however large its field.
  CopyTerminated(applicationName, std::span(record.m_ApplicationName).first(33));
  record.m_FormInstance = formInstance;
  CopyTerminated(label, record.m_Label);
  CopyTerminated(unit, record.m_Unit);
  record.m_Key = key;
  record.m_ResultType = resultType;
  return record;
}

LumetraMergeInfo MakeMergeInfo(std::string_view groupName, bool enabled) {
  LumetraMergeInfo info{};
  CopyToFixedText(groupName, info.GroupName);
  info.Enabled = enabled ? 1 : 0;
  return info;
}

}  // namespace lumetra8
