#pragma once

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QSslKey>
#include <cstdint>
#include <exception>
#include <variant>

#include "core/runtime/SharedSetting.h"

namespace trevio {

// The local server's identity as it arrives in a PKCS#12 file: private key, leaf certificate
// and the certificates that chain it.
struct TLSIdentity {
  // The file could not be read with the passphrase (its OpenSSL reason code, never 0), or it
  // was read but holds no key with its certificate.
  struct ImportFailed {
    std::int32_t status = 0;
    bool operator==(const ImportFailed&) const = default;
  };
  struct NoIdentity {
    bool operator==(const NoIdentity&) const = default;
  };
  struct Failure : std::exception {
    std::variant<ImportFailed, NoIdentity> value;
    explicit Failure(std::variant<ImportFailed, NoIdentity> v) : value(v) {}
    const char* what() const noexcept override { return "TLS identity import failed"; }
  };

  // Null when the key is of a kind the TLS stack cannot present.
  QSslKey key;
  QSslCertificate leaf;
  // The certificates after the leaf, in the file's order (intermediates, maybe the root).
  QList<QSslCertificate> chain;

  // Throws Failure. Nothing is kept anywhere but in the returned value.
  static TLSIdentity load(const QByteArray& pkcs12, const QByteArray& passphrase);
};

// The passphrase of the identity files: the web service makes its bundles with it, and the
// seed was made with it. A setting, so it can follow the service without a new build; with
// nothing stored it is the passphrase the service uses today.
inline constexpr char kDaemonIdentityPassphraseKey[] = "trevio.daemonIdentityPassphrase";
QByteArray daemonIdentityPassphrase(const SettingsStore* settings);

// This installation's identifier for the web service, kept under "trevio.daemonId": created
// once (a random UUID, upper-case canonical text) and then read back unchanged.
inline constexpr char kDaemonIdKey[] = "trevio.daemonId";
QString loadOrCreateDaemonId(SettingsStore& settings);

}  // namespace trevio
