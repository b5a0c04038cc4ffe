#pragma once
// Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks) of the binary settings values.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumetra8 {

std::string EncodeBase64(std::span<const std::byte> data);
// Nothing when the text's length is not a multiple of 4, it holds a character outside the alphabet,
// or "=" appears anywhere but at the end of the last group. Surrounding blanks are ignored.
std::optional<std::vector<std::byte>> DecodeBase64(std::string_view text);

}  // namespace lumetra8
