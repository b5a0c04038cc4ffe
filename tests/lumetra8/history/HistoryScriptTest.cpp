// Script functions: the runner on a worker thread over real files, the script wrapper, and the script
// editor and error forms offscreen.
#include <gtest/gtest.h>

#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>

#include <chrono>
#include <cmath>
#include <thread>

#include "history/AwScriptControl.h"
#include "history/AwScriptForms.h"
#include "history/HistoryScriptRunner.h"
#include "history/TimeSeriesThread.h"
#include "lumetra8/SharedSource/GuiTestSupport.h"
#include "lumetra8/SharedSource/TempDir.h"

namespace lumetra8::test {
namespace {

namespace fs = std::filesystem;

// Runs `work` with a runner made, used and destroyed on one worker thread, as the channel does.
void OnWorker(const std::function<void(THistoryScriptRunnerImpl&)>& work) {
  // Called on the test's own thread before the worker starts, so the application object is not
  // first made on the worker.
  EnsureQApplication();
  std::thread worker([&] {
    // The runner is a local of the worker's lambda, so construction, every call and destruction
    // happen on that one thread. The join below lets `work` capture the test's locals by
    // reference.
    THistoryScriptRunnerImpl runner;
    work(runner);
  });
  worker.join();
}

struct TPass {
  double Value;
  std::string Error;
};

// The error string starts empty for each pass, so a message seen by a check comes from that pass
// and not from an earlier one.
TPass Pass(THistoryScriptRunnerImpl& runner, const fs::path& file, const std::vector<THistoryChannelValue>& values) {
  TPass p;
  p.Value = runner.Run(file, values, p.Error);
  return p;
}

// The folder exists but the file does not: the first pass writes the template there and runs it.
// The pass still fails, because the template reads F00 and just F01 is offered.
TEST(HistoryScriptRunner, TheTemplateIsCreatedAndReadsTheOtherWindows) {
  TempDir dir;
  const fs::path file = dir.path() / "New.script.txt";
  OnWorker([&](THistoryScriptRunnerImpl& runner) {
    // The window at position 0 publishes F00 itself: no other window has it.
    const auto own = Pass(runner, file, {{"F01", 7}});
    EXPECT_TRUE(std::isnan(own.Value));
    EXPECT_NE(own.Error.find("F00"), std::string::npos) << own.Error;
    // A window that is not there is a channel error, not a script error, although the script is
    // what names it.
    EXPECT_FALSE(runner.LastErrorIsScriptError());
    EXPECT_EQ(ReadBytes(file), kHistoryScriptTemplate);
    EXPECT_EQ(Pass(runner, file, {{"F00", 2.5}}).Value, 2.5);
  });
}

TEST(HistoryScriptRunner, AChangedFileIsLoadedAgainAndOtherPassesOnlyCall) {
  TempDir dir;
  const fs::path file = dir.path() / "a.script.txt";
  WriteBytes(file, "Function A(v)\r\n  A = 1\r\nEnd Function\r\n");
  OnWorker([&](THistoryScriptRunnerImpl& runner) {
    EXPECT_EQ(Pass(runner, file, {}).Value, 1);
    EXPECT_EQ(Pass(runner, file, {}).Value, 1);
    EXPECT_EQ(runner.Loads(), 1);
    // "22" for "1" makes the file one byte longer, so the change shows in the size even if both
    // writes get the same time stamp.
    WriteBytes(file, "Function A(v)\r\n  A = 22\r\nEnd Function\r\n");  // another size
    EXPECT_EQ(Pass(runner, file, {}).Value, 22);
    // The text with 33 is as long as the one with 22, so the time is all that tells them apart. It
    // is set two seconds past the old one, so the check does not hang on how finely the file
    // system keeps times.
    const auto before = fs::last_write_time(file);
    WriteBytes(file, "Function A(v)\r\n  A = 33\r\nEnd Function\r\n");  // the same size: only the time
    fs::last_write_time(file, before + std::chrono::seconds(2));
    EXPECT_EQ(Pass(runner, file, {}).Value, 33);
    // Four passes, three loads: the second pass found the file unchanged and just called the
    // function.
    EXPECT_EQ(runner.Loads(), 3);
  });
}

TEST(HistoryScriptRunner, WindowNamesAnyCaseAndOnlyWholeWords) {
  TempDir dir;
  const fs::path file = dir.path() / "b.script.txt";
  WriteBytes(file,
             "Function Sum(v) ' F09 in a comment names no window\n  Sum = F01 + f01 + buff01 + F02\nEnd Function\n");
  OnWorker([&](THistoryScriptRunnerImpl& runner) {
    // F01 and f01 are the same window, and buff01 is an unset variable that counts as 0, not a
    // window: 1.5 + 1.5 + 0 + 10 = 13. F03 is offered but not named, which does no harm, and F09
    // in the comment is not asked for.
    const auto p = Pass(runner, file, {{"F01", 1.5}, {"F02", 10}, {"F03", 100}});
    EXPECT_EQ(p.Value, 13) << p.Error;
    const auto missing = Pass(runner, file, {{"F01", 1.5}});
    EXPECT_TRUE(std::isnan(missing.Value));
    EXPECT_NE(missing.Error.find("F02"), std::string::npos);
  });
  // F123 has a digit too many, and aF01 and F01b run on into other letters, so none is a window
  // name. Text after Rem or an apostrophe is skipped, and f07 is returned in upper case.
  EXPECT_EQ(ScriptChannelNames("x = F05 + f07 + F123 + aF01 + F01b\nRem F08\n' F09"),
            (std::set<std::string>{"F05", "F07"}));
  EXPECT_EQ(ScriptFunctionName("Function Example(value)"), "Example");
  EXPECT_EQ(ScriptFunctionName("Function  Spaced (value)"), "Spaced");
  EXPECT_EQ(ScriptFunctionName("Function"), "");
}

TEST(HistoryScriptRunner, AMissingFolderGivesNaNAndCreatesNothing) {
  TempDir dir;
  const fs::path file = dir.path() / "nowhere" / "c.script.txt";
  OnWorker([&](THistoryScriptRunnerImpl& runner) {
    const auto p = Pass(runner, file, {{"F00", 1}});
    EXPECT_TRUE(std::isnan(p.Value));
    EXPECT_NE(p.Error.find("does not exist"), std::string::npos) << p.Error;
  });
  // Checks the folder, not just the file: a missing script is created from the template when its
  // folder exists, but the folder itself is not made.
  EXPECT_FALSE(fs::exists(file.parent_path()));
}

TEST(HistoryScriptRunner, ScriptErrorsAreShownAsScriptErrors) {
  TempDir dir;
  const fs::path file = dir.path() / "d.script.txt";
  WriteBytes(file, "Function A(v)\n  Do\n    A = A + 1\n  Loop\nEnd Function\n");
  OnWorker([&](THistoryScriptRunnerImpl& runner) {
    const auto p = Pass(runner, file, {});
    EXPECT_TRUE(std::isnan(p.Value));
    EXPECT_TRUE(runner.LastErrorIsScriptError());
    // The column counts from 1: Do follows two spaces, hence char 3. The runtime error further
    // down gives char 0 and quotes the whole statement instead.
    EXPECT_EQ(p.Error,
              "[1002] Script compilation error:\r\n'Do' is not supported in history scripts\r\nat line:2, char:3, "
              "near:Do");
    EXPECT_EQ(Pass(runner, file, {}).Error, p.Error) << "the same error on every pass, not loaded again";
    // A load that fails to compile counts too, and its error is kept. The second pass repeats the
    // text without reading the unchanged file again.
    EXPECT_EQ(runner.Loads(), 1);
    WriteBytes(file, "Function A(v)\n  A = 1 / v\nEnd Function\n");
    const auto zero = Pass(runner, file, {});
    EXPECT_TRUE(std::isnan(zero.Value));
    EXPECT_EQ(zero.Error, "[11] Script runtime error:\r\nDivision by zero\r\nat line:2, char:0, near:A = 1 / v");
  });
}

std::string Repeated(const std::string& text, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += text;
  return out;
}

// Script files that once ran the translator off the worker's stack, and one too large to read: each
// is an error of its own on the channel's worker, and the next trigger, with a good script, runs.
TEST(HistoryScriptRunner, HostileScriptsAreErrorsAndTheChannelGoesOn) {
  EnsureQApplication();
  TempDir dir;
  const fs::path file = dir.path() / "hostile.script.txt";
  const std::string good = "Function A(v)\r\n  A = 7\r\nEnd Function\r\n";
  auto services = std::make_shared<THistoryServices>();
  // The services hold a factory instead of a finished runner, so a runner can be made on the
  // thread that will use it.
  services->Scripts = [] { return MakeHistoryScriptRunner(); };
  TTimeSeriesThread thread(nullptr, nullptr, services);
  thread.Reset();
  // One trigger from start to result: the pass is started, waited for up to a minute, and its
  // newest point returned. If no point came, a default one is returned.
  const auto pass = [&] {
    THistoryPassInputs in;
    in.Function.ftype = kHistoryScript;
    in.Function.scriptfile = file.string();
    EXPECT_TRUE(thread.TryStartPass(in));
    EXPECT_TRUE(thread.WaitIdle(60000));
    auto points = thread.TakePoints();
    return points.empty() ? THistoryPoint{} : points.back();
  };
  const struct {
    const char* What;
    std::string Code;
    std::string Error;  // a part of the script error; empty: a file error
    double Value;       // when no error
  } cases[] = {
      {"10,000 nested If",
       "Function A(v)\n" + Repeated("If v = 0 Then\n", 10000) + "A = 1\n" + Repeated("End If\n", 10000) +
           "End Function\n",
       "Statements nested too deeply\r\nat line:202", 0},
      {"10,000 nested For",
       "Function A(v)\n" + Repeated("For i = 1 To 1\n", 10000) + "A = 1\n" + Repeated("Next\n", 10000) +
           "End Function\n",
       "Statements nested too deeply\r\nat line:202", 0},
      {"100,000 brackets", "Function A(v)\n  A = " + std::string(100000, '(') + "1\nEnd Function\n",
       "Expression too complex\r\nat line:2", 0},
      {"a sum of 30,000 terms is no nesting", "Function A(v)\n  A = 1" + Repeated(" + 1", 29999) + "\nEnd Function\n",
       "", 30000},
      {"over 1 MiB", "Function A(v)\n  A = 1\nEnd Function\n" + std::string(kHistoryScriptMaxBytes, '\''), "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    WriteBytes(file, c.Code);
    thread.Reset();
    const THistoryPoint bad = pass();
    if (!c.Error.empty()) {
      EXPECT_TRUE(std::isnan(bad.Value));
      // An assertion that ends the test, because the next line reads element 0.
      ASSERT_EQ(bad.ScriptErrors.size(), 1u);
      EXPECT_NE(bad.ScriptErrors[0].find(c.Error), std::string::npos) << bad.ScriptErrors[0];
    } else if (c.Code.size() > kHistoryScriptMaxBytes) {
      EXPECT_TRUE(std::isnan(bad.Value));
      // The size limit is reported among the plain messages, not as a script error.
      EXPECT_EQ(bad.Messages, std::vector<std::string>{"The script file \"" + file.string() +
                                                       "\" is larger than 1 MiB; it is not run."});
    } else {
      EXPECT_EQ(bad.Value, c.Value);
      EXPECT_TRUE(bad.ScriptErrors.empty() && bad.Messages.empty());
    }
    // There is no Reset between the failed pass and this one: the same running channel has to
    // recover by noticing the new file.
    WriteBytes(file, good);
    fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(2));
    EXPECT_EQ(pass().Value, 7) << "the next trigger runs the mended file";
  }
  thread.Stop();
}

TEST(TawScriptControl, LanguageCodeErrorsAndEvents) {
  EnsureQApplication();
  TawScriptControl control;
  EXPECT_EQ(control.Language(), "JScript");
  EXPECT_EQ(control.Timeout(), 10000);
  EXPECT_TRUE(control.AllowUI());
  std::vector<std::string> errors;
  std::vector<std::string> calls;
  int timeouts = 0;
  // The handlers store into locals of this test, which outlive the calls made through the control.
  control.OnError = [&](const TawScriptError& e) { errors.push_back(FormatScriptError(e)); };
  control.OnTimeout = [&] { ++timeouts; };
  control.OnCallFunction = [&](const std::string& name, const std::vector<double>&) { calls.push_back(name); };
  control.SetLanguage("vbScript");
  ASSERT_TRUE(control.SetCode({"Function Twice(x)", "  Twice = 2 * x", "End Function"}));
  double result = 0;
  ASSERT_TRUE(control.RunFunction("Twice", {4}, result));
  EXPECT_EQ(result, 8);
  // A language change clears the code: it must be set after the language.
  control.SetLanguage("JScript");
  EXPECT_TRUE(control.Code().empty());
  result = -1;
  // The name is no longer defined, so the call fails with error 35. The one error counted below
  // also shows that the successful call before it reported none.
  EXPECT_FALSE(control.RunFunction("Twice", {4}, result));
  EXPECT_EQ(result, -1) << "a failed call leaves the result alone";
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0],
            "[35] Script runtime error:\r\nSub or Function not defined: 'Twice'\r\nat line:0, char:0, near:");
  // Cut from the default 10,000 ms so that the endless loop below, which has no exit of its own,
  // ends quickly.
  control.SetTimeout(100);
  control.SetCode({"function spin() { for (;;) {} }"});
  EXPECT_FALSE(control.RunFunction("spin", {}, result));
  EXPECT_EQ(timeouts, 1);
  // The call event fires for each attempt, including the one that found no function and the one
  // that timed out.
  EXPECT_EQ(calls, (std::vector<std::string>{"Twice", "Twice", "spin"}));
  EXPECT_EQ(FormatScriptError(TawScriptError({11, "Src", "Division by zero", "T = 1/0", 3, 7})),
            "[11] Src:\r\nDivision by zero\r\nat line:3, char:7, near:T = 1/0");
}

