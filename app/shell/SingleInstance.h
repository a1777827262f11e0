#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <chrono>
#include <deque>
#include <functional>
#include <string>

class QLocalServer;
class QLocalSocket;

namespace trevio {

// One running application per user. The first thing a process does is claim the instance: a
// lock on a file in the user's runtime folder, which two starts cannot both take and which the
// kernel lets go of when the process ends, however it ends. A process that finds the claim held
// hands its arguments (the "trevio" addresses the desktop opened it with) to the running one
// over a local socket beside the lock and ends; the running one receives them on its main
// thread. The runtime folder is one no other user can enter.
class SingleInstance : public QObject {
 public:
  // Called once per later start with its arguments, in the order sent; an empty list is a
  // start without arguments.
  using Receiver = std::function<void(const QStringList& arguments)>;

  enum class Claim {
    taken,  // this process is the running instance for as long as this object lives
    heldByAnother,
    unavailable,  // no lock could be made (claimProblem says why)
  };

  enum class HandOver {
    taken,           // the running instance took the arguments
    becameInstance,  // the running one ended meanwhile: this process holds the claim now
    noAnswer,        // nobody took them within the limit
  };

  static constexpr qsizetype kMaxMessageBytes = 65'536;

  // `serverName`: the socket's path; the lock is the file beside it with ".lock" appended.
  explicit SingleInstance(QString serverName = defaultServerName(), QObject* parent = nullptr);
  ~SingleInstance() override;

  // "trevio-instance" in the runtime folder ($XDG_RUNTIME_DIR, else one Qt makes for the user).
  static QString defaultServerName();

  // Tries the claim once, without waiting. Needs no application object.
  Claim claim();
  const std::string& claimProblem() const { return claimProblem_; }

  // For a process whose claim is held by another: hands `arguments` over, and counts them
  // taken only when the running instance answers that it took them. Tries again until `limit`
  // has passed, since the running one may still be starting; and takes the claim itself where
  // the running one ends meanwhile (it was quitting), so that a start never ends with nothing
  // running.
  HandOver handOver(const QStringList& arguments, std::chrono::milliseconds limit);

  // For the instance: opens the socket, in place of one a crashed instance left behind. What
  // later starts send is kept, unanswered, until ready(). False when the socket cannot be made.
  bool listen();

  // Gives `receiver` what arrived so far, in order, then each start as it arrives, and answers
  // each sender once its arguments were given.
  void ready(Receiver receiver);

  // As the instance quits: takes nothing more and closes the socket. A sender not answered yet
  // sees the connection end, and waits for the next instance.
  void stop();

  const QString& serverName() const { return serverName_; }
  QString lockPath() const { return serverName_ + QStringLiteral(".lock"); }

 private:
  struct Arrival {
    QStringList arguments;
    QPointer<QLocalSocket> sender;  // gone where the sender had already disconnected
  };

  void accept();
  void arrived(Arrival arrival);
  void deliver();

  QString serverName_;
  int lock_ = -1;
  bool claimed_ = false;
  std::string claimProblem_;
  Receiver receiver_;
  QLocalServer* server_ = nullptr;  // a child
  std::deque<Arrival> arrivals_;
  bool delivering_ = false;
};

}  // namespace trevio
