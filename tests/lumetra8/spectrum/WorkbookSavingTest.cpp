// Ending an export offscreen: the name asked for, the save, the offer to open; a declined save offered
// again before the program ends. Files read back by openpyxl.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QTimer>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "lumetra8/SharedSource/GuiTestSupport.h"
#include "files/excel/ExcelAutomation.h"
#include "SpectrumTestSupport.h"
#include "spectrum/WorkbookSaving.h"
#include "SharedSource/UserMessages.h"
#include "platform/excel/XlsxProbe.h"

namespace lumetra8::test {
namespace {

double Peak(double w) { return Gaussian(w, 280, 10, 20000) + 100; }

class WorkbookSaving : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureQApplication();
    Prepare(automation, profile.Path());
  }
  // A workbook with one spectrum, to be saved in `folder` by default.
  static void Prepare(TExcelAutomation& automation, const std::filesystem::path& folder) {
    automation.DefaultFolder = folder;
    const PlugSpectrumType record = MakeRecord(300, 0, 299, Peak, "SER0000001");
    automation.AddSheetEntry("SER0000001", 0, 299, 7);
    int count = 0;
    automation.PrepareWorkbook({}, count);
    int index = -1;
    ASSERT_TRUE(automation.FindSheetEntry("SER0000001", 7, index));
    automation.WriteSpectrum(automation.Entries[size_t(index)], "a.Raw8", record, 0);
  }
  static void SaveAs(const std::filesystem::path& file) {
    AnswerNextModal<QFileDialog>([file](QFileDialog* d) {
      d->selectFile(QString::fromStdString(file.string()));
      static_cast<QDialog*>(d)->accept();
    });
  }
  static void Answer(QMessageBox::StandardButton button, QString* seen = nullptr) {
    AnswerNextModal<QMessageBox>([button, seen](QMessageBox* box) {
      if (seen) *seen = box->objectName();
      box->done(button);
    });
  }

  TProfile profile;
  platform::excel::Application host;
  TExcelAutomation automation{host};
};

TEST_F(WorkbookSaving, SavedUnderTheChosenNameAndOfferedToOpen) {
  const auto file = profile.Path() / "export.xlsx";
  SaveAs(file);
  QString question;
  Answer(QMessageBox::No, &question);
  EXPECT_TRUE(FinishWorkbook(automation, nullptr));
  EXPECT_EQ(question, "OpenWorkbookQuestion");
  const auto sheets = excel_probe::ReadBack(file);
  ASSERT_FALSE(sheets.empty());
  EXPECT_TRUE(host.UnsavedWorkbooks().empty());
}

// No launcher on the path (no xdg-open): the workbook is saved and the user is told it cannot be
// opened, naming the file, the missing opener and the package that provides it.
TEST_F(WorkbookSaving, AWorkbookThatCannotBeOpenedIsReported) {
  const auto messages = std::make_shared<TRecordingMessageSink>();
  const auto file = profile.Path() / "open me.xlsx";
  {
    const TempDir noPrograms;
    const EnvGuard path("PATH", noPrograms.path().string());
    const auto previous = SetUserMessageSink(messages);
    SaveAs(file);
    Answer(QMessageBox::Yes);
    EXPECT_TRUE(FinishWorkbook(automation, nullptr));
    SetUserMessageSink(previous);
  }
  EXPECT_EQ(messages->UserMessages(),
            std::vector<std::string>{"Unable to open " + file.string() +
                                     ": xdg-open is missing; the package xdg-utils provides it"});
  EXPECT_FALSE(excel_probe::ReadBack(file).empty());
}

