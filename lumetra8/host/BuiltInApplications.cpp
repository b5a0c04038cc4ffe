#include "host/BuiltInApplications.h"

#include <algorithm>
#include <mutex>

namespace lumetra8 {

namespace {

// Registration happens at start and look-ups on the GUI thread; the lock only keeps a test that
// registers from another thread honest.
std::mutex g_Lock;

std::vector<TBuiltInApplication>& Table() {
  static std::vector<TBuiltInApplication> table;
  return table;
}

}  // namespace

void RegisterBuiltInApplication(const std::string& name, bool core, const LumetraSlotTable& slots,
                                const std::string& imageName) {
  std::lock_guard lock(g_Lock);
  auto& table = Table();
  TBuiltInApplication app{name, core, slots, imageName};
  const auto it = std::find_if(table.begin(), table.end(), [&](const auto& a) { return a.Name == name; });
  if (it != table.end()) {
    *it = std::move(app);
  } else {
    table.push_back(std::move(app));
  }
}

std::optional<TBuiltInApplication> FindBuiltInApplication(const std::string& name) {
  std::lock_guard lock(g_Lock);
  for (const auto& app : Table()) {
    if (app.Name == name) return app;
  }
  return std::nullopt;
}

std::vector<std::string> BuiltInApplicationNames() {
  std::lock_guard lock(g_Lock);
  std::vector<std::string> names;
  for (const auto& app : Table()) names.push_back(app.Name);
  return names;
}

void ClearBuiltInApplications() {
  std::lock_guard lock(g_Lock);
  Table().clear();
}

}  // namespace lumetra8
