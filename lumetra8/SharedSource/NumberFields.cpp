/*
 * Gives Qt spin boxes and line edits one shared way of taking typed numbers, built round a TTyping
 * object that each such field owns. A key press is first announced through KeyComing, and the
 * validation that follows in Check uses it up, which tells typing from a paste or a change by the
 * program. Scan judges whether text is a number or the start of one, TakesOf supplies the field's
 * limits, and ReadTypedNumber turns finished text into a value. When the text is still not
 * acceptable as editing ends, fixup clamps or restores it. FieldName searches the surrounding
 * widgets for the caption used in the notes.
 */
#include "SharedSource/NumberFields.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QSpinBox>
#include <QTableWidget>
#include <QTextDocumentFragment>
#include <QTimer>
#include <QToolTip>
#include <QValidator>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "SharedSource/NumberText.h"

namespace lumetra8 {

// With keyboard tracking off, Qt holds back the value and its signal until editing ends, so code
// that reads the field sooner needs TakeTypedNumbers first. A null field is let through.
void KeepWhileTyping(QAbstractSpinBox* field) {
  if (field != nullptr) field->setKeyboardTracking(false);
}

namespace {

// Dynamic property that serves as mark and setting at once: absent means the line edit is no
// numeric field, otherwise its bool says whether whole numbers alone are taken.
constexpr const char* kWholeNumbers = "numberTextWholeNumbers";
constexpr int kNoteMs = 6000;

// Both signs count whatever the locale is; Read later swaps the typed one for the locale's.
bool IsSeparator(QChar c) { return c == u'.' || c == u','; }

// What a text is as a number being typed: sign, digits, at most one separator, an exponent.
struct TScan {
  bool Possible = false;  // typing on can still make it a number
  bool Complete = false;  // it is one
  // Set by a leading minus alone, so "-" and "-0" count as negative before any value exists.
  bool Negative = false;
  bool Exponent = false;
  // Digits typed after the separator, zeros included: "2.50" counts 2.
  int Decimals = 0;
};

// Goes through the trimmed text once and leaves early, with Possible still false, at the first
// thing that no further typing could mend. Empty text, "-" and "1e-" are possible but not
// complete; "1." and ".5" are both complete.
TScan Scan(const QString& text, bool wholeNumbers) {
  const QString t = text.trimmed();
  TScan scan;
  qsizetype i = 0;
  if (i < t.size() && (t[i] == u'+' || t[i] == u'-')) scan.Negative = t[i++] == u'-';
  int digits = 0;
  for (; i < t.size() && t[i].isDigit(); ++i) ++digits;
  if (i < t.size() && IsSeparator(t[i])) {
    if (wholeNumbers) return scan;
    for (++i; i < t.size() && t[i].isDigit(); ++i, ++digits) ++scan.Decimals;
  }
  bool exponentDigits = true;
  if (i < t.size() && (t[i] == u'e' || t[i] == u'E')) {
    // An exponent needs a mantissa before it, so "e5" is refused outright instead of waiting for
    // more.
    if (digits == 0) return scan;
    scan.Exponent = true;
    ++i;
    if (i < t.size() && (t[i] == u'+' || t[i] == u'-')) ++i;
    // Remembered before the digits are skipped, because "1e" and "1e-" may still grow into a
    // number but cannot be read yet.
    exponentDigits = i < t.size() && t[i].isDigit();
    while (i < t.size() && t[i].isDigit()) ++i;
  }
  // Anything left over, such as a letter or a second separator, stopped the scan before the end of
  // the text.
  if (i != t.size()) return scan;
  scan.Possible = true;
  scan.Complete = digits > 0 && exponentDigits;
  return scan;
}

// What a field takes.
struct TTakes {
  bool Whole = false;
  int Decimals = -1;  // -1: as many as typed
  // Set together for a spin box and both empty for a line edit, which is why callers test Low
  // alone before RangeText reads the two of them.
  std::optional<double> Low, High;
};

// Asked afresh at each check, so a range or a number of decimals changed by the program counts
// from the next key on.
TTakes TakesOf(const QWidget& field) {
  if (const auto* spin = qobject_cast<const QSpinBox*>(&field))
    return {true, 0, double(spin->minimum()), double(spin->maximum())};
  if (const auto* spin = qobject_cast<const QDoubleSpinBox*>(&field))
    return {spin->decimals() == 0, spin->decimals(), spin->minimum(), spin->maximum()};
  // Without the mark the property is an invalid QVariant, which converts to false: such a widget
  // takes decimals, without a range.
  const QVariant mark = field.property(kWholeNumbers);
  return {mark.toBool(), mark.toBool() ? 0 : -1, {}, {}};
}

// Turns a caption into a name fit for a sentence: markup, ampersands, surplus blanks and closing
// ":" or "=" go, so "&Width :" becomes "Width".
QString Plain(QString text) {
  if (Qt::mightBeRichText(text)) text = QTextDocumentFragment::fromHtml(text).toPlainText();
  text.remove(u'&');
  text = text.simplified();
  while (!text.isEmpty() && (text.endsWith(u':') || text.endsWith(u'='))) text = text.chopped(1).trimmed();
  return text;
}

// The layout that holds `widget` among the items of `layout`, with its index there.
QLayout* HoldingLayout(QLayout* layout, const QWidget& widget, int& index) {
  // Items that hold a widget or a spacer answer null for their layout, and the recursion below
  // ends here for them.
  if (layout == nullptr) return nullptr;
  for (int i = 0; i < layout->count(); ++i) {
    QLayoutItem* item = layout->itemAt(i);
    if (item->widget() == &widget) {
      index = i;
      return layout;
    }
    // On success index counts within the innermost layout, the one returned, and not within the
    // layout the search began with.
    if (QLayout* inner = HoldingLayout(item->layout(), widget, index)) return inner;
  }
  return nullptr;
}

QString LabelText(QLayoutItem* item) {
  if (item == nullptr) return {};
  const auto* label = qobject_cast<const QLabel*>(item->widget());
  return label != nullptr ? Plain(label->text()) : QString();
}

// Finds a caption by position, depending on the kind of layout: a form is asked for its own
// pairing, a grid is searched to the left and upwards, and any other layout offers the item just
// before. An empty result lets FieldName try its next source.
QString LabelBeside(const QWidget& field) {
  const QWidget* parent = field.parentWidget();
  if (parent == nullptr) return {};
  int index = -1;
  QLayout* layout = HoldingLayout(parent->layout(), field, index);
  if (layout == nullptr) return {};
  if (auto* form = qobject_cast<QFormLayout*>(layout)) {
    if (const auto* label = qobject_cast<const QLabel*>(form->labelForField(const_cast<QWidget*>(&field))))
      return Plain(label->text());
    return {};
  }
  if (auto* grid = qobject_cast<QGridLayout*>(layout)) {
    int row = 0, column = 0, rows = 0, columns = 0;
    grid->getItemPosition(index, &row, &column, &rows, &columns);
    // The cell directly to the left wins if it holds a label; the wider search below runs when it
    // does not.
    QLayoutItem* left = column > 0 ? grid->itemAtPosition(row, column - 1) : nullptr;
    if (QString label = LabelText(left); !label.isEmpty()) return label;
    // A table of fields: the row's caption (a label or a check box) and the column's.
    QString rowCaption, columnCaption;
    // Goes leftwards from the field, nearest cell first. Empty cells and other fields give no
    // caption and are passed over, so the third field of a row still finds the row's label.
    for (int c = column - 1; c >= 0 && rowCaption.isEmpty(); --c)
      if (QLayoutItem* item = grid->itemAtPosition(row, c)) {
        rowCaption = LabelText(item);
        if (const auto* button = qobject_cast<const QAbstractButton*>(item->widget()); button && rowCaption.isEmpty())
          rowCaption = Plain(button->text());
      }
    for (int r = row - 1; r >= 0 && columnCaption.isEmpty(); --r)
      columnCaption = LabelText(grid->itemAtPosition(r, column));
    // With a row "Width" and a column "Min" the name becomes "Width (Min)"; if one caption is
    // missing, the other stands alone.
    if (!rowCaption.isEmpty() && !columnCaption.isEmpty()) return rowCaption + " (" + columnCaption + ")";
    return !rowCaption.isEmpty() ? rowCaption : columnCaption;
  }
  // For the items "Range from", field, "to", field, the second field has index 3 and the label
  // "to". That starts in lower case, so the loop goes back past the first field to "Range from"
  // and the result is "Range from (to)".
  const QString label = index > 0 ? LabelText(layout->itemAt(index - 1)) : QString();
  // "from [ ] to [ ]": the second field is "to" of what the line's first label names.
  if (!label.isEmpty() && label[0].isLower())
    for (int i = index - 2; i >= 0; --i)
      if (QString first = LabelText(layout->itemAt(i)); !first.isEmpty() && !first[0].isLower())
        return first + " (" + label + ")";
  return label;
}

// A widget set into a table cell is a child of the table's viewport, so the table is two parents
// up. The cell is then found by comparing pointers, as the field does not know its row or column.
QString TableCellName(const QWidget& field) {
  const QWidget* viewport = field.parentWidget();
  auto* table = viewport != nullptr ? qobject_cast<const QTableWidget*>(viewport->parentWidget()) : nullptr;
  if (table == nullptr) return {};
  for (int row = 0; row < table->rowCount(); ++row)
    for (int column = 0; column < table->columnCount(); ++column)
      if (table->cellWidget(row, column) == &field) {
        const QTableWidgetItem* header = table->horizontalHeaderItem(column);
        const QString caption = header != nullptr ? Plain(header->text()) : QString();
        // Rows are counted from 1 for the user; a table of one row needs no number to tell its
        // fields apart.
        return table->rowCount() > 1 ? caption + QStringLiteral(" (%1)").arg(row + 1) : caption;
      }
  return {};
}

// A note beside the field, where the user looks while typing; it goes at the next key. Shown once the
// event at hand is done: a note of a field the focus leaves would go with the focus change.
void Note(QWidget* field, const QString& text) {
  if (field == nullptr) return;
  // The field is also the timer's context object: if it is destroyed before the timer fires, the
  // call is dropped, and the captured pointer is not used.
  QTimer::singleShot(0, field, [field, text] {
    if (field->isVisible())
      QToolTip::showText(field->mapToGlobal(QPoint(0, field->height())), text, field, QRect(), kNoteMs);
  });
}

// Low and High must both be set, since they are read without a test.
QString RangeText(const QWidget& field, const TTakes& takes) {
  const QLocale locale = field.locale();
  const auto shown = [&](double value) {
    QString text =
        takes.Whole ? locale.toString(qlonglong(value)) : locale.toString(value, 'f', std::max(takes.Decimals, 0));
    // Group separators are taken out so that the limits look the way they can be typed: 1000, not
    // 1,000.
    text.remove(locale.groupSeparator());
    return text;
  };
  return QStringLiteral("%1 takes numbers from %2 to %3.").arg(FieldName(field), shown(*takes.Low), shown(*takes.High));
}

// How one field takes what is typed into it; lives as the field's child. Spin boxes of the program call it
// from their validation, line edits through their validator.
class TTyping final : public QObject {
 public:
  // The field is parent and subject alike, so this object is deleted with it and m_Field needs no
  // test for null.
  explicit TTyping(QWidget* field) : QObject(field), m_Field(field) {}

