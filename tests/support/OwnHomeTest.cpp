// The home every test runs with: a folder of its own in the build tree, empty when the test starts, and
// the place where Qt writes for the user (the file dialog's state, settings, data, caches), so that
// nothing a test does reaches the home of whoever runs the suite.

#include <gtest/gtest.h>

#include <QSettings>
#include <QStandardPaths>
#include <QString>
#include <cstdlib>
#include <filesystem>

namespace {

namespace fs = std::filesystem;

TEST(OwnHome, IsAnEmptyFolderOfTheTestWhereQtWritesForTheUser) {
  const char* home = std::getenv("HOME");
  ASSERT_NE(home, nullptr);
  ASSERT_EQ(fs::path(home), fs::path(TEST_HOMES) / "test_support_home");
  ASSERT_TRUE(fs::is_directory(home));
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

}  // namespace
