// The device error dialog: the error table, the one non-modal window, "Errors.ini" suppression per
// function and error, "Errorlog.txt" lines (Windows-1252, CR LF, appended), and the device manager's
// errors reaching it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QWindow>

#include <sys/stat.h>

#include <functional>
#include <regex>

#include "lumetra8/SharedSource/GuiTestSupport.h"
#include "SharedSource/DebugLog.h"
#include "SharedSource/GuiHelpers.h"
#include "devices/DeviceManager.h"
#include "DeviceTestSupport.h"
#include "devices/ErrorForm.h"
#include "ini/IniFile.h"
#include "devices/SimDevice.h"
#include "TestScope.h"
#include "SharedSource/NestedWait.h"
#include "SharedSource/QtUserMessages.h"
#include "SharedSource/UserMessages.h"
#include "support/PlantedLink.h"

namespace lumetra8::test {
namespace {

// A main window over the whole screen, the program's messages shown as Qt windows, for one test.
struct TScreenMainWindow {
  explicit TScreenMainWindow(TMemoryProgramServices& services) : Services(services) {
    Window.setObjectName("MainWindow");
    Services.Window = &Window;
    InstallQtUserMessages([this] { return &Window; });
    Window.setGeometry(Window.screen()->availableGeometry());
    Window.show();
  }
  ~TScreenMainWindow() {
    Services.Window = nullptr;
    SetUserMessageSink(nullptr);
  }
  TScreenMainWindow(const TScreenMainWindow&) = delete;
  TScreenMainWindow& operator=(const TScreenMainWindow&) = delete;

  TMemoryProgramServices& Services;
  QWidget Window;
};

class ErrorFormTest : public DeviceTest {
 protected:
  void SetUp() override {
    EnsureQApplication();
    DeviceTest::SetUp();
    SetDebugLogEnabled(true);
    m_Device = std::make_unique<TTestScope>("SPECA0001");
    std::memcpy(m_Device->Identity.m_UserFriendlyName, "Spec A", 6);
  }
  void TearDown() override {
    if (TErrorform* form = ErrorForm()) form->close();
    m_Device.reset();
    SetDebugLogEnabled(false);
    DeviceTest::TearDown();
  }

  TErrorform& Form() { return *ErrorForm(); }
  QStringList MemoLines() { return Form().Memo1->toPlainText().split('\n'); }
  std::filesystem::path ErrorLog() const { return Settings() / "Errorlog.txt"; }
  std::filesystem::path ErrorsIni() const { return Settings() / "Errors.ini"; }
  // The error log's lines without their CR LF; fails when a line lacks it.
  std::vector<std::string> ErrorLogLines() const {
    const std::string text = ReadBytes(ErrorLog());
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
      lines.push_back(text.substr(start, end - start));
    EXPECT_EQ(start, text.size()) << "every line ends in CR LF";
    return lines;
  }
  void TickAndOk() {
    Form().CheckBox1->setChecked(true);
    Form().OKButton->click();
  }
  // Error windows on screen.
  int ErrorWindows() const {
    int n = 0;
    for (QWidget* widget : QApplication::topLevelWidgets())
      n += qobject_cast<TErrorform*>(widget) != nullptr && widget->isVisible();
    return n;
  }

