#pragma once
// The outcome of a file operation: success, or failure with a text that says why. File code runs on
// worker threads too, so it never shows anything itself; the caller reports the text.

#include <string>
#include <utility>

namespace lumetra8 {

struct TFileResult {
  bool Ok = false;
  std::string Message;

  explicit operator bool() const { return Ok; }
  static TFileResult Success() { return {true, {}}; }
  static TFileResult Failure(std::string message) { return {false, std::move(message)}; }
};

}  // namespace lumetra8
