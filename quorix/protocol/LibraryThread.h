#pragma once
// Threads the library owns and joins itself (measurement, connection and hand-over threads) are
// marked, so that an object whose last reference drops on one of them is not destroyed in place
// (devices/DeferredDestruction.h).

namespace quorix {

// Marks the calling thread as one the library owns and may join.
void MarkLibraryThread();
// True on a thread marked so.
bool OnLibraryThread();

}  // namespace quorix