  std::unique_ptr<TTestScope> m_Device;
};

TEST(DeviceErrorTable, NamesAndMessages) {
  struct Case {
    int32_t code;
    const char* name;
    const char* message;
    bool suppressible;
  };
  const Case cases[] = {
      {0, "ERR_SUCCESS (0)", "Operation succeeded", true},
      {-16, "ERR_COMMUNICATION (-16)", "Error in communication", true},
      {-10, "ERR_INVALID_PIXEL_RANGE (-10)", "Wrong start or stop wavelength or combination of wavelength specified ",
       true},
      {-22, "ERR_INVALID_REPLY (-22)", "Reply is not a recognized protocol message", true},
      {-40, "Not Found", "StoreToRam count mismatch", false},
      {-116, "ERR_INVALID_MEASPARAM_DYNDARK (-116)", "ERR_INVALID_MEASPARAM_DYNDARK (-116)", true},
      {-143, "ERR_SL_STARTPIX_GT_ENDPIX (-143)", "Stray light start pixel greater then end pixel", true},
      {-200, "ERR_DEVICE_WILL_NOT ACTIVATE (-200)", "The device was not able to activate, check communications, please",
       true},
      {-23, "Not Found", "Not Found", false},
      {-999, "Not Found", "Not Found", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(DeviceErrorName(c.code), c.name);
    EXPECT_EQ(DeviceErrorMessage(c.code), c.message);
    EXPECT_EQ(DeviceErrorSuppressible(c.code), c.suppressible);
  }
  EXPECT_TRUE(DeviceErrorMessageTranslatable(-16));
  EXPECT_FALSE(DeviceErrorMessageTranslatable(-22));
}

TEST_F(ErrorFormTest, ACommunicationErrorShowsFourLinesAndLogsOneCrLfLine) {
  EXPECT_FALSE(ShowDeviceError(-16, *m_Device, "OSP_SetPrescanMode"));
  EXPECT_TRUE(Form().isVisible());
  EXPECT_FALSE(Form().isModal());
  EXPECT_EQ(Form().windowTitle(), "Error");
  EXPECT_EQ(Form().CheckBox1->text(), "Do not show this error again");
  EXPECT_EQ(MemoLines(),
            (QStringList{"Spectrometer: Spec A", "Error in OSP_SetPrescanMode", "Error in communication", "code:-16"}));
  EXPECT_EQ(Form().ErrorCode(), -16);
  EXPECT_EQ(Form().FunctionName(), "OSP_SetPrescanMode");

  const std::vector<std::string> lines = ErrorLogLines();
  ASSERT_EQ(lines.size(), 1u);
  const std::string text = "Spectrometer: Spec A Error in OSP_SetPrescanMode Error in communication code:-16";
  // Date and time, computer name and user name (neither holds a blank), then the text.
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d \S* \S* )" + text))) << lines[0];
  EXPECT_EQ(Services().IssueLog, std::vector<std::string>{text});
  EXPECT_NE(ReadBytes(DebugLogPath()).find(": " + text + "\n"), std::string::npos);
}

TEST_F(ErrorFormTest, SuppressionHoldsPerFunctionAndError) {
  ASSERT_FALSE(ShowDeviceError(-16, *m_Device, "OSP_SetPrescanMode"));
  TickAndOk();
  EXPECT_FALSE(Form().isVisible());
  EXPECT_NE(ReadBytes(ErrorsIni()).find("[OSP_SetPrescanMode]"), std::string::npos);
  EXPECT_EQ(platform::ini::ReadProfileInt(ErrorsIni(), "OSP_SetPrescanMode", "ERR_COMMUNICATION (-16)", 0), 1);

  // The same error of the same function: logged, not shown.
  EXPECT_TRUE(ShowDeviceError(-16, *m_Device, "OSP_SetPrescanMode"));
  EXPECT_FALSE(Form().isVisible());
  EXPECT_EQ(ErrorLogLines().size(), 2u);
  // Another error of that function, and that error of another function: shown.
  EXPECT_FALSE(ShowDeviceError(-3, *m_Device, "OSP_SetPrescanMode"));
  EXPECT_TRUE(Form().isVisible());
  Form().CheckBox1->setChecked(false);
  Form().OKButton->click();
  EXPECT_FALSE(ShowDeviceError(-16, *m_Device, "OSP_Measure"));
  EXPECT_TRUE(Form().isVisible());
  // The check box keeps its state; OK without a tick stores nothing.
  EXPECT_FALSE(Form().CheckBox1->isChecked());
  Form().OKButton->click();
  EXPECT_FALSE(ShowDeviceError(-16, *m_Device, "OSP_Measure"));
}

// "Errors.ini" that cannot be written (here a folder of that name): the user who ticked the box is told
// that the error will come again, rather than meeting it again with no word why.
TEST_F(ErrorFormTest, AChoiceThatCannotBeStoredIsSaid) {
  std::filesystem::create_directories(ErrorsIni());
  auto messages = std::make_shared<TRecordingMessageSink>();
  auto previous = SetUserMessageSink(messages);
  ASSERT_FALSE(ShowDeviceError(-11, *m_Device, "OSP_Measure"));
  TickAndOk();
  EXPECT_FALSE(Form().isVisible());
  ASSERT_EQ(messages->UserMessages().size(), 1u);
  EXPECT_NE(messages->UserMessages()[0].find("could not be stored in " + ErrorsIni().string()), std::string::npos)
      << messages->UserMessages()[0];
  EXPECT_FALSE(ShowDeviceError(-11, *m_Device, "OSP_Measure"));
  EXPECT_TRUE(Form().isVisible());
  // OK without a tick, or for an error that is never suppressed, asks nothing to be stored: nothing said.
  Form().CheckBox1->setChecked(false);
  Form().OKButton->click();
  ASSERT_FALSE(ShowDeviceError(-40, *m_Device, "OSP_GetScopeData"));
  TickAndOk();
  EXPECT_EQ(messages->UserMessages().size(), 1u);
  SetUserMessageSink(previous);
}

TEST_F(ErrorFormTest, KeysAreTheNamesVerbatimAndReadByTheProfileRules) {
  TErrorReport report;
  ASSERT_TRUE(report.Suppress("OSP_Activate", -200));
  EXPECT_NE(ReadBytes(ErrorsIni()).find("ERR_DEVICE_WILL_NOT ACTIVATE (-200)=1"), std::string::npos);
  EXPECT_TRUE(report.IsSuppressed("OSP_Activate", -200));
  // A file written elsewhere, in other case: sections and keys compare without case.
  WriteBytes(ErrorsIni(), "[osp_measure]\r\nerr_timeout (-6)=1\r\n");
  EXPECT_TRUE(report.IsSuppressed("OSP_Measure", -6));
  EXPECT_FALSE(report.IsSuppressed("OSP_Measure", -16));
  EXPECT_TRUE(ShowDeviceError(-6, *m_Device, "OSP_Measure"));
  // A function name that would change the file's structure is refused.
  EXPECT_FALSE(report.Suppress("OSP_[x]\nInjected", -6));
  EXPECT_EQ(ReadBytes(ErrorsIni()), "[osp_measure]\r\nerr_timeout (-6)=1\r\n");
}

TEST_F(ErrorFormTest, NotFoundAndStoreToRamMismatchAreNeverSuppressed) {
  for (int32_t code : {-40, -77}) {
    SCOPED_TRACE(code);
    ASSERT_FALSE(ShowDeviceError(code, *m_Device, "OSP_GetScopeData"));
    EXPECT_EQ(MemoLines().at(2), code == -40 ? "StoreToRam count mismatch" : "Not Found");
    TickAndOk();
    EXPECT_FALSE(ShowDeviceError(code, *m_Device, "OSP_GetScopeData"));
    EXPECT_TRUE(Form().isVisible());
    Form().OKButton->click();
  }
  EXPECT_FALSE(std::filesystem::exists(ErrorsIni()));
  EXPECT_FALSE(TErrorReport().Suppress("OSP_GetScopeData", -40));
}

// An error raised while a modal dialog is open (the spectrometer selection, say) comes above that
// dialog, where it can be read and answered: a click the window system delivers reaches its OK, which
// Qt refuses to every window the dialog blocks. An error still unanswered when the dialog closes stays
// on screen, with the main window again.
// Raised while a modal window is open, the error comes above it and can be answered. When that window
// goes and the error is still unread, the error stays on screen above what is open under it: the
// modal dialog that runs on (a note of work over it has ended), else the main window.
TEST_F(ErrorFormTest, AnErrorRaisedWhileAModalDialogIsOpenComesAboveItAndCanBeAnswered) {
  const auto clickOk = [](TErrorform& form) {
    form.CheckBox1->setChecked(false);  // answered, not suppressed
    QTest::mouseClick(form.windowHandle(), Qt::LeftButton, {},
                      form.OKButton->mapTo(&form, form.OKButton->rect().center()));
  };
  QWidget main;
  main.setObjectName("MainWindow");
  Services().Window = &main;
  struct TNoMainWindowAfterwards {
    TMemoryProgramServices& Services;
    ~TNoMainWindowAfterwards() { Services.Window = nullptr; }
  } noMainWindowAfterwards{Services()};
  main.show();
  struct TCase {
    const char* Name;
    bool NoteOfWork;  // a note modal to the dialog, open when the error comes and ending before the dialog
  };
  const TCase cases[] = {{"the dialog closes: with the main window", false},
                         {"the note of work over the dialog ends: above the dialog", true}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto* dialog = new QDialog(&main);
    dialog->setObjectName("SelectionDialog");
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->show();
    QDialog* note = nullptr;
    if (c.NoteOfWork) {
      note = new QDialog(dialog);
      note->setObjectName("WorkProgress");
      note->setWindowModality(Qt::WindowModal);
      note->show();
    }
    QWidget* top = note != nullptr ? note : dialog;
    ASSERT_EQ(QApplication::activeModalWidget(), top);

    ASSERT_FALSE(ShowDeviceError(-16, *m_Device, "OSP_PrepareMeasure"));
    QPointer<TErrorform> form = ErrorForm();
    ASSERT_TRUE(form->isVisible());
    ASSERT_NE(form->windowHandle(), nullptr);
    EXPECT_EQ(form->windowHandle()->transientParent(), top->windowHandle()) << "stacked above the modal window";
    clickOk(*form);
    EXPECT_FALSE(form->isVisible()) << "its OK was refused";

    ASSERT_FALSE(ShowDeviceError(-16, *m_Device, "OSP_PrepareMeasure"));
    if (note != nullptr) {
      note->hide();  // the work is done
    } else {
      dialog->close();
      delete dialog;
      dialog = nullptr;
    }
    ASSERT_FALSE(form.isNull()) << "gone with the window";
    EXPECT_TRUE(form->isVisible());
    QWidget* under = dialog != nullptr ? static_cast<QWidget*>(dialog) : &main;
    EXPECT_EQ(form->parentWidget(), under) << form->parentWidget()->objectName().toStdString();
    ASSERT_NE(form->windowHandle(), nullptr);
    EXPECT_EQ(form->windowHandle()->transientParent(), under->windowHandle());
    clickOk(*form);
    EXPECT_FALSE(form->isVisible()) << "its OK was refused";
    if (dialog != nullptr) {
      dialog->close();
      delete dialog;
    }
  }
}

// A start the board refuses raises the error window and the note that names the board left out, both
// over the middle of the main window unless placed: whichever comes first, the other comes up clear of
// it on the screen, so both are read at once, and the error window stays until answered.
TEST_F(ErrorFormTest, TheErrorWindowAndANoteOfTheSameRefusalComeUpClearOfEachOther) {
  const TScreenMainWindow main(Services());
  const QRect screen = main.Window.screen()->availableGeometry();
  const auto note = [] {
    ShowMeasuringNote(
        "Spectrometer Spec A (SPECA0001) is left out until the next Start: OSP_Measure answered -5, Result of "
        "previous measurement not received yet.\nThe other spectrometers measure on.",
        TMsgDlgType::Warning);
  };
  const auto error = [this] { EXPECT_FALSE(ShowDeviceError(-5, *m_Device, "OSP_Measure")); };
  for (const bool errorFirst : {true, false}) {
    SCOPED_TRACE(errorFirst ? "the error window first" : "the note first");
    if (errorFirst) {
      error();
      note();
    } else {
      note();
      error();
    }
    // Whatever size their layouts settle at.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QPointer<QWidget> shownNote;
    for (QWidget* widget : QApplication::topLevelWidgets())
      if (widget->objectName() == "TimedMessage" && widget->isVisible()) shownNote = widget;
    ASSERT_FALSE(shownNote.isNull());
    ASSERT_TRUE(Form().isVisible());
    const QRect noteFrame = shownNote->frameGeometry();
    const QRect errorFrame = Form().frameGeometry();
    EXPECT_FALSE(noteFrame.intersects(errorFrame))
        << "note " << noteFrame.x() << "," << noteFrame.y() << " " << noteFrame.width() << "x" << noteFrame.height()
        << ", error window " << errorFrame.x() << "," << errorFrame.y() << " " << errorFrame.width() << "x"
        << errorFrame.height();
    EXPECT_TRUE(screen.contains(noteFrame));
    EXPECT_TRUE(screen.contains(errorFrame));
    Form().close();
    delete shownNote.data();
  }
}

// Two boards left out at one Start: two notes and the error window, all over the middle of the main
// window unless placed. The notes cascade among themselves and neither covers the error window.
TEST_F(ErrorFormTest, TwoNotesAndTheErrorWindowEachStandApart) {
  const TScreenMainWindow main(Services());
  EXPECT_FALSE(ShowDeviceError(-5, *m_Device, "OSP_Measure"));
  for (const char* board : {"Spec A (SPECA0001)", "Spec B (SPECB0001)"})
    ShowMeasuringNote(std::string("Spectrometer ") + board + " is left out until the next Start.",
                      TMsgDlgType::Warning);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  std::vector<QPointer<QWidget>> notes;
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (widget->objectName() == "TimedMessage" && widget->isVisible()) notes.emplace_back(widget);
  ASSERT_EQ(notes.size(), 2u);
  const QRect errorFrame = Form().frameGeometry();
  EXPECT_NE(notes[0]->frameGeometry().topLeft(), notes[1]->frameGeometry().topLeft()) << "one on top of the other";
  for (const QPointer<QWidget>& note : notes) {
    const QRect frame = note->frameGeometry();
    EXPECT_FALSE(frame.intersects(errorFrame)) << "note " << frame.x() << "," << frame.y();
  }
  Form().close();
  for (const QPointer<QWidget>& note : notes) delete note.data();
}

// A refusal's note and the error window are up when a modal dialog opens (a message of the program, the
// program's "Save workbook as"): the note does not stay over the dialog, which the user must answer first
// and where the note could not even be answered (Qt refuses it input while the dialog runs), and the error
// window does not lie behind it, out of sight. Both go clear of it on the screen, and of each other; where
// the screen has no room for that (the error window beside the file dialog), the error's text and its OK
// are in sight all the same.
TEST_F(ErrorFormTest, TheNoteAndTheErrorWindowGoClearOfAModalDialogThatOpens) {
  TScreenMainWindow main(Services());
  const QRect screen = main.Window.screen()->availableGeometry();
  struct TCase {
    const char* Dialog;  // its objectName
    bool Room;           // the screen has room for both beside it
    std::function<void()> Open;
  };
  const TCase cases[] = {{"UserMessage", true, [] { ShowUserMessage("The settings could not be saved."); }},
                         {"QFileDialog", false, [&main] {
                            AskFileName(StandardFileDialog, &main.Window,
                                        {.Mode = TFileDialogMode::Save,
                                         .Title = "Save workbook as",
                                         .Filter = "Excel Workbook (*.xlsx)",
                                         .FileName = "Book1.xlsx",
                                         .Extension = "xlsx",
                                         .ExtensionRequired = true});
                          }}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Dialog);
    ShowMeasuringNote("Spectrometer Spec A (SPECA0001) is left out until the next Start: OSP_Measure answered -5.",
                      TMsgDlgType::Warning);
    EXPECT_FALSE(ShowDeviceError(-5, *m_Device, "OSP_Measure"));
    QPointer<QWidget> note;
    for (QWidget* widget : QApplication::topLevelWidgets())
      if (widget->objectName() == "TimedMessage" && widget->isVisible()) note = widget;
    ASSERT_FALSE(note.isNull());
    std::vector<std::string> faults;
    QString opened;
    AnswerNextModal<QDialog>([&](QDialog* dialog) {
      opened = dialog->objectName();
      const QRect taken = dialog->frameGeometry();
      const auto meets = [&taken](const QWidget* part) {
        return QRect(part->mapToGlobal(QPoint(0, 0)), part->size()).intersects(taken);
      };
      const auto clear = [&] {
        return !note->frameGeometry().intersects(taken) &&
               (c.Room ? !Form().frameGeometry().intersects(taken) : !meets(Form().Memo1) && !meets(Form().OKButton));
      };
      if (!WaitFor(clear)) faults.push_back("over or behind the dialog");
      for (const QWidget* window : {note.data(), static_cast<QWidget*>(&Form())})
        if (!screen.contains(window->frameGeometry()))
          faults.push_back(window->objectName().toStdString() + " off the screen");
      if (note->frameGeometry().intersects(Form().frameGeometry())) faults.push_back("the note meets the error window");
      dialog->reject();
    });
    c.Open();
    EXPECT_EQ(opened, c.Dialog);
    EXPECT_EQ(faults, std::vector<std::string>{});
    EXPECT_TRUE(Form().isVisible());
    Form().close();
    delete note.data();
  }
}

TEST_F(ErrorFormTest, SuccessIsNeitherShownNorLogged) {
  EXPECT_TRUE(ShowDeviceError(0, *m_Device, "OSP_Measure"));
  EXPECT_TRUE(ShowDeviceError(3, *m_Device, "OSP_Measure"));
  EXPECT_FALSE(std::filesystem::exists(ErrorLog()));
  EXPECT_EQ(ErrorWindows(), 0);
}

TEST_F(ErrorFormTest, ASecondErrorReplacesTheTextOfTheOneWindow) {
  ShowDeviceError(-16, *m_Device, "OSP_SetPrescanMode");
  TTestScope other("SPECB0001");
  std::memcpy(other.Identity.m_UserFriendlyName, "Spec B", 6);
  ShowDeviceError(-11, other, "OSP_PrepareMeasure");
  EXPECT_EQ(ErrorWindows(), 1);
  int forms = 0;
  for (QWidget* widget : QApplication::topLevelWidgets()) forms += qobject_cast<TErrorform*>(widget) != nullptr;
  EXPECT_EQ(forms, 1);
  EXPECT_EQ(MemoLines(), (QStringList{"Spectrometer: Spec B", "Error in OSP_PrepareMeasure", "Invalid integration time",
                                      "code:-11"}));
  EXPECT_EQ(Form().ErrorCode(), -11);
  TickAndOk();
  EXPECT_TRUE(TErrorReport().IsSuppressed("OSP_PrepareMeasure", -11));
  EXPECT_FALSE(TErrorReport().IsSuppressed("OSP_SetPrescanMode", -16));
}

TEST_F(ErrorFormTest, TheLogIsAppendedInWindows1252) {
  WriteBytes(ErrorLog(), "earlier line\r\n");
  // The identity holds its name in Windows-1252: "Spéc €".
  std::memcpy(m_Device->Identity.m_UserFriendlyName,
              "Sp\xE9"
              "c \x80",
              6);
  ShowDeviceError(-6, *m_Device, "OSP_Measure\xE2\x88\x9A");  // "OSP_Measure√"
  const std::vector<std::string> lines = ErrorLogLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "earlier line");
  // é and € have Windows-1252 bytes; √ has none and becomes "?".
  EXPECT_NE(lines[1].find("Spectrometer: Sp\xE9"
                          "c \x80 Error in OSP_Measure? No answer received from device code:-6"),
            std::string::npos)
      << lines[1];
}

