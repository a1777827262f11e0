#pragma once

#include <QString>
#include <QUrl>
#include <optional>

namespace trevio {

// Turns a folder path sent by the web service, relative to the user's Dropbox folder (with or
// without a leading "/"), into an existing local folder inside that Dropbox folder. The Dropbox
// folder comes from the Dropbox client's ~/.dropbox/info.json: the "personal" account, else
// "business", else any other account object. Made afresh for every request.
class DropboxPathResolver {
 public:
  // Nothing when the information file is missing, unreadable or names no account folder.
  // `home` is the user's home folder (the application's home-folder setting).
  static std::optional<DropboxPathResolver> make(const QString& home);

  // The folder's file URL, or nothing when the path leaves the Dropbox folder (after "." and
  // ".." are resolved, and again after symbolic links are followed) or is not a folder.
  std::optional<QUrl> resolve(const QString& path) const;

  const QString& dropboxRoot() const { return root_; }

 private:
  explicit DropboxPathResolver(QString root) : root_(std::move(root)) {}

  QString root_;  // absolute, without "." or ".." components; links not resolved
};

}  // namespace trevio