  // A printable key about to reach the field's text.
  void KeyComing(const QString& text) { m_Key = text.size() == 1 && text[0].isPrint() ? text : QString(); }

  QValidator::State Check(QString& text, int& pos) const {
    // Taking the key out makes it count for one validation; a later check of the same text is then
    // not mistaken for typing.
    const QString key = std::exchange(m_Key, QString());
    // After an insertion the cursor stands behind the new character: for "12.7" with the cursor at
    // 4, the key "7" is found at index 3.
    const bool typed = !key.isEmpty() && pos >= 1 && pos <= text.size() && text[pos - 1] == key[0];
    // Whatever changes the text but a key (a deletion, the arrows, the program) ends a refusal.
    if (!typed && text != m_Last) m_Refusing.reset();
    const TTakes takes = TakesOf(*m_Field);
    // The stored note goes in by reference and Refuse assigns it to itself, which QString handles.
    if (typed && m_Refusing) return Refuse(*m_Refusing);
    const QValidator::State state = Read(text, pos, typed, key, takes);
    // Refused text does not stay in the field, so it is not recorded. Checking the unchanged text
    // again then matches m_Last and does not lift the refusal.
    if (state != QValidator::Invalid) m_Last = text;
    return state;
  }

  // Once editing ends: a number beyond the range is clamped into it, and said; nothing else changes here.
  std::optional<double> Clamped(const QString& text) const {
    const TTakes takes = TakesOf(*m_Field);
    const std::optional<double> value = ReadTypedNumber(text, takes.Whole);
    if (!value) {
      // Pasted, or left by a refusal: the field keeps its number, and says why.
      if (takes.Whole && ReadTypedNumber(text, false))
        Note(m_Field, QStringLiteral("%1 takes whole numbers only.").arg(FieldName(*m_Field)));
      else if (!text.trimmed().isEmpty())
        Note(m_Field,
             takes.Low ? RangeText(*m_Field, takes) : QStringLiteral("%1 takes a number.").arg(FieldName(*m_Field)));
      return std::nullopt;
    }
    // A line edit has no range, so its number passes unchanged. No value returned means that the
    // caller leaves the text as it is.
    if (!takes.Low || !takes.High) return std::nullopt;
    const double clamped = std::clamp(*value, *takes.Low, *takes.High);
    if (clamped == *value) return std::nullopt;
    Note(m_Field, RangeText(*m_Field, takes));
    return clamped;
  }

