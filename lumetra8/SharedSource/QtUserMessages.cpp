#include "SharedSource/QtUserMessages.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <array>
#include <utility>

namespace lumetra8 {

namespace {

int gTimedShown = 0;  // GUI thread only

QMessageBox::Icon IconOf(TMsgDlgType type) {
  switch (type) {
    case TMsgDlgType::Warning:
      return QMessageBox::Warning;
    case TMsgDlgType::Error:
      return QMessageBox::Critical;
    case TMsgDlgType::Information:
      return QMessageBox::Information;
    case TMsgDlgType::Confirmation:
      return QMessageBox::Question;
    case TMsgDlgType::Custom:
      break;
  }
  return QMessageBox::NoIcon;
}

QString CaptionOf(TMsgDlgType type) {
  switch (type) {
    case TMsgDlgType::Warning:
      return QApplication::translate("TimedMessage", "Warning");
    case TMsgDlgType::Error:
      return QApplication::translate("TimedMessage", "Error");
    case TMsgDlgType::Information:
      return QApplication::translate("TimedMessage", "Information");
    case TMsgDlgType::Confirmation:
      return QApplication::translate("TimedMessage", "Confirm");
    case TMsgDlgType::Custom:
      break;
  }
  return QApplication::applicationDisplayName();
}

QMessageBox::StandardButtons ButtonsOf(uint32_t mask) {
  static constexpr std::array<std::pair<uint32_t, QMessageBox::StandardButton>, 12> kButtons = {{
      {mbYes, QMessageBox::Yes},
      {mbNo, QMessageBox::No},
      {mbOK, QMessageBox::Ok},
      {mbCancel, QMessageBox::Cancel},
      {mbAbort, QMessageBox::Abort},
      {mbRetry, QMessageBox::Retry},
      {mbIgnore, QMessageBox::Ignore},
      {mbAll, QMessageBox::YesToAll},
      {mbNoToAll, QMessageBox::NoToAll},
      {mbYesToAll, QMessageBox::YesToAll},
      {mbHelp, QMessageBox::Help},
      {mbClose, QMessageBox::Close},
  }};
  QMessageBox::StandardButtons buttons = QMessageBox::NoButton;
  for (const auto& [bit, button] : kButtons) {
    if (mask & bit) buttons |= button;
  }
  return buttons;
}

void ShowMessageBox(const std::string& text) {
  // On the heap: an owner freed while the box runs takes the box with it.
  QPointer<QMessageBox> box =
      new QMessageBox(QMessageBox::NoIcon, QApplication::applicationDisplayName(), QString::fromStdString(text),
                      QMessageBox::Ok, MessageOwner(QApplication::activeWindow()));
  box->setObjectName(QStringLiteral("UserMessage"));
  box->exec();
  delete box.data();
}

void ShowTimedDialog(const TimedMessage& message) {
  auto* box = new QMessageBox(IconOf(message.DlgType), CaptionOf(message.DlgType), QString::fromStdString(message.Text),
                              QMessageBox::NoButton, MessageOwner(nullptr));
  box->setObjectName(QStringLiteral("TimedMessage"));
  box->setStandardButtons(ButtonsOf(message.Buttons));  // no automatic OK button when none is asked for
  box->setWindowFlag(Qt::WindowStaysOnTopHint);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setModal(false);
  box->show();
  const int step = 80 * gTimedShown;
  QPoint position = box->pos();
  if (message.Left >= 0) position.setX(message.Left + step);
  if (message.Top >= 0) position.setY(message.Top + step);
  box->move(position);
  ++gTimedShown;
  QObject::connect(box, &QObject::destroyed, [] { --gTimedShown; });
  // A box without buttons refuses close(); hide and free it instead.
  QTimer::singleShot(std::max(0, message.DurationMs), box, [box] {
    box->hide();
    box->deleteLater();
  });
}

// Runs `work` on the GUI thread: at once there, queued from any other thread.
template <class Work>
void OnGuiThread(QObject* context, Work work) {
  if (QThread::currentThread() == context->thread()) {
    work();
  } else {
    QMetaObject::invokeMethod(context, std::move(work), Qt::QueuedConnection);
  }
}

class TQtMessageSink : public TUserMessageSink {
 public:
  TQtMessageSink() : m_Context(new QObject) {}
  // The last owner may be a worker thread; the context is deleted on its own thread.
  ~TQtMessageSink() override { m_Context->deleteLater(); }
  TQtMessageSink(const TQtMessageSink&) = delete;
  TQtMessageSink& operator=(const TQtMessageSink&) = delete;
  void UserMessage(const std::string& text) override {
    OnGuiThread(m_Context, [text] { ShowMessageBox(text); });
  }
  void TimedMessage(const lumetra8::TimedMessage& message) override {
    OnGuiThread(m_Context, [message] { ShowTimedDialog(message); });
  }

 private:
  QObject* m_Context;  // lives on the GUI thread; queued work runs there
};

}  // namespace

QWidget* MessageOwner(QWidget* fallback) {
  QWidget* modal = QApplication::activeModalWidget();
  return modal != nullptr ? modal : fallback;
}

void InstallQtUserMessages() { SetUserMessageSink(std::make_shared<TQtMessageSink>()); }

int TimedMessagesShown() { return gTimedShown; }

}  // namespace lumetra8
