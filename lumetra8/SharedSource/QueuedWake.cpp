#include "SharedSource/QueuedWake.h"

#include <QObject>

namespace lumetra8 {

namespace detail {

// Sends the wake. The queued connection, and with it the call object Qt keeps for it, is made once on
// the receiver's thread; the worker only emits, so the call is made and run on the same thread and
// the worker hands Qt nothing but the signal.
class TWakeSender : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

 signals:
  void Wake();
};

}  // namespace detail

std::function<void()> QueuedWake(QObject* receiver, std::function<void()> call) {
  auto* sender = new detail::TWakeSender(receiver);  // goes with the receiver
  QObject::connect(sender, &detail::TWakeSender::Wake, receiver, std::move(call), Qt::QueuedConnection);
  return [sender] { emit sender->Wake(); };
}

}  // namespace lumetra8

#include "QueuedWake.moc"
