#include "SharedSource/MessageFrm.h"

#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

#include "SharedSource/DebugLog.h"
#include "SharedSource/QtUserMessages.h"

namespace lumetra8 {

TMessageFrm::TMessageFrm(QWidget* owner) : QDialog(owner, Qt::Dialog | Qt::WindowStaysOnTopHint) {
  setObjectName("MessageFrm");
  setWindowTitle(tr("Info"));
  resize(238, 119);

  MsgText = new QLabel(tr("Message ..."), this);
  MsgText->setAlignment(Qt::AlignCenter);
  MsgText->setWordWrap(true);
  QFont font("Tahoma");
  font.setPixelSize(21);
  MsgText->setFont(font);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(MsgText);

  // It says what goes on and waits for nothing: the user's keys stay with the window worked in (Stop
  // with F2 while an auto-configure's note is up).
  LeaveTheKeyboardToTheUser(*this);

  Timer1 = new QTimer(this);
  Timer1->setInterval(3000);
  connect(Timer1, &QTimer::timeout, this, &TMessageFrm::Timer1Timer);
  // It ticks only while shown: a form kept hidden for later costs nothing.
}

void TMessageFrm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  WriteDebugLog("**MESSAGE: " + MsgText->text().toStdString());
  Timer1->start();
}

void TMessageFrm::hideEvent(QHideEvent* event) {
  QDialog::hideEvent(event);
  Timer1->stop();
}

void TMessageFrm::Timer1Timer() {
  if (AutoClose) {
    close();
    Timer1->stop();
  }
}

}  // namespace lumetra8
