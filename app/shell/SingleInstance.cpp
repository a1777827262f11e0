#include "app/shell/SingleInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

namespace trevio {
namespace {

// The running instance's answer once it has taken a start's arguments.
constexpr char kTaken[] = "taken\n";
// Between tries of a start that waits for the running instance.
constexpr qint64 kRetryPauseMs = 25;

// Arguments travel as UTF-8 lines; an address holds no line break. An empty line ends the
// message, so a start without arguments is told apart from a sender that broke off.
QByteArray encode(const QStringList& arguments) {
  QByteArray message;
  for (const QString& argument : arguments) {
    if (argument.isEmpty() || argument.contains(QLatin1Char('\n'))) continue;
    message += argument.toUtf8() + '\n';
  }
  return message + '\n';
}

bool isWhole(const QByteArray& message) {
  return message.endsWith("\n\n") || message == "\n";
}

// The whole lines of `message`: a sender that broke off mid-line sent nothing usable after them.
QStringList decode(const QByteArray& message) {
  QStringList arguments;
  const qsizetype end = message.lastIndexOf('\n');
  if (end <= 0) return arguments;
  for (const QByteArray& line : message.left(end).split('\n')) {
    if (!line.isEmpty()) arguments << QString::fromUtf8(line);
  }
  return arguments;
}

// What a blocking Qt wait takes for the time left: never 0 or -1, which would not wait at all
// or wait for ever.
int waitMs(const QDeadlineTimer& deadline) {
  return static_cast<int>(std::clamp<qint64>(deadline.remainingTime(), 1, 60'000));
}

std::string errnoText() {
  return std::strerror(errno);
}

}  // namespace

SingleInstance::SingleInstance(QString serverName, QObject* parent)
    : QObject(parent), serverName_(std::move(serverName)) {}

// The claim ends with this object; in the application, with the process.
SingleInstance::~SingleInstance() {
  stop();
  if (lock_ >= 0) ::close(lock_);
}

QString SingleInstance::defaultServerName() {
  const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  return QDir(runtime).filePath(QStringLiteral("trevio-instance"));
}

// The lock file is never removed: a process still holding the lock of a removed file would no
// longer keep out one that makes the file anew.
SingleInstance::Claim SingleInstance::claim() {
  if (claimed_) return Claim::taken;
  const QString path = lockPath();
  if (!QDir::isAbsolutePath(path)) {  // no runtime folder: not one of the working folder's
    claimProblem_ = "no runtime folder to hold " + path.toStdString();
    return Claim::unavailable;
  }
  if (lock_ < 0) {
    lock_ = ::open(QFile::encodeName(path).constData(),
                   O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (lock_ < 0) {
      claimProblem_ = "cannot open " + path.toStdString() + ": " + errnoText();
      return Claim::unavailable;
    }
    struct stat info {};
    if (::fstat(lock_, &info) != 0 || !S_ISREG(info.st_mode)) {
      claimProblem_ = path.toStdString() + " is not a regular file";
      ::close(lock_);
      lock_ = -1;
      return Claim::unavailable;
    }
  }
  if (::flock(lock_, LOCK_EX | LOCK_NB) == 0) {
    claimed_ = true;
    return Claim::taken;
  }
  if (errno == EWOULDBLOCK) return Claim::heldByAnother;
  claimProblem_ = "cannot lock " + path.toStdString() + ": " + errnoText();
  return Claim::unavailable;
}

SingleInstance::HandOver SingleInstance::handOver(const QStringList& arguments,
                                                  std::chrono::milliseconds limit) {
  const QByteArray message = encode(arguments);
  const QDeadlineTimer deadline(limit);
  for (;;) {
    if (lock_ >= 0 && claim() == Claim::taken) return HandOver::becameInstance;
    if (deadline.hasExpired()) return HandOver::noAnswer;

    QLocalSocket socket;
    socket.connectToServer(serverName_);
    if (socket.waitForConnected(waitMs(deadline))) {
      socket.write(message);
      // The running one answers once it is ready, which may take as long as its start.
      QByteArray answer;
      while (!answer.contains('\n') && socket.waitForReadyRead(waitMs(deadline))) {
        answer += socket.readAll();
      }
      answer += socket.readAll();
      if (answer.startsWith(kTaken)) return HandOver::taken;
      // No answer: the instance is quitting, broke off, or time is up.
    }
    QThread::msleep(
        static_cast<unsigned long>(std::clamp<qint64>(deadline.remainingTime(), 0, kRetryPauseMs)));
  }
}

bool SingleInstance::listen() {
  // Only the claim's holder: a socket here now was left by an instance that has ended.
  if (!claimed_ || server_) return false;
  QLocalServer::removeServer(serverName_);
  server_ = new QLocalServer(this);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  connect(server_, &QLocalServer::newConnection, this, &SingleInstance::accept);
  if (server_->listen(serverName_)) return true;
  delete server_;
  server_ = nullptr;
  return false;
}

void SingleInstance::ready(Receiver receiver) {
  receiver_ = std::move(receiver);
  for (const Arrival& arrival : arrivals_) {
    if (!arrival.sender) continue;
    arrival.sender->write(kTaken);
    arrival.sender->flush();
  }
  deliver();
}

void SingleInstance::stop() {
  receiver_ = {};
  arrivals_.clear();
  // Closing removes the socket file; the connections, its children, end with it.
  delete server_;
  server_ = nullptr;
}

void SingleInstance::accept() {
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    struct Reading {
      QByteArray message;
      bool over = false;  // taken, refused, or broken off
    };
    auto reading = std::make_shared<Reading>();
    connect(socket, &QLocalSocket::readyRead, this, [this, socket, reading] {
      const QByteArray bytes = socket->readAll();
      if (reading->over) return;
      reading->message += bytes;
      if (reading->message.size() > kMaxMessageBytes) {
        reading->over = true;
        socket->abort();
      } else if (isWhole(reading->message)) {
        reading->over = true;
        arrived({decode(reading->message), socket});
      }
    });
    // A sender of an earlier version only disconnects, and one that broke off sent what it
    // could: either way, the whole lines that came.
    connect(socket, &QLocalSocket::disconnected, this, [this, socket, reading] {
      socket->deleteLater();
      if (reading->over) return;
      reading->over = true;
      if (socket->isOpen()) reading->message += socket->readAll();
      if (reading->message.size() > kMaxMessageBytes) return;
      QStringList arguments = decode(reading->message);
      if (isWhole(reading->message) || !arguments.isEmpty()) {
        arrived({std::move(arguments), nullptr});
      }
    });
  }
}

void SingleInstance::arrived(Arrival arrival) {
  // Answered as soon as the instance is ready, before what the arguments start: a receiver may
  // wait on the user (a dialog), and the sender on the answer.
  if (receiver_ && arrival.sender) {
    arrival.sender->write(kTaken);
    arrival.sender->flush();
  }
  arrivals_.push_back(std::move(arrival));
  deliver();
}

// One at a time and in order, also where a receiver's own event loop brings the next start.
void SingleInstance::deliver() {
  if (delivering_) return;
  delivering_ = true;
  while (receiver_ && !arrivals_.empty()) {
    const QStringList arguments = std::move(arrivals_.front().arguments);
    arrivals_.pop_front();
    const Receiver receiver = receiver_;  // a stop() inside must not end the call under way
    receiver(arguments);
  }
  delivering_ = false;
}

}  // namespace trevio