// The name typed in the save dialog, in any case of the extension: a name that ends in ".xlsx" is kept,
// any other gets it before the question about replacing a file, which names the file that is written.
// Typing the name of an earlier save again asks before that workbook is replaced.
TEST_F(WorkbookSaving, TheFileWrittenIsTheOneAskedAbout) {
  struct TCase {
    const char* Typed;
    const char* There;    // a file in the folder beforehand; none when empty
    const char* Asked;    // the file the question about replacing names; none when empty
    bool Replace;         // the answer to that question
    const char* Written;  // empty: nothing saved (the user cancelled after No)
  };
  for (const TCase& c :
       {TCase{"book.XLSX", "", "", true, "book.XLSX"}, TCase{"book", "", "", true, "book.xlsx"},
        TCase{"book.v2", "", "", true, "book.v2.xlsx"}, TCase{"book.", "", "", true, "book.xlsx"},
        TCase{"book", "book.xlsx", "book.xlsx", true, "book.xlsx"},
        TCase{"book.XLSX", "book.XLSX", "book.XLSX", true, "book.XLSX"},
        TCase{"book", "book.xlsx", "book.xlsx", false, ""}, TCase{"book.XLSX", "book.XLSX", "book.XLSX", false, ""}}) {
    SCOPED_TRACE(std::string(c.Typed) + " / " + c.There + (c.Replace ? " / Yes" : " / No"));
    const TempDir folder;
    if (*c.There != '\0') WriteBytes(folder.path() / c.There, "kept");
    platform::excel::Application books;
    TExcelAutomation saving{books};
    Prepare(saving, folder.path());
    // The question about replacing a file is answered as the row says, the offer to open the workbook No.
    std::vector<std::string> replacing;
    bool offeredToOpen = false;
    TAnswerEveryBox questions([&](QMessageBox* box) {
      if (box->objectName() == "OpenWorkbookQuestion") {
        offeredToOpen = true;
        return QMessageBox::No;
      }
      replacing.push_back(box->text().toStdString());
      return c.Replace ? QMessageBox::Yes : QMessageBox::No;
    });
    bool stayedOpen = false;
    AnswerNextModal<QFileDialog>([&](QFileDialog* dialog) {
      TypeFileNameAndEnter(dialog, c.Typed);
      stayedOpen = dialog->isVisible();
      if (stayedOpen) dialog->reject();
    });
    EXPECT_EQ(FinishWorkbook(saving, nullptr), *c.Written != '\0');
    EXPECT_EQ(replacing, *c.Asked == '\0'
                             ? std::vector<std::string>{}
                             : std::vector<std::string>{std::string(c.Asked) + " already exists.\nDo you want to "
                                                                               "replace it?"});
    EXPECT_EQ(stayedOpen, *c.Written == '\0') << "No keeps the dialog open";
    EXPECT_EQ(offeredToOpen, *c.Written != '\0');
    // The folder holds the file asked about and nothing else; it is replaced only after a Yes.
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
      files.push_back(entry.path().filename().string());
    const std::string kept = *c.Written != '\0' ? c.Written : c.There;
    EXPECT_EQ(files, std::vector<std::string>{kept});
    if (files != std::vector<std::string>{kept}) continue;
    if (*c.Written != '\0')
      EXPECT_FALSE(excel_probe::ReadBack(folder.path() / c.Written).empty());
    else
      EXPECT_EQ(ReadBytes(folder.path() / c.There), "kept");
  }
}

TEST_F(WorkbookSaving, DeclinedSaveIsOfferedAgainBeforeTheEnd) {
  AnswerNextModal<QFileDialog>([](QFileDialog* d) { d->reject(); });
  EXPECT_FALSE(FinishWorkbook(automation, nullptr));
  ASSERT_EQ(host.UnsavedWorkbooks().size(), 1u);

  const auto file = profile.Path() / "later.xlsx";
  QString question;
  Answer(QMessageBox::Yes, &question);
  SaveAs(file);
  OfferUnsavedWorkbooks(nullptr, profile.Path(), host);
  EXPECT_EQ(question, "UnsavedWorkbookQuestion");
  EXPECT_TRUE(host.UnsavedWorkbooks().empty());
  EXPECT_FALSE(excel_probe::ReadBack(file).empty());

  // Nothing unsaved: nothing asked.
  OfferUnsavedWorkbooks(nullptr, profile.Path(), host);
}

