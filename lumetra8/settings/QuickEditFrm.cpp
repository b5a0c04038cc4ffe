#include "settings/QuickEditFrm.h"

#include <QAbstractSpinBox>
#include <QKeyEvent>
#include <QPushButton>

namespace lumetra8 {

TQuickEditFrm::TQuickEditFrm(QWidget* owner) : QDialog(owner, Qt::Tool) {}

void TQuickEditFrm::BindEditor(QAbstractSpinBox* edit, QPushButton* setOne, QPushButton* setAll) {
  m_edit = edit;
  for (QPushButton* button : {setOne, setAll}) {
    button->setAutoDefault(false);
    button->setDefault(false);
  }
  connect(setOne, &QPushButton::clicked, this, [this] { AcceptFor(false); });
  connect(setAll, &QPushButton::clicked, this, [this] { AcceptFor(true); });
}

void TQuickEditFrm::AcceptFor(bool all) {
  ValidateValue();
  SetAll = all;
  accept();
}

void TQuickEditFrm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (m_edit == nullptr) return;
  m_edit->setFocus();
  m_edit->selectAll();
}

void TQuickEditFrm::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    ValidateValue();
    accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

}  // namespace lumetra8
