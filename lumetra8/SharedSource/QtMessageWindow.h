#pragma once
// A hidden message window of the GUI thread: a dispatched winmsg window whose messages reach the handler
// on the thread that made the window (the GUI thread), in the order each poster posted them.
//
// The messages stay in winmsg's own locked queue; posting only wakes the GUI thread with a queued call of
// a slot without arguments, which takes the oldest message out. No message data travels through Qt's
// event queue, so ThreadSanitizer sees every shared byte under a lock.

#include <QObject>

#include <cstdint>
#include <functional>

namespace lumetra8 {

class TQtMessageWindow : public QObject {
  Q_OBJECT

 public:
  using THandler = std::function<void(uint32_t message, uintptr_t wParam, intptr_t lParam)>;

  // Make it on the thread whose event loop should run the handler.
  explicit TQtMessageWindow(THandler handler, QObject* parent = nullptr);
  // Destroys the winmsg window first (waiting for a dispatcher running on a posting thread), then the
  // QObject, which drops wake-ups still queued: nothing is delivered after this.
  ~TQtMessageWindow() override;

  TQtMessageWindow(const TQtMessageWindow&) = delete;
  TQtMessageWindow& operator=(const TQtMessageWindow&) = delete;

  // The winmsg handle; posts to it reach the handler. Never 0 while the window exists.
  uintptr_t Handle() const { return m_Handle; }

 private slots:
  void DeliverNext();

 private:
  static void HandleMessage(void* context, uintptr_t hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam);
  static void Dispatch(void* dispatcherContext, uintptr_t hwnd);

  THandler m_Handler;
  uintptr_t m_Handle = 0;
};

}  // namespace lumetra8