  // Keys that reach the field's text without passing its spin box (sent to the line edit itself).
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::KeyPress) KeyComing(static_cast<QKeyEvent*>(event)->text());
    // The key is only noted; returning false lets it travel on to the line edit.
    return false;
  }

  // The text the field had when the user came into it.
  QString Kept() const { return m_Kept; }
  void Keep(const QString& text) { m_Kept = text; }
  void Forget() { m_Refusing.reset(); }

 private:
  // Refusals are kept for typed keys. Text that arrived in another way is at worst Intermediate,
  // so it can stand until editing ends. The tests run from the most specific note to the most
  // general one.
  QValidator::State Read(QString& text, int pos, bool typed, const QString& key, const TTakes& takes) const {
    if (typed && IsSeparator(key[0])) {
      if (takes.Whole || takes.Decimals == 0)
        return Refuse(QStringLiteral("%1 takes whole numbers only.").arg(FieldName(*m_Field)));
      const QString point = m_Field->locale().decimalPoint();
      // One character replaces another, so the cursor position stays right. A locale whose decimal
      // point is longer than one character leaves the typed sign alone.
      if (point.size() == 1) text[pos - 1] = point[0];
      const QString before = text.left(pos - 1), after = text.mid(pos);
      // The new separator at pos - 1 lies in neither half, so a hit means a second one: "1,2"
      // followed by "." finds the comma in the first half. Scan would refuse this too, but with a
      // less exact note.
      if (std::any_of(before.begin(), before.end(), IsSeparator) ||
          std::any_of(after.begin(), after.end(), IsSeparator))
        return Refuse(QStringLiteral("%1 takes one decimal separator.").arg(FieldName(*m_Field)));
    }
    const TScan scan = Scan(text, takes.Whole);
    if (!scan.Possible) {
      if (!typed) return QValidator::Intermediate;
      return Refuse(takes.Low ? RangeText(*m_Field, takes)
                              : QStringLiteral("%1 takes a number.").arg(FieldName(*m_Field)));
    }
    // The whole text is tested, not just the key, so a digit typed into a pasted "-5" is refused
    // as well.
    if (typed && scan.Negative && takes.Low && *takes.Low >= 0) return Refuse(RangeText(*m_Field, takes));
    // With an exponent, the digits behind the separator no longer tell the decimals of the value:
    // 1.234e3 is 1234. The count is therefore not applied there, nor where Decimals is -1.
    if (typed && !scan.Exponent && takes.Decimals >= 0 && scan.Decimals > takes.Decimals)
      return Refuse(takes.Decimals == 0 ? QStringLiteral("%1 takes whole numbers only.").arg(FieldName(*m_Field))
                    : takes.Decimals == 1
                        ? QStringLiteral("%1 takes one decimal.").arg(FieldName(*m_Field))
                        : QStringLiteral("%1 takes %2 decimals.").arg(FieldName(*m_Field)).arg(takes.Decimals));
    if (!scan.Complete) return QValidator::Intermediate;
    const std::optional<double> value = ReadTypedNumber(text, takes.Whole);
    // A complete text can still lack a usable value: 1e999 overflows, and 15e-1 is not whole.
    if (!value) return QValidator::Intermediate;
    // Out of range is not refused, because the way to a good number may lead through a bad one: in
    // a range of 10 to 100, the "2" of "25" lies below the minimum.
    if ((takes.Low && *value < *takes.Low) || (takes.High && *value > *takes.High)) return QValidator::Intermediate;
    return QValidator::Acceptable;
  }

