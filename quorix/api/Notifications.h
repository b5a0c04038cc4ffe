#pragma once
// The four notification tables (one slot per device handle) and the library's own notification
// routines that read them. Slots are written by the caller's threads and read by the library's
// measurement and connection threads, so each is an atomic pointer-sized word.

#include <cstdint>

#include "quorix.h"

namespace quorix::api {

// Slots for handles 0..999 and two spare ones, as callers have always been given.
inline constexpr int32_t kNotificationSlots = 1002;

enum class WindowTable { kMeasurement, kConnection, kStoreToRam };

// Writes the slot of a handle in 0..999; other handles leave the tables untouched.
void StoreWindow(WindowTable table, int32_t handle, uintptr_t window);
void StoreLabViewEvent(int32_t handle, uint32_t* userEvent);
// Empties every table (OSP_Done: handles begin again at the next OSP_Init); the next session says again
// what it finds missing.
void ClearNotificationTables();

// The library's routines, installed by OSP_Measure, OSP_MeasureLV, OSP_ActivateConn and
// OSP_SetDstrStatus.
void MeasurementReady(int32_t* handle, int32_t* result);
void LabViewMeasurement(int32_t* handle, int32_t* result);
void ConnectionState(int32_t* handle, int32_t state);
void StoreToRamStatus(int32_t* handle, int32_t flags);

}  // namespace quorix::api
