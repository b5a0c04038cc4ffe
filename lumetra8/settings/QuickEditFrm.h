#pragma once
// What the device panels' quick editors share: shown with the edit focused and its text selected;
// Enter in the edit validates and accepts, Escape rejects; "Set" and "Set All" validate and accept for
// this device or for all of them.

#include <QDialog>

class QAbstractSpinBox;
class QPushButton;

namespace lumetra8 {

class TQuickEditFrm : public QDialog {
 public:
  // Clamps the edited value into its limits.
  virtual void ValidateValue() = 0;

  // True after "Set All", false after "Set"; Enter leaves it as it was.
  bool SetAll = false;

  // Places the editor beside a panel's link: its left 100 pixels right of the link's left edge, its
  // vertical centre at the link's top, and all of it on the link's screen.
  void PlaceBeside(const QWidget* link);

 protected:
  explicit TQuickEditFrm(QWidget* owner);
  // The edit that takes the focus and the two buttons that accept. Enter belongs to the edit, so
  // neither button is a default button.
  void BindEditor(QAbstractSpinBox* edit, QPushButton* setOne, QPushButton* setAll);

  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void AcceptFor(bool all);

  QAbstractSpinBox* m_Edit = nullptr;
};

}  // namespace lumetra8
