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

// Exercises the experiment panel and its save and load dialogs against real files in a temporary
// folder, with the settings and the list of applications watched from outside. A test sets name,
// folder or description on m_Panel, triggers a save, load or edit, then compares the files, the
// recent list, the messages and what the applications were handed. Answers to modal windows have
// to be queued before the call that opens them, because that call does not return until the window
// is closed. m_Questions collects the text of each box answered through Answer, so a test can
// check both how often and what the user was asked.
class ExperimentTest : public MainTest {
 protected:
  // Queue it before the action that asks. The text is stored before the click, since the click
  // ends the box. Each expected question takes its own call.
  void Answer(QMessageBox::StandardButton button) {
    AnswerNextModal<QMessageBox>([this, button](QMessageBox* box) {
      m_Questions.push_back(box->text().toStdString());
      box->button(button)->click();
    });
  }
  void ChooseFile(const std::filesystem::path& file) {
    AnswerNextModal<QFileDialog>([file](QFileDialog* dialog) {
      dialog->selectFile(QString::fromStdString(file.string()));
      // QFileDialog declares done as protected, while QDialog has it public, hence the cast; the
      // virtual call still reaches the file dialog. Going through done also skips the checks of
      // the Open or Save button, so a file that does not exist yet can be chosen.
      static_cast<QDialog*>(dialog)->done(QDialog::Accepted);
    });
  }
  std::string Description(const std::filesystem::path& file) { return Read(file, "Experiment\\Description"); }
  template <class W>
  W* Find(QWidget* parent, const char* name) {
    auto* widget = parent->findChild<W*>(QString::fromLatin1(name));
    // An EXPECT rather than an ASSERT, because the ASSERT macros return without a value and cannot
    // be used in a function that returns a pointer.
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }

  std::vector<std::string> m_Questions;
};

TEST_F(ExperimentTest, SavingAgainKeepsThePreviousVersionAsBackup) {
  m_Panel->SetExperimentName("Test");
  for (const std::string version : {"first", "second", "third"}) {
    SCOPED_TRACE(version);
    m_Panel->SetDescription(version);
    // The first save finds no file of that name and asks nothing, so an answer is queued only for
    // the second and third; that gives the two questions counted below.
    if (version != "first") Answer(QMessageBox::Yes);
    ASSERT_TRUE(m_Panel->SaveExperimentAs());
  }
  // After the second save the backup held "first"; the third save replaced it with "second" and
  // put "third" in the main file. Only one older version is kept.
  EXPECT_EQ(Description(Settings("Test.ses.xml")), "third");
  // Each save keeps the version it replaced, also when a backup existed already.
  EXPECT_EQ(Description(Settings("Test.old.xml")), "second");
  EXPECT_EQ(m_Questions.size(), 2u);
  EXPECT_EQ(m_Questions[0], "Experiment definition already exists!\rDo you want to overwrite?");
  // Three saves to the same path leave a single recent entry, not three.
  EXPECT_EQ(m_Settings->RecentFiles, (std::vector<std::string>{Settings("Test.ses.xml").string()}));
  for (const std::string& name : FilesIn(m_SettingsDir)) EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;

  // No: nothing is written.
  const std::string before = ReadBytes(Settings("Test.ses.xml"));
  m_Panel->SetDescription("fourth");
  Answer(QMessageBox::No);
  EXPECT_FALSE(m_Panel->SaveExperimentAs());
  EXPECT_EQ(ReadBytes(Settings("Test.ses.xml")), before);
  // The backup has to survive a No as well. If the current file were moved to the backup before
  // the question was asked, this would read "third".
  EXPECT_EQ(Description(Settings("Test.old.xml")), "second");
}

