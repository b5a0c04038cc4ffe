// An experiment saved through the program's own command, with one of its files that cannot be written:
// a window's part (every kind of application window the program has) or the spectrometers' settings file.
// The experiment is not reported saved, and the failure is said exactly once, naming the user's file,
// never a temporary one.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "MainWindowTestSupport.h"
#include "history/HCFRecord.h"
#include "host/NorPlugInForm.h"
#include "host/PlugInInfo.h"
#include "host/PlugInManager.h"
#include "main/AppSession.h"
#include "main/SaveExperimentFrm.h"
#include "SharedSource/NestedWait.h"
#include "support/FileSizeLimit.h"

namespace lumetra8::test {
namespace {

constexpr const char* kSaveBoard = "SAVEFAIL1";

class ExperimentSaveFailuresTest : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    RegisterProgramApplications();
    Plug(kSaveBoard);
    Start();
    QCoreApplication::processEvents();
  }

  TPlugInManager& Applications() { return TPlugInManager::GetInstance(); }

  // A new window of the application, as the program opens it.
  TNorPlugInForm* OpenForm(const QString& application) {
    const int32_t id = Applications().StartApplication(application, QString(), m_Window->Pager());
    for (QWidget* widget : QApplication::allWidgets())
      if (auto* form = qobject_cast<TNorPlugInForm*>(widget);
          form && form->AppName == application && form->FormId == id)
        return form;
    return nullptr;
  }
  // The window's caption, as the user sees it.
  std::string OpenWindow(const QString& application) {
    TNorPlugInForm* form = OpenForm(application);
    return form != nullptr ? form->windowTitle().toStdString() : std::string();
  }

  // In the save dialog: chooses `folder`, types `name` over the name and presses Save, as the user does.
  // True when the dialog closed, the program's word that the experiment was saved; Cancel otherwise.
  static bool SaveInTheDialog(TSaveExperimentFrm* dialog, const std::filesystem::path& folder,
                              const QString& name = QStringLiteral("Run")) {
    AnswerNextModal<QFileDialog>([folder](QFileDialog* chooser) {
      chooser->setDirectory(QString::fromStdString(folder.string()));
      chooser->selectFile(QString::fromStdString(folder.string()));
      static_cast<QDialog*>(chooser)->done(QDialog::Accepted);
    });
    dialog->findChild<QPushButton*>("BrowseBtn")->click();
    auto* nameEdit = dialog->findChild<QLineEdit*>("NameEdit");
    nameEdit->selectAll();
    QTest::keyClicks(nameEdit, name);
    dialog->findChild<QPushButton*>("SaveBtn")->click();
    if (!dialog->isVisible()) return true;
    dialog->findChild<QPushButton*>("CancelBtn")->click();
    return false;
  }

  // Saves the experiment `name` into `folder` through the main window's Save Experiment command. True
  // when the dialog closed. The experiment takes the folder only when it was saved. Each question on the
  // way (none is expected unless `questions` is given) is answered No.
  bool SaveThroughTheDialog(const std::filesystem::path& folder, const QString& name = QStringLiteral("Run"),
                            std::vector<std::string> questions = {}) {
    const std::string folderBefore = m_Window->Session()->ExperimentFolder();
    bool closed = false;
    TAnswerEveryBox asked([](QMessageBox*) { return QMessageBox::No; });
    AnswerNextModal<TSaveExperimentFrm>(
        [&](TSaveExperimentFrm* dialog) { closed = SaveInTheDialog(dialog, folder, name); });
    m_Window->findChild<QAction*>("SaveExperimentAction")->trigger();
    EXPECT_EQ(asked.Texts, questions);
    EXPECT_EQ(m_Window->Session()->ExperimentFolder(), closed ? folder.string() + "/" : folderBefore);
    return closed;
  }

  // What the experiment panel shows and what the next save dialog opens with: name and folder.
  std::pair<std::string, std::string> PanelShows() {
    const auto* name = m_Window->Session()->findChild<QLabel*>("ExperimentNameLabel");
    const auto* folder = m_Window->Session()->findChild<QLabel*>("ExperimentDirLabel");
    return {name ? name->text().toStdString() : std::string(), folder ? folder->text().toStdString() : std::string()};
  }
  std::pair<std::string, std::string> NextSaveDialogOpensWith() {
    std::pair<std::string, std::string> shown;
    AnswerNextModal<TSaveExperimentFrm>([&](TSaveExperimentFrm* dialog) {
      shown = {dialog->findChild<QLineEdit*>("NameEdit")->text().toStdString(),
               dialog->findChild<QLineEdit*>("PathEdit")->text().toStdString()};
      dialog->findChild<QPushButton*>("CancelBtn")->click();
    });
    m_Window->findChild<QAction*>("SaveExperimentAction")->trigger();
    return shown;
  }

