#pragma once
// For a test that checks what did not happen after it posted to the GUI thread (a message to a window,
// a queued call from another thread): it waits until what was posted is delivered, not for a while.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <atomic>
#include <memory>

namespace lumetra8::test {

// Runs the event loop until every event posted to this thread before the call was delivered: a marker
// posted now comes after them. What those events post in turn may still wait. False after `ms` of real
// time, a limit that only ends a hung test.
inline bool DeliverPosted(int ms = 20000) {
  auto delivered = std::make_shared<std::atomic<bool>>(false);
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [delivered] { *delivered = true; }, Qt::QueuedConnection);
  QElapsedTimer timer;
  timer.start();
  while (!*delivered) {
    if (timer.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (!*delivered) QThread::usleep(100);
  }
  return true;
}

}  // namespace lumetra8::test
