// Ending an export offscreen: the name asked for, the save, the offer to open; a declined save offered
// again before the program ends. Files read back by openpyxl.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QTimer>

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
    automation.DefaultFolder = profile.Path();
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

}  // namespace
}  // namespace lumetra8::test
