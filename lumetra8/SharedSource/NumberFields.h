#pragma once
// Every numeric field of the program (spin boxes of whole and of decimal numbers, line edits that take a
// number) is made or set up here, so that no field is rewritten while the user types in it and every
// field reads what is typed by one rule:
// - "." and "," are both the decimal separator in a field of decimal numbers (the one typed is shown as
//   the locale's), and refused in a field of whole numbers; no sign ever joins digits as a group
//   separator;
// - an exponent ("1e3", "2,5E-2") is read as its value;
// - a key the field cannot hold (a separator in a whole-number field, a second separator, a decimal
//   beyond those the field shows, a minus where no negative number is taken, a letter) is refused with a
//   note beside the field naming it, and so are the keys typed after it until the user deletes something
//   or leaves the field: the digits of "12.75" never join into 1275;
// - a number beyond the field's range is shown clamped into it, with the same note, once editing ends;
// - a field left empty, or with what is not a number of its kind, keeps the number it had.
// A field tells its new value when its editing ends (Enter, Tab, a click elsewhere, the arrows or the
// wheel), never after each keystroke: whatever a dialog does with the value (a limit it puts on another
// field, the state it reads back into every field) then meets the whole number typed, not "0" of "0.5"
// nor "2" of "2.345". GUI thread only.

#include <optional>

class QAbstractSpinBox;
class QDoubleSpinBox;
class QLineEdit;
class QSpinBox;
class QString;
class QWidget;

namespace lumetra8 {

// Sets up a field made elsewhere (a form's own, a subclass); returns it.
void KeepWhileTyping(QAbstractSpinBox* field);
template <class Field>
Field* NumberField(Field* field) {
  KeepWhileTyping(field);
  return field;
}

// A new field of whole or of decimal numbers, reading what is typed by the rule above.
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
// answers the value it had before. The line edit being typed in, holding what is not a number, gets
// back the number it had.
void TakeTypedNumbers(QWidget* window);

// The number a field's text holds by the rule above ("." or "," as the decimal separator, none in whole
// numbers, an exponent read as its value, blanks around ignored); nothing when it holds none.
std::optional<double> ReadTypedNumber(const QString& text, bool wholeNumbers);

// The name the user knows a field by: the label beside it or naming it, its column's caption in a table,
// its group's title, or its window's title.
QString FieldName(const QWidget& field);

}  // namespace lumetra8