  // The one message said since `before`, which names `file` (and no temporary).
  void ExpectToldOnce(std::size_t before, const std::filesystem::path& file, const std::string& also) {
    const std::vector<std::string> messages = m_Messages->UserMessages();
    ASSERT_EQ(messages.size(), before + 1) << ::testing::PrintToString(messages);
    const std::string& told = messages.back();
    EXPECT_NE(told.find(file.string()), std::string::npos) << told;
    EXPECT_NE(told.find(also), std::string::npos) << told;
    EXPECT_EQ(told.find(".tmp"), std::string::npos) << told;
  }
};

// A save declined at "already exists", and a save that failed, leave the experiment as it was: the panel
// shows its name and folder, the next save dialog opens with them, and the file there stays as it was.
TEST_F(ExperimentSaveFailuresTest, ADeclinedOrFailedSaveLeavesTheExperimentAsItWas) {
  const auto saved = m_Dir.path() / "saved";
  std::filesystem::create_directories(saved);
  ASSERT_TRUE(SaveThroughTheDialog(saved)) << ::testing::PrintToString(m_Messages->UserMessages());
  const auto panel = PanelShows();
  ASSERT_NE(panel.first.find("Run"), std::string::npos) << panel.first;
  ASSERT_NE(panel.second.find(saved.filename().string()), std::string::npos) << panel.second;
  const std::pair<std::string, std::string> dialog{"Run", saved.string() + "/"};
  ASSERT_EQ(NextSaveDialogOpensWith(), dialog);

  struct TCase {
    const char* Name;
    const char* Folder;
    std::vector<std::string> Questions;
  };
  const TCase cases[] = {
      {"No to replacing an experiment of that name",
       "existing",
       {"Experiment definition already exists!\rDo you want to overwrite?"}},
      {"its spectrometer settings cannot be written", "refusing", {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const auto folder = m_Dir.path() / c.Folder;
    std::filesystem::create_directories(folder);
    std::string before;
    if (!c.Questions.empty()) {
      { std::ofstream(folder / "Other.ses.xml") << "<someone else's experiment/>"; }
      before = "<someone else's experiment/>";
    } else {
      std::filesystem::create_directories(folder / "Other_DeviceList.Xml");
    }
    const std::size_t messages = m_Messages->UserMessages().size();
    EXPECT_FALSE(SaveThroughTheDialog(folder, QStringLiteral("Other"), c.Questions));
    EXPECT_EQ(m_Messages->UserMessages().size(), messages + (c.Questions.empty() ? 1 : 0));
    EXPECT_EQ(PanelShows(), panel);
    EXPECT_EQ(NextSaveDialogOpensWith(), dialog);
    EXPECT_EQ(m_Window->Session()->ExperimentFilePath(), saved / "Run.ses.xml");
    std::ifstream in(folder / "Other.ses.xml");
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), before);
  }
}

