#pragma once

#include <QByteArray>
#include <QSslCertificate>
#include <memory>

namespace trevio::testing {

// Certificates made at test time with OpenSSL, each with its own EC P-256 key: a root, an
// intermediate signed by it and a leaf for "localhost", 127.0.0.1 and ::1 signed by the
// intermediate. A client that trusts only the root verifies the leaf only when the server
// sends the intermediate with it.
class TestPKI {
 public:
  enum class Chain { leafOnly, withIntermediate, withIntermediateAndRoot };

  TestPKI();
  ~TestPKI();
  TestPKI(const TestPKI&) = delete;
  TestPKI& operator=(const TestPKI&) = delete;

  // The leaf's key and certificate with the chosen chain, as a PKCS#12 file.
  QByteArray pkcs12(const QByteArray& passphrase, Chain chain = Chain::withIntermediate) const;
  // A PKCS#12 file holding the certificates alone, no key.
  QByteArray certificatesOnly(const QByteArray& passphrase) const;

  QSslCertificate root() const;
  QSslCertificate intermediate() const;
  QSslCertificate leaf() const;

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

// A self-signed Ed25519 identity: a valid file whose key the TLS stack cannot present.
QByteArray ed25519Identity(const QByteArray& passphrase);

}  // namespace trevio::testing
