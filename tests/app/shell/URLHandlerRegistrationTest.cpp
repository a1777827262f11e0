// scripts/register-handler, as the real xdg-open follows its desktop entry on a desktop without
// an opener of its own (openbox, i3: no desktop environment named, a display): a stand-in at the
// executable's path records what it is given. Also what the script says of its own check of that
// route, and that it replaces nothing of a person's, nor writes through or waits on what sits at a
// name it writes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include "tests/support/app/QtPrinting.h"

namespace {

using ::testing::HasSubstr;

const QString kScript = QStringLiteral(TREVIO_SOURCE_DIR "/scripts/register-handler");
const QString kEntry = QStringLiteral("applications/co.kestan.trevio-macos.desktop");
const QString kLink = QStringLiteral("trevio-macos/bin/trevio");
const QString kDefaults = QStringLiteral("config/mimeapps.list");
const QString kAllowed = QStringLiteral("letters, digits and / . _ - + , : @ =");

// What web pages send, with what a shell or the entry's own syntax would read as its own.
const QStringList kAddresses = {
    QStringLiteral("trevio://open?path=~/Music"),
    QStringLiteral("trevio://upload?file=%2Fhome%2Fa%20b.wav&project=1&song=2?x#top"),
    QStringLiteral("trevio://note?text=\"quoted\"&it's=M\u00fcsik"),
    QStringLiteral("trevio://x?a=$HOME&b=\\n*&c=`id`;|<>"),
};

struct Ran {
  int status = -1;
  QString out;
  QString err;
};

Ran run(const QString& program, const QStringList& arguments,
        const QProcessEnvironment& environment) {
  QProcess process;
  process.setProcessEnvironment(environment);
  process.start(program, arguments);
  if (!process.waitForFinished(120'000)) {
    process.kill();
    process.waitForFinished();
    return {-1, {}, program + " did not finish"};
  }
  return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
          QString::fromUtf8(process.readAllStandardOutput()),
          QString::fromUtf8(process.readAllStandardError())};
}

// A home of the test's own on a desktop without an opener of its own. Its data folder is
// `dataFolder` inside it, so a case can give that path characters of its own.
struct Desktop {
  explicit Desktop(const QString& dataFolder = QStringLiteral("data")) {
    for (const char* folder : {"home", "config", "config-dirs", "data-dirs", "tmp", "bin"}) {
      QDir().mkpath(path(folder));
    }
    data = path(dataFolder);
    environment = QProcessEnvironment::systemEnvironment();
    for (const char* name :
         {"WAYLAND_DISPLAY", "XDG_SESSION_DESKTOP", "DESKTOP_SESSION", "DE", "KDE_FULL_SESSION",
          "GNOME_DESKTOP_SESSION_ID", "MATE_DESKTOP_SESSION_ID", "LXQT_SESSION_CONFIG", "DESKTOP",
          "XDG_RUNTIME_DIR", "DEFAULT_BROWSER"}) {
      environment.remove(name);
    }
    // xdg-open's own name for its generic mode: unset, it asks the session bus for GNOME's.
    environment.insert("XDG_CURRENT_DESKTOP", "X-Generic");
    environment.insert("DISPLAY", ":58");  // generic mode asks handlers only with a display
    environment.insert("HOME", path("home"));
    environment.insert("XDG_DATA_HOME", data);
    environment.insert("XDG_CONFIG_HOME", path("config"));
    environment.insert("XDG_CONFIG_DIRS", path("config-dirs"));
    environment.insert("XDG_DATA_DIRS", path("data-dirs"));
    environment.insert("TMPDIR", path("tmp"));
    // A route that fails must not end in a browser that happens to be installed.
    environment.insert("BROWSER", "false");
    environment.insert("PATH", path("bin") + ":" + environment.value("PATH"));
  }

  QString path(const QString& relative) const { return dir.filePath(relative); }
  QString link() const { return data + "/" + kLink; }

  // The application's stand-in at `folder`/trevio: notes each argument, ended by a NUL.
  QString standIn(const QString& folder) const {
    return program(folder + "/trevio",
                   "for a; do printf '%s\\0' \"$a\"; done >'" + path("record").toUtf8() + "'");
  }
  QString program(const QString& relative, const QByteArray& script) const {
    QDir().mkpath(QFileInfo(path(relative)).absolutePath());
    QFile file(path(relative));
    file.open(QIODevice::WriteOnly);
    file.write("#!/bin/sh\n" + script + "\n");
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path(relative);
  }