TEST_F(ExperimentTest, ANewExperimentIsNamedAfterTheFileWithoutItsLastExtension) {
  const auto folder = m_Dir.path() / "runs";
  std::filesystem::create_directories(folder);
  struct Case {
    std::string File;
    std::string Name;
    std::string Written;
  };
  // Only the last extension is dropped, and ".ses.xml" is then added on writing. "Run1.xml" gives
  // the name "Run1" and the file "Run1.ses.xml"; "Run1.ses.xml" gives the name "Run1.ses" and so
  // the file "Run1.ses.ses.xml".
  for (const Case& c :
       std::vector<Case>{{"Run1.xml", "Run1", "Run1.ses.xml"}, {"Run1.ses.xml", "Run1.ses", "Run1.ses.ses.xml"}}) {
    SCOPED_TRACE(c.File);
    ChooseFile(folder / c.File);
    m_Panel->NewExperiment();
    EXPECT_EQ(m_Panel->ExperimentName(), c.Name);
    EXPECT_EQ(m_Panel->ExperimentFolder(), folder.string() + "/");
    EXPECT_TRUE(std::filesystem::exists(folder / c.Written));
  }
}

TEST_F(ExperimentTest, NamesThatLeaveTheFolderAreRefusedAndNothingIsWritten) {
  const auto before = FilesIn(m_SettingsDir);
  // Blank names, the two dot names, and names with either kind of slash are refused. The backslash
  // counts as a separator on every platform, so "a\b" is refused even where the file system would
  // accept it.
  for (const std::string name : {"", "  ", ".", "..", "../x", "a/b", "a\\b", "/abs"}) {
    SCOPED_TRACE("'" + name + "'");
    m_Panel->SetExperimentName(name);
    EXPECT_FALSE(m_Panel->SaveExperimentAs());
    EXPECT_FALSE(m_Panel->SaveExperiment());
    EXPECT_EQ(FilesIn(m_SettingsDir), before);
    EXPECT_EQ(FilesIn(m_Dir.path() / "Quelmar"), (std::vector<std::string>{"Lumetra8"}));
  }
  // Eight names, each tried with both ways of saving, and one message for each refusal: 8 x 2 =
  // 16.
  EXPECT_EQ(UserMessages().size(), 16u);
  EXPECT_TRUE(m_Settings->RecentFiles.empty());
}

TEST_F(ExperimentTest, TheSaveDialogRefusesABadNameAndSavesAGoodOneWithItsDescriptionJoined) {
  const auto folder = m_Dir.path() / "saved";
  std::filesystem::create_directories(folder);
  // This runs while ShowSaveDialog, called further down, is waiting. The folder chooser opens from
  // inside the dialog, so its answer is queued here, just before the click on Browse.
  AnswerNextModal<TSaveExperimentFrm>([this, folder](TSaveExperimentFrm* dialog) {
    EXPECT_EQ(Find<QLineEdit>(dialog, "NameEdit")->text(), QString::fromStdString(kNewExperimentName));
    Find<QLineEdit>(dialog, "NameEdit")->setText("../escape");
    Find<QPushButton>(dialog, "SaveBtn")->click();
    // A refused name leaves the dialog open for correction, and accounts for the one message
    // counted after the dialog has closed.
    EXPECT_TRUE(dialog->isVisible());
    AnswerNextModal<QFileDialog>([folder](QFileDialog* chooser) {
      chooser->setDirectory(QString::fromStdString(folder.string()));
      chooser->selectFile(QString::fromStdString(folder.string()));
      static_cast<QDialog*>(chooser)->done(QDialog::Accepted);
    });
    Find<QPushButton>(dialog, "BrowseBtn")->click();
    Find<QLineEdit>(dialog, "NameEdit")->setText("Good");
    Find<QPlainTextEdit>(dialog, "DescriptionMemo")->setPlainText("line one\nline two");
    // Return in the name field saves just as the Save button does; nothing else is pressed between
    // here and the dialog's closing.
    emit Find<QLineEdit>(dialog, "NameEdit")->returnPressed();
  });
  m_Panel->ShowSaveDialog();
  EXPECT_EQ(UserMessages().size(), 1u);
  EXPECT_FALSE(m_Panel->SaveDialog()->isVisible());
  // The line break is removed with nothing put in its place, so "one" and "line" run together.
  EXPECT_EQ(Description(folder / "Good.ses.xml"), "line oneline two");
  EXPECT_EQ(m_Panel->ExperimentFolder(), folder.string() + "/");
  EXPECT_FALSE(std::filesystem::exists(m_Dir.path() / "escape.ses.xml"));
}

