/*
 * Checks how the daemon's certificate store and identity loading behave. The store picks the
 * identity file on disk when it can be read, and the seed bytes otherwise. Loading splits a
 * PKCS#12 bundle into its key, its leaf and the certificates after the leaf, and reports whether a
 * failed bundle opened at all. The last tests cover the identifier and passphrase kept in
 * settings. A fresh temporary folder per test keeps any file written in one test out of the next.
 */
#include <gtest/gtest.h>

#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>

#include "app/daemon/DaemonCertStore.h"
#include "app/daemon/TLSIdentity.h"
#include "tests/support/app/QtPrinting.h"
#include "tests/support/app/TestIdentity.h"

namespace trevio {
namespace {

using testing::TestPKI;

// Passphrase for every bundle the test PKI builds here; it equals the service's default passphrase
// checked at the end of this file.
const QByteArray kPassphrase = "trevio-daemon";

// Each test gets its own temporary directory, removed when the fixture goes away, so identity
// files never carry over between tests.
class CertStoreTest : public ::testing::Test {
 protected:
  QString folder() const { return dir.filePath("certs"); }
  QString file() const { return QDir(folder()).filePath("identity.p12"); }
  // The third option chooses whether a missing seed falls back on the seed shipped as a resource;
  // bytes given always win over it, as the second test shows.
  DaemonCertStore store(std::optional<QByteArray> seed, bool resource = false) const {
    return DaemonCertStore({folder(), std::move(seed), resource});
  }