  // What the stand-in was last given, once taken.
  QByteArray takeRecord() const {
    QFile file(path("record"));
    const QByteArray record = file.open(QIODevice::ReadOnly) ? file.readAll() : "(not run)";
    file.remove();
    return record;
  }
  bool recorded() const { return QFile::exists(path("record")); }
  bool leftTemporaryFiles() const { return !QDir(path("tmp")).isEmpty(); }

  Ran registerHandler(const QString& executable) const {
    return withinAMinute({"bash", kScript, executable});
  }
  Ran xdgOpen(const QString& address) const { return withinAMinute({"xdg-open", address}); }
  // Ended, with all it started, after a minute: one that opens a FIFO where it reads or writes a
  // file waits for ever, and would outlive the test.
  Ran withinAMinute(const QStringList& command) const {
    Ran ran = run("timeout", QStringList{"-s", "KILL", "60"} + command, environment);
    if (ran.status == -1) ran.err += command.first() + " did not finish within a minute";
    return ran;
  }

  QTemporaryDir dir;
  QString data;
  QProcessEnvironment environment;
};

QString registered(const Desktop& desktop, const QString& executable) {
  return "register-handler: registered as the trevio:// handler: addresses open " + executable +
         " (" + desktop.data + "/" + kEntry +
         "); xdg-open without a desktop's own opener handed it a test address\n";
}

QString throughLink(const Desktop& desktop, const QString& executable) {
  return "register-handler: the entry names " + executable + " through the link " + desktop.link() +
         ", as its path holds characters other than " + kAllowed + "\n";
}

QString quotedInstead(const QString& why) {
  return "register-handler: " + why +
         ", so the entry names the executable quoted, which xdg-open cannot run where the "
         "desktop has no opener of its own. Move the work tree to a path of " +
         kAllowed + "\n";
}

QString notRun(const QString& executable) {
  return "register-handler: the trevio:// handler is registered, but xdg-open without a "
         "desktop's own opener does not run " +
         executable + ": on openbox, i3 and the like addresses will not reach this build";
}

// What the file at `path` holds; only a file is read, as a FIFO there would hold the test.
std::string contents(const QString& path) {
  QFile file(path);
  if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) return "(no file)";
  return file.readAll().toStdString();
}

// What sits at `path` itself, a link not followed.
std::string kindAt(const QString& path) {
  struct stat status {};
  if (::lstat(QFile::encodeName(path).constData(), &status) != 0) return "nothing";
  if (S_ISLNK(status.st_mode)) return "a link to " + QFile::symLinkTarget(path).toStdString();
  if (S_ISFIFO(status.st_mode)) return "a FIFO";
  if (S_ISDIR(status.st_mode)) return "a folder";
  if (!S_ISREG(status.st_mode)) return "something else";
  return QString::asprintf("a file of mode %04o", status.st_mode & 07777).toStdString();
}