// The applications have the experiment's folder and name before any of them starts: their first window
// reads its defaults from there, never from the folder the program was started in.
TEST_F(ExperimentTest, ApplicationsHaveTheFolderAndNameFromTheStart) {
  // The fixture has already started the program. It is stopped and the recorded lists are cleared
  // so that front() is the very first value handed over by the new start.
  StopProgram();
  m_Applications.Paths.clear();
  m_Applications.Names.clear();
  StartProgram(false);
  ASSERT_FALSE(m_Applications.Paths.empty());
  EXPECT_EQ(m_Applications.Paths.front(), m_SettingsDir.string() + "/");
  EXPECT_EQ(m_Applications.Paths.back(), m_Panel->ExperimentFolder());
  ASSERT_FALSE(m_Applications.Names.empty());
  EXPECT_EQ(m_Applications.Names.back(), kNewExperimentName);
}

TEST_F(ExperimentTest, TheSameFolderSetTwiceHandsNothingOn) {
  const auto folder = m_Dir.path() / "f";
  m_Applications.Paths.clear();
  m_Panel->SetExperimentFolder(folder.string());
  // The folder is stored with a closing slash, so both spellings are the same folder and only the
  // first call reaches the applications. The folder is never created here: setting it does not
  // need it to exist.
  m_Panel->SetExperimentFolder(folder.string() + "/");
  EXPECT_EQ(m_Applications.Paths, (std::vector<std::string>{folder.string() + "/"}));
  EXPECT_EQ(ProgramServices().SpectrumFiles().GetOutputFolder(), folder.string() + "/");
  // A folder from a file written with backslashes.
  m_Panel->SetExperimentFolder(m_Dir.path().string() + "\\win");
  // The backslash becomes a slash and the closing slash is added, so "\win" ends as "/win/".
  EXPECT_EQ(m_Panel->ExperimentFolder(), m_Dir.path().string() + "/win/");
}

TEST_F(ExperimentTest, NamesAndFoldersAreShownLiterally) {
  m_Panel->SetExperimentName("<b>x</b>");
  const std::string marked = m_Dir.path().string() + "/<i>y</i>";
  m_Panel->SetExperimentFolder(marked);
  // The labels hold rich text. Reading them back through a QTextDocument shows what the user sees:
  // without escaping, "<b>x</b>" would come back as a bold "x" and the tags would be lost.
  QTextDocument name;
  name.setHtml(Find<QLabel>(m_Panel.get(), "ExperimentNameLabel")->text());
  EXPECT_EQ(name.toPlainText(), "Name: <b>x</b>");
  QTextDocument folder;
  folder.setHtml(Find<QLabel>(m_Panel.get(), "ExperimentDirLabel")->text());
  EXPECT_EQ(folder.toPlainText().toStdString(), "Folder: " + marked + "/");
}

