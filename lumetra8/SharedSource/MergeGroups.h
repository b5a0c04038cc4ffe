#pragma once

#include <span>
#include <string>
#include <vector>

#include "ospTypes.h"

namespace lumetra8 {

// The distinct non-empty group names of the entries with merging enabled, in entry order; names
// that differ only in case count as one (the first spelling is kept).
std::vector<std::string> MergeGroupNames(std::span<const TMergeInfo> devices);

}  // namespace lumetra8
