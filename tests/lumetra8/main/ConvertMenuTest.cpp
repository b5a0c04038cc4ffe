// The main window's converter commands and the workbooks it offers at close, offscreen over the real
// device manager in demo mode: the previous-version converter opens on the stored folder and stores the
// folder shown last; the four batch targets show the batch window; an unsaved workbook is offered for
// saving when the window closes.
#include <gtest/gtest.h>

#include <QAction>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include <fstream>
#include <memory>

#include "lumetra8/SharedSource/GuiTestSupport.h"
#include "lumetra8/SharedSource/TempDir.h"
#include "spectrum/ConvertFileFrm.h"
#include "spectrum/ConverterFrm.h"
#include "devices/DeviceManager.h"
#include "files/excel/ExcelAutomation.h"
#include "main/MainProgramServices.h"
#include "main/MainWindow.h"
#include "main/MainWindowPartsDefault.h"
#include "main/StandInSpectrum.h"
#include "SharedSource/GuiHelpers.h"
#include "SharedSource/UserMessages.h"
#include "main/ApplicationSettings.h"
#include "host/BuiltInApplications.h"
#include "host/BuiltInEntryTables.h"
#include "host/FormFactory.h"
#include "quorix.h"

namespace lumetra8::test {
namespace {

class ConvertMenuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureQApplication();
    m_Profile = std::make_unique<EnvGuard>("USERPROFILE", m_Dir.path().string());
    m_SettingsDir = m_Dir.path() / "Quelmar" / "Lumetra8";
    std::filesystem::create_directories(m_SettingsDir);
    m_Services = std::make_shared<TMainProgramServices>(m_SettingsDir.string() + "/");
    m_Services->AnswerNo = true;
    SetProgramServices(m_Services);
    m_Messages = std::make_shared<TRecordingMessageSink>();
    m_PreviousSink = SetUserMessageSink(m_Messages);
    RegisterBuiltInApplications();
    RegisterStandInSpectrumWindow();
    m_Manager = std::make_unique<TDeviceManager>();
    m_Manager->SimulatedDeviceSeed = 7;
    m_Window = std::make_unique<TOSPMain>(*m_Services, DefaultMainWindowParts());
    m_Window->Create();
    m_Window->show();
    m_Window->FormShow();
  }
  void TearDown() override {
    m_Window.reset();
    for (int i = 0; i < 5; ++i) {
      QCoreApplication::processEvents();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    m_Manager.reset();
    // The host lives as long as the process: what a test saved or opened there would be the next
    // test's namesake.
    const platform::excel::WorkbookList books = platform::excel::Application::Shared().Workbooks();
    while (books.Count() > 0) books.Item(1).Close();
    OSP_Done();
    UnregisterFormClass(kSpectrumFormClass);
    ClearBuiltInApplications();
    SetUserMessageSink(m_PreviousSink);
    SetProgramServices(nullptr);
  }
  // An export's workbook, left open in the host with nobody having saved it.
  void LeaveAWorkbookNobodySaved() {
    {
      TExcelAutomation automation;
      automation.DefaultFolder = m_Dir.path();
      automation.AddSheetEntry("SER0000001", 0, 9, 7);
      int count = 0;
      automation.PrepareWorkbook({}, count);
      automation.Finish();
    }
    ASSERT_EQ(platform::excel::Application::Shared().UnsavedWorkbooks().size(), 1u);
  }
  QAction* Action(const char* name) {
    QAction* a = m_Window->findChild<QAction*>(name);
    EXPECT_NE(a, nullptr) << name;
    return a;
  }

  TempDir m_Dir;
  std::unique_ptr<EnvGuard> m_Profile;
  std::filesystem::path m_SettingsDir;
  std::shared_ptr<TMainProgramServices> m_Services;
  std::shared_ptr<TRecordingMessageSink> m_Messages;
  std::shared_ptr<TUserMessageSink> m_PreviousSink;
  std::unique_ptr<TDeviceManager> m_Manager;
  std::unique_ptr<TOSPMain> m_Window;
};

TEST_F(ConvertMenuTest, ThePreviousVersionConverterKeepsItsFolderInTheSettings) {
  const auto v7 = m_Dir.path() / "v7 files";
  std::filesystem::create_directories(v7);
  QAction* item = Action("ConvertNor7Action");
  ASSERT_TRUE(item->isEnabled());
  std::string shownFirst;
  AnswerNextModal<TNORConvertForm>([&](TNORConvertForm* form) {
    shownFirst = form->GetFolder();
    form->SetFolder(v7.string());
    form->findChild<QPushButton*>("CancelButton")->click();
  });
  item->trigger();
  EXPECT_FALSE(shownFirst.empty());
  ASSERT_NE(m_Window->Settings(), nullptr);
  EXPECT_EQ(m_Window->Settings()->Nor7Folder, v7.string() + "/");

  // Next time the window opens there.
  AnswerNextModal<TNORConvertForm>([&](TNORConvertForm* form) {
    // The folder itself: a folder too long for the field is shown with its start elided.
    shownFirst = form->findChild<TFolderEdit*>("SmartPath")->Whole().toStdString();
    form->findChild<QPushButton*>("CancelButton")->click();
  });
  item->trigger();
  EXPECT_EQ(shownFirst, v7.string() + "/");

  // The folder outlives the run.
  m_Window->close();
  std::ifstream settings(m_SettingsDir / "appsettings.xml");
  const std::string xml((std::istreambuf_iterator<char>(settings)), {});
  EXPECT_NE(xml.find("v7 files"), std::string::npos);
}

TEST_F(ConvertMenuTest, EachBatchTargetShowsTheBatchWindow) {
  const struct {
    const char* action;
    TConvertTarget target;
  } cases[] = {{"ConvertAsciiAction", TConvertTarget::Ascii},
               {"ConvertExcelAction", TConvertTarget::Excel},
               {"ConvertJcampAction", TConvertTarget::Jcamp},
               {"ConvertGramsAction", TConvertTarget::Grams}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action);
    QAction* item = Action(c.action);
    ASSERT_TRUE(item->isEnabled());
    item->trigger();
    TConvertFrm* form = m_Window->ConvertFile();
    ASSERT_NE(form, nullptr);
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->Target(), c.target);
    EXPECT_EQ(form->DataFolder.string(), m_Window->Settings()->DataFolder);
    form->hide();
  }
}

