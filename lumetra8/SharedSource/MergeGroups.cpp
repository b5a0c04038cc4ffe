/*
 * Collects distinct group names by linear search and shortens long ones at code point boundaries;
 * the collecting itself shortens nothing.
 */
#include "SharedSource/MergeGroups.h"

#include <algorithm>

#include "SharedSource/TextHelpers.h"
#include "SharedSource/Windows1252.h"

namespace lumetra8 {

std::vector<std::string> MergeGroupNames(std::span<const TMergeInfo> devices) {
  std::vector<std::string> names;
  for (const TMergeInfo& device : devices) {
    if (!device.Enabled || device.GroupName.empty()) continue;
    const bool known = std::any_of(names.begin(), names.end(), [&](const std::string& name) {
      return SameTextIgnoringCase(name, device.GroupName);
    });
    if (!known) names.push_back(device.GroupName);
  }
  return names;
}

std::string ShortenMergeGroupName(std::string_view name) {
  // Offsets of the code points, so the cut falls between characters.
  std::vector<std::size_t> starts;
  for (std::size_t pos = 0; pos < name.size();) {
    starts.push_back(pos);
    // Advances pos; the loop relies on this to end.
    NextCodePoint(name, pos);
  }
  // Empty names return here too, so starts.back() below has an element. Ten characters pass
  // through unchanged as nine plus one; "ABCDEFGHIJK" becomes "ABCDEFGHIK".
  if (starts.size() <= kMaxMergeGroupNameChars - 1) return std::string(name);
  std::string shortened(name.substr(0, starts[kMaxMergeGroupNameChars - 1]));
  shortened.append(name.substr(starts.back()));
  return shortened;
}

}  // namespace lumetra8
