// The application management page and the options pager, driven by objectName.
#include <QListWidget>
#include <QPushButton>

#include <filesystem>
#include <memory>

#include "HostGuiTestSupport.h"
#include "host/PlugInMngFrm.h"
#include "host/ProgOptionsFrm.h"
#include "SharedSource/UserMessages.h"

namespace lumetra8::test {
namespace {

class PlugInDialogsTest : public HostGuiTest {
 protected:
  template <class W>
  static W* Child(QWidget& parent, const char* name) {
    // The search covers all descendants and matches both type and objectName. The parent keeps
    // ownership of the widget, so the pointer is good only as long as the page.
    W* widget = parent.findChild<W*>(name);
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }
  static QStringList Rows(QListWidget* list) {
    QStringList rows;
    for (int i = 0; i < list->count(); ++i) rows << list->item(i)->text();
    return rows;
  }
};

// The manager is made before the page, as in the other tests here, so the page has something to
// take its lists from.
TEST_F(PlugInDialogsTest, WithoutOptionalApplicationsBothListsAreEmptyAndTheButtonsDisabled) {
  MakeManager();
  TPlugInMngFrm page;
  EXPECT_EQ(Child<QListWidget>(page, "PluginList")->count(), 0);
  EXPECT_EQ(Child<QListWidget>(page, "AvailablePlugIns")->count(), 0);
  EXPECT_FALSE(Child<QPushButton>(page, "InstallPlugIn")->isEnabled());
  EXPECT_FALSE(Child<QPushButton>(page, "UninstallBtn")->isEnabled());
}

// Minimal C is optional and starts out as available, Object Colour is always installed. The
// libraries are copied before the manager is made, so that it can find them. Each click must
// change both the lists and the manager's own answer.
TEST_F(PlugInDialogsTest, InstallAndUninstallMoveTheRow) {
  CopyPlugin(MINIMAL_PLUGIN);
  CopyPlugin(OBJECTCOLOUR_PLUGIN);
  MakeManager();
  TPlugInMngFrm page;
  auto* installed = Child<QListWidget>(page, "PluginList");
  auto* available = Child<QListWidget>(page, "AvailablePlugIns");
  auto* install = Child<QPushButton>(page, "InstallPlugIn");
  auto* uninstall = Child<QPushButton>(page, "UninstallBtn");
  // The always-installed application is listed nowhere; the row shows the reported name.
  EXPECT_EQ(Rows(installed), QStringList());
  ASSERT_EQ(Rows(available), QStringList{"Minimal C"});
  // The row shows the reported name but carries the file name, and the file name is what the
  // manager is asked about.
  EXPECT_EQ(TPlugInMngFrm::FileNameOf(*available->item(0)), QString("Minimal.plugin.so"));

  available->setCurrentRow(0);
  EXPECT_TRUE(install->isEnabled());
  install->click();
  EXPECT_EQ(Rows(installed), QStringList{"Minimal C"});
  EXPECT_EQ(Rows(available), QStringList());
  EXPECT_TRUE(m_Manager->IsInstalled("Minimal.plugin.so"));
  // The selected row has left the list, so the button has nothing to act on until another row is
  // chosen.
  EXPECT_FALSE(install->isEnabled());

  installed->setCurrentRow(0);
  EXPECT_TRUE(uninstall->isEnabled());
  uninstall->click();
  EXPECT_EQ(Rows(installed), QStringList());
  EXPECT_EQ(Rows(available), QStringList{"Minimal C"});
  EXPECT_FALSE(m_Manager->IsInstalled("Minimal.plugin.so"));
  EXPECT_FALSE(uninstall->isEnabled());
}

// The installation file cannot be written (a folder in its place, which stops root too): Install says so
// once, naming the file, and the row stays where it was.
TEST_F(PlugInDialogsTest, AnInstallationFileNotWrittenIsSaidOnceAndTheRowStays) {
  CopyPlugin(MINIMAL_PLUGIN);
  MakeManager();
  // A regular file of that name would keep the folder from being created, so it is removed first.
  // Removing a file that does not exist is no error.
  std::filesystem::remove(m_Manager->InstallationFile());
  std::filesystem::create_directories(m_Manager->InstallationFile());
  auto messages = std::make_shared<TRecordingMessageSink>();
  const std::shared_ptr<TUserMessageSink> previous = SetUserMessageSink(messages);
  TPlugInMngFrm page;
  auto* available = Child<QListWidget>(page, "AvailablePlugIns");
  available->setCurrentRow(0);
  Child<QPushButton>(page, "InstallPlugIn")->click();
  // The earlier sink goes back before the checks: a failing ASSERT leaves the function at once and
  // would keep the recording sink in place for later tests.
  SetUserMessageSink(previous);
  ASSERT_EQ(messages->UserMessages().size(), 1u);
  EXPECT_NE(messages->UserMessages()[0].find(m_Manager->InstallationFile().string()), std::string::npos)
      << messages->UserMessages()[0];
  EXPECT_EQ(Rows(available), QStringList{"Minimal C"});
  EXPECT_EQ(Rows(Child<QListWidget>(page, "PluginList")), QStringList());
  EXPECT_FALSE(m_Manager->IsInstalled("Minimal.plugin.so"));
}

// A page is made on the first click of its button, and for an application this also starts one of
// its windows. Later clicks only switch pages, and the end of the dialog closes the window.
TEST_F(PlugInDialogsTest, OptionsPagerCreatesEachPageOnceAndClosesTheWindowsItStarted) {
  CopyPlugin(OBJECTCOLOUR_PLUGIN);
  MakeManager();
  TPlugInInfo* colour = m_Manager->FindByFileName("Object_Colour.plugin.so");
  ASSERT_NE(colour, nullptr);
  {
    TProgOptionsFrm dialog;
    // One entry is the management page, the other is Object Colour, which counts as installed
    // without any action.
    ASSERT_EQ(dialog.Entries().size(), 2u);
    EXPECT_EQ(dialog.Entries()[0].Button->text(), QString("Plug-in options"));
    EXPECT_EQ(dialog.Entries()[1].Button->text(), QString("Object Colour"));
    dialog.show();
    EXPECT_EQ(dialog.Pager()->count(), 1);  // the management page opens first
    dialog.Entries()[1].Button->click();
    EXPECT_EQ(dialog.Pager()->count(), 2);
    EXPECT_EQ(dialog.Pager()->currentIndex(), 1);
    EXPECT_EQ(colour->FormCount(), 1);
    const int32_t formId = dialog.Entries()[1].FormId;
    EXPECT_GE(formId, 500);
    // Showing the dialog again must not start anything anew: after two more clicks there are still
    // two pages and one application window.
    dialog.hide();
    dialog.show();
    dialog.Entries()[1].Button->click();
    dialog.Entries()[0].Button->click();
    EXPECT_EQ(dialog.Pager()->count(), 2);
    EXPECT_EQ(colour->FormCount(), 1);
    EXPECT_EQ(dialog.Pager()->currentIndex(), 0);
  }
  // The dialog closed the window it started: the library answers true only for its own ids.
  EXPECT_EQ(colour->FormCount(), 0);
}

}  // namespace
}  // namespace lumetra8::test
