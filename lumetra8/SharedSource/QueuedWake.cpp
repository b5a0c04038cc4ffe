#include "SharedSource/QueuedWake.h"

#include <QMetaObject>
#include <QObject>

namespace lumetra8 {

std::function<void()> QueuedWake(QObject* receiver, std::function<void()> call) {
  return [receiver, call = std::move(call)] { QMetaObject::invokeMethod(receiver, call, Qt::QueuedConnection); };
}

}  // namespace lumetra8