  QValidator::State Refuse(const QString& note) const {
    m_Refusing = note;
    Note(m_Field, note);
    return QValidator::Invalid;
  }

  QWidget* m_Field;
  // Mutable, like the two members below, because Qt's validation functions are const while a check
  // has to use up the key and remember the refusal.
  mutable QString m_Key;
  mutable std::optional<QString> m_Refusing;
  mutable QString m_Last;
  // Used by the line edit's validator to undo an entry that is no number; a spin box keeps its own
  // previous value instead.
  QString m_Kept;
};

// A spin box of the program: its validation and reading are the rule's. Prefix and suffix stay as Qt
// puts them round the number.
template <class Base, class Value>
class TField final : public Base {
 public:
  explicit TField(QWidget* parent) : Base(parent), m_Typing(new TTyping(this)) {
    // If fixup leaves text that is still not acceptable, Qt goes back to the last value rather
    // than to the nearest one.
    this->setCorrectionMode(QAbstractSpinBox::CorrectToPreviousValue);
    this->lineEdit()->installEventFilter(m_Typing);
    KeepWhileTyping(this);
  }

  QValidator::State validate(QString& input, int& pos) const override {
    // The special text stands for the minimum and need not be a number, so it has to be accepted
    // before anything is parsed.
    if (!this->specialValueText().isEmpty() && input == this->specialValueText()) return QValidator::Acceptable;
    const QString prefix = input.startsWith(this->prefix()) ? this->prefix() : QString();
    const QString suffix = input.endsWith(this->suffix()) ? this->suffix() : QString();
    QString number = input.mid(prefix.size(), input.size() - prefix.size() - suffix.size());
    // The cursor is counted from the start of the number: behind a prefix of two characters, 5
    // becomes 3. A cursor inside the prefix moves to the number's start.
    int at = std::clamp(pos - int(prefix.size()), 0, int(number.size()));
    const QValidator::State state = m_Typing->Check(number, at);
    // Check may have changed the separator, so the text is put together again from its parts.
    input = prefix + number + suffix;
    pos = at + int(prefix.size());
    return state;
  }

