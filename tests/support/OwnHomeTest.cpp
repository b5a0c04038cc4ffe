// The home every test runs with: a folder of its own in the build tree, empty when the test starts, and
// the place where Qt writes for the user (the file dialog's state, settings, data, caches), so that
// nothing a test does reaches the home of whoever runs the suite. Its runtime folder is its own too, in
// the build tree, and one that Qt takes for a runtime folder (closed to others). The programs' profile
// folder is the home as well.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QSettings>
#include <QStandardPaths>
#include <QString>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "profile/UserProfile.h"

namespace {

namespace fs = std::filesystem;

// Leaves the home as the test found it, empty, however the test ends: the homes are emptied once per
// CTest run, and the test runs again in the same home when CTest repeats it.
class EmptiedAtTheEnd {
 public:
  explicit EmptiedAtTheEnd(fs::path home) : m_Home(std::move(home)) {}
  ~EmptiedAtTheEnd() {
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(m_Home, ignored)) fs::remove_all(entry.path(), ignored);
  }
  EmptiedAtTheEnd(const EmptiedAtTheEnd&) = delete;
  EmptiedAtTheEnd& operator=(const EmptiedAtTheEnd&) = delete;

 private:
  fs::path m_Home;
};

TEST(OwnHome, IsAnEmptyFolderOfTheTestWhereQtWritesForTheUser) {
  const char* home = std::getenv("HOME");
  ASSERT_NE(home, nullptr);
  ASSERT_EQ(fs::path(home), fs::path(TEST_HOMES) / "test_support_home");
  ASSERT_TRUE(fs::is_directory(home));
  const EmptiedAtTheEnd emptied(home);
  EXPECT_TRUE(fs::is_empty(home)) << "a home left as an earlier run made it";

  const QString inside = QString::fromLocal8Bit(home) + '/';
  for (const auto location : {QStandardPaths::HomeLocation, QStandardPaths::GenericConfigLocation,
                              QStandardPaths::GenericDataLocation, QStandardPaths::GenericCacheLocation}) {
    EXPECT_TRUE((QStandardPaths::writableLocation(location) + '/').startsWith(inside))
        << QStandardPaths::writableLocation(location).toStdString();
  }
  // Where the file dialogs keep their state.
  QSettings dialogs(QSettings::UserScope, QStringLiteral("QtProject"));
  dialogs.setValue(QStringLiteral("probe"), 1);
  dialogs.sync();
  EXPECT_EQ(dialogs.status(), QSettings::NoError);
  EXPECT_TRUE(dialogs.fileName().startsWith(inside)) << dialogs.fileName().toStdString();
  EXPECT_TRUE(fs::exists(dialogs.fileName().toStdString()));
}

// The programs' profile folder (USERPROFILE, else HOME) is the test's home too, whatever USERPROFILE the
// caller of the suite has: nothing a program writes to its profile (the settings folder, the debug log,
// the libraries' logs) reaches the caller's.
TEST(OwnHome, IsTheProfileFolderOfThePrograms) {
  const char* home = std::getenv("HOME");
  ASSERT_NE(home, nullptr);
  const char* profile = std::getenv("USERPROFILE");
  EXPECT_EQ(profile, nullptr) << "USERPROFILE=" << profile;
  EXPECT_EQ(platform::UserProfileDir(), fs::path(home));
  EXPECT_EQ(platform::SettingsDir(), fs::path(home) / "Quelmar" / "Lumetra8");
}

TEST(OwnHome, TheRuntimeFolderIsTheTestsOwnAndClosed) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  ASSERT_NE(runtime, nullptr);
  ASSERT_EQ(fs::path(runtime), fs::path(TEST_RUNTIMES) / "test_support_home");
  struct stat st {};
  ASSERT_EQ(::stat(runtime, &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_uid, ::getuid());
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation).toStdString(), runtime);
}

}  // namespace
