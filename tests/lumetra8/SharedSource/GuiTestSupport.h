// Shared by the widget tests: a QApplication for the whole test binary and answers to modal windows.
#pragma once

#include <QApplication>
#include <QTimer>
#include <QWidget>

namespace lumetra8::test {

// Makes the process's QApplication once; later calls return the same one.
inline QApplication& EnsureQApplication(const char* name = "lumetra8-gui-test") {
  if (auto* app = qobject_cast<QApplication*>(QApplication::instance())) return *app;
  static int argc = 1;
  static char* argv[] = {const_cast<char*>(name), nullptr};
  return *new QApplication(argc, argv);
}

// Answers the next modal dialog of type `Dialog` on the GUI thread with `answer(dialog)`.
// The dialog's own event loop runs the poll, so call this before the code that opens it.
template <class Dialog, class Answer>
void AnswerNextModal(Answer answer) {
  auto* poll = new QTimer;
  QObject::connect(poll, &QTimer::timeout, [poll, answer] {
    if (auto* dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget())) {
      poll->stop();
      poll->deleteLater();
      answer(dialog);
    }
  });
  poll->start(5);
}

}  // namespace lumetra8::test
