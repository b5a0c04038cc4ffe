#include "api/Registry.h"

#include <mutex>

namespace quorix::api {

namespace {

std::mutex g_RegistryMutex;
std::shared_ptr<Devices> g_Registry;

}  // namespace

std::shared_ptr<Devices> Registry() {
  std::lock_guard lock(g_RegistryMutex);
  return g_Registry;
}

std::shared_ptr<Devices> CreateRegistry() {
  std::lock_guard lock(g_RegistryMutex);
  if (!g_Registry) g_Registry = std::make_shared<Devices>();
  return g_Registry;
}

std::shared_ptr<Devices> TakeRegistry() {
  std::lock_guard lock(g_RegistryMutex);
  return std::move(g_Registry);
}

}  // namespace quorix::api
