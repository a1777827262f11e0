// The login item as an XDG autostart entry, in a temporary folder.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "app/platform/LoginItem.h"
#include "core/models/Error.h"

namespace trevio {
namespace {

const QString kExecutable = "/opt/TREVIO/bin/trevio";

// The item is made for folder() before any test runs, while the "config/autostart" folder under
// the temporary directory does not yet exist.
struct XdgAutostartTest : ::testing::Test {
  QString folder() const { return dir.filePath("config/autostart"); }
  QString entryPath() const { return QDir(folder()).filePath("co.kestan.trevio-macos.desktop"); }
  QString entryText() const {
    QFile file(entryPath());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
  }
  // Creates the folder if needed and replaces the whole entry; a failed ASSERT here returns from
  // this helper only.
  void writeEntry(const QString& text) const {
    QDir().mkpath(folder());
    QFile file(entryPath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text.toUtf8());
  }

  QTemporaryDir dir;
  std::shared_ptr<LoginItem> item = makeXdgAutostartLoginItem(folder(), kExecutable);
};

// Unregistering with no entry must do nothing; registering must create the missing folder and
// write exactly this text, with Exec holding the quoted executable path.
TEST_F(XdgAutostartTest, RegisteringWritesAnAutostartEntryAndUnregisteringRemovesIt) {
  EXPECT_FALSE(item->isEnabled());
  item->unregisterItem();  // nothing registered: nothing to do

  item->registerItem();  // the folder does not exist yet
  EXPECT_EQ(entryText(),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=TREVIO\n"
            "Comment=Send your bounces to TREVIO\n"
            "Exec=\"/opt/TREVIO/bin/trevio\"\n"
            "Terminal=false\n"
            "X-GNOME-Autostart-enabled=true\n");
  EXPECT_TRUE(item->isEnabled());

  item->unregisterItem();
  EXPECT_FALSE(QFile::exists(entryPath()));
  EXPECT_FALSE(item->isEnabled());
}

// An entry counts as enabled only inside a [Desktop Entry] group, with an Exec of exactly this
// quoted path, and without Hidden=true or X-GNOME-Autostart-enabled=false; Hidden=true in another
// group does not count.
TEST_F(XdgAutostartTest, OnlyAnActiveEntryForThisExecutableCountsAsEnabled) {
  const QString head = "[Desktop Entry]\nType=Application\nName=TREVIO\n";
  const QString exec = "Exec=\"/opt/TREVIO/bin/trevio\"\n";
  struct Case {
    const char* name;
    QString text;
    bool enabled;
  };
  const Case cases[] = {
      {"ours", head + exec, true},
      {"ours with comments and other groups",
       "# kept by hand\n[Other]\nHidden=true\n" + head + exec + "X-GNOME-Autostart-enabled=true\n",
       true},
      {"hidden", head + exec + "Hidden=true\n", false},
      {"switched off in the session settings", head + exec + "X-GNOME-Autostart-enabled=false\n",
       false},
      {"a moved executable", head + "Exec=\"/home/ada/old/trevio\"\n", false},
      {"an unquoted path", head + "Exec=/opt/TREVIO/bin/trevio\n", false},
      {"not a desktop entry", exec, false},
  };
  for (const auto& c : cases) {
    writeEntry(c.text);
    EXPECT_EQ(item->isEnabled(), c.enabled) << c.name;
  }
  // Registering again puts this executable's entry in place of whatever was there.
  item->registerItem();
  EXPECT_TRUE(item->isEnabled());
}

// A plain file named "config" stands where the folder must go, so the folder cannot be made:
// registerItem() throws Error and nothing counts as enabled.
TEST_F(XdgAutostartTest, AFolderThatCannotBeWrittenIsAnError) {
  QFile blocker(dir.filePath("config"));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));  // a file where the folder should be
  blocker.close();
  EXPECT_THROW(item->registerItem(), Error);
  EXPECT_FALSE(item->isEnabled());
}

TEST(DesktopExecValueTest, ThePathIsQuotedAndEscapedForTheDesktopEntry) {
  struct Case {
    QString path;
    std::optional<QString> exec;
  };
  const Case cases[] = {
      {"/opt/trevio", "\"/opt/trevio\""},
      {"/home/ada/My Apps/trevio", "\"/home/ada/My Apps/trevio\""},
      // Quoting escapes ", `, $ and \ with a backslash; the string value doubles backslashes.
      {"/o/a\"b", "\"/o/a\\\\\"b\""},
      {"/o/$HOME/`x`", "\"/o/\\\\$HOME/\\\\`x\\\\`\""},
      {"/o/back\\slash", "\"/o/back\\\\\\\\slash\""},
      // A field code would be expanded: "%" stands for itself when doubled.
      {"/o/100%u", "\"/o/100%%u\""},
      {"/o/line\nbreak", std::nullopt},
  };
  // Worked through: a backslash in the path is escaped once inside the quotes and doubled again
  // for the string value, so one becomes four in the file; a path with a line break has no Exec
  // value at all.
  for (const auto& c : cases) {
    EXPECT_EQ(desktopExecValue(c.path), c.exec) << c.path.toStdString();
  }
}

}  // namespace
}  // namespace trevio
