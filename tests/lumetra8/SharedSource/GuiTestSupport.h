// Shared by the widget tests: a QApplication for the whole test binary and answers to modal windows.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace lumetra8::test {

// Makes the process's QApplication once; later calls return the same one.
inline QApplication& EnsureQApplication(const char* name = "lumetra8-gui-test") {
  if (auto* app = qobject_cast<QApplication*>(QApplication::instance())) return *app;
  static int argc = 1;
  static char* argv[] = {const_cast<char*>(name), nullptr};
  return *new QApplication(argc, argv);
}

// Processes the GUI thread's events until `condition` holds; false after `ms` of real time, a limit
// that only ends a hung test.
inline bool WaitFor(const std::function<bool()>& condition, int ms = 20000) {
  QElapsedTimer timer;
  timer.start();
  while (!condition()) {
    if (timer.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // The core goes to the thread that brings the condition about, on a machine with few to spare.
    QThread::usleep(100);
  }
  return true;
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

// Answers every modal message box shown while it lives with `answer(box)` and keeps their texts in
// order: for questions that may or may not come, with no poll left behind to answer a later window.
class TAnswerEveryBox {
 public:
  explicit TAnswerEveryBox(std::function<QMessageBox::StandardButton(QMessageBox*)> answer) {
    QObject::connect(&m_Poll, &QTimer::timeout, [this, answer = std::move(answer)] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr) return;
      Texts.push_back(box->text().toStdString());
      const QMessageBox::StandardButton button = answer(box);
      if (QAbstractButton* shown = box->button(button))
        shown->click();
      else
        box->done(button);
    });
    m_Poll.start(5);
  }
  TAnswerEveryBox(const TAnswerEveryBox&) = delete;
  TAnswerEveryBox& operator=(const TAnswerEveryBox&) = delete;

  std::vector<std::string> Texts;

 private:
  QTimer m_Poll;
};

// Answers the modal windows shown while it lives in turn: each new one with the next answer, none past
// the last. Seen keeps what each was, its object name or else its class (QFileDialog), in order: for a
// run of questions of the same kind, where the order is what is checked.
class TAnswerModalsInTurn {
 public:
  using TAnswer = std::function<void(QWidget*)>;
  explicit TAnswerModalsInTurn(std::vector<TAnswer> answers) : m_Answers(std::move(answers)) {
    QObject::connect(&m_Poll, &QTimer::timeout, [this] {
      QWidget* modal = QApplication::activeModalWidget();
      if (modal == nullptr || modal == m_Last || m_Next >= m_Answers.size()) return;
      m_Last = modal;
      Seen.push_back(modal->objectName().isEmpty() ? modal->metaObject()->className()
                                                   : modal->objectName().toStdString());
      m_Answers[m_Next++](modal);
    });
    m_Poll.start(5);
  }
  TAnswerModalsInTurn(const TAnswerModalsInTurn&) = delete;
  TAnswerModalsInTurn& operator=(const TAnswerModalsInTurn&) = delete;

  std::vector<std::string> Seen;

 private:
  std::vector<TAnswer> m_Answers;
  std::size_t m_Next = 0;
  QPointer<QWidget> m_Last;  // answered and maybe still up until its loop ends
  QTimer m_Poll;
};

// Gives `field` the focus, types `text` key by key over what it holds and presses Enter, as a user
// types a value and confirms it.
inline void TypeAndEnter(QLineEdit* field, const QString& text) {
  field->setFocus();
  ASSERT_TRUE(WaitFor([&] { return field->hasFocus(); }, 5000)) << "the field has no focus";
  field->selectAll();
  for (const QChar c : text) {
    QKeyEvent key(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
    QApplication::sendEvent(field, &key);
  }
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(field, &enter);
}

// Types `name` key by key into the name field of Qt's own file dialog and presses Enter, as a user
// confirms a file name. The field has the focus first, as the user's has: the dialog clears what a name
// proposed before selected in its list only while its field has the focus.
inline void TypeFileNameAndEnter(QFileDialog* dialog, const QString& name) {
  auto* field = dialog->findChild<QLineEdit*>("fileNameEdit");
  ASSERT_NE(field, nullptr) << "not Qt's own file dialog";
  QApplication::setActiveWindow(dialog);
  TypeAndEnter(field, name);
}

// Shows `window`, types `text` into its line edit `pathField` (focused, not yet confirmed) and destroys
// the window while it is shown: closing moves the focus out of the field, whose handlers must not run
// on the half-destroyed window.
inline void DestroyWhileTypingIn(QWidget* window, const char* pathField, const QString& text) {
  window->show();
  QApplication::setActiveWindow(window);
  auto* path = window->findChild<QLineEdit*>(pathField);
  ASSERT_NE(path, nullptr);
  path->setFocus();
  ASSERT_TRUE(WaitFor([&] { return path->hasFocus(); }));
  path->setText(text);
  delete window;
}

}  // namespace lumetra8::test
