// The experiment panel and its dialogs, offscreen, driven by objectName; modal windows answered as a
// user would.
#include <gtest/gtest.h>

#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTextDocument>

#include <string>
#include <vector>

#include "devices/DeviceBase.h"
#include "main/LoadExperimentFrm.h"
#include "MainTestSupport.h"
#include "lumetra8/SharedSource/PictureTestSupport.h"
#include "main/SaveExperimentFrm.h"
#include "devices/ScopeDeviceBase.h"

namespace lumetra8::test {
namespace {

class ExperimentTest : public MainTest {
 protected:
  void Answer(QMessageBox::StandardButton button) {
    AnswerNextModal<QMessageBox>([this, button](QMessageBox* box) {
      m_questions.push_back(box->text().toStdString());
      box->button(button)->click();
    });
  }
  void ChooseFile(const std::filesystem::path& file) {
    AnswerNextModal<QFileDialog>([file](QFileDialog* dialog) {
      dialog->selectFile(QString::fromStdString(file.string()));
      static_cast<QDialog*>(dialog)->done(QDialog::Accepted);
    });
  }
  std::string Description(const std::filesystem::path& file) { return Read(file, "Experiment\\Description"); }
  template <class W>
  W* Find(QWidget* parent, const char* name) {
    auto* widget = parent->findChild<W*>(QString::fromLatin1(name));
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }

  std::vector<std::string> m_questions;
};

TEST_F(ExperimentTest, SavingAgainKeepsThePreviousVersionAsBackup) {
  m_panel->SetExperimentName("Test");
  for (const std::string version : {"first", "second", "third"}) {
    SCOPED_TRACE(version);
    m_panel->SetDescription(version);
    if (version != "first") Answer(QMessageBox::Yes);
    ASSERT_TRUE(m_panel->SaveExperimentAs());
  }
  EXPECT_EQ(Description(Settings("Test.ses.xml")), "third");
  // Each save keeps the version it replaced, also when a backup existed already.
  EXPECT_EQ(Description(Settings("Test.old.xml")), "second");
  EXPECT_EQ(m_questions.size(), 2u);
  EXPECT_EQ(m_questions[0], "Experiment definition already exists!\rDo you want to overwrite?");
  EXPECT_EQ(m_settings->RecentFiles, (std::vector<std::string>{Settings("Test.ses.xml").string()}));
  for (const std::string& name : FilesIn(m_settingsDir)) EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;

  // No: nothing is written.
  const std::string before = ReadBytes(Settings("Test.ses.xml"));
  m_panel->SetDescription("fourth");
  Answer(QMessageBox::No);
  EXPECT_FALSE(m_panel->SaveExperimentAs());
  EXPECT_EQ(ReadBytes(Settings("Test.ses.xml")), before);
  EXPECT_EQ(Description(Settings("Test.old.xml")), "second");
}

TEST_F(ExperimentTest, ANewExperimentIsNamedAfterTheFileWithoutItsLastExtension) {
  const auto folder = m_dir.path() / "runs";
  std::filesystem::create_directories(folder);
  struct Case {
    std::string File;
    std::string Name;
    std::string Written;
  };
  for (const Case& c :
       std::vector<Case>{{"Run1.xml", "Run1", "Run1.ses.xml"}, {"Run1.ses.xml", "Run1.ses", "Run1.ses.ses.xml"}}) {
    SCOPED_TRACE(c.File);
    ChooseFile(folder / c.File);
    m_panel->NewExperiment();
    EXPECT_EQ(m_panel->ExperimentName(), c.Name);
    EXPECT_EQ(m_panel->ExperimentFolder(), folder.string() + "/");
    EXPECT_TRUE(std::filesystem::exists(folder / c.Written));
  }
}

TEST_F(ExperimentTest, NamesThatLeaveTheFolderAreRefusedAndNothingIsWritten) {
  const auto before = FilesIn(m_settingsDir);
  for (const std::string name : {"", "  ", ".", "..", "../x", "a/b", "a\\b", "/abs"}) {
    SCOPED_TRACE("'" + name + "'");
    m_panel->SetExperimentName(name);
    EXPECT_FALSE(m_panel->SaveExperimentAs());
    EXPECT_FALSE(m_panel->SaveExperiment());
    EXPECT_EQ(FilesIn(m_settingsDir), before);
    EXPECT_EQ(FilesIn(m_dir.path() / "Quelmar"), (std::vector<std::string>{"Lumetra8"}));
  }
  EXPECT_EQ(UserMessages().size(), 16u);
  EXPECT_TRUE(m_settings->RecentFiles.empty());
}

TEST_F(ExperimentTest, TheSaveDialogRefusesABadNameAndSavesAGoodOneWithItsDescriptionJoined) {
  const auto folder = m_dir.path() / "saved";
  std::filesystem::create_directories(folder);
  AnswerNextModal<TSaveExperimentFrm>([this, folder](TSaveExperimentFrm* dialog) {
    EXPECT_EQ(Find<QLineEdit>(dialog, "NameEdit")->text(), QString::fromStdString(kNewExperimentName));
    Find<QLineEdit>(dialog, "NameEdit")->setText("../escape");
    Find<QPushButton>(dialog, "SaveBtn")->click();
    EXPECT_TRUE(dialog->isVisible());
    AnswerNextModal<QFileDialog>([folder](QFileDialog* chooser) {
      chooser->setDirectory(QString::fromStdString(folder.string()));
      chooser->selectFile(QString::fromStdString(folder.string()));
      static_cast<QDialog*>(chooser)->done(QDialog::Accepted);
    });
    Find<QPushButton>(dialog, "BrowseBtn")->click();
    Find<QLineEdit>(dialog, "NameEdit")->setText("Good");
    Find<QPlainTextEdit>(dialog, "DescriptionMemo")->setPlainText("line one\nline two");
    emit Find<QLineEdit>(dialog, "NameEdit")->returnPressed();
  });
  m_panel->ShowSaveDialog();
  EXPECT_EQ(UserMessages().size(), 1u);
  EXPECT_FALSE(m_panel->SaveDialog()->isVisible());
  EXPECT_EQ(Description(folder / "Good.ses.xml"), "line oneline two");
  EXPECT_EQ(m_panel->ExperimentFolder(), folder.string() + "/");
  EXPECT_FALSE(std::filesystem::exists(m_dir.path() / "escape.ses.xml"));
}

TEST_F(ExperimentTest, TheSameFolderSetTwiceHandsNothingOn) {
  const auto folder = m_dir.path() / "f";
  m_applications.Paths.clear();
  m_panel->SetExperimentFolder(folder.string());
  m_panel->SetExperimentFolder(folder.string() + "/");
  EXPECT_EQ(m_applications.Paths, (std::vector<std::string>{folder.string() + "/"}));
  EXPECT_EQ(ProgramServices().SpectrumFiles().GetOutputFolder(), folder.string() + "/");
  // A folder from a file written with backslashes.
  m_panel->SetExperimentFolder(m_dir.path().string() + "\\win");
  EXPECT_EQ(m_panel->ExperimentFolder(), m_dir.path().string() + "/win/");
}

TEST_F(ExperimentTest, NamesAndFoldersAreShownLiterally) {
  m_panel->SetExperimentName("<b>x</b>");
  const std::string marked = m_dir.path().string() + "/<i>y</i>";
  m_panel->SetExperimentFolder(marked);
  QTextDocument name;
  name.setHtml(Find<QLabel>(m_panel.get(), "ExperimentNameLabel")->text());
  EXPECT_EQ(name.toPlainText(), "Name: <b>x</b>");
  QTextDocument folder;
  folder.setHtml(Find<QLabel>(m_panel.get(), "ExperimentDirLabel")->text());
  EXPECT_EQ(folder.toPlainText().toStdString(), "Folder: " + marked + "/");
}

TEST_F(ExperimentTest, ALongFolderIsCutInTheMiddleAndShownWholeAsTheToolTip) {
  const std::string folder =
      (m_dir.path() / "measurements of the second campaign" / "samples taken in the spring" / "the last series")
          .string();
  m_panel->SetExperimentFolder(folder);
  m_panel->resize(280, 300);
  m_panel->show();
  auto* label = Find<QLabel>(m_panel.get(), "ExperimentDirLabel");
  ASSERT_TRUE(WaitFor([&] { return label->isVisible(); }));
  const QImage picture = Picture(*m_panel);
  KeepPicture(picture, "MAIN_PICTURE_DIR", "experiment-panel.png", m_dir.path());
  EXPECT_EQ(TextFaults(*m_panel, picture), std::vector<std::string>{});
  // Its text ends inside the panel: nothing runs past the edge.
  EXPECT_LE(label->sizeHint().width(), label->width());
  EXPECT_LE(RectIn(*label, *m_panel).right(), m_panel->width());
  QTextDocument shown;
  shown.setHtml(label->text());
  const QString text = shown.toPlainText();
  EXPECT_TRUE(text.startsWith("Folder: " + QString::fromStdString(m_dir.path().string()).left(4)))
      << text.toStdString();
  EXPECT_TRUE(text.endsWith("the last series/")) << "the folder's own name stays: " << text.toStdString();
  EXPECT_TRUE(text.contains(QChar(0x2026))) << text.toStdString();
  EXPECT_EQ(label->toolTip().toStdString(), folder + "/");

  // A wider panel shows all of it.
  m_panel->resize(2000, 300);
  ASSERT_TRUE(WaitFor([&] { return !label->text().contains(QChar(0x2026)); }));
  shown.setHtml(label->text());
  EXPECT_EQ(shown.toPlainText().toStdString(), "Folder: " + folder + "/");
}

TEST_F(ExperimentTest, TheNameIsEditedInPlace) {
  m_applications.Names.clear();
  emit Find<QLabel>(m_panel.get(), "ExperimentNameLabel")->linkActivated("ExperimentName");
  QLineEdit* editor = m_panel->NameEditor();
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->text(), QString::fromStdString(kNewExperimentName));
  editor->setText("Edited");
  emit editor->editingFinished();
  EXPECT_EQ(m_panel->NameEditor(), nullptr);
  EXPECT_EQ(m_panel->ExperimentName(), "Edited");
  EXPECT_EQ(m_applications.Names, (std::vector<std::string>{"Edited"}));
}

TEST_F(ExperimentTest, WaitStatusLines) {
  TSimDevice& first = AddSim("SIM0001", "First");
  TSimDevice& second = AddSim("SIM0002", "Second");
  void* a = dynamic_cast<void*>(static_cast<TDeviceBase*>(&first));
  void* b = dynamic_cast<void*>(static_cast<TDeviceBase*>(&second));
  auto status = [this](void* device, int32_t flag, int32_t value) {
    TDelegateList::InvokeStatus(m_manager->OnDeviceStatus, device, flag, value);
    return m_panel->StatusTexts();
  };
  struct Step {
    void* Device;
    int32_t Flag;
    int32_t Value;
    QStringList Expected;
  };
  const std::vector<Step> steps = {
      {a, kStatusWaitingForTrigger, 1, {"First waiting on trigger"}},
      {b, kStatusWaitingForTrigger, 1, {"MULTIPLE waiting on trigger"}},
      {b, 0x40000, 1, {"MULTIPLE waiting on trigger"}},
      {a, kStatusWaitingForTrigger, 0, {}},
      {nullptr, kStatusWaitingForTrigger, 1, {}},
      {b, kStatusStoreToRamRunning, 1, {"Second store to ram busy"}},
      {a, kStatusWaitingForTrigger, 1, {"Second store to ram busy", "First waiting on trigger"}},
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(status(steps[i].Device, steps[i].Flag, steps[i].Value), steps[i].Expected);
  }
  // Stopping removes both lines.
  TDelegateList::InvokeNotify(m_manager->OnMeasuringChanged, m_manager.get());
  EXPECT_TRUE(m_panel->StatusTexts().isEmpty());

  TDelegateList::InvokeValue(m_manager->OnAutoSaveCountChanged, m_manager.get(), 0);
  EXPECT_EQ(m_panel->StatusTexts(), QStringList{"Logging active (wait on start measurement)"});
  TDelegateList::InvokeValue(m_manager->OnAutoSaveCountChanged, m_manager.get(), 3);
  EXPECT_EQ(m_panel->StatusTexts(), QStringList{"Logging active 3 logs pending"});
  TDelegateList::InvokeValue(m_manager->OnAutoSaveCountChanged, m_manager.get(), -1);
  EXPECT_TRUE(m_panel->StatusTexts().isEmpty());
}

TEST_F(ExperimentTest, AMissingRecentExperimentIsAskedAboutAndRemoved) {
  m_panel->SetExperimentName("Kept");
  ASSERT_TRUE(m_panel->SaveExperimentAs());
  const std::string missing = (m_dir.path() / "Gone.ses.xml").string();
  m_settings->AddRecentFile(missing);
  Answer(QMessageBox::Yes);
  m_panel->ShowLoadDialog();
  TLoadExperimentFrm* dialog = m_panel->LoadDialog();
  ASSERT_EQ(m_questions.size(), 1u);
  EXPECT_EQ(m_questions[0],
            "Experiment file \"" + missing + "\"\r\nwas not found!\r\nRemove this experiment from the list?");
  EXPECT_EQ(m_settings->RecentFiles, (std::vector<std::string>{Settings("Kept.ses.xml").string()}));
  auto* list = Find<QListWidget>(dialog, "ExperimentList");
  ASSERT_EQ(list->count(), 1);
  EXPECT_EQ(list->item(0)->text(), "Kept.ses.xml");
  EXPECT_EQ(list->currentRow(), -1);
  dialog->close();
}

TEST_F(ExperimentTest, ThePreviewListsTheWindowsAndLimitsDamagedCounts) {
  m_applications.Windows = {{"Spectrum", "Spectrum 1"}, {"FWHM", "FWHM"}};
  m_panel->SetExperimentName("Windows");
  m_panel->SetDescription("two windows");
  ASSERT_TRUE(m_panel->SaveExperimentAs());
  m_panel->ShowLoadDialog();
  TLoadExperimentFrm* dialog = m_panel->LoadDialog();
  auto* grid = Find<QTableWidget>(dialog, "ApplicationsGrid");
  ASSERT_EQ(grid->rowCount(), 2);
  EXPECT_EQ(grid->item(1, 0)->text(), "FWHM");
  EXPECT_EQ(grid->item(0, 1)->text(), "Spectrum");
  EXPECT_EQ(Find<QLineEdit>(dialog, "NameEdit")->text(), "Windows");
  EXPECT_EQ(Find<QLineEdit>(dialog, "DescriptionEdit")->text(), "two windows");
  EXPECT_EQ(Find<QLineEdit>(dialog, "LocationEdit")->text(), QString::fromStdString(m_settingsDir.string() + "/"));
  EXPECT_FALSE(Find<QLineEdit>(dialog, "DateEdit")->text().isEmpty());
  dialog->close();

  {
    TXMLLib xml;
    xml.Open(Settings("Windows.ses.xml"));
    xml.SelectSection(kSettingsRoot);
    xml.WriteInteger("plugins\\PluginNumber", 1000000);
    xml.WriteInteger("plugins\\Plug1\\NumberOfForms", 1000000);
    ASSERT_TRUE(xml.Save());
  }
  m_panel->ShowLoadDialog();
  // The first application is cut to the window limit; the second keeps its one window.
  EXPECT_EQ(grid->rowCount(), TLoadExperimentFrm::kMaxPreviewWindows + 1);
  dialog->close();
}

TEST_F(ExperimentTest, DeleteRemovesOnlyExperimentFiles) {
  const auto victim = m_dir.path() / "precious.txt";
  WriteBytes(victim, "keep me");
  m_panel->SetExperimentName("Old");
  ASSERT_TRUE(m_panel->SaveExperimentAs());
  m_settings->AddRecentFile(victim.string());
  m_panel->ShowLoadDialog();
  TLoadExperimentFrm* dialog = m_panel->LoadDialog();
  auto* list = Find<QListWidget>(dialog, "ExperimentList");
  // The first entry is the hand-made one; its file exists, so it is previewed.
  ASSERT_EQ(dialog->SelectedPath(), victim.string());
  Answer(QMessageBox::Yes);
  Find<QPushButton>(dialog, "DeleteBtn")->click();
  EXPECT_TRUE(std::filesystem::exists(victim));
  EXPECT_EQ(list->count(), 1);
  EXPECT_EQ(dialog->SelectedPath(), Settings("Old.ses.xml").string());
  Answer(QMessageBox::Yes);
  Find<QPushButton>(dialog, "DeleteBtn")->click();
  EXPECT_FALSE(std::filesystem::exists(Settings("Old.ses.xml")));
  EXPECT_TRUE(m_settings->RecentFiles.empty());
  dialog->close();
}

TEST_F(ExperimentTest, AddSelectsTheAddedFile) {
  const auto other = m_dir.path() / "other";
  std::filesystem::create_directories(other);
  m_panel->SetExperimentName("Listed");
  ASSERT_TRUE(m_panel->SaveExperimentAs());
  WriteBytes(other / "Added.ses.xml",
             "<OSP_DEFAULT_APPLICATION_SETTINGS><Version>8.1</Version><Experiment><name>Added</name></Experiment>"
             "</OSP_DEFAULT_APPLICATION_SETTINGS>");
  m_panel->ShowLoadDialog();
  TLoadExperimentFrm* dialog = m_panel->LoadDialog();
  ChooseFile(other / "Added.ses.xml");
  Find<QPushButton>(dialog, "AddBtn")->click();
  EXPECT_EQ(dialog->SelectedPath(), (other / "Added.ses.xml").string());
  EXPECT_EQ(Find<QLineEdit>(dialog, "NameEdit")->text(), "Added");
  EXPECT_EQ(m_settings->RecentFiles.front(), (other / "Added.ses.xml").string());
  dialog->close();
}

TEST_F(ExperimentTest, ClosingWritesTheDebugReportIntoTheExperimentFolder) {
  std::vector<std::filesystem::path> reports;
  m_panel->WriteDebugReport = [&](const std::filesystem::path& file) { reports.push_back(file); };
  m_panel->SetExperimentName("Mine");
  m_settings->SaveAll(true);
  m_panel->ClosePanel();
  m_panel->ClosePanel();
  EXPECT_EQ(reports, (std::vector<std::filesystem::path>{m_settingsDir / "report" / "DebugReport.html"}));
}

}  // namespace
}  // namespace lumetra8::test
