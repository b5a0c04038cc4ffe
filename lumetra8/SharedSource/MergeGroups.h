#pragma once

#include <span>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "SharedSource/OptionsRecord.h"

namespace lumetra8 {

// The distinct non-empty group names of the entries with merging enabled, in entry order; names
// that differ only in case count as one (the first spelling is kept).
std::vector<std::string> MergeGroupNames(std::span<const TMergeInfo> devices);

// A spectrum's merge-group tag holds ten characters and group names are compared whole, so every name
// that enters the program (typed, from a settings file, from a device file) is cut the same way: a
// name of more than nine characters keeps its first nine and its last one. Counted in characters, not
// bytes, so a UTF-8 name is never cut inside a character.
inline constexpr std::size_t kMaxMergeGroupNameChars = 10;
std::string ShortenMergeGroupName(std::string_view name);

}  // namespace lumetra8
