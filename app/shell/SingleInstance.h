#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>

class QLocalServer;

namespace trevio {

// One running application per user. A process started while another runs hands its
// arguments (the "trevio" addresses the desktop opened it with) to the running one over a
// local socket and ends; the running one receives them on its main thread. The socket lives
// in the user's runtime folder, which no other user can enter.
class SingleInstance : public QObject {
 public:
  // Called once per later start with its arguments, in the order sent; an empty list is a
  // start without arguments.
  using Receiver = std::function<void(const QStringList& arguments)>;

  static constexpr qsizetype kMaxMessageBytes = 65'536;

  explicit SingleInstance(QString serverName = defaultServerName(), QObject* parent = nullptr);
  ~SingleInstance() override;

  // "trevio-instance" in the runtime folder ($XDG_RUNTIME_DIR, else one Qt makes for the user).
  static QString defaultServerName();

  // Hands `arguments` to the running instance; false when none answers within `timeout`.
  bool forward(const QStringList& arguments,
               std::chrono::milliseconds timeout = std::chrono::milliseconds(1000)) const;

  // Becomes the running instance: takes over a socket a crashed instance left behind and
  // accepts later processes' arguments. False when the socket cannot be made.
  bool listen(Receiver receiver);

  const QString& serverName() const { return serverName_; }

 private:
  void accept();

  QString serverName_;
  Receiver receiver_;
  QLocalServer* server_ = nullptr;  // a child
};

}  // namespace trevio
