// An experiment saved through the program's own command, with one of its files that cannot be written:
// a window's part (every kind of application window the program has) or the spectrometers' settings file.
// The experiment is not reported saved, and the failure is said exactly once, naming the user's file,
// never a temporary one.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <filesystem>
#include <string>
#include <vector>

#include "MainWindowTestSupport.h"
#include "host/NorPlugInForm.h"
#include "host/PlugInInfo.h"
#include "host/PlugInManager.h"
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

  // Every application that opens a window, installed.
  std::vector<QString> WindowKinds() {
    std::vector<QString> names;
    for (int i = 0; i < Applications().ApplicationCount(); ++i) {
      TPlugInInfo* app = Applications().GetApplication(i);
      if (!app->HasForm()) continue;
      if (!Applications().IsInstalled(app->FileName())) EXPECT_EQ(Applications().Install(app->FileName()), "");
      names.push_back(app->Name());
    }
    return names;
  }

  // The window's caption, as the user sees it.
  std::string OpenWindow(const QString& application) {
    const int32_t id = Applications().StartApplication(application, QString(), m_Window->Pager());
    for (QWidget* widget : QApplication::allWidgets())
      if (auto* form = qobject_cast<TNorPlugInForm*>(widget);
          form && form->AppName == application && form->FormId == id)
        return form->windowTitle().toStdString();
    return {};
  }

  // Saves the experiment "Run" into `folder` through the main window's Save Experiment command, as the
  // user does: types the folder and the name and presses Save. True when the dialog closed, the
  // program's word that the experiment was saved.
  bool SaveThroughTheDialog(const std::filesystem::path& folder) {
    bool closed = false;
    AnswerNextModal<TSaveExperimentFrm>([&](TSaveExperimentFrm* dialog) {
      auto* path = dialog->findChild<QLineEdit*>("PathEdit");
      auto* name = dialog->findChild<QLineEdit*>("NameEdit");
      path->clear();
      QTest::keyClicks(path, QString::fromStdString(folder.string()));
      name->clear();
      QTest::keyClicks(name, QStringLiteral("Run"));
      dialog->findChild<QPushButton*>("SaveBtn")->click();
      closed = !dialog->isVisible();
      if (!closed) dialog->reject();
    });
    m_Window->findChild<QAction*>("SaveExperimentAction")->trigger();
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
  const std::vector<QString> kinds = WindowKinds();
  ASSERT_GE(kinds.size(), 9u);
  int round = 0;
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

    const std::size_t before = m_Messages->UserMessages().size();
    bool saved = true;
    {
      support::FileSizeLimit limit(whole - 1);
      saved = SaveThroughTheDialog(refused);
    }
    EXPECT_FALSE(saved);
    ExpectToldOnce(before, refused / "Run.ses.xml", caption + ": ");
    EXPECT_FALSE(std::filesystem::exists(refused / "Run.ses.xml"));
  }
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