TEST(TawScriptEditor, SaveChangesAsksYesNoCancel) {
  EnsureQApplication();
  TawScriptEditor editor;
  editor.Code = {"Function A(v)", "  A = 1", "End Function"};
  editor.Language = "vbScript";
  int changes = 0;
  editor.OnChange = [&] { ++changes; };
  QString position, modified, before;
  // The answer is set up before ShowEditor, which blocks until the form closes. What the checks
  // need is copied out here, while the form is open.
  AnswerNextModal<TawScriptEditorForm>([&](TawScriptEditorForm* form) {
    before = form->ModifiedText();
    // Blocks count from 0, so block 2 is the third line. Four steps right puts the cursor after
    // "End ", shown as Ln 3, Char 5 because the display counts from 1. The x typed there gives
    // "End xFunction".
    QTextCursor cursor(form->Memo()->document()->findBlockByNumber(2));
    cursor.movePosition(QTextCursor::Right, QTextCursor::MoveAnchor, 4);
    form->Memo()->setTextCursor(cursor);
    position = form->PositionText();
    form->Memo()->insertPlainText("x");
    modified = form->ModifiedText();
    // Cancel keeps it open; Yes takes the text.
    AnswerNextModal<QMessageBox>([form](QMessageBox* box) {
      box->button(QMessageBox::Cancel)->click();
      // Queued so that the second attempt to close starts after the first reject has returned from
      // its Cancel. A direct call would open the new question while the first was still being
      // handled.
      QMetaObject::invokeMethod(
          form,
          [form] {
            AnswerNextModal<QMessageBox>([](QMessageBox* again) { again->button(QMessageBox::Yes)->click(); });
            form->reject();
          },
          Qt::QueuedConnection);
    });
    form->reject();
  });
  // The form was closed with reject, yet the result is Accepted, because Yes took the edited text.
  EXPECT_EQ(editor.ShowEditor(nullptr), QDialog::Accepted);
  EXPECT_EQ(before, "");
  EXPECT_EQ(position, "Ln 3, Char 5");
  EXPECT_EQ(modified, "Modified");
  EXPECT_EQ(editor.Code, (std::vector<std::string>{"Function A(v)", "  A = 1", "End xFunction"}));
  EXPECT_EQ(changes, 1);
  // No: closed without taking the text; nothing changed: no question at all.
  AnswerNextModal<TawScriptEditorForm>([](TawScriptEditorForm* form) {
    form->Memo()->insertPlainText("y");
    AnswerNextModal<QMessageBox>([](QMessageBox* box) { box->button(QMessageBox::No)->click(); });
    form->reject();
  });
  EXPECT_EQ(editor.ShowEditor(nullptr), QDialog::Rejected);
  // The y typed before No is dropped, and the text accepted in the first session stays.
  EXPECT_EQ(editor.Code.back(), "End xFunction");
  // No answer is set up for a message box here, since an untouched text must close without a
  // question.
  AnswerNextModal<TawScriptEditorForm>([](TawScriptEditorForm* form) { form->reject(); });
  EXPECT_EQ(editor.ShowEditor(nullptr), QDialog::Rejected);
  EXPECT_EQ(changes, 1);
}