TEST_F(ErrorFormTest, AnErrorLogThatIsNotAFileIsLeftAlone) {
  ASSERT_EQ(::mkfifo(ErrorLog().c_str(), 0600), 0);
  // Neither waits for a reader nor writes into the pipe; the dialog still shows.
  EXPECT_FALSE(TErrorReport().AppendErrorLog("line"));
  EXPECT_FALSE(ShowDeviceError(-16, *m_Device, "OSP_SetPrescanMode"));
  EXPECT_TRUE(Form().isVisible());
  EXPECT_NE(ReadBytes(DebugLogPath()).find("Errorlog.txt cannot be written"), std::string::npos);
}

// A link planted at the error log's name, dangling or to a file of the user's: the error's line is not
// written through it, the link and its target stay as they were, and the dialog still shows.
TEST_F(ErrorFormTest, AnErrorLogThatIsALinkIsNeverWrittenThrough) {
  for (const auto target : {support::LinkTarget::Missing, support::LinkTarget::Existing}) {
    SCOPED_TRACE(support::Describe(target));
    std::filesystem::remove(ErrorLog());
    std::filesystem::remove(Settings() / support::PlantedLink::kVictimName);
    const support::PlantedLink link(ErrorLog(), target);
    EXPECT_FALSE(ShowDeviceError(-16, *m_Device, "OSP_SetPrescanMode"));
    EXPECT_TRUE(Form().isVisible());
    EXPECT_EQ(link.Changes(), "");
  }
}