// A save the chosen name does not allow (a workbook of that name open from another folder) is said, and
// the name is asked for again with the first free name after it proposed: the workbook is written under
// the name then chosen, or stays unsaved for a later offer when the user cancels there. So in an export
// and at the close; an end that comes while the refusal is shown asks nothing more, and the workbook goes
// to the data folder as every workbook nobody can be asked about.
TEST_F(WorkbookSaving, ARefusedNameIsAskedForAgainWithAFreeNameProposed) {
  enum class TSecond { Accepted, Cancelled, EndCame };
  struct TCase {
    const char* Name;
    bool AtClose;
    TSecond Second;
  };
  for (const TCase& c : {TCase{"export, the free name taken", false, TSecond::Accepted},
                         TCase{"export, cancelled at the second ask", false, TSecond::Cancelled},
                         TCase{"close, the free name taken", true, TSecond::Accepted},
                         TCase{"close, cancelled at the second ask", true, TSecond::Cancelled},
                         TCase{"close, the end during the refusal", true, TSecond::EndCame}}) {
    SCOPED_TRACE(c.Name);
    const TempDir data, elsewhere;
    platform::excel::Application books;
    TExcelAutomation saving{books};
    Prepare(saving, data.path());
    const std::string ownName = saving.Workbook()->Name();
    const auto namesake = elsewhere.path() / "results.xlsx";
    platform::excel::Application().Workbooks().Add().SaveAs(namesake);
    books.Workbooks().Open(namesake);

    bool ended = false;
    std::string proposedAgain;
    std::vector<TAnswerModalsInTurn::TAnswer> answers;
    if (c.AtClose) answers.push_back([](QWidget* box) { static_cast<QMessageBox*>(box)->done(QMessageBox::Yes); });
    answers.push_back([&data](QWidget* dialog) {
      static_cast<QFileDialog*>(dialog)->selectFile(QString::fromStdString((data.path() / "results.xlsx").string()));
      static_cast<QDialog*>(dialog)->accept();
    });
    answers.push_back([&](QWidget* box) {
      if (c.Second == TSecond::EndCame) ended = true;
      static_cast<QMessageBox*>(box)->done(QMessageBox::Ok);
    });
    answers.push_back([&](QWidget* dialog) {
      proposedAgain = static_cast<QFileDialog*>(dialog)->selectedFiles().value(0).toStdString();
      if (c.Second == TSecond::Accepted)
        static_cast<QDialog*>(dialog)->accept();
      else
        static_cast<QDialog*>(dialog)->reject();
    });
    answers.push_back([](QWidget* box) { static_cast<QMessageBox*>(box)->done(QMessageBox::No); });
    TAnswerModalsInTurn modals(std::move(answers));
    if (c.AtClose) {
      saving.Finish();
      OfferUnsavedWorkbooks(nullptr, data.path(), books, [&ended] { return ended; });
    } else {
      EXPECT_EQ(FinishWorkbook(saving, nullptr), c.Second == TSecond::Accepted);
    }

    std::vector<std::string> expected;
    if (c.AtClose) expected.push_back("UnsavedWorkbookQuestion");
    expected.insert(expected.end(), {"QFileDialog", "WorkbookSaveError"});
    if (c.Second != TSecond::EndCame) expected.push_back("QFileDialog");
    if (c.Second == TSecond::Accepted && !c.AtClose) expected.push_back("OpenWorkbookQuestion");
    EXPECT_EQ(modals.Seen, expected);
    if (c.Second != TSecond::EndCame) {
      EXPECT_EQ(proposedAgain, (data.path() / "results_1.xlsx").string());
    }
    // Written under the second name, or (at the end) under its own name in the data folder; the
    // namesake's file as it was, nothing else in either folder.
    std::set<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(data.path()))
      files.insert(entry.path().filename().string());
    const std::set<std::string> written = c.Second == TSecond::Accepted  ? std::set<std::string>{"results_1.xlsx"}
                                          : c.Second == TSecond::EndCame ? std::set<std::string>{ownName + ".xlsx"}
                                                                         : std::set<std::string>{};
    EXPECT_EQ(files, written);
    for (const std::string& file : written) EXPECT_FALSE(excel_probe::ReadBack(data.path() / file).empty());
    EXPECT_EQ(books.UnsavedWorkbooks().size(), c.Second == TSecond::Cancelled ? 1u : 0u);
    EXPECT_TRUE(excel_probe::ReadBack(namesake).size() == 1u);
  }
}

