#include "app/shell/SingleInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace trevio {
namespace {

// The running instance's answer once it has taken a start's arguments.
constexpr char kTaken[] = "taken\n";
// Opens the message of a start that waits for that answer and ends without it at its limit. No
// argument can hold a NUL, so it is never an address.
const QByteArray kWaits = QByteArrayLiteral("\0waits\n");
// Between tries of a start that waits for the running instance.
constexpr qint64 kRetryPauseMs = 25;
// Connections the system completes before they are accepted.
constexpr int kListenBacklog = 64;

bool waits(const QByteArray& message) {
  return message.startsWith('\0');
}

QByteArray body(const QByteArray& message) {
  return waits(message) ? message.mid(kWaits.size()) : message;
}

// Arguments travel as UTF-8 lines; an address holds no line break. An empty line ends the
// message, so a start without arguments is told apart from a sender that broke off.
QByteArray encode(const QStringList& arguments) {
  QByteArray message = kWaits;
  for (const QString& argument : arguments) {
    if (argument.isEmpty() || argument.contains(QLatin1Char('\n'))) continue;
    message += argument.toUtf8() + '\n';
  }
  return message + '\n';
}

bool isWhole(const QByteArray& message) {
  if (waits(message) && !message.startsWith(kWaits)) return false;
  const QByteArray lines = body(message);
  return lines.endsWith("\n\n") || lines == "\n";
}

// The whole lines of `message`: a sender that broke off mid-line sent nothing usable after them.
QStringList decode(const QByteArray& message) {
  const QByteArray lines = body(message);
  QStringList arguments;
  const qsizetype end = lines.lastIndexOf('\n');
  if (end <= 0) return arguments;
  for (const QByteArray& line : lines.left(end).split('\n')) {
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

bool addressOf(const QByteArray& path, sockaddr_un& address) {
  address = {};
  address.sun_family = AF_UNIX;
  if (path.isEmpty() || std::size_t(path.size()) >= sizeof(address.sun_path)) return false;
  std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
  return true;
}

// Whether a process listens on the socket at `path`, full queue or not. Only a name nobody
// listens on is free to be made anew.
bool listenedOn(const sockaddr_un& address) {
  const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (probe < 0) return true;  // cannot tell: not taken over
  const int connected =
      ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
  const bool listened = connected == 0 || (errno != ECONNREFUSED && errno != ENOENT);
  ::close(probe);
  return listened;
}

// A connection refused, or no socket at all: nobody is listening.
bool nobodyListens(QLocalSocket::LocalSocketError error) {
  return error == QLocalSocket::ServerNotFoundError ||
         error == QLocalSocket::ConnectionRefusedError;
}

// What the kernel holds for `socket` beyond what its loop has read: 1 where bytes wait, 0 where
// the other end has closed, -1 with errno EAGAIN where nothing has come yet.
ssize_t peek(const QLocalSocket* socket) {
  char byte = 0;
  return ::recv(static_cast<int>(socket->socketDescriptor()), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
}

// Whether the start that sent its message over `sender` is still waiting for the answer. What
// the kernel holds is asked, since an end behind the message may not have been read yet: the
// instance was stopped, or its loop busy, while the start's limit ran out.
bool stillWaits(const QLocalSocket* sender) {
  if (!sender || sender->state() != QLocalSocket::ConnectedState) return false;
  const ssize_t peeked = peek(sender);
  return peeked > 0 || (peeked < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
}

// Whether `socket` holds bytes the loop has not read yet: a start whose message waits behind a
// busy loop has not been silent. An end is not something said.
bool unread(const QLocalSocket* socket) {
  return socket->bytesAvailable() > 0 || peek(socket) > 0;
}

}  // namespace

struct SingleInstance::Connection {
  QLocalSocket* socket;  // a child of the instance object
  QByteArray message;
  bool whole = false;  // its arguments arrived: it waits for the answer, not for more
};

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
    unguarded_ = true;
    return Claim::unavailable;
  }
  if (lock_ < 0) {
    lock_ = ::open(QFile::encodeName(path).constData(),
                   O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (lock_ < 0) {
      claimProblem_ = "cannot open " + path.toStdString() + ": " + errnoText();
      unguarded_ = true;
      return Claim::unavailable;
    }
    struct stat info {};
    if (::fstat(lock_, &info) != 0 || !S_ISREG(info.st_mode)) {
      claimProblem_ = path.toStdString() + " is not a regular file";
      ::close(lock_);
      lock_ = -1;
      unguarded_ = true;
      return Claim::unavailable;
    }
  }
  if (::flock(lock_, LOCK_EX | LOCK_NB) == 0) {
    claimed_ = true;
    return Claim::taken;
  }
  if (errno == EWOULDBLOCK) return Claim::heldByAnother;
  claimProblem_ = "cannot lock " + path.toStdString() + ": " + errnoText();
  unguarded_ = true;
  return Claim::unavailable;
}

SingleInstance::HandOver SingleInstance::handOver(const QStringList& arguments,
                                                  std::chrono::milliseconds limit) {
  const QByteArray message = encode(arguments);
  const QDeadlineTimer deadline(limit);
  for (;;) {
    if (lock_ >= 0) claim();
    const bool mayRun = claimed_ || unguarded_;
    // Without a runtime folder the name would be looked up in the shared temporary folder.
    if (!QDir::isAbsolutePath(serverName_))
      return mayRun ? HandOver::becameInstance : HandOver::noAnswer;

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
    } else if (mayRun && nobodyListens(socket.error())) {
      return HandOver::becameInstance;
    }
    if (deadline.hasExpired()) return HandOver::noAnswer;
    QThread::msleep(
        static_cast<unsigned long>(std::clamp<qint64>(deadline.remainingTime(), 0, kRetryPauseMs)));
  }
}

bool SingleInstance::listen() {
  if ((!claimed_ && !unguarded_) || listener_ >= 0) return false;
  const QByteArray path = QFile::encodeName(serverName_);
  sockaddr_un address{};
  if (!QDir::isAbsolutePath(serverName_) || !addressOf(path, address)) return false;
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listener < 0) return false;
  const auto bound = [&] {
    return ::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
  };
  // A socket at the name that nobody listens on was left by an instance that has ended; any
  // other file there is not ours to remove, and a socket that is listened on belongs to a
  // running instance.
  struct stat info {};
  const bool made = bound() || (errno == EADDRINUSE && ::lstat(path.constData(), &info) == 0 &&
                                S_ISSOCK(info.st_mode) && !listenedOn(address) &&
                                ::unlink(path.constData()) == 0 && bound());
  // Connections come only once it listens, so the file is the user's alone before any does.
  if (!made || ::chmod(path.constData(), 0600) != 0 || ::lstat(path.constData(), &info) != 0 ||
      ::listen(listener, kListenBacklog) != 0) {
    ::close(listener);
    return false;
  }
  listener_ = listener;
  socketDevice_ = info.st_dev;
  socketInode_ = info.st_ino;
  incoming_ = new QSocketNotifier(listener_, QSocketNotifier::Read, this);
  connect(incoming_, &QSocketNotifier::activated, this, &SingleInstance::acceptWaiting);
  return true;
}

void SingleInstance::ready(Receiver receiver, PrintLine log) {
  receiver_ = std::move(receiver);
  log_ = std::move(log);
  while (!arrivals_.empty()) {
    Arrival arrival = std::move(arrivals_.front());
    arrivals_.pop_front();
    if (take(arrival)) taken_.push_back(std::move(arrival.arguments));
  }
  deliver();
}

void SingleInstance::stop() {
  receiver_ = {};
  log_ = {};
  arrivals_.clear();
  taken_.clear();
  closeListener();
  for (const auto& connection : std::exchange(connections_, {})) {
    QObject::disconnect(connection->socket, nullptr, this, nullptr);
    connection->socket->abort();
    connection->socket->deleteLater();
  }
}

// Removes the socket file only where it is still the one this process made: after a lock file
// was removed, an instance started since may have made its own.
void SingleInstance::closeListener() {
  if (listener_ < 0) return;
  delete incoming_;
  incoming_ = nullptr;
  const QByteArray path = QFile::encodeName(serverName_);
  struct stat info {};
  if (::lstat(path.constData(), &info) == 0 && info.st_dev == socketDevice_ &&
      info.st_ino == socketInode_) {
    ::unlink(path.constData());
  }
  ::close(listener_);
  listener_ = -1;
}

void SingleInstance::acceptWaiting() {
  while (listener_ >= 0) {
    const int descriptor = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (descriptor < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      if (errno == EINTR || errno == ECONNABORTED) continue;
      // Out of descriptors or memory: the connection stays queued, and the next try may fit.
      return pauseAccepting();
    }
    auto* socket = new QLocalSocket(this);
    if (!makeRoom() || !socket->setSocketDescriptor(descriptor)) {
      delete socket;
      ::close(descriptor);
      continue;
    }
    auto connection = std::make_shared<Connection>(Connection{socket, {}, false});
    connections_.push_back(connection);
    const std::weak_ptr<Connection> weak = connection;
    connect(socket, &QLocalSocket::readyRead, this, [this, weak] {
      if (const auto c = weak.lock()) read(c);
    });
    // A sender of an earlier version only disconnects, and one that broke off sent what it
    // could.
    connect(socket, &QLocalSocket::disconnected, this, [this, weak] {
      if (const auto c = weak.lock()) ended(c);
    });
    QTimer::singleShot(kSilenceLimit, socket, [this, weak] {
      const auto c = weak.lock();
      if (!c || c->whole) return;
      read(c);  // what a busy loop had not read yet
      if (c->whole) return;
      QObject::disconnect(c->socket, nullptr, this, nullptr);
      c->socket->abort();
      release(c);
    });
  }
}

void SingleInstance::pauseAccepting() {
  incoming_->setEnabled(false);
  QTimer::singleShot(kAcceptPause, this, [this] {
    if (!incoming_) return;
    incoming_->setEnabled(true);
    acceptWaiting();
  });
}

// Room for one more connection: the one silent longest is closed at the cap. Where every held
// connection has said something (its arguments, or bytes not read yet), the newcomer is turned
// away and tries again.
bool SingleInstance::makeRoom() {
  if (connections_.size() < kMaxConnections) return true;
  const auto silent = std::find_if(connections_.begin(), connections_.end(), [](const auto& c) {
    return !c->whole && c->message.isEmpty() && !unread(c->socket);
  });
  if (silent == connections_.end()) return false;
  const auto oldest = *silent;
  QObject::disconnect(oldest->socket, nullptr, this, nullptr);
  oldest->socket->abort();
  release(oldest);
  return true;
}

void SingleInstance::read(const std::shared_ptr<Connection>& c) {
  const QByteArray bytes = c->socket->readAll();
  if (c->whole) return;  // a start says nothing more while it waits for the answer
  c->message += bytes;
  if (c->message.size() > kMaxMessageBytes) {
    QObject::disconnect(c->socket, nullptr, this, nullptr);
    c->socket->abort();
    release(c);
  } else if (isWhole(c->message)) {
    c->whole = true;
    arrived({decode(c->message), waits(c->message), c->socket});
  }
}

void SingleInstance::ended(const std::shared_ptr<Connection>& c) {
  if (!c->whole) {
    if (c->socket->isOpen()) c->message += c->socket->readAll();
    // What a sender that does not wait sent: the whole lines. One that waits and broke off was
    // ended before it had an answer, and took its arguments with it.
    const QStringList arguments = decode(c->message);
    if (!waits(c->message) && c->message.size() <= kMaxMessageBytes &&
        (isWhole(c->message) || !arguments.isEmpty())) {
      c->whole = true;
      arrived({arguments, false, nullptr});
    }
  }
  release(c);
}

void SingleInstance::release(const std::shared_ptr<Connection>& c) {
  const auto found = std::find(connections_.begin(), connections_.end(), c);
  if (found == connections_.end()) return;
  connections_.erase(found);
  c->socket->deleteLater();
}

void SingleInstance::arrived(Arrival arrival) {
  if (!receiver_) {
    arrivals_.push_back(std::move(arrival));
    return;
  }
  if (take(arrival)) taken_.push_back(std::move(arrival.arguments));
  deliver();
}

// Answered as soon as the instance is ready, before what the arguments start: a receiver may
// wait on the user (a dialog), and the sender on the answer. A start that has stopped waiting
// told its user to start TREVIO again, so what it sent is left to that.
bool SingleInstance::take(Arrival& arrival) {
  QLocalSocket* sender = arrival.sender;
  if (arrival.waits && !stillWaits(sender)) {
    if (sender) sender->abort();
    if (log_) {
      log_("A later start stopped waiting for an answer before its " +
           std::to_string(arrival.arguments.size()) + " argument(s) could be taken: not acted on");
    }
    return false;
  }
  if (sender) {
    sender->write(kTaken);
    sender->disconnectFromServer();  // once the answer is written
  }
  return true;
}

// One at a time and in order, also where a receiver's own event loop brings the next start.
void SingleInstance::deliver() {
  if (delivering_) return;
  delivering_ = true;
  while (receiver_ && !taken_.empty()) {
    const QStringList arguments = std::move(taken_.front());
    taken_.pop_front();
    const Receiver receiver = receiver_;  // a stop() inside must not end the call under way
    receiver(arguments);
  }
  delivering_ = false;
}

}  // namespace trevio