// The names in `folder`, those of links, FIFOs and hidden files too.
QStringList namesIn(const QString& folder) {
  return QDir(folder).entryList(
      QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// The names in `folder` that begin with a dot: where a run would leave a file it meant to rename.
std::string hiddenIn(const QString& folder) {
  QStringList hidden = namesIn(folder);
  hidden.removeIf([](const QString& name) { return !name.startsWith('.'); });
  return hidden.join(", ").toStdString();
}

QString firstLine(const QString& text) {
  return text.left(text.indexOf('\n') + 1);
}

bool endsSayingTheRouteFails(const QString& err) {
  return err.endsWith('\n') &&
         err.trimmed().split('\n').last().contains("will not reach this build");
}

// Whether this system gives the check a private mount namespace, in either way it asks for one.
bool privateMounts() {
  for (const QStringList& way : {QStringList{"--mount", "true"},
                                 QStringList{"--user", "--map-root-user", "--mount", "true"}}) {
    if (run("unshare", way, QProcessEnvironment::systemEnvironment()).status == 0) return true;
  }
  return false;
}

struct URLHandlerRegistrationTest : ::testing::Test {
  void SetUp() override {
    if (!privateMounts()) GTEST_SKIP() << "no private mount namespaces here";
  }

  // The check neither started the application nor left a file behind.
  static void expectTheCheckLeftNoTrace(const Desktop& desktop) {
    EXPECT_FALSE(desktop.recorded()) << "the check started the application";
    EXPECT_FALSE(desktop.leftTemporaryFiles());
  }

  static void noAddressArrives(const Desktop& desktop) {
    EXPECT_NE(desktop.xdgOpen(kAddresses.first()).status, 0);
    EXPECT_FALSE(desktop.recorded());
  }

  // Every address reaches the stand-in as one argument, byte for byte.
  static void everyAddressArrives(const Desktop& desktop) {
    for (const QString& address : kAddresses) {
      SCOPED_TRACE(address.toStdString());
      const Ran opened = desktop.xdgOpen(address);
      EXPECT_EQ(opened.status, 0) << opened.err.toStdString();
      EXPECT_EQ(desktop.takeRecord(), address.toUtf8() + '\0');
    }
  }
};

TEST_F(URLHandlerRegistrationTest, AddressesReachTheBuildAsGivenWhateverItsPathHolds) {
  struct Case {
    const char* name;
    QString folder;
    bool throughLink;
  };
  const Case cases[] = {
      {"a plain path", "build/dev/app", false},  {"a letter beyond ASCII", "M\u00fcsik/app", false},
      {"a space", "my build/app", true},         {"a percent sign", "100%/app", true},
      {"a dollar sign", "a$HOME/app", true},     {"quotes", "it's \"here\"/app", true},
      {"a backslash", "back\\slash/app", true},  {"glob characters", "[ab]*?/app", true},
      {"a line break", "line\nbreak/app", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Desktop desktop;
    const QString executable = desktop.standIn(c.folder);

    const Ran registration = desktop.registerHandler(executable);
    EXPECT_EQ(registration.status, 0);
    EXPECT_EQ(registration.out,
              QString((c.throughLink ? throughLink(desktop, executable) : QString()) +
                      registered(desktop, executable)));
    EXPECT_EQ(registration.err, "");
    expectTheCheckLeftNoTrace(desktop);

    everyAddressArrives(desktop);
  }
}

TEST_F(URLHandlerRegistrationTest, WhereNoPathCanBeNamedBareTheScriptSaysAddressesWillNotArrive) {
  struct Case {
    const char* name;
    QString dataFolder;
    QString buildFolder;
  };
  // Under a data folder with a space, xdg-open's generic mode finds no entry at all: it splits
  // the list of folders it searches at white space. Under one with a percent sign it finds the
  // entry, and cannot run the quoted path.
  const Case cases[] = {
      {"a space in the build's path and the data folder's", "my data", "my build/app"},
      {"a space in the build's path, a percent sign in the data folder's", "100%", "my build/app"},
      {"a space in the data folder's path only", "my data", "build/app"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Desktop desktop(c.dataFolder);
    const QString executable = desktop.standIn(c.buildFolder);

    const Ran registration = desktop.registerHandler(executable);
    EXPECT_EQ(registration.status, 1);
    EXPECT_EQ(registration.out, "");
    QString why;
    if (c.dataFolder.contains(' ')) {
      why += "register-handler: " + desktop.data +
             " holds white space, at which xdg-open splits the folders it looks for desktop "
             "entries in where the desktop has no opener of its own: there it finds none of this "
             "user's. A data folder without white space, named by XDG_DATA_HOME in the session, "
             "helps\n";
    }
    if (c.buildFolder.contains(' ')) {
      why += quotedInstead("neither " + executable + " nor " + desktop.link() +
                           " can be named bare in the desktop entry (that takes " + kAllowed + ")");
    }
    EXPECT_TRUE(registration.err.startsWith(why)) << registration.err.toStdString();
    EXPECT_TRUE(endsSayingTheRouteFails(registration.err)) << registration.err.toStdString();
    expectTheCheckLeftNoTrace(desktop);

    noAddressArrives(desktop);  // as it said
  }
}

TEST_F(URLHandlerRegistrationTest, OnlyALinkItMadeIsReplacedAtTheLinksName) {
  const auto fileOfAPerson = [](const Desktop& desktop) {
    QDir().mkpath(QFileInfo(desktop.link()).absolutePath());
    QFile file(desktop.link());
    file.open(QIODevice::WriteOnly);
    file.write("mine");
  };
  const auto folderOfAPerson = [](const Desktop& desktop) {
    QDir().mkpath(desktop.link());
    QFile file(desktop.link() + "/notes");
    file.open(QIODevice::WriteOnly);
    file.write("mine");
  };
  struct Case {
    const char* name;
    void (*place)(const Desktop&);
    QString stays;  // what is read back where the person's file was
  };
  const Case cases[] = {{"a file", fileOfAPerson, ""}, {"a folder", folderOfAPerson, "/notes"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Desktop desktop;
    c.place(desktop);
    const QString executable = desktop.standIn("my build/app");

    const Ran registration = desktop.registerHandler(executable);
    EXPECT_EQ(registration.status, 1);
    EXPECT_EQ(firstLine(registration.err),
              QString("register-handler: " + desktop.link() +
                      " is not a link this script made; it is left as it is\n"));
    EXPECT_TRUE(endsSayingTheRouteFails(registration.err)) << registration.err.toStdString();
    QFile kept(desktop.link() + c.stays);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "mine");
    EXPECT_FALSE(QFileInfo(desktop.link()).isSymLink());

    noAddressArrives(desktop);
  }

  // A link an earlier registration made, to a build since removed, points at the new one.
  const Desktop desktop;
  QDir().mkpath(QFileInfo(desktop.link()).absolutePath());
  ASSERT_TRUE(QFile::link(desktop.path("removed build/app/trevio"), desktop.link()));
  const QString executable = desktop.standIn("my build/app");

  const Ran registration = desktop.registerHandler(executable);
  EXPECT_EQ(registration.status, 0) << registration.err.toStdString();
  EXPECT_EQ(QFileInfo(desktop.link()).symLinkTarget(), executable);
  everyAddressArrives(desktop);
}

TEST_F(URLHandlerRegistrationTest,
       WhatSitsAtANameItWritesIsReplacedNeitherWrittenThroughNorWaitedOn) {
  const std::string persons = "[Default Applications]\ntext/plain=editor.desktop\n";
  enum class What { linkToAFile, fifo, danglingLink };
  struct Case {
    const char* name;
    QString at;  // in the home
    What what;
    bool written;  // a name the registration writes; xdg-mime's own file beside the list is not
  };
  const QString entry = "data/" + kEntry;
  const QString besideTheDefaults = kDefaults + ".new";
  const Case cases[] = {
      {"the entry, a link to a file", entry, What::linkToAFile, true},
      {"the entry, a FIFO", entry, What::fifo, true},
      {"the entry, a dangling link", entry, What::danglingLink, true},
      {"the defaults, a link to a file", kDefaults, What::linkToAFile, true},
      {"the defaults, a FIFO", kDefaults, What::fifo, true},
      {"the defaults, a dangling link", kDefaults, What::danglingLink, true},
      {"beside the defaults, a link to a file", besideTheDefaults, What::linkToAFile, false},
      {"beside the defaults, a FIFO", besideTheDefaults, What::fifo, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Desktop desktop;
    const QString at = desktop.path(c.at);
    QDir().mkpath(QFileInfo(at).absolutePath());
    const QString file = desktop.path("dotfiles/file");  // a person's, in a folder of theirs
    QDir().mkpath(QFileInfo(file).absolutePath());
    if (c.what == What::linkToAFile) {
      QFile written(file);
      ASSERT_TRUE(written.open(QIODevice::WriteOnly));
      written.write(persons.c_str());
    }
    if (c.what == What::fifo) {
      ASSERT_EQ(::mkfifo(QFile::encodeName(at).constData(), 0600), 0);
    } else {
      ASSERT_TRUE(QFile::link(file, at));
    }
    const std::string placed = kindAt(at);
    const QString executable = desktop.standIn("build/app");

    const Ran registration = desktop.registerHandler(executable);
    EXPECT_EQ(registration.status, 0);
    EXPECT_EQ(registration.out.toStdString(), registered(desktop, executable).toStdString());
    EXPECT_EQ(registration.err.toStdString(), "");
    EXPECT_EQ(contents(file), c.what == What::linkToAFile ? persons : "(no file)");
    EXPECT_EQ(kindAt(at), c.written ? "a file of mode 0644" : placed);
    EXPECT_THAT(contents(desktop.path(entry)),
                HasSubstr("\nExec=" + executable.toStdString() + " %u\n"));
    const std::string defaults = contents(desktop.path(kDefaults));
    EXPECT_THAT(defaults, HasSubstr("\nx-scheme-handler/trevio=co.kestan.trevio-macos.desktop\n"));
    if (c.at == kDefaults && c.what == What::linkToAFile) {
      EXPECT_THAT(defaults, HasSubstr("\ntext/plain=editor.desktop\n"));  // the person's, kept
    }
    EXPECT_EQ(hiddenIn(desktop.path("data/applications")), "");
    EXPECT_EQ(hiddenIn(desktop.path("config")), "");
    expectTheCheckLeftNoTrace(desktop);

    if (registration.status == 0) everyAddressArrives(desktop);
  }
}

TEST_F(URLHandlerRegistrationTest, AFolderAtTheNameOfTheEntryOrOfTheDefaultsIsLeftAndSaid) {
  struct Case {
    const char* name;
    QString at;  // in the home
    int status;
    QString says;  // after the folder's path
  };
  const Case cases[] = {
      {"the entry", "data/" + kEntry, 1,
       " is a folder, not a desktop entry; it is left as it is, and no URL handler is installed"},
      // Where no list names a default, xdg-mime and xdg-open take the only entry of the scheme.
      {"the defaults", kDefaults, 0,
       " is a folder, not a list of default applications; it is left as it is, and the entry is "
       "not made the default there"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Desktop desktop;
    const QString at = desktop.path(c.at);
    QDir().mkpath(at);
    QFile notes(at + "/notes");
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    notes.write("mine");
    notes.close();
    const QString executable = desktop.standIn("build/app");

    const Ran registration = desktop.registerHandler(executable);
    EXPECT_EQ(registration.status, c.status);
    EXPECT_EQ(registration.out.toStdString(),
              c.status == 0 ? registered(desktop, executable).toStdString() : "");
    EXPECT_EQ(registration.err.toStdString(),
              ("register-handler: " + at + c.says + "\n").toStdString());
    EXPECT_EQ(namesIn(at).join(", ").toStdString(), "notes");
    EXPECT_EQ(contents(at + "/notes"), "mine");
    EXPECT_EQ(hiddenIn(desktop.path("data/applications")), "");
    EXPECT_EQ(hiddenIn(desktop.path("config")), "");
    expectTheCheckLeftNoTrace(desktop);

    if (c.status == 0) {
      everyAddressArrives(desktop);
    } else {
      noAddressArrives(desktop);
    }
  }
}

TEST_F(URLHandlerRegistrationTest, TheCheckSaysWhatItSaw) {
  struct Case {
    const char* name;
    QString program;    // a stand-in first on PATH
    QByteArray script;  // its body; EXECUTABLE stands for the build's executable
    int status;
    QString says;  // standard error starts so
    QString ending;
  };
  // One home for all: the messages name its paths.
  const Desktop desktop;
  const QString executable = desktop.path("build/app/trevio");
  const Case cases[] = {
      {"an xdg-open that runs nothing", "xdg-open", "exit 0", 1, notRun(executable),
       " (xdg-open ended 0)\n"},
      {"an xdg-open that ends in failure", "xdg-open", "echo 'xdg-open: it broke' >&2; exit 4", 1,
       notRun(executable), " (xdg-open ended 4: xdg-open: it broke)\n"},
      {"an xdg-open that hands the address over in two pieces", "xdg-open",
       "exec EXECUTABLE \"${1%%\\?*}\" \"?${1#*\\?}\"", 1,
       "register-handler: the trevio:// handler is registered, but xdg-open without a desktop's "
       "own opener gave " +
           executable + " other arguments than the address: 'trevio://route-check' '?",
       "'\n"},
      {"no private mount namespace", "unshare",
       "echo 'unshare: unshare failed: Operation not permitted' >&2; exit 1", 3,
       "register-handler: registered as the trevio:// handler (" + desktop.data + "/" + kEntry +
           "), but the route through xdg-open was not proven: no private mount namespace to "
           "try it in without starting " +
           executable + " (unshare: unshare failed: Operation not permitted)\n",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    desktop.standIn("build/app");
    QByteArray script = c.script;
    desktop.program("bin/" + c.program,
                    script.replace("EXECUTABLE", "'" + executable.toUtf8() + "'"));

    const Ran registration = desktop.registerHandler(executable);
    EXPECT_EQ(registration.status, c.status);
    EXPECT_EQ(registration.out, "");
    EXPECT_TRUE(registration.err.startsWith(c.says)) << registration.err.toStdString();
    EXPECT_TRUE(registration.err.endsWith(c.ending)) << registration.err.toStdString();
    expectTheCheckLeftNoTrace(desktop);
    QFile::remove(desktop.path("bin/" + c.program));
  }
}

}  // namespace
