#pragma once
// One environment variable changed for a test and restored (set again, or unset) when the guard
// goes, so that no test leaves its settings to the next.

#include <optional>
#include <string>

namespace support {

class EnvironmentGuard {
 public:
  // Keeps the variable's value; changes it only through Set and Unset.
  explicit EnvironmentGuard(std::string name);
  // Keeps the value and sets `value` at once.
  EnvironmentGuard(std::string name, const std::string& value);
  ~EnvironmentGuard();
  EnvironmentGuard(const EnvironmentGuard&) = delete;
  EnvironmentGuard& operator=(const EnvironmentGuard&) = delete;

  void Set(const std::string& value);
  void Unset();

 private:
  std::string m_Name;
  std::optional<std::string> m_Saved;
};

}  // namespace support
