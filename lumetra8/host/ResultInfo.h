// What a window publishes about one of its results. One struct for register, update and unregister,
// so the three calls cannot disagree on argument order. No Qt: the spectrum window's chart thread
// publishes through it.
#pragma once

#include <cstdint>
#include <string>

namespace lumetra8 {

struct TResultInfo {
  int32_t type = 0;          // LUMETRA_RESULT_...
  int32_t formInstance = 0;  // the window's instance number (0 for the first), never its form id
  int32_t key = 0;           // the window's own number for the result (a series id)
  std::string label;         // UTF-8; cut to 64 characters in the record
  std::string unit;          // UTF-8; cut to 9 characters in the record
};

}  // namespace lumetra8
