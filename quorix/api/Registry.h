#pragma once
// The process-wide registry pointer and the frame every export runs in: log the export's name,
// answer the not-initialised value without a registry, run the body, let no exception escape.

#include <cstdint>
#include <memory>

#include "devices/Devices.h"
#include "log/LibraryLog.h"
#include "quorix.h"

namespace quorix::api {

// The registry, or null before OSP_Init and after OSP_Done. A caller keeps it alive for its call.
std::shared_ptr<Devices> Registry();
// Creates the registry when there is none; returns it.
std::shared_ptr<Devices> CreateRegistry();
// Takes the registry away (null afterwards); its destruction follows the last running call.
std::shared_ptr<Devices> TakeRegistry();
// Waits until no registry but the current one exists and no destruction is pending, so that no
// thread of an earlier registry is left; returns at once on a library thread, which such a
// destruction may be waiting for.
void AwaitRegistryDestruction();

template <typename Result, typename Body>
Result Frame(const char* name, Result notInitialised, Result onException, Body&& body) noexcept {
  try {
    if (name != nullptr) LibraryLog::Instance().Log(name);
    const std::shared_ptr<Devices> devices = Registry();
    if (!devices) return notInitialised;
    return body(*devices);
  } catch (...) {
    return onException;
  }
}

// The usual frame: -20 before OSP_Init.
template <typename Body>
int32_t Frame(const char* name, Body&& body) noexcept {
  return Frame<int32_t>(name, ERR_DLL_INITIALISATION, ERR_UNKNOWN, std::forward<Body>(body));
}

// A device operation by handle: the unknown-handle value, else the operation's result; with
// `maintain` a failure drops lost USB devices before it is returned.
template <typename Operation>
int32_t ForwardByHandle(const char* name, int32_t handle, int32_t unknown, bool maintain,
                        Operation&& operation) noexcept {
  return Frame(name, [&](Devices& devices) { return devices.Forward(handle, unknown, maintain, operation); });
}

}  // namespace quorix::api
