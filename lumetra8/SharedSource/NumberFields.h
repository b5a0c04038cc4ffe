#pragma once
// Every numeric field of the program (spin boxes of whole and of decimal numbers) is made or set up
// here, so that no field is rewritten while the user types in it. A field tells its new value when its
// editing ends (Enter, Tab, a click elsewhere, the arrows or the wheel), never after each keystroke:
// whatever a dialog does with the value (a limit it puts on another field, the state it reads back into
// every field) then meets the whole number typed, not "0" of "0.5" nor "2" of "2.345". GUI thread only.

#include <optional>

class QAbstractSpinBox;
class QDoubleSpinBox;
class QLineEdit;
class QSpinBox;
class QWidget;

namespace lumetra8 {

// Sets up a field made elsewhere (a form's own, a subclass); returns it.
void KeepWhileTyping(QAbstractSpinBox* field);
template <class Field>
Field* NumberField(Field* field) {
  KeepWhileTyping(field);
  return field;
}

// A new field of whole or of decimal numbers.
QSpinBox* NewIntField(QWidget* parent = nullptr);
QDoubleSpinBox* NewNumberField(QWidget* parent = nullptr);

// A line edit that takes a number as text, read and checked when its dialog's command runs (a number in
// whatever notation the user writes it, a coefficient of 1.2e-5): marked as a numeric field of the
// program, taking whole numbers or not. Nothing may rewrite its text while it is typed either.
QLineEdit* NumberText(QLineEdit* edit, bool wholeNumbers);
// Whether a line edit marked so takes whole numbers only; nothing for any other line edit.
std::optional<bool> NumberTextTakesWholeNumbers(const QLineEdit& edit);

// Takes what is typed in every numeric field of `window` (the window and what lies in it) as the
// field's value, with the field's own checks. A command reached without the focus leaving the field (a
// shortcut, a tool button, a menu) calls it before it reads the fields: until editing ends, a field
// answers the value it had before.
void TakeTypedNumbers(QWidget* window);

}  // namespace lumetra8