TEST(TawScriptErrorDlg, ShowsTheTextWithTheImageOfItsKind) {
  EnsureQApplication();
  TawScriptErrorDlg dialog;
  QString shown, title;
  // Both flags start as the opposite of what is expected, so the checks fail if the form's handler
  // never ran.
  bool error = false, info = true;
  QSize size;
  AnswerNextModal<TawScriptErrorForm>([&](TawScriptErrorForm* form) {
    shown = form->TextEdit()->toPlainText();
    title = form->windowTitle();
    // Asks whether the image would show within the form, which does not depend on the form itself
    // being on screen.
    error = form->findChild<QWidget*>("ErrorImage")->isVisibleTo(form);
    info = form->findChild<QWidget*>("InfoImage")->isVisibleTo(form);
    size = form->size();
    form->findChild<QPushButton*>("OKButton")->click();
  });
  dialog.ShowScriptError(nullptr, TawScriptError({5, "S", "D", "near", 2, 0}));
  // The memo returns plain line feeds where the formatted error has carriage return and line feed.
  // The second "near" is the error's own source text, after the fixed label.
  EXPECT_EQ(shown, "[5] S:\nD\nat line:2, char:0, near:near");
  EXPECT_EQ(title, "Script Error");
  EXPECT_TRUE(error);
  EXPECT_FALSE(info);
  EXPECT_EQ(size, QSize(600, 200));
}

}  // namespace
}  // namespace lumetra8::test