  Value valueFromText(const QString& text) const override {
    const std::optional<double> value = ReadTypedNumber(Number(text), std::is_integral_v<Value>);
    // Empty or unreadable text answers the present value, which is how the field keeps its number.
    if (!value) return this->value();
    // Clamping comes before the conversion: 1e12 typed into an int field becomes its maximum
    // instead of overflowing the int.
    return Value(std::clamp(*value, double(this->minimum()), double(this->maximum())));
  }

  // Qt's text of the lowest int keeps its group separators, which the field would not read back.
  QString textFromValue(Value value) const override {
    QString text = Base::textFromValue(value);
    if (!this->isGroupSeparatorShown()) text.remove(this->locale().groupSeparator());
    return text;
  }

  void fixup(QString& input) const override {
    if (const std::optional<double> clamped = m_Typing->Clamped(Number(input)))
      input = this->prefix() + this->textFromValue(Value(*clamped)) + this->suffix();
  }

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    m_Typing->KeyComing(event->text());
    Base::keyPressEvent(event);
    // A key that led to no validation must not linger, or a later change by the program could pass
    // for typing.
    m_Typing->KeyComing({});
  }
  void focusInEvent(QFocusEvent* event) override {
    // A refusal belongs to one stay in the field, so it ends on entering as well as on leaving.
    m_Typing->Forget();
    Base::focusInEvent(event);
  }
  void focusOutEvent(QFocusEvent* event) override {
    m_Typing->Forget();
    Base::focusOutEvent(event);
  }

 private:
  QString Number(QString text) const {
    if (!this->prefix().isEmpty() && text.startsWith(this->prefix())) text.remove(0, this->prefix().size());
    if (!this->suffix().isEmpty() && text.endsWith(this->suffix())) text.chop(this->suffix().size());
    return text;
  }

  TTyping* m_Typing;
};

