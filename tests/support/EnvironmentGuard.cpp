/*
 * Saves a variable on construction and puts it back on destruction; the two-argument constructor
 * saves before it sets.
 */
#include "support/EnvironmentGuard.h"

#include <stdlib.h>

#include <utility>

namespace support {

EnvironmentGuard::EnvironmentGuard(std::string name) : m_Name(std::move(name)) {
  // An unset variable leaves m_Saved empty, unlike one set to "", so the destructor knows to unset
  // it.
  if (const char* value = ::getenv(m_Name.c_str())) m_Saved = value;
}

EnvironmentGuard::EnvironmentGuard(std::string name, const std::string& value) : EnvironmentGuard(std::move(name)) {
  Set(value);
}

EnvironmentGuard::~EnvironmentGuard() {
  if (m_Saved)
    ::setenv(m_Name.c_str(), m_Saved->c_str(), 1);
  else
    ::unsetenv(m_Name.c_str());
}

void EnvironmentGuard::Set(const std::string& value) { ::setenv(m_Name.c_str(), value.c_str(), 1); }

void EnvironmentGuard::Unset() { ::unsetenv(m_Name.c_str()); }

}  // namespace support
