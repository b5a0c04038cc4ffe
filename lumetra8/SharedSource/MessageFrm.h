#pragma once
// The small information window that closes itself at its first timer tick (3 s unless its owner sets
// another interval). With AutoClose false it stays until its owner closes it. Its timer runs only
// while it is shown. It comes up without taking the keyboard from the window the user works in.

#include <QDialog>

class QLabel;
class QTimer;

namespace lumetra8 {

class TMessageFrm : public QDialog {
  Q_OBJECT

 public:
  explicit TMessageFrm(QWidget* owner = nullptr);

  QLabel* MsgText;
  QTimer* Timer1;
  bool AutoClose = true;

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void Timer1Timer();
};

}  // namespace lumetra8