// The validator of a line edit that takes a number; it also watches the keys and the focus of its edit.
class TNumberTextValidator final : public QValidator {
 public:
  // The edit is the parent of both the validator and its TTyping, so both are deleted with it.
  explicit TNumberTextValidator(QLineEdit* edit) : QValidator(edit), m_Edit(edit), m_Typing(new TTyping(edit)) {
    m_Typing->Keep(edit->text());
    edit->installEventFilter(this);
  }

  State validate(QString& input, int& pos) const override { return m_Typing->Check(input, pos); }

  void fixup(QString& input) const override {
    // Only text that is no number is replaced, by what stood there when the focus came in. There
    // is no clamping, as a line edit has no range.
    if (!ReadTypedNumber(input, TakesOf(*m_Edit).Whole)) input = m_Typing->Kept();
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == m_Edit) {
      if (event->type() == QEvent::KeyPress) m_Typing->KeyComing(static_cast<QKeyEvent*>(event)->text());
      if (event->type() == QEvent::FocusIn) m_Typing->Keep(m_Edit->text());
      if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) m_Typing->Forget();
    }
    return false;
  }

 private:
  QLineEdit* m_Edit;
  TTyping* m_Typing;
};

}  // namespace

// The parent owns the new field; without one, the caller does.
QSpinBox* NewIntField(QWidget* parent) { return new TField<QSpinBox, int>(parent); }

QDoubleSpinBox* NewNumberField(QWidget* parent) { return new TField<QDoubleSpinBox, double>(parent); }

QLineEdit* NumberText(QLineEdit* edit, bool wholeNumbers) {
  if (edit == nullptr) return edit;
  edit->setProperty(kWholeNumbers, wholeNumbers);
  // A second call changes the mark alone and keeps the validator with its remembered text. A
  // validator of another kind is replaced.
  if (dynamic_cast<const TNumberTextValidator*>(edit->validator()) == nullptr)
    edit->setValidator(new TNumberTextValidator(edit));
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
  // The search also meets the line edits inside spin boxes; they carry no mark and are skipped
  // below.
  for (QLineEdit* edit : window->findChildren<QLineEdit*>()) {
    const QValidator* validator = edit->validator();
    // Only the field being typed in is mid-edit; what the program put into the others stays for it to read.
    if (!edit->hasFocus() || !NumberTextTakesWholeNumbers(*edit) || validator == nullptr || edit->hasAcceptableInput())
      continue;
    QString text = edit->text();
    validator->fixup(text);
    // Unchanged text is not set again, because setText moves the cursor and clears the undo
    // history.
    if (text != edit->text()) edit->setText(text);
  }
}

std::optional<double> ReadTypedNumber(const QString& text, bool wholeNumbers) {
  const TScan scan = Scan(text, wholeNumbers);
  if (!scan.Complete) return std::nullopt;
  QString normal = text.trimmed();
  // Scan has let through one separator at most, so a comma can only be the decimal sign here:
  // "1,5" becomes "1.5".
  normal.replace(u',', u'.');
  const std::optional<double> value = TryParseFloat(normal.toStdString(), '.');
  if (!value || !std::isfinite(*value)) return std::nullopt;
  // Scan stops separators in whole numbers but not exponents: 1e3 passes as 1000, while 15e-1 is
  // turned away here.
  if (wholeNumbers && *value != std::floor(*value)) return std::nullopt;
  return value;
}

// Tries the sources from the most exact to the vaguest and takes the first that is not empty. The
// object name comes last and is returned even if it is empty.
QString FieldName(const QWidget& field) {
  if (!field.accessibleName().isEmpty()) return Plain(field.accessibleName());
  const QWidget* window = field.window();
  for (const QLabel* label : window->findChildren<const QLabel*>())
    if (label->buddy() == &field && !Plain(label->text()).isEmpty()) return Plain(label->text());
  if (QString beside = LabelBeside(field); !beside.isEmpty()) return beside;
  if (QString cell = TableCellName(field); !cell.isEmpty()) return cell;
  // Climbs from the field outwards, so with nested groups the innermost titled one gives the name.
  for (const QWidget* w = field.parentWidget(); w != nullptr && w != window; w = w->parentWidget())
    if (const auto* group = qobject_cast<const QGroupBox*>(w); group != nullptr && !Plain(group->title()).isEmpty())
      return Plain(group->title());
  if (!Plain(window->windowTitle()).isEmpty()) return Plain(window->windowTitle());
  return field.objectName();
}

}  // namespace lumetra8