TEST_F(ConvertMenuTest, AWorkbookNobodySavedIsOfferedAtClose) {
  ASSERT_NO_FATAL_FAILURE(LeaveAWorkbookNobodySaved());
  const auto file = m_Dir.path() / "kept.xlsx";
  QString asked;
  AnswerNextModal<QMessageBox>([&](QMessageBox* box) {
    asked = box->objectName();
    box->done(QMessageBox::Yes);
  });
  AnswerNextModal<QFileDialog>([file](QFileDialog* d) {
    d->selectFile(QString::fromStdString(file.string()));
    static_cast<QDialog*>(d)->accept();
  });
  m_Window->close();
  EXPECT_EQ(asked, "UnsavedWorkbookQuestion");
  EXPECT_TRUE(std::filesystem::exists(file));
  EXPECT_TRUE(platform::excel::Application::Shared().UnsavedWorkbooks().empty());
}

// The name picked for it at the close is one an open workbook from another folder has: the refusal is
// said, the name is asked for again with a free one proposed, and the workbook is written there.
TEST_F(ConvertMenuTest, AWorkbookRefusedItsNameAtCloseIsAskedForAgainAndWritten) {
  const TempDir elsewhere;
  const auto namesake = elsewhere.path() / "results.xlsx";
  platform::excel::Application().Workbooks().Add().SaveAs(namesake);
  platform::excel::Application::Shared().Workbooks().Open(namesake);
  ASSERT_NO_FATAL_FAILURE(LeaveAWorkbookNobodySaved());
  std::string proposedAgain;
  TAnswerModalsInTurn modals({[](QWidget* box) { static_cast<QMessageBox*>(box)->done(QMessageBox::Yes); },
                              [this](QWidget* dialog) {
                                static_cast<QFileDialog*>(dialog)->selectFile(
                                    QString::fromStdString((m_Dir.path() / "results.xlsx").string()));
                                static_cast<QDialog*>(dialog)->accept();
                              },
                              [](QWidget* box) { static_cast<QMessageBox*>(box)->done(QMessageBox::Ok); },
                              [&proposedAgain](QWidget* dialog) {
                                proposedAgain =
                                    static_cast<QFileDialog*>(dialog)->selectedFiles().value(0).toStdString();
                                static_cast<QDialog*>(dialog)->accept();
                              }});
  m_Window->close();
  EXPECT_EQ(modals.Seen,
            (std::vector<std::string>{"UnsavedWorkbookQuestion", "QFileDialog", "WorkbookSaveError", "QFileDialog"}));
  const auto file = m_Dir.path() / "results_1.xlsx";
  EXPECT_EQ(proposedAgain, file.string());
  EXPECT_TRUE(std::filesystem::exists(file));
  EXPECT_FALSE(std::filesystem::exists(m_Dir.path() / "results.xlsx"));
  EXPECT_TRUE(platform::excel::Application::Shared().UnsavedWorkbooks().empty());
}

}  // namespace
}  // namespace lumetra8::test
