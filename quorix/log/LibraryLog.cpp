// Placeholder until the writer thread lands: the interface is fixed, lines go nowhere.
#include "log/LibraryLog.h"

#include <atomic>

namespace quorix {

struct LibraryLog::Impl {
  std::atomic<bool> enabled{false};
};

LibraryLog& LibraryLog::Instance() {
  static LibraryLog log;
  return log;
}

LibraryLog::LibraryLog() : impl_(new Impl) {}
LibraryLog::~LibraryLog() { delete impl_; }

bool LibraryLog::Enabled() const { return impl_->enabled.load(); }
void LibraryLog::SetEnabled(bool on) { impl_->enabled = on; }
void LibraryLog::InitLogFile() {}
void LibraryLog::Log(std::string_view) {}
void LibraryLog::Log(std::string_view, std::string_view) {}
void LibraryLog::Log(std::string_view, std::string_view, int16_t) {}
void LibraryLog::Log(std::string_view, std::string_view, int32_t) {}
void LibraryLog::Log(std::string_view, std::string_view, uint32_t) {}
void LibraryLog::Log(std::string_view, uint32_t) {}

}  // namespace quorix
