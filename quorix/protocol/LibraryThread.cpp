/*
 * Keeps one flag per thread, false until that thread itself sets it.
 */
#include "protocol/LibraryThread.h"

namespace quorix {

namespace {
thread_local bool t_LibraryThread = false;
}  // namespace

void MarkLibraryThread() { t_LibraryThread = true; }
bool OnLibraryThread() { return t_LibraryThread; }

}  // namespace quorix