// At Exit, Yes to saving the experiment and a save that fails: the reason is said once, and the close
// waits until the user saves it elsewhere, closes without saving it, or cancels the close, which keeps
// the program as it was. The experiment's file stays as it was; the working state is saved at every close.
TEST_F(ExperimentSaveFailuresTest, AnExperimentNotSavedAtExitIsSavedElsewhereOrLeftOnlyWhenTheUserSaysSo) {
  enum class TEnd { SavedElsewhere, ClosedWithoutSaving, EndCame };
  struct TCase {
    const char* Name;
    // What the user answers after the failure, in turn: the question's buttons by object name, or
    // "save dialog: cancel" / "save dialog: save" / "the end comes".
    std::vector<std::string> Answers;
    TEnd End;
  };
  const TCase cases[] = {
      {"save elsewhere", {"SaveElsewhereBtn", "save dialog: save"}, TEnd::SavedElsewhere},
      {"cancel, then close without saving", {"CancelBtn"}, TEnd::ClosedWithoutSaving},
      {"save elsewhere cancelled, then close without saving",
       {"SaveElsewhereBtn", "save dialog: cancel", "CloseWithoutSavingBtn"},
       TEnd::ClosedWithoutSaving},
      {"the end comes while the question waits", {"the end comes"}, TEnd::EndCame},
  };
  int run = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    if (run > 0) {
      m_Window.reset();
      for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      }
      Start();
      QCoreApplication::processEvents();
    }
    const auto saved = m_Dir.path() / ("exit" + std::to_string(++run));
    const auto elsewhere = m_Dir.path() / ("elsewhere" + std::to_string(run));
    std::filesystem::create_directories(saved);
    std::filesystem::create_directories(elsewhere);
    ASSERT_TRUE(SaveThroughTheDialog(saved)) << ::testing::PrintToString(m_Messages->UserMessages());
    std::ifstream in(saved / "Run.ses.xml");
    const std::string experiment((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // From now on its spectrometer settings cannot be written where it lies.
    std::filesystem::remove(saved / "Run_DeviceList.Xml");
    std::filesystem::create_directories(saved / "Run_DeviceList.Xml");
    const auto workingState = m_SettingsDir / "New Experiment.ses.xml";
    std::filesystem::remove(workingState);

    m_Services->AnswerNo = false;
    std::vector<TAnswerModalsInTurn::TAnswer> answers;
    std::vector<std::string> seen;
    const auto answerSaveQuestion = [](QWidget* modal) {
      auto* box = qobject_cast<QMessageBox*>(modal);
      ASSERT_NE(box, nullptr);
      EXPECT_EQ(box->text(), "Do you want to save this experiment");
      box->button(QMessageBox::Yes)->click();
    };
    answers.push_back(answerSaveQuestion);
    seen.push_back("QMessageBox");
    bool stays = false;
    for (const std::string& answer : c.Answers) {
      if (answer == "save dialog: save" || answer == "save dialog: cancel") {
        const bool save = answer == "save dialog: save";
        answers.push_back([save, elsewhere](QWidget* modal) {
          auto* dialog = qobject_cast<TSaveExperimentFrm*>(modal);
          ASSERT_NE(dialog, nullptr);
          if (save) {
            EXPECT_TRUE(SaveInTheDialog(dialog, elsewhere));
          } else {
            dialog->findChild<QPushButton*>("CancelBtn")->click();
          }
        });
        seen.push_back("SaveExperimentFrm");
        continue;
      }
      stays = stays || answer == "CancelBtn";
      answers.push_back([answer](QWidget* modal) {
        if (answer == "the end comes") {
          // As the end signal does: the end has come, and the dialog on top is closed as Cancel.
          TNestedWait::SetEndAsked(true);
          modal->close();
          return;
        }
        auto* button = modal->findChild<QPushButton*>(QString::fromStdString(answer));
        ASSERT_NE(button, nullptr);
        button->click();
      });
      seen.push_back("ExperimentNotSavedQuestion");
    }
    const std::size_t before = m_Messages->UserMessages().size();
    {
      TAnswerModalsInTurn turns(answers);
      EXPECT_EQ(m_Window->close(), !stays);
      EXPECT_EQ(turns.Seen, seen);
    }
    ExpectToldOnce(before, saved / "Run.ses.xml", "spectrometer settings");
    if (stays) {
      // Nothing of the close was done: the program goes on as it was.
      EXPECT_TRUE(m_Window->isVisible());
      EXPECT_FALSE(std::filesystem::exists(workingState));
      EXPECT_TRUE(m_Window->findChild<QAction*>("SaveExperimentAction")->isEnabled());
      TAnswerModalsInTurn turns({answerSaveQuestion, [](QWidget* modal) {
                                   modal->findChild<QPushButton*>("CloseWithoutSavingBtn")->click();
                                 }});
      EXPECT_TRUE(m_Window->close());
      EXPECT_EQ(turns.Seen, (std::vector<std::string>{"QMessageBox", "ExperimentNotSavedQuestion"}));
    }
    TNestedWait::SetEndAsked(false);
    m_Services->AnswerNo = true;
    EXPECT_FALSE(m_Window->isVisible());
    std::ifstream after(saved / "Run.ses.xml");
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(after)), std::istreambuf_iterator<char>()), experiment);
    EXPECT_TRUE(std::filesystem::exists(workingState));
    EXPECT_EQ(std::filesystem::exists(elsewhere / "Run.ses.xml"), c.End == TEnd::SavedElsewhere);
  }
}

// Each window kind's part of the experiment is its last write: a file size limit one byte short of the
// whole experiment stops that write alone (also as root), in a folder of the same name length.
TEST_F(ExperimentSaveFailuresTest, AWindowPartNotWrittenIsToldOnceAndTheExperimentIsNotSaved) {
  const std::vector<QString> kinds = InstalledApplicationsWithWindows();
  ASSERT_GE(kinds.size(), 9u);
  int round = 0;
  std::vector<std::string> keptKinds;
  for (const QString& kind : kinds) {
    SCOPED_TRACE(kind.toStdString());
    Applications().CloseAllForms();
    QCoreApplication::processEvents();
    const std::string caption = OpenWindow(kind);
    ASSERT_FALSE(caption.empty());
    const auto written = m_Dir.path() / ("w" + std::to_string(round));
    const auto refused = m_Dir.path() / ("r" + std::to_string(round));
    ++round;
    std::filesystem::create_directories(written);
    std::filesystem::create_directories(refused);
    ASSERT_TRUE(SaveThroughTheDialog(written)) << ::testing::PrintToString(m_Messages->UserMessages());
    const auto whole = std::filesystem::file_size(written / "Run.ses.xml");
    // A window whose part the experiment keeps (its place first) is named in the failure; one that keeps
    // its settings elsewhere leaves the experiment's own keys as the last write.
    std::ifstream in(written / "Run.ses.xml");
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const bool kept = content.find("<Left>") != std::string::npos;
    if (kept) keptKinds.push_back(kind.toStdString());

    const std::size_t before = m_Messages->UserMessages().size();
    bool saved = true;
    {
      support::FileSizeLimit limit(whole - 1);
      saved = SaveThroughTheDialog(refused);
    }
    EXPECT_FALSE(saved);
    ExpectToldOnce(before, refused / "Run.ses.xml", kept ? caption + ": " : "");
    EXPECT_FALSE(std::filesystem::exists(refused / "Run.ses.xml"));
  }
  EXPECT_EQ(keptKinds, (std::vector<std::string>{"Spectrum", "Spectrum3D", "TimeSeries", "Color", "Irradiance",
                                                 "Chemometry", "Zerezudoru", "Thinfilm"}));
}