// The manager logs a device's error and acts on it at once (the run stopped, the board deactivated); its window
// comes once the manager's work that met it has ended, not inside it.
TEST_F(ErrorFormTest, TheDeviceManagersErrorsAreActedOnAtOnceAndShownOnceItsWorkHasEnded) {
  auto messages = std::make_shared<TRecordingMessageSink>();
  auto previous = SetUserMessageSink(messages);
  {
    TDeviceManager manager;
    manager.SimulatedDeviceSeed = 3;
    auto* sim = static_cast<TSimDevice*>(
        manager.AddDeviceAndUpdate(kDeviceKindSimulatedSpectrometer, MakeIdentity("SIM1", "Spec A"), nullptr, 0));
    ASSERT_NE(sim, nullptr);
    ASSERT_TRUE(manager.Ask({TRunCommand::Start}));
    sim->RaiseError(-16, "OSP_SetPrescanMode");
    EXPECT_FALSE(manager.Measuring());
    EXPECT_FALSE(sim->IsActive());
    ASSERT_EQ(ErrorLogLines().size(), 1u);
    EXPECT_FALSE(Form().isVisible()) << "shown inside the manager's work";
    ASSERT_TRUE(WaitFor([&] { return Form().isVisible(); }, 5000));
    EXPECT_EQ(MemoLines().at(0), "Spectrometer: Spec A");
    // Suppressed: still logged, still acted upon, not shown.
    TickAndOk();
    sim->Activate();
    ASSERT_TRUE(manager.Ask({TRunCommand::Start}));
    sim->RaiseError(-16, "OSP_SetPrescanMode");
    EXPECT_FALSE(sim->IsActive());
    EXPECT_EQ(ErrorLogLines().size(), 2u);
    QTest::qWait(100);
    EXPECT_FALSE(Form().isVisible());
  }
  SetUserMessageSink(previous);
}

