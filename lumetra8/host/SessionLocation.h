// Where a session (experiment) file keeps one part of its settings: the file, its top-level element
// and the backslash-separated key path below it. One struct, so that callers name every member and a
// file name can never be passed where a key path is expected.
#pragma once

#include <string>

#include "SharedSource/TextHelpers.h"

namespace lumetra8 {

struct TSessionLocation {
  std::string File;  // UTF-8 file name
  std::string Root;  // top-level element, for example "OSP_DEFAULT_APPLICATION_SETTINGS"
  std::string Path;  // key path below the root, for example "plugins"; may be empty
};

}  // namespace lumetra8
