// The shipped executable started over a browser profile whose cookie files are not as the
// engine leaves them: it listens and answers as soon as ever, and quits at once when told to.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QNetworkCookie>
#include <QProcessEnvironment>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QUrl>
#include <csignal>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

#include "tests/app/shell/RunningApp.h"
#include "tests/support/app/StoredCookies.h"
#include "tests/support/app/TestAgain.h"

namespace trevio {
namespace {

using testing::isolatedUser;
using testing::RunningApp;

constexpr char kListening[] = "[trevio] Local TLS server listening on 53428";
constexpr quint16 kPort = 53428;

// A start takes about a second, several under the sanitizers on a loaded machine; the faults
// this guards against took minutes, or forever.
#if __has_feature(address_sanitizer)
constexpr int kStartLimitMs = 60'000;
#else
constexpr int kStartLimitMs = 20'000;
#endif

// A socket connected to the local server of the process `pid`, made in that process's network
// (its own, where RunningApp could give it one); -1 when nothing answers.
int connectToServerOf(qint64 pid) {
  int connected = -1;
  std::thread([&] {
    const std::string network = "/proc/" + std::to_string(pid) + "/ns/net";
    const int own = ::open(network.c_str(), O_RDONLY | O_CLOEXEC);
    if (own >= 0) {
      ::setns(own, CLONE_NEWNET);  // failing that, the network it shares with this process
      ::close(own);
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(kPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 &&
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
      connected = fd;
    } else if (fd >= 0) {
      ::close(fd);
    }
  }).join();
  return connected;
}

// The status line the local server of `app` answers a ring with, over TLS.
std::string ringAnswer(RunningApp& app) {
  const int fd = connectToServerOf(app.process().processId());
  if (fd < 0) return "no connection";
  QSslSocket socket;
  socket.setPeerVerifyMode(QSslSocket::VerifyNone);
  if (!socket.setSocketDescriptor(fd)) {
    ::close(fd);
    return "no socket";
  }
  socket.startClientEncryption();
  if (!socket.waitForEncrypted(10'000)) return "no TLS: " + socket.errorString().toStdString();
  socket.write("GET /ring HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  QByteArray answer;
  while (!answer.contains("\r\n") && socket.waitForReadyRead(10'000)) answer += socket.readAll();
  return answer.left(answer.indexOf("\r\n")).toStdString();
}

// The engine's cookie database of a user who signed in: the part a process of its own plays,
// as the engine's locks belong to the process.
constexpr char kSignedInPart[] = "signed in";

void signIn() {
  QNetworkCookie session("_trevio_session", "s3cr3t");
  session.setDomain(QStringLiteral("trevio.kestan.co"));
  session.setPath(QStringLiteral("/"));
  session.setExpirationDate(QDateTime::currentDateTimeUtc().addDays(1));
  testing::storeThroughTheEngine(qEnvironmentVariable("TREVIO_TEST_PROFILE"),
                                 {{session, QUrl(QStringLiteral("https://trevio.kestan.co/"))}});
}

// Each start is over the profile of a user who signed in, with what the case leaves beside or
// in its database; it listens and answers in its usual time, quits on SIGTERM at once, and
// leaves the database no larger. A FIFO that finds no free name to be set aside under is removed,
// and what holds those names stays as it was.
TEST(StoredCookiesStartTest, AStartOverCookieFilesNoEngineLeavesListensAnswersAndQuitsAtOnce) {
  if (testing::testPart() == kSignedInPart) return signIn();
  QTemporaryDir made;
  {
    QProcessEnvironment profile;
    profile.insert(QStringLiteral("TREVIO_TEST_PROFILE"), made.path());
    ASSERT_TRUE(testing::runTestAgain(QString::fromLatin1(kSignedInPart), profile));
  }
  const QString signedIn = made.filePath(QStringLiteral("Cookies"));

  const auto fifo = [](const QString& db) {
    return ::mkfifo(QFile::encodeName(db + QStringLiteral("-journal")).constData(), 0600) == 0;
  };
  const struct {
    const char* what;
    std::function<bool(const QString& database)> make;
    bool everyNameTaken;  // for the journal
  } cases[] = {
      {"a FIFO as the journal", fifo, false},
      {"a log far beyond the bound",
       [](const QString& db) {
         return testing::writeLeavingLog(
             db, "CREATE TABLE ballast(b); INSERT INTO ballast VALUES (zeroblob(40 << 20))");
       },
       false},
      {"100,000 cookies for the service's host",
       [](const QString& db) { return testing::addCookies(db, "_trevio_session", 100'000); },
       false},
      {"a FIFO as the journal, every name to set it aside taken", fifo, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    QTemporaryDir root;
    const QProcessEnvironment user = isolatedUser(root);
    const QString folder =
        user.value(QStringLiteral("XDG_DATA_HOME")) + QStringLiteral("/trevio-macos/WebData");
    const QString database = folder + QStringLiteral("/Cookies");
    ASSERT_TRUE(QDir().mkpath(folder) && QFile::copy(signedIn, database));
    ASSERT_TRUE(c.make(database));
    const qint64 size = QFileInfo(database).size();
    const QString journal = database + QStringLiteral("-journal");
    std::optional<testing::EveryRefusedNameTaken> taken;
    if (c.everyNameTaken) {
      taken.emplace(journal);
      ASSERT_TRUE(taken->made());
    }

    QElapsedTimer timer;
    timer.start();
    RunningApp app(user, {});
    if (!app.waitForOutput(QString::fromLatin1(kListening), kStartLimitMs)) {
      ADD_FAILURE() << "not listening after " << timer.elapsed() << " ms\n"
                    << app.output().toStdString() << app.errors().toStdString();
      continue;
    }
    EXPECT_EQ(ringAnswer(app), "HTTP/1.1 204 No Content");
    std::cerr << c.what << ": listening and answering " << timer.elapsed()
              << " ms after the start\n";

    ASSERT_EQ(::kill(pid_t(app.process().processId()), SIGTERM), 0);
    // At once as a rule; a quit that hung on the files did not end at all.
    EXPECT_TRUE(app.finish(30'000)) << "still running 30 s after SIGTERM";
    EXPECT_EQ(app.process().exitStatus(), QProcess::NormalExit) << app.errors().toStdString();
    EXPECT_EQ(app.process().exitCode(), 0) << app.errors().toStdString();
    EXPECT_LE(QFileInfo(database).size(), size);
    if (!taken) continue;
    EXPECT_TRUE(taken->unchanged());
    EXPECT_FALSE(testing::whatIsAt(journal).starts_with("FIFO")) << testing::whatIsAt(journal);
  }
}

}  // namespace
}  // namespace trevio
