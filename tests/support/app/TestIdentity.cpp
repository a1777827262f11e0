/*
 * Creates throwaway certificates with OpenSSL and exports them as PKCS#12 bundles or as
 * QSslCertificate values. TestPKI's constructor issues a chain: a self-signed root CA, an
 * intermediate signed by it, and a localhost server leaf signed by the intermediate. TestPKI keeps
 * their keys and certificates in Parts until its destructor frees them. pkcs12 and
 * certificatesOnly pack chosen pieces through write, while ed25519Identity builds a separate
 * self-signed certificate on its own Ed25519 key. Any failure that check sees becomes a
 * std::runtime_error.
 */
#include "tests/support/app/TestIdentity.h"

#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace trevio::testing {
namespace {

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test identity: ") + what);
}

// Raw OpenSSL pointers. issue() never frees them; TestPKI's destructor does.
struct Issued {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
};

void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The context names the issuing and the issued certificate, which value strings such as "hash"
  // are worked out against.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  check(ext != nullptr, "extension");
  // X509_add_ext stores a copy of the extension, so the local one is freed.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A certificate for `name`, signed by `issuer` (itself when none).
Issued issue(const char* name, const Issued* issuer, bool ca, long serial) {
  Issued out;
  out.key = EVP_EC_gen("P-256");
  check(out.key != nullptr, "key");
  out.cert = X509_new();
  // The version field is zero-based, so 2 encodes an X.509 version 3 certificate, which extensions
  // need.
  X509_set_version(out.cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(out.cert), serial);
  // Valid from an hour ago to 30 days ahead, that is 2592000 seconds. The hour back keeps a small
  // clock difference from making the certificate not yet valid.
  X509_gmtime_adj(X509_getm_notBefore(out.cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(out.cert), 30L * 86400);
  X509_set_pubkey(out.cert, out.key);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(out.cert), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(name), -1, -1, 0);
  // With no issuer, the issuer name and the signing key are the certificate's own, which makes it
  // self-signed.
  X509* issuerCert = issuer ? issuer->cert : out.cert;
  X509_set_issuer_name(out.cert, X509_get_subject_name(issuerCert));
  addExtension(out.cert, issuerCert, NID_subject_key_identifier, "hash");
  if (ca) {
    addExtension(out.cert, issuerCert, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(out.cert, issuerCert, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    addExtension(out.cert, issuerCert, NID_basic_constraints, "critical,CA:FALSE");
    addExtension(out.cert, issuerCert, NID_ext_key_usage, "serverAuth");
    addExtension(out.cert, issuerCert, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1,IP:::1");
  }
  check(X509_sign(out.cert, issuer ? issuer->key : out.key, EVP_sha256()) > 0, "sign");
  return out;
}

QSslCertificate toQt(X509* cert) {
  const int length = i2d_X509(cert, nullptr);
  // The first i2d_X509 call only measures the size. The second writes into der through `out`, a
  // copy of the pointer that the call advances.
  QByteArray der(length, Qt::Uninitialized);
  auto* out = reinterpret_cast<unsigned char*>(der.data());
  i2d_X509(cert, &out);
  return QSslCertificate(der, QSsl::Der);
}

QByteArray write(EVP_PKEY* key, X509* cert, const std::vector<X509*>& others,
                 const QByteArray& passphrase) {
  // The stack only holds pointers. sk_X509_free releases the stack itself, while the certificates
  // stay with their owner.
  STACK_OF(X509)* stack = sk_X509_new_null();
  for (X509* c : others) sk_X509_push(stack, c);
  PKCS12* file =
      PKCS12_create(passphrase.constData(), "trevio test", key, cert, stack, 0, 0, 0, 0, 0);
  sk_X509_free(stack);
  check(file != nullptr, "pkcs12");
  const int length = i2d_PKCS12(file, nullptr);
  QByteArray bytes(length, Qt::Uninitialized);
  auto* out = reinterpret_cast<unsigned char*>(bytes.data());
  i2d_PKCS12(file, &out);
  PKCS12_free(file);
  return bytes;
}

}  // namespace

struct TestPKI::Parts {
  Issued root;
  Issued intermediate;
  Issued leaf;
};

// The order matters: each call needs its issuer's key and certificate already made.
TestPKI::TestPKI() : parts_(std::make_unique<Parts>()) {
  parts_->root = issue("Trevio Test Root", nullptr, true, 1);
  parts_->intermediate = issue("Trevio Test Intermediate", &parts_->root, true, 2);
  parts_->leaf = issue("localhost", &parts_->intermediate, false, 3);
}

TestPKI::~TestPKI() {
  for (Issued* i : {&parts_->root, &parts_->intermediate, &parts_->leaf}) {
    EVP_PKEY_free(i->key);
    X509_free(i->cert);
  }
}

QByteArray TestPKI::pkcs12(const QByteArray& passphrase, Chain chain) const {
  std::vector<X509*> others;
  // leafOnly adds nothing. Any other value adds the intermediate, and withIntermediateAndRoot adds
  // the root as well.
  if (chain != Chain::leafOnly) others.push_back(parts_->intermediate.cert);
  if (chain == Chain::withIntermediateAndRoot) others.push_back(parts_->root.cert);
  return write(parts_->leaf.key, parts_->leaf.cert, others, passphrase);
}

QByteArray TestPKI::certificatesOnly(const QByteArray& passphrase) const {
  // A null key and certificate give a bundle that holds only the two certificates and no private
  // key.
  return write(nullptr, nullptr, {parts_->leaf.cert, parts_->intermediate.cert}, passphrase);
}

QSslCertificate TestPKI::root() const {
  return toQt(parts_->root.cert);
}
QSslCertificate TestPKI::intermediate() const {
  return toQt(parts_->intermediate.cert);
}
QSslCertificate TestPKI::leaf() const {
  return toQt(parts_->leaf.cert);
}

QByteArray ed25519Identity(const QByteArray& passphrase) {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  check(key != nullptr, "ed25519 key");
  X509* cert = X509_new();
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 9);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 30L * 86400);
  X509_set_pubkey(cert, key);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
  X509_set_issuer_name(cert, X509_get_subject_name(cert));
  // Ed25519 signs without a separate digest, so null is passed in place of one.
  check(X509_sign(cert, key, nullptr) > 0, "ed25519 sign");
  // write does not take the key or the certificate, so both are freed here after use.
  QByteArray bytes = write(key, cert, {}, passphrase);
  X509_free(cert);
  EVP_PKEY_free(key);
  return bytes;
}

}  // namespace trevio::testing
