#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace trevio {

// Where the local server's identity file lives and which identity is current: the file when it
// can be read, else the seed shipped with the application. Main thread only; reads once, at
// construction.
class DaemonCertStore {
 public:
  struct Inputs {
    std::optional<QString> directory;  // default: daemonCertsDirectory()
    std::optional<QByteArray> seed;    // default: the seed resource (when allowed)
    bool allowSeedResource = true;
  };

  static constexpr char kSeedResource[] = ":/daemon_seed.p12";

  explicit DaemonCertStore(Inputs inputs);
  DaemonCertStore() : DaemonCertStore(Inputs{}) {}

  // The application data folder with "daemon-certs" appended.
  static QString daemonCertsDirectory();

  const QString& p12Path() const { return p12Path_; }
  const std::optional<QByteArray>& seed() const { return seed_; }
  // Not checked here: an identity file that does not import is still current.
  const std::optional<QByteArray>& currentPKCS12() const { return current_; }

  // Replaces the identity file in one atomic step, readable by the user alone; false when it
  // could not be written (the file then keeps its previous contents).
  bool write(const QByteArray& pkcs12) const;

 private:
  QString p12Path_;
  std::optional<QByteArray> seed_;
  std::optional<QByteArray> current_;
};

}  // namespace trevio