TEST_F(ExperimentTest, ALongFolderIsCutInTheMiddleAndShownWholeAsTheToolTip) {
  const std::string folder =
      (m_Dir.path() / "measurements of the second campaign" / "samples taken in the spring" / "the last series")
          .string();
  m_Panel->SetExperimentFolder(folder);
  m_Panel->resize(280, 300);
  m_Panel->show();
  auto* label = Find<QLabel>(m_Panel.get(), "ExperimentDirLabel");
  ASSERT_TRUE(WaitFor([&] { return label->isVisible(); }));
  const QImage picture = Picture(*m_Panel);
  KeepPicture(picture, "MAIN_PICTURE_DIR", "experiment-panel.png", m_Dir.path());
  EXPECT_EQ(TextFaults(*m_Panel, picture), std::vector<std::string>{});
  // Its text ends inside the panel: nothing runs past the edge.
  EXPECT_LE(label->sizeHint().width(), label->width());
  EXPECT_LE(RectIn(*label, *m_Panel).right(), m_Panel->width());
  QTextDocument shown;
  shown.setHtml(label->text());
  const QString text = shown.toPlainText();
  // Only the first four characters of the path are checked, because how much of the beginning
  // survives the cut depends on the font and the width.
  EXPECT_TRUE(text.startsWith("Folder: " + QString::fromStdString(m_Dir.path().string()).left(4)))
      << text.toStdString();
  EXPECT_TRUE(text.endsWith("the last series/")) << "the folder's own name stays: " << text.toStdString();
  EXPECT_TRUE(text.contains(QChar(0x2026))) << text.toStdString();
  EXPECT_EQ(label->toolTip().toStdString(), folder + "/");

  // A wider panel shows all of it.
  m_Panel->resize(2000, 300);
  // The text is fitted again after the resize, not necessarily at once, so the test waits for the
  // ellipsis to go before reading the label.
  ASSERT_TRUE(WaitFor([&] { return !label->text().contains(QChar(0x2026)); }));
  shown.setHtml(label->text());
  EXPECT_EQ(shown.toPlainText().toStdString(), "Folder: " + folder + "/");
}

TEST_F(ExperimentTest, TheNameIsEditedInPlace) {
  m_Applications.Names.clear();
  // Stands for a click on the name, which is a link in the label. The editor exists only from here
  // until editing finishes; NameEditor() is null again afterwards.
  emit Find<QLabel>(m_Panel.get(), "ExperimentNameLabel")->linkActivated("ExperimentName");
  QLineEdit* editor = m_Panel->NameEditor();
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->text(), QString::fromStdString(kNewExperimentName));
  editor->setText("Edited");
  // setText alone commits nothing; the name is taken over when editing finishes. The applications
  // therefore get "Edited" once and no text in between.
  emit editor->editingFinished();
  EXPECT_EQ(m_Panel->NameEditor(), nullptr);
  EXPECT_EQ(m_Panel->ExperimentName(), "Edited");
  EXPECT_EQ(m_Applications.Names, (std::vector<std::string>{"Edited"}));
}

TEST_F(ExperimentTest, WaitStatusLines) {
  TSimDevice& first = AddSim("SIM0001", "First");
  TSimDevice& second = AddSim("SIM0002", "Second");
  // The events identify a device by a void pointer. dynamic_cast to void* gives the address of the
  // complete object, which stays the same whichever base class the pointer came from.
  void* a = dynamic_cast<void*>(static_cast<TDeviceBase*>(&first));
  void* b = dynamic_cast<void*>(static_cast<TDeviceBase*>(&second));
  auto status = [this](void* device, int32_t flag, int32_t value) {
    TDelegateList::InvokeStatus(m_Manager->OnDeviceStatus, device, flag, value);
    return m_Panel->StatusTexts();
  };
  struct Step {
    void* Device;
    int32_t Flag;
    int32_t Value;
    QStringList Expected;
  };
  // The steps build on each other. A second waiting device turns the line into MULTIPLE, and the
  // unrelated flag 0x40000 changes nothing. One device's 0 removes the whole line, although the
  // second never reported its end: waiting devices are not counted down. A wait without a device
  // is ignored. In the last step the trigger line names "First" again, so the second's earlier
  // wait was forgotten, and the lines stand in the order they appeared.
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
  TDelegateList::InvokeNotify(m_Manager->OnMeasuringChanged, m_Manager.get());
  EXPECT_TRUE(m_Panel->StatusTexts().isEmpty());

  // Zero does not mean off: logging is active and waits for a measurement to start. A positive
  // count is the number of logs pending, and -1 removes the line.
  TDelegateList::InvokeValue(m_Manager->OnAutoSaveCountChanged, m_Manager.get(), 0);
  EXPECT_EQ(m_Panel->StatusTexts(), QStringList{"Logging active (wait on start measurement)"});
  TDelegateList::InvokeValue(m_Manager->OnAutoSaveCountChanged, m_Manager.get(), 3);
  EXPECT_EQ(m_Panel->StatusTexts(), QStringList{"Logging active 3 logs pending"});
  TDelegateList::InvokeValue(m_Manager->OnAutoSaveCountChanged, m_Manager.get(), -1);
  EXPECT_TRUE(m_Panel->StatusTexts().isEmpty());
}

