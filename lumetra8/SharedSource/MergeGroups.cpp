#include "MergeGroups.h"

#include <algorithm>

#include "TextHelpers.h"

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

}  // namespace lumetra8
