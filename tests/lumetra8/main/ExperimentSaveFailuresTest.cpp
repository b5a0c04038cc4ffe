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

  // Saves the experiment "Run" into `folder` through the main window's Save Experiment command, as the
  // user does: chooses the folder, types the name and presses Save. True when the dialog closed, the
  // program's word that the experiment was saved. A question on the way (none is expected) is answered No.
  bool SaveThroughTheDialog(const std::filesystem::path& folder) {
    bool closed = false;
    TAnswerEveryBox questions([](QMessageBox*) { return QMessageBox::No; });
    AnswerNextModal<TSaveExperimentFrm>([&](TSaveExperimentFrm* dialog) {
      AnswerNextModal<QFileDialog>([folder](QFileDialog* chooser) {
        chooser->setDirectory(QString::fromStdString(folder.string()));
        chooser->selectFile(QString::fromStdString(folder.string()));
        static_cast<QDialog*>(chooser)->done(QDialog::Accepted);
      });
      dialog->findChild<QPushButton*>("BrowseBtn")->click();
      auto* name = dialog->findChild<QLineEdit*>("NameEdit");
      name->selectAll();
      QTest::keyClicks(name, QStringLiteral("Run"));
      dialog->findChild<QPushButton*>("SaveBtn")->click();
      closed = !dialog->isVisible();
      if (!closed) dialog->reject();
    });
    m_Window->findChild<QAction*>("SaveExperimentAction")->trigger();
    EXPECT_EQ(questions.Texts, std::vector<std::string>{});
    EXPECT_EQ(m_Window->Session()->ExperimentFolder(), folder.string() + "/");
    return closed;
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
