#include "app/daemon/TLSIdentity.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509.h>

#include <memory>
#include <nlohmann/json.hpp>

#include "core/models/UUID.h"

namespace trevio {
namespace {

template <class T, void (*Free)(T*)>
struct Freer {
  void operator()(T* p) const { Free(p); }
};
using BIOPtr = std::unique_ptr<BIO, Freer<BIO, BIO_free_all>>;
using PKCS12Ptr = std::unique_ptr<PKCS12, Freer<PKCS12, PKCS12_free>>;
using KeyPtr = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY, EVP_PKEY_free>>;
using X509Ptr = std::unique_ptr<X509, Freer<X509, X509_free>>;

void freeCertificates(STACK_OF(X509) * certs) {
  sk_X509_pop_free(certs, X509_free);
}
using CertsPtr = std::unique_ptr<STACK_OF(X509), Freer<STACK_OF(X509), freeCertificates>>;

[[noreturn]] void importFailed() {
  const unsigned long code = ERR_peek_last_error();
  ERR_clear_error();
  const int reason = ERR_GET_REASON(code);
  throw TLSIdentity::Failure(TLSIdentity::ImportFailed{reason != 0 ? reason : -1});
}

QSslCertificate certificate(X509* x509) {
  const int length = i2d_X509(x509, nullptr);
  if (length <= 0) return QSslCertificate();
  QByteArray der(length, Qt::Uninitialized);
  auto* out = reinterpret_cast<unsigned char*>(der.data());
  i2d_X509(x509, &out);
  return QSslCertificate(der, QSsl::Der);
}

// The key as the TLS stack takes it: through PEM in memory, wiped afterwards.
QSslKey sslKey(EVP_PKEY* key) {
  QSsl::KeyAlgorithm algorithm;
  switch (EVP_PKEY_get_base_id(key)) {
    case EVP_PKEY_RSA:
      algorithm = QSsl::Rsa;
      break;
    case EVP_PKEY_EC:
      algorithm = QSsl::Ec;
      break;
    case EVP_PKEY_DSA:
      algorithm = QSsl::Dsa;
      break;
    default:
      return {};
  }
  BIOPtr bio(BIO_new(BIO_s_mem()));
  if (!bio ||
      PEM_write_bio_PKCS8PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    ERR_clear_error();
    return {};
  }
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio.get(), &data);
  QByteArray pem(data, length);
  QSslKey result(pem, algorithm, QSsl::Pem, QSsl::PrivateKey);
  OPENSSL_cleanse(pem.data(), static_cast<size_t>(pem.size()));
  OPENSSL_cleanse(data, static_cast<size_t>(length));
  return result;
}

// Bundles made for the platform importers commonly encrypt their certificates with RC2, which
// OpenSSL 3 keeps in its legacy provider: files are read in a library context that has it
// besides the default algorithms. Nothing else in the process sees these algorithms.
OSSL_LIB_CTX* importContext() {
  static OSSL_LIB_CTX* const context = [] {
    OSSL_LIB_CTX* created = OSSL_LIB_CTX_new();
    if (!created) return static_cast<OSSL_LIB_CTX*>(nullptr);
    OSSL_PROVIDER_load(created, "default");
    OSSL_PROVIDER_load(created, "legacy");  // absent on some systems: modern files still open
    ERR_clear_error();
    return created;
  }();
  return context;
}

// Makes `context` the calling thread's default for the life of the scope.
class ThreadDefaultContext {
 public:
  explicit ThreadDefaultContext(OSSL_LIB_CTX* context)
      : previous_(context ? OSSL_LIB_CTX_set0_default(context) : nullptr),
        active_(previous_ != nullptr) {}
  ~ThreadDefaultContext() {
    if (active_) OSSL_LIB_CTX_set0_default(previous_);
  }
  ThreadDefaultContext(const ThreadDefaultContext&) = delete;
  ThreadDefaultContext& operator=(const ThreadDefaultContext&) = delete;

 private:
  OSSL_LIB_CTX* previous_;
  bool active_;
};

}  // namespace

TLSIdentity TLSIdentity::load(const QByteArray& pkcs12, const QByteArray& passphrase) {
  EVP_PKEY* rawKey = nullptr;
  X509* rawLeaf = nullptr;
  STACK_OF(X509)* rawChain = nullptr;
  {
    // Only the reading runs in the import context: what the TLS stack gets is rebuilt from
    // plain encodings in its own.
    const ThreadDefaultContext context(importContext());
    ERR_clear_error();
    BIOPtr bio(BIO_new_mem_buf(pkcs12.constData(), static_cast<int>(pkcs12.size())));
    PKCS12Ptr file(bio ? d2i_PKCS12_bio(bio.get(), nullptr) : nullptr);
    if (!file) importFailed();
    const QByteArray pass = passphrase;  // NUL-terminated copy for OpenSSL
    if (PKCS12_parse(file.get(), pass.constData(), &rawKey, &rawLeaf, &rawChain) != 1) {
      importFailed();
    }
  }
  KeyPtr key(rawKey);
  X509Ptr leaf(rawLeaf);
  CertsPtr chain(rawChain);
  ERR_clear_error();
  if (!key || !leaf) throw Failure(NoIdentity{});

  TLSIdentity identity;
  identity.key = sslKey(key.get());
  identity.leaf = certificate(leaf.get());
  for (int i = 0; chain && i < sk_X509_num(chain.get()); ++i) {
    identity.chain.append(certificate(sk_X509_value(chain.get(), i)));
  }
  return identity;
}

QByteArray daemonIdentityPassphrase(const SettingsStore* settings) {
  if (settings) {
    const auto stored = settings->value(kDaemonIdentityPassphraseKey);
    if (stored && stored->is_string()) return QByteArray::fromStdString(stored->get<std::string>());
  }
  // The passphrase the web service makes its bundles with (and the seed was made with).
  return QByteArrayLiteral("trevio-daemon");
}

QString loadOrCreateDaemonId(SettingsStore& settings) {
  settings.update(kDaemonIdKey, [](const std::optional<nlohmann::json>& current) {
    if (current && current->is_string()) return *current;
    return nlohmann::json(UUID::random().uuidString());
  });
  return QString::fromStdString(settings.value(kDaemonIdKey)->get<std::string>());
}

}  // namespace trevio