// What the device manager's own work (the one that holds the user's input) raises for the user, the error window, a
// note and a message box, comes once that work has ended, in the order raised; none is a window inside the work.
TEST_F(ErrorFormTest, WhatTheManagersWorkRaisesComesOnceItHasEnded) {
  const TScreenMainWindow main(Services());
  const auto shown = [](const char* name) {
    for (QWidget* widget : QApplication::topLevelWidgets())
      if (widget->objectName() == name && widget->isVisible()) return true;
    return false;
  };
  std::vector<std::string> order;
  AnswerNextModal<QMessageBox>([&](QMessageBox* box) {
    order.push_back("box");
    EXPECT_TRUE(shown("Errorform"));
    EXPECT_TRUE(shown("TimedMessage"));
    box->button(QMessageBox::Ok)->click();
  });
  TNestedWait::HoldUserInput(true);
  EXPECT_FALSE(ShowDeviceError(-16, *m_Device, "OSP_SetDigOut")) << "suppressed";
  ShowMeasuringNote("Spectrometer Spec A is left out until the next Start.", TMsgDlgType::Warning);
  ShowUserMessage("You are currently not measuring.");
  // The work's own waits let the program's events through meanwhile.
  QTest::qWait(200);
  EXPECT_FALSE(shown("Errorform"));
  EXPECT_FALSE(shown("TimedMessage"));
  EXPECT_TRUE(order.empty()) << "a box inside the work";
  EXPECT_EQ(ErrorLogLines().size(), 1u) << "logged as it came";
  TNestedWait::HoldUserInput(false);
  ASSERT_TRUE(WaitFor([&] { return !order.empty(); }, 5000));
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (widget->objectName() == "TimedMessage") delete widget;
}