TEST_F(ExperimentTest, AMissingRecentExperimentIsAskedAboutAndRemoved) {
  m_Panel->SetExperimentName("Kept");
  ASSERT_TRUE(m_Panel->SaveExperimentAs());
  const std::string missing = (m_Dir.path() / "Gone.ses.xml").string();
  m_Settings->AddRecentFile(missing);
  // The question comes while the load dialog is being opened, so the answer is queued first.
  // ShowLoadDialog itself returns with the dialog still open, which is why the test can inspect it
  // and must close it.
  Answer(QMessageBox::Yes);
  m_Panel->ShowLoadDialog();
  TLoadExperimentFrm* dialog = m_Panel->LoadDialog();
  ASSERT_EQ(m_Questions.size(), 1u);
  EXPECT_EQ(m_Questions[0],
            "Experiment file \"" + missing + "\"\r\nwas not found!\r\nRemove this experiment from the list?");
  EXPECT_EQ(m_Settings->RecentFiles, (std::vector<std::string>{Settings("Kept.ses.xml").string()}));
  auto* list = Find<QListWidget>(dialog, "ExperimentList");
  ASSERT_EQ(list->count(), 1);
  EXPECT_EQ(list->item(0)->text(), "Kept.ses.xml");
  // After a missing entry is removed, nothing is selected; the remaining experiment is not picked
  // in its place.
  EXPECT_EQ(list->currentRow(), -1);
  dialog->close();
}

TEST_F(ExperimentTest, ThePreviewListsTheWindowsAndLimitsDamagedCounts) {
  m_Applications.Windows = {{"Spectrum", "Spectrum 1"}, {"FWHM", "FWHM"}};
  m_Panel->SetExperimentName("Windows");
  m_Panel->SetDescription("two windows");
  ASSERT_TRUE(m_Panel->SaveExperimentAs());
  m_Panel->ShowLoadDialog();
  TLoadExperimentFrm* dialog = m_Panel->LoadDialog();
  auto* grid = Find<QTableWidget>(dialog, "ApplicationsGrid");
  ASSERT_EQ(grid->rowCount(), 2);
  EXPECT_EQ(grid->item(1, 0)->text(), "FWHM");
  // The second column shows the application, "Spectrum", and not the window's caption, "Spectrum
  // 1".
  EXPECT_EQ(grid->item(0, 1)->text(), "Spectrum");
  EXPECT_EQ(Find<QLineEdit>(dialog, "NameEdit")->text(), "Windows");
  EXPECT_EQ(Find<QLineEdit>(dialog, "DescriptionEdit")->text(), "two windows");
  EXPECT_EQ(Find<QLineEdit>(dialog, "LocationEdit")->text(), QString::fromStdString(m_SettingsDir.string() + "/"));
  EXPECT_FALSE(Find<QLineEdit>(dialog, "DateEdit")->text().isEmpty());
  dialog->close();

  {
    TXMLLib xml;
    xml.Open(Settings("Windows.ses.xml"));
    xml.SelectSection(kSettingsRoot);
    // Both counts claim a million while the file still describes two applications with one window
    // each.
    xml.WriteInteger("plugins\\PluginNumber", 1000000);
    xml.WriteInteger("plugins\\Plug1\\NumberOfForms", 1000000);
    ASSERT_TRUE(xml.Save());
  }
  // The same dialog object is filled again, so the grid pointer from the first showing is still
  // the right one.
  m_Panel->ShowLoadDialog();
  // The first application is cut to the window limit; the second keeps its one window.
  EXPECT_EQ(grid->rowCount(), TLoadExperimentFrm::kMaxPreviewWindows + 1);
  dialog->close();
}

