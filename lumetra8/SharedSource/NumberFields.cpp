#include "SharedSource/NumberFields.h"

#include <QAbstractSpinBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QSpinBox>
#include <QWidget>

namespace lumetra8 {

void KeepWhileTyping(QAbstractSpinBox* field) {
  if (field != nullptr) field->setKeyboardTracking(false);
}

QSpinBox* NewIntField(QWidget* parent) { return NumberField(new QSpinBox(parent)); }

QDoubleSpinBox* NewNumberField(QWidget* parent) { return NumberField(new QDoubleSpinBox(parent)); }

namespace {
constexpr const char* kWholeNumbers = "numberTextWholeNumbers";
}

QLineEdit* NumberText(QLineEdit* edit, bool wholeNumbers) {
  if (edit != nullptr) edit->setProperty(kWholeNumbers, wholeNumbers);
  return edit;
}

std::optional<bool> NumberTextTakesWholeNumbers(const QLineEdit& edit) {
  const QVariant mark = edit.property(kWholeNumbers);
  if (!mark.isValid()) return std::nullopt;
  return mark.toBool();
}

void TakeTypedNumbers(QWidget* window) {
  if (window == nullptr) return;
  for (QAbstractSpinBox* field : window->findChildren<QAbstractSpinBox*>())
    if (field->isEnabled() && !field->isReadOnly()) field->interpretText();
}

}  // namespace lumetra8
