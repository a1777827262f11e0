#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/platform/StandardOutput.h"

class QLocalSocket;
class QSocketNotifier;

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
    taken,           // a running instance took the arguments
    becameInstance,  // none runs (any more): this process is to be the instance
    noAnswer,        // one runs but took nothing within the limit
  };

  static constexpr qsizetype kMaxMessageBytes = 65'536;
  // Any process of the user can connect: one that sends nothing whole is closed after this, and
  // of more than kMaxConnections the one silent longest makes room, so that no number of them
  // shuts later starts out.
  static constexpr std::chrono::milliseconds kSilenceLimit{5'000};
  static constexpr std::size_t kMaxConnections = 32;
  // After the system refused to hand over a connection (out of descriptors, say).
  static constexpr std::chrono::milliseconds kAcceptPause{1'000};

  // `serverName`: the socket's path; the lock is the file beside it with ".lock" appended.
  explicit SingleInstance(QString serverName = defaultServerName(), QObject* parent = nullptr);
  ~SingleInstance() override;

  // "trevio-instance" in the runtime folder ($XDG_RUNTIME_DIR, else one Qt makes for the user).
  static QString defaultServerName();

  // Tries the claim once, without waiting. Needs no application object.
  Claim claim();
  const std::string& claimProblem() const { return claimProblem_; }

  // Hands `arguments` to a running instance, and counts them taken only when it answers that it
  // took them. Tries again until `limit` has passed, since the running one may still be
  // starting; where nothing listens and this process holds the claim (the running one ended
  // meanwhile, or its lock file was removed), or no claim can be made at all, this process is
  // to be the instance. A start whose claim is held waits for the holder to listen.
  HandOver handOver(const QStringList& arguments, std::chrono::milliseconds limit);

  // For the instance (the claim's holder, or a process that could make no lock): opens the
  // socket, in place of one an ended instance left behind, never of one that is listened on.
  // What later starts send is kept, unanswered, until ready(). False when the socket cannot be
  // made.
  bool listen();

  // Gives `receiver` what arrived so far, in order, then each start as it arrives, and answers
  // each sender as its arguments are taken. A start that stopped waiting before it was answered
  // has been told to try again: what it sent is not given, and `log` says so.
  void ready(Receiver receiver, PrintLine log);

  // As the instance quits: takes nothing more and closes the socket. A sender not answered yet
  // sees the connection end, and waits for the next instance.
  void stop();

  // How many starts' arguments wait for ready(), for tests.
  std::size_t keptUntilReady() const { return arrivals_.size(); }

  const QString& serverName() const { return serverName_; }
  QString lockPath() const { return serverName_ + QStringLiteral(".lock"); }

 private:
  struct Connection;
  struct Arrival {
    QStringList arguments;
    // A start of this version waits for the answer and ends without one at its limit; one of an
    // earlier version sends and goes.
    bool waits = false;
    QPointer<QLocalSocket> sender;  // gone where the sender had already disconnected
  };

  void acceptWaiting();
  void pauseAccepting();
  void read(const std::shared_ptr<Connection>& connection);
  void ended(const std::shared_ptr<Connection>& connection);
  void release(const std::shared_ptr<Connection>& connection);
  bool makeRoom();
  void arrived(Arrival arrival);
  bool take(Arrival& arrival);
  void deliver();
  void closeListener();

  QString serverName_;
  int lock_ = -1;
  bool claimed_ = false;
  bool unguarded_ = false;  // no lock could be made: the socket alone keeps later starts out
  std::string claimProblem_;

  int listener_ = -1;
  QSocketNotifier* incoming_ = nullptr;  // a child
  // What the socket file was when this process made it, so that only that one is removed.
  unsigned long long socketDevice_ = 0;
  unsigned long long socketInode_ = 0;
  std::vector<std::shared_ptr<Connection>> connections_;

  Receiver receiver_;
  PrintLine log_;
  std::deque<Arrival> arrivals_;   // not yet answered: the instance is still starting
  std::deque<QStringList> taken_;  // answered, to be given
  bool delivering_ = false;
};

}  // namespace trevio