TEST_F(ExperimentTest, DeleteRemovesOnlyExperimentFiles) {
  const auto victim = m_Dir.path() / "precious.txt";
  WriteBytes(victim, "keep me");
  m_Panel->SetExperimentName("Old");
  ASSERT_TRUE(m_Panel->SaveExperimentAs());
  // An added file goes to the front of the recent list, ahead of "Old", so it is the entry
  // selected when the dialog opens.
  m_Settings->AddRecentFile(victim.string());
  m_Panel->ShowLoadDialog();
  TLoadExperimentFrm* dialog = m_Panel->LoadDialog();
  auto* list = Find<QListWidget>(dialog, "ExperimentList");
  // The first entry is the hand-made one; its file exists, so it is previewed.
  ASSERT_EQ(dialog->SelectedPath(), victim.string());
  Answer(QMessageBox::Yes);
  Find<QPushButton>(dialog, "DeleteBtn")->click();
  // Even with Yes, a file that is not an experiment loses only its entry in the list. The next
  // entry is then selected, so the second Delete acts on "Old.ses.xml" and does remove the file.
  EXPECT_TRUE(std::filesystem::exists(victim));
  EXPECT_EQ(list->count(), 1);
  EXPECT_EQ(dialog->SelectedPath(), Settings("Old.ses.xml").string());
  Answer(QMessageBox::Yes);
  Find<QPushButton>(dialog, "DeleteBtn")->click();
  EXPECT_FALSE(std::filesystem::exists(Settings("Old.ses.xml")));
  EXPECT_TRUE(m_Settings->RecentFiles.empty());
  dialog->close();
}

TEST_F(ExperimentTest, AddSelectsTheAddedFile) {
  const auto other = m_Dir.path() / "other";
  std::filesystem::create_directories(other);
  m_Panel->SetExperimentName("Listed");
  ASSERT_TRUE(m_Panel->SaveExperimentAs());
  WriteBytes(other / "Added.ses.xml",
             "<OSP_DEFAULT_APPLICATION_SETTINGS><Version>8.1</Version><Experiment><name>Added</name></Experiment>"
             "</OSP_DEFAULT_APPLICATION_SETTINGS>");
  m_Panel->ShowLoadDialog();
  TLoadExperimentFrm* dialog = m_Panel->LoadDialog();
  ChooseFile(other / "Added.ses.xml");
  Find<QPushButton>(dialog, "AddBtn")->click();
  EXPECT_EQ(dialog->SelectedPath(), (other / "Added.ses.xml").string());
  EXPECT_EQ(Find<QLineEdit>(dialog, "NameEdit")->text(), "Added");
  // Adding a file also puts it at the front of the recent list, ahead of the experiment saved just
  // before.
  EXPECT_EQ(m_Settings->RecentFiles.front(), (other / "Added.ses.xml").string());
  dialog->close();
}

TEST_F(ExperimentTest, ClosingWritesTheDebugReportIntoTheExperimentFolder) {
  std::vector<std::filesystem::path> reports;
  // Replaces the report writer with one that only notes the path, so no report file is made.
  m_Panel->WriteDebugReport = [&](const std::filesystem::path& file) { reports.push_back(file); };
  m_Panel->SetExperimentName("Mine");
  m_Settings->SaveAll(true);
  m_Panel->ClosePanel();
  // Closing a second time must not write another report; the list below holds exactly one path. No
  // folder was chosen, so the experiment folder is still the settings folder.
  m_Panel->ClosePanel();
  EXPECT_EQ(reports, (std::vector<std::filesystem::path>{m_SettingsDir / "report" / "DebugReport.html"}));
}

}  // namespace
}  // namespace lumetra8::test
