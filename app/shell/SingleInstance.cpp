#include "app/shell/SingleInstance.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <memory>
#include <utility>

namespace trevio {
namespace {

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

}  // namespace

SingleInstance::SingleInstance(QString serverName, QObject* parent)
    : QObject(parent), serverName_(std::move(serverName)) {}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::defaultServerName() {
  const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  return QDir(runtime).filePath(QStringLiteral("trevio-instance"));
}

bool SingleInstance::forward(const QStringList& arguments,
                             std::chrono::milliseconds timeout) const {
  QLocalSocket socket;
  socket.connectToServer(serverName_);
  if (!socket.waitForConnected(static_cast<int>(timeout.count()))) return false;
  socket.write(encode(arguments));
  if (!socket.waitForBytesWritten(static_cast<int>(timeout.count())) && socket.bytesToWrite() > 0) {
    return false;
  }
  socket.disconnectFromServer();
  if (socket.state() != QLocalSocket::UnconnectedState) {
    socket.waitForDisconnected(static_cast<int>(timeout.count()));
  }
  return true;
}

bool SingleInstance::listen(Receiver receiver) {
  receiver_ = std::move(receiver);
  // Only called once forward() found nobody: a socket file still there is a crashed instance's.
  QLocalServer::removeServer(serverName_);
  server_ = new QLocalServer(this);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  connect(server_, &QLocalServer::newConnection, this, &SingleInstance::accept);
  return server_->listen(serverName_);
}

void SingleInstance::accept() {
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    auto buffer = std::make_shared<QByteArray>();
    connect(socket, &QLocalSocket::readyRead, socket, [socket, buffer] {
      *buffer += socket->readAll();
      if (buffer->size() > kMaxMessageBytes) socket->abort();
    });
    connect(socket, &QLocalSocket::disconnected, this, [this, socket, buffer] {
      if (socket->isOpen()) *buffer += socket->readAll();
      socket->deleteLater();
      if (buffer->size() > kMaxMessageBytes || !receiver_) return;
      // Only whole lines: a sender that broke off mid-line sent nothing usable after them.
      const bool complete = buffer->endsWith("\n\n") || *buffer == "\n";
      const qsizetype end = buffer->lastIndexOf('\n');
      QStringList arguments;
      if (end > 0) {
        for (const QByteArray& line : buffer->left(end).split('\n')) {
          if (!line.isEmpty()) arguments << QString::fromUtf8(line);
        }
      }
      if (complete || !arguments.isEmpty()) receiver_(arguments);
    });
  }
}

}  // namespace trevio
