/*
 * Reads the Dropbox client's information file under the home folder and keeps the chosen account's
 * "path" as an absolute, cleaned root. `resolve` then maps a relative path onto that root and
 * refuses NUL bytes, paths that climb out after cleaning, non-folders, and folders whose canonical
 * path leaves the canonical root.
 */
#include "app/daemon/DropboxPathResolver.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <nlohmann/json.hpp>

#include "core/models/JSONParse.h"

namespace trevio {
namespace {

bool isInside(const QString& candidate, const QString& root) {
  // The separator is added so a sibling such as "/h/Dropbox2" does not count as inside
  // "/h/Dropbox"; a root already ending in "/" is used as is.
  return candidate == root || candidate.startsWith(root.endsWith(u'/') ? root : root + u'/');
}

const nlohmann::json* account(const nlohmann::json& info) {
  // The named kinds are tried first, so "personal" wins over "business"; after them comes the
  // first object of any other key.
  for (const char* kind : {"personal", "business"}) {
    const auto it = info.find(kind);
    if (it != info.end() && it->is_object()) return &*it;
  }
  for (const auto& [kind, value] : info.items()) {
    if (value.is_object()) return &value;
  }
  return nullptr;
}

}  // namespace

std::optional<DropboxPathResolver> DropboxPathResolver::make(const QString& home) {
  QFile file(QDir(home).filePath(".dropbox/info.json"));
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  const QByteArray bytes = file.readAll();
  const auto info = parseJSONOrDiscarded(bytes.begin(), bytes.end());
  if (!info.is_object()) return std::nullopt;
  const auto* chosen = account(info);
  if (!chosen) return std::nullopt;
  const auto path = chosen->find("path");
  if (path == chosen->end() || !path->is_string()) return std::nullopt;
  const QString folder = QString::fromStdString(path->get<std::string>());
  return DropboxPathResolver(QDir::cleanPath(QFileInfo(folder).absoluteFilePath()));
}

std::optional<QUrl> DropboxPathResolver::resolve(const QString& path) const {
  if (path.contains(QChar(u'\0'))) return std::nullopt;
  const QString relative = path.startsWith(u'/') ? path.mid(1) : path;
  // Cleaning folds ".." before the check: "a/../../x" under "/h/Dropbox" becomes "/h/x", which is
  // rejected.
  const QString candidate = QDir::cleanPath(root_ + u'/' + relative);
  if (!isInside(candidate, root_)) return std::nullopt;
  const QFileInfo info(candidate);
  if (!info.exists() || !info.isDir()) return std::nullopt;
  // A link inside the Dropbox folder must not lead the reveal anywhere else.
  const QString realRoot = QFileInfo(root_).canonicalFilePath();
  // An empty canonical root means the Dropbox folder itself no longer exists.
  if (realRoot.isEmpty() || !isInside(info.canonicalFilePath(), realRoot)) return std::nullopt;
  return QUrl::fromLocalFile(candidate);
}

}  // namespace trevio
