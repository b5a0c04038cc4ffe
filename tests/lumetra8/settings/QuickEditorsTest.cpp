// The quick editors and the explanation window: the unit switch and clamps below the widgets, and the
// widgets driven as a user does (typing, the unit box, Set, Set All, Enter, Escape), offscreen.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTextBrowser>
#include <QToolTip>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>

#include "settings/ExplainFrm.h"
#include "lumetra8/SharedSource/GuiTestSupport.h"
#include "settings/IntEditFrm.h"
#include "settings/NrStrEditFrm.h"
#include "settings/QuickEditModels.h"

namespace lumetra8::test {
namespace {

// Feeds typed numbers to the two quick editors and loads topics into the explanation window,
// checking the value, the unit or text shown and the dialog result. Several cases go through the
// bare model first and then through the window with the same numbers, so a failure tells
// arithmetic from wiring. Where a window is run with exec(), the answering callback has to be
// registered beforehand, because exec() does not return until that callback closes the window. The
// fixture creates the QApplication once per suite, which must exist before a widget is built; the
// model-only test does without it.
class QuickEditors : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { EnsureQApplication(); }
};

// --- Integration-time editor ---------------------------------------------------------------------

TEST(IntEditModel, UnitFromTheSwitchOverTable) {
  TIntEditModel model;
  // The range is given in milliseconds whatever unit is shown later, so 0.002 to 60000 means 2
  // microseconds to 60 seconds.
  model.SetRange(0.002, 60000);
  struct Case {
    double ms;
    int unit;
    double shown;
  };
  for (const Case& c :
       {Case{0.5, kIntUnitMicroseconds, 500}, Case{20, kIntUnitMilliseconds, 20}, Case{2500, kIntUnitSeconds, 2.5}}) {
    SCOPED_TRACE(c.ms);
    // Setting a value also picks the unit: 0.5 ms turns into 500 microseconds, 20 stays in
    // milliseconds and 2500 becomes 2.5 seconds. Reading back must give the milliseconds that went
    // in, not the number shown.
    model.SetValueMs(c.ms);
    EXPECT_EQ(model.Unit(), c.unit);
    EXPECT_NEAR(model.EditValue(), c.shown, 1e-4);
    EXPECT_NEAR(model.GetValueMs(), c.ms, 1e-6);
  }
  // Limits follow the unit.
  model.SetValueMs(0.5);
  // At 0.5 ms the unit is microseconds, so the limits are expected times 1000: 0.002 becomes 2 and
  // 60000 becomes 6e7. The larger limit gets the wider tolerance because of its size.
  EXPECT_NEAR(model.EditMinimum(), 2, 1e-9);
  EXPECT_NEAR(model.EditMaximum(), 6e7, 1e-3);
}

// Each edge: start value, the unit the user picks (or none), the number typed, then Set.
struct IntEditCase {
  // Becomes the suffix of the generated test name, so it must be unique within the list and hold
  // nothing but letters, digits and underscores, as GoogleTest demands.
  const char* name;
  double startMs;
  // Serves both as the model's unit code and as the index in the unit box, so the two must keep
  // the same order. Empty means that the unit chosen by the start value stays.
  std::optional<int> unit;
  const char* typed;
  double expectShown;
  int expectUnit;
  double expectMs;
};

// Inherits the fixture as well as the parameter interface, so that the QApplication is there
// before the window half of each case builds its form.
class IntEditEdges : public QuickEditors, public ::testing::WithParamInterface<IntEditCase> {};

TEST_P(IntEditEdges, SetGivesTheClampedValue) {
  const IntEditCase& c = GetParam();
  // Model alone.
  TIntEditModel model;
  model.SetRange(0.002, 60000);
  model.SetValueMs(c.startMs);
  // The unit is chosen before the number is entered, since the number is read in the unit then in
  // force: 20 entered after switching to seconds means 20000 ms.
  if (c.unit) model.SelectUnit(*c.unit);
  model.SetEditValue(QString(c.typed).toDouble());
  // Validate brings the entry into range and may change the unit while doing so. Typing 1 in
  // microseconds is 0.001 ms, below the minimum, and ends as 0.002 shown in milliseconds; 70
  // seconds ends as 60 with the unit kept.
  model.Validate();
  EXPECT_NEAR(model.EditValue(), c.expectShown, 1e-6);
  EXPECT_EQ(model.Unit(), c.expectUnit);
  // The seconds factor is a single-precision table value.
  EXPECT_NEAR(model.GetValueMs(), c.expectMs, 1e-6 * std::max(1.0, c.expectMs));

  // The window, driven by its controls.
  TIntEditFrm form;
  form.SetRange(0.002, 60000);
  form.SetValueMs(c.startMs);
  // Shown without exec(), so the test can work the controls in a straight line and read result()
  // after the click, with no callback needed.
  form.show();
  auto* units = form.findChild<QComboBox*>("UnitComboBox");
  auto* edit = form.findChild<QDoubleSpinBox*>("FloatValueEditEdt");
  ASSERT_NE(units, nullptr);
  ASSERT_NE(edit, nullptr);
  if (c.unit) {
    units->setCurrentIndex(*c.unit);
    // Qt emits activated for a choice made by the user, not for setCurrentIndex, so the test sends
    // the signal itself to reach code that listens for a user's choice.
    emit units->activated(*c.unit);
  }
  // With the old text selected the first key replaces it; otherwise the typed digits would be
  // mixed into the number already there.
  edit->findChild<QLineEdit*>()->selectAll();
  QTest::keyClicks(edit->findChild<QLineEdit*>(), c.typed);
  QTest::mouseClick(form.findChild<QPushButton*>("SetNewIntegrationBtn"), Qt::LeftButton);
  EXPECT_EQ(form.result(), QDialog::Accepted);
  EXPECT_FALSE(form.SetAll);
  EXPECT_EQ(units->currentIndex(), c.expectUnit);
  EXPECT_NEAR(edit->value(), c.expectShown, 1e-6);
  EXPECT_NEAR(form.GetValueMs(), c.expectMs, 1e-6 * std::max(1.0, c.expectMs));
}

INSTANTIATE_TEST_SUITE_P(
    Edges, IntEditEdges,
    ::testing::Values(
        IntEditCase{"HalfMsInMicroseconds", 0.5, std::nullopt, "500", 500, kIntUnitMicroseconds, 0.5},
        IntEditCase{"BelowMinimumShowsItInMs", 10, kIntUnitMilliseconds, "0.001", 0.002, kIntUnitMilliseconds, 0.002},
        IntEditCase{"BelowMinimumFromMicroseconds", 0.5, std::nullopt, "1", 0.002, kIntUnitMilliseconds, 0.002},
        IntEditCase{"AboveMaximumShowsItInS", 10, kIntUnitSeconds, "70", 60, kIntUnitSeconds, 60000},
        IntEditCase{"UnitSwitchKeepsTheNumber", 20, kIntUnitSeconds, "20", 20, kIntUnitSeconds, 20000},
        IntEditCase{"MaximumInSecondsIsKept", 10, kIntUnitSeconds, "60", 60, kIntUnitSeconds, 60000}),
    [](const auto& info) { return std::string(info.param.name); });

// The number stays while its meaning changes: 20 ms becomes 20 s, so the value read is 20000 ms.
// No key is typed, which shows that the switch by itself is enough. The tolerance of 1e-3 leaves
// room for the single-precision seconds factor.
TEST_F(QuickEditors, UnitSwitchWithoutTypingReadsTheNumberInTheNewUnit) {
  TIntEditFrm form;
  form.SetRange(0.002, 60000);
  form.SetValueMs(20);
  auto* units = form.findChild<QComboBox*>("UnitComboBox");
  units->setCurrentIndex(kIntUnitSeconds);
  emit units->activated(kIntUnitSeconds);
  EXPECT_NEAR(form.findChild<QDoubleSpinBox*>("FloatValueEditEdt")->value(), 20, 1e-9);
  EXPECT_NEAR(form.GetValueMs(), 20000, 1e-3);
}

// Runs one form four times to show what SetAll remembers: the Set All button turns it on, Enter
// accepts without touching it, and the Set button turns it off. The order matters, because each
// run starts from the flag that the previous one left.
TEST_F(QuickEditors, SetAllEnterAndEscape) {
  TIntEditFrm form;
  form.SetRange(1, 1000);
  form.SetValueMs(5);
  // "Set All" first, then Enter in the same window: Set All stays.
  AnswerNextModal<TIntEditFrm>(
      [](TIntEditFrm* f) { QTest::mouseClick(f->findChild<QPushButton*>("SetAllIntegrationBtn"), Qt::LeftButton); });
  ASSERT_EQ(form.exec(), QDialog::Accepted);
  EXPECT_TRUE(form.SetAll);
  AnswerNextModal<TIntEditFrm>([](TIntEditFrm* f) {
    auto* edit = f->findChild<QDoubleSpinBox*>("FloatValueEditEdt");
    edit->findChild<QLineEdit*>()->selectAll();
    QTest::keyClicks(edit->findChild<QLineEdit*>(), "7");
    // Enter must both take over the 7 just typed and accept the dialog. SetAll still being true
    // afterwards shows that this key does not act like a click on Set.
    QTest::keyClick(edit->findChild<QLineEdit*>(), Qt::Key_Return);
  });
  ASSERT_EQ(form.exec(), QDialog::Accepted);
  EXPECT_TRUE(form.SetAll);
  EXPECT_NEAR(form.GetValueMs(), 7, 1e-9);
  // Escape rejects.
  AnswerNextModal<TIntEditFrm>([](TIntEditFrm* f) {
    QTest::keyClick(f->findChild<QDoubleSpinBox*>("FloatValueEditEdt")->findChild<QLineEdit*>(), Qt::Key_Escape);
  });
  EXPECT_EQ(form.exec(), QDialog::Rejected);
  // "Set" clears Set All.
  AnswerNextModal<TIntEditFrm>(
      [](TIntEditFrm* f) { QTest::mouseClick(f->findChild<QPushButton*>("SetNewIntegrationBtn"), Qt::LeftButton); });
  ASSERT_EQ(form.exec(), QDialog::Accepted);
  EXPECT_FALSE(form.SetAll);
}

TEST_F(QuickEditors, TheEditHasTheFocusWithItsTextSelected) {
  TIntEditFrm form;
  form.SetRange(1, 1000);
  form.SetValueMs(25);
  bool selected = false;
  AnswerNextModal<TIntEditFrm>([&](TIntEditFrm* f) {
    // The dialog is modal from its show; only its activation, which the platform delivers later, gives
    // the focus to the edit it chose.
    const bool active = QTest::qWaitForWindowActive(f);
    auto* edit = f->findChild<QDoubleSpinBox*>("FloatValueEditEdt");
    // The activation result is tested first, so a window that never became active fails here
    // whatever the edit reports. The selection must cover the whole text, so that the first key
    // typed replaces the old value.
    selected = active && edit->hasFocus() &&
               edit->findChild<QLineEdit*>()->selectedText() == edit->findChild<QLineEdit*>()->text();
    // Closes the window whatever was found, since exec() would otherwise go on waiting.
    f->reject();
  });
  form.exec();
  EXPECT_TRUE(selected);
}

// --- Count editor --------------------------------------------------------------------------------

TEST_F(QuickEditors, CountEditorClampsOnlyWithARange) {
  // The same out-of-range entries run with and without a range: 0 becomes 1 and 70000 becomes
  // 65000 when limits are set, while a free editor keeps 0, 70000 and even -5.
  struct Case {
    bool ranged;
    const char* typed;
    int32_t expected;
  };
  for (const Case& c : {Case{true, "0", 1}, Case{true, "70000", 65000}, Case{true, "123", 123}, Case{false, "0", 0},
                        Case{false, "70000", 70000}, Case{false, "-5", -5}}) {
    SCOPED_TRACE(std::string(c.typed) + (c.ranged ? " ranged" : " free"));
    TCountEditModel model;
    if (c.ranged) model.SetRange(1, 65000);
    model.SetEditValue(QString(c.typed).toInt());
    EXPECT_EQ(model.GetValue(), c.expected);

    TNrStrEditFrm form;
    if (c.ranged) form.SetRange(1, 65000);
    // Starts from 10, which no case expects, so a result that matches must have come from the
    // typed keys.
    form.SetValue(10);
    AnswerNextModal<TNrStrEditFrm>([&](TNrStrEditFrm* f) {
      auto* edit = f->findChild<QSpinBox*>("IntValueEditEdt");
      edit->findChild<QLineEdit*>()->selectAll();
      QTest::keyClicks(edit->findChild<QLineEdit*>(), c.typed);
      QTest::mouseClick(f->findChild<QPushButton*>("SetAllValueBtn"), Qt::LeftButton);
    });
    ASSERT_EQ(form.exec(), QDialog::Accepted);
    EXPECT_TRUE(form.SetAll);
    EXPECT_EQ(form.GetValue(), c.expected);
  }
}

TEST_F(QuickEditors, CountEditorEnterKeepsSetAllAndEscapeRejects) {
  TNrStrEditFrm form;
  form.SetRange(1, 65000);
  form.SetValue(3);
  AnswerNextModal<TNrStrEditFrm>(
      [](TNrStrEditFrm* f) { QTest::mouseClick(f->findChild<QPushButton*>("SetAllValueBtn"), Qt::LeftButton); });
  ASSERT_EQ(form.exec(), QDialog::Accepted);
  AnswerNextModal<TNrStrEditFrm>([](TNrStrEditFrm* f) {
    // Uses the keypad's Enter, where the time editor's test presses Return; Qt reports them as
    // different keys and both have to accept.
    QTest::keyClick(f->findChild<QSpinBox*>("IntValueEditEdt")->findChild<QLineEdit*>(), Qt::Key_Enter);
  });
  ASSERT_EQ(form.exec(), QDialog::Accepted);
  EXPECT_TRUE(form.SetAll);
  AnswerNextModal<TNrStrEditFrm>([](TNrStrEditFrm* f) {
    QTest::keyClick(f->findChild<QSpinBox*>("IntValueEditEdt")->findChild<QLineEdit*>(), Qt::Key_Escape);
  });
  EXPECT_EQ(form.exec(), QDialog::Rejected);
  AnswerNextModal<TNrStrEditFrm>(
      [](TNrStrEditFrm* f) { QTest::mouseClick(f->findChild<QPushButton*>("SetNewValueBtn"), Qt::LeftButton); });
  ASSERT_EQ(form.exec(), QDialog::Accepted);
  EXPECT_FALSE(form.SetAll);
}

// Typed as people type, key by key into the focused editor, ended with Enter: a decimal or the other
// separator in the count, an exponent, an empty field. The number kept, and the note beside the field.
TEST_F(QuickEditors, WhatPeopleTypeIsReadOrRefused) {
  struct Case {
    const char* keys;  // empty: the number deleted
    double expectedMs;
    int32_t expectedCount;
    // Empty means that no note may appear. 1e3 is read as the whole number 1000 and a deleted
    // number is not a fraction, so those two cases expect none.
    const char* countNote;
  };
  // The time is typed in seconds, the unit 60 s is shown in; 1000 s lies beyond the longest time.
  for (const Case& c : {Case{"12.75", 12750, 12, "Set Number of Averages takes whole numbers only."},
                        Case{"12,75", 12750, 12, "Set Number of Averages takes whole numbers only."},
                        Case{"0.5", 500, 1, "Set Number of Averages takes whole numbers only."},
                        Case{"1e3", 100000, 1000, ""}, Case{"", 60000, 1275, ""}}) {
    SCOPED_TRACE(std::string("\"") + c.keys + "\"");
    const auto type = [&](QAbstractSpinBox* edit) {
      edit->setFocus();
      edit->selectAll();
      // Typing an empty string would send no key at all, so the empty case presses Backspace on
      // the selected text to clear the field.
      if (*c.keys == 0)
        QTest::keyClick(edit, Qt::Key_Backspace);
      else
        QTest::keyClicks(edit, c.keys);
    };
    TIntEditFrm time;
    time.SetRange(0.002, 100000);
    // 60000 ms makes the editor show seconds, so 12.75 means 12750 ms. 1e3 would be 1000 s and is
    // cut to the 100000 ms limit, and an emptied field falls back to the 60000 set here.
    time.SetValueMs(60000);
    AnswerNextModal<TIntEditFrm>([&](TIntEditFrm* f) {
      type(f->FloatValueEditEdt);
      QTest::keyClick(f->FloatValueEditEdt, Qt::Key_Enter);
    });
    ASSERT_EQ(time.exec(), QDialog::Accepted);
    EXPECT_NEAR(time.GetValueMs(), c.expectedMs, 1e-6 * c.expectedMs);  // the seconds factor is single precision

    TNrStrEditFrm count;
    count.SetRange(1, 65000);
    // The fraction is dropped and the range applied afterwards: 12.75 gives 12, while 0.5 gives 0
    // and is then raised to the minimum of 1. An emptied field returns to 1275.
    count.SetValue(1275);
    QString note;
    AnswerNextModal<TNrStrEditFrm>([&](TNrStrEditFrm* f) {
      type(f->IntValueEditEdt);
      QCoreApplication::processEvents();  // the note comes once the key is done with
      // Read before Enter is pressed, while the editor is still open and its note can be on
      // screen.
      note = QToolTip::isVisible() ? QToolTip::text() : QString();
      QTest::keyClick(f->IntValueEditEdt, Qt::Key_Enter);
    });
    ASSERT_EQ(count.exec(), QDialog::Accepted);
    EXPECT_EQ(count.GetValue(), c.expectedCount);
    EXPECT_EQ(note.toStdString(), c.countNote);
    // Qt's tooltip is a top-level window of its own and can outlive the dialog. Hiding it keeps
    // one case's note from being read by the next, which may expect none.
    for (QWidget* widget : QApplication::topLevelWidgets())
      if (widget->inherits("QTipLabel")) widget->hide();
  }
}

// --- Explanation window ---------------------------------------------------------------------------

TEST_F(QuickEditors, ExplanationTopics) {
  TExplainFrm form;
  EXPECT_EQ(form.windowTitle(), "Additional Information");
  const QStringList pwm{"<FONT size=\"10\">",
                        "<P align=\"left\">",
                        "The NORLight LED is controlled with Pulse Width Modulation (PWM). ",
                        "PWM consist of a square wave with a programmable frequency (500 to 300kHz).",
                        "</P>",
                        "<P align=\"left\">",
                        "The PWM duty cycle is the period that the signal is high as a ratio of the ",
                        "total period, this is expressed in %.",
                        "</P>",
                        "<P align=\"left\">",
                        "(The example uses a PWM duty cycle of 20%.)",
                        "</P>",
                        "<P align=\"left\">",
                        "A duty cycle value of 0% disables PWM control.",
                        "</P>",
                        "</FONT>"};
  // Starts at -1, a size no list can have, so the comparison below also fails if the callback
  // never ran.
  int shown = -1;
  AnswerNextModal<TExplainFrm>([&](TExplainFrm* f) {
    // Counts the lines while the window is open, showing that the topic is loaded before the user
    // sees it and not just by the time ShowTopic returns.
    shown = f->HtmlLines().size();
    f->accept();
  });
  EXPECT_EQ(form.ShowTopic(kExplainTopicLedPwm), QDialog::Accepted);
  EXPECT_EQ(shown, pwm.size());
  EXPECT_EQ(form.HtmlLines(), pwm);
  EXPECT_TRUE(form.HTMLForm1->toPlainText().contains("PWM duty cycle of 20%"));
  // Kept as an image so that the Xenon picture can later be compared with it by content.
  const QImage pwmPicture = form.Image1->pixmap().toImage();
  EXPECT_FALSE(pwmPicture.isNull());

  form.LoadTopic(kExplainTopicXenonFlash);
  const QStringList& xenon = form.HtmlLines();
  ASSERT_EQ(xenon.size(), 14);
  EXPECT_EQ(xenon[2],
            "The maximum operational frequency for the Norlight XE is 100Hz. The NrOfFlashesPerScan setting limits the "
            "minimal integration time to (NrOfFlashesPerScan * 10ms)");
  EXPECT_EQ(xenon[5], "E.g. a setting of 3 FlashesPerScan results in a minimum integration time of 30 ms.");
  EXPECT_EQ(xenon[8], "Other Xenon light sources may have a different frequency limit.");
  EXPECT_EQ(
      xenon[11],
      "Please note that the intensity of the flash will deviate if you exceed the recommended maximum frequency.");
  EXPECT_NE(form.Image1->pixmap().toImage(), pwmPicture);

  // A number that is no topic must empty the lines, the text and the picture, rather than leave
  // the Xenon page standing.
  form.LoadTopic(5);
  EXPECT_TRUE(form.HtmlLines().isEmpty());
  EXPECT_TRUE(form.HTMLForm1->toPlainText().isEmpty());
  EXPECT_TRUE(form.Image1->pixmap().isNull());
}

}  // namespace
}  // namespace lumetra8::test
