/*
 * Locates the local server's identity file, makes its folder owner-only, and picks the current
 * identity at construction: the file's bytes if it reads, otherwise the seed, given or loaded from
 * the bundled resource. write replaces the file through a save-and-rename.
 */
#include "app/daemon/DaemonCertStore.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

#include "app/platform/ApplicationFolders.h"

// The resource lives in a static library: naming its initialiser keeps it linked in.
static void initSeedResource() {
  Q_INIT_RESOURCE(daemon_seed);
}

namespace trevio {
namespace {

std::optional<QByteArray> readAll(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  QByteArray bytes = file.readAll();
  if (file.error() != QFileDevice::NoError) return std::nullopt;
  return bytes;
}

}  // namespace

DaemonCertStore::DaemonCertStore(Inputs inputs) {
  const QString directory = inputs.directory.value_or(daemonCertsDirectory());
  // The key inside is only as safe as the folder around it.
  if (QDir().mkpath(directory)) {
    // Owner read, write and search only; permissions are set only when the folder exists or was
    // made.
    QFile::setPermissions(directory,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  }
  p12Path_ = QDir(directory).filePath("identity.p12");
  if (inputs.seed) {
    seed_ = std::move(inputs.seed);
  } else if (inputs.allowSeedResource) {
    initSeedResource();
    // A resource that is absent or cannot be read leaves the seed empty.
    seed_ = readAll(kSeedResource);
  }
  current_ = readAll(p12Path_);
  // With neither a readable file nor a seed, no identity is current.
  if (!current_) current_ = seed_;
}

QString DaemonCertStore::daemonCertsDirectory() {
  return QDir(applicationSupportFolder()).filePath("daemon-certs");
}

bool DaemonCertStore::write(const QByteArray& pkcs12) const {
  QSaveFile file(p12Path_);
  if (!file.open(QIODevice::WriteOnly)) return false;
  // Set on the file being written, so the renamed file is owner-only from its first moment.
  file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  if (file.write(pkcs12) != pkcs12.size()) {
    // Without this the commit could not happen, and the old file stays in place rather than a
    // partial one.
    file.cancelWriting();
    return false;
  }
  return file.commit();
}

}  // namespace trevio