// The program is ended by the desktop, before the question or while it is up: the workbook is written
// to the data folder under a name no file and no other open workbook has, nothing there replaced, and
// nothing more is asked. A link to nothing of its name looks free until the write finds the name taken,
// as a file does that appears after the name was chosen: the workbook then goes on to the next name.
TEST_F(WorkbookSaving, AWorkbookNobodyCanBeAskedAboutIsKeptInTheDataFolder) {
  enum class TThere { Nothing, File, LinkToNothing };
  struct TCase {
    const char* Name;
    TThere There;               // what has the workbook's own name in the data folder beforehand
    const char* OpenElsewhere;  // a workbook opened from another folder, open under this name; none when empty
    bool EndDuringTheQuestion;  // else the end came before it
    const char* Written;
  };
  for (const TCase& c :
       {TCase{"the end before the question", TThere::Nothing, "", false, "Book1.xlsx"},
        TCase{"a file of its name there", TThere::File, "", false, "Book1_1.xlsx"},
        TCase{"the question taken away", TThere::Nothing, "", true, "Book1.xlsx"},
        TCase{"its namesake open from another folder", TThere::Nothing, "BOOK1.xlsx", false, "Book1_1.xlsx"},
        TCase{"a name taken after it was chosen", TThere::LinkToNothing, "", false, "Book1_1.xlsx"},
        TCase{"a file of its name there, the next name open", TThere::File, "Book1_1.xlsx", true, "Book1_2.xlsx"}}) {
    SCOPED_TRACE(c.Name);
    const TempDir data, elsewhere;
    const auto own = data.path() / "Book1.xlsx";
    if (c.There == TThere::File) WriteBytes(own, "kept");
    if (c.There == TThere::LinkToNothing) std::filesystem::create_symlink(elsewhere.path() / "gone.xlsx", own);
    platform::excel::Application books;
    TExcelAutomation saving{books};
    Prepare(saving, data.path());
    if (*c.OpenElsewhere != '\0') {
      const auto namesake = elsewhere.path() / c.OpenElsewhere;
      platform::excel::Application other;
      other.Workbooks().Add().SaveAs(namesake);
      books.Workbooks().Open(namesake);
    }
    bool ended = !c.EndDuringTheQuestion;
    // Taking the question away answers it No, as closing it does.
    TAnswerEveryBox questions([&ended](QMessageBox*) {
      ended = true;
      return QMessageBox::No;
    });
    OfferUnsavedWorkbooks(nullptr, data.path(), books, [&ended] { return ended; });
    EXPECT_EQ(questions.Texts.size(), c.EndDuringTheQuestion ? 1u : 0u);
    EXPECT_TRUE(books.UnsavedWorkbooks().empty());
    EXPECT_TRUE(std::filesystem::exists(data.path() / c.Written)) << c.Written;
    if (std::filesystem::exists(data.path() / c.Written)) {
      EXPECT_FALSE(excel_probe::ReadBack(data.path() / c.Written).empty());
    }
    // Only the workbook was added, and what had its name is as it was.
    std::set<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(data.path()))
      files.insert(entry.path().filename().string());
    std::set<std::string> expected{c.Written};
    if (c.There != TThere::Nothing) expected.insert("Book1.xlsx");
    EXPECT_EQ(files, expected);
    if (c.There == TThere::File) {
      EXPECT_EQ(ReadBytes(own), "kept");
    }
    if (c.There == TThere::LinkToNothing) {
      EXPECT_TRUE(std::filesystem::is_symlink(own));
      EXPECT_FALSE(std::filesystem::exists(elsewhere.path() / "gone.xlsx"));
    }
  }
}

}  // namespace
}  // namespace lumetra8::test