// True when following the owners up from `window` comes back to it: Qt would climb that loop for good.
bool InAnOwnerLoop(const QWidget* window) {
  const QWidget* up = window->parentWidget();
  for (int steps = 0; up != nullptr && steps < 64; ++steps, up = up->parentWidget())
    if (up == window) return true;
  return up != nullptr;
}

// The error window is up and active when a box opens, and a second device error comes while the box runs (another
// board's, a timer's): the box is the main window's, or, where it was made the error window's own, the error window
// is not handed to it. No two windows own each other, the program answers, and both close.
TEST_F(ErrorFormTest, AnErrorWhileABoxOpenedOverTheErrorWindowRunsMakesNoOwnerLoop) {
  const TScreenMainWindow main(Services());
  struct TCase {
    const char* Name;
    bool BoxOfTheErrorWindow;  // else the program's own message, asked with the error window active
  };
  const TCase cases[] = {{"the program's message", false}, {"a box made the error window's own", true}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_FALSE(ShowDeviceError(-16, *m_Device, "OSP_PrepareMeasure"));
    QPointer<TErrorform> form = ErrorForm();
    ASSERT_TRUE(form->isVisible());
    form->activateWindow();
    ASSERT_TRUE(WaitFor([&] { return QApplication::activeWindow() == form; }, 5000));

    bool answered = false;
    QPointer<QMessageBox> seen;
    AnswerNextModal<QMessageBox>([&](QMessageBox* box) {
      seen = box;
      if (!c.BoxOfTheErrorWindow) {
        EXPECT_EQ(box->parentWidget(), &main.Window) << "owned by the active window";
      }
      EXPECT_FALSE(ShowDeviceError(-16, *m_Device, "OSP_SetDigOut"));
      ASSERT_FALSE(form.isNull());
      EXPECT_FALSE(InAnOwnerLoop(form)) << "the error window";
      EXPECT_FALSE(InAnOwnerLoop(box)) << "the box";
      EXPECT_TRUE(form->isVisible());
      EXPECT_EQ(MemoLines().at(1).toStdString(), "Error in OSP_SetDigOut");
      box->button(QMessageBox::Ok)->click();
      answered = true;
    });
    if (c.BoxOfTheErrorWindow) {
      QMessageBox box(QMessageBox::NoIcon, "Lumetra 8", "You are currently not measuring.", QMessageBox::Ok, form);
      box.exec();
    } else {
      ShowUserMessage(
          "You are currently not measuring. Please press Start to take measurements and save the Dark "
          "spectra.");
    }
    ASSERT_TRUE(answered);
    EXPECT_TRUE(seen.isNull() || !seen->isVisible());
    ASSERT_FALSE(form.isNull());
    ASSERT_TRUE(WaitFor([&] { return form->isVisible(); }, 5000)) << "gone with the box";
    EXPECT_FALSE(InAnOwnerLoop(form));
    form->CheckBox1->setChecked(false);  // answered, not suppressed
    form->OKButton->click();
    EXPECT_FALSE(form->isVisible());
  }
}

}  // namespace
}  // namespace lumetra8::test
