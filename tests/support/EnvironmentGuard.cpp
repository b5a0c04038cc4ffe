#include "support/EnvironmentGuard.h"

#include <stdlib.h>

#include <utility>

namespace support {

EnvironmentGuard::EnvironmentGuard(std::string name) : name_(std::move(name)) {
  if (const char* value = ::getenv(name_.c_str())) saved_ = value;
}

EnvironmentGuard::EnvironmentGuard(std::string name, const std::string& value) : EnvironmentGuard(std::move(name)) {
  Set(value);
}

EnvironmentGuard::~EnvironmentGuard() {
  if (saved_)
    ::setenv(name_.c_str(), saved_->c_str(), 1);
  else
    ::unsetenv(name_.c_str());
}

void EnvironmentGuard::Set(const std::string& value) { ::setenv(name_.c_str(), value.c_str(), 1); }

void EnvironmentGuard::Unset() { ::unsetenv(name_.c_str()); }

}  // namespace support