  QTemporaryDir dir;
};

TEST_F(CertStoreTest, TheFileIsCurrentWhenReadableElseTheSeed) {
  const QByteArray seed = "seed bytes";
  auto fresh = store(seed);
  EXPECT_EQ(fresh.p12Path(), file());
  // The 0x7777 mask keeps only permission bits, so the folder must exist once the store does, with
  // access for its owner and none for group or others.
  EXPECT_EQ(QFile::permissions(folder()) & 0x7777, QFile::ReadOwner | QFile::WriteOwner |
                                                       QFile::ExeOwner | QFile::ReadUser |
                                                       QFile::WriteUser | QFile::ExeUser);
  // With no file yet, the seed is current; with neither a file nor a seed there is nothing.
  EXPECT_EQ(fresh.currentPKCS12(), seed);
  EXPECT_EQ(store(std::nullopt).currentPKCS12(), std::nullopt);

  // Not checked here: an empty file is current, seed or not.
  ASSERT_TRUE(fresh.write(QByteArray()));
  // A new store is built for each read, so the result comes from the file on disk and not from
  // anything the writing store kept.
  EXPECT_EQ(store(seed).currentPKCS12(), QByteArray());

  ASSERT_TRUE(fresh.write("refreshed"));
  EXPECT_EQ(store(seed).currentPKCS12(), QByteArray("refreshed"));
  // Writing a file leaves the seed untouched; only which bytes are current changes.
  EXPECT_EQ(store(seed).seed(), seed);

  // Something that cannot be read as a file is no identity file.
  QFile::remove(file());
  // A directory named like the identity file cannot be read as a file, so the store falls back to
  // the seed, and it cannot be overwritten, so write fails.
  ASSERT_TRUE(QDir().mkpath(file()));
  EXPECT_EQ(store(seed).currentPKCS12(), seed);
  EXPECT_FALSE(store(seed).write("new"));
}

TEST_F(CertStoreTest, TheShippedSeedOpensWithTheServicePassphrase) {
  const auto withResource = store(std::nullopt, true);
  ASSERT_TRUE(withResource.seed());
  EXPECT_EQ(withResource.currentPKCS12(), withResource.seed());
  // The passphrase is asked for with no settings, which yields the service's own default.
  const auto identity = TLSIdentity::load(*withResource.seed(), daemonIdentityPassphrase(nullptr));
  EXPECT_FALSE(identity.key.isNull());
  EXPECT_TRUE(identity.leaf.subjectInfo(QSslCertificate::CommonName).contains("localhost"));
  // Bytes given win over the resource.
  EXPECT_EQ(store(QByteArray("given"), true).seed(), QByteArray("given"));
}

// The chain holds what follows the leaf in the bundle, in bundle order, and is empty for a
// leaf-only bundle.
TEST_F(CertStoreTest, AnIdentityCarriesTheCertificatesAfterItsLeaf) {
  TestPKI pki;
  struct Case {
    TestPKI::Chain chain;
    QList<QSslCertificate> expected;
  };
  const Case cases[] = {
      {TestPKI::Chain::leafOnly, {}},
      {TestPKI::Chain::withIntermediate, {pki.intermediate()}},
      {TestPKI::Chain::withIntermediateAndRoot, {pki.intermediate(), pki.root()}},
  };
  for (const auto& c : cases) {
    const auto identity = TLSIdentity::load(pki.pkcs12(kPassphrase, c.chain), kPassphrase);
    EXPECT_FALSE(identity.key.isNull());
    EXPECT_EQ(identity.leaf, pki.leaf());
    EXPECT_EQ(identity.chain, c.expected);
  }
}

// The same identity in the older layout that the platform importers have always read: SHA-1
// MAC, certificates under 40-bit RC2, the key under triple DES.
QByteArray legacyLayout(const QByteArray& modern, const QByteArray& passphrase) {
  EVP_PKEY* key = nullptr;
  X509* leaf = nullptr;
  STACK_OF(X509)* chain = nullptr;
  const unsigned char* in = reinterpret_cast<const unsigned char*>(modern.constData());
  // Parses the DER bundle so its key and certificates can be packed again with older ciphers.
  PKCS12* parsed = d2i_PKCS12(nullptr, &in, static_cast<long>(modern.size()));
  EXPECT_EQ(PKCS12_parse(parsed, passphrase.constData(), &key, &leaf, &chain), 1);
  // The RC2 and triple DES PBE algorithms are only offered by OpenSSL 3's legacy provider, so a
  // separate library context loads it along with the default provider for everything else.
  OSSL_LIB_CTX* legacy = OSSL_LIB_CTX_new();
  OSSL_PROVIDER* defaults = OSSL_PROVIDER_load(legacy, "default");
  OSSL_PROVIDER* old = OSSL_PROVIDER_load(legacy, "legacy");
  PKCS12* made = PKCS12_create_ex(passphrase.constData(), "trevio", key, leaf, chain,
                                  NID_pbe_WithSHA1And40BitRC2_CBC,
                                  NID_pbe_WithSHA1And3_Key_TripleDES_CBC, 0, 0, 0, legacy, nullptr);
  // If creation failed, out stays empty, and the test that uses it asserts it is not empty.
  QByteArray out;
  if (made) {
    // The first call, given no buffer, returns the encoded length; the second writes into the
    // sized buffer and advances the copy of the pointer.
    out.resize(i2d_PKCS12(made, nullptr));
    auto* write = reinterpret_cast<unsigned char*>(out.data());
    i2d_PKCS12(made, &write);
  }
  PKCS12_free(made);
  PKCS12_free(parsed);
  EVP_PKEY_free(key);
  X509_free(leaf);
  sk_X509_pop_free(chain, X509_free);
  // Providers are unloaded before the context that holds them is freed.
  OSSL_PROVIDER_unload(old);
  OSSL_PROVIDER_unload(defaults);
  OSSL_LIB_CTX_free(legacy);
  return out;
}

TEST_F(CertStoreTest, ABundleInTheOlderLayoutOpensLikeANewOne) {
  TestPKI pki;
  const QByteArray bundle = legacyLayout(pki.pkcs12(kPassphrase), kPassphrase);
  ASSERT_FALSE(bundle.isEmpty());
  const auto identity = TLSIdentity::load(bundle, kPassphrase);
  EXPECT_FALSE(identity.key.isNull());
  EXPECT_EQ(identity.leaf, pki.leaf());
  EXPECT_EQ(identity.chain, QList<QSslCertificate>{pki.intermediate()});
  // The older layout still rejects a wrong passphrase with the same exception.
  EXPECT_THROW(TLSIdentity::load(bundle, "another-one"), TLSIdentity::Failure);
}

TEST_F(CertStoreTest, ImportFailuresSayWhetherTheFileOpened) {
  TestPKI pki;
  // Returns the failure's variant when load throws, and an empty optional when it succeeds, so a
  // success fails the assertions below.
  const auto failure = [](const QByteArray& bytes, const QByteArray& passphrase) {
    try {
      TLSIdentity::load(bytes, passphrase);
    } catch (const TLSIdentity::Failure& f) {
      return std::optional(f.value);
    }
    return std::optional<std::variant<TLSIdentity::ImportFailed, TLSIdentity::NoIdentity>>();
  };
  for (const auto& [bytes, passphrase] :
       {std::pair{pki.pkcs12("another-one"), kPassphrase},
        std::pair{QByteArray("not a file"), kPassphrase}, std::pair{QByteArray(), kPassphrase}}) {
    const auto f = failure(bytes, passphrase);
    ASSERT_TRUE(f && std::holds_alternative<TLSIdentity::ImportFailed>(*f));
    EXPECT_NE(std::get<TLSIdentity::ImportFailed>(*f).status, 0);
  }
  // This bundle opens, but it holds no key, so the failure is NoIdentity rather than ImportFailed.
  const auto noKey = failure(pki.certificatesOnly(kPassphrase), kPassphrase);
  EXPECT_TRUE(noKey && std::holds_alternative<TLSIdentity::NoIdentity>(*noKey));
}

// A new identifier is 36 characters, upper case and a valid UUID, stored under the setting and
// returned unchanged on the next call.
TEST(DaemonIdentityTest, TheIdentifierIsMadeOnceAndKept) {
  InMemorySettingsStore settings;
  const QString id = loadOrCreateDaemonId(settings);
  EXPECT_EQ(id.size(), 36);
  EXPECT_EQ(id, id.toUpper());
  EXPECT_FALSE(QUuid(id).isNull());
  EXPECT_EQ(loadOrCreateDaemonId(settings), id);
  EXPECT_EQ(settings.value("trevio.daemonId"), nlohmann::json(id.toStdString()));

  // A stored empty string is returned as it is, while a stored value that is not text is replaced
  // by a fresh identifier.
  InMemorySettingsStore emptyId({{"trevio.daemonId", ""}});
  EXPECT_EQ(loadOrCreateDaemonId(emptyId), "");
  InMemorySettingsStore notText({{"trevio.daemonId", 42}});
  EXPECT_EQ(loadOrCreateDaemonId(notText).size(), 36);
}

// Neither no settings at all nor settings without the key change the default; a stored passphrase
// replaces it.
TEST(DaemonIdentityTest, ThePassphraseSettingWinsOverTheServicesOwn) {
  EXPECT_EQ(daemonIdentityPassphrase(nullptr), QByteArray("trevio-daemon"));
  InMemorySettingsStore settings;
  EXPECT_EQ(daemonIdentityPassphrase(&settings), QByteArray("trevio-daemon"));
  settings.update("trevio.daemonIdentityPassphrase", [](const auto&) { return "rotated-pass"; });
  EXPECT_EQ(daemonIdentityPassphrase(&settings), QByteArray("rotated-pass"));
}

}  // namespace
}  // namespace trevio
