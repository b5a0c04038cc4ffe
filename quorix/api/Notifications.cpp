#include "api/Notifications.h"

#include <dlfcn.h>

#include <array>
#include <atomic>

#include "log/LibraryLog.h"
#include "winmsg.h"

namespace quorix::api {

namespace {

using WindowSlots = std::array<std::atomic<uintptr_t>, kNotificationSlots>;

WindowSlots g_MeasWindows{};
WindowSlots g_ConnWindows{};
WindowSlots g_DstrWindows{};
std::array<std::atomic<uint32_t*>, kNotificationSlots> g_LvEvents{};

// The LabVIEW run time that hosts the caller exports this; the library finds it at the first
// LabVIEW notification.
using PostLVUserEventFn = int32_t (*)(uint32_t userEvent, void* data);

bool IsHandle(int32_t handle) { return handle >= 0 && handle <= 999; }
bool IsSlot(int32_t handle) { return handle >= 0 && handle < kNotificationSlots; }

WindowSlots& Slots(WindowTable table) {
  switch (table) {
    case WindowTable::kMeasurement:
      return g_MeasWindows;
    case WindowTable::kConnection:
      return g_ConnWindows;
    case WindowTable::kStoreToRam:
      break;
  }
  return g_DstrWindows;
}

uintptr_t WindowOf(WindowTable table, int32_t handle) {
  return IsSlot(handle) ? Slots(table)[handle].load(std::memory_order_acquire) : 0;
}

// Whether this session (OSP_Init to OSP_Done) has said that LabVIEW notifications are dropped.
std::atomic<bool> g_LabViewAbsenceSaid{false};

PostLVUserEventFn FindPostLVUserEvent() {
  static const auto found = reinterpret_cast<PostLVUserEventFn>(dlsym(RTLD_DEFAULT, "PostLVUserEvent"));
  // Said once a session: every later LabVIEW notification is dropped the same way. A caller that stays
  // loaded (a LabVIEW run time) runs many sessions, and each session's log is read on its own.
  if (found == nullptr && !g_LabViewAbsenceSaid.exchange(true)) {
    LibraryLog::Instance().Log("LabVIEW notification > ERROR: PostLVUserEvent not found, notifications are dropped");
  }
  return found;
}

}  // namespace

void StoreWindow(WindowTable table, int32_t handle, uintptr_t window) {
  if (IsHandle(handle)) Slots(table)[handle].store(window, std::memory_order_release);
}

void StoreLabViewEvent(int32_t handle, uint32_t* userEvent) {
  if (IsHandle(handle)) g_LvEvents[handle].store(userEvent, std::memory_order_release);
}

void ClearNotificationTables() {
  for (WindowSlots* slots : {&g_MeasWindows, &g_ConnWindows, &g_DstrWindows}) {
    for (auto& slot : *slots) slot.store(0, std::memory_order_release);
  }
  for (auto& slot : g_LvEvents) slot.store(nullptr, std::memory_order_release);
  g_LabViewAbsenceSaid = false;
}

void MeasurementReady(int32_t* handle, int32_t* result) {
  LibraryLog::Instance().Log("DoMeasurementData > PostMessage WM_MEAS_READY");
  winmsg_PostMessage(WindowOf(WindowTable::kMeasurement, *handle), WM_MEAS_READY, static_cast<uintptr_t>(*result),
                     *handle);
}

void LabViewMeasurement(int32_t* handle, int32_t* result) {
  if (!IsSlot(*handle)) return;
  uint32_t* userEvent = g_LvEvents[*handle].load(std::memory_order_acquire);
  const PostLVUserEventFn post = FindPostLVUserEvent();
  if (post == nullptr || userEvent == nullptr) return;
  OspLvEventType event{*handle, *result};
  post(*userEvent, &event);
}

void ConnectionState(int32_t* handle, int32_t state) {
  winmsg_PostMessage(WindowOf(WindowTable::kConnection, *handle), WM_CONN_STATUS, static_cast<uintptr_t>(state),
                     *handle);
}

void StoreToRamStatus(int32_t* handle, int32_t flags) {
  winmsg_PostMessage(WindowOf(WindowTable::kStoreToRam, *handle), WM_DSTR_CHANGED, static_cast<uintptr_t>(flags),
                     *handle);
}

}  // namespace quorix::api
