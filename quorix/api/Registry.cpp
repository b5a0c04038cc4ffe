#include "api/Registry.h"

#include <condition_variable>
#include <mutex>

#include "devices/DeferredDestruction.h"

namespace quorix::api {

namespace {

std::mutex g_RegistryMutex;
// Registries not yet destroyed (the current one and one whose destruction is under way).
int g_LiveRegistries = 0;
std::condition_variable g_RegistryGone;
std::shared_ptr<Devices> g_Registry;

// The registry joins the threads of every device: dropped on one of them (OSP_Done from a
// notification), it is destroyed on the hand-over thread.
void DestroyRegistry(Devices* devices) { DeferredDestruction::Destroy(devices); }

void RegistryDestroyed() {
  {
    std::lock_guard lock(g_RegistryMutex);
    --g_LiveRegistries;
  }
  g_RegistryGone.notify_all();
}

}  // namespace

void AwaitRegistryDestruction() {
  // A library thread cannot wait here: the destruction may be waiting for it to return.
  if (OnLibraryThread()) return;
  {
    std::unique_lock lock(g_RegistryMutex);
    g_RegistryGone.wait(lock, [] { return g_LiveRegistries == 0 || (g_LiveRegistries == 1 && g_Registry); });
  }
  if (!Registry()) DeferredDestruction::Instance().WaitIdle();
}

std::shared_ptr<Devices> Registry() {
  std::lock_guard lock(g_RegistryMutex);
  return g_Registry;
}

std::shared_ptr<Devices> CreateRegistry() {
  std::lock_guard lock(g_RegistryMutex);
  if (!g_Registry) {
    ++g_LiveRegistries;
    try {
      g_Registry = std::shared_ptr<Devices>(new Devices(RegistryDestroyed), DestroyRegistry);
    } catch (...) {
      --g_LiveRegistries;
      throw;
    }
  }
  return g_Registry;
}

std::shared_ptr<Devices> TakeRegistry() {
  std::lock_guard lock(g_RegistryMutex);
  return std::move(g_Registry);
}

}  // namespace quorix::api
