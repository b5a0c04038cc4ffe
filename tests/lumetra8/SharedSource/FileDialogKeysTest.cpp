// The program's file dialog on an X server of the test's own with a window manager (openbox), typed into
// through the X server (xdotool, XTEST) as a user types: the keys go where the keyboard sends them, to
// the list of names that complete the typing while it is open. Events sent straight to the widgets take
// another way through that list than the keyboard's, and do not show what the user sees.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QCompleter>
#include <QFileDialog>
#include <QLineEdit>
#include <QWindow>

#include <filesystem>
#include <string>

#include "GuiTestSupport.h"
#include "SharedSource/GuiHelpers.h"
#include "TempDir.h"
#include "XvfbSupport.h"

namespace lumetra8 {
namespace {

// Started before main, so the QApplication meets the display.
const test::TXvfbServer gServer(test::TWindowManager::Openbox);

class FileDialogKeys : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test::EnsureQApplication("file-dialog-keys-test"); }
  void SetUp() override {
    ASSERT_FALSE(gServer.Display().empty()) << "Xvfb did not start";
    ASSERT_TRUE(gServer.WindowManagerReady()) << "openbox did not take the display " << gServer.Display();
    ASSERT_EQ(test::RunQuietly({"xdotool", "version"}), 0) << "xdotool is needed to type through the X server";
  }

  test::TempDir dir;
  // Qt's dialog keeps its state (view, history) in the user's settings: the test's own.
  test::EnvGuard home{"HOME", dir.path().string()};
};

// Save As > PNG, the name of a folder of the dialog's folder typed and confirmed: the dialog opens the
// folder and stays, and "Files of type" shows the picture filter still. Qt left the list of names that
// completed the typing open over it, empty in the new folder, so that the file type seemed gone.
TEST_F(FileDialogKeys, AFolderNameTypedOpensTheFolderAndTheFileTypeStaysInSight) {
  const std::filesystem::path folder = dir.path() / "spectra";
  std::filesystem::create_directories(folder / "data");
  const QString filter = "PNG files (*.png *.PNG)";
  bool opened = false;
  test::AnswerNextModal<QFileDialog>([&](QFileDialog* dialog) {
    auto* field = dialog->findChild<QLineEdit*>("fileNameEdit");
    auto* type = dialog->findChild<QComboBox*>("fileTypeCombo");
    ASSERT_NE(field, nullptr);
    ASSERT_NE(type, nullptr);
    ASSERT_NE(field->completer(), nullptr);
    QAbstractItemView* names = field->completer()->popup();
    // The window manager gives the dialog the keyboard, as a click on it does.
    ASSERT_TRUE(
        test::WaitFor([&] { return dialog->windowHandle() != nullptr && dialog->windowHandle()->isExposed(); }));
    ASSERT_TRUE(gServer.ActivateWindow(dialog->windowHandle()->winId()));
    ASSERT_TRUE(test::WaitFor([&] { return QApplication::activeWindow() == dialog && field->hasFocus(); }));
    ASSERT_EQ(test::RunQuietly({"xdotool", "type", "data"}), 0);
    ASSERT_TRUE(test::WaitFor([&] { return field->text() == "data" && names->isVisible(); }))
        << "the folder is not offered as the name is typed";
    ASSERT_EQ(test::RunQuietly({"xdotool", "key", "Return"}), 0);
    ASSERT_TRUE(test::WaitFor([&] { return dialog->directory().dirName() == "data"; })) << "the folder was not opened";
    opened = dialog->isVisible();
    EXPECT_FALSE(names->isVisible()) << "the list of names is left over the file type";
    EXPECT_TRUE(type->isVisible());
    EXPECT_EQ(type->currentText(), filter);
    EXPECT_EQ(dialog->selectedNameFilter(), filter);
    dialog->reject();
  });
  const QString file = AskFileName(StandardFileDialog, nullptr,
                                   {.Mode = TFileDialogMode::Save,
                                    .Folder = QString::fromStdString(folder.string()),
                                    .Filter = filter,
                                    .Extension = "png"});
  EXPECT_TRUE(opened) << "the dialog did not stay open in the folder";
  EXPECT_TRUE(file.isEmpty()) << file.toStdString();
}

}  // namespace
}  // namespace lumetra8
