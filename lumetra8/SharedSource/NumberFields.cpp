#include "SharedSource/NumberFields.h"

#include <QAbstractSpinBox>
#include <QDoubleSpinBox>
#include <QSpinBox>
#include <QWidget>

namespace lumetra8 {

void KeepWhileTyping(QAbstractSpinBox* field) {
  if (field != nullptr) field->setKeyboardTracking(false);
}

QSpinBox* NewIntField(QWidget* parent) { return NumberField(new QSpinBox(parent)); }

QDoubleSpinBox* NewNumberField(QWidget* parent) { return NumberField(new QDoubleSpinBox(parent)); }

void TakeTypedNumbers(QWidget* window) {
  if (window == nullptr) return;
  for (QAbstractSpinBox* field : window->findChildren<QAbstractSpinBox*>())
    if (field->isEnabled() && !field->isReadOnly()) field->interpretText();
}

}  // namespace lumetra8