// The irradiance window keeps its channel's settings file beside the experiment, a copy from the data
// folder made as the experiment is saved: a folder stands in the copy's place.
TEST_F(ExperimentSaveFailuresTest, TheIrradianceSettingsBesideTheExperimentNotWrittenAreToldOnce) {
  InstalledApplicationsWithWindows();
  const std::string file = std::string("ID_") + kSaveBoard + ".ini";
  { std::ofstream(m_SettingsDir / file) << "[Settings]\n"; }
  const std::string caption = OpenWindow("Irradiance");
  ASSERT_FALSE(caption.empty());
  const auto folder = m_Dir.path() / "beside";
  std::filesystem::create_directories(folder / file);
  const std::size_t before = m_Messages->UserMessages().size();
  EXPECT_FALSE(SaveThroughTheDialog(folder));
  ExpectToldOnce(before, folder / file, caption + ": ");
  EXPECT_FALSE(std::filesystem::exists(folder / "Run.ses.xml"));
}

// The history window keeps its function's file beside the experiment, a copy made as the experiment is
// saved: a folder stands in the copy's place.
TEST_F(ExperimentSaveFailuresTest, TheHistoryFunctionBesideTheExperimentNotWrittenIsToldOnce) {
  THCFRecord function;
  function.function = "Peak";
  std::string error;
  ASSERT_TRUE(WriteFunctionFile(m_SettingsDir / "Peak.HCF.INI", function, &error)) << error;
  TNorPlugInForm* form = OpenForm("TimeSeries");
  ASSERT_NE(form, nullptr);
  auto* functions = form->findChild<QComboBox*>("FunctionListbox");
  ASSERT_NE(functions, nullptr);
  ASSERT_EQ(functions->findText("Peak"), 0);
  // The user picks the function from the list with the keyboard.
  functions->setFocus();
  QTest::keyClick(functions, Qt::Key_Down);
  ASSERT_EQ(functions->currentText(), "Peak");
  const auto folder = m_Dir.path() / "history";
  std::filesystem::create_directories(folder / "Peak.HCF.INI");
  const std::size_t before = m_Messages->UserMessages().size();
  EXPECT_FALSE(SaveThroughTheDialog(folder));
  ExpectToldOnce(before, folder / "Peak.HCF.INI", form->windowTitle().toStdString() + ": ");
  EXPECT_FALSE(std::filesystem::exists(folder / "Run.ses.xml"));
}

// The spectrometers' settings file of an experiment, and the default one the close's save of the working
// state writes: a folder stands in the file's place.
TEST_F(ExperimentSaveFailuresTest, TheSpectrometerSettingsNotWrittenAreToldOnceAndTheExperimentIsNotSaved) {
  const auto folder = m_Dir.path() / "devices";
  std::filesystem::create_directories(folder / "Run_DeviceList.Xml");
  std::size_t before = m_Messages->UserMessages().size();
  EXPECT_FALSE(SaveThroughTheDialog(folder));
  ExpectToldOnce(before, folder / "Run_DeviceList.Xml", "spectrometer settings");
  EXPECT_FALSE(std::filesystem::exists(folder / "Run.ses.xml"));

  const auto workingState = m_SettingsDir / "New Experiment.ses.xml";
  std::filesystem::remove(workingState);
  std::filesystem::remove(m_SettingsDir / "DeviceList.Xml");
  std::filesystem::create_directories(m_SettingsDir / "DeviceList.Xml");
  before = m_Messages->UserMessages().size();
  m_Window->close();
  ExpectToldOnce(before, m_SettingsDir / "DeviceList.Xml", "spectrometer settings");
  EXPECT_FALSE(std::filesystem::exists(workingState));
}

}  // namespace
}  // namespace lumetra8::test
