#pragma once

#include <QString>
#include <functional>
#include <string>

namespace trevio::testing {

// The file system under the renames (renameat2) and links (linkat) made in a folder while the
// object lives, as a test needs it: another process that acts the moment before or after a file
// is renamed, or a file system that cannot rename without replacing, or link at all. Renames and
// links elsewhere, Qt's own included, go on as ever. One at a time.
class RenamesMeanwhile {
 public:
  explicit RenamesMeanwhile(const QString& folder);
  ~RenamesMeanwhile();
  RenamesMeanwhile(const RenamesMeanwhile&) = delete;
  RenamesMeanwhile& operator=(const RenamesMeanwhile&) = delete;

  // Runs `then` with the old path of each rename that succeeded, right after it.
  void afterEach(std::function<void(const std::string& from)> then);
  // Runs `first` with the old and the new path of each rename, right before it.
  void beforeEach(std::function<void(const std::string& from, const std::string& to)> first);
  // Answers EINVAL to RENAME_NOREPLACE, as a file system without it does.
  void withoutNoReplace();
  // Answers EPERM to every link, as a file system without links does.
  void withoutLinks();
};

}  // namespace trevio::testing
