/*
 * Converts bytes to Base64 text and back, three bytes to four characters, through a 24-bit group
 * filled from its high end. SextetOf is the reverse of kAlphabet, so the two must agree. Decoding
 * refuses malformed text as a whole, while empty text gives an empty result.
 */
#include "SharedSource/Base64.h"

#include <algorithm>
#include <cstdint>

#include "SharedSource/TextHelpers.h"

namespace lumetra8 {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int SextetOf(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string EncodeBase64(std::span<const std::byte> data) {
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < data.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, data.size() - i);
    uint32_t group = 0;
    for (std::size_t k = 0; k < 3; ++k) {
      group = (group << 8) | (k < n ? static_cast<uint32_t>(data[i + k]) : 0u);
    }
    // n bytes fill n + 1 characters and the rest is padding: the single byte 0x4D becomes "TQ==".
    for (std::size_t k = 0; k < 4; ++k) {
      out += k <= n ? kAlphabet[(group >> (18 - 6 * k)) & 0x3F] : '=';
    }
  }
  return out;
}

std::optional<std::vector<std::byte>> DecodeBase64(std::string_view text) {
  text = TrimBlanks(text);
  if (text.size() % 4 != 0) return std::nullopt;
  std::vector<std::byte> out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool lastGroup = i + 4 == text.size();
    int padding = 0;
    uint32_t group = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const char c = text[i + k];
      if (c == '=') {
        // Padding only at the end of the last group, at most two characters.
        if (!lastGroup || k < 2) return std::nullopt;
        ++padding;
        group <<= 6;
        continue;
      }
      const int sextet = SextetOf(c);
      // A character after padding is refused too, as in "AB=C".
      if (sextet < 0 || padding > 0) return std::nullopt;
      group = (group << 6) | static_cast<uint32_t>(sextet);
    }
    // Each padding character takes one byte off the group: "TQ==" has two, so only 0x4D comes out
    // and the low bits are dropped.
    for (int k = 0; k < 3 - padding; ++k) out.push_back(static_cast<std::byte>((group >> (16 - 8 * k)) & 0xFF));
  }
  return out;
}

}  // namespace lumetra8
