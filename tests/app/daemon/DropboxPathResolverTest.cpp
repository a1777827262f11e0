/*
 * Tests DropboxPathResolver against an info.json written into the .dropbox folder of a temporary
 * home. The first test checks which account's path becomes the root; the second checks which
 * requested folders resolve to a local URL. SetUp creates the .dropbox folder. rootFor rewrites
 * the file and makes a fresh resolver for every case, so no case sees another's data. Expected
 * values go through path(), so they are absolute and cleaned like the resolver's own results.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <nlohmann/json.hpp>

#include "app/daemon/DropboxPathResolver.h"
#include "tests/support/app/QtPrinting.h"

namespace trevio {
namespace {

class DropboxPathResolverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(home.isValid());
    ASSERT_TRUE(QDir().mkpath(home.filePath(".dropbox")));
  }

  // cleanPath removes dot segments, so expected values compare equal to resolved ones;
  // home/x/../Mine/. becomes home/Mine.
  QString path(const QString& relative) const { return QDir::cleanPath(home.filePath(relative)); }

  void writeInfo(const QByteArray& text) const {
    QFile file(home.filePath(".dropbox/info.json"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
  }
  void writeInfo(const nlohmann::json& info) const {
    writeInfo(QByteArray::fromStdString(info.dump()));
  }

  std::optional<QString> rootFor(const nlohmann::json& info) const {
    writeInfo(info);
    const auto resolver = DropboxPathResolver::make(home.path());
    // A resolver that cannot be made and one without a root both give nullopt, so cases need not
    // tell the two apart.
    if (!resolver) return std::nullopt;
    return resolver->dropboxRoot();
  }

  QTemporaryDir home;
};

TEST_F(DropboxPathResolverTest, ThePersonalAccountComesFirstThenBusinessThenAnyOther) {
  const auto account = [&](const char* folder) {
    return nlohmann::json{{"path", path(folder).toStdString()}, {"host", 1}};
  };
  struct Case {
    const char* name;
    nlohmann::json info;
    std::optional<QString> root;
  };
  // nlohmann::json keeps keys sorted, so business is written before personal, yet personal still
  // wins. A personal entry that is not an object falls through to business. An unknown kind is
  // used when it is the only account. An account without text in path gives no root.
  const Case cases[] = {
      {"both", {{"business", account("Work")}, {"personal", account("Mine")}}, path("Mine")},
      {"personal not an object",
       {{"personal", "Mine"}, {"business", account("Work")}},
       path("Work")},
      {"another kind", {{"team", account("Team")}}, path("Team")},
      {"root with dots", {{"personal", account("x/../Mine/.")}}, path("Mine")},
      {"no account object", {{"personal", "Mine"}}, std::nullopt},
      {"no path", {{"personal", {{"host", 1}}}}, std::nullopt},
      {"path not text", {{"personal", {{"path", 5}}}}, std::nullopt},
      {"not an object", nlohmann::json::array({account("Mine")}), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(rootFor(c.info), c.root) << c.name;

  // A truncated document makes make fail instead of yielding a resolver.
  writeInfo(QByteArray("{\"personal\": "));
  EXPECT_FALSE(DropboxPathResolver::make(home.path()));
  // A missing file fails in the same way.
  QFile::remove(home.filePath(".dropbox/info.json"));
  EXPECT_FALSE(DropboxPathResolver::make(home.path()));
}

TEST_F(DropboxPathResolverTest, OnlyExistingFoldersInsideTheDropboxFolderResolve) {
  ASSERT_TRUE(QDir().mkpath(path("Dropbox/Band/Mixes")));
  // Dropbox-old begins with the root's text, so the cases below check that containment goes by
  // path component rather than by string prefix.
  ASSERT_TRUE(QDir().mkpath(path("Dropbox-old/Band")));
  ASSERT_TRUE(QDir().mkpath(path("Private")));
  // A file, not a folder, inside the root; resolving it must give nothing.
  QFile file(path("Dropbox/Band/song.wav"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  // Links inside the Dropbox folder that lead out of it, and one that stays in.
  ASSERT_TRUE(QFile::link(path("Private"), path("Dropbox/Escape")));
  // Shortcut stays inside the root after the link is followed, and resolves to the link's own path
  // rather than to its target.
  ASSERT_TRUE(QFile::link(path("Dropbox/Band"), path("Dropbox/Shortcut")));
  writeInfo(nlohmann::json{{"personal", {{"path", path("Dropbox").toStdString()}}}});
  const auto resolver = DropboxPathResolver::make(home.path());
  ASSERT_TRUE(resolver);

  struct Case {
    QString request;
    std::optional<QString> folder;
  };
  // Leading, trailing and doubled slashes and dot segments that stay inside are normalized.
  // Requests that leave the root through .. or a link give nothing, as do a missing entry, a file,
  // and text with a NUL character.
  const Case cases[] = {
      {"/Band/Mixes", path("Dropbox/Band/Mixes")},
      {"Band/Mixes/", path("Dropbox/Band/Mixes")},
      {"//Band", path("Dropbox/Band")},
      {"Band/./Mixes/..", path("Dropbox/Band")},
      {"/", path("Dropbox")},
      {"", path("Dropbox")},
      {"Shortcut", path("Dropbox/Shortcut")},
      {"Band/Missing", std::nullopt},
      {"Band/song.wav", std::nullopt},
      {"../Private", std::nullopt},
      {"Band/../../Private", std::nullopt},
      {"../Dropbox-old/Band", std::nullopt},
      {"Escape", std::nullopt},
      {QString("Band") + QChar(u'\0') + "/Mixes", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto url = resolver->resolve(c.request);
    // Turns a resolved URL into its local path so it compares with the expected folder; an
    // unresolved request stays nullopt.
    EXPECT_EQ(url ? std::optional(url->toLocalFile()) : std::nullopt, c.folder)
        << c.request.toStdString();
  }
}

}  // namespace
}  // namespace trevio
